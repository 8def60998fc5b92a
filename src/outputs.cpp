#include "outputs.h"

#include <cstring>

int32_t display_place(const key_item* e, int64_t* start)
{
    if (e->devadr < 0 || e->devadr >= DISPLAY_MODULES) return DISPLAY_BAD_DEVADR;
    if (e->len < 1 || e->len > MAX_DISPLAY_LEN) return DISPLAY_BAD_LEN;
    // 64-bit, so that any pos is compared without overflow.
    const int64_t at = static_cast<int64_t>(module_group(e->devadr)) * MODULE_DIGITS + e->pos;
    if (at < 0 || at + e->len > DISPLAY_PAYLOAD) return DISPLAY_OFF_FRAME;
    *start = at;
    return DISPLAY_FITS;
}

int lamp_fits(const key_item* e)
{
    return e->pos >= 0 && e->pos < LAMPS ? 1 : 0;
}

// printf's %*d (or %0*d with `zeros`) of `value` into `text`, which holds at
// least 12 characters; returns the length.
static int format_value(int32_t value, int width, bool zeros, char* text)
{
    char digits[10];
    int n = 0;
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0u);

    const int sign = value < 0 ? 1 : 0;
    const int pad = width > n + sign ? width - n - sign : 0;
    int used = 0;
    if (!zeros)
        for (int i = 0; i < pad; ++i) text[used++] = ' ';
    if (sign) text[used++] = '-';
    if (zeros)
        for (int i = 0; i < pad; ++i) text[used++] = '0';
    while (n > 0) text[used++] = digits[--n];
    return used;
}

void display_text(const key_item* e, int32_t value, char* text)
{
    char full[24];
    format_value(value, e->len, (e->opt & 1) != 0, full);
    memcpy(text, full, static_cast<size_t>(e->len));  // the text is at least len long
}

static int32_t slot_value(const int32_t* slots, const key_item* e)
{
    return slots[e->code];
}

// What display entry `e` shows, its `len` characters: its value, or spaces
// while it shows nothing.
static void shown_text(const key_item* e, const int32_t* slots, char* text)
{
    if (e->shows_nothing)
        memset(text, ' ', static_cast<size_t>(e->len));
    else
        display_text(e, slot_value(slots, e), text);
}

// What lamp entry `e` shows: 1 on, 0 off. A lamp that shows nothing is off.
static int32_t lamp_bit(const key_item* e, const int32_t* slots)
{
    if (e->shows_nothing) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(slot_value(slots, e)) & 1u);
}

// The entries a port shows: polled, of that port, with a slot.
static bool shown_on(const key_item* e, int32_t port)
{
    return e->mode == MODE_DATAREF_POLL && e->port == port && is_output_slot(e->code);
}

void render_payload(const binding_table* table, const int32_t* slots, int32_t port,
                    port_payload* out)
{
    memset(out, ' ', sizeof *out);
    for (int32_t i = 0; i < table->end; ++i) {
        const key_item* e = &table->entries[i];
        if (!shown_on(e, port)) continue;
        if (e->len != 0) {
            int64_t start;
            if (display_place(e, &start) != DISPLAY_FITS) continue;
            shown_text(e, slots, out->display + start);
        } else if (lamp_fits(e)) {
            out->lamps[e->pos] = static_cast<char>('0' + lamp_bit(e, slots));
        }
    }
}

static int32_t group_index(int32_t port, int32_t group)
{
    return port * DISPLAY_MODULES + group;
}

// Group `group` of port `port` drawn again from the entries that cover it,
// each clipped to the group, in table order.
static void render_group(output_plan* plan, const binding_table* table, const int32_t* slots,
                         int32_t port, int32_t group)
{
    char* out = plan->payloads[port].display + group * MODULE_DIGITS;
    memset(out, ' ', MODULE_DIGITS);
    const int32_t at = group_index(port, group);
    for (int32_t k = plan->group_begin[at]; k < plan->group_begin[at + 1]; ++k) {
        const key_item* e = &table->entries[plan->group_entries[k]];
        int64_t start = 0;
        display_place(e, &start);  // it fits: the plan holds no other
        char text[MAX_DISPLAY_LEN];
        shown_text(e, slots, text);
        const int64_t from = group * MODULE_DIGITS;
        for (int32_t c = 0; c < e->len; ++c) {
            const int64_t place = start + c;
            if (place >= from && place < from + MODULE_DIGITS) out[place - from] = text[c];
        }
    }
}

