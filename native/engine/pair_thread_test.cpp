/*
 * Tests PairThread on its own with counting work, then runs whole separations serially and through
 * a served PairThread, a runner that reverses the halves and an unserved PairThread. Every runner
 * must give bit-identical planes and the same channel mode as the serial run. The serial run is
 * also checked for exact bass subtraction.
 */
#include "engine/pair_thread.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/separator.h"
#include "test_signals.h"

namespace varnok::engine {
namespace {

struct Planes {
  std::array<std::vector<float>, planeCount> planes;
  ChannelMode mode = ChannelMode::left;
};

// A null runner makes the Separator run both halves itself. The loop ends only when advance
// returns exactly 100, which it does once every step is done; then each plane is moved out.
Planes separate(const std::vector<float>& left, const std::vector<float>& right, std::uint32_t rate, bool kickOnly,
                std::size_t budget, PairRunner* runner) {
  auto created = Separator::create(left, right, rate, 35.0f, kickOnly);
  EXPECT_TRUE(created.ok());
  Separator& s = created.value();
  s.setPairRunner(runner);
  while (s.advance(budget) != 100.0f) {
  }
  Planes out;
  for (unsigned p = 0; p < planeCount; ++p) out.planes[p] = s.take(p);
  out.mode = s.channelMode();
  return out;
}

// Compares bit patterns, so even a sign of zero must match; two empty vectors match without
// touching their data.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// The second half first: any interleaving of the halves must give the same result.
class ReversedPairs final : public PairRunner {
 public:
  void runPair(PairWork work, void* context) override {
    work(context, 1);
    work(context, 0);
  }
};

TEST(PairThread, RunsEachHalfOnceWithOrWithoutItsHelper) {
  struct Counts {
    std::array<int, 2> calls{};
    std::array<std::thread::id, 2> threads{};
  };
  // Records how often each half ran and on which thread. Having no captures, it converts to the
  // PairWork function pointer.
  const auto count = [](void* context, unsigned half) {
    auto& c = *static_cast<Counts*>(context);
    ++c.calls[half];
    c.threads[half] = std::this_thread::get_id();
  };
  {
    // No helper ever serves: the caller runs both halves itself.
    PairThread lonely;
    Counts c;
    // With no serve() loop, the caller always wins the claim on half 1 and runs it on its own
    // thread.
    for (int i = 0; i < 50; ++i) lonely.runPair(count, &c);
    EXPECT_EQ(c.calls, (std::array<int, 2>{50, 50}));
    EXPECT_EQ(c.threads[1], std::this_thread::get_id());
  }
  {
    OwnPairThread pair;
    Counts c;
    // Either the helper or the caller may take half 1 of any pair, so only the call counts are
    // checked.
    for (int i = 0; i < 2000; ++i) pair.runner().runPair(count, &c);
    EXPECT_EQ(c.calls, (std::array<int, 2>{2000, 2000}));
  }
}

TEST(PairThread, SeparationOnTwoThreadsIsBitIdenticalToOneThread) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::size_t length;
    bool correlated;  // the same bass in both channels: the mid mode; in the left only: the plain mean of both
    bool kickOnly;
    std::size_t budget;
  };
  // Odd lengths and budgets make the slices cut the song at uneven places; the last case is
  // shorter than one frame.
  const Case cases[] = {
      {"mid, 44.1 kHz, service slices", 44100, 44100 * 3 + 517, true, false, 24},
      {"one channel, 48 kHz, odd budget", 48000, 48000 * 2 + 1, false, false, 7},
      {"kick only", 44100, 44100 * 2, true, true, 24},
      {"8 kHz, many bins", 8000, 8000 * 4 + 99, true, false, 1000},
      {"shorter than a frame", 44100, 700, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto left = testing::noise(c.length, 3);
    auto right = testing::noise(c.length, c.correlated ? 3 : 4);
    const auto tone = testing::sine(c.length, 55, c.rate), hits = testing::bursts(c.length, 70, c.rate, 0.04, 0.5);
    for (std::size_t n = 0; n < c.length; ++n) {
      left[n] = 0.2f * left[n] + tone[n] + hits[n];
      right[n] = 0.25f * right[n] + (c.correlated ? 0.9f : 0.0f) * (tone[n] + hits[n]);
    }
    const Planes serial = separate(left, right, c.rate, c.kickOnly, c.budget, nullptr);
    // The bass leaves each channel exactly once, wherever the slices cut the song (kick only: never).
    const auto& bass = serial.planes[bassPlane];
    ASSERT_EQ(bass.size(), c.kickOnly ? 0 : c.length);
    std::size_t wrong = 0;
    for (std::size_t n = 0; n < c.length; ++n) {
      const float b = c.kickOnly ? 0.0f : bass[n];
      // Exact equality holds because the separator takes each output sample as one float
      // subtraction of the bass from the input.
      wrong += serial.planes[noBassLeftPlane][n] != left[n] - b || serial.planes[noBassRightPlane][n] != right[n] - b;
    }
    EXPECT_EQ(wrong, 0u);
    OwnPairThread pair;
    ReversedPairs reversed;
    PairThread lonely;  // never served: the caller takes every second half
    // A real helper, reversed halves, and a caller that runs every second half itself.
    PairRunner* runners[] = {&pair.runner(), &reversed, &lonely};
    for (PairRunner* runner : runners) {
      const Planes other = separate(left, right, c.rate, c.kickOnly, c.budget, runner);
      EXPECT_EQ(other.mode, serial.mode);
      for (unsigned p = 0; p < planeCount; ++p) EXPECT_TRUE(sameBits(other.planes[p], serial.planes[p])) << "plane " << p;
    }
    // A shared bass must choose the mid mode; a bass in one channel only must choose wide.
    EXPECT_EQ(serial.mode, c.correlated ? ChannelMode::mid : ChannelMode::wide);
  }
}

}  // namespace
}  // namespace varnok::engine
