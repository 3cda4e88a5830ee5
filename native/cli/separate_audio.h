#pragma once
// Audio files for `varnok-cli separate`: decoding through libsndfile, resampling with libsoxr and
// 32-bit float WAV output.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "engine/result.h"

namespace varnok::cli {

struct StereoAudio {
  std::vector<float> left, right;
  std::uint32_t rate = 0;
};

// Any file libsndfile reads. A mono file gives both channels the same samples; with more than two
// channels the first is left and the last is right. Non-finite samples become 0.
Result<StereoAudio> readStereo(const std::filesystem::path& path);

// Both channels at `rate`; unchanged when already there.
Result<StereoAudio> resample(StereoAudio audio, std::uint32_t rate);

// The length check lets through the 50 ms decoders may pad at the end; the engine takes five
// minutes exactly, so that padding is dropped here rather than the whole file refused.
void trimToEngineLimit(StereoAudio& audio);

// A 32-bit float WAV file of one channel per span (all of equal length).
Result<bool> writeFloatWav(const std::filesystem::path& path, std::span<const std::span<const float>> channels,
                           std::uint32_t rate);

}  // namespace varnok::cli
