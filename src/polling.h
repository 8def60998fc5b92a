// The poll: every polled entry's dataref read and turned into the integer
// its display or lamp shows, in the slot its code names.
#pragma once

#include <cstdint>

#include "config.h"
#include "poll_changes.h"
#include "simulator.h"

// How the poller turns a polled entry's dataref into its slot value: scaled
// by factor and offset, 1 while a bit of the mask is set (int entries with a
// mask), or 1 while the value is above 0.5 (float lamps).
enum { POLL_SCALED, POLL_MASK, POLL_ABOVE_HALF };
int32_t poll_rule(const key_item* e);

// A polled entry as the poll turns its value into its slot value: what it
// takes of its table entry, so that a poll walks the list and not the table.
struct polled_item {
    union {
        struct {
            float factor;  // 1 where none is given
            float offset;
        } scaled;      // POLL_SCALED
        int32_t mask;  // POLL_MASK
    } by;
    int16_t slot;  // where its value goes
    int8_t rule;   // POLL_*
};

// What the poll keeps of each polled entry from one poll to the next (bits).
enum : uint8_t {
    POLLED_FLOATS = 1,   // its value is a float (TYPE_FLOAT); else an int
    POLLED_NOTHING = 2,  // the entry shows nothing: its shows_nothing, kept here
    POLLED_ALONE = 4,    // no other polled entry writes its slot
    POLLED_KNOWN = 8,    // `last` holds a value it read since the list was laid out
};

// What a poll reads: the table's polled entries that have a slot, in table
// order, as the table's resolution `resolution` left them. Entry k's read is
// reads[k]; a poll makes them all in one go, into values[k] and found[k]. An
// entry with no dataref, or whose element the array the resolution found
// does not have, reads nothing (its index is -1), and so shows nothing. An
// entry alone on its slot whose value reads as it did (last[k], its bits)
// leaves its slot as it is. What a poll looks at of every entry is kept in
// arrays of its own, apart from items[k], which it looks at for a value that
// changed.
struct poll_list {
    element_read reads[KEY_CONFIG_SIZE];
    element_value values[KEY_CONFIG_SIZE];
    bool found[KEY_CONFIG_SIZE];
    uint8_t state[KEY_CONFIG_SIZE];  // POLLED_* bits
    uint32_t last[KEY_CONFIG_SIZE];
    polled_item items[KEY_CONFIG_SIZE];
    int16_t entries[KEY_CONFIG_SIZE];  // each one's place in the table
    int32_t count;
    uint32_t resolution;
};

// Lays `list` out from `table`: after each load, and after each resolution
// of the table (poll_dataref sees those). Each listed entry with a dataref
// gets the factor in use as its factor.
void poll_list_make(poll_list* list, binding_table* table);

// One poll of every entry of `list` (laid out again first when the table was
// resolved since), in table order, into `slots` (OUTPUT_DATA_SIZE of them).
// A slot keeps its value until a poll writes it. An entry with an index
// reads that one element of its array, by the same rules. An entry whose
// dataref was not found, or whose element the array does not have, writes
// no slot and shows nothing (`shows_nothing`) until a poll reads its value
// again. Every slot whose value changed, and every entry that began or
// stopped showing nothing, is noted in `changes`.
void poll_dataref(simulator& sim, poll_list* list, binding_table* table, int32_t* slots,
                  poll_changes* changes);
