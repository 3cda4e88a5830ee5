#include "router.h"

namespace varnok::host {
namespace {

constexpr std::string_view textType = "text/plain; charset=utf-8";

CommandAnswer refuse(std::string text) { return {400, std::string(textType), std::move(text)}; }

}  // namespace

CommandAnswer routeCommand(std::string_view name, std::string_view /*body*/, const CommandHeaders& /*headers*/) {
  // No command is in the table yet: everything is refused without running anything.
  return refuse("command " + std::string(name) + " not allowed");
}

}  // namespace varnok::host
