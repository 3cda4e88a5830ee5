/*
 * Checks the fingering tables and optimizer against hand-derived values: candidate counts, order
 * and fingers per pitch, fret distances and shift samples. Fixed lines are checked for their
 * expected positions and for costs traced term by term. A brute force over three-note lines scores
 * whole assignments with its own copy of the cost rules.
 */
#include "fingering/fingering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace varnok {
namespace {

struct Pos {
  int string, fret, anchor, finger;
};

void expectPositions(const std::vector<FingerPosition>& got, const std::vector<Pos>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "note " << i);
    EXPECT_EQ(got[i].string, want[i].string);
    EXPECT_EQ(got[i].fret, want[i].fret);
    EXPECT_EQ(got[i].anchor, want[i].anchor);
    EXPECT_EQ(got[i].finger, want[i].finger);
  }
}

double totalOf(const std::vector<Note>& notes) {
  std::vector<std::uint8_t> chosen(notes.size());
  return computeFingeringIndices(notes, chosen);
}

TEST(PositionTable, CandidateCountsPerPitch) {
  // Entries run from pitch 28 to 64, and the peaks sit on open-string pitches: the 24 for pitch 33
  // is 21 open A entries plus E fret 5 at anchors 3, 4 and 5.
  const int expected[] = {21, 1,  2,  3,  3,  24, 4,  5,  6,  7,  28, 8,  9,  10, 11, 32, 12, 13, 14,
                          15, 15, 15, 11, 11, 12, 12, 12, 8,  8,  8,  8,  8,  4,  4,  4,  4,  4};
  for (int p = lowestMidi; p <= highestMidi; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(positionTable()[p - lowestMidi].count, expected[p - lowestMidi]);
  }
}

TEST(PositionTable, OrderIsStringThenAnchorAndFingersFollowSpan) {
  for (const CandidateList& list : positionTable()) {
    for (int i = 0; i < list.count; ++i) {
      const FingerPosition& c = list.items[i];
      if (i > 0) {
        const FingerPosition& b = list.items[i - 1];
        EXPECT_TRUE(b.string < c.string || (b.string == c.string && b.anchor < c.anchor));
      }
      if (c.fret == 0) {
        EXPECT_EQ(c.finger, 0);
      } else {
        const int offset = c.fret - c.anchor;
        // Below anchor 6, offset 2 takes the little finger; elsewhere the finger is offset + 1.
        const int want = c.anchor <= 5 ? (offset == 2 ? 4 : offset + 1) : offset + 1;
        EXPECT_EQ(c.finger, want);
        EXPECT_LE(offset, c.anchor <= 5 ? 2 : 3);
      }
    }
  }
  const CandidateList& f1 = positionTable()[29 - lowestMidi];
  ASSERT_EQ(f1.count, 1);
  EXPECT_EQ(f1.items[0], (FingerPosition{0, 1, 1, 1}));
}

TEST(ShiftCost, DistancesAndSampleValues) {
  EXPECT_DOUBLE_EQ(fretDistance(0), 0.0);
  // Fret 12 halves the string: 864 / 2 = 432 mm.
  EXPECT_DOUBLE_EQ(fretDistance(12), 432.0);
  EXPECT_NEAR(fretDistance(21), 607.0, 0.5);
  const ShiftTable& s = shiftCost();
  EXPECT_EQ(s[7][7], 0.0);
  EXPECT_NEAR(s[1][2], 1.17, 0.005);
  EXPECT_NEAR(s[1][5], 3.61, 0.005);
  EXPECT_NEAR(s[5][9], 2.92, 0.005);
  EXPECT_NEAR(s[9][12], 1.88, 0.005);
  EXPECT_DOUBLE_EQ(s[9][12], s[12][9]);
}

TEST(Fingering, DemoPhraseStaysInFirstPosition) {
  const std::vector<Note> demo{{28, 0, 0.58},    {31, 0.68, 1.04}, {33, 1.12, 1.48}, {35, 1.6, 2.24},
                               {38, 2.48, 2.88}, {40, 2.96, 3.32}, {43, 3.44, 3.92}, {40, 4, 4.6},
                               {38, 4.8, 5.15},  {35, 5.24, 5.68}, {33, 5.84, 6.36}, {28, 6.64, 7.75}};
  expectPositions(computeFingering(demo), {{0, 0, 1, 0},
                                           {0, 3, 1, 4},
                                           {1, 0, 1, 0},
                                           {1, 2, 1, 2},
                                           {2, 0, 1, 0},
                                           {2, 2, 1, 2},
                                           {3, 0, 1, 0},
                                           {2, 2, 1, 2},
                                           {2, 0, 1, 0},
                                           {1, 2, 1, 2},
                                           {1, 0, 1, 0},
                                           {0, 0, 1, 0}});
  // The hand stays at anchor 1 throughout, so there is no shift: the start cost 0.04, six
  // single-string crossings, and the heights of the five fretted notes after the first.
  EXPECT_NEAR(totalOf(demo), 0.04 + 6 * 0.32 + (3 + 2 + 2 + 2 + 2) * 0.012, 1e-12);
}

TEST(Fingering, LegatoPairStaysInOnePosition) {
  const std::vector<Note> line{{52, 0, 0.5}, {57, 0.5, 1.0}};
  expectPositions(computeFingering(line), {{2, 14, 11, 4}, {3, 14, 11, 4}});
  // With no gap the shift keeps its full price, so both notes share anchor 11 on adjacent strings;
  // the first note pays only its start cost, not its fret height.
  EXPECT_NEAR(totalOf(line), 11 * 0.04 + 0.32 + 14 * 0.012, 1e-12);
}

