// The panel wire protocol and the worker loop.
#pragma once

#include "config.h"

constexpr int RECV_BUFFER_SIZE = 200;
constexpr int DISPLAY_FRAME_SIZE = 133;  // "{7SG", 16 modules x 8 positions, "}"
constexpr int LAMP_FRAME_SIZE = 69;      // "{LED", 64 lamps, "}"

// Thread body of one port worker; `arg` is its serial_worker. Returns 0.
int serial_thread(void* arg);

void lamps_and_displays_update(serial_worker* sw);
void display_update(serial_worker* sw);
void lamps_update(serial_worker* sw);
