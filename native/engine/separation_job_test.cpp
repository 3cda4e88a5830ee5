/*
 * Checks the C handle: create must fail with the engine's texts, and a run must hand out each
 * plane exactly once. The handed-out samples must stay readable until release.
 */
#include "engine/separation_job.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "test_signals.h"

namespace {

TEST(SeparationJob, CreateRefusesWithTheEngineTexts) {
  const std::vector<float> x(100, 0.1f);
  struct Case {
    const float* left;
    std::size_t frames;
    std::uint32_t rate;
    float minHz;
    const char* error;
  };
  // Zero frames, a null channel with frames, a rate above 96000 Hz, a minimum below 20 Hz and a
  // NaN minimum.
  for (const Case c : {Case{x.data(), 0, 44100, 35, "Invalid stereo PCM"}, Case{nullptr, 100, 44100, 35, "Invalid stereo PCM"},
                       Case{x.data(), 100, 100000, 35, "Invalid stereo PCM"}, Case{x.data(), 100, 44100, 10, "Invalid minimum frequency"},
                       Case{x.data(), 100, 44100, std::numeric_limits<float>::quiet_NaN(), "Invalid minimum frequency"}}) {
    const char* error = nullptr;
    EXPECT_EQ(varnok_separation_create(c.left, x.data(), c.frames, c.rate, c.minHz, 0, &error), nullptr);
    EXPECT_STREQ(error, c.error);
  }
}

TEST(SeparationJob, RunsAndHandsOutEachPlaneOnce) {
  const auto left = varnok::engine::testing::noise(5000, 3);
  const auto right = varnok::engine::testing::noise(5000, 4);
  const char* error = nullptr;
  VarnokSeparationJob* job = varnok_separation_create(left.data(), right.data(), left.size(), 44100, 35, 0, &error);
  ASSERT_NE(job, nullptr) << error;
  std::size_t length = 99;
  // Before the finish, take returns null and resets length from 99 to 0.
  EXPECT_EQ(varnok_separation_take(job, 0, &length), nullptr);  // still running
  EXPECT_EQ(length, 0u);
  // A zero budget does no steps, so progress stays 0.
  EXPECT_EQ(varnok_separation_advance(job, 0), 0.0f);
  float progress = 0;
  while ((progress = varnok_separation_advance(job, 3)) < 100.0f) ASSERT_GT(progress, 0.0f);
  const float* planes[4] = {};
  for (std::uint32_t plane = 0; plane < 4; ++plane) {
    planes[plane] = varnok_separation_take(job, plane, &length);
    ASSERT_NE(planes[plane], nullptr);
    EXPECT_EQ(length, 5000u);
    EXPECT_EQ(varnok_separation_take(job, plane, &length), nullptr);
    EXPECT_EQ(length, 0u);
  }
  EXPECT_EQ(varnok_separation_take(job, 4, &length), nullptr);
  // The taken planes stay readable until release: input = bass + no-bass.
  for (std::size_t n = 0; n < 5000; ++n) ASSERT_NEAR(planes[0][n] + planes[1][n], left[n], 1e-6f);
  varnok_separation_release(job);
  // Release must accept a null handle.
  varnok_separation_release(nullptr);
}

}  // namespace
