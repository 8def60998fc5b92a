#include "polling.h"

#include <cmath>

// Truncation toward zero; NaN and values beyond the 32-bit range have no
// integer and become the most negative one.
static int32_t truncate_to_int(float value)
{
    // One comparison covers both ends: -2^31, which it also turns away, is INT32_MIN anyway.
    if (!(std::fabs(value) < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

static int32_t scale(float value, const key_item* e)
{
    const float scaled = value * e->factor;
    const float shifted = scaled + e->offset;
    return truncate_to_int(shifted);
}

int32_t poll_rule(const key_item* e)
{
    if (e->type == TYPE_FLOAT) return e->len != 0 ? POLL_SCALED : POLL_ABOVE_HALF;
    return e->mask != 0 ? POLL_MASK : POLL_SCALED;
}

// The entry's value, when it is there: an element is read only when the
// array the resolution found has it, and the simulator reads it.
template <typename T>
static bool read_value(simulator& sim, const key_item* e, T* value)
{
    const bool found = e->index > 0 && e->index - 1 < e->array_size;
    if (e->index != 0 && !found) return false;
    return element_get(sim, e->dataref_ref, e->index, value);
}

// Written only when it changes: the render reads it beside the code, and a
// poll that finds every value as before writes nothing there.
static void show_nothing(key_item* e, bool nothing)
{
    if (e->shows_nothing != nothing) e->shows_nothing = nothing;
}

void poll_dataref(simulator& sim, binding_table* table, int32_t* slots)
{
    for (int32_t i = 0; i < table->end; ++i) {
        key_item* e = &table->entries[i];
        if (e->mode != MODE_DATAREF_POLL || !is_output_slot(e->code)) continue;
        if (e->dataref_ref == nullptr) {
            show_nothing(e, true);
            continue;
        }
        e->factor = factor_in_use(e);

        const int32_t rule = poll_rule(e);
        if (e->type == TYPE_FLOAT) {
            float value;
            const bool found = read_value(sim, e, &value);
            show_nothing(e, !found);
            if (!found) continue;
            slots[e->code] = rule == POLL_ABOVE_HALF ? (value > 0.5f ? 1 : 0) : scale(value, e);
        } else {
            int32_t value;
            const bool found = read_value(sim, e, &value);
            show_nothing(e, !found);
            if (!found) continue;
            slots[e->code] = rule == POLL_MASK ? ((value & e->mask) != 0 ? 1 : 0)
                                               : scale(static_cast<float>(value), e);
        }
    }
}
