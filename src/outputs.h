// What the panels show, rendered on the main thread: each port's display
// and lamp payloads, from its polled entries and the values in the slots.
// The workers only send the payloads they are handed.
#pragma once

#include <cstdint>

#include "config.h"
#include "poll_changes.h"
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
// With decimals the value is the slot's, times 10^decimals: at least the
// decimals' digits are shown (and a zero before them, unless the entry
// says "leading_zero = off"), and the result is the cell whose point is
// lit, the one before the last `decimals` digits of the whole text; -1 when
// no point is lit (no decimals, or that cell is not among the first `len`).
int32_t display_text(const key_item* e, int32_t value, char* text);

// Renders port `port`'s payloads from the table's polled entries and the
// slot values in one pass, in table order: a later entry overwrites an
// earlier one where they overlap, points included. Positions no entry
// fills are spaces with no point lit. An entry that shows nothing
// (`shows_nothing`) fills its digits with spaces (dashes with "nothing =
// dashes") and no point, and its lamp is off (a blinking lamp is drawn as
// it is at `clock_ms`, as outputs_update draws it); but a display entry hidden by
// its conditions (`hidden`) draws nothing, so that where it overlaps
// earlier entries they show (two entries on the same digits with opposite
// conditions pick what the digits show), and its dashes only where no
// other entry draws.
void render_payload(const binding_table* table, const int32_t* slots, int64_t clock_ms,
                    int32_t port, port_payload* out);

// Where the poll draws an entry's value itself, as it converts it: entries
// whose value no other polled entry writes, with no conditions and no
// blink, a display alone on its places with no point, or a lamp (one that
// another covers draws into a place of its own, that no panel is sent).
enum : uint8_t {
    DRAW_NONE = 0,   // the render draws it from the slot, when the poll notes it
    DRAW_LAMP,       // '0' or '1': the value's lowest bit
    DRAW_DIGITS,     // printf's %*d, its first `len` characters
    DRAW_ZEROS,      // printf's %0*d, its first `len` characters
};
struct draw_target {
    uint32_t at;   // its first character: an offset in draw_targets::canvas
    uint8_t form;  // DRAW_*
    uint8_t len;   // DRAW_DIGITS, DRAW_ZEROS: its characters
    uint8_t port;
};

// What the render hands the poll after a load: each table entry's target
// (by its place in the table), into `canvas`, valid until the next load.
struct draw_targets {
    const draw_target* by_entry;
    char* canvas;
};

// The first `len` characters (1 to MAX_DISPLAY_LEN) of printf's %*d (or
// %0*d with `zeros`) for `value`, into `text`.
void draw_digits(char* text, int32_t value, int32_t len, bool zeros);

// Entry value `value` drawn through `target` (not DRAW_NONE), whose slot
// value just changed to it; its port's kind of frame marked in `changes`
// where a character changed (a display: wherever its value changed).
inline void draw_value(const draw_targets& targets, const draw_target& target, int32_t value,
                       poll_changes* changes)
{
    char* at = targets.canvas + target.at;
    if (target.form == DRAW_LAMP) {
        const char lit = static_cast<char>('0' + (value & 1));
        if (*at == lit) return;
        *at = lit;
        changes->drawn[target.port] |= FRAME_LAMPS;
        return;
    }
    if (target.len == 1 && value >= 0 && value <= 9)
        *at = static_cast<char>('0' + value);
    else
        draw_digits(at, value, target.len, target.form == DRAW_ZEROS);
    changes->drawn[target.port] |= FRAME_DISPLAY;
}

