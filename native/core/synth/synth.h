#pragma once
// The synthetic bass voice that makes a note list audible (the demo phrase, MIDI imports).
#include <span>
#include <vector>

#include "model/note.h"

namespace varnok {

constexpr int syntheticBassRate = 16000;

// Samples for `duration` seconds at `rate`; the caller's buffer must hold sampleCount(duration, rate).
std::size_t syntheticBassLength(double duration, int rate = syntheticBassRate);
void renderSyntheticBassInto(std::span<const Note> notes, int rate, std::span<float> out);
std::vector<float> renderSyntheticBass(std::span<const Note> notes, double duration, int rate = syntheticBassRate);

}  // namespace varnok
