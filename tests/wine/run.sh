#!/bin/sh
# Runs the Windows tests under Wine, with pseudo-terminals as their COM ports.
#
#   sh tests/wine/run.sh WINE_PANELS TEST_PROGRAM.exe... [GTEST_ARGS...]
#
# WINE_PANELS is tools/wine-panels' program from the Linux build; the test
# programs come from the Windows build and run one after the other, each
# with the arguments after them. A private Wine prefix and the server's
# folder are made for the run and removed after it.
set -e

panels=$1
shift
programs=""
while [ $# -gt 0 ]; do
    case $1 in
        *.exe) programs="$programs $1"; shift ;;
        *) break ;;
    esac
done

wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || wineserver=/usr/lib/wine/wineserver

work=$(mktemp -d "${TMPDIR:-/tmp}/vorkel-wine-XXXXXX")
export WINEPREFIX="$work/prefix"
# The server's socket folder too, so that it goes with the rest.
export TMPDIR="$work"
export WINEDEBUG=-all
# Wine names files in the locale's character set: in the POSIX locale (a
# bare system, or a session without LANG) it cannot make the folders named
# "Ä Flugzeug" and "Самолёт" that the plug-in's tests make, whatever the
# machine has set. UTF-8 here, always: C.UTF-8 comes with every Debian.
unset LANG LANGUAGE
export LC_ALL=C.UTF-8
# No Mono or Gecko: the tests need neither, and nothing may be downloaded.
export WINEDLLOVERRIDES="mscoree=;mshtml="
export DISPLAY=

cleanup() {
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM

# The server is started here so that what it reports goes nowhere: it holds
# the test lines' terminals and is told when they hang up.
mkdir -p "$WINEPREFIX"
"$wineserver" -p 2>/dev/null
"$wine" wineboot -i >/dev/null 2>&1

status=0
for program in $programs; do
    "$panels" "$WINEPREFIX" "$wine" "$program" "$@" || status=$?
done
exit $status
