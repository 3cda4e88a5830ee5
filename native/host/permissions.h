#pragma once
// What the window answers when the page asks for a permission: audio capture for the page's own
// origin is put to the user once per run and the answer kept; everything else is denied.
#include <optional>

namespace varnok::host {

enum class PermissionKind {
  audioCapture,  // getUserMedia with audio only
  other,         // video, screen, audio with video, notifications, geolocation, device info, ...
};

enum class PermissionAnswer { allow, deny, ask };

constexpr PermissionAnswer decidePermission(PermissionKind kind, bool fromOwnPage, std::optional<bool> userAnswer) {
  if (kind != PermissionKind::audioCapture || !fromOwnPage) return PermissionAnswer::deny;
  if (!userAnswer) return PermissionAnswer::ask;
  return *userAnswer ? PermissionAnswer::allow : PermissionAnswer::deny;
}

}  // namespace varnok::host
