/*
 * Builds deterministic test inputs (uniform noise, pure sines and Hann-shaped tone bursts) and
 * sums squared samples to measure energy. Each generator returns a fresh vector of exactly
 * `length` samples and shares no state with the others, so the same arguments always give the same
 * signal. The energy helpers accumulate in double, which lets the tests compare ratios between
 * whole signals or index ranges.
 */
#pragma once
// Generated signals shared by the engine's tests and benchmark.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace varnok::engine::testing {

// Deterministic uniform noise in [-1, 1).
inline std::vector<float> noise(std::size_t length, std::uint32_t seed) {
  std::vector<float> out(length);
  for (auto& x : out) {
    // Linear congruential step; unsigned arithmetic wraps modulo 2^32, so the sequence depends
    // only on the seed.
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits give 0 .. 2^24−1, and scaling by 2^-23 maps them to [0, 2); for example 2^23
    // becomes 1.0 and then 0.0 after the shift by −1.
    x = static_cast<float>(seed >> 8) * 0x1p-23f - 1.0f;
  }
  return out;
}

inline std::vector<float> sine(std::size_t length, double hz, double rate, double amplitude = 0.5) {
  std::vector<float> out(length);
  for (std::size_t n = 0; n < length; ++n)
    out[n] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / rate));
  return out;
}

// Hann-shaped tone bursts of `burstSeconds` every `periodSeconds`: short, so percussive.
inline std::vector<float> bursts(std::size_t length, double hz, double rate, double burstSeconds, double periodSeconds) {
  std::vector<float> out(length, 0.0f);
  // Both lengths truncate to whole samples: 0.03 s and 0.5 s at 44100 give 1323 and 22050.
  const auto burst = static_cast<std::size_t>(burstSeconds * rate);
  const auto period = static_cast<std::size_t>(periodSeconds * rate);
  // The first burst starts half a period in, at 11025 in the example above. A burst that would
  // reach the end is dropped rather than cut short.
  for (std::size_t start = period / 2; start + burst < length; start += period)
    for (std::size_t i = 0; i < burst; ++i) {
      // The envelope is 0 at i = 0 and peaks at 1 in the middle of the burst. The sine restarts
      // its phase at every burst because it uses i, not start + i.
      const double env = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(burst));
      out[start + i] = static_cast<float>(0.8 * env * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    }
  return out;
}

inline double energy(std::span<const float> x) {
  double e = 0;
  for (const float v : x) e += static_cast<double>(v) * v;
  return e;
}

// Requires from ≤ to ≤ x.size(); the range is [from, to).
inline double energy(std::span<const float> x, std::size_t from, std::size_t to) { return energy(x.subspan(from, to - from)); }

}  // namespace varnok::engine::testing
