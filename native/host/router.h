#pragma once
// The one entry point for commands the page sends as POST /ipc/<name>, shared by every transport
// (the web view's scheme handler, varnok-serve).
#include <map>
#include <string>
#include <string_view>

namespace varnok::host {

struct CommandAnswer {
  int status = 200;  // 200 with a value, 400 with the error text
  std::string contentType;
  std::string body;  // JSON, raw bytes or the error text
};

// Request header names in lower case; binary commands carry extra arguments here.
using CommandHeaders = std::map<std::string, std::string, std::less<>>;

// A refused or failed command answers 400 with its error text.
CommandAnswer routeCommand(std::string_view name, std::string_view body, const CommandHeaders& headers);

}  // namespace varnok::host
