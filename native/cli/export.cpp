// varnok-cli export --format midi|musicxml|tab INPUT [--bpm N] [--title TEXT] [--out FILE]: a note line
// (a JSON list, or an object with "notes" and "bpm" such as transcribe's output) or a bass recording
// (transcribed first) as a Standard MIDI File, MusicXML or a text tab with the studio's fingering.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "analysis/transcribe.h"
#include "analysis_json.h"
#include "audio_file.h"
#include "commands.h"
#include "midi_file.h"
#include "notation/notation.h"

namespace varnok::cli {

namespace {

constexpr char usageText[] = "usage: varnok-cli export --format midi|musicxml|tab INPUT [--bpm N] [--title TEXT] [--out FILE]";
// Every input recording is decoded at 8000 Hz and transcribed at that same rate.
constexpr double analysisRate = 8000.0;

// Status 2 marks a command-line problem and repeats the usage; failure() below uses 1 for problems
// with files or analysis.
int usageError(const std::string& message) {
  std::fprintf(stderr, "varnok-cli export: %s\n%s\n", message.c_str(), usageText);
  return 2;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "varnok-cli export: %s\n", message.c_str());
  return 1;
}

struct Input {
  std::vector<Note> notes;
  std::optional<double> bpm;
};

// Accepts either a bare note list or an object holding one under "notes", and each error message
// names the path. Parsing with exceptions off turns malformed JSON into a discarded value instead
// of a throw.
std::variant<Input, std::string> readJsonInput(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read \"" + path + "\"";
  const Json json = Json::parse(in, nullptr, false);
  if (json.is_discarded()) return "\"" + path + "\" is not valid JSON";
  Input input;
  const Json* list = &json;
  if (json.is_object()) {
    if (!json.contains("notes")) return "\"" + path + "\" has no \"notes\"";
    list = &json["notes"];
    // A bpm that is missing or not a number is left unset, so the tempo falls back later.
    if (json.contains("bpm") && json["bpm"].is_number()) input.bpm = json["bpm"].get<double>();
  }
  auto line = readLine(*list);
  // readLine's own message is kept, prefixed with the quoted path.
  if (auto* message = std::get_if<std::string>(&line)) return "\"" + path + "\": " + *message;
  input.notes = std::move(std::get<std::vector<Note>>(line));
  return input;
}

std::variant<Input, std::string> readAudioInput(const std::string& path) {
  auto audio = readAudio(path, analysisRate);
  if (auto* message = std::get_if<std::string>(&audio)) return *message;
  Audio& a = std::get<Audio>(audio);
  std::vector<std::span<float>> channels(a.channels.begin(), a.channels.end());
  // The decoded channels are transcribed as a stem, and an empty result becomes an error message.
  const auto result = transcribe({channels, analysisRate, AnalysisSource::stem, {}});
  if (!result) return std::string("the recording could not be analysed");
  // A tempo that transcription did not find stays unset here instead of being defaulted.
  return Input{result->notes, result->bpm ? std::optional<double>(*result->bpm) : std::nullopt};
}

// Written beside the destination and renamed over it, so a failed export leaves an existing file whole.
std::optional<std::string> writeReplacing(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".varnok-part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return "cannot write \"" + temporary + "\"";
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing before the state check catches a failed write here, before the rename could put a
    // partial file in place.
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return "cannot write \"" + temporary + "\"";
    }
  }
  std::error_code error;
  // On failure the temporary is removed, so no .varnok-part file is left beside the destination.
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return "cannot replace \"" + path + "\": " + error.message();
  }
  return std::nullopt;
}

}  // namespace

int runExport(Args args) {
  std::string format, inputPath, outPath, title;
  std::optional<double> bpm;
  // Options may come in any order, and a repeated option keeps its last value; the single
  // positional argument is the input.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--format" || arg == "--bpm" || arg == "--out" || arg == "--title") {
      if (i + 1 >= args.size()) return usageError(std::string(arg) + " is missing its value");
      const std::string value(args[++i]);
      if (arg == "--format") format = value;
      else if (arg == "--out") outPath = value;
      else if (arg == "--title") title = value;
      else {
        char* end = nullptr;
        const double v = std::strtod(value.c_str(), &end);
        // strtod must consume the whole value and give a finite tempo from 20 to 400. "fast" stops
        // at its first character and "1000" is out of range, so both give status 2.
        if (end == value.c_str() || *end != '\0' || !std::isfinite(v) || v < 20 || v > 400)
          return usageError("--bpm is a tempo from 20 to 400");
        bpm = v;
      }
    } else if (arg.starts_with("--") || !inputPath.empty()) {
      return usageError("unexpected argument \"" + std::string(arg) + "\"");
    } else {
      inputPath = std::string(arg);
    }
  }
  // The format is checked before the input, so a missing or unknown format is reported ahead of a
  // missing input.
  if (format != "midi" && format != "musicxml" && format != "tab") return usageError("--format is midi, musicxml or tab");
  if (inputPath.empty()) return usageError("no input given");

  // Only a .json extension is read as a note line; any other path is decoded as a recording.
  const bool json = std::filesystem::path(inputPath).extension() == ".json";
  auto input = json ? readJsonInput(inputPath) : readAudioInput(inputPath);
  if (auto* message = std::get_if<std::string>(&input)) return failure(*message);
  const Input& line = std::get<Input>(input);
  // --bpm wins over the input's own tempo, which wins over the notation default. A line file with
  // bpm 90 and no --bpm gives 90.
  const double tempo = bpm.value_or(line.bpm.value_or(notation::defaultBpm));
  // With no --title, the input's file name without its extension is used: "line.json" becomes
  // "line".
  if (title.empty()) title = std::filesystem::path(inputPath).stem().string();

  std::string bytes;
  if (format == "midi") {
    const auto midi = writeMidiFile(line.notes, tempo);
    bytes.assign(midi.begin(), midi.end());
  } else {
    // Fingering is computed only for the two notation formats; the MIDI writer takes notes alone.
    const auto positions = computeFingering(line.notes);
    bytes = format == "musicxml" ? notation::writeMusicXml(line.notes, positions, tempo, {title, "varnok-cli 0.1.0"})
                                 : notation::writeTextTab(line.notes, positions, tempo);
  }
  if (outPath.empty()) {
    // Without --out the bytes go to stdout, and a short write gives status 1.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) return failure("cannot write the output");
    return 0;
  }
  if (auto message = writeReplacing(outPath, bytes)) return failure(*message);
  return 0;
}

}  // namespace varnok::cli
