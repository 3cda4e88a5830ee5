/*
 * Tests the notation pipeline end to end. The quantiser is checked for snapping jittered onsets
 * back to sixteenth or triplet grids at many tempos, keeping notes at least one step long and
 * apart, and falling back to 120 BPM. Bar building is checked for filling every bar exactly and
 * pairing ties. The MusicXML and text-tab writers are checked for content, escaping and layout.
 * Most tests build a line in ticks, render it to seconds with `render`, and compare the quantised
 * ticks with the original grid.
 */
#include "notation/notation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace varnok::notation {
namespace {

// A line on a grid: (midi, onset, length) with onsets and lengths in ticks, rendered at bpm with a jitter.
struct GridNote {
  int midi;
  int start;
  int length;
};

std::vector<Note> render(const std::vector<GridNote>& grid, double bpm, double jitterBeats) {
  // Seconds per tick; the tests below imply 12 ticks per beat, so at 60 BPM one tick is 1/12 s.
  const double tick = 60.0 / bpm / ticksPerBeat;
  const double beat = 60.0 / bpm;
  std::vector<Note> line;
  for (std::size_t i = 0; i < grid.size(); ++i) {
    // Alternating early and late, so the jitter never collects in one direction.
    const double j = (i % 2 ? 1 : -1) * jitterBeats * beat;
    // Clamped at 0 so the first note, pushed early, cannot start before the song.
    const double start = std::max(0.0, grid[i].start * tick + j);
    // Ends are not jittered but fall 4 ms short of their grid point, so the quantiser must round
    // them forward to the intended length.
    line.push_back({grid[i].midi, start, (grid[i].start + grid[i].length) * tick - 0.004});
  }
  return line;
}

// Ticks at 12 per beat: multiples of 3 are sixteenths. The first beat (0, 3, 6) should therefore
// choose the sixteenth grid.
const std::vector<GridNote> sixteenths{{28, 0, 3}, {31, 3, 3}, {33, 6, 6}, {35, 12, 9}, {38, 21, 3}, {40, 24, 12},
                                       {43, 42, 18}, {40, 60, 3}, {38, 63, 33}};
// Multiples of 4 are triplet eighths. The first beat (0, 4, 8) should therefore choose the triplet
// grid.
const std::vector<GridNote> triplets{{28, 0, 4}, {31, 4, 4}, {33, 8, 4}, {35, 12, 12}, {38, 24, 8}, {40, 32, 4}};

TEST(Quantise, PutsJitteredOnsetsBackOnTheirGridAtEveryTempo) {
  struct Case {
    const char* name;
    const std::vector<GridNote>* line;
    int grid;
  };
  for (const Case& c : {Case{"sixteenths", &sixteenths, sixteenthGrid}, Case{"triplets", &triplets, tripletGrid}}) {
    for (double bpm : {60.0, 75.0, 100.0, 137.0, 180.0}) {
      for (double jitter : {0.0, 0.01, 0.03}) {
        const auto line = render(*c.line, bpm, jitter);
        const Quantisation q = quantise(line, bpm);
        ASSERT_EQ(q.notes.size(), line.size());
        for (std::size_t i = 0; i < line.size(); ++i) {
          const GridNote& want = (*c.line)[i];
          EXPECT_EQ(q.notes[i].start, want.start) << c.name << " bpm " << bpm << " jitter " << jitter << " note " << i;
          EXPECT_EQ(q.notes[i].end, want.start + want.length) << c.name << " bpm " << bpm << " note " << i;
        }
        // Only the first beat's grid is checked; it holds three onsets of the line's own kind.
        EXPECT_EQ(q.beatGrid[0], c.grid) << c.name << " bpm " << bpm;
      }
    }
  }
}

TEST(Quantise, KeepsEveryNoteAtLeastOneStepLongAndOnsetsApart) {
  // Three notes inside one sixteenth at 120 BPM: each still gets its own step, in order.
  const std::vector<Note> line{{40, 0.0, 0.02}, {41, 0.03, 0.05}, {42, 0.06, 0.08}, {43, 2.0, 2.0005}};
  const Quantisation q = quantise(line, 120);
  ASSERT_EQ(q.notes.size(), 4u);
  for (std::size_t i = 0; i < q.notes.size(); ++i) {
    EXPECT_GT(q.notes[i].end, q.notes[i].start) << i;
    if (i > 0) EXPECT_GE(q.notes[i].start, q.notes[i - 1].end) << i;
  }
  EXPECT_EQ(q.notes[0].start, 0);
  EXPECT_EQ(q.notes[1].start, 3);
  EXPECT_EQ(q.notes[2].start, 6);
}

TEST(Quantise, FallsBackTo120BpmForAnUnusableTempo) {
  const std::vector<Note> line{{40, 0.5, 1.0}};
  // Zero, negative, NaN, infinite and above the 400 BPM ceiling in usableBpm are all out of range.
  for (double bpm : {0.0, -5.0, std::nan(""), HUGE_VAL, 1000.0}) {
    const Quantisation q = quantise(line, bpm);
    EXPECT_EQ(q.bpm, 120.0) << bpm;
    EXPECT_EQ(q.notes[0].start, 12) << bpm;  // 0.5 s is one beat at 120 BPM
  }
}

TEST(Measures, FillEveryBarExactlyWithPrintableValuesAndTiedPieces) {
  for (const auto* grid : {&sixteenths, &triplets}) {
    for (double bpm : {75.0, 100.0}) {
      const auto line = render(*grid, bpm, 0.0);
      const Quantisation q = quantise(line, bpm);
      const auto measures = buildMeasures(q);
      std::map<int, std::int64_t> noteTicks;
      // Running tick position across all bars, so every event must start where the one before it
      // ended, even over bar lines.
      std::int64_t at = 0;
      for (const Measure& m : measures) {
        std::int64_t sum = 0;
        for (std::size_t k = 0; k < m.events.size(); ++k) {
          const Event& e = m.events[k];
          EXPECT_EQ(e.start, at);
          EXPECT_FALSE(noteValue(e.duration).type.empty()) << "duration " << e.duration;
          // A note index of −1 marks a rest, so only sounding pieces are summed per note.
          if (e.note >= 0) noteTicks[e.note] += e.duration;
          sum += e.duration;
          at += e.duration;
        }
        EXPECT_EQ(sum, ticksPerMeasure);
      }
      // The pieces of each note must add up to its quantised length, including pieces split over
      // bar lines.
      for (std::size_t i = 0; i < q.notes.size(); ++i)
        EXPECT_EQ(noteTicks[static_cast<int>(i)], q.notes[i].end - q.notes[i].start) << "note " << i;
      // Ties pair up: every piece but a note's last starts a tie, every piece but its first stops one.
      std::map<int, int> pieces;
      for (const Measure& m : measures)
        for (const Event& e : m.events)
          if (e.note >= 0) {
            // A piece is a note's first when it starts at the note's start, and its last when it
            // ends at the note's end.
            const bool first = e.start == q.notes[static_cast<std::size_t>(e.note)].start;
            const bool last = e.start + e.duration == q.notes[static_cast<std::size_t>(e.note)].end;
            EXPECT_EQ(e.tieStop, !first) << "note " << e.note;
            EXPECT_EQ(e.tieStart, !last) << "note " << e.note;
          }
    }
  }
}

TEST(Measures, TieANoteAcrossTheBarLine) {
  // Beat 4 of bar 1 to beat 2 of bar 2 at 60 BPM (one second per beat).
  const std::vector<Note> line{{40, 3.0, 5.0}};
  // 3.0 s to 5.0 s at 60 BPM is ticks 36 to 60. With a 48-tick bar, that is 12 ticks before the
  // bar line and 12 after.
  const auto measures = buildMeasures(quantise(line, 60));
  ASSERT_EQ(measures.size(), 2u);
  const Event& before = measures[0].events.back();
  const Event& after = measures[1].events.front();
  EXPECT_EQ(before.note, 0);
  EXPECT_EQ(before.duration, 12);
  EXPECT_TRUE(before.tieStart);
  EXPECT_EQ(after.note, 0);
  EXPECT_EQ(after.duration, 12);
  EXPECT_TRUE(after.tieStop);
  EXPECT_FALSE(after.tieStart);
}

TEST(Measures, AnEmptyLineIsOneBarOfRest) {
  // Even with no notes, buildMeasures returns one bar, filled with a single rest.
  const auto measures = buildMeasures(quantise({}, 100));
  ASSERT_EQ(measures.size(), 1u);
  ASSERT_EQ(measures[0].events.size(), 1u);
  EXPECT_EQ(measures[0].events[0].note, -1);
  EXPECT_EQ(measures[0].events[0].duration, ticksPerMeasure);
}

std::vector<FingerPosition> fingered(const std::vector<Note>& line) { return computeFingering(line); }

// Searching on from one past each hit also counts overlapping matches.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(MusicXml, WritesBothStavesWithStringFretAndFingerForEveryNote) {
  // At 75 BPM a beat is 0.8 s, so the last note runs from tick 42 to tick 60 and crosses the bar
  // line at 48.
  const std::vector<Note> line{{28, 0.0, 0.6}, {33, 0.8, 1.2}, {45, 1.2, 1.6}, {42, 2.8, 4.0}};
  const auto positions = fingered(line);
  // The title holds `&`, `<` and `>` to check that the writer escapes them.
  const std::string xml = writeMusicXml(line, positions, 75, {"Bass & <riff>", "VAR-NOK test"});
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"", 0), 0u);
  EXPECT_NE(xml.find("<score-partwise version=\"4.0\">"), std::string::npos);
  EXPECT_NE(xml.find("<work-title>Bass &amp; &lt;riff&gt;</work-title>"), std::string::npos);
  EXPECT_NE(xml.find("<per-minute>75</per-minute>"), std::string::npos);
  EXPECT_NE(xml.find("<sign>TAB</sign>"), std::string::npos);
  EXPECT_NE(xml.find("<clef-octave-change>-1</clef-octave-change>"), std::string::npos);
  // One tuning entry per string of the four-string TAB staff.
  EXPECT_EQ(count(xml, "<staff-tuning "), 4u);
  // Each note appears once per staff (the last note is tied over the bar: one more piece per staff).
  EXPECT_EQ(count(xml, "<pitch>"), 2 * (line.size() + 1));
  EXPECT_EQ(count(xml, "<technical>"), 2 * (line.size() + 1));
  for (std::size_t i = 0; i < line.size(); ++i) {
    // The string number in the XML counts down from the top: internal string 0 (E) is written as 4
    // and string 3 (G) as 1. The twelve-space indents must match the writer's layout exactly.
    const std::string technical = "<fingering>" + std::to_string(positions[i].finger) + "</fingering>\n" +
                                  std::string(12, ' ') + "<string>" + std::to_string(4 - positions[i].string) +
                                  "</string>\n" + std::string(12, ' ') + "<fret>" + std::to_string(positions[i].fret) +
                                  "</fret>";
    EXPECT_GE(count(xml, technical), 1u) << "note " << i;
  }
  EXPECT_EQ(count(xml, "<tie type=\"start\"/>"), count(xml, "<tie type=\"stop\"/>"));
  EXPECT_EQ(count(xml, "<measure "), count(xml, "</measure>"));
}

