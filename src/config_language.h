// The language of vorkel.ini: every section, name and value word the file
// knows, what each means, and the records they fill (a binding entry, the
// settings). The loader (config.h) reads a file by these tables and
// vorkel-check explains one by them, so a new name is one row here (and the
// field it fills); the loader and the checker take it from the row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "slots.h"
#include "xplm.h"

constexpr int OUTPUT_DATA_SIZE = 2048;  // slots of the slot table: what polls leave for the panels
constexpr int NAME_SIZE = 80;           // a dataref or command name: 79 characters at most

// Modes of a binding entry; 0 ends the table for every reader.
enum {
    MODE_NOP = 0,
    MODE_DATAREF_POLL = 1,
    MODE_LOOP = 2,
    MODE_DATAREF = 3,
    MODE_COMMAND = 4,
    MODE_COMMAND_TOGGLE = 5,
    // One contact of a switch of several contacts (a `group`): the group's
    // position is its closed contact, written (or fired) when it changes.
    MODE_SELECTOR = 6,
    MODE_SELECTOR_COMMAND = 7,
    // An analog input (a lever, a knob on an analog pin) written to a
    // dataref through calibration, dead zones and a curve.
    MODE_ANALOG = 8,
};

// The response curves of an analog entry, applied to its travel.
enum { CURVE_LINEAR = 0, CURVE_SQUARE = 1, CURVE_CUBE = 2 };

// The raw value an analog entry's full travel spans when the file gives none.
constexpr int32_t ANALOG_RAW_MAX = 4095;
// The step an analog entry writes by, when it gives none, is its range over this.
constexpr float ANALOG_STEPS = 400.0f;

// A double is read and written as one (the simulator has no arrays of
// them); a key's numbers for it are kept as a float's are.
enum { TYPE_INT = 0, TYPE_FLOAT = 1, TYPE_DOUBLE = 2 };

// The comparisons of a condition, as the file writes them ("in" is a range,
// both ends included).
enum { COMPARE_EQ, COMPARE_NE, COMPARE_LT, COMPARE_LE, COMPARE_GT, COMPARE_GE, COMPARE_IN };

// Conditions one entry may have.
constexpr int CONDITIONS_PER_ENTRY = 4;

// One "if" line of a display or lamp entry: the entry shows only while the
// value of another dataref (or one element of an array) compares true.
struct condition_item {
    char name[NAME_SIZE];
    int32_t index;    // as key_item::index
    int32_t compare;  // COMPARE_*
    double low;       // the number compared with; the range's first end
    double high;      // the range's last end
    // Set by the resolution: the dataref, how it is read (TYPE_*), and
    // whether it can be read at all (found, of a number type, the element
    // there). A condition that cannot be read never holds.
    XPLMDataRef ref;
    int32_t type;
    bool readable;
    int32_t told;  // bit 0: "not found" logged this load; bit 2: the found dataref checked
};

// How a display's value becomes its digits: cut toward zero, or rounded to
// the nearest (halves away from zero).
enum { ROUND_CUT = 0, ROUND_NEAREST = 1 };
// What a display's digits show while the entry shows nothing.
enum { NOTHING_BLANK = 0, NOTHING_DASHES = 1 };
constexpr int32_t MAX_DECIMALS = 8;  // a display is 9 digits at most, one before the point

// What a `loop` entry does at the end of its range: wrap to the other end,
// or stop there as a knob with end stops does.
enum { AT_END_WRAP = 0, AT_END_STOP = 1 };

// The steps a fast step counts as when the entry gives a fast_rate and no
// fast_factor, and the most it may count as: a step never fires more
// commands in a frame than this.
constexpr int32_t FAST_FACTOR_DEFAULT = 10;
constexpr int32_t FAST_FACTOR_MAX = 100;

