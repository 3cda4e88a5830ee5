#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "engine/fft.h"
#include "engine/pair_thread.h"
#include "engine/separator.h"
#include "test_signals.h"

namespace {

using namespace varnok::engine;

constexpr std::uint32_t rate = 44100;
constexpr std::size_t songFrames = 300 * rate;  // the longest song the engine accepts

// A stand-in song: a low tone, broadband noise and low bursts, different in each channel.
std::vector<float> songChannel(std::uint32_t seed) {
  auto out = testing::noise(songFrames, seed);
  const auto tone = testing::sine(songFrames, 55 + seed, rate);
  const auto hits = testing::bursts(songFrames, 70, rate, 0.04, 0.5);
  for (std::size_t n = 0; n < songFrames; ++n) out[n] = 0.2f * out[n] + tone[n] + hits[n];
  return out;
}

const std::vector<float>& songLeft() {
  static const auto left = songChannel(1);
  return left;
}
const std::vector<float>& songRight() {
  static const auto right = songChannel(2);
  return right;
}

// Resident set figures of this process in bytes, from /proc/self/status ("VmRSS", "VmHWM").
double residentBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  double kb = 0;
  while (status >> key) {
    if (key == field + ":") {
      status >> kb;
      return kb * 1024.0;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

// Resets the peak resident set size the kernel tracks (VmHWM), so a peak can be taken per run.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void setRealTime(benchmark::State& state) {
  // Seconds of audio per second of work on this one thread (CPU time: other load on the machine
  // does not count against it).
  state.counters["x_real_time"] = benchmark::Counter(300.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The whole run as the service drives it: create (allocation included), then slices of 24 steps.
void BM_SeparateFiveMinuteSong(benchmark::State& state) {
  const bool kickOnly = state.range(0) != 0;
  double peak = 0;
  for (auto _ : state) {
    // The input is handed over, as the service moves it in: copying it is not part of the run.
    state.PauseTiming();
    const double before = residentBytes("VmRSS");
    resetPeak();
    auto left = songLeft();
    auto right = songRight();
    state.ResumeTiming();
    auto created = Separator::create(std::move(left), std::move(right), rate, 35.0f, kickOnly);
    Separator& s = created.value();
    while (s.advance(24) != 100.0f) {
    }
    benchmark::DoNotOptimize(s.take(kickPlane).data());
    state.PauseTiming();
    peak = residentBytes("VmHWM") - before;
    state.ResumeTiming();
  }
  setRealTime(state);
  // Against the input and output planes (two in, transformed in place, plus bass and kick) and
  // the spectrogram of T × K cells of five floats.
  const auto sizes = separatorSizes(rate, songFrames);
  const double planes = (kickOnly ? 3.0 : 4.0) * songFrames * sizeof(float);
  const double spectrogram = static_cast<double>(sizes.frames * sizes.lowBins) * 5 * sizeof(float);
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["planes_spectrogram_MB"] = (planes + spectrogram) / 1e6;
  state.counters["peak_ratio"] = peak / (planes + spectrogram);
}
BENCHMARK(BM_SeparateFiveMinuteSong)->Arg(0)->ArgName("kick_only")->Unit(benchmark::kMillisecond)->Iterations(3);

// The same run with the halves of each slice on two threads, as varnok-cli and the host's job run
// it: wall seconds per song against the target of 0.75 s, and the CPU of both threads together
// against the one-thread run's. The load average is printed beside them: on a busy machine the
// second thread waits for a core, and the wall ratio says more about the machine than the engine.
double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_SeparateOnTwoThreads(benchmark::State& state) {
  OwnPairThread pair;
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto left = songLeft();
    auto right = songRight();
    state.ResumeTiming();
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
    auto created = Separator::create(std::move(left), std::move(right), rate, 35.0f, false);
    Separator& s = created.value();
    s.setPairRunner(&pair.runner());
    while (s.advance(24) != 100.0f) {
    }
    benchmark::DoNotOptimize(s.take(kickPlane).data());
    cpu += processCpuSeconds() - cpuStart;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["wall_s"] = wall / n;
  state.counters["wall_per_target_0.75s"] = wall / n / 0.75;
  state.counters["cpu_both_s"] = cpu / n;
  state.counters["x_real_time"] = 300.0 * n / wall;
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) > 0) state.counters["load_1min"] = load[0];
}
BENCHMARK(BM_SeparateOnTwoThreads)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The two phases apart: analysis is 2·T forward transforms plus copies; synthesis is T mask rows
// (the medians) plus 2·T inverse transforms.
void BM_Phase(benchmark::State& state) {
  const bool synthesis = state.range(0) != 0;
  const bool kickOnly = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto created = Separator::create(songLeft(), songRight(), rate, 35.0f, kickOnly);
    Separator& s = created.value();
    const std::size_t frames = s.sizes().frames;
    if (synthesis) s.advance(frames);
    state.ResumeTiming();
    s.advance(frames);
    state.PauseTiming();
    created = varnok::Failure{};  // release outside the timing
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Phase)->Args({0, 0})->Args({1, 0})->Args({1, 1})->ArgNames({"synthesis", "kick_only"})->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Fft4096(benchmark::State& state) {
  const bool inverse = state.range(0) != 0;
  RealFft fft(4096);
  auto time = testing::noise(4096, 5);
  std::vector<Bin> spectrum(2049);
  fft.forward(time, spectrum);
  for (auto _ : state) {
    if (inverse)
      fft.inverse(spectrum, time);
    else
      fft.forward(time, spectrum);
    benchmark::ClobberMemory();
  }
  // Seconds all transforms of this direction take in a five-minute song: 2·T of them.
  state.counters["per_song_s"] = benchmark::Counter(static_cast<double>(state.iterations()) / (2.0 * frameCount(songFrames)),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Fft4096)->Arg(0)->Arg(1)->ArgName("inverse")->Unit(benchmark::kMicrosecond);

}  // namespace
