#include "engine/separator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "test_signals.h"

namespace varnok::engine {
namespace {

using testing::energy;

struct Planes {
  std::vector<float> bass, noBassLeft, noBassRight, kick;
  ChannelMode mode = ChannelMode::left;
};

Planes separate(std::vector<float> left, std::vector<float> right, std::uint32_t rate = 44100, float minHz = 35.0f,
                bool kickOnly = false) {
  auto created = Separator::create(std::move(left), std::move(right), rate, minHz, kickOnly);
  EXPECT_TRUE(created.ok()) << created.error();
  Separator& s = created.value();
  while (s.advance(24) != 100.0f) {
  }
  return {s.take(bassPlane), s.take(noBassLeftPlane), s.take(noBassRightPlane), s.take(kickPlane), s.channelMode()};
}

TEST(Separator, DerivedConstantsFollowTheRate) {
  struct Case {
    std::uint32_t rate;
    std::size_t lowBins, timeHalf, freqHalf;
  };
  for (const Case c : {Case{44100, 56, 6, 9}, Case{48000, 52, 7, 9}, Case{8000, 308, 1, 51}, Case{96000, 26, 13, 4}}) {
    SCOPED_TRACE(c.rate);
    const auto s = separatorSizes(c.rate, 1);
    EXPECT_EQ(s.lowBins, c.lowBins);
    EXPECT_EQ(s.timeHalf, c.timeHalf);
    EXPECT_EQ(s.freqHalf, c.freqHalf);
    EXPECT_EQ(s.frames, 4u);
    EXPECT_EQ(s.binWidth, static_cast<float>(c.rate) / 4096.0f);
  }
  EXPECT_EQ(separatorSizes(44100, 1024).frames, 4u);
  EXPECT_EQ(separatorSizes(44100, 1025).frames, 5u);
  EXPECT_EQ(separatorSizes(44100, 300 * 44100).frames, 12923u);
}

TEST(Separator, CreationChecksInputThenMinimumFrequency) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::size_t left, right;
    std::uint32_t rate;
    float minHz;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"empty", 0, 0, 44100, 35, "Invalid stereo PCM"},
      {"unequal", 100, 99, 44100, 35, "Invalid stereo PCM"},
      {"rate below", 100, 100, 7999, 35, "Invalid stereo PCM"},
      {"rate lowest", 100, 100, 8000, 35, nullptr},
      {"rate highest", 100, 100, 96000, 35, nullptr},
      {"rate above", 100, 100, 96001, 35, "Invalid stereo PCM"},
      {"five minutes", 300 * 8000, 300 * 8000, 8000, 35, nullptr},
      {"one frame more", 300 * 8000 + 1, 300 * 8000 + 1, 8000, 35, "Invalid stereo PCM"},
      {"input checked first", 0, 0, 44100, nan, "Invalid stereo PCM"},
      {"minimum 20", 100, 100, 44100, 20, nullptr},
      {"minimum 65", 100, 100, 44100, 65, nullptr},
      {"minimum below 20", 100, 100, 44100, std::nextafter(20.0f, 0.0f), "Invalid minimum frequency"},
      {"minimum above 65", 100, 100, 44100, std::nextafter(65.0f, 100.0f), "Invalid minimum frequency"},
      {"minimum NaN", 100, 100, 44100, nan, "Invalid minimum frequency"},
      {"minimum infinite", 100, 100, 44100, inf, "Invalid minimum frequency"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto created = Separator::create(std::vector<float>(c.left), std::vector<float>(c.right), c.rate, c.minHz, false);
    if (c.error == nullptr) {
      ASSERT_TRUE(created.ok()) << created.error();
      EXPECT_EQ(created.value().totalSteps(), 2 * frameCount(c.left));
    } else {
      ASSERT_FALSE(created.ok());
      EXPECT_EQ(created.error(), c.error);
    }
  }
}

