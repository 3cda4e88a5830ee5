/*
 * Drives the notation export through its refusals and both output formats, checking that a refused
 * call leaves *result null and that a successful one returns a byte length the caller reads and
 * then releases with varnok_free.
 */
#include "notation_exports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "barrier.h"
#include "exports.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(NotationAbi, RefusesBadInputWithoutTouchingTheResult) {
  struct Case {
    const char* what;
    std::vector<double> flat;
    std::int32_t format;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"overlap", {40, 0, 1, 41, 0.5, 2}, varnok_format_musicxml, varnok_bad_line},
      {"pitch out of range", {70, 0, 1}, varnok_format_text_tab, varnok_bad_line},
      {"NaN start", {40, nan, 1}, varnok_format_musicxml, varnok_bad_line},
      {"negative start", {40, -1, 1}, varnok_format_musicxml, varnok_bad_line},
      {"unknown format", {40, 0, 1}, 7, varnok_bad_argument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char* result = nullptr;
    const auto count = static_cast<std::int32_t>(c.flat.size() / 3);
    EXPECT_EQ(varnok_notation_text(c.flat.data(), count, 100, c.format, nullptr, 0, &result), c.expected);
    EXPECT_EQ(result, nullptr);
  }
  const double one[] = {40, 0, 1};
  EXPECT_EQ(varnok_notation_text(one, 1, 100, varnok_format_musicxml, nullptr, 0, nullptr), varnok_bad_argument);
  char* result = nullptr;
  // A positive title length with a null title is refused, while the cases above pass null with
  // length 0 for no title.
  EXPECT_EQ(varnok_notation_text(one, 1, 100, varnok_format_musicxml, nullptr, 5, &result), varnok_bad_argument);
}

TEST(NotationAbi, HandsBackTheTextWithTheTitle) {
  const double line[] = {28, 0, 0.5, 33, 0.6, 1.0};
  // The title ends in a two-byte UTF-8 sequence, so the MusicXML check confirms the bytes reach
  // the work title unchanged.
  const std::string title = "Linia \xC5\x82";
  for (std::int32_t format : {varnok_format_musicxml, varnok_format_text_tab}) {
    char* result = nullptr;
    const std::int32_t length = varnok_notation_text(line, 2, 100, format, title.data(), static_cast<std::int32_t>(title.size()), &result);
    ASSERT_GT(length, 0);
    // The text is built from the returned length, not by scanning for the terminator, before the
    // block is freed.
    const std::string text(result, static_cast<std::size_t>(length));
    varnok_free(result);
    if (format == varnok_format_musicxml) EXPECT_NE(text.find("<work-title>" + title + "</work-title>"), std::string::npos);
    else EXPECT_EQ(text.rfind("4/4 ", 0), 0u);
  }
}

}  // namespace
