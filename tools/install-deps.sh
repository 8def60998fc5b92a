#!/bin/sh
# Installs the Debian packages that a target needs, when run as root and
# something is missing. Without root it only says what is missing.
#
# usage: install-deps.sh [SET...]   (default: build)
#   make   make alone, for the front door (make.sh) of a machine without it
#   demo   the plug-in, memsim and vorkel-try in a release build (make demo)
#   build  the whole suite of build/: the tests, the tools' tests, the
#          firmware and its emulator, the benchmarks (make build, make check)
#   fuzz   clang and its libFuzzer
#   wine   the Windows cross compiler and Wine, for the Windows suite
#   dist   what make dist needs: its Debian 11 root and the Windows side
#   all    every set (make test)
# Recommended packages are left out: each set names what it needs.
set -e

demo="make cmake g++ libncurses-dev"
# libinih-dev: inih, which the tests compare the INI reader with; locales:
# the comma-decimal locale the number-reading tests make (below).
build="$demo pkg-config libinih-dev libgtest-dev libgmock-dev libbenchmark-dev locales tmux binutils"
# vorkel-check --ports reads the device database with libudev; its tests run
# it in a fake device tree (umockdev) and read its JSON back with Python.
build="$build libudev-dev umockdev python3 util-linux"
# Network panels: the tests serve pseudo-terminal panels with ser2net.
build="$build ser2net"
# The panel firmware: built with Debian's AVR compiler against its Arduino
# core (no IDE), and run in the simavr emulator against the plug-in.
build="$build gcc-avr binutils-avr avr-libc arduino-core-avr simavr libsimavr-dev"
fuzz="make cmake clang libclang-rt-14-dev"
# googletest: its sources, built with the cross compiler.
wine="g++-mingw-w64-x86-64-posix wine64 googletest"
# debootstrap makes the Debian 11 root; CMake and the cross compiler build
# the Windows side here; unzip: the release checks unpack the archive as its
# install steps say.
dist="make cmake debootstrap g++-mingw-w64-x86-64-posix unzip"

[ $# -gt 0 ] || set -- build
packages=""
for set in "$@"; do
    case $set in
        make) packages="$packages make" ;;
        demo) packages="$packages $demo" ;;
        build) packages="$packages $build" ;;
        fuzz) packages="$packages $fuzz" ;;
        wine) packages="$packages $wine" ;;
        dist) packages="$packages $dist" ;;
        all) packages="$packages $build $fuzz $wine $dist" ;;
        *) echo "install-deps.sh: no set '$set' (make, demo, build, fuzz, wine, dist, all)" >&2; exit 2 ;;
    esac
done
packages=$(printf '%s\n' $packages | sort -u | tr '\n' ' ')

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done

if [ -n "$missing" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing Debian packages:$missing (run as root, or install them with apt-get)" >&2
        exit 1
    fi
    echo "installing:$missing"
    apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
fi

# A locale whose decimal separator is a comma, for the number-reading tests.
case " $packages " in
    *" locales "*)
        if [ "$(id -u)" -eq 0 ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
            localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "note: the de_DE.UTF-8 locale could not be made" >&2
        fi
        ;;
esac
exit 0
