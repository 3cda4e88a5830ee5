#!/usr/bin/env bash
# Runs every test runner even when one fails, prints each runner's own summary, then one total.
set -uo pipefail
cd "$(dirname "$0")/.."
mkdir -p build/test-results
status=0
passed=0
failed=0

# The lint counts as one check: the page's rules, among them that listeners, timers, frames and workers
# go through web/shell/scope.ts.
echo "== eslint"
if npx eslint --max-warnings 0 web tests; then
  echo "eslint: no problems"
  passed=$((passed + 1))
else
  failed=$((failed + 1)); status=1
fi

echo "== ctest (C++)"
ctest --test-dir build/cmake-native --output-on-failure -j 2 --output-junit "$PWD/build/test-results/ctest.xml" || status=1
if [ -f build/test-results/ctest.xml ]; then
  read -r t f s < <(node -e '
    const x = require("fs").readFileSync(process.argv[1], "utf8");
    const a = (n) => Number((x.match(new RegExp(`<testsuite[^>]*\\b${n}="(\\d+)"`)) || [0, 0])[1]);
    console.log(a("tests"), a("failures") + a("errors"), a("skipped"));' build/test-results/ctest.xml)
  passed=$((passed + t - f - s)); failed=$((failed + f))
fi

# Each fuzz target for a few seconds from its seed corpus, so an input that once crashed it stays tested.
echo "== fuzz (seed corpora)"
bash scripts/fuzz.sh 3 | tee build/test-results/fuzz.txt || status=1
passed=$((passed + $(grep -c 'no findings$' build/test-results/fuzz.txt)))
failed=$((failed + $(grep -c ': FAILED' build/test-results/fuzz.txt)))
grep -q '^fuzz ' build/test-results/fuzz.txt || failed=$((failed + 1))  # the targets did not build

run_vitest() {
  local name=$1; shift
  echo "== vitest ($name)"
  npx vitest run "$@" --reporter=default --reporter=json --outputFile.json="build/test-results/$name.json" || status=1
  if [ -f "build/test-results/$name.json" ]; then
    read -r p f < <(node -e '
      const r = require(process.argv[1]);
      console.log(r.numPassedTests, r.numFailedTests + (r.numRuntimeErrorTestSuites || 0));' "$PWD/build/test-results/$name.json")
    passed=$((passed + p)); failed=$((failed + f))
  else
    failed=$((failed + 1))
  fi
}
rm -f build/test-results/*.json
run_vitest unit
run_vitest e2e -c vitest.e2e.config.ts

echo
echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ] || status=1
exit $status