TEST(TextTab, ShowsFretsOnTheirStringsAndFingersUnderTheELine) {
  // 60 BPM: one second per beat, so each onset is a whole beat (4 sixteenth columns).
  const std::vector<Note> line{{28, 0.0, 1.0}, {31, 1.0, 2.0}, {33, 2.0, 3.0}, {50, 3.0, 4.0}, {45, 4.0, 5.0}};
  const auto positions = fingered(line);
  const std::string tab = writeTextTab(line, positions, 60);
  std::vector<std::string> lines;
  // Relies on the tab ending with a newline, which the writer always appends; otherwise the last
  // `find` would give npos.
  for (std::size_t from = 0, to; from < tab.size(); from = to + 1) {
    to = tab.find('\n', from);
    lines.push_back(tab.substr(from, to - from));
  }
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0], "4/4 \xE2\x99\xA9=60");
  EXPECT_EQ(lines[1], "");
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(lines[2 + k].substr(0, 2), std::string(1, "GDAE"[k]) + "|");
    EXPECT_LE(lines[2 + k].size(), 80u);
    EXPECT_EQ(lines[2 + k].back(), '|');
  }
  // Every onset: its fret on its string's line at its column, its finger below at the same column.
  const int cell = 2;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const std::size_t bar = i / 4;
    // Prefix of 2, each earlier bar 16 × 2 + 1 = 33 wide, then 4 columns per beat. For example,
    // note 4 is bar 1, beat 0: column 2 + 33 = 35.
    const std::size_t column = 2 + bar * (16 * cell + 1) + (i % 4) * 4 * cell;
    // Row 2 is the G string, which is internal string 3, so the row is 2 + (3 − string).
    const std::string& row = lines[2 + (3 - static_cast<std::size_t>(positions[i].string))];
    EXPECT_EQ(row.substr(column, std::to_string(positions[i].fret).size()), std::to_string(positions[i].fret)) << i;
    // Row 6 is the finger row printed under the E line.
    EXPECT_EQ(lines[6][column], '0' + positions[i].finger) << i;
  }
}

TEST(TextTab, WrapsAt80Columns) {
  std::vector<Note> line;
  // One note per beat at 120 BPM (0.5 s apart), so 64 notes fill 16 bars.
  for (int i = 0; i < 64; ++i) line.push_back({28 + i % 12, i * 0.5, i * 0.5 + 0.4});
  const std::string tab = writeTextTab(line, fingered(line), 120);
  std::size_t longest = 0, systems = 0;
  for (std::size_t from = 0, to; from < tab.size(); from = to + 1) {
    to = tab.find('\n', from);
    longest = std::max(longest, to - from);
    // Each system starts with its G line, so counting "G|" counts systems.
    if (tab.compare(from, 2, "G|") == 0) ++systems;
  }
  EXPECT_LE(longest, 80u);
  EXPECT_EQ(systems, 8u);  // 16 bars, two to a line
}

}  // namespace
}  // namespace varnok::notation
