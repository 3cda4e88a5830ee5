#include <benchmark/benchmark.h>

#include <vector>

#include "fingering/fingering.h"

namespace {

// A walking line with varied gaps and open strings; deterministic so runs compare.
std::vector<varnok::Note> walkingLine(int count) {
  std::vector<varnok::Note> line;
  line.reserve(count);
  unsigned seed = 12345;
  double t = 0;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int midi = varnok::lowestMidi + static_cast<int>((seed >> 16) % varnok::pitchCount);
    const double length = 0.1 + ((seed >> 8) % 40) / 100.0;
    const double gap = ((seed >> 4) % 3) * 0.05;
    line.push_back({midi, t, t + length});
    t += length + gap;
  }
  return line;
}

void BM_ComputeFingering(benchmark::State& state) {
  const auto line = walkingLine(static_cast<int>(state.range(0)));
  std::vector<std::uint8_t> chosen(line.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(varnok::computeFingeringIndices(line, chosen));
    benchmark::ClobberMemory();
  }
  // Shown with an SI prefix: "1.2u" means 1.2 µs per note.
  state.counters["time_per_note"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * line.size(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ComputeFingering)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
