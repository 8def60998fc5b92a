#!/bin/sh
# vorkel-try from the outside: its errors, the folder it lays out, and two
# scripted runs of the real plug-in on two panels, with and without X-Plane's
# lists.
# usage: test_try.sh VORKEL_TRY TESTS_DIR [CMAKE BUILD_DIR]
# With CMAKE and BUILD_DIR it also installs the build into a fresh prefix and
# runs the installed vorkel-try, which must find the other tools and the
# plug-in there.
set -u
try=$1
tests=$2
cmake=${3:-}
build=${4:-}
work=$(mktemp -d)
# A run left in the background by a failed step is ended too: a vorkel-try
# left running keeps its plug-in trying its ports, and a later pseudo-terminal
# of the same number, another test's, would be opened by it. A run waited for
# leaves the list, so that no reused process number is signalled. So is the
# screen test's tmux server, with the vorkel-try it runs.
background=""
trap 'for p in $background; do kill -TERM "$p" 2>/dev/null; done
    [ ! -S "$work/tmux.socket" ] || tmux -S "$work/tmux.socket" kill-server 2>/dev/null
    rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

printf '[mode]\nlog = on\n' >"$work/noports.ini"
while IFS='|' read -r args reason; do
    # shellcheck disable=SC2086
    out=$("$try" $args 2>&1 </dev/null); rc=$?
    [ $rc -eq 2 ] && echo "$out" | grep -qF "$reason" || fail "'$args': exit $rc: $out"
done <<END
|which vorkel.ini?
--bogus $work/noports.ini|unknown option --bogus
$work/missing.ini|cannot read $work/missing.ini: open failed: No such file or directory
$work/noports.ini|names no port in [serial]
$tests/two_panels.ini --xplane $work|no DataRefs.txt in $work
$tests/two_panels.ini --datarefs $work/missing.txt|cannot read $work/missing.txt
$tests/two_panels.ini --keymap $work/missing.keys --script $tests/two_panels.txt|the virtual panel ended at once (its message above says why)
$tests/two_panels.ini $tests/two_panels.ini|switching aircraft needs a common file, and $tests/two_panels.ini is run as one
$tests/two_panels.ini --caps 3x|caps takes 1 to 8 hex digits, not 3x
$tests/two_panels.ini|without a terminal it runs standard input as its script, which is empty: give a script with --script FILE
END
"$try" --help | grep -q "^usage: vorkel-try FILE" || fail "no usage text"

# Without a terminal, what comes on standard input is the script.
out=$(printf 'timeout 8000\nexpect lamp 5 off\n' |
    "$try" "$tests/two_panels.ini" 2>&1); rc=$?
[ $rc -eq 0 ] && echo "$out" | grep -q "^ok: expect lamp 5 off" || fail "piped script: exit $rc: $out"

# The panels say what they understand: by default they take points and are
# asked for their switches after the load; with --caps 0 they are boards that
# say nothing, and get only the frames every board gets. The load before the
# panels spoke asks them nothing; the reload from the menu does.
printf 'timeout 8000\nexpect lamp 5 off\nsim menu\nwait 1500\n' >"$work/caps.txt"
out=$("$try" "$tests/two_panels.ini" --script "$work/caps.txt" 2>&1); rc=$?
[ $rc -eq 0 ] && echo "$out" | grep -q "sent {CAP03}! as a board does" &&
    echo "$out" | grep -q "switch request {SYN}" || fail "capabilities: exit $rc: $out"
out=$("$try" "$tests/two_panels.ini" --caps 0 --script "$work/caps.txt" 2>&1); rc=$?
[ $rc -eq 0 ] && ! echo "$out" | grep -q "CAP\|SYN" || fail "--caps 0: exit $rc: $out"

# A host that ends badly fails the run, though the panel saw what it expected;
# its message names the line of the file it refused.
printf 'sim/x flort 1\n' >"$work/bad.txt"
printf "timeout 8000\nexpect sim vorkel-host: $work/bad.txt:1: unknown type 'flort' (int, float, double, int[N], float[N] or command)\n" >"$work/bad-host.txt"
out=$("$try" "$tests/two_panels.ini" --datarefs "$work/bad.txt" --script "$work/bad-host.txt" 2>&1); rc=$?
[ $rc -eq 1 ] && echo "$out" | grep -q "^ok: expect sim vorkel-host:" &&
    echo "$out" | grep -q "vorkel-host ended with status 2" || fail "bad host: exit $rc: $out"

