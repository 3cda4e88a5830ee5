// The engine against a second, plain reading of the method: direct DFTs instead of the FFT, full
// sorts instead of selection, double precision throughout. Agreement to float rounding checks the
// frame offsets, the edge frames, the median windows and the rotation of the mask rows together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "engine/separator.h"
#include "test_signals.h"

namespace varnok::engine {
namespace {

using cd = std::complex<double>;
// The plain reading works in double precision throughout, so that only the engine's float rounding
// separates the two results.
constexpr double pi = std::numbers::pi;

struct Reference {
  std::vector<double> bass, noBassLeft, noBassRight, kick;
  ChannelMode mode;
};

// A raised-cosine step: 0 up to x = 0, 1 from x = 1 on, and 0.5 at x = 0.5.
double rise(double x) { return (1 - std::cos(pi * std::clamp(x, 0.0, 1.0))) / 2; }

Reference reference(const std::vector<float>& left, const std::vector<float>& right, double rate, double minHz) {
  const std::size_t n = left.size(), N = 4096;
  const double u = rate / N;
  // K counts bins 0 .. floor(600/u); at 44.1 kHz, u ≈ 10.77 Hz gives K = 56, the top bin lying at
  // about 592 Hz.
  const auto K = static_cast<std::size_t>(std::floor(600 / u)) + 1;
  const auto Ht = static_cast<std::ptrdiff_t>(std::round(rate * 0.14 / 1024));
  // At 44.1 kHz, Hf = round(9.29) = 9, a window of 19 bins, and Ht = round(6.03) = 6 frames.
  const auto Hf = static_cast<std::ptrdiff_t>(std::round(100 / u));
  // For n = 15000 this gives 15 + 3 = 18 frames; the extra frames let the edge frames that start
  // before sample 0 and end after sample n-1 still cover the song.
  const std::size_t T = (n + 1023) / 1024 + 3;
  std::vector<double> w(N);
  // The square root of a periodic Hann window: applied at analysis and again at synthesis it gives
  // Hann, whose copies at hop N/4 sum to 2.
  for (std::size_t p = 0; p < N; ++p) w[p] = std::sqrt(0.5 - 0.5 * std::cos(2 * pi * p / N));
  // Frame t starts at sample 1024t - 3072; samples outside 0 .. n-1 are read as zero.
  const auto index = [](std::size_t t, std::size_t p) { return static_cast<std::ptrdiff_t>(1024 * t + p) - 3072; };

  // A direct DFT of the K low bins only, since nothing above them is used.
  const auto dft = [&](const std::vector<float>& x, std::size_t t) {
    std::vector<cd> bins(K);
    for (std::size_t k = 0; k < K; ++k)
      for (std::size_t p = 0; p < N; ++p) {
        const auto i = index(t, p);
        if (i >= 0 && i < static_cast<std::ptrdiff_t>(n)) bins[k] += x[i] * w[p] * std::polar(1.0, -2 * pi * k * p / N);
      }
    return bins;
  };
  std::vector<std::vector<cd>> L(T), R(T);
  double eL = 0, eR = 0, c = 0;
  for (std::size_t t = 0; t < T; ++t) {
    L[t] = dft(left, t);
    R[t] = dft(right, t);
    for (std::size_t k = 0; k < K; ++k)
      if (k * u >= 40 && k * u <= 150) {
        eL += std::norm(L[t][k]);
        eR += std::norm(R[t][k]);
        c += L[t][k].real() * R[t][k].real() + L[t][k].imag() * R[t][k].imag();
      }
  }
  Reference out;
  const double scale = std::sqrt(eL * eR);
  // The mode is mid when both channels carry energy and their correlation c/scale is at least 0.65
  // or at most -0.3, wide when only some energy is present, and left otherwise.
  out.mode = std::min(eL, eR) > 1e-12 && (c >= 0.65 * scale || c <= -0.3 * scale) ? ChannelMode::mid
             : eL + eR > 1e-12                                                   ? ChannelMode::wide
                                                                                 : ChannelMode::left;
  const auto source = [&](std::size_t t, std::size_t k) {
    if (out.mode == ChannelMode::left) return L[t][k];
    const cd m = (L[t][k] + R[t][k]) * 0.5, s = (L[t][k] - R[t][k]) * 0.5;
    if (out.mode == ChannelMode::wide) return m;
    // The side suppression keeps m unchanged for equal channels (s = 0) and scales it towards zero
    // as the side grows.
    return m * (std::norm(m) / (std::norm(m) + 3 * std::norm(s) + 1e-12));
  };
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // Takes the upper median for an even count: of four values, the third smallest. Windows
    // clipped at the edges can be even.
    return v[v.size() / 2];
  };
  std::vector<std::vector<double>> mask(T, std::vector<double>(K));
  for (std::size_t t = 0; t < T; ++t)
    for (std::size_t k = 0; k < K; ++k) {
      std::vector<double> across, along;
      // Windows are clipped at the song's frames and bins, not padded.
      for (auto t2 = static_cast<std::ptrdiff_t>(t) - Ht; t2 <= static_cast<std::ptrdiff_t>(t) + Ht; ++t2)
        if (t2 >= 0 && t2 < static_cast<std::ptrdiff_t>(T)) across.push_back(std::abs(source(t2, k)));
      for (auto k2 = static_cast<std::ptrdiff_t>(k) - Hf; k2 <= static_cast<std::ptrdiff_t>(k) + Hf; ++k2)
        if (k2 >= 0 && k2 < static_cast<std::ptrdiff_t>(K)) along.push_back(std::abs(source(t, k2)));
      const double mt = median(across), mf = median(along);
      // A soft harmonic mask in 0..1; the 1e-12 keeps it at 0 where both medians are 0.
      mask[t][k] = mt * mt / (mt * mt + mf * mf + 1e-12);
    }

