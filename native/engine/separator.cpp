#include "engine/separator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace varnok::engine {
namespace {

constexpr std::uint32_t minRate = 8000;
constexpr std::uint32_t maxRate = 96000;
constexpr std::uint64_t maxSeconds = 300;

// Raised cosine from 0 at x <= 0 to 1 at x >= 1.
float rise(float x) { return (1.0f - std::cos(3.1415927f * std::clamp(x, 0.0f, 1.0f))) / 2.0f; }

// IEEE-754 totalOrder as a signed integer key (and back), so a NaN magnitude still has its place
// instead of breaking the selection's ordering.
std::int32_t totalOrderKey(float x) {
  const auto bits = std::bit_cast<std::int32_t>(x);
  return bits ^ ((bits >> 31) & 0x7fffffff);
}

float fromTotalOrderKey(std::int32_t key) { return std::bit_cast<float>(key ^ ((key >> 31) & 0x7fffffff)); }

// Bins whose frequency k·u lies in [low, high], both ends included, as [first, last).
std::pair<std::size_t, std::size_t> binRange(float binWidth, std::size_t lowBins, float low, float high) {
  std::size_t first = lowBins, last = 0;
  for (std::size_t k = 0; k < lowBins; ++k) {
    const float f = static_cast<float>(k) * binWidth;
    if (f >= low && f <= high) {
      first = std::min(first, k);
      last = k + 1;
    }
  }
  return first < last ? std::pair{first, last} : std::pair{std::size_t{0}, std::size_t{0}};
}

// A zero-filled buffer of n values. On Linux the pages are first marked for transparent huge
// pages: the planes of a five-minute song are some 30 000 small pages, and faulting them in one by
// one cost as much as a third of the whole run on a virtual machine.
template <class T>
void assignZeroed(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
#ifdef __linux__
  constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
  const auto begin = (reinterpret_cast<std::uintptr_t>(v.data()) + huge - 1) & ~(huge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(v.data() + n)) & ~(huge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint: failure is harmless
#endif
  v.assign(n, T{});
}

}  // namespace

SeparatorSizes separatorSizes(std::uint32_t rate, std::size_t length) {
  const float r = static_cast<float>(rate);
  SeparatorSizes s;
  s.binWidth = r * 0x1p-12f;
  s.lowBins = static_cast<std::size_t>(std::floor(600.0f / s.binWidth)) + 1;
  s.timeHalf = static_cast<std::size_t>(std::round(r * 0.14f / 1024.0f));
  s.freqHalf = static_cast<std::size_t>(std::round(100.0f / s.binWidth));
  s.frames = frameCount(length);
  return s;
}

std::vector<float> bassBandWeights(float binWidth, std::size_t lowBins, float minHz) {
  std::vector<float> weights(lowBins);
  for (std::size_t k = 0; k < lowBins; ++k) {
    const float f = static_cast<float>(k) * binWidth;
    const float highPass = rise((f - 0.75f * minHz) / (0.25f * minHz));
    const float gainDb = -8.0f * rise((f - 180.0f) / 220.0f);
    const float shelf = std::pow(10.0f, gainDb / 20.0f);
    const float lowPass = 1.0f - rise((f - 400.0f) / 120.0f);
    weights[k] = highPass * shelf * lowPass;
  }
  return weights;
}

std::array<float, fadePoints> playbackFade() {
  std::array<float, fadePoints> curve{};
  for (std::size_t i = 0; i < fadePoints; ++i)
    curve[i] = (1.0f - std::cos(static_cast<float>(i) * 3.1415927f * 0.03125f)) * 0.5f;
  return curve;
}

Result<Separator> Separator::create(std::vector<float> left, std::vector<float> right, std::uint32_t rate, float minHz,
                                    bool kickOnly) {
  const std::size_t length = left.size();
  if (length == 0 || right.size() != length || rate < minRate || rate > maxRate ||
      length > maxSeconds * static_cast<std::uint64_t>(rate))
    return Failure{"Invalid stereo PCM"};
  if (!std::isfinite(minHz) || minHz < 20.0f || minHz > 65.0f) return Failure{"Invalid minimum frequency"};

  Separator s;
  s.sizes_ = separatorSizes(rate, length);
  const std::size_t k = s.sizes_.lowBins;
  s.left_ = std::move(left);
  s.right_ = std::move(right);
  if (!kickOnly) assignZeroed(s.bass_, length);
  assignZeroed(s.kick_, length);
  s.weights_ = bassBandWeights(s.sizes_.binWidth, k, minHz);
  assignZeroed(s.cells_, s.sizes_.frames * k);
  s.scratch_.assign(2 * std::max(s.sizes_.timeHalf, s.sizes_.freqHalf) + 1, 0);
  s.rows_.assign(3 * k, 0.0f);
  std::tie(s.accumulateFirst_, s.accumulateLast_) = binRange(s.sizes_.binWidth, k, 40.0f, 150.0f);
  std::tie(s.kickFirst_, s.kickLast_) = binRange(s.sizes_.binWidth, k, 40.0f, 130.0f);
  s.kickOnly_ = kickOnly;
  return s;
}

float Separator::advance(std::size_t budget) {
  const std::size_t total = totalSteps();
  const std::size_t target = steps_ + std::min(budget, total - steps_);
  const std::size_t frames = sizes_.frames;
  while (steps_ < target) {
    if (steps_ < frames)
      analyse(steps_);
    else
      synthesise(steps_ - frames);
    ++steps_;
    if (steps_ == frames) chooseChannelMode();
    if (steps_ == total) finish();
  }
  if (steps_ == total) return 100.0f;
  return static_cast<float>(steps_) * 100.0f / static_cast<float>(total);
}

std::vector<float> Separator::take(unsigned plane) {
  if (!finished()) throw std::logic_error("Separation is still running");
  std::vector<float> out;
  switch (plane) {
    case bassPlane: out.swap(bass_); break;
    case noBassLeftPlane: out.swap(left_); break;
    case noBassRightPlane: out.swap(right_); break;
    case kickPlane: out.swap(kick_); break;
    default: break;
  }
  return out;
}

void Separator::analyse(std::size_t frame) {
  const std::size_t k = sizes_.lowBins;
  Cell* row = cells_.data() + frame * k;
  const auto spectrum = wola_.spectrum();

  wola_.analysis(left_, frame);
  for (std::size_t i = 0; i < k; ++i) {
    row[i].leftRe = spectrum[i].re;
    row[i].leftIm = spectrum[i].im;
  }
  wola_.analysis(right_, frame);
  for (std::size_t i = 0; i < k; ++i) {
    row[i].rightRe = spectrum[i].re;
    row[i].rightIm = spectrum[i].im;
  }
  for (std::size_t i = accumulateFirst_; i < accumulateLast_; ++i) {
    const Cell& c = row[i];
    energyLeft_ += static_cast<double>(c.leftRe * c.leftRe + c.leftIm * c.leftIm);
    energyRight_ += static_cast<double>(c.rightRe * c.rightRe + c.rightIm * c.rightIm);
    cross_ += static_cast<double>(c.leftRe * c.rightRe + c.leftIm * c.rightIm);
  }
}

void Separator::chooseChannelMode() {
  // A bass panned to the centre is read from the mid signal with the side leaking in suppressed. When the
  // channels' low bands disagree (a stereo or panned bass, low parts out of phase, one channel silent), the
  // side holds bass too, so the plain mid is read: the one mono bass taken from both channels removes the
  // most from them together when it is their mean, while one channel alone would put its bass, inverted,
  // into the other.
  const double smaller = std::min(energyLeft_, energyRight_);
  if (smaller > 1e-12 && cross_ >= 0.65 * std::sqrt(energyLeft_ * energyRight_))
    mode_ = ChannelMode::mid;
  else if (energyLeft_ + energyRight_ > 1e-12)
    mode_ = ChannelMode::wide;
  else
    mode_ = ChannelMode::left;
  for (Cell& c : cells_) {
    const Bin s = source(c);
    c.magnitude = std::sqrt(s.re * s.re + s.im * s.im);
  }
}

Bin Separator::source(const Cell& c) const {
  switch (mode_) {
    case ChannelMode::left: return {c.leftRe, c.leftIm};
    case ChannelMode::right: return {c.rightRe, c.rightIm};
    case ChannelMode::mid: break;
    case ChannelMode::wide: return {(c.leftRe + c.rightRe) * 0.5f, (c.leftIm + c.rightIm) * 0.5f};
  }
  const float midRe = (c.leftRe + c.rightRe) * 0.5f, midIm = (c.leftIm + c.rightIm) * 0.5f;
  const float sideRe = (c.leftRe - c.rightRe) * 0.5f, sideIm = (c.leftIm - c.rightIm) * 0.5f;
  const float mid2 = midRe * midRe + midIm * midIm;
  const float side2 = sideRe * sideRe + sideIm * sideIm;
  const float keep = mid2 / (mid2 + 3.0f * side2 + 1e-12f);
  return {midRe * keep, midIm * keep};
}

float Separator::median(std::size_t count) {
  const std::int32_t* keys = scratch_.data();
  const std::size_t middle = count / 2;
  std::int32_t found = keys[0];
  if (count <= 48) {
    // Selection by rank: the value with exactly count/2 values before it (ties ordered by
    // position). Quadratic, but over these short windows the branch-free counting runs about three
    // times faster than partition-based selection.
    for (std::size_t i = 0; i < count; ++i) {
      const std::int32_t x = keys[i];
      std::size_t before = 0;
      for (std::size_t j = 0; j < i; ++j) before += keys[j] <= x;
      for (std::size_t j = i + 1; j < count; ++j) before += keys[j] < x;
      if (before == middle) {
        found = x;
        break;
      }
    }
  } else {
    std::nth_element(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(middle),
                     scratch_.begin() + static_cast<std::ptrdiff_t>(count));
    found = scratch_[middle];
  }
  return fromTotalOrderKey(found);
}

void Separator::readNextMask(std::size_t frame) {
  const std::size_t k = sizes_.lowBins, frames = sizes_.frames;
  const std::size_t t0 = frame >= sizes_.timeHalf ? frame - sizes_.timeHalf : 0;
  const std::size_t t1 = std::min(frames - 1, frame + sizes_.timeHalf);
  const Cell* row = cells_.data() + frame * k;
  float* mask = rows_.data() + next_ * k;
  for (std::size_t bin = 0; bin < k; ++bin) {
    std::size_t n = 0;
    for (std::size_t t = t0; t <= t1; ++t) scratch_[n++] = totalOrderKey(cells_[t * k + bin].magnitude);
    const float timeMedian = median(n);

    const std::size_t k0 = bin >= sizes_.freqHalf ? bin - sizes_.freqHalf : 0;
    const std::size_t k1 = std::min(k - 1, bin + sizes_.freqHalf);
    n = 0;
    for (std::size_t b = k0; b <= k1; ++b) scratch_[n++] = totalOrderKey(row[b].magnitude);
    const float freqMedian = median(n);

    const float t2 = timeMedian * timeMedian;
    mask[bin] = t2 / (t2 + freqMedian * freqMedian + 1e-12f);
  }
}

void Separator::synthesise(std::size_t frame) {
  const std::size_t k = sizes_.lowBins;
  if (frame == 0) {
    readNextMask(0);
    std::copy_n(rows_.begin() + static_cast<std::ptrdiff_t>(next_ * k), k, rows_.begin() + static_cast<std::ptrdiff_t>(centre_ * k));
    std::copy_n(rows_.begin() + static_cast<std::ptrdiff_t>(next_ * k), k, rows_.begin() + static_cast<std::ptrdiff_t>(previous_ * k));
  }
  readNextMask(std::min(sizes_.frames - 1, frame + 1));

  const Cell* row = cells_.data() + frame * k;
  const float* centre = rows_.data() + centre_ * k;
  const float* previous = rows_.data() + previous_ * k;
  const float* next = rows_.data() + next_ * k;
  const auto spectrum = wola_.spectrum();

  if (!kickOnly_) {
    std::fill(spectrum.begin(), spectrum.end(), Bin{});
    for (std::size_t i = 0; i < k; ++i) {
      // Smoothed over three frames and gently compressed, so notes keep their tails.
      const float s = 0.76f * centre[i] + 0.12f * (previous[i] + next[i]);
      const float g = s / ((1.0f - s) * 0.28f + 1.0f) * weights_[i];
      const Bin x = source(row[i]);
      spectrum[i] = {x.re * g, x.im * g};
    }
    wola_.synthesis(bass_, frame);
  }

  std::fill(spectrum.begin(), spectrum.end(), Bin{});
  for (std::size_t i = kickFirst_; i < kickLast_; ++i) {
    const float g = 1.0f - centre[i];
    const Bin x = source(row[i]);
    spectrum[i] = {x.re * g, x.im * g};
  }
  wola_.synthesis(kick_, frame);

  // next -> centre, centre -> previous, previous is reused for the following next row.
  const std::size_t oldPrevious = previous_;
  previous_ = centre_;
  centre_ = next_;
  next_ = oldPrevious;
}

void Separator::finish() {
  std::vector<Cell>().swap(cells_);
  const std::size_t n = std::min({left_.size(), right_.size(), bass_.size()});
  for (std::size_t i = 0; i < n; ++i) {
    left_[i] -= bass_[i];
    right_[i] -= bass_[i];
  }
}

}  // namespace varnok::engine
