/*
 * Tests the rate converter and the PCM-to-float conversion. Signals are closures of time that
 * `sample` evaluates at one rate, so an output can be compared with the same signal evaluated at
 * the target rate. The seam test converts one buffer whole and then in random blocks, giving each
 * block only the input window that `inputFirst`/`inputLast` report, and compares the two bytewise.
 * The PCM test feeds one and two little-endian stereo frames per layout and checks the planar
 * floats and the rejected formats.
 */
#include "audio/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <vector>

namespace varnok::audio {
namespace {

using Signal = std::function<double(double)>;  // a band-limited signal of time in seconds

// A linear sweep from 20 Hz to `top` over `seconds`, at amplitude 0.5.
Signal sweep(double top, double seconds) {
  // Phase is the integral of the instantaneous frequency 20 + (top − 20)·t/seconds, so the sweep
  // reaches `top` exactly at t = seconds.
  return [=](double t) {
    const double phase = 20.0 * t + (top - 20.0) * t * t / (2 * seconds);
    return 0.5 * std::sin(2 * std::numbers::pi * phase);
  };
}

// White noise limited to 20 Hz .. top: 96 sines of random frequency and phase, equal amplitude, RMS 0.25.
Signal noise(double top, std::uint32_t seed) {
  std::vector<double> hz, phase;
  for (int i = 0; i < 96; ++i) {
    // A linear congruential step; the same seed always yields the same sines, keeping failures
    // reproducible.
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits times 2^-24 give a fraction in [0, 1), placing each frequency in 20 Hz ..
    // top.
    hz.push_back(20.0 + (top - 20.0) * (seed >> 8) * 0x1p-24);
    seed = seed * 1664525u + 1013904223u;
    phase.push_back(2 * std::numbers::pi * (seed >> 8) * 0x1p-24);
  }
  return [=](double t) {
    double sum = 0;
    for (std::size_t i = 0; i < hz.size(); ++i) sum += std::sin(2 * std::numbers::pi * hz[i] * t + phase[i]);
    // Ninety-six unit sines have a combined RMS of √48 ≈ 6.93, and 6.93 × 0.036 ≈ 0.249.
    return 0.036 * sum;  // RMS 0.25
  };
}

std::vector<float> sample(const Signal& x, std::uint32_t rate, std::size_t frames) {
  std::vector<float> out(frames);
  // Frame n is the signal at n / rate seconds, rounded to float.
  for (std::size_t n = 0; n < frames; ++n) out[n] = static_cast<float>(x(static_cast<double>(n) / rate));
  return out;
}

// Converted at 44.1 ↔ 48 kHz and 22.05 → 44.1 kHz, a sweep and band-limited noise up to 0.35 of the
// lower rate come out within 1.5e-4 (-70 dB under the noise's RMS) of the same signals sampled at the new rate (away from the ends,
// where the input stops).
TEST(Resampler, MatchesTheSignalSampledAtTheNewRate) {
  struct Pair {
    std::uint32_t from, to;
  };
  const double seconds = 1.5;
  double worst = 0;
  for (const Pair pair : {Pair{44100, 48000}, Pair{48000, 44100}, Pair{22050, 44100}}) {
    // For 44.1 ↔ 48 kHz the top is 0.35 × 44100 = 15435 Hz, safely under both Nyquist limits.
    const double top = 0.35 * std::min(pair.from, pair.to);
    const Resampler resampler(pair.from, pair.to);
    ASSERT_TRUE(resampler.usable());
    // The noise is seeded with the source rate, so each pair gets a different set of sines.
    for (const auto& [name, signal] : {std::pair{"sweep", sweep(top, seconds)}, std::pair{"noise", noise(top, pair.from)}}) {
      SCOPED_TRACE(::testing::Message() << pair.from << " -> " << pair.to << " " << name);
      const auto input = sample(signal, pair.from, static_cast<std::size_t>(seconds * pair.from));
      const auto frames = static_cast<std::size_t>(seconds * pair.to);
      std::vector<float> out(frames);
      resampler.process(input.data(), 0, input.size(), 0, frames, out.data());
      double error = 0;
      // Output frames within twice the filter length, scaled to output frames, of either end are
      // skipped, since the kernel there reaches past the input.
      const std::size_t margin = 2 * resampler.taps() * pair.to / pair.from + 2;
      for (std::size_t j = margin; j + margin < frames; ++j)
        error = std::max(error, std::abs(out[j] - signal(static_cast<double>(j) / pair.to)));
      EXPECT_LT(error, 1.5e-4);
      worst = std::max(worst, error);
    }
  }
  // The worst error over all pairs and signals is recorded as a test property.
  RecordProperty("worst_error", std::to_string(worst));
}

// Blocks read one by one, each with only the input frames it needs, equal the whole conversion
// bit for bit, and silence stays silence.
TEST(Resampler, BlocksJoinWithoutASeam) {
  for (const auto& [from, to] : {std::pair{48000u, 44100u}, std::pair{44100u, 48000u}, std::pair{22050u, 44100u}, std::pair{8000u, 44100u}}) {
    SCOPED_TRACE(::testing::Message() << from << " -> " << to);
    const Resampler resampler(from, to);
    const auto input = sample(noise(0.4 * std::min(from, to), 7), from, from);
    // One second of input gives round(from × to / from) output frames, e.g. 44100 for 48 → 44.1
    // kHz.
    const std::size_t frames = static_cast<std::size_t>(std::llround(static_cast<double>(input.size()) * to / from));
    std::vector<float> whole(frames), blocks(frames);
    resampler.process(input.data(), 0, input.size(), 0, frames, whole.data());
    std::uint32_t seed = 3;
    for (std::size_t at = 0; at < frames;) {
      seed = seed * 1664525u + 1013904223u;
      // A random block length of 1..5000 frames, cut to what remains.
      const std::size_t count = std::min<std::size_t>(frames - at, 1 + (seed >> 8) % 5000);
      // The needed input window is clamped to the buffer; `std::max(a, b)` keeps the slice valid
      // when the window is empty.
      const std::int64_t a = std::max<std::int64_t>(0, resampler.inputFirst(static_cast<std::int64_t>(at)));
      const std::int64_t b = std::min<std::int64_t>(static_cast<std::int64_t>(input.size()),
                                                    resampler.inputLast(static_cast<std::int64_t>(at), count));
      const std::vector<float> part(input.begin() + a, input.begin() + std::max(a, b));
      resampler.process(part.data(), a, part.size(), static_cast<std::int64_t>(at), count, blocks.data() + at);
      at += count;
    }
    EXPECT_EQ(std::memcmp(whole.data(), blocks.data(), frames * sizeof(float)), 0);
    const std::vector<float> zeros(1000, 0.0f);
    // Prefilled with 1.0, so any frame left unwritten also fails the silence check.
    std::vector<float> quiet(900, 1.0f);
    resampler.process(zeros.data(), 0, zeros.size(), 0, quiet.size(), quiet.data());
    EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](float v) { return v == 0.0f; }));
  }
  // Rates with no small ratio, or a reduction beyond the filter's reach, are declined.
  EXPECT_FALSE(Resampler(44101, 48000).usable());
  EXPECT_FALSE(Resampler(192000, 8000).usable());
  // A zero rate must be declined, not divide by zero.
  EXPECT_FALSE(Resampler(0, 48000).usable());
}

