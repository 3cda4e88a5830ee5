/*
 * Tests the CLI layer. It checks readLine against a table of accepted and refused lines, the key
 * order of a serialized analysis record, and the refusal of unreadable, three-channel and overlong
 * audio by readAudio and by two commands. It also checks the exit statuses of transcribe,
 * inspect-kick and fingering for bad command lines and line files. Refusal messages are matched as
 * substrings, so each case pins only the part of the message it quotes. Fixture files live in a
 * temporary folder that is deleted when each test ends.
 */
#include "analysis_json.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <fstream>

#include "audio_file.h"
#include "commands.h"

namespace varnok::cli {

// These entry points are defined in the commands' own files and declared here, so the tests can
// call them directly with an argument span.
int runTranscribe(Args args);
int runInspectKick(Args args);
int runFingering(Args args);

namespace {

namespace fs = std::filesystem;

struct TempDir {
  // The folder name carries the process id, so separate test processes don't share it. Tests
  // within one process reuse the same path one after another, since each TempDir deletes it on
  // destruction.
  fs::path path = fs::temp_directory_path() / ("varnok-cli-test-" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

// Writes `frames` frames of silence as 16-bit PCM. The ASSERT_NE returns early from this void
// helper when the file cannot be opened.
void writeWav(const std::string& path, int channels, int rate, sf_count_t frames) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  std::vector<float> zeros(static_cast<std::size_t>(frames * channels), 0.0f);
  sf_writef_float(file, zeros.data(), frames);
  sf_close(file);
}

TEST(CliLine, RefusesWhatBreaksTheNoteInvariants) {
  struct Case {
    const char* json;
    const char* message;  // empty: accepted
  };
  // An empty array is accepted as a line with no notes. In the overlap case, note 2 starts at 0.9,
  // before note 1 ends at 1.
  const Case cases[] = {
      {R"([{"midi":40,"start":0,"end":0.5},{"midi":43,"start":0.5,"end":1}])", ""},
      {R"([])", ""},
      {R"({"midi":40})", "a line is a JSON list"},
      {R"([{"midi":40,"start":0}])", "note 1: needs"},
      {R"([{"midi":"E2","start":0,"end":1}])", "note 1: \"midi\", \"start\" and \"end\" must be numbers"},
      {R"([{"midi":27,"start":0,"end":1}])", "note 1: \"midi\" must be a whole number from 28"},
      {R"([{"midi":65,"start":0,"end":1}])", "note 1: \"midi\" must be a whole number"},
      {R"([{"midi":40.5,"start":0,"end":1}])", "note 1: \"midi\" must be a whole number"},
      {R"([{"midi":40,"start":1,"end":1}])", "note 1: \"end\" must be later"},
      {R"([{"midi":40,"start":-1,"end":1}])", "note 1: \"start\" must not be negative"},
      {R"([{"midi":40,"start":0,"end":1},{"midi":41,"start":0.9,"end":2}])", "note 2 starts before note 1 ends"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto line = readLine(Json::parse(c.json));
    // An empty message string marks a case that must parse into notes.
    if (*c.message == 0) {
      EXPECT_TRUE(std::holds_alternative<std::vector<Note>>(line));
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(line));
      EXPECT_NE(std::get<std::string>(line).find(c.message), std::string::npos) << std::get<std::string>(line);
    }
  }
}

TEST(CliJson, RecordsKeepTheirKeyOrder) {
  AnalysisRecord a;
  a.source = AnalysisSource::dsp;
  NoteCandidate c;
  c.midi = 40;
  c.kickDb = -20;
  c.sectionDb = -30;
  a.candidates = {c};
  a.kickMidi = 33;
  a.suggestedMaxMidi = 47;
  const Json j = toJson(a);
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  // kickRef is absent because only kickMidi and suggestedMaxMidi were set among the optional
  // fields.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "source", "candidates", "rmsRef", "lowRef", "coreRef", "kickMidi",
                                            "suggestedMaxMidi"}));
  EXPECT_EQ(j["source"], "dsp");
  // Ten fixed keys plus sectionDb and kickDb make twelve; tailDb was never set.
  EXPECT_EQ(j["candidates"][0].size(), 12u);  // no tailDb
  EXPECT_EQ(j["candidates"][0].begin().key(), "midi");
  EXPECT_FALSE(j["candidates"][0].contains("tailDb"));
}

