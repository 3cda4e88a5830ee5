#pragma once
// The stem kernels' part of the C ABI: one channel of a block's audio per call, in the page's own
// buffers. Kick windows are (start, end) pairs in song seconds; the block's audio starts at song time
// r0 and the calls keep only the windows overlapping [r0, r1).
#include <cstdint>

#include "barrier.h"

extern "C" {

// out = the kick's low end of `in` inside the windows. Returns the number of windows in range (0:
// out is silence and the stem is absent) or a negative status.
std::int32_t varnok_stem_kick_component(const float* in, float* out, std::int32_t n, double rate, const double* windows,
                                        std::int32_t windowCount, double r0, double r1);

// target moves toward source inside the windows in range. Returns their number or a negative status.
std::int32_t varnok_stem_blend(float* target, const float* source, std::int32_t n, double rate, const double* windows,
                               std::int32_t windowCount, double r0, double r1);

// Adds the learned kick at each pattern hit ((index, scale) pairs in envelope samples) in range to out.
// Returns the number of hits placed or a negative status.
std::int32_t varnok_stem_resynthesize(float* out, std::int32_t n, double rate, const double* hits, std::int32_t hitCount,
                                      const float* averaged, std::int32_t averagedLength, double envelopeRate, double r0,
                                      double r1, double gain);

// target −= source over n samples.
std::int32_t varnok_stem_subtract(float* target, const float* source, std::int32_t n);

// The kick-body filter over n samples in place.
std::int32_t varnok_stem_kick_body(float* x, std::int32_t n, double rate);
}
