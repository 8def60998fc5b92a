#include "devside.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "logger.h"
#include "misc_utils.h"
#include "serial.h"

constexpr int BAUD_RATE = 115200;
constexpr int FIRST_UPDATE_TICK = 15;  // the first update comes on the 5th counted pass
constexpr int UPDATE_TICKS = 20;
constexpr int PAYLOAD_OFFSET = 4;
constexpr int DISPLAY_PAYLOAD = DISPLAY_MODULES * MODULE_DIGITS;
constexpr auto READ_PACE = std::chrono::milliseconds(100);
constexpr auto CHANGE_SPACING = std::chrono::milliseconds(50);

// Frames are composed under table_guard, which the main thread takes too
// (to publish a load). Two rules keep its wait short however busy the workers
// are. Workers wait for the guard one at a time, queued on compose_gate,
// which a worker leaves as soon as it holds the guard. And a worker that has
// released the guard takes it again only after as long again has passed (at
// most a millisecond), so a thread woken by the release is not overtaken by
// the same worker's next frame. Only frames composed back to back, as for a
// panel flooding refresh requests, ever wait for that.
constexpr auto LONGEST_SPACING = std::chrono::milliseconds(1);
static std::mutex compose_gate;
static thread_local std::chrono::steady_clock::time_point next_take;
static thread_local std::chrono::steady_clock::time_point taken_at;

static void table_take(void)
{
    std::lock_guard<std::mutex> gate(compose_gate);
    if (std::chrono::steady_clock::now() < next_take) std::this_thread::sleep_until(next_take);
    table_guard.lock();
    taken_at = std::chrono::steady_clock::now();
}

static void table_release(void)
{
    const auto released = std::chrono::steady_clock::now();
    table_guard.unlock();
    const auto held = released - taken_at;
    next_take = released + (held < LONGEST_SPACING ? held : LONGEST_SPACING);
}

// The event code of the key frame in the buffer: its first three characters
// as hex digits, positions not filled since the last "{" counting 0.
static int32_t event_from_buffer(const receive_buffer* rb, int32_t port_number)
{
    char digits[3];
    for (int i = 0; i < 3; ++i) digits[i] = i < rb->fill ? rb->bytes[i] : '0';
    return key_conversion(event2hex(digits), port_number);
}

