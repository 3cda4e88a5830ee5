/*
 * Converts sample rates block by block and decodes WAV sample bytes. The constructor reduces
 * to/from to up/down and fills one normalized filter row per phase. inputFirst and inputLast tell
 * a caller which input frames a run of output frames needs. process then reads those frames,
 * treating anything outside them as zero, and steps through the output by whole input frames plus
 * a phase. pcmToFloat stands apart: it deinterleaves raw bytes into per-channel float arrays.
 */
#include "audio/resampler.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>

namespace varnok::audio {
namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double beta = 8.6;
constexpr double rolloff = 0.91;
constexpr std::size_t outputTaps = 32;

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x) {
  // Each term is the previous one times (x²/4)/k², so term k is (x²/4)^k/(k!)². The loop stops
  // once a term falls under 1e-17 of the sum, or after 63 terms.
  double sum = 1, term = 1;
  const double q = x * x / 4;
  for (int k = 1; k < 64 && term > 1e-17 * sum; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

// Floor division for possibly negative numerators.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

Resampler::Resampler(std::uint32_t from, std::uint32_t to) : from_(from), to_(to) {
  // A zero rate leaves the table empty, so usable() is false and process writes zeros.
  if (from == 0 || to == 0) return;
  const std::uint64_t g = std::gcd(from, to);
  // 44100 to 48000 gives gcd 300, up 160 and down 147.
  up_ = to / g;
  down_ = from / g;
  // An up above maxPhases also leaves the table empty.
  if (up_ > maxPhases) return;
  // 32 taps at the output rate when reducing it, at the input rate otherwise; a multiple of 4 for
  // the four-lane sums.
  const double ratio = static_cast<double>(to) / from;
  // 48000 to 44100 has ratio 0.91875, wanting ceil(32 / 0.91875) = 35 taps, rounded up to 36.
  // Raising the rate keeps 32.
  const auto wanted = static_cast<std::size_t>(std::ceil(static_cast<double>(outputTaps) / std::min(1.0, ratio)));
  taps_ = (wanted + 3) / 4 * 4;
  if (taps_ > maxTaps) return;
  // 48000 to 16000 gives 0.5 × (1/3) × 0.91 ≈ 0.152.
  const double cutoff = 0.5 * std::min(1.0, ratio) * rolloff;  // cycles per input sample
  const double half = static_cast<double>(taps_) / 2;
  const double norm = besselI0(beta);
  table_.assign(up_ * taps_, 0.0f);
  std::vector<double> h(taps_);
  for (std::uint64_t p = 0; p < up_; ++p) {
    // Tap k reads input frame q − half + 1 + k for an output at q + p/up.
    const double fraction = static_cast<double>(p) / static_cast<double>(up_);
    double sum = 0;
    for (std::size_t k = 0; k < taps_; ++k) {
      // d is tap k's distance in input frames from the output position q + p/up. Tap half − 1 sits
      // on q, so phase 0 peaks there with d = 0.
      const double d = static_cast<double>(k) - (half - 1) - fraction;
      const double u = d / half;
      // Kaiser window over u in (−1, 1), zero at and beyond its edges, scaled to 1 at the centre.
      const double window = std::abs(u) < 1 ? besselI0(beta * std::sqrt(1 - u * u)) / norm : 0.0;
      const double x = 2 * cutoff * d;
      const double sinc = x == 0 ? 1.0 : std::sin(pi * x) / (pi * x);
      h[k] = 2 * cutoff * sinc * window;
      sum += h[k];
    }
    // Dividing by the row's sum lets a constant input come out unchanged at every phase.
    for (std::size_t k = 0; k < taps_; ++k) table_[p * taps_ + k] = static_cast<float>(h[k] / sum);
  }
}

std::int64_t Resampler::inputFirst(std::int64_t outFirst) const {
  // q is the input frame at or before the output's position outFirst × down / up. It is floored so
  // that outputs before the start also work.
  const std::int64_t q = floorDiv(outFirst * static_cast<std::int64_t>(down_), static_cast<std::int64_t>(up_));
  // With up 160, down 147 and 32 taps, output 0 gives q = 0 and a first frame of −15. process
  // reads negative frames as silence.
  return q - static_cast<std::int64_t>(taps_ / 2) + 1;
}

std::int64_t Resampler::inputLast(std::int64_t outFirst, std::size_t count) const {
  // No outputs need no input, so the range is empty.
  if (count == 0) return inputFirst(outFirst);
  const std::int64_t last = outFirst + static_cast<std::int64_t>(count) - 1;
  // One past the last tap of the last output frame.
  return inputFirst(last) + static_cast<std::int64_t>(taps_);
}

void Resampler::process(const float* input, std::int64_t inputStart, std::size_t inputLength, std::int64_t outFirst,
                        std::size_t count, float* out) const {
  if (!usable()) {
    std::fill(out, out + count, 0.0f);
    return;
  }
  const auto up = static_cast<std::int64_t>(up_), down = static_cast<std::int64_t>(down_);
  const std::int64_t inputEnd = inputStart + static_cast<std::int64_t>(inputLength);
  const auto taps = static_cast<std::int64_t>(taps_);
  // The output's position in input frames, walked by whole steps and phase: j·down = q·up + p.
  std::int64_t position = outFirst * down;
  std::int64_t q = floorDiv(position, up);
  std::int64_t p = position - q * up;
  // Each output advances down / up input frames. For 44100 to 48000 that is 0 whole frames and 147
  // of 160 in phase, with a carry into q when the phase reaches up.
  const std::int64_t stepWhole = down / up, stepPhase = down % up;
  // Stack buffer for taps that straddle the input's ends, so process never allocates.
  float edge[maxTaps];
  for (std::size_t j = 0; j < count; ++j) {
    const float* h = table_.data() + p * taps;
    const std::int64_t first = q - taps / 2 + 1;
    const float* x = nullptr;
    // Fast path when every tap lies inside the given input; otherwise taps are copied one by one,
    // with zeros outside it.
    if (first >= inputStart && first + taps <= inputEnd) {
      x = input + (first - inputStart);
    } else {
      // Near the ends of what was read: silence outside it.
      for (std::int64_t k = 0; k < taps; ++k) {
        const std::int64_t at = first + k;
        edge[k] = at >= inputStart && at < inputEnd ? input[at - inputStart] : 0.0f;
      }
      x = edge;
    }
    // Four running sums, one per lane, need taps to be a multiple of 4, which the constructor
    // ensures.
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (std::int64_t k = 0; k < taps; k += 4) {
      s0 += h[k] * x[k];
      s1 += h[k + 1] * x[k + 1];
      s2 += h[k + 2] * x[k + 2];
      s3 += h[k + 3] * x[k + 3];
    }
    out[j] = (s0 + s2) + (s1 + s3);
    q += stepWhole;
    p += stepPhase;
    if (p >= up) {
      p -= up;
      ++q;
    }
  }
}

bool pcmToFloat(const std::uint8_t* bytes, std::size_t frames, unsigned channels, unsigned bits, bool isFloat,
                float* const* planar) {
  if (channels < 1 || channels > 2) return false;
  // Float data must be 32-bit; integer data 8, 16, 24 or 32-bit.
  if (isFloat ? bits != 32 : (bits != 8 && bits != 16 && bits != 24 && bits != 32)) return false;
  const std::size_t width = bits / 8, block = width * channels;
  // For 16 bits, half is 32768: −32768 scales by 1/32768 to −1, and 32767 by 1/32767 to 1.
  const double half = std::ldexp(1.0, static_cast<int>(bits) - 1);
  // Scaled in double and rounded once, as the page's own conversion does.
  const double below = 1.0 / half, above = 1.0 / (half - 1);
  for (unsigned c = 0; c < channels; ++c) {
    float* out = planar[c];
    // Channel c's sample sits c × width bytes into each frame; at moves a whole frame of block
    // bytes per step.
    const std::uint8_t* at = bytes + c * width;
    for (std::size_t i = 0; i < frames; ++i, at += block) {
      if (isFloat) {
        // Assembled little-endian byte by byte, so host byte order does not matter, then
        // reinterpreted as float.
        std::uint32_t u = static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
                          static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
        out[i] = std::bit_cast<float>(u);
        continue;
      }
      std::int32_t v = 0;
      switch (bits) {
        // 8-bit samples are unsigned, with 128 as zero.
        case 8: v = static_cast<std::int32_t>(at[0]) - 128; break;
        case 16: v = static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | at[1] << 8)); break;
        // The three bytes fill the top of a 32-bit word, and the arithmetic shift right by 8
        // sign-extends them.
        case 24: v = static_cast<std::int32_t>(static_cast<std::uint32_t>(at[0] << 8 | at[1] << 16 | at[2] << 24)) >> 8; break;
        default:
          v = static_cast<std::int32_t>(static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
                                        static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24);
          break;
      }
      out[i] = static_cast<float>(static_cast<double>(v) * (v < 0 ? below : above));
    }
  }
  return true;
}

}  // namespace varnok::audio
