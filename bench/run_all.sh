#!/usr/bin/env bash
# Runs every benchmark of a build folder in one go and prints the performance table of
# README.md: one row per job, Quillet against its peer, best and median, the ratio and the
# noise (median over best), with the date and the machine's load before and after. The
# lines that a benchmark prints beside its rows follow the table.
#
#   bench/run_all.sh [build-folder]        (default: build)
#
# Build the folder as scripts/run.sh does (RelWithDebInfo) with QUILLET_BUILD_BENCH=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build}/bin
export QT_QPA_PLATFORM=offscreen
runtime=$(mktemp -d)
export XDG_RUNTIME_DIR=$runtime

benches=(bench_converter_vs_iconv bench_document_file bench_list_rebuild bench_import_tab
  bench_window_start bench_sendrun_per_mail bench_sender_per_mail)
for b in "${benches[@]}"; do
  [ -x "$bin/$b" ] || { echo "no $bin/$b: build the benchmarks first" >&2; exit 1; }
done

load() { cut -d' ' -f1-3 /proc/loadavg; }
rows=$(mktemp)
notes=$(mktemp)
trap 'rm -f "$rows" "$notes"; rm -rf "$runtime"' EXIT
before=$(load)
for b in "${benches[@]}"; do
  out=$("$bin/$b" 2>&1) || { echo "$b failed:" >&2; echo "$out" >&2; exit 1; }
  # Table rows, without the header each benchmark prints.
  grep -E '^\| ' <<<"$out" | grep -vE '^\| job \|' >>"$rows" || true
  {
    echo "- $b:"
    # Qt's own chatter on the offscreen platform left out.
    grep -vE '^\||interleaved rounds|propagateSizeHints|^QStandardPaths' <<<"$out" | sed 's/^/  /'
  } >>"$notes"
done
after=$(load)

echo "Run of $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores; load average (1, 5, 15 min)" \
  "$before before, $after after."
echo
echo "| Job | Quillet, best / median | Peer | Peer, best / median | Ratio, best (median) | Noise, Quillet / peer |"
echo "|---|---|---|---|---|---|"
cat "$rows"
echo
cat "$notes"
