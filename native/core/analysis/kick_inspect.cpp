/*
 * Inspects the kick of one or two channels on a mono low-passed envelope near 1 kHz. kickEnvelope
 * averages and decimates the channels, low-passes at 160 Hz and keeps prefix sums of squares, so
 * energy over any span costs two lookups. The inspection detects lenient hits on a copy decimated
 * to at most 8 kHz. learnKickPattern then keeps the seed whose template search matches the most
 * positions, averages the strong matches into a pattern, adds unmatched detector hits and, with
 * twelve or more hits, fills a tempo grid. Hit windows, the median level in dB, a calibration
 * against the pattern's level and the pattern's MIDI pitch follow from the hit times.
 */
#include "analysis/kick_inspect.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "analysis/signal.h"
#include "analysis/tempo.h"

namespace varnok {

namespace {

using Index = std::int64_t;

Index roundIndex(double v) { return static_cast<Index>(std::llround(v)); }

// Takes its argument by value so the sort leaves the caller's vector alone; empty input gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// index is in envelope samples; score is the normalised correlation of template and envelope,
// scale the least-squares gain that fits the template onto the envelope.
struct Match {
  Index index = 0;
  double score = 0.0;
  double scale = 0.0;
};

struct Template {
  std::span<const float> samples;
  double energy = 0.0;
};

// Callers keep x plus the template length inside the envelope; silence in the template or the
// envelope gives score and scale 0.
Match matchAt(const KickEnvelope& e, const Template& t, Index x) {
  const auto o = static_cast<Index>(t.samples.size());
  const double ex = e.energy(x, o);
  if (t.energy == 0 || ex == 0) return {x, 0.0, 0.0};
  double dot = 0;
  for (Index k = 0; k < o; ++k) dot += static_cast<double>(e.samples[static_cast<std::size_t>(x + k)]) * t.samples[static_cast<std::size_t>(k)];
  return {x, dot / std::sqrt(ex * t.energy), dot / t.energy};
}

std::vector<Match> searchTemplate(const KickEnvelope& e, const Template& t, Index c) {
  const double E = e.rate;
  // g is the 24 ms rise window and q the 105 ms least spacing; 24 and 105 samples at 1000 Hz.
  const Index g = roundIndex(0.024 * E), q = roundIndex(0.105 * E);
  std::vector<Match> matches;
  for (Index x = 0; x < c; ++x) {
    // The rise test is a prefix-sum lookup; only positions that rise pay for the correlation.
    if (e.energy(x, g) < 1.24 * e.energy(x - g, g)) continue;
    const Match m = matchAt(e, t, x);
    // A match needs a correlation of at least 0.73 and at least a quarter of the template's level,
    // roughly.
    if (m.score < 0.73 || m.scale < 0.24) continue;
    // A match within q of the last kept one replaces it only when it scores higher, so each
    // cluster keeps its best match.
    if (matches.empty() || x - matches.back().index >= q)
      matches.push_back(m);
    else if (m.score > matches.back().score)
      matches.back() = m;
  }
  return matches;
}

void fillBeatGrid(const KickEnvelope& e, const Template& t, Index c, std::vector<PatternHit>& hits) {
  // Fewer than twelve hits give too weak a tempo estimate, and no grid hits are added.
  if (hits.size() < 12) return;
  const double E = e.rate;
  double bestStrength = -1, bestPeriod = 0, bestPhase = 0;
  const double count = static_cast<double>(hits.size());
  // Scans 65 to 185 BPM in 0.025 steps; P = 30·E/bpm is half a beat, 250 samples at 120 BPM and
  // 1000 Hz.
  for (double bpm = 65.0; bpm <= 185.0; bpm += 0.025) {
    const double P = 30.0 * E / bpm;
    double sc = 0, ss = 0;
    for (const PatternHit& h : hits) {
      const double angle = 2.0 * dsp::pi * static_cast<double>(h.index) / P;
      sc += std::cos(angle);
      ss += std::sin(angle);
    }
    // Vector strength of the hits against period P: 1 when every hit falls on the same phase; at
    // least 0.78 is needed, and ties keep the slower tempo found first.
    const double strength = std::sqrt(sc * sc + ss * ss) / count;
    if (strength >= 0.78 && strength > bestStrength) {
      bestStrength = strength;
      bestPeriod = P;
      bestPhase = std::atan2(ss, sc) / (2.0 * dsp::pi) * P;
    }
  }
  if (bestStrength < 0) return;
  const double near = 0.065 * E;
  const Index g = roundIndex(0.024 * E);
  // Walks the grid at every half beat from the best phase to the last position a template still
  // fits.
  for (double y = bestPhase; y < static_cast<double>(c); y += bestPeriod) {
    const bool covered = std::any_of(hits.begin(), hits.end(),
                                     [&](const PatternHit& h) { return std::abs(static_cast<double>(h.index) - y) <= near; });
    if (covered) continue;
    const Index centre = roundIndex(y);
    bool found = false;
    Match best;
    // Looks up to g either side of the grid position for a rise of 1.23 times, with the previous
    // window floored at 1e-5.
    for (Index x = std::max<Index>(0, centre - g); x < std::min(c, centre + g); ++x) {
      if (e.energy(x, g) / std::max(1e-5, e.energy(x - g, g)) < 1.23) continue;
      // The grid position is clear of every hit, but a match up to g away from it need not be; a
      // grid hit never lands within 65 ms of a hit already known.
      const bool crowded = std::any_of(hits.begin(), hits.end(), [&](const PatternHit& h) {
        return std::abs(static_cast<double>(h.index - x)) <= near;
      });
      if (crowded) continue;
      const Match m = matchAt(e, t, x);
      // Looser than the template search (0.17 and 0.49 against 0.24 and 0.73), since a grid
      // position already backs the hit.
      if (m.scale < 0.17 || m.score < 0.49) continue;
      if (!found || m.score > best.score) {
        best = m;
        found = true;
      }
    }
    // The new hit joins hits at once, so later grid positions treat it as covered.
    if (found) hits.push_back({best.index, best.score, best.scale});
  }
}

}  // namespace

// Both ends are clamped to [0, n], so a window starting before 0 counts only its part inside the
// envelope.
double KickEnvelope::energy(std::int64_t x, std::int64_t length) const {
  const auto n = static_cast<Index>(samples.size());
  const Index from = std::clamp<Index>(x, 0, n), to = std::clamp<Index>(x + length, 0, n);
  return to > from ? prefix[static_cast<std::size_t>(to)] - prefix[static_cast<std::size_t>(from)] : 0.0;
}

KickEnvelope kickEnvelope(std::span<const std::span<const float>> channels, double rate) {
  KickEnvelope e;
  // Decimation factor for about 1 kHz: 44100 Hz gives 44 and an envelope rate of about 1002.3 Hz.
  const auto d = static_cast<std::size_t>(std::max(1LL, std::llround(rate / 1000.0)));
  e.rate = rate / static_cast<double>(d);
  std::size_t n = channels.empty() ? 0 : channels[0].size();
  // The shortest channel sets the length, so every channel has d samples for each envelope sample.
  for (const auto& c : channels) n = std::min(n, c.size());
  const std::size_t count = n / d;
  e.samples.resize(count);
  const double coefficient = 1.0 - std::exp(-2.0 * dsp::pi * 160.0 / e.rate);
  // Divides by samples per block times channels, so each input value is the plain mean of all
  // channels over the block.
  const double norm = static_cast<double>(d) * static_cast<double>(std::max<std::size_t>(1, channels.size()));
  double y = 0;
  for (std::size_t i = 0; i < count; ++i) {
    double sum = 0;
    for (const auto& c : channels)
      for (std::size_t j = i * d; j < (i + 1) * d; ++j) sum += c[j];
    // One-pole low-pass at 160 Hz on the mean, keeping the sign of the waveform.
    y += coefficient * (sum / norm - y);
    e.samples[i] = static_cast<float>(y);
  }
  e.prefix.assign(count + 1, 0.0);
  for (std::size_t i = 0; i < count; ++i) e.prefix[i + 1] = e.prefix[i] + static_cast<double>(e.samples[i]) * e.samples[i];
  return e;
}

std::optional<KickPattern> learnKickPattern(const KickEnvelope& e, std::span<const KickEvent> hits) {
  if (hits.size() < 3) return std::nullopt;
  const double E = e.rate;
  const auto n = static_cast<Index>(e.samples.size());
  // o is the 40 ms template length, s the 136 ms pattern length, and c the last start with s
  // samples after it.
  const Index o = roundIndex(0.04 * E), s = roundIndex(0.136 * E), c = n - s;
  struct Seed {
    Index index;
    double ratio;
  };
  std::vector<Seed> seeds;
  for (const KickEvent& hit : hits) {
    const Index x = roundIndex(hit.start * E);
    // Seeds need o samples before them; ratio is the rise over the previous 40 ms, with 0.001
    // keeping the divisor above zero.
    if (x >= o && x < c) seeds.push_back({x, e.energy(x, o) / (e.energy(x - o, o) + 0.001)});
  }
  // Sharpest rises first; stable, so ties keep the detector's order.
  std::stable_sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) { return a.ratio > b.ratio; });
  if (seeds.empty()) return std::nullopt;
  auto templateAt = [&](Index x) {
    Template t{std::span<const float>(e.samples).subspan(static_cast<std::size_t>(x), static_cast<std::size_t>(o)), 0.0};
    for (float v : t.samples) t.energy += static_cast<double>(v) * v;
    return t;
  };
  std::vector<Match> winner;
  Index winningSeed = -1;
  // Tries the ten sharpest seeds and keeps the one with the most matches, the earliest on ties.
  for (std::size_t i = 0; i < std::min<std::size_t>(10, seeds.size()); ++i) {
    auto matches = searchTemplate(e, templateAt(seeds[i].index), c);
    if (winningSeed < 0 || matches.size() > winner.size()) {
      winner = std::move(matches);
      winningSeed = seeds[i].index;
    }
  }
  if (winner.size() < 3) return std::nullopt;
  std::vector<Match> strong;
  for (const Match& m : winner)
    if (m.score >= 0.83 && m.scale >= 0.48 && strong.size() < 32) strong.push_back(m);
  if (strong.size() < 3) return std::nullopt;

  KickPattern pattern;
  pattern.sampleRate = E;
  pattern.averaged.assign(static_cast<std::size_t>(s), 0.0f);
  const double strongCount = static_cast<double>(strong.size());
  for (Index k = 0; k < s; ++k) {
    double sum = 0;
    // Each match is divided by its scale, so every hit adds at the template's level; m.index < c
    // keeps m.index + k below n.
    for (const Match& m : strong) sum += e.samples[static_cast<std::size_t>(m.index + k)] / (m.scale * strongCount);
    pattern.averaged[static_cast<std::size_t>(k)] = static_cast<float>(sum);
  }
  for (const Match& m : winner) pattern.hits.push_back({m.index, m.score, m.scale});
  const double seedEnergy = e.energy(winningSeed, o);
  const double near = 0.065 * E;
  for (const Seed& seed : seeds) {
    const bool taken = std::any_of(pattern.hits.begin(), pattern.hits.end(), [&](const PatternHit& h) {
      return std::abs(static_cast<double>(h.index - seed.index)) < near;
    });
    // Detector hits the search missed get score 1 and a scale from their energy against the
    // winning seed's 40 ms.
    if (!taken) pattern.hits.push_back({seed.index, 1.0, std::sqrt(e.energy(seed.index, o) / seedEnergy)});
  }
  fillBeatGrid(e, templateAt(winningSeed), c, pattern.hits);
  return pattern;
}

