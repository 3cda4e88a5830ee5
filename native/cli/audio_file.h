#pragma once
// Audio files for the batch tool: decoded with libsndfile, resampled with libsoxr, refused with a
// clear message when they are unreadable, have more than two channels or run longer than 5 minutes.
#include <string>
#include <variant>
#include <vector>

namespace varnok::cli {

struct Audio {
  std::vector<std::vector<float>> channels;  // one or two, equal length
  double rate = 0.0;
  double duration() const { return channels.empty() ? 0.0 : static_cast<double>(channels[0].size()) / rate; }
};

constexpr double maxDurationSeconds = 300.0;
constexpr double durationTolerance = 0.05;

// The decoded file at `rate` Hz, or the message that says why it was refused.
std::variant<Audio, std::string> readAudio(const std::string& path, double rate);

// Band-limited resampling of every channel.
std::vector<float> resample(const std::vector<float>& x, double from, double to);

}  // namespace varnok::cli
