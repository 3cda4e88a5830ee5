/*
 * Builds two read-only tables once: every string, fret, anchor and finger that can sound each
 * pitch, and the cost of moving the hand between anchor frets. It then finds the cheapest position
 * sequence for a line by dynamic programming. computeFingeringIndices scores each candidate of a
 * note against every candidate of the previous note and keeps one back-pointer per candidate per
 * note. It then walks back from the cheapest last candidate, and computeFingering turns those
 * indices into positions from the same table.
 */
#include "fingering/fingering.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace varnok {
namespace {

constexpr double scaleLengthMm = 864.0;
constexpr double startCostPerAnchor = 0.04;
constexpr double shiftBase = 0.25;
constexpr double shiftMmPerUnit = 50.0;
constexpr double stringChangeCost = 0.32;
constexpr double fretHeightCost = 0.012;
constexpr double timeFactorPerSecond = 10.0;

// Finger for an offset 0..3 above the anchor; 0 where the span does not reach.
int fingerFor(int anchor, int offset) {
  if (offset < 0) return 0;
  // Anchors 1 to 5 reach only offsets 0 to 2, with the little finger on the third fret: anchor 3
  // and fret 5 give offset 2 and finger 4.
  if (anchor <= 5) {
    constexpr int lowSpan[] = {1, 2, 4};
    return offset < 3 ? lowSpan[offset] : 0;
  }
  return offset < 4 ? offset + 1 : 0;
}

PositionTable buildPositionTable() {
  PositionTable table{};
  for (int pitch = lowestMidi; pitch <= highestMidi; ++pitch) {
    CandidateList& list = table[pitch - lowestMidi];
    for (int s = 0; s < stringCount; ++s) {
      const int fret = pitch - tuning[s].open;
      if (fret < 0 || fret > fretCount) continue;
      // An open string is listed once per anchor with finger 0, so the hand can stay wherever it
      // is; pitch 43 gets 21 open G entries plus 3, 4 and 4 fretted ones, filling all 32 slots.
      for (int anchor = 1; anchor <= fretCount; ++anchor) {
        int finger = 0;
        if (fret != 0) {
          finger = fingerFor(anchor, fret - anchor);
          if (finger == 0) continue;
        }
        list.items[list.count++] = {static_cast<std::int8_t>(s), static_cast<std::int8_t>(fret),
                                    static_cast<std::int8_t>(anchor), static_cast<std::int8_t>(finger)};
      }
    }
  }
  return table;
}

ShiftTable buildShiftTable() {
  ShiftTable table{};
  // The table is symmetric and zero on the diagonal; s[1][2] is 0.25 + (94.3 − 48.5) / 50 ≈ 1.17.
  for (int a = 0; a <= fretCount; ++a)
    for (int b = 0; b <= fretCount; ++b)
      table[a][b] = a == b ? 0.0 : shiftBase + std::abs(fretDistance(a) - fretDistance(b)) / shiftMmPerUnit;
  return table;
}

}  // namespace

double fretDistance(int fret) { return scaleLengthMm * (1.0 - std::pow(2.0, -fret / 12.0)); }

const PositionTable& positionTable() {
  static const PositionTable table = buildPositionTable();
  return table;
}

const ShiftTable& shiftCost() {
  static const ShiftTable table = buildShiftTable();
  return table;
}

double computeFingeringIndices(std::span<const Note> notes, std::span<std::uint8_t> chosen) {
  const std::size_t n = notes.size();
  if (n == 0) return 0.0;
  const PositionTable& table = positionTable();
  const ShiftTable& shift = shiftCost();

  // Back-pointers for every note; costs only for the previous and current note.
  std::vector<std::uint8_t> back(n * maxCandidates);
  std::array<double, maxCandidates> prevCost{};
  std::array<double, maxCandidates> cost{};

  const CandidateList* prev = &table[notes[0].midi - lowestMidi];
  // The starting cost grows with the anchor, 0.04 at anchor 1 and 0.44 at anchor 11, which favours
  // low positions.
  for (int i = 0; i < prev->count; ++i) prevCost[i] = startCostPerAnchor * prev->items[i].anchor;

  for (std::size_t k = 1; k < n; ++k) {
    const CandidateList& cur = table[notes[k].midi - lowestMidi];
    // After an open string the hand is free from that note's onset, otherwise from its release.
    const double factorFromEnd = 1.0 + timeFactorPerSecond * (notes[k].start - notes[k - 1].end);
    // A 1 s gap between the notes gives factor 11, dividing the shift cost by 11; legato notes
    // keep factor 1.
    const double factorFromStart = 1.0 + timeFactorPerSecond * (notes[k].start - notes[k - 1].start);
    std::uint8_t* backRow = &back[k * maxCandidates];
    for (int c = 0; c < cur.count; ++c) {
      const FingerPosition& here = cur.items[c];
      const double height = fretHeightCost * here.fret;
      double best = std::numeric_limits<double>::infinity();
      int bestIndex = 0;
      for (int p = 0; p < prev->count; ++p) {
        const FingerPosition& from = prev->items[p];
        const double factor = from.fret == 0 ? factorFromStart : factorFromEnd;
        // Shift, plus 0.32 per string crossed, plus 0.012 per fret of the new note; the strict <
        // keeps the earliest predecessor on ties, so table order decides.
        const double total = prevCost[p] + shift[from.anchor][here.anchor] / factor +
                             stringChangeCost * std::abs(from.string - here.string) + height;
        if (total < best) {
          best = total;
          bestIndex = p;
        }
      }
      cost[c] = best;
      backRow[c] = static_cast<std::uint8_t>(bestIndex);
    }
    prevCost = cost;
    prev = &cur;
  }

  int pick = 0;
  // Picks the cheapest final candidate, lowest index on ties; the backward walk needs chosen to
  // hold notes.size() entries.
  for (int c = 1; c < prev->count; ++c)
    if (prevCost[c] < prevCost[pick]) pick = c;
  const double total = prevCost[pick];
  for (std::size_t k = n; k-- > 0;) {
    chosen[k] = static_cast<std::uint8_t>(pick);
    pick = back[k * maxCandidates + pick];
  }
  return total;
}

std::vector<FingerPosition> computeFingering(std::span<const Note> notes) {
  std::vector<std::uint8_t> chosen(notes.size());
  computeFingeringIndices(notes, chosen);
  std::vector<FingerPosition> result;
  result.reserve(notes.size());
  for (std::size_t k = 0; k < notes.size(); ++k)
    result.push_back(positionTable()[notes[k].midi - lowestMidi].items[chosen[k]]);
  return result;
}

}  // namespace varnok
