/*
 * Implements a set of XPLM plugin calls in memory, so that a plugin can run without the simulator
 * and be examined. A test prepares datarefs, commands and paths through the `memsim` functions,
 * the plugin calls the exported XPLM functions, and both work on the one `state` that `sim`
 * returns. Handles are tagged indexes into that state's vectors, checked on use. Most exported
 * calls also append an entry to a log, which the test reads back or turns into text. `reset`
 * starts afresh and makes its calling thread the main one.
 */
#include "memsim.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unordered_map>

#if defined(_WIN32)
// C linkage keeps the names unmangled, and the attribute makes them visible outside the library,
// so a plugin can link to them by their plain SDK names.
#define MEMSIM_EXPORT extern "C" __declspec(dllexport)
#else
#define MEMSIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace memsim {
namespace {

// A handle carries its kind in the top byte and an index below it, so a
// handle of one kind given where another is expected, or one from before a
// reset, is recognised as unknown instead of being followed.
enum : uintptr_t { TAG_DATAREF = 1, TAG_COMMAND = 2, TAG_MENU = 3 };
// The low 24 bits hold the index plus one, so a vector may not grow beyond what fits there, or the
// index would run into the tag.
constexpr int TAG_SHIFT = 24;
constexpr uintptr_t INDEX_MASK = (uintptr_t{1} << TAG_SHIFT) - 1;

void* make_handle(uintptr_t tag, size_t index)
{
    // Adding one keeps zero free as an invalid index. The first command (tag 2, index 0) becomes
    // 0x2000001.
    return reinterpret_cast<void*>((tag << TAG_SHIFT) | (index + 1));
}

// Index of a handle of kind `tag` within `count` records, or -1.
long handle_index(const void* handle, uintptr_t tag, size_t count)
{
    const uintptr_t bits = reinterpret_cast<uintptr_t>(handle);
    // The whole upper part must equal the tag, so a null handle fails here, as does an address
    // with other high bits.
    if ((bits >> TAG_SHIFT) != tag) return -1;
    const uintptr_t index = (bits & INDEX_MASK);
    // The stored index is one-based, so `count` itself is still valid: with three records, 3 means
    // the last one.
    if (index == 0 || index > count) return -1;
    return static_cast<long>(index - 1);
}

// One registered dataref. `type` selects the single value field that is used; the others keep
// their defaults. Records are not erased one by one, because handles hold their positions.
struct dataref {
    std::string name;
    data_type type;
    int int_value = 0;
    float float_value = 0.0f;
    double double_value = 0.0;
    std::vector<int> ints;
    std::vector<float> floats;
    bool writable = true;
    bool live = true;  // false once replaced by a later registration of the name
};

// One command with a count for each way it was fired. A later registration of the same name gets a
// new record, so its counts start at zero.
struct command {
    std::string name;
    int once = 0;
    int begun = 0;
    int ended = 0;
    bool live = true;
};

// `item_ref` is handed back unchanged to the menu's handler when the item is picked.
struct menu_item {
    std::string text;
    void* item_ref;
    int check = xplm_Menu_NoCheck;
};

// An item's number is its position in `items`, so removing one shifts the numbers of those after
// it. A menu with a null handler can be shown but not picked from.
struct menu {
    std::string title;
    XPLMMenuHandler_f handler;
    void* menu_ref;
    std::vector<menu_item> items;
};

// Callback and refcon together identify a registration; the same callback may be registered with
// several refcons.
struct flight_loop {
    XPLMFlightLoop_f callback;
    void* refcon;
};

// Everything that a reset discards, apart from the thread bookkeeping. The two name maps hold
// positions in their vectors and point to the newest record of a name.
struct state {
    std::vector<dataref> datarefs;
    std::unordered_map<std::string, size_t> dataref_names;
    std::vector<command> commands;
    std::unordered_map<std::string, size_t> command_names;
    std::vector<menu> menus;
    std::vector<flight_loop> loops;
    std::vector<call> log;
    bool recording = true;
    std::string aircraft_file;
    std::string aircraft_path;
    std::string system_path;
    std::unordered_map<std::string, bool> features;
    int loop_counter = 0;
    std::string debug_log;

