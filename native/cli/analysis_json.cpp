/*
 * Turns analysis, kick and fingered-note records into ordered JSON, and reads a note line back
 * from JSON given either as a parsed value or as a file. The writers use an insertion-ordered JSON
 * type, so keys come out in the order they are added, and they add optional fields only when set.
 * Reading checks each note in turn and stops at the first broken rule, with a message naming that
 * note. readLineFile checks size and syntax before handing the parsed value to readLine.
 */
#include "analysis_json.h"

#include <cmath>
#include <filesystem>
#include <fstream>


namespace varnok::cli {

namespace {

// 64u << 20 is 67,108,864 bytes (64 MiB). It is compared with the file size before parsing, so an
// oversized file is refused without being read.
constexpr std::uintmax_t maxLineFileBytes = 64u << 20;

}  // namespace

// Example: 0.1 + 0.106 is 0.20600000000000002 as a double; times 1e6 and rounded it gives 206000,
// and divided back it gives 0.206. Infinities and NaN pass through unchanged.
double roundTime(double seconds) { return std::isfinite(seconds) ? std::round(seconds * 1e6) / 1e6 : seconds; }

Json toJson(const AnalysisRecord& a) {
  Json candidates = Json::array();
  for (const NoteCandidate& c : a.candidates) {
    Json j{{"midi", c.midi},       {"start", roundTime(c.start)},   {"end", roundTime(c.end)},
           {"confidence", c.confidence}, {"rmsDb", c.rmsDb}, {"lowDb", c.lowDb},
           {"midDb", c.midDb},     {"coreDb", c.coreDb}, {"attack", c.attack},
           {"octaveSupport", c.octaveSupport}};
    // The optional levels appear only when set, so a candidate with just sectionDb and kickDb set
    // has twelve keys.
    if (c.sectionDb) j["sectionDb"] = *c.sectionDb;
    if (c.kickDb) j["kickDb"] = *c.kickDb;
    if (c.tailDb) j["tailDb"] = *c.tailDb;
    candidates.push_back(std::move(j));
  }
  // Any source other than dsp is written as "stem".
  Json j{{"version", a.version},
         {"source", a.source == AnalysisSource::dsp ? "dsp" : "stem"},
         {"candidates", std::move(candidates)},
         {"rmsRef", a.rmsRef},
         {"lowRef", a.lowRef},
         {"coreRef", a.coreRef}};
  if (a.kickRef) j["kickRef"] = *a.kickRef;
  if (a.kickMidi) j["kickMidi"] = *a.kickMidi;
  if (a.suggestedMaxMidi) j["suggestedMaxMidi"] = *a.suggestedMaxMidi;
  return j;
}

Json toJson(const KickInspection& kick) {
  Json hits = Json::array();
  for (const KickEvent& h : kick.hits) hits.push_back(toJson(h));
  Json j{{"hits", std::move(hits)}};
  // The pattern object is written only when an inspection found one; levelDb and calibration
  // always follow it in key order.
  if (kick.pattern) {
    Json patternHits = Json::array();
    for (const PatternHit& h : kick.pattern->hits)
      patternHits.push_back({{"index", h.index}, {"score", h.score}, {"scale", h.scale}});
    j["pattern"] = {{"hits", std::move(patternHits)}, {"averaged", kick.pattern->averaged}, {"sampleRate", kick.pattern->sampleRate}};
  }
  j["levelDb"] = kick.levelDb;
  j["calibration"] = kick.calibration;
  if (kick.kickMidi) j["kickMidi"] = *kick.kickMidi;
  return j;
}

Json toJson(const FingerPosition& p) {
  return {{"string", p.string}, {"fret", p.fret}, {"anchor", p.anchor}, {"finger", p.finger}};
}

Json toJson(const KickEvent& kick) { return {{"start", roundTime(kick.start)}, {"end", roundTime(kick.end)}}; }

Json toJson(const Note& note, const FingerPosition& position) {
  return {{"midi", note.midi}, {"start", roundTime(note.start)}, {"end", roundTime(note.end)}, {"position", toJson(position)}};
}

Json notesWithFingering(const std::vector<Note>& notes) {
  // Fingering is computed once over the whole line, and its i-th entry is paired with the i-th
  // note.
  const auto fingering = computeFingering(notes);
  Json out = Json::array();
  for (std::size_t i = 0; i < notes.size(); ++i) out.push_back(toJson(notes[i], fingering[i]));
  return out;
}

std::variant<std::vector<Note>, std::string> readLine(const Json& document) {
  // What transcribe and fingering print carries the line under "notes"; extra keys are ignored.
  const bool wrapped = document.is_object() && document.contains("notes");
  const Json& json = wrapped ? document["notes"] : document;
  if (!json.is_array())
    return std::string("a line is a JSON list of notes {\"midi\", \"start\", \"end\"}, or an object with that list under \"notes\"");
  std::vector<Note> notes;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const std::string which = "note " + std::to_string(i + 1);
    const Json& n = json[i];
    if (!n.is_object() || !n.contains("midi") || !n.contains("start") || !n.contains("end"))
      return which + ": needs \"midi\", \"start\" and \"end\"";
    if (!n["midi"].is_number() || !n["start"].is_number() || !n["end"].is_number())
      return which + ": \"midi\", \"start\" and \"end\" must be numbers";
    const double midi = n["midi"].get<double>(), start = n["start"].get<double>(), end = n["end"].get<double>();
    // A fractional pitch such as 40.5 differs from its floor and is refused here, before the cast
    // to int below could truncate it.
    if (midi != std::floor(midi) || midi < lowestMidi || midi > highestMidi)
      return which + ": \"midi\" must be a whole number from 28 (E1) to 64 (E4)";
    // Written as !(end > start) so that equal times are refused too. This check comes before the
    // sign check, so a note from -1 to 1 gets the negative-start message instead.
    if (!std::isfinite(start) || !std::isfinite(end) || !(end > start)) return which + ": \"end\" must be later than \"start\"";
    if (start < 0) return which + ": \"start\" must not be negative; times count from the song's start";
    // Touching notes are allowed: a note starting exactly where the previous one ends passes,
    // while one starting at 0.4 after a note ending at 0.5 is refused. Messages count from 1, so
    // the previous note is "note i".
    if (!notes.empty() && start < notes.back().end)
      return which + " starts before note " + std::to_string(i) + " ends; a line is sorted and never overlaps";
    notes.push_back({static_cast<int>(midi), start, end});
  }
  return notes;
}

std::variant<std::vector<Note>, std::string> readLineFile(const std::string& path) {
  std::error_code error;
  // The error_code overload reports a missing or unreadable path as a message instead of throwing.
  const auto size = std::filesystem::file_size(path, error);
  if (error) return "cannot read \"" + path + "\": " + error.message();
  if (size > maxLineFileBytes) return "\"" + path + "\" is larger than 64 MiB";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read \"" + path + "\"";
  // With exceptions off, bad syntax such as the text "[{" yields a discarded value, which is
  // turned into a message below.
  const Json json = Json::parse(in, nullptr, false);
  if (json.is_discarded()) return "\"" + path + "\" is not valid JSON";
  return readLine(json);
}

}  // namespace varnok::cli
