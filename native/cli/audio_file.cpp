#include "audio_file.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

namespace varnok::cli {

namespace {

constexpr std::size_t readBlockFrames = 16384;

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

}  // namespace

std::optional<std::vector<float>> resample(const std::vector<float>& x, double from, double to) {
  if (from == to || x.empty()) return x;
  std::vector<float> out(static_cast<std::size_t>(std::ceil(static_cast<double>(x.size()) * to / from)) + 16);
  std::size_t done = 0;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  if (soxr_oneshot(from, to, 1, x.data(), x.size(), nullptr, out.data(), out.size(), &done, &io, &quality, nullptr))
    return std::nullopt;
  // The exact length the decoded duration implies, so sample counts agree with the page's decoder.
  out.resize(std::min(done, static_cast<std::size_t>(std::llround(static_cast<double>(x.size()) * to / from))));
  return out;
}

std::optional<std::string> headerRefusal(const std::string& path, std::int64_t frames, int sampleRate) {
  if (sampleRate <= 0 || frames < 0) return "\"" + path + "\" has no usable sample rate";
  const double seconds = static_cast<double>(frames) / sampleRate;
  if (seconds > maxDurationSeconds + durationTolerance) {
    char length[32];
    std::snprintf(length, sizeof length, "%.1f", seconds);
    return "\"" + path + "\" is " + length + " s long; at most 300 s are accepted";
  }
  return std::nullopt;
}

std::variant<Audio, std::string> readAudio(const std::string& path, double rate) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) return "cannot read \"" + path + "\": " + sf_strerror(nullptr);
  if (info.channels < 1 || info.channels > 2)
    return "\"" + path + "\" has " + std::to_string(info.channels) + " channels; only mono and stereo are accepted";
  if (auto refusal = headerRefusal(path, info.frames, info.samplerate)) return std::move(*refusal);
  // Read in blocks and kept as it arrives: the header's claim sizes nothing, so a short file
  // claiming a long one costs what it holds.
  const auto frames = static_cast<std::size_t>(info.frames);
  const auto width = static_cast<std::size_t>(info.channels);
  std::vector<std::vector<float>> decoded(width);
  std::vector<float> interleaved(readBlockFrames * width);
  for (std::size_t done = 0; done < frames;) {
    const auto want = static_cast<sf_count_t>(std::min(readBlockFrames, frames - done));
    const sf_count_t got = sf_readf_float(file.get(), interleaved.data(), want);
    if (got < 0) return "cannot decode \"" + path + "\"";
    if (got == 0) break;
    for (std::size_t c = 0; c < width; ++c)
      for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) decoded[c].push_back(interleaved[i * width + c]);
    done += static_cast<std::size_t>(got);
  }
  Audio audio;
  audio.rate = rate;
  for (const std::vector<float>& channel : decoded) {
    auto resampled = resample(channel, info.samplerate, rate);
    if (!resampled) return "cannot resample \"" + path + "\"";
    audio.channels.push_back(std::move(*resampled));
  }
  return audio;
}

}  // namespace varnok::cli
