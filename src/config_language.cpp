/*
 * Answers what the sections, names and values of a configuration file mean, and what a finished
 * table entry stands for. Most questions are lookups in shared tables that end with a marker row,
 * by exact, case-sensitive comparison. Conditions and lamp rules are both parsed by one comparison
 * reader, which puts a sentence for the user in `why` when it refuses. Key codes pack a port above
 * an eight-bit key number, and the functions that build, split and group them must agree on that
 * layout. Nothing here keeps state between calls.
 */
#include "config_language.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "numbers.h"
#include "port.h"

// A number of -1 marks the table's end as well as "not found", so no word of a vocabulary can
// carry it: the search would stop at that row.
int32_t find_key(const vocab_item* table, const char* text)
{
    for (; table->number != -1; ++table)
        if (strcmp(table->text, text) == 0) return table->number;
    return -1;
}

// The row holds a byte offset into config_struct. The caller must read or write the result as the
// type the row describes, since a plain char pointer carries none.
char* setting_field(config_struct* settings, const init_item* row)
{
    return reinterpret_cast<char*>(settings) + row->field;
}

const char* setting_field(const config_struct* settings, const init_item* row)
{
    return reinterpret_cast<const char*>(settings) + row->field;
}

const setting_line_item* find_setting_line(const char* section, const char* name)
{
    for (const setting_line_item* row = other_settings; row->section != nullptr; ++row)
        if (strcmp(row->section, section) == 0 && strcmp(row->name, name) == 0) return row;
    return nullptr;
}

int is_device_port_line(const char* section, const char* name)
{
    const setting_line_item* row = find_setting_line(section, name);
    return row != nullptr && row->kind == SETTING_DEVICE_PORT ? 1 : 0;
}

int32_t serial_slot_of_line(const char* section, const char* name)
{
    const setting_line_item* row = find_setting_line(section, name);
    return row != nullptr && row->kind == SETTING_PORT_NAME ? row->slot : -1;
}

// `*rts` is written only when a slot is returned; after -1 it still holds whatever the caller put
// there.
int32_t modem_line_slot(const char* section, const char* name, bool* rts)
{
    const setting_line_item* row = find_setting_line(section, name);
    if (row == nullptr || (row->kind != SETTING_DTR && row->kind != SETTING_RTS)) return -1;
    *rts = row->kind == SETTING_RTS;
    return row->slot;
}

int modem_line_on(const char* value)
{
    // Only the exact word "on" raises the line; "ON", "1" or an empty value leave it down.
    return strcmp(value, "on") == 0 ? 1 : 0;
}

int common_boards_on(const char* value)
{
    return strcmp(value, "on") == 0 ? 1 : 0;
}

// Key and analog entries carry their port inside the code, while the others have a port field. -1
// means the entry belongs to no board, either because it binds nothing or because its port is out
// of range.
int32_t board_of_entry(const key_item* e)
{
    if (e->mode == MODE_NOP) return -1;
    if (is_key_section(e->section) || is_analog_section(e->section)) {
        int32_t port, number;
        return key_of_code(e->code, &port, &number) ? port : -1;
    }
    return e->port >= 0 && e->port < SERIAL_PORTS ? e->port : -1;
}

int is_settings_section(const char* section)
{
    for (const init_item* row = init_struct; row->max_len != -1; ++row)
        if (strcmp(row->section, section) == 0) return 1;
    for (const setting_line_item* row = other_settings; row->section != nullptr; ++row)
        if (strcmp(row->section, section) == 0) return 1;
    return 0;
}

int is_setting_name(const char* section, const char* name)
{
    for (const init_item* row = init_struct; row->max_len != -1; ++row)
        if (strcmp(row->section, section) == 0 && strcmp(row->key, name) == 0) return 1;
    return find_setting_line(section, name) != nullptr ? 1 : 0;
}

// Only the head is compared, so whatever follows it in a section's name is accepted.
static int starts_with(const char* text, const char* head)
{
    return strncmp(text, head, strlen(head)) == 0 ? 1 : 0;
}

int is_key_section(const char* section)
{
    return starts_with(section, KEY_HEAD);
}

int is_analog_section(const char* section)
{
    return starts_with(section, ANALOG_SECTION_HEAD);
}

int is_indicator_section(const char* section)
{
    return starts_with(section, LED_HEAD) || starts_with(section, IND_HEAD) ? 1 : 0;
}

int32_t find_binding_key(const char* name)
{
    for (int32_t k = 0; k < BINDING_KEY_COUNT; ++k)
        if (strcmp(binding_keys[k].name, name) == 0) return k;
    return -1;
}

// Bit k of `given` belongs to row k of binding_keys, so the order of that table fixes the meaning
// of the bits.
int entry_gives(const key_item* e, const char* name)
{
    const int32_t row = find_binding_key(name);
    return row >= 0 && (e->given >> row & 1) != 0 ? 1 : 0;
}

