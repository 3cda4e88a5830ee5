/*
 * Exposes the live pitch detector to the page: one call tells the page how many scratch floats a
 * probe rate needs, the other checks the window and buffers against that size and runs the
 * detector in them, reporting no clear pitch as NaN.
 */
#include "live_exports.h"

#include <limits>
#include <span>

#include "analysis/live_pitch.h"
#include "exports.h"

namespace {
// Far beyond any probe window (80 ms at about 4 kHz is 320 samples); refuses a length the page got wrong.
constexpr std::int32_t maxWindow = 1 << 16;
}  // namespace

extern "C" {

VARNOK_EXPORT(varnok_live_scratch)
std::int32_t varnok_live_scratch(double rate) {
  return varnok::abi::guarded([&]() -> std::int32_t {
    const std::size_t size = varnok::dsp::liveScratchSize(rate);
    return size > 0 ? static_cast<std::int32_t>(size) : varnok_bad_argument;
  });
}

VARNOK_EXPORT(varnok_live_pitch)
std::int32_t varnok_live_pitch(float* samples, std::int32_t n, double rate, float* scratch, std::int32_t scratchLength,
                               double* frequency) {
  return varnok::abi::guarded([&]() -> std::int32_t {
    const std::size_t needed = varnok::dsp::liveScratchSize(rate);
    // scratchLength is tested for a negative value before the size_t cast, which would otherwise
    // turn -1 into a huge length; needed == 0 marks a rate liveScratchSize refuses.
    if (samples == nullptr || n <= 0 || n > maxWindow || scratch == nullptr || frequency == nullptr || needed == 0 ||
        scratchLength < 0 || static_cast<std::size_t>(scratchLength) < needed)
      return varnok_bad_argument;
    const auto pitch = varnok::dsp::livePitch(std::span<float>(samples, static_cast<std::size_t>(n)), rate,
                                              std::span<float>(scratch, static_cast<std::size_t>(scratchLength)));
    *frequency = pitch ? *pitch : std::numeric_limits<double>::quiet_NaN();
    return varnok_ok;
  });
}
}
