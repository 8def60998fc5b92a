#!/bin/sh
# The demo: the built plug-in inside vorkel-host with the example vorkel.ini,
# and vorkel-panel as its panel. On a terminal the panel's live screen runs in
# the foreground until you quit it; otherwise (or with --tour) a scripted tour
# runs and the demo exits 0 only if the panel and the host showed what the
# tour expects.
# usage: tools/demo.sh BUILD_DIR [--tour]
set -e
build=$(cd "${1:-build}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
tour=no
if [ "${2:-}" = "--tour" ] || [ ! -t 0 ]; then tour=yes; fi

work=$build/demo
host=$build/tools/vorkel-host/vorkel-host
panel=$build/tools/vorkel-panel/vorkel-panel
rm -rf "$work"
mkdir -p "$work/Resources/plugins/vorkel/64"
cp "$build/vorkel/64/lin.xpl" "$work/Resources/plugins/vorkel/64/"
sed "s|^port_0 = .*|port_0 = $work/panel0|" "$top/examples/vorkel.ini" >"$work/Resources/plugins/vorkel.ini"

# The host starts once the panel's line exists: the plug-in opens its ports
# when it is enabled. It reads the plane-loaded message, then runs on until
# it is told to stop.
start_host() {
    i=0
    while [ ! -e "$work/panel0" ]; do
        i=$((i + 1))
        [ $i -lt 100 ] || { echo "demo: the panel did not start" >&2; return 1; }
        sleep 0.1
    done
    printf 'plane-loaded\n' | "$host" --root "$work" --datarefs "$top/examples/datarefs.txt" \
        >"$work/host.log" 2>&1 &
    echo $! >"$work/host.pid"
}

stop_host() {
    [ -f "$work/host.pid" ] || return 0
    kill -TERM "$(cat "$work/host.pid")" 2>/dev/null || true
    while kill -0 "$(cat "$work/host.pid")" 2>/dev/null; do sleep 0.1; done
    rm -f "$work/host.pid"
}
trap stop_host EXIT INT TERM

start_host &

if [ $tour = no ]; then
    "$panel" --link "$work/panel0" --keymap "$top/examples/panel-keys.txt"
    exit 0
fi

echo "demo: a scripted tour of the example panel (no terminal, or --tour)"
status=0
"$panel" --link "$work/panel0" --script "$top/examples/tour.txt" || status=$?

# The panel sees only frames: what reached the simulator is in the host's
# output, which may still be taking the tour's last key events.
expected="command begin sim/autopilot/servos_toggle
command end sim/autopilot/servos_toggle
set sim/cockpit/electrical/landing_lights_on = 1
set sim/cockpit/electrical/landing_lights_on = 0"
missing=$expected
i=0
while [ -n "$missing" ] && [ $i -lt 100 ]; do
    missing=$(echo "$expected" | while IFS= read -r line; do
        grep -qxF "$line" "$work/host.log" || echo "$line"
    done)
    [ -z "$missing" ] || sleep 0.1
    i=$((i + 1))
done
stop_host
echo "demo: what the plug-in did in the simulator:"
sed 's/^/  /' "$work/host.log"
if [ -n "$missing" ]; then
    echo "demo: missing in the host's output:"
    echo "$missing" | sed 's/^/  /'
    status=1
fi
[ $status -eq 0 ] && echo "demo: tour passed" || echo "demo: tour FAILED"
exit $status
