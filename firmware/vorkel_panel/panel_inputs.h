// Reading the panel's controls: contacts debounced, rotary encoders decoded,
// potentiometers smoothed.
// Plain C++ with no library, so that it builds for the board and for the
// host's unit tests. Times are milliseconds of a clock that wraps at 16 bits.
#pragma once

#include <stdint.h>

// A contact (button or toggle switch) read on every pass: it changes state
// only once a new reading has held for `hold_ms`; a bounce back to the old
// state starts the wait again.
struct debouncer {
    uint8_t active;   // the debounced state: 1 pressed or on
    uint8_t pending;  // a reading other than `active` is being timed
    uint16_t since;   // when that reading first came

    void start(bool now_active);
    // +1 when the contact has become active, -1 inactive, else 0.
    int8_t update(bool reading, uint16_t now_ms, uint16_t hold_ms);
};

// A quadrature rotary encoder: its two contacts A (bit 1) and B (bit 0) as
// read on every pass. Turning up runs 00, 10, 11, 01, 00; down the other way.
// One step comes per detent: at a resting state (11 for encoders of four
// changes per detent, 00 or 11 for two, every state for one), when the
// changes since the last rest add up to at least half a detent one way. A
// reading that changes both contacts at once tells no direction.
struct quadrature {
    uint8_t last;   // the last reading
    int8_t travel;  // changes since the last resting state, up counting +1

    void start(uint8_t ab);
    // +1 a detent up, -1 a detent down, else 0.
    int8_t update(uint8_t ab, uint8_t changes_per_detent);
};

// An encoder's detents counted and not yet sent, in the order they were
// turned: the run being turned now and, when it turned back before the line
// had carried the run before, that one. A third turn back before the line
// caught up cancels against the run being turned (what the knob did in sum
// still goes out). The interrupt adds, the loop takes, each with the other
// kept out.
struct step_queue {
    int16_t earlier;  // the run before, sent first; up counting +1
    int16_t latest;   // the run being turned

    void add(int8_t step);
    // The step to send next (+1 up, -1 down), taken off the queue, else 0.
    int8_t take();
};

// A potentiometer on an analog pin: ANALOG_SAMPLES readings make one value,
// their mean, which is sent when it is `hysteresis` or more counts from the
// value sent last, or when it reaches either end of the range while the
// value sent last did not: a still pot sends nothing however its readings
// flicker, and both ends are always reached.
constexpr uint8_t ANALOG_SAMPLES = 4;

struct analog_filter {
    uint16_t sum;    // of the readings of the value being made
    uint16_t sent;   // the value sent last
    uint8_t count;   // readings in `sum`
    uint8_t known;   // a value has been sent

    // Takes one reading (0 to `top`); a value to send, else -1.
    int16_t update(uint16_t reading, uint16_t top, uint8_t hysteresis);
    // The value to send again when the switches are asked for, -1 if none yet.
    int16_t value() const { return known ? static_cast<int16_t>(sent) : -1; }
};
