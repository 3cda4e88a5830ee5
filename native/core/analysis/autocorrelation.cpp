/*
 * Computes the lag products of a window by transform: the zero-padded window goes through a
 * forward real FFT, each bin becomes its squared magnitude, and the inverse transform holds r(τ)
 * at index τ. The constructor sizes and allocates one Plan with both KissFFT configurations and
 * every buffer, so lagProducts only copies, transforms and scales into the Plan's lag buffer,
 * which each call overwrites. Without KissFFT the Plan is empty and lagProducts returns an empty
 * span.
 */
#include "analysis/autocorrelation.h"

#include <algorithm>
#include <vector>

#ifdef VARNOK_KISSFFT
#include <kiss_fftr.h>
#endif

namespace varnok::dsp {

#ifdef VARNOK_KISSFFT

struct Autocorrelation::Plan {
  std::size_t size = 0, maxWindow = 0;
  int maxLag = 0;
  kiss_fftr_cfg forward = nullptr, inverse = nullptr;
  std::vector<float> time;
  std::vector<kiss_fft_cpx> spectrum;
  std::vector<double> lags;
  ~Plan() {
    kiss_fftr_free(forward);
    kiss_fftr_free(inverse);
  }
};

Autocorrelation::Autocorrelation(std::size_t maxWindow, int maxLag) : plan_(std::make_unique<Plan>()) {
  Plan& p = *plan_;
  // Padded past window + lags, so the circular products of the transform are the linear ones.
  std::size_t size = 64;
  while (size < maxWindow + static_cast<std::size_t>(std::max(maxLag, 0)) + 1) size *= 2;
  p.size = size;
  p.maxWindow = maxWindow;
  p.maxLag = std::max(maxLag, 0);
  p.forward = kiss_fftr_alloc(static_cast<int>(size), 0, nullptr, nullptr);
  p.inverse = kiss_fftr_alloc(static_cast<int>(size), 1, nullptr, nullptr);
  p.time.assign(size, 0.0f);
  p.spectrum.assign(size / 2 + 1, kiss_fft_cpx{});
  p.lags.assign(static_cast<std::size_t>(p.maxLag) + 1, 0.0);
  // If either config fails to allocate, the whole Plan is dropped and every later lagProducts
  // returns empty.
  if (p.forward == nullptr || p.inverse == nullptr) plan_.reset();
}

std::span<const double> Autocorrelation::lagProducts(std::span<const float> x, int lags) {
  if (!plan_ || lags < 0 || lags > plan_->maxLag || x.size() > plan_->maxWindow) return {};
  Plan& p = *plan_;
  std::copy(x.begin(), x.end(), p.time.begin());
  // Clears what a longer earlier window left behind, which would otherwise add to the products.
  std::fill(p.time.begin() + static_cast<std::ptrdiff_t>(x.size()), p.time.end(), 0.0f);
  kiss_fftr(p.forward, p.time.data(), p.spectrum.data());
  for (kiss_fft_cpx& c : p.spectrum) {
    // |X|² is real, so the imaginary part is cleared before the inverse transform.
    c.r = c.r * c.r + c.i * c.i;
    c.i = 0.0f;
  }
  kiss_fftri(p.inverse, p.spectrum.data(), p.time.data());
  const double scale = 1.0 / static_cast<double>(p.size);  // the unnormalised pair gains `size`
  for (int tau = 0; tau <= lags; ++tau) p.lags[static_cast<std::size_t>(tau)] = p.time[static_cast<std::size_t>(tau)] * scale;
  return {p.lags.data(), static_cast<std::size_t>(lags) + 1};
}

#else

struct Autocorrelation::Plan {};

Autocorrelation::Autocorrelation(std::size_t, int) {}

std::span<const double> Autocorrelation::lagProducts(std::span<const float>, int) { return {}; }

#endif

Autocorrelation::~Autocorrelation() = default;

}  // namespace varnok::dsp
