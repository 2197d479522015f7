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

run_suite() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DQUILLET_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
}

echo "== normal build"
run_suite build
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
run_suite build-asan -DQUILLET_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
(cd build-asan &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j "$jobs" --timeout 900)

echo "== ThreadSanitizer build of the sending run"
run_suite build-tsan -DQUILLET_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug
(cd build-tsan &&
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sendrun/tsan.supp \
  ctest --output-on-failure -L sendrun --timeout 900)

if [ -x tests/fuzz/run-briefly.sh ]; then
  echo "== fuzz targets, briefly"
  tests/fuzz/run-briefly.sh
fi

echo "== format check"
cmake --build build --target format-check
