#include "serial.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "devside.h"
#include "logger.h"
#include "vorkel_version.h"

fifo_struct send_to_sim_fifo;
std::mutex send_to_sim_mutex;
std::atomic<int32_t> pipes_on{0};
std::atomic<uint32_t> pipes_switches{0};
std::atomic<int32_t> events_given_up{0};

// --- event ring ------------------------------------------------------------
// Workers put, the main thread takes. The lock guards a few integer steps
// only; the flag is tested before it so a switched-off ring costs nothing.

constexpr auto RING_WAIT_SLICE = std::chrono::milliseconds(10);
constexpr auto RING_WAIT_LONGEST = std::chrono::seconds(1);

static std::condition_variable ring_space;  // a take made room; waits under send_to_sim_mutex
static int32_t ring_waiters = 0;            // workers waiting for room, under the mutex

static void discard_pending(void)
{
    send_to_sim_fifo.tail = send_to_sim_fifo.head;
    pipes_switches.fetch_add(1);
}

// Stores the code if there is room; the mutex is held.
static int put_locked(int32_t event_code)
{
    const int32_t next = (send_to_sim_fifo.head + 1) % RING_SLOTS;
    if (next == send_to_sim_fifo.tail) return 0;  // full: the pending events stay
    send_to_sim_fifo.slots[send_to_sim_fifo.head] = event_code;
    send_to_sim_fifo.head = next;
    return 1;
}

void pipes_create(void)
{
    send_to_sim_fifo = fifo_struct{};
}

int send_to_sim(int32_t event_code)
{
    if (pipes_on.load() == 0) return 0;
    std::lock_guard<std::mutex> lock(send_to_sim_mutex);
    return put_locked(event_code);
}

int send_to_sim_waiting(int32_t event_code, const serial_worker* sw)
{
    if (pipes_on.load() == 0) return 0;
    const auto give_up_at = std::chrono::steady_clock::now() + RING_WAIT_LONGEST;
    std::unique_lock<std::mutex> lock(send_to_sim_mutex);
    ++ring_waiters;
    int stored = 0;
    // Tested under the lock on every round: once the ring is off or the worker
    // told to stop, the event is lost, as any event put while the ring is off.
    while (pipes_on.load() != 0 && sw->opened.load() != 0) {
        stored = put_locked(event_code);
        if (stored) break;
        if (std::chrono::steady_clock::now() >= give_up_at) {
            events_given_up.fetch_add(1);
            break;
        }
        ring_space.wait_for(lock, RING_WAIT_SLICE);
    }
    --ring_waiters;
    return stored;
}

int recv_from_device(int32_t* event_code)
{
    if (pipes_on.load() == 0) return 0;
    std::lock_guard<std::mutex> lock(send_to_sim_mutex);
    if (send_to_sim_fifo.tail == send_to_sim_fifo.head) return 0;
    *event_code = send_to_sim_fifo.slots[send_to_sim_fifo.tail];
    send_to_sim_fifo.tail = (send_to_sim_fifo.tail + 1) % RING_SLOTS;
    if (ring_waiters > 0) ring_space.notify_all();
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
constexpr auto RETRY_PACE = std::chrono::seconds(1);

// The names the running workers were started with, by slot: written by
// start_workers before any worker starts and cleared by serial_stop after
// every worker has ended, so the workers read them without a lock.
static char started_names[SERIAL_PORTS][NAME_SIZE];

// A worker waiting to retry its port sleeps on stop_signal; serial_stop
// clears the run flags under stop_guard and wakes them all.
static std::mutex stop_guard;
static std::condition_variable stop_signal;

static int open_and_setup(serial_worker* sw, const char* name, int baud, int* cause, int* detail)
{
    sw->serial_handle = port_open(name);
    if (sw->serial_handle == HANDLE_NONE) {
        *detail = last_error();
        *cause = port_failure_of(*detail, 0);
        return 0;
    }
    if (!port_setup(sw->serial_handle, baud)) {
        *detail = last_error();
        *cause = port_failure_of(*detail, 1);
        port_close(sw->serial_handle);
        sw->serial_handle = HANDLE_NONE;
        return 0;
    }
    sw->port_error = 0;
    return 1;
}

int serial_open(serial_worker* sw, const char* name, int baud)
{
    int cause, detail;
    return open_and_setup(sw, name, baud, &cause, &detail);
}

int serial_open_checked(serial_worker* sw, const char* name, int baud, int* cause, int* detail)
{
    // The open itself does not refuse a second reader everywhere, and two
    // readers would split the panel's key frames between them.
    for (int i = 0; i < sw->port && i < SERIAL_PORTS; ++i) {
        if (started_names[i][0] != '\0' && port_same(started_names[i], name)) {
            sw->serial_handle = HANDLE_NONE;
            *cause = PORT_SHARED;
            *detail = i;
            return 0;
        }
    }
    return open_and_setup(sw, name, baud, cause, detail);
}

// The name the worker of `sw` was started with (NAME_SIZE bytes); null for a
// slot start_workers does not fill.
static const char* started_name_of(const serial_worker* sw)
{
    return sw->port >= 0 && sw->port < SERIAL_PORTS ? started_names[sw->port] : nullptr;
}

// The name a close or stop logs: the one the worker was started with, since
// a reload may have renamed or emptied the slot since.
static const char* opened_name(const serial_worker* sw)
{
    const char* started = started_name_of(sw);
    return started != nullptr && started[0] != '\0' ? started : sw->name;
}

void serial_started_name(const serial_worker* sw, char* name)
{
    const char* started = started_name_of(sw);
    if (started == nullptr) {
        name[0] = '\0';
        return;
    }
    memcpy(name, started, NAME_SIZE);
    name[NAME_SIZE - 1] = '\0';
}

void serial_report(const serial_worker* sw, const char* name, int cause, int detail)
{
    char path[NAME_SIZE + 16];
    port_path(name, path, sizeof path);
    const int slot = sw->port;
    switch (cause) {
    case PORT_MISSING:
        diag_post("port %d: cannot open %s: no such device (trying again every second)", slot,
                  path);
        break;
    case PORT_DENIED:
        diag_post(
            "port %d: cannot open %s: permission denied (on Linux the user must be in the "
            "dialout group; trying again every second)",
            slot, path);
        break;
    case PORT_NOT_SERIAL:
        diag_post("port %d: cannot open %s: not a serial device (trying again every second)", slot,
                  path);
        break;
    case PORT_BUSY:
        diag_post(
            "port %d: cannot open %s: busy, another program has it open (trying again every "
            "second)",
            slot, path);
        break;
    case PORT_SHARED:
        diag_post("port %d: %s is the port of port %d already; port %d leaves it alone", slot, path,
                  detail, slot);
        break;
    case PORT_LOST:
        diag_post(
            "port %d: lost %s: the device went away or hung up, error %d (trying to reopen it "
            "every second)",
            slot, path, detail);
        break;
    case PORT_OPENED:
        diag_post("port %d: %s is open now", slot, path);
        break;
    case PORT_BACK:
        diag_post("port %d: %s is back", slot, path);
        break;
    default:
        diag_post("port %d: cannot open %s: error %d (trying again every second)", slot, path,
                  detail);
        break;
    }
}

void serial_wait_retry(serial_worker* sw)
{
    std::unique_lock<std::mutex> lock(stop_guard);
    stop_signal.wait_for(lock, RETRY_PACE, [sw] { return !is_opened(sw); });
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
            log_write("CloseHandle(sws->serial_handle): %s is successful", opened_name(sw));
        } else {
            const int error = last_error();
            log_write("CloseHandle(sws->serial_handle): %d", error);
        }
    }
    sw->serial_handle = HANDLE_NONE;
}