# An index past the largest array the host holds: the dataref is simulated
# as large as it can be, with a note, and the run goes on.
printf '[serial]\nport_0 = ttyACM0\n[LED1]\nmode = datarefPoll\ndataref = sim/test/bits\nindex = 2000000000\npos = 0\n' >"$work/big.ini"
printf 'timeout 8000\nexpect sim vorkel-try: sim/test/bits is read at element 2000000000, past the end of the 65536 elements simulated\nexpect lamp 0 off\n' >"$work/big.txt"
out=$("$try" "$work/big.ini" --script "$work/big.txt" 2>&1); rc=$?
[ $rc -eq 0 ] || fail "index past the largest array: exit $rc: $out"

# An indented line that continues a port line names the port again: the
# plug-in must still find the panel (its first lamp frame says it does).
# A key on a port that [serial] does not name gets a note.
printf '[serial]\nport_0 = ttyACM0\n  ttyACM5\n[device]\nport = 0\n[Key1]\nmode = command\ncommand = sim/test/x\n[device]\nport = 3\n[Key2]\nmode = command\ncommand = sim/test/y\n' >"$work/continued.ini"
printf 'timeout 8000\nexpect sim vorkel-try: the keys of port 3 have no panel: [serial] names no port_3\nexpect lamp 0 unbound\npress 1\nrelease 1\nexpect sim command end sim/test/x\n' >"$work/continued.txt"
out=$("$try" "$work/continued.ini" --script "$work/continued.txt" 2>&1); rc=$?
[ $rc -eq 0 ] || fail "continued port line: exit $rc: $out"

# Names the host's file cannot hold (none, a blank, a "#") are not simulated,
# with a note: the plug-in finds them missing, as in X-Plane, and the run goes
# on. A port line left empty stays empty: that slot has no panel.
printf '[serial]\nport_0 = ttyACM0\nport_1 =\n[Key1]\nmode = command\n[Key2]\nmode = command\ncommand = sim/test/x#y\n[LED1]\nmode = datarefPoll\ndataref = sim/test/a b\npos = 0\n' >"$work/names.ini"
printf 'timeout 8000\nexpect sim vorkel-try: entry 0 ([Key1]) has no command name\nexpect sim not found: dataref sim/test/a b\nexpect lamp 1 unbound\n' >"$work/names.txt"
out=$("$try" "$work/names.ini" --keep --script "$work/names.txt" 2>&1); rc=$?
[ $rc -eq 0 ] || fail "names the host cannot hold: exit $rc: $out"
root=$(echo "$out" | sed -n 's/^vorkel-try: the X-Plane folder is kept: //p')
[ -n "$root" ] && grep -qx "port_1 =" "$root/Resources/plugins/vorkel.ini" ||
    fail "empty port line: $(cat "$root/Resources/plugins/vorkel.ini")"
rm -rf "$root"

# The kept folder: the file with its port lines pointed at the panels, every
# other line as it was, and the plug-in where X-Plane keeps it.
printf 'timeout 8000\nexpect sim not found: dataref sim/test/speeed\n' >"$work/short.txt"
out=$("$try" "$tests/two_panels.ini" --xplane "$tests/xplane" --keep --script "$work/short.txt" 2>&1); rc=$?
[ $rc -eq 0 ] || fail "kept run: exit $rc: $out"
root=$(echo "$out" | sed -n 's/^vorkel-try: the X-Plane folder is kept: //p')
[ -n "$root" ] && [ -d "$root" ] || fail "kept run: no folder named: $out"
ini="$root/Resources/plugins/vorkel.ini"
[ -e "$root/Resources/plugins/vorkel/64/lin.xpl" ] || fail "kept run: no plug-in in $root"
grep -qx "port_0 = $root/port_0" "$ini" && grep -qx "port_2 = $root/port_2" "$ini" ||
    fail "kept run: ports not pointed at the panels: $(cat "$ini")"
[ "$(grep -v '^port_' "$ini")" = "$(grep -v '^port_' "$tests/two_panels.ini")" ] ||
    fail "kept run: other lines changed"
