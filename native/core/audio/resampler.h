#pragma once
// Band-limited rate conversion by a polyphase windowed-sinc filter, for blocks of a long file: each
// output frame is computed from its absolute position in the song, so blocks read one by one join
// without a seam and equal the whole file converted at once. The filter has 32 taps at the lower of
// the two rates (more input taps when reducing the rate), a Kaiser window (β = 8.6) and its cutoff
// at 0.91 of the lower Nyquist frequency; each phase sums to exactly 1.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnok::audio {

class Resampler {
 public:
  // Phase tables above this many are not made (a rate pair with no small ratio); usable() is false.
  static constexpr std::uint32_t maxPhases = 2048;
  // Nor are filters longer than this (a reduction by more than 8 times).
  static constexpr std::size_t maxTaps = 256;

  Resampler(std::uint32_t from, std::uint32_t to);

  bool usable() const { return !table_.empty(); }
  std::uint32_t from() const { return from_; }
  std::uint32_t to() const { return to_; }
  std::size_t taps() const { return taps_; }

  // The input frames [first, last) that output frames [outFirst, outFirst + count) read.
  std::int64_t inputFirst(std::int64_t outFirst) const;
  std::int64_t inputLast(std::int64_t outFirst, std::size_t count) const;

  // Output frames [outFirst, outFirst + count) of one channel into out. `input` holds the input
  // frames [inputStart, inputStart + inputLength); frames outside it count as silence. Never allocates.
  void process(const float* input, std::int64_t inputStart, std::size_t inputLength, std::int64_t outFirst, std::size_t count,
               float* out) const;

 private:
  std::uint32_t from_ = 0, to_ = 0;
  std::uint64_t up_ = 1, down_ = 1;  // to / from in lowest terms
  std::size_t taps_ = 0;
  std::vector<float> table_;  // up_ phases × taps_
};

// Interleaved little-endian WAV sample bytes to planar floats, with the integer scaling the
// platform decoders use: negative codes over 2^(bits−1), positive over 2^(bits−1) − 1, so both
// full-scale codes reach ±1. Layouts: 8-bit unsigned, 16/24/32-bit signed, 32-bit float; 1 or 2
// channels. Returns false for any other layout.
bool pcmToFloat(const std::uint8_t* bytes, std::size_t frames, unsigned channels, unsigned bits, bool isFloat,
                float* const* planar);

}  // namespace varnok::audio
