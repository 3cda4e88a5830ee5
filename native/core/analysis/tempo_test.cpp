/*
 * Checks estimateTempo against synthetic click tracks at known tempos and against inputs it must
 * refuse.
 */
#include "analysis/tempo.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <vector>

#include "analysis/test_signals.h"

namespace varnok {
namespace {

using namespace varnok::testing;

// Twenty seconds at 8000 Hz, with a click on every beat from 0.25 s, must read within 1 BPM.
TEST(Tempo, ClickTracksAndTheirLimits) {
  const double rate = 8000;
  for (double bpm : {80.0, 100.0, 120.0, 150.0}) {
    SCOPED_TRACE(bpm);
    std::vector<float> x(static_cast<std::size_t>(20 * rate), 0.0f);
    for (double t = 0.25; t < 19.9; t += 60.0 / bpm) addClick(x, rate, t);
    const std::vector<std::span<const float>> one{x};
    const auto tempo = estimateTempo(one, rate);
    ASSERT_TRUE(tempo.has_value());
    EXPECT_NEAR(*tempo, bpm, 1.0);
  }
  // 3.9 s falls under the four-second minimum, five clicks two seconds apart are fewer than the
  // six onsets required, and silence gives no onset curve at all.
  std::vector<float> shortOne(static_cast<std::size_t>(3.9 * rate), 0.0f);
  for (double t = 0.1; t < 3.8; t += 0.25) addClick(shortOne, rate, t);
  std::vector<float> fewOnsets(static_cast<std::size_t>(10 * rate), 0.0f);
  for (double t : {1.0, 3.0, 5.0, 7.0, 9.0}) addClick(fewOnsets, rate, t);
  std::vector<float> silence(static_cast<std::size_t>(10 * rate), 0.0f);
  for (const auto* x : {&shortOne, &fewOnsets, &silence}) {
    const std::vector<std::span<const float>> one{*x};
    EXPECT_FALSE(estimateTempo(one, rate).has_value());
  }
}

}  // namespace
}  // namespace varnok
