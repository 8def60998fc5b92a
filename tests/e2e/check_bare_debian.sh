#!/bin/sh
# The README's commands on a bare Debian 12, as a new user types them: a
# root made by debootstrap --variant=minbase (no make, no git, no LANG),
# the sources copied in, and as root there, from nothing installed:
#   - the README's demo line, then its test line for the tests' first phase
#     (TEST_PHASES=plain:unit-test: the whole set is installed, the plain
#     suite runs);
#   - in a second fresh root, `sh make.sh dist` alone.
# Each must pass and leave nothing in the root's /tmp; the packages each
# installed are reported. The minbase root and the downloaded packages are
# kept in VORKEL_BARE_CACHE (default /var/cache/vorkel-bare) between runs;
# each run works on fresh copies. The Debian 11 root that the tests' release
# build made is handed on to the dist root rather than made twice.
# Needs root; without it, says so and passes.
# usage: check_bare_debian.sh [JOBS]
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${1:-6}
cache=${VORKEL_BARE_CACHE:-/var/cache/vorkel-bare}
me=bare-test

if [ "$(id -u)" -ne 0 ]; then
    echo "bare-test skipped: a Debian root needs root (debootstrap, chroot): run make bare-test as root"
    exit 0
fi
case $cache in
    /*/*) ;;
    *) echo "$me: VORKEL_BARE_CACHE must be an absolute folder below /, not '$cache'" >&2; exit 1 ;;
esac
# The mounts below belong to a mount namespace of this run's own, so they go
# when the run does, however it ends; the traps unmount them sooner.
if [ -z "${VORKEL_BARE_NAMESPACE:-}" ]; then
    VORKEL_BARE_NAMESPACE=1 exec unshare --mount --propagation private sh "$0" "$@"
fi
sh "$src/tools/install-deps.sh" dist >/dev/null
. "$src/tools/debian-root.sh"

mkdir -p "$cache/archives/partial"
exec 9>"$cache/lock"
flock 9
# What a run killed before its end left behind (nothing of it is mounted in
# this namespace).
for old in "$cache"/run.*; do
    [ ! -e "$old" ] || remove_tree "$old"
done
rm -f "$cache"/failed-*.log
run=$(mktemp -d "$cache/run.XXXXXX")
step_pid=""

# Everything mounted below DIR, deepest first.
unmount_below() {
    awk -v d="$1/" 'index($2 "/", d) == 1 { print $2 }' /proc/self/mounts | sort -r |
        while read -r m; do umount "$m" 2>/dev/null || umount -l "$m" || true; done
}
# Runs to its end whatever fails on the way (a step already gone, say).
cleanup() {
    set +e
    [ -z "$step_pid" ] || { kill "$step_pid" 2>/dev/null; wait "$step_pid" 2>/dev/null; }
    unmount_below "$run"
    remove_tree "$run"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

fail() {
    echo "FAIL: $*"
    exit 1
}

pristine=$cache/bookworm
if ! [ -f "$pristine/.vorkel-bare-stamp" ] || ! grep -q '^VERSION_ID="12"' "$pristine/etc/os-release"; then
    mirror=${VORKEL_DIST_MIRROR:-$(mirror_from_sources | head -n 1)}
    [ -n "$mirror" ] || fail "no Debian mirror in /etc/apt/sources.list*; set VORKEL_DIST_MIRROR"
    echo "bare-test: making the minimal Debian 12 root $pristine"
    remove_tree "$pristine.new"
    debootstrap --variant=minbase bookworm "$pristine.new" "$mirror" >"$run/debootstrap.log" 2>&1 || {
        tail -n 20 "$run/debootstrap.log"
        fail "debootstrap of bookworm failed (log above)"
    }
    echo bookworm >"$pristine.new/.vorkel-bare-stamp"
    remove_tree "$pristine"
    mv "$pristine.new" "$pristine"
fi

# A fresh copy of the minimal root with the sources in /root/vorkel, as a
# checkout would have them, and what a system running there has mounted.
new_root() {
    root=$run/$1
    cp -a "$pristine" "$root"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    # debootstrap leaves /etc/hosts to the installer, which writes this on
    # every Debian system: localhost is a name the tests look up.
    printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost ip6-loopback\nff02::1\tip6-allnodes\nff02::2\tip6-allrouters\n' \
        "$(cat "$root/etc/hostname")" >"$root/etc/hosts"
    mkdir "$root/root/vorkel"
    (cd "$src" && tar --exclude=./.git --exclude='./build*' --exclude=./dist \
        --exclude='./firmware/vorkel_panel/build-*' -cf - .) | tar -C "$root/root/vorkel" -xf -
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --make-rslave "$root/dev"
    # Pseudo-terminals of the root's own, numbered apart from the machine's:
    # a process elsewhere that opens /dev/pts/N by name never meets a panel
    # of these tests.
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$root/dev/pts"
    mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
    mount --bind "$cache/archives" "$root/var/cache/apt/archives"
}

# The installed packages of a root: their count and their size in MB.
installed() {
    # shellcheck disable=SC2016
    chroot "$1" dpkg-query -W -f='${db:Status-Abbrev} ${Installed-Size}\n' |
        awk '$1 == "ii" { n++; kb += $2 } END { printf "%d %d\n", n, kb / 1024 }'
}

summary=""
# Runs COMMAND in ROOT as root does at a login prompt, with no locale and no
# terminal, for at most MINUTES; then checks /tmp there and says what it
# installed.
step() {
    root=$1 minutes=$2 command=$3
    shown=$(echo "${command%%#*}" | sed 's/ *$//')
    read -r count_before mb_before <<END
$(installed "$root")
END
    log=$run/$(basename "$root").log
    start=$(date +%s)
    echo "bare-test: in a $(basename "$root") root: $shown"
    timeout $((minutes * 60)) chroot "$root" /usr/bin/env -i HOME=/root JOBS="$jobs" \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        sh -c "cd /root/vorkel && $command" </dev/null >"$log" 2>&1 &
    step_pid=$!
    rc=0
    wait "$step_pid" || rc=$?
    step_pid=""
    took=$(($(date +%s) - start))
    if [ $rc -ne 0 ]; then
        # The log goes with the root: a copy stays where the next run keeps it.
        cp "$log" "$cache/failed-$(basename "$root").log"
        tail -n 60 "$log"
        echo "bare-test: the whole log: $cache/failed-$(basename "$root").log"
        [ $rc -ne 124 ] || fail "'$shown' did not end within $minutes minutes (its log's end above)"
        fail "'$shown' failed with status $rc (its log's end above)"
    fi
    left=$(ls -A "$root/tmp")
    [ -z "$left" ] || fail "'$shown' left in /tmp: $left"
    read -r count mb <<END
$(installed "$root")
END
    line=$(printf "%-48s %dm%02ds, %d packages, %d MB installed (%d in all, %d MB)" "$shown" \
        $((took / 60)) $((took % 60)) $((count - count_before)) $((mb - mb_before)) "$count" "$mb")
    echo "bare-test: $line"
    summary="$summary  $line
"
}

# The README's two lines, from its part on building from the sources.
lines=$(awk '/^## From the sources/ { on = 1; next } /^## / { on = 0 }
             on && /^    [^ ]/ { sub(/^    /, ""); print; if (++n == 2) exit }' "$src/README.md")
demo_line=$(echo "$lines" | sed -n 1p)
test_line=$(echo "$lines" | sed -n 2p)
case "$demo_line $test_line" in
    *demo*test*) ;;
    *) fail "the README's From the sources does not start with its demo and test lines: $lines" ;;
esac

new_root tests
step "$run/tests" 30 "$demo_line"
step "$run/tests" 60 "TEST_PHASES=plain:unit-test $test_line"
grep -q "^plain  *passed" "$run/tests.log" || { tail -n 40 "$run/tests.log"; fail "no passed plain phase"; }

new_root dist
if [ -d "$run/tests/var/cache/vorkel-dist" ]; then
    mkdir -p "$run/dist/var/cache"
    mv "$run/tests/var/cache/vorkel-dist" "$run/dist/var/cache/"
fi
unmount_below "$run/tests"
remove_tree "$run/tests"
step "$run/dist" 30 "sh make.sh dist"
ls "$run/dist/root/vorkel/dist/"vorkel-*-linux-windows.zip >/dev/null 2>&1 || fail "make dist made no archive"

echo
echo "bare-test: on a minimal Debian 12, as root, with no LANG:"
printf '%s' "$summary"
echo "bare-test summary: 3 commands passed, nothing left in /tmp"
