#include "polling.h"

#include <cmath>
#include <cstddef>
#include <cstring>

static_assert(int{READ_INT} == int{TYPE_INT} && int{READ_FLOAT} == int{TYPE_FLOAT} &&
                  int{READ_DOUBLE} == int{TYPE_DOUBLE},
              "an entry's type is its read's");

// Truncation toward zero; NaN and values beyond the 32-bit range have no
// integer and become the most negative one.
template <typename Real>
static int32_t truncate_to_int(Real value)
{
    // One comparison covers both ends: -2^31, which it also turns away, is INT32_MIN anyway.
    if (!(std::fabs(value) < Real{2147483648.0})) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The value's decimal with `decimals` digits when that is the number the
// value stands for: the one that reads back as the value in its own type.
static bool stands_for(int64_t closest, double power, float value)
{
    return static_cast<float>(static_cast<double>(closest) / power) == value;
}

static bool stands_for(int64_t closest, double power, double value)
{
    return static_cast<double>(closest) / power == value;
}

template <typename Real>
static int32_t decimal_of(Real value, int32_t decimals, bool nearest)
{
    static const double powers_of_ten[MAX_DECIMALS + 1] = {1e0, 1e1, 1e2, 1e3, 1e4,
                                                           1e5, 1e6, 1e7, 1e8};
    const double power = powers_of_ten[decimals];
    // For a float exact: its 24 bits times 10^8's 27 fit a double's 53. A
    // double's product is rounded, and stands_for then finds its digits.
    const double scaled = static_cast<double>(value) * power;
    // NaN fails this too. Whole numbers by casts, not the maths library,
    // which the plug-in does not load.
    if (!(std::fabs(scaled) < 2147483648.0)) return INT32_MIN;
    const auto cut = static_cast<int64_t>(scaled);
    const double rest = scaled - static_cast<double>(cut);  // exact
    const int64_t closest = cut + (rest >= 0.5 ? 1 : rest <= -0.5 ? -1 : 0);
    int64_t shown;
    if (stands_for(closest, power, value))
        shown = closest;
    else
        shown = nearest ? closest : cut;
    if (shown < INT32_MIN || shown > INT32_MAX) return INT32_MIN;
    return static_cast<int32_t>(shown);
}

int32_t decimal_value(float value, int32_t decimals, bool nearest)
{
    return decimal_of(value, decimals, nearest);
}

int32_t decimal_value(double value, int32_t decimals, bool nearest)
{
    return decimal_of(value, decimals, nearest);
}

// A float is scaled in floats, a double in doubles.
template <typename Real>
static int32_t scale(Real value, const polled_item& item)
{
    const Real scaled = value * static_cast<Real>(item.by.scaled.factor);
    const Real shifted = scaled + static_cast<Real>(item.by.scaled.offset);
    if (item.formatted) return decimal_value(shifted, item.decimals, item.nearest != 0);
    return truncate_to_int(shifted);
}

int32_t poll_rule(const key_item* e)
{
    if (e->len == 0 && e->lamp_on != 0) return POLL_COMPARE;
    if (e->type != TYPE_INT) return e->len != 0 ? POLL_SCALED : POLL_ABOVE_HALF;
    return e->mask != 0 ? POLL_MASK : POLL_SCALED;
}

// An entry with an index is read only when the array the resolution found
// has its element.
static bool readable(const key_item* e)
{
    if (e->dataref_ref == nullptr) return false;
    return e->index == 0 || (e->index > 0 && e->index - 1 < e->array_size);
}

// The place in condition_reads of a read of `c` (added when it is new).
static int32_t condition_read_of(poll_list* list, const condition_item& c)
{
    element_read read;
    read.ref = c.ref;
    read.index = c.readable ? c.index : -1;
    read.type = static_cast<int8_t>(c.type);
    uintptr_t hash = reinterpret_cast<uintptr_t>(read.ref) / alignof(std::max_align_t);
    hash = hash * 31u + static_cast<uint32_t>(read.index) * 3u + static_cast<uint32_t>(read.type);
    constexpr uint32_t SIZE = CONDITION_READ_SLOTS;
    for (uint32_t at = static_cast<uint32_t>(hash % SIZE);; at = (at + 1u) % SIZE) {
        const int16_t r = list->read_slots[at];
        if (r < 0) {
            const int32_t k = list->condition_read_count++;
            list->condition_reads[k] = read;
            list->read_slots[at] = static_cast<int16_t>(k);
            return k;
        }
        const element_read& old = list->condition_reads[r];
        if (old.ref == read.ref && old.index == read.index && old.type == read.type) return r;
    }
}

// A comparison of a value read as `type` (READ_*) as a check: a float's
// value is compared with the float nearest the file's number.
static void set_comparison(condition_check* check, int32_t compare, double low, double high,
                           int8_t type)
{
    check->compare = static_cast<int8_t>(compare);
    check->type = type;
    check->low = low;
    check->high = high;
}

// 1 when a value of the check's type compares true; a float's value with
// the floats nearest the file's numbers.
static bool check_holds(const condition_check& check, element_value v)
{
    if (check.type == READ_FLOAT)
        return compares_true(check.compare, static_cast<float>(check.low),
                             static_cast<float>(check.high), v.float_value);
    if (check.type == READ_DOUBLE)
        return compares_true(check.compare, check.low, check.high, v.double_value);
    return compares_true(check.compare, check.low, check.high, static_cast<double>(v.int_value));
}

// Entry k's conditions, laid out as its checks.
static void list_conditions(poll_list* list, int32_t k, const key_item* e, int32_t* checks)
{
    list->check_first[k] = *checks;
    list->check_count[k] = static_cast<int8_t>(e->condition_count < 0 ? -1 : e->condition_count);
    for (int32_t n = 0; n < e->condition_count; ++n) {
        const condition_item& c = e->conditions[n];
        condition_check& check = list->checks[(*checks)++];
        check.read = condition_read_of(list, c);
        set_comparison(&check, c.compare, c.low, c.high, static_cast<int8_t>(c.type));
    }
}

void poll_list_make(poll_list* list, binding_table* table, draw_targets targets)
{
    list->targets = targets;
    list->count = 0;
    list->condition_read_count = 0;
    for (int16_t& r : list->read_slots) r = -1;
    int32_t checks = 0;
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
        read.type = static_cast<int8_t>(e->type);
        polled_item& item = list->items[k];
        item.rule = static_cast<int8_t>(poll_rule(e));
        if (item.rule == POLL_MASK) {
            item.by.mask = e->mask;
        } else if (item.rule == POLL_COMPARE) {
            item.by.compared.factor = factor_in_use(e);
            item.by.compared.offset = e->offset;
            item.by.compared.check = checks;
            // A line that could not be read lights nothing: no value is in an empty range.
            condition_check& check = list->checks[checks++];
            check.read = -1;
            if (e->lamp_on > 0)
                set_comparison(&check, e->lamp_compare, e->lamp_low, e->lamp_high, read.type);
            else
                set_comparison(&check, COMPARE_IN, 1.0, 0.0, read.type);
        } else {
            item.by.scaled.factor = e->factor;
            item.by.scaled.offset = e->offset;
        }
        item.formatted = static_cast<int8_t>(e->len != 0 && formats_value(e));
        item.decimals = static_cast<int8_t>(decimals_in_use(e));
        item.nearest = static_cast<int8_t>(e->rounding == ROUND_NEAREST);
        item.slot = static_cast<int16_t>(e->code);
        item.draw = targets.by_entry != nullptr ? targets.by_entry[i] : draw_target{};
        list->entries[k] = static_cast<int16_t>(i);
        list->state[k] = static_cast<uint8_t>((read.type == READ_FLOAT ? POLLED_FLOATS : 0) |
                                              (read.type == READ_DOUBLE ? POLLED_DOUBLE : 0) |
                                              (e->shows_nothing ? POLLED_NOTHING : 0) |
                                              (e->hidden ? POLLED_HIDDEN : 0));
        list_conditions(list, k, e, &checks);
        if (list->check_count[k] != 0) list->state[k] |= POLLED_CONDITIONS;
        memset(&list->values[k], 0, sizeof list->values[k]);
        ++writers[e->code];
    }
    for (int32_t k = 0; k < list->count; ++k)
        if (writers[list->items[k].slot] == 1) list->state[k] |= POLLED_ALONE;
}

