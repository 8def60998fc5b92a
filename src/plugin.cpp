// The simulator calls these on its main thread, in the order start, then
// enable and disable by turns, then stop. They name the plug-in and forward
// every call to the core.
#include "plugin.h"

#include <cstring>

#include "core.h"
#include "fixed_texts.h"

core& plugin_core(void)
{
    // The SDK's entry points carry no state of their own: one instance.
    static core the_core;
    return the_core;
}

void menu_CB(void* /*menu_ref*/, void* item_ref)
{
    core_menu_pick(&plugin_core(), item_ref);
}

float main_callback(float /*since_last_call*/, float /*since_last_loop*/, int /*counter*/,
                    void* refcon)
{
    core_frame(static_cast<core*>(refcon));
    return -1.0f;
}

PLUGIN_API int XPluginStart(char* name, char* signature, char* description)
{
    core_start(&plugin_core(), main_callback, menu_CB);
    strcpy(name, FIXED_PLUGIN_NAME);
    strcpy(signature, FIXED_PLUGIN_SIGNATURE);
    strcpy(description, FIXED_PLUGIN_DESCRIPTION);
    return 1;
}

PLUGIN_API int XPluginEnable(void)
{
    core_enable(&plugin_core());
    return 1;
}

PLUGIN_API void XPluginDisable(void)
{
    core_disable(&plugin_core());
}

PLUGIN_API void XPluginStop(void)
{
    core_stop(&plugin_core());
}

PLUGIN_API void XPluginReceiveMessage(int from, int message, void* param)
{
    core_message(&plugin_core(), from, message, param);
}