    // The Plugins menu must be the first one: `plugins_menu` returns the handle of index 0, and
    // `find_menu` starts its search after it.
    state() { menus.push_back(menu{"Plugins", nullptr, nullptr, {}}); }
};

// The simulator takes every call on its main thread. memsim takes the thread
// that reset it (or made the first call) for that one and counts calls from
// any other thread.
std::atomic<std::thread::id> sdk_thread{};
std::atomic<int> foreign_calls{0};

void on_sdk_call(void)
{
    const std::thread::id me = std::this_thread::get_id();
    std::thread::id owner{};
    // An empty owner is replaced by this thread, which makes the first caller the main thread.
    // When the exchange fails, it writes the stored id into `owner`, so the second test compares
    // against the real owner.
    if (sdk_thread.compare_exchange_strong(owner, me) || owner == me) return;
    foreign_calls.fetch_add(1);
    fprintf(stderr, "memsim: a simulator call from a thread other than the main thread\n");
}

state& sim(void)
{
    // Built on first use, so the state exists however early a call arrives. `reset` assigns to
    // this same object, so a reference to it stays good, though pointers to its elements do not.
    static state s;
    return s;
}

// Turns a handle into its record, or null for a foreign, out-of-range or retired one. The pointer
// holds only until the next dataref is added, since the vector may then move its elements.
dataref* dataref_of(XPLMDataRef ref)
{
    state& s = sim();
    const long i = handle_index(ref, TAG_DATAREF, s.datarefs.size());
    if (i < 0 || !s.datarefs[static_cast<size_t>(i)].live) return nullptr;
    return &s.datarefs[static_cast<size_t>(i)];
}

// Works as `dataref_of` does: the handle of a command that was registered again no longer
// resolves, so firing it changes no count.
command* command_of(XPLMCommandRef ref)
{
    state& s = sim();
    const long i = handle_index(ref, TAG_COMMAND, s.commands.size());
    if (i < 0 || !s.commands[static_cast<size_t>(i)].live) return nullptr;
    return &s.commands[static_cast<size_t>(i)];
}

// Menus have no retired state; a handle stays valid until the reset, even when its menu has been
// emptied.
menu* menu_of(XPLMMenuID id)
{
    state& s = sim();
    const long i = handle_index(id, TAG_MENU, s.menus.size());
    return i < 0 ? nullptr : &s.menus[static_cast<size_t>(i)];
}

// Looks up the current record by name, for the test's side. Retired records cannot be found this
// way, because the map holds one position for each name.
dataref* dataref_named(const std::string& name)
{
    state& s = sim();
    const auto it = s.dataref_names.find(name);
    return it == s.dataref_names.end() ? nullptr : &s.datarefs[it->second];
}

command* command_named(const std::string& name)
{
    state& s = sim();
    const auto it = s.command_names.find(name);
    return it == s.command_names.end() ? nullptr : &s.commands[it->second];
}

// Appends a call to the log; null while recording is off.
call* record(call_kind kind)
{
    state& s = sim();
    if (!s.recording) return nullptr;
    // The returned pointer is for filling in the entry at once; the next recorded call may move
    // the log's elements.
    s.log.push_back(call{});
    s.log.back().kind = kind;
    return &s.log.back();
}

XPLMDataRef add_dataref(const std::string& name, data_type type, int size)
{
    state& s = sim();
    // The earlier record is retired rather than overwritten, so a handle obtained before the new
    // registration stops working instead of silently reaching the new dataref.
    if (dataref* old = dataref_named(name)) old->live = false;
    dataref d;
    d.name = name;
    d.type = type;
    // A negative size gives an empty array; otherwise all elements start at zero.
    if (type == data_type::int_array) d.ints.assign(static_cast<size_t>(size > 0 ? size : 0), 0);
    if (type == data_type::float_array)
        d.floats.assign(static_cast<size_t>(size > 0 ? size : 0), 0.0f);
    s.datarefs.push_back(std::move(d));
    // The position is taken after the push, so the map and the handle both name the new last
    // element.
    s.dataref_names[name] = s.datarefs.size() - 1;
    return make_handle(TAG_DATAREF, s.datarefs.size() - 1);
}

// Copies up to `max` elements of `from`, starting at `offset`, to `out`, and
// returns how many were copied; with a null `out` the array's size.
template <typename T>
int read_elements(const std::vector<T>& from, T* out, int offset, int max)
{
    const int size = static_cast<int>(from.size());
    // The null test comes before the range checks, so a size query works with any offset and
    // maximum.
    if (out == nullptr) return size;
    if (offset < 0 || offset >= size || max <= 0) return 0;
    // Clips to what is left of the array: with 8 elements, offset 6 and max 4, n is 2. Subtracting
    // avoids the overflow that offset + max could cause.
    const int n = size - offset < max ? size - offset : max;
    for (int i = 0; i < n; ++i) out[i] = from[static_cast<size_t>(offset + i)];
    return n;
}

// Stores the elements that fall inside the array; the rest are dropped.
template <typename T>
void write_elements(std::vector<T>& to, const T* in, int offset, int count)
{
    if (in == nullptr) return;
    const long size = static_cast<long>(to.size());
    for (int i = 0; i < count; ++i) {
        // Each element is checked by itself, so a range may overlap the array partly. With 4
        // elements, offset -1 and count 3, in[0] is dropped while in[1] and in[2] go to positions
        // 0 and 1.
        const long k = static_cast<long>(offset) + i;
        if (k >= 0 && k < size) to[static_cast<size_t>(k)] = in[i];
    }
}

// How the dataref's type is written in the host's datarefs file: int, float,
// double, int[N] or float[N].
std::string type_text(const dataref& d)
{
    switch (d.type) {
    case data_type::int_value:
        return "int";
    case data_type::float_value:
        return "float";
    case data_type::double_value:
        return "double";
    case data_type::int_array:
        return "int[" + std::to_string(d.ints.size()) + "]";
    case data_type::float_array:
        return "float[" + std::to_string(d.floats.size()) + "]";
    }
    return "";
}

// Why a write of type `wanted` to `d` does nothing; empty when it is made.
std::string refusal(const dataref* d, data_type wanted)
{
    // The null test must come first, as the later ones read the record. The writable test precedes
    // the type test, so a read-only dataref of the wrong type reports "not writable".
    if (d == nullptr) return "no such dataref";
    if (!d->writable) return "not writable";
    // States the dataref's real type, such as "name is float[8]", so that the log shows what the
    // write should have matched.
    if (d->type != wanted) return d->name + " is " + type_text(*d);
    return std::string();
}

// Accepts a null menu, so callers can pass the result of `menu_of` straight in and test only the
// item.
menu_item* item_of(menu* m, int index)
{
    if (m == nullptr || index < 0 || index >= static_cast<int>(m->items.size())) return nullptr;
    return &m->items[static_cast<size_t>(index)];
}

// Logs a call that acts on one menu item, with the item as it is now; null
// while recording is off.
call* record_item(call_kind kind, XPLMMenuID id, int index, const menu_item* item)
{
    call* c = record(kind);
    if (c != nullptr) {
        c->menu = id;
        c->offset = index;
        // The entry copies the item's text and mark, so it stays readable after the item changes
        // or goes. For an unknown item only the menu and index are kept.
        if (item != nullptr) {
            c->name = item->text;
            c->check = item->check;
        }
    }
    return c;
}

void copy_out(char* out, size_t size, const std::string& text)
{
    // snprintf cuts the text to size - 1 characters and always terminates it. A null buffer is
    // skipped, so a caller may ask for only one of two results.
    if (out != nullptr) snprintf(out, size, "%s", text.c_str());
}

}  // namespace

