/*
 * Prints a quantised line as plain-text bass tab. `bars` places each note's onset in a 16-column
 * sixteenth grid per bar and widens a bar's cells when it holds a two-digit fret. `writeTextTab`
 * then packs whole bars into systems no wider than 80 characters. Each system prints one line per
 * string from G down to E, each fret at its column, followed by a row of finger numbers aligned
 * under the same columns. Notes appear only at their onsets; durations are not drawn.
 */
#include <array>
#include <cmath>
#include <string>

#include "notation/notation.h"

namespace varnok::notation {

namespace {

constexpr int columnsPerMeasure = 16;
constexpr std::size_t lineWidth = 80;
constexpr std::size_t prefixWidth = 2;  // "G|"

struct Onset {
  int column;
  int note;
};

// One bar: its onsets by sixteenth column (triplets go to the nearest free column) and its cell width.
struct Bar {
  std::vector<Onset> onsets;
  int cell = 2;
  // Cells per column times 16, plus one for the closing bar line: 33 characters at cell 2, 49 at
  // cell 3.
  std::size_t width() const { return static_cast<std::size_t>(cell * columnsPerMeasure + 1); }
};

std::vector<Bar> bars(const Quantisation& q, std::span<const FingerPosition> positions) {
  const std::int64_t last = q.notes.empty() ? 0 : q.notes.back().end;
  // Ceiling division of the last end tick into bars, at least one, so an empty line still prints
  // one bar.
  const std::int64_t count = std::max<std::int64_t>(1, (last + ticksPerMeasure - 1) / ticksPerMeasure);
  std::vector<Bar> out(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < q.notes.size(); ++i) {
    const std::int64_t start = q.notes[i].start;
    Bar& bar = out[static_cast<std::size_t>(start / ticksPerMeasure)];
    // Ticks within the bar divided by the sixteenth step and rounded. For example, a triplet onset
    // 4 ticks in lands in column round(4/3) = 1.
    int column = static_cast<int>(std::lround(static_cast<double>(start % ticksPerMeasure) / sixteenthGrid));
    // An onset that rounds onto or before the previous one moves one column later, keeping onsets
    // ordered and distinct.
    if (!bar.onsets.empty()) column = std::max(column, bar.onsets.back().column + 1);
    // A bar full of triplet thirty-seconds cannot happen on this grid; clamp all the same.
    column = std::min(column, columnsPerMeasure - 1);
    // If clamping lands on an occupied last column, the onset is left out of the tab.
    if (!bar.onsets.empty() && bar.onsets.back().column == column) continue;
    bar.onsets.push_back({column, static_cast<int>(i)});
    // One two-digit fret widens every cell of that bar, so all its columns stay aligned across
    // strings.
    if (positions[i].fret >= 10) bar.cell = 3;
  }
  return out;
}

}  // namespace

std::string writeTextTab(std::span<const Note> notes, std::span<const FingerPosition> positions, double bpm) {
  const Quantisation q = quantise(notes, bpm);
  const std::vector<Bar> all = bars(q, positions);
  std::string out = "4/4 \xE2\x99\xA9=" + std::to_string(std::lround(q.bpm)) + "\n";
  std::size_t b = 0;
  while (b < all.size()) {
    std::size_t end = b;
    std::size_t width = prefixWidth;
    while (end < all.size() && (end == b || width + all[end].width() <= lineWidth)) width += all[end++].width();
    out += '\n';
    // Strings from the highest (G) down to E, then the finger row under E.
    for (int s = stringCount - 1; s >= 0; --s) {
      out += tuning[static_cast<std::size_t>(s)].name;
      out += '|';
      for (std::size_t k = b; k < end; ++k) {
        std::string cells(all[k].width() - 1, '-');
        for (const Onset& onset : all[k].onsets) {
          const FingerPosition& p = positions[static_cast<std::size_t>(onset.note)];
          if (p.string != s) continue;
          const std::string fret = std::to_string(p.fret);
          // The fret overwrites dashes starting at its column's first character; a two-digit fret
          // spills into the cell's next dash.
          cells.replace(static_cast<std::size_t>(onset.column * all[k].cell), fret.size(), fret);
        }
        out += cells;
        out += '|';
      }
      out += '\n';
    }
    // Spaces sized to the whole system, so each finger lands under its fret's column; trailing
    // spaces are trimmed below.
    std::string fingers(width, ' ');
    std::size_t at = prefixWidth;
    for (std::size_t k = b; k < end; ++k) {
      for (const Onset& onset : all[k].onsets)
        fingers[at + static_cast<std::size_t>(onset.column * all[k].cell)] =
            static_cast<char>('0' + positions[static_cast<std::size_t>(onset.note)].finger);
      at += all[k].width();
    }
    while (!fingers.empty() && fingers.back() == ' ') fingers.pop_back();
    out += fingers;
    out += '\n';
    b = end;
  }
  return out;
}

}  // namespace varnok::notation
