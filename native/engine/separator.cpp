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
  // The halves' windows are kept two cache lines apart: when they shared one, the two threads'
  // medians fought over it and the run on two threads took a third more CPU than on one.
  s.scratchSize_ = (2 * s.sizes_.freqHalf + 1) + (2 * s.sizes_.timeHalf + 1) + 32;
  s.scratch_.assign(2 * s.scratchSize_, 0);
  s.masks_.assign(maskRows * k, 0.0f);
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
    const std::size_t end = steps_ < frames ? std::min(target, frames) : target;
    const std::size_t last = std::min(end, steps_ + sliceFrames);
    if (steps_ < frames)
      analyseSlice(steps_, last);
    else
      synthesiseSlice(steps_ - frames, last - frames);
    steps_ = last;
    if (steps_ == frames) chooseChannelMode();
    if (steps_ == total) finish();
  }
  if (steps_ == total) return 100.0f;
  return static_cast<float>(steps_) * 100.0f / static_cast<float>(total);
}

bool Separator::claim(std::size_t& unit) {
  unit = units_.next.fetch_add(1, std::memory_order_relaxed);
  return unit < jobUnits_;
}

void Separator::runHalves() {
  units_.next.store(0, std::memory_order_relaxed);
  if (runner_ != nullptr) {
    runner_->runPair(&Separator::runHalf, this);
  } else {
    runHalf(this, 0);
    runHalf(this, 1);
  }
}

void Separator::runHalf(void* context, unsigned half) {
  Separator& s = *static_cast<Separator*>(context);
  const std::size_t k = s.sizes_.lowBins;
  switch (s.job_) {
    case Job::analyse: {
      // A unit is one channel of one frame: the left channel's frames first, then the right's, each
      // into its own fields of the cells. Each half transforms with its own Wola.
      Wola& wola = half == 0 ? s.wola_ : s.helperWola_;
      const auto spectrum = wola.spectrum();
      const std::size_t frames = s.jobLast_ - s.jobFirst_;
      for (std::size_t unit; s.claim(unit);) {
        const bool right = unit >= frames;
        const std::size_t frame = s.jobFirst_ + (right ? unit - frames : unit);
        wola.analysis(right ? s.right_ : s.left_, frame);
        Cell* row = s.cells_.data() + frame * k;
        if (!right) {
          for (std::size_t i = 0; i < k; ++i) {
            row[i].leftRe = spectrum[i].re;
            row[i].leftIm = spectrum[i].im;
          }
        } else {
          for (std::size_t i = 0; i < k; ++i) {
            row[i].rightRe = spectrum[i].re;
            row[i].rightIm = spectrum[i].im;
          }
        }
      }
      break;
    }
    case Job::magnitudes: {
      const std::size_t count = s.cells_.size();
      for (std::size_t unit; s.claim(unit);) {
        const std::size_t first = unit * cellsPerUnit, last = std::min(count, first + cellsPerUnit);
        for (std::size_t i = first; i < last; ++i) {
          Cell& c = s.cells_[i];
          const Bin x = s.source(c);
          c.magnitude = std::sqrt(x.re * x.re + x.im * x.im);
        }
      }
      break;
    }
    case Job::masks: {
      // The new rows of the slice, one frame a unit; each half has its own median window.
      std::int32_t* scratch = s.scratch_.data() + half * s.scratchSize_;
      for (std::size_t unit; s.claim(unit);) {
        const std::size_t frame = s.jobFirst_ + unit;
        s.readMask(frame, s.maskRow(frame), scratch);
      }
      break;
    }
    case Job::synthesise: {
      // Half 0 resynthesises the bass, half 1 the kick: separate planes, each summed in frame order.
      const std::size_t frames = s.sizes_.frames;
      if (half == 0 && s.kickOnly_) break;  // no bass: nothing to subtract either
      // Each frame writes the same bins of the spectrum; the rest were cleared when synthesis began.
      Wola& wola = half == 0 ? s.wola_ : s.helperWola_;
      const auto spectrum = wola.spectrum();
      for (std::size_t frame = s.jobFirst_; frame < s.jobLast_; ++frame) {
        const Cell* row = s.cells_.data() + frame * k;
        const float* centre = s.maskRow(frame);
        if (half == 0) {
          const float* previous = s.maskRow(frame == 0 ? 0 : frame - 1);
          const float* next = s.maskRow(std::min(frames - 1, frame + 1));
          for (std::size_t i = 0; i < k; ++i) {
            // Smoothed over three frames and gently compressed, so notes keep their tails.
            const float m = 0.76f * centre[i] + 0.12f * (previous[i] + next[i]);
            const float g = m / ((1.0f - m) * 0.28f + 1.0f) * s.weights_[i];
            const Bin x = s.source(row[i]);
            spectrum[i] = {x.re * g, x.im * g};
          }
          wola.synthesis(s.bass_, frame);
        } else {
          for (std::size_t i = s.kickFirst_; i < s.kickLast_; ++i) {
            const float g = 1.0f - centre[i];
            const Bin x = s.source(row[i]);
            spectrum[i] = {x.re * g, x.im * g};
          }
          wola.synthesis(s.kick_, frame);
        }
      }
      // Then the bass comes out of both channels where it is final, in chunks either half takes:
      // before the first sample of this slice's first frame, which no frame writes any more.
      for (std::size_t unit; s.claim(unit);) {
        const std::size_t first = s.subtractFirst_ + unit * subtractChunk;
        s.subtractBass(first, std::min(s.subtractLast_, first + subtractChunk));
      }
      break;
    }
  }
}