void reset(void)
{
    // Drops datarefs, commands, menus, flight loops, features, paths and both logs, and turns
    // recording back on. The fresh state has its Plugins menu again.
    sim() = state{};
    sdk_thread.store(std::this_thread::get_id());
    foreign_calls.store(0);
}

// Returns a reference to the live text, which grows with later debug calls and is emptied by
// `clear_debug_log` or `reset`; copy it to keep a snapshot.
const std::string& debug_log(void)
{
    return sim().debug_log;
}

int foreign_thread_calls(void)
{
    return foreign_calls.load();
}

XPLMDataRef add_int(const std::string& name, int value)
{
    XPLMDataRef ref = add_dataref(name, data_type::int_value, 0);
    // The lookup finds the record just added, which is live. The value is set directly, so nothing
    // is logged.
    dataref_of(ref)->int_value = value;
    return ref;
}

XPLMDataRef add_float(const std::string& name, float value)
{
    XPLMDataRef ref = add_dataref(name, data_type::float_value, 0);
    dataref_of(ref)->float_value = value;
    return ref;
}

XPLMDataRef add_double(const std::string& name, double value)
{
    XPLMDataRef ref = add_dataref(name, data_type::double_value, 0);
    dataref_of(ref)->double_value = value;
    return ref;
}

XPLMDataRef add_int_array(const std::string& name, int size)
{
    return add_dataref(name, data_type::int_array, size);
}

XPLMDataRef add_float_array(const std::string& name, int size)
{
    return add_dataref(name, data_type::float_array, size);
}

void remove_dataref(const std::string& name)
{
    dataref* d = dataref_named(name);
    if (d == nullptr) return;
    // The record stays in its vector so that the positions in other handles still hold. Handles to
    // this one stop resolving, and erasing the name makes later searches fail.
    d->live = false;
    sim().dataref_names.erase(name);
}

XPLMCommandRef add_command(const std::string& name)
{
    state& s = sim();
    // The old record is marked before the push, which may move the elements and leave `old`
    // dangling.
    if (command* old = command_named(name)) old->live = false;
    s.commands.push_back(command{name});
    s.command_names[name] = s.commands.size() - 1;
    return make_handle(TAG_COMMAND, s.commands.size() - 1);
}

void set_writable(const std::string& name, bool writable)
{
    // Affects writes through the XPLM calls only; the test's own setters ignore the flag, so a
    // test can still change a read-only dataref.
    if (dataref* d = dataref_named(name)) d->writable = writable;
}

bool type_of(const std::string& name, data_type* type)
{
    const dataref* d = dataref_named(name);
    // On an unknown name `*type` is left untouched, so the caller must check the result first.
    if (d == nullptr) return false;
    *type = d->type;
    return true;
}

