#!/bin/sh
# Installs the Debian packages the build and the tests need, when run as root
# and something is missing. Without root it only says what is missing.
set -e

# libinih-dev: inih, which the tests compare the INI reader with.
packages="cmake make g++ pkg-config libinih-dev libgtest-dev libgmock-dev libbenchmark-dev locales libncurses-dev tmux clang libclang-rt-14-dev binutils"
# vorkel-check --ports reads the device database with libudev; its tests run
# it in a fake device tree (umockdev) and read its JSON back with Python.
packages="$packages libudev-dev umockdev python3 util-linux"
# Network panels: the tests serve pseudo-terminal panels with ser2net.
packages="$packages ser2net"
# The panel firmware: built with Debian's AVR compiler against its Arduino
# core (no IDE), and run in the simavr emulator against the plug-in.
packages="$packages gcc-avr binutils-avr avr-libc arduino-core-avr simavr libsimavr-dev"
install_options=""

# `install-deps.sh wine`: the Windows cross compiler and Wine for the Windows
# suite instead (googletest: its sources, built with the cross compiler).
# They are large, so only what they need.
if [ "$1" = "wine" ]; then
    packages="g++-mingw-w64-x86-64-posix wine64 googletest"
    install_options="--no-install-recommends"
fi
# `install-deps.sh dist`: what `make dist` needs to make its Debian 11 root,
# and the cross compiler of its Windows side; unzip, with which the release
# checks unpack the archive as its install steps say.
if [ "$1" = "dist" ]; then
    packages="debootstrap g++-mingw-w64-x86-64-posix unzip"
fi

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
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $install_options $missing
fi

# A locale whose decimal separator is a comma, for the number-reading tests.
if [ "$(id -u)" -eq 0 ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    localedef -i de_DE -f UTF-8 de_DE.UTF-8 2>/dev/null || echo "note: de_DE.UTF-8 locale not available" >&2
fi
exit 0
