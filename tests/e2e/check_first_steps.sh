#!/bin/sh
# A builder's first steps, run as the documents write them: the commands of
# the archive's INSTALL.txt (its lines that start with "    $ ") and of the
# README's ```sh blocks, each set in order in one shell, on a fresh home
# folder with an empty X-Plane folder in it and the archive in ~/Downloads.
# Lines with sudo change the machine and are left out. The X-Plane folder
# holds a small DataRefs.txt and Commands.txt with the example's names, so
# `vorkel-check --xplane .` must find nothing to warn about. Without a
# terminal, vorkel-try takes its script from standard input: the commands
# get one that checks what the example's panel shows.
# usage: check_first_steps.sh ARCHIVE README XPLANE_FIXTURE
set -eu
archive=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
readme=$2
fixture=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# With --xplane and no --datarefs every value is 0: the heading shows 000.
printf 'timeout 8000\nexpect display 1 000\nexpect lamp 0 off\n' >"$work/panel-script.txt"

# Runs the commands in FILE on a fresh home, then checks what they left.
run_steps() {
    name=$1
    commands=$2
    [ -s "$commands" ] || fail "$name has no commands to run"
    home=$work/home-$name
    xplane="$home/X-Plane 12"
    mkdir -p "$home/Downloads" "$xplane/Resources/plugins"
    cp "$archive" "$home/Downloads/"
    cp "$fixture/Resources/plugins/DataRefs.txt" "$fixture/Resources/plugins/Commands.txt" \
        "$xplane/Resources/plugins/"
    echo "$name: running $(wc -l <"$commands") commands"
    (cd "$home" && HOME=$home USER=builder sh -eux "$commands" <"$work/panel-script.txt") \
        >"$work/$name.log" 2>&1 || {
        cat "$work/$name.log"
        fail "$name: a command failed (its output above)"
    }
    for f in vorkel/64/lin.xpl vorkel/64/win.xpl vorkel.ini vorkel/bin/vorkel-check; do
        [ -f "$xplane/Resources/plugins/$f" ] || { cat "$work/$name.log"; fail "$name: no Resources/plugins/$f"; }
    done
    grep -Eq "^(no|0) warnings$" "$work/$name.log" || { cat "$work/$name.log"; fail "$name: vorkel-check did not run clean"; }
    grep -q "^ok: expect display 1 000" "$work/$name.log" || { cat "$work/$name.log"; fail "$name: vorkel-try did not run"; }
    echo "$name: ok"
}

unzip -p "$archive" vorkel/INSTALL.txt >"$work/INSTALL.txt"
sed -n 's/^    \$ //p' "$work/INSTALL.txt" | grep -v sudo >"$work/install-commands.sh" || true
run_steps INSTALL.txt "$work/install-commands.sh"

awk '/^```sh$/ { on = 1; next } /^```/ { on = 0 } on' "$readme" | grep -v sudo >"$work/readme-commands.sh" || true
run_steps README "$work/readme-commands.sh"
echo "first steps ok"
