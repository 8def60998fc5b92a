#!/bin/sh
# The demo: vorkel-try on the example vorkel.ini, with the example's start
# values, command rules and key map. On a terminal the live screen runs until
# you quit it; otherwise (output into a pipe, as with make demo | tee, or in
# CI, or with --tour) a scripted tour runs, and the demo exits 0 only if the
# panel and the simulator showed what the tour expects.
# usage: tools/demo.sh BUILD_DIR [--tour]
set -e
build=$(cd "${1:-build}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
try="$build/tools/vorkel-try/vorkel-try"
example="$top/examples"

if [ "${2:-}" != "--tour" ] && [ -t 0 ] && [ -t 1 ]; then
    exec "$try" "$example/vorkel.ini" --datarefs "$example/datarefs.txt" --keymap "$example/panel-keys.txt"
fi

echo "demo: a scripted tour of the example panel (no terminal, or --tour)"
status=0
"$try" "$example/vorkel.ini" --datarefs "$example/datarefs.txt" --script "$example/tour.txt" || status=$?
[ $status -eq 0 ] && echo "demo: tour passed" || echo "demo: tour FAILED"
exit $status
