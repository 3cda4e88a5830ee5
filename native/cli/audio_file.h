#pragma once
// Audio files for the batch tool: decoded with libsndfile, resampled with libsoxr, refused with a
// clear message when they are unreadable, have more than two channels or run longer than 5 minutes.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace varnok::cli {

struct Audio {
  std::vector<std::vector<float>> channels;  // one or two, equal length
  double rate = 0.0;
  double duration() const { return channels.empty() ? 0.0 : static_cast<double>(channels[0].size()) / rate; }
};

// The one length limit of every command that reads audio, as the page applies it: five minutes,
// with 50 ms for decoders that pad the end.
constexpr double maxDurationSeconds = 300.0;
constexpr double durationTolerance = 0.05;

// Why a file whose header claims `frames` at `sampleRate` is refused before anything is decoded
// (no usable rate, or longer than the limit); nullopt when it may be read. Every command checks
// here first, so a header claiming hours of audio costs no memory and gets the same message.
std::optional<std::string> headerRefusal(const std::string& path, std::int64_t frames, int sampleRate);

// The decoded file at `rate` Hz, or the message that says why it was refused.
std::variant<Audio, std::string> readAudio(const std::string& path, double rate);

// Band-limited resampling of every channel; nullopt only when the resampler fails (a very short
// input may rightly give no samples at all).
std::optional<std::vector<float>> resample(const std::vector<float>& x, double from, double to);

}  // namespace varnok::cli
