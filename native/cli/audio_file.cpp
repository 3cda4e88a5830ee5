#include "audio_file.h"

#include <sndfile.h>
#include <soxr.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <utility>

namespace varnok::cli {

namespace {

constexpr std::size_t readBlockFrames = 16384;

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

// One channel of interleaved frames, so a block is appended to a channel in one copy, without
// first zeroing the room it goes into.
struct ChannelOf {
  using iterator_category = std::forward_iterator_tag;
  using value_type = float;
  using difference_type = std::ptrdiff_t;
  using pointer = const float*;
  using reference = const float&;
  const float* at;
  std::ptrdiff_t step;
  reference operator*() const { return *at; }
  ChannelOf& operator++() {
    at += step;
    return *this;
  }
  ChannelOf operator++(int) {
    ChannelOf before = *this;
    at += step;
    return before;
  }
  bool operator==(const ChannelOf& other) const { return at == other.at; }
};

// Asks the kernel to back a channel's reserved room with huge pages where it can: a five-minute
// channel is thousands of small pages, and each first touch is a fault that costs more than the
// copy that causes it.
void preferHugePages(const std::vector<float>& channel) {
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(channel.data());
  const std::uintptr_t end = begin + channel.capacity() * sizeof(float);
  const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
  const std::uintptr_t last = end & ~(huge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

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

namespace {

struct SoxrDeleter {
  void operator()(soxr_t resampler) const { soxr_delete(resampler); }
};

// The analysis rate of 8 kHz looks at nothing above 4 kHz and at nothing quieter than some 60 dB
// below the loudest note, so a 16-bit medium-quality filter serves it at a third of the work;
// higher target rates keep the 20-bit filter.
soxr_quality_spec_t qualityFor(double rate) { return soxr_quality_spec(rate <= 8000 ? SOXR_MQ : SOXR_HQ, 0); }

}  // namespace

std::variant<Audio, std::string> readAudio(const std::string& path, double rate) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) return "cannot read \"" + path + "\": " + sf_strerror(nullptr);
  if (info.channels < 1 || info.channels > 2)
    return "\"" + path + "\" has " + std::to_string(info.channels) + " channels; only mono and stereo are accepted";
  if (auto refusal = headerRefusal(path, info.frames, info.samplerate)) return std::move(*refusal);
  // Read in blocks and kept as it arrives: the header's claim sizes nothing, so a short file
  // claiming a long one costs what it holds. Each block goes straight into the channels at the
  // wanted rate (through one streaming resampler for both channels when the rates differ), so the
  // file's own rate is never held whole and nothing is copied twice.
  const auto frames = static_cast<std::size_t>(info.frames);
  const auto width = static_cast<std::size_t>(info.channels);
  const double from = info.samplerate;
  std::unique_ptr<soxr, SoxrDeleter> resampler;
  if (from != rate) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = qualityFor(rate);
    soxr_error_t error = nullptr;
    resampler.reset(soxr_create(from, rate, static_cast<unsigned>(width), &error, &io, &quality, nullptr));
    if (error != nullptr || !resampler) return "cannot resample \"" + path + "\"";
  }
  Audio audio;
  audio.rate = rate;
  audio.channels.resize(width);
  // Address space for the length the header claims (at most five minutes, checked above), so the
  // channels never move while they grow. Reserved pages cost nothing until written: a header that
  // claims more than the file holds still costs only what is read.
  const auto expected = static_cast<std::size_t>(std::ceil(static_cast<double>(frames) * rate / from)) + 64;
  for (std::vector<float>& channel : audio.channels) {
    channel.reserve(expected);
    preferHugePages(channel);
  }
  std::vector<float> interleaved(readBlockFrames * width);
  // Room for one block's output per channel (plus the filter's flush at the end).
  const auto outBlock = static_cast<std::size_t>(std::ceil(static_cast<double>(readBlockFrames) * rate / from)) + 64;
  std::vector<float> split(resampler ? outBlock * width : 0);
  std::size_t read = 0;
  // Resamples `count` interleaved frames (0 with a null input flushes) and appends what comes out.
  const auto resampleInto = [&](const float* in, std::size_t count) -> bool {
    for (;;) {
      std::array<float*, 2> outs{split.data(), split.data() + outBlock};
      std::size_t used = 0, made = 0;
      if (soxr_process(resampler.get(), in, count, &used, outs.data(), outBlock, &made) != nullptr) return false;
      for (std::size_t c = 0; c < width; ++c) audio.channels[c].insert(audio.channels[c].end(), outs[c], outs[c] + made);
      if (in != nullptr) {
        in += used * width;
        count -= used;
        if (count == 0) return true;
      } else if (made == 0) {
        return true;
      }
    }
  };
  while (read < frames) {
    const auto want = static_cast<sf_count_t>(std::min(readBlockFrames, frames - read));
    const sf_count_t got = sf_readf_float(file.get(), interleaved.data(), want);
    if (got < 0) return "cannot decode \"" + path + "\"";
    if (got == 0) break;
    const auto n = static_cast<std::size_t>(got);
    if (resampler) {
      if (!resampleInto(interleaved.data(), n)) return "cannot resample \"" + path + "\"";
    } else if (width == 1) {
      audio.channels[0].insert(audio.channels[0].end(), interleaved.begin(), interleaved.begin() + static_cast<std::ptrdiff_t>(n));
    } else {
      const auto step = static_cast<std::ptrdiff_t>(width);
      for (std::size_t c = 0; c < width; ++c) {
        const ChannelOf first{interleaved.data() + c, step};
        audio.channels[c].insert(audio.channels[c].end(), first, ChannelOf{first.at + n * width, step});
      }
    }
    read += n;
  }
  if (resampler) {
    if (!resampleInto(nullptr, 0)) return "cannot resample \"" + path + "\"";
    // The exact length the decoded duration implies, so sample counts agree with the page's decoder.
    const auto exact = static_cast<std::size_t>(std::llround(static_cast<double>(read) * rate / from));
    for (std::vector<float>& channel : audio.channels)
      if (channel.size() > exact) channel.resize(exact);
  }
  return audio;
}

}  // namespace varnok::cli