// A lamp's value scaled as a display's is, compared: 1 when it compares true.
static int32_t compared_value(const poll_list* list, const polled_item& item, int8_t type,
                             element_value read)
{
    const condition_check& check = list->checks[item.by.compared.check];
    element_value scaled;
    if (type == READ_FLOAT) {
        // In floats, as a display scales: a float lamp with no factor or
        // offset compares its own value.
        scaled.float_value = read.float_value * item.by.compared.factor + item.by.compared.offset;
        return check_holds(check, scaled) ? 1 : 0;
    }
    const double value =
        (type == READ_DOUBLE ? read.double_value : static_cast<double>(read.int_value)) *
            static_cast<double>(item.by.compared.factor) +
        static_cast<double>(item.by.compared.offset);
    return compares_true(check.compare, check.low, check.high, value) ? 1 : 0;
}

// The slot value of a polled entry's value as read.
static int32_t slot_value_of(const poll_list* list, const polled_item& item, int8_t type,
                             element_value read)
{
    if (item.rule == POLL_COMPARE) return compared_value(list, item, type, read);
    if (type == READ_FLOAT) {
        const float value = read.float_value;
        return item.rule == POLL_ABOVE_HALF ? (value > 0.5f ? 1 : 0) : scale(value, item);
    }
    if (type == READ_DOUBLE) {
        const double value = read.double_value;
        return item.rule == POLL_ABOVE_HALF ? (value > 0.5 ? 1 : 0) : scale(value, item);
    }
    const int32_t value = read.int_value;
    return item.rule == POLL_MASK ? ((value & item.by.mask) != 0 ? 1 : 0)
                                  : scale(static_cast<float>(value), item);
}

