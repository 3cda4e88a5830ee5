#include "analysis/transcribe.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "analysis/autocorrelation.h"
#include "analysis/signal.h"
#include "analysis/tempo.h"
#include "filters/filters.h"

namespace varnok {

namespace {

using dsp::powerDb;

double frameValue(std::span<const float> v, std::ptrdiff_t k) {
  return k < 0 || k >= static_cast<std::ptrdiff_t>(v.size()) ? 0.0 : static_cast<double>(v[static_cast<std::size_t>(k)]);
}

// Percentile of v over frames [from, to), clipped to the array.
double rangePercentile(std::span<const float> v, std::ptrdiff_t from, std::ptrdiff_t to, double q,
                       std::vector<float>& scratch) {
  const auto n = static_cast<std::ptrdiff_t>(v.size());
  from = std::clamp<std::ptrdiff_t>(from, 0, n);
  to = std::clamp<std::ptrdiff_t>(to, from, n);
  scratch.assign(v.begin() + from, v.begin() + to);
  return dsp::percentileInPlace(scratch, q);
}

struct KickStem {
  std::vector<float> half;    // K
  std::vector<float> frames;  // KF
  std::optional<double> reference;  // the 98th-percentile kick frame energy behind kickRef
};

struct Peak {
  std::size_t frame;
  std::size_t anchor;
  double kickRms;
};

std::ptrdiff_t floorDiv(std::ptrdiff_t a, std::ptrdiff_t b) {
  const std::ptrdiff_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

void removeKickBleed(std::vector<float>& B, std::span<const float> K, double A, AnalysisRecord& record) {
  const auto r = static_cast<std::size_t>(std::lround(0.01 * A));
  if (r < 4 || B.size() < 20 * r || K.size() < 20 * r) return;
  std::vector<float> kf, bf, scratch;
  dsp::frameEnergies(K, r, kf);
  dsp::frameEnergies(B, r, bf);
  const std::size_t n = std::min(kf.size(), bf.size());
  kf.resize(n);
  bf.resize(n);
  scratch.clear();
  for (float v : kf)
    if (v > 1e-7) scratch.push_back(v);
  if (scratch.empty()) return;
  const double c = dsp::percentileInPlace(scratch, 0.98);
  if (c <= 1e-7) return;

  const auto reachBack = static_cast<std::size_t>(std::lround(0.01 * A));
  const auto reachAhead = static_cast<std::size_t>(std::lround(0.025 * A));
  std::vector<Peak> peaks;
  for (std::size_t k = 2; k + 15 < n; ++k) {
    const auto ki = static_cast<std::ptrdiff_t>(k);
    const double v = kf[k];
    if (v < 0.12 * c || v < kf[k - 1] || v < kf[k + 1] ||
        v < 2.0 * std::max({1e-7, frameValue(kf, ki - 2), frameValue(kf, ki - 3)}))
      continue;
    const std::size_t from = k * r >= reachBack ? k * r - reachBack : 0;
    const std::size_t to = std::min(K.size(), k * r + reachAhead);
    std::size_t anchor = from;
    for (std::size_t i = from; i < to; ++i)
      if (K[i] > K[anchor]) anchor = i;
    const double kickRms = std::sqrt(std::max(1e-10, (static_cast<double>(kf[k]) + kf[k + 1] + kf[k + 2]) / 3.0));
    if (!peaks.empty() && k - peaks.back().frame < 11) {
      if (kickRms > peaks.back().kickRms) peaks.back() = {k, anchor, kickRms};
    } else {
      peaks.push_back({k, anchor, kickRms});
    }
  }
  if (peaks.empty()) return;
  const auto f = static_cast<std::ptrdiff_t>(std::lround(0.01 * A));
  const auto p = static_cast<std::size_t>(std::lround(0.13 * A));
  auto windowStart = [&](const Peak& peak) { return static_cast<std::ptrdiff_t>(peak.anchor) - f; };
  auto inside = [&](const Peak& peak, std::size_t length) {
    const std::ptrdiff_t s = windowStart(peak);
    return s >= 0 && static_cast<std::size_t>(s) + p <= length;
  };

  // Template from the loudest peaks of the kick stem itself.
  std::vector<std::size_t> order(peaks.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return peaks[a].kickRms > peaks[b].kickRms; });
  std::vector<double> sum(p, 0.0);
  int contributions = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(32, order.size()); ++i) {
    const Peak& peak = peaks[order[i]];
    if (!inside(peak, K.size())) continue;
    const auto s = static_cast<std::size_t>(windowStart(peak));
    for (std::size_t j = 0; j < p; ++j) sum[j] += K[s + j] / peak.kickRms;
    ++contributions;
  }
  if (contributions >= 2) {
    std::vector<float> templ(p);
    for (std::size_t j = 0; j < p; ++j) templ[j] = static_cast<float>(sum[j] / contributions);
    record.kickMidi = estimateKickMidi(templ, A);
  }

