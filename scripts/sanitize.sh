#!/usr/bin/env bash
# The native tests built with ASan + UBSan (gcc, the compiler of the normal build) in
# build/cmake-sanitize, and run: a sanitizer report ends the test it happens in, which then fails.
# The window's tests are left out: they drive WebKit's own processes, which are not instrumented.
set -uo pipefail
cd "$(dirname "$0")/.."
build=build/cmake-sanitize
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1 -g"
# Test discovery runs each instrumented test binary once, which takes longer than the default 5 s.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Sanitize -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DVARNOK_TEST_DISCOVERY_TIMEOUT=120 \
  -DVARNOK_OUT_DIR="$PWD/$build/bin" \
  > /dev/null || exit 1
cmake --build "$build" --target tests -j "${JOBS:-$(nproc)}" -- --no-print-directory > "$build/build.log" 2>&1 || {
  tail -50 "$build/build.log"
  exit 1
}
# Memory errors and undefined behaviour only: leak checking is a separate question, left off here.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$build" --output-on-failure -j "${JOBS:-$(nproc)}" -E '^DesktopWindow\.|^DesktopInstall\.'