TEST(CliAudio, RefusesUnreadableWideAndLongFiles) {
  TempDir dir;
  writeWav(dir.file("six.wav"), 3, 8000, 100);
  // 300100 frames at 1000 Hz is 300.1 s, past the 300 s limit plus its 0.05 s tolerance.
  // fine.wav's 300.04 s falls inside that tolerance.
  writeWav(dir.file("long.wav"), 1, 1000, 300100);  // 300.1 s
  writeWav(dir.file("fine.wav"), 2, 1000, 300040);  // 300.04 s: within the tolerance
  { std::ofstream(dir.file("text.wav")) << "not audio"; }
  struct Case {
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {dir.file("missing.wav"), "cannot read"},
      {dir.file("text.wav"), "cannot read"},
      {dir.file("six.wav"), "has 3 channels; only mono and stereo"},
      {dir.file("long.wav"), "is 300.1 s long; at most 300 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto audio = readAudio(c.path, 8000);
    ASSERT_TRUE(std::holds_alternative<std::string>(audio));
    EXPECT_NE(std::get<std::string>(audio).find(c.message), std::string::npos) << std::get<std::string>(audio);
    const std::string_view arg = c.path;
    // Both commands must fail with status 1 on the same files that readAudio refuses.
    EXPECT_EQ(runTranscribe({&arg, 1}), 1);
    EXPECT_EQ(runInspectKick({&arg, 1}), 1);
  }
  const auto fine = readAudio(dir.file("fine.wav"), 8000);
  ASSERT_TRUE(std::holds_alternative<Audio>(fine));
  EXPECT_EQ(std::get<Audio>(fine).channels.size(), 2u);
  // 300040 frames at 1000 Hz, resampled to 8000 Hz, gives 300040 × 8 = 2400320 samples.
  EXPECT_EQ(std::get<Audio>(fine).channels[0].size(), 2400320u);  // resampled to 8000 Hz
}

TEST(CliCommands, UsageErrorsAndTheFingeringCommand) {
  const std::vector<std::vector<std::string_view>> usage{
      {}, {"a.wav", "b.wav"}, {"a.wav", "--source", "midi"}, {"a.wav", "--kick"}, {"--frobnicate"},
  };
  // Each malformed command line must return 2: no file, two files, an unknown source, --kick
  // without a value, and an unknown flag.
  for (const auto& args : usage) EXPECT_EQ(runTranscribe(args), 2);
  // --peak-bins values of 0 and "12x" are both usage errors, like a missing file.
  const std::vector<std::vector<std::string_view>> kickUsage{{}, {"a.wav", "--peak-bins", "0"}, {"a.wav", "--peak-bins", "12x"}};
  for (const auto& args : kickUsage) EXPECT_EQ(runInspectKick(args), 2);

  TempDir dir;
  { std::ofstream(dir.file("line.json")) << R"([{"midi":52,"start":0,"end":0.5},{"midi":57,"start":0.5,"end":1}])"; }
  { std::ofstream(dir.file("overlap.json")) << R"([{"midi":52,"start":0,"end":0.5},{"midi":57,"start":0.4,"end":1}])"; }
  { std::ofstream(dir.file("broken.json")) << "[{"; }
  const std::string line = dir.file("line.json"), overlap = dir.file("overlap.json"), broken = dir.file("broken.json");
  const std::vector<std::string_view> ok{line}, bad{overlap}, garbage{broken}, none{};
  EXPECT_EQ(runFingering(ok), 0);
  // overlap.json's second note starts at 0.4, before the first ends at 0.5, so the line is refused
  // with 1. The truncated broken.json fails to parse, which is also 1. No argument at all is a
  // usage error, 2.
  EXPECT_EQ(runFingering(bad), 1);
  EXPECT_EQ(runFingering(garbage), 1);
  EXPECT_EQ(runFingering(none), 2);
}

}  // namespace
}  // namespace varnok::cli
