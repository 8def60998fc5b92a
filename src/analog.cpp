/*
 * Turns raw lever readings into dataref writes. analog_index chains the table's analog entries
 * into one list per input, held as entry indices; analog_frame walks an input's list for each
 * reading it takes, and analog_apply scales the result of analog_position and writes it. Since the
 * lists hold positions in the table, analog_index has to run after a load and before the next
 * analog_frame. What was last written is remembered in the entry itself.
 */
#include "analog.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "numbers.h"

void analog_reset(analog_inputs* a)
{
    for (int16_t& first : a->first_of_input) first = -1;
    memset(a->latest, 0, sizeof a->latest);
    memset(a->known, 0, sizeof a->known);
    a->apply_known = false;
}

void analog_index(analog_inputs* a, const binding_table* table)
{
    for (int16_t& first : a->first_of_input) first = -1;
    // The tail of each list, so that appending keeps table order: entries 2 and 5 on code 7 give
    // first_of_input[7] = 2, next_of_entry[2] = 5 and next_of_entry[5] = -1.
    int16_t last_of_input[analog_inputs::CODES];
    for (int16_t& last : last_of_input) last = -1;
    for (int32_t i = 0; i < table->end; ++i) {
        a->next_of_entry[i] = -1;
        const key_item& e = table->entries[i];
        if (e.mode != MODE_ANALOG || e.code < 0 || e.code >= analog_inputs::CODES) continue;
        const int16_t entry = static_cast<int16_t>(i);
        if (last_of_input[e.code] < 0)
            a->first_of_input[e.code] = entry;
        else
            a->next_of_entry[last_of_input[e.code]] = entry;
        last_of_input[e.code] = entry;
    }
    a->apply_known = true;
}

static void apply_input(analog_inputs* a, simulator& sim, binding_table* table, int32_t code)
{
    for (int16_t i = a->first_of_input[code]; i >= 0; i = a->next_of_entry[i])
        analog_apply(sim, &table->entries[i], a->latest[code]);
}

void analog_frame(analog_inputs* a, simulator& sim, binding_table* table, worker_set* workers)
{
    // Stored values go first, so a fresh reading in the same frame has the last word. Inputs that
    // never reported are skipped: their zero is no lever position.
    if (a->apply_known) {
        a->apply_known = false;
        for (int32_t code = 0; code < analog_inputs::CODES; ++code)
            if (a->known[code]) apply_input(a, sim, table, code);
    }
    analog_reading readings[ANALOG_INPUTS];
    for (int32_t port = 0; port < SERIAL_PORTS; ++port) {
        const int count = analog_take(&workers->slots[port], readings);
        for (int k = 0; k < count; ++k) {
            const int32_t code = port * ANALOG_INPUTS + readings[k].input;
            a->latest[code] = readings[k].value;
            a->known[code] = true;
            apply_input(a, sim, table, code);
        }
    }
}

// The nearest int, halves away from zero; `value` lies between two int32_t.
static int32_t rounded_int(double value)
{
    if (value >= INT32_MAX) return INT32_MAX;
    if (value <= INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value < 0 ? value - 0.5 : value + 0.5);
}

// Each curve maps 0 to 0 and 1 to 1, so the ends stay exact for the comparisons in analog_apply.
static double shaped(int32_t curve, double t)
{
    switch (curve) {
    case CURVE_SQUARE:
        return t * t;
    case CURVE_CUBE:
        return t * t * t;
    default:
        return t;
    }
}

double analog_position(const key_item* e, int32_t raw)
{
    // In double: the file's numbers may be any 32-bit values.
    double low = e->raw_min, high = e->raw_max;
    const bool reversed = low > high;
    if (reversed) std::swap(low, high);
    const double ends = std::max(e->dead_zone, 0);
    const double from = low + ends, to = high - ends;
    double t;
    if (to <= from)  // dead zones that leave no travel: the lever is at one end or the other
        t = raw >= (low + high) / 2 ? 1.0 : 0.0;
    else
        t = std::clamp((raw - from) / (to - from), 0.0, 1.0);
    // Mirrored before the curve, which thus starts at the raw_min end: 4000 to 0 without dead
    // zones puts raw 1000 at 0.75.
    if (reversed) t = 1.0 - t;
    if (e->center_dead_zone <= 0 || to <= from) return shaped(e->curve, t);
    // A centred axis: the curve works outwards from the middle, both ways.
    const double half = std::min(e->center_dead_zone / (to - from), 0.5);
    const double off = t - 0.5;
    const double distance = std::fabs(off);
    // A half of 0.5 always returns here, which keeps the next division from dividing by zero. With
    // half = 0.1 and no curve, t = 0.75 gives 0.15 / 0.4 = 0.375, so the result is 0.5 + 0.1875.
    if (distance <= half) return 0.5;
    const double out = 0.5 * shaped(e->curve, std::min((distance - half) / (0.5 - half), 1.0));
    return off < 0 ? 0.5 - out : 0.5 + out;
}

void analog_apply(simulator& sim, key_item* e, int32_t raw)
{
    if (e->dataref_ref == nullptr) return;
    const double t = analog_position(e, raw);
    const bool floats = e->type == TYPE_FLOAT;
    const double low = e->type == TYPE_DOUBLE ? decimal_of_real(e->min_f)
                       : floats               ? static_cast<double>(e->min_f)
                                              : e->min_i;
    const double high = e->type == TYPE_DOUBLE ? decimal_of_real(e->max_f)
                        : floats               ? static_cast<double>(e->max_f)
                                               : e->max_i;
    const double value = low + t * (high - low);
    // The ends and the middle are written exactly, however little they moved.
    const bool exact = t == 0.0 || t == 1.0 || (t == 0.5 && e->center_dead_zone > 0);
    if (e->analog_wrote) {
        const double step = e->step < 0 ? std::fabs(high - low) / ANALOG_STEPS : e->step;
        // Measured from the last value accepted, not the last reading, so slow drift adds up until
        // it passes the step.
        const double moved = std::fabs(value - e->analog_written);
        if (moved == 0 || (moved <= step && !exact)) return;
    }
    const bool first = !e->analog_wrote;
    const double before = e->analog_written;
    e->analog_written = value;
    e->analog_wrote = true;
    if (e->type == TYPE_DOUBLE) {
        element_set(sim, e->dataref_ref, e->index, value);
        return;
    }
    if (floats) {
        element_set(sim, e->dataref_ref, e->index, static_cast<float>(value));
        return;
    }
    const int32_t rounded = rounded_int(value);
    // An int entry can pass its step and still round the same: 0.2 and 0.4 both give 0, so nothing
    // is written, though analog_written has moved on. The first value is written regardless.
    if (!first && rounded == rounded_int(before)) return;
    element_set(sim, e->dataref_ref, e->index, rounded);
}
