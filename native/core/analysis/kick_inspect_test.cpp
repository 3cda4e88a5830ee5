/*
 * Tests the kick inspection on synthetic tracks made with addKick at 8 kHz, where the envelope
 * runs at 1000 Hz. The cases cover two hits giving hits but no pattern, and a regular 120 BPM
 * track giving a pattern, calibration, pitch, tempo and bass peaks. Others check the calibration
 * clamp, uneven kick levels, the twelve-hit condition and spacing of the grid fill, and silence
 * and invalid input.
 */
#include "analysis/kick_inspect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "analysis/test_signals.h"

namespace varnok {
namespace {

using namespace varnok::testing;

// A silent track with one kick at each given time, all with the same addKick arguments.
std::vector<float> kickTrack(double seconds, const std::vector<double>& times, double rate = 8000) {
  std::vector<float> x(static_cast<std::size_t>(seconds * rate), 0.0f);
  for (double t : times) addKick(x, rate, t, 0.8, 140.0, 55.0);
  return x;
}

// Times from `from` in steps of one beat, stopping before `to`.
std::vector<double> everyBeat(double from, double to, double bpm) {
  std::vector<double> times;
  for (double t = from; t < to; t += 60.0 / bpm) times.push_back(t);
  return times;
}

TEST(KickInspection, FewHitsGiveNoPattern) {
  const auto x = kickTrack(3.0, {0.5, 1.5});
  const std::vector<std::span<const float>> one{x};
  const auto kick = inspectKick(one, 8000);
  ASSERT_TRUE(kick.has_value());
  // Two hits are fewer than learnKickPattern's three, so calibration keeps its default 1 and there
  // is no MIDI estimate.
  EXPECT_FALSE(kick->pattern.has_value());
  ASSERT_EQ(kick->hits.size(), 2u);
  // 11 ms tolerance: the detector places onsets on 10 ms frames.
  EXPECT_NEAR(kick->hits[0].start, 0.5, 0.011);
  EXPECT_DOUBLE_EQ(kick->calibration, 1.0);
  EXPECT_FALSE(kick->kickMidi.has_value());
  EXPECT_DOUBLE_EQ(kick->hits[1].end, kick->hits[1].start + 0.14);  // the last window is full length
}

TEST(KickInspection, RegularKicksLearnAPatternAndCalibrate) {
  const auto times = everyBeat(0.3, 19.5, 120);
  const auto x = kickTrack(20.0, times);
  const std::vector<std::span<const float>> one{x};
  // peakBins 8000 also asks for bass peaks and the tempo.
  const auto result = runKickInspection(one, 8000, 8000);
  ASSERT_TRUE(result.has_value() && result->kick.has_value());
  const KickInspection& kick = *result->kick;
  ASSERT_TRUE(kick.pattern.has_value());
  // 0.136 s of pattern at the 1000 Hz envelope rate, 8000 Hz decimated by 8.
  EXPECT_EQ(kick.pattern->averaged.size(), 136u);
  EXPECT_DOUBLE_EQ(kick.pattern->sampleRate, 1000.0);
  EXPECT_GE(kick.calibration, 0.4);
  EXPECT_LE(kick.calibration, 2.5);
  EXPECT_NEAR(kick.calibration, 1.0, 0.3);  // the pattern is the recording's own kick
  ASSERT_TRUE(kick.kickMidi.has_value());
  EXPECT_NEAR(*kick.kickMidi, 33, 1);
  EXPECT_GT(kick.levelDb, -30);
  // Every hit near a played kick, every kick found, windows in order and at most 0.14 s.
  EXPECT_EQ(kick.hits.size(), times.size());
  for (std::size_t i = 0; i < kick.hits.size(); ++i) {
    // The index is clamped so an extra hit would compare with the last played kick instead of
    // reading past the end.
    EXPECT_NEAR(kick.hits[i].start, times[std::min(i, times.size() - 1)], 0.012);
    EXPECT_LE(kick.hits[i].end - kick.hits[i].start, 0.14 + 1e-12);
    if (i > 0) {
      // A window ends no later than the next hit starts.
      EXPECT_GE(kick.hits[i].start, kick.hits[i - 1].end - 1e-12);
    }
  }
  ASSERT_TRUE(result->bpm.has_value());
  EXPECT_NEAR(*result->bpm, 120, 1);
  ASSERT_EQ(result->bassPeaks.size(), 8000u);
  EXPECT_GT(*std::max_element(result->bassPeaks.begin(), result->bassPeaks.end()), 0.1f);
}

TEST(KickInspection, CalibrationIsTheLevelRatioHeldWithinItsRange) {
  struct Case {
    const char* what;
    double level, patternLevel, want;
  };
  // The second case is 1.0 / 0.1 = 10, held at 2.5; the fourth floors 0 at 1e-4, so 1.2e-4 / 1e-4
  // = 1.2.
  const Case cases[] = {
      {"in between: the plain ratio", 0.3, 0.2, 1.5},
      {"much louder than the pattern: held at 2.5", 1.0, 0.1, 2.5},
      {"much quieter: held at 0.4", 0.1, 1.0, 0.4},
      {"a near-silent pattern counts as 1e-4", 1.2e-4, 0.0, 1.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(kickCalibration(c.level, c.patternLevel), c.want);
  }
}

TEST(KickInspection, UnevenKicksStillGiveACalibrationInRange) {
  // Kicks of very different strength: the pattern's level and the recording's median level differ.
  std::vector<float> x(static_cast<std::size_t>(10 * 8000), 0.0f);
  const auto times = everyBeat(0.3, 9.5, 100);
  // Every fourth kick is loud (0.9), the others quiet (0.05), so the pattern's and the median
  // levels differ.
  for (std::size_t i = 0; i < times.size(); ++i) addKick(x, 8000, times[i], i % 4 == 0 ? 0.9 : 0.05, 140.0, 55.0);
  const std::vector<std::span<const float>> one{x};
  const auto kick = inspectKick(one, 8000);
  ASSERT_TRUE(kick.has_value());
  EXPECT_GE(kick->calibration, 0.4);
  EXPECT_LE(kick->calibration, 2.5);
}

TEST(KickInspection, GridFillNeedsTwelveHitsAndKeepsItsDistance) {
  const KickEnvelope e = [] {
    const auto x = kickTrack(8.0, everyBeat(0.3, 7.0, 120));
    const std::vector<std::span<const float>> one{x};
    return kickEnvelope(one, 8000);
  }();
  // 8 s at 8000 Hz, decimated by 8, gives 8000 envelope samples.
  EXPECT_EQ(e.samples.size(), 8000u);
  // Five detector hits: the matches of the template cover the other kicks, no grid fill is tried.
  std::vector<KickEvent> five;
  for (double t : {0.3, 0.8, 1.3, 1.8, 2.3}) five.push_back({t, t + 0.14});
  const auto pattern = learnKickPattern(e, five);
  ASSERT_TRUE(pattern.has_value());
  std::vector<std::int64_t> indices;
  for (const PatternHit& h : pattern->hits) indices.push_back(h.index);
  std::sort(indices.begin(), indices.end());
  // Detector hits are added only 65 ms or more from a known hit, and template matches keep 105 ms.
  for (std::size_t i = 1; i < indices.size(); ++i) EXPECT_GE(indices[i] - indices[i - 1], 65);
  // The track has 14 kicks, from 0.3 to 6.8 s.
  EXPECT_LE(indices.size(), 14u);
  // Two detector hits are below the three needed for any pattern.
  EXPECT_FALSE(learnKickPattern(e, std::span(five).first(2)).has_value());
}

TEST(KickInspection, BeatGridFindsAQuietKickOnceTwelveHitsAreKnown) {
  // Kicks every 0.5 s; one of them at a fifth of the level, too quiet for the template search
  // (scale below 0.24) but within the grid fill's reach (scale 0.17 and up).
  auto played = [](int count, int quiet) {
    // Kicks from 0.5 s every 0.5 s, with a second of track after the last start.
    std::vector<float> x(static_cast<std::size_t>((0.5 * count + 1.0) * 8000), 0.0f);
    for (int i = 0; i < count; ++i) addKick(x, 8000, 0.5 + 0.5 * i, i == quiet ? 0.16 : 0.8);
    const std::vector<std::span<const float>> one{x};
    return kickEnvelope(one, 8000);
  };
  const std::vector<KickEvent> seeds{{0.5, 0.64}, {1.0, 1.14}, {1.5, 1.64}};
  auto hasHitAt = [](const KickPattern& p, double seconds) {
    return std::any_of(p.hits.begin(), p.hits.end(),
                       [&](const PatternHit& h) { return std::abs(static_cast<double>(h.index) / 1000.0 - seconds) < 0.012; });
  };
  const auto many = learnKickPattern(played(20, 12), seeds);
  ASSERT_TRUE(many.has_value());
  EXPECT_TRUE(hasHitAt(*many, 0.5 + 0.5 * 12));
  // Nineteen template matches and the one grid hit.
  EXPECT_EQ(many->hits.size(), 20u);
  // It came from the grid: the last hit added, below the template search's scale.
  EXPECT_NEAR(static_cast<double>(many->hits.back().index), 6500.0, 12.0);
  EXPECT_LT(many->hits.back().scale, 0.24);
  EXPECT_GE(many->hits.back().scale, 0.17);
  std::vector<std::int64_t> indices;
  for (const PatternHit& h : many->hits) indices.push_back(h.index);
  std::sort(indices.begin(), indices.end());
  for (std::size_t i = 1; i < indices.size(); ++i) EXPECT_GT(indices[i] - indices[i - 1], 65);
  // Eight kicks with one quiet leave seven matches, under twelve, so the grid fill is skipped.
  const auto few = learnKickPattern(played(8, 6), seeds);
  ASSERT_TRUE(few.has_value());
  EXPECT_FALSE(hasHitAt(*few, 0.5 + 0.5 * 6));  // seven matches: no grid fill
  EXPECT_EQ(few->hits.size(), 7u);
}

TEST(KickInspection, SilenceAndBadInput) {
  const std::vector<float> silence(8000 * 5, 0.0f);
  const std::vector<std::span<const float>> one{silence};
  // Silence has no lenient hits, so there is no kick result, yet the bins are still filled with
  // zeros.
  const auto result = runKickInspection(one, 8000, 2000);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->kick.has_value());
  EXPECT_FALSE(result->bpm.has_value());
  ASSERT_EQ(result->bassPeaks.size(), 2000u);
  EXPECT_TRUE(std::all_of(result->bassPeaks.begin(), result->bassPeaks.end(), [](float v) { return v == 0.0f; }));
  // Without bins only the inspection runs.
  const auto bare = runKickInspection(one, 8000, std::nullopt);
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->bassPeaks.empty());
  // Full-scale input: no bin above 1.
  std::vector<float> loud(8000 * 2);
  for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = (i / 80) % 2 ? 1.0f : -1.0f;  // a 50 Hz square
  const std::vector<std::span<const float>> square{loud};
  const auto peaks = bassPeaks(kickEnvelope(square, 8000), 1024);
  // The 1.15 scaling pushes the peaks over 1 and the cap holds them at exactly 1.
  EXPECT_EQ(*std::max_element(peaks.begin(), peaks.end()), 1.0f);
  EXPECT_TRUE(bassPeaks(kickEnvelope(square, 8000), 0).empty());
  const std::vector<float> empty;
  const std::vector<std::span<const float>> none{empty};
  // One empty channel passes validation; the empty envelope gives all-zero bins.
  const auto nothing = runKickInspection(none, 8000, 1024);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(nothing->bassPeaks, std::vector<float>(1024, 0.0f));

  std::vector<float> nan(100, std::nanf(""));
  const std::vector<std::span<const float>> bad{nan};
  // Any non-finite sample rejects the whole job.
  EXPECT_FALSE(runKickInspection(bad, 8000, 10).has_value());
  const std::vector<float> shorter(99);
  const std::vector<std::span<const float>> unequal{silence, shorter};
  // Channels of unequal length are rejected.
  EXPECT_FALSE(runKickInspection(unequal, 8000, 10).has_value());
}

}  // namespace
}  // namespace varnok
