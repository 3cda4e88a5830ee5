/*
 * Exercises the core's flat C ABI the way the page calls it, with raw arrays. Fingering refuses
 * each malformed line with a status and returns indices that address the exported candidate table.
 * The synthetic bass renderer checks its buffer length and time range and zeroes samples outside
 * the note. The barrier turns an escaping exception into a fallback value, and the record layout
 * reports five record sizes.
 */
#include "exports.h"

#include "analysis_exports.h"
#include "barrier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(CoreAbi, FingeringRefusesWhatIsNotAValidLine) {
  struct Case {
    const char* what;
    std::vector<double> flat;
  };
  const Case cases[] = {
      {"pitch below range", {27, 0, 1}},
      {"pitch above range", {65, 0, 1}},
      {"fractional pitch", {40.5, 0, 1}},
      {"NaN pitch", {nan, 0, 1}},
      {"end before start", {40, 1, 0.5}},
      {"zero length", {40, 1, 1}},
      {"infinite end", {40, 0, inf}},
      {"overlap", {40, 0, 1, 41, 0.5, 2}},
      {"unsorted", {40, 2, 3, 41, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Notes are flat {midi, start, end} triples, so count is the array length divided by three:
    // the overlap case gives 6 / 3 = 2 notes.
    const auto count = static_cast<std::int32_t>(c.flat.size() / 3);
    std::vector<std::uint8_t> chosen(count, 99);
    EXPECT_EQ(varnok_compute_fingering(c.flat.data(), count, chosen.data(), nullptr), varnok_bad_line);
  }
  // A null array with a positive count is a bad argument, a negative count is a bad line even with
  // null pointers, and an empty line succeeds without touching any pointer.
  EXPECT_EQ(varnok_compute_fingering(nullptr, 3, nullptr, nullptr), varnok_bad_argument);
  EXPECT_EQ(varnok_compute_fingering(nullptr, -1, nullptr, nullptr), varnok_bad_line);
  EXPECT_EQ(varnok_compute_fingering(nullptr, 0, nullptr, nullptr), varnok_ok);
}

TEST(CoreAbi, FingeringIndicesPointIntoTheExportedTable) {
  const std::vector<double> flat{52, 0, 0.5, 57, 0.5, 1.0};  // legato E3 → A3, both in position 11
  std::uint8_t chosen[2] = {};
  double total = 0;
  ASSERT_EQ(varnok_compute_fingering(flat.data(), 2, chosen, &total), varnok_ok);
  // Pins the path cost to an exact sum within 1e-12, so any change in how the cost is accumulated
  // fails here.
  EXPECT_NEAR(total, 11 * 0.04 + 0.32 + 14 * 0.012, 1e-12);
  const std::int32_t* counts = varnok_position_counts();
  const std::int8_t* entries = varnok_position_entries();
  const int width = varnok_max_candidates();
  // Table rows start at pitch 28, so E3 (52) is row 24 and A3 (57) is row 29; each entry is four
  // int8 values, hence the final multiplication by four.
  const int row52 = 52 - 28, row57 = 57 - 28;
  ASSERT_LT(chosen[0], counts[row52]);
  ASSERT_LT(chosen[1], counts[row57]);
  const std::int8_t* e3 = entries + (row52 * width + chosen[0]) * 4;
  const std::int8_t* a3 = entries + (row57 * width + chosen[1]) * 4;
  EXPECT_EQ((std::vector<int>{e3[0], e3[1], e3[2], e3[3]}), (std::vector<int>{2, 14, 11, 4}));
  EXPECT_EQ((std::vector<int>{a3[0], a3[1], a3[2], a3[3]}), (std::vector<int>{3, 14, 11, 4}));
}

TEST(CoreAbi, SyntheticBassChecksItsBuffer) {
  // Length is duration times rate: 8 s at 16000 Hz is 128000 samples, while 1e9 s would be 1.6e13
  // samples, beyond what the int32 result can hold.
  EXPECT_EQ(varnok_synthetic_bass_length(8, 16000), 128000);
  for (double d : {-1.0, nan, inf, 1e9}) EXPECT_EQ(varnok_synthetic_bass_length(d, 16000), varnok_bad_argument);
  EXPECT_EQ(varnok_synthetic_bass_length(1, 0), varnok_bad_argument);

  const std::vector<double> flat{40, 0, 0.5};
  std::vector<float> out(16000, 7.0f);
  EXPECT_EQ(varnok_render_synthetic_bass(flat.data(), 1, 1.0, 16000, out.data(), 15999), varnok_bad_argument);
  EXPECT_EQ(varnok_render_synthetic_bass(flat.data(), 1, 1.0, 16000, nullptr, 16000), varnok_bad_argument);
  const std::vector<double> bad{99, 0, 0.5};
  EXPECT_EQ(varnok_render_synthetic_bass(bad.data(), 1, 1.0, 16000, out.data(), 16000), varnok_bad_line);
  ASSERT_EQ(varnok_render_synthetic_bass(flat.data(), 1, 1.0, 16000, out.data(), 16000), 16000);
  // The note lasts 0.5 s, samples 0 to 8000 at 16000 Hz, so index 100 falls inside it and index
  // 9000 after its end.
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_NE(out[100], 0.0f);
  EXPECT_EQ(out[9000], 0.0f);  // cleared, not left at the caller's 7
}

// guarded gives varnok_failed for each thrown type tried here and passes a normal result through;
// barrier takes the fallback value explicitly, such as nullptr or NaN, and uses it even when a
// plain int is thrown.
TEST(CoreAbi, BarrierTurnsAnEscapingExceptionIntoTheFailureValue) {
  EXPECT_EQ(varnok::abi::guarded([]() -> std::int32_t { throw std::runtime_error("boom"); }), varnok_failed);
  EXPECT_EQ(varnok::abi::guarded([]() -> std::int32_t { throw std::bad_alloc(); }), varnok_failed);
  EXPECT_EQ(varnok::abi::guarded([] { return std::int32_t{7}; }), 7);
  EXPECT_EQ(varnok::abi::barrier<const int*>(nullptr, []() -> const int* { throw 1; }), nullptr);
  EXPECT_TRUE(std::isnan(varnok::abi::barrier(nan, []() -> double { throw std::logic_error("x"); })));
}

TEST(CoreAbi, RecordLayoutNamesTheSizesOfTheFlatRecords) {
  const std::int32_t* layout = varnok_record_layout();
  ASSERT_NE(layout, nullptr);
  const std::vector<std::int32_t> seen(layout, layout + varnok_record_layout_length);
  EXPECT_EQ(seen, (std::vector<std::int32_t>{varnok_analysis_header, varnok_candidate_fields, varnok_note_fields,
                                             varnok_kick_event_fields, varnok_pattern_hit_fields}));
  EXPECT_EQ(seen, (std::vector<std::int32_t>{8, 13, 3, 2, 3}));
}

TEST(CoreAbi, SyntheticBassRefusesTimesWithoutASampleIndex) {
  std::vector<float> out(16000);
  // 2^53 is where doubles stop counting every integer, so at 16000 Hz a time beyond about 5.6e11 s
  // has no exact sample index and is refused; 1e9 s is 1.6e13 samples, well under 2^53, and
  // renders normally.
  const double edge = 9007199254740992.0 / 16000;  // 2^53 samples
  const struct {
    double start, end;
    std::int32_t status;
  } cases[] = {
      {-1e300, 0.5, varnok_bad_line},
      {0.1, 1e300, varnok_bad_line},
      {-edge, 0.5, varnok_bad_line},
      {0.1, edge, varnok_bad_line},
      {-1e9, 0.5, 16000},  // long before the start, still countable
      {0.1, 1e9, 16000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << ".." << c.end);
    const std::vector<double> line{40, c.start, c.end};
    EXPECT_EQ(varnok_render_synthetic_bass(line.data(), 1, 1.0, 16000, out.data(), 16000), c.status);
  }
}

}  // namespace
