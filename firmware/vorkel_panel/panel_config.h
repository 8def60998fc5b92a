// What this panel has and where it is wired: the one file to edit for a
// board of your own. Pins are Arduino pin numbers. Every switch and encoder
// contact closes to ground (the pins' pull-ups are on); lamps are lit by a
// high output. Below, one example panel per board: the Uno (and Nano), the
// Mega 2560 and the Leonardo (and Pro Micro).
#pragma once

#include <stdint.h>

// A button sends a press frame when pushed and a release frame when let go;
// a toggle switch does the same for on and off, and its position is also
// sent once after the first frame from the plug-in, so the simulator learns
// it at connect.
enum switch_kind : uint8_t { BUTTON, TOGGLE };

struct switch_config {
    uint8_t pin;
    uint8_t key;  // the key number, [KeyN] in vorkel.ini
    switch_kind kind;
};

// A rotary encoder: one step frame per detent, on one key number each way.
struct encoder_config {
    uint8_t pin_a, pin_b;
    uint8_t key_up;    // turning up (A leads B) sends {1NN} with this key
    uint8_t key_down;  // turning down sends {2NN} with this key
};

// A lamp on a pin of its own: lamp number 0-63 ([LEDn] pos).
struct lamp_pin {
    uint8_t pin;
    uint8_t lamp;
};

// How long a contact must hold a new state before it counts.
constexpr uint16_t DEBOUNCE_MS = 10;
// Contact changes per detent of the encoders: 4 (most), 2 or 1.
constexpr uint8_t ENCODER_CHANGES_PER_DETENT = 4;
// MAX7219 brightness, 0-15; and whether digit register 1 drives the rightmost
// digit, as on the common eight-digit modules.
constexpr uint8_t DISPLAY_BRIGHTNESS = 8;
constexpr bool DISPLAY_DIGIT0_RIGHT = true;

#if defined(__AVR_ATmega2560__)

const switch_config SWITCHES[] = {
    {22, 1, BUTTON}, {23, 2, BUTTON}, {24, 3, BUTTON}, {25, 4, BUTTON},
    {26, 5, BUTTON}, {27, 6, BUTTON}, {28, 7, TOGGLE}, {29, 8, TOGGLE},
};
const encoder_config ENCODERS[] = {{30, 31, 16, 17}, {32, 33, 18, 19}};
// The MAX7219 chain: its three pins, and the module address (devadr) each
// chip shows, the chip wired to the board first.
constexpr uint8_t MAX7219_DIN = 11, MAX7219_CLK = 13, MAX7219_CS = 10;
const uint8_t DISPLAY_CHAIN[] = {0, 1, 2, 3};
const lamp_pin LAMP_PINS[] = {{40, 0}, {41, 1}, {42, 2}, {43, 3},
                              {44, 4}, {45, 5}, {46, 6}, {47, 7}};
// 74HC595 shift registers in a chain: output k of the chain (register 0's
// Q0 first) shows lamp SHIFT_FIRST_LAMP + k. 0 registers: none.
constexpr uint8_t SHIFT_DATA = 5, SHIFT_CLOCK = 6, SHIFT_LATCH = 7;
constexpr uint8_t SHIFT_REGISTERS = 2, SHIFT_FIRST_LAMP = 8;

#elif defined(__AVR_ATmega32U4__)

const switch_config SWITCHES[] = {{2, 1, BUTTON}, {3, 2, BUTTON}, {4, 3, TOGGLE}};
const encoder_config ENCODERS[] = {{A0, A1, 16, 17}};
constexpr uint8_t MAX7219_DIN = 16, MAX7219_CLK = 15, MAX7219_CS = 10;
const uint8_t DISPLAY_CHAIN[] = {0, 1};
const lamp_pin LAMP_PINS[] = {{A2, 0}, {A3, 1}, {5, 2}, {6, 3}};
constexpr uint8_t SHIFT_DATA = 7, SHIFT_CLOCK = 8, SHIFT_LATCH = 9;
constexpr uint8_t SHIFT_REGISTERS = 1, SHIFT_FIRST_LAMP = 8;

#else  // the Uno and the Nano

const switch_config SWITCHES[] = {{2, 1, BUTTON}, {3, 2, BUTTON}, {4, 3, TOGGLE}};
const encoder_config ENCODERS[] = {{A0, A1, 16, 17}};
constexpr uint8_t MAX7219_DIN = 11, MAX7219_CLK = 13, MAX7219_CS = 10;
const uint8_t DISPLAY_CHAIN[] = {0, 1};
const lamp_pin LAMP_PINS[] = {{A2, 0}, {A3, 1}, {5, 2}, {6, 3}};
constexpr uint8_t SHIFT_DATA = 7, SHIFT_CLOCK = 8, SHIFT_LATCH = 9;
constexpr uint8_t SHIFT_REGISTERS = 1, SHIFT_FIRST_LAMP = 8;

#endif
