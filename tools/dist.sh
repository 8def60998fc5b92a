#!/bin/sh
# `make dist`: the release archive OUT_DIR/vorkel-<version>-linux-windows.zip (default
# OUT_DIR: dist/ of the checkout), unpacked by users into
# X-Plane/Resources/plugins/.
#
# The Linux side is built inside a Debian 11 root (C library 2.31, GCC 10,
# CMake 3.18), so that lin.xpl loads on every system with that C library or a
# later one. The Windows side (win.xpl) is cross-compiled on this machine with
# its own Debian MinGW-w64: a Windows binary takes nothing from the build
# system's C library, so it needs no old root. The root is made once with debootstrap from the Debian mirror
# this machine's apt sources use, kept outside the checkout, and made again
# when its package list (tools/dist-packages) changes or it is broken. The
# archive holds what `cmake --install` of that build installs: the plug-in
# tree as it lands in Resources/plugins/, and every other installed file
# (the tools under bin/) inside the plug-in's folder, vorkel/.
#
# usage: dist.sh [OUT_DIR [CMAKE_OPTION...]]   (e.g. -DVORKEL_WERROR=ON)
# VORKEL_DIST_ROOT    the Debian 11 root (default /var/cache/vorkel-dist/bullseye)
# VORKEL_DIST_MIRROR  the Debian mirror (default: from /etc/apt/sources.list*)
# JOBS                parallel build jobs (default 6)
set -eu

