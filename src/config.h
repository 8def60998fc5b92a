// The configuration: the binding table, the settings and the port names a
// vorkel.ini gives, and the loader that reads it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "slots.h"
#include "xplm.h"

constexpr int KEY_CONFIG_SIZE = 2048;
constexpr int OUTPUT_DATA_SIZE = 2048;
constexpr int NAME_SIZE = 80;  // a dataref or command name: 79 characters at most

// Modes of a binding entry; 0 ends the table for every reader.
enum {
    MODE_NOP = 0,
    MODE_DATAREF_POLL = 1,
    MODE_LOOP = 2,
    MODE_DATAREF = 3,
    MODE_COMMAND = 4,
    MODE_COMMAND_TOGGLE = 5,
};

enum { TYPE_INT = 0, TYPE_FLOAT = 1 };

// One binding: what a key does, or which dataref a display or lamp shows.
// The main thread owns every field: the loader writes them all (a load
// starts every entry afresh); after it, the resolver writes the references,
// the poller the factor, and the dispatch begun_ref and misses_logged. No
// worker ever reads an entry: the main thread renders what the panels show.
struct key_item {
    int32_t code;  // keys: port * 256 + key number; LED/IND: the slot of the slot table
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
    int32_t index;  // 0: a single value; k + 1: element k of an array dataref
    int32_t devadr;
    int32_t pos;
    int32_t len;
    float factor;
    float offset;
    int32_t opt;
    int32_t mask;
    // Kept by the dispatch and the resolution; every load starts them afresh.
    XPLMCommandRef begun_ref;  // command entries: the command begun and not yet ended; null: none
    // Bit 0 (name) and bit 1 (name1): "not found" logged this load; bit 2:
    // the found dataref checked against the entry (types, size) this load.
    int32_t misses_logged;
    int32_t array_size;       // polled entries with an index: the array's size, asked once per load
    char section[NAME_SIZE];  // the section that made the entry, as the log names it
};

// The entries of the latest load, in file order. `end` is where every reader
// stops: the first entry of mode 0, or KEY_CONFIG_SIZE.
struct binding_table {
    key_item entries[KEY_CONFIG_SIZE];
    int32_t end;
};

// A vocabulary table ends with a row of empty text and number -1.
struct vocab_item {
    const char* text;
    int32_t number;
};

struct config_struct {
    char log[260];
    char keyinfo[50];
    char reload_key[50];
    int32_t reload_key_code;  // -1: no reload key; else port * 256 + key number
    char indication[50];
};

// One settings key: where its value goes in config_struct (a byte offset)
// and the field's size; the table ends with a row whose max_len is -1.
struct init_item {
    const char* section;
    const char* key;
    size_t field;
    int max_len;
};

// The field of `settings` that `row` sets.
char* setting_field(config_struct* settings, const init_item* row);

// What loads build and keep, all of it the main thread's own: the settings,
// the binding table, the port names and the device port (kept from one load
// to the next), and the loader's work space. A plug-in has one; the tools
// make their own.
struct configuration {
    config_struct config;
    binding_table table;
    int32_t table_made;  // entries the last load put in the table; the rest are zero
    char port_names[SERIAL_PORTS][PORT_NAME_SIZE];
    // Bytes the file gave the name: more than PORT_NAME_SIZE - 1 for a name
    // that was cut, and is then not opened.
    int32_t port_name_length[SERIAL_PORTS];
    // The modem lines each port raises while open (port_lines bits, from
    // [serial] dtr_N and rts_N); like the names, kept until a file sets them.
    int32_t port_lines[SERIAL_PORTS];
    int32_t device_port;  // [device] port, for the Key sections that follow
    // 1 while the loader writes the logger's switch: the plug-in's own
    // configuration; a tool reading a file leaves the plug-in's log alone.
    bool drives_log;
    // Set by a load that replaced the table; the poll takes it, and its next
    // pass redraws every panel. Until then the slots may still hold what the
    // old table polled.
    bool table_replaced;
    // Why the latest load read no file, in words for a user; empty after a
    // load that read one.
    char problem[160];

    // The load under way: the new table, and the names it gives, are built
    // here and put in place in one step once the file is read.
    binding_table loading;
    char loading_names[SERIAL_PORTS][PORT_NAME_SIZE];
    int32_t loading_name_length[SERIAL_PORTS];
    bool loading_name_given[SERIAL_PORTS];
    int32_t loading_lines[SERIAL_PORTS];
    int32_t loading_lines_given[SERIAL_PORTS];  // the bits this load's file set
    int32_t loading_made;  // entries of `loading` written since it was last cleared
    int32_t cfg_item;      // index of the latest "mode" entry of this load; -1 before the first
    int32_t ind_item;      // the LED/IND line counter
};

// As at plug-in load: every table empty, no reload key, device port 0.
void configuration_reset(configuration* c, bool drives_log);

extern const vocab_item modes[];
extern const vocab_item types[];
extern const init_item init_struct[];

