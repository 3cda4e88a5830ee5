/*
 * Exposes bass transcription, kick inspection, note filtering and note edits to the page through C
 * entry points that take flat arrays. Input arrives as planar float samples, or as flat double
 * records that readAnalysis and readNotes check and unpack. Results go back through publish as one
 * malloc'd double block whose first value is its length. Every export runs inside guarded or
 * barrier. Most return a status: varnok_bad_argument for bad sizes, pointers or ranges, and
 * varnok_bad_line for malformed records.
 */
#include "analysis_exports.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "analysis/kick_inspect.h"
#include "analysis/transcribe.h"
#include "exports.h"
#include "filters/filters.h"

namespace {

using namespace varnok;

constexpr std::int32_t maxSamples = 1 << 27;  // per channel; a 5-minute file at 192 kHz fits twice over
constexpr std::int32_t maxBins = 1 << 24;
constexpr std::int32_t maxNotes = 1 << 22;
// NaN marks an absent optional value in every flat record, both in input and in output.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using varnok::abi::barrier;
using varnok::abi::guarded;

// Both bounds are inclusive; NaN and infinities fail isfinite.
bool validRate(double rate) { return std::isfinite(rate) && rate >= 400.0 && rate <= 384000.0; }
// 3.0 passes; 3.5, NaN and infinities fail.
bool isInteger(double v) { return std::isfinite(v) && v == std::floor(v); }
double orNan(const std::optional<double>& v) { return v ? *v : nan; }
double orNan(const std::optional<int>& v) { return v ? static_cast<double>(*v) : nan; }

// The flat block handed back to the page: length first, then the values.
std::int32_t publish(const std::vector<double>& values, double** result) {
  if (result == nullptr) return varnok_bad_argument;
  auto* block = static_cast<double*>(std::malloc((values.size() + 1) * sizeof(double)));
  if (block == nullptr) return varnok_failed;
  block[0] = static_cast<double>(values.size());
  if (!values.empty()) std::memcpy(block + 1, values.data(), values.size() * sizeof(double));
  *result = block;
  return varnok_ok;
}

// Channels lie back to back, channel c starting at c·length; the spans view the caller's memory
// without copying.
std::vector<std::span<float>> planar(float* data, std::int32_t count, std::int32_t length) {
  std::vector<std::span<float>> channels;
  for (std::int32_t c = 0; c < count; ++c)
    channels.emplace_back(data + static_cast<std::size_t>(c) * static_cast<std::size_t>(length), static_cast<std::size_t>(length));
  return channels;
}

// Header: source flag (1 for dsp), three reference levels, kickRef, kickMidi and suggestedMaxMidi
// (NaN when absent), then the candidate count; after it, thirteen values per candidate.
// readAnalysis expects this same order, sized by varnok_analysis_header and
// varnok_candidate_fields.
void appendAnalysis(const AnalysisRecord& a, std::vector<double>& out) {
  out.insert(out.end(), {a.source == AnalysisSource::dsp ? 1.0 : 0.0, a.rmsRef, a.lowRef, a.coreRef, orNan(a.kickRef),
                         orNan(a.kickMidi), orNan(a.suggestedMaxMidi), static_cast<double>(a.candidates.size())});
  for (const NoteCandidate& c : a.candidates)
    out.insert(out.end(), {static_cast<double>(c.midi), c.start, c.end, c.confidence, c.rmsDb, c.lowDb, c.midDb,
                           c.coreDb, c.attack, c.octaveSupport, orNan(c.sectionDb), orNan(c.kickDb), orNan(c.tailDb)});
}

// Callers check that the value is an integer before this truncation.
std::optional<int> optionalInt(double v) {
  if (std::isnan(v)) return std::nullopt;
  return static_cast<int>(v);
}

// Reads an analysis record; refuses anything the filters could not take as measured candidates.
bool readAnalysis(const double* flat, std::int32_t length, AnalysisRecord& a) {
  if (flat == nullptr || length < varnok_analysis_header) return false;
  const double count = flat[7];
  if (!isInteger(count) || count < 0 || count > maxNotes ||
      length != varnok_analysis_header + static_cast<std::int32_t>(count) * varnok_candidate_fields)
    return false;
  if (flat[0] != 0 && flat[0] != 1) return false;
  for (int i = 1; i <= 3; ++i)
    if (!std::isfinite(flat[i])) return false;
  for (int i = 5; i <= 6; ++i)
    if (!std::isnan(flat[i]) && !(isInteger(flat[i]) && flat[i] >= 0 && flat[i] <= 127)) return false;
  if (!std::isnan(flat[4]) && !std::isfinite(flat[4])) return false;
  a.source = flat[0] == 1 ? AnalysisSource::dsp : AnalysisSource::stem;
  a.rmsRef = flat[1];
  a.lowRef = flat[2];
  a.coreRef = flat[3];
  a.kickRef = std::isnan(flat[4]) ? std::nullopt : std::optional<double>(flat[4]);
  a.kickMidi = optionalInt(flat[5]);
  a.suggestedMaxMidi = optionalInt(flat[6]);
  a.candidates.resize(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < a.candidates.size(); ++i) {
    const double* v = flat + varnok_analysis_header + i * varnok_candidate_fields;
    // sectionDb, kickDb and tailDb may be absent (NaN): stored records leave them out.
    for (int f = 0; f < 10; ++f)
      if (!std::isfinite(v[f])) return false;
    for (int f = 10; f < 13; ++f)
      if (!std::isnan(v[f]) && !std::isfinite(v[f])) return false;
    // A candidate may have zero length (end equal to start), unlike readNotes, which needs end
    // after start.
    if (!isInteger(v[0]) || v[0] < lowestMidi || v[0] > highestMidi || !(v[2] >= v[1])) return false;
    NoteCandidate& c = a.candidates[i];
    c.midi = static_cast<int>(v[0]);
    c.start = v[1];
    c.end = v[2];
    c.confidence = v[3];
    c.rmsDb = v[4];
    c.lowDb = v[5];
    c.midDb = v[6];
    c.coreDb = v[7];
    c.attack = v[8];
    c.octaveSupport = v[9];
    c.sectionDb = std::isnan(v[10]) ? std::nullopt : std::optional<double>(v[10]);
    c.kickDb = std::isnan(v[11]) ? std::nullopt : std::optional<double>(v[11]);
    c.tailDb = std::isnan(v[12]) ? std::nullopt : std::optional<double>(v[12]);
  }
  return true;
}

// Notes of a line or an edit list: integer pitches 28..64, finite times, positive length, any order.
bool readNotes(const double* flat, std::int32_t count, std::vector<Note>& out) {
  if (count < 0 || count > maxNotes || (count > 0 && flat == nullptr)) return false;
  out.resize(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    const double midi = flat[3 * i], start = flat[3 * i + 1], end = flat[3 * i + 2];
    if (!isInteger(midi) || midi < lowestMidi || midi > highestMidi || !std::isfinite(start) || !std::isfinite(end) ||
        !(end > start))
      return false;
    out[static_cast<std::size_t>(i)] = {static_cast<int>(midi), start, end};
  }
  return true;
}

void appendNotes(const std::vector<Note>& notes, std::vector<double>& out) {
  for (const Note& n : notes) out.insert(out.end(), {static_cast<double>(n.midi), n.start, n.end});
}

}  // namespace

