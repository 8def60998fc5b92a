// The reload: which vorkel.ini serves the user's aircraft, and what the
// simulator's log is told about the load. The core sequences a load around
// these (core.h): what the old table began ends first, the new table is
// laid out and resolved after.
#pragma once

#include <cstdint>

#include "config.h"
#include "simulator.h"

// What the latest load did, for the simulator's log and the plug-in's menu.
struct load_summary {
    int32_t generation;  // counts the loads told; 0 before the first
    bool found;          // a file was read
    char file[600];      // the file read
    int32_t bindings;    // entries in the table
    int32_t ports;       // port slots the file names
    int32_t not_found;   // distinct names the first resolution did not find
};

// The plug-in's own folder, where a vorkel.ini is not read.
#define PLUGIN_OWN_FOLDER "Resources/plugins/vorkel/"

// Loads the aircraft's own vorkel.ini into `cfg`, or failing that the common
// one, with the reload's log lines. Returns 1 when a file was read (`load`
// names it). With neither, returns 0: the table is left empty, the
// simulator's log says where the plug-in looked, and `load` says so.
int load_for_aircraft(simulator& sim, configuration* cfg, load_summary* load);

// Enable's load: the file a reload would choose now, without the reload's
// log lines; enable resolves it and then tells it (report_load).
void load_for_enable(simulator& sim, configuration* cfg, load_summary* load);

// After a load's first resolution: the summary, and one line for the
// simulator's log naming the file, the bindings and ports, and the names not
// found (ten of them at most, then how many more).
void report_load(const configuration* cfg, load_summary* load);

// Tells the simulator's log that no configuration file was found, where it
// was looked for (the aircraft's folder, when given), and about a file in
// the plug-in's own folder, which is easily taken for the right place.
void report_no_config(const char* aircraft);

// The summary of a load that found no file.
void note_no_config(load_summary* load);
