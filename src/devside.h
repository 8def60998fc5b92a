// The panel wire protocol and the worker loop: a worker reads its panel's
// key frames into typed events for the ring, and sends the panel the display
// and lamp payloads the main thread hands it.
#pragma once

#include "serial.h"

constexpr int RECV_BUFFER_SIZE = 200;

// The characters of the key frame being received; the worker's own.
struct receive_buffer {
    char bytes[RECV_BUFFER_SIZE];
    int fill;  // 0-200
};

// The key event of the key frame in the buffer: its first three characters as
// hex digits (kind, then the key number), positions not filled since the last
// "{" counting 0.
key_event event_from_buffer(const receive_buffer* rb, int32_t port);

// One pass of the worker loop after its read: `byte` is the byte read
// (0-255), or -1 when nothing came. Returns 0 for a pass ended by "}", which
// does not count toward the refresh, else 1.
int worker_step(serial_worker* sw, receive_buffer* rb, int byte);

// Thread body of one port worker; `arg` is its serial_worker. Returns 0.
int serial_thread(void* arg);

// Wakes the worker from its wait: a stop, or a change after a quiet spell.
void worker_wake(serial_worker* sw);

void lamps_and_displays_update(serial_worker* sw);
void display_update(serial_worker* sw);
void lamps_update(serial_worker* sw);
