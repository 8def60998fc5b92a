#include "polling.h"

#include <cmath>

#include "main_thread.h"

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

// An entry with an index reads its one element, when the array the
// resolution found has it; a slot is not written from an element that is not
// there. Without an index, the single value.
static bool element_readable(const key_item* e)
{
    return e->index > 0 && e->index - 1 < e->array_size;
}

static bool read_float(const key_item* e, float* value)
{
    if (e->index == 0) {
        *value = XPLMGetDataf(e->dataref_ref);
        return true;
    }
    return element_readable(e) && XPLMGetDatavf(e->dataref_ref, value, e->index - 1, 1) == 1;
}

static bool read_int(const key_item* e, int* value)
{
    if (e->index == 0) {
        *value = XPLMGetDatai(e->dataref_ref);
        return true;
    }
    return element_readable(e) && XPLMGetDatavi(e->dataref_ref, value, e->index - 1, 1) == 1;
}

void poll_dataref(binding_table* table, int32_t* slots)
{
    main_thread_check("poll_dataref");
    for (int32_t i = 0; i < table->end; ++i) {
        key_item* e = &table->entries[i];
        if (e->mode != MODE_DATAREF_POLL || e->dataref_ref == nullptr) continue;
        if (!is_output_slot(e->code)) continue;
        e->factor = factor_in_use(e);

        const int32_t rule = poll_rule(e);
        if (e->type == TYPE_FLOAT) {
            float value;
            if (!read_float(e, &value)) continue;
            slots[e->code] = rule == POLL_ABOVE_HALF ? (value > 0.5f ? 1 : 0) : scale(value, e);
        } else {
            int value;
            if (!read_int(e, &value)) continue;
            slots[e->code] = rule == POLL_MASK ? ((value & e->mask) != 0 ? 1 : 0)
                                               : scale(static_cast<float>(value), e);
        }
    }
}