// One binding: what a key does, or which dataref a display or lamp shows.
// The main thread owns every field: the loader writes them all (a load
// starts every entry afresh); after it, the resolver writes the references,
// the poller the factor and shows_nothing, and the dispatch begun_ref and
// misses_logged. No worker ever reads an entry: the main thread renders what
// the panels show.
struct key_item {
    int32_t code;  // keys: port * 256 + key number; LED/IND: the slot of the slot table
    // Polled entries: the latest poll found no value (no dataref, or no such
    // element), so the entry shows nothing until a poll reads one again.
    // Beside `code`, which every poll and render reads too.
    bool shows_nothing;
    // Polled entries: the latest poll found that a condition does not hold
    // (shows_nothing is then set too). Where such a display overlaps others
    // it draws nothing, so that they show; alone, its digits are blank.
    bool hidden;
    XPLMCommandRef command_ref;
    XPLMCommandRef command1_ref;
    XPLMDataRef dataref_ref;
    char name[NAME_SIZE];
    char name1[NAME_SIZE];
    int32_t mode;
    int32_t type;
    float min_f;
    float max_f;
    float increment_f;
    int32_t min_i;
    int32_t max_i;
    int32_t increment_i;
    int32_t port;
    int32_t value0_i;
    int32_t value1_i;
    float value0_f;
    float value1_f;
    // 0: no index line, a single value; k + 1: element k of an array
    // dataref; a negative k as the file gave it, naming no element (so -1
    // is never taken for "no index").
    int32_t index;
    int32_t devadr;
    int32_t pos;
    int32_t len;
    float factor;
    float offset;
    int32_t opt;
    int32_t mask;
    int32_t group;  // selector entries: the switch (1-255 on the entry's board) the contact is of
    // Analog entries: the raw values of the travel's two ends (a first
    // greater than the second reverses it), the raw counts of dead travel
    // at each end and on each side of the middle, the curve (CURVE_*), and
    // the change of the written value that makes a write (below 0: the
    // range over ANALOG_STEPS).
    int32_t raw_min;
    int32_t raw_max;
    int32_t dead_zone;
    int32_t center_dead_zone;
    int32_t curve;
    float step;
    // Steps of keys: a step that comes less than 1/fast_rate s after the
    // key's last step counts as fast_factor steps (0: as FAST_FACTOR_DEFAULT);
    // a fast_rate of 0 or less counts every step as one. Loops: AT_END_*.
    int32_t fast_rate;
    int32_t fast_factor;
    int32_t at_end;
    // Displays: digits after the point (0-MAX_DECIMALS), whether the value is
    // rounded to them (ROUND_*), whether a value below 1 shows no zero before
    // its point (".780"), and what the digits show while the entry shows
    // nothing (NOTHING_*).
    int32_t decimals;
    int32_t rounding;
    int32_t bare_point;
    int32_t nothing;
    // Bit k: the file gave row k of binding_keys for this entry.
    uint64_t given;
    // Kept by the dispatch and the resolution; every load starts them afresh.
    XPLMCommandRef begun_ref;  // command entries: the command begun and not yet ended; null: none
    // Bit 0 (name) and bit 1 (name1): "not found" logged this load; bit 2:
    // the found dataref checked against the entry (types, size) this load.
    int32_t misses_logged;
    int32_t array_size;       // polled entries with an index: the array's size, asked once per load
    // Analog entries: the value the written one was computed from, once
    // one was written this load.
    double analog_written;
    bool analog_wrote;
    char section[NAME_SIZE];  // the section that made the entry, as the log names it
    char label[NAME_SIZE];    // what the builder calls it, for the tools; empty: none given
    // Lamps: an "on" line lights the lamp while its value, scaled by factor
    // and offset, compares true: 1 with lamp_compare, lamp_low and
    // lamp_high (COMPARE_*, as a condition's); -1: a line the loader could
    // not read, and the lamp stays off; 0: no line, the bit rule.
    int32_t lamp_on;
    int32_t lamp_compare;
    double lamp_low;
    double lamp_high;
    int32_t blink;  // lamps: ms of one on-and-off while lit; 0: steady
    // Its "if" lines, all of which must hold; -1: a line the loader could
    // not read (or one too many), and the entry never shows.
    int32_t condition_count;
    condition_item conditions[CONDITIONS_PER_ENTRY];
};

// The index a file gave for an entry's stored `index` (not 0).
inline long long index_in_file(int32_t index)
{
    return index < 0 ? index : static_cast<long long>(index) - 1;
}

struct config_struct {
    char log[260];
    char keyinfo[50];
    char reload_key[50];
    int32_t reload_key_code;  // -1: no reload key; else port * 256 + key number
    char indication[50];
};

// A vocabulary table ends with a row of empty text and number -1.
struct vocab_item {
    const char* text;
    int32_t number;
};

