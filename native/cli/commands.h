#pragma once
// varnok-cli subcommands; each lives in its own file and returns the process exit status.
#include <span>
#include <string_view>

namespace varnok::cli {

using Args = std::span<const std::string_view>;

struct Command {
  std::string_view name;
  std::string_view usage;
  int (*run)(Args args);
};

// Every subcommand registers here; main() only dispatches.
std::span<const Command> commands();

}  // namespace varnok::cli