// Unsigned 8-bit is centred at 0x80; for integer layouts the expected values divide negatives by
// 2^(bits−1) and positives by 2^(bits−1) − 1, so both extremes reach exactly ±1.
TEST(Pcm, EveryLayoutScalesAsThePlatformDecoders) {
  struct Case {
    const char* name;
    unsigned bits;
    bool isFloat;
    std::vector<std::uint8_t> frame;  // one stereo frame, little-endian
    float left, right;
  };
  const Case cases[] = {
      {"8-bit", 8, false, {0x00, 0xff}, -1.0f, 1.0f},
      {"8-bit centre", 8, false, {0x80, 0xc0}, 0.0f, static_cast<float>(64.0 / 127)},
      {"16-bit", 16, false, {0x00, 0x80, 0xff, 0x7f}, -1.0f, 1.0f},
      {"16-bit small", 16, false, {0x01, 0x00, 0xff, 0xff}, static_cast<float>(1.0 / 32767), static_cast<float>(-1.0 / 32768)},
      {"24-bit", 24, false, {0x00, 0x00, 0x80, 0xff, 0xff, 0x7f}, -1.0f, 1.0f},
      {"24-bit small", 24, false, {0x00, 0x00, 0x40, 0xff, 0xff, 0xff}, static_cast<float>(4194304.0 / 8388607), static_cast<float>(-1.0 / 8388608)},
      {"32-bit", 32, false, {0x00, 0x00, 0x00, 0x80, 0xff, 0xff, 0xff, 0x7f}, -1.0f, 1.0f},
      {"float", 32, true, {0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x80, 0xbf}, 0.5f, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    float left[2] = {9, 9}, right[2] = {9, 9};
    float* planar[] = {left, right};
    // Two copies of the frame check that the second frame is read at the right stride.
    std::vector<std::uint8_t> two = c.frame;
    two.insert(two.end(), c.frame.begin(), c.frame.end());
    ASSERT_TRUE(pcmToFloat(two.data(), 2, 2, c.bits, c.isFloat, planar));
    EXPECT_EQ(left[0], c.left);
    EXPECT_EQ(right[0], c.right);
    EXPECT_EQ(left[1], c.left);
    float mono[1] = {9};
    float* one[] = {mono};
    ASSERT_TRUE(pcmToFloat(c.frame.data(), 1, 1, c.bits, c.isFloat, one));
    EXPECT_EQ(mono[0], c.left);
  }
  float sink[1];
  // One shared sink suffices because every call here is expected to fail.
  float* planar[] = {sink, sink, sink};
  const std::uint8_t bytes[8] = {};
  // Three channels, a 12-bit width and a 16-bit float layout are each expected to be rejected.
  EXPECT_FALSE(pcmToFloat(bytes, 1, 3, 16, false, planar));
  EXPECT_FALSE(pcmToFloat(bytes, 1, 1, 12, false, planar));
  EXPECT_FALSE(pcmToFloat(bytes, 1, 1, 16, true, planar));
}

}  // namespace
}  // namespace varnok::audio
