#pragma once
// JSON forms of the analysis records for varnok-cli, with the keys in the order the page stores them,
// and the reading of a note line with its invariants checked.
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "analysis/kick_inspect.h"
#include "analysis/transcribe.h"
#include "fingering/fingering.h"

namespace varnok::cli {

using Json = nlohmann::ordered_json;

// Times in the output, rounded to the microsecond so that sums like 0.1 + 0.106 print as 0.206.
double roundTime(double seconds);

Json toJson(const AnalysisRecord& analysis);
Json toJson(const KickInspection& kick);
Json toJson(const FingerPosition& position);
Json toJson(const KickEvent& kick);
// One note of the output: {midi, start, end, position}.
Json toJson(const Note& note, const FingerPosition& position);
// Notes with the fingering of the whole line.
Json notesWithFingering(const std::vector<Note>& notes);

// A line read from JSON: a list of {midi, start, end}, sorted, not overlapping, pitches 28..64, bare or
// under "notes" (as transcribe and fingering print it). On failure, the message names the first
// offending note.
std::variant<std::vector<Note>, std::string> readLine(const Json& json);
std::variant<std::vector<Note>, std::string> readLineFile(const std::string& path);

}  // namespace varnok::cli
