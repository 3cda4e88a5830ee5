/*
 * Decodes any file libsndfile opens into a left/right float pair, resamples both channels to a
 * target rate, trims them to the engine's length limit and writes 32-bit float WAVs. readStereo
 * checks the header with headerRefusal before it decodes anything, then reads in fixed blocks.
 * resample and trimToEngineLimit work on a StereoAudio such as the one readStereo returns.
 * writeFloatWav interleaves per-channel spans back into blocks. Both opened handles are held by
 * Sndfile, so every early return closes the file.
 */
#include "separate_audio.h"

#include "audio_file.h"

#include <sndfile.h>

#include <cmath>
#include <memory>
#include <string>

namespace varnok::cli {
namespace {

// Deleter for unique_ptr, so sf_close runs on every return path; unique_ptr does not call it for a
// null handle.
struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

}  // namespace

Result<StereoAudio> readStereo(const std::filesystem::path& path) {
  SF_INFO info{};
  Sndfile file(sf_open(path.c_str(), SFM_READ, &info));
  // sf_open gives null on failure, and sf_strerror(nullptr) reports the error libsndfile recorded
  // for that failed open.
  if (!file) return Failure{"cannot read " + path.string() + ": " + sf_strerror(nullptr)};
  if (info.channels < 1) return Failure{"cannot read " + path.string() + ": no audio in it"};
  // The length and rate limits are judged from the header alone, so an unacceptable file fails
  // before any sample is decoded.
  if (auto refusal = headerRefusal(path.string(), info.frames, info.samplerate)) return Failure{std::move(*refusal)};

  const auto frames = static_cast<std::size_t>(info.frames);
  const auto channels = static_cast<std::size_t>(info.channels);
  StereoAudio audio;
  audio.rate = static_cast<std::uint32_t>(info.samplerate);

  // Read in blocks so a long song never needs a second full-size interleaved copy, and kept as it
  // arrives: the header's claim sizes nothing, so a short file claiming a long one costs what it holds.
  constexpr std::size_t block = 16384;
  // One buffer of 16384 frames times the channel count, reused for every read.
  std::vector<float> interleaved(block * channels);
  std::size_t done = 0;
  while (done < frames) {
    const auto want = static_cast<sf_count_t>(std::min(block, frames - done));
    const sf_count_t got = sf_readf_float(file.get(), interleaved.data(), want);
    // A zero or negative count ends the loop, and the frame check after it reports the shortfall.
    if (got <= 0) break;
    for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
      const float l = interleaved[i * channels];
      // channels - 1 is the last channel. For mono it is 0, so left and right get the same sample;
      // for three channels it is index 2.
      const float r = interleaved[i * channels + channels - 1];
      audio.left.push_back(std::isfinite(l) ? l : 0.0f);
      audio.right.push_back(std::isfinite(r) ? r : 0.0f);
    }
    done += static_cast<std::size_t>(got);
  }
  // done counts only frames actually read, so a header claiming more frames than the file holds
  // fails here.
  if (done != frames) return Failure{"cannot read " + path.string() + ": the file ends early"};
  return audio;
}

Result<StereoAudio> resample(StereoAudio audio, std::uint32_t rate) {
  // Empty audio has no samples to convert, so it is only relabelled with the new rate.
  if (audio.rate == rate || audio.left.empty()) {
    audio.rate = rate;
    return audio;
  }
  // The expected length is rounded to the nearest frame. 48000 frames from 48000 Hz to 44100 Hz
  // give 44100, and 1 frame from 22050 Hz to 44100 Hz gives 2.
  const auto outFrames = static_cast<std::size_t>(std::llround(static_cast<double>(audio.left.size()) *
                                                              static_cast<double>(rate) / static_cast<double>(audio.rate)));
  auto left = resample(audio.left, audio.rate, rate);
  auto right = resample(audio.right, audio.rate, rate);
  if (!left || !right) return Failure{"cannot resample to " + std::to_string(rate) + " Hz"};
  StereoAudio out;
  out.rate = rate;
  out.left = std::move(*left);
  out.right = std::move(*right);
  // The resampler may stop a frame short of the rounded length; the tail stays silent.
  out.left.resize(outFrames);
  // Resizing both channels to the same count keeps them equal in length even if the two resampler
  // calls returned different sizes.
  out.right.resize(outFrames);
  return out;
}

void trimToEngineLimit(StereoAudio& audio) {
  // Whole seconds times the rate. A 300-second limit at 1000 Hz gives 300000 frames.
  const auto frames = static_cast<std::size_t>(maxDurationSeconds) * audio.rate;
  // Only longer channels are cut; a shorter one is left as it is and never padded.
  if (audio.left.size() > frames) audio.left.resize(frames);
  if (audio.right.size() > frames) audio.right.resize(frames);
}

Result<bool> writeFloatWav(const std::filesystem::path& path, std::span<const std::span<const float>> channels,
                           std::uint32_t rate) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  // One WAV channel per span. The frame count comes from the first span, so every span must be at
  // least that long.
  info.channels = static_cast<int>(channels.size());
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  Sndfile file(sf_open(path.c_str(), SFM_WRITE, &info));
  if (!file) return Failure{"cannot write " + path.string() + ": " + sf_strerror(nullptr)};
  // A PEAK chunk carries the time of writing, so two identical runs would differ byte for byte.
  sf_command(file.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

  // No spans means no frames, and only the header is written.
  const std::size_t frames = channels.empty() ? 0 : channels[0].size();
  constexpr std::size_t block = 16384;
  std::vector<float> interleaved(block * channels.size());
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(block, frames - done);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t c = 0; c < channels.size(); ++c) interleaved[i * channels.size() + c] = channels[c][done + i];
    // A short write counts as a failure; since the file is open, its own handle supplies the error
    // text.
    if (sf_writef_float(file.get(), interleaved.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n))
      return Failure{"cannot write " + path.string() + ": " + sf_strerror(file.get())};
    done += n;
  }
  return true;
}

}  // namespace varnok::cli
