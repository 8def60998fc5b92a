#include "devside.h"

#include <chrono>
#include <cstring>

#include "logger.h"
#include "misc_utils.h"

constexpr int BAUD_RATE = 115200;
constexpr int FIRST_UPDATE_TICK = 15;  // the first update comes on the 5th counted pass
constexpr int UPDATE_TICKS = 20;
constexpr int READ_CHUNK = 256;  // bytes taken from the port in one read
constexpr auto READ_PACE = std::chrono::milliseconds(100);
constexpr auto CHANGE_SPACING = std::chrono::milliseconds(50);
// How long a refresh request waits at most for payloads that show polled
// values (when the simulator runs no frame, say).
constexpr auto REFRESH_WAIT_LONGEST = std::chrono::milliseconds(500);
// How long a port the system holds is tried again before that is told, and how often.
constexpr auto HELD_QUIET = std::chrono::seconds(1);
constexpr auto HELD_RETRY_PACE = std::chrono::milliseconds(100);

using clock_type = std::chrono::steady_clock;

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

int worker_step(serial_worker* sw, receive_buffer* rb, int byte)
{
    if (byte >= 0) {
        const char c = static_cast<char>(byte);
        if (c == '{') {
            rb->fill = 0;
        } else if (c == '}') {
            const key_event e = event_from_buffer(rb, sw->port);
            uint8_t& presses = sw->presses[e.key];
            if (e.kind == KIND_RELEASE) {
                const uint8_t since = presses;
                presses = PRESSES_NONE;
                if (since == PRESSES_GIVEN_UP) return 0;  // no press went: it ends nothing
                ring_put_waiting(sw->set->ring, e, &sw->running);
                return 0;
            }
            const int stored = ring_put_waiting(sw->set->ring, e, &sw->running);
            if (e.kind == KIND_PRESS && presses != PRESSES_WENT)
                presses = stored ? PRESSES_WENT : PRESSES_GIVEN_UP;
            return 0;
        } else if (c == '!') {
            sw->refresh_tick = 0;
            if (sw->box.live.load()) {
                lamps_and_displays_update(sw);
            } else if (!sw->refresh_waiting) {
                sw->refresh_waiting = true;
                sw->refresh_deadline = std::chrono::steady_clock::now() + REFRESH_WAIT_LONGEST;
            }
        } else if (rb->fill < RECV_BUFFER_SIZE) {
            rb->bytes[rb->fill++] = c;
        } else {
            rb->fill = 0;  // overflow: the byte is dropped, the next ones start afresh
        }
    }
    if (++sw->refresh_tick == UPDATE_TICKS) {
        sw->refresh_tick = 0;
        lamps_and_displays_update(sw);
    }
    return 1;
}

// When the worker may next send a frame because a value changed, per kind,
// and when it next looks for changes by itself (clock max: it sleeps until
// the main thread wakes it).
struct change_pace {
    clock_type::time_point next_display;
    clock_type::time_point next_lamps;
    clock_type::time_point check_at = clock_type::time_point::max();
};

// Sends the frame kinds whose payloads changed, each at most once per
// CHANGE_SPACING so a value changing every frame cannot flood the line.
// These frames leave the display/lamp alternation alone. Returns when the
// worker must look again: a change still waiting for its spacing, or a
// short check after a change, since more tend to follow; clock max when
// nothing is pending and the worker may sleep.
static clock_type::time_point send_changes(serial_worker* sw, change_pace* pace)
{
    const int32_t kinds = sw->box.changed.load();
    const auto now = clock_type::now();
    auto due = clock_type::time_point::max();
    if (kinds == 0) {
        if (now < pace->check_at) return pace->check_at;
        pace->check_at = clock_type::time_point::max();  // a quiet spell: sleep
        return due;
    }
    if (kinds & FRAME_DISPLAY) {
        if (now >= pace->next_display) {
            pace->next_display = now + CHANGE_SPACING;
            display_update(sw);
        } else {
            due = pace->next_display;
        }
    }
    if (kinds & FRAME_LAMPS) {
        if (now >= pace->next_lamps) {
            pace->next_lamps = now + CHANGE_SPACING;
            lamps_update(sw);
        } else if (pace->next_lamps < due) {
            due = pace->next_lamps;
        }
    }
    pace->check_at = now + CHANGE_SPACING;
    return due < pace->check_at ? due : pace->check_at;
}

