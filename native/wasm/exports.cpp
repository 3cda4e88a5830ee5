/*
 * Implements the remaining C ABI entries: memory for the page, the fingering position table,
 * fingering computation, synthetic bass rendering and the record layout. Note lists arrive as flat
 * (midi, start, end) triples, and readLine turns them into Note vectors before any core call,
 * refusing invalid lines. Rendering also checks indexableAt. The tables are built once into
 * function-local statics, so the returned pointers stay valid until the program ends.
 */
#include "exports.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <vector>

#include "analysis_exports.h"
#include "fingering/fingering.h"
#include "synth/synth.h"

namespace {

using varnok::Note;
using varnok::abi::barrier;
using varnok::abi::guarded;

// Caps a line at 2^22 notes, which keeps every 3·i index well inside int32.
constexpr std::int32_t maxNotes = 1 << 22;
constexpr std::int32_t maxRate = 384000;
constexpr double maxDuration = 3600.0;

// The page hands over flat triples; anything outside a valid line is refused here so the core can
// index its tables without checks in the inner loop.
bool readLine(const double* flat, std::int32_t count, std::vector<Note>& out, bool requireOrder) {
  // A null array is accepted only with count 0, which yields an empty line.
  if (count < 0 || count > maxNotes || (count > 0 && flat == nullptr)) return false;
  out.resize(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    const double midi = flat[3 * i], start = flat[3 * i + 1], end = flat[3 * i + 2];
    // The equality test is false for NaN, so a NaN midi is refused as well.
    if (!std::isfinite(start) || !std::isfinite(end) || !(midi == std::floor(midi))) return false;
    // Zero-length and reversed notes are refused.
    if (midi < varnok::lowestMidi || midi > varnok::highestMidi || !(end > start)) return false;
    // With order required, each note must start at or after the previous note's end: touching
    // notes pass, overlapping notes fail.
    if (requireOrder && i > 0 && start < out[i - 1].end) return false;
    out[i] = {static_cast<int>(midi), start, end};
  }
  return true;
}

// The voice turns note times into sample indices; a time whose index a double cannot hold exactly
// (|time × rate| ≥ 2^53) has no sample to start or stop at.
bool indexableAt(const std::vector<Note>& line, std::int32_t rate) {
  // 2^53, the first integer beyond which doubles skip integers.
  constexpr double limit = 9007199254740992.0;
  return std::all_of(line.begin(), line.end(), [rate](const Note& n) {
    return std::fabs(n.start * rate) < limit && std::fabs(n.end * rate) < limit;
  });
}

}  // namespace

extern "C" {

VARNOK_EXPORT(varnok_alloc) void* varnok_alloc(std::int32_t bytes) {
  // Sizes of zero or less return null without calling malloc.
  return barrier<void*>(nullptr, [&] { return bytes > 0 ? std::malloc(static_cast<std::size_t>(bytes)) : nullptr; });
}

VARNOK_EXPORT(varnok_free) void varnok_free(void* pointer) {
  // barrier needs a result type, so the void body returns a dummy 0.
  barrier(0, [&] {
    std::free(pointer);
    return 0;
  });
}

VARNOK_EXPORT(varnok_position_counts) const std::int32_t* varnok_position_counts() {
  return barrier<const std::int32_t*>(nullptr, [] {
    // Built on the first call only; the language makes this static initialization happen once even
    // with concurrent callers.
    static const auto counts = [] {
      std::vector<std::int32_t> c;
      for (const auto& list : varnok::positionTable()) c.push_back(list.count);
      return c;
    }();
    return counts.data();
  });
}

VARNOK_EXPORT(varnok_position_entries) const std::int8_t* varnok_position_entries() {
  return barrier<const std::int8_t*>(nullptr, [] {
    static const auto entries = [] {
      std::vector<std::int8_t> e;
      for (const auto& list : varnok::positionTable())
        for (const auto& p : list.items) e.insert(e.end(), {p.string, p.fret, p.anchor, p.finger});
      return e;
    }();
    return entries.data();
  });
}

VARNOK_EXPORT(varnok_max_candidates) std::int32_t varnok_max_candidates() {
  return guarded([] { return static_cast<std::int32_t>(varnok::maxCandidates); });
}

VARNOK_EXPORT(varnok_compute_fingering)
std::int32_t varnok_compute_fingering(const double* notes, std::int32_t count, std::uint8_t* chosen, double* total) {
  return guarded([&]() -> std::int32_t {
    std::vector<Note> line;
    // chosen must hold count bytes, one index per note.
    if (count > 0 && chosen == nullptr) return varnok_bad_argument;
    if (!readLine(notes, count, line, true)) return varnok_bad_line;
    const double cost = varnok::computeFingeringIndices(line, {chosen, static_cast<std::size_t>(count)});
    // The total cost is optional; a null total simply skips it.
    if (total != nullptr) *total = cost;
    return varnok_ok;
  });
}

VARNOK_EXPORT(varnok_synthetic_bass_length)
std::int32_t varnok_synthetic_bass_length(double duration, std::int32_t rate) {
  return guarded([&]() -> std::int32_t {
    // These caps keep duration × rate at most 3600 × 384000 = 1.3824e9, which is below int32's
    // maximum.
    if (!std::isfinite(duration) || duration < 0 || duration > maxDuration || rate <= 0 || rate > maxRate)
      return varnok_bad_argument;
    return static_cast<std::int32_t>(varnok::syntheticBassLength(duration, rate));
  });
}

VARNOK_EXPORT(varnok_render_synthetic_bass)
std::int32_t varnok_render_synthetic_bass(const double* notes, std::int32_t count, double duration,
                                          std::int32_t rate, float* out, std::int32_t outLength) {
  return guarded([&]() -> std::int32_t {
    // Reusing the length entry applies its checks; any negative status from it is reported as a
    // bad argument.
    const std::int32_t length = varnok_synthetic_bass_length(duration, rate);
    if (length < 0 || outLength != length || (length > 0 && out == nullptr)) return varnok_bad_argument;
    std::vector<Note> line;
    // The voice renders any list (later notes overwrite earlier ones), so order is not required.
    if (!readLine(notes, count, line, false) || !indexableAt(line, rate)) return varnok_bad_line;
    // Renders straight into the caller's buffer of exactly length floats.
    varnok::renderSyntheticBassInto(line, rate, {out, static_cast<std::size_t>(length)});
    return length;
  });
}

VARNOK_EXPORT(varnok_record_layout) const std::int32_t* varnok_record_layout() {
  // The five record field counts, in the order the page reads them; static storage keeps the array
  // valid after the call returns.
  static constexpr std::int32_t layout[varnok_record_layout_length] = {
      varnok_analysis_header, varnok_candidate_fields, varnok_note_fields, varnok_kick_event_fields,
      varnok_pattern_hit_fields};
  return barrier<const std::int32_t*>(nullptr, [] { return layout; });
}

}  // extern "C"
