#include "analysis/signal.h"

#include "analysis/autocorrelation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "analysis/test_signals.h"

namespace varnok::dsp {
namespace {

using varnok::testing::sine;

TEST(Signal, McLeodFindsSinesAcrossTheBassRange) {
  // The working rate and window of the pitch track: 4000 Hz, 256 samples, lags up to 109.
  std::vector<float> nsdf;
  for (int midi = 28; midi <= 64; midi += 3) {
    const double f = varnok::testing::midiToHz(midi);
    for (double window : {256.0, 272.0}) {
      SCOPED_TRACE(::testing::Message() << "midi " << midi << " window " << window);
      auto x = sine(f, window / 4000.0, 4000.0);
      const auto pitch = mcleodPitch(x, 4000.0, 109, nsdf);
      ASSERT_TRUE(pitch.has_value());
      EXPECT_NEAR(frequencyToMidi(*pitch), midi, 0.1);
      EXPECT_GT(nsdf[static_cast<std::size_t>(std::lround(4000.0 / *pitch))], 0.9f);
    }
  }
  std::vector<float> silence(256, 0.0f);
  EXPECT_FALSE(mcleodPitch(silence, 4000.0, 109, nsdf).has_value());
  // 25 Hz needs a lag of 160, beyond the limit: no pitch rather than a wrong one.
  auto tooLow = sine(25.0, 0.064, 4000.0);
  const auto low = mcleodPitch(tooLow, 4000.0, 109, nsdf);
  if (low) {
    EXPECT_GT(*low, 36.0);
  }
}

TEST(Signal, McLeodThroughTheTransformReadsAsTheDirectForm) {
  // Windows as the pitch track cuts them (mean removed) from plucks with noise, two-note sums,
  // near-silence and a kick, at the track's rate and at the live detector's.
  struct Case {
    const char* name;
    double rate;
    std::size_t window;
    int tauMax;
  };
  const Case cases[] = {{"pitch track", 4000, 256, 109}, {"dsp source", 4000, 272, 109}, {"short", 4000, 120, 109},
                        {"8 kHz", 8000, 512, 217}};
  int readings = 0;
  for (const Case& c : cases) {
    Autocorrelation autocorrelation(c.window, c.tauMax);
    std::vector<float> direct(static_cast<std::size_t>(c.tauMax) + 2), viaFft(direct.size());
    for (int midi = 28; midi <= 64; ++midi) {
      for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(::testing::Message() << c.name << " midi " << midi << " kind " << kind);
        std::vector<float> x(c.window, 0.0f);
        if (kind == 3) {
          varnok::testing::addKick(x, c.rate, 0.0, 0.8);
        } else {
          varnok::testing::addPluck(x, c.rate, midi, 0.0, 1.0, kind == 2 ? 1e-4 : 0.4);
          if (kind == 1) varnok::testing::addPluck(x, c.rate, std::min(64, midi + 7), 0.0, 1.0, 0.3);
        }
        std::uint32_t seed = static_cast<std::uint32_t>(midi * 7 + kind);
        double mean = 0;
        for (float& v : x) {
          seed = seed * 1664525u + 1013904223u;
          v += 0.01f * (static_cast<float>(seed >> 8) * 0x1p-23f - 1.0f);
          mean += v;
        }
        for (float& v : x) v -= static_cast<float>(mean / static_cast<double>(x.size()));
        const auto a = mcleodPitch(x, c.rate, c.tauMax, std::span<float>(direct));
        const auto b = mcleodPitch(x, c.rate, c.tauMax, std::span<float>(viaFft), &autocorrelation);
        ASSERT_EQ(a.has_value(), b.has_value());
        if (a) {
          EXPECT_NEAR(*b / *a, 1.0, 1e-5);
          ++readings;
        }
        const int tauMin = static_cast<int>(std::floor(c.rate / 350.0));
        for (int tau = tauMin - 1; tau <= c.tauMax; ++tau)
          EXPECT_NEAR(viaFft[static_cast<std::size_t>(tau)], direct[static_cast<std::size_t>(tau)], 2e-5) << "lag " << tau;
      }
    }
  }
  EXPECT_GT(readings, 200);  // the plucks are read: the comparison covers real readings, not only refusals
  // Beyond its plan the transform declines and the direct form answers alone.
  Autocorrelation small(64, 20);
  const auto x = sine(110.0, 0.064, 4000.0);
  EXPECT_TRUE(small.lagProducts(x, 109).empty());
  std::vector<float> direct(111), declined(111);
  EXPECT_EQ(mcleodPitch(x, 4000.0, 109, std::span<float>(declined), &small), mcleodPitch(x, 4000.0, 109, std::span<float>(direct)));
}

TEST(Signal, GoertzelPeaksAtTheToneFrequency) {
  const auto x = sine(100.0, 0.25, 4000.0);
  EXPECT_GT(goertzelPower(x, 100.0, 4000.0), 100.0 * goertzelPower(x, 140.0, 4000.0));
  // |X|² = (N·a/2)² for a whole number of periods; the Hann window halves the amplitude.
  const double plain = goertzelPower(x, 100.0, 4000.0), hann = hannGoertzelPower(x, 100.0, 4000.0);
  EXPECT_NEAR(plain, std::pow(1000 * 0.5 / 2, 2), plain * 0.01);
  EXPECT_NEAR(hann / plain, 0.25, 0.02);
}

TEST(Signal, FiltersHaveTheirGainsAndStartStates) {
  std::vector<float> dc(2000, 0.3f);
  auto copy = dc;
  onePoleLowPass(copy, 100.0, 4000.0);
  EXPECT_FLOAT_EQ(copy.front(), 0.3f);  // the state starts at the first sample
  EXPECT_FLOAT_EQ(copy.back(), 0.3f);
  copy = dc;
  Biquad::lowPass(210.0, 1.0 / std::sqrt(2.0), 4000.0).run(copy);
  EXPECT_NEAR(copy.back(), 0.3f, 1e-4);
  copy = dc;
  Biquad::highPass(35.0, 0.5412, 4000.0).run(copy);
  EXPECT_NEAR(copy.back(), 0.0f, 1e-4);

  struct Case {
    double frequency;
    double minGain, maxGain;
  };
  // Zero-phase 210 Hz low-pass: a Butterworth magnitude applied twice, 1 / (1 + (f/210)⁴).
  for (const Case c : {Case{60, 0.98, 1.0}, Case{150, 0.78, 0.81}, Case{210, 0.48, 0.52}, Case{800, 0.0, 0.01}}) {
    SCOPED_TRACE(c.frequency);
    const auto x = sine(c.frequency, 1.0, 4000.0);
    std::vector<float> y;
    zeroPhaseLowPass210(x, 4000.0, y);
    double in = 0, out = 0;
    for (std::size_t i = 1000; i < 3000; ++i) {
      in += x[i] * x[i];
      out += y[i] * y[i];
    }
    const double gain = std::sqrt(out / in);
    EXPECT_GE(gain, c.minGain);
    EXPECT_LE(gain, c.maxGain);
  }
}

TEST(Signal, BandEnergySeparatesTheBands) {
  std::vector<float> scratch, core, mid;
  struct Case {
    double frequency;
    bool inCore, inMid;
  };
  for (const Case c : {Case{60, true, false}, Case{300, false, true}}) {
    SCOPED_TRACE(c.frequency);
    const auto x = sine(c.frequency, 1.0, 4000.0);
    bandEnergy(x, 35, 105, 4000.0, 40, scratch, core);
    bandEnergy(x, 180, 500, 4000.0, 40, scratch, mid);
    ASSERT_EQ(core.size(), 100u);
    const double full = 0.125;  // mean square of a 0.5 sine
    EXPECT_EQ(core[50] > 0.5 * full, c.inCore);
    EXPECT_EQ(mid[50] > 0.5 * full, c.inMid);
  }
}

TEST(Signal, FramesPercentilesAndLevels) {
  std::vector<float> frames;
  const std::vector<float> x{1, 1, 1, 1, 2};
  frameEnergies(x, 2, frames);
  EXPECT_EQ(frames, (std::vector<float>{1, 1, 2}));  // the partial last frame is divided by the full hop

  std::vector<float> values{5, 1, 4, 2, 3};
  EXPECT_EQ(percentileInPlace(values, 0.5), 3);
  values = {4, 1, 3, 2};
  EXPECT_EQ(percentileInPlace(values, 0.5), 2);  // the lower middle
  values = {4, 1, 3, 2};
  EXPECT_EQ(percentileInPlace(values, 0.9), 3);  // index floor(3 · 0.9) = 2
  values.clear();
  EXPECT_EQ(percentileInPlace(values, 0.9), 0);
  std::vector<float> scratch;
  EXPECT_EQ(percentileAbove(std::vector<float>{1e-7f, 1e-3f, 2e-3f}, 1e-6, 0.0, scratch), 1e-3f);

  EXPECT_DOUBLE_EQ(powerDb(0), -120);
  EXPECT_DOUBLE_EQ(powerDb(1e-2), -20);
  EXPECT_DOUBLE_EQ(frequencyToMidi(440), 69);
  EXPECT_NEAR(frequencyToMidi(41.2034), 28, 1e-4);
}

}  // namespace
}  // namespace varnok::dsp
