// Transcription and kick inspection of 5-minute recordings at the analysis rate of 8000 Hz.
#include <benchmark/benchmark.h>

#include <ctime>

#include "analysis/kick_inspect.h"
#include "analysis/test_signals.h"
#include "analysis/transcribe.h"

namespace {

using namespace varnok;
using namespace varnok::testing;

constexpr double rate = 8000;
constexpr double seconds = 300;

// A walking line of plucked notes, 0.3 s each, across the whole range of the instrument.
std::vector<float> bassLine() {
  std::vector<float> x(static_cast<std::size_t>(seconds * rate), 0.0f);
  unsigned seed = 12345;
  for (double t = 0.1; t + 0.3 < seconds; t += 0.3) {
    seed = seed * 1103515245u + 12345u;
    addPluck(x, rate, 28 + static_cast<int>((seed >> 16) % 30), t, t + 0.28);
  }
  return x;
}

std::vector<float> mixChannel(unsigned salt) {
  auto x = bassLine();
  for (double t = 0.25; t < seconds - 0.3; t += 0.5) addKick(x, rate, t, 0.6);
  for (double t = 0.5 + salt * 0.01; t < seconds - 0.3; t += 0.25) addClick(x, rate, t, 0.2);
  return x;
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_Transcribe5Minutes(benchmark::State& state) {
  const auto line = bassLine();
  std::vector<float> work;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    work = line;  // the job overwrites its input
    state.ResumeTiming();
    const double start = threadCpuSeconds();
    std::vector<std::span<float>> channels{work};
    auto result = transcribe({channels, rate, AnalysisSource::stem, {}});
    benchmark::DoNotOptimize(result);
    cpu += threadCpuSeconds() - start;
  }
  state.counters["realtime_x"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  // Against the target of 0.2 s of CPU for five minutes (file reading not included here).
  state.counters["cpu_per_target_0.2s"] = cpu / static_cast<double>(state.iterations()) / 0.2;
}
BENCHMARK(BM_Transcribe5Minutes)->Unit(benchmark::kMillisecond);

void BM_KickInspection5MinuteMix(benchmark::State& state) {
  const auto left = mixChannel(0), right = mixChannel(1);
  for (auto _ : state) {
    std::vector<std::span<const float>> channels{left, right};
    auto result = runKickInspection(channels, rate, static_cast<std::int64_t>(seconds * 400));
    benchmark::DoNotOptimize(result);
  }
  state.counters["realtime_x"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KickInspection5MinuteMix)->Unit(benchmark::kMillisecond);

}  // namespace
