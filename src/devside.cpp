#include "devside.h"

#include <chrono>
#include <cstring>

#include "fixed_texts.h"
#include "logger.h"
#include "misc_utils.h"

constexpr int BAUD_RATE = 115200;
constexpr int READ_CHUNK = 256;  // bytes taken from the port in one read
// A network port's connect is waited for in slices of this; its wake ends
// one at once, and the port layer bounds the whole.
constexpr int CONNECT_SLICE_MS = 1000;

key_event event_from_buffer(const receive_buffer* rb, int32_t port)
{
    char digits[3];
    for (int i = 0; i < 3; ++i) digits[i] = i < rb->fill ? rb->bytes[i] : '0';
    const int frame = read_hex3(digits);  // kind, then the key number: 0-4095
    key_event e;
    e.port = static_cast<uint8_t>(port);
    e.key = static_cast<uint8_t>(frame & 0xFF);
    e.kind = static_cast<uint8_t>(frame >> 8);
    return e;
}

// A key frame ended: its event goes to the ring.
static void key_frame(serial_worker* sw, const receive_buffer* rb)
{
    key_event e = event_from_buffer(rb, sw->port);
    e.at_ms = event_ms(worker_clock::now());
    uint8_t& presses = sw->presses[e.key];
    if (e.kind == KIND_RELEASE) {
        const uint8_t since = presses;
        presses = PRESSES_NONE;
        if (since == PRESSES_GIVEN_UP) return;  // no press went: it ends nothing
        ring_put_waiting(sw->set->ring, e, &sw->running);
        return;
    }
    const int stored = ring_put_waiting(sw->set->ring, e, &sw->running);
    if (e.kind == KIND_PRESS && presses != PRESSES_WENT)
        presses = stored ? PRESSES_WENT : PRESSES_GIVEN_UP;
}

// A frame the worker drops: counted, and told by the worker's schedule.
static void frame_malformed(serial_worker* sw)
{
    sw->malformed_frames.fetch_add(1, std::memory_order_relaxed);
    schedule_malformed(&sw->schedule, worker_clock::now());
}

static bool is_capability_frame(const receive_buffer* rb)
{
    return rb->fill >= CAPABILITY_HEAD_SIZE &&
           memcmp(rb->bytes, CAPABILITY_HEAD, CAPABILITY_HEAD_SIZE) == 0;
}

// A capability frame ended: 1 to 8 hex digits after its head replace what
// the board said before; anything else is malformed.
static void capability_frame(serial_worker* sw, const receive_buffer* rb)
{
    const int digits = rb->fill - CAPABILITY_HEAD_SIZE;
    if (digits < 1 || digits > CAPABILITY_DIGITS_MAX) {
        frame_malformed(sw);
        return;
    }
    uint32_t bits = 0;
    for (int i = CAPABILITY_HEAD_SIZE; i < rb->fill; ++i) {
        const int v = hex_digit(rb->bytes[i]);
        if (v < 0) {
            frame_malformed(sw);
            return;
        }
        bits = bits << 4 | static_cast<uint32_t>(v);
    }
    sw->capabilities = bits;
}

// An analog frame ended ({Annvvv}: input nn, value vvv): its value is the
// input's latest. Anything else after the A is malformed.
static void analog_frame(serial_worker* sw, const receive_buffer* rb)
{
    bool valid = rb->fill == ANALOG_FRAME_BODY;
    for (int i = 1; valid && i < ANALOG_FRAME_BODY; ++i) valid = hex_digit(rb->bytes[i]) >= 0;
    if (valid)
        analog_put(sw, read_hex2(rb->bytes + 1), read_hex3(rb->bytes + 3));
    else
        frame_malformed(sw);
}

void worker_step(serial_worker* sw, receive_buffer* rb, unsigned char byte)
{
    const char c = static_cast<char>(byte);
    if (c == '{') {
        rb->fill = 0;
    } else if (c == '}') {
        if (is_capability_frame(rb))
            capability_frame(sw, rb);
        else if (rb->fill > 0 && rb->bytes[0] == ANALOG_HEAD)
            analog_frame(sw, rb);
        else
            key_frame(sw, rb);
    } else if (c == '!') {
        if (schedule_refresh_requested(&sw->schedule, worker_clock::now(), sw->box.live.load()))
            lamps_and_displays_update(sw);
    } else if (rb->fill < RECV_BUFFER_SIZE) {
        rb->bytes[rb->fill++] = c;
    } else {
        rb->fill = 0;  // overflow: the byte is dropped, the next ones start afresh
    }
}

