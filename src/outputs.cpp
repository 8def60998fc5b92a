#include "outputs.h"

#include <algorithm>
#include <cstring>

int32_t display_place(const key_item* e, int64_t* start)
{
    if (e->devadr < 0 || e->devadr >= DISPLAY_MODULES) return DISPLAY_BAD_DEVADR;
    if (e->len < 1 || e->len > MAX_DISPLAY_LEN) return DISPLAY_BAD_LEN;
    // 64-bit, so that any pos is compared without overflow.
    const int64_t at = static_cast<int64_t>(module_group(e->devadr)) * MODULE_DIGITS + e->pos;
    // A pos outside its own module, even a negative one, is accepted as long as the whole text
    // stays inside the payload.
    if (at < 0 || at + e->len > DISPLAY_PAYLOAD) return DISPLAY_OFF_FRAME;
    *start = at;
    return DISPLAY_FITS;
}

int lamp_fits(const key_item* e)
{
    return e->pos >= 0 && e->pos < LAMPS ? 1 : 0;
}

static const uint32_t powers_of_ten[MAX_DISPLAY_LEN + 1] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// The cell whose point is lit in a text of `cells` cells with `decimals`
// digits after the point, when it is one of the first `len`; -1 otherwise.
static int32_t point_cell(int32_t cells, int32_t len, int32_t decimals)
{
    if (decimals == 0) return -1;
    const int32_t cell = cells - 1 - decimals;
    return cell >= 0 && cell < len ? cell : -1;
}

// The first `len` characters of the sign and of at least `precision`
// digits of `value`, which take more than `len`, into `text`; the cell
// whose point is lit among them, or -1.
static int32_t cut_text(int32_t value, int32_t len, int32_t precision, int32_t decimals,
                        char* text)
{
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    char digits[MAX_DISPLAY_LEN + 1];  // the last first
    int32_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0u);
    while (n < precision) digits[n++] = '0';
    const int32_t cells = n + (value < 0 ? 1 : 0);
    int32_t used = 0;
    if (value < 0) text[used++] = '-';
    while (used < len) text[used++] = digits[--n];
    return point_cell(cells, len, decimals);
}

