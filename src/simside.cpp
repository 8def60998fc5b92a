#include "simside.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "config.h"
#include "logger.h"
#include "serial.h"
#include "vorkel_version.h"

// The main thread is the only writer of key_config, so its own reads here
// take no lock. The fields written outside the loader (references, factor,
// begun_ref, misses_logged) are ones the workers never read, so those writes
// need no lock either.

const char* const event_type[3] = {"once", "end", "begin"};

XPLMCommandRef dirty_hack_cmd1 = nullptr;
XPLMCommandRef dirty_hack_cmd2 = nullptr;
int32_t cntr = 0;

constexpr int32_t EVENT_KIND_MASK = 0xF000;
constexpr int32_t EVENT_KEY_MASK = 0xFFF;
constexpr int AIRCRAFT_FILE_SIZE = 256;
constexpr int AIRCRAFT_PATH_SIZE = 512;

// --- resolution and poll -----------------------------------------------------

// A name that does not resolve is logged by the first pass after the load
// only: the dispatch may run many passes, and the answer rarely changes.
static int first_miss(key_item* e, int32_t bit)
{
    if ((e->misses_logged & bit) != 0) return 0;
    e->misses_logged |= bit;
    return 1;
}

static XPLMDataRef find_dataref(key_item* e, int32_t* resolved)
{
    XPLMDataRef ref = XPLMFindDataRef(e->name);
    if (ref != nullptr)
        ++*resolved;
    else if (first_miss(e, 1))
        log_write("Could not found dataref: %s", e->name);
    return ref;
}

static XPLMCommandRef find_command(key_item* e, const char* name, int32_t bit, int32_t* resolved)
{
    XPLMCommandRef ref = XPLMFindCommand(name);
    if (ref != nullptr)
        ++*resolved;
    else if (first_miss(e, bit))
        log_write("Could not found command: %s", name);
    return ref;
}

void reload_datarefs(void)
{
    dirty_hack_cmd1 = XPLMFindCommand("sim/instruments/panel_bright_up");
    dirty_hack_cmd2 = XPLMFindCommand("sim/instruments/panel_bright_down");
    log_write("reload_datarefs()");

    int32_t resolved = 0;
    int32_t scanned = 0;
    for (int i = 0; i < KEY_CONFIG_SIZE && key_config[i].mode != MODE_NOP; ++i) {
        key_item* e = &key_config[i];
        ++scanned;
        switch (e->mode) {
        case MODE_DATAREF_POLL:
        case MODE_LOOP:
        case MODE_DATAREF:
            e->dataref_ref = find_dataref(e, &resolved);
            break;
        case MODE_COMMAND:
            e->command_ref = find_command(e, e->name, 1, &resolved);
            break;
        case MODE_COMMAND_TOGGLE:
            e->command_ref = find_command(e, e->name, 1, &resolved);
            e->command1_ref = find_command(e, e->name1, 2, &resolved);
            break;
        default:
            break;
        }
    }
    log_write("Total loaded keys: %d of %d", resolved, scanned);
}

