// The poll: every polled entry's dataref read and turned into the integer
// its display or lamp shows, in the slot its code names.
#pragma once

#include <cstdint>

#include "config.h"
#include "outputs.h"
#include "poll_changes.h"
#include "simulator.h"

// How the poller turns a polled entry's dataref into its slot value: scaled
// by factor and offset, 1 while a bit of the mask is set (int entries with a
// mask), 1 while the value is above 0.5 (float lamps), or 1 while the value
// scaled by factor and offset compares true (lamps with an "on" line).
enum { POLL_SCALED, POLL_MASK, POLL_ABOVE_HALF, POLL_COMPARE };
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
        struct {
            float factor;
            float offset;
            int32_t check;  // in poll_list::checks: the comparison (its read unused)
        } compared;         // POLL_COMPARE
    } by;
    int16_t slot;  // where its value goes
    int8_t rule;   // POLL_*
    // POLL_SCALED displays that format their value (formats_value): the slot
    // holds the value times 10^decimals, cut toward zero or rounded
    // (`nearest`). 0: cut toward zero in single precision.
    int8_t formatted;
    int8_t decimals;
    int8_t nearest;
    // Where the poll draws the value itself when it changes (rather than
    // noting its slot for the render); DRAW_NONE: nowhere.
    draw_target draw;
};

// A scaled value as a display with `decimals` digits after the point shows
// it: times 10^decimals, rounded to the nearest or cut toward zero. A float
// is the nearest float to many decimals; where one of them with `decimals`
// digits is among them (118.25, or 0.78 whose float lies just below), that
// is the value shown, so that no digit is lost to the float's last bit. NaN
// and values beyond the 32-bit range become the most negative integer.
int32_t decimal_value(float value, int32_t decimals, bool nearest);
// The same for a double (a latitude of 47.4647 shows 47.4647): the
// double's value is scaled as it is, never through a float.
int32_t decimal_value(double value, int32_t decimals, bool nearest);

// What the poll keeps of each polled entry from one poll to the next (bits).
enum : uint8_t {
    POLLED_FLOATS = 1,   // its value is a float (TYPE_FLOAT); else an int, or a double
    POLLED_NOTHING = 2,  // the entry shows nothing: its shows_nothing, kept here
    POLLED_ALONE = 4,    // no other polled entry writes its slot
    POLLED_KNOWN = 8,    // `last` holds a value it read since the list was laid out
    POLLED_HIDDEN = 16,  // a condition does not hold: its `hidden`, kept here
    POLLED_DOUBLE = 32,  // its value is a double (TYPE_DOUBLE)
    POLLED_CONDITIONS = 64,  // it has conditions (check_count not 0)
};

// Reads the conditions of a whole table may make: each distinct dataref
// element once, however many conditions compare it.
constexpr int32_t CONDITION_READS = KEY_CONFIG_SIZE * CONDITIONS_PER_ENTRY;
constexpr uint32_t CONDITION_READ_SLOTS = 2 * CONDITION_READS;  // a hash kept half free

// One condition as the poll checks it: the read whose value it compares, and
// the numbers compared with, as the read's type holds them.
struct condition_check {
    double low;
    double high;
    int32_t read;  // in poll_list::condition_reads
    int8_t compare;
    int8_t type;  // READ_*: a float compares with the floats nearest the numbers
};

// What a poll reads: the table's polled entries that have a slot, in table
// order, as the table's resolution `resolution` left them. Entry k's read is
// reads[k]; a poll makes them all in one go, into values[k] and found[k]. An
// entry with no dataref, or whose element the array the resolution found
// does not have, reads nothing (its index is -1), and so shows nothing. An
// entry alone on its slot whose value reads as it did (last[k], its bits)
// leaves its slot as it is. items[k], needed only for a value that changed,
// is apart from the arrays a poll reads for every entry, so that a poll of
// steady values reads little memory.
struct poll_list {
    element_read reads[KEY_CONFIG_SIZE];
    element_value values[KEY_CONFIG_SIZE];
    bool found[KEY_CONFIG_SIZE];
    uint8_t state[KEY_CONFIG_SIZE];  // POLLED_* bits
    // A double's bits as last read; an int's or a float's are kept in the
    // second half of values[k], which its reads leave alone.
    uint64_t last[KEY_CONFIG_SIZE];
    polled_item items[KEY_CONFIG_SIZE];
    int16_t entries[KEY_CONFIG_SIZE];  // each one's place in the table
    int32_t count;
    uint32_t resolution;
    // Entry k's conditions are checks[check_first[k]] on, check_count[k] of
    // them; -1: a condition the file gave could not be read, and the entry
    // never shows. The condition reads are made in one go after the entries'.
    int32_t check_first[KEY_CONFIG_SIZE];
    int8_t check_count[KEY_CONFIG_SIZE];
    condition_check checks[CONDITION_READS + KEY_CONFIG_SIZE];  // and each lamp's "on"
    element_read condition_reads[CONDITION_READS];
    element_value condition_values[CONDITION_READS];
    bool condition_found[CONDITION_READS];
    int32_t condition_read_count;
    int16_t read_slots[CONDITION_READ_SLOTS];  // a hash of condition_reads while laid out; -1: free
    draw_targets targets;  // as the render handed them at the latest load
};

// Lays `list` out from `table`: after each load, with the draw targets the
// render laid out for it (by_entry nullptr: none), and after each
// resolution of the table (poll_dataref sees those). Each listed entry with
// a dataref gets the factor in use as its factor.
void poll_list_make(poll_list* list, binding_table* table, draw_targets targets);

// One poll of every entry of `list` (laid out again first when the table was
// resolved since), in table order, into `slots` (OUTPUT_DATA_SIZE of them).
// An entry with conditions shows nothing (`hidden` and `shows_nothing`)
// while one of them does not hold: its dataref not found or not readable as
// a number, the element not there, or the value comparing false; its slot is
// still written.
// A slot keeps its value until a poll writes it. An entry with an index
// reads that one element of its array, by the same rules. An entry whose
// dataref was not found, or whose element the array does not have, writes
// no slot and shows nothing (`shows_nothing`) until a poll reads its value
// again. Every slot whose value changed, and every entry that began or
// stopped showing nothing, is noted in `changes`; but an entry with a draw
// target is drawn through it instead of noting its slot.
void poll_dataref(simulator& sim, poll_list* list, binding_table* table, int32_t* slots,
                  poll_changes* changes);
