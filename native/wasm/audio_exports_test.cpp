/*
 * Checks the WAV entries against the core Resampler used directly. The span and the resampled
 * block the ABI returns must match, bit for bit, what a Resampler built for the same rates
 * computes from the same decoded samples. The test also covers refused arguments, unsupported rate
 * pairs and the plain conversion path taken without a resampler.
 */
#include "audio_exports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "audio/resampler.h"

namespace {

// 16-bit stereo: the left channel a 440 Hz tone, the right one a 1 kHz tone at half level.
std::vector<std::uint8_t> stereo16(std::size_t frames, double rate) {
  // Four bytes per frame: the left then the right int16, copied in host byte order.
  std::vector<std::uint8_t> bytes(4 * frames);
  for (std::size_t n = 0; n < frames; ++n) {
    const auto l = static_cast<std::int16_t>(std::lround(16000 * std::sin(2 * M_PI * 440 * n / rate)));
    const auto r = static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * M_PI * 1000 * n / rate)));
    std::memcpy(&bytes[4 * n], &l, 2);
    std::memcpy(&bytes[4 * n + 2], &r, 2);
  }
  return bytes;
}

TEST(AudioAbi, WavBlocksAreTheCoreConversionAndRefuseBadInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 44101 to 48000 Hz has no filter, and neither does a zero source rate, so both give null.
  EXPECT_EQ(varnok_resampler_create(44101, 48000), nullptr);
  EXPECT_EQ(varnok_resampler_create(0, 48000), nullptr);
  VarnokResampler* r = varnok_resampler_create(48000, 44100);
  ASSERT_NE(r, nullptr);
  double span[2] = {};
  EXPECT_EQ(varnok_resampler_span(nullptr, 0, 10, span), varnok_bad_argument);
  EXPECT_EQ(varnok_resampler_span(r, 0.5, 10, span), varnok_bad_argument);
  EXPECT_EQ(varnok_resampler_span(r, nan, 10, span), varnok_bad_argument);
  EXPECT_EQ(varnok_resampler_span(r, 0, -1, span), varnok_bad_argument);
  // Output frames from one second in, 0.1 s long at 44100 Hz.
  ASSERT_EQ(varnok_resampler_span(r, 44100, 4410, span), varnok_ok);
  const varnok::audio::Resampler core(48000, 44100);
  EXPECT_EQ(span[0], static_cast<double>(core.inputFirst(44100)));
  EXPECT_EQ(span[1], static_cast<double>(core.inputLast(44100, 4410)));

  const auto first = static_cast<std::int64_t>(span[0]), last = static_cast<std::int64_t>(span[1]);
  const auto frames = static_cast<std::int32_t>(last - first);
  const auto bytes = stereo16(48000 * 2, 48000);
  // Points at the first input frame of the span; the 2 s of bytes cover it.
  const std::uint8_t* in = bytes.data() + 4 * first;
  std::vector<float> scratch(2 * static_cast<std::size_t>(frames)), out(2 * 4410, 9.0f);
  // Refused one at a time: 3 channels, 12 bits, a fractional inputStart, a null scratch, a null
  // out.
  EXPECT_EQ(varnok_wav_block(r, in, frames, 3, 16, 0, span[0], 44100, 4410, scratch.data(), out.data()), varnok_bad_argument);
  EXPECT_EQ(varnok_wav_block(r, in, frames, 2, 12, 0, span[0], 44100, 4410, scratch.data(), out.data()), varnok_bad_argument);
  EXPECT_EQ(varnok_wav_block(r, in, frames, 2, 16, 0, 0.25, 44100, 4410, scratch.data(), out.data()), varnok_bad_argument);
  EXPECT_EQ(varnok_wav_block(r, in, frames, 2, 16, 0, span[0], 44100, 4410, nullptr, out.data()), varnok_bad_argument);
  EXPECT_EQ(varnok_wav_block(r, in, frames, 2, 16, 0, span[0], 44100, 4410, scratch.data(), nullptr), varnok_bad_argument);
  ASSERT_EQ(varnok_wav_block(r, in, frames, 2, 16, 0, span[0], 44100, 4410, scratch.data(), out.data()), 4410);
  // Each channel is the core's conversion of its own samples.
  for (int c = 0; c < 2; ++c) {
    std::vector<float> channel(static_cast<std::size_t>(frames)), want(4410);
    for (std::int32_t n = 0; n < frames; ++n) {
      std::int16_t v;
      std::memcpy(&v, in + 4 * n + 2 * c, 2);
      // Negative samples are divided by 32768 and positive ones by 32767, so both extremes map to
      // ±1; the expected values assume this scaling.
      channel[static_cast<std::size_t>(n)] = static_cast<float>(v * (v < 0 ? 1.0 / 32768 : 1.0 / 32767));
    }
    core.process(channel.data(), first, channel.size(), 44100, 4410, want.data());
    // memcmp demands identical bits, not merely close values.
    EXPECT_EQ(std::memcmp(want.data(), out.data() + 4410 * c, 4410 * sizeof(float)), 0) << "channel " << c;
  }
  // At the file's own rate the bytes are only converted.
  std::vector<float> plain(2 * 100);
  ASSERT_EQ(varnok_wav_block(nullptr, bytes.data(), 100, 2, 16, 0, 0, 0, 100, nullptr, plain.data()), 100);
  // plain[110] is frame 10 of channel 1, the right tone; its sample is positive, so it is divided
  // by 32767.
  EXPECT_FLOAT_EQ(plain[100 + 10], static_cast<float>(std::lround(8000 * std::sin(2 * M_PI * 1000 * 10 / 48000.0)) / 32767.0));
  // Without a resampler, count must equal frames; 99 against 100 is refused.
  EXPECT_EQ(varnok_wav_block(nullptr, bytes.data(), 100, 2, 16, 0, 0, 0, 99, nullptr, plain.data()), varnok_bad_argument);
  varnok_resampler_free(r);
  // Freeing null is accepted.
  varnok_resampler_free(nullptr);
}

}  // namespace
