// varnok-cli separate SONG [--out DIR] [--min-hz HZ]: bass.wav (mono), no_bass.wav (stereo) and
// kick.wav (mono) as 32-bit float WAV files at 44100 Hz, the rate the studio separates at.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "commands.h"
#include "engine/separator.h"
#include "separate_audio.h"

namespace varnok::cli {
namespace {

constexpr std::uint32_t separationRate = 44100;
constexpr float defaultMinHz = 35.0f;
constexpr std::size_t stepsPerSlice = 24;

struct Options {
  std::filesystem::path song;
  std::filesystem::path out = ".";
  float minHz = defaultMinHz;
};

int fail(const std::string& text, int status = 1) {
  std::fprintf(stderr, "varnok-cli separate: %s\n", text.c_str());
  return status;
}

std::optional<float> parseNumber(std::string_view text) {
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Parses the arguments or prints why not; the status is 2 for a usage error, as main() uses.
std::optional<Options> parseOptions(Args args) {
  Options options;
  bool haveSong = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const bool takesValue = arg == "--out" || arg == "--min-hz";
    if (takesValue && i + 1 >= args.size()) {
      fail(std::string(arg) + " needs a value", 2);
      return std::nullopt;
    }
    if (arg == "--out") {
      options.out = std::string(args[++i]);
    } else if (arg == "--min-hz") {
      const auto value = parseNumber(args[++i]);
      if (!value) {
        fail("--min-hz needs a number in Hz, not \"" + std::string(args[i]) + "\"", 2);
        return std::nullopt;
      }
      options.minHz = *value;
    } else if (arg.starts_with("--") || haveSong) {
      fail("unexpected argument \"" + std::string(arg) + "\"", 2);
      return std::nullopt;
    } else {
      options.song = std::string(arg);
      haveSong = true;
    }
  }
  if (!haveSong) {
    fail("usage: varnok-cli separate SONG [--out DIR] [--min-hz HZ]", 2);
    return std::nullopt;
  }
  return options;
}

void showProgress(int percent) {
  constexpr int width = 40;
  const int filled = percent * width / 100;
  std::fprintf(stderr, "\rseparating [%.*s%*s] %3d%%", filled, "########################################", width - filled, "",
               percent);
  if (percent == 100) std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

int runSeparate(Args args) {
  const auto options = parseOptions(args);
  if (!options) return 2;

  auto decoded = readStereo(options->song);
  if (!decoded) return fail(decoded.error());
  auto audio = resample(std::move(decoded).value(), separationRate);
  if (!audio) return fail(audio.error());
  trimToEngineLimit(audio.value());

  auto created = engine::Separator::create(std::move(audio.value().left), std::move(audio.value().right), separationRate,
                                           options->minHz, false);
  if (!created) return fail(created.error());
  engine::Separator& separator = created.value();
  int shown = -1;
  for (float progress = 0; progress < 100.0f;) {
    progress = separator.advance(stepsPerSlice);
    const int percent = static_cast<int>(progress);
    if (percent > shown) showProgress(shown = percent);
  }
  const auto bass = separator.take(engine::bassPlane);
  const auto left = separator.take(engine::noBassLeftPlane);
  const auto right = separator.take(engine::noBassRightPlane);
  const auto kick = separator.take(engine::kickPlane);

  std::error_code error;
  std::filesystem::create_directories(options->out, error);
  if (error) return fail("cannot create " + options->out.string() + ": " + error.message());
  struct Output {
    const char* name;
    std::vector<std::span<const float>> channels;
  };
  const Output outputs[] = {{"bass.wav", {bass}}, {"no_bass.wav", {left, right}}, {"kick.wav", {kick}}};
  for (const Output& o : outputs) {
    const auto path = options->out / o.name;
    const auto written = writeFloatWav(path, o.channels, separationRate);
    if (!written) return fail(written.error());
    std::printf("%s\n", path.c_str());
  }
  return 0;
}

}  // namespace varnok::cli
