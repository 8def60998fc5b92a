// The plug-in binary that the end-to-end and soak tests load: the one this
// build made, or the one the environment's VORKEL_PLUGIN_PATH names (the
// release archive's lin.xpl, so that the binary shipped is the one tested).
#pragma once

#include <cstdlib>

inline const char* plugin_under_test()
{
    const char* path = std::getenv("VORKEL_PLUGIN_PATH");
    return path != nullptr && path[0] != '\0' ? path : VORKEL_PLUGIN_PATH;
}
