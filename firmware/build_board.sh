#!/bin/sh
# Builds the panel firmware for one board with the sketch's own Makefile,
# quietly: the compiler's output only when the build fails, then the board's
# flash and RAM use.
# usage: build_board.sh SKETCH_DIR OUT_DIR BOARD_TAG [WARNING_FLAGS]
set -u
sketch=$1 out=$2 board=$3 warnings=${4:--Wall -Wextra}
# Afresh each time: the core's objects do not record the flags they were
# built with.
rm -rf "$out"
mkdir -p "$out"
# The parent make's job server is not for this one.
unset MAKEFLAGS MFLAGS MAKELEVEL
if ! make -C "$sketch" -j4 BOARD_TAG="$board" OBJDIR="$out" SKETCH_WARNINGS="$warnings" \
        >"$out/build.log" 2>&1; then
    cat "$out/build.log"
    echo "firmware build for $board failed" >&2
    exit 1
fi
grep -E "^(Device|Program|Data):" "$out/build.log" | tr -s ' ' | tr '\n' ' '
echo
