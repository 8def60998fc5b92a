/*
 * Opens, reads, writes and closes the port of each worker slot, and carries data between a worker
 * and the other threads. A failed read or write is only noted in port_error, which the worker has
 * to look at afterwards. Payloads go to the worker through a mailbox: the data is stored first,
 * then its kind is marked, and box_wake signals the worker only if it said it sleeps. Analog
 * readings go the other way without a lock, with a fresh bit in each value and a bitmap of marks.
 * A stop is seen through the running flag, which the waits and partial writes test.
 */
#include "serial.h"

#include <chrono>
#include <condition_variable>
#include <cstring>

#include "fixed_texts.h"
#include "logger.h"

// --- serial port access ----------------------------------------------------

void workers_reset(worker_set* set, event_ring* ring)
{
    // Handles are overwritten here, not closed, so no worker may still run or own one when this is
    // called.
    for (serial_worker& sw : set->slots) {
        sw.serial_thread_handle = HANDLE_NULL;
        sw.serial_handle = HANDLE_NULL;
        sw.wake = HANDLE_NONE;
        sw.running.store(0);
        sw.state.store(PORT_STATE_NONE);
        memset(sw.name, 0, sizeof sw.name);
        sw.port = 0;
        sw.lines = PORT_LINES_OFF;
        sw.update_toggle = 0;
        sw.port_error = 0;
        sw.capabilities = 0;
        sw.malformed_frames.store(0);
        sw.malformed_told = 0;
        sw.schedule = worker_schedule{};
        {
            std::lock_guard<std::mutex> lock(sw.box.guard);
            // Blank text is spaces, not zero bytes; the points are bits or counts of their own and
            // start at zero.
            memset(sw.box.payload.display, ' ', sizeof sw.box.payload.display);
            memset(sw.box.payload.points, 0, sizeof sw.box.payload.points);
            memset(sw.box.payload.lamps, ' ', sizeof sw.box.payload.lamps);
        }
        sw.box.changed.store(0);
        sw.box.sleeping.store(false);
        // Starts live, so a first box_set_live(true) is no change and wakes nobody.
        sw.box.live.store(true);
        sw.box.switches_asked.store(false);
        sw.holding.store(PORT_NO_IDENTITY);
        // Slot 0 is a valid asker, so -1 stands for no request to leave.
        sw.leave_for.store(-1);
        memset(sw.presses, PRESSES_NONE, sizeof sw.presses);
        analog_clear(&sw);
        // The way from one worker to the others: serial_open_checked compares slots through it,
        // and serial_wait_closed finds the shared stop signal there.
        sw.set = set;
    }
    set->ring = ring;
}

// Returns 1 with the port set up, or 0 with the cause and the system's error number filled in. A
// port that opens but cannot be set up is closed again, so a failure leaves HANDLE_NONE either
// way.
static int open_and_setup(serial_worker* sw, const char* name, int baud, int* cause, int* detail)
{
    sw->serial_handle = port_open(name);
    if (sw->serial_handle == HANDLE_NONE) {
        *detail = last_error();
        *cause = port_failure_of(*detail, 0);
        return 0;
    }
    if (!port_setup(sw->serial_handle, baud, sw->lines)) {
        *detail = last_error();
        *cause = port_failure_of(*detail, 1);
        // The error is read before this call, since closing can replace the system's last error.
        port_close(sw->serial_handle);
        sw->serial_handle = HANDLE_NONE;
        return 0;
    }
    sw->port_error = 0;
    // Published only once the port is usable; from here on other slots that resolve a name to this
    // device see it as taken.
    sw->holding.store(port_identity_of(sw->serial_handle));
    return 1;
}

int serial_open(serial_worker* sw, const char* name, int baud)
{
    // The cause and detail are dropped here; callers that report a failure use
    // serial_open_checked.
    int cause, detail;
    return open_and_setup(sw, name, baud, &cause, &detail);
}

