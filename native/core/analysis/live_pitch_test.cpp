#include "analysis/live_pitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "analysis/signal.h"
#include "analysis/test_signals.h"

namespace varnok::dsp {
namespace {

using varnok::testing::midiToHz;
using varnok::testing::twoPi;

// What the input probe hands over: the input averaged in groups of `stride` samples, the last 80 ms.
std::vector<float> probeWindow(const std::vector<float>& input, int stride, std::size_t endSample) {
  const std::size_t groups = endSample / static_cast<std::size_t>(stride);
  std::vector<float> decimated(groups);
  for (std::size_t g = 0; g < groups; ++g) {
    double sum = 0;
    for (int k = 0; k < stride; ++k) sum += input[g * static_cast<std::size_t>(stride) + static_cast<std::size_t>(k)];
    decimated[g] = static_cast<float>(sum / stride);
  }
  return decimated;
}

struct Tone {
  int midi;
  double decay;  // per second, of the exponential envelope
  double noise;  // rms of added white noise, against a peak of about 0.4
};

// A plucked string at the input rate: a 4 ms attack, harmonics falling as 1/h, an exponential decay,
// a constant offset (a cheap interface's DC) and white noise.
std::vector<float> pluck(const Tone& tone, double rate, double seconds, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0.0, tone.noise);
  const double f = midiToHz(tone.midi);
  std::vector<float> x(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double envelope = std::min(1.0, t / 0.004) * std::exp(-t * tone.decay);
    double v = 0;
    for (int h = 1; h <= 5; ++h) v += std::sin(twoPi * f * h * t + 0.3 * h) / h;
    x[i] = static_cast<float>(0.4 * envelope * v + 0.01 + (tone.noise > 0 ? gauss(random) : 0.0));
  }
  return x;
}

TEST(LivePitch, ReadsProbeWindowsAcrossTheBassRange) {
  // E1 (the lowest string), G2 (the middle of the neck) and E4 (the 24th fret of G, the top of the range),
  // each clean, with a fast decay, and with noise 20 dB and 30 dB under the peak.
  const Tone tones[] = {
      {28, 1.5, 0.0}, {28, 6.0, 0.0}, {28, 1.5, 0.04}, {28, 6.0, 0.013},
      {43, 1.5, 0.0}, {43, 6.0, 0.0}, {43, 1.5, 0.04}, {43, 6.0, 0.013},
      {64, 1.5, 0.0}, {64, 6.0, 0.0}, {64, 1.5, 0.04}, {64, 6.0, 0.013},
  };
  for (double inputRate : {48000.0, 44100.0}) {
    const int stride = static_cast<int>(std::lround(inputRate / 4000.0));
    const double rate = inputRate / stride;
    const auto ring = static_cast<std::size_t>(std::lround(rate * 0.08));
    std::vector<float> scratch(liveScratchSize(rate));
    for (const Tone& tone : tones) {
      const auto input = pluck(tone, inputRate, 0.6, static_cast<unsigned>(tone.midi * 7 + tone.decay));
      // Reports 120 ms to 560 ms after the pluck, every 40 ms, as the probe sends them.
      for (double end = 0.12; end <= 0.56; end += 0.04) {
        SCOPED_TRACE(::testing::Message() << "rate " << inputRate << " midi " << tone.midi << " decay " << tone.decay
                                          << " noise " << tone.noise << " report end " << end);
        auto decimated = probeWindow(input, stride, static_cast<std::size_t>(end * inputRate));
        std::vector<float> window(decimated.end() - static_cast<std::ptrdiff_t>(ring), decimated.end());
        const auto pitch = livePitch(window, rate, scratch);
        ASSERT_TRUE(pitch.has_value());
        const double cents = (frequencyToMidi(*pitch) - tone.midi) * 100.0;
        EXPECT_LT(std::abs(cents), tone.noise > 0 ? 10.0 : 6.0);
      }
    }
  }
}

TEST(LivePitch, RemovesTheMeanBeforeTheSearch) {
  const double rate = 4000.0;
  std::vector<float> x(320);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.3 + 0.2 * std::sin(twoPi * 98.0 * i / rate));
  std::vector<float> scratch(liveScratchSize(rate));
  const auto pitch = livePitch(x, rate, scratch);
  ASSERT_TRUE(pitch.has_value());
  EXPECT_NEAR(*pitch, 98.0, 0.3);
  double mean = 0;
  for (float v : x) mean += v;
  EXPECT_NEAR(mean / x.size(), 0.0, 1e-6);
}

TEST(LivePitch, GivesNoPitchWithoutAPeriodOrWithBadArguments) {
  const double rate = 4000.0;
  std::vector<float> scratch(liveScratchSize(rate));
  std::mt19937 random(3);
  std::normal_distribution<double> gauss(0.0, 0.2);
  std::vector<float> noise(320);
  for (float& v : noise) v = static_cast<float>(gauss(random));
  std::vector<float> silence(320, 0.0f);
  std::vector<float> tone(320);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(std::sin(twoPi * 110.0 * i / rate));
  std::vector<float> shortScratch(liveScratchSize(rate) - 1);
  EXPECT_FALSE(livePitch(noise, rate, scratch).has_value());
  EXPECT_FALSE(livePitch(silence, rate, scratch).has_value());
  EXPECT_FALSE(livePitch(tone, rate, shortScratch).has_value());
  EXPECT_FALSE(livePitch({}, rate, scratch).has_value());
  for (double bad : {0.0, -4000.0, 100.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(liveLagLimit(bad), 0);
    EXPECT_EQ(liveScratchSize(bad), 0u);
    EXPECT_FALSE(livePitch(tone, bad, scratch).has_value());
  }
  // The lag limit reaches just below E1: 143 at 4000 Hz, 144 at 4009 Hz (44.1 kHz / 11).
  EXPECT_EQ(liveLagLimit(4000.0), 143);
  EXPECT_EQ(liveLagLimit(44100.0 / 11.0), 144);
}

}  // namespace
}  // namespace varnok::dsp
