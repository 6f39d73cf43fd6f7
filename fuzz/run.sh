#!/bin/sh
# Builds the fuzz targets with clang and runs every one of them for SECONDS
# seconds over its seed corpus, all at once:
# fuzz/run.sh SECONDS [BUILD_DIR [CMAKE_ARGS...]] (default build-fuzz).
# New inputs are kept in BUILD_DIR/corpus, never in the repository; a finding
# is saved in BUILD_DIR/findings and fails the run.
set -eu
seconds=${1:?usage: fuzz/run.sh SECONDS [BUILD_DIR]}
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${2:-build-fuzz}
[ $# -gt 1 ] && shift 2 || shift $#
case $dir in /*) ;; *) dir="$top/$dir" ;; esac
"$top/scripts/deps" fuzz

generator=""
if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
    generator="-G Ninja"
fi
cmake -S "$top" -B "$dir" $generator -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DBUILD_FUZZERS=ON -DBUILD_TESTING=OFF "$@" >/dev/null
cmake --build "$dir" --target fuzzers --parallel "$(nproc)"

mkdir -p "$dir/corpus" "$dir/findings" "$dir/logs"
# Each in-place recode syncs its progress record and its file: on a disk
# that is a few milliseconds a run, in memory nothing. The targets' files
# go to memory where the machine has it (TMPDIR, when set, wins).
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi
pids=""
for seeds in "$top"/fuzz/corpus/*/; do
    target=$(basename "$seeds")
    mkdir -p "$dir/corpus/$target"
    "$dir/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$dir/findings/$target-" \
        "$dir/corpus/$target" "$seeds" >"$dir/logs/$target.log" 2>&1 &
    pids="$pids $!:$target"
done

failed=0
for entry in $pids; do
    pid=${entry%%:*}
    target=${entry#*:}
    if wait "$pid"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/logs/$target.log")
        echo "$target: ${runs:-?} runs, no finding"
    else
        echo "$target: FINDING (log: $dir/logs/$target.log)"
        tail -n 40 "$dir/logs/$target.log"
        failed=1
    fi
done
exit $failed
