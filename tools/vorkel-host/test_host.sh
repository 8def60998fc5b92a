#!/bin/sh
# vorkel-host from the outside: its errors, and a short session with the real
# plug-in driven through standard input.
# usage: test_host.sh VORKEL_HOST PLUGIN
set -u
host=$1
plugin=$2
work=$(mktemp -d)
# A host left running by a failed step is ended too, so that no plug-in of
# ours goes on trying ports after the test.
pid=""
host_pid=""
trap 'kill -TERM $pid $host_pid 2>/dev/null; rm -rf "$work"' EXIT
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

# Datarefs files it refuses, each with the line and the reason.
while IFS='|' read -r text reason; do
    printf '%b' "$text" >"$work/bad.txt"
    out=$("$host" --datarefs "$work/bad.txt" "$work/missing.xpl" 2>&1); rc=$?
    [ $rc -eq 2 ] && echo "$out" | grep -qF "$reason" || fail "datarefs '$text': exit $rc: $out"
done <<'EOF'
sim/i int 1e20|bad.txt:1: the value must be a whole number
sim/i int 2.5|the value must be a whole number
sim/f float 1e40|the value must be a number within the float range
sim/i int 1x|not '1x'
sim/c command flips sim/i|sets, toggles or steps, not 'flips'
sim/c command sets sim/none 1|bad.txt:1: the rule's dataref sim/none is not offered
sim/i int 0\nsim/c command sets sim/i 1e20|bad.txt:2: the rule's numbers must be a whole number
sim/i int 0\nsim/c command steps sim/i 1 9 2|MIN not above MAX
sim/a int[4]\nsim/c command sets sim/a 1|an array dataref needs an element
sim/a int[4]\nsim/c command sets sim/a[0x1] 1|sim/a[0x1]: an element is NAME[K], K a decimal number
sim/i int 0\nsim/c command toggles sim/i 1 junk|unexpected 'junk'
sim/a int[4]\nsim/c command sets sim/a[4] 1|bad.txt:2: sim/a[4] has 4 elements, 0 to 3
sim/a float[70000]|bad.txt:1: an array holds 1 to 65536 elements, not 'float[70000]'
sim/a int[0]|an array holds 1 to 65536 elements, not 'int[0]'
sim/a int[99999999999999999999]|an array holds 1 to 65536 elements
sim/a int[4] 3|bad.txt:1: an array starts all zero: unexpected '3' after its type
sim/i int read-only x|bad.txt:1: the value must be a whole number from -2147483648 to 2147483647, not 'x'
sim/i int readonly|not 'readonly'
EOF

# A folder is no datarefs file, not even an empty one; a pipe is one.
out=$("$host" -d "$work" "$work/missing.xpl" 2>&1); rc=$?
[ $rc -eq 2 ] && [ "$out" = "vorkel-host: cannot read datarefs file $work: it is a folder" ] ||
    fail "folder as datarefs file: exit $rc: $out"
mkfifo "$work/fifo"
(printf 'sim/i int 7\n' >"$work/fifo") >/dev/null 2>&1 &
writer=$!
out=$("$host" -d "$work/fifo" "$work/missing.xpl" 2>&1); rc=$?
kill "$writer" 2>/dev/null
[ $rc -eq 2 ] && echo "$out" | grep -q "cannot load $work/missing.xpl" || fail "pipe as datarefs file: $out"

# Two files read in turn: a rule may act on a dataref of the first, and a
# name defined again replaces the first definition.
printf 'sim/i int 7 1\nsim/f int 0\n' >"$work/first.txt"
printf 'sim/c command sets sim/i 1\nsim/f float 0.5\nsim/c command sets sim/f 2.5\n' >"$work/second.txt"
out=$("$host" -d "$work/first.txt" -d "$work/second.txt" "$work/missing.xpl" 2>&1); rc=$?
[ $rc -eq 2 ] && echo "$out" | grep -q "cannot load $work/missing.xpl" || fail "two datarefs files: $out"