// The words of a "mode" line.
inline constexpr vocab_item modes[] = {
    {"nop", MODE_NOP},
    {"datarefPoll", MODE_DATAREF_POLL},
    {"dataref-poll", MODE_DATAREF_POLL},
    {"loop", MODE_LOOP},
    {"dataref", MODE_DATAREF},
    {"command", MODE_COMMAND},
    {"command-toggle", MODE_COMMAND_TOGGLE},
    {"selector", MODE_SELECTOR},
    {"selector-command", MODE_SELECTOR_COMMAND},
    {"analog", MODE_ANALOG},
    {"", -1},
};

// The words of a "curve" line.
inline constexpr vocab_item curves[] = {
    {"linear", CURVE_LINEAR},
    {"square", CURVE_SQUARE},
    {"cube", CURVE_CUBE},
    {"", -1},
};

// The words of an "at_end" line.
inline constexpr vocab_item loop_ends[] = {
    {"wrap", AT_END_WRAP},
    {"stop", AT_END_STOP},
    {"", -1},
};

// The words of a "type" line.
inline constexpr vocab_item types[] = {
    {"int", TYPE_INT},
    {"float", TYPE_FLOAT},
    {"double", TYPE_DOUBLE},
    {"", -1},
};

// The words of a "rounding" line.
inline constexpr vocab_item roundings[] = {
    {"cut", ROUND_CUT},
    {"nearest", ROUND_NEAREST},
    {"", -1},
};

// The words of a "nothing" line.
inline constexpr vocab_item nothing_shows[] = {
    {"blank", NOTHING_BLANK},
    {"dashes", NOTHING_DASHES},
    {"", -1},
};

// The words of a "leading_zero" line, into key_item::bare_point: a zero
// before the point is the default.
inline constexpr vocab_item leading_zeros[] = {
    {"on", 0},
    {"off", 1},
    {"", -1},
};

// The first row of `table` whose text equals `text` exactly; -1 when none does.
int32_t find_key(const vocab_item* table, const char* text);

// One settings key whose value is kept as text: where it goes in
// config_struct (a byte offset) and the field's size. The table ends with a
// row whose max_len is -1.
struct init_item {
    const char* section;
    const char* key;
    size_t field;
    int max_len;
};

inline constexpr init_item init_struct[] = {
    {"mode", "log", offsetof(config_struct, log), sizeof config_struct::log},
    {"debug", "keyinfo", offsetof(config_struct, keyinfo), sizeof config_struct::keyinfo},
    {"operation", "reload_key", offsetof(config_struct, reload_key),
     sizeof config_struct::reload_key},
    {"operation", "indication", offsetof(config_struct, indication),
     sizeof config_struct::indication},
    {"", "", 0, -1},
};

// The rows of init_struct, its end row left out.
constexpr int SETTING_COUNT = static_cast<int>(std::size(init_struct)) - 1;

// The field of `settings` that `row` sets.
char* setting_field(config_struct* settings, const init_item* row);
const char* setting_field(const config_struct* settings, const init_item* row);

// What a settings line other than those of init_struct sets.
enum setting_line_kind {
    SETTING_DEVICE_PORT,  // the device port of the Key sections that follow
    SETTING_PORT_NAME,    // the serial device name of a worker slot
    SETTING_DTR,          // whether a slot's port raises DTR while open
    SETTING_RTS,          // whether a slot's port raises RTS while open
    // "on": an aircraft's file keeps the common file's bindings for the
    // boards it binds nothing on (config.h says how the two are read)
    SETTING_COMMON_BOARDS,
};

struct setting_line_item {
    const char* section;
    const char* name;
    int32_t kind;  // a setting_line_kind
    int32_t slot;  // the worker slot a [serial] line is about; 0 for others
};

inline constexpr char DEVICE_SECTION[] = "device";
inline constexpr char OPERATION_SECTION[] = "operation";
inline constexpr char SERIAL_SECTION[] = "serial";

static_assert(SERIAL_PORTS == 8, "[serial] names slots 0-7");