// Serves the open port until the worker is stopped or the port fails. A
// pass ends with the bytes that came, or after READ_PACE without any; in
// between the worker sends what the main thread changed. A port that came
// back is said to be back once it has served a whole pass (`back_pending`),
// so a line that fails as soon as it opens does not fill the log with lost
// and back lines.
// Answers a refresh request that waited for live payloads, once they are
// live (the change frames of a new table's first poll answer it, when
// marked) or once it has waited long enough; else when to look again.
static clock_type::time_point answer_refresh(serial_worker* sw)
{
    if (!sw->refresh_waiting) return clock_type::time_point::max();
    const bool live = sw->box.live.load();
    if (!live && clock_type::now() < sw->refresh_deadline) return sw->refresh_deadline;
    sw->refresh_waiting = false;
    if (!live || sw->box.changed.load() == 0) lamps_and_displays_update(sw);
    return clock_type::time_point::max();
}

static void serve_port(serial_worker* sw, receive_buffer* rb, change_pace* pace, bool* back_pending)
{
    auto pass_end = clock_type::now() + READ_PACE;
    auto due = send_changes(sw, pace);
    while (is_opened(sw) && sw->port_error == 0 && sw->leave_for.load() < 0) {
        const auto refresh_due = answer_refresh(sw);
        if (refresh_due < due) due = refresh_due;
        // A worker waiting to answer a refresh is woken when the payloads go live.
        const bool sleep = due == clock_type::time_point::max() || sw->refresh_waiting;
        if (sleep) sw->box.sleeping.store(true);
        // Marked after the worker last looked, before it said it sleeps:
        // nobody will wake it for that one.
        const bool missed =
            sleep && (sw->box.changed.load() != 0 || (sw->refresh_waiting && sw->box.live.load()));
        char bytes[READ_CHUNK];
        int n = 0;
        if (!missed) n = serial_wait_read(sw, bytes, READ_CHUNK, pass_end < due ? pass_end : due);
        sw->box.sleeping.store(false);
        if (sw->port_error != 0 || !is_opened(sw) || sw->leave_for.load() >= 0) return;
        if (n > 0) {
            for (int i = 0; i < n; ++i) {
                worker_step(sw, rb, static_cast<unsigned char>(bytes[i]));
                if (sw->port_error != 0 || !is_opened(sw)) return;
            }
            pass_end = clock_type::now() + READ_PACE;
        } else if (clock_type::now() >= pass_end) {
            worker_step(sw, rb, -1);
            if (sw->port_error != 0) return;
            pass_end = clock_type::now() + READ_PACE;
        }
        if (*back_pending) {
            sw->state.store(PORT_STATE_CONNECTED);
            if (serial_report(sw, PORT_BACK, 0)) *back_pending = false;
        }
        due = send_changes(sw, pace);
    }
}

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
    default:
        return PORT_STATE_FAILED;
    }
}

