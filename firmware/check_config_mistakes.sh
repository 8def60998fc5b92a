#!/bin/sh
# Makes one mistake at a time in a copy of panel_config.h and builds the
# sketch with it: each build must fail, naming the mistake and the line of
# panel_config.h it is on. Last, the sketch built as the Arduino IDE builds
# it (the core's 64-byte receive ring) and for a board the configuration
# does not know: each fails saying what to do.
# usage: check_config_mistakes.sh SKETCH_DIR WORK_DIR
set -u
sketch=$1 work=$2
unset MAKEFLAGS MFLAGS MAKELEVEL
rm -rf "$work"
mkdir -p "$work"
failures=0 cases=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Each case: board | the entry as the example has it | the mistaken entry |
# the check's name | the message's words | for a thing used twice, the other
# entry that uses it, whose line is named too.
# The entry is found by its text in the board's own example.
cases() {
    cat <<'EOF'
uno|BUTTON(3, 2)|BUTTON(2, 2)|pin_used_twice|a pin is used twice|BUTTON(2, 1)
uno|TOGGLE(4, 3)|TOGGLE(4, 2)|key_used_twice|a key number is used twice|BUTTON(3, 2)
uno|LAMP(6, 1)|LAMP(70, 1)|pin_not_on_this_board|a pin this board does not have|
uno|BUTTON(2, 1)|BUTTON(1, 1)|pin_of_the_serial_line|carry this board's serial line|
uno|BUTTON(shift_in(1), 5)|BUTTON(shift_in(6), 5)|input_used_twice|is used twice|ENCODER(shift_in(6), shift_in(7), 18, 19)
uno|BUTTON(shift_in(3), 7)|BUTTON(shift_in(9), 7)|input_not_wired|the wiring does not have|
uno|ENCODER(A0, A1, 16, 17)|ENCODER(A0, A1, 16, 17, 3)|encoder_type_unknown|must be 4, 2 or 1|
uno|BUTTON(3, 2)|BUTTON(3, 2, 300)|debounce_out_of_range|a debounce time must be 0-255 ms|
uno|LAMP(5, 0)|LAMP(5, 64)|lamp_out_of_range|a lamp number must be 0-63|
uno|CHIP(1)|CHIP(16)|display_past_the_frame|a display frame has modules 0-15|
uno|ANALOG(A4, 0)|ANALOG(7, 0)|pin_not_on_this_board|not an analog pin|
mega|BUTTON(mux(0, 5), 40)|BUTTON(mux(0, 0), 40)|input_used_twice|is used twice|ENCODER(mux(0, 0), mux(0, 1), 112, 113)
mega|BUTTON(A5, 27)|BUTTON(A9, 27)|pin_used_twice|a pin is used twice|ENCODER(A9, A10, 100, 101)
mega|BUTTON(matrix(3, 3), 66)|BUTTON(matrix(4, 3), 66)|input_not_wired|the wiring does not have|
mega|ENCODER(A9, A10, 100, 101)|ENCODER(matrix(0, 0), A10, 100, 101)|encoder_in_matrix|cannot be in the key matrix|
leonardo|LAMP(A2, 0)|LAMP(14, 0)|spi_pin_misused|the displays use the SPI|
leonardo|BUTTON(3, 2)|BUTTON(3, 300)|key_out_of_range|a key number must be 0-255|
EOF
}

n=0
cases >"$work/cases"
# The line of the first entry holding the text $2 in the board's example, in
# panel_config.h at $1.
line_of() {
    awk -v from="${from:-1}" -v entry="$2" 'NR > from && index($0, entry) { print NR; exit }' "$1"
}

