/*
 * Checks the stem exports at their boundary: malformed lengths, pointers, rates, window ranges and
 * envelope settings are each refused with both buffers left as filled, and the kick component
 * returns the count of windows overlapping the block, silencing its output when none do.
 */
#include "stem_exports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(StemAbi, RefusesBadInputWithoutTouchingTheBuffers) {
  std::vector<float> a(64, 0.5f), b(64, 0.25f);
  const double windows[] = {0.0, 0.001};
  const double hits[] = {1.0, 1.0};
  const float templ[] = {1.0f, 1.0f};
  struct Case {
    const char* name;
    std::int32_t status;
  };
  // Each call runs while the array is built, so all refusals have happened before the buffers are
  // inspected below.
  const Case cases[] = {
      {"kick component: null input", varnok_stem_kick_component(nullptr, b.data(), 64, 44100, windows, 1, 0, 1)},
      {"kick component: negative length", varnok_stem_kick_component(a.data(), b.data(), -1, 44100, windows, 1, 0, 1)},
      {"kick component: NaN rate", varnok_stem_kick_component(a.data(), b.data(), 64, nan, windows, 1, 0, 1)},
      {"kick component: windows missing", varnok_stem_kick_component(a.data(), b.data(), 64, 44100, nullptr, 1, 0, 1)},
      {"kick component: range backwards", varnok_stem_kick_component(a.data(), b.data(), 64, 44100, windows, 1, 1, 0)},
      {"blend: null source", varnok_stem_blend(a.data(), nullptr, 64, 44100, windows, 1, 0, 1)},
      {"resynthesis: zero envelope rate", varnok_stem_resynthesize(a.data(), 64, 44100, hits, 1, templ, 2, 0, 0, 1, 1)},
      {"resynthesis: NaN gain", varnok_stem_resynthesize(a.data(), 64, 44100, hits, 1, templ, 2, 1000, 0, 1, nan)},
      {"subtract: null target", varnok_stem_subtract(nullptr, b.data(), 64)},
      {"kick body: rate zero", varnok_stem_kick_body(a.data(), 64, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, varnok_bad_argument) << c.name;
  for (float v : a) ASSERT_EQ(v, 0.5f);
  for (float v : b) ASSERT_EQ(v, 0.25f);
}

TEST(StemAbi, KickComponentCountsTheWindowsInRangeAndSilencesWithoutThem) {
  std::vector<float> in(4410, 0.5f), out(4410, 9.0f);
  const double windows[] = {10.0, 10.05, 20.0, 20.1};
  // The windows sit at 10 s and 20 s, outside the block range 0 to 0.1 s, so the count is 0 and
  // every 9.0 in out becomes 0.
  EXPECT_EQ(varnok_stem_kick_component(in.data(), out.data(), 4410, 44100, windows, 2, 0.0, 0.1), 0);
  for (float v : out) ASSERT_EQ(v, 0.0f);
  // 9.98 to 10.08 s overlaps only the first window, 10.0 to 10.05 s, so exactly one is counted.
  EXPECT_EQ(varnok_stem_kick_component(in.data(), out.data(), 4410, 44100, windows, 2, 9.98, 10.08), 1);
  EXPECT_EQ(varnok_stem_subtract(in.data(), out.data(), 4410), varnok_ok);
  EXPECT_EQ(varnok_stem_kick_body(in.data(), 4410, 44100), varnok_ok);
}

}  // namespace
