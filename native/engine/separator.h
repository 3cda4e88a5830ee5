#pragma once
// The separation engine: splits a stereo song into a mono bass, the two channels without that bass
// and a mono kick, by a median-filter harmonic/percussive soft mask on the bins up to 600 Hz of a
// 4096-point STFT (hop 1024), a per-bin bass band weight and weighted overlap-add resynthesis.
//
// The work is sliced into steps of one frame so a caller can report progress and cancel between
// slices. Every buffer is allocated by create(); advance() never allocates. The independent halves
// of each slice (the two channels' forward transforms, the bass and kick resynthesis, the mask rows)
// go to a PairRunner, so a caller with a second thread gets both cores with the same output, bit
// for bit: every sum is still taken in the same order on one thread.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/fft.h"
#include "engine/pair.h"
#include "engine/result.h"
#include "engine/wola.h"

namespace varnok::engine {

enum Plane : unsigned { bassPlane = 0, noBassLeftPlane = 1, noBassRightPlane = 2, kickPlane = 3 };
constexpr unsigned planeCount = 4;

// Which channel the masks and the resynthesis read; decided once the analysis has seen the song.
// `wide` is the mid signal without the side suppression of `mid`, for a low band whose channels disagree.
enum class ChannelMode : std::uint8_t { mid = 0, left = 1, right = 2, wide = 3 };

// Constants derived from the sample rate and the length, fixed at creation.
struct SeparatorSizes {
  float binWidth = 0;          // u = rate / 4096 Hz
  std::size_t lowBins = 0;     // K: bins 0 .. K-1 lie at or below 600 Hz
  std::size_t timeHalf = 0;    // Ht: frames on each side of the time median (0.14 s)
  std::size_t freqHalf = 0;    // Hf: bins on each side of the frequency median (100 Hz)
  std::size_t frames = 0;      // T
};
SeparatorSizes separatorSizes(std::uint32_t rate, std::size_t length);

// Bass band weight of bins 0 .. lowBins-1: a raised-cosine high-pass from 0.75·minHz to minHz,
// a shelf falling from 0 dB at 180 Hz to -8 dB at 400 Hz, and a low-pass from 400 to 520 Hz.
std::vector<float> bassBandWeights(float binWidth, std::size_t lowBins, float minHz);

// The 33-point raised-cosine fade-in the player uses for its 6 ms fades; reversed it fades out.
constexpr std::size_t fadePoints = 33;
std::array<float, fadePoints> playbackFade();

class Separator {
 public:
  // Takes the two channels; on failure they are released. Errors: "Invalid stereo PCM" (empty,
  // unequal lengths, rate outside 8000..96000, more than 300 s), then "Invalid minimum frequency"
  // (not finite or outside 20..65 Hz).
  static Result<Separator> create(std::vector<float> left, std::vector<float> right, std::uint32_t rate, float minHz,
                                  bool kickOnly);

  // Runs up to `budget` more steps (one frame each; 2·T in all) and returns the progress in
  // percent: analysis covers 0..50, synthesis 50..100. Exactly 100 once finished.
  float advance(std::size_t budget);

  // Where the halves of each slice run from the next advance on; nullptr (the default) runs them
  // one after the other on the calling thread. The runner must outlive its use here.
  void setPairRunner(PairRunner* runner) { runner_ = runner; }

  // Moves a plane out once finished; any other plane number, or a second take, gives an empty
  // vector. Taking before the run has finished is a caller error (std::logic_error).
  std::vector<float> take(unsigned plane);

  bool finished() const { return steps_ == totalSteps(); }
  std::size_t steps() const { return steps_; }
  std::size_t totalSteps() const { return 2 * sizes_.frames; }
  const SeparatorSizes& sizes() const { return sizes_; }
  ChannelMode channelMode() const { return mode_; }
  std::span<const float> bandWeights() const { return weights_; }

 private:
  // One frame's low bins: left and right as analysed, and the magnitude of the chosen source.
  struct Cell {
    float leftRe, leftIm, rightRe, rightIm, magnitude;
  };

  // Frames a slice hands to the runner at once: enough to keep the wake-up of the second thread
  // small beside the work, few enough for the mask rows to stay in cache.
  static constexpr std::size_t sliceFrames = 32;
  // Cells a unit of the magnitudes job covers.
  static constexpr std::size_t cellsPerUnit = 4096;
  // Samples a unit of the bass subtraction covers.
  static constexpr std::size_t subtractChunk = 4096;

  Separator() = default;
  void analyseSlice(std::size_t first, std::size_t last);
  void chooseChannelMode();
  void synthesiseSlice(std::size_t first, std::size_t last);
  void runHalves();
  void readMask(std::size_t frame, float* mask, std::int32_t* scratch) const;
  float* maskRow(std::size_t frame) { return masks_.data() + (frame % maskRows) * sizes_.lowBins; }
  void finish();
  void subtractBass(std::size_t first, std::size_t last);
  Bin source(const Cell& cell) const;
  static float median(std::int32_t* keys, std::size_t count);
  static void runHalf(void* context, unsigned half);
  bool claim(std::size_t& unit);

  // The next unclaimed unit of the slice's work (frames, or rows of cells): both halves take units
  // until none are left, so a helper that starts late, or is preempted, leaves its share to the
  // caller instead of a wait. Moving a separator happens between runs only, so the count is not moved.
  struct UnitCounter {
    std::atomic<std::size_t> next{0};
    UnitCounter() = default;
    UnitCounter(UnitCounter&&) noexcept {}
    UnitCounter& operator=(UnitCounter&&) noexcept { return *this; }
  };

  std::vector<float> left_, right_, bass_, kick_;
  Wola wola_, helperWola_;  // one per half: each owns its frame, spectrum and transform scratch
  std::vector<float> weights_;
  std::vector<Cell> cells_;  // T × K, frame after frame
  std::vector<std::int32_t> scratch_;  // median windows as totalOrder keys (frequency, then time), one per half
  std::size_t scratchSize_ = 0;
  // Mask rows of K for the frames first-1 .. last of the slice being synthesised (clamped to the
  // song), in ring order: frame f's row is (f + 1) % maskRows.
  static constexpr std::size_t maskRows = sliceFrames + 2;
  std::vector<float> masks_;
  std::size_t masksReady_ = 0;
  std::size_t subtracted_ = 0;  // the bass is out of both channels before this sample
  std::size_t subtractFirst_ = 0, subtractLast_ = 0;  // the samples the slice being synthesised takes it out of  // frames 0 .. masksReady_-1 have had their rows computed
  // The slice the halves work on.
  enum class Job : std::uint8_t { analyse, magnitudes, masks, synthesise };
  Job job_ = Job::analyse;
  std::size_t jobFirst_ = 0, jobLast_ = 0;
  std::size_t jobUnits_ = 0;
  UnitCounter units_;
  PairRunner* runner_ = nullptr;
  SeparatorSizes sizes_;
  std::size_t accumulateFirst_ = 0, accumulateLast_ = 0;  // bins in 40..150 Hz
  std::size_t kickFirst_ = 0, kickLast_ = 0;              // bins in 40..130 Hz
  double energyLeft_ = 0, energyRight_ = 0, cross_ = 0;
  std::size_t steps_ = 0;
  bool kickOnly_ = false;
  ChannelMode mode_ = ChannelMode::left;
};

}  // namespace varnok::engine
