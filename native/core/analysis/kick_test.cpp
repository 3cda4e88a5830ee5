#include "analysis/kick.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <vector>

#include "analysis/test_signals.h"

namespace varnok {
namespace {

using namespace varnok::testing;

TEST(KickDetector, FindsFallingPitchHitsAndMergesChannels) {
  const double rate = 8000;
  std::vector<float> left(static_cast<std::size_t>(4 * rate), 0.0f), right = left;
  for (double t : {0.5, 1.5, 2.5}) addKick(left, rate, t);
  addKick(right, rate, 1.53);
  addKick(right, rate, 3.2);
  const std::vector<std::span<const float>> both{left, right};
  const auto events = detectKicks(both, rate, KickStrictness::strict);
  ASSERT_EQ(events.size(), 4u);
  const double starts[] = {0.5, 1.5, 2.5, 3.2};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(events[i].start, starts[i], 0.021);
  EXPECT_GT(events[1].end, events[1].start + 0.14);  // the overlapping hits became one
  for (std::size_t i = 1; i < events.size(); ++i) EXPECT_GE(events[i].start, events[i - 1].end);

  // A steady low note and a rising chirp are not kicks.
  auto tone = sine(55.0, 4.0, rate, 0.0);
  addPluck(tone, rate, 33, 0.5, 2.0, 0.8);
  std::vector<float> rising(static_cast<std::size_t>(2 * rate), 0.0f);
  addKick(rising, rate, 0.5, 0.8, 50.0, 140.0);
  for (const auto* x : {&tone, &rising}) {
    const std::vector<std::span<const float>> one{*x};
    EXPECT_TRUE(detectKicks(one, rate, KickStrictness::strict).empty());
  }
}

TEST(KickDetector, SuppressionRemovesTheLowEndInsideTheWindowOnly) {
  const double rate = 8000;
  auto x = sine(60.0, 1.0, rate);
  const auto before = x;
  const std::vector<KickEvent> events{{0.5, 0.64}};
  suppressKickWindows(x, rate, events);
  double inside = 0, original = 0;
  for (std::size_t i = 4200; i < 4600; ++i) {
    inside += x[i] * x[i];
    original += before[i] * before[i];
  }
  EXPECT_LT(inside, 0.05 * original);
  for (std::size_t i : {0u, 3900u, 5200u, 7999u}) EXPECT_EQ(x[i], before[i]);

  // A hit at the very first sample has no fade-in: the low end goes from the start. A hit 4 ms in
  // fades in over those 4 ms, so its first sample is untouched.
  auto atStart = std::vector<float>(8000, 0.5f);
  const std::vector<KickEvent> first{{0.0, 0.14}};
  suppressKickWindows(atStart, rate, first);
  EXPECT_NEAR(atStart[0], 0.5f * 0.04f, 1e-3);
  auto early = std::vector<float>(8000, 0.5f);
  const std::vector<KickEvent> soon{{0.004, 0.144}};
  suppressKickWindows(early, rate, soon);
  EXPECT_FLOAT_EQ(early[0], 0.5f);
  EXPECT_NEAR(early[32], 0.5f * 0.04f, 1e-3);
}

TEST(KickPitch, EstimatesTheBodyOfATemplate) {
  struct Case {
    double body;
    std::optional<int> want;
  };
  for (const Case c : {Case{55.0, 33}, Case{65.4, 36}, Case{41.2, 28}, Case{150.0, std::nullopt}, Case{30.0, std::nullopt}}) {
    SCOPED_TRACE(c.body);
    std::vector<float> templ(1040, 0.0f);  // 130 ms at 8000 Hz
    addKick(templ, 8000, 0.0, 0.8, c.body * 2.5, c.body);
    EXPECT_EQ(estimateKickMidi(templ, 8000), c.want);
  }
  EXPECT_EQ(estimateKickMidi(std::vector<float>(1040, 0.0f), 8000), std::nullopt);
  EXPECT_EQ(estimateKickMidi(std::vector<float>(500, 0.1f), 8000), std::nullopt);  // too short after the click
}

}  // namespace
}  // namespace varnok
