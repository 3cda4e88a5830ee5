#pragma once
// The transcription job: an isolated bass recording (optionally with the separated kick stem) becomes
// note candidates, an analysis record, a first line of notes, the kick hits and a tempo.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/kick.h"
#include "analysis/record.h"
#include "model/note.h"

namespace varnok {

struct TranscriptionJob {
  // One or two channels of equal length; overwritten by the job (kick suppression, bleed removal).
  std::span<const std::span<float>> channels;
  double sampleRate = 8000.0;
  AnalysisSource source = AnalysisSource::stem;
  // Zero, one or two channels of the separated kick stem at the same rate; also overwritten.
  std::span<const std::span<float>> kickChannels;
};

struct TranscriptionResult {
  std::vector<Note> notes;
  std::vector<KickEvent> kicks;
  AnalysisRecord analysis;
  std::optional<int> bpm;
};

// The lowest rate a job may have: the measuring bands reach 500 Hz on the half-rate signal, so the
// rate must stay well above four times that (it is also the lowest rate a browser's audio takes).
inline constexpr double minTranscriptionRate = 3000.0;
// Samples beyond this magnitude (120 dB over full scale) are no recording's and, like non-finite
// ones, are taken as silence: squared and summed over a frame they would overflow the energies.
inline constexpr float maxSampleMagnitude = 1e6f;

// None when the job itself is malformed (no channels, more than two, unequal lengths, unusable rate).
std::optional<TranscriptionResult> transcribe(const TranscriptionJob& job);

// The steps of the job, exposed for tests.
// The mono mix: a single channel as is; two channels averaged when they correlate above 0.65,
// otherwise the louder one.
std::vector<float> monoMix(std::span<const std::span<float>> channels);
std::vector<float> halfRate(std::span<const float> x);
std::vector<NoteCandidate> kickPostFilter(std::span<const NoteCandidate> candidates, std::span<const KickEvent> kicks);

// Kick bleed removal on the half-rate bass B with the half-rate kick stem K at working rate A: kicks heard
// in the bass while no note sounds are learned as a template and subtracted wherever they match.
// May set the record's kickMidi.
void removeKickBleed(std::vector<float>& B, std::span<const float> K, double A, AnalysisRecord& record);

// Frames of B masked by the kick stem: each kick frame of at least 5 % of `reference` marks itself, the frame
// before and the eight after.
std::vector<bool> kickMask(std::span<const float> kickFrames, double reference, std::size_t F);

// Low-end level per frame for the section level; a masked frame takes its value from nine frames later,
// past the kick, when a note still sounds there.
std::vector<float> sectionEnergy(std::span<const float> energy, std::span<const float> core, std::span<const float> low,
                                 std::span<const float> mid, const std::vector<bool>& masked);

// Evidence that pitch m over the half-rate samples B[a, b) is really an octave lower: the share of energy at
// the odd multiples of half its frequency (h, 3h) against the even ones (2h, 4h). 0 when the octave below
// lies under the bass range or the window holds fewer than 2.3 periods of h.
double octaveSupport(std::span<const float> B, std::size_t a, std::size_t b, int m, double A);

// Frame pitches with 0 for unvoiced, bridged in place over short gaps.
void bridgePitchGaps(std::vector<std::int16_t>& pitch, std::vector<float>& clarity, std::span<const float> energy,
                     std::span<const float> smoothed, double gate);

// Runs [first, end) of equal voiced pitch of at least three frames, split again on re-plucks.
struct FrameRun {
  std::size_t first = 0;
  std::size_t end = 0;
  friend bool operator==(const FrameRun&, const FrameRun&) = default;
};
std::vector<FrameRun> segmentRuns(std::span<const std::int16_t> pitch, std::span<const float> smoothed,
                                  std::span<const float> attack);

// Attack times from the signal: peak-following envelopes (instant rise, 100 ms release) of the half-rate
// bass and of its second difference, so a low note's period does not ripple it the way a short energy window would.
class AttackEnvelope {
 public:
  AttackEnvelope(std::span<const float> B, double A);
  // Rise in dB of envelope `which` (0 plain, 1 bright) at sample n over the preceding `span` samples.
  double rise(std::size_t n, std::size_t span, int which) const;
  // The strongest rise over `span` samples in [from, to) with at least `minimumDb`, its onset refined back to
  // the sample where the envelope first leaves the level before it; none without such a rise.
  struct Attack {
    std::size_t onset = 0;
    double riseDb = 0.0;
  };
  std::optional<Attack> strongestAttack(std::size_t from, std::size_t to, std::size_t span, double minimumDb) const;
  // Every rise of at least `minimumDb` in [from, to), the strongest within each `spacing` samples, refined.
  std::vector<Attack> attacks(std::size_t from, std::size_t to, std::size_t span, double minimumDb,
                              std::size_t spacing) const;
  std::size_t size() const { return envelopes_[0].size(); }

 private:
  Attack refine(std::size_t peak, std::size_t span, int which, double riseDb) const;
  std::vector<float> envelopes_[2];
};

// A pitch run whose start is placed at its attack: `onset` is the half-rate sample where the note begins,
// at or before the frame `first` the measurement starts from.
struct PlacedRun {
  std::size_t first = 0;
  std::size_t end = 0;
  std::size_t onset = 0;
  double attackDb = 0.0;  // the rise of the attack that placed or split it, 0 when none did
  friend bool operator==(const PlacedRun&, const PlacedRun&) = default;
};

// Moves every run's start back to the attack that begins it (the pitch window settles tens of milliseconds
// after the attack, later the lower the note), absorbing what lies between: the tail of the previous run or
// short runs read off the attack transient (often a sub-octave), which are not notes of their own. Also splits
// a run where the same pitch is plucked again with a clear attack.
std::vector<PlacedRun> placeRuns(std::span<const FrameRun> runs, std::span<const std::int16_t> pitch,
                                 const AttackEnvelope& envelope, std::size_t hop, double A);

// Splits placed runs where the note is struck again at the same pitch without a gap, seen as a jump in the phase
// of its fundamental: a separated bass keeps neither the brightening nor a dip at such a re-strike (the
// separation's long frames cross-fade the two notes), but the new note's oscillator starts at another phase.
std::vector<PlacedRun> splitPhaseRestrikes(std::vector<PlacedRun> runs, std::span<const std::int16_t> pitch,
                                           std::span<const float> B, std::size_t hop, double A);

// A note entered from the previous one without an attack (legato, a slide, a separated line's smoothed attacks)
// begins where the signal's period changes from the previous note's to its own, not where the pitch window,
// tens of milliseconds long, first reads the new pitch: its start is moved back to that point.
void placePitchChanges(std::vector<PlacedRun>& runs, std::span<const std::int16_t> pitch, std::span<const float> B,
                       std::size_t hop, double A);

}  // namespace varnok