// Sends the frame kinds whose payloads changed, as the schedule spaces them.
// These frames leave the display/lamp alternation alone.
static void send_changes(serial_worker* sw)
{
    const int32_t kinds =
        schedule_changes(&sw->schedule, worker_clock::now(), sw->box.changed.load());
    if (kinds & FRAME_DISPLAY) display_update(sw);
    if (kinds & FRAME_LAMPS) lamps_update(sw);
}

// Answers a refresh request that waited for live payloads, once they are
// live (the change frames of a new table's first poll answer it, when
// marked) or once it has waited long enough.
static void answer_refresh(serial_worker* sw)
{
    const bool live = sw->box.live.load();
    if (!schedule_refresh_due(&sw->schedule, worker_clock::now(), live)) return;
    if (!live || sw->box.changed.load() == 0) lamps_and_displays_update(sw);
}

// Tells the malformed frames dropped so far, when the schedule says.
static void tell_malformed(serial_worker* sw)
{
    if (!schedule_malformed_due(&sw->schedule, worker_clock::now())) return;
    const uint32_t count = sw->malformed_frames.load(std::memory_order_relaxed);
    if (count == sw->malformed_told) return;
    char path[PORT_NAME_SIZE + 16];
    port_path(sw->name, path, sizeof path);
    if (diag_post("port %d: %s: malformed frames dropped so far: %u (the board sent frames the "
                  "plug-in does not understand)",
                  sw->port, path, count))
        sw->malformed_told = count;
    else
        schedule_malformed(&sw->schedule, worker_clock::now());
}

// Asks the board for its switches once a load asked for them, if it said it
// answers; a board that did not is sent nothing.
static void ask_switches(serial_worker* sw)
{
    if (!sw->box.switches_asked.exchange(false)) return;
    if (sw->capabilities & CAP_RESEND) serial_write(sw, SWITCH_REQUEST, SWITCH_REQUEST_SIZE);
}

// Waits for bytes until the schedule's next deadline. A worker that waits
// for a change with no change frame pending, or for live payloads to answer
// a refresh, says it sleeps, so the main thread wakes it for that (and for
// an ask for switches). Bytes
// read, or 0.
static int wait_for_next(serial_worker* sw, char* bytes, int count)
{
    const worker_schedule* s = &sw->schedule;
    const bool for_changes = schedule_changes_idle(s);
    const bool for_live = s->refresh_until != NEVER;
    int n = 0;
    if (!(for_changes || for_live) || box_sleep(sw, for_changes, for_live))
        n = serial_wait_read(sw, bytes, count, schedule_next(s));
    box_awake(sw);
    return n;
}

// What the worker has told about its port (the menu's state, the lines for
// the simulator's log), so that each thing is told once, and in order.
struct link_state {
    enum phase_type {
        NEW,     // not tried yet
        CLOSED,  // the latest try failed, or the port was lost or left
        BACK,    // open again after a loss, "back" not yet told
        OPEN,    // open, and all told
    } phase = NEW;
    // The cause told last, told once until the port works again (-1: none).
    int told = -1;
    bool started = false;  // the thread's "started" line is logged, and "stopped" will be
    // A port the system still holds is refused quietly until then ({}: not held).
    worker_time held_until{};
};

// The menu's state for a cause of a failed open.
static int32_t state_of(int cause)
{
    switch (cause) {
    case PORT_MISSING:
        return PORT_STATE_MISSING;
    case PORT_DENIED:
        return PORT_STATE_DENIED;
    case PORT_BUSY:
    case PORT_HELD:
    case PORT_WAITING:
        return PORT_STATE_BUSY;
    case PORT_BAD_ADDRESS:
        return PORT_STATE_BAD_ADDRESS;
    case PORT_HOST_NOT_FOUND:
        return PORT_STATE_HOST_NOT_FOUND;
    case PORT_REFUSED:
        return PORT_STATE_REFUSED;
    case PORT_NO_ANSWER:
        return PORT_STATE_NO_ANSWER;
    case PORT_UNREACHABLE:
        return PORT_STATE_UNREACHABLE;
    default:
        return PORT_STATE_FAILED;
    }
}