rm -rf "$root"

out=$("$try" "$tests/two_panels.ini" --xplane "$tests/xplane" --all-lines --script "$tests/two_panels.txt" 2>&1); rc=$?
[ $rc -eq 0 ] || fail "with X-Plane's lists: exit $rc: $out"
echo "$out" | grep -q "simulated: dataref sim/test/speeed" && fail "a name X-Plane lacks was simulated: $out"

# As strict as X-Plane: with its lists a write to a dataref it does not let
# plug-ins write is refused, as is a write of a type the dataref has not, and
# an expect that needs the write fails as it would in the simulator.
printf '[serial]\nport_0 = ttyACM0\n[Key1]\nmode = dataref\ndataref = sim/test/alt\ntype = float\n1 = 1\n0 = 0\n[Key2]\nmode = dataref\ndataref = sim/test/speed\ntype = int\n1 = 1\n0 = 0\n[LED1]\nmode = datarefPoll\ndataref = sim/test/speed\ntype = float\npos = 0\n' >"$work/refused.ini"
printf 'timeout 8000\nexpect sim vorkel-try: sim/test/alt is not writable in X-Plane: the writes of its keys are refused\nexpect lamp 0 off\npress 2\nexpect sim set sim/test/speed = 1 (refused: sim/test/speed is float)\npress 1\nexpect sim set sim/test/alt = 1 (refused: not writable)\ntimeout 1000\nexpect lamp 0 on\n' >"$work/refused.txt"
out=$("$try" "$work/refused.ini" --xplane "$tests/xplane" --script "$work/refused.txt" 2>&1); rc=$?
[ $rc -eq 1 ] && echo "$out" | grep -q "^ok: expect sim set sim/test/alt = 1 (refused: not writable)" &&
    echo "$out" | grep -q "^FAILED: expect lamp 0 on" || fail "refused writes: exit $rc: $out"

# The reload key and the menu read the user's own file as it was last saved,
# copied in again with its ports pointed at the panels; a name new to it is
# simulated. Each save binds one key more, so that each load's own line can
# be told from the one before: a key press and the menu reach the plug-in by
# different ways (the panel's port, the host's input), and the press is only
# sent once the menu's load has said it read the new file.
user_ini() {
    printf '[serial]\nport_0 = ttyACM0\n[operation]\nreload_key = 9\n[Key1]\nmode = command\ncommand = sim/test/%s\n' "$1"
    k=2
    while [ $k -le "$2" ]; do
        printf '[Key%d]\nmode = command\ncommand = sim/test/other\n' $k
        k=$((k + 1))
    done
}
user_ini first 1 >"$work/user.ini"
cat >"$work/reload.txt" <<END
timeout 8000
expect lamp 0 unbound
press 1
release 1
expect sim command end sim/test/first
expect sim vorkel-try: $work/user.ini was saved: copied in again with its ports pointed at the panels, for the plug-in's next reload (the keys and labels shown stay)
expect sim vorkel-try: simulated: command sim/test/second
press 9
release 9
press 1
release 1
expect sim command end sim/test/second
expect sim vorkel-try: simulated: command sim/test/third
sim menu
expect sim vorkel: read Resources/plugins/vorkel.ini: 3 bindings, 1 port; every name found
press 1
release 1
expect sim command end sim/test/third
END
"$try" "$work/user.ini" --all-lines --script "$work/reload.txt" >"$work/reload.out" 2>&1 &
pid=$!
background="$background $pid"
# Each step waits for the script's line or for vorkel-try's end: the script's
# own timeouts bound every wait, and a count of our own would race them.
until grep -qs "^ok: expect sim command end sim/test/first" "$work/reload.out"; do
    kill -0 $pid 2>/dev/null || fail "reload: no first command: $(cat "$work/reload.out")"
    sleep 0.05
done
# As editors save: a new file renamed over the old one.
user_ini second 2 >"$work/user.new" && mv "$work/user.new" "$work/user.ini"
until grep -qs "^ok: expect sim command end sim/test/second" "$work/reload.out"; do
    kill -0 $pid 2>/dev/null || fail "reload: no second command: $(cat "$work/reload.out")"
    sleep 0.05
