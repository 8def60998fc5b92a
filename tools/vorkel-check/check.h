// vorkel-check: reads a vorkel.ini with the plug-in's own loader and explains
// what the plug-in will make of it. The checks and reports know the file's
// language; only check.cpp runs the loader.
#pragma once

#include <sys/stat.h>

// printf-style checks of the checker's own formatting functions. MinGW's GCC
// takes "printf" for the system C runtime's, which knows no %zu; the checker
// uses MinGW's C99 printf there (__USE_MINGW_ANSI_STDIO).
#if defined(__MINGW32__)
#define CHECK_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define CHECK_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define CHECK_PRINTF(f, a)
#endif

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config_language.h"
#include "shown_text.h"
#include "xplane_lists.h"

struct check_warning {
    int line;
    std::string kind;  // a stable word for scripts, such as "unknown-mode"
    std::string message;
    int entry = -1;     // the binding entry it concerns; -1: none
    int after_end = 0;  // the line of the table's end when that entry stands behind it; 0: not
    // An error: what the line says cannot work at all (a port name the
    // plug-in never opens), rather than what probably is not meant.
    bool error = false;
    int port = -1;  // the port a "port-not-named" warning is about; -1: another kind
};

// One field worth showing for an entry: its name, as text and as JSON.
struct check_field {
    std::string name;
    std::string text;
    std::string json;
};

struct check_entry {
    int index;
    int line;  // the entry's "mode" line
    std::string section;
    bool used;  // false behind the first mode-0 entry
    std::vector<check_field> fields;
};

// The known name nearest to `name`, at most `limit` letters off (edit
// distance), or an empty text when none is that near.
std::string closest_name(const std::string& name, const std::vector<std::string>& known,
                         size_t limit);

// How far a typo in a name of this length may be from the name meant.
size_t typo_limit(const std::string& name);

// The serial devices of this computer, from the system's device database.
struct serial_device {
    std::string node;                   // /dev/ttyACM0
    std::vector<std::string> by_id;     // its /dev/serial/by-id/ names
    std::string vendor_id, product_id;  // USB identity, four hex digits each; empty when none
    std::string vendor, product;        // the device's own names, when it gives them
    std::string driver;                 // the kernel driver, such as cdc_acm
    bool may_open = false;              // this user may read and write the node
    std::string access_hint;            // what to do about it when not; may be empty
};

// What a board's USB identity tells of its DTR line.
enum board_kind {
    BOARD_UNKNOWN,
    BOARD_NATIVE_USB,   // its own USB port: it usually sends nothing until DTR is on
    BOARD_SERIAL_CHIP,  // behind a USB-serial chip: raising DTR resets it
};
int board_kind_of(const std::string& vendor_id, const std::string& product_id);

struct check_options {
    const xplane_lists* lists = nullptr;  // null: names are not checked
    bool ports = false;                   // also check that each named port can be opened
    // Look the host names of network ports up; false (--no-network): only
    // their form is checked.
    bool network = true;
    // This computer's serial devices, when they could be listed: a named
    // port is then also judged by the board behind it. Null: not listed.
    const std::vector<serial_device>* devices = nullptr;
    // The common file an aircraft's file is read after (--common FILE); empty:
    // the one of the X-Plane folder the file lies in, else that of `xplane`.
    std::string common;
    std::string xplane;  // the X-Plane folder of --xplane DIR; empty: none given
};

// What the plug-in takes from the common file (Resources/plugins/vorkel.ini)
// for the file checked, read as an aircraft's file after it.
struct common_part {
    std::string path;  // the common file; empty when none was found or given
    // How it was found: "given" (--common), "found" (the X-Plane folder the
    // file lies in), "xplane" (that of --xplane DIR); empty: none.
    std::string how;
    bool is_common = false;  // the file checked is that X-Plane folder's common file
    bool read = false;       // the common file was read
    std::string problem;     // why it could not be read
    int ports = 0;           // bit p: [serial] port_p comes from the common file
    bool asked = false;      // the file says [operation] common_boards = on
    int boards = 0;          // bit p: the bindings on port p are the common file's
    int bindings = 0;        // the common file's entries in the table
    int left_out = 0;        // those the full table had no room for
};