  out.bass.assign(n, 0);
  out.kick.assign(n, 0);
  const auto synthesise = [&](std::vector<double>& y, std::size_t t, const std::vector<cd>& bins) {
    for (std::size_t p = 0; p < N; ++p) {
      const auto i = index(t, p);
      if (i < 0 || i >= static_cast<std::ptrdiff_t>(n)) continue;
      double sum = 0;
      // Bin 0 is skipped and the bins above K-1 are zero; each kept bin counts twice for its
      // conjugate.
      for (std::size_t k = 1; k < K; ++k) sum += 2 * (bins[k] * std::polar(1.0, 2 * pi * k * p / N)).real();
      // 8192 = 4096 for the inverse DFT times 2 for the window overlap.
      y[i] += sum * w[p] / 8192;
    }
  };
  for (std::size_t t = 0; t < T; ++t) {
    const auto& centre = mask[t];
    // At the edges the frame stands in for its missing neighbour.
    const auto& previous = mask[t == 0 ? 0 : t - 1];
    const auto& next = mask[std::min(T - 1, t + 1)];
    std::vector<cd> bass(K), kick(K);
    for (std::size_t k = 0; k < K; ++k) {
      const double f = k * u;
      // Matches the band weight: with minHz = 35 the high-pass rises from 26.25 to 35 Hz, the
      // shelf falls to -8 dB from 180 to 400 Hz, and the low-pass closes from 400 to 520 Hz.
      const double weight = rise((f - 0.75 * minHz) / (0.25 * minHz)) * std::pow(10.0, -8 * rise((f - 180) / 220) / 20) *
                            (1 - rise((f - 400) / 120));
      // The weights sum to 1, so s stays in 0..1.
      const double s = 0.76 * centre[k] + 0.12 * (previous[k] + next[k]);
      // The gain is 1 at s = 1, and at s = 0.5 it is 0.5/1.14 ≈ 0.44.
      bass[k] = source(t, k) * (s / ((1 - s) * 0.28 + 1) * weight);
      // The kick takes the percussive remainder, unweighted, in 40..130 Hz only.
      if (f >= 40 && f <= 130) kick[k] = source(t, k) * (1 - centre[k]);
    }
    synthesise(out.bass, t, bass);
    synthesise(out.kick, t, kick);
  }
  out.noBassLeft.resize(n);
  out.noBassRight.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The same mono bass is taken out of each channel.
    out.noBassLeft[i] = left[i] - out.bass[i];
    out.noBassRight[i] = right[i] - out.bass[i];
  }
  return out;
}

TEST(SeparatorReference, AgreesWithAPlainReading) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    float minHz;
    float rightGain;  // right = rightGain × left + its own noise
    ChannelMode mode;
    std::size_t n;
    float partGain = 0;  // a low part in opposite phase, partGain on the left and -0.6 partGain on the right
  };
  // The rates give frequency windows of 19, 17, 39 and 103 bins: short ones and long ones take
  // different selection paths.
  for (const Case c : {Case{"centred bass at 44.1 kHz", 44100, 35, 0.8f, ChannelMode::mid, 15000},
                       Case{"anti-phase part at 48 kHz", 48000, 50, 0.8f, ChannelMode::mid, 15000, 1.2f},
                       Case{"one channel at 48 kHz", 48000, 50, 0.0f, ChannelMode::wide, 15000},
                       Case{"anti-phase part at 22.05 kHz", 22050, 20, 1.2f, ChannelMode::mid, 15000, 1.2f},
                       Case{"one channel at 22.05 kHz", 22050, 20, 0.0f, ChannelMode::wide, 15000},
                       Case{"centred bass at 8 kHz", 8000, 65, 1.2f, ChannelMode::mid, 7000}}) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.n;
    const auto tone = testing::sine(n, 73, c.rate), hits = testing::bursts(n, 90, c.rate, 0.03, 0.12);
    const auto noiseL = testing::noise(n, 11), noiseR = testing::noise(n, 12);
    const auto part = testing::sine(n, 130, c.rate, c.partGain);
    std::vector<float> left(n), right(n);
    for (std::size_t i = 0; i < n; ++i) {
      left[i] = tone[i] + hits[i] + part[i] + 0.05f * noiseL[i];
      right[i] = c.rightGain * (tone[i] + hits[i]) - 0.6f * part[i] + 0.05f * noiseR[i];
    }
    const Reference want = reference(left, right, c.rate, c.minHz);
    auto created = Separator::create(left, right, c.rate, c.minHz, false);
    ASSERT_TRUE(created.ok());
    Separator& s = created.value();
    while (s.advance(5) != 100.0f) {
    }
    // Checks that the reference itself picks the mode the case is meant to exercise.
    ASSERT_EQ(want.mode, c.mode);
    EXPECT_EQ(s.channelMode(), c.mode);
    const std::vector<double>* expected[] = {&want.bass, &want.noBassLeft, &want.noBassRight, &want.kick};
    for (unsigned plane = 0; plane < planeCount; ++plane) {
      const auto got = s.take(plane);
      ASSERT_EQ(got.size(), n);
      double peak = 0, worst = 0;
      for (std::size_t i = 0; i < n; ++i) {
        peak = std::max(peak, std::abs((*expected[plane])[i]));
        worst = std::max(worst, std::abs(got[i] - (*expected[plane])[i]));
      }
      EXPECT_GT(peak, 0.01) << plane;  // every plane carries something here
      // The tolerance is relative to the plane's peak, with a floor of 1.
      EXPECT_LT(worst, 2e-5 * std::max(1.0, peak)) << plane;
    }
  }
}

}  // namespace
}  // namespace varnok::engine
