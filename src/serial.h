// Serial ports of the panels, the worker records, and worker start and stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "port.h"
#include "ring.h"
#include "schedule.h"
#include "slots.h"
#include "wire.h"

// What the main thread hands its worker: the latest display (with its
// points) and lamp payloads (a newer one replaces an older one not yet sent) and which kinds
// changed since the worker last took them. `guard` is held only to copy.
struct payload_box {
    std::mutex guard;
    port_payload payload;             // the display with its points, and the lamps
    std::atomic<int32_t> changed{0};  // FRAME_DISPLAY (the digits or the points), FRAME_LAMPS
    // Set by a worker about to sleep with nothing to send (box_sleep); the
    // main thread wakes it when it hands in a change, and not otherwise, so
    // a stream of changes costs no wake-ups.
    std::atomic<bool> sleeping{false};
    // The main thread's own: it handed in what a sleeping worker waits for
    // since its last box_wake.
    bool wake_due = false;
    // Whether the payloads show polled values: cleared by a load for a port
    // that shows polled entries, set by the first poll after it. Until then
    // a refresh request waits, so a panel is not answered with the values of
    // slots never polled.
    std::atomic<bool> live{true};
    // Set by a load of the file: the worker asks a board that can resend
    // its switches (CAP_RESEND) for them, once.
    std::atomic<bool> switches_asked{false};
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

// The latest value of each analog input of a worker's panel, for the main
// thread to take: a lever moved faster than the frames come leaves only its
// newest position, never a backlog. The worker stores the value with
// ANALOG_FRESH and then sets the input's bit in `marks`; the main thread
// clears a word of marks and then clears the fresh bit of each input it
// marked, taking the value it clears it from. A value stored between those
// two steps is taken at once and its mark, set again, finds nothing fresh
// later; one stored after them is marked and fresh for the next take. So
// every value stored is taken, or replaced by a newer one, and none twice.
constexpr uint32_t ANALOG_FRESH = 0x10000;
constexpr int ANALOG_INPUTS = 256;
struct analog_box {
    std::atomic<uint32_t> values[ANALOG_INPUTS];
    std::atomic<uint64_t> marks[ANALOG_INPUTS / 64];
};

// One analog input's latest value, as the main thread takes it.
struct analog_reading {
    uint8_t input;
    uint16_t value;  // 0-4095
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
    // A network port:
    PORT_STATE_CONNECTING,      // its first connection is being made
    PORT_STATE_REFUSED,         // the host answers, but nothing serves that port
    PORT_STATE_HOST_NOT_FOUND,  // no address for its host
    PORT_STATE_NO_ANSWER,       // no connection, or no RFC 2217 answer, in time
    PORT_STATE_UNREACHABLE,     // no route to its host's network
    PORT_STATE_BAD_ADDRESS,     // the name is no address the plug-in can connect to
};

// One port slot and its worker.
//
// Who touches what, and why that is safe without more locks:
// - `name`, `port`, `lines` and `wake` are written by the main thread in
//   start_workers before it starts the slot's thread, and not again until
//   serial_stop has ended that thread (`name` not until it has ended every
//   worker). Besides its own worker, a worker reads an earlier slot's
//   `name` (to leave alone a port that slot names) and signals a later
//   slot's `wake` (to ask that slot to leave a device it holds); slot order
//   makes both safe. start_workers writes the slots in order, each before
//   its thread starts, so an earlier slot's name is written before a later
//   worker runs; and a worker signals a later slot's wake only once it has
//   seen that slot's `holding` set, which that slot's worker does after its
//   start. serial_stop closes the wake handles in slot order, each once its
//   worker has ended, so every earlier worker, the only ones that signal
//   it, has ended before a wake handle is closed. The main thread signals
//   wake handles itself (box_put, box_set_live, serial_stop).
// - `running`, `state`, `holding` and `leave_for` are atomic, for the
//   writers their comments name.
// - `box` is shared as payload_box says: its guard for the payloads,
//   atomics for the rest; `analog` as analog_box says, atomics only: the
//   worker writes values, the main thread takes them (analog_take), and
//   start_workers clears it before the thread starts.
// - Everything else is the worker's own while its thread runs; the main
//   thread touches it before the start and after the end (serial_stop closes
//   `serial_handle` only once the worker has ended).
struct serial_worker {
    os_handle serial_thread_handle;  // the main thread's
    os_handle serial_handle;
    os_handle wake = HANDLE_NONE;     // the worker sleeps on it beside its port; see box_sleep
    std::atomic<int32_t> running{0};  // the run flag: set before the start, cleared by the stop
    std::atomic<int32_t> state{
        PORT_STATE_NONE};       // port_state: the worker sets it, the main thread reads it
    char name[PORT_NAME_SIZE];  // the port the worker serves: empty while the slot has none
    int32_t port;
    int32_t lines;  // the modem lines it raises while the port is open (port_lines)
    int32_t update_toggle;
    int32_t port_error;  // error number of the port's latest failed read or write, 0 if none
    // What each key's presses since its last release became (key_presses):
    // its release is dropped only when the ring gave every one of them up.
    uint8_t presses[256];
    // What the board on the open port said it understands (CAP_*), 0 until
    // it says; forgotten at each open.
    uint32_t capabilities;
    // Frames dropped as malformed since the worker started (any thread may
    // read it), and how many of them the diagnostics have told.
    std::atomic<uint32_t> malformed_frames{0};
    uint32_t malformed_told;
    worker_schedule schedule;
    payload_box box;
    analog_box analog;
    // The device the worker has open (PORT_NO_IDENTITY: none), for the
    // other slots' workers to compare with; and the earlier slot that asked
    // it to leave that device, which its configuration names too (-1: none).
    // The worker writes `holding` and clears `leave_for`; an earlier slot's
    // worker sets `leave_for`.
    std::atomic<port_identity> holding{PORT_NO_IDENTITY};
    std::atomic<int32_t> leave_for{-1};
    worker_set* set;
};

// The eight slots and what their workers share: the ring they put key events
// into, and the signal that ends a closed port's wait for its next try.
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
int serial_wait_read(serial_worker* sw, char* buf, int count, worker_time until);

// The closed port's wait for its next try: until `until`, or until the
// worker is stopped.
void serial_wait_closed(serial_worker* sw, worker_time until);

// Queues the diagnostics line for `cause` about the worker's port. 1 once
// queued; 0 when the queue had no room: the caller says it again later.
int serial_report(const serial_worker* sw, int cause, int detail);

// Wakes the worker from its wait beside its port (any thread): a stop, a
// change after a quiet spell, or a device to leave. Nothing for a slot
// without a wake handle.
void worker_wake(serial_worker* sw);

// For serial_close and serial_stop: whether a slot has something to close,
// a named slot or one holding a real handle even if a reload has emptied
// its name since; and the name to log for it, the one the worker was
// started with, since a reload may have renamed or emptied the slot since.
int slot_in_use(const char* current_name, os_handle handle);
const char* opened_name(const serial_worker* sw, const char* current_name);

// --- mailbox
// Main thread: hands in a port's payloads, marking `kinds` (FRAME_*) as
// changed (a change of the points is a FRAME_DISPLAY change). A worker that
// said it sleeps (box_sleep) is woken by the next box_wake when something
// changed; one that did not looks at the marks by itself.
void box_put(serial_worker* sw, const port_payload* payload, int32_t kinds);
// Main thread: whether the payloads just handed in show polled values (see
// payload_box::live). When they go live, the next box_wake wakes a worker
// that said it sleeps: a refresh request may wait for them.
void box_set_live(serial_worker* sw, bool live);
// Main thread, after a load of the file: the worker asks its board for every
// switch's position, if the board said it can answer; a worker that said it
// sleeps is woken for it by the next box_wake.
void box_ask_switches(serial_worker* sw);
// Main thread, once a frame's payloads are all handed in: wakes the worker
// when it said it sleeps and box_put, box_set_live or box_ask_switches
// handed in what it waits for since the last box_wake, and not otherwise.
void box_wake(serial_worker* sw);
// Worker: says it sleeps, so that the main thread wakes it, for a change
// (`for_changes`) or for live payloads (`for_live`). False when what it
// would be woken for, or an ask for switches, has come already since it
// last looked: then it must not wait. Each wait ends with box_awake.
bool box_sleep(serial_worker* sw, bool for_changes, bool for_live);
void box_awake(serial_worker* sw);
// Main thread: the analog inputs whose value changed since the last take,
// each with its latest value, into `out` (room for ANALOG_INPUTS); how many.
int analog_take(serial_worker* sw, analog_reading* out);
// Worker: input `input`'s latest value is `value`.
void analog_put(serial_worker* sw, int input, int value);
// Clears every value and mark; only while no worker runs in the slot.
void analog_clear(serial_worker* sw);

// Worker: the latest payload of a kind, taken: its change mark is cleared.
// The display comes with its points (DISPLAY_MODULES bytes).
void box_take_display(serial_worker* sw, char* display, uint8_t* points);
void box_take_lamps(serial_worker* sw, char* lamps);
