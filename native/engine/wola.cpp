#include "engine/wola.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace varnok::engine {
namespace {

// The part of frame t that lies inside a signal of `length`: positions [first, last) of the frame,
// starting at signal index `start + first`.
struct Overlap {
  std::size_t first = 0;
  std::size_t last = 0;
  std::int64_t start = 0;
};

Overlap overlap(std::size_t length, std::size_t frame) {
  const std::int64_t start = static_cast<std::int64_t>(hopSize * frame) - static_cast<std::int64_t>(frameSize - hopSize);
  const std::int64_t len = static_cast<std::int64_t>(length);
  const std::int64_t first = std::clamp<std::int64_t>(-start, 0, frameSize);
  const std::int64_t last = std::clamp<std::int64_t>(len - start, first, frameSize);
  return {static_cast<std::size_t>(first), static_cast<std::size_t>(last), start};
}

}  // namespace

Wola::Wola() : window_(frameSize), time_(frameSize), spectrum_(spectrumBins), fft_(frameSize) {
  for (std::size_t p = 0; p < frameSize; ++p) {
    const float angle = 6.2831855f * static_cast<float>(p) * 0x1p-12f;
    window_[p] = std::sqrt(0.5f - 0.5f * std::cos(angle));
  }
}

void Wola::analysis(std::span<const float> x, std::size_t frame) {
  const Overlap o = overlap(x.size(), frame);
  // Only the ends outside the signal need zeros: the rest is written below.
  std::fill(time_.begin(), time_.begin() + static_cast<std::ptrdiff_t>(o.first), 0.0f);
  std::fill(time_.begin() + static_cast<std::ptrdiff_t>(o.last), time_.end(), 0.0f);
  const float* in = x.data() + (o.start + static_cast<std::int64_t>(o.first));
  for (std::size_t p = o.first, i = 0; p < o.last; ++p, ++i) time_[p] = in[i] * window_[p];
  fft_.forward(time_, spectrum_);
}

void Wola::synthesis(std::span<float> y, std::size_t frame) {
  fft_.inverse(spectrum_, time_);
  const Overlap o = overlap(y.size(), frame);
  float* out = y.data() + (o.start + static_cast<std::int64_t>(o.first));
  for (std::size_t p = o.first, i = 0; p < o.last; ++p, ++i) out[i] += time_[p] * window_[p] * 0x1p-13f;
}

}  // namespace varnok::engine