// A table's outputs, laid out once per load so that after a poll only what
// changed is drawn again, from compact lists and not from the table: each
// shown entry with what drawing it takes, the shown entries of each slot and
// those that cover each display group. An entry that no other one overlaps
// (a display) or that is the last on its place, the one that wins there (a
// lamp), is drawn by itself when its value changes; where display entries
// overlap, their groups are drawn again; a lamp that another one hides
// draws nothing.
struct output_plan {
    struct shown_entry {
        int32_t value;  // the slot value last rendered (lamps: the lamp's bit)
        int16_t slot;   // the slot it shows
        uint8_t place;  // display: its first character in the payload; lamp: its position
        uint8_t port;
        uint8_t len;        // display: its characters; 0: a lamp
        uint8_t zeros;      // display: 1 when padded with zeros rather than spaces
        uint8_t decimals;   // display: digits after the point (display_text)
        uint8_t precision;  // display: the digits it shows at least
        uint8_t dashes;     // display: 1 when it shows dashes while it shows nothing
        uint8_t alone;    // 1: drawn by itself (see above)
        uint8_t nothing;  // SHOWN_* bits as the entry was when last rendered
        uint8_t by_poll;  // 1: the poll draws its value (its `value` is not kept)
        uint16_t blink;   // lamps: ms of one on-and-off while lit; 0: steady
    };
    enum : uint8_t {
        SHOWN_NOTHING = 1,  // it showed nothing
        SHOWN_HIDDEN = 2,   // because a condition did not hold: overlapping, it draws nothing
    };
    shown_entry shown[KEY_CONFIG_SIZE];  // in table order
    int32_t shown_count;
    // The shown entries of slot s (places in `shown`), in table order:
    // slot_shown[slot_begin[s]] to slot_shown[slot_begin[s + 1] - 1].
    int16_t slot_shown[KEY_CONFIG_SIZE];
    int16_t slot_begin[OUTPUT_DATA_SIZE + 1];
    int32_t slots_shown;                   // slots with a shown entry
    // The shown entries the render draws when many slots changed: those the
    // poll does not draw.
    int16_t walked[KEY_CONFIG_SIZE];
    int32_t walked_count;
    int16_t entry_shown[KEY_CONFIG_SIZE];  // each table entry's place in `shown`; -1: none
    // Display entries (places in `shown`) by port and group, in table order.
    int16_t group_entries[2 * KEY_CONFIG_SIZE];
    int16_t group_begin[SERIAL_PORTS * DISPLAY_MODULES + 1];
    int32_t shown_on_port[SERIAL_PORTS];  // entries each port shows
    // Blinking lamps (places in `shown`): drawn again at each render, since
    // the time alone changes what they show.
    int16_t blinking[KEY_CONFIG_SIZE];
    int32_t blinking_count;
    // The time of the next render (outputs_update), in ms of a steady clock,
    // set by its caller: a blinking lamp is lit in the first half of each of
    // its periods, so lamps of one period blink together.
    int64_t clock_ms;
    port_payload payloads[SERIAL_PORTS];
    // Handed to the poll (outputs_hand_to_poll): each table entry's target,
    // and the lamps that others cover, as the poll last drew them (by place
    // in `shown`).
    draw_target targets[KEY_CONFIG_SIZE];
    char covered_lamps[KEY_CONFIG_SIZE];
};

// Lays out `table` and renders every port's payloads from `slots`, its
// blinking lamps as they are at the plan's clock_ms.
void outputs_plan(output_plan* plan, const binding_table* table, const int32_t* slots);

// After outputs_plan: hands the poll the entries it can draw itself (see
// draw_target), which the render then draws only when they begin or stop
// showing nothing; the poll must draw every one it is given.
draw_targets outputs_hand_to_poll(output_plan* plan, const binding_table* table);

// Renders again what the changes the poll noted changed since the last
// render: the values of slots and the entries of `table` that began or
// stopped showing nothing (`shows_nothing`, `hidden`); clears `changes`. `changed[p]`
// gets the kinds (FRAME_*) of port p whose entries show something else,
// those the poll drew itself among them. A
// change that was not noted may be left undrawn.
void outputs_update(output_plan* plan, const binding_table* table, const int32_t* slots,
                    poll_changes* changes, int32_t changed[SERIAL_PORTS]);