done
# As other editors save: the same file written anew.
user_ini third 3 >"$work/user.new" && cat "$work/user.new" >"$work/user.ini"
wait $pid; rc=$?
background=""
[ $rc -eq 0 ] || fail "reload after a save: exit $rc: $(cat "$work/reload.out")"

# Two displays on one module, each checked alone by its section's name; the
# panel names them by their label, or by the section; a step against the way
# its key's loop goes is refused before anything is sent.
printf '[serial]\nport_0 = ttyACM0\n[IND2]\nmode = datarefPoll\ndataref = sim/test/crs\ndevadr = 1\npos = 0\nlen = 3\n[IND3]\nmode = datarefPoll\nlabel = IAS\ndataref = sim/test/ias\ndevadr = 1\npos = 5\nlen = 3\n[Key1]\nmode = loop\ndataref = sim/test/crs\nlabel = course\nmin = 0\nmax = 359\nincrement = -1\n' >"$work/shared.ini"
printf 'sim/test/crs int 90\nsim/test/ias int 250\n' >"$work/shared.txt"
printf 'timeout 8000\nexpect display [IND3] 250\nexpect display [IND2] 90\nstep 1\nexpect display [IND2] 89\n' >"$work/shared-ok.txt"
out=$("$try" "$work/shared.ini" --datarefs "$work/shared.txt" --keep --script "$work/shared-ok.txt" 2>&1); rc=$?
[ $rc -eq 0 ] || fail "one entry beside its neighbour: exit $rc: $out"
# Quiet by default: the write shows, the menu's items, the two commands every
# step fires and the names simulated do not.
echo "$out" | grep -q "^sim: set sim/test/crs = 89" &&
    ! echo "$out" | grep -q "^sim: menu \|^sim: vorkel-try: simulated: \|^sim: command once sim/instruments/panel_bright_" ||
    fail "quiet by default: $out"
root=$(echo "$out" | sed -n 's/^vorkel-try: the X-Plane folder is kept: //p')
[ "$(cat "$root/port_0.labels")" = "$(printf 'display 1:0-2 [IND2]\ndisplay 1:5-7 [IND3] IAS')" ] &&
    grep -qx "a down 1 course -" "$root/port_0.keys" ||
    fail "labels: $(cat "$root/port_0.labels" "$root/port_0.keys")"
rm -rf "$root"
printf 'step 1 up\n' >"$work/shared-up.txt"
out=$("$try" "$work/shared.ini" --datarefs "$work/shared.txt" --script "$work/shared-up.txt" 2>&1); rc=$?
[ $rc -eq 2 ] && echo "$out" | grep -qF "script line 1: port_0: step 1 up: the key map steps key 1 down (course -)" &&
    ! echo "$out" | grep -q "^sent" || fail "step against its key: exit $rc: $out"

# A command key with acceleration is an encoder: its keyboard key sends a
# step frame, which fires the command once (a fast_factor of 1 counts every
# step as one, however fast they come), in either direction a script names;
# a command key without it is a button, pressed and released.
printf '[serial]\nport_0 = ttyACM0\n[Key16]\nmode = command\ncommand = sim/test/hdg_up\nlabel = heading +\nfast_rate = 5\nfast_factor = 1\n[Key5]\nmode = command\ncommand = sim/test/push\n' >"$work/encoder.ini"
printf 'timeout 8000\nexpect lamp 0 unbound\nstep 16 up\nexpect sim command once sim/test/hdg_up\nstep 16 down\nexpect sim command once sim/test/hdg_up\npress 5\nrelease 5\nexpect sim command end sim/test/push\n' >"$work/encoder.txt"
out=$("$try" "$work/encoder.ini" --keep --script "$work/encoder.txt" 2>&1); rc=$?
root=$(echo "$out" | sed -n 's/^vorkel-try: the X-Plane folder is kept: //p')
[ $rc -eq 0 ] && grep -qx "a step 16 heading +" "$root/port_0.keys" && grep -qx "b tap 5 \[Key5\]" "$root/port_0.keys" &&
    echo "$out" | grep -q "^sent {110} step up key 16" && echo "$out" | grep -q "^sent {210} step down key 16" &&
    [ "$(echo "$out" | grep -c "^sim: command once sim/test/hdg_up$")" -eq 2 ] &&
    ! echo "$out" | grep -q "command begin sim/test/hdg_up" ||
    fail "command encoder: exit $rc: $out $(cat "$root/port_0.keys")"
