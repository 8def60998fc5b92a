#!/bin/sh
# Builds the fuzz targets with clang and runs each for SECONDS seconds on a
# working copy of its seed corpus. Any crash fails the run; its input is left
# in the work folder (crash-*) for a regression case.
# usage: tools/run-fuzz.sh BUILD_DIR SECONDS [CMAKE_OPTION...]
set -e
mkdir -p "$1"
build=$(cd "$1" && pwd)
seconds=$2
shift 2
top=$(cd "$(dirname "$0")/.." && pwd)
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DVORKEL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
for target in config worker frames ini_reader network; do
    work="$build/work/$target"
    rm -rf "$work" && mkdir -p "$work/corpus"
    cp "$top/tests/fuzz/corpus/$target/"* "$work/corpus/"
    dict=""
    [ -f "$top/tests/fuzz/$target.dict" ] && dict="-dict=$top/tests/fuzz/$target.dict"
    echo "fuzz_$target: ${seconds}s"
    (cd "$work" && "$build/tests/fuzz/fuzz_$target" $dict -max_total_time="$seconds" -artifact_prefix="$work/" \
        -print_final_stats=1 "$work/corpus" 2>log) || { tail -40 "$work/log"; exit 1; }
    grep -E '^#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss' "$work/log" | sed "s/^/  /"
done
