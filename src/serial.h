// Serial ports of the panels, the event ring, and worker start and stop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "config.h"

// One slot always stays free: 511 pending events at most, far more than
// eight panels send between two frames.
constexpr int RING_SLOTS = 512;

// --- serial port access (worker thread, except set_flag_opened / serial_close)
int serial_open(serial_worker* sw, const char* name, int baud);
void serial_close(serial_worker* sw);
void serial_write(serial_worker* sw, const char* bytes, unsigned count);
int serial_read(serial_worker* sw, char* buf, int count);
void set_flag_opened(serial_worker* sw);
int is_opened(serial_worker* sw);

// What a worker says about its port in the diagnostics: a port_failure, or one of these.
enum {
    PORT_SHARED = 100,  // an earlier slot names the same device
    PORT_LOST,          // a read or write failed: unplugged, hung up
    PORT_OPENED,        // open after failing to open
    PORT_BACK,          // open again after it was lost
};

// serial_open for the worker loop: refuses a device an earlier slot's worker
// uses, and on failure gives the cause and its detail (the system's error
// number, or for PORT_SHARED the earlier slot).
int serial_open_checked(serial_worker* sw, const char* name, int baud, int* cause, int* detail);

// serial_read that waits until `deadline` at the most, and less when the run
// flag is cleared. A failed read returns 0 at once with port_error set.
int serial_read_before(serial_worker* sw, char* buf, int count,
                       std::chrono::steady_clock::time_point deadline);

// Waits about a second before the next try at opening the port, or until the
// worker is stopped.
void serial_wait_retry(serial_worker* sw);

// The port name the worker of `sw` was started with, into `name` (NAME_SIZE
// bytes): fixed from start_workers to the end of serial_stop, whatever a
// reload writes into sw->name meanwhile. Worker thread.
void serial_started_name(const serial_worker* sw, char* name);

// Queues the diagnostics line for `cause` about the worker's port `name`.
void serial_report(const serial_worker* sw, const char* name, int cause, int detail);

// --- event ring: workers put event codes, the frame callback takes them

// Put by a worker whose port was lost, with the slot in bits 8 to 11: the
// keys that panel held can no longer be released by it. No key frame makes a
// code this large.
constexpr int32_t PORT_LOST_EVENT = 0x10000;
struct fifo_struct {
    int32_t head;  // next slot to write
    int32_t tail;  // next slot to read
    int32_t slots[RING_SLOTS];
};

extern fifo_struct send_to_sim_fifo;
extern std::mutex send_to_sim_mutex;   // guards head, tail, slots and writes of pipes_on
extern std::atomic<int32_t> pipes_on;  // tested without the lock before every put and take
// Goes up each time the ring is switched on or off and its pending events
// discarded, so the main thread can tell events it held back from an
// earlier on period.
extern std::atomic<uint32_t> pipes_switches;
// Events that a worker gave up because the ring stayed full; the frame
// callback logs and clears the count, at most once a second.
extern std::atomic<int32_t> events_given_up;

void pipes_create(void);
int send_to_sim(int32_t event_code);
// send_to_sim for a worker: while the ring is full, waits for the main thread
// to make room, in short slices that watch the worker's run flag, for about a
// second at most. 1 stored; 0 refused (ring off, worker stopping, or no room
// in time: then counted in events_given_up).
int send_to_sim_waiting(int32_t event_code, const serial_worker* sw);
int recv_from_device(int32_t* event_code);
void set_pipes_on(void);
void set_pipes_off(void);
void pipes_destroy(void);

// --- workers (main thread)
void start_serial(serial_worker* workers);   // loads the common file, then start_workers
void start_workers(serial_worker* workers);  // one worker per named slot, with the table as it is
void serial_stop(serial_worker* workers);
