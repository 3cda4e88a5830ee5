#include "commands.h"

#include <array>

namespace varnok::cli {

// Each subcommand's entry point lives in its own file.
int runSeparate(Args args);
int runTranscribe(Args args);
int runInspectKick(Args args);
int runFingering(Args args);

std::span<const Command> commands() {
  static const std::array<Command, 1> table{{
      {"separate", "separate SONG [--out DIR] [--min-hz HZ]", runSeparate},
  }};
  return table;
}

}  // namespace varnok::cli
