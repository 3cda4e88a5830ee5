#pragma once
// Generated test material: sines, plucked bass tones with decays, kicks with a falling pitch, clicks.
#include <cmath>
#include <cstddef>
#include <vector>

namespace varnok::testing {

constexpr double twoPi = 6.283185307179586;

inline double midiToHz(double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); }

inline std::vector<float> sine(double frequency, double seconds, double rate, double amplitude = 0.5) {
  std::vector<float> x(static_cast<std::size_t>(std::lround(seconds * rate)));
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(amplitude * std::sin(twoPi * frequency * static_cast<double>(i) / rate));
  return x;
}

// A plucked string: a few harmonics with a fast attack and an exponential decay, added into x.
inline void addPluck(std::vector<float>& x, double rate, int midi, double start, double end, double amplitude = 0.4) {
  const double f = midiToHz(midi);
  const auto first = static_cast<std::size_t>(std::lround(start * rate));
  const auto last = std::min(x.size(), static_cast<std::size_t>(std::lround(end * rate)));
  for (std::size_t i = first; i < last; ++i) {
    const double t = static_cast<double>(i - first) / rate;
    const double left = static_cast<double>(last - i) / rate;
    const double envelope = std::min({1.0, t / 0.004, left / 0.01}) * std::exp(-t * 1.5);
    double v = 0;
    for (int h = 1; h <= 4; ++h) v += std::sin(twoPi * f * h * t) / h;
    x[i] += static_cast<float>(amplitude * envelope * v * 0.6);
  }
}

// A kick drum: a sine whose pitch falls linearly from `from` to `to` Hz over `fall` seconds, then holds,
// decaying within ~120 ms.
inline void addKick(std::vector<float>& x, double rate, double start, double amplitude = 0.8, double from = 140.0,
                    double to = 50.0, double fall = 0.025) {
  const auto first = static_cast<std::size_t>(std::lround(start * rate));
  const auto length = static_cast<std::size_t>(0.2 * rate);
  double phase = 0;
  for (std::size_t j = 0; j < length && first + j < x.size(); ++j) {
    const double t = static_cast<double>(j) / rate;
    const double f = t < fall ? from + (to - from) * t / fall : to;
    phase += twoPi * f / rate;
    const double envelope = std::min(1.0, t / 0.002) * std::exp(-t / 0.035);
    x[first + j] += static_cast<float>(amplitude * envelope * std::sin(phase));
  }
}

// Short broadband clicks (decaying noise bursts) at the given times.
inline void addClick(std::vector<float>& x, double rate, double start, double amplitude = 0.6) {
  const auto first = static_cast<std::size_t>(std::lround(start * rate));
  unsigned seed = static_cast<unsigned>(first) * 2654435761u + 1u;
  for (std::size_t j = 0; j < static_cast<std::size_t>(0.03 * rate) && first + j < x.size(); ++j) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    x[first + j] += static_cast<float>(amplitude * noise * std::exp(-static_cast<double>(j) / (0.005 * rate)));
  }
}

}  // namespace varnok::testing
