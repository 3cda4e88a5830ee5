#pragma once
// The live detector's analysis of one input probe report: about 80 ms of the instrument at about
// 4 kHz, analysed 25 times a second on the page thread. Allocates nothing; the caller owns the scratch.
#include <cstddef>
#include <optional>
#include <span>

namespace varnok::dsp {

// Lowest pitch the live detector looks for: a little below E1 (41.2 Hz), so a flat low E still reads.
constexpr double liveLowestFrequency = 28.0;

// ceil(rate / 28): the lag limit of the search; 0 for a rate that cannot be analysed.
int liveLagLimit(double rate);

// Scratch values `livePitch` needs at this rate (the lag limit plus two); 0 for a bad rate.
std::size_t liveScratchSize(double rate);

// Removes the mean of `samples` in place, then runs the McLeod method up to the lag limit.
// Without enough scratch, a bad rate or no clear period: no pitch.
std::optional<double> livePitch(std::span<float> samples, double rate, std::span<float> scratch);

}  // namespace varnok::dsp