void Separator::subtractBass(std::size_t first, std::size_t last) {
  for (std::size_t i = first; i < last; ++i) {
    left_[i] -= bass_[i];
    right_[i] -= bass_[i];
  }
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

void Separator::analyseSlice(std::size_t first, std::size_t last) {
  job_ = Job::analyse;
  jobFirst_ = first;
  jobLast_ = last;
  jobUnits_ = 2 * (last - first);
  runHalves();
  // The channel energies are summed here, frame after frame, as they always were.
  const std::size_t k = sizes_.lowBins;
  for (std::size_t frame = first; frame < last; ++frame) {
    const Cell* row = cells_.data() + frame * k;
    for (std::size_t i = accumulateFirst_; i < accumulateLast_; ++i) {
      const Cell& c = row[i];
      energyLeft_ += static_cast<double>(c.leftRe * c.leftRe + c.leftIm * c.leftIm);
      energyRight_ += static_cast<double>(c.rightRe * c.rightRe + c.rightIm * c.rightIm);
      cross_ += static_cast<double>(c.leftRe * c.rightRe + c.leftIm * c.rightIm);
    }
  }
}

void Separator::chooseChannelMode() {
  // A bass panned to the centre is read from the mid signal with the side leaking in suppressed. When the
  // channels' low bands merely disagree (a stereo or panned bass, one channel silent), the side holds bass
  // too, so the plain mid is read: the one mono bass taken from both channels removes the most from them
  // together when it is their mean, while one channel alone would put its bass, inverted, into the other.
  // A low band clearly in opposite phase (the side well above the mid) is another part, a widened pad or an
  // anti-phase synth line: a bass that has to survive mono playback is not mixed that way. The plain mid
  // would keep whatever of that part does not cancel, so its side is suppressed as for a centred bass.
  const double smaller = std::min(energyLeft_, energyRight_);
  const double scale = std::sqrt(energyLeft_ * energyRight_);
  if (smaller > 1e-12 && (cross_ >= 0.65 * scale || cross_ <= -0.3 * scale))
    mode_ = ChannelMode::mid;
  else if (energyLeft_ + energyRight_ > 1e-12)
    mode_ = ChannelMode::wide;
  else
    mode_ = ChannelMode::left;
  for (Wola* w : {&wola_, &helperWola_}) std::ranges::fill(w->spectrum(), Bin{});
  job_ = Job::magnitudes;
  jobUnits_ = (cells_.size() + cellsPerUnit - 1) / cellsPerUnit;
  runHalves();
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

float Separator::median(std::int32_t* keys, std::size_t count) {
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
    std::nth_element(keys, keys + middle, keys + count);
    found = keys[middle];
  }
  return fromTotalOrderKey(found);
}

void Separator::readMask(std::size_t frame, float* mask, std::int32_t* scratch) const {
  const std::size_t k = sizes_.lowBins, frames = sizes_.frames;
  const std::size_t t0 = frame >= sizes_.timeHalf ? frame - sizes_.timeHalf : 0;
  const std::size_t t1 = std::min(frames - 1, frame + sizes_.timeHalf);
  const Cell* row = cells_.data() + frame * k;
  // The frequency window slides along the row one bin at a time, so it is kept sorted: one
  // insertion and one removal a bin instead of a selection over the whole window. Its median is the
  // same value the selection finds.
  std::int32_t* window = scratch;
  std::int32_t* keys = scratch + 2 * sizes_.freqHalf + 1;
  std::size_t size = 0, nextIn = 0, nextOut = 0;  // bins nextOut .. nextIn-1 are in the window
  for (std::size_t bin = 0; bin < k; ++bin) {
    std::size_t n = 0;
    for (std::size_t t = t0; t <= t1; ++t) keys[n++] = totalOrderKey(cells_[t * k + bin].magnitude);
    const float timeMedian = median(keys, n);

    const std::size_t k0 = bin >= sizes_.freqHalf ? bin - sizes_.freqHalf : 0;
    const std::size_t k1 = std::min(k - 1, bin + sizes_.freqHalf);
    for (; nextIn <= k1; ++nextIn) {
      const std::int32_t key = totalOrderKey(row[nextIn].magnitude);
      std::int32_t* at = std::upper_bound(window, window + size, key);
      std::copy_backward(at, window + size, window + size + 1);
      *at = key;
      ++size;
    }
    for (; nextOut < k0; ++nextOut) {
      std::int32_t* at = std::lower_bound(window, window + size, totalOrderKey(row[nextOut].magnitude));
      std::copy(at + 1, window + size, at);
      --size;
    }
    const float freqMedian = fromTotalOrderKey(window[size / 2]);

    const float t2 = timeMedian * timeMedian;
    mask[bin] = t2 / (t2 + freqMedian * freqMedian + 1e-12f);
  }
}

void Separator::synthesiseSlice(std::size_t first, std::size_t last) {
  // Frame f is resynthesised with the mask rows of f-1, f and f+1 (clamped to the song), so the
  // rows up to `last` are made first, then both planes.
  const std::size_t needed = std::min(sizes_.frames, last + 1);
  if (masksReady_ < needed) {
    job_ = Job::masks;
    jobFirst_ = masksReady_;
    jobLast_ = needed;
    jobUnits_ = needed - masksReady_;
    runHalves();
    masksReady_ = needed;
  }
  job_ = Job::synthesise;
  jobFirst_ = first;
  jobLast_ = last;
  const std::size_t start = hopSize * first, bassLength = std::min({left_.size(), right_.size(), bass_.size()});
  subtractFirst_ = subtracted_;
  subtractLast_ = std::max(subtracted_, std::min(bassLength, start > frameSize - hopSize ? start - (frameSize - hopSize) : 0));
  jobUnits_ = (subtractLast_ - subtractFirst_ + subtractChunk - 1) / subtractChunk;
  runHalves();
  subtracted_ = subtractLast_;
}

void Separator::finish() {
  std::vector<Cell>().swap(cells_);
  subtractBass(subtracted_, std::min({left_.size(), right_.size(), bass_.size()}));
}

}  // namespace varnok::engine