// Truncation toward zero; NaN and values beyond the 32-bit range have no
// integer and become the most negative one.
static int32_t truncate_to_int(float value)
{
    // One comparison covers both ends: -2^31, which it also turns away, is INT32_MIN anyway.
    if (!(std::fabs(value) < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

static int32_t scale(float value, const key_item* e)
{
    const float scaled = value * e->factor;
    const float shifted = scaled + e->offset;
    return truncate_to_int(shifted);
}

int32_t poll_rule(const key_item* e)
{
    if (e->type == TYPE_FLOAT) return e->len != 0 ? POLL_SCALED : POLL_ABOVE_HALF;
    return e->mask != 0 ? POLL_MASK : POLL_SCALED;
}

void poll_dataref(void)
{
    for (int i = 0; i < KEY_CONFIG_SIZE && key_config[i].mode != MODE_NOP; ++i) {
        key_item* e = &key_config[i];
        if (e->mode != MODE_DATAREF_POLL || e->dataref_ref == nullptr) continue;
        if (!is_output_slot(e->code)) continue;
        e->factor = factor_in_use(e);

        int32_t result;
        const int32_t rule = poll_rule(e);
        if (e->type == TYPE_FLOAT) {
            const float value = XPLMGetDataf(e->dataref_ref);
            result = rule == POLL_ABOVE_HALF ? (value > 0.5f ? 1 : 0) : scale(value, e);
        } else {
            const int32_t value = XPLMGetDatai(e->dataref_ref);
            result = rule == POLL_MASK ? ((value & e->mask) != 0 ? 1 : 0)
                                       : scale(static_cast<float>(value), e);
        }
        // Each slot stands alone: the workers need it whole, not ordered.
        output_data[e->code].store(result, std::memory_order_relaxed);
        // Compared with the entry's own last value: entries sharing a slot
        // may show it on other panels or as the other kind. A lamp shows the
        // lowest bit only.
        const int32_t before = e->shown;
        e->shown = result;
        const int32_t shown = e->len != 0 ? before ^ result : (before ^ result) & 1;
        if (shown != 0 && e->port >= 0 && e->port < SERIAL_PORTS)
            sws[e->port].changed.fetch_or(e->len != 0 ? CHANGED_DISPLAY : CHANGED_LAMPS,
                                          std::memory_order_release);
    }
    // A new table is drawn once its values are in the slots.
    if (table_replaced) {
        table_replaced = false;
        for (serial_worker& sw : sws)
            sw.changed.fetch_or(CHANGED_DISPLAY | CHANGED_LAMPS, std::memory_order_release);
    }
}

// --- reload ------------------------------------------------------------------

// The folder of the aircraft's model file, with its trailing separator. A path
// that ends with the file name is cut where that final occurrence begins, so a
// folder whose name contains the file name does not shorten it.
static void aircraft_folder(const char* file_name, const char* path, char* folder)
{
    const size_t name_length = strlen(file_name);
    const size_t path_length = strlen(path);
    size_t cut = path_length;
    if (name_length != 0 && name_length <= path_length &&
        strcmp(path + path_length - name_length, file_name) == 0) {
        cut = path_length - name_length;
    } else if (const char* found = strstr(path, file_name)) {
        cut = static_cast<size_t>(found - path);
    }
    memcpy(folder, path, cut);
    folder[cut] = '\0';
}

// The user's aircraft: its model file name, and its folder.
static void ask_aircraft(char* file_name, char* folder)
{
    char path[AIRCRAFT_PATH_SIZE] = {};
    file_name[0] = '\0';
    XPLMGetNthAircraftModel(0, file_name, path);
    // The simulator's texts are trusted only as far as the buffers reach.
    file_name[AIRCRAFT_FILE_SIZE - 1] = '\0';
    path[AIRCRAFT_PATH_SIZE - 1] = '\0';
    aircraft_folder(file_name, path, folder);
}

// Whether `folder` holds a vorkel.ini that can be read; looks without logging.
static int config_readable(const char* folder)
{
    char path[AIRCRAFT_PATH_SIZE + 16];
    snprintf(path, sizeof path, "%svorkel.ini", folder);
    // As the loader opens it: a pipe or device there never holds us up.
    int32_t kind;
    int64_t size;
    int error;
    FILE* file = file_open_regular(path, &kind, &size, &error);
    if (file == nullptr) return 0;
    fclose(file);
    return 1;
}

// Tells the simulator's log that no configuration file was found, where it
// was looked for, and about a file in the plug-in's own folder, which is
// easily taken for the right place.
static void report_no_config(const char* aircraft)
{
    if (aircraft != nullptr)
        diag_write("no vorkel.ini found: looked for %svorkel.ini and %svorkel.ini", aircraft,
                   COMMON_CONFIG_FOLDER);
    else
        diag_write("no vorkel.ini found: looked for %svorkel.ini", COMMON_CONFIG_FOLDER);
    if (config_readable(PLUGIN_OWN_FOLDER))
        diag_write("%svorkel.ini is not read: the file belongs in %s", PLUGIN_OWN_FOLDER,
                   COMMON_CONFIG_FOLDER);
}

void re_register_all(void)
{
    end_begun_commands();  // the load replaces the entries that began them
    log_write("Will start XPLMGetNthAircraftModel()");
    char file_name[AIRCRAFT_FILE_SIZE];
    char folder[AIRCRAFT_PATH_SIZE];
    ask_aircraft(file_name, folder);
    log_write("Aircraft path: %s", folder);
    log_write("Aircraft file name: %s", file_name);

    // A folder too long for the loader fails like a folder without the file.
    // The first attempt keeps the table when it fails, so the workers go on
    // with the old table until the common file replaces it.
    if (load_config_or_keep(folder) == 0 && load_config(COMMON_CONFIG_FOLDER) == 0) {
        // The table is empty now: every key stays inert and every frame blank
        // until a later reload finds a file. The simulator carries on.
        log_write("re_register_all(): ini file not found, stopped");
        report_no_config(folder);
        return;
    }
    reload_datarefs();
}

// Enable loads the file a reload would choose now, without the reload's log
// lines.
static void load_for_enable(void)
{
    char file_name[AIRCRAFT_FILE_SIZE];
    char folder[AIRCRAFT_PATH_SIZE];
    ask_aircraft(file_name, folder);
    if (config_readable(folder) && load_config_or_keep(folder) == 1) return;
    if (load_config(COMMON_CONFIG_FOLDER) == 0) report_no_config(folder);
}

// --- dispatch ----------------------------------------------------------------

// 32-bit addition that wraps, done on unsigned values so it cannot overflow.
static int32_t wrapping_add(int32_t a, int32_t b)
{
    const uint32_t sum = static_cast<uint32_t>(a) + static_cast<uint32_t>(b);
    if (sum <= static_cast<uint32_t>(INT32_MAX)) return static_cast<int32_t>(sum);
    return -static_cast<int32_t>(~sum) - 1;
}

// The dispatch's own resolution passes: at most one per key event and, inside
// the frame callback, one per frame, however many entries lack a reference.
static bool in_frame = false;
static bool lazy_pass_used = false;

// Makes sure the entry's references are there, running a resolution pass
// when one is missing and none has run yet. 1 when all are there afterwards.
static int references_ready(const key_item* e)
{
    const bool command_entry = e->mode == MODE_COMMAND || e->mode == MODE_COMMAND_TOGGLE;
    const bool toggle = e->mode == MODE_COMMAND_TOGGLE;
    const auto ready = [&]() {
        if (!command_entry) return e->dataref_ref != nullptr;
        return e->command_ref != nullptr && (!toggle || e->command1_ref != nullptr);
    };
    if (ready()) return 1;
    if (lazy_pass_used) return 0;
    lazy_pass_used = true;
    reload_datarefs();
    return ready() ? 1 : 0;
}

// Array entries address element index - 1; index 0 is the whole dataref.
static int32_t element_get_i(const key_item* e)
{
    if (e->index == 0) return XPLMGetDatai(e->dataref_ref);
    int value = 0;  // stays 0 when the element does not exist
    XPLMGetDatavi(e->dataref_ref, &value, e->index - 1, 1);
    return value;
}

static void element_set_i(const key_item* e, int32_t value)
{
    if (e->index == 0) {
        XPLMSetDatai(e->dataref_ref, value);
    } else {
        int element = value;
        XPLMSetDatavi(e->dataref_ref, &element, e->index - 1, 1);
    }
}

static float element_get_f(const key_item* e)
{
    if (e->index == 0) return XPLMGetDataf(e->dataref_ref);
    float value = 0.0f;
    XPLMGetDatavf(e->dataref_ref, &value, e->index - 1, 1);
    return value;
}

static void element_set_f(const key_item* e, float value)
{
    if (e->index == 0) {
        XPLMSetDataf(e->dataref_ref, value);
    } else {
        float element = value;
        XPLMSetDatavf(e->dataref_ref, &element, e->index - 1, 1);
    }
}

// A step lands on a bound and stays there; the step past it wraps to the
// other bound.
static void loop_step(const key_item* e)
{
    if (e->type == TYPE_FLOAT) {
        float value = element_get_f(e) + e->increment_f;
        if (e->increment_f > 0.0f) {
            if (value > e->max_f) value = e->min_f;
        } else if (value < e->min_f) {
            value = e->max_f;
        }
        element_set_f(e, value);
    } else {
        int32_t value = wrapping_add(element_get_i(e), e->increment_i);
        if (e->increment_i > 0) {
            if (value > e->max_i) value = e->min_i;
        } else if (value < e->min_i) {
            value = e->max_i;
        }
        element_set_i(e, value);
    }
}

static void apply_entry(key_item* e, int32_t state)
{
    switch (e->mode) {
    case MODE_LOOP:
        if (state == KEY_END) return;  // a release steps nothing and resolves nothing
        // A negative index names no element; the simulator is not asked for one.
        if (e->index < 0 || !references_ready(e)) return;
        loop_step(e);
        break;
    case MODE_DATAREF:
        if (e->index < 0 || !references_ready(e)) return;
        if (e->type == TYPE_FLOAT)
            element_set_f(e, state == KEY_END ? e->value0_f : e->value1_f);
        else
            element_set_i(e, state == KEY_END ? e->value0_i : e->value1_i);
        break;
    case MODE_COMMAND:
        // Every begin is matched by one end: a release ends only what this
        // entry began, and a press while it is begun begins nothing more.
        if (state == KEY_END) {
            if (e->begun_ref == nullptr) return;
            XPLMCommandEnd(e->begun_ref);
            e->begun_ref = nullptr;
            return;
        }
        if (state == KEY_BEGIN && e->begun_ref != nullptr) return;
        if (!references_ready(e)) return;
        if (state == KEY_BEGIN) {
            XPLMCommandBegin(e->command_ref);
            e->begun_ref = e->command_ref;
        } else {
            XPLMCommandOnce(e->command_ref);
        }
        break;
    case MODE_COMMAND_TOGGLE:
        if (!references_ready(e)) return;
        XPLMCommandOnce(state == KEY_END ? e->command_ref : e->command1_ref);
        break;
    default:
        break;  // dataref-poll entries feed the panels and ignore keys
    }
}

int keyinfo_switch_on(const char* value)
{
    return strcmp(value, "on") == 0 ? 1 : 0;
}

void pass_to_sim(int32_t event_code, int32_t state)
{
    const int32_t key = event_code & EVENT_KEY_MASK;
    if (!in_frame) lazy_pass_used = false;

    if (key == config.reload_key_code && state != KEY_END) {
        log_write("Reload key %04d has been pressed. Going to reload config)", key);
        re_register_all();
    }

    if (keyinfo_switch_on(config.keyinfo))
        log_write("Port: %d Key%03d %s", key >> 8, event_code & 0xFF, event_type[state + 1]);

    for (int i = 0; i < KEY_CONFIG_SIZE && key_config[i].mode != MODE_NOP; ++i)
        if (key_config[i].code == key) apply_entry(&key_config[i], state);
}

constexpr int32_t EVERY_PORT = -1;

// Ends the begun commands of the keys of port `slot`, or of every key;
// returns how many.
static int end_commands_of(int32_t slot)
{
    int ended = 0;
    for (int i = 0; i < KEY_CONFIG_SIZE && key_config[i].mode != MODE_NOP; ++i) {
        key_item* e = &key_config[i];
        if (e->begun_ref == nullptr) continue;
        if (slot != EVERY_PORT && ((e->code & EVENT_KEY_MASK) >> 8) != slot) continue;
        XPLMCommandEnd(e->begun_ref);
        e->begun_ref = nullptr;
        ++ended;
    }
    return ended;
}

void end_begun_commands(void)
{
    end_commands_of(EVERY_PORT);
}

// A lost panel's releases never come: its keys' begun commands end here.
static void end_port_commands(int32_t slot)
{
    const int ended = end_commands_of(slot);
    if (ended != 0) log_write("Port %d was lost: %d held commands ended", slot, ended);
}

void dirty_hack(void)
{
    if (dirty_hack_cmd1 != nullptr) XPLMCommandOnce(dirty_hack_cmd1);
    if (dirty_hack_cmd2 != nullptr) XPLMCommandOnce(dirty_hack_cmd2);
}

void on_input_event(int32_t event_code)
{
    switch (event_code & EVENT_KIND_MASK) {
    case 0x1000:
    case 0x2000:
        pass_to_sim(event_code, KEY_ONCE);
        dirty_hack();
        break;
    case 0x4000:
        pass_to_sim(event_code, KEY_END);
        break;
    case 0x8000:
        pass_to_sim(event_code, KEY_BEGIN);
        break;
    default:
        break;  // other kinds are not key events
    }
}

// Events held back to the next frame: a release of a key pressed in this
// frame, so that its command is held for at least one frame, and every later
// event of that key, so that the key's events keep their order. They are
// applied before the next frame takes anything from the ring, unless the ring
// has been switched since.
static int32_t held[RING_SLOTS];
static int32_t held_count = 0;
static uint32_t held_switches = 0;  // pipes_switches when they were held
static int32_t carried[RING_SLOTS];

// Per key (the event code's low 12 bits): the frame that last applied a press
// of it and the frame that last held one of its events back. Per port: the
// frame that last held back its loss.
static uint32_t frame_number = 0;
static uint32_t pressed_in[EVENT_KEY_MASK + 1];
static uint32_t held_in[EVENT_KEY_MASK + 1];
static uint32_t loss_held_in[(EVENT_KEY_MASK + 1) >> 8];

// A loss acts as a release of every key of its port: it comes after the
// port's last key events, so it waits while any of them is held back or was
// pressed in this frame, and the port's later events wait behind it.
static void apply_or_hold_loss(int32_t event_code)
{
    const int32_t slot = (event_code & EVENT_KEY_MASK) >> 8;
    bool wait = loss_held_in[slot] == frame_number;
    for (int32_t i = 0; i < held_count && !wait; ++i)
        wait = ((held[i] & EVENT_KEY_MASK) >> 8) == slot;
    for (int32_t key = slot << 8; key < (slot + 1) << 8 && !wait; ++key)
        wait = pressed_in[key] == frame_number;
    if (wait) {
        loss_held_in[slot] = frame_number;
        held[held_count++] = event_code;
        return;
    }
    end_port_commands(slot);
}

static void apply_or_hold(int32_t event_code)
{
    if (event_code & PORT_LOST_EVENT) return apply_or_hold_loss(event_code);
    const int32_t key = event_code & EVENT_KEY_MASK;
    const int32_t kind = event_code & EVENT_KIND_MASK;
    if (held_in[key] == frame_number || loss_held_in[key >> 8] == frame_number ||
        (kind == 0x4000 && pressed_in[key] == frame_number)) {
        held_in[key] = frame_number;
        held[held_count++] = event_code;
        return;
    }
    if (kind == 0x8000) pressed_in[key] = frame_number;
    on_input_event(event_code);
}

// Logs the events that workers gave up on a full ring, at most once a second.
static void log_given_up(void)
{
    static std::chrono::steady_clock::time_point logged_at;
    if (events_given_up.load(std::memory_order_relaxed) == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (logged_at.time_since_epoch().count() != 0 && now - logged_at < std::chrono::seconds(1))
        return;
    logged_at = now;
    log_write("send_to_sim(): the event ring was full, %d key events given up",
              events_given_up.exchange(0));
}

float main_callback(float /*since_last_call*/, float /*since_last_loop*/, int /*counter*/,
                    void* /*refcon*/)
{
    diag_flush();  // what the workers reported since the last frame
    in_frame = true;
    lazy_pass_used = false;
    // 0 never names a frame: the per-key tables start all zero.
    if (++frame_number == 0) frame_number = 1;
    if (++cntr >= 2) {
        poll_dataref();
        cntr = 0;
    }
    log_given_up();

    // Every pending event, the held-back ones first. Taking stops while the
    // held-back list could not take one more, so none is ever dropped here:
    // what is not taken waits in the ring.
    const int32_t count = held_count;
    memcpy(carried, held, sizeof held[0] * static_cast<size_t>(count));
    held_count = 0;
    if (held_switches == pipes_switches.load())
        for (int32_t i = 0; i < count; ++i) apply_or_hold(carried[i]);
    int32_t event_code;
    while (held_count < RING_SLOTS && recv_from_device(&event_code)) apply_or_hold(event_code);
    held_switches = pipes_switches.load();

    in_frame = false;
    return -1.0f;
}

// --- entry points and menu ---------------------------------------------------
// The simulator calls these on its main thread, in the order start, then
// enable and disable by turns, then stop. They only sequence the modules.

XPLMMenuID menu_ = nullptr;

static const char* const plugin_name = "Orvane USB I/O hub";
static const char* const plugin_signature = "USB_CDC_HUB-0XFFF";
static const char* const plugin_description =
    "USB CDC I/O hub plugin rev." VORKEL_VERSION " for X-Plane by quillfen";

void menu_create(void)
{
    const int item = XPLMAppendMenuItem(XPLMFindPluginsMenu(), plugin_name, nullptr, 1);
    menu_ = XPLMCreateMenu(plugin_name, XPLMFindPluginsMenu(), item, menu_CB, nullptr);
    XPLMAppendMenuItem(menu_, "Re-register all", nullptr, 1);
}

void menu_CB(void* /*menu_ref*/, void* /*item_ref*/)
{
    log_write("menu_CB(): re_register_all()");
    re_register_all();
}

void show_msg(int message)
{
    static const char* const names[] = {
        "XPLM_MSG_PLANE_CRASHED",    "XPLM_MSG_PLANE_LOADED",           "XPLM_MSG_AIRPORT_LOADED",
        "XPLM_MSG_SCENERY_LOADED",   "XPLM_MSG_AIRPLANE_COUNT_CHANGED", "XPLM_MSG_PLANE_UNLOADED",
        "XPLM_MSG_WILL_WRITE_PREFS", "XPLM_MSG_LIVERY_LOADED",
    };
    if (message >= XPLM_MSG_PLANE_CRASHED && message <= XPLM_MSG_LIVERY_LOADED)
        log_write("%s", names[message - XPLM_MSG_PLANE_CRASHED]);
}

PLUGIN_API int XPluginStart(char* name, char* signature, char* description)
{
    if (load_config(COMMON_CONFIG_FOLDER) == 0) report_no_config(nullptr);
    log_remove();
    log_start();
    log_write("Plugin start....");
    strcpy(name, plugin_name);
    strcpy(signature, plugin_signature);
    strcpy(description, plugin_description);
    menu_create();
    XPLMRegisterFlightLoopCallback(main_callback, -1.0f, sws);
    pipes_create();
    return 1;
}

PLUGIN_API int XPluginEnable(void)
{
    log_write("XPluginEnable(): start serial");
    end_begun_commands();  // the load replaces the entries that began them
    // The table is loaded and resolved before the workers start, so the
    // panels show live values from the first poll on.
    load_for_enable();
    reload_datarefs();
    start_workers(sws);
    set_pipes_on();
    return 1;
}

PLUGIN_API void XPluginDisable(void)
{
    log_write("XPluginDisable(): stop serial");
    end_begun_commands();
    serial_stop(sws);
    log_write("XPluginDisable(): serial closed");
    set_pipes_off();
    log_write("Plugin disabled");
    diag_flush();  // what the workers reported up to their end
}

PLUGIN_API void XPluginStop(void)
{
    log_write("XPluginStop(): unregister callback");
    end_begun_commands();
    XPLMUnregisterFlightLoopCallback(main_callback, sws);
    pipes_destroy();
    log_write("Plugin stopped");
    log_stop();  // every line is in the file before the plug-in goes
}

PLUGIN_API void XPluginReceiveMessage(int from, int message, void* param)
{
    show_msg(message);
    if (from == 0 && param == nullptr && message == XPLM_MSG_PLANE_LOADED) re_register_all();
}
