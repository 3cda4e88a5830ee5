// varnok-cli separate SONG [--out DIR] [--min-hz HZ]: bass.wav (mono), no_bass.wav (stereo) and
// kick.wav (mono) as 32-bit float WAV files at 44100 Hz, the rate the studio separates at.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <unistd.h>

#include "commands.h"
#include "engine/pair_thread.h"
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

constexpr const char* outputNames[] = {"bass.wav", "no_bass.wav", "kick.wav"};

// Whether DIR can take the three files, without creating anything: DIR itself, or the nearest folder
// that exists on the way to it, must be a writable folder, and no output name may be a folder.
std::optional<std::string> outputProblem(const std::filesystem::path& out) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path existing = out.empty() ? fs::path(".") : out;
  while (!fs::exists(existing, error)) {
    if (error) return "cannot use " + out.string() + ": " + error.message();
    const fs::path parent = existing.has_parent_path() && existing.parent_path() != existing ? existing.parent_path() : fs::path(".");
    if (parent == existing) break;
    existing = parent;
  }
  if (!fs::is_directory(existing, error)) return "cannot create " + out.string() + ": " + existing.string() + " is not a folder";
  if (::access(existing.c_str(), W_OK | X_OK) != 0) return "cannot write into " + existing.string() + ": permission denied";
  if (existing == out)
    for (const char* name : outputNames)
      if (fs::is_directory(out / name, error)) return "cannot write " + (out / name).string() + ": it is a folder";
  return std::nullopt;
}

// A bar redrawn in place on a terminal; whole lines every 10 % when stderr is a file or a pipe.
void showProgress(int percent, int& lastTenth) {
  static const bool terminal = ::isatty(::fileno(stderr)) != 0;
  if (!terminal) {
    if (percent / 10 > lastTenth) std::fprintf(stderr, "separating %d%%\n", (lastTenth = percent / 10) * 10);
    return;
  }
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
  if (const auto problem = outputProblem(options->out)) return fail(*problem);

  auto decoded = readStereo(options->song);
  if (!decoded) return fail(decoded.error());
  auto audio = resample(std::move(decoded).value(), separationRate);
  if (!audio) return fail(audio.error());
  trimToEngineLimit(audio.value());

  auto created = engine::Separator::create(std::move(audio.value().left), std::move(audio.value().right), separationRate,
                                           options->minHz, false);
  if (!created) return fail(created.error());
  engine::Separator& separator = created.value();
  engine::OwnPairThread pair;  // the second core
  separator.setPairRunner(&pair.runner());
  // The folder is made before the long work, so a failure to make it costs nothing.
  std::error_code error;
  std::filesystem::create_directories(options->out, error);
  if (error) return fail("cannot create " + options->out.string() + ": " + error.message());
  int shown = 0, shownTenth = -1;
  showProgress(0, shownTenth);
  for (float progress = 0; progress < 100.0f;) {
    progress = separator.advance(stepsPerSlice);
    const int percent = static_cast<int>(progress);
    if (percent > shown) showProgress(shown = percent, shownTenth);
  }
  const auto bass = separator.take(engine::bassPlane);
  const auto left = separator.take(engine::noBassLeftPlane);
  const auto right = separator.take(engine::noBassRightPlane);
  const auto kick = separator.take(engine::kickPlane);

  struct Output {
    const char* name;
    std::vector<std::span<const float>> channels;
  };
  const Output outputs[] = {{outputNames[0], {bass}}, {outputNames[1], {left, right}}, {outputNames[2], {kick}}};
  for (const Output& o : outputs) {
    const auto path = options->out / o.name;
    const auto written = writeFloatWav(path, o.channels, separationRate);
    if (!written) return fail(written.error());
    std::printf("%s\n", path.c_str());
  }
  return 0;
}

}  // namespace varnok::cli
