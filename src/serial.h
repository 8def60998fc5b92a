// Serial ports of the panels, the event ring, and worker start and stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "config.h"

constexpr int RING_SLOTS = 5;  // one slot always stays free: 4 pending events at most

// --- serial port access (worker thread, except set_flag_opened / serial_close)
int serial_open(serial_worker* sw, const char* name, int baud);
void serial_close(serial_worker* sw);
void serial_write(serial_worker* sw, const char* bytes, unsigned count);
int serial_read(serial_worker* sw, char* buf, int count);
void set_flag_opened(serial_worker* sw);
int is_opened(serial_worker* sw);

// --- event ring: workers put event codes, the frame callback takes them
struct fifo_struct {
    int32_t head;  // next slot to write
    int32_t tail;  // next slot to read
    int32_t slots[RING_SLOTS];
};

extern fifo_struct send_to_sim_fifo;
extern std::mutex send_to_sim_mutex;  // guards head, tail, slots and writes of pipes_on
extern std::atomic<int32_t> pipes_on;  // tested without the lock before every put and take

void pipes_create(void);
int send_to_sim(int32_t event_code);
int recv_from_device(int32_t* event_code);
void set_pipes_on(void);
void set_pipes_off(void);
void pipes_destroy(void);

// --- workers (main thread)
void start_serial(serial_worker* workers);
void serial_stop(serial_worker* workers);
