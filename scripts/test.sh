#!/usr/bin/env bash
# Builds Quillet and runs the whole suite: a normal build with warnings as errors, the same
# suite under AddressSanitizer + UndefinedBehaviorSanitizer, the sending run under
# ThreadSanitizer, the fuzz targets briefly, and the format check.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${QUILLET_JOBS:-$(nproc)}

if [ "${QUILLET_SKIP_DEPS:-0}" != 1 ]; then
  scripts/install-deps.sh
fi

summary=$(mktemp)
trap 'rm -f "$summary"' EXIT

# Runs ctest in a build folder and keeps its closing count for the summary at the end.
run_ctest() {
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure "$@") | tee -a "$summary"
}

# Configures and builds a folder: run_suite DIR [cmake options...] [-- targets...]
run_suite() {
  local dir=$1; shift
  local options=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  targets=("$@")
  cmake -S "$root" -B "$dir" -G Ninja -DQUILLET_WERROR=ON "${options[@]}"
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
  else
    cmake --build "$dir" -j "$jobs"
  fi
}

echo "== normal build"
run_suite build
run_ctest build -j "$jobs" --timeout 600

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
run_suite build-asan -DQUILLET_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug \
  -DQUILLET_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build-asan -j "$jobs" --timeout 900

echo "== ThreadSanitizer build of the sending run"
run_suite build-tsan -DQUILLET_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug -DQUILLET_BUILD_BENCH=OFF \
  -- subqlt sendrun_tests sendrun_window_tests presend_tests kill_tests server_replies_tests \
  run_outcomes_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sendrun/tsan.supp \
  run_ctest build-tsan -L sendrun --timeout 900

if [ -x tests/fuzz/run-briefly.sh ]; then
  echo "== fuzz targets, briefly"
  tests/fuzz/run-briefly.sh "$root/build-fuzz"
fi

echo "== format check"
cmake --build build --target format-check >/dev/null

# One closing count over the three runs, e.g. "tests: 628 passed, 0 failed".
awk '/tests passed, [0-9]+ tests failed out of/ {
       failed += $4; total += $NF
     } END { printf "tests: %d passed, %d failed\n", total - failed, failed }' "$summary"
