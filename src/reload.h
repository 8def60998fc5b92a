// The reload: which vorkel.ini serves the user's aircraft, read and resolved.
#pragma once

struct core;

// The plug-in's own folder, where a vorkel.ini is not read.
#define PLUGIN_OWN_FOLDER "Resources/plugins/vorkel/"

// Loads the aircraft's own vorkel.ini, or failing that the common one, and
// resolves it; with neither, the table is left empty and the simulator's log
// says where the plug-in looked.
void re_register_all(core* c);

// Enable's load: the file a reload would choose now, without the reload's
// log lines.
void load_for_enable(core* c);

// Tells the simulator's log that no configuration file was found, where it
// was looked for (the aircraft's folder, when given), and about a file in
// the plug-in's own folder, which is easily taken for the right place.
void report_no_config(const char* aircraft);
