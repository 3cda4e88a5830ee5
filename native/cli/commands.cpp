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
  static const std::array<Command, 5> table{{
      {"separate", "separate SONG [--out DIR] [--min-hz HZ]", runSeparate},
      {"transcribe", "transcribe BASS [--source stem|dsp] [--kick KICK]", runTranscribe},
      {"inspect-kick", "inspect-kick FILE [--peak-bins N]", runInspectKick},
      {"fingering", "fingering LINE.json", runFingering},
      {"export", "export --format midi|musicxml|tab LINE.json|BASS.wav [--bpm N] [--title TEXT] [--out FILE]", runExport},
  }};
  return table;
}

}  // namespace varnok::cli
