#include "core.h"

#include <chrono>
#include <cstring>
#include <iterator>

#include "devside.h"
#include "fixed_texts.h"
#include "logger.h"
#include "main_thread.h"
#include "polling.h"
#include "port.h"

// --- state -----------------------------------------------------------------------

// The clock blinking lamps keep to: ms of a steady clock.
static int64_t steady_ms(void)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

core::core() : sim(xplm_simulator()), dispatch(&cfg.table, &cfg.config, &fixed, &sim)
{
    core_reset(this);
}

void core_reset(core* c)
{
    main_thread_claim();
    file_base_folder("");  // files relative to the working folder, until a start says otherwise
    configuration_reset(&c->cfg, true);
    log_use_setting(c->cfg.config.log);
    memset(c->slots, 0, sizeof c->slots);
    c->fixed = fixed_commands{};
    c->ring.on.store(0);
    ring_create(&c->ring);
    c->ring.given_up.store(0);
    workers_reset(&c->workers, &c->ring);
    c->dispatch.reset();
    analog_reset(&c->analog);
    core_table_loaded(c);
    c->cfg.table_replaced = false;
    c->cntr = 0;
    c->loop = nullptr;
    c->menu = nullptr;
    c->load = load_summary{};
    status_menu_reset(&c->status);
}

void core_table_loaded(core* c)
{
    c->dispatch.index_table();
    analog_index(&c->analog, &c->cfg.table);
    // The render lays out first: the poll's list takes the entries it
    // draws itself from the render's plan.
    c->outputs.clock_ms = steady_ms();
    outputs_plan(&c->outputs, &c->cfg.table, c->slots);
    poll_list_make(&c->polled, &c->cfg.table, outputs_hand_to_poll(&c->outputs, &c->cfg.table));
    poll_changes_clear(&c->changes);  // every payload is drawn afresh
    // Shown by the periodic frames from now on; the change frames wait for
    // the first poll of the new table. Boards that can tell their switches
    // again are asked to, so the new table starts from the cockpit's.
    for (int32_t p = 0; p < SERIAL_PORTS; ++p) {
        box_put(&c->workers.slots[p], &c->outputs.payloads[p], 0);
        box_set_live(&c->workers.slots[p], c->outputs.shown_on_port[p] == 0);
        box_ask_switches(&c->workers.slots[p]);
    }
    for (serial_worker& sw : c->workers.slots) box_wake(&sw);
    c->payloads_live = false;
}

void core_poll(core* c)
{
    poll_dataref(c->sim, &c->polled, &c->cfg.table, c->slots, &c->changes);
    int32_t changed[SERIAL_PORTS];
    c->outputs.clock_ms = steady_ms();
    outputs_update(&c->outputs, &c->cfg.table, c->slots, &c->changes, changed);
    const bool redraw = c->cfg.table_replaced;
    c->cfg.table_replaced = false;
    const bool going_live = !c->payloads_live;
    c->payloads_live = true;
    bool handed[SERIAL_PORTS] = {};
    for (int32_t p = 0; p < SERIAL_PORTS; ++p) {
        const int32_t kinds = redraw ? FRAME_DISPLAY | FRAME_LAMPS : changed[p];
        serial_worker* sw = &c->workers.slots[p];
        if (kinds != 0) box_put(sw, &c->outputs.payloads[p], kinds);
        if (going_live) box_set_live(sw, true);
        handed[p] = kinds != 0 || going_live;
    }
    // The workers that sleep are woken once every panel's payloads are in.
    for (int32_t p = 0; p < SERIAL_PORTS; ++p)
        if (handed[p]) box_wake(&c->workers.slots[p]);
}

// --- the simulator's calls -------------------------------------------------------

static void menu_create(core* c, XPLMMenuHandler_f handler)
{
    const int item = c->sim.append_menu_item(c->sim.plugins_menu(), FIXED_PLUGIN_NAME, nullptr, 1);
    c->menu = c->sim.create_menu(FIXED_PLUGIN_NAME, c->sim.plugins_menu(), item, handler, nullptr);
    c->sim.append_menu_item(c->menu, FIXED_MENU_REREGISTER, nullptr, 1);
    core_menu_update(c);
}

