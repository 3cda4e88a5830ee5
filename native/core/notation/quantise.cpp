#include <algorithm>
#include <cmath>

#include "notation/notation.h"

namespace varnok::notation {

namespace {

double usableBpm(double bpm) { return std::isfinite(bpm) && bpm >= 20.0 && bpm <= 400.0 ? bpm : defaultBpm; }

// Distance in beats from f (a fraction of a beat) to the nearest of `steps` equal divisions.
double gridError(double f, int steps) { return std::abs(f * steps - std::round(f * steps)) / steps; }

struct BeatPosition {
  std::int64_t beat;
  double fraction;
};

BeatPosition split(double seconds, double beatSeconds) {
  const double beats = std::max(0.0, seconds / beatSeconds);
  // A hair of tolerance keeps onsets written as whole beats (1.2 s at 100 BPM) on their beat.
  const auto beat = static_cast<std::int64_t>(std::floor(beats + 1e-9));
  return {beat, std::max(0.0, beats - static_cast<double>(beat))};
}

std::int64_t snap(BeatPosition at, int grid) {
  const int steps = ticksPerBeat / grid;
  const auto step = static_cast<std::int64_t>(std::lround(at.fraction * steps));
  return at.beat * ticksPerBeat + step * grid;
}

}  // namespace

Quantisation quantise(std::span<const Note> notes, double bpm) {
  Quantisation q;
  q.bpm = usableBpm(bpm);
  const double beatSeconds = 60.0 / q.bpm;
  if (notes.empty()) return q;

  const std::int64_t beats = split(notes.back().end, beatSeconds).beat + 2;
  std::vector<double> sixteenthError(static_cast<std::size_t>(beats), 0.0);
  std::vector<double> tripletError(static_cast<std::size_t>(beats), 0.0);
  for (const Note& note : notes) {
    const BeatPosition at = split(note.start, beatSeconds);
    sixteenthError[static_cast<std::size_t>(at.beat)] += gridError(at.fraction, 4);
    tripletError[static_cast<std::size_t>(at.beat)] += gridError(at.fraction, 3);
  }
  // Triplets only where they fit clearly better: a late sixteenth should stay a sixteenth.
  q.beatGrid.resize(static_cast<std::size_t>(beats));
  for (std::size_t k = 0; k < q.beatGrid.size(); ++k)
    q.beatGrid[k] = tripletError[k] < 0.75 * sixteenthError[k] ? tripletGrid : sixteenthGrid;

  const auto gridAt = [&](std::int64_t tick) {
    const auto beat = static_cast<std::size_t>(tick / ticksPerBeat);
    return beat < q.beatGrid.size() ? q.beatGrid[beat] : sixteenthGrid;
  };
  const auto gridOfBeat = [&](std::int64_t beat) {
    return beat < static_cast<std::int64_t>(q.beatGrid.size()) ? q.beatGrid[static_cast<std::size_t>(beat)] : sixteenthGrid;
  };

  q.notes.resize(notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const BeatPosition at = split(notes[i].start, beatSeconds);
    std::int64_t start = snap(at, gridOfBeat(at.beat));
    // Two onsets on one grid point: the later one moves on by one step of its beat.
    if (i > 0 && start <= q.notes[i - 1].start) start = q.notes[i - 1].start + gridAt(q.notes[i - 1].start);
    q.notes[i].start = start;
  }
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const BeatPosition at = split(notes[i].end, beatSeconds);
    std::int64_t end = snap(at, gridOfBeat(at.beat));
    const std::int64_t start = q.notes[i].start;
    if (end <= start) end = start + gridAt(start);
    if (i + 1 < notes.size()) end = std::min(end, q.notes[i + 1].start);
    q.notes[i].end = end;
  }
  // The last measure may reach past the beats counted from the line's end.
  const std::int64_t lastTick = q.notes.back().end;
  const std::int64_t measures = (lastTick + ticksPerMeasure - 1) / ticksPerMeasure;
  q.beatGrid.resize(static_cast<std::size_t>(std::max<std::int64_t>(measures, 1) * beatsPerMeasure), sixteenthGrid);
  return q;
}

}  // namespace varnok::notation
