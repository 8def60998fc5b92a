// The panel wire protocol and the worker loop.
#pragma once

#include "config.h"

constexpr int RECV_BUFFER_SIZE = 200;
constexpr int DISPLAY_FRAME_SIZE = 133;  // "{7SG", 16 modules x 8 positions, "}"
constexpr int LAMP_FRAME_SIZE = 69;      // "{LED", 64 lamps, "}"

constexpr int DISPLAY_MODULES = 16;  // display addresses 0-15
constexpr int MODULE_DIGITS = 8;
constexpr int MAX_DISPLAY_LEN = 9;
constexpr int LAMPS = 64;

// Whether a display entry fits the display frame, and if not, which field
// puts it outside.
enum { DISPLAY_FITS = 0, DISPLAY_BAD_DEVADR, DISPLAY_BAD_LEN, DISPLAY_OFF_FRAME };

// Where the digits of display entry `e` begin in the display frame's payload
// (set only when it fits); one of the DISPLAY_ results.
int32_t display_place(const key_item* e, int64_t* start);

// 1 when lamp entry `e` has a place in the lamp frame.
int lamp_fits(const key_item* e);

// The characters of the key frame being received; the worker's own.
struct receive_buffer {
    char bytes[RECV_BUFFER_SIZE];
    int fill;  // 0-200
};

// One pass of the worker loop after its read: `byte` is the byte read
// (0-255), or -1 when nothing came. Returns 0 for a pass ended by "}", which
// does not count toward the refresh, else 1.
int worker_step(serial_worker* sw, receive_buffer* rb, int byte);

// Thread body of one port worker; `arg` is its serial_worker. Returns 0.
int serial_thread(void* arg);

void lamps_and_displays_update(serial_worker* sw);
void display_update(serial_worker* sw);
void lamps_update(serial_worker* sw);
