// The export command and its pieces: the quantised fixture line, the MIDI file read back, and the
// command over files (a refused input leaves an existing output untouched).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>

#include "commands.h"
#include "midi_file.h"
#include "notation/notation.h"

namespace varnok::cli {

// Declared here so the tests call the command directly, without going through dispatch.
int runExport(Args args);

namespace {

// VARNOK_FIXTURES overrides the fixture folder; the fallback is relative to the working directory.
std::string fixtures() {
  const char* dir = std::getenv("VARNOK_FIXTURES");
  return dir ? dir : "../shared/fixtures";
}

std::vector<Note> truthNotes(const nlohmann::json& truth) {
  std::vector<Note> notes;
  // Only midi, start and end are read from each truth note.
  for (const auto& n : truth["notes"]) notes.push_back({n["midi"].get<int>(), n["start"].get<double>(), n["end"].get<double>()});
  return notes;
}

TEST(ExportFixture, TheFingeredLineQuantisesToSixteenthsWithinAThirtySecond) {
  std::ifstream file(fixtures() + "/bass-fingered/truth.json");
  ASSERT_TRUE(file.good()) << "missing fixture";
  const auto truth = nlohmann::json::parse(file);
  const auto notes = truthNotes(truth);
  const double bpm = truth["bpm"].get<double>();
  // At 100 BPM a thirty-second note lasts 60 / 100 / 8 = 0.075 s, the limit on how far any onset
  // may move.
  ASSERT_EQ(bpm, 100.0);
  const auto q = notation::quantise(notes, bpm);
  // Seconds per quantiser tick, used to turn quantised starts back into seconds.
  const double tick = 60.0 / bpm / notation::ticksPerBeat;
  const double thirtySecond = 60.0 / bpm / 8.0;
  double worst = 0.0;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    // Each quantised start must fall on the sixteenth grid.
    EXPECT_EQ(q.notes[i].start % notation::sixteenthGrid, 0) << "note " << i;
    const double moved = std::abs(static_cast<double>(q.notes[i].start) * tick - notes[i].start);
    worst = std::max(worst, moved);
    EXPECT_LE(moved, thirtySecond) << "note " << i;
  }
  // Every beat must be divided into sixteenths.
  for (auto grid : q.beatGrid) EXPECT_EQ(grid, notation::sixteenthGrid);
  std::printf("bass-fingered: %zu notes, largest onset move %.1f ms (a thirty-second is %.1f ms)\n", notes.size(),
              worst * 1000, thirtySecond * 1000);
}

// A minimal reader of what writeMidiFile writes: the header, then note-on/off pairs of the second track.
struct ReadBack {
  // -1, and 0 for the tempo, mean the value was never found in the bytes.
  int format = -1, tracks = -1, division = -1, program = -1;
  std::uint32_t tempo = 0;
  std::vector<Note> notes;
};

// Reads n bytes at offset at as one big-endian number: 0x07 0x80 gives 1920.
std::uint32_t be(const std::vector<std::uint8_t>& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

ReadBack readBack(const std::vector<std::uint8_t>& b) {
  ReadBack r;
  // Format, track count and division follow the 4-byte "MThd" id and its 4-byte length.
  r.format = static_cast<int>(be(b, 8, 2));
  r.tracks = static_cast<int>(be(b, 10, 2));
  r.division = static_cast<int>(be(b, 12, 2));
  std::size_t at = 14;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> on;
  std::vector<std::tuple<std::uint32_t, std::uint32_t, int>> pairs;
  for (int t = 0; t < r.tracks; ++t) {
    // A track ends 8 bytes (id and length) past its start, plus its stored length.
    const std::size_t end = at + 8 + be(b, at + 4, 4);
    std::size_t p = at + 8;
    std::uint32_t tick = 0;
    while (p < end) {
      std::uint32_t delta = 0;
      // Variable-length delta: seven bits per byte, with the high bit set on all but the last, so
      // 0x81 0x48 decodes to 200.
      do delta = (delta << 7) | (b[p] & 0x7F);
      while (b[p++] & 0x80);
      tick += delta;
      const std::uint8_t status = b[p++];
      if (status == 0xFF) {
        const std::uint8_t type = b[p++];
        // A one-byte meta length is enough for the short metas writeMidiFile emits.
        const std::uint8_t length = b[p++];
        if (type == 0x51) r.tempo = be(b, p, 3);
        p += length;
      } else if ((status & 0xF0) == 0xC0) {
        r.program = b[p++];
      } else if ((status & 0xF0) == 0x90) {
        // A note-on is remembered with its tick and pitch until a note-off of the same pitch
        // closes it.
        on.push_back({tick, b[p]});
        p += 2;
      } else if ((status & 0xF0) == 0x80) {
        // The earliest open note of that pitch is closed first, so two touching notes of one pitch
        // pair up in order.
        for (auto it = on.begin(); it != on.end(); ++it)
          if (it->second == b[p]) {
            pairs.emplace_back(it->first, tick, b[p]);
            on.erase(it);
            break;
          }
        p += 2;
      }
    }
    at = end;
  }
  // The tempo is in microseconds per quarter: at 100 BPM, 600000 / 1e6 / 1920 gives 0.0003125 s
  // per tick.
  const double secondsPerTick = r.tempo / 1e6 / r.division;
  for (const auto& [from, to, midi] : pairs) r.notes.push_back({midi, from * secondsPerTick, to * secondsPerTick});
  // Pairs are collected in note-off order; sorting by start brings back the order of the input
  // line.
  std::sort(r.notes.begin(), r.notes.end(), [](const Note& a, const Note& b) { return a.start < b.start; });
  return r;
}

TEST(ExportMidi, ReadsBackTheSameNotesWithinAMillisecond) {
  // Across 40 to 187 BPM a tick is at most 60 / 40 / 1920, about 0.78 ms. Rounding to the nearest
  // tick therefore moves a time by at most half that, inside the 1 ms tolerance.
  for (double bpm : {40.0, 75.0, 100.0, 187.0}) {
    // Touching notes of one pitch must stay two notes: the off goes before the next on.
    const std::vector<Note> line{{28, 0.0, 0.4321}, {28, 0.4321, 0.9}, {40, 1.0007, 1.2345}, {64, 3.14159, 4.0}};
    const ReadBack r = readBack(writeMidiFile(line, bpm));
    EXPECT_EQ(r.format, 1);
    EXPECT_EQ(r.tracks, 2);
    EXPECT_EQ(r.division, midiTicksPerQuarter);
    EXPECT_EQ(r.program, 33);
    // The stored tempo is 60e6 / bpm rounded, for example 320856 at 187 BPM.
    EXPECT_EQ(r.tempo, static_cast<std::uint32_t>(std::lround(60e6 / bpm)));
    ASSERT_EQ(r.notes.size(), line.size()) << "bpm " << bpm;
    for (std::size_t i = 0; i < line.size(); ++i) {
      EXPECT_EQ(r.notes[i].midi, line[i].midi);
      EXPECT_NEAR(r.notes[i].start, line[i].start, 0.001) << "bpm " << bpm << " note " << i;
      EXPECT_NEAR(r.notes[i].end, line[i].end, 0.001) << "bpm " << bpm << " note " << i;
    }
  }
}

class ExportCommand : public ::testing::Test {
 protected:
  // The process id keeps runs apart; TearDown removes the folder and every file the test wrote.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("varnok-export-" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const std::string& text) {
    const auto path = (dir / name).string();
    std::ofstream(path) << text;
    return path;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int run(std::vector<std::string> args) {
    std::vector<std::string_view> views(args.begin(), args.end());
    return runExport(views);
  }
};

TEST_F(ExportCommand, WritesEachFormatAndKeepsAnExistingFileWhenTheInputIsRefused) {
  const auto line = write("line.json", R"({"bpm": 90, "notes": [{"midi": 28, "start": 0, "end": 0.5}, {"midi": 33, "start": 0.6, "end": 1}]})");
  const auto out = (dir / "out").string();
  struct Case {
    const char* format;
    const char* starts;
  };
  // All three formats write to the same path, each replacing the last; only the opening bytes of
  // each are checked.
  for (const Case& c : {Case{"musicxml", "<?xml"}, Case{"tab", "4/4 \xE2\x99\xA9=90"}, Case{"midi", "MThd"}}) {
    ASSERT_EQ(run({"--format", c.format, line, "--out", out}), 0) << c.format;
    EXPECT_EQ(read(out).rfind(c.starts, 0), 0u) << c.format;
  }
  const std::string before = read(out);
  // Two overlapping notes, which the test expects the command to refuse with status 1 after the
  // arguments are accepted.
  const auto bad = write("bad.json", R"([{"midi": 28, "start": 0, "end": 1}, {"midi": 30, "start": 0.5, "end": 2}])");
  EXPECT_EQ(run({"--format", "tab", bad, "--out", out}), 1);
  // The refused run must leave the previous output untouched and no temporary file beside it.
  EXPECT_EQ(read(out), before);
  EXPECT_FALSE(std::filesystem::exists(out + ".varnok-part"));
}

TEST_F(ExportCommand, RefusesBadArguments) {
  const auto line = write("line.json", R"([{"midi": 28, "start": 0, "end": 0.5}])");
  // Each case must be a usage error with status 2: no format, an unknown format, no input, a
  // non-numeric tempo, a tempo above 400, a second input, and --format without its value.
  const std::vector<std::vector<std::string>> cases{
      {line},
      {"--format", "pdf", line},
      {"--format", "tab"},
      {"--format", "tab", line, "--bpm", "fast"},
      {"--format", "tab", line, "--bpm", "1000"},
      {"--format", "tab", line, "extra"},
      {"--format"},
  };
  for (const auto& args : cases) EXPECT_EQ(run(args), 2) << args.size();
  // A well-formed command line over a file that does not exist fails with status 1 instead.
  EXPECT_EQ(run({"--format", "tab", (dir / "missing.json").string()}), 1);
}

}  // namespace
}  // namespace varnok::cli