int get_int(const std::string& name)
{
    const dataref* d = dataref_named(name);
    // No conversion takes place: a float dataref read as an int gives 0, as does an unknown name.
    // `type_of` tells these cases from a real zero.
    return d != nullptr && d->type == data_type::int_value ? d->int_value : 0;
}

float get_float(const std::string& name)
{
    const dataref* d = dataref_named(name);
    return d != nullptr && d->type == data_type::float_value ? d->float_value : 0.0f;
}

double get_double(const std::string& name)
{
    const dataref* d = dataref_named(name);
    return d != nullptr && d->type == data_type::double_value ? d->double_value : 0.0;
}

int get_int_element(const std::string& name, int k)
{
    const dataref* d = dataref_named(name);
    int value = 0;
    // When `k` lies outside the array nothing is copied, so the zero set above is what comes back.
    if (d != nullptr && d->type == data_type::int_array) read_elements(d->ints, &value, k, 1);
    return value;
}

float get_float_element(const std::string& name, int k)
{
    const dataref* d = dataref_named(name);
    float value = 0.0f;
    if (d != nullptr && d->type == data_type::float_array) read_elements(d->floats, &value, k, 1);
    return value;
}

void set_int(const std::string& name, int value)
{
    dataref* d = dataref_named(name);
    // An unknown name or another type is ignored silently, and the change is not logged, which
    // keeps the log to what came through the XPLM calls.
    if (d != nullptr && d->type == data_type::int_value) d->int_value = value;
}

void set_float(const std::string& name, float value)
{
    dataref* d = dataref_named(name);
    if (d != nullptr && d->type == data_type::float_value) d->float_value = value;
}

void set_double(const std::string& name, double value)
{
    dataref* d = dataref_named(name);
    if (d != nullptr && d->type == data_type::double_value) d->double_value = value;
}

void set_int_element(const std::string& name, int k, int value)
{
    dataref* d = dataref_named(name);
    // An index outside the array is dropped by `write_elements`; the array does not grow.
    if (d != nullptr && d->type == data_type::int_array) write_elements(d->ints, &value, k, 1);
}

void set_float_element(const std::string& name, int k, float value)
{
    dataref* d = dataref_named(name);
    if (d != nullptr && d->type == data_type::float_array) write_elements(d->floats, &value, k, 1);
}

// Counts cover the current registration of the name and rise even while recording is off, unlike
// the log. An unknown name gives 0.
int command_once_count(const std::string& name)
{
    const command* c = command_named(name);
    return c == nullptr ? 0 : c->once;
}

int command_begin_count(const std::string& name)
{
    const command* c = command_named(name);
    return c == nullptr ? 0 : c->begun;
}

int command_end_count(const std::string& name)
{
    const command* c = command_named(name);
    return c == nullptr ? 0 : c->ended;
}

bool command_held(const std::string& name)
{
    const command* c = command_named(name);
    // Begins and ends are balanced by count, so after two begins and one end the command is still
    // held.
    return c != nullptr && c->begun > c->ended;
}

// Refers to the live log, so references to its entries may dangle once another call is recorded or
// the log is cleared.
const std::vector<call>& calls(void)
{
    return sim().log;
}

void clear_calls(void)
{
    sim().log.clear();
}

void clear_debug_log(void)
{
    sim().debug_log.clear();
}

// Gives one line for a command or a dataref write, such as "set name[2] = 1,2", and an empty
// string for other kinds. A refused write reads like one that was made; the reason is in
// `refused`.
std::string describe(const call& c)
{
    std::string values;
    char one[32];
    for (size_t i = 0; i < c.ints.size(); ++i) {
        // The comma goes before each value but the first, so the list needs no trimming at its
        // end.
        snprintf(one, sizeof one, "%s%d", i ? "," : "", c.ints[i]);
        values += one;
    }
    for (size_t i = 0; i < c.floats.size(); ++i) {
        snprintf(one, sizeof one, "%s%g", i ? "," : "", static_cast<double>(c.floats[i]));
        values += one;
    }
    for (size_t i = 0; i < c.doubles.size(); ++i) {
        // The fewest digits that read back as the value: 47.4647, not 47.4647000000000001.
        for (int digits = 1; digits <= 17; ++digits) {
            // Tries longer forms until one reads back exactly; 17 digits are enough for every
            // finite double. The longest result still fits in `one` with its comma, sign and
            // exponent.
            snprintf(one, sizeof one, "%s%.*g", i ? "," : "", digits, c.doubles[i]);
            // Skips the leading comma, at which strtod would stop and return 0.
            if (strtod(one + (i ? 1 : 0), nullptr) == c.doubles[i]) break;
        }
        values += one;
    }
    switch (c.kind) {
    case call_kind::command_once:
        return "command once " + c.name;
    case call_kind::command_begin:
        return "command begin " + c.name;
    case call_kind::command_end:
        return "command end " + c.name;
    case call_kind::set_int:
    case call_kind::set_float:
    case call_kind::set_double:
        return "set " + c.name + " = " + values;
    case call_kind::set_int_array:
    case call_kind::set_float_array:
        return "set " + c.name + "[" + std::to_string(c.offset) + "] = " + values;
    default:
        return "";
    }
}