// Whether a cause of a failed open is one a network port meets while its
// server or host is away: after a loss, what "lost" said already.
static bool network_away(int cause)
{
    return cause == PORT_HOST_NOT_FOUND || cause == PORT_REFUSED || cause == PORT_NO_ANSWER ||
           cause == PORT_UNREACHABLE;
}

// A failed open at `now`: its state and its cause told, once. How long until
// the next try.
static std::chrono::milliseconds link_refused(serial_worker* sw, link_state* link, int cause,
                                              int detail, worker_time now)
{
    if (cause == PORT_HELD) {
        if (link->held_until == worker_time{}) link->held_until = now + HELD_QUIET;
        if (now < link->held_until) return HELD_RETRY_PACE;
    } else {
        link->held_until = {};
    }
    // Once lost, a device that is gone, or that fails its reopen with an I/O
    // error (a line still hanging up), is what "lost" said already.
    const bool still_lost = link->told == PORT_LOST && (cause == PORT_MISSING ||
                                                        cause == PORT_FAILED_OTHER ||
                                                        network_away(cause));
    const bool said = cause == link->told || cause == PORT_WAITING || still_lost;
    if (!still_lost) sw->state.store(state_of(cause));
    // Told only once it is queued; else it is told at the next try.
    if (!said && serial_report(sw, cause, detail)) link->told = cause;
    link->phase = link_state::CLOSED;
    return RETRY_PACE;
}

// The port is open: a port that failed before is open now, one that was
// lost is back once a wait on it has ended without failing (so a line that
// fails as soon as it opens does not fill the log with lost and back lines).
static void link_opened(serial_worker* sw, link_state* link)
{
    link->held_until = {};
    if (!link->started) log_write(FIXED_WORKER_STARTED, sw->port, sw->name);
    link->started = true;
    const bool tried_before = link->phase != link_state::NEW;
    if (link->told == PORT_LOST) {
        link->phase = link_state::BACK;
    } else {
        if (link->told != -1) serial_report(sw, PORT_OPENED, 0);
        link->told = -1;
        link->phase = link_state::OPEN;
        sw->state.store(PORT_STATE_CONNECTED);
    }
    if (tried_before) {
        // A panel that comes (back) shows the current values at once.
        display_update(sw);
        lamps_update(sw);
    }
}

// A wait on the open port ended without failing: a port that came back is
// back, told once the diagnostics queue takes it.
static void link_served(serial_worker* sw, link_state* link)
{
    if (link->phase != link_state::BACK) return;
    sw->state.store(PORT_STATE_CONNECTED);
    if (serial_report(sw, PORT_BACK, 0)) {
        link->phase = link_state::OPEN;
        link->told = -1;
    }
}

// The port was lost, or is left to the earlier slot `leave_for` (-1: none)
// that names it too. Lost again before it was back is still the same loss.
static void link_ended(serial_worker* sw, link_state* link, int32_t leave_for)
{
    const int end_cause = leave_for >= 0 ? PORT_SHARED : PORT_LOST;
    sw->state.store(leave_for >= 0 ? PORT_STATE_FAILED : PORT_STATE_LOST);
    const bool said = (leave_for < 0 && link->phase == link_state::BACK) ||
                      serial_report(sw, end_cause, leave_for >= 0 ? leave_for : sw->port_error);
    link->told = said ? end_cause : -1;
    link->phase = link_state::CLOSED;
}

// Waits until the port just opened carries bytes: a device does at once, a
// network port once connected. Its first connection is shown as connecting;
// later tries keep showing what was told last. The wait is the worker's
// sleep, so a stop ends it. 1 ready; 0 stopped; -1 failed, with the cause.
static int wait_connected(serial_worker* sw, const link_state* link, int* cause, int* detail)
{
    for (int timeout_ms = 0;; timeout_ms = CONNECT_SLICE_MS) {
        int woken = 0;
        const int ready = port_wait_ready(sw->serial_handle, sw->wake, timeout_ms, &woken);
        if (ready > 0) return 1;
        if (ready < 0) {
            *detail = last_error();
            *cause = port_failure_of(*detail, 0);
            return -1;
        }
        if (!is_opened(sw)) return 0;
        if (timeout_ms == 0 && link->phase == link_state::NEW)
            sw->state.store(PORT_STATE_CONNECTING);
    }
}

static bool serving(serial_worker* sw)
{
    return is_opened(sw) && sw->port_error == 0 && sw->leave_for.load() < 0;
}

