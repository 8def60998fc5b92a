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
echo
awk -F' *[|] *' '
    BEGIN { printf "%-44s %14s %14s %8s\n", "figure", "vorkel", "baseline", "ratio" }
    { printf "%-44s %14s %14s %8s\n", $1, $2, ($3 == "" ? "-" : $3), ($4 == "" ? "-" : $4) }
' "$rows"