std::string describe_menu(const call& c)
{
    const menu* m = menu_of(c.menu);
    // The title is looked up now, not taken from the entry, so the menu must still exist; after a
    // reset an old entry may show "?".
    const std::string head = "menu \"" + (m != nullptr ? m->title : std::string("?")) + "\" ";
    const std::string item = "item " + std::to_string(c.offset);
    // An item with no check state gets no mark at all, which keeps it apart from an unchecked one.
    const char* mark = c.check == xplm_Menu_Checked     ? "[x] "
                       : c.check == xplm_Menu_Unchecked ? "[ ] "
                                                        : "";
    switch (c.kind) {
    case call_kind::append_menu_item:
    case call_kind::set_menu_item_name:
    case call_kind::check_menu_item:
        return head + item + ": " + mark + c.name;
    case call_kind::remove_menu_item:
        return head + item + " removed";
    case call_kind::clear_menu_items:
        return head + "emptied";
    default:
        return "";
    }
}

void set_recording(bool on)
{
    // Only the log is affected: while recording is off, calls still change datarefs, counts and
    // menus.
    sim().recording = on;
}

void set_aircraft(const std::string& file_name, const std::string& path)
{
    // These are handed out for aircraft index 0 only.
    sim().aircraft_file = file_name;
    sim().aircraft_path = path;
}

void set_system_path(const std::string& path)
{
    sim().system_path = path;
}

bool feature_enabled(const std::string& name)
{
    const auto it = sim().features.find(name);
    // A feature that was never mentioned and one that was switched off both give false.
    return it != sim().features.end() && it->second;
}

float run_flight_loop(float elapsed)
{
    state& s = sim();
    float next = 0.0f;
    // Raised once for each run, before the callbacks, so every callback in the first run sees 1.
    ++s.loop_counter;
    // By index: a callback may register or unregister loops while it runs.
    for (size_t i = 0; i < s.loops.size(); ++i) {
        // A copy, because a registration inside the callback may move the vector's elements.
        const flight_loop loop = s.loops[i];
        // The same `elapsed` serves as both time arguments. Each result overwrites the previous
        // one, so the function returns what the last callback asked for, or 0 when there is none.
        next = loop.callback(elapsed, elapsed, s.loop_counter, loop.refcon);
    }
    return next;
}

int flight_loop_count(void)
{
    return static_cast<int>(sim().loops.size());
}

XPLMMenuID plugins_menu(void)
{
    return make_handle(TAG_MENU, 0);
}

// Returns copies, so the result does not follow later menu changes. An unknown menu looks the same
// as an empty one.
std::vector<std::string> menu_items(XPLMMenuID id)
{
    std::vector<std::string> texts;
    if (const menu* m = menu_of(id))
        for (const menu_item& item : m->items) texts.push_back(item.text);
    return texts;
}

std::vector<int> menu_checks(XPLMMenuID id)
{
    std::vector<int> checks;
    if (const menu* m = menu_of(id))
        for (const menu_item& item : m->items) checks.push_back(item.check);
    return checks;
}

XPLMMenuID find_menu(const std::string& title)
{
    const state& s = sim();
    // Starts at 1 to pass over the built-in Plugins menu. When titles repeat, the menu created
    // first is found.
    for (size_t i = 1; i < s.menus.size(); ++i)
        if (s.menus[i].title == title) return make_handle(TAG_MENU, i);
    return nullptr;
}

// Acts as a user's click: true means that the handler was called, false that the menu, its handler
// or the item was missing.
bool pick_menu_item(XPLMMenuID id, int item)
{
    const menu* m = menu_of(id);
    if (m == nullptr || m->handler == nullptr || item < 0 ||
        item >= static_cast<int>(m->items.size()))
        return false;
    // Copies: the handler may change the menus.
    const XPLMMenuHandler_f handler = m->handler;
    void* const menu_ref = m->menu_ref;
    void* const item_ref = m->items[static_cast<size_t>(item)].item_ref;
    handler(menu_ref, item_ref);
    return true;
}

}  // namespace memsim

using namespace memsim;

MEMSIM_EXPORT void XPLMRegisterFlightLoopCallback(XPLMFlightLoop_f cb, float interval, void* refcon)
{
    on_sdk_call();
    if (call* c = record(call_kind::register_flight_loop)) {
        c->loop = cb;
        c->interval = interval;
        c->item_ref = refcon;
    }
    // A null callback is logged but not kept, so `run_flight_loop` need not test for it. The
    // interval is only logged; each run calls every loop kept here, whatever it asked for.
    if (cb != nullptr) sim().loops.push_back(flight_loop{cb, refcon});
}

