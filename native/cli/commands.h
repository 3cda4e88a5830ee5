#pragma once
// varnok-cli subcommands; each lives in its own file and returns the process exit status.
#include <cstdio>
#include <span>
#include <string_view>

namespace varnok::cli {

using Args = std::span<const std::string_view>;

struct Command {
  std::string_view name;
  std::string_view usage;
  std::string_view summary;  // what it reads and what it prints, for --help
  int (*run)(Args args);
};

// Every subcommand registers here; main() only dispatches.
std::span<const Command> commands();

// The whole command line after the program name: `--help` anywhere answers with usage on `out` and 0,
// an unknown command with usage on `err` and 2, anything else runs the command.
int dispatch(Args args, std::FILE* out, std::FILE* err);

}  // namespace varnok::cli