// With a fast_rate of 20, steps 49 ms apart give 980 and count fast, while 50 ms gives exactly
// 1000 and counts as one. UINT32_MAX stands for no usable interval and also counts as one. The
// product is taken in 64 bits because a long pause would overflow 32.
int32_t steps_counted(const key_item* e, uint32_t since_ms)
{
    if (e->fast_rate <= 0 || since_ms == UINT32_MAX) return 1;
    // Faster than fast_rate steps a second: less than 1000 / fast_rate ms apart.
    if (int64_t{since_ms} * e->fast_rate >= 1000) return 1;
    if (e->fast_factor == 0) return FAST_FACTOR_DEFAULT;
    // A negative factor would turn the step around, so it is raised to 1.
    return e->fast_factor < 1 ? 1 : e->fast_factor > FAST_FACTOR_MAX ? FAST_FACTOR_MAX : e->fast_factor;
}

// Puts the port above the group, so equal group numbers on two ports stay apart: code 0x0305 with
// group 2 gives 3 * 256 + 2 = 770. Groups stop at 255 so that none runs into the next port's
// range.
int32_t selector_group_of(const key_item* e)
{
    if (e->group < 1 || e->group > 255 || e->code < 0) return -1;
    return ((e->code >> 8) & 0xF) * 256 + e->group;
}

// The low eight bits of the number stay in place, the port goes above them, and bits 8-11 of the
// number move to bits 12-15. Number 5 on port 2 gives 0x205; number 256 on port 0 gives 0x1000,
// which key_of_code refuses, instead of passing for key 0.
int32_t key_conversion(int32_t number, int32_t port_number)
{
    // Unsigned arithmetic: negative numbers and ports work on their bits.
    const uint32_t n = static_cast<uint32_t>(number);
    const uint32_t p = static_cast<uint32_t>(port_number);
    return static_cast<int32_t>((n & 0xFFu) | (p << 8) | ((n << 4) & 0xF000u));
}

int key_of_code(int32_t code, int32_t* port_number, int32_t* number)
{
    // The dispatcher compares a code with an event's port and key number, and
    // events come from worker slots 0-7 only.
    if (code < 0 || code >= SERIAL_PORTS * 256) return 0;
    *port_number = code >> 8;
    *number = code & 0xFF;
    return 1;
}

int is_output_slot(int32_t code)
{
    return code >= 0 && code < OUTPUT_DATA_SIZE ? 1 : 0;
}

// A factor of zero counts as 1, so an entry whose factor was left zeroed does not wipe out its
// value.
float factor_in_use(const key_item* e)
{
    return e->factor == 0.0f ? 1.0f : e->factor;
}

const char* compare_text(int32_t compare)
{
    // Indexed by the COMPARE_ value, so the words must stay in the order of those constants.
    static const char* const words[] = {"==", "!=", "<", "<=", ">", ">=", "in"};
    return compare >= 0 && compare <= COMPARE_IN ? words[compare] : "?";
}

// A finite number filling all of `text` but blanks around it; 1 when it is one.
static int whole_number(const char* text, double* out)
{
    char* stop;
    const double value = strtod_c(text, &stop);
    // Rejects text with no number at its start, and also "inf" and "nan". Fractions pass: despite
    // the name, "whole" is about the text being used up.
    if (stop == text || !std::isfinite(value)) return 0;
    while (is_blank(*stop)) ++stop;
    if (*stop != '\0') return 0;
    *out = value;
    return 1;
}

// Reads a name, an optional element and a comparison: "a/b[3] >= 2" gives the name "a/b", index 4
// and a low of 2. `out` is cleared first and may be partly filled when 0 is returned.
int read_condition(const char* text, condition_item* out, char* why, size_t why_size)
{
    *out = condition_item{};
    const char* at = text;
    while (is_blank(*at)) ++at;
    const char* name = at;
    // The symbols end a name without a blank, but "in" does not: it needs a blank before it or it
    // becomes part of the name.
    while (*at != '\0' && !is_blank(*at) && *at != '[' && *at != '=' && *at != '!' &&
           *at != '<' && *at != '>')
        ++at;
    const size_t name_length = static_cast<size_t>(at - name);
    if (name_length == 0) {
        snprintf(why, why_size, "it names no dataref");
        return 0;
    }
    if (name_length >= NAME_SIZE) {
        snprintf(why, why_size, "the dataref's name is longer than %d characters", NAME_SIZE - 1);
        return 0;
    }
    // No terminator is copied; the clearing of `out` and the length check above leave a zero after
    // the name.
    memcpy(out->name, name, name_length);
    if (*at == '[') {
        const char* end;
        const int32_t k = read_int_end(at + 1, &end);
        // INT32_MAX is refused because the index is stored one higher.
        if (end == at + 1 || *end != ']' || k < 0 || k == INT32_MAX) {
            snprintf(why, why_size, "an element is written [0], [1], ...");
            return 0;
        }
        // Stored plus one, so that 0 can mean that no element was written.
        out->index = k + 1;
        at = end + 1;
    }
    return read_comparison(at, &out->compare, &out->low, &out->high, why, why_size);
}

