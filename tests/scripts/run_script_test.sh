#!/usr/bin/env bash
# scripts/run.sh on a machine where every package is installed: it asks no package tool
# for anything, builds the two programs and nothing of the tests or benchmarks, and
# starts the window. apt-get, apt and sudo are replaced by stand-ins that record each
# call and fail; the program runs on the offscreen platform and is ended by its pid.
set -euo pipefail
source_dir=$1
work=$(mktemp -d /tmp/quillet-runsh-XXXXXX)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/fakebin"
for tool in apt-get apt aptitude sudo; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\nexit 1\n' "$tool" "$work" >"$work/fakebin/$tool"
  chmod +x "$work/fakebin/$tool"
done

build="$work/build"
PATH="$work/fakebin:$PATH" QUILLET_RUN_BUILD_DIR="$build" QUILLET_JOBS="${QUILLET_JOBS:-4}" \
  QT_QPA_PLATFORM=offscreen "$source_dir/scripts/run.sh" >"$work/log" 2>&1 &
pid=$!

# run.sh execs quillet in its own process: wait for the process to become the program.
started=0
for _ in $(seq 1 1200); do
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$build/bin/quillet" ]; then
    started=1
    break
  fi
  sleep 0.5
done
fail() { echo "FAIL: $*"; tail -n 30 "$work/log"; exit 1; }
[ "$started" = 1 ] || fail "run.sh did not start $build/bin/quillet"
sleep 3
kill -0 "$pid" 2>/dev/null || fail "quillet ended on its own within 3 seconds"

if [ -e "$work/calls" ]; then fail "package tools were called: $(cat "$work/calls")"; fi
built=$(cd "$build/bin" && ls | sort | tr '\n' ' ')
[ "$built" = "modules quillet subqlt " ] || fail "build/bin holds: $built"
modules=$(cd "$build/bin/modules" && ls | sort | tr '\n' ' ')
[ "$modules" = "quillet-keyring.so quillet-oauth.so quillet-odbc.so " ] || fail "build/bin/modules holds: $modules"
tests=$(find "$build" -type f -perm -u+x \( -name '*test*' -o -name 'bench_*' -o -name 'ui_screens' \))
[ -z "$tests" ] || fail "test or benchmark programs were built: $tests"
echo "run.sh started quillet, with no package tool called and no test built"