  auto bassLevel = [&](std::size_t k) {
    const auto ki = static_cast<std::ptrdiff_t>(k);
    return std::max({frameValue(bf, ki), frameValue(bf, ki + 1), frameValue(bf, ki + 2), frameValue(bf, ki + 3)});
  };
  auto meanOf = [&](std::size_t k, std::ptrdiff_t from, std::ptrdiff_t to) {
    double s = 0;
    for (std::ptrdiff_t i = from; i <= to; ++i) s += frameValue(bf, static_cast<std::ptrdiff_t>(k) + i);
    return s / static_cast<double>(to - from + 1);
  };
  std::vector<const Peak*> isolated;
  for (const Peak& peak : peaks) {
    if (!inside(peak, B.size())) continue;
    const double m = bassLevel(peak.frame);
    if (m > 1e-7 && meanOf(peak.frame, -4, -2) < 0.15 * m && meanOf(peak.frame, 12, 15) < 0.16 * m)
      isolated.push_back(&peak);
  }
  if (isolated.empty()) return;
  const std::size_t used = std::min<std::size_t>(24, isolated.size());
  std::vector<float> T(p, 0.0f);
  std::fill(sum.begin(), sum.end(), 0.0);
  for (std::size_t i = 0; i < used; ++i) {
    const Peak& peak = *isolated[i];
    const auto s = static_cast<std::size_t>(windowStart(peak));
    for (std::size_t j = 0; j < p; ++j) sum[j] += B[s + j] / (peak.kickRms * static_cast<double>(used));
  }
  double ET = 0;
  for (std::size_t j = 0; j < p; ++j) {
    T[j] = static_cast<float>(sum[j]);
    ET += static_cast<double>(T[j]) * T[j];
  }
  if (auto midi = estimateKickMidi(T, A)) record.kickMidi = midi;
  if (isolated.size() < 3 || ET <= 1e-9) return;
  const double gi = std::max(1.0, std::round(0.006 * A)), go = std::max(1.0, std::round(0.03 * A));
  for (const Peak& peak : peaks) {
    if (!inside(peak, B.size())) continue;
    const double m = bassLevel(peak.frame);
    if (meanOf(peak.frame, 12, 15) >= 0.25 * m) continue;  // a note keeps sounding
    const auto s = static_cast<std::size_t>(windowStart(peak));
    double u = 0, d = 0;
    for (std::size_t j = 0; j < p; ++j) {
      u += static_cast<double>(B[s + j]) * T[j];
      d += static_cast<double>(B[s + j]) * B[s + j];
    }
    if (u / std::sqrt(d * ET + 1e-12) < 0.68) continue;
    const double g = std::min(1.25 * peak.kickRms, std::max(0.0, u / ET));
    const double pd = static_cast<double>(p);
    for (std::size_t j = 0; j < p; ++j) {
      const double jd = static_cast<double>(j);
      B[s + j] = static_cast<float>(B[s + j] - g * std::min({1.0, jd / gi, (pd - jd) / go}) * T[j]);
    }
  }
}

double octaveSupport(std::span<const float> B, std::size_t a, std::size_t b, int m, double A) {
  if (m - 12 < lowestMidi || b <= a) return 0.0;
  const double h = 220.0 * std::pow(2.0, (m - 69) / 12.0);
  const std::size_t n = std::min(b - a, static_cast<std::size_t>(std::lround(0.14 * A)));
  if (static_cast<double>(n) * h < 2.3 * A) return 0.0;
  const std::span<const float> window = B.subspan(a + (b - a - n) / 2, n);
  const double odd = dsp::hannGoertzelPower(window, h, A) + 0.6 * dsp::hannGoertzelPower(window, 3 * h, A);
  const double even = dsp::hannGoertzelPower(window, 2 * h, A) + 0.6 * dsp::hannGoertzelPower(window, 4 * h, A);
  return odd / (odd + even + 1e-12);
}

std::vector<bool> kickMask(std::span<const float> kickFrames, double reference, std::size_t F) {
  std::vector<bool> masked(F, false);
  for (std::size_t k = 0; k < kickFrames.size(); ++k) {
    if (kickFrames[k] < 0.05 * reference) continue;
    const std::size_t from = k > 0 ? k - 1 : 0;
    for (std::size_t j = from; j <= k + 8 && j < F; ++j) masked[j] = true;
  }
  return masked;
}

std::vector<float> sectionEnergy(std::span<const float> energy, std::span<const float> core, std::span<const float> low,
                                 std::span<const float> mid, const std::vector<bool>& masked) {
  const std::size_t F = energy.size();
  std::vector<float> section(F, 0.0f);
  for (std::size_t k = 0; k < F; ++k) {
    if (low[k] <= 0.35 * mid[k]) continue;
    if (!masked[k]) {
      section[k] = static_cast<float>(0.65 * core[k] + 0.35 * low[k]);
      continue;
    }
    const std::size_t j = std::min(F - 1, k + 9);
    if (energy[j] > 0.35 * energy[k] && low[j] > 0.5 * mid[j]) section[k] = static_cast<float>(0.65 * core[j] + 0.35 * low[j]);
  }
  return section;
}

std::vector<float> monoMix(std::span<const std::span<float>> channels) {
  if (channels.size() == 1) return {channels[0].begin(), channels[0].end()};
  if (channels.size() != 2) return {};
  const auto L = channels[0], R = channels[1];
  double lr = 0, ll = 0, rr = 0;
  for (std::size_t i = 0; i < L.size(); ++i) {
    lr += static_cast<double>(L[i]) * R[i];
    ll += static_cast<double>(L[i]) * L[i];
    rr += static_cast<double>(R[i]) * R[i];
  }
  if (lr > 0.65 * std::sqrt(ll * rr)) {
    std::vector<float> mix(L.size());
    for (std::size_t i = 0; i < L.size(); ++i) mix[i] = (L[i] + R[i]) / 2.0f;
    return mix;
  }
  const auto louder = ll >= rr ? L : R;
  return {louder.begin(), louder.end()};
}

std::vector<float> halfRate(std::span<const float> x) {
  std::vector<float> out((x.size() + 1) / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float a = x[2 * i];
    const float b = 2 * i + 1 < x.size() ? x[2 * i + 1] : a;
    out[i] = (a + b) / 2.0f;
  }
  return out;
}

void bridgePitchGaps(std::vector<std::int16_t>& pitch, std::vector<float>& clarity, std::span<const float> energy,
                     std::span<const float> smoothed, double gate) {
  const std::size_t F = pitch.size();
  for (std::size_t g = 1; g <= 5; ++g) {
    for (std::size_t t = 1; t + g < F; ++t) {
      const int m = pitch[t - 1];
      if (m == 0 || pitch[t + g] != m) continue;
      if (g > 1 && !(smoothed[t + g] <= 1.25 * smoothed[t - 1])) continue;
      bool bridge = true;
      for (std::size_t j = t; j < t + g && bridge; ++j)
        bridge = energy[j] > gate && pitch[j] != m && (g == 1 || pitch[j] == 0 || std::abs(pitch[j] - m) <= 1);
      if (!bridge) continue;
      const float held = std::min(clarity[t - 1], clarity[t + g]);
      for (std::size_t j = t; j < t + g; ++j) {
        pitch[j] = static_cast<std::int16_t>(m);
        clarity[j] = std::max(clarity[j], held);
      }
    }
  }
}

std::vector<FrameRun> segmentRuns(std::span<const std::int16_t> pitch, std::span<const float> smoothed,
                                  std::span<const float> attack) {
  std::vector<FrameRun> runs;
  const std::size_t F = pitch.size();
  if (F == 0) return runs;
  std::size_t D = 0;
  double P = smoothed[0], Q = P;
  for (std::size_t e = 1; e <= F; ++e) {
    const bool same = e < F && pitch[e] == pitch[D];
    const double r = e < F ? smoothed[e] : 0.0;
    const double nextAttack = e + 1 < F ? attack[e + 1] : 0.0;
    const bool replucked = same && pitch[D] != 0 && e - D >= 11 && attack[e] >= 0.55 && attack[e] >= attack[e - 1] &&
                           attack[e] >= nextAttack && Q < 0.3 * P && r > 2.4 * Q;
    if (same && !replucked) {
      if (r > P)
        P = Q = r;
      else if (r < Q)
        Q = r;
      continue;
    }
    if (pitch[D] != 0 && e - D >= 3) runs.push_back({D, e});
    D = e;
    P = Q = r;
  }
  return runs;
}

AttackEnvelope::AttackEnvelope(std::span<const float> B, double A) {
  const double release = std::exp(-1.0 / (0.1 * A));
  // The plain signal and its second difference: a re-struck note that barely changes in level still
  // brightens at its attack.
  for (int which = 0; which < 2; ++which) {
    std::vector<float>& out = envelopes_[which];
    out.resize(B.size());
    double held = 0;
    for (std::size_t n = 0; n < B.size(); ++n) {
      double v = B[n];
      if (which == 1) v = n >= 2 ? static_cast<double>(B[n]) - 2.0 * B[n - 1] + B[n - 2] : 0.0;
      held = std::max(std::fabs(v), held * release);
      out[n] = static_cast<float>(held);
    }
  }
}

double AttackEnvelope::rise(std::size_t n, std::size_t span, int which) const {
  const std::vector<float>& e = envelopes_[which];
  if (n >= e.size() || n < span) return 0.0;
  constexpr double floor = 1e-5;
  return 20.0 * std::log10((e[n] + floor) / (e[n - span] + floor));
}

AttackEnvelope::Attack AttackEnvelope::refine(std::size_t peak, std::size_t span, int which, double riseDb) const {
  // Back to where the envelope first leaves the level it had before the rise.
  const std::vector<float>& e = envelopes_[which];
  const std::size_t base = peak - span;
  const float level = e[base] * 1.122f;  // +1 dB
  std::size_t onset = base;
  while (onset < peak && e[onset] <= level) ++onset;
  return {onset, riseDb};
}

std::optional<AttackEnvelope::Attack> AttackEnvelope::strongestAttack(std::size_t from, std::size_t to, std::size_t span,
                                                                      double minimumDb) const {
  to = std::min(to, size());
  from = std::max(from, span);
  double best = minimumDb;
  std::optional<std::size_t> peak;
  int chosen = 0;
  for (int which = 0; which < 2; ++which) {
    for (std::size_t n = from; n < to; n += 2) {
      const double r = rise(n, span, which);
      if (r >= best) {
        best = r;
        peak = n;
        chosen = which;
      }
    }
  }
  if (!peak) return std::nullopt;
  return refine(*peak, span, chosen, best);
}

std::vector<AttackEnvelope::Attack> AttackEnvelope::attacks(std::size_t from, std::size_t to, std::size_t span,
                                                           double minimumDb, std::size_t spacing) const {
  to = std::min(to, size());
  from = std::max(from, span);
  struct Peak {
    std::size_t at;
    int which;
    double riseDb;
  };
  std::vector<Peak> peaks;
  for (std::size_t n = from; n < to; n += 2) {
    const double r0 = rise(n, span, 0), r1 = rise(n, span, 1);
    const double r = std::max(r0, r1);
    if (r < minimumDb) continue;
    const Peak here{n, r1 > r0 ? 1 : 0, r};
    if (!peaks.empty() && n - peaks.back().at < spacing) {
      if (r > peaks.back().riseDb) peaks.back() = here;
      continue;
    }
    peaks.push_back(here);
  }
  std::vector<Attack> out;
  for (const Peak& p : peaks) out.push_back(refine(p.at, span, p.which, p.riseDb));
  return out;
}

namespace {

// Pitches an attack transient is misread at before the note settles: an octave or more below (a sub-octave,
// a twelfth), or a semitone off.
bool transientOf(int transient, int note) {
  const int d = note - transient;
  return d >= 11 || std::abs(d) == 1;
}

}  // namespace

std::vector<PlacedRun> placeRuns(std::span<const FrameRun> runs, std::span<const std::int16_t> pitch,
                                 const AttackEnvelope& envelope, std::size_t hop, double A) {
  std::vector<PlacedRun> placed;
  const auto samples = [&](double seconds) { return static_cast<std::size_t>(std::lround(seconds * A)); };
  const std::size_t span = std::max<std::size_t>(1, samples(0.015));
  const std::size_t lookBack = samples(0.12), lookAhead = samples(0.03), afterPrevious = samples(0.04);
  const std::size_t shortTransient = 10;  // frames
  constexpr double placeDb = 6.0, repluckDb = 6.0;
  for (const FrameRun& run : runs) {
    const int m = pitch[run.first];
    const std::size_t s = run.first * hop;
    const PlacedRun* previous = placed.empty() ? nullptr : &placed.back();
    std::size_t from = s > lookBack ? s - lookBack : 0;
    if (previous != nullptr) from = std::max(from, previous->onset + afterPrevious);
    const std::size_t to = std::min(s + lookAhead, run.end * hop);
    const auto found = from < to ? envelope.strongestAttack(from, to, span, placeDb) : std::nullopt;
    std::optional<std::size_t> onset;
    double rise = 0;
    if (found) {
      onset = found->onset;
      rise = found->riseDb;
    } else {
      // No attack of its own: short runs just before it on the attack transient belong to it.
      std::size_t chain = run.first;
      while (!placed.empty()) {
        const PlacedRun& p = placed.back();
        // A semitone transient is shorter than the note it leads into: a longer run a semitone off before a short
        // one is a note of its own, and the short run the pitch window gliding from it into the next note.
        const bool glide = std::abs(pitch[p.end - 1] - m) == 1 && p.end - p.first > run.end - run.first;
        if (p.end - p.first > shortTransient || glide || p.end + 1 < chain || !transientOf(pitch[p.end - 1], m)) break;
        onset = p.onset;
        rise = p.attackDb;
        chain = p.first;
        placed.pop_back();
      }
    }
    const std::size_t at = onset.value_or(s);
    std::size_t first = std::min(at / hop, run.end - 1);
    while (!placed.empty() && placed.back().end > first) {
      PlacedRun& before = placed.back();
      before.end = std::max(before.first, first);
      if (before.end - before.first >= 3) break;
      placed.pop_back();
    }
    // Re-plucks of the same pitch with a clear attack inside the run.
    std::size_t begin = at;
    const std::size_t last = run.end * hop, minimumLength = samples(0.08), tail = samples(0.05);
    if (last > tail)
      for (const auto& again : envelope.attacks(begin + minimumLength, last - tail, span, repluckDb, minimumLength)) {
        const std::size_t frame = again.onset / hop;
        if (again.onset < begin + minimumLength || frame <= first || run.end - frame < 3) continue;
        placed.push_back({first, frame, begin, rise});
        begin = again.onset;
        first = frame;
        rise = again.riseDb;
      }
    placed.push_back({first, run.end, begin, rise});
  }
  return placed;
}

std::vector<PlacedRun> splitPhaseRestrikes(std::vector<PlacedRun> runs, std::span<const std::int16_t> pitch,
                                           std::span<const float> B, std::size_t hop, double A) {
  constexpr double pi = 3.14159265358979323846;
  const auto samples = [&](double seconds) { return static_cast<std::size_t>(std::lround(seconds * A)); };
  const std::size_t step = std::max<std::size_t>(1, samples(0.005)), minimumLength = samples(0.08), tail = samples(0.05);
  constexpr std::size_t across = 5;          // steps a re-strike's phase jump is spread over (25 ms)
  constexpr double jumpDegrees = 40.0;       // the least jump taken as a new note
  constexpr double clearDegrees = 60.0;      // a jump this large is as clear as a 12 dB attack
  constexpr double steadyDegrees = 20.0;     // the most a held note's phase wanders over 25 ms
  std::vector<PlacedRun> out;
  std::vector<double> turn, sorted, kernelCos, kernelSin;
  for (const PlacedRun& run : runs) {
    const std::size_t begin = run.onset, last = std::min(run.end * hop, B.size());
    const int m = pitch[run.end - 1];
    const double f = m > 0 ? 440.0 * std::pow(2.0, (m - 69) / 12.0) : 0.0;
    const std::size_t N = f > 0 ? static_cast<std::size_t>(std::lround(2.0 * A / f)) : 0;
    if (N < 4 || last < begin + 2 * minimumLength + N) {
      out.push_back(run);
      continue;
    }
    // Phase of the fundamental over two periods every 5 ms, and how far it turns from one step to the next. The
    // kernel is taken from each window's start, so a steady tone's phase advances by the step itself.
    kernelCos.resize(N);
    kernelSin.resize(N);
    for (std::size_t j = 0; j < N; ++j) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(j) / static_cast<double>(N - 1));
      const double phase = 2.0 * pi * f * static_cast<double>(j) / A;
      kernelCos[j] = w * std::cos(phase);
      kernelSin[j] = -w * std::sin(phase);
    }
    const double advance = 2.0 * pi * f * static_cast<double>(step) / A;
    turn.clear();
    double previous = 0;
    for (std::size_t a = begin; a + N <= last; a += step) {
      double re = 0, im = 0;
      for (std::size_t j = 0; j < N; ++j) {
        re += B[a + j] * kernelCos[j];
        im += B[a + j] * kernelSin[j];
      }
      const double p = std::atan2(im, re);
      if (a > begin) {
        double d = p - previous - advance;
        while (d > pi) d -= 2.0 * pi;
        while (d < -pi) d += 2.0 * pi;
        turn.push_back(d * 180.0 / pi);
      } else {
        turn.push_back(0.0);
      }
      previous = p;
    }
    // The note's own detuning from the semitone turns the phase steadily; only a turn beyond that is a jump.
    sorted.assign(turn.begin() + 1, turn.end());
    if (sorted.size() < 2 * across) {
      out.push_back(run);
      continue;
    }
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double drift = sorted[sorted.size() / 2];
    PlacedRun current = run;
    std::size_t i = 1;
    while (i + across <= turn.size()) {
      double jump = 0;
      for (std::size_t j = i; j < i + across; ++j) jump += turn[j] - drift;
      // The window (two periods) spans the re-strike from step i to i + across: the new note starts about its
      // middle, one window after the phase first moves.
      const std::size_t at = begin + (i + across / 2) * step + N / 2;
      const std::size_t frame = at / hop;
      // A struck note holds its phase before and after the jump; a note whose pitch wanders (a slap's settling
      // partials, another instrument beating against it) turns it unevenly all along.
      const auto unsteadiness = [&](std::size_t from) {
        double sum = 0;
        for (std::size_t j = from; j < from + across && j < turn.size(); ++j) sum += std::fabs(turn[j] - drift);
        return sum;
      };
      const bool steady = i > across && i + 2 * across <= turn.size() && unsteadiness(i - across) <= steadyDegrees &&
                          unsteadiness(i + across) <= steadyDegrees;
      if (std::fabs(jump) < jumpDegrees || !steady || at < current.onset + minimumLength || at + tail > last ||
          frame <= current.first || current.end - frame < 3) {
        ++i;
        continue;
      }
      out.push_back({current.first, frame, current.onset, current.attackDb});
      current = {frame, run.end, at, 12.0 * std::min(1.0, std::fabs(jump) / clearDegrees)};
      i += across;
    }
    out.push_back(current);
  }
  return out;
}

