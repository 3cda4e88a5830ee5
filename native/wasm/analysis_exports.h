#pragma once
// The analysis part of the C ABI: transcription, kick inspection and the note filters.
//
// Results come back as one block of doubles allocated by the core (free it with varnok_free); the
// first value is the number of values that follow. Absent optional values are NaN.
//
// Analysis record (input of the filters and part of the transcription result):
//   source (0 stem, 1 dsp), rmsRef, lowRef, coreRef, kickRef, kickMidi, suggestedMaxMidi, candidate count,
//   then per candidate: midi, start, end, confidence, rmsDb, lowDb, midDb, coreDb, attack, octaveSupport,
//   sectionDb, kickDb, tailDb.
// Transcription result: bpm, note count, kick count, notes (midi, start, end), kicks (start, end), the
//   analysis record.
// Kick inspection result: found (0/1), bpm, hit count, has pattern (0/1), levelDb, calibration, kickMidi,
//   pattern hit count, averaged length, pattern rate, hits (start, end), pattern hits (index, score,
//   scale), averaged samples. Bass peaks go to the caller's buffer.
// Notes: count, then (midi, start, end) each. Edits: removed count, inserted count, removed, inserted.
#include <cstdint>

#include "barrier.h"

extern "C" {

constexpr std::int32_t varnok_candidate_fields = 13;
constexpr std::int32_t varnok_analysis_header = 8;
constexpr std::int32_t varnok_note_fields = 3;
constexpr std::int32_t varnok_kick_event_fields = 2;
constexpr std::int32_t varnok_pattern_hit_fields = 3;

// channels: channelCount × length planar floats, overwritten by the job; kick likewise (kickCount 0..2).
std::int32_t varnok_transcribe(float* channels, std::int32_t channelCount, std::int32_t length, double rate,
                               std::int32_t source, float* kick, std::int32_t kickCount, std::int32_t kickLength,
                               double** result);

// peakBins < 0: the inspection alone; otherwise bass peaks into peaks[0 .. peakBins) and the tempo.
std::int32_t varnok_inspect_kick(const float* channels, std::int32_t channelCount, std::int32_t length, double rate,
                                 std::int32_t peakBins, float* peaks, double** result);

std::int32_t varnok_default_max_midi(std::int32_t source, std::int32_t suggested);  // suggested < 0: none
double varnok_default_simplify(std::int32_t source);
std::int32_t varnok_filter_notes(const double* analysis, std::int32_t length, std::int32_t maxMidi, double simplify,
                                 double** result);
std::int32_t varnok_suggest_max_midi(const double* analysis, std::int32_t length);

// old and added are single notes or null.
std::int32_t varnok_record_edit(const double* removed, std::int32_t removedCount, const double* inserted,
                                std::int32_t insertedCount, const double* old, const double* added, double** result);
std::int32_t varnok_apply_edits(const double* notes, std::int32_t count, const double* removed,
                                std::int32_t removedCount, const double* inserted, std::int32_t insertedCount,
                                double** result);
}
