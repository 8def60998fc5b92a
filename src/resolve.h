// Resolution: the configured names looked up in the simulator, and the two
// fixed commands every step event fires.
#pragma once

#include "config.h"
#include "fixed_commands.h"
#include "simulator.h"

struct fixed_commands {
    XPLMCommandRef up;    // FIXED_COMMAND_UP; null until resolved
    XPLMCommandRef down;  // FIXED_COMMAND_DOWN
};

// A resolution pass: the fixed commands, then every entry's names, each
// result stored whether found or not. Logs the names not found (once per
// load) and the count. The first time in a load that an entry's dataref is
// found, the simulator's log is told what will not work: a key's write the
// simulator may refuse (not writable, not of the entry's type, an element
// its array does not have), a polled element the array does not have; a
// polled entry's array size is taken then. The table's `resolutions` counts
// the pass.
void reload_datarefs(simulator& sim, binding_table* table, fixed_commands* fixed);
