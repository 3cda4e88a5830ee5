/*
 * Checks the live pitch export end to end: each malformed argument is refused without writing the
 * frequency, an 80 ms G1 sine at 4 kHz is read back within 0.05 semitone, and a silent window
 * yields NaN.
 */
#include "live_exports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analysis/test_signals.h"
#include "exports.h"

namespace {

TEST(LiveAbi, LivePitchChecksItsInputAndReadsAProbeWindow) {
  const double rate = 4000.0;
  const std::int32_t size = varnok_live_scratch(rate);
  ASSERT_EQ(size, 145);
  std::vector<float> scratch(static_cast<std::size_t>(size));
  auto x = varnok::testing::sine(varnok::testing::midiToHz(31), 0.08, rate);  // G1
  const auto n = static_cast<std::int32_t>(x.size());
  double frequency = 0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double bad : {0.0, nan, -1.0, 1e9}) EXPECT_EQ(varnok_live_scratch(bad), varnok_bad_argument);
  EXPECT_EQ(varnok_live_pitch(nullptr, n, rate, scratch.data(), size, &frequency), varnok_bad_argument);
  EXPECT_EQ(varnok_live_pitch(x.data(), 0, rate, scratch.data(), size, &frequency), varnok_bad_argument);
  EXPECT_EQ(varnok_live_pitch(x.data(), -5, rate, scratch.data(), size, &frequency), varnok_bad_argument);
  EXPECT_EQ(varnok_live_pitch(x.data(), n, nan, scratch.data(), size, &frequency), varnok_bad_argument);
  EXPECT_EQ(varnok_live_pitch(x.data(), n, rate, nullptr, size, &frequency), varnok_bad_argument);
  EXPECT_EQ(varnok_live_pitch(x.data(), n, rate, scratch.data(), size - 1, &frequency), varnok_bad_argument);
  EXPECT_EQ(varnok_live_pitch(x.data(), n, rate, scratch.data(), size, nullptr), varnok_bad_argument);
  EXPECT_EQ(frequency, 0);  // nothing written on a refusal

  ASSERT_EQ(varnok_live_pitch(x.data(), n, rate, scratch.data(), size, &frequency), varnok_ok);
  // Converts the frequency back to a MIDI number, 69 + 12 log2(f / 440), so 440 Hz maps to 69 and
  // G1 must land on 31.
  EXPECT_NEAR(69 + 12 * std::log2(frequency / 440.0), 31, 0.05);

  // 320 zero samples, the length of 80 ms at 4 kHz, have no period, so the call still succeeds but
  // reports NaN.
  std::vector<float> silence(320, 0.0f);
  ASSERT_EQ(varnok_live_pitch(silence.data(), 320, rate, scratch.data(), size, &frequency), varnok_ok);
  EXPECT_TRUE(std::isnan(frequency));
}

}  // namespace
