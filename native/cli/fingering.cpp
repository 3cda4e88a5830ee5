// varnok-cli fingering LINE.json: the fingering of a note line and its total cost.
#include <cstdio>
#include <string>

#include "analysis_json.h"
#include "commands.h"

namespace varnok::cli {

int runFingering(Args args) {
  // Exactly one argument, and not an option; none or several is a usage error with status 2.
  if (args.size() != 1 || args[0].starts_with("--")) {
    std::fprintf(stderr, "varnok-cli fingering: %s\nusage: varnok-cli fingering LINE.json\n",
                 args.empty() ? "no line file given" : "unexpected argument");
    return 2;
  }
  const auto line = readLineFile(std::string(args[0]));
  if (const auto* message = std::get_if<std::string>(&line)) {
    std::fprintf(stderr, "varnok-cli fingering: %s\n", message->c_str());
    return 1;
  }
  const auto& notes = std::get<std::vector<Note>>(line);
  // computeFingeringIndices fills one position index per note and returns the total cost of that
  // choice.
  std::vector<std::uint8_t> chosen(notes.size());
  const double cost = computeFingeringIndices(notes, chosen);
  Json out{{"notes", Json::array()}, {"cost", cost}};
  for (std::size_t i = 0; i < notes.size(); ++i) {
    // A note's candidate positions sit in the table at its MIDI number minus lowestMidi, and the
    // chosen index picks one of them.
    const FingerPosition& p = positionTable()[static_cast<std::size_t>(notes[i].midi - lowestMidi)].items[chosen[i]];
    out["notes"].push_back(toJson(notes[i], p));
  }
  // The output is printed with a one-space indent, as a notes list followed by the cost.
  std::printf("%s\n", out.dump(1).c_str());
  return 0;
}

}  // namespace varnok::cli
