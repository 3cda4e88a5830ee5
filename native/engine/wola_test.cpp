#include "engine/wola.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "test_signals.h"

namespace varnok::engine {
namespace {

TEST(Wola, WindowIsPeriodicSquareRootHann) {
  Wola wola;
  const auto w = wola.window();
  ASSERT_EQ(w.size(), frameSize);
  EXPECT_EQ(w[0], 0.0f);
  EXPECT_NEAR(w[1024], std::sqrt(0.5f), 1e-6f);
  EXPECT_FLOAT_EQ(w[2048], 1.0f);
  for (std::size_t p = 1; p < frameSize; ++p) ASSERT_NEAR(w[p], w[frameSize - p], 2e-6f) << p;
  // Four overlapping squared windows sum to 2 at every position of a hop.
  for (std::size_t p = 0; p < hopSize; ++p) {
    const float sum = w[p] * w[p] + w[p + 1024] * w[p + 1024] + w[p + 2048] * w[p + 2048] + w[p + 3072] * w[p + 3072];
    ASSERT_NEAR(sum, 2.0f, 2e-6f) << p;
  }
}

TEST(Wola, UnchangedSpectrumReconstructsTheInput) {
  // Lengths around the frame and hop edges, so the first and last 3072 samples (covered by frames
  // that stick out of the signal) are checked too.
  for (std::size_t length : {1u, 2u, 1023u, 1024u, 1025u, 3072u, 4096u, 4097u, 10000u, 44100u}) {
    SCOPED_TRACE(length);
    const auto x = testing::noise(length, 7 + static_cast<std::uint32_t>(length));
    std::vector<float> y(length, 0.0f);
    Wola wola;
    for (std::size_t t = 0; t < frameCount(length); ++t) {
      wola.analysis(x, t);
      wola.synthesis(y, t);
    }
    for (std::size_t n = 0; n < length; ++n) ASSERT_NEAR(y[n], x[n], 2e-6f) << n;
  }
}

TEST(Wola, AnalysisSeesOnlyItsOwnFrame) {
  // A single impulse at sample 5000 lies in frames 2..7 (5000 = 1024·t − 3072 + p, 0 ≤ p < 4096).
  std::vector<float> x(8192, 0.0f);
  x[5000] = 1.0f;
  Wola wola;
  for (std::size_t t = 0; t < frameCount(x.size()); ++t) {
    wola.analysis(x, t);
    const float dc = wola.spectrum()[0].re;
    const std::ptrdiff_t p = 5000 - (1024 * static_cast<std::ptrdiff_t>(t) - 3072);
    const float expected = p >= 0 && p < 4096 ? wola.window()[static_cast<std::size_t>(p)] : 0.0f;
    EXPECT_FLOAT_EQ(dc, expected) << t;
  }
}

}  // namespace
}  // namespace varnok::engine
