/*
 * Holds the table of the five subcommands, each with a usage line, a help summary and its entry
 * point, and routes a command line to one of them. dispatch reads the first argument as the
 * command name, answers help requests itself and passes the remaining arguments to the matched
 * entry point. That entry point's return value becomes the exit status. Usage text goes to the
 * output stream when help was asked for and to the error stream when the command line is wrong.
 */
#include "commands.h"

#include <array>

namespace varnok::cli {

// Each subcommand's entry point lives in its own file.
int runSeparate(Args args);
int runTranscribe(Args args);
int runInspectKick(Args args);
int runFingering(Args args);
int runExport(Args args);

std::span<const Command> commands() {
  // A function-local static built on first call, so the returned span stays valid for the rest of
  // the program.
  static const std::array<Command, 5> table{{
      {"separate", "separate SONG [--out DIR] [--min-hz HZ]",
       "Splits a song (an audio file of up to five minutes) into bass.wav (mono), no_bass.wav (stereo)\n"
       "and kick.wav (mono), 32-bit float at 44100 Hz, in DIR (default: the current folder), and prints\n"
       "their paths. --min-hz is the lowest bass frequency kept (20 to 65, default 35).",
       runSeparate},
      {"transcribe", "transcribe BASS [--source stem|dsp] [--kick KICK]",
       "Transcribes a bass recording into a fingered note line and prints a transcription. --source dsp\n"
       "for a bass separated from a mix (default stem: an isolated bass); --kick the kick track\n"
       "separated with it.",
       runTranscribe},
      {"inspect-kick", "inspect-kick FILE [--peak-bins N]",
       "Finds the kick drum hits of a mix or stem and its tempo, and prints a kick report; with\n"
       "--peak-bins also N bass-level peaks over the whole file.",
       runInspectKick},
      {"fingering", "fingering LINE.json",
       "Fingers a note line and prints a fingering. LINE.json holds a list of notes {midi, start, end},\n"
       "or what transcribe or fingering printed.",
       runFingering},
      {"export", "export --format midi|musicxml|tab LINE.json|BASS.wav [--bpm N] [--title TEXT] [--out FILE]",
       "Writes a note line (LINE.json as for fingering, or a bass recording, transcribed first) as a\n"
       "Standard MIDI File, MusicXML with standard and tab staves, or a text tab with fingering. --bpm the\n"
       "tempo (default: the line's, else 120); --out the file to write (default: standard output).",
       runExport},
  }};
  return table;
}

namespace {

// Appended to both the general usage and each command's help, so every help screen describes the
// output records and exit statuses.
constexpr std::string_view shapes =
    "Output: one JSON record on standard output; progress and errors go to standard error.\n"
    "Times are seconds, rounded to the microsecond.\n"
    "  note           {\"midi\", \"start\", \"end\", \"position\": {\"string\", \"fret\", \"anchor\", \"finger\"}}\n"
    "                 string 0..3 is E A D G; fret 0 is the open string\n"
    "  transcription  {\"notes\": [note], \"kicks\": [{\"start\", \"end\"}], \"bpm\": number or null,\n"
    "                  \"analysis\": {\"version\", \"source\", \"candidates\", ...}}\n"
    "  fingering      {\"notes\": [note], \"cost\": number}\n"
    "  kick report    {\"kick\": {\"hits\", \"pattern\", \"levelDb\", \"calibration\", \"kickMidi\"} or null,\n"
    "                  \"bpm\": number or null, \"bassPeaks\": [number] (empty without --peak-bins)}\n"
    "Exit status: 0 done, 1 the input could not be used, 2 the command line is wrong.\n";

// Uses fwrite with an explicit length, because string_view text need not end in a null character.
void print(std::FILE* to, std::string_view text) { std::fwrite(text.data(), 1, text.size(), to); }

void usage(std::FILE* to) {
  print(to, "usage: varnok-cli COMMAND [ARGS]\n       varnok-cli COMMAND --help\n\nCommands:\n");
  for (const auto& command : commands()) {
    print(to, "  ");
    print(to, command.usage);
    print(to, "\n");
  }
  print(to, "\n");
  print(to, shapes);
}

void commandHelp(std::FILE* to, const Command& command) {
  print(to, "usage: varnok-cli ");
  print(to, command.usage);
  print(to, "\n\n");
  print(to, command.summary);
  print(to, "\n\n");
  print(to, shapes);
}

bool asksForHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

}  // namespace

int dispatch(Args args, std::FILE* out, std::FILE* err) {
  // No arguments at all is a usage error: the usage goes to `err` and the status is 2.
  if (args.empty()) {
    usage(err);
    return 2;
  }
  const std::string_view name = args[0];
  // "help", "--help" or "-h" as the first argument prints the general usage to `out` and succeeds.
  if (asksForHelp(name) || name == "help") {
    usage(out);
    return 0;
  }
  for (const auto& command : commands()) {
    if (command.name != name) continue;
    const Args rest = args.subspan(1);
    // A help flag anywhere after the command name wins. For example, "transcribe a.wav --help"
    // prints transcribe's help and returns 0 without running the command.
    for (const std::string_view arg : rest) {
      if (!asksForHelp(arg)) continue;
      commandHelp(out, command);
      return 0;
    }
    return command.run(rest);
  }
  // %.*s with the view's size prints the name without needing a terminating null.
  std::fprintf(err, "varnok-cli: unknown command \"%.*s\"\n\n", static_cast<int>(name.size()), name.data());
  usage(err);
  return 2;
}

}  // namespace varnok::cli
