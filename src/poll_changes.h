// What a poll changed since the panels' payloads were last rendered: the
// slots whose values it changed, and the entries that began or stopped
// showing nothing. The poll notes them and the render takes them, so that
// a frame draws again what changed and nothing else.
#pragma once

#include <cstdint>
#include <cstring>

#include "config.h"

// Slots listed at most; past them a poll changed so much that the render
// looks at every entry (which then costs less than finding each one).
constexpr int32_t POLL_SLOTS_LISTED = OUTPUT_DATA_SIZE / 4;

// Each slot and each entry once, in the order the poll first changed it.
struct poll_changes {
    int16_t slots[POLL_SLOTS_LISTED];
    int32_t slot_count;
    bool many_slots;                   // more slots changed than `slots` lists
    int16_t entries[KEY_CONFIG_SIZE];  // places in the table
    int32_t entry_count;
    uint64_t slot_noted[OUTPUT_DATA_SIZE / 64];  // a bit per slot: in `slots`
    uint64_t entry_noted[KEY_CONFIG_SIZE / 64];  // a bit per entry: in `entries`
    // The kinds of frame (FRAME_*) of each port whose characters the poll
    // drew itself, through the draw targets the render handed it.
    int32_t drawn[SERIAL_PORTS];
};

// The value of `slot` (a slot of the slot table) changed.
inline void poll_change_slot(poll_changes* changes, int32_t slot)
{
    if (changes->many_slots) return;
    const uint64_t bit = uint64_t{1} << (slot % 64);
    uint64_t& word = changes->slot_noted[slot / 64];
    if ((word & bit) != 0) return;
    if (changes->slot_count == POLL_SLOTS_LISTED) {
        changes->many_slots = true;
        return;
    }
    word |= bit;
    changes->slots[changes->slot_count++] = static_cast<int16_t>(slot);
}

// Entry `entry` of the table began or stopped showing nothing.
inline void poll_change_entry(poll_changes* changes, int32_t entry)
{
    const uint64_t bit = uint64_t{1} << (entry % 64);
    uint64_t& word = changes->entry_noted[entry / 64];
    if ((word & bit) != 0) return;
    word |= bit;
    changes->entries[changes->entry_count++] = static_cast<int16_t>(entry);
}

inline void poll_changes_clear(poll_changes* changes)
{
    changes->slot_count = 0;
    changes->many_slots = false;
    changes->entry_count = 0;
    memset(changes->drawn, 0, sizeof changes->drawn);
    memset(changes->slot_noted, 0, sizeof changes->slot_noted);
    memset(changes->entry_noted, 0, sizeof changes->entry_noted);
}