// `compare_out` is set as soon as the operator is recognised, even if the number after it is then
// refused. `low_out` and `high_out` change only on success, and `high_out` only for a range.
int read_comparison(const char* text, int32_t* compare_out, double* low_out, double* high_out,
                    char* why, size_t why_size)
{
    const char* at = text;
    while (is_blank(*at)) ++at;
    static const struct {
        // The first match wins, so "<=" and ">=" must stand before "<" and ">"; otherwise "<= 5"
        // would be read as "<" followed by "= 5".
        const char* word;
        int32_t compare;
    } words[] = {{"==", COMPARE_EQ}, {"!=", COMPARE_NE}, {"<=", COMPARE_LE}, {">=", COMPARE_GE},
                 {"<", COMPARE_LT},  {">", COMPARE_GT},  {"in", COMPARE_IN}};
    int32_t compare = -1;
    for (const auto& w : words) {
        const size_t n = strlen(w.word);
        if (strncmp(at, w.word, n) != 0) continue;
        if (w.compare == COMPARE_IN && !is_blank(at[n])) continue;
        compare = w.compare;
        at += n;
        break;
    }
    if (compare < 0) {
        snprintf(why, why_size, "the comparison is one of == != < <= > >= in");
        return 0;
    }
    *compare_out = compare;
    double low = 0.0, high = 0.0;
    if (compare != COMPARE_IN) {
        if (!whole_number(at, &low)) {
            snprintf(why, why_size, "%s is followed by one number", compare_text(compare));
            return 0;
        }
        *low_out = low;
        return 1;
    }
    // The range is split before any number is read, because a number reader given "1..3" could
    // take "1." and leave ".3". The low end is copied out so that it ends where the dots begin.
    const char* dots = strstr(at, "..");
    char low_text[64];
    const size_t low_length = dots != nullptr ? static_cast<size_t>(dots - at) : 0;
    if (dots == nullptr || low_length >= sizeof low_text) {
        snprintf(why, why_size, "a range is written LOW..HIGH");
        return 0;
    }
    memcpy(low_text, at, low_length);
    low_text[low_length] = '\0';
    if (!whole_number(low_text, &low) || !whole_number(dots + 2, &high)) {
        snprintf(why, why_size, "a range is written LOW..HIGH");
        return 0;
    }
    // Equal ends are allowed, so "in 4..4" is a valid range.
    if (low > high) {
        snprintf(why, why_size, "the range's first end is above its last");
        return 0;
    }
    *low_out = low;
    *high_out = high;
    return 1;
}

int read_lamp_on(const char* text, key_item* e, char* why, size_t why_size)
{
    const char* at = text;
    while (is_blank(*at)) ++at;
    // A value that starts like a number has no operator, so one is put in front for
    // read_comparison: "3" becomes "== 3" and "1..3" becomes "in 1..3".
    const bool bare = (*at >= '0' && *at <= '9') || *at == '-' || *at == '+' || *at == '.';
    char spelled[96];
    if (bare) {
        snprintf(spelled, sizeof spelled, "%s %s", strstr(at, "..") != nullptr ? "in" : "==", at);
        at = spelled;
    }
    if (!read_comparison(at, &e->lamp_compare, &e->lamp_low, &e->lamp_high, why, why_size))
        return 0;
    // Set only after a successful read. A refused text leaves `lamp_on` as it was, though
    // `lamp_compare` may already have changed.
    e->lamp_on = 1;
    return 1;
}

const vocab_item* words_of_key(int32_t key)
{
    if (key < 0 || key >= BINDING_KEY_COUNT) return nullptr;
    // Rows are matched by name rather than position, so the two tables need not share an order.
    // Null means the key has no list of words.
    for (const binding_words_item& row : binding_words)
        if (strcmp(row.name, binding_keys[key].name) == 0) return row.words;
    return nullptr;
}

int32_t decimals_in_use(const key_item* e)
{
    return e->decimals >= 0 && e->decimals <= MAX_DECIMALS ? e->decimals : 0;
}

// Rounding to nearest counts even with no decimals, while a decimals value out of range counts as
// none.
int formats_value(const key_item* e)
{
    return decimals_in_use(e) != 0 || e->rounding == ROUND_NEAREST ? 1 : 0;
}