namespace {

// Normalised correlation of B at `lag` over `length` samples from `from` (the squared difference's form).
double periodicity(std::span<const float> B, std::size_t from, std::size_t length, std::size_t lag) {
  double r = 0, m = 0;
  for (std::size_t j = from; j < from + length; ++j) {
    r += static_cast<double>(B[j]) * B[j + lag];
    m += static_cast<double>(B[j]) * B[j] + static_cast<double>(B[j + lag]) * B[j + lag];
  }
  return m > 0 ? 2.0 * r / m : 0.0;
}

double bestPeriodicity(std::span<const float> B, std::size_t from, std::size_t length, double lag) {
  const auto centre = static_cast<std::size_t>(std::lround(lag));
  double best = -1;
  for (std::size_t l = centre - 1; l <= centre + 1; ++l) best = std::max(best, periodicity(B, from, length, l));
  return best;
}

}  // namespace

void placePitchChanges(std::vector<PlacedRun>& runs, std::span<const std::int16_t> pitch, std::span<const float> B,
                       std::size_t hop, double A) {
  const auto samples = [&](double seconds) { return static_cast<std::size_t>(std::lround(seconds * A)); };
  const std::size_t reach = samples(0.08), afterPrevious = samples(0.04), step = std::max<std::size_t>(1, samples(0.0025));
  for (std::size_t i = 1; i < runs.size(); ++i) {
    PlacedRun& run = runs[i];
    PlacedRun& before = runs[i - 1];
    if (run.attackDb != 0 || run.onset != run.first * hop || before.end > run.first) continue;
    const int m = pitch[run.end - 1], p = pitch[before.end - 1];
    if (m == 0 || p == 0 || m == p) continue;
    const double lagNew = A / (440.0 * std::pow(2.0, (m - 69) / 12.0)), lagOld = A / (440.0 * std::pow(2.0, (p - 69) / 12.0));
    // Periods in a whole-number ratio (octaves, twelfths) repeat in each other: no telling them apart this way.
    const double ratio = std::max(lagNew, lagOld) / std::min(lagNew, lagOld);
    if (std::fabs(ratio - std::round(ratio)) < 0.06 || std::fabs(lagNew - lagOld) < 2.5) continue;
    const auto length = static_cast<std::size_t>(std::lround(1.5 * std::max(lagNew, lagOld)));
    const std::size_t reachLag = static_cast<std::size_t>(std::ceil(std::max(lagNew, lagOld))) + 2;
    const std::size_t s = run.first * hop;
    const std::size_t earliest = std::max({s > reach ? s - reach : 0, before.onset + afterPrevious, (before.first + 3) * hop});
    // The window centred on a point leans to the note that fills most of it: walk back while the new period holds.
    const auto newHolds = [&](std::size_t at) {
      const std::size_t half = (length + reachLag) / 2;
      if (at < half || at - half + length + reachLag > B.size()) return false;
      const std::size_t from = at - half;
      return bestPeriodicity(B, from, length, lagNew) > bestPeriodicity(B, from, length, lagOld);
    };
    if (!newHolds(s)) continue;
    std::size_t at = s;
    while (at >= earliest + step && newHolds(at - step)) at -= step;
    if (at >= s) continue;
    run.onset = at;
    run.first = at / hop;
    before.end = std::min(before.end, run.first);
  }
}

