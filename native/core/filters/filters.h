#pragma once
// The note filter: turns measured candidates into the shown bass line under a register ceiling and a
// simplification amount, suggests the ceiling, and lays the player's edits over every re-filtered line.
#include <optional>
#include <span>
#include <vector>

#include "analysis/record.h"
#include "model/note.h"

namespace varnok {

struct FilterSettings {
  int maxMidi = highestMidi;  // 40..64, 64 meaning no limit
  double simplify = 0.15;     // 0 full detail .. 1 essentials only
  friend bool operator==(const FilterSettings&, const FilterSettings&) = default;
};

struct NoteEdits {
  std::vector<Note> removed;
  std::vector<Note> inserted;
};

FilterSettings defaultFilterSettings(AnalysisSource source, std::optional<int> suggestedCeiling);

// The candidate's pitch after folding an octave error down; neighbours are the adjacent list entries.
int foldOctave(const NoteCandidate& candidate, const NoteCandidate* previous, const NoteCandidate* next, int ceiling,
               AnalysisSource source);
bool isKickLike(const NoteCandidate& candidate, const AnalysisRecord& analysis, double k);
bool passesLevels(const NoteCandidate& candidate, int folded, const AnalysisRecord& analysis, double k);

std::vector<Note> filterNotes(const AnalysisRecord& analysis, const FilterSettings& settings);
int suggestMaxMidi(const AnalysisRecord& analysis);

// Records a deletion (old only), an addition (added only) or a change (both).
void recordEdit(NoteEdits& edits, const std::optional<Note>& old, const std::optional<Note>& added);
std::vector<Note> applyEdits(std::span<const Note> notes, const NoteEdits& edits);

}  // namespace varnok
