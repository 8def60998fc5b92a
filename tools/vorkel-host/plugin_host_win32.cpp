// Loading the plug-in on Windows as the simulator does: the DLL by its path
// with LoadLibraryW, so that a folder of any name works (the path is UTF-8
// here), and its five entry points by name. Its imports from XPLM_64.dll
// resolve to the one the loading program already has loaded.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "plugin_host.h"

// `path` in UTF-16; empty when it is no valid UTF-8.
static std::wstring wide_of(const std::string& path)
{
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                      static_cast<int>(path.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                        &wide[0], n);
    return wide;
}

// The system's words for error `error`, on one line.
static std::string error_text(DWORD error)
{
    char text[512] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                   text, sizeof text, nullptr);
    std::string s = text;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return "error " + std::to_string(error) + (s.empty() ? "" : ": " + s);
}

template <typename F>
static bool find_entry(HMODULE module, const char* name, F* entry)
{
    // Through the one function type that casts to any other without a warning.
    *entry = reinterpret_cast<F>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)));
    return *entry != nullptr;
}

bool plugin_load(const std::string& path, plugin_binary* plugin, std::string* error)
{
    *plugin = plugin_binary{};
    const std::wstring wide = wide_of(path);
    if (wide.empty()) {
        *error = "cannot load " + path + ": the path is no UTF-8 text";
        return false;
    }
    const HMODULE module = LoadLibraryW(wide.c_str());
    if (module == nullptr) {
        *error = "cannot load " + path + ": " + error_text(GetLastError());
        return false;
    }
    plugin->handle = module;
    const char* missing = nullptr;
    if (!find_entry(module, "XPluginStart", &plugin->start))
        missing = "XPluginStart";
    else if (!find_entry(module, "XPluginEnable", &plugin->enable))
        missing = "XPluginEnable";
    else if (!find_entry(module, "XPluginDisable", &plugin->disable))
        missing = "XPluginDisable";
    else if (!find_entry(module, "XPluginStop", &plugin->stop))
        missing = "XPluginStop";
    else if (!find_entry(module, "XPluginReceiveMessage", &plugin->receive_message))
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
    if (plugin->handle != nullptr) FreeLibrary(static_cast<HMODULE>(plugin->handle));
    *plugin = plugin_binary{};
}