rm -rf "$root"

# An analog input gets a key pair that moves it a tenth of its travel, and
# its dataref is simulated: the lever's end lights the lamp that shows it.
printf '[serial]\nport_0 = ttyACM0\n[Analog3]\nmode = analog\nlabel = throttle\ndataref = sim/test/thr\ntype = float\n[LED1]\nmode = datarefPoll\ndataref = sim/test/thr\ntype = float\npos = 0\n' >"$work/analog.ini"
printf 'timeout 8000\nexpect lamp 0 off\nanalog 3 4095\nexpect sim set sim/test/thr = 1\nexpect lamp 0 on\n' >"$work/analog.txt"
out=$("$try" "$work/analog.ini" --keep --script "$work/analog.txt" 2>&1); rc=$?
root=$(echo "$out" | sed -n 's/^vorkel-try: the X-Plane folder is kept: //p')
[ $rc -eq 0 ] && grep -qx "a analog-down 3 409 throttle -" "$root/port_0.keys" &&
    grep -qx "b analog-up 3 409 throttle +" "$root/port_0.keys" ||
    fail "analog keys: exit $rc: $out $(cat "$root/port_0.keys")"
rm -rf "$root"

mkdir "$work/aircraft"
cp "$tests/two_panels.ini" "$work/aircraft/vorkel.ini"
out=$("$try" "$work/aircraft" --all-lines --script "$tests/own_names.txt" 2>&1); rc=$?
[ $rc -eq 0 ] || fail "without X-Plane's lists, given a folder: exit $rc: $out"
echo "$out" | grep -q "not found:" && fail "a name was not simulated: $out"
# An aircraft's file in an X-Plane folder runs after the common file there,
# as the plug-in reads it: its ports come from the common file, and with
# common_boards = on the common file's board on port 0 as well. Alone, it
# says what it needs; given the common file, it runs as in place.
mkdir -p "$work/xp/Resources/plugins" "$work/xp/Aircraft/A"
printf '[serial]\nport_0 = ttyACM0\nport_1 = ttyACM1\n[device]\nport = 0\n[Key1]\nmode = command\ncommand = sim/test/common_key\n' >"$work/xp/Resources/plugins/vorkel.ini"
printf '[operation]\ncommon_boards = on\n[device]\nport = 1\n[Key2]\nmode = command\ncommand = sim/test/own_key\n' >"$work/xp/Aircraft/A/vorkel.ini"
cat >"$work/aircraft.txt" <<END
timeout 8000
expect sim vorkel-try: read after the common file $work/xp/Resources/plugins/vorkel.ini, as the plug-in reads an aircraft's file: ports 0, 1 named there; common_boards = on: its 1 binding for port 0 kept
expect sim vorkel: read Aircraft/A/vorkel.ini, with Resources/plugins/vorkel.ini for port 0: 2 bindings, 2 ports; every name found
panel port_0
expect lamp 0 unbound
press 1
release 1
expect sim command end sim/test/common_key
panel port_1
expect lamp 0 unbound
press 2
release 2
expect sim command end sim/test/own_key
END
out=$("$try" "$work/xp/Aircraft/A" --script "$work/aircraft.txt" 2>&1); rc=$?
[ $rc -eq 0 ] || fail "aircraft's file in an X-Plane folder: exit $rc: $out"
mkdir "$work/B"
cp "$work/xp/Aircraft/A/vorkel.ini" "$work/B/vorkel.ini"
out=$("$try" "$work/B/vorkel.ini" --script "$work/aircraft.txt" 2>&1); rc=$?
[ $rc -eq 2 ] && [ "$(echo "$out" | wc -l)" -eq 1 ] &&
    echo "$out" | grep -qF "names no port in [serial]: an aircraft's file takes its ports from the common file, Resources/plugins/vorkel.ini, and no X-Plane folder holds it: run it where it lies in the X-Plane folder, or give --common FILE or --xplane DIR" ||
    fail "lone aircraft's file: exit $rc: $out"
sed -e "s|$work/xp/Resources/plugins/vorkel.ini,|$work/common.ini,|" -e "s|Aircraft/A/|Aircraft/B/|" \
    "$work/aircraft.txt" >"$work/lone.txt"