# A session: the reload key of port 0 is not set, so a menu reload and the
# plane-loaded message are what reload; a dataref written through "set" is
# read back through "get".
mkdir -p "$work/Resources/plugins"
printf '[mode]\nlog = on\n' >"$work/Resources/plugins/vorkel.ini"
printf 'sim/x float 1.5\nsim/i int 7\nsim/c command\nsim/c command sets sim/i 1\n' >"$work/datarefs.txt"
out=$(printf 'get sim/x\nset sim/x 4.25\nget sim/x\nset sim/i 1e20\nset sim/i 2.5\nget sim/i\nmenu\nplane-loaded\nfrobnicate\nquit\n' |
    "$host" --root "$work" --datarefs "$work/datarefs.txt" "$plugin" 2>&1); rc=$?
[ $rc -eq 0 ] || fail "session: exit $rc: $out"
echo "$out" | grep -qx "plug-in: Orvane USB I/O hub (USB_CDC_HUB-0XFFF): USB CDC I/O hub plugin rev.0.6.0 for X-Plane by quillfen" ||
    fail "session: no identity line: $out"
echo "$out" | grep -qx "sim/x = 1.5" || fail "session: get before set: $out"
echo "$out" | grep -qx "sim/x = 4.25" || fail "session: get after set: $out"
echo "$out" | grep -q "error: unknown command 'frobnicate'" || fail "session: unknown command: $out"
echo "$out" | grep -qx "error: sim/i takes a whole number from -2147483648 to 2147483647, not 1e20" ||
    fail "session: 1e20 taken for an int: $out"
echo "$out" | grep -q "not 2.5" || fail "session: 2.5 taken for an int: $out"
echo "$out" | grep -qx "sim/i = 7" || fail "session: a refused value was written: $out"
log=$(cat "$work/Resources/plugins/vorkel.log")
echo "$log" | grep -q "menu_CB(): re_register_all()" || fail "session: menu did not reload: $log"
echo "$log" | grep -q "XPLM_MSG_PLANE_LOADED" || fail "session: no plane-loaded message: $log"
echo "$log" | grep -q "Plugin stopped" || fail "session: plug-in not stopped at quit: $log"

# The plug-in's menu as it builds it, one line per item; a read-only dataref
# is still the simulator's to set.
printf 'sim/ro int read-only 3\nsim/ra float[2] read-only\n' >"$work/ro.txt"
out=$(printf 'set sim/ro 4\nget sim/ro\nset sim/ra[1] 0.5\nget sim/ra[1]\nmenu 9\nmenu 1x\noffer sim/new float 2.5\nget sim/new\noffer sim/ro int 9\nget sim/ro\noffer sim/c command sets sim/none 1\noffer sim/n flort\nquit\n' |
    "$host" --root "$work" --datarefs "$work/ro.txt" "$plugin" 2>&1); rc=$?
[ $rc -eq 0 ] || fail "menu and read-only: exit $rc: $out"
echo "$out" | grep -qx 'menu "Plugins" item 0: Orvane USB I/O hub' &&
    echo "$out" | grep -qx 'menu "Orvane USB I/O hub" item 0: Re-register all' ||
    fail "menu items not shown: $out"
echo "$out" | grep -qx "sim/ro = 4" && echo "$out" | grep -qx "sim/ra\[1\] = 0.5" ||
    fail "read-only datarefs not set by the simulator: $out"
echo "$out" | grep -qx "error: the plug-in has no menu item 9 to pick" &&
    echo "$out" | grep -qx "error: menu takes an item number, not 1x" || fail "bad menu items: $out"
# A dataref offered while running; one offered already stays as it is, and a
# rule that could not act is refused.
[ "$(echo "$out" | grep -c -x "sim/ro = 4")" -eq 2 ] && echo "$out" | grep -qx "sim/new = 2.5" &&
    echo "$out" | grep -qx "error: offer: the rule's dataref sim/none is not offered" &&
    echo "$out" | grep -qx "error: offer: unknown type 'flort' (int, float, double, int\[N\], float\[N\] or command)" ||
    fail "offer: $out"

