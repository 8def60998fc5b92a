/*
 * Opens a shared library with the dynamic loader and resolves five named entry points into the
 * caller's struct, which holds the handle until it is unloaded. Loading is all or nothing: the
 * first name not found ends the chain, and the library is closed again before failure is returned.
 */
#include "plugin_host.h"

#include <dlfcn.h>

template <typename F>
static bool find_entry(void* handle, const char* name, F* entry)
{
    *entry = reinterpret_cast<F>(dlsym(handle, name));
    return *entry != nullptr;
}

bool plugin_load(const std::string& path, plugin_binary* plugin, std::string* error)
{
    *plugin = plugin_binary{};
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        *error = "cannot load " + path + ": " + (why != nullptr ? why : "unknown error");
        return false;
    }
    plugin->handle = handle;
    const char* missing = nullptr;
    if (!find_entry(handle, "XPluginStart", &plugin->start))
        missing = "XPluginStart";
    else if (!find_entry(handle, "XPluginEnable", &plugin->enable))
        missing = "XPluginEnable";
    else if (!find_entry(handle, "XPluginDisable", &plugin->disable))
        missing = "XPluginDisable";
    else if (!find_entry(handle, "XPluginStop", &plugin->stop))
        missing = "XPluginStop";
    else if (!find_entry(handle, "XPluginReceiveMessage", &plugin->receive_message))
        missing = "XPluginReceiveMessage";
    if (missing != nullptr) {
        *error = path + " is not a plug-in: it has no " + missing;
        plugin_unload(plugin);
        return false;
    }
    return true;
}

void plugin_unload(plugin_binary* plugin)
{
    // The entry pointers lead into the library, so they are reset along with the handle; a second
    // call then finds null and closes nothing.
    if (plugin->handle != nullptr) dlclose(plugin->handle);
    *plugin = plugin_binary{};
}
