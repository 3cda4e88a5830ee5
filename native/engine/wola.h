#pragma once
// Framing for the separation: periodic square-root Hann analysis and synthesis windows, frames of
// 4096 samples every 1024, frame t covering input samples 1024·t − 3072 .. 1024·t + 1023.
#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "engine/fft.h"

namespace varnok::engine {

constexpr std::size_t frameSize = 4096;
constexpr std::size_t hopSize = 1024;
constexpr std::size_t spectrumBins = frameSize / 2 + 1;

// Frames needed so every sample of a signal of `length` is covered by exactly four frames.
constexpr std::size_t frameCount(std::size_t length) { return (length + hopSize - 1) / hopSize + 3; }

class Wola {
 public:
  Wola();

  // Windowed frame t of x (zero outside x) into spectrum().
  void analysis(std::span<const float> x, std::size_t frame);
  // Inverse of spectrum(), windowed, scaled by 2^-13 and added into y where frame t overlaps it.
  // With the transform gain of 4096 and the squared windows of four frames summing to 2, an
  // unchanged spectrum gives back the analysed signal.
  void synthesis(std::span<float> y, std::size_t frame);

  std::span<Bin> spectrum() { return spectrum_; }
  std::span<const float> window() const { return window_; }

 private:
  std::vector<float> window_;
  std::vector<float> time_;
  std::vector<Bin> spectrum_;
  RealFft fft_;
};

}  // namespace varnok::engine
