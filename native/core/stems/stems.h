#pragma once
// Stem kernels: the sample-to-sample derivations behind the player's per-block stems. Every kernel
// works on one channel of one block's audio (the block plus its read margins), in place or into a
// caller-owned buffer of the same length, and allocates only the scratch it needs for a kick window.
#include <span>
#include <vector>

#include "analysis/kick.h"

namespace varnok::stems {

// A learned kick pattern: hits at envelope-sample indices, the averaged kick waveform at that rate.
struct PatternHit {
  double index = 0;  // envelope samples
  double scale = 1;
};

struct KickPattern {
  std::span<const PatternHit> hits;
  std::span<const float> averaged;
  double rate = 0;  // envelope samples per second
};

// Windows overlapping [r0, r1), shifted so that r0 is 0 (starts clamped at 0).
std::vector<KickEvent> hitsInRange(std::span<const KickEvent> windows, double r0, double r1);

// out = in − (in with its low end suppressed under each window): the kick's low end inside the
// windows, silence elsewhere. `out` has in's length.
void kickComponent(std::span<const float> in, std::span<float> out, double rate, std::span<const KickEvent> windows);

// Moves target toward source inside each window: from 8 ms before the hit up to its end, fading
// out over the last 60 ms.
void blendToward(std::span<float> target, std::span<const float> source, double rate,
                 std::span<const KickEvent> windows);

// Adds the pattern's kick at every pattern hit in [round(r0·E), round(r1·E)) into out (which starts at
// song time r0), with 3 ms fade-in, 55 ms fade-out, scale capped at 1.6, times `gain`. Returns the
// number of hits placed.
int resynthesizeKick(std::span<float> out, double rate, const KickPattern& pattern, double r0, double r1, double gain);

// target −= source, up to the shorter length.
void subtractChannel(std::span<float> target, std::span<const float> source);

// The kick-body filter in place: band-pass 67 Hz, squared through a peak follower (doubling the
// kick's frequency), band-pass 152 Hz, gain 0.32.
void kickBody(std::span<float> x, double rate);

}  // namespace varnok::stems
