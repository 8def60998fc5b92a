// The plug-in's shared tables for tests on every system: a reset to what a
// plug-in load starts with, and loading a vorkel.ini written on the spot.
#pragma once

#include <cstring>
#include <string>

#include "config.h"
#include "files.h"

// Everything a plug-in load starts with: all tables zero but for the reload
// key code (-1, none), device port 0.
inline void reset_tables()
{
    memset(static_cast<void*>(key_config), 0, sizeof key_config);
    memset(&config, 0, sizeof config);
    config.reload_key_code = -1;
    for (auto& slot : output_data) slot.store(0);
    for (auto& sw : sws) {
        sw.serial_thread_handle = HANDLE_NULL;
        sw.serial_handle = HANDLE_NULL;
        sw.opened.store(0);
        memset(sw.name, 0, sizeof sw.name);
        sw.port = 0;
        sw.update_toggle = 0;
        sw.refresh_tick = 0;
        sw.changed.store(0);
        sw.port_error = 0;
    }
    table_replaced = false;
    port = 0;
    cfg_item = -1;
    ind_item = -1;
}

// Writes `text` as vorkel.ini in `folder` and loads it.
inline int load_text(const std::string& text, const std::string& folder = "Resources/plugins/")
{
    write_file(folder + "vorkel.ini", text);
    return load_config(folder.c_str());
}
