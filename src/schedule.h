// A port worker's schedule: what it does by itself, besides serving the
// bytes its panel sends, and when. Every deadline of a worker is one field
// here, and schedule_next says which comes first, so the worker sleeps until
// then and no longer. The functions only compute from the time they are
// given; the worker (devside.cpp) reads the clock and does what they say.
// A new deadline is a field of worker_schedule, one more time in
// schedule_next, and the worker's act when it comes: in serve_port while the
// port is open, in serial_thread while it is closed.
#pragma once

#include <chrono>
#include <cstdint>

using worker_clock = std::chrono::steady_clock;
using worker_time = worker_clock::time_point;

// A deadline that never comes: nothing of its kind is pending.
constexpr worker_time NEVER = worker_time::max();

// The periodic update, display and lamp frames by turns: the first this long
// after the port opens, then one every UPDATE_PACE. It is kept by the clock
// alone, so a panel that sends a lot is sent no more than a quiet one.
constexpr auto FIRST_UPDATE = std::chrono::milliseconds(500);
constexpr auto UPDATE_PACE = std::chrono::milliseconds(2000);
// The least time between two change frames of one kind: a value that
// changes every frame cannot flood the line.
constexpr auto CHANGE_SPACING = std::chrono::milliseconds(50);
// How long a refresh request waits at most for payloads that show polled
// values (when the simulator runs no frame, say).
constexpr auto REFRESH_WAIT_LONGEST = std::chrono::milliseconds(500);
// The least time between two lines that tell malformed frames dropped.
constexpr auto MALFORMED_TELL_PACE = std::chrono::milliseconds(1000);
// How often a port that cannot be opened, or was lost, is tried again.
constexpr auto RETRY_PACE = std::chrono::milliseconds(1000);
// A port the system still holds a moment after an unplug or a close is
// tried again this often, quietly, for HELD_QUIET.
constexpr auto HELD_RETRY_PACE = std::chrono::milliseconds(100);
constexpr auto HELD_QUIET = std::chrono::milliseconds(1000);

// The deadlines of one worker; NEVER where nothing of that kind is pending.
// While the port is open the worker keeps all but the last, while it is
// closed only retry_at. A report that the diagnostics queue had no room for
// is made again at the worker's next look (open) or try (closed).
struct worker_schedule {
    // The next periodic update.
    worker_time update_at = NEVER;
    // Change frames: the earliest time each kind may be sent again, the
    // kinds (FRAME_*) that changed but wait for that time, and when the
    // worker looks for changes by itself after sending some, since more tend
    // to follow; the main thread need not wake it for those.
    worker_time display_at{};
    worker_time lamps_at{};
    int32_t spaced = 0;
    worker_time look_at = NEVER;
    // A refresh request that waits for live payloads: answered by then.
    worker_time refresh_until = NEVER;
    // Malformed frames dropped and not yet told: told then; and when they
    // were told last.
    worker_time malformed_at = NEVER;
    worker_time malformed_told{};
    // The closed port's next try at opening it.
    worker_time retry_at = NEVER;
};

// When the worker next has something to do by itself: the earliest of its
// deadlines, NEVER when none is pending.
worker_time schedule_next(const worker_schedule* s);

// The port is open at `now`: the first periodic update is FIRST_UPDATE away.
void schedule_open(worker_schedule* s, worker_time now);

// The port is closed at `now`, and tried again `pace` later. What was
// pending for the open port goes with it: a panel that comes back is sent
// both frames at once.
void schedule_close(worker_schedule* s, worker_time now, std::chrono::milliseconds pace);

// True when the periodic update is due at `now`; the next one is then
// UPDATE_PACE away. A worker that comes late sends one update, not the ones
// it missed.
bool schedule_update_due(worker_schedule* s, worker_time now);

// A refresh request at `now`: the next periodic update is UPDATE_PACE away. True when it is answered
// at once (the payloads are `live`); else it waits until they are, at most
// REFRESH_WAIT_LONGEST from the first request that waits.
bool schedule_refresh_requested(worker_schedule* s, worker_time now, bool live);

// True when a refresh request that waited is to be answered now: the
// payloads went `live`, or it has waited long enough. It is then no longer
// waiting.
bool schedule_refresh_due(worker_schedule* s, worker_time now, bool live);

// A malformed frame was dropped at `now`: the count is told at once, or
// MALFORMED_TELL_PACE after it was told last.
void schedule_malformed(worker_schedule* s, worker_time now);

// True when the count of malformed frames is to be told now; it is then
// told (a line the diagnostics queue had no room for is a new drop).
bool schedule_malformed_due(worker_schedule* s, worker_time now);

// The kinds (FRAME_*) of `changed` whose change frame is sent now, each at
// most once per CHANGE_SPACING; the others wait for their time.
int32_t schedule_changes(worker_schedule* s, worker_time now, int32_t changed);

// Whether the worker waits for changes only when the main thread wakes it:
// no change frame waits for its spacing and no look after one is due.
bool schedule_changes_idle(const worker_schedule* s);
