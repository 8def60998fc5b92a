// Analog inputs (levers, knobs on a panel's analog pins) applied to their
// bindings on the main thread: each frame takes every input's latest value
// from the workers, turns it into its dataref's value by the entry's
// calibration, dead zones and curve, and writes it when it moved by more
// than the entry's step.
#pragma once

#include <cstdint>

#include "config.h"
#include "serial.h"
#include "simulator.h"

// The analog entries by input, and each input's latest value.
struct analog_inputs {
    static constexpr int CODES = SERIAL_PORTS * ANALOG_INPUTS;  // port * 256 + input
    int16_t first_of_input[CODES];  // the input's first entry in table order; -1: none
    int16_t next_of_entry[KEY_CONFIG_SIZE];
    uint16_t latest[CODES];
    bool known[CODES];
    // A new table writes every input's latest value at the next frame, so
    // a new aircraft starts with the levers where they stand.
    bool apply_known;
};

// As at plug-in load: no entry, no value known.
void analog_reset(analog_inputs* a);

// Indexes the table's analog entries by input; after every load.
void analog_index(analog_inputs* a, const binding_table* table);

// One frame: every worker's new values applied to their entries (after a
// load, every value known).
void analog_frame(analog_inputs* a, simulator& sim, binding_table* table, worker_set* workers);

// Where `raw` puts the entry's travel, from 0 (its min) to 1 (its max),
// through calibration, dead zones and curve.
double analog_position(const key_item* e, int32_t raw);

// Writes the value `raw` gives the entry when it moved by more than the
// entry's step since the last write (or reached an end or the middle).
void analog_apply(simulator& sim, key_item* e, int32_t raw);
