// The simulator calls these on its main thread, in the order start, then
// enable and disable by turns, then stop. They only sequence the modules.
#include "plugin.h"

#include <cstring>

#include "core.h"
#include "logger.h"
#include "main_thread.h"
#include "port.h"
#include "vorkel_version.h"

static const char* const plugin_name = "Orvane USB I/O hub";
static const char* const plugin_signature = "USB_CDC_HUB-0XFFF";
static const char* const plugin_description =
    "USB CDC I/O hub plugin rev." VORKEL_VERSION " for X-Plane by quillfen";

core& plugin_core(void)
{
    // The SDK's entry points carry no state of their own: one instance.
    static core the_core;
    return the_core;
}

static void menu_create(core* c)
{
    const int item = c->sim.append_menu_item(c->sim.plugins_menu(), plugin_name, nullptr, 1);
    c->menu = c->sim.create_menu(plugin_name, c->sim.plugins_menu(), item, menu_CB, nullptr);
    c->sim.append_menu_item(c->menu, "Re-register all", nullptr, 1);
    status_menu_update(c);
}

void menu_CB(void* /*menu_ref*/, void* item_ref)
{
    if (item_ref == &status_item_ref) return;  // the status items only show
    core_menu_pick(&plugin_core());
}

float main_callback(float /*since_last_call*/, float /*since_last_loop*/, int /*counter*/,
                    void* refcon)
{
    core_frame(static_cast<core*>(refcon));
    return -1.0f;
}

PLUGIN_API int XPluginStart(char* name, char* signature, char* description)
{
    main_thread_claim();
    core* c = &plugin_core();
    // Paths in UTF-8 on every system, so that a folder of any name works, and
    // the files found in X-Plane's own folder whatever the working folder is.
    c->sim.enable_feature("XPLM_USE_NATIVE_PATHS", 1);
    char xplane_folder[512] = "";
    c->sim.system_path(xplane_folder);
    xplane_folder[sizeof xplane_folder - 1] = '\0';
    file_base_folder(xplane_folder);
    core_start(c);
    strcpy(name, plugin_name);
    strcpy(signature, plugin_signature);
    strcpy(description, plugin_description);
    menu_create(c);
    c->sim.register_flight_loop(main_callback, -1.0f, c);
    ring_create(&c->ring);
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
    core* c = &plugin_core();
    log_write("XPluginStop(): unregister callback");
    core_stop(c);
    c->sim.unregister_flight_loop(main_callback, c);
    ring_destroy(&c->ring);
    log_write("Plugin stopped");
    log_stop();  // every line is in the file before the plug-in goes
}

PLUGIN_API void XPluginReceiveMessage(int from, int message, void* param)
{
    core_message(&plugin_core(), from, message, param);
}
