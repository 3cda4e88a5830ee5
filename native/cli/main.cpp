#include <malloc.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
  // The analyses make and drop buffers of a whole song one after another. Kept in the heap rather
  // than mapped and unmapped each time, a freed buffer is reused with its pages already in: on a
  // virtual machine the page faults of fresh mappings cost some 15 % of a transcription.
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  return varnok::cli::dispatch(args, stdout, stderr);
}
