#include "core.h"

#include <cstring>

#include "logger.h"
#include "main_thread.h"
#include "polling.h"
#include "reload.h"

// --- the dispatch's simulator ----------------------------------------------------

void sdk_sim::command_once(XPLMCommandRef command)
{
    owner_->sim.command_once(command);
}

void sdk_sim::command_begin(XPLMCommandRef command)
{
    owner_->sim.command_begin(command);
}

void sdk_sim::command_end(XPLMCommandRef command)
{
    owner_->sim.command_end(command);
}

// A missing element reads 0.
int32_t sdk_sim::get_int(XPLMDataRef ref, int32_t index)
{
    int32_t value = 0;
    element_get(owner_->sim, ref, index, &value);
    return value;
}

void sdk_sim::set_int(XPLMDataRef ref, int32_t index, int32_t value)
{
    element_set(owner_->sim, ref, index, value);
}

float sdk_sim::get_float(XPLMDataRef ref, int32_t index)
{
    float value = 0.0f;
    element_get(owner_->sim, ref, index, &value);
    return value;
}

void sdk_sim::set_float(XPLMDataRef ref, int32_t index, float value)
{
    element_set(owner_->sim, ref, index, value);
}

void sdk_sim::resolve()
{
    reload_datarefs(owner_->sim, &owner_->cfg.table, &owner_->fixed);
}

void sdk_sim::reload()
{
    re_register_all(owner_);
}

void sdk_sim::say(const char* line)
{
    diag_write("%s", line);
}

// --- state -----------------------------------------------------------------------

core::core() : sim(xplm_simulator()), sdk(this), dispatch(&cfg.table, &cfg.config, &fixed, &sdk)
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
    core_table_loaded(c);
    c->cfg.table_replaced = false;
    c->cntr = 0;
    c->menu = nullptr;
    c->load = load_summary{};
    status_menu_reset(&c->status);
}

void core_table_loaded(core* c)
{
    c->dispatch.index_table();
    outputs_plan(&c->outputs, &c->cfg.table, c->slots);
    // Shown by the periodic frames from now on; the change frames wait for
    // the first poll of the new table.
    for (int32_t p = 0; p < SERIAL_PORTS; ++p) {
        const port_payload& payload = c->outputs.payloads[p];
        box_put(&c->workers.slots[p], payload.display, payload.lamps, 0);
        box_set_live(&c->workers.slots[p], c->outputs.shown_on_port[p] == 0);
    }
}

void core_poll(core* c)
{
    poll_dataref(c->sim, &c->cfg.table, c->slots);
    int32_t changed[SERIAL_PORTS];
    outputs_update(&c->outputs, &c->cfg.table, c->slots, changed);
    const bool redraw = c->cfg.table_replaced;
    c->cfg.table_replaced = false;
    for (int32_t p = 0; p < SERIAL_PORTS; ++p) {
        const int32_t kinds = redraw ? FRAME_DISPLAY | FRAME_LAMPS : changed[p];
        serial_worker* sw = &c->workers.slots[p];
        if (kinds != 0) {
            const port_payload& payload = c->outputs.payloads[p];
            box_put(sw, payload.display, payload.lamps, kinds);
        }
        box_set_live(sw, true);
    }
}

// --- the simulator's calls -------------------------------------------------------

void core_start(core* c)
{
    if (load_config(&c->cfg, COMMON_CONFIG_FOLDER) == 0) {
        report_no_config(nullptr);
        note_no_config(c);
    }
    core_table_loaded(c);
    log_remove();
    log_start();
    log_write("Plugin start....");
}

void core_enable(core* c)
{
    log_write("XPluginEnable(): start serial");
    c->dispatch.end_begun(EVERY_PORT);  // the load replaces the entries that began them
    // The table is loaded and resolved before the workers start, so the
    // panels show live values from the first poll on.
    load_for_enable(c);
    reload_datarefs(c->sim, &c->cfg.table, &c->fixed);
    if (c->load.found) report_load(c);
    start_workers(&c->workers, c->cfg.port_names, c->cfg.port_lines);
    ring_on(&c->ring);
    status_menu_serve(&c->status, c->cfg.port_names);
    status_menu_update(c);
}

void core_disable(core* c)
{
    log_write("XPluginDisable(): stop serial");
    c->dispatch.end_begun(EVERY_PORT);
    serial_stop(&c->workers, c->cfg.port_names);
    log_write("XPluginDisable(): serial closed");
    ring_off(&c->ring);
    log_write("Plugin disabled");
    diag_flush();  // what the workers reported up to their end
    status_menu_serve(&c->status, nullptr);
    status_menu_update(c);
}

void core_stop(core* c)
{
    c->dispatch.end_begun(EVERY_PORT);
}

static void show_msg(int message)
{
    static const char* const names[] = {
        "XPLM_MSG_PLANE_CRASHED",    "XPLM_MSG_PLANE_LOADED",           "XPLM_MSG_AIRPORT_LOADED",
        "XPLM_MSG_SCENERY_LOADED",   "XPLM_MSG_AIRPLANE_COUNT_CHANGED", "XPLM_MSG_PLANE_UNLOADED",
        "XPLM_MSG_WILL_WRITE_PREFS", "XPLM_MSG_LIVERY_LOADED",
    };
    if (message >= XPLM_MSG_PLANE_CRASHED && message <= XPLM_MSG_LIVERY_LOADED)
        log_write("%s", names[message - XPLM_MSG_PLANE_CRASHED]);
}

void core_message(core* c, int from, int message, void* param)
{
    show_msg(message);
    if (from == 0 && param == nullptr && message == XPLM_MSG_PLANE_LOADED) re_register_all(c);
}

void core_menu_pick(core* c)
{
    log_write("menu_CB(): re_register_all()");
    re_register_all(c);
}

void core_frame(core* c)
{
    diag_flush();  // what the workers reported since the last frame
    status_menu_update(c);
    if (++c->cntr >= 2) {
        c->cntr = 0;
        core_poll(c);
    }
    c->dispatch.frame(&c->ring);
}
