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

# One run at a time per root: other checkouts on this machine share it.
mkdir -p "$(dirname "$root")"
exec 9>"$root.lock"
flock 9

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs a command inside a root with a clean environment.
in_root() {
    dir=$1
    shift
    chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C \
        DEBIAN_FRONTEND=noninteractive "$@"
}

# A folder is only ever removed when nothing is mounted below it.
remove_tree() {
    if awk -v d="$1/" 'index($2 "/", d) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
        echo "make dist: something is mounted below $1; unmount it first" >&2
        exit 1
    fi
    rm -rf --one-file-system "$1"
}

# The first Debian archive (a URI ending in /debian, a suite without a dash)
# in this machine's apt sources, one-line or deb822.
mirror_from_sources() {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        awk '$1 == "deb" {
                 i = 2
                 if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
                 if ($i ~ /\/debian\/?$/ && $(i + 1) !~ /-/) { print $i; exit }
             }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'function flush() {
                 if (types ~ /(^| )deb( |$)/ && enabled !~ /^(no|false)$/)
                     for (i = 1; i <= nu; i++)
                         if (uri[i] ~ /\/debian\/?$/ && suites ~ /(^| )[a-z]+( |$)/) { print uri[i]; exit }
                 types = ""; suites = ""; enabled = ""; nu = 0
             }
             /^[ \t]*#/ { next }
             /^[ \t]*$/ { flush(); next }
             tolower($1) == "types:" { $1 = ""; types = $0 }
             tolower($1) == "suites:" { $1 = ""; suites = $0 }
             tolower($1) == "enabled:" { enabled = tolower($2) }
             tolower($1) == "uris:" { for (i = 2; i <= NF; i++) uri[++nu] = $i }
             END { flush() }' "$f"
    done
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
# The example's simulated datarefs, for vorkel-try --datarefs.
mkdir -p "$pkg/vorkel/examples"
cp "$work/src/examples/datarefs.txt" "$pkg/vorkel/examples/"
[ -f "$pkg/vorkel/64/lin.xpl" ] || { echo "make dist: the install has no vorkel/64/lin.xpl" >&2; exit 1; }
cp "$tmp/win-stage/Resources/plugins/vorkel/64/win.xpl" "$pkg/vorkel/64/win.xpl"
cp "$tmp/win-stage/bin/"*.exe "$pkg/vorkel/bin/"
tools=$(cd "$pkg/vorkel" && find bin -type f ! -name '*.exe' 2>/dev/null | sort | sed 's/^/    vorkel\//')
windows_tools=$(cd "$pkg/vorkel" && find bin -type f -name '*.exe' | sort | sed 's/^/    vorkel\//')
cat >"$pkg/vorkel/INSTALL.txt" <<EOF
vorkel $version: USB CDC I/O hub for X-Plane 11 and 12, for Linux and Windows
Plug-ins for 64-bit Windows and for 64-bit Linux with GNU C library 2.31
or later (Debian 11, Ubuntu 20.04 and later).

Install
1. Unpack this archive into X-Plane/Resources/plugins/ (on Windows, e.g.
   C:\X-Plane 12\Resources\plugins\). It holds:
    vorkel/64/lin.xpl       the plug-in for Linux
    vorkel/64/win.xpl       the plug-in for Windows
    vorkel.ini.example      an example configuration
    vorkel/examples/datarefs.txt  datarefs and rules that vorkel-try simulates
                            for it (vorkel-try --datarefs FILE)
    vorkel/INSTALL.txt      this file
   and the tools (Linux programs, run in a terminal):
$tools
   and for Windows (run in a Command Prompt):
$windows_tools
2. Copy vorkel.ini.example to vorkel.ini in the same folder
   (Resources/plugins/) and edit it for your panels. An aircraft may have a
   vorkel.ini of its own in its folder, read when the aircraft loads.
3. Check it, from the X-Plane folder; --xplane . checks its dataref and
   command names against X-Plane's own lists as well:
    Resources/plugins/vorkel/bin/vorkel-check --xplane . Resources/plugins/vorkel.ini
   and try it without X-Plane, on virtual panels in this terminal (q quits):
    Resources/plugins/vorkel/bin/vorkel-try --xplane . Resources/plugins/vorkel.ini
4. On Linux, the user X-Plane runs as needs access to the serial devices
   (usually membership of the dialout group).

On Windows
vorkel-check.exe is the one tool for Windows; vorkel-try, vorkel-panel and
vorkel-host are Linux programs only. A panel's port is named as Windows names
it, e.g. "port_0 = COM3". To find that name, open the Device Manager (right
click on the Start button, "Device Manager"), open "Ports (COM & LPT)" and
plug the panel in: its line appears, e.g. "USB Serial Device (COM3)", and the
name in brackets is the one to write; "vorkel-check.exe --ports" lists the
same ports with their USB ids. Check the file from the X-Plane folder:
    cd "C:\X-Plane 12"
    Resources\plugins\vorkel\bin\vorkel-check.exe --ports --xplane . Resources\plugins\vorkel.ini The plug-in writes its lines for
X-Plane to Log.txt in the X-Plane folder (e.g. C:\X-Plane 12\Log.txt), and
its own log, when it is on, to Resources\plugins\vorkel.log.

The log
With "log = on" in the [mode] section of vorkel.ini, the plug-in writes what
it does to Resources/plugins/vorkel.log, started afresh each time X-Plane
starts. A port that cannot be opened (and why), a panel that is lost or
comes back, and a vorkel.ini that is nowhere to be found are always written
to X-Plane's own Log.txt in the X-Plane folder, each line starting with
"vorkel: ". If the plug-in does not appear in X-Plane's Plugins menu at all,
X-Plane says why in Log.txt too.
EOF

mkdir -p "$out"
archive=$out/vorkel-$version-linux-windows.zip
# Zipped by the root's CMake, so the machine itself needs none.
in_root "$root" sh -c 'cd /vorkel/pkg && cmake -E tar cf ../vorkel.zip --format=zip -- *'
mv "$work/vorkel.zip" "$archive"
echo "dist: $archive"