int worker_step(serial_worker* sw, receive_buffer* rb, int byte)
{
    if (byte >= 0) {
        const char c = static_cast<char>(byte);
        if (c == '{') {
            rb->fill = 0;
        } else if (c == '}') {
            send_to_sim_waiting(event_from_buffer(rb, sw->port), sw);
            return 0;
        } else if (c == '!') {
            sw->refresh_tick = 0;
            lamps_and_displays_update(sw);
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

// When the worker last sent a frame because a value changed, per kind.
struct change_pace {
    std::chrono::steady_clock::time_point next_display;
    std::chrono::steady_clock::time_point next_lamps;
};

// Sends the frame kinds whose values changed, each at most once per
// CHANGE_SPACING so a value changing every frame cannot flood the line.
// These frames leave the display/lamp alternation alone.
static void send_changes(serial_worker* sw, change_pace* pace)
{
    const int32_t kinds = sw->changed.load(std::memory_order_relaxed);
    if (kinds == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if ((kinds & CHANGED_DISPLAY) && now >= pace->next_display) {
        pace->next_display = now + CHANGE_SPACING;
        display_update(sw);
    }
    if ((kinds & CHANGED_LAMPS) && now >= pace->next_lamps) {
        pace->next_lamps = now + CHANGE_SPACING;
        lamps_update(sw);
    }
}

// Serves the open port until the worker is stopped or the port fails. A pass
// reads for up to READ_PACE, in the port's short waits, and looks for
// changed values between them. A port that came back is said to be back once
// it has served a whole pass (`back_pending`), so a line that fails as soon
// as it opens does not fill the log with lost and back lines.
static void serve_port(serial_worker* sw, const char* name, receive_buffer* rb, change_pace* pace,
                       bool* back_pending)
{
    while (is_opened(sw) && sw->port_error == 0) {
        const auto pass_end = std::chrono::steady_clock::now() + READ_PACE;
        int byte = -1;
        for (;;) {
            char c;
            // A deadline of now: one of the port's short waits.
            if (serial_read_before(sw, &c, 1, std::chrono::steady_clock::now()) == 1) {
                byte = static_cast<unsigned char>(c);
                break;
            }
            if (sw->port_error != 0) return;
            send_changes(sw, pace);
            if (!is_opened(sw) || std::chrono::steady_clock::now() >= pass_end) break;
        }
        if (!is_opened(sw)) return;
        worker_step(sw, rb, byte);
        if (sw->port_error != 0) return;
        if (*back_pending) {
            serial_report(sw, name, PORT_BACK, 0);
            *back_pending = false;
        }
        send_changes(sw, pace);
    }
}

int serial_thread(void* arg)
{
    serial_worker* sw = static_cast<serial_worker*>(arg);

    // A reload may rewrite sw->name at any time, even before this thread
    // first runs; the worker keeps the name it was started with.
    char name[NAME_SIZE];
    serial_started_name(sw, name);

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
    while (is_opened(sw)) {
        int cause = 0, detail = 0;
        if (!serial_open_checked(sw, name, BAUD_RATE, &cause, &detail)) {
            // Once lost, a device that is gone, or that fails its reopen with
            // an I/O error (a line still hanging up), is what "lost" said already.
            const bool said =
                cause == reported ||
                (reported == PORT_LOST && (cause == PORT_MISSING || cause == PORT_FAILED_OTHER));
            if (!said) {
                serial_report(sw, name, cause, detail);
                reported = cause;
            }
            first_try = false;
            serial_wait_retry(sw);
            continue;
        }
        if (!started) log_write("Thread for serial port %d/%s started", sw->port, name);
        started = true;
        bool back_pending = reported == PORT_LOST;
        if (!back_pending && reported != -1) serial_report(sw, name, PORT_OPENED, 0);
        if (!back_pending) reported = -1;
        if (!first_try) {
            // A panel that comes (back) shows the current values at once.
            display_update(sw);
            lamps_update(sw);
        }
        first_try = false;

        serve_port(sw, name, &rb, &pace, &back_pending);
        if (!is_opened(sw)) break;

        // Lost: the worker closes the port it alone uses and tries it again.
        // Lost again before it was back is still the same loss.
        if (!back_pending) serial_report(sw, name, PORT_LOST, sw->port_error);
        // After the panel's last key events, so the main thread ends what it held.
        send_to_sim_waiting(PORT_LOST_EVENT | (sw->port << 8), sw);
        reported = PORT_LOST;
        port_close(sw->serial_handle);
        sw->serial_handle = HANDLE_NONE;
        sw->port_error = 0;
        rb.fill = 0;
        serial_wait_retry(sw);
    }
    if (started) log_write("Thread for serial port %s stopped", name);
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

int32_t display_place(const key_item* e, int64_t* start)
{
    if (e->devadr < 0 || e->devadr >= DISPLAY_MODULES) return DISPLAY_BAD_DEVADR;
    if (e->len < 1 || e->len > MAX_DISPLAY_LEN) return DISPLAY_BAD_LEN;
    // 64-bit, so that any pos is compared without overflow.
    const int64_t at =
        static_cast<int64_t>(DISPLAY_MODULES - 1 - e->devadr) * MODULE_DIGITS + e->pos;
    if (at < 0 || at + e->len > DISPLAY_PAYLOAD) return DISPLAY_OFF_FRAME;
    *start = at;
    return DISPLAY_FITS;
}

int lamp_fits(const key_item* e)
{
    return e->pos >= 0 && e->pos < LAMPS ? 1 : 0;
}

// Formats `value` as printf's %*d (or %0*d with `zeros`) into `text`, which
// holds at least 12 characters; returns the length.
static int format_value(int32_t value, int width, bool zeros, char* text)
{
    char digits[10];
    int n = 0;
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0u);

    const int sign = value < 0 ? 1 : 0;
    const int pad = width > n + sign ? width - n - sign : 0;
    int used = 0;
    if (!zeros)
        for (int i = 0; i < pad; ++i) text[used++] = ' ';
    if (sign) text[used++] = '-';
    if (zeros)
        for (int i = 0; i < pad; ++i) text[used++] = '0';
    while (n > 0) text[used++] = digits[--n];
    return used;
}

void display_update(serial_worker* sw)
{
    char frame[DISPLAY_FRAME_SIZE];
    memset(frame, ' ', sizeof frame);
    // Taken before composing: a change after this point flags the kind again.
    sw->changed.fetch_and(~CHANGED_DISPLAY, std::memory_order_acquire);
    table_take();
    for (int i = 0; i < KEY_CONFIG_SIZE; ++i) {
        const key_item& e = key_config[i];
        if (e.mode == MODE_NOP) break;
        if (e.mode != MODE_DATAREF_POLL || e.port != sw->port || e.len == 0) continue;
        int64_t start;
        if (!is_output_slot(e.code) || display_place(&e, &start) != DISPLAY_FITS) continue;

        char text[16];
        format_value(output_data[e.code].load(std::memory_order_relaxed), e.len, (e.opt & 1) != 0,
                     text);
        memcpy(frame + PAYLOAD_OFFSET + start, text, static_cast<size_t>(e.len));
    }
    table_release();
    memcpy(frame, "{7SG", 4);
    frame[DISPLAY_FRAME_SIZE - 1] = '}';
    serial_write(sw, frame, sizeof frame);  // after the guard: port I/O may take long
}

void lamps_update(serial_worker* sw)
{
    char frame[LAMP_FRAME_SIZE];
    memset(frame, ' ', sizeof frame);
    sw->changed.fetch_and(~CHANGED_LAMPS, std::memory_order_acquire);
    table_take();
    for (int i = 0; i < KEY_CONFIG_SIZE; ++i) {
        const key_item& e = key_config[i];
        if (e.mode == MODE_NOP) break;
        if (e.mode != MODE_DATAREF_POLL || e.port != sw->port || e.len != 0) continue;
        if (!is_output_slot(e.code) || !lamp_fits(&e)) continue;
        const uint32_t value =
            static_cast<uint32_t>(output_data[e.code].load(std::memory_order_relaxed));
        frame[PAYLOAD_OFFSET + e.pos] = static_cast<char>('0' + (value & 1u));
    }
    table_release();
    memcpy(frame, "{LED", 4);
    frame[LAMP_FRAME_SIZE - 1] = '}';
    serial_write(sw, frame, sizeof frame);
}