MEMSIM_EXPORT void XPLMUnregisterFlightLoopCallback(XPLMFlightLoop_f cb, void* refcon)
{
    on_sdk_call();
    if (call* c = record(call_kind::unregister_flight_loop)) {
        c->loop = cb;
        c->item_ref = refcon;
    }
    std::vector<flight_loop>& loops = sim().loops;
    for (size_t i = 0; i < loops.size(); ++i) {
        // Both parts must match, and only the first match goes, so a pair registered twice has to
        // be unregistered twice. A pair not found changes nothing, though the attempt is logged.
        if (loops[i].callback == cb && loops[i].refcon == refcon) {
            loops.erase(loops.begin() + static_cast<long>(i));
            return;
        }
    }
}

MEMSIM_EXPORT XPLMMenuID XPLMFindPluginsMenu(void)
{
    on_sdk_call();
    if (call* c = record(call_kind::find_plugins_menu)) c->handle = plugins_menu();
    return plugins_menu();
}

MEMSIM_EXPORT int XPLMAppendMenuItem(XPLMMenuID id, const char* name, void* itemRef, int flag)
{
    on_sdk_call();
    menu* m = menu_of(id);
    // The size before the push is the new item's index: the first item gets 0. An unknown menu
    // gives -1, which is logged too.
    const int index = m == nullptr ? -1 : static_cast<int>(m->items.size());
    if (m != nullptr) m->items.push_back(menu_item{name != nullptr ? name : "", itemRef});
    if (call* c = record(call_kind::append_menu_item)) {
        c->menu = id;
        c->name = name != nullptr ? name : "";
        c->item_ref = itemRef;
        c->flag = flag;
        c->offset = index;
    }
    return index;
}

MEMSIM_EXPORT XPLMMenuID XPLMCreateMenu(const char* name, XPLMMenuID parent, int parentItem,
                                        XPLMMenuHandler_f handler, void* menuRef)
{
    on_sdk_call();
    state& s = sim();
    // The parent and its item are only logged, not checked or linked, so a menu with an unknown
    // parent is created all the same.
    s.menus.push_back(menu{name != nullptr ? name : "", handler, menuRef, {}});
    XPLMMenuID id = make_handle(TAG_MENU, s.menus.size() - 1);
    if (call* c = record(call_kind::create_menu)) {
        c->name = name != nullptr ? name : "";
        c->menu = parent;
        c->offset = parentItem;
        c->handler = handler;
        c->item_ref = menuRef;
        c->handle = id;
    }
    return id;
}

MEMSIM_EXPORT void XPLMSetMenuItemName(XPLMMenuID id, int index, const char* name, int ignored)
{
    on_sdk_call();
    menu_item* item = item_of(menu_of(id), index);
    // The text changes before the call is logged, so the entry shows the new name. A null name
    // becomes an empty one.
    if (item != nullptr) item->text = name != nullptr ? name : "";
    if (call* c = record_item(call_kind::set_menu_item_name, id, index, item)) c->flag = ignored;
}

MEMSIM_EXPORT void XPLMCheckMenuItem(XPLMMenuID id, int index, XPLMMenuCheck check)
{
    on_sdk_call();
    menu_item* item = item_of(menu_of(id), index);
    // Set before logging, so `describe_menu` shows the state the item was given.
    if (item != nullptr) item->check = check;
    record_item(call_kind::check_menu_item, id, index, item);
}

MEMSIM_EXPORT void XPLMRemoveMenuItem(XPLMMenuID id, int index)
{
    on_sdk_call();
    menu* m = menu_of(id);
    const menu_item* item = item_of(m, index);
    // Logged before the erase, since `item` points into the vector and its text would be lost. The
    // log therefore still names the removed item.
    record_item(call_kind::remove_menu_item, id, index, item);
    if (item != nullptr) m->items.erase(m->items.begin() + index);
}

MEMSIM_EXPORT void XPLMClearAllMenuItems(XPLMMenuID id)
{
    on_sdk_call();
    // The menu itself stays, with its handle and handler; the next appended item gets index 0
    // again.
    if (menu* m = menu_of(id)) m->items.clear();
    if (call* c = record(call_kind::clear_menu_items)) c->menu = id;
}

MEMSIM_EXPORT void XPLMGetNthAircraftModel(int index, char* outFileName, char* outPath)
{
    on_sdk_call();
    if (call* c = record(call_kind::get_aircraft)) c->offset = index;
    const state& s = sim();
    // The caller's buffers must hold 256 bytes for the name and 512 for the path; longer texts are
    // cut. Any index other than 0 gives two empty strings.
    copy_out(outFileName, 256, index == 0 ? s.aircraft_file : std::string());
    copy_out(outPath, 512, index == 0 ? s.aircraft_path : std::string());
}

