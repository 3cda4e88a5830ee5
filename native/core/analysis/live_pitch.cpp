/*
 * Checks the probe's rate, derives from it the lag limit and the scratch size, and runs the McLeod
 * search on mean-removed samples. Callers size scratch with liveScratchSize first; livePitch
 * refuses a smaller buffer rather than allocating one.
 */
#include "analysis/live_pitch.h"

#include <cmath>

#include "analysis/signal.h"

namespace varnok::dsp {

namespace {
// The probe decimates to about 4 kHz; anything far outside is not a probe report.
bool usableRate(double rate) { return std::isfinite(rate) && rate >= 700.0 && rate <= 48000.0; }
}  // namespace

int liveLagLimit(double rate) {
  if (!usableRate(rate)) return 0;
  // At 4000 Hz this gives ceil(142.86) = 143.
  return static_cast<int>(std::ceil(rate / liveLowestFrequency));
}

std::size_t liveScratchSize(double rate) {
  const int limit = liveLagLimit(rate);
  // Matches the nsdf size that mcleodPitch demands for this lag limit.
  return limit > 0 ? static_cast<std::size_t>(limit) + 2 : 0;
}

std::optional<double> livePitch(std::span<float> samples, double rate, std::span<float> scratch) {
  const int limit = liveLagLimit(rate);
  if (limit == 0 || samples.empty() || scratch.size() < liveScratchSize(rate)) return std::nullopt;
  double sum = 0;
  for (float v : samples) sum += v;
  const auto mean = static_cast<float>(sum / static_cast<double>(samples.size()));
  // The caller's window is changed in place.
  for (float& v : samples) v -= mean;
  return mcleodPitch(std::span<const float>(samples), rate, limit, scratch);
}

}  // namespace varnok::dsp
