#include "serial.h"

#include <chrono>
#include <thread>

#include "devside.h"
#include "logger.h"
#include "simside.h"

fifo_struct send_to_sim_fifo;
std::mutex send_to_sim_mutex;
std::atomic<int32_t> pipes_on{0};

// --- event ring ------------------------------------------------------------
// Workers put, the main thread takes. The lock guards a few integer steps
// only; the flag is tested before it so a switched-off ring costs nothing.

static void discard_pending(void)
{
    send_to_sim_fifo.tail = send_to_sim_fifo.head;
}

void pipes_create(void)
{
    send_to_sim_fifo = fifo_struct{};
}

int send_to_sim(int32_t event_code)
{
    if (pipes_on.load() == 0) return 0;
    std::lock_guard<std::mutex> lock(send_to_sim_mutex);
    const int32_t next = (send_to_sim_fifo.head + 1) % RING_SLOTS;
    if (next == send_to_sim_fifo.tail) return 0;  // full: the four pending events stay
    send_to_sim_fifo.slots[send_to_sim_fifo.head] = event_code;
    send_to_sim_fifo.head = next;
    return 1;
}

int recv_from_device(int32_t* event_code)
{
    if (pipes_on.load() == 0) return 0;
    std::lock_guard<std::mutex> lock(send_to_sim_mutex);
    if (send_to_sim_fifo.tail == send_to_sim_fifo.head) return 0;
    *event_code = send_to_sim_fifo.slots[send_to_sim_fifo.tail];
    send_to_sim_fifo.tail = (send_to_sim_fifo.tail + 1) % RING_SLOTS;
    return 1;
}

void set_pipes_on(void)
{
    std::lock_guard<std::mutex> lock(send_to_sim_mutex);
    discard_pending();
    pipes_on.store(1);
}

void set_pipes_off(void)
{
    std::lock_guard<std::mutex> lock(send_to_sim_mutex);
    pipes_on.store(0);
    discard_pending();
}

void pipes_destroy(void)
{
    {
        std::lock_guard<std::mutex> lock(send_to_sim_mutex);
        pipes_on.store(0);
        discard_pending();
    }
    log_write("Mutex semaphore handle closed");
}

// --- serial port access ----------------------------------------------------

constexpr auto READ_PACE = std::chrono::milliseconds(100);

int serial_open(serial_worker* sw, const char* name, int baud)
{
    sw->serial_handle = port_open(name);
    if (sw->serial_handle == HANDLE_NONE) return 0;
    if (!port_setup(sw->serial_handle, baud)) {
        port_close(sw->serial_handle);
        sw->serial_handle = HANDLE_NONE;
        return 0;
    }
    return 1;
}

// Whether a close or stop has something to act on: a named slot, or one
// holding a real handle even if a reload has emptied its name since.
static int slot_in_use(const serial_worker* sw, os_handle handle)
{
    return handle != HANDLE_NONE && (sw->name[0] != '\0' || handle != HANDLE_NULL);
}

void serial_close(serial_worker* sw)
{
    if (slot_in_use(sw, sw->serial_handle)) {
        if (port_close(sw->serial_handle)) {
            log_write("CloseHandle(sws->serial_handle): %s is successful", sw->name);
        } else {
            const int error = last_error();
            log_write("CloseHandle(sws->serial_handle): %d", error);
        }
    }
    sw->serial_handle = HANDLE_NONE;
}

void serial_write(serial_worker* sw, const char* bytes, unsigned count)
{
    // The port takes bytes in bounded waits; between them the run flag is
    // checked, so a panel that stopped reading cannot hold up a stop.
    while (count > 0) {
        const int n = port_write(sw->serial_handle, bytes, count);
        if (n < 0) return;
        if (n == 0) {
            if (!is_opened(sw)) return;
            continue;
        }
        bytes += n;
        count -= static_cast<unsigned>(n);
    }
}

int serial_read(serial_worker* sw, char* buf, int count)
{
    // A hung-up or unplugged port fails at once; such a read still takes its
    // full time so the loop keeps its idle pace instead of spinning.
    const auto start = std::chrono::steady_clock::now();
    const int n = port_read(sw->serial_handle, buf, count);
    if (n > 0) return n;
    std::this_thread::sleep_until(start + READ_PACE);
    return 0;
}

void set_flag_opened(serial_worker* sw)
{
    sw->opened.store(1);
}

int is_opened(serial_worker* sw)
{
    return sw->opened.load();
}

// --- workers -----------------------------------------------------------------

void start_serial(serial_worker* workers)
{
    load_config(COMMON_CONFIG_FOLDER);
    log_write("USB CDC I/O Hub for X-Plane rev.0.6.0");
    for (int i = 0; i < SERIAL_PORTS; ++i) {
        serial_worker* sw = &workers[i];
        if (sw->name[0] == '\0') continue;
        sw->port = i;
        set_flag_opened(sw);  // before the thread runs, so an early stop is never missed
        sw->serial_thread_handle = thread_start(serial_thread, sw);
    }
}

void serial_stop(serial_worker* workers)
{
    log_write("serial_stop():");
    for (int i = 0; i < SERIAL_PORTS; ++i) {
        serial_worker* sw = &workers[i];
        if (slot_in_use(sw, sw->serial_thread_handle)) {
            sw->opened.store(0);
            thread_wait(sw->serial_thread_handle);
            if (thread_close(sw->serial_thread_handle)) {
                log_write("CloseHandle(sws->serial_thread_handle): %s is successful", sw->name);
            } else {
                const int error = last_error();
                log_write("CloseHandle(sws->serial_thread_handle): %d", error);
            }
            sw->serial_thread_handle = HANDLE_NONE;
        }
        serial_close(sw);  // only now: the worker has ended and no longer uses its port
    }
    log_write("serial_stop(): the serial handles closed");
    log_write("serial_stop(): the serials closed");
}
