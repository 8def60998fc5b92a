// Loading a plug-in binary the way the simulator does, for the host program
// and the end-to-end tests. The loading program must link memsim and export
// its symbols, so that the plug-in's simulator calls resolve against it.
#pragma once

#include <string>

struct plugin_binary {
    void* handle = nullptr;
    int (*start)(char* name, char* signature, char* description) = nullptr;
    int (*enable)(void) = nullptr;
    void (*disable)(void) = nullptr;
    void (*stop)(void) = nullptr;
    void (*receive_message)(int from, int message, void* param) = nullptr;
};

// Loads `path` and finds the five entry points. On failure returns false with
// a one-line reason in *error and leaves nothing loaded.
bool plugin_load(const std::string& path, plugin_binary* plugin, std::string* error);

void plugin_unload(plugin_binary* plugin);
