/*
 * Wraps the stem kernels for the page: each export checks lengths, pointers, rate and window
 * arrays, then views the page's buffers as spans and runs one kernel on one channel. Kick windows
 * arrive as flat (start, end) pairs and are cut down to those overlapping the block's range before
 * the kernel sees them. The number kept is returned, with 0 meaning no kick in this block.
 */
#include "stem_exports.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "stems/stems.h"

namespace {

// Six seconds of audio at 192 kHz is far below this; a length past it is a page fault, not a block.
constexpr std::int32_t maxSamples = 1 << 26;
// Bounds the number of window or hit pairs, 1 << 20 = 1048576, before a vector is reserved for
// them.
constexpr std::int32_t maxWindows = 1 << 20;

// Accepts rates from 1 kHz to 384 kHz; NaN fails the isfinite test and so is refused.
bool goodRate(double rate) { return std::isfinite(rate) && rate >= 1000 && rate <= 384000; }
bool goodSize(std::int32_t n) { return n >= 0 && n <= maxSamples; }

// Must run only after goodWindows, which guarantees a non-null array when count is positive; pair
// i is read from windows[2i] and windows[2i + 1].
std::vector<varnok::KickEvent> windowsInRange(const double* windows, std::int32_t count, double r0, double r1) {
  std::vector<varnok::KickEvent> all;
  all.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) all.push_back({windows[2 * i], windows[2 * i + 1]});
  return varnok::stems::hitsInRange(all, r0, r1);
}

// r0 == r1 is allowed and gives an empty range; count 0 may come with a null pointer.
bool goodWindows(const double* windows, std::int32_t count, double r0, double r1) {
  return count >= 0 && count <= maxWindows && (count == 0 || windows != nullptr) && std::isfinite(r0) &&
         std::isfinite(r1) && r0 <= r1;
}

}  // namespace

extern "C" {

VARNOK_EXPORT(varnok_stem_kick_component)
std::int32_t varnok_stem_kick_component(const float* in, float* out, std::int32_t n, double rate, const double* windows,
                                        std::int32_t windowCount, double r0, double r1) {
  return varnok::abi::guarded([&]() -> std::int32_t {
    if (!goodSize(n) || (n > 0 && (in == nullptr || out == nullptr)) || !goodRate(rate) ||
        !goodWindows(windows, windowCount, r0, r1))
      return varnok_bad_argument;
    const auto hits = windowsInRange(windows, windowCount, r0, r1);
    const auto size = static_cast<std::size_t>(n);
    // kickComponent is not run when no window is in range, so out is set to silence here instead
    // of keeping whatever the page left in it.
    if (hits.empty()) {
      std::fill_n(out, size, 0.0f);
      return 0;
    }
    varnok::stems::kickComponent(std::span<const float>(in, size), std::span<float>(out, size), rate, hits);
    return static_cast<std::int32_t>(hits.size());
  });
}

VARNOK_EXPORT(varnok_stem_blend)
std::int32_t varnok_stem_blend(float* target, const float* source, std::int32_t n, double rate, const double* windows,
                               std::int32_t windowCount, double r0, double r1) {
  return varnok::abi::guarded([&]() -> std::int32_t {
    if (!goodSize(n) || (n > 0 && (target == nullptr || source == nullptr)) || !goodRate(rate) ||
        !goodWindows(windows, windowCount, r0, r1))
      return varnok_bad_argument;
    // Unlike the kick component, blendToward runs even when no window is in range, and the
    // returned count is then 0.
    const auto hits = windowsInRange(windows, windowCount, r0, r1);
    const auto size = static_cast<std::size_t>(n);
    varnok::stems::blendToward(std::span<float>(target, size), std::span<const float>(source, size), rate, hits);
    return static_cast<std::int32_t>(hits.size());
  });
}

VARNOK_EXPORT(varnok_stem_resynthesize)
std::int32_t varnok_stem_resynthesize(float* out, std::int32_t n, double rate, const double* hits, std::int32_t hitCount,
                                      const float* averaged, std::int32_t averagedLength, double envelopeRate, double r0,
                                      double r1, double gain) {
  return varnok::abi::guarded([&]() -> std::int32_t {
    // !(envelopeRate > 0) also refuses NaN, since every comparison with NaN is false.
    if (!goodSize(n) || (n > 0 && out == nullptr) || !goodRate(rate) || hitCount < 0 || hitCount > maxWindows ||
        (hitCount > 0 && hits == nullptr) || !goodSize(averagedLength) || (averagedLength > 0 && averaged == nullptr) ||
        !(envelopeRate > 0) || !std::isfinite(envelopeRate) || !std::isfinite(r0) || !std::isfinite(r1) ||
        !std::isfinite(gain))
      return varnok_bad_argument;
    std::vector<varnok::stems::PatternHit> list;
    list.reserve(static_cast<std::size_t>(hitCount));
    // Each hit is an (index, scale) pair in envelope samples, read as hits[2i] and hits[2i + 1].
    for (std::int32_t i = 0; i < hitCount; ++i) list.push_back({hits[2 * i], hits[2 * i + 1]});
    const varnok::stems::KickPattern pattern{list, std::span<const float>(averaged, static_cast<std::size_t>(averagedLength)),
                                             envelopeRate};
    // The return value is resynthesizeKick's own count of hits placed, passed through unchanged.
    return varnok::stems::resynthesizeKick(std::span<float>(out, static_cast<std::size_t>(n)), rate, pattern, r0, r1, gain);
  });
}

VARNOK_EXPORT(varnok_stem_subtract)
std::int32_t varnok_stem_subtract(float* target, const float* source, std::int32_t n) {
  return varnok::abi::guarded([&]() -> std::int32_t {
    if (!goodSize(n) || (n > 0 && (target == nullptr || source == nullptr))) return varnok_bad_argument;
    const auto size = static_cast<std::size_t>(n);
    varnok::stems::subtractChannel(std::span<float>(target, size), std::span<const float>(source, size));
    return varnok_ok;
  });
}

VARNOK_EXPORT(varnok_stem_kick_body)
std::int32_t varnok_stem_kick_body(float* x, std::int32_t n, double rate) {
  return varnok::abi::guarded([&]() -> std::int32_t {
    if (!goodSize(n) || (n > 0 && x == nullptr) || !goodRate(rate)) return varnok_bad_argument;
    varnok::stems::kickBody(std::span<float>(x, static_cast<std::size_t>(n)), rate);
    return varnok_ok;
  });
}
}