// The names a binding section knows, "mode" first. A key read by the entry's
// type at that moment goes into int_field while the entry is int and into
// float_field while it is float; the other keys have null fields.
enum {
    BK_MODE,
    BK_COMMAND,
    BK_DATAREF,
    BK_ARRAY,
    BK_TYPE,
    BK_DEVADR,
    BK_MASK,
    BK_POS,
    BK_PORT,
    BK_LEN,
    BK_FACTOR,
    BK_OFFSET,
    BK_OPT,
    BK_MIN,
    BK_MAX,
    BK_INCREMENT,
    BK_INDEX,
    BK_DIGITS_NUMBER,
    BK_COMMAND_0,
    BK_COMMAND_1,
    BK_VALUE_0,
    BK_VALUE_1,
    BINDING_KEY_COUNT
};
struct binding_key_item {
    const char* name;
    int32_t by_type;
    int32_t key_item::*int_field;
    float key_item::*float_field;
};
extern const binding_key_item binding_keys[BINDING_KEY_COUNT];

// The BK_ number of a binding key name; -1 for a name binding sections do not know.
int32_t find_binding_key(const char* name);

// The worker slot that a [serial] name port_0 ... port_7 sets; -1 for any other name.
int32_t serial_slot_of(const char* name);

// 1 for a section whose bindings are keys: its name begins with "Key".
int is_key_section(const char* section);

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

// A settings line the loader knows besides the rows of init_struct.
struct setting_line_item {
    const char* section;
    const char* name;
};
// [device] port, then [serial] port_0 ... port_7, dtr_0 ... dtr_7 and
// rts_0 ... rts_7; ends with a row of nulls.
extern const setting_line_item other_settings[];

// 1 for the sections that hold settings rather than bindings: those of
// init_struct and other_settings.
int is_settings_section(const char* section);

// 1 when a settings section gives `name` a meaning: a row of init_struct or
// of other_settings.
int is_setting_name(const char* section, const char* name);

// 1 when `code` is one a key event can carry, a key 0-255 of a worker slot
// 0-7, with that port and key number; 0 for a code no event matches.
int key_of_code(int32_t code, int32_t* port_number, int32_t* number);

// 1 when `code` names a slot of the slot table (what polls leave for the panels).
int is_output_slot(int32_t code);

// The factor a polled entry is scaled by: a factor of 0 (none given) is 1.
float factor_in_use(const key_item* e);

// The first row of `table` whose text equals `text` exactly; -1 when none does.
int32_t find_key(const vocab_item* table, const char* text);

// Event code rule shared by key frames and Key sections:
// (number AND 0xFF) OR (port << 8) OR ((number << 4) AND 0xF000).
int32_t key_conversion(int32_t number, int32_t port);

// The folder of the vorkel.ini that serves every aircraft.
#define COMMON_CONFIG_FOLDER "Resources/plugins/"

// Reads `folder` + "vorkel.ini" into `c`. 1 when the file was parsed (error
// lines included), 0 when it could not be read; the binding table is emptied
// in either case. Only a regular file (or a link to one) of at most
// CONFIG_FILE_LIMIT bytes is read: a directory, pipe, device or socket, a
// bigger file, and a file whose reading fails all load as a missing file,
// and the settings, port names and device port stay as they were.
int load_config(configuration* c, const char* folder);

constexpr int64_t CONFIG_FILE_LIMIT = int64_t{1} << 20;

// load_config, except that a file that cannot be opened leaves the tables as
// they are (its log line is the same): the panels never see the empty table
// of a first attempt that a second one replaces.
int load_config_or_keep(configuration* c, const char* folder);

// The INI reader's line handler; returns 1 for every line. `user` is the
// load under way (the loader passes it).
int config_cb(void* user, const char* section, const char* name, const char* value);

// What config_cb did with one line it was given.
struct config_line {
    int32_t line;          // the line of the file
    int32_t continuation;  // 1: an indented line that the parser passed on as
                           // a further value of the latest name
    const char* section;
    const char* name;
    const char* value;
    int32_t binding;       // 1: the section begins with "Key", "LED" or "IND"
    int32_t entry;         // index of the entry the line made or changed; -1: none
    const key_item* item;  // that entry as the line left it; null when none
};

// For tools that explain a configuration file line by line. Both calls are
// made on the loading thread, during the parse, with `user`; either may be
// null.
//
// Lines are numbered as they stand in the file, from 1. The parser reads in
// pieces of at most 199 characters, so one line of the file may come as
// several pieces; `continued` is 1 for every piece after a line's first.
struct config_observer {
    void* user;
    void (*piece)(void* user, const char* text, int32_t line, int32_t continued);
    void (*line)(void* user, const config_line* line);
};

// Reads the file at `path` exactly as load_config reads folder + "vorkel.ini"
// (load_config builds the path and calls this with no observer): same tables,
// same results, same log lines, whether `observer` is null or not.
int load_config_file(configuration* c, const char* path, const config_observer* observer);

// Reads `length` bytes of text as load_config_file reads a file that holds
// them; returns 1. For text of at most CONFIG_FILE_LIMIT bytes.
int load_config_text(configuration* c, const char* text, size_t length,
                     const config_observer* observer);
