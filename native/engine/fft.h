#pragma once
// Real-input FFT of a fixed size, unnormalised both ways: forward maps n samples to n/2 + 1 bins,
// inverse maps them back to n × the signal. Plans and scratch are made once, at construction.
#include <cstddef>
#include <memory>
#include <span>

namespace varnok::engine {

struct Bin {
  float re = 0.0f;
  float im = 0.0f;
};

class RealFft {
 public:
  explicit RealFft(std::size_t size);  // size must be even
  ~RealFft();
  RealFft(RealFft&&) noexcept;
  RealFft& operator=(RealFft&&) noexcept;

  std::size_t size() const { return size_; }
  std::size_t bins() const { return size_ / 2 + 1; }

  // time: size() samples, spectrum: bins() bins. Neither call allocates.
  void forward(std::span<const float> time, std::span<Bin> spectrum);
  // Bins 0 and size()/2 are taken as real: their imaginary parts are ignored.
  void inverse(std::span<const Bin> spectrum, std::span<float> time);

 private:
  struct Plans;
  std::size_t size_ = 0;
  std::unique_ptr<Plans> plans_;
};

}  // namespace varnok::engine