while IFS='|' read -r board entry mistake check words other; do
    n=$((n + 1))
    cases=$((cases + 1))
    copy=$work/case$n
    cp -r "$sketch" "$copy"
    rm -rf "$copy"/build-*
    # The entry in the board's own example.
    case $board in
        uno) chip=__AVR_ATmega328P__ ;;
        mega) chip=__AVR_ATmega2560__ ;;
        leonardo) chip=__AVR_ATmega32U4__ ;;
    esac
    from=$(grep -n "defined($chip)" "$copy/panel_config.h" | cut -d: -f1 | head -n 1)
    line=$(line_of "$copy/panel_config.h" "$entry")
    if [ -z "$line" ]; then
        fail "case $n: the example has no entry $entry"
        continue
    fi
    # The entries hold no character special to sed's basic expressions.
    sed -i "${line}s/$entry/$mistake/" "$copy/panel_config.h"
    if make -C "$copy" BOARD_TAG="$board" OBJDIR="$copy/out" "$copy/out/vorkel_panel.ino.o" \
            >"$copy/build.log" 2>&1; then
        fail "case $n ($board, $mistake): the build did not fail"
        continue
    fi
    if [ -n "$other" ]; then
        other_line=$(line_of "$copy/panel_config.h" "$other")
        where=$(grep -o "$check::panel_config_h_lines<[0-9]*, [0-9]*>" "$copy/build.log" | head -n 1)
        named=$(echo "$where" | sed 's/.*<\([0-9]*\), \([0-9]*\)>/\1 \2/')
        case "$named" in
            "$line $other_line" | "$other_line $line") ;;
            *) named="" ;;
        esac
    else
        where=$(grep -o "$check::panel_config_h_line<[0-9]*>" "$copy/build.log" | head -n 1)
        named=$(echo "$where" | sed -n "s/.*<$line>$/$line/p")
    fi
    if [ -z "$named" ] || ! grep -qF "$words" "$copy/build.log"; then
        fail "case $n ($board, $mistake on line $line): expected $check naming line $line and \"$words\"; the build said:"
        grep -E "error|In instantiation" "$copy/build.log" | head -n 6
        continue
    fi
    echo "ok: $board, $mistake on line $line: $where"
done <"$work/cases"

# The Arduino IDE's build: the sketch compiled with the core's own flags,
# which leave the receive ring at 64 bytes.
core=/usr/share/arduino/hardware/arduino/avr
cases=$((cases + 1))
if avr-g++ -x c++ -include Arduino.h -mmcu=atmega328p -DF_CPU=16000000L -DARDUINO=10819 \
        -DARDUINO_AVR_UNO -DARDUINO_ARCH_AVR -I"$core/cores/arduino" -I"$core/variants/standard" \
        -std=gnu++11 -fpermissive -fno-exceptions -Os -c "$sketch/vorkel_panel.ino" \
        -o "$work/ide.o" >"$work/ide.log" 2>&1; then
    fail "the IDE's build with a 64-byte receive ring did not fail"
elif ! grep -qF "compiler.cpp.extra_flags=-DSERIAL_RX_BUFFER_SIZE=256" "$work/ide.log"; then
    fail "the IDE's build failed without saying what to set:"
    head -n 6 "$work/ide.log"
else
    echo "ok: the IDE's build with a 64-byte receive ring says what to set"
fi

# A board panel_config.h has no panel for.
cases=$((cases + 1))
if avr-g++ -x c++ -include Arduino.h -mmcu=atmega1284p -DF_CPU=16000000L -DARDUINO=10819 \
        -DARDUINO_ARCH_AVR -DSERIAL_RX_BUFFER_SIZE=256 -I"$core/cores/arduino" \
        -I"$core/variants/standard" -std=gnu++11 -fpermissive -fno-exceptions -Os \
        -c "$sketch/vorkel_panel.ino" -o "$work/other.o" >"$work/other.log" 2>&1; then
    fail "a build for a board the configuration does not know did not fail"
elif ! grep -qF "panel_config.h has no panel for this board" "$work/other.log"; then
    fail "a build for another board failed without saying why:"
    head -n 6 "$work/other.log"
else
    echo "ok: a board the configuration does not know is named as such"
fi

echo "$((cases - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