// 1 when every condition of entry k holds.
static bool conditions_hold(const poll_list* list, int32_t k)
{
    const int32_t count = list->check_count[k];
    if (count < 0) return false;
    const condition_check* check = list->checks + list->check_first[k];
    for (int32_t n = 0; n < count; ++n, ++check) {
        const int32_t r = check->read;
        if (!list->condition_found[r]) return false;
        if (!check_holds(*check, list->condition_values[r])) return false;
    }
    return true;
}

// An int's or a float's value fills the first half of its element_value
// only (reads leave the rest as it was): the other half keeps the bits it
// last read, so that a steady poll looks at no memory the reads did not
// just write. A double's last bits are kept in poll_list::last.
static_assert(sizeof(element_value) == 2 * sizeof(uint32_t), "a value is two halves");

static uint32_t value_half(const element_value& value, size_t half)
{
    uint32_t bits;
    memcpy(&bits, reinterpret_cast<const unsigned char*>(&value) + half * sizeof bits, sizeof bits);
    return bits;
}

static void keep_last(element_value& value, uint32_t bits)
{
    memcpy(reinterpret_cast<unsigned char*>(&value) + sizeof bits, &bits, sizeof bits);
}

constexpr uint8_t SAME_AS_LAST = POLLED_ALONE | POLLED_KNOWN;

// Entry k polled by every rule: its conditions checked, its showing nothing
// kept, its value turned into its slot's when it reads differently.
static void poll_entry(poll_list* list, int32_t k, binding_table* table, int32_t* slots,
                       poll_changes* changes)
{
    uint8_t state = list->state[k];
    const bool found = list->found[k];
    const bool hidden = (state & POLLED_CONDITIONS) != 0 && !conditions_hold(list, k);
    const bool nothing = !found || hidden;
    if (nothing != ((state & POLLED_NOTHING) != 0) || hidden != ((state & POLLED_HIDDEN) != 0)) {
        state = static_cast<uint8_t>((state & ~(POLLED_NOTHING | POLLED_HIDDEN)) |
                                     (nothing ? POLLED_NOTHING : 0) | (hidden ? POLLED_HIDDEN : 0));
        list->state[k] = state;
        const int16_t entry = list->entries[k];
        table->entries[entry].shows_nothing = nothing;
        table->entries[entry].hidden = hidden;
        poll_change_entry(changes, entry);
    }
    if (!found) return;
    // Copied before its half is written: a read of the whole after that
    // write would wait for it.
    const element_value read = list->values[k];
    bool same;
    if ((state & POLLED_DOUBLE) != 0) {
        uint64_t bits;
        memcpy(&bits, &read.double_value, sizeof bits);
        same = bits == list->last[k];
        list->last[k] = bits;
    } else {
        const uint32_t bits = value_half(read, 0);
        same = bits == value_half(read, 1);
        keep_last(list->values[k], bits);
    }
    if ((state & SAME_AS_LAST) == SAME_AS_LAST && same) return;
    list->state[k] = state | POLLED_KNOWN;
    const int8_t type = (state & POLLED_FLOATS) != 0   ? READ_FLOAT
                        : (state & POLLED_DOUBLE) != 0 ? READ_DOUBLE
                                                       : READ_INT;
    const polled_item& item = list->items[k];
    const int32_t value = slot_value_of(list, item, type, read);
    if (slots[item.slot] == value) return;
    slots[item.slot] = value;
    if (item.draw.form != DRAW_NONE)
        draw_value(list->targets, item.draw, value, changes);
    else
        poll_change_slot(changes, item.slot);
}

void poll_dataref(simulator& sim, poll_list* list, binding_table* table, int32_t* slots,
                  poll_changes* changes)
{
    if (list->resolution != table->resolutions) poll_list_make(list, table, list->targets);
    sim.get_elements(list->reads, list->count, list->values, list->found);
    if (list->condition_read_count > 0)
        sim.get_elements(list->condition_reads, list->condition_read_count,
                         list->condition_values, list->condition_found);
    // Most entries have no conditions and read as they did, found as before:
    // those are passed over with a look at their state and their read only.
    constexpr uint8_t WATCHED = POLLED_CONDITIONS | POLLED_DOUBLE | POLLED_NOTHING | SAME_AS_LAST;
    for (int32_t k = 0; k < list->count; ++k) {
        const element_value& read = list->values[k];
        if ((list->state[k] & WATCHED) == SAME_AS_LAST && list->found[k] &&
            value_half(read, 0) == value_half(read, 1))
            continue;
        poll_entry(list, k, table, slots, changes);
    }
}
