// The reload: which vorkel.ini serves the user's aircraft, read and resolved.
#pragma once

#include <cstdint>

struct core;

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

// Loads the aircraft's own vorkel.ini, or failing that the common one, and
// resolves it; with neither, the table is left empty and the simulator's log
// says where the plug-in looked.
void re_register_all(core* c);

// Enable's load: the file a reload would choose now, without the reload's
// log lines; enable resolves it and then tells it (report_load).
void load_for_enable(core* c);

// After a load's first resolution: the summary, and one line for the
// simulator's log naming the file, the bindings and ports, and the names not
// found (ten of them at most, then how many more).
void report_load(core* c);

// Tells the simulator's log that no configuration file was found, where it
// was looked for (the aircraft's folder, when given), and about a file in
// the plug-in's own folder, which is easily taken for the right place.
void report_no_config(const char* aircraft);

// The summary of a load that found no file.
void note_no_config(core* c);