// Serves the open port until the worker is stopped or the port fails or is
// to be left. Between the bytes that come the worker does what its schedule
// says, when it says.
static void serve_port(serial_worker* sw, receive_buffer* rb, link_state* link)
{
    worker_schedule* s = &sw->schedule;
    schedule_open(s, worker_clock::now());
    send_changes(sw);
    while (serving(sw)) {
        answer_refresh(sw);
        ask_switches(sw);
        char bytes[READ_CHUNK];
        const int n = wait_for_next(sw, bytes, READ_CHUNK);
        if (!serving(sw)) return;
        for (int i = 0; i < n; ++i) {
            worker_step(sw, rb, static_cast<unsigned char>(bytes[i]));
            if (sw->port_error != 0 || !is_opened(sw)) return;
        }
        if (schedule_update_due(s, worker_clock::now())) {
            lamps_and_displays_update(sw);
            if (sw->port_error != 0) return;
        }
        tell_malformed(sw);
        link_served(sw, link);
        send_changes(sw);
    }
}

int serial_thread(void* arg)
{
    serial_worker* sw = static_cast<serial_worker*>(arg);
    worker_schedule* s = &sw->schedule;
    receive_buffer rb;
    rb.fill = 0;
    // A port that cannot be opened, or is lost, is tried again about once a
    // second until the worker is stopped.
    link_state link;
    while (is_opened(sw)) {
        int cause = 0, detail = 0;
        bool opened = serial_open_checked(sw, sw->name, BAUD_RATE, &cause, &detail) != 0;
        if (opened) {
            const int ready = wait_connected(sw, &link, &cause, &detail);
            if (ready == 0) break;  // stopped: the stop closes the port
            if (ready < 0) {
                sw->holding.store(PORT_NO_IDENTITY);
                port_close(sw->serial_handle);
                sw->serial_handle = HANDLE_NONE;
                opened = false;
            }
        }
        if (!opened) {
            const worker_time now = worker_clock::now();
            schedule_close(s, now, link_refused(sw, &link, cause, detail, now));
            serial_wait_closed(sw, schedule_next(s));
            continue;
        }
        // A board says what it understands each time its line comes up.
        sw->capabilities = 0;
        link_opened(sw, &link);
        serve_port(sw, &rb, &link);
        if (!is_opened(sw)) break;

        // Lost, or asked to leave the device to an earlier slot that names it:
        // the worker closes the port it alone uses and tries it again.
        link_ended(sw, &link, sw->leave_for.exchange(-1));
        // After the panel's last key events, so the main thread ends what it held.
        key_event lost{};
        lost.port = static_cast<uint8_t>(sw->port);
        lost.kind = KIND_PORT_LOST;
        ring_put_waiting(sw->set->ring, lost, &sw->running);
        sw->holding.store(PORT_NO_IDENTITY);
        port_close(sw->serial_handle);
        sw->serial_handle = HANDLE_NONE;
        sw->port_error = 0;
        rb.fill = 0;
        schedule_close(s, worker_clock::now(), RETRY_PACE);
        serial_wait_closed(sw, schedule_next(s));
    }
    if (link.started) log_write(FIXED_WORKER_STOPPED, sw->name);
    sw->state.store(PORT_STATE_NONE);
    return 0;
}

void lamps_and_displays_update(serial_worker* sw)
{
    // Wraps to 0 rather than overflowing; odd and even still alternate.
    sw->update_toggle = sw->update_toggle == INT32_MAX ? 0 : sw->update_toggle + 1;
    if (sw->update_toggle % 2 != 0)
        display_update(sw);
    else
        lamps_update(sw);
}

void display_update(serial_worker* sw)
{
    char frame[POINTS_DISPLAY_FRAME_SIZE];
    uint8_t points[DISPLAY_MODULES];
    box_take_display(sw, frame + FRAME_HEAD_SIZE, points);
    if ((sw->capabilities & CAP_POINTS) == 0) {
        memcpy(frame, DISPLAY_HEAD, FRAME_HEAD_SIZE);
        frame[DISPLAY_FRAME_SIZE - 1] = FRAME_END;
        serial_write(sw, frame, DISPLAY_FRAME_SIZE);
        return;
    }
    static const char hex[] = "0123456789ABCDEF";
    memcpy(frame, POINTS_DISPLAY_HEAD, FRAME_HEAD_SIZE);
    char* at = frame + FRAME_HEAD_SIZE + DISPLAY_PAYLOAD;
    for (const uint8_t p : points) {
        *at++ = hex[p >> 4];
        *at++ = hex[p & 0x0F];
    }
    *at = FRAME_END;
    serial_write(sw, frame, POINTS_DISPLAY_FRAME_SIZE);
}

