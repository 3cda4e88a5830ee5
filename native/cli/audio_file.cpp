#include "audio_file.h"

#include <sndfile.h>
#include <soxr.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

namespace varnok::cli {

namespace {

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

}  // namespace

std::vector<float> resample(const std::vector<float>& x, double from, double to) {
  if (from == to || x.empty()) return x;
  std::vector<float> out(static_cast<std::size_t>(std::ceil(static_cast<double>(x.size()) * to / from)) + 16);
  std::size_t done = 0;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  if (soxr_oneshot(from, to, 1, x.data(), x.size(), nullptr, out.data(), out.size(), &done, &io, &quality, nullptr))
    return {};
  // The exact length the decoded duration implies, so sample counts agree with the page's decoder.
  out.resize(std::min(done, static_cast<std::size_t>(std::llround(static_cast<double>(x.size()) * to / from))));
  return out;
}

std::variant<Audio, std::string> readAudio(const std::string& path, double rate) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) return "cannot read \"" + path + "\": " + sf_strerror(nullptr);
  if (info.channels < 1 || info.channels > 2)
    return "\"" + path + "\" has " + std::to_string(info.channels) + " channels; only mono and stereo are accepted";
  if (info.samplerate <= 0 || info.frames < 0) return "\"" + path + "\" has no usable sample rate";
  const double seconds = static_cast<double>(info.frames) / info.samplerate;
  if (seconds > maxDurationSeconds + durationTolerance) {
    char length[32];
    std::snprintf(length, sizeof length, "%.1f", seconds);
    return "\"" + path + "\" is " + length + " s long; at most 300 s are accepted";
  }
  const auto frames = static_cast<std::size_t>(info.frames);
  std::vector<float> interleaved(frames * static_cast<std::size_t>(info.channels));
  const sf_count_t got = sf_readf_float(file.get(), interleaved.data(), info.frames);
  if (got < 0) return "cannot decode \"" + path + "\"";
  Audio audio;
  audio.rate = rate;
  for (int c = 0; c < info.channels; ++c) {
    std::vector<float> channel(static_cast<std::size_t>(got));
    for (std::size_t i = 0; i < channel.size(); ++i) channel[i] = interleaved[i * static_cast<std::size_t>(info.channels) + static_cast<std::size_t>(c)];
    std::vector<float> resampled = resample(channel, info.samplerate, rate);
    // An empty result from a non-empty channel is a resampler failure, not silence.
    if (resampled.empty() && !channel.empty()) return "cannot resample \"" + path + "\"";
    audio.channels.push_back(std::move(resampled));
  }
  return audio;
}

}  // namespace varnok::cli
