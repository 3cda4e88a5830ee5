#pragma once
// Fingering optimizer: a shortest path over fixed candidate positions per pitch, so the hand
// moves as little and as late as possible across the whole line.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "model/note.h"

namespace varnok {

struct FingerPosition {
  std::int8_t string = 0;  // 0 = E ... 3 = G
  std::int8_t fret = 0;    // 0 = open
  std::int8_t anchor = 1;  // fret under the index finger, 1..21
  std::int8_t finger = 0;  // 0 open, 1 index .. 4 little

  friend bool operator==(const FingerPosition&, const FingerPosition&) = default;
};

constexpr int maxCandidates = 32;

// Candidates of one pitch, in tuning order then anchor ascending; also the search's tie-break order.
struct CandidateList {
  std::array<FingerPosition, maxCandidates> items{};
  int count = 0;
  std::span<const FingerPosition> view() const { return {items.data(), static_cast<std::size_t>(count)}; }
};

using PositionTable = std::array<CandidateList, pitchCount>;
using ShiftTable = std::array<std::array<double, fretCount + 1>, fretCount + 1>;

// Built once, never modified.
const PositionTable& positionTable();
const ShiftTable& shiftCost();

// Millimetres from the nut to fret n on an 864 mm scale.
double fretDistance(int fret);

// Index into positionTable()[midi - lowestMidi] for every note; notes must form a valid line
// (sorted, non-overlapping, pitches 28..64). Returns the total cost of the chosen path.
double computeFingeringIndices(std::span<const Note> notes, std::span<std::uint8_t> chosen);

std::vector<FingerPosition> computeFingering(std::span<const Note> notes);

}  // namespace varnok
