// The simulator side: entry points, menu, reload, resolution, poll, dispatch.
// Everything here runs on the simulator's main thread.
#pragma once

#include <cstdint>

#include "xplm.h"

struct key_item;

// The plug-in's own folder, where a vorkel.ini is not read.
#define PLUGIN_OWN_FOLDER "Resources/plugins/vorkel/"

enum { KEY_ONCE = -1, KEY_END = 0, KEY_BEGIN = 1 };

extern const char* const event_type[3];  // indexed by key state + 1

extern XPLMCommandRef dirty_hack_cmd1;  // "sim/instruments/panel_bright_up"
extern XPLMCommandRef dirty_hack_cmd2;  // "sim/instruments/panel_bright_down"
extern int32_t cntr;
extern XPLMMenuID menu_;

// 1 for the value of the setting `keyinfo` that logs every key event: "on".
int keyinfo_switch_on(const char* value);

// How the poller turns a polled entry's dataref into its output_data value:
// scaled by factor and offset, 1 while a bit of the mask is set (int entries
// with a mask), or 1 while the value is above 0.5 (float lamps).
enum { POLL_SCALED, POLL_MASK, POLL_ABOVE_HALF };
int32_t poll_rule(const key_item* e);

void reload_datarefs(void);
void poll_dataref(void);
void re_register_all(void);

float main_callback(float since_last_call, float since_last_loop, int counter, void* refcon);
void on_input_event(int32_t event_code);
void pass_to_sim(int32_t event_code, int32_t state);
void dirty_hack(void);
// Ends every command that a press began and no release has ended yet, so no
// command outlives the table or the session that began it.
void end_begun_commands(void);

void menu_create(void);
void menu_CB(void* menu_ref, void* item_ref);
void show_msg(int message);

PLUGIN_API int XPluginStart(char* name, char* signature, char* description);
PLUGIN_API int XPluginEnable(void);
PLUGIN_API void XPluginDisable(void);
PLUGIN_API void XPluginStop(void);
PLUGIN_API void XPluginReceiveMessage(int from, int message, void* param);
