/*
 * Estimates a whole-number tempo from one or more channels. The channels are averaged, and the
 * middle of the recording is cut into 10 ms frames. Running one-pole filters split each frame into
 * three bands, and the bands become a rising-energy onset curve with its local mean removed. A
 * normalised autocorrelation of that curve is scored over a 56–184 BPM grid, using beat-multiple
 * terms and a prior around 112 BPM. The winner is then refined by phasor sums on a 0.1 BPM grid.
 * Each stage returns no tempo when the signal is too short, too flat or too sparse.
 */
#include "analysis/tempo.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "analysis/signal.h"

namespace varnok {

std::optional<int> estimateTempo(std::span<const std::span<const float>> channels, double rate) {
  if (channels.empty()) return std::nullopt;
  std::size_t n0 = 0;
  for (const auto& c : channels) n0 = std::max(n0, c.size());
  const double N = static_cast<double>(n0);
  if (n0 == 0 || rate < 1000 || N < 4 * rate) return std::nullopt;
  // The hop is about 10 ms, so E is the frame rate: at 8000 Hz, h = 80 and E = 100 frames per
  // second.
  const auto h = static_cast<std::size_t>(std::max(1L, std::lround(rate / 100.0)));
  const double E = rate / static_cast<double>(h);
  // At most 75 s of samples, centred in the longest channel by offset; shorter channels read as
  // zero past their end.
  const auto S = static_cast<std::size_t>(std::min(N, std::round(75.0 * rate)));
  const std::size_t offset = (n0 - S) / 2;
  const std::size_t n = S / h;
  // Fewer than four seconds of frames leaves too few beats to correlate.
  if (static_cast<double>(n) < std::round(4.0 * E)) return std::nullopt;

  // Low, mid and high log-energies per frame from two running one-pole splits.
  const double cl = 1.0 - std::exp(-2.0 * dsp::pi * 170.0 / rate);
  const double cm = 1.0 - std::exp(-2.0 * dsp::pi * 850.0 / rate);
  const double channelCount = static_cast<double>(channels.size());
  // d and f carry over from frame to frame, so the split runs continuously: low is below about 170
  // Hz, mid lies between the two cutoffs and high is the rest.
  double d = 0, f = 0;
  std::vector<float> L(n), M(n), H(n);
  for (std::size_t k = 0; k < n; ++k) {
    double sl = 0, sm = 0, sh = 0;
    for (std::size_t i = 0; i < h; ++i) {
      const std::size_t at = offset + k * h + i;
      double x = 0;
      for (const auto& c : channels) x += at < c.size() ? c[at] : 0.0f;
      x /= channelCount;
      d += cl * (x - d);
      f += cm * (x - f);
      const double low = d, mid = f - d, high = x - f;
      sl += low * low;
      sm += mid * mid;
      sh += high * high;
    }
    const double hd = static_cast<double>(h);
    L[k] = static_cast<float>(std::log1p(60.0 * std::sqrt(sl / hd)));
    M[k] = static_cast<float>(std::log1p(60.0 * std::sqrt(sm / hd)));
    H[k] = static_cast<float>(std::log1p(80.0 * std::sqrt(sh / hd)));
  }
  std::vector<float> o(n, 0.0f);
  // Compares the mean of frames k and k−1 with the mean of k−2 and k−3, clipped at zero, so only
  // rising energy counts; o[0..2] stay zero.
  auto rise = [](const std::vector<float>& v, std::size_t k) {
    return std::max(0.0, (static_cast<double>(v[k]) + v[k - 1]) / 2.0 - (static_cast<double>(v[k - 2]) + v[k - 3]) / 2.0);
  };
  for (std::size_t k = 3; k < n; ++k)
    o[k] = static_cast<float>(1.4 * rise(L, k) + 0.9 * rise(M, k) + 1.0 * rise(H, k));

  // Onset curve minus its local mean, from a prefix sum.
  const auto w = static_cast<std::size_t>(std::max(4L, std::lround(0.22 * E)));
  std::vector<double> prefix(n + 1, 0.0);
  for (std::size_t k = 0; k < n; ++k) prefix[k + 1] = prefix[k] + o[k];
  std::vector<float> b(n);
  double C = 0, sumSquares = 0;
  for (std::size_t k = 0; k < n; ++k) {
    // At E = 100, w is 22 frames, a 45-frame mean that shrinks at the ends of the curve.
    const std::size_t lo = k >= w ? k - w : 0, hi = std::min(n - 1, k + w);
    const double mean = (prefix[hi + 1] - prefix[lo]) / static_cast<double>(hi - lo + 1);
    b[k] = static_cast<float>(std::max(0.0, o[k] - mean));
    C = std::max(C, static_cast<double>(b[k]));
    sumSquares += static_cast<double>(b[k]) * b[k];
  }
  // C is the largest residual; a curve peaking below 0.22 is too flat to hold beats.
  if (C < 0.22) return std::nullopt;

  const auto spacing = static_cast<std::size_t>(std::max(2L, std::lround(0.12 * E)));
  int onsets = 0;
  std::ptrdiff_t lastOnset = -1;
  // Onsets are local maxima of at least 18 % of C, at least spacing frames apart (12 frames at E =
  // 100).
  for (std::size_t k = 2; k + 3 <= n; ++k) {
    if (b[k] >= 0.18 * C && b[k] >= b[k - 1] && b[k] >= b[k + 1] &&
        (lastOnset < 0 || k - static_cast<std::size_t>(lastOnset) >= spacing)) {
      ++onsets;
      lastOnset = static_cast<std::ptrdiff_t>(k);
    }
  }
  if (onsets < 6 || sumSquares <= 1e-9) return std::nullopt;

  // Lags span 380 down to 26 BPM: at E = 100, lo = 15 and hi = 231 frames, with hi also kept 16
  // frames short of n so every lag has some overlap.
  const long lo = std::max(8L, static_cast<long>(std::floor(60.0 * E / 380.0)));
  const long hi = std::min(static_cast<long>(n) - 16, static_cast<long>(std::ceil(60.0 * E / 26.0)));
  if (hi <= lo + 10) return std::nullopt;
  std::vector<float> A(static_cast<std::size_t>(hi) + 1, 0.0f);  // correlation values are single precision
  // Energies of the leading and trailing parts of b, for the normalisation of every lag.
  std::vector<double> squares(n + 1, 0.0);
  for (std::size_t k = 0; k < n; ++k) squares[k + 1] = squares[k] + static_cast<double>(b[k]) * b[k];
  for (long tau = lo; tau <= hi; ++tau) {
    const std::size_t t = static_cast<std::size_t>(tau), count = n - t;
    double dot = 0;
    for (std::size_t j = 0; j < count; ++j) dot += static_cast<double>(b[j]) * b[j + t];
    // The dot product over the overlap is divided by the geometric mean of the energies of its two
    // parts, b[0, count) and b[t, n).
    const double head = squares[count], tail = squares[n] - squares[t];
    A[t] = static_cast<float>(dot / std::sqrt(head * tail + 1e-12));
  }
  // Linear interpolation between whole lags; entries below lo stay zero.
  auto interp = [&](double lag) -> double {
    if (lag <= 0) return A[0];
    if (lag >= static_cast<double>(hi)) return A[static_cast<std::size_t>(hi)];
    const auto i = static_cast<std::size_t>(std::floor(lag));
    const double frac = lag - static_cast<double>(i);
    return A[i] + (static_cast<double>(A[i + 1]) - A[i]) * frac;
  };
  const double loD = static_cast<double>(lo), hiD = static_cast<double>(hi);
  double bestScore = 0, bestTempo = 0, bestA12 = 0;
  bool won = false;
  for (int step = 0; step <= 256; ++step) {
    const double t = 56.0 + 0.5 * step;
    const double T = 60.0 * E / t;
    const double a1 = interp(T);
    // Past the lag range, the double- and quadruple-period terms fall back to half the term below
    // them, and the half-period term falls back to zero.
    const double a2 = 2 * T <= hiD ? interp(2 * T) : 0.5 * a1;
    const double ah = T / 2 >= loD ? interp(T / 2) : 0.0;
    const double a4 = 4 * T <= hiD ? interp(4 * T) : 0.5 * a2;
    // Log-normal prior: z counts 0.58-octave steps from 112 BPM, so 56 BPM is weighted
    // exp(−0.5·1.72²) ≈ 0.23.
    const double z = std::log2(t / 112.0) / 0.58;
    const double score = (a1 + 0.48 * a2 + 0.3 * ah + 0.16 * a4) * std::exp(-0.5 * z * z);
    // The strict comparison keeps the slowest tempo on ties.
    if (score > 0 && (!won || score > bestScore)) {
      won = true;
      bestScore = score;
      bestTempo = t;
      bestA12 = std::max(a1, a2);
    }
  }
  if (!won || bestA12 < 0.14) return std::nullopt;

  std::vector<std::size_t> active;
  for (std::size_t k = 0; k < n; ++k)
    if (b[k] != 0) active.push_back(k);
  // The search covers ±1.8 BPM around the winner, clipped to 54..188.
  const double from = std::max(54.0, bestTempo - 1.8), to = std::min(188.0, bestTempo + 1.8);
  double refined = from, bestValue = -1;
  for (int i = 0;; ++i) {
    const double t = from + 0.1 * i;
    // The small tolerance keeps the last grid point despite rounding in 0.1·i.
    if (t > to + 1e-6) break;
    // omega is the beat's angle per frame; the magnitudes of b summed as phasors at the beat and
    // at twice its rate measure how well the onsets line up with that grid.
    const double omega = 2.0 * dsp::pi * t / (60.0 * E);
    std::complex<double> s1, s2;
    for (std::size_t k : active) {
      const double kd = static_cast<double>(k);
      s1 += static_cast<double>(b[k]) * std::polar(1.0, omega * kd);
      s2 += static_cast<double>(b[k]) * std::polar(1.0, 2.0 * omega * kd);
    }
    const double value = std::abs(s1) + 0.35 * std::abs(s2);
    if (value > bestValue) {
      bestValue = value;
      refined = t;
    }
  }
  const long bpm = std::lround(refined);
  if (bpm < 45 || bpm > 200) return std::nullopt;
  return static_cast<int>(bpm);
}

}  // namespace varnok
