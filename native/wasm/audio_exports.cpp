/*
 * Implements the WAV-block entries of the C ABI over varnok::audio::Resampler and pcmToFloat. An
 * opaque VarnokResampler handle wraps one Resampler. varnok_resampler_span tells the caller which
 * input frames an output range reads; varnok_wav_block then converts those bytes into planar
 * floats and resamples each channel into the caller's buffer. Each entry except free runs inside
 * the barrier, so an exception becomes a null handle or varnok_failed.
 */
#include "audio_exports.h"

#include <cmath>

#include "audio/resampler.h"

struct VarnokResampler {
  varnok::audio::Resampler resampler;
};

namespace {

// Frame positions travel as doubles (a file of 300 s at 192 kHz fits 2^53 many times over).
bool isFrame(double x) { return std::isfinite(x) && x == std::floor(x) && std::abs(x) < 0x1p40; }

}  // namespace

extern "C" {

VARNOK_EXPORT(varnok_resampler_create)
VarnokResampler* varnok_resampler_create(std::uint32_t from, std::uint32_t to) {
  return varnok::abi::barrier<VarnokResampler*>(nullptr, [&]() -> VarnokResampler* {
    // The handle is built even for an unsupported pair; when usable() is false it is deleted and
    // null is returned, so callers never hold a handle that cannot process.
    auto* made = new VarnokResampler{varnok::audio::Resampler(from, to)};
    if (made->resampler.usable()) return made;
    delete made;
    return nullptr;
  });
}

VARNOK_EXPORT(varnok_resampler_free)
void varnok_resampler_free(VarnokResampler* resampler) { delete resampler; }

VARNOK_EXPORT(varnok_resampler_span)
std::int32_t varnok_resampler_span(const VarnokResampler* resampler, double outFirst, std::int32_t count, double* span) {
  return varnok::abi::guarded([&]() -> std::int32_t {
    if (resampler == nullptr || span == nullptr || !isFrame(outFirst) || count < 0) return varnok_bad_argument;
    const auto first = static_cast<std::int64_t>(outFirst);
    span[0] = static_cast<double>(resampler->resampler.inputFirst(first));
    // The int64 and size_t casts run only after the check above has accepted outFirst and count.
    span[1] = static_cast<double>(resampler->resampler.inputLast(first, static_cast<std::size_t>(count)));
    return varnok_ok;
  });
}

VARNOK_EXPORT(varnok_wav_block)
std::int32_t varnok_wav_block(const VarnokResampler* resampler, const std::uint8_t* bytes, std::int32_t frames,
                              std::int32_t channels, std::int32_t bits, std::int32_t isFloat, double inputStart,
                              double outFirst, std::int32_t count, float* scratch, float* out) {
  return varnok::abi::guarded([&]() -> std::int32_t {
    if ((bytes == nullptr && frames > 0) || frames < 0 || count < 0 || out == nullptr || channels < 1 || channels > 2 ||
        !isFrame(inputStart) || !isFrame(outFirst))
      return varnok_bad_argument;
    const auto n = static_cast<std::size_t>(frames), c = static_cast<std::size_t>(channels);
    if (resampler == nullptr) {
      // Without resampling, output frames are input frames. out must hold channels × frames
      // floats, with channel 1 at out + frames.
      if (count != frames) return varnok_bad_argument;
      float* planar[2] = {out, out + n};
      return varnok::audio::pcmToFloat(bytes, n, c, static_cast<unsigned>(bits), isFloat != 0, planar) ? count
                                                                                                          : varnok_bad_argument;
    }
    if (scratch == nullptr && frames > 0) return varnok_bad_argument;
    // Scratch holds the decoded input planes; for mono, planar[1] is never read.
    float* planar[2] = {scratch, scratch + n};
    if (!varnok::audio::pcmToFloat(bytes, n, c, static_cast<unsigned>(bits), isFloat != 0, planar)) return varnok_bad_argument;
    // Each channel is resampled from its own scratch plane into out at k·count, with input frames
    // outside [inputStart, inputStart + frames) treated as silence.
    for (std::size_t k = 0; k < c; ++k)
      resampler->resampler.process(planar[k], static_cast<std::int64_t>(inputStart), n, static_cast<std::int64_t>(outFirst),
                                   static_cast<std::size_t>(count), out + k * static_cast<std::size_t>(count));
    return count;
  });
}
}