// [device] port, then [serial] port_0 ... port_7, dtr_0 ... dtr_7 and
// rts_0 ... rts_7, then [operation] common_boards; ends with a row of nulls.
inline constexpr setting_line_item other_settings[] = {
    {DEVICE_SECTION, "port", SETTING_DEVICE_PORT, 0},
    {SERIAL_SECTION, "port_0", SETTING_PORT_NAME, 0},
    {SERIAL_SECTION, "port_1", SETTING_PORT_NAME, 1},
    {SERIAL_SECTION, "port_2", SETTING_PORT_NAME, 2},
    {SERIAL_SECTION, "port_3", SETTING_PORT_NAME, 3},
    {SERIAL_SECTION, "port_4", SETTING_PORT_NAME, 4},
    {SERIAL_SECTION, "port_5", SETTING_PORT_NAME, 5},
    {SERIAL_SECTION, "port_6", SETTING_PORT_NAME, 6},
    {SERIAL_SECTION, "port_7", SETTING_PORT_NAME, 7},
    {SERIAL_SECTION, "dtr_0", SETTING_DTR, 0},
    {SERIAL_SECTION, "dtr_1", SETTING_DTR, 1},
    {SERIAL_SECTION, "dtr_2", SETTING_DTR, 2},
    {SERIAL_SECTION, "dtr_3", SETTING_DTR, 3},
    {SERIAL_SECTION, "dtr_4", SETTING_DTR, 4},
    {SERIAL_SECTION, "dtr_5", SETTING_DTR, 5},
    {SERIAL_SECTION, "dtr_6", SETTING_DTR, 6},
    {SERIAL_SECTION, "dtr_7", SETTING_DTR, 7},
    {SERIAL_SECTION, "rts_0", SETTING_RTS, 0},
    {SERIAL_SECTION, "rts_1", SETTING_RTS, 1},
    {SERIAL_SECTION, "rts_2", SETTING_RTS, 2},
    {SERIAL_SECTION, "rts_3", SETTING_RTS, 3},
    {SERIAL_SECTION, "rts_4", SETTING_RTS, 4},
    {SERIAL_SECTION, "rts_5", SETTING_RTS, 5},
    {SERIAL_SECTION, "rts_6", SETTING_RTS, 6},
    {SERIAL_SECTION, "rts_7", SETTING_RTS, 7},
    {OPERATION_SECTION, "common_boards", SETTING_COMMON_BOARDS, 0},
    {nullptr, nullptr, 0, 0},
};

// The row of other_settings for a line; null for a line none of them is.
const setting_line_item* find_setting_line(const char* section, const char* name);

// 1 for the line that sets the device port: [device] port.
int is_device_port_line(const char* section, const char* name);

// The worker slot that a [serial] line port_0 ... port_7 names; -1 for any other line.
int32_t serial_slot_of_line(const char* section, const char* name);

// [serial] dtr_N and rts_N (N 0-7): the slot whose DTR or RTS line the
// setting raises while the port is open, with *rts telling which; -1 for
// any other line.
int32_t modem_line_slot(const char* section, const char* name, bool* rts);

// A modem line setting raises its line only when it is "on".
int modem_line_on(const char* value);

// [operation] common_boards asks for the common boards only when it is "on".
int common_boards_on(const char* value);

// The board (port 0-7) an entry binds something on: a key's port, or the
// port a lamp or display is shown on; -1 for an entry on none.
int32_t board_of_entry(const key_item* e);

// 1 for the sections that hold settings rather than bindings: those of
// init_struct and other_settings.
int is_settings_section(const char* section);

// 1 when a settings section gives `name` a meaning: a row of init_struct or
// of other_settings.
int is_setting_name(const char* section, const char* name);

// The heads of a binding section's name; what follows the head is free.
// A "Key" section binds the key its number names, an "Analog" section the
// analog input its number names; "LED" and "IND" sections (alike) bind what
// the panels show, each entry to a slot of its own.
inline constexpr char KEY_HEAD[] = "Key";
inline constexpr char ANALOG_SECTION_HEAD[] = "Analog";
inline constexpr char LED_HEAD[] = "LED";
inline constexpr char IND_HEAD[] = "IND";
inline constexpr const char* binding_heads[] = {KEY_HEAD, ANALOG_SECTION_HEAD, LED_HEAD,
                                                IND_HEAD};

// 1 for a section whose bindings are keys: its name begins with "Key".
int is_key_section(const char* section);

// 1 for a section that binds an analog input: its name begins with "Analog".
int is_analog_section(const char* section);

// 1 for a section whose name begins with "LED" or "IND".
int is_indicator_section(const char* section);