# A plug-in named by a relative path is found from where the host was started,
# as the -d files are: a bare name is no library to search for, and --root
# does not move it.
mkdir -p "$work/bin"
ln -s "$plugin" "$work/bin/lin.xpl"
for args in "lin.xpl" "--root $work ../bin/lin.xpl"; do
    # shellcheck disable=SC2086
    out=$(cd "$work/bin" && printf 'quit\n' | "$host" --quiet $args 2>&1); rc=$?
    [ $rc -eq 0 ] && echo "$out" | grep -q "^plug-in: " || fail "relative plug-in '$args': exit $rc: $out"
done

# An element the simulator has not, or a name that needs one, is an error
# rather than a 0 read or a write that goes nowhere.
printf 'sim/a float[4]\nsim/i int 7\n' >"$work/arrays.txt"
out=$(printf 'set sim/a[3] 2.5\nget sim/a[3]\nget sim/a\nget sim/a[4]\nset sim/a[9] 1\nget sim/i[0]\nquit\n' |
    "$host" --quiet --root "$work" --datarefs "$work/arrays.txt" "$plugin" 2>&1); rc=$?
[ $rc -eq 0 ] || fail "elements: exit $rc: $out"
[ "$(echo "$out" | grep -e '^sim/' -e '^error:')" = "sim/a[3] = 2.5
error: sim/a is an array: name an element, sim/a[K]
error: sim/a has 4 elements, 0 to 3
error: sim/a has 4 elements, 0 to 3
error: sim/i is no array: name it without [K]" ] || fail "elements: $out"

# Runs the host with the plug-in until its output has the line LINE (for at
# most 30 seconds: the port's worker says it, in its own time), then quits it;
# its output is in $out, its status in $rc.
host_until() {
    line=$1
    shift
    rm -f "$work/input"
    mkfifo "$work/input"
    "$host" "$@" <"$work/input" >"$work/until.out" 2>&1 &
    pid=$!
    exec 8>"$work/input"
    i=0
    until grep -qxF "$line" "$work/until.out" || [ $i -ge 600 ] || ! kill -0 $pid 2>/dev/null; do
        i=$((i + 1))
        sleep 0.05
    done
    echo quit >&8
    exec 8>&-
    wait $pid; rc=$?
    pid=""
    out=$(cat "$work/until.out")
}

# What the plug-in writes to the simulator's log is printed, also with --quiet.
printf '[serial]\nport_0 = ttyVORKEL_ABSENT\n' >"$work/Resources/plugins/vorkel.ini"
line="vorkel: port 0: cannot open /dev/ttyVORKEL_ABSENT: no such device (trying again every second)"
host_until "$line" --quiet --root "$work" "$plugin"
[ $rc -eq 0 ] || fail "simulator's log: exit $rc: $out"
echo "$out" | grep -qxF "$line" || fail "simulator's log: no line for the missing port: $out"

# A port name holding an escape sequence is printed with it escaped: nothing
# of it reaches the terminal as a command.
printf '[serial]\nport_0 = ttyVORKEL\033[2J\n' >"$work/Resources/plugins/vorkel.ini"
line='vorkel: port 0: cannot open /dev/ttyVORKEL\x1B[2J: no such device (trying again every second)'
host_until "$line" --quiet --root "$work" "$plugin"
[ $rc -eq 0 ] || fail "escaped name: exit $rc: $out"
echo "$out" | grep -qxF "$line" || fail "escaped name: no escaped line: $out"
if printf '%s' "$out" | grep -q "$(printf '\033')"; then fail "escaped name: an escape byte is printed"; fi
# So is a dataref's name that the plug-in looks up.
printf '[IND1]\nmode = datarefPoll\ndataref = sim/\033[2Jx\ntype = float\ndevadr = 15\npos = 0\nlen = 3\n' \
    >"$work/Resources/plugins/vorkel.ini"
out=$("$host" --seconds 1 --root "$work" "$plugin" </dev/null 2>&1); rc=$?
[ $rc -eq 0 ] || fail "escaped dataref: exit $rc: $out"
echo "$out" | grep -qxF 'not found: dataref sim/\x1B[2Jx' || fail "escaped dataref: $out"
if printf '%s' "$out" | grep -q "$(printf '\033')"; then fail "escaped dataref: an escape byte is printed"; fi
# The host's memory over 300 reloads stays flat: it keeps no record of the
# calls it has shown. Each reload looks up 400 names. (A sanitizer's
# quarantine would hold every freed block for a while: it is switched off.)
awk 'BEGIN { for (i = 0; i < 400; ++i)
    printf "[Key%d]\nmode = dataref\ndataref = sim/test/memory/value_number_%d\n", i % 256, i }' \
    >"$work/Resources/plugins/vorkel.ini"
