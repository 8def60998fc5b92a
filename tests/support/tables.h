// The plug-in's state for tests on every system: a reset to what a plug-in
// load starts with, and loading a vorkel.ini written on the spot.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "config.h"
#include "core.h"
#include "devside.h"
#include "files.h"
#include "logger.h"

// The plug-in's one state, which the entry points use too.
inline core& the_core()
{
    return plugin_core();
}

inline configuration& cfg()
{
    return plugin_core().cfg;
}

// Everything a plug-in load starts with: all tables zero but for the reload
// key code (-1, none), device port 0, logging off, no worker.
inline void reset_tables()
{
    core_reset(&plugin_core());
}

// Logging on, as a file's [mode] log = on leaves it.
inline void logging_on()
{
    snprintf(cfg().config.log, sizeof cfg().config.log, "on");
    log_use_setting("on");
}

// Starts the plug-in's workers as enable does, on the common vorkel.ini.
inline void start_serial()
{
    load_config(&cfg(), COMMON_CONFIG_FOLDER);
    core_table_loaded(&plugin_core());
    start_workers(&plugin_core().workers, cfg().port_names, cfg().port_lines);
}

// Events as the tests write them: kind << 12 | port << 8 | key number, or
// PORT_LOST_EVENT | port << 8 for a lost panel.
constexpr int32_t PORT_LOST_EVENT = 0x10000;

// The oldest event in the plug-in's ring, as its code.
inline int take_event(int32_t* code)
{
    key_event e;
    if (!ring_take(&plugin_core().ring, &e)) return 0;
    *code = e.kind == KIND_PORT_LOST ? PORT_LOST_EVENT | e.port << 8
                                     : e.kind << 12 | e.port << 8 | e.key;
    return 1;
}

// Writes `text` as vorkel.ini in `folder` and loads it into the plug-in's state.
inline int load_text(const std::string& text, const std::string& folder = "Resources/plugins/")
{
    write_file(folder + "vorkel.ini", text);
    const int loaded = load_config(&cfg(), folder.c_str());
    core_table_loaded(&plugin_core());
    return loaded;
}
