#!/bin/sh
# Runs every benchmark program of a Release build and prints the figures they
# report ("row: figure | value | baseline | ratio") as one table.
# usage: tools/run-bench.sh BUILD_DIR
set -e
build=$1
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
for program in "$build"/bench/bench_*; do
    [ -x "$program" ] || continue
    echo "running $(basename "$program") ..."
    "$program" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_color=false \
        >"$rows.out" 2>&1 || { cat "$rows.out"; rm -f "$rows.out"; exit 1; }
    sed -n 's/^.*row: //p' "$rows.out" >>"$rows"
    rm -f "$rows.out"
done
# The reference panel firmware in the emulator, served by the plug-in.
if [ -x "$build/firmware/test_emulated_board" ]; then
    echo "running the emulated panel boards ..."
    ctest --test-dir "$build" -R '^firmware_emulated_' -V >"$rows.out" 2>&1 ||
        { cat "$rows.out"; rm -f "$rows.out"; exit 1; }
    sed -n 's/^.*row: //p' "$rows.out" >>"$rows"
    rm -f "$rows.out"
fi
echo
# The first pass finds the widest figure, the second prints the table.
awk -F' *[|] *' '
    NR == FNR { if (length($1) > width) width = length($1); next }
    FNR == 1 { printf "%-*s %14s %14s %8s\n", width, "figure", "vorkel", "baseline", "ratio" }
    { printf "%-*s %14s %14s %8s\n", width, $1, $2, ($3 == "" ? "-" : $3), ($4 == "" ? "-" : $4) }
' "$rows" "$rows"
