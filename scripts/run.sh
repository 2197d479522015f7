#!/usr/bin/env bash
# Builds what running Quillet takes (the quillet and subqlt targets, no tests and no
# benchmarks) in build-run/ and starts the desktop program; arguments go to quillet.
# QUILLET_JOBS sets the build's parallel jobs (all cores by default), QUILLET_RUN_BUILD_DIR
# its folder, QUILLET_SKIP_DEPS=1 skips the look at the Debian packages.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${QUILLET_SKIP_DEPS:-0}" != 1 ]; then
  scripts/install-deps.sh --run
fi
build_dir=${QUILLET_RUN_BUILD_DIR:-build-run}
cmake -S . -B "$build_dir" -G Ninja -DQUILLET_BUILD_TESTS=OFF -DQUILLET_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j "${QUILLET_JOBS:-$(nproc)}" --target quillet subqlt
exec "$build_dir/bin/quillet" "$@"
