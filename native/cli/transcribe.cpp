// varnok-cli transcribe BASS [--source stem|dsp] [--kick KICK]: the transcription job the page's worker
// runs, on a file decoded with libsndfile and resampled to the analysis rate, with the line fingered.
#include <cstdio>
#include <string>

#include "analysis_json.h"
#include "audio_file.h"
#include "commands.h"

namespace varnok::cli {

namespace {

// Both files are decoded and resampled to this rate, and transcribe is told the same rate.
constexpr double analysisRate = 8000.0;

// Exit status 2 marks a usage error; file and analysis failures below return 1.
int usageError(const char* message) {
  std::fprintf(stderr, "varnok-cli transcribe: %s\nusage: varnok-cli transcribe BASS [--source stem|dsp] [--kick KICK]\n", message);
  return 2;
}

}  // namespace

int runTranscribe(Args args) {
  std::string bassPath, kickPath;
  AnalysisSource source = AnalysisSource::stem;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Both options take the next argument whatever it is, so "--kick --source" makes "--source"
    // the kick path.
    if (arg == "--source" || arg == "--kick") {
      if (i + 1 >= args.size()) return usageError("an option is missing its value");
      const std::string_view value = args[++i];
      if (arg == "--kick") {
        kickPath = std::string(value);
      } else if (value == "stem" || value == "dsp") {
        source = value == "dsp" ? AnalysisSource::dsp : AnalysisSource::stem;
      } else {
        return usageError("--source is stem or dsp");
      }
    } else if (arg.starts_with("--") || !bassPath.empty()) {
      return usageError("unexpected argument");
    } else {
      bassPath = std::string(arg);
    }
  }
  if (bassPath.empty()) return usageError("no bass file given");

  auto bass = readAudio(bassPath, analysisRate);
  if (auto* message = std::get_if<std::string>(&bass)) {
    std::fprintf(stderr, "varnok-cli transcribe: %s\n", message->c_str());
    return 1;
  }
  // Without --kick, this default Audio is what the job receives as the kick.
  std::variant<Audio, std::string> kick = Audio{};
  if (!kickPath.empty()) {
    kick = readAudio(kickPath, analysisRate);
    if (auto* message = std::get_if<std::string>(&kick)) {
      std::fprintf(stderr, "varnok-cli transcribe: %s\n", message->c_str());
      return 1;
    }
  }
  Audio& bassAudio = std::get<Audio>(bass);
  Audio& kickAudio = std::get<Audio>(kick);
  // The job takes mutable spans over the decoded channels, which stay alive until after the call.
  std::vector<std::span<float>> channels(bassAudio.channels.begin(), bassAudio.channels.end());
  std::vector<std::span<float>> kickChannels(kickAudio.channels.begin(), kickAudio.channels.end());
  const auto result = transcribe({channels, analysisRate, source, kickChannels});
  if (!result) {
    std::fprintf(stderr, "varnok-cli transcribe: the recording could not be analysed\n");
    return 1;
  }
  // An empty line despite pitched candidates is explained on stderr, but the JSON is still printed
  // and the status is 0.
  if (result->notes.empty() && !result->analysis.candidates.empty())
    std::fprintf(stderr,
                 "varnok-cli transcribe: none of the %zu pitched sounds found passed the note filter (too quiet, too "
                 "short or too unsure); the line is empty\n",
                 result->analysis.candidates.size());
  Json kicks = Json::array();
  for (const KickEvent& k : result->kicks) kicks.push_back(toJson(k));
  // bpm becomes JSON null when the result has no tempo.
  Json out{{"notes", notesWithFingering(result->notes)},
           {"kicks", std::move(kicks)},
           {"bpm", result->bpm ? Json(*result->bpm) : Json(nullptr)},
           {"analysis", toJson(result->analysis)}};
  // dump(1) indents by one space. The JSON goes to stdout and every message to stderr, so output
  // can be piped cleanly.
  std::printf("%s\n", out.dump(1).c_str());
  return 0;
}

}  // namespace varnok::cli
