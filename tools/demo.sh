#!/bin/sh
# Runs the built plug-in inside vorkel-host with the example vorkel.ini.
# usage: tools/demo.sh BUILD_DIR
set -e
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
work=$build/demo
rm -rf "$work"
mkdir -p "$work/Resources/plugins/vorkel/64"
cp "$build/vorkel/64/lin.xpl" "$work/Resources/plugins/vorkel/64/"
cp "$top/examples/vorkel.ini" "$work/Resources/plugins/vorkel.ini"
echo "demo: the plug-in in vorkel-host for 3 seconds, with the example vorkel.ini"
printf 'plane-loaded\nget sim/cockpit/autopilot/altitude\n' |
    "$build/tools/vorkel-host/vorkel-host" --root "$work" \
        --datarefs "$top/examples/datarefs.txt" --seconds 3
echo "demo: the plug-in's log, $work/Resources/plugins/vorkel.log:"
cat "$work/Resources/plugins/vorkel.log"
