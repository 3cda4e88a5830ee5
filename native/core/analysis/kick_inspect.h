#pragma once
// Kick inspection of a mix, a backing or a kick stem: where the kick hits, a learned kick pattern,
// its level and pitch, a low-end peak curve and the tempo.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/kick.h"

namespace varnok {

struct PatternHit {
  std::int64_t index = 0;  // kick-envelope samples
  double score = 0.0;
  double scale = 0.0;
};

struct KickPattern {
  std::vector<PatternHit> hits;  // template matches, then detector hits, then grid hits
  std::vector<float> averaged;
  double sampleRate = 0.0;  // of the kick envelope
};

struct KickInspection {
  std::vector<KickEvent> hits;
  std::optional<KickPattern> pattern;
  double levelDb = 0.0;
  double calibration = 1.0;
  std::optional<int> kickMidi;
};

struct KickInspectionResult {
  std::optional<KickInspection> kick;
  std::vector<float> bassPeaks;  // only when bins were asked for
  std::optional<int> bpm;        // likewise
};

// The signed low-end waveform at about 1 kHz the inspection works on.
struct KickEnvelope {
  std::vector<float> samples;
  std::vector<double> prefix;  // prefix sums of squares
  double rate = 0.0;
  // Sum of squares over [max(0, x), min(n, x + length)).
  double energy(std::int64_t x, std::int64_t length) const;
};
KickEnvelope kickEnvelope(std::span<const std::span<const float>> channels, double rate);

std::optional<KickInspection> inspectKick(std::span<const std::span<const float>> channels, double rate);
// Pattern learning from the lenient hits, exposed for tests.
std::optional<KickPattern> learnKickPattern(const KickEnvelope& envelope, std::span<const KickEvent> hits);
std::vector<float> bassPeaks(const KickEnvelope& envelope, std::int64_t bins);
// The kick's heard level over the learned pattern's own level, held within 0.4 to 2.5 so one odd
// recording cannot swing the kick scale far.
double kickCalibration(double level, double patternLevel);

// The whole job: inspection, then with peakBins the bass peaks and the tempo.
std::optional<KickInspectionResult> runKickInspection(std::span<const std::span<const float>> channels, double rate,
                                                      std::optional<std::int64_t> peakBins);

}  // namespace varnok
