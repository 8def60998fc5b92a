// The plug-in's state, one object, and what it does at each call the
// simulator makes. The entry points (plugin.cpp) hold the one instance the
// SDK's callbacks force and forward to these; tests make and reset their own.
// Only these functions sequence a load, the menu and the ring; the modules
// they call take the objects they work on.
#pragma once

#include <cstdint>

#include "analog.h"
#include "config.h"
#include "dispatch.h"
#include "outputs.h"
#include "polling.h"
#include "reload.h"
#include "resolve.h"
#include "ring.h"
#include "serial.h"
#include "simulator.h"
#include "status_menu.h"

struct core {
    core();
    simulator& sim;  // every call the plug-in makes to the simulator
    configuration cfg;
    // What the poll leaves for the panels: one value per code, kept through
    // polls that skip an entry and through loads.
    int32_t slots[OUTPUT_DATA_SIZE];
    poll_list polled;      // what the poll reads, laid out from the table
    poll_changes changes;  // what the poll changed since the panels were rendered
    fixed_commands fixed;
    output_plan outputs;
    event_ring ring;
    worker_set workers;
    dispatcher dispatch;
    analog_inputs analog;
    // Every port's payloads marked live since the latest load: only its
    // first poll marks them.
    bool payloads_live;
    int32_t cntr;           // frames since the last poll: the poll runs every second frame
    XPLMFlightLoop_f loop;  // the frame callback registered at start; null before
    XPLMMenuID menu;
    load_summary load;   // the latest load
    status_menu status;  // what the menu's status items show
};

// As at plug-in load: everything empty and off, no worker; the calling
// thread becomes the main thread. Only with every worker stopped.
void core_reset(core* c);

// After every load that replaced the table: the dispatch's index, the poll's
// list, and the payloads the new table shows (sent from its first poll on).
void core_table_loaded(core* c);

// The simulator's calls, in the order it makes them. Start makes the
// calling thread the main thread, builds the menu with `handler` for it and
// registers `loop` as the frame callback, with `c` for its reference; stop
// unregisters it.
void core_start(core* c, XPLMFlightLoop_f loop, XPLMMenuHandler_f handler);
void core_enable(core* c);
void core_disable(core* c);
void core_stop(core* c);
void core_message(core* c, int from, int message, void* param);
// A menu item picked, by the reference it was made with.
void core_menu_pick(core* c, void* item_ref);

// The reload (the plane-loaded message, the menu, the reload key): what the
// old table began ends, the aircraft's file (or the common one) is loaded,
// laid out for the panels, resolved and told.
void core_reload(core* c);

// One key event applied now, outside a frame; the reload key reloads first.
void core_event(core* c, key_event event);

// The menu's status items brought in line with the ports and the latest load.
void core_menu_update(core* c);

// The poll, and what it changed on the panels handed to the workers: every
// payload, marked changed, after the first poll of a new table.
void core_poll(core* c);

// One frame: the workers' reports, the poll every second frame and what it
// changed on the panels, then the key events, with a reload where the reload
// key comes, then the analog inputs' latest values.
void core_frame(core* c);

// The one instance, which the entry points use.
core& plugin_core(void);
