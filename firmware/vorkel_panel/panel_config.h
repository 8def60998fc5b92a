// What this panel has and where it is wired: the one file to edit for a
// board of your own (firmware/README.md is the wiring guide). Pins are
// Arduino pin numbers. Every contact closes to ground: on a pin (its pull-up
// is on), on a 74HC165 input or a 74HC4067 channel (each with a pull-up
// resistor), or in the key matrix (a diode from each key to its row). Lamps
// are lit by a high output. Below, one example panel per board: the Uno (and
// Nano), the Mega 2560 and the Leonardo (and Pro Micro).
//
// A mistake here (a pin or a key number used twice, a pin the board does
// not have, a number out of range) fails the build with a message that
// names the line: "panel_config_h_line<N>" is line N of this file.
#pragma once

#include "panel_parts.h"

// How long a contact must hold a new state before it counts; an entry may
// give its own (BUTTON(pin, key, debounce_ms)). At most 255.
constexpr int DEBOUNCE_MS = 10;
// Contact changes per detent of the encoders: 4 (most), 2 or 1; an entry may
// give its own (ENCODER(a, b, up, down, changes)).
constexpr int ENCODER_CHANGES_PER_DETENT = 4;
// MAX7219 brightness, 0-15; and which digit register drives which position
// (RIGHT_TO_LEFT: register 1 drives the rightmost digit, as on the common
// eight-digit modules); a chip may give its own (CHIP(module, LEFT_TO_RIGHT)).
constexpr int DISPLAY_BRIGHTNESS = 8;
constexpr digit_order DISPLAY_DIGIT_ORDER = RIGHT_TO_LEFT;
// A potentiometer's value (0-1023) is sent when it moved this many counts
// from the value sent last (or reached either end).
constexpr int ANALOG_HYSTERESIS = 4;
// How long a 74HC4067 takes to show a newly selected channel, in
// microseconds (a 10 kOhm pull-up on its signal pin is enough for 2).
constexpr int MUX_SETTLE_US = 2;

#if defined(__AVR_ATmega2560__)

// A big panel: 64 buttons, 2 toggle switches and 8 encoders on pins, two
// 74HC165s, one 74HC4067 and a key matrix of 4 by 4.
constexpr switch_config SWITCHES[] = {
    // On pins of their own.
    BUTTON(2, 1), BUTTON(3, 2), BUTTON(4, 3), BUTTON(8, 4), BUTTON(9, 5), BUTTON(10, 6),
    BUTTON(11, 7), BUTTON(12, 8), BUTTON(13, 9), BUTTON(14, 10), BUTTON(15, 11),
    BUTTON(16, 12), BUTTON(17, 13), BUTTON(18, 14), BUTTON(19, 15), BUTTON(20, 16),
    BUTTON(21, 17), BUTTON(34, 18), BUTTON(35, 19), BUTTON(36, 20), BUTTON(37, 21),
    BUTTON(38, 22), BUTTON(39, 23), BUTTON(A2, 24), BUTTON(A3, 25), BUTTON(A4, 26),
    BUTTON(A5, 27), BUTTON(A6, 28),
    TOGGLE(A7, 29), TOGGLE(A8, 30),
    // On the 74HC165s (inputs 8-15 carry four encoders).
    BUTTON(shift_in(0), 31), BUTTON(shift_in(1), 32), BUTTON(shift_in(2), 33),
    BUTTON(shift_in(3), 34), BUTTON(shift_in(4), 35), BUTTON(shift_in(5), 36),
    BUTTON(shift_in(6), 37), BUTTON(shift_in(7), 38),
    // On the 74HC4067 (channels 0-3 carry two encoders).
    BUTTON(mux(0, 4), 39), BUTTON(mux(0, 5), 40), BUTTON(mux(0, 6), 41),
    BUTTON(mux(0, 7), 42), BUTTON(mux(0, 8), 43), BUTTON(mux(0, 9), 44),
    BUTTON(mux(0, 10), 45), BUTTON(mux(0, 11), 46), BUTTON(mux(0, 12), 47),
    BUTTON(mux(0, 13), 48), BUTTON(mux(0, 14), 49), BUTTON(mux(0, 15), 50),
    // In the matrix.
    BUTTON(matrix(0, 0), 51), BUTTON(matrix(0, 1), 52), BUTTON(matrix(0, 2), 53),
    BUTTON(matrix(0, 3), 54), BUTTON(matrix(1, 0), 55), BUTTON(matrix(1, 1), 56),
    BUTTON(matrix(1, 2), 57), BUTTON(matrix(1, 3), 58), BUTTON(matrix(2, 0), 59),
    BUTTON(matrix(2, 1), 60), BUTTON(matrix(2, 2), 61), BUTTON(matrix(2, 3), 62),
    BUTTON(matrix(3, 0), 63), BUTTON(matrix(3, 1), 64), BUTTON(matrix(3, 2), 65),
    BUTTON(matrix(3, 3), 66),
};
constexpr encoder_config ENCODERS[] = {
    ENCODER(A9, A10, 100, 101), ENCODER(A11, A12, 102, 103),
    ENCODER(shift_in(8), shift_in(9), 104, 105), ENCODER(shift_in(10), shift_in(11), 106, 107),
    ENCODER(shift_in(12), shift_in(13), 108, 109), ENCODER(shift_in(14), shift_in(15), 110, 111),
    ENCODER(mux(0, 0), mux(0, 1), 112, 113), ENCODER(mux(0, 2), mux(0, 3), 114, 115),
};
constexpr analog_config ANALOGS[] = {ANALOG(A0, 0), ANALOG(A1, 1)};
// The MAX7219 chain on the board's SPI pins, and the module address each
// chip shows, the chip wired to the board first.
constexpr max7219_wiring MAX7219 = MAX7219_PINS(51, 52, 53);
constexpr chip_config DISPLAY_CHAIN[] = {CHIP(0), CHIP(1), CHIP(2), CHIP(3)};
constexpr lamp_config LAMP_PINS[] = {LAMP(40, 0), LAMP(41, 1), LAMP(42, 2), LAMP(43, 3),
                                     LAMP(44, 4), LAMP(45, 5), LAMP(46, 6), LAMP(47, 7)};