int serial_thread(void* arg)
{
    serial_worker* sw = static_cast<serial_worker*>(arg);
    receive_buffer rb;
    rb.fill = 0;
    change_pace pace{};
    sw->refresh_tick = FIRST_UPDATE_TICK;
    // A port that cannot be opened, or is lost, is tried again about once a
    // second until the worker is stopped. Each cause is reported once, until
    // the port works again.
    int reported = -1;  // the cause last reported; -1 none
    bool started = false;
    bool first_try = true;
    // When the system began refusing the port as held; clock zero: it is not.
    clock_type::time_point held_since{};
    while (is_opened(sw)) {
        int cause = 0, detail = 0;
        if (!serial_open_checked(sw, sw->name, BAUD_RATE, &cause, &detail)) {
            // A port the system still holds a moment after an unplug or a
            // close is tried again quietly, briefly, for a second.
            if (cause == PORT_HELD) {
                const auto now = clock_type::now();
                if (held_since.time_since_epoch().count() == 0) held_since = now;
                if (now - held_since < HELD_QUIET) {
                    serial_wait_retry(sw, HELD_RETRY_PACE);
                    continue;
                }
            } else {
                held_since = {};
            }
            // Once lost, a device that is gone, or that fails its reopen with
            // an I/O error (a line still hanging up), is what "lost" said already.
            const bool still_lost =
                reported == PORT_LOST && (cause == PORT_MISSING || cause == PORT_FAILED_OTHER);
            const bool said = cause == reported || cause == PORT_WAITING || still_lost;
            if (!still_lost) sw->state.store(state_of(cause));
            // Said only once it is queued; else it is said at the next try.
            if (!said && serial_report(sw, cause, detail)) reported = cause;
            first_try = false;
            serial_wait_retry(sw);
            continue;
        }
        held_since = {};
        if (!started) log_write("Thread for serial port %d/%s started", sw->port, sw->name);
        started = true;
        bool back_pending = reported == PORT_LOST;
        if (!back_pending && reported != -1) serial_report(sw, PORT_OPENED, 0);
        if (!back_pending) {
            reported = -1;
            sw->state.store(PORT_STATE_CONNECTED);
        }
        if (!first_try) {
            // A panel that comes (back) shows the current values at once.
            display_update(sw);
            lamps_update(sw);
        }
        first_try = false;

        serve_port(sw, &rb, &pace, &back_pending);
        if (!is_opened(sw)) break;

        // Lost, or asked to leave the device to an earlier slot that names it:
        // the worker closes the port it alone uses and tries it again. Lost
        // again before it was back is still the same loss.
        const int32_t leave_for = sw->leave_for.exchange(-1);
        const int32_t end_cause = leave_for >= 0 ? PORT_SHARED : PORT_LOST;
        sw->state.store(leave_for >= 0 ? PORT_STATE_FAILED : PORT_STATE_LOST);
        const bool lost_said =
            (leave_for < 0 && back_pending) ||
            serial_report(sw, end_cause, leave_for >= 0 ? leave_for : sw->port_error);
        // After the panel's last key events, so the main thread ends what it held.
        key_event lost{};
        lost.port = static_cast<uint8_t>(sw->port);
        lost.kind = KIND_PORT_LOST;
        ring_put_waiting(sw->set->ring, lost, &sw->running);
        reported = lost_said ? end_cause : -1;
        sw->holding.store(PORT_NO_IDENTITY);
        port_close(sw->serial_handle);
        sw->serial_handle = HANDLE_NONE;
        sw->port_error = 0;
        rb.fill = 0;
        serial_wait_retry(sw);
    }
    if (started) log_write("Thread for serial port %s stopped", sw->name);
    sw->state.store(PORT_STATE_NONE);
    return 0;
}

void worker_wake(serial_worker* sw)
{
    if (sw->wake != HANDLE_NONE && sw->wake != HANDLE_NULL) wake_signal(sw->wake);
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
    char frame[DISPLAY_FRAME_SIZE];
    memcpy(frame, DISPLAY_HEAD, FRAME_HEAD_SIZE);
    box_take_display(sw, frame + FRAME_HEAD_SIZE);
    frame[DISPLAY_FRAME_SIZE - 1] = FRAME_END;
    serial_write(sw, frame, sizeof frame);
}

void lamps_update(serial_worker* sw)
{
    char frame[LAMP_FRAME_SIZE];
    memcpy(frame, LAMP_HEAD, FRAME_HEAD_SIZE);
    box_take_lamps(sw, frame + FRAME_HEAD_SIZE);
    frame[LAMP_FRAME_SIZE - 1] = FRAME_END;
    serial_write(sw, frame, sizeof frame);
}
