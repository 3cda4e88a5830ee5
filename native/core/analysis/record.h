#pragma once
// What the transcription engine measures and the note filter reads: note candidates with their
// levels, and the analysis record with the recording's reference levels.
#include <optional>
#include <string>
#include <vector>

namespace varnok {

enum class AnalysisSource { stem, dsp };

struct NoteCandidate {
  int midi = 0;
  double start = 0.0;
  double end = 0.0;
  double confidence = 0.0;
  double rmsDb = -120.0;
  double lowDb = -120.0;
  double midDb = -120.0;
  double coreDb = -120.0;
  double attack = 0.0;
  double octaveSupport = 0.0;
  std::optional<double> sectionDb;  // the transcription always sets it; stored records may not
  std::optional<double> kickDb;
  std::optional<double> tailDb;
  double duration() const { return end - start; }
};

struct AnalysisRecord {
  int version = 1;
  AnalysisSource source = AnalysisSource::stem;
  std::vector<NoteCandidate> candidates;
  double rmsRef = -120.0;
  double lowRef = -120.0;
  double coreRef = -120.0;
  std::optional<double> kickRef;
  std::optional<int> kickMidi;
  std::optional<int> suggestedMaxMidi;
};

}  // namespace varnok
