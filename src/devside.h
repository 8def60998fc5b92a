// The panel wire protocol and the workers: a worker reads its panel's key
// frames into typed events for the ring, and sends the panel the display and
// lamp payloads the main thread hands it, when its schedule says.
#pragma once

#include "serial.h"

constexpr int RECV_BUFFER_SIZE = 200;

// The characters of the key frame being received; the worker's own.
struct receive_buffer {
    char bytes[RECV_BUFFER_SIZE];
    int fill;  // 0-200
};

// An analog frame, "{Annvvv}": the head, the input in two hex digits and the
// value in three (12 bits; a 10-bit board sends 000-3FF), six characters
// between the braces. A frame led by any other character is a key frame.
constexpr char ANALOG_HEAD = 'A';
constexpr int ANALOG_FRAME_BODY = 6;

// The key event of the key frame in the buffer: its first three characters as
// hex digits (kind, then the key number), positions not filled since the last
// "{" counting 0.
key_event event_from_buffer(const receive_buffer* rb, int32_t port);

// One byte the panel sent, taken by the worker: a frame it ends goes where
// its kind says, and "!" is a refresh request.
void worker_step(serial_worker* sw, receive_buffer* rb, unsigned char byte);

// Thread body of one port worker; `arg` is its serial_worker. Returns 0.
int serial_thread(void* arg);

void lamps_and_displays_update(serial_worker* sw);
void display_update(serial_worker* sw);
void lamps_update(serial_worker* sw);

// --- workers (main thread)
// One worker per slot that `names` names (PORT_NAME_SIZE bytes each),
// serving that name until serial_stop, with the modem lines `lines` gives
// that slot raised.
void start_workers(worker_set* set, const char (*names)[PORT_NAME_SIZE], const int32_t* lines);
// Stops every worker, then closes its thread and port. `names` are the slots'
// names now, which a load may have changed since the start: a slot named
// since still has its null handles closed, and logged.
void serial_stop(worker_set* set, const char (*names)[PORT_NAME_SIZE]);
