#include <cstdio>
#include <string_view>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  return varnok::cli::dispatch(args, stdout, stderr);
}