static void render_lamp(output_plan* plan, const binding_table* table, const int32_t* slots,
                        int32_t port, int32_t pos)
{
    const int16_t winner = plan->lamp_winner[port][pos];
    char* at = &plan->payloads[port].lamps[pos];
    if (winner < 0) {
        *at = ' ';
        return;
    }
    *at = static_cast<char>('0' + lamp_bit(&table->entries[winner], slots));
}

void outputs_plan(output_plan* plan, const binding_table* table, const int32_t* slots)
{
    plan->shown_count = 0;
    for (int32_t& n : plan->shown_on_port) n = 0;
    int32_t per_group[SERIAL_PORTS * DISPLAY_MODULES] = {};
    for (auto& port_winners : plan->lamp_winner)
        for (int16_t& w : port_winners) w = -1;

    for (int32_t i = 0; i < table->end; ++i) {
        const key_item* e = &table->entries[i];
        if (e->port < 0 || e->port >= SERIAL_PORTS || !shown_on(e, e->port)) continue;
        output_plan::shown_entry s{};
        s.entry = static_cast<int16_t>(i);
        s.port = static_cast<int8_t>(e->port);
        if (e->len != 0) {
            int64_t start;
            if (display_place(e, &start) != DISPLAY_FITS) continue;
            s.group = static_cast<int8_t>(start / MODULE_DIGITS);
            s.groups = static_cast<int8_t>((start + e->len - 1) / MODULE_DIGITS - s.group + 1);
            s.value = slot_value(slots, e);
            s.nothing = e->shows_nothing;
            for (int32_t g = s.group; g < s.group + s.groups; ++g)
                ++per_group[group_index(e->port, g)];
        } else {
            if (!lamp_fits(e)) continue;
            s.lamp = 1;
            s.pos = static_cast<int16_t>(e->pos);
            s.value = lamp_bit(e, slots);
            plan->lamp_winner[e->port][e->pos] = static_cast<int16_t>(i);  // a later one wins
        }
        plan->shown[plan->shown_count++] = s;
        ++plan->shown_on_port[e->port];
    }

    // Each group's entries, in table order: counts first, then the places.
    int32_t filled[SERIAL_PORTS * DISPLAY_MODULES];
    plan->group_begin[0] = 0;
    for (int32_t g = 0; g < SERIAL_PORTS * DISPLAY_MODULES; ++g) {
        plan->group_begin[g + 1] = plan->group_begin[g] + per_group[g];
        filled[g] = plan->group_begin[g];
    }
    for (int32_t k = 0; k < plan->shown_count; ++k) {
        const output_plan::shown_entry& s = plan->shown[k];
        if (s.lamp) continue;
        for (int32_t g = s.group; g < s.group + s.groups; ++g)
            plan->group_entries[filled[group_index(s.port, g)]++] = s.entry;
    }

    for (int32_t p = 0; p < SERIAL_PORTS; ++p) render_payload(table, slots, p, &plan->payloads[p]);
}

void outputs_update(output_plan* plan, const binding_table* table, const int32_t* slots,
                    int32_t changed[SERIAL_PORTS])
{
    uint32_t dirty_groups[SERIAL_PORTS] = {};
    uint64_t dirty_lamps[SERIAL_PORTS] = {};
    for (int32_t p = 0; p < SERIAL_PORTS; ++p) changed[p] = 0;

    for (int32_t k = 0; k < plan->shown_count; ++k) {
        output_plan::shown_entry& s = plan->shown[k];
        const key_item* e = &table->entries[s.entry];
        if (s.lamp) {
            const int32_t bit = lamp_bit(e, slots);
            if (bit == s.value) continue;
            s.value = bit;
            dirty_lamps[s.port] |= uint64_t{1} << s.pos;
            changed[s.port] |= FRAME_LAMPS;
        } else {
            const int32_t value = slot_value(slots, e);
            if (value == s.value && e->shows_nothing == s.nothing) continue;
            s.value = value;
            s.nothing = e->shows_nothing;
            for (int32_t g = s.group; g < s.group + s.groups; ++g) dirty_groups[s.port] |= 1u << g;
            changed[s.port] |= FRAME_DISPLAY;
        }
    }

    for (int32_t p = 0; p < SERIAL_PORTS; ++p) {
        for (int32_t g = 0; g < DISPLAY_MODULES; ++g)
            if (dirty_groups[p] & (1u << g)) render_group(plan, table, slots, p, g);
        for (int32_t pos = 0; pos < LAMPS; ++pos)
            if (dirty_lamps[p] & (uint64_t{1} << pos)) render_lamp(plan, table, slots, p, pos);
    }
}
