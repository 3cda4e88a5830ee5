/*
 * Provides the per-block kick kernels of the stem split. They shift song-time kick windows into a
 * block, isolate or blend the low end inside those windows, add a learned kick template back at
 * pattern hits, and derive a doubled-frequency kick body through two band-passes. Each kernel
 * works sample by sample on caller-owned spans, and its length is bounded by the shorter buffer or
 * the output. Only `kickBody` uses the local band-pass filter.
 */
#include "stems/stems.h"

#include <algorithm>
#include <cmath>

#include "analysis/signal.h"

namespace varnok::stems {
namespace {

constexpr double blendLead = 0.008;
constexpr double blendFade = 0.06;
constexpr double resynthFadeIn = 0.003;
constexpr double resynthFadeOut = 0.055;
constexpr double maxHitScale = 1.6;

// Constant 0 dB peak band-pass, run in transposed direct form II from a zero state.
struct BandPass {
  double b0, b2, a1, a2;
  double s1 = 0, s2 = 0;
  BandPass(double frequency, double q, double rate) {
    const double w = 2 * dsp::pi * frequency / rate;
    const double alpha = std::sin(w) / (2 * q);
    b0 = alpha / (1 + alpha);
    b2 = -b0;
    a1 = -2 * std::cos(w) / (1 + alpha);
    a2 = (1 - alpha) / (1 + alpha);
  }
  double operator()(double x) {
    const double y = b0 * x + s1;
    s1 = s2 - a1 * y;  // b1 = 0
    s2 = b2 * x - a2 * y;
    return y;
  }
};

}  // namespace

std::vector<KickEvent> hitsInRange(std::span<const KickEvent> windows, double r0, double r1) {
  std::vector<KickEvent> out;
  for (const KickEvent& w : windows) {
    // Only the start is clamped; an end past r1 is kept and left to callers' buffer limits.
    if (w.end > r0 && w.start < r1) out.push_back({std::max(0.0, w.start - r0), w.end - r0});
  }
  return out;
}

void kickComponent(std::span<const float> in, std::span<float> out, double rate, std::span<const KickEvent> windows) {
  const std::size_t n = std::min(in.size(), out.size());
  std::copy_n(in.begin(), n, out.begin());
  // Outside the windows the suppressed copy equals the input, so the difference on the next line
  // is exactly zero there.
  suppressKickWindows(out.first(n), rate, windows);
  for (std::size_t i = 0; i < n; ++i) out[i] = in[i] - out[i];
}

void blendToward(std::span<float> target, std::span<const float> source, double rate,
                 std::span<const KickEvent> windows) {
  const auto length = static_cast<std::ptrdiff_t>(std::min(target.size(), source.size()));
  const double fade = blendFade * rate;
  for (const KickEvent& w : windows) {
    const std::ptrdiff_t h = std::lround(w.start * rate);
    // The blend begins 8 ms before the hit, clamped to the buffer start.
    const std::ptrdiff_t a = std::max<std::ptrdiff_t>(0, h - std::lround(blendLead * rate));
    const std::ptrdiff_t b = std::min<std::ptrdiff_t>(length, std::lround(w.end * rate));
    // At least 1, so a hit at sample 0 does not divide by zero.
    const double lead = static_cast<double>(std::max<std::ptrdiff_t>(1, h - a));
    for (std::ptrdiff_t k = a; k < b; ++k) {
      // Ramps 0 to 1 over the lead-in, holds at 1, then falls to 0 over the window's last 60 ms.
      // At 44100 Hz, that is 353 samples up and 2646 samples down.
      const double c = std::min({1.0, static_cast<double>(k - a) / lead, static_cast<double>(b - k) / fade});
      auto& t = target[static_cast<std::size_t>(k)];
      t = static_cast<float>(t + (source[static_cast<std::size_t>(k)] - t) * c);
    }
  }
}

int resynthesizeKick(std::span<float> out, double rate, const KickPattern& pattern, double r0, double r1, double gain) {
  const double e = pattern.rate;
  // Interpolation needs two template samples, and the negated tests also reject NaN rates.
  if (!(e > 0) || !(rate > 0) || pattern.averaged.size() < 2) return 0;
  const double lo = std::round(r0 * e);
  const double hi = std::round(r1 * e);
  const auto length = static_cast<std::ptrdiff_t>(out.size());
  const auto templ = pattern.averaged;
  const double fadeIn = resynthFadeIn * rate;
  const double fadeOut = resynthFadeOut * rate;
  int placed = 0;
  for (const PatternHit& hit : pattern.hits) {
    if (!(hit.index >= lo && hit.index < hi)) continue;
    ++placed;
    // The hit's envelope-sample offset from the block start is converted to output samples.
    const std::ptrdiff_t i0 = std::lround((hit.index - lo) * rate / e);
    // Template length in output samples: a 101-sample template at 1000 Hz, played at 44100 Hz,
    // spans 100 × 44.1 = 4410 samples.
    const auto span = static_cast<std::ptrdiff_t>(std::floor(static_cast<double>(templ.size() - 1) * rate / e));
    // Truncated at the buffer end; the fade-out counts down to this n, so a cut hit still fades to
    // zero.
    const std::ptrdiff_t n = std::min(span, length - i0);
    const double scale = std::min(maxHitScale, hit.scale) * gain;
    for (std::ptrdiff_t k = std::max<std::ptrdiff_t>(0, -i0); k < n; ++k) {
      // The position in template samples, then linear interpolation between neighbours; the last
      // sample repeats itself.
      const double p = static_cast<double>(k) * e / rate;
      const auto j = static_cast<std::size_t>(p);
      const double frac = p - static_cast<double>(j);
      const double next = j + 1 < templ.size() ? templ[j + 1] : templ[j];
      const double value = templ[j] + (next - templ[j]) * frac;
      const double env = std::min({1.0, static_cast<double>(k) / fadeIn, static_cast<double>(n - k) / fadeOut});
      out[static_cast<std::size_t>(i0 + k)] += static_cast<float>(value * env * scale);
    }
  }
  return placed;
}

void subtractChannel(std::span<float> target, std::span<const float> source) {
  const std::size_t n = std::min(target.size(), source.size());
  for (std::size_t i = 0; i < n; ++i) target[i] -= source[i];
}

void kickBody(std::span<float> x, double rate) {
  BandPass low(67.0, 1.15, rate);
  BandPass high(152.0, 1.4, rate);
  // Per-sample release factor for a 45 ms time constant.
  const double decay = std::exp(-1.0 / (0.045 * rate));
  double envelope = 0;
  for (float& sample : x) {
    const double y = low(sample);
    // Peak follower: it jumps up at once to any larger sample and otherwise decays exponentially.
    envelope = std::max(std::abs(y), envelope * decay);
    // Squaring doubles the band's frequency. Dividing by the envelope keeps the level from growing
    // with the square, and the 0.21 cap bounds loud or clipped input.
    const double s = std::min(0.21, y * y / (0.035 + envelope));
    sample = static_cast<float>(0.32 * high(s));
  }
}

}  // namespace varnok::stems