int serial_open_checked(serial_worker* sw, const char* name, int baud, int* cause, int* detail)
{
    // The open itself does not refuse a second reader everywhere, and two
    // readers would split the panel's key frames between them. The earlier
    // slots' names are fixed while their workers run.
    // The device itself tells two slots apart too, whichever of their names
    // appeared first: a later slot holding it is asked to leave it.
    worker_set* set = sw->set;
    // Two devices without an identity must not count as the same one, so PORT_NO_IDENTITY is
    // excluded before the comparison below.
    const port_identity device = port_identity_of_name(name);
    for (int i = 0; set != nullptr && i < SERIAL_PORTS; ++i) {
        if (i == sw->port) continue;
        serial_worker* other = &set->slots[i];
        const bool same_device = device != PORT_NO_IDENTITY && other->holding.load() == device;
        // The lower slot wins. If slot 3 opens a device that slot 1 holds or names, it gets
        // PORT_SHARED with detail 1. Names are compared only with earlier slots; a later slot
        // matters only if it holds the device at this moment.
        if (i < sw->port &&
            (same_device || (other->name[0] != '\0' && port_same(other->name, name)))) {
            sw->serial_handle = HANDLE_NONE;
            *cause = PORT_SHARED;
            *detail = i;
            return 0;
        }
        if (i > sw->port && same_device) {
            // Stored before the wake, so the woken worker finds the request. This try still fails
            // with PORT_WAITING, and a later one can succeed once the other slot has let go.
            other->leave_for.store(sw->port);
            worker_wake(other);
            sw->serial_handle = HANDLE_NONE;
            *cause = PORT_WAITING;
            *detail = i;
            return 0;
        }
    }
    return open_and_setup(sw, name, baud, cause, detail);
}

