#!/bin/sh
# Prints a firmware build's flash and RAM use and fails when it does not fit
# the board: flash beside the boot loader, and RAM with room left for the stack.
# usage: check_size.sh ELF BOARD FLASH_BYTES RAM_BYTES
set -u
elf=$1 board=$2 flash_limit=$3 ram_limit=$4
sizes=$(avr-size -A "$elf") || exit 1
section() { echo "$sizes" | awk -v s="$1" '$1 == s { print $2; f = 1 } END { if (!f) print 0 }'; }
text=$(section .text) data=$(section .data) bss=$(section .bss) noinit=$(section .noinit)
flash=$((text + data))
ram=$((data + bss + noinit))
echo "$board: flash $flash bytes (limit $flash_limit), RAM $ram bytes (limit $ram_limit)"
[ "$flash" -le "$flash_limit" ] || { echo "FAIL: $board firmware needs more flash than the board has"; exit 1; }
[ "$ram" -le "$ram_limit" ] || { echo "FAIL: $board firmware leaves too little RAM for the stack"; exit 1; }
