#pragma once
// WAV blocks for the page's slice reader: sample bytes to planar floats and, for a file whose rate
// is not the player's, the polyphase resampler, so a block never goes through the platform decoder.
#include <cstdint>

#include "barrier.h"

extern "C" {

typedef struct VarnokResampler VarnokResampler;

// A resampler from `from` to `to` Hz for one file, or null when this pair has no filter here (the
// page then decodes such blocks itself). Every handle goes back to varnok_resampler_free.
VarnokResampler* varnok_resampler_create(std::uint32_t from, std::uint32_t to);
void varnok_resampler_free(VarnokResampler* resampler);

// The input frames [span[0], span[1]) that output frames [outFirst, outFirst + count) read.
std::int32_t varnok_resampler_span(const VarnokResampler* resampler, double outFirst, std::int32_t count, double* span);

// `frames` interleaved frames of little-endian WAV sample bytes (layout: channels, bits, isFloat)
// that are input frames [inputStart, inputStart + frames), converted into `scratch` (channels ×
// frames floats), then output frames [outFirst, outFirst + count) of each channel into `out`
// (channel c at out + c·count); input outside the given frames is silence. With a null resampler
// the bytes are only converted, into `out` (count must equal frames). Returns count or a status.
std::int32_t varnok_wav_block(const VarnokResampler* resampler, const std::uint8_t* bytes, std::int32_t frames,
                              std::int32_t channels, std::int32_t bits, std::int32_t isFloat, double inputStart,
                              double outFirst, std::int32_t count, float* scratch, float* out);
}
