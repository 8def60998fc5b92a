// The board's side of the wire protocol: the display, lamp and switch
// request frames the plug-in sends, and the key, analog and capability frames
// the board sends back. Plain C++ with no library, so that it builds for the
// board and for the host's unit tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint8_t DISPLAY_MODULES = 16;
constexpr uint8_t MODULE_DIGITS = 8;
constexpr uint8_t DISPLAY_CHARS = DISPLAY_MODULES * MODULE_DIGITS;  // a display frame's payload
constexpr uint8_t LAMP_COUNT = 64;                                  // a lamp frame's payload

// The longest frames the plug-in sends: a display frame with points and a
// lamp frame, back to back; a receive ring must hold both.
constexpr uint16_t DISPLAY_FRAME_SIZE = 4 + DISPLAY_CHARS + 1;
constexpr uint16_t POINTS_FRAME_SIZE = DISPLAY_FRAME_SIZE + 2 * DISPLAY_MODULES;
constexpr uint16_t LAMP_FRAME_SIZE = 4 + LAMP_COUNT + 1;
constexpr uint16_t LONGEST_BURST = POINTS_FRAME_SIZE + LAMP_FRAME_SIZE;

// Key frame kinds: the first hex digit of a key frame.
constexpr uint8_t KEY_PRESS = 0x8;
constexpr uint8_t KEY_RELEASE = 0x4;
constexpr uint8_t KEY_STEP_UP = 0x1;
constexpr uint8_t KEY_STEP_DOWN = 0x2;
constexpr uint8_t KEY_FRAME_SIZE = 5;
constexpr uint8_t ANALOG_FRAME_SIZE = 8;
constexpr uint8_t CAPABILITY_FRAME_SIZE = 7;

// What the board tells the plug-in it understands, in its capability frame.
constexpr uint8_t CAPABILITY_POINTS = 0x01;  // display frames with decimal points
constexpr uint8_t CAPABILITY_RESEND = 0x02;  // the switch request {SYN}

// What one byte from the plug-in completed.
enum frame_result : uint8_t {
    FRAME_NONE,     // nothing yet
    FRAME_DISPLAY,  // a whole display frame (with or without points): `display` holds it
    FRAME_LAMPS,    // a whole lamp frame: `lamps` holds it
    FRAME_SYNC,     // the switch request: send every switch's position again
    FRAME_DROPPED,  // a frame of ours that came cut short, too long or garbled
};

// Reads frames byte by byte into a scratch buffer and copies a frame to
// `display` (and `points`) or `lamps` only once it arrived whole: its head,
// every payload byte (printable ASCII), for a display frame with points its
// 32 hex digits, and the closing brace. A "{" always starts a frame afresh;
// bytes outside frames and frames of other heads are passed over. The
// fields that tools read from the board's memory come first, at fixed
// offsets (checked below); all of them start zero.
struct frame_reader {
    char display[DISPLAY_CHARS];  // module 15's eight characters first, module 0's last
    char lamps[LAMP_COUNT];       // lamp 0 first: '1' on, '0' off, ' ' unbound
    uint16_t displays_shown;      // whole frames taken, wrapping
    uint16_t lamps_shown;
    uint16_t dropped;                 // frames begun but not taken
    uint8_t points[DISPLAY_MODULES];  // as `display`: bit 7 a point after position 0
    uint8_t changed;                  // the last whole frame differed from the one before
    uint8_t state;
    uint8_t kind;  // of the frame being read
    uint8_t fill;
    char scratch[DISPLAY_CHARS];
    uint8_t scratch_points[DISPLAY_MODULES];

    // Takes one byte from the line.
    frame_result feed(uint8_t byte);
};

static_assert(offsetof(frame_reader, lamps) == 128 &&
                  offsetof(frame_reader, displays_shown) == 192 &&
                  offsetof(frame_reader, lamps_shown) == 194 &&
                  offsetof(frame_reader, dropped) == 196 && offsetof(frame_reader, points) == 198,
              "tools read these fields at these offsets");

// Writes the key frame "{KNN}" (kind K, key number NN in upper-case hex)
// into `out`, which holds KEY_FRAME_SIZE bytes.
void key_frame(char* out, uint8_t kind, uint8_t key);

// Writes the analog frame "{ANNVVV}" (input NN, value VVV, at most 0xFFF)
// into `out`, which holds ANALOG_FRAME_SIZE bytes.
void analog_frame(char* out, uint8_t input, uint16_t value);

// Writes the capability frame "{CAPHH}" into `out`, which holds
// CAPABILITY_FRAME_SIZE bytes.
void capability_frame(char* out, uint8_t capabilities);