TEST(Separator, AdvanceReportsProgressInSlices) {
  auto created = Separator::create(std::vector<float>(10000, 0.1f), std::vector<float>(10000, 0.1f), 44100, 35, false);
  ASSERT_TRUE(created.ok());
  Separator& s = created.value();
  const std::size_t total = s.totalSteps();  // 2 · (10 + 3)
  ASSERT_EQ(total, 26u);
  EXPECT_EQ(s.advance(0), 0.0f);
  EXPECT_EQ(s.steps(), 0u);
  EXPECT_EQ(s.advance(13), 50.0f);  // analysis is the first half
  EXPECT_EQ(s.advance(1), 14.0f * 100.0f / 26.0f);
  EXPECT_EQ(s.advance(std::numeric_limits<std::size_t>::max()), 100.0f);  // saturates at the end
  EXPECT_EQ(s.steps(), total);
  EXPECT_EQ(s.advance(24), 100.0f);
  EXPECT_EQ(s.steps(), total);
  auto fresh = Separator::create(std::vector<float>(10), std::vector<float>(10), 44100, 35, false);
  try {
    fresh.value().take(kickPlane);
    FAIL() << "take before the finish must be refused";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Separation is still running");
  }
}

TEST(Separator, PlanesAreTakenOnce) {
  auto created = Separator::create(testing::noise(3000, 1), testing::noise(3000, 2), 44100, 35, false);
  ASSERT_TRUE(created.ok());
  Separator& s = created.value();
  EXPECT_EQ(s.advance(1000), 100.0f);
  for (unsigned plane = 0; plane < planeCount; ++plane) {
    EXPECT_EQ(s.take(plane).size(), 3000u) << plane;
    EXPECT_TRUE(s.take(plane).empty()) << plane;
  }
  EXPECT_TRUE(s.take(4).empty());
  EXPECT_TRUE(s.take(0xffffffffu).empty());
}

TEST(Separator, OneSampleInputGivesOneSamplePlanes) {
  auto created = Separator::create({0.5f}, {-0.25f}, 44100, 35, false);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(created.value().totalSteps(), 8u);  // T = 4
  EXPECT_EQ(created.value().advance(24), 100.0f);
  for (unsigned plane = 0; plane < planeCount; ++plane) EXPECT_EQ(created.value().take(plane).size(), 1u);
}

TEST(Separator, DigitalSilenceStaysSilent) {
  const auto p = separate(std::vector<float>(20000, 0.0f), std::vector<float>(20000, 0.0f));
  EXPECT_EQ(p.mode, ChannelMode::left);
  for (const auto* plane : {&p.bass, &p.noBassLeft, &p.noBassRight, &p.kick}) {
    ASSERT_EQ(plane->size(), 20000u);
    EXPECT_EQ(energy(*plane), 0.0);
  }
}

TEST(Separator, ChannelModeFollowsTheLowBand) {
  const std::size_t length = 44100;
  const auto tone = testing::sine(length, 80, 44100);
  const auto scaled = [&](float gain) {
    auto out = tone;
    for (auto& x : out) x *= gain;
    return out;
  };
  struct Case {
    const char* name;
    float leftGain, rightGain;
    ChannelMode mode;
  };
  // Channels that disagree are read as their plain mean (wide): the one mono bass subtracted from both leaves
  // the least of it behind that way, where one channel alone would be put, inverted, into the other. A low band
  // in opposite phase is not a bass (it would vanish in mono), so its side is suppressed as in the mid mode.
  for (const Case c : {Case{"identical", 1, 1, ChannelMode::mid}, Case{"panned but correlated", 1, 0.7f, ChannelMode::mid},
                       Case{"opposite polarity, tie", 1, -1, ChannelMode::mid},
                       Case{"opposite polarity, right louder", -0.5f, 1, ChannelMode::mid},
                       Case{"opposite polarity, left louder", 1, -0.5f, ChannelMode::mid},
                       Case{"right silent", 1, 0, ChannelMode::wide}, Case{"left silent", 0, 1, ChannelMode::wide}}) {
    SCOPED_TRACE(c.name);
    const auto p = separate(scaled(c.leftGain), scaled(c.rightGain));
    EXPECT_EQ(p.mode, c.mode);
  }
}

