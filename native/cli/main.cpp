#include <cstdio>
#include <string_view>
#include <vector>

#include "commands.h"

namespace {

void usage(std::FILE* to) {
  std::fprintf(to, "usage: varnok-cli COMMAND [ARGS]\n");
  for (const auto& command : varnok::cli::commands())
    std::fprintf(to, "  varnok-cli %.*s\n", static_cast<int>(command.usage.size()), command.usage.data());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage(stderr);
    return 2;
  }
  const std::string_view name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    usage(stdout);
    return 0;
  }
  std::vector<std::string_view> args(argv + 2, argv + argc);
  for (const auto& command : varnok::cli::commands())
    if (command.name == name) return command.run(args);
  std::fprintf(stderr, "varnok-cli: unknown command \"%s\"\n", argv[1]);
  usage(stderr);
  return 2;
}