// A [serial] dtr_N or rts_N setting: whether it raises its line, and the
// line of the file that set it (0: none).
struct modem_line {
    bool on;
    int line;
};

struct check_result {
    std::string path;
    bool loaded;
    std::string
        problem;  // why it could not be read ("a named pipe, not a file"); empty when loaded
    int setting_line[SETTING_COUNT];  // line that last set each row of init_struct; 0: none
    std::string log;  // the file's log setting (the checker keeps the log itself off)
    int serial_line[SERIAL_PORTS];
    // [serial] dtr_N and rts_N of each slot.
    modem_line dtr[SERIAL_PORTS], rts[SERIAL_PORTS];
    std::vector<check_entry> entries;  // the file's own; the common file's follow in the table
    std::vector<check_warning> warnings;  // in line order
    common_part common;
};

// Loads `path` (a file, or a folder holding vorkel.ini) and fills `result`.
// An aircraft's file is read as the plug-in reads it: after the common file,
// which gives the ports (and, with common_boards = on, the boards) it leaves.
void check_file(const char* path, const check_options& options, check_result* result);

// What the latest check_file's load left in the plug-in's tables: the
// checks and reports read them only through these.
const key_item& loaded_entry(int index);
const config_struct& loaded_settings(void);
const char* loaded_port_name(int slot);

// 0: nothing to warn about, 1: warnings, 2: the file could not be read.
int check_status(const check_result& result);

// A text as a JSON string. Bytes that are not part of valid UTF-8 (stray
// follow bytes, overlong forms, surrogates, code points past U+10FFFF, a
// sequence cut by the text's end) become the characters of the same
// numbers, so the document stays valid whatever the file holds.
std::string json_string(const char* text);

// The ports that `bits` holds (bit p: port p), as "0, 1, 2".
std::string port_list(int bits);
// The same after "port " or "ports ": "port 3", "ports 0, 1".
std::string ports_text(int bits);

// The mode's name as the loader knows it ("datarefPoll" for 1).
const char* mode_text(int32_t mode);

void print_text(const check_result& result, FILE* out);

// Only the warnings, each with its line, and their count.
void print_warnings(const check_result& result, FILE* out);

// What a user who may not open a device node can do about it, judged from
// its owner, group and mode: join its group when that group may read and
// write it and is not root's; otherwise only root (and the owner) may open
// it until a udev rule gives it such a group.
#if defined(_WIN32)
// Whether Windows has the device at the port path `path` (\\.\COM3), asked
// without opening it, so a port X-Plane holds counts too.
bool port_present(const char* path);
#else
std::string access_hint(const struct stat& info);
#endif

// Whether a name lookup from this computer finds an address for `host`
// (asked of the system's resolver; a name under .invalid never is).
bool host_found(const char* host);

// How ser2net on this computer serves `d`, the `index`th device listed,
// over the network for the plug-in, at TCP port SER2NET_FIRST_PORT + index:
// one line of its configuration (RFC 2217, so the plug-in sets the line up
// as for a local port). Empty on Windows.
constexpr int SER2NET_FIRST_PORT = 2000;
std::string ser2net_line(const serial_device& d, int index);
// This computer's name, as other machines on its network may reach it.
std::string this_host_name();

// Fills `devices`. 1 when the device database could be read; 0 with `error`
// set when it could not (or this build has no access to it).
int list_serial_devices(std::vector<serial_device>* devices, std::string* error);

void print_ports(const std::vector<serial_device>& devices, FILE* out);
void print_ports_json(const std::vector<serial_device>& devices, FILE* out);

// The result as one JSON document; `devices`, when not null, as its "ports".
void print_json(const check_result& result, const std::vector<serial_device>* devices, FILE* out);
