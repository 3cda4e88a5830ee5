#pragma once
// Tempo from an onset envelope of the middle (at most) 75 s: autocorrelation scored against a prior
// centred on 112 BPM, refined on a 0.1 BPM grid.
#include <optional>
#include <span>

namespace varnok {

// Integer BPM 45..200, or none when the recording is too short, too flat or has too few onsets.
std::optional<int> estimateTempo(std::span<const std::span<const float>> channels, double rate);

}  // namespace varnok