TEST(Fingering, RestMakesShiftCheap) {
  const std::vector<Note> line{{52, 0, 0.5}, {57, 1.5, 2.0}};
  // The 1 s rest gives factor 11, so starting low at anchor 9 and shifting to 11 on the same
  // string beats crossing a string.
  expectPositions(computeFingering(line), {{3, 9, 9, 1}, {3, 14, 11, 4}});
  EXPECT_NEAR(totalOf(line), 9 * 0.04 + shiftCost()[9][11] / 11 + 14 * 0.012, 1e-12);
}

TEST(Fingering, SingleNotesAndEdgeCases) {
  struct Case {
    int midi;
    Pos want;
  };
  // A single note costs only 0.04 per anchor, so the lowest reachable anchor wins: 50 goes to G
  // fret 7 at anchor 5 rather than D fret 12 at anchor 9, and 64 can only be G fret 21 from anchor
  // 18.
  const Case cases[] = {{28, {0, 0, 1, 0}}, {29, {0, 1, 1, 1}}, {36, {1, 3, 1, 4}}, {50, {3, 7, 5, 4}}, {64, {3, 21, 18, 4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.midi);
    expectPositions(computeFingering(std::vector<Note>{{c.midi, 0, 1}}), {c.want});
  }
  EXPECT_TRUE(computeFingering({}).empty());

  const std::vector<Note> repeat{{36, 0, 0.5}, {36, 5, 5.5}};
  expectPositions(computeFingering(repeat), {{1, 3, 1, 4}, {1, 3, 1, 4}});
  // The same position twice means no shift or crossing, only the start cost and the second note's
  // 3 × 0.012.
  EXPECT_NEAR(totalOf(repeat), 0.04 + 3 * 0.012, 1e-12);

  const std::vector<Note> drop{{45, 0, 0.3}, {28, 0.3, 0.6}};
  expectPositions(computeFingering(drop), {{0, 17, 14, 4}, {0, 0, 14, 0}});
  // Each string crossed costs 0.32, so playing 45 on E fret 17 (start 14 × 0.04 = 0.56) and
  // leaving the hand at anchor 14 for the open E beats A fret 12 at anchor 9 (0.36 + 0.32).
  EXPECT_NEAR(totalOf(drop), 0.56, 1e-12);
}

// Independent oracle: the cost of one complete assignment, straight from the cost table.
double pathCost(const std::vector<Note>& notes, const std::vector<FingerPosition>& path) {
  double total = 0.04 * path[0].anchor;
  for (std::size_t k = 1; k < notes.size(); ++k) {
    const FingerPosition& a = path[k - 1];
    const FingerPosition& b = path[k];
    // An open previous note frees the hand from its onset, as in the optimizer.
    const double gap = a.fret == 0 ? notes[k].start - notes[k - 1].start : notes[k].start - notes[k - 1].end;
    const double shift = a.anchor == b.anchor
                             ? 0.0
                             : 0.25 + std::abs(fretDistance(a.anchor) - fretDistance(b.anchor)) / 50.0;
    total += shift / (1 + 10 * gap) + 0.32 * std::abs(a.string - b.string) + 0.012 * b.fret;
  }
  return total;
}

TEST(Fingering, MatchesExhaustiveSearchOnShortLines) {
  // Three-note lines over a grid of pitches (open strings included) and gaps: the search must
  // find the cheapest of all candidate combinations, and report that cost.
  const int pitches[] = {28, 31, 33, 38, 40, 45, 50, 52, 57, 64};
  const double gaps[] = {0.0, 0.05, 0.4, 2.0};
  int lines = 0;
  for (int p0 : pitches)
    for (int p1 : {33, 43, 47, 52})
      for (int p2 : pitches)
        for (double gap : gaps) {
          const std::vector<Note> line{{p0, 0, 0.5}, {p1, 0.5 + gap, 1.5 + gap}, {p2, 1.5 + 2 * gap, 2 + 2 * gap}};
          const auto& l0 = positionTable()[p0 - lowestMidi];
          const auto& l1 = positionTable()[p1 - lowestMidi];
          const auto& l2 = positionTable()[p2 - lowestMidi];
          double best = 1e9;
          for (int a = 0; a < l0.count; ++a)
            for (int b = 0; b < l1.count; ++b)
              for (int c = 0; c < l2.count; ++c)
                best = std::min(best, pathCost(line, {l0.items[a], l1.items[b], l2.items[c]}));
          const auto got = computeFingering(line);
          ASSERT_NEAR(totalOf(line), best, 1e-9) << p0 << " " << p1 << " " << p2 << " gap " << gap;
          // Checking the returned path's own cost, not just the total, shows the back-pointers
          // rebuild an optimal path.
          ASSERT_NEAR(pathCost(line, got), best, 1e-9);
          ++lines;
        }
  EXPECT_EQ(lines, 10 * 4 * 10 * 4);
}

TEST(Fingering, EveryPitchGetsAPositionInALongLine) {
  std::vector<Note> line;
  for (int i = 0; i < 300; ++i) {
    // 7 and 37 share no factor, so every pitch appears within the first 37 notes; the check
    // confirms each chosen string and fret sounds its pitch.
    const int midi = lowestMidi + (i * 7) % pitchCount;
    line.push_back({midi, i * 0.25, i * 0.25 + 0.2});
  }
  const auto got = computeFingering(line);
  ASSERT_EQ(got.size(), line.size());
  for (std::size_t i = 0; i < line.size(); ++i) EXPECT_EQ(tuning[got[i].string].open + got[i].fret, line[i].midi);
}

}  // namespace
}  // namespace varnok
