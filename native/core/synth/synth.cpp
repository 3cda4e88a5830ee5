/*
 * Renders a note list into a mono float buffer at a given rate, each note a sum of its
 * fundamental, second and third harmonics under an attack ramp, a release ramp and an exponential
 * decay. The length helper sizes the buffer, the Into variant clears it and writes every note, and
 * renderSyntheticBass does both.
 */
#include "synth/synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace varnok {
namespace {
constexpr double attackSeconds = 0.012;
constexpr double releaseSeconds = 0.035;
constexpr double decayPerSecond = 2.2;
}  // namespace

// Example: 0.3 s at 44100 Hz rounds to 13230 samples; a zero or negative duration gives an empty
// buffer.
std::size_t syntheticBassLength(double duration, int rate) {
  const double samples = std::round(duration * rate);
  return samples > 0 ? static_cast<std::size_t>(samples) : 0;
}

void renderSyntheticBassInto(std::span<const Note> notes, int rate, std::span<float> out) {
  std::fill(out.begin(), out.end(), 0.0f);
  const double r = rate;
  const auto length = static_cast<long long>(out.size());
  for (const Note& note : notes) {
    const double f = 440.0 * std::pow(2.0, (note.midi - 69) / 12.0);
    const long long first = std::llround(note.start * r);
    // Clamped to the buffer, so a note running past the end releases to zero at the last sample. A
    // negative first makes the loop start at sample zero with the envelope already under way.
    const long long stop = std::min(std::llround(note.end * r), length);
    // Phase restarts on every note so each onset begins at zero.
    const double w = 2.0 * std::numbers::pi * f;
    for (long long k = std::max(first, 0LL); k < stop; ++k) {
      const double e = static_cast<double>(k - first) / r;
      const double a = w * e;
      // At 16000 Hz the attack spans 192 samples and the release 560, so a 10 ms note of 160
      // samples never reaches ramp 1.
      const double ramp = std::min({1.0, e / attackSeconds, static_cast<double>(stop - k) / (r * releaseSeconds)});
      const double g = ramp * std::exp(-decayPerSecond * e);
      // Assigned, not added: a later note would overwrite an earlier one, which valid lines never need.
      out[static_cast<std::size_t>(k)] =
          static_cast<float>(g * (0.55 * std::sin(a) + 0.28 * std::sin(2 * a) + 0.12 * std::sin(3 * a)));
    }
  }
}

std::vector<float> renderSyntheticBass(std::span<const Note> notes, double duration, int rate) {
  std::vector<float> out(syntheticBassLength(duration, rate));
  renderSyntheticBassInto(notes, rate, out);
  return out;
}

}  // namespace varnok