// A failed read or write marks the port lost, with the system's error number
// (-1 when the system gave none).
static void note_port_error(serial_worker* sw)
{
    const int error = last_error();
    sw->port_error = error != 0 ? error : -1;
}

void serial_write(serial_worker* sw, const char* bytes, unsigned count)
{
    // The port takes bytes in bounded waits; between them the run flag is
    // checked, so a panel that stopped reading cannot hold up a stop.
    while (count > 0) {
        const int n = port_write(sw->serial_handle, bytes, count);
        if (n < 0) {
            note_port_error(sw);
            return;
        }
        if (n == 0) {
            if (!is_opened(sw)) return;
            continue;
        }
        bytes += n;
        count -= static_cast<unsigned>(n);
    }
}

int serial_read_before(serial_worker* sw, char* buf, int count,
                       std::chrono::steady_clock::time_point deadline)
{
    // The port waits in short slices; between them the run flag is checked.
    do {
        const int n = port_read(sw->serial_handle, buf, count);
        if (n > 0) return n;
        if (n < 0) {
            note_port_error(sw);
            return 0;
        }
    } while (is_opened(sw) && std::chrono::steady_clock::now() < deadline);
    return 0;
}

int serial_read(serial_worker* sw, char* buf, int count)
{
    // A hung-up or unplugged port fails at once; such a read still takes its
    // full time so the loop keeps its idle pace instead of spinning.
    const auto deadline = std::chrono::steady_clock::now() + READ_PACE;
    const int n = serial_read_before(sw, buf, count, deadline);
    if (n > 0) return n;
    std::this_thread::sleep_until(deadline);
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
    start_workers(workers);
}

void start_workers(serial_worker* workers)
{
    log_write("USB CDC I/O Hub for X-Plane rev." VORKEL_VERSION);
    // The main thread is the only writer of the names: no lock needed to read them here.
    for (int i = 0; i < SERIAL_PORTS; ++i) memcpy(started_names[i], workers[i].name, NAME_SIZE);
    for (int i = 0; i < SERIAL_PORTS; ++i) {
        serial_worker* sw = &workers[i];
        if (sw->name[0] == '\0') continue;
        sw->port = i;
        // A new worker starts with the periodic update, after the first poll,
        // not with a frame of the values before it.
        sw->changed.store(0);
        set_flag_opened(sw);  // before the thread runs, so an early stop is never missed
        sw->serial_thread_handle = thread_start(serial_thread, sw);
    }
}

void serial_stop(serial_worker* workers)
{
    log_write("serial_stop():");
    // Every worker is told first and then waited for, so they all end within
    // about one read slice instead of one slice each.
    {
        std::lock_guard<std::mutex> lock(stop_guard);
        for (int i = 0; i < SERIAL_PORTS; ++i)
            if (slot_in_use(&workers[i], workers[i].serial_thread_handle))
                workers[i].opened.store(0);
    }
    stop_signal.notify_all();
    for (int i = 0; i < SERIAL_PORTS; ++i) {
        serial_worker* sw = &workers[i];
        if (slot_in_use(sw, sw->serial_thread_handle)) {
            thread_wait(sw->serial_thread_handle);
            if (thread_close(sw->serial_thread_handle)) {
                log_write("CloseHandle(sws->serial_thread_handle): %s is successful",
                          opened_name(sw));
            } else {
                const int error = last_error();
                log_write("CloseHandle(sws->serial_thread_handle): %d", error);
            }
            sw->serial_thread_handle = HANDLE_NONE;
        }
        serial_close(sw);  // only now: the worker has ended and no longer uses its port
    }
    memset(started_names, 0, sizeof started_names);
    log_write("serial_stop(): the serial handles closed");
    log_write("serial_stop(): the serials closed");
}