cp "$work/xp/Resources/plugins/vorkel.ini" "$work/common.ini"
out=$("$try" "$work/B" --common "$work/common.ini" --script "$work/lone.txt" 2>&1); rc=$?
[ $rc -eq 0 ] || fail "lone aircraft's file with --common: exit $rc: $out"

# Two aircraft sharing three boards, switched while the panels run: a
# starter held at the switch is ended once, and begun again once the board,
# asked for its switches after the load, says it is still held; the shared
# engine board works the same after it, the autopilot board follows each
# aircraft's own file.
# The common file's own names are simulated too, so its load at start finds
# every name.
mkdir "$work/cockpit"
cp -r "$tests/../../../examples/shared-boards/." "$work/cockpit/"
cat >"$work/switch.txt" <<END
timeout 8000
expect sim-seen vorkel: read Resources/plugins/vorkel.ini: 10 bindings, 4 ports; every name found
panel port_1
expect lamp 0 unbound
press 1
expect sim command begin sim/starters/engage_starter_1
sim plane-loaded Aircraft/B737-B
expect sim command end sim/starters/engage_starter_1
expect sim vorkel: read Aircraft/B737-B/vorkel.ini, with Resources/plugins/vorkel.ini for ports 0, 1, 2: 10 bindings, 4 ports; every name found
expect sim command begin sim/starters/engage_starter_1
release 1
expect sim command end sim/starters/engage_starter_1
press 2
release 2
expect sim command end sim/starters/engage_starter_2
panel port_3
step 16
expect sim set sim/cockpit/radios/nav1_obs_degm = 5
expect display [IND1] 5
sim plane-loaded Aircraft/B737-A
expect sim vorkel: read Aircraft/B737-A/vorkel.ini, with Resources/plugins/vorkel.ini for ports 0, 1, 2: 10 bindings, 4 ports; every name found
step 16
expect sim set laminar/B738/autopilot/mcp_hdg_dial = 1
END
out=$("$try" "$work/cockpit/Aircraft/B737-A" "$work/cockpit/Aircraft/B737-B" --script "$work/switch.txt" 2>&1); rc=$?
[ $rc -eq 0 ] && [ "$(echo "$out" | grep -c "^sim: command begin sim/starters/engage_starter_1$")" -eq 2 ] &&
    [ "$(echo "$out" | grep -c "^sim: command end sim/starters/engage_starter_1$")" -eq 2 ] ||
    fail "two aircraft switched: exit $rc: $out"

# The live screen of the four-board cockpit in an 80x24 terminal, read as
# text: the keys of the board in focus and the simulator side's lines are
# there; Tab moves the keyboard to the next board, whose keys then show.
if command -v tmux >/dev/null 2>&1; then
    tm() { tmux -S "$work/tmux.socket" -f /dev/null "$@"; }
    # Waits until one screen shows each of the given texts.
    screen_shows() {
        i=0
        while :; do
            tm capture-pane -p -t try >"$work/screen.txt" 2>/dev/null
            all=1
            for text in "$@"; do grep -qF -- "$text" "$work/screen.txt" || all=0; done
            [ $all -eq 1 ] && return 0
            i=$((i + 1))
            [ $i -lt 400 ] || return 1
            sleep 0.05
        done
    }
    tm new-session -d -s try -x 80 -y 24 "'$try' '$work/cockpit/Aircraft/B737-A'" ||
        fail "80x24: tmux did not start"
    screen_shows "Keys of port_0 (Tab: next panel" "a tap Key1 gear lever" "In the simulator:" \
        "vorkel: read Aircraft/B737-A/vorkel.ini, with Resources/plugins/vorkel.ini" \
        "port_3: device " "[IND1]" || { tm kill-server; fail "80x24: $(cat "$work/screen.txt")"; }
    [ "$(wc -l <"$work/screen.txt")" -le 24 ] || fail "80x24: more rows than the terminal's"
    tm send-keys -t try Tab
    screen_shows "Keys of port_1 (Tab: next panel" "a tap Key1 starter 1" "b tap Key2 starter 2" \
        "In the simulator:" || { tm kill-server; fail "80x24 after Tab: $(cat "$work/screen.txt")"; }
    tm send-keys -t try Tab Tab
    screen_shows "Keys of port_3 (Tab: next panel" "a up Key16 heading +  " "b down Key17 heading -" ||
        { tm kill-server; fail "80x24, port_3: $(cat "$work/screen.txt")"; }
    tm send-keys -t try q
    i=0
    while tm has-session -t try 2>/dev/null; do
        i=$((i + 1))
        [ $i -lt 400 ] || { tm kill-server; fail "80x24: q did not end it"; }
        sleep 0.05
    done
    tm kill-server 2>/dev/null
