// The plug-in's entry points, as the SDK names them, and its menu.
#pragma once

#include "xplm.h"

float main_callback(float since_last_call, float since_last_loop, int counter, void* refcon);
void menu_CB(void* menu_ref, void* item_ref);

PLUGIN_API int XPluginStart(char* name, char* signature, char* description);
PLUGIN_API int XPluginEnable(void);
PLUGIN_API void XPluginDisable(void);
PLUGIN_API void XPluginStop(void);
PLUGIN_API void XPluginReceiveMessage(int from, int message, void* param);