MEMSIM_EXPORT XPLMDataRef XPLMFindDataRef(const char* name)
{
    on_sdk_call();
    const std::string key = name != nullptr ? name : "";
    const state& s = sim();
    const auto it = s.dataref_names.find(key);
    // The map leads to the newest record, so a search after a second registration gives the new
    // handle. A failed search is logged with a null handle.
    XPLMDataRef ref = it == s.dataref_names.end() ? nullptr : make_handle(TAG_DATAREF, it->second);
    if (call* c = record(call_kind::find_dataref)) {
        c->name = key;
        c->handle = ref;
    }
    return ref;
}

// A question about a dataref, logged with its answer.
static int answer(call_kind kind, XPLMDataRef ref, const dataref* d, int result)
{
    if (call* c = record(kind)) {
        c->handle = ref;
        // For an unknown handle the entry has no name, but keeps the handle and the answer.
        if (d != nullptr) c->name = d->name;
        c->flag = result;
    }
    return result;
}

MEMSIM_EXPORT int XPLMCanWriteDataRef(XPLMDataRef ref)
{
    on_sdk_call();
    const dataref* d = dataref_of(ref);
    return answer(call_kind::can_write_dataref, ref, d, d != nullptr && d->writable ? 1 : 0);
}

MEMSIM_EXPORT XPLMDataTypeID XPLMGetDataRefTypes(XPLMDataRef ref)
{
    on_sdk_call();
    const dataref* d = dataref_of(ref);
    // Stays unknown when the handle does not resolve. Otherwise a single type is reported, since a
    // record here has just one.
    int types = xplmType_Unknown;
    if (d != nullptr) {
        switch (d->type) {
        case data_type::int_value:
            types = xplmType_Int;
            break;
        case data_type::float_value:
            types = xplmType_Float;
            break;
        case data_type::double_value:
            types = xplmType_Double;
            break;
        case data_type::int_array:
            types = xplmType_IntArray;
            break;
        case data_type::float_array:
            types = xplmType_FloatArray;
            break;
        }
    }
    return answer(call_kind::get_dataref_types, ref, d, types);
}

MEMSIM_EXPORT XPLMCommandRef XPLMFindCommand(const char* name)
{
    on_sdk_call();
    const std::string key = name != nullptr ? name : "";
    const state& s = sim();
    const auto it = s.command_names.find(key);
    // As with datarefs, a name that was not registered gives null and the miss is logged.
    XPLMCommandRef ref =
        it == s.command_names.end() ? nullptr : make_handle(TAG_COMMAND, it->second);
    if (call* c = record(call_kind::find_command)) {
        c->name = key;
        c->handle = ref;
    }
    return ref;
}

// The shared path of the three command calls: it raises the matching count, then logs. A handle
// that does not resolve raises nothing but is logged without a name.
static void fire(call_kind kind, XPLMCommandRef ref)
{
    command* cmd = command_of(ref);
    if (cmd != nullptr) {
        if (kind == call_kind::command_once) ++cmd->once;
        if (kind == call_kind::command_begin) ++cmd->begun;
        if (kind == call_kind::command_end) ++cmd->ended;
    }
    if (call* c = record(kind)) {
        c->handle = ref;
        if (cmd != nullptr) c->name = cmd->name;
    }
}

MEMSIM_EXPORT void XPLMCommandOnce(XPLMCommandRef cmd)
{
    on_sdk_call();
    fire(call_kind::command_once, cmd);
}

MEMSIM_EXPORT void XPLMCommandBegin(XPLMCommandRef cmd)
{
    on_sdk_call();
    fire(call_kind::command_begin, cmd);
}

MEMSIM_EXPORT void XPLMCommandEnd(XPLMCommandRef cmd)
{
    on_sdk_call();
    fire(call_kind::command_end, cmd);
}

MEMSIM_EXPORT int XPLMGetDatai(XPLMDataRef ref)
{
    on_sdk_call();
    const dataref* d = dataref_of(ref);
    // Reads are not logged. A wrong type or unknown handle reads as 0, with no conversion.
    return d != nullptr && d->type == data_type::int_value ? d->int_value : 0;
}

MEMSIM_EXPORT void XPLMSetDatai(XPLMDataRef ref, int value)
{
    on_sdk_call();
    dataref* d = dataref_of(ref);
    // Decided before the write and kept for the log, where an empty text means that the write was
    // allowed.
    std::string refused = refusal(d, data_type::int_value);
    if (refused.empty()) d->int_value = value;
    if (call* c = record(call_kind::set_int)) {
        c->handle = ref;
        if (d != nullptr) c->name = d->name;
        // The value asked for is logged even when it was refused, so a test can see what the
        // plugin attempted.
        c->ints.push_back(value);
        c->refused = std::move(refused);
    }
}

MEMSIM_EXPORT float XPLMGetDataf(XPLMDataRef ref)
{
    on_sdk_call();
    const dataref* d = dataref_of(ref);
    return d != nullptr && d->type == data_type::float_value ? d->float_value : 0.0f;
}

