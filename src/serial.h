// Serial ports of the panels, the worker records, and worker start and stop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "port.h"
#include "ring.h"
#include "slots.h"
#include "wire.h"

// What the main thread hands its worker: the latest display and lamp
// payloads (a newer one replaces an older one not yet sent) and which kinds
// changed since the worker last took them. `guard` is held only to copy.
struct payload_box {
    std::mutex guard;
    char display[DISPLAY_PAYLOAD];
    char lamps[LAMPS];
    std::atomic<int32_t> changed{0};  // FRAME_DISPLAY, FRAME_LAMPS
    // Set by a worker about to sleep with nothing to send; the main thread
    // wakes it when it hands in a change, and not otherwise, so a stream of
    // changes costs no wake-ups.
    std::atomic<bool> sleeping{false};
    // Whether the payloads show polled values: cleared by a load for a port
    // that shows polled entries, set by the first poll after it. Until then
    // a refresh request waits, so a panel is not answered with the values of
    // slots never polled.
    std::atomic<bool> live{true};
};

struct worker_set;

// What a key's presses since its last release became, per key of a worker.
// A board that resets re-sends its held keys' presses, so a press can come
// twice; the command the first began is held until the release.
enum key_presses : uint8_t {
    PRESSES_NONE,      // no press since the release
    PRESSES_GIVEN_UP,  // every one was given up by the ring: the release ends nothing
    PRESSES_WENT,      // at least one went through: the release must go too
};

// What a worker last found its port to be, for the plug-in's menu.
enum port_state : int32_t {
    PORT_STATE_NONE,       // no worker serves the slot
    PORT_STATE_CONNECTED,  // open and served
    PORT_STATE_MISSING,    // no such device
    PORT_STATE_DENIED,     // the user may not open it
    PORT_STATE_BUSY,       // another program holds it
    PORT_STATE_LOST,       // was open, went away; tried again every second
    PORT_STATE_FAILED,     // cannot be opened for another reason (the simulator's log says which)
};

// One port slot. The main thread writes `name` and `port` before the
// worker's thread starts and reads them after it ends; while it runs they
// are the worker's. `running` is the run flag (the main thread clears it);
// the box is shared as its comment says; the rest belongs to the worker.
struct serial_worker {
    os_handle serial_thread_handle;
    os_handle serial_handle;
    os_handle wake = HANDLE_NONE;  // the worker sleeps on it beside its port; any thread signals it
    std::atomic<int32_t> running{0};
    std::atomic<int32_t> state{
        PORT_STATE_NONE};       // port_state: the worker sets it, the main thread reads it
    char name[PORT_NAME_SIZE];  // the port the worker serves: empty while the slot has none
    int32_t port;
    int32_t lines;  // the modem lines it raises while the port is open (port_lines)
    int32_t update_toggle;
    int32_t refresh_tick;
    int32_t port_error;  // error number of the port's latest failed read or write, 0 if none
    // What each key's presses since its last release became (key_presses):
    // its release is dropped only when the ring gave every one of them up.
    uint8_t presses[256];
    // A refresh request that waits for live payloads, and how long at most.
    bool refresh_waiting;
    std::chrono::steady_clock::time_point refresh_deadline;
    payload_box box;
    // The device the worker has open (PORT_NO_IDENTITY: none), for the
    // other slots' workers to compare with; and the earlier slot that asked
    // it to leave that device, which its configuration names too (-1: none).
    std::atomic<port_identity> holding{PORT_NO_IDENTITY};
    std::atomic<int32_t> leave_for{-1};
    worker_set* set;
};

// The eight slots and what their workers share: the ring they put key events
// into, and the signal that ends a wait to retry a port.
struct worker_set {
    serial_worker slots[SERIAL_PORTS];
    event_ring* ring;
    std::mutex stop_guard;
    std::condition_variable stop_signal;
};

// Empties every slot (handles null, names empty) and points them at `ring`.
void workers_reset(worker_set* set, event_ring* ring);

// --- serial port access (worker thread, except set_flag_opened / serial_close)
int serial_open(serial_worker* sw, const char* name, int baud);
void serial_close(serial_worker* sw, const char* current_name);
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
    PORT_WAITING,       // a later slot holds the device and is asked to leave it: not told
};

// serial_open for the worker loop: refuses a device an earlier slot's worker
// uses, and on failure gives the cause and its detail (the system's error
// number, or for PORT_SHARED the earlier slot).
int serial_open_checked(serial_worker* sw, const char* name, int baud, int* cause, int* detail);

// Waits until bytes come, the worker is woken or `until` passes, and reads
// what came, up to `count` bytes, in one call. Bytes read, or 0; a failed
// read returns 0 at once with port_error set.
int serial_wait_read(serial_worker* sw, char* buf, int count,
                     std::chrono::steady_clock::time_point until);

// Waits about a second (or `pace`) before the next try at opening the port,
// or until the worker is stopped.
void serial_wait_retry(serial_worker* sw,
                       std::chrono::milliseconds pace = std::chrono::milliseconds(1000));

// Queues the diagnostics line for `cause` about the worker's port. 1 once
// queued; 0 when the queue had no room: the caller says it again later.
int serial_report(const serial_worker* sw, int cause, int detail);

// --- workers (main thread)
// One worker per slot that `names` names (PORT_NAME_SIZE bytes each),
// serving that name until serial_stop, with the modem lines `lines` gives
// that slot raised.
void start_workers(worker_set* set, const char (*names)[PORT_NAME_SIZE], const int32_t* lines);
// Stops every worker, then closes its thread and port. `names` are the slots'
// names now, which a load may have changed since the start: a slot named
// since still has its null handles closed, and logged.
void serial_stop(worker_set* set, const char (*names)[PORT_NAME_SIZE]);

// --- mailbox
// Main thread: hands in both payloads, marking `kinds` (FRAME_*) as changed,
// and wakes the worker if it sleeps and something changed.
void box_put(serial_worker* sw, const char* display, const char* lamps, int32_t kinds);
// Main thread: whether the payloads just handed in show polled values (see
// payload_box::live); a worker waiting to answer a refresh is woken.
void box_set_live(serial_worker* sw, bool live);
// Worker: the latest payload of a kind, taken: its change mark is cleared.
void box_take_display(serial_worker* sw, char* display);
void box_take_lamps(serial_worker* sw, char* lamps);
