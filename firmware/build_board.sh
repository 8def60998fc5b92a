#!/bin/sh
# Builds the panel firmware for one board with arduino-mk, quietly: the
# compiler's output only when the build fails, then the board's flash and RAM use.
# usage: build_board.sh SKETCH_DIR OUT_DIR BOARD_TAG [BOARD_SUB]
set -u
sketch=$1 out=$2 board=$3 sub=${4:-}
# Afresh each time: arduino-mk does not rebuild the core when flags change.
rm -rf "$out"
mkdir -p "$out"
# The parent make's job server is not for this one.
unset MAKEFLAGS MFLAGS MAKELEVEL
if ! make -C "$sketch" -j4 BOARD_TAG="$board" ${sub:+BOARD_SUB=$sub} OBJDIR="$out" >"$out/build.log" 2>&1; then
    cat "$out/build.log"
    echo "firmware build for $board failed" >&2
    exit 1
fi
avr-size -C --mcu="$(sed -n 's/.*-mmcu=\([a-z0-9]*\).*/\1/p' "$out/build.log" | head -1)" \
    "$out/vorkel_panel.elf" | grep -E "Device|Program|Data" | tr -s ' ' | tr '\n' ' '
echo