TEST(Separator, AStereoBassIsTakenFromBothChannels) {
  // A bass whose channels do not correlate (a stereo synth, a panned or widened part): the bass is their mean,
  // taken whole, and the no-bass planes keep only what differs between the channels.
  const std::size_t n = 3 * 44100;
  struct Case {
    const char* name;
    double rightPhase;  // radians
    float rightGain;
  };
  for (const Case c : {Case{"quarter period apart", std::numbers::pi / 2, 1.0f}, Case{"panned hard left", 0.0, 0.0f},
                       Case{"a sixth of a period apart, uneven", std::numbers::pi / 3, 0.4f}}) {
    SCOPED_TRACE(c.name);
    std::vector<float> left(n), right(n), mean(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double w = 2 * std::numbers::pi * 70.0 * static_cast<double>(i) / 44100.0;
      left[i] = static_cast<float>(0.5 * std::sin(w));
      right[i] = static_cast<float>(c.rightGain * 0.5 * std::sin(w + c.rightPhase));
      mean[i] = (left[i] + right[i]) / 2.0f;
    }
    const auto p = separate(left, right);
    const std::size_t from = 44100, to = 2 * 44100;  // away from the ramps at the ends
    double error = 0;
    for (std::size_t i = from; i < to; ++i) error += std::pow(static_cast<double>(p.bass[i]) - mean[i], 2);
    EXPECT_LT(error, 0.05 * energy(mean, from, to));
    // No mono signal taken from both channels leaves less than half their difference behind.
    double difference = 0;
    for (std::size_t i = from; i < to; ++i) difference += std::pow(static_cast<double>(left[i]) - right[i], 2) / 2;
    EXPECT_LT(energy(p.noBassLeft, from, to) + energy(p.noBassRight, from, to), 1.1 * difference);
  }
}

TEST(Separator, IdenticalChannelsGiveTheMidSignalBack) {
  // S = 0, so the mid source is the input itself: the no-bass planes are equal and a sustained
  // low tone goes almost whole into the bass.
  const auto tone = testing::sine(3 * 44100, 80, 44100);
  const auto p = separate(tone, tone);
  ASSERT_EQ(p.mode, ChannelMode::mid);
  EXPECT_EQ(p.noBassLeft, p.noBassRight);
  const std::size_t from = 44100, to = 2 * 44100;  // away from the ramps at the ends
  EXPECT_GT(energy(p.bass, from, to), 0.8 * energy(tone, from, to));
  EXPECT_LT(energy(p.noBassLeft, from, to), 0.05 * energy(tone, from, to));
  for (std::size_t n = 0; n < tone.size(); ++n) ASSERT_NEAR(p.bass[n] + p.noBassLeft[n], tone[n], 1e-6f) << n;
}