// Returns the result of diag_post_state, so the caller can tell whether the line has to be posted
// again. What detail means depends on the cause: another slot's number for PORT_SHARED, an error
// number for PORT_UNREACHABLE, PORT_LOST and the default; the other causes that have a case ignore
// it.
int serial_report(const serial_worker* sw, int cause, int detail)
{
    char path[PORT_NAME_SIZE + 16];
    port_path(sw->name, path, sizeof path);
    const int slot = sw->port;
    // Each line tells the port's state: a newer one replaces an older one
    // the queue could not hold.
    switch (cause) {
    case PORT_MISSING:
        return diag_post_state(
            slot, "port %d: cannot open %s: no such device (trying again every second)", slot,
            path);
    case PORT_DENIED:
        return diag_post_state(
            slot,
            "port %d: cannot open %s: permission denied (on Linux the user must be in the "
            "dialout group; trying again every second)",
            slot, path);
    case PORT_NOT_SERIAL:
        return diag_post_state(
            slot, "port %d: cannot open %s: not a serial device (trying again every second)", slot,
            path);
    case PORT_BUSY:
        return diag_post_state(
            slot,
            "port %d: cannot open %s: busy, another program has it open (trying again every "
            "second)",
            slot, path);
    case PORT_HELD:
        return diag_post_state(
            slot,
            "port %d: cannot open %s: busy, or still held by the system: another program may "
            "have it open (trying again every second)",
            slot, path);
    case PORT_OWN_TERMINAL:
        return diag_post_state(
            slot,
            "port %d: %s is not opened: it is a terminal of the simulator itself (its console, "
            "the terminal it was started in, or a pseudo-terminal master), not a panel",
            slot, path);
    // With slot 3 and detail 1 the line says that the path is the port of port 1 already and that
    // port 3 leaves it alone.
    case PORT_SHARED:
        return diag_post_state(
            slot, "port %d: %s is the port of port %d already; port %d leaves it alone", slot, path,
            detail, slot);
    case PORT_BAD_ADDRESS:
        return diag_post_state(
            slot,
            "port %d: %s is not an address the plug-in can connect to: write rfc2217://HOST:PORT "
            "or tcp://HOST:PORT (vorkel-check says what is wrong with it)",
            slot, path);
    case PORT_HOST_NOT_FOUND:
        return diag_post_state(
            slot,
            "port %d: cannot connect to %s: host not found; is the name right, and is this "
            "computer on its network? (trying again every second)",
            slot, path);
    case PORT_REFUSED:
        return diag_post_state(
            slot,
            "port %d: cannot connect to %s: refused, nothing serves that port on the host (is "
            "ser2net running there, with this port? trying again every second)",
            slot, path);
    case PORT_NO_ANSWER:
        return diag_post_state(
            slot,
            "port %d: cannot connect to %s: no answer within %d seconds (is the host on? an "
            "rfc2217:// server must speak RFC 2217; trying again every second)",
            slot, path, PORT_CONNECT_LIMIT_MS / 1000);
    case PORT_UNREACHABLE:
        return diag_post_state(
            slot,
            "port %d: cannot connect to %s: its network cannot be reached from here, error %d "
            "(trying again every second)",
            slot, path, detail);
    case PORT_LOST:
        // Tested before the general network case below, which would otherwise also catch a
        // connection the server closed.
        if (port_is_network(sw->name) && detail == PORT_ERROR_PEER_CLOSED)
            return diag_post_state(
                slot,
                "port %d: lost %s: the server closed the connection (connecting again every "
                "second)",
                slot, path);
        if (port_is_network(sw->name))
            return diag_post_state(
                slot,
                "port %d: lost %s: the connection failed or its peer stopped answering, error %d "
                "(connecting again every second)",
                slot, path, detail);
        return diag_post_state(
            slot,
            "port %d: lost %s: the device went away or hung up, error %d (trying to reopen it "
            "every second)",
            slot, path, detail);
    case PORT_OPENED:
        if (port_is_network(sw->name))
            return diag_post_state(slot, "port %d: %s is connected now", slot, path);
        return diag_post_state(slot, "port %d: %s is open now", slot, path);
    case PORT_BACK:
        return diag_post_state(slot, "port %d: %s is back", slot, path);
    default:
        return diag_post_state(slot,
                               "port %d: cannot open %s: error %d (trying again every second)",
                               slot, path, detail);
    }
}

void serial_wait_closed(serial_worker* sw, worker_time until)
{
    // The flag is tested under the guard before the wait and after every wakeup, so a stop already
    // made returns at once and a spurious wakeup does not end the wait. Whoever clears running
    // must do so under stop_guard and then notify, or the wait can last until its deadline.
    // worker_wake does not end it.
    std::unique_lock<std::mutex> lock(sw->set->stop_guard);
    sw->set->stop_signal.wait_until(lock, until, [sw] { return !is_opened(sw); });
}

void worker_wake(serial_worker* sw)
{
    // Both empty handle values occur: workers_reset leaves HANDLE_NONE, and a wake object may not
    // exist yet when another slot calls this.
    if (sw->wake != HANDLE_NONE && sw->wake != HANDLE_NULL) wake_signal(sw->wake);
}

int slot_in_use(const char* current_name, os_handle handle)
{
    // HANDLE_NONE, left by a failed open or a close, is never in use. HANDLE_NULL, left by
    // workers_reset, counts as in use only when the slot has a name.
    return handle != HANDLE_NONE && (current_name[0] != '\0' || handle != HANDLE_NULL);
}

const char* opened_name(const serial_worker* sw, const char* current_name)
{
    // The worker's own copy of the name comes first, so the log tells the port it worked with even
    // if current_name has changed since.
    return sw->name[0] != '\0' ? sw->name : current_name;
}

