#!/bin/sh
# Builds the libFuzzer targets with clang in a build folder of their own and runs each
# for a short while. Usage: tests/fuzz/run-briefly.sh [build-dir]
# The default folder is build-fuzz in this source tree, so that two clones never share one.
# FUZZ_SECONDS sets the time per target (default 20). Seeds of a target, if any, are in
# tests/fuzz/seeds/<target>/; what a run finds stays in <build-dir>/corpus/<target>/.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build_dir=${1:-$source_dir/build-fuzz}
seconds=${FUZZ_SECONDS:-20}

CC=clang CXX=clang++ cmake -S "$source_dir" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLET_BUILD_FUZZ=ON -DQUILLET_BUILD_GUI=OFF -DQUILLET_BUILD_TESTS=OFF \
    -DQUILLET_BUILD_BENCH=OFF -DQUILLET_SANITIZE=address,undefined \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
    >"$build_dir.configure.log" 2>&1 || { cat "$build_dir.configure.log"; exit 1; }
cmake --build "$build_dir" -j "${FUZZ_JOBS:-6}"

status=0
for target in "$build_dir"/bin/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus="$build_dir/corpus/$name"
    mkdir -p "$corpus"
    seeds=
    [ -d "$here/seeds/$name" ] && seeds="$here/seeds/$name"
    echo "== $name for ${seconds}s"
    if ! "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build_dir/$name-" "$corpus" $seeds >"$build_dir/$name.log" 2>&1; then
        tail -n 40 "$build_dir/$name.log"
        echo "== $name FAILED (log: $build_dir/$name.log)"
        status=1
    else
        grep -E "stat::number_of_executed_units|Done" "$build_dir/$name.log" | tail -n 2
    fi
done
exit $status
