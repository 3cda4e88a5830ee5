/*
 * Finds kick-drum hits in low-passed audio, removes them from the low end and estimates a kick
 * template's pitch. detectKicksInChannel low-passes one channel at 185 Hz and takes frameEnergies
 * over 10 ms frames. It accepts a frame whose level jumps over its recent background, peaks loud
 * enough and falls within 70 to 100 ms. dominantFrequency then must show a pitch over the first 30
 * ms that is above 70 Hz and higher than the body's pitch. detectKicks pools the per-channel
 * events and merges overlaps; suppressKickWindows subtracts a faded low-passed copy under each
 * event; estimateKickMidi picks the strongest body frequency and turns it into a MIDI note.
 */
#include "analysis/kick.h"

#include <algorithm>
#include <cmath>

#include "analysis/signal.h"

namespace varnok {

namespace {

// rise is how far the current frame must exceed the background, dropRatio how much higher the
// attack pitch must be than the body pitch, and strict picks the decay-limit formula.
struct KickParameters {
  double rise;
  double dropRatio;
  bool strict;
  double decayLimit(double background, double peak) const {
    // Example: background 0.001 and peak 0.01 allow a tail up to max(0.0018, 0.0048) = 0.0048 when
    // strict, and 0.00175 + 0.0032 = 0.00495 when lenient.
    return strict ? std::max(1.8 * background, 0.48 * peak) : 1.75 * background + 0.32 * peak;
  }
};

// The strongest of 35, 40, … 180 Hz over a stretch with 5 ms ramps at both ends; 0 when all are silent.
double dominantFrequency(std::span<const float> x, double rate, std::vector<float>& weighted) {
  // Ramp length in samples; 40 at 8000 Hz, scaling the first and last 40 samples toward 0.
  const double ramp = 0.005 * rate;
  const double length = static_cast<double>(x.size());
  weighted.resize(x.size());
  for (std::size_t j = 0; j < x.size(); ++j) {
    const double jd = static_cast<double>(j);
    weighted[j] = static_cast<float>(x[j] * std::min({1.0, jd / ramp, (length - jd) / ramp}));
  }
  double bestPower = 0, best = 0;
  // Power must be strictly larger to replace the best, so ties keep the lower frequency and an
  // all-silent stretch returns 0.
  for (int i = 0; i < 30; ++i) {
    const double f = 35.0 + 5.0 * i;
    const double power = dsp::goertzelPower(weighted, f, rate);
    if (power > bestPower) {
      bestPower = power;
      best = f;
    }
  }
  return best;
}

}  // namespace

std::vector<KickEvent> detectKicksInChannel(std::span<const float> channel, double rate, KickStrictness strictness) {
  const KickParameters params = strictness == KickStrictness::strict ? KickParameters{2.6, 1.27, true}
                                                                     : KickParameters{1.55, 1.2, false};
  std::vector<KickEvent> events;
  const std::size_t n = channel.size();
  // h is 10 ms in samples, 80 at 8000 Hz; a rate below 50 Hz rounds h to 0 and yields no events.
  const auto h = static_cast<std::size_t>(std::lround(0.01 * rate));
  if (n == 0 || h == 0) return events;
  std::vector<float> low(channel.begin(), channel.end());
  dsp::onePoleLowPass(low, 185.0, rate);
  std::vector<float> energy;
  dsp::frameEnergies(low, h, energy);
  const std::size_t frames = energy.size();
  std::vector<float> scratch;
  // Frames before the start count as 0; the loop condition e + 10 < frames keeps the largest index
  // read, k + 9, inside the array.
  auto at = [&](std::ptrdiff_t k) { return k < 0 ? 0.0 : static_cast<double>(energy[static_cast<std::size_t>(k)]); };
  for (std::size_t e = 0; e + 10 < frames;) {
    const auto k = static_cast<std::ptrdiff_t>(e);
    // Background is the loudest of the three previous frames, floored at 1.2e-4 so tiny rises in
    // near-silence do not count.
    const double b = std::max({1.2e-4, at(k - 1), at(k - 2), at(k - 3)});
    const double p = std::max({at(k), at(k + 1), at(k + 2)});
    // Frames 7 to 9 after the onset, 70 to 100 ms later, must have fallen below the decay limit.
    const double tail = std::max({at(k + 7), at(k + 8), at(k + 9)});
    if (at(k) < params.rise * b || p < 9e-4 || tail > params.decayLimit(b, p)) {
      ++e;
      continue;
    }
    const std::span<const float> lowSpan(low);
    // Attack pitch over frames e to e+2 and body pitch over frames e+4 to e+9, both clipped to the
    // channel end.
    const double fa = dominantFrequency(lowSpan.subspan(e * h, std::min(n, (e + 3) * h) - e * h), rate, scratch);
    const std::size_t bodyStart = std::min(n, (e + 4) * h);
    const double fb = dominantFrequency(lowSpan.subspan(bodyStart, std::min(n, (e + 10) * h) - bodyStart), rate, scratch);
    // Example, strict: fa 90 Hz against fb 65 Hz passes since 90 ≥ 1.27 · 65 = 82.55; fb 75 Hz
    // would need 95.25 and rejects.
    if (fa < 70.0 || fb < 35.0 || fa < params.dropRatio * fb) {
      ++e;
      continue;
    }
    const double start = static_cast<double>(e * h) / rate;
    events.push_back({start, std::min(static_cast<double>(n) / rate, start + 0.14)});
    // Skips 12 frames, 120 ms, so the same kick is not reported again from its own decay.
    e += 12;
  }
  return events;
}

std::vector<KickEvent> detectKicks(std::span<const std::span<const float>> channels, double rate,
                                   KickStrictness strictness) {
  std::vector<KickEvent> all;
  for (const auto& channel : channels) {
    const auto events = detectKicksInChannel(channel, rate, strictness);
    all.insert(all.end(), events.begin(), events.end());
  }
  // Stable, so equal starts keep their channel order.
  std::stable_sort(all.begin(), all.end(), [](const KickEvent& a, const KickEvent& b) { return a.start < b.start; });
  std::vector<KickEvent> merged;
  for (const KickEvent& event : all) {
    // Only a start strictly before the previous end merges; an event starting exactly at that end
    // stays separate.
    if (!merged.empty() && event.start < merged.back().end)
      merged.back().end = std::max(merged.back().end, event.end);
    else
      merged.push_back(event);
  }
  return merged;
}

void suppressKickWindows(std::span<float> channel, double rate, std::span<const KickEvent> events) {
  const auto n = static_cast<std::ptrdiff_t>(channel.size());
  std::vector<float> low;
  for (const KickEvent& event : events) {
    // The window starts 8 ms before the event to take in the onset.
    const std::ptrdiff_t i0 = std::max<std::ptrdiff_t>(0, std::lround((event.start - 0.008) * rate));
    const std::ptrdiff_t i1 = std::min<std::ptrdiff_t>(n, std::lround(event.end * rate));
    const std::ptrdiff_t w = i1 - i0;
    if (w <= 0) continue;
    low.assign(channel.begin() + i0, channel.begin() + i1);
    dsp::zeroPhaseOnePoleLowPass(low, 180.0, rate);
    // Fade-in spans from i0 to the event start, about 8 ms (64 samples at 8000 Hz), at least 1 so
    // the division never is by zero.
    const double fadeIn = std::max<double>(1.0, std::round(event.start * rate - static_cast<double>(i0)));
    const double fadeOut = 0.045 * rate;
    // An event at time 0 has no lead-in, so it gets full gain from its first sample.
    const bool atVeryStart = i0 == 0 && event.start == 0.0;
    for (std::ptrdiff_t j = 0; j < w; ++j) {
      const double jd = static_cast<double>(j);
      const double in = atVeryStart ? 1.0 : jd / fadeIn;
      // Gain is the least of 1, the fade-in ramp and a 45 ms fade-out toward the window end (360
      // samples at 8000 Hz).
      const double g = std::min({1.0, in, static_cast<double>(w - j) / fadeOut});
      float& sample = channel[static_cast<std::size_t>(i0 + j)];
      sample = static_cast<float>(sample - 0.96 * low[static_cast<std::size_t>(j)] * g);
    }
  }
}

std::optional<int> estimateKickMidi(std::span<const float> templ, double rate) {
  const std::size_t n = templ.size();
  // Skips the first 24 ms, the beater click; the pitch comes from the body after it.
  const auto skip = std::min<std::size_t>(n, static_cast<std::size_t>(std::lround(0.024 * rate)));
  const std::size_t m = n - skip;
  // At least 60 ms of body are needed; a 136-sample pattern at 1000 Hz leaves 112.
  if (static_cast<double>(m) < std::round(0.06 * rate) || m < 2) return std::nullopt;
  double mean = 0;
  for (std::size_t j = skip; j < n; ++j) mean += templ[j];
  mean /= static_cast<double>(m);
  std::vector<float> body(m);
  double energy = 0;
  for (std::size_t j = 0; j < m; ++j) {
    // Hann window over the mean-removed body, so the edges and DC do not dominate the Goertzel
    // powers.
    const double w = 0.5 - 0.5 * std::cos(2.0 * dsp::pi * static_cast<double>(j) / static_cast<double>(m - 1));
    body[j] = static_cast<float>((templ[skip + j] - mean) * w);
    energy += static_cast<double>(body[j]) * body[j];
  }
  if (energy < 1e-10) return std::nullopt;
  double bestPower = -1, best = 0;
  // 149 candidates from 36 to 110 Hz in 0.5 Hz steps.
  for (int i = 0; i <= 148; ++i) {
    const double f = 36.0 + 0.5 * i;
    const double power = dsp::goertzelPower(body, f, rate);
    if (power > bestPower) {
      bestPower = power;
      best = f;
    }
  }
  // The peak power must reach 0.09 · m · energy, so a body with no clear tone returns none.
  if (bestPower < 0.09 * static_cast<double>(m) * energy) return std::nullopt;
  const auto midi = static_cast<int>(std::lround(dsp::frequencyToMidi(best)));
  if (midi < 28 || midi > 48) return std::nullopt;
  return midi;
}

}  // namespace varnok