MEMSIM_EXPORT void XPLMSetDataf(XPLMDataRef ref, float value)
{
    on_sdk_call();
    dataref* d = dataref_of(ref);
    std::string refused = refusal(d, data_type::float_value);
    // Only a live, writable float dataref takes the value; an int or double one is refused, not
    // converted.
    if (refused.empty()) d->float_value = value;
    if (call* c = record(call_kind::set_float)) {
        c->handle = ref;
        if (d != nullptr) c->name = d->name;
        c->floats.push_back(value);
        c->refused = std::move(refused);
    }
}

MEMSIM_EXPORT double XPLMGetDatad(XPLMDataRef inDataRef)
{
    on_sdk_call();
    const dataref* d = dataref_of(inDataRef);
    return d != nullptr && d->type == data_type::double_value ? d->double_value : 0.0;
}

MEMSIM_EXPORT void XPLMSetDatad(XPLMDataRef inDataRef, double inValue)
{
    on_sdk_call();
    dataref* d = dataref_of(inDataRef);
    std::string refused = refusal(d, data_type::double_value);
    // The same rule for doubles: a float dataref refuses this call.
    if (refused.empty()) d->double_value = inValue;
    if (call* c = record(call_kind::set_double)) {
        c->handle = inDataRef;
        if (d != nullptr) c->name = d->name;
        c->doubles.push_back(inValue);
        c->refused = std::move(refused);
    }
}

MEMSIM_EXPORT int XPLMGetDatavi(XPLMDataRef ref, int* out, int offset, int max)
{
    on_sdk_call();
    const dataref* d = dataref_of(ref);
    // The type is tested before the null buffer, so a size query on anything but an int array
    // gives 0.
    if (d == nullptr || d->type != data_type::int_array) return 0;
    return read_elements(d->ints, out, offset, max);
}

MEMSIM_EXPORT void XPLMSetDatavi(XPLMDataRef ref, int* in, int offset, int count)
{
    on_sdk_call();
    dataref* d = dataref_of(ref);
    std::string refused = refusal(d, data_type::int_array);
    if (refused.empty()) write_elements(d->ints, in, offset, count);
    if (call* c = record(call_kind::set_int_array)) {
        c->handle = ref;
        if (d != nullptr) c->name = d->name;
        c->offset = offset;
        // The log takes all values given, including those that fell outside the array: with 4
        // elements, offset 3 and count 2, one is stored and both are logged. The test on `count`
        // keeps a negative one from forming an invalid range.
        if (in != nullptr && count > 0) c->ints.assign(in, in + count);
        c->refused = std::move(refused);
    }
}

MEMSIM_EXPORT int XPLMGetDatavf(XPLMDataRef ref, float* out, int offset, int max)
{
    on_sdk_call();
    const dataref* d = dataref_of(ref);
    // An int array is not readable here, even to ask its size.
    if (d == nullptr || d->type != data_type::float_array) return 0;
    return read_elements(d->floats, out, offset, max);
}

MEMSIM_EXPORT void XPLMSetDatavf(XPLMDataRef ref, float* in, int offset, int count)
{
    on_sdk_call();
    dataref* d = dataref_of(ref);
    std::string refused = refusal(d, data_type::float_array);
    // Elements outside the array are dropped without a refusal, so `refused` stays empty for a
    // partly stored range.
    if (refused.empty()) write_elements(d->floats, in, offset, count);
    if (call* c = record(call_kind::set_float_array)) {
        c->handle = ref;
        if (d != nullptr) c->name = d->name;
        c->offset = offset;
        if (in != nullptr && count > 0) c->floats.assign(in, in + count);
        c->refused = std::move(refused);
    }
}

MEMSIM_EXPORT void XPLMDebugString(const char* text)
{
    on_sdk_call();
    if (text == nullptr) return;
    // The text is appended as given, with no line break added, and also while recording is off.
    sim().debug_log += text;
    if (call* c = record(call_kind::debug_string)) c->name = text;
}

MEMSIM_EXPORT void XPLMEnableFeature(const char* inFeature, int inEnable)
{
    on_sdk_call();
    // Any nonzero value enables the feature. The name is stored without checking that it is known,
    // and the call is not logged.
    if (inFeature != nullptr) sim().features[inFeature] = inEnable != 0;
}

MEMSIM_EXPORT void XPLMGetSystemPath(char* outSystemPath)
{
    on_sdk_call();
    std::string path = sim().system_path;
    // Without a path set by the test, the current directory serves. A path that was set is
    // returned as it is, with no separator added.
    if (path.empty()) {
        std::error_code ec;
        // The overload with an error code does not throw; on failure the path is empty, and the
        // test below keeps a lone separator from being returned.
        path = std::filesystem::current_path(ec).u8string();
        if (!path.empty()) path += static_cast<char>(std::filesystem::path::preferred_separator);
    }
    copy_out(outSystemPath, 512, path);
}