src=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$src/dist}
[ $# -eq 0 ] || shift
cmake_options="$*"
root=${VORKEL_DIST_ROOT:-/var/cache/vorkel-dist/bullseye}
suite=bullseye
jobs=${JOBS:-6}
packages=$(sed 's/#.*//' "$src/tools/dist-packages" | tr -s ' \t\n' '\n' | sed '/^$/d' | sort -u | tr '\n' ' ')
# The stamp names the suite and the package list the root was made with.
stamp=$(printf '%s\n%s\n' "$suite" "$packages" | sha256sum | cut -d' ' -f1)

if [ "$(id -u)" -ne 0 ]; then
    echo "make dist needs root: it makes and enters a Debian 11 root ($root) with debootstrap and chroot" >&2
    exit 1
fi
case $root in
    /*/*) ;;
    *) echo "make dist: VORKEL_DIST_ROOT must be an absolute folder below /, not '$root'" >&2; exit 1 ;;
esac
sh "$src/tools/install-deps.sh" dist
me="make dist"
. "$src/tools/debian-root.sh"

# One run at a time per root: other checkouts on this machine share it.
mkdir -p "$(dirname "$root")"
exec 9>"$root.lock"
flock 9

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# What the tools leave in TMPDIR (MinGW's dlltool leaves files of its own)
# goes with the rest.
export TMPDIR="$tmp"
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs a command inside a root with a clean environment.
in_root() {
    dir=$1
    shift
    chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C \
        DEBIAN_FRONTEND=noninteractive "$@"
}

root_ok() {
    [ -f "$root/.vorkel-dist-stamp" ] && [ "$(cat "$root/.vorkel-dist-stamp")" = "$stamp" ] || return 1
    grep -q '^VERSION_ID="11"' "$root/etc/os-release" 2>/dev/null || return 1
    # shellcheck disable=SC2086,SC2016
    status=$(in_root "$root" dpkg-query -W -f='${db:Status-Abbrev}\n' $packages 2>/dev/null) || return 1
    ! printf '%s\n' "$status" | grep -qv '^ii' || return 1
    in_root "$root" sh -c 'cmake --version && c++ --version' >/dev/null 2>&1
}

make_root() {
    mirror=${VORKEL_DIST_MIRROR:-$(mirror_from_sources | head -n 1)}
    if [ -z "$mirror" ]; then
        echo "make dist: no Debian mirror in /etc/apt/sources.list*; set VORKEL_DIST_MIRROR" >&2
        exit 1
    fi
    echo "dist: making the Debian 11 root $root"
    new=$root.new
    remove_tree "$new"
    debootstrap --variant=minbase "$suite" "$new" "$mirror" >"$tmp/debootstrap.log" 2>&1 || {
        tail -n 20 "$tmp/debootstrap.log" >&2
        echo "make dist: debootstrap of $suite failed (log above)" >&2
        exit 1
    }
    cp /etc/resolv.conf "$new/etc/resolv.conf"
    # shellcheck disable=SC2086
    in_root "$new" sh -c "apt-get update -qq && apt-get install -y -qq --no-install-recommends $packages \
        && apt-get clean" >"$tmp/apt.log" 2>&1 || {
        tail -n 20 "$tmp/apt.log" >&2
        echo "make dist: installing the root's packages failed (log above)" >&2
        exit 1
    }
    echo "$stamp" >"$new/.vorkel-dist-stamp"
    remove_tree "$root"
    mv "$new" "$root"
}

if root_ok; then
    echo "dist: reusing the Debian 11 root $root"
else
    make_root
    root_ok || { echo "make dist: the new root $root does not work" >&2; exit 1; }
fi

# The sources, copied in fresh (no mounts to undo), built and installed.
work=$root/vorkel
remove_tree "$work"
mkdir -p "$work/src"
(cd "$src" && tar --exclude=./.git --exclude='./build*' --exclude=./dist -cf - .) | tar -C "$work/src" -xf -
# The tools carry their own C++ runtime, as the plug-in does, so they need
# only the C library (and what they link besides, e.g. ncurses).
in_root "$root" sh -c "cd /vorkel \
    && cmake -S src -B build -DVORKEL_RELEASE_ONLY=ON -DCMAKE_BUILD_TYPE=Release $cmake_options \
        '-DCMAKE_EXE_LINKER_FLAGS=-static-libstdc++ -static-libgcc' >/dev/null \
    && cmake --build build -j$jobs >/dev/null \
    && cmake --install build --prefix /vorkel/stage --strip >/dev/null"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/build/CMakeCache.txt")
[ -n "$version" ] || { echo "make dist: no version in the build" >&2; exit 1; }

# The Windows side, from the same copy of the sources, with the C++ runtime,
# libgcc and winpthread inside each binary.
# shellcheck disable=SC2086
{ cmake -S "$work/src" -B "$tmp/win" -DCMAKE_TOOLCHAIN_FILE="$work/src/cmake/mingw-w64-x86_64.cmake" \
      -DVORKEL_RELEASE_ONLY=ON -DCMAKE_BUILD_TYPE=Release $cmake_options \
    && cmake --build "$tmp/win" -j"$jobs" \
    && cmake --install "$tmp/win" --prefix "$tmp/win-stage" --strip; } >"$tmp/win.log" 2>&1 || {
    tail -n 20 "$tmp/win.log" >&2
    echo "make dist: the Windows build failed (log above)" >&2
    exit 1
}

# The archive's tree: Resources/plugins/ of the install is its top.
stage=$work/stage
pkg=$work/pkg
mkdir -p "$pkg"
for entry in "$stage"/* "$stage"/Resources/*; do
    case ${entry#"$stage"/} in
        Resources | Resources/plugins) ;;
        Resources/*) echo "make dist: $entry is installed outside Resources/plugins/" >&2; exit 1 ;;
        *) mkdir -p "$pkg/vorkel" && cp -a "$entry" "$pkg/vorkel/" ;;
    esac
done
cp -a "$stage/Resources/plugins/." "$pkg/"
# The example's simulated datarefs, its scripted tour and its keyboard keys,
# for vorkel-try.
mkdir -p "$pkg/vorkel/examples"
for f in datarefs.txt tour.txt panel-keys.txt; do
    cp "$work/src/examples/$f" "$pkg/vorkel/examples/"
done
[ -f "$pkg/vorkel/64/lin.xpl" ] || { echo "make dist: the install has no vorkel/64/lin.xpl" >&2; exit 1; }
cp "$tmp/win-stage/Resources/plugins/vorkel/64/win.xpl" "$pkg/vorkel/64/win.xpl"
cp "$tmp/win-stage/bin/"*.exe "$pkg/vorkel/bin/"
tools=$(cd "$pkg/vorkel" && find bin -type f ! -name '*.exe' 2>/dev/null | sort | sed 's/^/    vorkel\//')
windows_tools=$(cd "$pkg/vorkel" && find bin -type f -name '*.exe' | sort | sed 's/^/    vorkel\//')
# The lines that start with "    $ " are commands that the release checks
# run as written (tests/e2e/check_first_steps.sh); keep them runnable.
cat >"$pkg/vorkel/INSTALL.txt" <<EOF
vorkel $version: USB CDC I/O hub for X-Plane 11 and 12, for Linux and Windows
Links up to eight home-cockpit panels (USB serial boards) to X-Plane: a key
on a panel fires a command or writes a dataref, and datarefs are shown on
the panels' seven-segment displays and lamps. One file, vorkel.ini, says
what does what. In X-Plane the plug-in is called "Orvane USB I/O hub".

Plug-ins for 64-bit Windows and for 64-bit Linux with GNU C library 2.31
or later (Debian 11, Ubuntu 20.04 and later). The tools are Linux programs,
but for vorkel-check.exe. On Linux, unpacking the archive needs unzip,
vorkel-try and vorkel-panel need libncurses6 and vorkel-check needs
libudev1 (most desktop systems have them; on Debian and Ubuntu:
"sudo apt install unzip libncurses6 libudev1").

vorkel/README.txt has all of it at more length: installing, your first
vorkel.ini, flying, what to do when nothing happens, the vorkel.ini
reference (every setting and binding) and the tools.

What is in this archive
    vorkel/64/lin.xpl       the plug-in for Linux
    vorkel/64/win.xpl       the plug-in for Windows
    vorkel.ini.example      an example configuration
    vorkel/examples/        for vorkel-try: datarefs.txt (the values and
                            rules it simulates for the example), tour.txt
                            (a scripted run of the example's panel) and
                            panel-keys.txt (keyboard keys for that panel)
    vorkel/INSTALL.txt      this file
    vorkel/README.txt       the README: these steps at more length, the
                            vorkel.ini reference and the tools
  and the tools (Linux programs, run in a terminal):
$tools
  and for Windows (run in a Command Prompt):
$windows_tools

Install on Linux
The lines starting with "\$" are commands for a terminal (type them without
the "\$"); change "\$HOME/X-Plane 12" to your X-Plane folder and
~/Downloads to where this archive is.
1. Unpack this archive into X-Plane's Resources/plugins/ folder:
    \$ cd "\$HOME/X-Plane 12/Resources/plugins"
    \$ unzip ~/Downloads/vorkel-*-linux-windows.zip
   The plug-in must end up as Resources/plugins/vorkel/64/lin.xpl, not in
   a folder of its own below plugins/.
2. Let yourself open serial ports: join the dialout group, then log out and
   in again (a new terminal is not enough). "id" then lists dialout.
    \$ sudo usermod -aG dialout \$USER
3. Make your vorkel.ini from the example, and check it: --xplane . also
   checks its dataref and command names against X-Plane's own lists.
    \$ cd "\$HOME/X-Plane 12"
    \$ cp Resources/plugins/vorkel.ini.example Resources/plugins/vorkel.ini
    \$ Resources/plugins/vorkel/bin/vorkel-check --xplane . Resources/plugins/vorkel.ini
   An aircraft may have a vorkel.ini of its own in its folder; when it is
   loaded, that one is read instead.
4. Name your panel's port. Plug the panel in and list the serial devices:
    \$ Resources/plugins/vorkel/bin/vorkel-check --ports
   Its stable name is in /dev/serial/by-id/ (it stays the same in another
   USB socket); write it in the [serial] section of vorkel.ini, e.g.
   "port_0 = /dev/serial/by-id/usb-Arduino_LLC_Arduino_Leonardo-if00".
   A board with USB of its own (Leonardo, Pro Micro, RP2040, STM32,
   Teensy) usually sends nothing until DTR is on: add "dtr_0 = on" (for
   port_0) to [serial]; the listing says which boards need it.
5. Try your file without X-Plane, on a virtual panel in this terminal
   (its keyboard keys are shown on the screen; q quits):
    \$ Resources/plugins/vorkel/bin/vorkel-try --xplane . Resources/plugins/vorkel.ini
   or watch the example's panel run through a scripted tour by itself:
    \$ Resources/plugins/vorkel/bin/vorkel-try --datarefs Resources/plugins/vorkel/examples/datarefs.txt --script Resources/plugins/vorkel/examples/tour.txt Resources/plugins/vorkel.ini.example
6. Start X-Plane. The plug-in's menu is Plugins > Orvane USB I/O hub; its
   item "Re-register all" reads vorkel.ini again after you edit it (the
   ports of [serial] are opened when the plug-in is enabled: after changing
   them, disable and enable it in the Plugin Admin). Below it, one item per
   port says how that port is, e.g. "Port 0: /dev/ttyACM0 connected", and
   one names the file the latest load read, with its bindings and the
   names X-Plane does not have. If the menu is there but nothing works,
   open Plugins > Plugin Admin: "Orvane USB I/O hub" must be enabled there
   (tick it).

Install on Windows
1. Unpack this archive into X-Plane's Resources\plugins\ folder, e.g.
   C:\X-Plane 12\Resources\plugins\, so that the plug-in is
   Resources\plugins\vorkel\64\win.xpl.
2. Copy vorkel.ini.example to vorkel.ini in the same folder and edit it.
3. A panel's port is named as Windows names it, e.g. "port_0 = COM3". To
   find that name, open the Device Manager (right click on the Start
   button, "Device Manager"), open "Ports (COM & LPT)" and plug the panel
   in: its line appears, e.g. "USB Serial Device (COM3)", and the name in
   brackets is the one to write. "vorkel-check.exe --ports" lists the same
   ports with their USB ids.
4. Check the file, in a Command Prompt, from the X-Plane folder (the lines
   starting with ">" are the commands):
    > cd /d "C:\X-Plane 12"
    > Resources\plugins\vorkel\bin\vorkel-check.exe --ports --xplane . Resources\plugins\vorkel.ini
5. Start X-Plane: as on Linux, step 6. The plug-in writes its lines for
   X-Plane to Log.txt in the X-Plane folder (e.g. C:\X-Plane 12\Log.txt),
   and its own log, when it is on, to Resources\plugins\vorkel.log.
vorkel-check.exe is the one tool for Windows; vorkel-try, vorkel-panel and
vorkel-host are Linux programs only.

When nothing happens
1. Look at the plug-in's menu, Plugins > Orvane USB I/O hub. Each port's
   item is checked when it is connected; otherwise it says what is wrong:
   - "no permission": join the dialout group and log out and in
     (Install on Linux, step 2);
   - "not found": the name in [serial] is not the panel's, or the panel
     is not plugged in; list the ports (step 4, or the Device Manager on
     Windows);
   - "busy": another program has the port open (a serial monitor, the
     Arduino IDE, vorkel-panel): close it;
   - "lost, trying again": the panel was unplugged or hung up;
   - a panel on the network: "connecting", "refused", "host not found",
     "no answer", "unreachable" or "not a valid address" (README.txt,
     "When nothing happens", says what each means);
   - "cannot be opened": Log.txt says why;
   - "closed": the plug-in is disabled; enable it in the Plugin Admin.
   A port that cannot be opened is tried again every second: plug the
   panel in, or fix the cause, and it is served within a second or so.
   "No vorkel.ini found": the file is not in Resources/plugins/ (nor in
   the aircraft's folder).
2. Look at Log.txt in the X-Plane folder: the plug-in's lines start with
   "vorkel: " (on Linux: grep vorkel: Log.txt). Each load says which file
   it read, how many bindings and ports it made and which names X-Plane
   does not have; each port why it cannot be opened (then "is open now"
   once it can), or that it was lost and "is back". A port that opens at
   once has no line.
3. No "vorkel: " line and no Plugins > Orvane USB I/O hub menu: X-Plane did
   not load the plug-in, and Log.txt says why near "vorkel". Check that
   the plug-in is at Resources/plugins/vorkel/64/lin.xpl (win.xpl on
   Windows) and that Plugins > Plugin Admin has it enabled.
4. Keys do nothing: switch on the plug-in's own log and the key log in
   vorkel.ini, "log = on" in [mode] and "keyinfo = on" in [debug], pick
   Plugins > Orvane USB I/O hub > Re-register all, and press the key.
   Resources/plugins/vorkel.log (started afresh each time X-Plane starts)
   then has a line such as "Port: 0 Key018 begin" for each key event. A
   line with another number or port than your [KeyN] and [device] port:
   change the file to it.
   No line at all: the board sends nothing the plug-in can read.
5. Watch the board itself, with X-Plane closed (a port serves one program
   at a time), e.g. for /dev/ttyACM0 (q quits):
    Resources/plugins/vorkel/bin/vorkel-panel --device /dev/ttyACM0
   Each key frame it sends is shown with the section it needs, e.g.
   "key {812}: press, [Key18]". Keys that show here but not in X-Plane
   come from a board that waits for DTR (vorkel-panel leaves DTR as Linux
   raises it, the plug-in holds it off unless told): add "dtr_0 = on".
   Nothing here either: the board's firmware or wiring, or a speed other
   than 115200.
6. Displays or lamps stay dark: run vorkel-try on the file (Install on
   Linux, step 5) to see what it should show, and vorkel-check --xplane .
   on it for names that X-Plane does not have.
EOF

# The README's parts for a builder: all of it before the part on building
# from the sources.
{ printf 'vorkel %s: the README, for cockpit builders (the sources hold the whole of it and docs/)\n\n' "$version"
  awk '/^## From the sources/ { exit } { print }' "$work/src/README.md"; } >"$pkg/vorkel/README.txt"
grep -q '^## The vorkel.ini reference' "$pkg/vorkel/README.txt" ||
    { echo "make dist: README.txt lacks the vorkel.ini reference" >&2; exit 1; }

mkdir -p "$out"
archive=$out/vorkel-$version-linux-windows.zip
# Zipped by the root's CMake, so the machine itself needs none.
in_root "$root" sh -c 'cd /vorkel/pkg && cmake -E tar cf ../vorkel.zip --format=zip -- *'
mv "$work/vorkel.zip" "$archive"
echo "dist: $archive"
