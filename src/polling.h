// The poll: every polled entry's dataref read and turned into the integer
// its display or lamp shows, in the slot its code names.
#pragma once

#include "config.h"
#include "simulator.h"

// How the poller turns a polled entry's dataref into its slot value: scaled
// by factor and offset, 1 while a bit of the mask is set (int entries with a
// mask), or 1 while the value is above 0.5 (float lamps).
enum { POLL_SCALED, POLL_MASK, POLL_ABOVE_HALF };
int32_t poll_rule(const key_item* e);

// One poll of every polled entry, in table order, into `slots`
// (OUTPUT_DATA_SIZE of them). A slot keeps its value until a poll writes it.
// An entry with an index reads that one element of its array, by the same
// rules. An entry whose dataref was not found, or whose element the array
// does not have, writes no slot and shows nothing (`shows_nothing`) until a
// poll reads its value again.
void poll_dataref(simulator& sim, binding_table* table, int32_t* slots);
