// What the panels show, rendered on the main thread: each port's display
// and lamp payloads, from its polled entries and the values in the slots.
// The workers only send the payloads they are handed.
#pragma once

#include <cstdint>

#include "config.h"
#include "wire.h"

// Whether a display entry fits the display frame, and if not, which field
// puts it outside.
enum { DISPLAY_FITS = 0, DISPLAY_BAD_DEVADR, DISPLAY_BAD_LEN, DISPLAY_OFF_FRAME };

// Where the digits of display entry `e` begin in the display payload (set
// only when it fits); one of the DISPLAY_ results.
int32_t display_place(const key_item* e, int64_t* start);

// 1 when lamp entry `e` has a place in the lamp payload.
int lamp_fits(const key_item* e);

// The first `len` characters of printf's %*d (or %0*d with bit 0 of opt)
// for `value`: what display entry `e` shows. `text` holds MAX_DISPLAY_LEN.
void display_text(const key_item* e, int32_t value, char* text);

struct port_payload {
    char display[DISPLAY_PAYLOAD];
    char lamps[LAMPS];
};

// Renders port `port`'s payloads from the table's polled entries and the
// slot values in one pass, in table order: a later entry overwrites an
// earlier one where they overlap. Positions no entry fills are spaces. An
// entry that shows nothing (`shows_nothing`) fills its digits with spaces,
// and its lamp is off.
void render_payload(const binding_table* table, const int32_t* slots, int32_t port,
                    port_payload* out);

// A table's outputs, laid out once per load so that after a poll only what
// changed is rendered again: each display entry with the payload groups it
// covers, the entries that cover each group, and each lamp position's last
// entry, the one that wins there.
struct output_plan {
    struct shown_entry {
        int16_t entry;  // index in the table
        int8_t port;
        int8_t group;    // first payload group it covers
        int8_t groups;   // 1 or 2
        int8_t lamp;     // 1 for a lamp entry
        bool nothing;    // displays: the entry showed nothing when last rendered
        int16_t pos;     // lamp position
        int32_t value;   // the slot value last rendered (lamps: the lamp's bit)
    };
    shown_entry shown[KEY_CONFIG_SIZE];
    int32_t shown_count;
    // Display entries by port and group, in table order.
    int16_t group_entries[2 * KEY_CONFIG_SIZE];
    int32_t group_begin[SERIAL_PORTS * DISPLAY_MODULES + 1];
    int16_t lamp_winner[SERIAL_PORTS][LAMPS];  // -1: no entry
    int32_t shown_on_port[SERIAL_PORTS];       // entries each port shows
    port_payload payloads[SERIAL_PORTS];
};

// Lays out `table` and renders every port's payloads from `slots`.
void outputs_plan(output_plan* plan, const binding_table* table, const int32_t* slots);

// Renders again what the slots and the entries' shows_nothing changed since
// the last render; `changed[p]` gets the kinds (FRAME_*) of port p whose
// entries show something else.
void outputs_update(output_plan* plan, const binding_table* table, const int32_t* slots,
                    int32_t changed[SERIAL_PORTS]);
