#pragma once
// Kick-drum hits in the low end: a level rise, a short decay and a falling pitch. Used by the
// transcription job (strict) and the kick inspection (lenient); also the low-end suppression around
// the hits and the pitch estimate of a kick template.
#include <optional>
#include <span>
#include <vector>

namespace varnok {

struct KickEvent {
  double start = 0.0;  // seconds
  double end = 0.0;
  friend bool operator==(const KickEvent&, const KickEvent&) = default;
};

enum class KickStrictness { strict, lenient };

// Events of one channel, in time order.
std::vector<KickEvent> detectKicksInChannel(std::span<const float> channel, double rate, KickStrictness strictness);
// Events of all channels, sorted by start and merged where they overlap.
std::vector<KickEvent> detectKicks(std::span<const std::span<const float>> channels, double rate,
                                   KickStrictness strictness);

// Removes most of the low end under each event's window, in place.
void suppressKickWindows(std::span<float> channel, double rate, std::span<const KickEvent> events);

// MIDI 28..48 of the body of a kick template (after the beater click), or none.
std::optional<int> estimateKickMidi(std::span<const float> templ, double rate);

}  // namespace varnok