fi

# A stop asked of vorkel-try reaches the panel and the host, and the folder
# goes with them.
printf 'wait 60000\n' >"$work/long.txt"
"$try" "$tests/two_panels.ini" --script "$work/long.txt" >"$work/long.out" 2>&1 &
pid=$!
background="$background $pid"
i=0
until grep -qs "in /tmp/vorkel-try-" "$work/long.out"; do
    i=$((i + 1))
    [ $i -lt 200 ] || fail "long run: no start: $(cat "$work/long.out")"
    sleep 0.05
done
root=$(sed -n 's/.* panels, in \(\/tmp\/vorkel-try-[^ ]*\)$/\1/p' "$work/long.out")
kill -TERM $pid
wait $pid
background=""
[ -n "$root" ] && [ ! -e "$root" ] || fail "long run: folder '$root' left: $(cat "$work/long.out")"

# A cockpit of four boards, each panel in a terminal of its own: --apart
# starts the simulator alone and prints each board's panel command, whose
# panel follows the simulator's lines in a growing file and writes its
# commands to a named pipe. Each board's panel is started as printed, one
# after the other, and acts on its own board.
"$try" --apart "$work/cockpit/Aircraft/B737-A" >"$work/apart.out" 2>&1 &
pid=$!
background="$background $pid"
i=0
until grep -q "^vorkel-try: Ctrl-C ends the simulator" "$work/apart.out"; do
    i=$((i + 1))
    [ $i -lt 400 ] || fail "apart: no panel commands: $(cat "$work/apart.out")"
    sleep 0.05
done
root=$(sed -n 's/.*: the simulator runs in \(\/tmp\/vorkel-try-[^;]*\);.*/\1/p' "$work/apart.out")
[ "$(grep -c -e "--side $root/host.log --sim-input $root/to-host$" "$work/apart.out")" -eq 4 ] ||
    fail "apart: not four panel commands: $(cat "$work/apart.out")"
board() {
    grep -e "--link $root/port_$1 " "$work/apart.out"
}
# Each waits for the plug-in to open its port: keys sent before are not read.
printf 'timeout 8000\nexpect open\npress 1\nexpect sim command begin sim/starters/engage_starter_1\nrelease 1\nexpect sim command end sim/starters/engage_starter_1\n' >"$work/board1.txt"
out=$(eval "$(board 1) --script $work/board1.txt" 2>&1) || fail "apart: engine board: $out"
printf 'timeout 8000\nexpect open\nstep 16\nexpect sim set laminar/B738/autopilot/mcp_hdg_dial = 1\nsim menu\nexpect sim vorkel: read Aircraft/B737-A/vorkel.ini, with Resources/plugins/vorkel.ini for ports 0, 1, 2: 10 bindings, 4 ports; every name found\n' >"$work/board3.txt"
out=$(eval "$(board 3) --script $work/board3.txt" 2>&1) || fail "apart: autopilot board: $out"
kill -TERM $pid
wait $pid || fail "apart: exit $?: $(cat "$work/apart.out")"
background=""
[ -n "$root" ] && [ ! -e "$root" ] || fail "apart: folder '$root' left"

if [ -n "$cmake" ]; then
    "$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
        fail "install: $(cat "$work/install.log")"
    for tool in vorkel-try vorkel-host vorkel-panel vorkel-check; do
        [ -x "$work/prefix/bin/$tool" ] || fail "install: no bin/$tool"
    done
    out=$("$work/prefix/bin/vorkel-try" "$tests/two_panels.ini" --all-lines --script "$tests/own_names.txt" 2>&1); rc=$?
    [ $rc -eq 0 ] || fail "installed vorkel-try: exit $rc: $out"
fi
echo "vorkel-try ok"