constexpr lamp_shift_wiring LAMP_SHIFT = LAMP_SHIFT_PINS(5, 6, 7, 2, 8);
constexpr input_shift_wiring INPUT_SHIFT = INPUT_SHIFT_PINS(48, 49, 50, 2);
constexpr mux_wiring MUX_SELECT = MUX_SELECT_PINS(22, 23, 24, 25);
constexpr pin_config MUX_SIGNALS[] = {PIN(A15)};
constexpr pin_config MATRIX_ROWS[] = {PIN(26), PIN(27), PIN(28), PIN(29)};
constexpr pin_config MATRIX_COLUMNS[] = {PIN(30), PIN(31), PIN(32), PIN(33)};

#elif defined(__AVR_ATmega32U4__)

constexpr switch_config SWITCHES[] = {BUTTON(2, 1), BUTTON(3, 2), TOGGLE(4, 3)};
constexpr encoder_config ENCODERS[] = {ENCODER(A0, A1, 16, 17)};
constexpr analog_config ANALOGS[] = {ANALOG(A4, 0)};
constexpr max7219_wiring MAX7219 = MAX7219_PINS(16, 15, 10);
constexpr chip_config DISPLAY_CHAIN[] = {CHIP(0), CHIP(1)};
constexpr lamp_config LAMP_PINS[] = {LAMP(A2, 0), LAMP(A3, 1), LAMP(5, 2), LAMP(6, 3)};
constexpr lamp_shift_wiring LAMP_SHIFT = LAMP_SHIFT_PINS(7, 8, 9, 1, 8);
constexpr input_shift_wiring INPUT_SHIFT = INPUT_SHIFT_PINS(0, 0, 0, 0);
constexpr mux_wiring MUX_SELECT = MUX_SELECT_PINS(0, 0, 0, 0);
constexpr pin_config MUX_SIGNALS[] = {};
constexpr pin_config MATRIX_ROWS[] = {};
constexpr pin_config MATRIX_COLUMNS[] = {};

#elif defined(__AVR_ATmega328P__)  // the Uno and the Nano

constexpr switch_config SWITCHES[] = {
    BUTTON(2, 1),         BUTTON(3, 2),         TOGGLE(4, 3),
    BUTTON(shift_in(0), 4), BUTTON(shift_in(1), 5), BUTTON(shift_in(2), 6),
    BUTTON(shift_in(3), 7), TOGGLE(shift_in(4), 8),
};
constexpr encoder_config ENCODERS[] = {ENCODER(A0, A1, 16, 17),
                                       ENCODER(shift_in(6), shift_in(7), 18, 19)};
constexpr analog_config ANALOGS[] = {ANALOG(A4, 0)};
constexpr max7219_wiring MAX7219 = MAX7219_PINS(11, 13, 10);
constexpr chip_config DISPLAY_CHAIN[] = {CHIP(0), CHIP(1)};
constexpr lamp_config LAMP_PINS[] = {LAMP(5, 0), LAMP(6, 1)};
constexpr lamp_shift_wiring LAMP_SHIFT = LAMP_SHIFT_PINS(7, 8, 9, 1, 8);
// 12 is the SPI's MISO: an input, which a 74HC165's QH is.
constexpr input_shift_wiring INPUT_SHIFT = INPUT_SHIFT_PINS(A2, A3, 12, 1);
constexpr mux_wiring MUX_SELECT = MUX_SELECT_PINS(0, 0, 0, 0);
constexpr pin_config MUX_SIGNALS[] = {};
constexpr pin_config MATRIX_ROWS[] = {};
constexpr pin_config MATRIX_COLUMNS[] = {};

#else
#error "panel_config.h has no panel for this board: it knows the Uno and Nano (ATmega328P), the Mega 2560 and the Leonardo and Pro Micro (ATmega32U4)"
#endif
