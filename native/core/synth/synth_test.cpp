/*
 * Checks the bass voice's buffer length, its silence outside notes and its exact samples against
 * an independent recomputation, at two rates and three pitches. Also covers a note too short for
 * full level and one cut off by the buffer end.
 */
#include "synth/synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace varnok {
namespace {

// Repeats the voice formula with literal constants, so changing a constant in synth.cpp means
// changing it here as well.
double expectedSample(int midi, int k, int first, int stop, double rate) {
  const double f = 440.0 * std::pow(2.0, (midi - 69) / 12.0);
  const double e = (k - first) / rate;
  const double a = 2 * std::numbers::pi * f * e;
  const double g = std::min({1.0, e / 0.012, (stop - k) / (rate * 0.035)}) * std::exp(-2.2 * e);
  return g * (0.55 * std::sin(a) + 0.28 * std::sin(2 * a) + 0.12 * std::sin(3 * a));
}

TEST(SyntheticBass, LengthAndSilenceOutsideNotes) {
  const std::vector<Note> notes{{40, 0.5, 1.0}};
  const auto out = renderSyntheticBass(notes, 2.0, 16000);
  ASSERT_EQ(out.size(), 32000u);
  // The note covers samples 8000 to 16000 (0.5 s to 1.0 s at 16000 Hz); everything else must be
  // exactly zero.
  for (int k = 0; k < 8000; ++k) ASSERT_EQ(out[k], 0.0f);
  for (int k = 16000; k < 32000; ++k) ASSERT_EQ(out[k], 0.0f);
  // 0.3 s × 44100 Hz = 13230 samples.
  EXPECT_EQ(renderSyntheticBass(notes, 0.3, 44100).size(), 13230u);
  EXPECT_EQ(renderSyntheticBass({}, 0.0).size(), 0u);
}

TEST(SyntheticBass, VoiceMatchesEnvelopeAndHarmonics) {
  for (int rate : {16000, 44100}) {
    for (int midi : {28, 45, 64}) {
      SCOPED_TRACE(testing::Message() << rate << " " << midi);
      const std::vector<Note> notes{{midi, 0.25, 0.9}};
      const auto out = renderSyntheticBass(notes, 1.0, rate);
      const int first = static_cast<int>(std::lround(0.25 * rate));
      const int stop = static_cast<int>(std::lround(0.9 * rate));
      EXPECT_EQ(out[first], 0.0f);  // zero phase and zero attack at the onset
      // Every seventh sample is compared, within float rounding, to the recomputed value.
      for (int k = first; k < stop; k += 7) ASSERT_NEAR(out[k], expectedSample(midi, k, first, stop, rate), 1e-6);
      // Stop is exclusive, so the first sample after the note is untouched.
      EXPECT_EQ(out[stop], 0.0f);
    }
  }
}

TEST(SyntheticBass, ShortNoteNeverReachesFullLevelAndBufferEndStillFades) {
  const int rate = 16000;
  // 10 ms: the attack ramp (12 ms) and the release ramp cut it before full level.
  const auto shortOut = renderSyntheticBass(std::vector<Note>{{40, 0, 0.01}}, 0.1, rate);
  float peak = 0;
  for (float v : shortOut) peak = std::max(peak, std::abs(v));
  EXPECT_GT(peak, 0.0f);
  // The ramp is held down by both the attack and the release inside 160 samples, so even the peak
  // stays below the fundamental's weight.
  EXPECT_LT(peak, 0.55f);

  // A note past the buffer end stops there, and its release reaches zero at the last sample.
  const auto cut = renderSyntheticBass(std::vector<Note>{{40, 0.5, 3.0}}, 1.0, rate);
  ASSERT_EQ(cut.size(), 16000u);
  const int first = 8000, stop = 16000;
  EXPECT_NEAR(cut[stop - 1], expectedSample(40, stop - 1, first, stop, rate), 1e-6);
  // At the last sample the release ramp is 1/560, so the sample is nearly silent.
  EXPECT_LT(std::abs(cut[stop - 1]), 1e-3);
  float tailPeak = 0;
  // 560 samples are the 35 ms release at 16000 Hz; this window is compared with one of equal
  // length well after the attack.
  for (int k = stop - 560; k < stop; ++k) tailPeak = std::max(tailPeak, std::abs(cut[k]));
  float bodyPeak = 0;
  for (int k = first + 2000; k < first + 2560; ++k) bodyPeak = std::max(bodyPeak, std::abs(cut[k]));
  EXPECT_LT(tailPeak, bodyPeak);
}

}  // namespace
}  // namespace varnok
