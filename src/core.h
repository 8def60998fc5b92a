// The plug-in's state, one object, and what it does at each call the
// simulator makes. The entry points (plugin.cpp) hold the one instance the
// SDK's callbacks force and forward to these; tests make and reset their own.
#pragma once

#include <cstdint>

#include "config.h"
#include "dispatch.h"
#include "outputs.h"
#include "reload.h"
#include "resolve.h"
#include "ring.h"
#include "serial.h"
#include "simulator.h"
#include "status_menu.h"

// The dispatch's simulator: the plug-in's, and its own resolution and
// reload.
class sdk_sim final : public dispatch_sim {
public:
    explicit sdk_sim(struct core* owner) : owner_(owner) {}
    void command_once(XPLMCommandRef command) override;
    void command_begin(XPLMCommandRef command) override;
    void command_end(XPLMCommandRef command) override;
    int32_t get_int(XPLMDataRef ref, int32_t index) override;
    void set_int(XPLMDataRef ref, int32_t index, int32_t value) override;
    float get_float(XPLMDataRef ref, int32_t index) override;
    void set_float(XPLMDataRef ref, int32_t index, float value) override;
    void resolve() override;
    void reload() override;
    void say(const char* line) override;

private:
    struct core* owner_;
};

struct core {
    core();
    simulator& sim;  // every call the plug-in makes to the simulator
    configuration cfg;
    // What the poll leaves for the panels: one value per code, kept through
    // polls that skip an entry and through loads.
    int32_t slots[OUTPUT_DATA_SIZE];
    fixed_commands fixed;
    output_plan outputs;
    event_ring ring;
    worker_set workers;
    sdk_sim sdk;
    dispatcher dispatch;
    int32_t cntr;  // frames since the last poll: the poll runs every second frame
    XPLMMenuID menu;
    load_summary load;   // the latest load
    status_menu status;  // what the menu's status items show
};

// As at plug-in load: everything empty and off, no worker; the calling
// thread becomes the main thread. Only with every worker stopped.
void core_reset(core* c);

// After every load that replaced the table: the dispatch's index, and the
// payloads the new table shows (sent from its first poll on).
void core_table_loaded(core* c);

// The simulator's calls, in the order it makes them.
void core_start(core* c);
void core_enable(core* c);
void core_disable(core* c);
void core_stop(core* c);
void core_message(core* c, int from, int message, void* param);
void core_menu_pick(core* c);
// The poll, and what it changed on the panels handed to the workers: every
// payload, marked changed, after the first poll of a new table.
void core_poll(core* c);

// One frame: the workers' reports, the poll every second frame and what it
// changed on the panels, then the key events.
void core_frame(core* c);

// The one instance, which the entry points use.
core& plugin_core(void);