TEST(Separator, EachBandGoesWhereItBelongs) {
  // Sustained tones are harmonic (bass where the band weight lets them), short bursts are
  // percussive (kick, but only from 40..130 Hz). Energies relative to the input.
  struct Case {
    const char* name;
    std::vector<float> signal;
    double bassMin, bassMax, kickMin, kickMax;
  };
  const std::size_t n = 3 * 44100;
  const Case cases[] = {
      {"sustained 60 Hz", testing::sine(n, 60, 44100), 0.8, 1.0, 0.0, 0.02},
      {"sustained 25 Hz (under the high-pass)", testing::sine(n, 25, 44100), 0.0, 0.1, 0.0, 0.02},
      {"sustained 300 Hz (shelf)", testing::sine(n, 300, 44100), 0.1, 0.5, 0.0, 1e-4},
      {"sustained 1 kHz (above the low bins)", testing::sine(n, 1000, 44100), 0.0, 1e-6, 0.0, 1e-5},
      {"60 Hz bursts", testing::bursts(n, 60, 44100, 0.03, 0.5), 0.0, 0.2, 0.2, 1.0},
      {"90 Hz bursts", testing::bursts(n, 90, 44100, 0.03, 0.5), 0.0, 0.2, 0.2, 1.0},
      {"1 kHz bursts", testing::bursts(n, 1000, 44100, 0.03, 0.5), 0.0, 1e-6, 0.0, 1e-5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = separate(c.signal, c.signal);
    const double e = energy(c.signal);
    EXPECT_GE(energy(p.bass) / e, c.bassMin);
    EXPECT_LE(energy(p.bass) / e, c.bassMax);
    EXPECT_GE(energy(p.kick) / e, c.kickMin);
    EXPECT_LE(energy(p.kick) / e, c.kickMax);
  }
}

TEST(Separator, KickOnlySkipsTheBass) {
  const auto left = testing::bursts(44100, 60, 44100, 0.03, 0.5);
  const auto full = separate(left, left);
  const auto kickOnly = separate(left, left, 44100, 35, true);
  EXPECT_TRUE(kickOnly.bass.empty());
  EXPECT_EQ(kickOnly.noBassLeft, left);
  EXPECT_EQ(kickOnly.noBassRight, left);
  EXPECT_EQ(kickOnly.kick, full.kick);
}

TEST(Separator, BassBandWeights) {
  const float u = 44100.0f / 4096.0f;
  const auto w = bassBandWeights(u, 56, 40.0f);
  struct Case {
    std::size_t bin;
    float weight;
  };
  // f = bin · 10.77 Hz: 0 under 30 Hz, 1 from 40 to 180 Hz, the -8 dB shelf from 400 Hz, 0 from 520 Hz.
  for (const Case c : {Case{0, 0.0f}, Case{2, 0.0f}, Case{4, 1.0f}, Case{16, 1.0f}, Case{37, 0.39810717f}, Case{49, 0.0f},
                       Case{55, 0.0f}}) {
    EXPECT_NEAR(w[c.bin], c.weight, 1e-4f) << c.bin;
  }
  EXPECT_GT(w[3], 0.0f);  // 32.3 Hz: on the high-pass ramp
  EXPECT_LT(w[3], 1.0f);
  for (std::size_t k = 17; k < 49; ++k) EXPECT_LE(w[k], w[k - 1]) << k;
}

TEST(Separator, PlaybackFadeIsARaisedCosine) {
  const auto fade = playbackFade();
  EXPECT_EQ(fade[0], 0.0f);
  EXPECT_EQ(fade[32], 1.0f);
  EXPECT_NEAR(fade[16], 0.5f, 1e-7f);
  for (std::size_t i = 1; i < fadePoints; ++i) {
    EXPECT_GT(fade[i], fade[i - 1]);
    EXPECT_NEAR(fade[i] + fade[32 - i], 1.0f, 1e-6f);
  }
}

TEST(Separator, AnAntiPhasePartBesideACentredBassStaysInTheBacking) {
  // A centred bass tone under a louder low part in opposite phase between the channels (a widened synth): the
  // plain mean of the channels would keep the part wherever its two sides differ in level.
  const std::size_t n = 3 * 44100;
  struct Case {
    const char* name;
    double partHz;
    float partLeft, partRight;
  };
  for (const Case c : {Case{"louder on the left", 130.0, 0.8f, -0.5f}, Case{"louder on the right", 145.0, -0.3f, 0.6f},
                       Case{"below the bass", 38.0, 0.7f, -0.4f}}) {
    SCOPED_TRACE(c.name);
    const auto bass = testing::sine(n, 70.0, 44100, 0.2), part = testing::sine(n, c.partHz, 44100, 1.0);
    std::vector<float> left(n), right(n);
    for (std::size_t i = 0; i < n; ++i) {
      left[i] = bass[i] + c.partLeft * part[i];
      right[i] = bass[i] + c.partRight * part[i];
    }
    const auto p = separate(left, right);
    const std::size_t from = 44100, to = 2 * 44100;  // away from the ramps at the ends
    double error = 0, errorLeft = 0, errorRight = 0, partEnergy = 0;
    for (std::size_t i = from; i < to; ++i) {
      error += std::pow(static_cast<double>(p.bass[i]) - bass[i], 2);
      errorLeft += std::pow(static_cast<double>(p.noBassLeft[i]) - c.partLeft * part[i], 2);
      errorRight += std::pow(static_cast<double>(p.noBassRight[i]) - c.partRight * part[i], 2);
      partEnergy += std::pow(static_cast<double>(part[i]), 2);
    }
    EXPECT_LT(error, 0.05 * energy(bass, from, to));
    EXPECT_LT(errorLeft, 0.05 * c.partLeft * c.partLeft * partEnergy);
    EXPECT_LT(errorRight, 0.05 * c.partRight * c.partRight * partEnergy);
  }
}

}  // namespace
}  // namespace varnok::engine
