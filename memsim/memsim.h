// memsim: an in-memory stand-in for the simulator.
//
// It defines every XPLM function of xplm.h with C linkage and default
// visibility, so a program linked with it can host the plug-in: statically
// (unit tests, benchmarks) or by loading the plug-in binary, which then finds
// these symbols in the host executable.
//
// What it holds: named datarefs (int, float, double, int array, float array; each
// writable or not) and commands, the user's aircraft (file name and path),
// the menus the plug-in builds (item texts and checks), the registered flight
// loops, and an ordered log of the calls that change something or ask for
// something by name or about a dataref. Reads of dataref values are not
// logged.
//
// Like the simulator's own SDK it is meant for one thread: the thread that
// runs the flight loop makes every call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xplm.h"

namespace memsim {

enum class call_kind {
    find_dataref,  // name; handle is the result (null: not found)
    find_command,  // name; handle is the result
    command_once,  // name of the command (empty for a handle memsim does not know)
    command_begin,
    command_end,
    set_int,          // name, ints[0]
    set_float,        // name, floats[0]
    set_double,       // name, doubles[0]
    set_int_array,    // name, offset, ints (count = ints.size())
    set_float_array,  // name, offset, floats
    // The five writes above carry `refused`: empty when the value was
    // written, else why the simulator did not write it.
    can_write_dataref,  // name, handle; flag is the answer (1: writable)
    get_dataref_types,  // name, handle; flag is the answer (xplmType_ bits)
    find_plugins_menu,  // handle is the plug-ins menu
    append_menu_item,   // menu, name, item_ref, flag; offset is the new item's index
    create_menu,        // name, menu (parent), offset (parent item), handler, item_ref (menu ref);
                        // handle: new menu
    // The item calls: menu, offset (the item's index), and the item as the
    // call left it: name its text, check its check (for remove, as it was).
    // An index the menu has no item at changes nothing and leaves name empty.
    set_menu_item_name,  // flag is the ignored last argument
    check_menu_item,
    remove_menu_item,
    clear_menu_items,        // menu
    get_aircraft,            // offset is the index asked for
    register_flight_loop,    // loop, interval, item_ref (refcon)
    unregister_flight_loop,  // loop, item_ref (refcon)
    debug_string,            // name is the text written to the simulator's log
};

struct call {
    call_kind kind;
    std::string name;
    void* handle = nullptr;
    XPLMMenuID menu = nullptr;
    int offset = 0;
    int flag = 0;
    void* item_ref = nullptr;
    XPLMMenuHandler_f handler = nullptr;
    XPLMFlightLoop_f loop = nullptr;
    float interval = 0.0f;
    std::vector<int> ints;
    std::vector<float> floats;
    std::vector<double> doubles;
    std::string refused;            // a write the simulator did not make: "not writable",
                                    // "NAME is float", "no such dataref"
    int check = xplm_Menu_NoCheck;  // the menu item calls
};

enum class data_type { int_value, float_value, double_value, int_array, float_array };

// Forgets every dataref, command, menu, flight loop and logged call and the
// aircraft. Handles given out before become unknown: calls with them do
// nothing and reads give 0.
void reset(void);

// Simulator calls made from a thread other than the one that last reset
// memsim (or, without a reset, made the first call). The plug-in makes every
// simulator call on the main thread, so this stays 0; each such call is also
// reported on standard error.
int foreign_thread_calls(void);

// Registering a name that exists already replaces its dataref (or command)
// and gives a new handle. Arrays start all zero.
XPLMDataRef add_int(const std::string& name, int value = 0);
XPLMDataRef add_float(const std::string& name, float value = 0.0f);
XPLMDataRef add_double(const std::string& name, double value = 0.0);
XPLMDataRef add_int_array(const std::string& name, int size);
XPLMDataRef add_float_array(const std::string& name, int size);
XPLMCommandRef add_command(const std::string& name);
// Forgets the dataref called `name`, as the simulator does when the aircraft
// or plug-in that made it goes: its handles become unknown and a look-up
// finds nothing. A name memsim does not know changes nothing.
void remove_dataref(const std::string& name);

// The type of the dataref called `name`; false when there is none.
bool type_of(const std::string& name, data_type* type);

// Whether plug-ins may write the dataref called `name` (every dataref may
// when it is added). A write to one that is not writable, or of a type other
// than its own, is logged, marked refused, and changes nothing, as in the
// simulator. The setters below are the simulator's own and always write.
void set_writable(const std::string& name, bool writable);

// Values by name, as the simulator would see them; unknown names, a wrong
// type or an element out of range read 0 and are not written.
int get_int(const std::string& name);
float get_float(const std::string& name);
double get_double(const std::string& name);
int get_int_element(const std::string& name, int k);
float get_float_element(const std::string& name, int k);
void set_int(const std::string& name, int value);
void set_float(const std::string& name, float value);
void set_double(const std::string& name, double value);
void set_int_element(const std::string& name, int k, int value);
void set_float_element(const std::string& name, int k, float value);

// Times a command was fired once, begun and ended, and whether it is held
// (begun more often than ended).
int command_once_count(const std::string& name);
int command_begin_count(const std::string& name);
int command_end_count(const std::string& name);
bool command_held(const std::string& name);

// The log of calls, oldest first.
const std::vector<call>& calls(void);
void clear_calls(void);
// A call that acts on the simulator as one line of text: "command once
// NAME", "command begin NAME", "command end NAME", "set NAME = V" or
// "set NAME[OFFSET] = V,V,..."; "" for look-ups and the other calls.
std::string describe(const call& c);
// A call that changes a menu as one line of text: "menu "TITLE" item N:
// TEXT", with "[x] " (checked) or "[ ] " (unchecked) before TEXT when the
// item has a check, for an item appended, renamed or checked; "menu "TITLE"
// item N removed"; "menu "TITLE" emptied"; "" for the other calls.
std::string describe_menu(const call& c);
// Logging can be switched off, for instance while timing; on after reset.
void set_recording(bool on);

// Everything written to the simulator's log with XPLMDebugString since the
// last reset or clear_debug_log, as one text; clear_calls does not forget it.
const std::string& debug_log(void);
void clear_debug_log(void);

// What XPLMGetNthAircraftModel(0, ...) reports; other indices report empty
// texts. Each text is cut to its buffer (255 and 511 characters).
void set_aircraft(const std::string& file_name, const std::string& path);

// What XPLMGetSystemPath reports, cut to 511 characters; until it is set (or
// set empty), the working folder at the time of the call, with its trailing
// separator, as the simulator's folder usually is.
void set_system_path(const std::string& path);

// Whether XPLMEnableFeature last switched the feature called `name` on.
bool feature_enabled(const std::string& name);

// Calls every registered flight loop once, in the order of registration, and
// returns the interval the last of them asked for (0 when none is
// registered). The counter goes up by one on every call.
float run_flight_loop(float elapsed = 0.05f);
int flight_loop_count(void);

// Menus: the plug-ins menu exists from the start. Item texts of a menu by
// index, a menu created under a title, and picking an item, which calls the
// handler of the item's menu with the menu's and the item's references.
XPLMMenuID plugins_menu(void);
std::vector<std::string> menu_items(XPLMMenuID menu);
std::vector<int> menu_checks(XPLMMenuID menu);   // xplm_Menu_NoCheck, ..._Unchecked, ..._Checked
XPLMMenuID find_menu(const std::string& title);  // null when there is none
bool pick_menu_item(XPLMMenuID menu, int item);  // false: no such item or no handler

}  // namespace memsim