// How a binding key's value is read into the current entry.
enum binding_value {
    VALUE_MODE,     // "mode": makes a new entry, of the mode the value names in `modes`
    VALUE_NAME,     // a dataref or command name, cut to text_field
    VALUE_TYPE,     // a word of `types`, into int_field
    VALUE_INT,      // an integer, into int_field
    VALUE_REAL,     // a real, into float_field
    VALUE_BY_TYPE,  // by the entry's type at that moment: int_field while int, float_field
                    // while float or double
    VALUE_INDEX,  // an integer k, element k of an array: int_field holds k + 1, or k when negative
    VALUE_LABEL,  // free text for people, cut to text_field; the plug-in does nothing with it
    VALUE_CURVE,  // a word of `curves`, into int_field
    VALUE_CONDITION,  // "NAME[k] OP NUMBER" or "NAME[k] in LOW..HIGH": one more condition
    VALUE_LAMP_ON,    // "OP NUMBER", "in LOW..HIGH", a number or LOW..HIGH: when a lamp is on
    VALUE_AT_END,  // a word of `loop_ends`, into int_field
    VALUE_WORD,   // a word of the row's table (words_of_key), into int_field
};

// The names a binding section knows, "mode" first, compared in this order;
// the fields a row does not use are null.
struct binding_key_item {
    const char* name;
    int32_t value;  // a binding_value
    char (key_item::*text_field)[NAME_SIZE];
    int32_t key_item::*int_field;
    float key_item::*float_field;
};

inline constexpr binding_key_item binding_keys[] = {
    {"mode", VALUE_MODE, nullptr, nullptr, nullptr},
    {"command", VALUE_NAME, &key_item::name, nullptr, nullptr},
    {"dataref", VALUE_NAME, &key_item::name, nullptr, nullptr},
    {"array", VALUE_NAME, &key_item::name, nullptr, nullptr},
    {"type", VALUE_TYPE, nullptr, &key_item::type, nullptr},
    {"devadr", VALUE_INT, nullptr, &key_item::devadr, nullptr},
    {"mask", VALUE_INT, nullptr, &key_item::mask, nullptr},
    {"pos", VALUE_INT, nullptr, &key_item::pos, nullptr},
    {"port", VALUE_INT, nullptr, &key_item::port, nullptr},  // the code keeps the device port
    {"len", VALUE_INT, nullptr, &key_item::len, nullptr},
    {"factor", VALUE_REAL, nullptr, nullptr, &key_item::factor},
    {"offset", VALUE_REAL, nullptr, nullptr, &key_item::offset},
    {"opt", VALUE_INT, nullptr, &key_item::opt, nullptr},
    {"min", VALUE_BY_TYPE, nullptr, &key_item::min_i, &key_item::min_f},
    {"max", VALUE_BY_TYPE, nullptr, &key_item::max_i, &key_item::max_f},
    {"increment", VALUE_BY_TYPE, nullptr, &key_item::increment_i, &key_item::increment_f},
    {"index", VALUE_INDEX, nullptr, &key_item::index, nullptr},
    {"digits_number", VALUE_INT, nullptr, &key_item::max_i, nullptr},  // whatever the type
    {"command_0", VALUE_NAME, &key_item::name, nullptr, nullptr},
    {"command_1", VALUE_NAME, &key_item::name1, nullptr, nullptr},
    {"0", VALUE_BY_TYPE, nullptr, &key_item::value0_i, &key_item::value0_f},
    {"1", VALUE_BY_TYPE, nullptr, &key_item::value1_i, &key_item::value1_f},
    {"group", VALUE_INT, nullptr, &key_item::group, nullptr},
    {"label", VALUE_LABEL, &key_item::label, nullptr, nullptr},
    {"raw_min", VALUE_INT, nullptr, &key_item::raw_min, nullptr},
    {"raw_max", VALUE_INT, nullptr, &key_item::raw_max, nullptr},
    {"dead_zone", VALUE_INT, nullptr, &key_item::dead_zone, nullptr},
    {"center_dead_zone", VALUE_INT, nullptr, &key_item::center_dead_zone, nullptr},
    {"curve", VALUE_CURVE, nullptr, &key_item::curve, nullptr},
    {"step", VALUE_REAL, nullptr, nullptr, &key_item::step},
    {"if", VALUE_CONDITION, nullptr, nullptr, nullptr},
    {"on", VALUE_LAMP_ON, nullptr, nullptr, nullptr},
    {"blink", VALUE_INT, nullptr, &key_item::blink, nullptr},
    {"fast_rate", VALUE_INT, nullptr, &key_item::fast_rate, nullptr},
    {"fast_factor", VALUE_INT, nullptr, &key_item::fast_factor, nullptr},
    {"at_end", VALUE_AT_END, nullptr, &key_item::at_end, nullptr},
    {"decimals", VALUE_INT, nullptr, &key_item::decimals, nullptr},
    {"rounding", VALUE_WORD, nullptr, &key_item::rounding, nullptr},
    {"leading_zero", VALUE_WORD, nullptr, &key_item::bare_point, nullptr},
    {"nothing", VALUE_WORD, nullptr, &key_item::nothing, nullptr},
};