// The first `len` characters (1 to MAX_DISPLAY_LEN) of printf's %*.*d (or
// %0*.*d with `zeros`) for `value`, at least `precision` digits, into
// `text`; the cell whose point is lit, `decimals` digits from the end of
// the whole text, or -1.
static inline int32_t value_text(int32_t value, int32_t len, bool zeros, int32_t precision,
                                 int32_t decimals, char* text)
{
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    const int32_t sign = value < 0 ? 1 : 0;
    if (len - sign < precision || magnitude >= powers_of_ten[len - sign])
        return cut_text(value, len, precision, decimals, text);
    // From the right: the digits, then the padding and the sign.
    int32_t at = len;
    do {
        text[--at] = static_cast<char>('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0u);
    while (len - at < precision) text[--at] = '0';
    if (at != 0) {
        if (zeros) {
            while (at > sign) text[--at] = '0';
            if (sign) text[0] = '-';
        } else {
            if (sign) text[--at] = '-';
            while (at > 0) text[--at] = ' ';
        }
    }
    return point_cell(len, len, decimals);
}

// The digits a display entry shows at least: one, or with decimals those
// after the point and, unless the entry says otherwise, a zero before it.
static int32_t precision_of(const key_item* e)
{
    const int32_t decimals = decimals_in_use(e);
    if (decimals == 0) return 1;
    return e->bare_point == 1 ? decimals : decimals + 1;
}

int32_t display_text(const key_item* e, int32_t value, char* text)
{
    return value_text(value, e->len, (e->opt & 1) != 0, precision_of(e), decimals_in_use(e),
                      text);
}

// The entries a port shows: polled, of that port, with a slot.
static bool shown_on(const key_item* e, int32_t port)
{
    return e->mode == MODE_DATAREF_POLL && e->port == port && is_output_slot(e->code);
}

static int32_t group_index(int32_t port, int32_t group)
{
    return port * DISPLAY_MODULES + group;
}

using shown_entry = output_plan::shown_entry;

// The payload groups a display entry covers, the first and the last.
static int32_t first_group(const shown_entry& s)
{
    return s.place / MODULE_DIGITS;
}

static int32_t last_group(const shown_entry& s)
{
    return (s.place + s.len - 1) / MODULE_DIGITS;
}

// What display entry `s` shows of `value`: its characters, spaces (or
// dashes) while it shows nothing; the cell whose point is lit, or -1.
static int32_t entry_text(const shown_entry& s, int32_t value, char* text)
{
    if (s.nothing) {
        memset(text, s.dashes ? '-' : ' ', s.len);
        return -1;
    }
    return value_text(value, s.len, s.zeros != 0, s.precision, s.decimals, text);
}

// Display entry `s` drawn with `value` into `out`: its characters and its
// cells' points, on the payload's places from `from` to `to` - 1 only.
static void draw_entry(port_payload& out, const shown_entry& s, int32_t value, int32_t from,
                       int32_t to)
{
    char text[MAX_DISPLAY_LEN];
    const int32_t point = entry_text(s, value, text);
    for (int32_t c = 0; c < s.len; ++c) {
        const int32_t place = s.place + c;
        if (place < from || place >= to) continue;
        out.display[place] = text[c];
        const auto bit = static_cast<uint8_t>(0x80u >> (place % MODULE_DIGITS));
        uint8_t& points = out.points[place / MODULE_DIGITS];
        points = static_cast<uint8_t>(c == point ? points | bit : points & ~bit);
    }
}

// A display hidden by its conditions draws nothing over the entries it
// overlaps; one that shows dashes then shows them only where no other
// entry draws: the dashes go first.
static bool dashes_first(const shown_entry& s)
{
    return (s.nothing & output_plan::SHOWN_HIDDEN) != 0 && s.dashes;
}

static bool drawn_in_order(const shown_entry& s)
{
    return (s.nothing & output_plan::SHOWN_HIDDEN) == 0;
}

// A blinking lamp at `clock_ms`: lit in the first half of its period.
static bool blink_lit(uint16_t blink, int64_t clock_ms)
{
    return blink == 0 || clock_ms % blink < blink / 2;
}

static int32_t entry_bit(const shown_entry& s, int32_t value, int64_t clock_ms)
{
    if (s.nothing || !blink_lit(s.blink, clock_ms)) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(value) & 1u);
}

// A lamp entry's blink as its shown entry keeps it.
static uint16_t blink_of(const key_item* e)
{
    if (e->blink <= 0) return 0;
    return static_cast<uint16_t>(std::min<int32_t>(std::max(e->blink, BLINK_SHORTEST_MS), 65535));
}

// Group `group` of port `port` drawn again from the entries that cover it,
// each clipped to the group, in table order.
static void render_group(output_plan* plan, const int32_t* slots, int32_t port, int32_t group)
{
    port_payload& out = plan->payloads[port];
    const int32_t from = group * MODULE_DIGITS;
    memset(out.display + from, ' ', MODULE_DIGITS);
    out.points[group] = 0;
    const int32_t at = group_index(port, group);
    for (bool dashes : {true, false}) {
        for (int32_t k = plan->group_begin[at]; k < plan->group_begin[at + 1]; ++k) {
            const shown_entry& s = plan->shown[plan->group_entries[k]];
            if (dashes ? dashes_first(s) : drawn_in_order(s))
                draw_entry(out, s, slots[s.slot], from, from + MODULE_DIGITS);
        }
    }
}

static uint8_t shown_state(bool nothing, bool hidden)
{
    return static_cast<uint8_t>((nothing ? output_plan::SHOWN_NOTHING : 0) |
                                (hidden ? output_plan::SHOWN_HIDDEN : 0));
}

// What entry `e` shows, when it shows on a panel: polled, of a port, with a
// slot, with a place in its frame.
static bool shown_of(const key_item* e, const int32_t* slots, int64_t clock_ms, shown_entry* s)
{
    if (e->port < 0 || e->port >= SERIAL_PORTS || !shown_on(e, e->port)) return false;
    *s = shown_entry{};
    s->slot = static_cast<int16_t>(e->code);
    s->port = static_cast<uint8_t>(e->port);
    s->nothing = shown_state(e->shows_nothing, e->hidden);
    if (e->len == 0) {
        if (!lamp_fits(e)) return false;
        s->place = static_cast<uint8_t>(e->pos);
        s->blink = blink_of(e);
        s->value = entry_bit(*s, slots[e->code], clock_ms);
        return true;
    }
    int64_t start;
    if (display_place(e, &start) != DISPLAY_FITS) return false;
    s->place = static_cast<uint8_t>(start);
    s->len = static_cast<uint8_t>(e->len);
    s->zeros = static_cast<uint8_t>(e->opt & 1);
    s->decimals = static_cast<uint8_t>(decimals_in_use(e));
    s->precision = static_cast<uint8_t>(precision_of(e));
    s->dashes = e->nothing == NOTHING_DASHES ? 1 : 0;
    s->value = slots[e->code];
    return true;
}

void render_payload(const binding_table* table, const int32_t* slots, int64_t clock_ms,
                    int32_t port, port_payload* out)
{
    memset(out->display, ' ', sizeof out->display);
    memset(out->points, 0, sizeof out->points);
    memset(out->lamps, ' ', sizeof out->lamps);
    for (bool dashes : {true, false}) {
        for (int32_t i = 0; i < table->end; ++i) {
            shown_entry s;
            if (!shown_of(&table->entries[i], slots, clock_ms, &s) || s.port != port) continue;
            if (s.len == 0) {
                if (!dashes) out->lamps[s.place] = static_cast<char>('0' + s.value);
            } else if (dashes ? dashes_first(s) : drawn_in_order(s)) {
                draw_entry(*out, s, s.value, 0, DISPLAY_PAYLOAD);
            }
        }
    }
}

// Each slot's shown entries and the list walked when many slots changed:
// the entries the poll does not draw, in table order.
static void list_slots(output_plan* plan)
{
    int16_t per_slot[OUTPUT_DATA_SIZE] = {};
    plan->walked_count = 0;
    for (int32_t k = 0; k < plan->shown_count; ++k) {
        const shown_entry& s = plan->shown[k];
        if (s.by_poll) continue;
        ++per_slot[s.slot];
        plan->walked[plan->walked_count++] = static_cast<int16_t>(k);
    }
    int16_t slot_filled[OUTPUT_DATA_SIZE];
    plan->slot_begin[0] = 0;
    plan->slots_shown = 0;
    for (int32_t c = 0; c < OUTPUT_DATA_SIZE; ++c) {
        if (per_slot[c] != 0) ++plan->slots_shown;
        plan->slot_begin[c + 1] = static_cast<int16_t>(plan->slot_begin[c] + per_slot[c]);
        slot_filled[c] = plan->slot_begin[c];
    }
    for (int32_t n = 0; n < plan->walked_count; ++n) {
        const int16_t k = plan->walked[n];
        plan->slot_shown[slot_filled[plan->shown[k].slot]++] = k;
    }
}

void draw_digits(char* text, int32_t value, int32_t len, bool zeros)
{
    value_text(value, len, zeros, 1, 0, text);
}

void outputs_plan(output_plan* plan, const binding_table* table, const int32_t* slots)
{
    for (int16_t& k : plan->entry_shown) k = -1;
    for (int32_t& n : plan->shown_on_port) n = 0;
    int16_t lamp_winner[SERIAL_PORTS][LAMPS];  // a place in `shown`; -1: no entry
    for (auto& port_winners : lamp_winner)
        for (int16_t& w : port_winners) w = -1;

    // The shown entries in table order, with counts: the entries of each slot
    // and of each group, the display entries on each place, each lamp's
    // winner (a later entry wins).
    int32_t per_group[SERIAL_PORTS * DISPLAY_MODULES] = {};
    int16_t covering[SERIAL_PORTS][DISPLAY_PAYLOAD] = {};
    plan->shown_count = 0;
    plan->blinking_count = 0;
    for (int32_t i = 0; i < table->end; ++i) {
        shown_entry s;
        if (!shown_of(&table->entries[i], slots, plan->clock_ms, &s)) continue;
        const int32_t k = plan->shown_count++;
        plan->entry_shown[i] = static_cast<int16_t>(k);
        ++plan->shown_on_port[s.port];
        if (s.len == 0) {
            lamp_winner[s.port][s.place] = static_cast<int16_t>(k);
            if (s.blink != 0) plan->blinking[plan->blinking_count++] = static_cast<int16_t>(k);
        } else {
            for (int32_t g = first_group(s); g <= last_group(s); ++g)
                ++per_group[group_index(s.port, g)];
            for (int32_t c = 0; c < s.len; ++c) ++covering[s.port][s.place + c];
        }
        plan->shown[k] = s;
    }
    for (auto& port_winners : lamp_winner)
        for (int16_t w : port_winners)
            if (w >= 0) plan->shown[w].alone = 1;

    // Then each slot's and each group's entries, in table order.
    list_slots(plan);
    int32_t group_filled[SERIAL_PORTS * DISPLAY_MODULES];
    plan->group_begin[0] = 0;
    for (int32_t g = 0; g < SERIAL_PORTS * DISPLAY_MODULES; ++g) {
        plan->group_begin[g + 1] = static_cast<int16_t>(plan->group_begin[g] + per_group[g]);
        group_filled[g] = plan->group_begin[g];
    }
    for (int32_t k = 0; k < plan->shown_count; ++k) {
        shown_entry& s = plan->shown[k];
        if (s.len == 0) continue;
        s.alone = 1;
        for (int32_t c = 0; c < s.len; ++c)
            if (covering[s.port][s.place + c] != 1) s.alone = 0;
        for (int32_t g = first_group(s); g <= last_group(s); ++g)
            plan->group_entries[group_filled[group_index(s.port, g)]++] = static_cast<int16_t>(k);
    }

    // Every payload drawn as render_payload draws it: each shown entry in
    // table order, a later one over an earlier one; a hidden display draws
    // nothing.
    for (port_payload& out : plan->payloads) {
        memset(out.display, ' ', sizeof out.display);
        memset(out.points, 0, sizeof out.points);
        memset(out.lamps, ' ', sizeof out.lamps);
    }
    for (int32_t k = 0; k < plan->shown_count; ++k) {
        const shown_entry& s = plan->shown[k];
        port_payload& out = plan->payloads[s.port];
        if (s.len == 0)
            out.lamps[s.place] = static_cast<char>('0' + s.value);
        else if ((s.nothing & output_plan::SHOWN_HIDDEN) == 0)
            draw_entry(out, s, slots[s.slot], 0, DISPLAY_PAYLOAD);
    }
}

draw_targets outputs_hand_to_poll(output_plan* plan, const binding_table* table)
{
    int16_t writers[OUTPUT_DATA_SIZE] = {};  // polled entries on each slot, shown or not
    for (int32_t i = 0; i < table->end; ++i) {
        const key_item& e = table->entries[i];
        if (e.mode == MODE_DATAREF_POLL && is_output_slot(e.code)) ++writers[e.code];
    }
    char* const canvas = reinterpret_cast<char*>(plan);
    for (int32_t i = 0; i < table->end; ++i) {
        draw_target& target = plan->targets[i];
        target = draw_target{};
        const int32_t k = plan->entry_shown[i];
        if (k < 0) continue;
        shown_entry& s = plan->shown[k];
        if (writers[s.slot] != 1 || table->entries[i].condition_count != 0 || s.blink != 0)
            continue;
        port_payload& out = plan->payloads[s.port];
        char* at;
        if (s.len == 0) {
            // A lamp another one covers keeps what it shows apart, so that
            // its changes are told as they were.
            at = s.alone ? &out.lamps[s.place] : &plan->covered_lamps[k];
            *at = static_cast<char>('0' + s.value);
            target.form = DRAW_LAMP;
        } else {
            if (!s.alone || s.decimals != 0) continue;
            at = &out.display[s.place];
            target.form = s.zeros ? DRAW_ZEROS : DRAW_DIGITS;
            target.len = s.len;
        }
        target.at = static_cast<uint32_t>(at - canvas);
        target.port = s.port;
        s.by_poll = 1;
    }
    list_slots(plan);
    return draw_targets{plan->targets, canvas};
}

// Shown entry `s` compared with what it showed when last rendered, with the
// value of its slot `value` and its SHOWN_* state now; drawn again
// when it shows something else, by itself or by marking its groups in
// `dirty_groups`, and the kind of its frame marked in `kinds`.
static inline void update_entry(output_plan* plan, shown_entry& s, int32_t value, uint8_t nothing,
                                int32_t* kinds, uint32_t* dirty_groups)
{
    port_payload& out = plan->payloads[s.port];
    if (s.len == 0) {
        s.nothing = nothing;
        const int32_t bit = entry_bit(s, value, plan->clock_ms);
        if (bit == s.value) return;
        s.value = bit;
        kinds[s.port] |= FRAME_LAMPS;
        // Another entry's change leaves the place as its winner shows it.
        if (s.alone) out.lamps[s.place] = static_cast<char>('0' + bit);
        return;
    }
    if (value == s.value && nothing == s.nothing) return;
    s.value = value;
    s.nothing = nothing;
    kinds[s.port] |= FRAME_DISPLAY;
    if (s.alone && s.decimals == 0) {
        // Its points stay dark: it lights none, and no other entry draws there.
        entry_text(s, value, out.display + s.place);
    } else if (s.alone) {
        draw_entry(out, s, value, 0, DISPLAY_PAYLOAD);
    } else {
        for (int32_t g = first_group(s); g <= last_group(s); ++g) dirty_groups[s.port] |= 1u << g;
    }
}

void outputs_update(output_plan* plan, const binding_table* table, const int32_t* slots,
                    poll_changes* changes, int32_t changed[SERIAL_PORTS])
{
    int32_t kinds[SERIAL_PORTS];
    memcpy(kinds, changes->drawn, sizeof kinds);
    uint32_t dirty_groups[SERIAL_PORTS] = {};
    for (int32_t n = 0; n < changes->entry_count; ++n) {
        const int32_t entry = changes->entries[n];
        const int32_t k = plan->entry_shown[entry];
        if (k < 0) continue;
        shown_entry& s = plan->shown[k];
        const key_item& e = table->entries[entry];
        const uint8_t nothing = shown_state(e.shows_nothing, e.hidden);
        if (s.by_poll && s.len == 0) {
            // The poll keeps no bit of it but the one it drew.
            s.nothing = nothing;
            char& at = reinterpret_cast<char*>(plan)[plan->targets[entry].at];
            const char lit = static_cast<char>('0' + entry_bit(s, slots[s.slot], plan->clock_ms));
            if (at != lit) kinds[s.port] |= FRAME_LAMPS;
            at = lit;
            continue;
        }
        update_entry(plan, s, slots[s.slot], nothing, kinds, dirty_groups);
    }
    // Where many slots changed, every entry is looked at in turn: a walk
    // through the list that costs less than finding each changed slot's.
    if (changes->many_slots || 2 * changes->slot_count > plan->slots_shown) {
        for (int32_t n = 0; n < plan->walked_count; ++n) {
            shown_entry& s = plan->shown[plan->walked[n]];
            update_entry(plan, s, slots[s.slot], s.nothing, kinds, dirty_groups);
        }
    } else {
        for (int32_t n = 0; n < changes->slot_count; ++n) {
            const int32_t slot = changes->slots[n];
            const int32_t value = slots[slot];
            const int32_t end = plan->slot_begin[slot + 1];
            for (int32_t k = plan->slot_begin[slot]; k < end; ++k) {
                shown_entry& s = plan->shown[plan->slot_shown[k]];
                update_entry(plan, s, value, s.nothing, kinds, dirty_groups);
            }
        }
    }
    for (int32_t n = 0; n < plan->blinking_count; ++n) {
        shown_entry& s = plan->shown[plan->blinking[n]];
        update_entry(plan, s, slots[s.slot], s.nothing, kinds, dirty_groups);
    }
    poll_changes_clear(changes);

    for (int32_t p = 0; p < SERIAL_PORTS; ++p) {
        changed[p] = kinds[p];
        if (dirty_groups[p] != 0)
            for (int32_t g = 0; g < DISPLAY_MODULES; ++g)
                if (dirty_groups[p] & (1u << g)) render_group(plan, slots, p, g);
    }
}
