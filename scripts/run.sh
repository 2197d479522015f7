#!/usr/bin/env bash
# Builds Quillet and starts the desktop program (arguments go to quillet).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${QUILLET_SKIP_DEPS:-0}" != 1 ]; then
  scripts/install-deps.sh
fi
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)"
exec build/bin/quillet "$@"