std::vector<NoteCandidate> kickPostFilter(std::span<const NoteCandidate> candidates, std::span<const KickEvent> kicks) {
  if (kicks.empty()) return {candidates.begin(), candidates.end()};
  std::vector<NoteCandidate> kept;
  std::size_t pointer = 0;
  for (const NoteCandidate& c : candidates) {
    while (pointer < kicks.size() && kicks[pointer].end + 0.04 < c.start) ++pointer;
    if (pointer < kicks.size()) {
      const KickEvent& k = kicks[pointer];
      if (k.start - 0.035 <= c.start && c.start <= k.end + 0.04) {
        if (!kept.empty() && kept.back().midi == c.midi && kept.back().end >= k.start - 0.035) {
          kept.back().end = c.end;
          continue;
        }
        if (c.end <= k.end + 0.04 && c.duration() <= 0.16) continue;
      }
    }
    kept.push_back(c);
  }
  return kept;
}

namespace {

// The note's own period when it sounds over a weaker tone an octave or a twelfth below it (a slap's thump, a
// body resonance, another instrument's low note): the mixture repeats only every two or three of the note's
// periods and the pitch method takes that longer one. A frame whose low band does not clearly outweigh its
// mids holds no strong fundamental that low, so a clear peak at a half or a third of the lag is the note.
double higherPeriodicity(std::span<const float> nsdf, double A, double frequency, int tauMax) {
  const double lag = A / frequency;
  for (int divisor : {3, 2}) {
    const double target = lag / divisor;
    const auto from = static_cast<int>(std::floor(target - 1.5)), to = static_cast<int>(std::ceil(target + 1.5));
    int best = -1;
    for (int tau = std::max(from, static_cast<int>(std::floor(A / 350.0))); tau <= std::min(to, tauMax - 1); ++tau) {
      const auto at = [&](int t) { return static_cast<double>(nsdf[static_cast<std::size_t>(t)]); };
      if (at(tau) > at(tau - 1) && at(tau) >= at(tau + 1) && at(tau) >= 0.6 && (best < 0 || at(tau) > at(best))) best = tau;
    }
    if (best < 0) continue;
    const double a = nsdf[static_cast<std::size_t>(best - 1)], b = nsdf[static_cast<std::size_t>(best)],
                 c = nsdf[static_cast<std::size_t>(best + 1)];
    const double denominator = 2.0 * (a - 2.0 * b + c);
    return A / (denominator != 0 ? best + (a - c) / denominator : best);
  }
  return frequency;
}

}  // namespace

