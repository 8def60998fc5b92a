// The configuration: the binding table, the settings and the port names a
// vorkel.ini gives, and the loader that reads it (what each name of the file
// means is config_language.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "config_language.h"
#include "slots.h"

constexpr int KEY_CONFIG_SIZE = 2048;

// The entries of the latest load, in file order. `end` is where every reader
// stops: the first entry of mode 0, or KEY_CONFIG_SIZE.
struct binding_table {
    key_item entries[KEY_CONFIG_SIZE];
    int32_t end;
    // Resolution passes over the table, counted (and wrapping) by the
    // resolver; the poll lays its list out again when it has changed.
    uint32_t resolutions;
};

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
    // What the latest load took from the common file (load_config_sharing).
    bool common_asked;         // its file said [operation] common_boards = on
    bool common_read;          // and the common file was read
    int32_t common_boards;     // bit p: port p's bindings came from the common file
    int32_t common_left_out;   // the common file's bindings the full table had no room for
    char common_problem[160];  // why the common file was not read; empty when it was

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
    // The common file's part of a load: its entries begin at common_first;
    // what the load's own file set is not overwritten by it.
    bool reading_common;
    bool asks_common;  // the load's own file said common_boards = on
    int32_t common_first;
    int32_t own_boards;  // bit p: the load's own file binds something on port p
    int32_t load_device_port;  // the device port as the load began
    bool setting_given[SETTING_COUNT];  // rows of init_struct the load's own file set
    bool own_name_given[SERIAL_PORTS];
    int32_t own_lines_given[SERIAL_PORTS];
    // A common entry read while the table is full, kept only to tell
    // whether the merged table would have held it.
    key_item spare;
    bool spare_used;
};

// As at plug-in load: every table empty, no reload key, device port 0.
void configuration_reset(configuration* c, bool drives_log);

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
    int32_t table_full;    // 1: the table was full before this line: a "mode"
                           // line made no entry, and no line changes one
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

// The common file, which serves every aircraft that has no file of its own.
#define COMMON_CONFIG_FILE COMMON_CONFIG_FOLDER "vorkel.ini"

// Reads the file at `path` as load_config_file does. When that file says
// [operation] common_boards = on and `common_path` is not null, the common
// file at `common_path` is read after it, for the boards it leaves alone:
// - a board the file defines is a port (0-7) that any of its Key sections,
//   or any of its LED/IND entries, is on; every binding of the common file
//   on such a port is left out, all others are kept;
// - the merged table holds the file's entries in their order, then the
//   common file's kept ones in theirs (an entry of unknown mode in the file
//   ends the table there, the common boards with it); past 2048 entries the
//   common file's are left out, counted in `common_left_out` and logged;
// - the settings, [serial] names and modem lines the file gives stand; the
//   common file gives those it does not; the common file's Key sections
//   begin with the device port the load began with, and the device port
//   after the load is the file's;
// - a common file that cannot be read leaves the file's own table, told in
//   `common_problem`; the load still counts as read.
// The observer sees only the file's own lines. A file without that line
// loads exactly as load_config_file loads it.
int load_config_sharing(configuration* c, const char* path, const char* common_path,
                        const config_observer* observer);

// load_config_sharing for text of at most CONFIG_FILE_LIMIT bytes.
int load_config_text_sharing(configuration* c, const char* text, size_t length,
                             const char* common_path, const config_observer* observer);

// load_config_or_keep for an aircraft's folder: the common file
// (COMMON_CONFIG_FILE) serves the boards its file leaves to it, as
// load_config_sharing says.
int load_aircraft_config_or_keep(configuration* c, const char* folder);
