// The parts panel_config.h describes a panel with: where a contact is read,
// and the entries of its tables. Each entry is written with a macro
// (BUTTON, TOGGLE, ENCODER, LAMP, ANALOG, CHIP, PIN and the wiring macros)
// that keeps the entry's line, so that a mistake fails the build naming the
// line of panel_config.h it is on. The tables are read at compile time only.
#pragma once

#include <stdint.h>

#include "panel_digits.h"

// Where a contact is read: a pin of the board, an input of the 74HC165
// chain, a channel of a 74HC4067 multiplexer or a key of the key matrix.
enum source_kind : uint8_t { ON_PIN, ON_SHIFT, ON_MUX, ON_MATRIX };

struct source {
    source_kind kind;
    int a, b;  // pin: a the pin; shift: a the input; mux: a the multiplexer, b its
               // channel; matrix: a the row, b the column

    constexpr source(int pin) : kind(ON_PIN), a(pin), b(0) {}
    constexpr source(source_kind k, int first, int second) : kind(k), a(first), b(second) {}
};

// Input `n` of the 74HC165 chain: D0-D7 of the register wired to the board
// are inputs 0-7, those of the next register 8-15, and so on.
constexpr source shift_in(int n)
{
    return source(ON_SHIFT, n, 0);
}
// Channel `channel` (0-15) of multiplexer `mux` (its place in MUX_SIGNALS).
constexpr source mux(int mux, int channel)
{
    return source(ON_MUX, mux, channel);
}
// The key where row `row` and column `column` of the key matrix cross.
constexpr source matrix(int row, int column)
{
    return source(ON_MATRIX, row, column);
}

// The panel's own setting stands where an entry gives none.
constexpr int PANEL_SETTING = -1;

enum switch_kind : uint8_t { BUTTON_SWITCH, TOGGLE_SWITCH };

struct switch_config {
    int line;
    switch_kind kind;
    source at;
    int key;
    int debounce_ms;

    constexpr switch_config(int l, switch_kind k, source s, int key_number,
                            int debounce = PANEL_SETTING)
        : line(l), kind(k), at(s), key(key_number), debounce_ms(debounce)
    {
    }
};

// BUTTON(where, key) or BUTTON(where, key, debounce_ms); TOGGLE likewise.
#define BUTTON(...) switch_config(__LINE__, BUTTON_SWITCH, __VA_ARGS__)
#define TOGGLE(...) switch_config(__LINE__, TOGGLE_SWITCH, __VA_ARGS__)

enum encoder_direction : uint8_t { FORWARD, REVERSED };

struct encoder_config {
    int line;
    source a, b;
    int key_up, key_down;
    int changes;  // contact changes per detent: 4, 2 or 1
    encoder_direction direction;

    constexpr encoder_config(int l, source pin_a, source pin_b, int up, int down,
                             int changes_per_detent = PANEL_SETTING,
                             encoder_direction d = FORWARD)
        : line(l), a(pin_a), b(pin_b), key_up(up), key_down(down), changes(changes_per_detent),
          direction(d)
    {
    }
};

// ENCODER(a, b, key_up, key_down), optionally followed by the contact
// changes per detent (4, 2 or 1) and REVERSED.
#define ENCODER(...) encoder_config(__LINE__, __VA_ARGS__)

struct lamp_config {
    int line;
    int pin;
    int lamp;  // 0-63, [LEDn] pos

    constexpr lamp_config(int l, int p, int number) : line(l), pin(p), lamp(number) {}
};
#define LAMP(pin, lamp) lamp_config(__LINE__, pin, lamp)

struct analog_config {
    int line;
    int pin;
    int input;  // 0-255, the number in the analog frame

    constexpr analog_config(int l, int p, int number) : line(l), pin(p), input(number) {}
};
#define ANALOG(pin, input) analog_config(__LINE__, pin, input)

// One MAX7219 of the chain: the module address (devadr) it shows, and which
// digit register drives which position.
struct chip_config {
    int line;
    int module;
    int order;  // a digit_order, or the panel's setting

    constexpr chip_config(int l, int m, int o = PANEL_SETTING) : line(l), module(m), order(o) {}
};
#define CHIP(...) chip_config(__LINE__, __VA_ARGS__)

// A pin on its own: a multiplexer's signal, a row or column of the matrix.
struct pin_config {
    int line;
    int pin;

    constexpr pin_config(int l, int p) : line(l), pin(p) {}
};
#define PIN(pin) pin_config(__LINE__, pin)

// The MAX7219 chain's data, clock and load pins.
struct max7219_wiring {
    int line;
    int din, clk, cs;
};
#define MAX7219_PINS(din, clk, cs) max7219_wiring{__LINE__, din, clk, cs}

// A chain of 74HC595 shift registers for lamps: output k of the chain
// (register 0's Q0 first) shows lamp `first_lamp` + k.
struct lamp_shift_wiring {
    int line;
    int data, clock, latch;
    int registers;  // 0: none
    int first_lamp;
};
#define LAMP_SHIFT_PINS(data, clock, latch, registers, first_lamp) \
    lamp_shift_wiring{__LINE__, data, clock, latch, registers, first_lamp}

// A chain of 74HC165 shift registers for contacts: its SH/LD, CLK and the
// QH of the register wired to the board.
struct input_shift_wiring {
    int line;
    int load, clock, data;
    int registers;  // 0: none
};
#define INPUT_SHIFT_PINS(load, clock, data, registers) \
    input_shift_wiring{__LINE__, load, clock, data, registers}

// The select lines S0-S3 that every 74HC4067 of the panel shares.
struct mux_wiring {
    int line;
    int s0, s1, s2, s3;
};
#define MUX_SELECT_PINS(s0, s1, s2, s3) mux_wiring{__LINE__, s0, s1, s2, s3}
