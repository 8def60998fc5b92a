#!/bin/sh
# vorkel-host from the outside: its errors, and a short session with the real
# plug-in driven through standard input.
# usage: test_host.sh VORKEL_HOST PLUGIN
set -u
host=$1
plugin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

out=$("$host" "$work/missing.xpl" 2>&1); rc=$?
[ $rc -eq 2 ] || fail "missing plug-in: exit $rc"
[ "$(echo "$out" | wc -l)" -eq 1 ] || fail "missing plug-in: more than one line: $out"
echo "$out" | grep -q "cannot load $work/missing.xpl" || fail "missing plug-in: $out"

printf 'not a plug-in' >"$work/text.xpl"
out=$("$host" "$work/text.xpl" 2>&1); rc=$?
[ $rc -eq 2 ] && [ "$(echo "$out" | wc -l)" -eq 1 ] || fail "not a plug-in: exit $rc: $out"

libm=$(ldconfig -p | sed -n 's/.*libm\.so\.6 (libc6,x86-64) => //p' | head -1)
if [ -n "$libm" ]; then
    out=$("$host" "$libm" 2>&1); rc=$?
    [ $rc -eq 2 ] || fail "library without entry points: exit $rc"
    echo "$out" | grep -q "is not a plug-in: it has no XPluginStart" || fail "library: $out"
fi

out=$("$host" --bogus 2>&1); rc=$?
[ $rc -eq 2 ] && echo "$out" | grep -q "unknown option --bogus" || fail "bad option: $out"
"$host" --help | grep -q "^usage: vorkel-host" || fail "no usage text"

# A session: the reload key of port 0 is not set, so a menu reload and the
# plane-loaded message are what reload; a dataref written through "set" is
# read back through "get".
mkdir -p "$work/Resources/plugins"
printf '[mode]\nlog = on\n' >"$work/Resources/plugins/vorkel.ini"
printf 'sim/x float 1.5\nsim/c command\n' >"$work/datarefs.txt"
out=$(printf 'get sim/x\nset sim/x 4.25\nget sim/x\nmenu\nplane-loaded\nfrobnicate\nquit\n' |
    "$host" --root "$work" --datarefs "$work/datarefs.txt" "$plugin" 2>&1); rc=$?
[ $rc -eq 0 ] || fail "session: exit $rc: $out"
echo "$out" | grep -qx "plug-in: Orvane USB I/O hub (USB_CDC_HUB-0XFFF): USB CDC I/O hub plugin rev.0.6.0 for X-Plane by quillfen" ||
    fail "session: no identity line: $out"
echo "$out" | grep -qx "sim/x = 1.5" || fail "session: get before set: $out"
echo "$out" | grep -qx "sim/x = 4.25" || fail "session: get after set: $out"
echo "$out" | grep -q "error: unknown command 'frobnicate'" || fail "session: unknown command: $out"
log=$(cat "$work/Resources/plugins/vorkel.log")
echo "$log" | grep -q "menu_CB(): re_register_all()" || fail "session: menu did not reload: $log"
echo "$log" | grep -q "XPLM_MSG_PLANE_LOADED" || fail "session: no plane-loaded message: $log"
echo "$log" | grep -q "Plugin stopped" || fail "session: plug-in not stopped at quit: $log"
echo "vorkel-host ok"