namespace {

std::optional<KickInspection> inspectWithEnvelope(std::span<const std::span<const float>> channels, double rate,
                                                  const KickEnvelope& e) {
  // Decimation factor for at most 8 kHz: 44100 Hz gives 6, or 7350 Hz.
  const auto m = static_cast<std::size_t>(std::max(1.0, std::ceil(rate / 8000.0)));
  std::vector<std::vector<float>> decimated;
  for (const auto& c : channels) {
    std::vector<float> out(c.size() / m);
    for (std::size_t i = 0; i < out.size(); ++i) {
      double sum = 0;
      // Box average of m samples; the last samples short of a full block are dropped.
      for (std::size_t j = 0; j < m; ++j) sum += c[i * m + j];
      out[i] = static_cast<float>(sum / static_cast<double>(m));
    }
    decimated.push_back(std::move(out));
  }
  std::vector<std::span<const float>> views(decimated.begin(), decimated.end());
  const auto lenient = detectKicks(views, rate / static_cast<double>(m), KickStrictness::lenient);
  if (lenient.empty()) return std::nullopt;

  const double E = e.rate;
  KickInspection inspection;
  inspection.pattern = learnKickPattern(e, lenient);
  std::vector<double> times;
  if (inspection.pattern) {
    // Pattern hits come in three groups, so they are sorted into time order here.
    for (const PatternHit& h : inspection.pattern->hits) times.push_back(static_cast<double>(h.index) / E);
    std::sort(times.begin(), times.end());
  } else {
    for (const KickEvent& k : lenient) times.push_back(k.start);
  }
  for (std::size_t i = 0; i < times.size(); ++i) {
    // Each window is 140 ms, cut at the next hit's start so windows never overlap; the last is
    // full length.
    const double end = i + 1 < times.size() ? std::min(times[i] + 0.14, times[i + 1]) : times[i] + 0.14;
    inspection.hits.push_back({times[i], end});
  }
  const Index w = roundIndex(0.065 * E);
  std::vector<double> levels;
  for (double x : times) {
    const Index j = roundIndex(x * E);
    // RMS of the energy the 65 ms after the hit adds over the 65 ms before it; a drop counts as 0,
    // and levels at or below 1e-4 are left out.
    const double level = w > 0 ? std::sqrt(std::max(0.0, e.energy(j, w) - e.energy(j - w, w)) / static_cast<double>(w)) : 0.0;
    if (level > 1e-4) levels.push_back(level);
  }
  if (levels.empty()) return std::nullopt;
  const double d = median(levels);
  inspection.levelDb = 20.0 * std::log10(d);
  if (!inspection.pattern) return inspection;
  const KickPattern& pattern = *inspection.pattern;
  // RMS over the pattern's first 65 ms, matching the window used for levels.
  const auto head = std::min<std::size_t>(pattern.averaged.size(), static_cast<std::size_t>(std::max<Index>(0, w)));
  double squares = 0;
  for (std::size_t i = 0; i < head; ++i) squares += static_cast<double>(pattern.averaged[i]) * pattern.averaged[i];
  const double rms = head > 0 ? std::sqrt(squares / static_cast<double>(head)) : 0.0;
  std::vector<double> scales;
  for (const PatternHit& h : pattern.hits) scales.push_back(std::min(1.6, h.scale));
  // The pattern's level at the median hit scale, with scales capped at 1.6.
  const double h = rms * median(scales);
  inspection.calibration = kickCalibration(d, h);
  inspection.kickMidi = estimateKickMidi(pattern.averaged, E);
  return inspection;
}

}  // namespace

