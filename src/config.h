// The shared tables and the configuration file loader.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "port.h"
#include "xplm.h"

constexpr int KEY_CONFIG_SIZE = 2048;
constexpr int OUTPUT_DATA_SIZE = 2048;
constexpr int SERIAL_PORTS = 8;
constexpr int NAME_SIZE = 80;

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
//
// Every field is written on the main thread only. The loader writes them all
// (a load starts every entry afresh); after it, the resolver writes the
// references, the poller the factor, and the dispatch begun_ref and
// misses_logged. The workers read only the fields marked "workers read", and
// only under table_guard (see below): a worker reading any other field would
// race with the main thread's writes.
struct key_item {
    int32_t
        code;  // loader; workers read. Keys: port * 256 + key number; LED/IND: the output_data slot
    XPLMCommandRef command_ref;   // resolver
    XPLMCommandRef command1_ref;  // resolver
    XPLMDataRef dataref_ref;      // resolver
    char name[NAME_SIZE];         // loader
    char name1[NAME_SIZE];        // loader
    int32_t mode;                 // loader; workers read
    int32_t type;                 // loader
    float min_f;                  // loader
    float max_f;                  // loader
    float increment_f;            // loader
    int32_t min_i;                // loader
    int32_t max_i;                // loader
    int32_t increment_i;          // loader
    int32_t port;                 // loader; workers read
    int32_t value0_i;             // loader
    int32_t value1_i;             // loader
    float value0_f;               // loader
    float value1_f;               // loader
    int32_t index;                // loader. 0: a single value; k + 1: element k of an array dataref
    int32_t devadr;               // loader; workers read
    int32_t pos;                  // loader; workers read
    int32_t len;                  // loader; workers read
    float factor;                 // loader, then the poller
    float offset;                 // loader
    int32_t opt;                  // loader; workers read
    int32_t mask;                 // loader
    // Kept by the main thread's dispatch and resolution, never read by the
    // workers; every load starts them afresh.
    XPLMCommandRef begun_ref;  // command entries: the command begun and not yet ended; null: none
    int32_t misses_logged;     // bit 0 (name) and bit 1 (name1): "not found" logged this load
    int32_t shown;             // dataref-poll entries: the value the poller last gave the workers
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

// One settings key; the table ends with a row whose max_len is -1.
struct init_item {
    const char* section;
    const char* key;
    char* field;
    int max_len;
};

// Frame kinds in serial_worker::changed.
enum { CHANGED_DISPLAY = 1, CHANGED_LAMPS = 2 };

struct serial_worker {
    os_handle serial_thread_handle;
    os_handle serial_handle;
    std::atomic<int32_t> opened;  // run flag: written by the main thread, read by the worker
    char name[NAME_SIZE];
    int32_t port;
    int32_t update_toggle;
    int32_t refresh_tick;
    // Frame kinds (CHANGED_DISPLAY, CHANGED_LAMPS) showing a value the poller
    // has changed, or a table a load has replaced, since the worker last
    // composed that kind: set by the poller, taken by the worker.
    std::atomic<int32_t> changed;
    int32_t port_error;  // error number of the port's latest failed read or write, 0 if none; the
                         // worker's own
};

// Who touches the shared tables, and how:
//
// key_config, config and sws[].name are written on the main thread only: by
// load_config, which builds the new table aside and copies it in while holding
// table_guard, by the resolver (reference fields) and by the poller (factor).
// The workers read the entries only while holding table_guard, so they never
// see a table half cleared or half filled. They never read sws[].name: each
// worker serves the name start_workers recorded for it.
// table_guard is held only to copy or scan memory: never during port or file
// I/O, never while logging.
//
// config.log is read by every thread (log_write); it is written and read under
// log_guard of its own, so logging never waits for a frame being composed.
// The other settings are main-thread only.
//
// output_data slots are written by the poller and read by the workers; each
// slot is an atomic value, so it is always read and written whole.
//
// table_replaced is main-thread only: set by a load that replaced the table,
// taken by the poller, whose next pass then redraws every panel. Until then
// the slots may still hold what the old table polled.
extern key_item key_config[KEY_CONFIG_SIZE];
extern config_struct config;
extern std::atomic<int32_t> output_data[OUTPUT_DATA_SIZE];
extern serial_worker sws[SERIAL_PORTS];
extern bool table_replaced;
extern std::mutex table_guard;
extern std::mutex log_guard;

extern const vocab_item modes[];
extern const vocab_item types[];
extern const init_item init_struct[];

// Loader state: index of the latest "mode" entry of this load, the LED/IND
// line counter, and the current device port (kept across loads).
extern int32_t cfg_item;
extern int32_t ind_item;
extern int32_t port;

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

// A settings line the loader knows besides the rows of init_struct.
struct setting_line_item {
    const char* section;
    const char* name;
};
// [device] port, then [serial] port_0 ... port_7; ends with a row of nulls.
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

// 1 when `code` names a slot of output_data.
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

// Reads `folder` + "vorkel.ini" into the tables. 1 when the file was parsed
// (error lines included), 0 when it could not be read; the binding table is
// emptied in either case. Only a regular file (or a link to one) of at most
// CONFIG_FILE_LIMIT bytes is read: a directory, pipe, device or socket, a
// bigger file, and a file whose reading fails all load as a missing file,
// and the settings, port names and device port stay as they were.
int load_config(const char* folder);

constexpr int64_t CONFIG_FILE_LIMIT = int64_t{1} << 20;

// Why the latest load read no file, in words for a user ("a named pipe, not a file");
// empty after a load that read one. Main thread.
const char* load_problem(void);

// load_config, except that a file that cannot be opened leaves the tables as
// they are (its log line is the same): the workers never see the empty table
// of a first attempt that a second one replaces.
int load_config_or_keep(const char* folder);

// The INI reader's line handler; returns 1 for every line. `user` is the loader's
// own line source during a load, or null for a line given by hand.
int config_cb(void* user, const char* section, const char* name, const char* value);

// Lenient number readers: atoi's and atof's syntax, without undefined
// behaviour (integers saturate at the 32-bit limits) and always in the "C"
// locale, whatever locale the process has.
int32_t read_int(const char* text);
float read_real(const char* text);

// The same readers, also telling where the number's text ends: `*end` points
// just past it, or at `text` itself when no number begins there.
int32_t read_int_end(const char* text, const char** end);
float read_real_end(const char* text, const char** end);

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
// made on the loading thread, during the parse; either may be null.
//
// Lines are numbered as they stand in the file, from 1. The parser reads in
// pieces of at most 199 characters, so one line of the file may come as
// several pieces; `continued` is 1 for every piece after a line's first.
struct config_observer {
    void (*piece)(const char* text, int32_t line, int32_t continued);
    void (*line)(const config_line* line);
};

// Reads the file at `path` exactly as load_config reads folder + "vorkel.ini"
// (load_config builds the path and calls this with no observer): same tables,
// same results, same log lines, whether `observer` is null or not.
int load_config_file(const char* path, const config_observer* observer);

// Reads `length` bytes of text as load_config_file reads a file that holds
// them; returns 1. For text of at most CONFIG_FILE_LIMIT bytes.
int load_config_text(const char* text, size_t length, const config_observer* observer);
