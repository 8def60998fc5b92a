// The simulator as the plug-in's modules call it: one interface for every
// call that asks or tells it something (start and stop, the menu, the
// aircraft, names, datarefs, commands, its log). The plug-in runs on the SDK
// (xplm_simulator); a unit test may hand a module a fake of its own.
#pragma once

#include <cstdint>

#include "xplm.h"

// How an element_read reads its value: the numbers are the binding entries'
// types (config_language.h), so that an entry's type is its read's.
enum : int8_t { READ_INT = 0, READ_FLOAT = 1, READ_DOUBLE = 2 };

// One value to read of a dataref, as element_get reads it (below).
struct element_read {
    XPLMDataRef ref;
    int32_t index;  // as element_get takes it: below 0, nothing is read
    int8_t type;    // READ_*
};

// The value of an element_read, of the type it asks for.
union element_value {
    int32_t int_value;
    float float_value;
    double double_value;
};

// Each call means what the SDK function of the same name in xplm.h means,
// and is made on the simulator's main thread only. The interface has no
// state of its own and allocates nothing.
class simulator {
public:
    virtual void enable_feature(const char* feature, int enable) = 0;
    // The simulator's folder with its trailing separator; `path` holds 512 bytes.
    virtual void system_path(char* path) = 0;
    virtual void register_flight_loop(XPLMFlightLoop_f loop, float interval, void* refcon) = 0;
    virtual void unregister_flight_loop(XPLMFlightLoop_f loop, void* refcon) = 0;

    virtual XPLMMenuID plugins_menu() = 0;
    virtual int append_menu_item(XPLMMenuID menu, const char* name, void* item_ref, int flag) = 0;
    virtual XPLMMenuID create_menu(const char* name, XPLMMenuID parent, int parent_item,
                                   XPLMMenuHandler_f handler, void* menu_ref) = 0;
    virtual void set_menu_item_name(XPLMMenuID menu, int index, const char* name) = 0;
    virtual void check_menu_item(XPLMMenuID menu, int index, XPLMMenuCheck check) = 0;
    virtual void remove_menu_item(XPLMMenuID menu, int index) = 0;

    // The user's aircraft: its model file's name (`file_name` holds 256
    // bytes) and the full path of that file (`path` holds 512).
    virtual void user_aircraft(char* file_name, char* path) = 0;

    virtual XPLMDataRef find_dataref(const char* name) = 0;
    virtual XPLMCommandRef find_command(const char* name) = 0;
    virtual XPLMDataTypeID dataref_types(XPLMDataRef ref) = 0;
    virtual int can_write(XPLMDataRef ref) = 0;

    virtual void command_once(XPLMCommandRef command) = 0;
    virtual void command_begin(XPLMCommandRef command) = 0;
    virtual void command_end(XPLMCommandRef command) = 0;

    // A single value.
    virtual int get_int(XPLMDataRef ref) = 0;
    virtual float get_float(XPLMDataRef ref) = 0;
    virtual void set_int(XPLMDataRef ref, int value) = 0;
    virtual void set_float(XPLMDataRef ref, float value) = 0;
    virtual double get_double(XPLMDataRef ref) = 0;
    virtual void set_double(XPLMDataRef ref, double value) = 0;
    // `count` elements of an array from `offset` on. A read returns how many
    // it read; with null `values`, the array's size.
    virtual int get_ints(XPLMDataRef ref, int* values, int offset, int count) = 0;
    virtual int get_floats(XPLMDataRef ref, float* values, int offset, int count) = 0;
    virtual void set_ints(XPLMDataRef ref, int* values, int offset, int count) = 0;
    virtual void set_floats(XPLMDataRef ref, float* values, int offset, int count) = 0;
    // `count` reads, in order, each made as element_get makes it: found[k]
    // says whether values[k] holds what reads[k] asks for, in the member of
    // its type (values[k] is left as it was otherwise; bytes past that
    // member always are). The same SDK calls as that many element_get,
    // without a call through the interface for each: the poll of a full
    // table makes its reads this way. Unless a simulator makes them in one
    // go, they are made through its own calls above.
    virtual void get_elements(const element_read* reads, int32_t count, element_value* values,
                              bool* found);

    // Text for the simulator's log (Log.txt) as it is: lines end with \n.
    virtual void debug_string(const char* text) = 0;

protected:
    ~simulator() = default;
};

// The simulator the plug-in runs in: each call is the SDK's own, checked to
// come from the main thread (main_thread.h).
simulator& xplm_simulator(void);

// One value of a dataref as a binding entry addresses it: `index` 0 is the
// whole dataref, k + 1 its element k, and below 0 names nothing. These are
// the only places that turn an entry's index into SDK calls.
//
// A read fills `value` and returns true when the value is there; for an
// element the array does not have (the simulator reads none, or the index
// names nothing) it returns false and leaves `value` as it was. `sim` is a
// simulator, or anything with its five reads (get_elements reads the SDK
// itself through them).
template <typename Sim>
bool element_get(Sim& sim, XPLMDataRef ref, int32_t index, int32_t* value)
{
    if (index == 0) {
        *value = sim.get_int(ref);
        return true;
    }
    int element = 0;
    if (index < 0 || sim.get_ints(ref, &element, index - 1, 1) != 1) return false;
    *value = element;
    return true;
}

template <typename Sim>
bool element_get(Sim& sim, XPLMDataRef ref, int32_t index, float* value)
{
    if (index == 0) {
        *value = sim.get_float(ref);
        return true;
    }
    float element = 0.0f;
    if (index < 0 || sim.get_floats(ref, &element, index - 1, 1) != 1) return false;
    *value = element;
    return true;
}

// The simulator has no arrays of doubles: only the whole dataref is read.
template <typename Sim>
bool element_get(Sim& sim, XPLMDataRef ref, int32_t index, double* value)
{
    if (index != 0) return false;
    *value = sim.get_double(ref);
    return true;
}

// A write is made whether or not the element is there (the simulator
// decides, and writes nothing to an element its array lacks); none is made
// for an index below 0.
inline void element_set(simulator& sim, XPLMDataRef ref, int32_t index, int32_t value)
{
    if (index == 0) {
        sim.set_int(ref, value);
    } else if (index > 0) {
        int element = value;
        sim.set_ints(ref, &element, index - 1, 1);
    }
}

inline void element_set(simulator& sim, XPLMDataRef ref, int32_t index, float value)
{
    if (index == 0) {
        sim.set_float(ref, value);
    } else if (index > 0) {
        float element = value;
        sim.set_floats(ref, &element, index - 1, 1);
    }
}

// Of a double only the whole dataref is written: no write is made for an
// element.
inline void element_set(simulator& sim, XPLMDataRef ref, int32_t index, double value)
{
    if (index == 0) sim.set_double(ref, value);
}

// How many elements the dataref has when read as floats (or as ints); 0
// when it has none so read: not an array, or an array of the other type.
int32_t element_count(simulator& sim, XPLMDataRef ref, bool floats);