extern "C" {

// Checks sizes and pointers, views the planar buffers and runs transcribe; the kick input is
// optional (kickCount 0), and any source other than 1 counts as a stem. Output: bpm (NaN if none),
// note count, kick count, three values per note, two per kick, then the analysis record as
// appendAnalysis lays it out. With 2 notes and 1 kick that is 3 + 6 + 2 values before the record.
VARNOK_EXPORT(varnok_transcribe)
std::int32_t varnok_transcribe(float* channels, std::int32_t channelCount, std::int32_t length, double rate,
                               std::int32_t source, float* kick, std::int32_t kickCount, std::int32_t kickLength,
                               double** result) {
  return guarded([&]() -> std::int32_t {
    if (result == nullptr || channelCount < 1 || channelCount > 2 || length < 0 || length > maxSamples ||
        (length > 0 && channels == nullptr) || !validRate(rate) || kickCount < 0 || kickCount > 2 ||
        (kickCount > 0 && (kickLength < 0 || kickLength > maxSamples || (kickLength > 0 && kick == nullptr))))
      return varnok_bad_argument;
    const auto bass = planar(channels, channelCount, length);
    const auto kickChannels = planar(kick, kickCount, kickLength);
    const auto transcription =
        transcribe({bass, rate, source == 1 ? AnalysisSource::dsp : AnalysisSource::stem, kickChannels});
    if (!transcription) return varnok_bad_argument;
    std::vector<double> out{orNan(transcription->bpm), static_cast<double>(transcription->notes.size()),
                            static_cast<double>(transcription->kicks.size())};
    appendNotes(transcription->notes, out);
    for (const KickEvent& k : transcription->kicks) out.insert(out.end(), {k.start, k.end});
    appendAnalysis(transcription->analysis, out);
    return publish(out, result);
  });
}

// A negative peakBins asks for no peaks; otherwise runKickInspection is asked for that many and
// they are copied into peaks. With no kick found, the ten header values are 0 except bpm. With
// one: flag 1, bpm, hit count, pattern flag, level, calibration, kickMidi, pattern hit count,
// averaged count and pattern sample rate, then two values per hit, three per pattern hit and the
// averaged values. For 4 hits, 2 pattern hits and 100 averaged values that is 10 + 8 + 6 + 100 =
// 124.
VARNOK_EXPORT(varnok_inspect_kick)
std::int32_t varnok_inspect_kick(const float* channels, std::int32_t channelCount, std::int32_t length, double rate,
                                 std::int32_t peakBins, float* peaks, double** result) {
  return guarded([&]() -> std::int32_t {
    if (result == nullptr || channelCount < 1 || channelCount > 2 || length < 0 || length > maxSamples ||
        (length > 0 && channels == nullptr) || !validRate(rate) || peakBins > maxBins ||
        (peakBins > 0 && peaks == nullptr))
      return varnok_bad_argument;
    std::vector<std::span<const float>> views;
    for (std::int32_t c = 0; c < channelCount; ++c)
      views.emplace_back(channels + static_cast<std::size_t>(c) * static_cast<std::size_t>(length), static_cast<std::size_t>(length));
    const auto inspection =
        runKickInspection(views, rate, peakBins >= 0 ? std::optional<std::int64_t>(peakBins) : std::nullopt);
    if (!inspection) return varnok_bad_argument;
    std::vector<double> out(10, 0.0);
    out[1] = orNan(inspection->bpm);
    if (const auto& kick = inspection->kick) {
      const KickPattern* pattern = kick->pattern ? &*kick->pattern : nullptr;
      out = {1.0,
             orNan(inspection->bpm),
             static_cast<double>(kick->hits.size()),
             pattern ? 1.0 : 0.0,
             kick->levelDb,
             kick->calibration,
             orNan(kick->kickMidi),
             pattern ? static_cast<double>(pattern->hits.size()) : 0.0,
             pattern ? static_cast<double>(pattern->averaged.size()) : 0.0,
             pattern ? pattern->sampleRate : 0.0};
      for (const KickEvent& h : kick->hits) out.insert(out.end(), {h.start, h.end});
      if (pattern) {
        for (const PatternHit& h : pattern->hits) out.insert(out.end(), {static_cast<double>(h.index), h.score, h.scale});
        out.insert(out.end(), pattern->averaged.begin(), pattern->averaged.end());
      }
    }
    for (std::size_t i = 0; i < inspection->bassPeaks.size(); ++i) peaks[i] = inspection->bassPeaks[i];
    return publish(out, result);
  });
}

// Returns the default maxMidi itself, not a status; a negative suggestion means none.
VARNOK_EXPORT(varnok_default_max_midi)
std::int32_t varnok_default_max_midi(std::int32_t source, std::int32_t suggested) {
  return guarded([&]() -> std::int32_t {
    return defaultFilterSettings(source == 1 ? AnalysisSource::dsp : AnalysisSource::stem,
                                 suggested >= 0 ? std::optional<int>(suggested) : std::nullopt)
        .maxMidi;
  });
}

// Returns the default simplify amount itself, not a status.
VARNOK_EXPORT(varnok_default_simplify)
double varnok_default_simplify(std::int32_t source) {
  return barrier(std::numeric_limits<double>::quiet_NaN(), [&] {
    return defaultFilterSettings(source == 1 ? AnalysisSource::dsp : AnalysisSource::stem, std::nullopt).simplify;
  });
}

VARNOK_EXPORT(varnok_filter_notes)
std::int32_t varnok_filter_notes(const double* analysis, std::int32_t length, std::int32_t maxMidi, double simplify,
                                 double** result) {
  return guarded([&]() -> std::int32_t {
    AnalysisRecord record;
    if (result == nullptr || !std::isfinite(simplify) || simplify < 0 || simplify > 1 || maxMidi < 0 || maxMidi > 127)
      return varnok_bad_argument;
    if (!readAnalysis(analysis, length, record)) return varnok_bad_line;
    const auto notes = filterNotes(record, {maxMidi, simplify});
    std::vector<double> out{static_cast<double>(notes.size())};
    appendNotes(notes, out);
    return publish(out, result);
  });
}

// Returns the suggestion itself, or varnok_bad_line for a record readAnalysis refuses.
VARNOK_EXPORT(varnok_suggest_max_midi)
std::int32_t varnok_suggest_max_midi(const double* analysis, std::int32_t length) {
  return guarded([&]() -> std::int32_t {
    AnalysisRecord record;
    if (!readAnalysis(analysis, length, record)) return varnok_bad_line;
    return suggestMaxMidi(record);
  });
}

// old and added are each one note or null; a non-null pointer is read as exactly one note, reusing
// the same vector. Output: removed count, inserted count, then the removed and inserted notes,
// three values each.
VARNOK_EXPORT(varnok_record_edit)
std::int32_t varnok_record_edit(const double* removed, std::int32_t removedCount, const double* inserted,
                                std::int32_t insertedCount, const double* old, const double* added, double** result) {
  return guarded([&]() -> std::int32_t {
    NoteEdits edits;
    std::vector<Note> one;
    if (result == nullptr) return varnok_bad_argument;
    if (!readNotes(removed, removedCount, edits.removed) || !readNotes(inserted, insertedCount, edits.inserted))
      return varnok_bad_line;
    std::optional<Note> oldNote, addedNote;
    if (old != nullptr) {
      if (!readNotes(old, 1, one)) return varnok_bad_line;
      oldNote = one[0];
    }
    if (added != nullptr) {
      if (!readNotes(added, 1, one)) return varnok_bad_line;
      addedNote = one[0];
    }
    recordEdit(edits, oldNote, addedNote);
    std::vector<double> out{static_cast<double>(edits.removed.size()), static_cast<double>(edits.inserted.size())};
    appendNotes(edits.removed, out);
    appendNotes(edits.inserted, out);
    return publish(out, result);
  });
}

// All three lists must pass readNotes before any edit is applied. Output: note count, then three
// values per note.
VARNOK_EXPORT(varnok_apply_edits)
std::int32_t varnok_apply_edits(const double* notes, std::int32_t count, const double* removed,
                                std::int32_t removedCount, const double* inserted, std::int32_t insertedCount,
                                double** result) {
  return guarded([&]() -> std::int32_t {
    std::vector<Note> line;
    NoteEdits edits;
    if (result == nullptr) return varnok_bad_argument;
    if (!readNotes(notes, count, line) || !readNotes(removed, removedCount, edits.removed) ||
        !readNotes(inserted, insertedCount, edits.inserted))
      return varnok_bad_line;
    const auto applied = applyEdits(line, edits);
    std::vector<double> out{static_cast<double>(applied.size())};
    appendNotes(applied, out);
    return publish(out, result);
  });
}

}  // extern "C"
