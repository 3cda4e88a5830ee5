/*
 * Collects the shared DSP helpers: decibel conversion, percentiles, one-pole and biquad filters,
 * Goertzel tone power, per-frame and band energies, and McLeod pitch detection. The filters work
 * in place on float spans with double-precision state that starts afresh on each call, so no state
 * carries from one call to the next. Band energy chains biquad high-pass and low-pass sections,
 * then averages squared samples per hop. mcleodPitch fills a normalised square difference buffer
 * and returns the first strong peak. Its overloads differ only in who sizes that buffer and
 * whether lag products come from an Autocorrelation.
 */
#include "analysis/signal.h"

#include "analysis/autocorrelation.h"

#include <algorithm>
#include <cmath>

namespace varnok::dsp {

// The 1e-12 floor makes zero or negative energy read as −120 dB rather than minus infinity.
double powerDb(double energy) { return 10.0 * std::log10(std::max(1e-12, energy)); }

double percentileInPlace(std::vector<float>& values, double q) {
  if (values.empty()) return 0.0;
  // Index floor((size − 1)·q): with 5 values and q = 0.5 it is 2, the median. nth_element reorders
  // the caller's vector.
  const auto index = static_cast<std::size_t>(std::floor(static_cast<double>(values.size() - 1) * q));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

double percentileAbove(std::span<const float> source, double floor, double q, std::vector<float>& scratch) {
  // Only values strictly above floor count; if none do, the empty scratch yields 0.
  scratch.clear();
  for (float v : source)
    if (v > floor) scratch.push_back(v);
  return percentileInPlace(scratch, q);
}

void onePoleLowPass(std::span<float> x, double cutoff, double rate) {
  if (x.empty()) return;
  const double c = 1.0 - std::exp(-2.0 * pi * cutoff / rate);
  // Seeding with the first sample avoids a ramp up from zero at the start.
  double y = x[0];
  for (float& v : x) {
    y += c * (v - y);
    v = static_cast<float>(y);
  }
}

// The backward pass cancels the forward pass's phase delay and squares its magnitude response.
void zeroPhaseOnePoleLowPass(std::span<float> x, double cutoff, double rate) {
  onePoleLowPass(x, cutoff, rate);
  std::reverse(x.begin(), x.end());
  onePoleLowPass(x, cutoff, rate);
  std::reverse(x.begin(), x.end());
}

// Returns the squared magnitude of the single DFT term at frequency over the whole block;
// frequency need not fall on a bin.
double goertzelPower(std::span<const float> x, double frequency, double rate) {
  const double c = 2.0 * std::cos(2.0 * pi * frequency / rate);
  double s1 = 0, s2 = 0;
  for (float v : x) {
    const double s = v + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Same recursion as goertzelPower, with each sample weighted by a Hann window spanning the block
// to cut leakage from nearby tones.
double hannGoertzelPower(std::span<const float> x, double frequency, double rate) {
  const double c = 2.0 * std::cos(2.0 * pi * frequency / rate);
  const double span = static_cast<double>(x.size()) - 1.0;
  double s1 = 0, s2 = 0;
  for (std::size_t j = 0; j < x.size(); ++j) {
    // A one-sample window has N − 1 = 0; its weight is taken as 0 like the window's end points.
    const double w = span > 0 ? 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(j) / span) : 0.0;
    const double s = x[j] * w + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Audio EQ cookbook low-pass, every coefficient divided by a0.
Biquad Biquad::lowPass(double cutoff, double q, double rate) {
  const double w = 2.0 * pi * cutoff / rate, cw = std::cos(w), alpha = std::sin(w) / (2.0 * q);
  const double a0 = 1.0 + alpha;
  return {(1.0 - cw) / 2.0 / a0, (1.0 - cw) / a0, (1.0 - cw) / 2.0 / a0, -2.0 * cw / a0, (1.0 - alpha) / a0};
}

Biquad Biquad::highPass(double cutoff, double q, double rate) {
  const double w = 2.0 * pi * cutoff / rate, cw = std::cos(w), alpha = std::sin(w) / (2.0 * q);
  const double a0 = 1.0 + alpha;
  return {(1.0 + cw) / 2.0 / a0, -(1.0 + cw) / a0, (1.0 + cw) / 2.0 / a0, -2.0 * cw / a0, (1.0 - alpha) / a0};
}

void Biquad::run(std::span<float> x) const {
  double z1 = 0, z2 = 0;
  for (float& v : x) {
    // Transposed direct form II: z1 and z2 carry the pending sums into the next sample.
    const double in = v, out = b0 * in + z1;
    z1 = b1 * in - a1 * out + z2;
    z2 = b2 * in - a2 * out;
    v = static_cast<float>(out);
  }
}

// Same recursion from the last sample to the first, so run followed by runReversed gives zero
// phase.
void Biquad::runReversed(std::span<float> x) const {
  double z1 = 0, z2 = 0;
  for (auto it = x.rbegin(); it != x.rend(); ++it) {
    const double in = *it, out = b0 * in + z1;
    z1 = b1 * in - a1 * out + z2;
    z2 = b2 * in - a2 * out;
    *it = static_cast<float>(out);
  }
}

void frameEnergies(std::span<const float> x, std::size_t hop, std::vector<float>& out) {
  // ceil(size / hop) frames: 10 samples at hop 4 give 3; hop 0 gives none.
  const std::size_t frames = hop == 0 ? 0 : (x.size() + hop - 1) / hop;
  out.assign(frames, 0.0f);
  for (std::size_t k = 0; k < frames; ++k) {
    const std::size_t end = std::min(x.size(), (k + 1) * hop);
    float sum = 0.0f;  // frame energies are accumulated in single precision
    for (std::size_t i = k * hop; i < end; ++i) sum += x[i] * x[i];
    // A short last frame is still divided by hop: the 2 samples of the third frame above are
    // averaged over 4.
    out[k] = sum / static_cast<float>(hop);
  }
}

void bandEnergy(std::span<const float> x, double lo, double hi, double rate, std::size_t hop,
                std::vector<float>& scratch, std::vector<float>& out) {
  scratch.assign(x.begin(), x.end());
  // Q values 0.5412 and 1.3066 are the two sections of a fourth-order Butterworth, so each band
  // edge is fourth order.
  Biquad::highPass(lo, 0.5412, rate).run(scratch);
  Biquad::lowPass(hi, 0.5412, rate).run(scratch);
  Biquad::highPass(lo, 1.3066, rate).run(scratch);
  Biquad::lowPass(hi, 1.3066, rate).run(scratch);
  frameEnergies(scratch, hop, out);
}

void zeroPhaseLowPass210(std::span<const float> x, double rate, std::vector<float>& out) {
  out.assign(x.begin(), x.end());
  // Q of 1/√2 is a second-order Butterworth; the reversed pass cancels its phase.
  const Biquad lp = Biquad::lowPass(210.0, 1.0 / std::sqrt(2.0), rate);
  lp.run(out);
  lp.runReversed(out);
}

namespace {

// Σ a[j]·b[j] over j < n with independent partial sums, so the loop vectorises without fast-math.
double lagProduct(const double* a, const double* b, std::size_t n) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    s0 += a[j] * b[j];
    s1 += a[j + 1] * b[j + 1];
    s2 += a[j + 2] * b[j + 2];
    s3 += a[j + 3] * b[j + 3];
  }
  for (; j < n; ++j) s0 += a[j] * b[j];
  return (s0 + s2) + (s1 + s3);
}

}  // namespace

std::optional<double> mcleodPitch(std::span<const float> x, double rate, int tauMax, std::vector<float>& nsdf,
                                  Autocorrelation* autocorrelation) {
  // A negative tauMax leaves the vector unchanged, and the span overload then rejects it.
  if (tauMax >= 0 && nsdf.size() < static_cast<std::size_t>(tauMax) + 2) nsdf.resize(static_cast<std::size_t>(tauMax) + 2);
  return mcleodPitch(x, rate, tauMax, std::span<float>(nsdf), autocorrelation);
}

std::optional<double> mcleodPitch(std::span<const float> x, double rate, int tauMax, std::span<float> nsdf) {
  return mcleodPitch(x, rate, tauMax, nsdf, nullptr);
}

std::optional<double> mcleodPitch(std::span<const float> x, double rate, int tauMax, std::span<float> nsdf,
                                  Autocorrelation* autocorrelation) {
  const int n = static_cast<int>(x.size());
  // An empty result, with or without an Autocorrelation, means the products are computed here
  // directly.
  const std::span<const double> products =
      autocorrelation != nullptr && tauMax >= 0 ? autocorrelation->lagProducts(x, tauMax) : std::span<const double>();
  const bool direct = products.empty();
  // The window widened once, so the lag loop multiplies doubles without a conversion per term.
  double wide[512];
  std::vector<double> heapWide;
  double* xd = wide;
  // Windows up to 512 samples use the stack buffer, longer ones a heap vector.
  if (direct && x.size() > std::size(wide)) {
    heapWide.resize(x.size());
    xd = heapWide.data();
  }
  if (direct)
    for (std::size_t j = 0; j < x.size(); ++j) xd[j] = x[j];
  // Shorter lags are not searched, capping pitch near 350 Hz; at 4000 Hz tauMin is 11.
  const int tauMin = static_cast<int>(std::floor(rate / 350.0));
  if (tauMax < tauMin + 1 || tauMin < 1) return std::nullopt;
  if (nsdf.size() < static_cast<std::size_t>(tauMax) + 2) return std::nullopt;
  // m(τ) from prefix sums of squares: Σ_{j<n−τ} x[j]² + Σ_{τ≤j<n} x[j]².
  double total = 0;
  for (float v : x) total += static_cast<double>(v) * v;
  double head = total;  // Σ x[j]² for j < n − τ, walked down as τ grows
  double tail = total;  // Σ x[j]² for j ≥ τ
  // head and tail are trimmed to match lag tauMin − 1, the first lag the loop fills.
  for (int j = n - 1; j >= n - (tauMin - 1) && j >= 0; --j) head -= static_cast<double>(x[j]) * x[j];
  for (int j = 0; j < tauMin - 1 && j < n; ++j) tail -= static_cast<double>(x[j]) * x[j];
  // Starting one lag below tauMin lets isPeak at tauMin read its left neighbour.
  for (int tau = tauMin - 1; tau <= tauMax; ++tau) {
    double r = 0;
    if (tau < n) r = direct ? lagProduct(xd, xd + tau, static_cast<std::size_t>(n - tau)) : products[static_cast<std::size_t>(tau)];
    const double m = tau < n ? head + tail : 0.0;
    // 2r/m lies in [−1, 1]; a zero m, from silence or a lag past the window, gives 0.
    nsdf[static_cast<std::size_t>(tau)] = m > 0 ? static_cast<float>(2.0 * r / m) : 0.0f;
    if (n - tau - 1 >= 0) head -= static_cast<double>(x[n - tau - 1]) * x[n - tau - 1];
    if (tau < n) tail -= static_cast<double>(x[tau]) * x[tau];
  }
  auto at = [&](int tau) { return static_cast<double>(nsdf[static_cast<std::size_t>(tau)]); };
  auto isPeak = [&](int tau) { return at(tau) > at(tau - 1) && at(tau) >= at(tau + 1); };
  double best = 0;
  for (int tau = tauMin; tau <= tauMax - 1; ++tau)
    if (isPeak(tau)) best = std::max(best, at(tau));
  // The first peak within 90% of the highest, and at least 0.68, wins, so the shortest period is
  // preferred over its multiples.
  const double threshold = std::max(0.68, 0.9 * best);
  for (int tau = tauMin; tau <= tauMax - 1; ++tau) {
    if (!isPeak(tau) || at(tau) < threshold) continue;
    const double a = at(tau - 1), b = at(tau), c = at(tau + 1);
    const double denominator = 2.0 * (a - 2.0 * b + c);
    // Parabola vertex through three points: a = 0.8, b = 1, c = 0.9 give denominator −0.6 and tau
    // + 0.167.
    const double refined = denominator != 0 ? tau + (a - c) / denominator : tau;
    return rate / refined;
  }
  return std::nullopt;
}

// MIDI 69 is 440 Hz at 12 per octave: 41.2 Hz gives 69 − 41.0 ≈ 28.
double frequencyToMidi(double frequency) { return 69.0 + 12.0 * std::log2(frequency / 440.0); }

}  // namespace varnok::dsp