std::optional<TranscriptionResult> transcribe(const TranscriptionJob& job) {
  const auto& channels = job.channels;
  const double rate = job.sampleRate;
  if (channels.empty() || channels.size() > 2 || job.kickChannels.size() > 2) return std::nullopt;
  if (!std::isfinite(rate) || rate < minTranscriptionRate || rate > 1e6) return std::nullopt;
  const std::size_t length = channels[0].size();
  for (const auto& c : channels)
    if (c.size() != length) return std::nullopt;
  for (const auto& c : job.kickChannels)
    if (c.size() != job.kickChannels[0].size()) return std::nullopt;
  // Non-finite and absurdly large samples would poison every sum and sort below; they carry no
  // signal anyway.
  for (const auto& c : channels)
    for (float& v : c)
      if (!(std::fabs(v) <= maxSampleMagnitude)) v = 0.0f;
  for (const auto& c : job.kickChannels)
    for (float& v : c)
      if (!(std::fabs(v) <= maxSampleMagnitude)) v = 0.0f;

  TranscriptionResult result;
  AnalysisRecord& record = result.analysis;
  record.source = job.source;
  std::vector<std::span<const float>> views(channels.begin(), channels.end());
  result.bpm = estimateTempo(views, rate);
  result.kicks = detectKicks(views, rate, KickStrictness::strict);
  for (const auto& c : channels) suppressKickWindows(c, rate, result.kicks);

  const double A = rate / 2.0;
  const auto hop = static_cast<std::size_t>(std::lround(0.01 * A));
  std::vector<float> B = halfRate(monoMix(channels));
  const bool dsp = job.source == AnalysisSource::dsp;
  std::vector<float> scratch;

  KickStem kick;
  const bool withKick = !job.kickChannels.empty();
  if (withKick) {
    kick.half = halfRate(monoMix(job.kickChannels));
    dsp::frameEnergies(kick.half, hop, kick.frames);
    scratch.clear();
    for (float v : kick.frames)
      if (v > 1e-7) scratch.push_back(v);
    if (!scratch.empty()) {
      kick.reference = dsp::percentileInPlace(scratch, 0.98);
      record.kickRef = powerDb(*kick.reference);
    }
    removeKickBleed(B, kick.half, A, record);
  }

  std::vector<float> energy, core, low, mid, pitchSignal;
  dsp::frameEnergies(B, hop, energy);
  const std::size_t F = energy.size();
  std::vector<float> smoothed(F);
  for (std::size_t k = 0; k < F; ++k) {
    const double before = k > 0 ? energy[k - 1] : energy[k];
    const double after = k + 1 < F ? energy[k + 1] : energy[k];
    smoothed[k] = static_cast<float>((before + energy[k] + after) / 3.0);
  }
  dsp::bandEnergy(B, 35, 105, A, hop, scratch, core);
  dsp::bandEnergy(B, 35, 150, A, hop, scratch, low);
  dsp::bandEnergy(B, 180, 500, A, hop, scratch, mid);

  const std::vector<bool> masked =
      kick.reference ? kickMask(kick.frames, *kick.reference, F) : std::vector<bool>(F, false);
  const std::vector<float> section = sectionEnergy(energy, core, low, mid, masked);

  std::vector<float> attack(F);
  {
    std::vector<float> v(F), rise(F);
    for (std::size_t k = 0; k < F; ++k) v[k] = static_cast<float>(std::log1p(100.0 * std::sqrt((0.4 * smoothed[k] + 2.6 * low[k]) / 3.0)));
    for (std::size_t k = 0; k < F; ++k) {
      const auto ki = static_cast<std::ptrdiff_t>(k);
      const double base = std::min({frameValue(v, ki - 1), frameValue(v, ki - 2), frameValue(v, ki - 3)});
      rise[k] = static_cast<float>(std::max(0.0, v[k] - base));
    }
    const double norm = dsp::percentileAbove(rise, 0.005, 0.95, scratch);
    for (std::size_t k = 0; k < F; ++k) attack[k] = static_cast<float>(std::min(1.0, rise[k] / std::max(norm, 0.05)));
  }

  // Pitch track.
  if (dsp) dsp::zeroPhaseLowPass210(B, A, pitchSignal);
  const std::span<const float> pitchSource = dsp ? std::span<const float>(pitchSignal) : std::span<const float>(B);
  const auto W = static_cast<std::ptrdiff_t>(std::lround((dsp ? 0.068 : 0.064) * A));
  const int tauMax = static_cast<int>(std::ceil(A / 37.0));
  // A frame without a pitch in the bass range may hold a note below the open E (a five-string's low B, a synth's
  // C1): searched down to 30 Hz, it is played an octave up on this instrument, as a MIDI file's notes below E1 are.
  const int tauBelow = static_cast<int>(std::ceil(A / 30.0));
  const double maxEnergy = F > 0 ? *std::max_element(energy.begin(), energy.end()) : 0.0;
  const double gate = std::max(1e-8, 1e-4 * maxEnergy);
  std::vector<std::int16_t> pitch(F, 0);
  std::vector<float> clarity(F, 0.0f), window(static_cast<std::size_t>(std::max<std::ptrdiff_t>(W, 0))), nsdf;
  dsp::Autocorrelation autocorrelation(window.size(), tauMax), autocorrelationBelow(window.size(), tauBelow);
  const auto hopI = static_cast<std::ptrdiff_t>(hop);
  const auto Bsize = static_cast<std::ptrdiff_t>(B.size());
  for (std::size_t k = 0; k < F; ++k) {
    if (energy[k] <= gate || W <= 0) continue;
    const std::span<const float> from = (dsp && low[k] <= 0.7 * mid[k]) ? std::span<const float>(B) : pitchSource;
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(k) * hopI + floorDiv(hopI - W, 2);
    double mean = 0;
    for (std::ptrdiff_t j = 0; j < W; ++j) {
      const std::ptrdiff_t at = first + j;
      const float v = at >= 0 && at < Bsize ? from[static_cast<std::size_t>(at)] : 0.0f;
      window[static_cast<std::size_t>(j)] = v;
      mean += v;
    }
    mean /= static_cast<double>(W);
    for (float& v : window) v = static_cast<float>(v - mean);
    auto frequency = dsp::mcleodPitch(window, A, tauMax, nsdf, &autocorrelation);
    if (!frequency) {
      frequency = dsp::mcleodPitch(window, A, tauBelow, nsdf, &autocorrelationBelow);
      if (!frequency || dsp::frequencyToMidi(*frequency) >= lowestMidi - 0.5) continue;
    }
    // Only on a bass track: in a separated bass other instruments' partials make peaks at the shorter lags too,
    // and there the choice lost more notes than it found.
    if (!dsp && low[k] <= 1.5 * mid[k]) frequency = higherPeriodicity(nsdf, A, *frequency, tauMax);
    double midi = std::round(dsp::frequencyToMidi(*frequency));
    if (midi < lowestMidi && midi >= lowestMidi - 12) midi += 12;
    if (!(midi >= lowestMidi && midi <= highestMidi)) continue;
    pitch[k] = static_cast<std::int16_t>(midi);
    const auto lag = std::clamp<long>(std::lround(A / *frequency), 0, tauBelow);
    clarity[k] = nsdf[static_cast<std::size_t>(lag)];
  }
  bridgePitchGaps(pitch, clarity, energy, smoothed, gate);

  // Segmentation and measurement.
  const double duration = static_cast<double>(length) / rate;
  std::vector<NoteCandidate> candidates;
  const std::vector<FrameRun> runs = segmentRuns(pitch, smoothed, attack);
  const AttackEnvelope envelope(B, A);
  std::vector<PlacedRun> placed = placeRuns(runs, pitch, envelope, hop, A);
  // A bass track keeps the brightening of a re-strike, which the attack envelope finds; there a slap's settling
  // partials would read as phase jumps.
  if (dsp) placed = splitPhaseRestrikes(std::move(placed), pitch, B, hop, A);
  placePitchChanges(placed, pitch, B, hop, A);
  for (const PlacedRun& run : placed) {
    const auto D = static_cast<std::ptrdiff_t>(run.first), e = static_cast<std::ptrdiff_t>(run.end);
    // A placed run can begin before its pitch run (at the attack) and be cut short by the next note's
    // attack, so its last frame may hold no pitch: take the last pitched frame, and drop a run with none.
    std::int16_t runPitch = 0;
    for (std::size_t k = run.end; k > run.first && runPitch == 0; --k) runPitch = pitch[k - 1];
    if (runPitch == 0) continue;
    NoteCandidate c;
    c.midi = runPitch;
    c.start = static_cast<double>(run.onset) / A;
    c.end = std::min(static_cast<double>(run.end * hop) / A, duration);
    // Clarity of the frames that carry the pitch: a run placed back at its attack begins with frames the pitch
    // window could not read yet (a slap's thump), and they say nothing about how sure the pitch is.
    scratch.clear();
    for (std::ptrdiff_t k = D; k < e; ++k)
      if (pitch[static_cast<std::size_t>(k)] != 0) scratch.push_back(clarity[static_cast<std::size_t>(k)]);
    c.confidence = std::min(1.0, scratch.empty() ? 0.0 : dsp::percentileInPlace(scratch, 0.5));
    c.rmsDb = powerDb(rangePercentile(energy, D, e, 0.7, scratch));
    c.lowDb = powerDb(rangePercentile(low, D, e, 0.7, scratch));
    c.midDb = powerDb(rangePercentile(mid, D, e, 0.7, scratch));
    c.coreDb = powerDb(rangePercentile(core, D - 15, e + 15, 0.8, scratch));
    double strongest = 0;
    for (std::ptrdiff_t k = D - 2; k <= D + 3; ++k) strongest = std::max(strongest, frameValue(attack, k));
    // An attack found on the signal counts as much as the frame attack curve: a re-struck note that hardly
    // changes in level is still a new note.
    c.attack = std::max(strongest, std::min(1.0, run.attackDb / 12.0));
    c.octaveSupport = octaveSupport(B, run.first * hop, std::min(run.end * hop, B.size()), c.midi, A);
    c.sectionDb = powerDb(rangePercentile(section, D - 150, e + 150, 0.78, scratch));
    if (withKick) {
      double loudest = 0;
      for (std::ptrdiff_t k = D - 2; k <= D + 8; ++k) loudest = std::max(loudest, frameValue(kick.frames, k));
      c.kickDb = powerDb(loudest);
      if (e - D - 9 >= 3) {
        double sum = 0;
        for (std::ptrdiff_t k = D + 9; k < e; ++k) sum += energy[static_cast<std::size_t>(k)];
        c.tailDb = powerDb(sum / static_cast<double>(e - D - 9));
      }
    }
    candidates.push_back(c);
  }
  record.rmsRef = powerDb(dsp::percentileAbove(energy, 1e-6, 0.9, scratch));
  record.lowRef = powerDb(dsp::percentileAbove(low, 1e-6, 0.9, scratch));
  record.coreRef = powerDb(dsp::percentileAbove(core, 1e-6, 0.9, scratch));

  record.candidates = kickPostFilter(candidates, result.kicks);
  record.suggestedMaxMidi = suggestMaxMidi(record);
  result.notes = filterNotes(record, defaultFilterSettings(job.source, record.suggestedMaxMidi));
  return result;
}

}  // namespace varnok