void lamps_update(serial_worker* sw)
{
    char frame[LAMP_FRAME_SIZE];
    memcpy(frame, LAMP_HEAD, FRAME_HEAD_SIZE);
    box_take_lamps(sw, frame + FRAME_HEAD_SIZE);
    frame[LAMP_FRAME_SIZE - 1] = FRAME_END;
    serial_write(sw, frame, sizeof frame);
}

// --- workers -------------------------------------------------------------------

void start_workers(worker_set* set, const char (*names)[PORT_NAME_SIZE], const int32_t* lines)
{
    log_write(FIXED_WORKERS_START);
    for (int i = 0; i < SERIAL_PORTS; ++i) {
        serial_worker* sw = &set->slots[i];
        if (names[i][0] == '\0') continue;
        memcpy(sw->name, names[i], PORT_NAME_SIZE);
        sw->name[PORT_NAME_SIZE - 1] = '\0';
        sw->port = i;
        sw->lines = lines[i];
        // A new worker starts with the periodic update, after the first poll,
        // not with a frame of the values before it.
        sw->box.changed.store(0);
        sw->box.sleeping.store(false);
        // A board that comes up reports its switches by itself.
        sw->box.switches_asked.store(false);
        sw->schedule = worker_schedule{};
        sw->holding.store(PORT_NO_IDENTITY);
        sw->leave_for.store(-1);
        memset(sw->presses, PRESSES_NONE, sizeof sw->presses);
        sw->capabilities = 0;
        analog_clear(sw);
        // Without a wake handle the worker still sees a stop or a change,
        // only later: at the end of its read pass.
        sw->wake = wake_create();
        set_flag_opened(sw);  // before the thread runs, so an early stop is never missed
        sw->serial_thread_handle = thread_start(serial_thread, sw);
        if (sw->serial_thread_handle != HANDLE_NONE) continue;
        // Nothing serves the slot until the next enable: the stop has no
        // thread to wait for and no port to close.
        const int error = last_error();
        sw->running.store(0);
        sw->serial_handle = HANDLE_NONE;
        sw->state.store(PORT_STATE_FAILED);
        char path[PORT_NAME_SIZE + 16];
        port_path(sw->name, path, sizeof path);
        diag_write(
            "port %d: %s is not served: its worker could not be started, error %d "
            "(disable and enable the plug-in to try again)",
            i, path, error);
    }
}

void serial_stop(worker_set* set, const char (*names)[PORT_NAME_SIZE])
{
    log_write(FIXED_STOP_BEGUN);
    // Every worker is told first and then waited for, so they all end within
    // about one read slice instead of one slice each.
    {
        std::lock_guard<std::mutex> lock(set->stop_guard);
        for (int i = 0; i < SERIAL_PORTS; ++i)
            if (slot_in_use(names[i], set->slots[i].serial_thread_handle))
                set->slots[i].running.store(0);
    }
    set->stop_signal.notify_all();
    for (serial_worker& sw : set->slots) worker_wake(&sw);
    for (int i = 0; i < SERIAL_PORTS; ++i) {
        serial_worker* sw = &set->slots[i];
        if (slot_in_use(names[i], sw->serial_thread_handle)) {
            thread_wait(sw->serial_thread_handle);
            if (thread_close(sw->serial_thread_handle)) {
                log_write(FIXED_THREAD_CLOSED, opened_name(sw, names[i]));
            } else {
                const int error = last_error();
                log_write(FIXED_THREAD_CLOSE_FAILED, error);
            }
            sw->serial_thread_handle = HANDLE_NONE;
        }
        serial_close(sw, names[i]);  // only now: the worker has ended and no longer uses its port
        sw->state.store(PORT_STATE_NONE);  // also for a slot whose worker never started
        if (sw->wake != HANDLE_NONE) wake_close(sw->wake);
        sw->wake = HANDLE_NONE;
    }
    for (serial_worker& sw : set->slots) memset(sw.name, 0, sizeof sw.name);
    log_write(FIXED_STOP_HANDLES_CLOSED);
    log_write(FIXED_STOP_SERIALS_CLOSED);
}
