/*
 * Benchmarks the MusicXML and text-tab writers on a generated bass line at 100 BPM. The line and
 * its fingering are built once before each timed loop, so only the writer's own work is measured.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "notation/notation.h"

namespace {

// A 2,000-note line of sixteenths, eighths and dotted values with rests, slightly off the grid.
std::vector<varnok::Note> line(int count) {
  std::vector<varnok::Note> notes;
  // A fixed seed with a linear congruential step gives the same line on every run.
  unsigned seed = 777;
  double t = 0.0;
  // Seconds per sixteenth at 100 BPM: 60 / 100 / 4 = 0.15 s.
  const double sixteenth = 60.0 / 100.0 / 4.0;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int midi = varnok::lowestMidi + static_cast<int>((seed >> 16) % 25);
    const int steps = 1 + static_cast<int>((seed >> 8) % 6);
    // Jitter runs from −0.01 s to +0.01 s in 0.002 s steps; the max on the next line keeps only
    // late shifts.
    const double jitter = (static_cast<int>((seed >> 4) % 11) - 5) * 0.002;
    const double start = std::max(t, t + jitter);
    // Each note ends at 90% of its slot, leaving a gap before the next onset.
    notes.push_back({midi, start, t + steps * sixteenth * 0.9});
    t += steps * sixteenth;
  }
  return notes;
}

void BM_MusicXml(benchmark::State& state) {
  const auto notes = line(static_cast<int>(state.range(0)));
  const auto positions = varnok::computeFingering(notes);
  for (auto _ : state) benchmark::DoNotOptimize(varnok::notation::writeMusicXml(notes, positions, 100, {"Bench", "VAR-NOK"}));
}
BENCHMARK(BM_MusicXml)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_TextTab(benchmark::State& state) {
  const auto notes = line(static_cast<int>(state.range(0)));
  const auto positions = varnok::computeFingering(notes);
  for (auto _ : state) benchmark::DoNotOptimize(varnok::notation::writeTextTab(notes, positions, 100));
}
BENCHMARK(BM_TextTab)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
