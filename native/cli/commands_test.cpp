// The command line as a new user meets it: --help everywhere, and outputs that chain.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "analysis_json.h"
#include "commands.h"

namespace varnok::cli {
namespace {

namespace fs = std::filesystem;

// Exit status and everything a command line wrote to standard output and standard error, each
// merged by run() from two sources.
struct Outcome {
  int status = 0;
  std::string out, err;
};

// Runs a whole command line (without the program name) with both streams captured.
Outcome run(std::vector<std::string> args) {
  // The views borrow from args, which run() holds by value, so they stay valid through the whole
  // dispatch call.
  const std::vector<std::string_view> views(args.begin(), args.end());
  // dispatch writes help and usage to these temporary files, while a command may also print
  // straight to stdout or stderr, which gtest captures below.
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  Outcome r;
  r.status = dispatch(views, out, err);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  r.err = ::testing::internal::GetCapturedStderr();
  // Each temporary file is read back from its start and appended to its text, so err holds the
  // captured stderr first and the file's text after it.
  for (auto [file, text] : {std::pair{out, &r.out}, std::pair{err, &r.err}}) {
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) text->push_back(static_cast<char>(c));
    std::fclose(file);
  }
  // Captured stdout comes first, then what dispatch wrote to its out stream.
  r.out = printed + r.out;
  return r;
}

struct TempDir {
  // The process id in the name keeps concurrent test runs apart; the destructor removes the folder
  // with everything written into it.
  fs::path path = fs::temp_directory_path() / ("varnok-cli-commands-" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

TEST(CliHelp, EveryCommandAnswersHelpWithItsUsage) {
  // Top-level --help must show every registered command's usage and the output shapes the
  // summaries mention, on out, with status 0 and nothing on err.
  const Outcome all = run({"--help"});
  EXPECT_EQ(all.status, 0);
  EXPECT_TRUE(all.err.empty()) << all.err;
  for (const auto& command : commands()) EXPECT_NE(all.out.find(command.usage), std::string::npos) << command.name;
  for (const char* shape : {"note ", "transcription ", "fingering ", "kick report ", "\"position\""})
    EXPECT_NE(all.out.find(shape), std::string::npos) << shape;

  for (const auto& command : commands()) {
    // Each command must answer -h and --help. This holds even when --help trails real arguments
    // such as an output folder that does not exist, so help is shown instead of running.
    for (const std::vector<std::string>& args : {std::vector<std::string>{std::string(command.name), "--help"},
                                                 {std::string(command.name), "-h"},
                                                 {std::string(command.name), "song.wav", "--out", "/nowhere", "--help"}}) {
      SCOPED_TRACE(args.back() + " " + std::string(command.name));
      const Outcome one = run(args);
      EXPECT_EQ(one.status, 0);
      EXPECT_NE(one.out.find("usage: varnok-cli " + std::string(command.usage)), std::string::npos) << one.out;
      // A 20-character prefix ties the help text to the registered summary; substr clamps, so a
      // shorter summary is matched whole.
      EXPECT_NE(one.out.find(command.summary.substr(0, 20)), std::string::npos);
      EXPECT_TRUE(one.err.empty()) << one.err;
    }
  }
  // No command at all and an unknown name both give status 2, print nothing on out and show the
  // generic usage on err.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"frobnicate"}}) {
    const Outcome wrong = run(args);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_TRUE(wrong.out.empty());
    EXPECT_NE(wrong.err.find("usage: varnok-cli COMMAND"), std::string::npos) << wrong.err;
  }
}

// Writes a two-second mono 16-bit WAV: 44100 samples per note, 88200 in all.
void writeBass(const std::string& path) {
  // Two plucked notes, A1 then D2, one second each, at 44100 Hz.
  constexpr int rate = 44100;
  std::vector<float> samples;
  for (const double hz : {55.0, 73.41619}) {
    for (int i = 0; i < rate; ++i) {
      const double t = static_cast<double>(i) / rate;
      // The amplitude ramps up linearly over the first 5 ms, then decays as exp(-2.5 t); at t = 1
      // s the decay factor is about 0.082.
      const double pluck = std::exp(-2.5 * t) * std::min(1.0, t / 0.005);
      // The fundamental plus its octave at 0.4 strength, scaled by 0.5, peaks at no more than 0.7,
      // so the 16-bit PCM never clips.
      samples.push_back(static_cast<float>(0.5 * pluck * (std::sin(2 * std::numbers::pi * hz * t) +
                                                          0.4 * std::sin(4 * std::numbers::pi * hz * t))));
    }
  }
  SF_INFO info{};
  info.channels = 1;
  info.samplerate = rate;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // On failure, ASSERT_NE returns only from this void helper, not from the test that called it.
  ASSERT_NE(file, nullptr);
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
}

// Every number with a fraction prints with at most six decimals.
void expectRoundTimes(const Json& notes) {
  for (const Json& note : notes)
    for (const char* key : {"start", "end"}) {
      const double t = note[key].get<double>();
      // t must already be a fixed point of roundTime, so rounding it again changes nothing.
      EXPECT_EQ(t, roundTime(t)) << note.dump();
      // The 12-character bound rejects the long tail of a float-widened value, such as
      // 0.30000001192092896 at 19 characters.
      EXPECT_LE(note[key].dump().size(), 12u) << note.dump();
    }
}

TEST(CliOutput, TranscribeFeedsFingeringAndFingeringFeedsItself) {
  TempDir dir;
  writeBass(dir.file("bass.wav"));
  const Outcome transcribed = run({"transcribe", dir.file("bass.wav")});
  ASSERT_EQ(transcribed.status, 0) << transcribed.err;
  const Json transcription = Json::parse(transcribed.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : transcription.items()) keys.push_back(key);
  // The expected list pins the order in which the keys come out of items(), not just which keys
  // are present.
  EXPECT_EQ(keys, (std::vector<std::string>{"notes", "kicks", "bpm", "analysis"}));
  ASSERT_FALSE(transcription["notes"].empty()) << transcribed.out;
  for (const Json& note : transcription["notes"]) {
    std::vector<std::string> noteKeys;
    for (const auto& [key, value] : note.items()) noteKeys.push_back(key);
    EXPECT_EQ(noteKeys, (std::vector<std::string>{"midi", "start", "end", "position"}));
  }
  expectRoundTimes(transcription["notes"]);

  { std::ofstream(dir.file("transcription.json")) << transcribed.out; }
  const Outcome fingered = run({"fingering", dir.file("transcription.json")});
  ASSERT_EQ(fingered.status, 0) << fingered.err;
  const Json fingering = Json::parse(fingered.out);
  ASSERT_EQ(fingering["notes"].size(), transcription["notes"].size());
  // Whole note objects must match, so fingering keeps each pitch, start, end and position that
  // transcribe printed.
  EXPECT_EQ(fingering["notes"], transcription["notes"]);  // same record, same positions
  expectRoundTimes(fingering["notes"]);

  { std::ofstream(dir.file("fingering.json")) << fingered.out; }
  // Feeding fingering its own output, which also carries a cost, must give byte-for-byte the same
  // text.
  const Outcome again = run({"fingering", dir.file("fingering.json")});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, fingered.out);
}

TEST(CliOutput, InspectKickHasOneShapeWithAndWithoutPeakBins) {
  TempDir dir;
  writeBass(dir.file("bass.wav"));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"inspect-kick", dir.file("bass.wav")},
                                               {"inspect-kick", dir.file("bass.wav"), "--peak-bins", "16"}}) {
    // Traces by argument count: 2 for the plain run and 4 for the run with --peak-bins.
    SCOPED_TRACE(args.size());
    const Outcome r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Json report = Json::parse(r.out);
    std::vector<std::string> keys;
    for (const auto& [key, value] : report.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"kick", "bpm", "bassPeaks"}));
    // In both runs the tempo is either null or a whole number.
    EXPECT_TRUE(report["bpm"].is_null() || report["bpm"].is_number_integer());
    // Without --peak-bins the list is empty; with 16 it has exactly 16 entries.
    EXPECT_EQ(report["bassPeaks"].size(), args.size() == 2 ? 0u : 16u);
  }
}

}  // namespace
}  // namespace varnok::cli
