#!/usr/bin/env bash
# Renders the windows under a real X server (Xvfb) at 1366x768, and at a scale factor of 2
# on a 2732x1536 screen, into <build>/screens/1366x768 and <build>/screens/scale2; the
# renderer checks that every window lies inside the screen. Each Xvfb gets a display
# number of its own (-displayfd) and is stopped by its pid.
set -euo pipefail
renderer=$1
out_root=$2
run() {
  local name=$1 size=$2 scale=$3
  local fdfile xvfb display
  fdfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$fdfile" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 1 100); do
    display=$(tr -d '\n' <"$fdfile")
    [ -n "$display" ] && break
    sleep 0.1
  done
  rm -f "$fdfile"
  if [ -z "$display" ]; then kill "$xvfb"; echo "Xvfb did not start"; return 1; fi
  local status=0
  mkdir -p "$out_root/$name"
  DISPLAY=":$display" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale QUILLET_SCREENS_DIR="$out_root/$name" \
    "$renderer" || status=$?
  kill "$xvfb"
  wait "$xvfb" 2>/dev/null || true
  return $status
}
run 1366x768 1366x768 1
run scale2 2732x1536 2
