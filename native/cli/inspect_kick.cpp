// varnok-cli inspect-kick FILE [--peak-bins N]: the kick inspection job of the page's worker.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "analysis/tempo.h"
#include "analysis_json.h"
#include "audio_file.h"
#include "commands.h"

namespace varnok::cli {

namespace {

constexpr double analysisRate = 8000.0;
// 2^24, the 16777216 that the usage message states.
constexpr long maxPeakBins = 1L << 24;

int usageError(const char* message) {
  std::fprintf(stderr, "varnok-cli inspect-kick: %s\nusage: varnok-cli inspect-kick FILE [--peak-bins N]\n", message);
  return 2;
}

}  // namespace

int runInspectKick(Args args) {
  std::string path;
  // Stays empty unless --peak-bins is given; the tempo choice below tests it.
  std::optional<std::int64_t> peakBins;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--peak-bins") {
      if (i + 1 >= args.size()) return usageError("--peak-bins needs a value");
      const std::string_view value = args[++i];
      long bins = 0;
      // from_chars must consume the whole value, and the number must be at least 1: "16x", "0" and
      // "-3" are all usage errors with status 2.
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), bins);
      if (error != std::errc() || end != value.data() + value.size() || bins < 1 || bins > maxPeakBins)
        return usageError("--peak-bins is a whole number from 1 to 16777216");
      peakBins = bins;
    } else if (arg.starts_with("--") || !path.empty()) {
      return usageError("unexpected argument");
    } else {
      path = std::string(arg);
    }
  }
  if (path.empty()) return usageError("no file given");
  // Decoding resamples to the analysis rate; a failure prints the reader's message and exits with
  // 1.
  auto decoded = readAudio(path, analysisRate);
  if (auto* message = std::get_if<std::string>(&decoded)) {
    std::fprintf(stderr, "varnok-cli inspect-kick: %s\n", message->c_str());
    return 1;
  }
  const Audio& audio = std::get<Audio>(decoded);
  std::vector<std::span<const float>> channels(audio.channels.begin(), audio.channels.end());
  // An empty result means the analysis failed, which is different from a result that holds no
  // kick.
  const auto result = runKickInspection(channels, analysisRate, peakBins);
  if (!result) {
    std::fprintf(stderr, "varnok-cli inspect-kick: the recording could not be analysed\n");
    return 1;
  }
  // One shape whatever the options: the tempo is estimated here when the job left it out.
  const auto bpm = peakBins ? result->bpm : estimateTempo(channels, analysisRate);
  // Levels as floats widened to double would print as 0.30000001192092896: six decimals suffice.
  Json peaks = Json::array();
  // For example, 0.3f widens to 0.30000001192..., and rounding that times 1e6 gives 300000, which
  // prints as 0.3.
  for (const float peak : result->bassPeaks) peaks.push_back(std::round(static_cast<double>(peak) * 1e6) / 1e6);
  // A missing kick or tempo prints as null, so every run prints the same three keys.
  Json out{{"kick", result->kick ? toJson(*result->kick) : Json(nullptr)},
           {"bpm", bpm ? Json(*bpm) : Json(nullptr)},
           {"bassPeaks", std::move(peaks)}};
  std::printf("%s\n", out.dump(1).c_str());
  return 0;
}

}  // namespace varnok::cli
