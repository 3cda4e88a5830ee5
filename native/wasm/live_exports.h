#pragma once
// The live pitch detector's part of the C ABI: one probe report in, one frequency out, 25 times a
// second on the page thread. The page owns both buffers and reuses them, so a call allocates nothing.
#include <cstdint>

extern "C" {

// Scratch floats `varnok_live_pitch` needs at this probe rate; negative for a rate it cannot analyse.
std::int32_t varnok_live_scratch(double rate);

// samples: n probe samples, oldest first; their mean is removed in place. Writes the pitch in Hz to
// *frequency, or NaN when the window has no clear period. Returns varnok_ok or varnok_bad_argument.
std::int32_t varnok_live_pitch(float* samples, std::int32_t n, double rate, float* scratch, std::int32_t scratchLength,
                               double* frequency);
}