double kickCalibration(double level, double patternLevel) {
  // Example: level 0.3 over patternLevel 0.2 gives 1.5; patternLevel is floored at 1e-4.
  return std::min(2.5, std::max(0.4, level / std::max(1e-4, patternLevel)));
}

std::optional<KickInspection> inspectKick(std::span<const std::span<const float>> channels, double rate) {
  return inspectWithEnvelope(channels, rate, kickEnvelope(channels, rate));
}

// Low-end transients: the envelope minus its own 30 Hz low-pass, the largest magnitude per 20 ms
// block, then within nine blocks the fourth-largest value, sampled into bins and scaled by 1.15,
// capped at 1.
std::vector<float> bassPeaks(const KickEnvelope& e, std::int64_t bins) {
  if (bins < 1) return {};
  std::vector<float> out(static_cast<std::size_t>(bins), 0.0f);
  const std::size_t n = e.samples.size();
  if (n == 0) return out;
  const double coefficient = 1.0 - std::exp(-2.0 * dsp::pi * 30.0 / e.rate);
  const auto q = static_cast<std::size_t>(std::max(1LL, std::llround(0.02 * e.rate)));
  const std::size_t L = (n + q - 1) / q;
  std::vector<float> blocks(L, 0.0f);
  // Starting the low-pass at the first sample keeps a step at the start out of the curve.
  double y = e.samples[0];
  for (std::size_t i = 0; i < n; ++i) {
    y += coefficient * (e.samples[i] - y);
    const float high = static_cast<float>(std::abs(e.samples[i] - y));
    blocks[i / q] = std::max(blocks[i / q], high);
  }
  std::vector<float> smoothed(L), window;
  for (std::size_t k = 0; k < L; ++k) {
    const std::size_t from = k >= 4 ? k - 4 : 0, to = std::min(L - 1, k + 4);
    window.assign(blocks.begin() + static_cast<std::ptrdiff_t>(from), blocks.begin() + static_cast<std::ptrdiff_t>(to) + 1);
    std::sort(window.begin(), window.end());
    smoothed[k] = window[window.size() >= 4 ? window.size() - 4 : 0];
  }
  for (std::int64_t b = 0; b < bins; ++b) {
    // Bin b reads block b·L/bins; with more bins than blocks, neighbouring bins repeat a block.
    const auto block = std::min<std::size_t>(L - 1, static_cast<std::size_t>(b * static_cast<std::int64_t>(L) / bins));
    out[static_cast<std::size_t>(b)] = std::min(1.0f, 1.15f * smoothed[block]);
  }
  return out;
}

std::optional<KickInspectionResult> runKickInspection(std::span<const std::span<const float>> channels, double rate,
                                                      std::optional<std::int64_t> peakBins) {
  // Accepts one or two channels at a finite rate of 400 Hz to 1 MHz.
  if (channels.empty() || channels.size() > 2 || !std::isfinite(rate) || rate < 400.0 || rate > 1e6) return std::nullopt;
  for (const auto& c : channels) {
    if (c.size() != channels[0].size()) return std::nullopt;
    for (float v : c)
      if (!std::isfinite(v)) return std::nullopt;
  }
  KickInspectionResult result;
  const KickEnvelope envelope = kickEnvelope(channels, rate);
  result.kick = inspectWithEnvelope(channels, rate, envelope);
  // Bass peaks and tempo run only when bins are asked for.
  if (peakBins) {
    result.bassPeaks = bassPeaks(envelope, *peakBins);
    result.bpm = estimateTempo(channels, rate);
  }
  return result;
}

}  // namespace varnok
