#include <algorithm>
#include <array>

#include "notation/notation.h"

namespace varnok::notation {

namespace {

constexpr std::array<int, 8> plainValues{48, 36, 24, 18, 12, 9, 6, 3};
constexpr std::array<int, 2> tripletValues{8, 4};

class Splitter {
 public:
  explicit Splitter(const std::vector<std::uint8_t>& grid) : grid_(grid) {}

  int gridAt(std::int64_t tick) const {
    const auto beat = static_cast<std::size_t>(tick / ticksPerBeat);
    return beat < grid_.size() ? grid_[beat] : sixteenthGrid;
  }

  // A point the notation can reach: a beat boundary or a step of its beat's grid.
  bool reachable(std::int64_t tick) const {
    const auto offset = tick % ticksPerBeat;
    return offset == 0 || offset % gridAt(tick) == 0;
  }

  // The longest printable value from p towards b: long values start on a beat (halves on 1 and 3),
  // shorter ones stay inside their beat, triplet values only in a triplet beat.
  int next(std::int64_t p, std::int64_t b) const {
    const auto inMeasure = p % ticksPerMeasure;
    const auto inBeat = p % ticksPerBeat;
    const int grid = gridAt(p);
    for (int d : plainValues) {
      if (p + d > b) continue;
      bool fits;
      if (d == 48) fits = inMeasure == 0;
      else if (d == 36) fits = inMeasure == 0 || inMeasure == 12;
      else if (d == 24) fits = inMeasure % 24 == 0;
      else if (d >= 12) fits = inBeat == 0;
      else fits = grid == sixteenthGrid && inBeat % 3 == 0 && inBeat + d <= ticksPerBeat;
      if (fits && reachable(p + d)) return d;
    }
    if (grid == tripletGrid) {
      for (int d : tripletValues)
        if (p + d <= b && inBeat % 4 == 0 && inBeat + d <= ticksPerBeat) return d;
    }
    // Unreachable for a quantised line; one grid step keeps the walk going whatever happens.
    return static_cast<int>(std::min<std::int64_t>(grid, b - p));
  }

  void fill(std::vector<Event>& out, std::int64_t a, std::int64_t b, int note, bool tiedFrom, bool tiedTo) const {
    std::int64_t p = a;
    while (p < b) {
      const int d = next(p, b);
      Event event{p, d, note, false, false};
      if (note >= 0) {
        event.tieStop = p > a || tiedFrom;
        event.tieStart = p + d < b || tiedTo;
      }
      out.push_back(event);
      p += d;
    }
  }

 private:
  const std::vector<std::uint8_t>& grid_;
};

}  // namespace

std::vector<Measure> buildMeasures(const Quantisation& q) {
  const Splitter splitter(q.beatGrid);
  const std::int64_t last = q.notes.empty() ? 0 : q.notes.back().end;
  const std::int64_t count = std::max<std::int64_t>(1, (last + ticksPerMeasure - 1) / ticksPerMeasure);
  std::vector<Measure> measures(static_cast<std::size_t>(count));
  std::size_t first = 0;  // the first note not yet finished before the current measure
  for (std::int64_t m = 0; m < count; ++m) {
    const std::int64_t from = m * ticksPerMeasure;
    const std::int64_t to = from + ticksPerMeasure;
    auto& events = measures[static_cast<std::size_t>(m)].events;
    std::int64_t p = from;
    while (first < q.notes.size() && q.notes[first].end <= from) ++first;
    for (std::size_t i = first; i < q.notes.size() && q.notes[i].start < to; ++i) {
      const std::int64_t s = std::max(q.notes[i].start, from);
      const std::int64_t e = std::min(q.notes[i].end, to);
      if (s > p) splitter.fill(events, p, s, -1, false, false);
      splitter.fill(events, s, e, static_cast<int>(i), q.notes[i].start < from, q.notes[i].end > to);
      p = e;
    }
    if (p < to) splitter.fill(events, p, to, -1, false, false);
  }
  return measures;
}

NoteValue noteValue(int duration) {
  switch (duration) {
    case 48: return {"whole", 0};
    case 36: return {"half", 1};
    case 24: return {"half", 0};
    case 18: return {"quarter", 1};
    case 12: return {"quarter", 0};
    case 9: return {"eighth", 1};
    case 8: return {"quarter", 0};
    case 6: return {"eighth", 0};
    case 4: return {"eighth", 0};
    case 3: return {"16th", 0};
    default: return {"", 0};
  }
}

}  // namespace varnok::notation