rm -f "$work/commands"
mkfifo "$work/commands"
ASAN_OPTIONS=quarantine_size_mb=0:${ASAN_OPTIONS:-} \
    "$host" --quiet --rate 1000 --root "$work" "$plugin" <"$work/commands" >"$work/reloads.txt" 2>&1 &
host_pid=$!
exec 3>"$work/commands"
# Waits until the host has reported N loads; fails after two minutes.
loads_reach() {
    tries=0
    while [ "$(grep -c '^vorkel: read ' "$work/reloads.txt")" -lt "$1" ]; do
        tries=$((tries + 1))
        [ $tries -lt 1200 ] || { exec 3>&-; kill "$host_pid"; fail "memory: $1 loads not reached: $(tail -3 "$work/reloads.txt")"; }
        sleep 0.1
    done
}
resident_kb() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$host_pid/status"; }
reload() { i=0; while [ $i -lt "$1" ]; do echo menu; i=$((i + 1)); done >&3; }
reload 30
loads_reach 31
after_30=$(resident_kb)
reload 270
loads_reach 301
after_300=$(resident_kb)
echo quit >&3
exec 3>&-
wait "$host_pid"; rc=$?
host_pid=""
[ $rc -eq 0 ] || fail "memory: the host ended with an error: $(tail -3 "$work/reloads.txt")"
grown=$((after_300 - after_30))
echo "memory: resident ${after_30} kB after 30 reloads, ${after_300} kB after 300"
[ "$grown" -lt 4096 ] || fail "memory: the host grew by $grown kB over 270 reloads"

# plane-loaded with an aircraft's folder (or model file) loads that aircraft
# while the host runs; both aircraft share the common file's three boards.
mkdir -p "$work/share/Resources/plugins" "$work/share/Aircraft/A" "$work/share/Aircraft/B"
common="[serial]\nport_0 = /dev/null-gear\n[device]\nport = 0\n[Key1]\nmode = command\ncommand = c/0\n"
common="$common[device]\nport = 1\n[Key1]\nmode = command\ncommand = c/1\n"
printf '%b' "$common" >"$work/share/Resources/plugins/vorkel.ini"
for a in A B; do
    printf '[operation]\ncommon_boards = on\n[device]\nport = 3\n[Key1]\nmode = command\ncommand = %s/3\n' "$a" \
        >"$work/share/Aircraft/$a/vorkel.ini"
done
out=$(printf 'plane-loaded Aircraft/A\nplane-loaded Aircraft/B/B.acf\nplane-loaded\nquit\n' |
    "$host" --quiet --root "$work/share" "$plugin" 2>&1 | grep '^vorkel: read ')
expected="vorkel: read Resources/plugins/vorkel.ini: 2 bindings, 1 port; 2 names not found: c/0, c/1
vorkel: read Aircraft/A/vorkel.ini, with Resources/plugins/vorkel.ini for ports 0, 1: 3 bindings, 1 port; 3 names not found: A/3, c/0, c/1
vorkel: read Aircraft/B/vorkel.ini, with Resources/plugins/vorkel.ini for ports 0, 1: 3 bindings, 1 port; 3 names not found: B/3, c/0, c/1
vorkel: read Aircraft/B/vorkel.ini, with Resources/plugins/vorkel.ini for ports 0, 1: 3 bindings, 1 port; 3 names not found: B/3, c/0, c/1"
[ "$out" = "$expected" ] || fail "plane-loaded AIRCRAFT: $out"

echo "vorkel-host ok"