// The words a VALUE_WORD row of binding_keys takes, by the row's name.
struct binding_words_item {
    const char* name;
    const vocab_item* words;
};

inline constexpr binding_words_item binding_words[] = {
    {"rounding", roundings},
    {"leading_zero", leading_zeros},
    {"nothing", nothing_shows},
};

// The words row `key` of binding_keys takes; null for a row that takes none.
const vocab_item* words_of_key(int32_t key);

constexpr int32_t BINDING_KEY_COUNT = static_cast<int32_t>(std::size(binding_keys));
static_assert(BINDING_KEY_COUNT <= 64, "key_item::given has a bit for each row");

// 1 when the file gave `name` (a row of binding_keys) for the entry.
int entry_gives(const key_item* e, const char* name);

// 1 for the modes of a selector's contacts.
inline int is_selector(int32_t mode)
{
    return mode == MODE_SELECTOR || mode == MODE_SELECTOR_COMMAND ? 1 : 0;
}

// The switch a selector entry's contact is of, a number below 16 * 256: its
// board's port nibble and its group; -1 when its group is not 1-255.
int32_t selector_group_of(const key_item* e);

// The steps one step of entry `e` counts as, `since_ms` after its key's
// last step (UINT32_MAX when there was none): 1 unless it came faster than
// the entry's fast_rate, then its fast factor, 1 to FAST_FACTOR_MAX.
int32_t steps_counted(const key_item* e, uint32_t since_ms);

// The row of binding_keys for a name; -1 for a name binding sections do not know.
int32_t find_binding_key(const char* name);

// Event code rule shared by key frames and Key sections:
// (number AND 0xFF) OR (port << 8) OR ((number << 4) AND 0xF000).
int32_t key_conversion(int32_t number, int32_t port);

// 1 when `code` is one a key event can carry, a key 0-255 of a worker slot
// 0-7, with that port and key number; 0 for a code no event matches.
int key_of_code(int32_t code, int32_t* port_number, int32_t* number);

// 1 when `code` names a slot of the slot table (what polls leave for the panels).
int is_output_slot(int32_t code);

// Reads a condition line's value ("NAME OP NUMBER", "NAME[k] OP NUMBER" or
// "NAME in LOW..HIGH") into `out`; 1 when it is one, else 0 with why in
// `why` (`why_size` bytes).
int read_condition(const char* text, condition_item* out, char* why, size_t why_size);

// Reads a comparison ("OP NUMBER" or "in LOW..HIGH") as read_condition does.
int read_comparison(const char* text, int32_t* compare, double* low, double* high, char* why,
                    size_t why_size);

// Reads an "on" line into the lamp's fields: a comparison, or a number (equal
// to it) or a range LOW..HIGH alone; 1 when it is one, else 0 with why.
int read_lamp_on(const char* text, key_item* e, char* why, size_t why_size);

// The shortest blink: a lamp's on-and-off of at least this many ms, so that
// it changes no more often than the lamp frames are sent.
constexpr int32_t BLINK_SHORTEST_MS = 100;

// The words of the comparisons, by COMPARE_*.
const char* compare_text(int32_t compare);

// 1 when `value` compares true (COMPARE_*) with `low` (and `high`, a range's last end).
template <typename T>
bool compares_true(int32_t compare, T low, T high, T value)
{
    switch (compare) {
    case COMPARE_EQ: return value == low;
    case COMPARE_NE: return value != low;
    case COMPARE_LT: return value < low;
    case COMPARE_LE: return value <= low;
    case COMPARE_GT: return value > low;
    case COMPARE_GE: return value >= low;
    case COMPARE_IN: return value >= low && value <= high;
    default: return false;
    }
}

// The factor a polled entry is scaled by: a factor of 0 (none given) is 1.
float factor_in_use(const key_item* e);

// The digits after the point display entry `e` shows: its decimals, 0 when
// they lie outside 0-MAX_DECIMALS.
int32_t decimals_in_use(const key_item* e);

// 1 when display entry `e` turns its value into digits by its decimals and
// rounding lines; 0 for an entry that gives neither, which is cut toward
// zero in single precision.
int formats_value(const key_item* e);
