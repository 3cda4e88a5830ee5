#include "engine/fft.h"

#include <kiss_fftr.h>

#include <cassert>
#include <new>

namespace varnok::engine {

// Our bins are handed to KissFFT as its own complex type; the layouts must agree.
static_assert(sizeof(Bin) == sizeof(kiss_fft_cpx) && alignof(Bin) == alignof(kiss_fft_cpx));
static_assert(sizeof(kiss_fft_scalar) == sizeof(float));

struct RealFft::Plans {
  kiss_fftr_cfg forward = nullptr;
  kiss_fftr_cfg inverse = nullptr;
  ~Plans() {
    kiss_fftr_free(forward);
    kiss_fftr_free(inverse);
  }
};

RealFft::RealFft(std::size_t size) : size_(size), plans_(std::make_unique<Plans>()) {
  assert(size % 2 == 0 && size > 0);
  // Each plan carries its own scratch, so one RealFft never allocates after this point.
  plans_->forward = kiss_fftr_alloc(static_cast<int>(size), 0, nullptr, nullptr);
  plans_->inverse = kiss_fftr_alloc(static_cast<int>(size), 1, nullptr, nullptr);
  if (plans_->forward == nullptr || plans_->inverse == nullptr) throw std::bad_alloc();
}

RealFft::~RealFft() = default;
RealFft::RealFft(RealFft&&) noexcept = default;
RealFft& RealFft::operator=(RealFft&&) noexcept = default;

void RealFft::forward(std::span<const float> time, std::span<Bin> spectrum) {
  assert(time.size() == size_ && spectrum.size() == bins());
  kiss_fftr(plans_->forward, time.data(), reinterpret_cast<kiss_fft_cpx*>(spectrum.data()));
}

void RealFft::inverse(std::span<const Bin> spectrum, std::span<float> time) {
  assert(time.size() == size_ && spectrum.size() == bins());
  kiss_fftri(plans_->inverse, reinterpret_cast<const kiss_fft_cpx*>(spectrum.data()), time.data());
}

}  // namespace varnok::engine
