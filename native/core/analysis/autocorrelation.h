#pragma once
// Lag products r(τ) = Σ_j x[j]·x[j+τ] of a short window through a real FFT of the zero-padded
// window: |X|² transformed back. The pitch track asks for some 110 lags of a 256-sample window in
// every frame; the transform pair costs about half of the lag loop. Built with KissFFT natively;
// where there is no FFT (the WebAssembly core) it declines and the caller takes the direct form.
#include <cstddef>
#include <memory>
#include <span>

namespace varnok::dsp {

class Autocorrelation {
 public:
  // Planned once for windows up to `maxWindow` samples and lags up to `maxLag`.
  Autocorrelation(std::size_t maxWindow, int maxLag);
  ~Autocorrelation();
  Autocorrelation(const Autocorrelation&) = delete;
  Autocorrelation& operator=(const Autocorrelation&) = delete;

  // r(0) .. r(lags) of x, valid until the next call; empty when this build has no FFT or x and
  // lags exceed the plan. Never allocates.
  std::span<const double> lagProducts(std::span<const float> x, int lags);

 private:
  struct Plan;
  std::unique_ptr<Plan> plan_;
};

}  // namespace varnok::dsp
