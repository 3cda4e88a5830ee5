/*
 * Checks decidePermission over a table of kind, origin and stored answer: only audio capture from
 * the page's own origin is asked, then follows the kept answer, and every other combination is
 * denied.
 */
#include "permissions.h"

#include <gtest/gtest.h>

namespace varnok::host {
namespace {

TEST(Permissions, OnlyAudioCaptureForThePageIsAskedOnceAndThenRemembered) {
  using enum PermissionKind;
  using enum PermissionAnswer;
  const struct {
    PermissionKind kind;
    bool ownPage;
    std::optional<bool> userAnswer;
    PermissionAnswer want;
  } cases[] = {
      {audioCapture, true, std::nullopt, ask},  {audioCapture, true, true, allow},
      {audioCapture, true, false, deny},        {audioCapture, false, std::nullopt, deny},
      {audioCapture, false, true, deny},        {other, true, std::nullopt, deny},
      {other, true, true, deny},                {other, false, true, deny},
  };
  for (const auto& c : cases) {
    // Labels a failing case with its kind as an integer, the origin flag and the stored answer as
    // 1, 0 or -1 when none is kept.
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.kind) << ' ' << c.ownPage << ' '
                                      << (c.userAnswer ? int(*c.userAnswer) : -1));
    EXPECT_EQ(decidePermission(c.kind, c.ownPage, c.userAnswer), c.want);
  }
}

}  // namespace
}  // namespace varnok::host