void core_start(core* c, XPLMFlightLoop_f loop, XPLMMenuHandler_f handler)
{
    main_thread_claim();
    // Paths in UTF-8 on every system, so that a folder of any name works, and
    // the files found in X-Plane's own folder whatever the working folder is.
    c->sim.enable_feature("XPLM_USE_NATIVE_PATHS", 1);
    char xplane_folder[512] = "";
    c->sim.system_path(xplane_folder);
    xplane_folder[sizeof xplane_folder - 1] = '\0';
    file_base_folder(xplane_folder);
    if (load_config(&c->cfg, COMMON_CONFIG_FOLDER) == 0) {
        report_no_config(nullptr);
        note_no_config(&c->load);
    }
    core_table_loaded(c);
    log_remove();
    log_start();
    log_write(FIXED_PLUGIN_START);
    menu_create(c, handler);
    c->loop = loop;
    c->sim.register_flight_loop(loop, -1.0f, c);
    ring_create(&c->ring);
}

void core_enable(core* c)
{
    log_write(FIXED_ENABLE_START);
    c->dispatch.end_begun(EVERY_PORT);  // the load replaces the entries that began them
    // The table is loaded and resolved before the workers start, so the
    // panels show live values from the first poll on.
    load_for_enable(c->sim, &c->cfg, &c->load);
    core_table_loaded(c);
    reload_datarefs(c->sim, &c->cfg.table, &c->fixed);
    if (c->load.found) report_load(&c->cfg, &c->load);
    start_workers(&c->workers, c->cfg.port_names, c->cfg.port_lines);
    ring_on(&c->ring);
    status_menu_serve(&c->status, c->cfg.port_names);
    core_menu_update(c);
}

void core_disable(core* c)
{
    log_write(FIXED_DISABLE_STOP);
    c->dispatch.end_begun(EVERY_PORT);
    serial_stop(&c->workers, c->cfg.port_names);
    log_write(FIXED_DISABLE_CLOSED);
    ring_off(&c->ring);
    log_write(FIXED_PLUGIN_DISABLED);
    diag_flush();  // what the workers reported up to their end
    status_menu_serve(&c->status, nullptr);
    core_menu_update(c);
}

void core_stop(core* c)
{
    log_write(FIXED_STOP_UNREGISTER);
    c->dispatch.end_begun(EVERY_PORT);
    c->sim.unregister_flight_loop(c->loop, c);
    ring_destroy(&c->ring);
    log_write(FIXED_PLUGIN_STOPPED);
    log_stop();  // every line is in the file before the plug-in goes
}

static void show_msg(int message)
{
    static_assert(
        std::size(FIXED_MESSAGE_NAMES) == XPLM_MSG_LIVERY_LOADED - XPLM_MSG_PLANE_CRASHED + 1,
        "one name a message");
    if (message >= XPLM_MSG_PLANE_CRASHED && message <= XPLM_MSG_LIVERY_LOADED)
        log_write("%s", FIXED_MESSAGE_NAMES[message - XPLM_MSG_PLANE_CRASHED]);
}

void core_message(core* c, int from, int message, void* param)
{
    show_msg(message);
    if (from == 0 && param == nullptr && message == XPLM_MSG_PLANE_LOADED) core_reload(c);
}

void core_menu_pick(core* c, void* item_ref)
{
    if (item_ref == &status_item_ref) return;  // the status items only show
    log_write(FIXED_MENU_PICKED);
    core_reload(c);
}

void core_reload(core* c)
{
    c->dispatch.end_begun(EVERY_PORT);  // the load replaces the entries that began them
    const int found = load_for_aircraft(c->sim, &c->cfg, &c->load);
    core_table_loaded(c);
    if (found == 0) return;
    reload_datarefs(c->sim, &c->cfg.table, &c->fixed);
    report_load(&c->cfg, &c->load);
}

void core_event(core* c, key_event event)
{
    if (c->dispatch.on_event(event)) return;
    core_reload(c);
    c->dispatch.on_event(event);
}

void core_menu_update(core* c)
{
    status_menu_update(&c->status, c->sim, c->menu, &c->workers, c->cfg.port_names, &c->load);
}

void core_frame(core* c)
{
    diag_flush();  // what the workers reported since the last frame
    core_menu_update(c);
    if (++c->cntr >= 2) {
        c->cntr = 0;
        core_poll(c);
    }
    for (bool reload = c->dispatch.frame(&c->ring); reload; reload = c->dispatch.go_on(&c->ring))
        core_reload(c);
    analog_frame(&c->analog, c->sim, &c->cfg.table, &c->workers);
}
