#!/usr/bin/env bash
# Builds the libFuzzer targets (native/fuzz, clang 14 with ASan + UBSan, in build/cmake-fuzz) and
# runs each for SECONDS, one after another, starting from its committed seed corpus.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# New inputs go to build/fuzz/corpus/<target> (kept between runs, never committed); a crash, hang
# or sanitizer report leaves its input in build/fuzz/artifacts/ and fails the run.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=build/cmake-fuzz
targets=("$@")
((${#targets[@]})) || targets=(fuzz_abi fuzz_commands fuzz_dsp_jobs fuzz_asset_paths fuzz_cli_audio)

# The build type is one CMake has no flags for, so only the fuzzing options below apply (-O1 keeps
# sanitizer reports readable without making runs slow).
cmake -S . -B "$build" -DVARNOK_FUZZ=ON -DCMAKE_BUILD_TYPE=Fuzz -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_CXX_FLAGS="-O1" -DCMAKE_C_FLAGS="-O1" > /dev/null || exit 1
cmake --build "$build" --target "${targets[@]}" -j "${JOBS:-$(nproc)}" -- --no-print-directory > /dev/null || {
  cmake --build "$build" --target "${targets[@]}" -j 1 -- --no-print-directory
  exit 1
}

status=0
mkdir -p build/fuzz/artifacts
for t in "${targets[@]}"; do
  mkdir -p "build/fuzz/corpus/$t"
  log="build/fuzz/$t.log"
  # -timeout: one input running this long is a hang; -rss_limit_mb: the default, stated.
  if "$build/fuzz/$t" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2560 -print_final_stats=1 \
      -artifact_prefix="build/fuzz/artifacts/$t-" "build/fuzz/corpus/$t" "native/fuzz/corpus/$t" > "$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
    echo "fuzz $t: ${runs:-?} runs in ${seconds} s, no findings"
  else
    echo "fuzz $t: FAILED (log: $log)"
    grep -m 20 -E 'ERROR|SUMMARY|runtime error|Test unit written|deadly signal' "$log"
    status=1
  fi
done
exit $status
