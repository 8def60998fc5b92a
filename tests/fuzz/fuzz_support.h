// Shared by the fuzz targets: what a rendered payload may hold.
#pragma once

#include <cstdlib>

#include "outputs.h"

// Stops the run unless the payloads hold only what a panel is sent: spaces,
// "-" and digits on the displays; spaces, "0" and "1" on the lamps.
inline void payload_expect(const port_payload& p)
{
    for (char c : p.display)
        if (c != ' ' && c != '-' && (c < '0' || c > '9')) abort();
    for (char c : p.lamps)
        if (c != ' ' && c != '0' && c != '1') abort();
}