void serial_close(serial_worker* sw, const char* current_name)
{
    if (slot_in_use(current_name, sw->serial_handle)) {
        if (port_close(sw->serial_handle)) {
            log_write(FIXED_PORT_CLOSED, opened_name(sw, current_name));
        } else {
            const int error = last_error();
            log_write(FIXED_PORT_CLOSE_FAILED, error);
        }
    }
    // Cleared even when closing failed, so that a second serial_close finds the slot unused and
    // does nothing.
    sw->serial_handle = HANDLE_NONE;
    // Cleared after the handle is closed; the other way round, another slot could take the device
    // as free while it is still open here.
    sw->holding.store(PORT_NO_IDENTITY);
}

// A failed read or write marks the port lost, with the system's error number
// (-1 when the system gave none).
static void note_port_error(serial_worker* sw)
{
    const int error = last_error();
    // Never 0, because 0 in port_error means that the port has not failed.
    sw->port_error = error != 0 ? error : -1;
}

void serial_write(serial_worker* sw, const char* bytes, unsigned count)
{
    // The port takes bytes in bounded waits; between them the run flag is
    // checked, so a panel that stopped reading cannot hold up a stop.
    while (count > 0) {
        // May take only part: of 100 bytes it can accept 60, and the next round offers the other
        // 40. A return on failure or stop can therefore leave a frame cut short on the line.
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

int serial_wait_read(serial_worker* sw, char* buf, int count, worker_time until)
{
    const auto now = worker_clock::now();
    // A wait without an end (nothing pending) is still bounded: the caller
    // looks again after it.
    const auto longest = std::chrono::milliseconds(1000);
    // The cap also keeps the count of milliseconds within an int when until is NEVER.
    const auto left = until > now + longest ? longest : until - now;
    // Rounded up, so the wait lasts until `until` and does not spin out the rest.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    int woken = 0;
    // With 12.3 ms left this waits 13 ms; a deadline already past gives 0, which does not wait.
    // The woken result is not passed on, so the caller has to look at its mailbox marks after each
    // return.
    const int n = port_wait_read(sw->serial_handle, sw->wake, buf, count,
                                 ms > 0 ? static_cast<int>(ms) : 0, &woken);
    if (n < 0) {
        note_port_error(sw);
        // A failure returns 0 just as an empty wait does; only port_error tells them apart.
        return 0;
    }
    return n;
}

void set_flag_opened(serial_worker* sw)
{
    // This is the worker's run flag, not the state of the port: losing or closing the port leaves
    // it set, and is_opened then still answers 1.
    sw->running.store(1);
}

int is_opened(serial_worker* sw)
{
    return sw->running.load();
}

// --- mailbox -----------------------------------------------------------------

void box_put(serial_worker* sw, const port_payload* payload, int32_t kinds)
{
    // wake_due is a plain flag shared by box_put, box_set_live, box_ask_switches and box_wake, so
    // these must all be called from one thread.
    payload_box& box = sw->box;
    {
        std::lock_guard<std::mutex> lock(box.guard);
        box.payload = *payload;
    }
    // The payload is stored even when no kind changed, so a frame the worker sends by its own
    // schedule has the newest data.
    if (kinds == 0) return;
    // Marked after the payload is stored, so a worker that sees the mark copies this payload or a
    // newer one.
    box.changed.fetch_or(kinds);
    box.wake_due = true;
}

void box_set_live(serial_worker* sw, bool live)
{
    payload_box& box = sw->box;
    // Only a change from not live to live needs a wake; repeating the state or going not live
    // leaves the worker asleep.
    if (box.live.exchange(live) == live || !live) return;
    box.wake_due = true;
}

void box_wake(serial_worker* sw)
{
    payload_box& box = sw->box;
    // The calls before this one only note that a wake is due, so several of them cost at most one
    // signal.
    if (!box.wake_due) return;
    box.wake_due = false;
    // After the marks: a worker that tests them after saying it sleeps sees
    // them, or is woken here.
    if (box.sleeping.exchange(false)) worker_wake(sw);
}

void box_ask_switches(serial_worker* sw)
{
    payload_box& box = sw->box;
    box.switches_asked.store(true);
    box.wake_due = true;
}

// Returns true when the worker may sleep. Each side writes its own flag before it reads the
// other's, so a mark set at the same moment is either seen here or followed by a wake. Even when
// the answer is false, sleeping stays set until box_awake or box_wake clears it.
bool box_sleep(serial_worker* sw, bool for_changes, bool for_live)
{
    payload_box& box = sw->box;
    box.sleeping.store(true);
    // Marked after the worker last looked, before it said it sleeps: nobody
    // will wake it for that one.
    return !((for_changes && box.changed.load() != 0) || (for_live && box.live.load()) ||
             box.switches_asked.load());
}

void box_awake(serial_worker* sw)
{
    sw->box.sleeping.store(false);
}

void box_take_display(serial_worker* sw, char* display, uint8_t* points)
{
    payload_box& box = sw->box;
    // Taken before copying: a change after this point marks the kind again.
    box.changed.fetch_and(~FRAME_DISPLAY);
    std::lock_guard<std::mutex> lock(box.guard);
    memcpy(display, box.payload.display, sizeof box.payload.display);
    memcpy(points, box.payload.points, sizeof box.payload.points);
}

void box_take_lamps(serial_worker* sw, char* lamps)
{
    payload_box& box = sw->box;
    // Cleared before the copy, and only the lamp bit. If box_put stores its payload before the
    // copy but marks it afterwards, the same lamps are taken twice, but no change is lost.
    box.changed.fetch_and(~FRAME_LAMPS);
    std::lock_guard<std::mutex> lock(box.guard);
    memcpy(lamps, box.payload.lamps, sizeof box.payload.lamps);
}

void analog_put(serial_worker* sw, int input, int value)
{
    analog_box& a = sw->analog;
    // The value is stored before its mark, so a mark that is found has a value behind it. A second
    // put before the next take replaces the first, and only the newer reading is delivered.
    a.values[input].store(static_cast<uint32_t>(value) | ANALOG_FRESH);
    // Input 70 is bit 6 of word 1. The input must be below ANALOG_INPUTS, as nothing here checks
    // it.
    a.marks[input / 64].fetch_or(uint64_t{1} << (input % 64));
}

// Fills out in ascending input order and returns the count. No input appears twice in one take, so
// out needs room for at most ANALOG_INPUTS readings.
int analog_take(serial_worker* sw, analog_reading* out)
{
    analog_box& a = sw->analog;
    int count = 0;
    for (int word = 0; word < ANALOG_INPUTS / 64; ++word) {
        if (a.marks[word].load() == 0) continue;
        // Takes all marks of the word in one step; a mark set after this stays for the next take.
        uint64_t marked = a.marks[word].exchange(0);
        for (int bit = 0; marked != 0; ++bit, marked >>= 1) {
            if ((marked & 1) == 0) continue;
            const int input = word * 64 + bit;
            // Clears only the fresh bit and returns the value as it was. If a put stores a newer
            // value after the marks were taken, that value is delivered now, and the mark it then
            // sets finds no fresh bit next time.
            const uint32_t held = a.values[input].fetch_and(~ANALOG_FRESH);
            if ((held & ANALOG_FRESH) == 0) continue;  // taken already, with its mark set again
            out[count].input = static_cast<uint8_t>(input);
            // Keeps the low 12 bits, so readings range from 0 to 4095 and the fresh bit is
            // dropped.
            out[count].value = static_cast<uint16_t>(held & 0xFFF);
            ++count;
        }
    }
    return count;
}

void analog_clear(serial_worker* sw)
{
    // A plain 0 has no fresh bit, so it is no reading of zero. Call this while no thread puts: a
    // put between the two loops would keep its value but lose its mark, and wait for the next put
    // of that input.
    for (std::atomic<uint32_t>& v : sw->analog.values) v.store(0);
    for (std::atomic<uint64_t>& m : sw->analog.marks) m.store(0);
}
