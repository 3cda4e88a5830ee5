#include "stems/stems.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/signal.h"

namespace varnok::stems {
namespace {

constexpr double rate = 44100;

// A kick-like burst: a click, then a body falling from 90 Hz to 45 Hz with a 70 ms decay.
std::vector<float> kickBurst(std::size_t n, double at, double level = 0.8) {
  std::vector<float> x(n, 0.0f);
  const auto i0 = static_cast<std::size_t>(at * rate);
  double phase = 0;
  for (std::size_t i = i0; i < n && i < i0 + static_cast<std::size_t>(0.3 * rate); ++i) {
    const double t = static_cast<double>(i - i0) / rate;
    const double f = 45 + 45 * std::exp(-t / 0.03);
    phase += 2 * dsp::pi * f / rate;
    x[i] = static_cast<float>(level * std::exp(-t / 0.07) * std::sin(phase) + (t < 0.002 ? 0.3 : 0.0));
  }
  return x;
}

std::vector<float> tone(std::size_t n, double frequency, double level) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(level * std::sin(2 * dsp::pi * frequency * static_cast<double>(i) / rate));
  return x;
}

std::vector<float> plus(std::vector<float> a, const std::vector<float>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
  return a;
}

double energy(std::span<const float> x) {
  double sum = 0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return sum;
}

TEST(StemKernels, HitsInRangeKeepOverlapsAndShiftThem) {
  const std::vector<KickEvent> windows{{0.5, 0.6}, {2.9, 3.05}, {3.0, 3.1}, {6.9, 7.2}, {7.5, 7.6}};
  const auto hits = hitsInRange(windows, 3.0, 7.0);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_DOUBLE_EQ(hits[0].start, 0.0);  // started before the range: clamped at 0
  EXPECT_NEAR(hits[0].end, 0.05, 1e-12);
  EXPECT_DOUBLE_EQ(hits[1].start, 0.0);
  EXPECT_NEAR(hits[2].start, 3.9, 1e-12);
  EXPECT_NEAR(hits[2].end, 4.2, 1e-12);
  EXPECT_TRUE(hitsInRange(windows, 4.0, 6.0).empty());
}

TEST(StemKernels, KickComponentIsTheLowEndInsideTheWindowsOnly) {
  const std::size_t n = static_cast<std::size_t>(2 * rate);
  const auto bass = tone(n, 110, 0.3);
  const auto kick = kickBurst(n, 0.5);
  const auto mix = plus(bass, kick);
  const std::vector<KickEvent> windows{{0.5, 0.65}};
  std::vector<float> component(n);
  kickComponent(mix, component, rate, windows);
  // Outside the window (8 ms lead-in before the hit, then its end) nothing at all.
  const auto a = static_cast<std::size_t>((0.5 - 0.008) * rate);
  const auto b = static_cast<std::size_t>(0.65 * rate) + 1;
  for (std::size_t i = 0; i < a; ++i) ASSERT_EQ(component[i], 0.0f) << i;
  for (std::size_t i = b; i < n; ++i) ASSERT_EQ(component[i], 0.0f) << i;
  // Played at a negative gain it takes most of the kick's body out of the mix.
  std::vector<float> reduced = mix;
  subtractChannel(reduced, component);
  const auto body = std::span<const float>(reduced).subspan(static_cast<std::size_t>(0.51 * rate), static_cast<std::size_t>(0.1 * rate));
  const auto before = std::span<const float>(mix).subspan(static_cast<std::size_t>(0.51 * rate), static_cast<std::size_t>(0.1 * rate));
  const double low = dsp::goertzelPower(before, 50, rate);
  EXPECT_LT(dsp::goertzelPower(body, 50, rate), 0.1 * low);
}

TEST(StemKernels, KickComponentOfSilenceAndOfClippedInput) {
  const std::size_t n = static_cast<std::size_t>(rate);
  const std::vector<KickEvent> windows{{0.2, 0.35}, {0.6, 0.75}};
  std::vector<float> silent(n, 0.0f), out(n, 1.0f);
  kickComponent(silent, out, rate, windows);
  for (float v : out) ASSERT_EQ(v, 0.0f);
  // Clipped input (a kick driven far past full scale, then hard-limited): bounded and finite.
  auto clipped = kickBurst(n, 0.2, 6.0);
  for (float& v : clipped) v = std::clamp(v, -1.0f, 1.0f);
  kickComponent(clipped, out, rate, windows);
  for (float v : out) {
    ASSERT_TRUE(std::isfinite(v));
    ASSERT_LE(std::abs(v), 2.0f);
  }
  EXPECT_GT(energy(out), 0.0);
}

TEST(StemKernels, BlendMovesTowardTheSourceFromTheLeadInToTheFadedEnd) {
  const std::size_t n = static_cast<std::size_t>(rate);
  std::vector<float> target(n, 0.0f);
  const std::vector<float> source(n, 1.0f);
  const std::vector<KickEvent> windows{{0.5, 0.7}};
  blendToward(target, source, rate, windows);
  const auto h = static_cast<std::size_t>(0.5 * rate);
  const auto a = h - static_cast<std::size_t>(std::lround(0.008 * rate));
  const auto b = static_cast<std::size_t>(std::lround(0.7 * rate));
  EXPECT_EQ(target[a - 1], 0.0f);
  EXPECT_EQ(target[a], 0.0f);  // the lead-in starts from nothing
  EXPECT_NEAR(target[(a + h) / 2], 0.5, 0.01);
  EXPECT_FLOAT_EQ(target[h], 1.0f);
  EXPECT_FLOAT_EQ(target[h + 1000], 1.0f);
  EXPECT_NEAR(target[b - static_cast<std::size_t>(0.03 * rate)], 0.5, 0.01);
  EXPECT_EQ(target[b], 0.0f);
}

TEST(StemKernels, ResynthesisPlacesEachPatternHitWithItsFadesAndScale) {
  const double envelopeRate = 1000;
  std::vector<float> templ(101, 1.0f);  // 0.1 s of a constant template
  const std::vector<PatternHit> hits{{1500, 1.0}, {2500, 3.0}, {3990, 1.0}, {4200, 1.0}};
  const KickPattern pattern{hits, templ, envelopeRate};
  // The block reads 1.0 s to 4.0 s: the hits at 1.5 s, 2.5 s and 3.99 s fall in; 4.2 s does not.
  std::vector<float> out(static_cast<std::size_t>(3 * rate), 0.0f);
  EXPECT_EQ(resynthesizeKick(out, rate, pattern, 1.0, 4.0, 0.92), 3);
  const auto at = [](double t) { return static_cast<std::size_t>(std::lround(t * rate)); };
  EXPECT_EQ(out[at(0.5) - 1], 0.0f);
  EXPECT_EQ(out[at(0.5)], 0.0f);  // fade-in starts at zero
  EXPECT_NEAR(out[at(0.54)], 0.92, 1e-5);
  EXPECT_NEAR(out[at(1.54)], 0.92 * 1.6, 1e-5);  // scale capped at 1.6
  EXPECT_EQ(out[at(0.62)], 0.0f);                 // 0.1 s template, ended
  // The last hit is cut at the buffer's end and still fades out there.
  EXPECT_LT(std::abs(out.back()), 0.92 * 0.01);
  EXPECT_GT(out[out.size() - static_cast<std::size_t>(0.005 * rate)], 0.0f);
  // Silence in, silence out: no hits in range place nothing.
  std::vector<float> quiet(1000, 0.0f);
  EXPECT_EQ(resynthesizeKick(quiet, rate, pattern, 5.0, 6.0, 1.0), 0);
  for (float v : quiet) ASSERT_EQ(v, 0.0f);
}

TEST(StemKernels, KickBodyDoublesTheKickAndStaysBounded) {
  const std::size_t n = static_cast<std::size_t>(rate / 2);
  // A steady 60 Hz kick body comes out around 120 Hz, the 60 Hz itself filtered away.
  auto body = tone(n, 60, 0.7);
  kickBody(body, rate);
  const auto settled = std::span<const float>(body).subspan(n / 2);
  EXPECT_GT(dsp::goertzelPower(settled, 120, rate), 20 * dsp::goertzelPower(settled, 60, rate));
  std::vector<float> silent(n, 0.0f);
  kickBody(silent, rate);
  for (float v : silent) ASSERT_EQ(v, 0.0f);
  // Full-scale clipped input: the shaping caps each squared sample, so the output stays small.
  auto clipped = tone(n, 55, 4.0);
  for (float& v : clipped) v = std::clamp(v, -1.0f, 1.0f);
  kickBody(clipped, rate);
  for (float v : clipped) {
    ASSERT_TRUE(std::isfinite(v));
    ASSERT_LT(std::abs(v), 0.2f);
  }
}

}  // namespace
}  // namespace varnok::stems
