#include "polling.h"

#include <cmath>
#include <cstring>

// Truncation toward zero; NaN and values beyond the 32-bit range have no
// integer and become the most negative one.
static int32_t truncate_to_int(float value)
{
    // One comparison covers both ends: -2^31, which it also turns away, is INT32_MIN anyway.
    if (!(std::fabs(value) < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

static int32_t scale(float value, const polled_item& item)
{
    const float scaled = value * item.by.scaled.factor;
    const float shifted = scaled + item.by.scaled.offset;
    return truncate_to_int(shifted);
}

int32_t poll_rule(const key_item* e)
{
    if (e->type == TYPE_FLOAT) return e->len != 0 ? POLL_SCALED : POLL_ABOVE_HALF;
    return e->mask != 0 ? POLL_MASK : POLL_SCALED;
}

// An entry with an index is read only when the array the resolution found
// has its element.
static bool readable(const key_item* e)
{
    if (e->dataref_ref == nullptr) return false;
    return e->index == 0 || (e->index > 0 && e->index - 1 < e->array_size);
}

void poll_list_make(poll_list* list, binding_table* table)
{
    list->count = 0;
    list->resolution = table->resolutions;
    int16_t writers[OUTPUT_DATA_SIZE] = {};  // polled entries on each slot
    for (int32_t i = 0; i < table->end; ++i) {
        key_item* e = &table->entries[i];
        if (e->mode != MODE_DATAREF_POLL || !is_output_slot(e->code)) continue;
        if (e->dataref_ref != nullptr) e->factor = factor_in_use(e);
        const int32_t k = list->count++;
        element_read& read = list->reads[k];
        read.ref = e->dataref_ref;
        read.index = readable(e) ? e->index : -1;
        read.floats = e->type == TYPE_FLOAT;
        polled_item& item = list->items[k];
        item.rule = static_cast<int8_t>(poll_rule(e));
        if (item.rule == POLL_MASK) {
            item.by.mask = e->mask;
        } else {
            item.by.scaled.factor = e->factor;
            item.by.scaled.offset = e->offset;
        }
        item.slot = static_cast<int16_t>(e->code);
        list->entries[k] = static_cast<int16_t>(i);
        list->state[k] = static_cast<uint8_t>((read.floats ? POLLED_FLOATS : 0) |
                                              (e->shows_nothing ? POLLED_NOTHING : 0));
        ++writers[e->code];
    }
    for (int32_t k = 0; k < list->count; ++k)
        if (writers[list->items[k].slot] == 1) list->state[k] |= POLLED_ALONE;
}

// The slot value of a polled entry's value as read.
static int32_t slot_value_of(const polled_item& item, bool floats, element_value read)
{
    if (floats) {
        const float value = read.float_value;
        return item.rule == POLL_ABOVE_HALF ? (value > 0.5f ? 1 : 0) : scale(value, item);
    }
    const int32_t value = read.int_value;
    return item.rule == POLL_MASK ? ((value & item.by.mask) != 0 ? 1 : 0)
                                  : scale(static_cast<float>(value), item);
}

void poll_dataref(simulator& sim, poll_list* list, binding_table* table, int32_t* slots,
                  poll_changes* changes)
{
    if (list->resolution != table->resolutions) poll_list_make(list, table);
    sim.get_elements(list->reads, list->count, list->values, list->found);
    for (int32_t k = 0; k < list->count; ++k) {
        uint8_t state = list->state[k];
        const bool found = list->found[k];
        if (found == ((state & POLLED_NOTHING) != 0)) {
            state ^= POLLED_NOTHING;
            list->state[k] = state;
            const int16_t entry = list->entries[k];
            table->entries[entry].shows_nothing = !found;
            poll_change_entry(changes, entry);
        }
        if (!found) continue;
        const bool floats = (state & POLLED_FLOATS) != 0;
        uint32_t bits;
        if (floats)
            memcpy(&bits, &list->values[k].float_value, sizeof bits);
        else
            memcpy(&bits, &list->values[k].int_value, sizeof bits);
        constexpr uint8_t SAME_AS_LAST = POLLED_ALONE | POLLED_KNOWN;
        if ((state & SAME_AS_LAST) == SAME_AS_LAST && bits == list->last[k]) continue;
        list->last[k] = bits;
        list->state[k] = state | POLLED_KNOWN;
        const polled_item& item = list->items[k];
        const int32_t value = slot_value_of(item, floats, list->values[k]);
        if (slots[item.slot] == value) continue;
        slots[item.slot] = value;
        poll_change_slot(changes, item.slot);
    }
}
