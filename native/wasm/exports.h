#pragma once
// The C ABI through which the page reaches the core. Flat arrays in, flat arrays out; every entry
// checks its input and reports failure as a negative status (barrier.h), never by trapping.
#include <cstdint>

#include "barrier.h"

extern "C" {

void* varnok_alloc(std::int32_t bytes);
void varnok_free(void* pointer);

// Candidate table: 37 counts (pitch 28..64) and 37 × 32 entries of {string, fret, anchor, finger}.
const std::int32_t* varnok_position_counts();
const std::int8_t* varnok_position_entries();
std::int32_t varnok_max_candidates();

// notes: n × {midi, start, end}. chosen: n candidate indices into the table row of each pitch.
// Returns varnok_ok or a negative status; writes the path cost to *total when given.
std::int32_t varnok_compute_fingering(const double* notes, std::int32_t count, std::uint8_t* chosen, double* total);

std::int32_t varnok_synthetic_bass_length(double duration, std::int32_t rate);
// Renders into out (length from varnok_synthetic_bass_length); returns the length or a negative status.
std::int32_t varnok_render_synthetic_bass(const double* notes, std::int32_t count, double duration,
                                          std::int32_t rate, float* out, std::int32_t outLength);

// The sizes of the flat records of analysis_exports.h, in this order, for the page to check at start-up:
// analysis header, fields per candidate, fields per note, fields per kick event, fields per pattern hit.
constexpr std::int32_t varnok_record_layout_length = 5;
const std::int32_t* varnok_record_layout();
}
