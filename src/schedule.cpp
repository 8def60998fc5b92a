/*
 * Computes a worker's deadlines from the time it is given: nothing here sleeps, locks or reads a
 * clock. One worker_schedule holds the state, with NEVER for a deadline that is not pending, so
 * taking the earliest needs no flags. The due functions consume their deadline when they answer
 * true, so a caller must act on that answer at once. Change frames are spaced per kind, and a look
 * after each change catches those that follow.
 */
#include "schedule.h"

#include "wire.h"

// When the worker must look at its changes again: a kind waiting for its
// spacing, or the look after a change frame.
static worker_time changes_at(const worker_schedule* s)
{
    // display_at and lamps_at keep their old times after a frame is sent, so they count only while
    // their bit in spaced is set. Otherwise a time long past would stop the worker from sleeping.
    worker_time at = s->look_at;
    if ((s->spaced & FRAME_DISPLAY) && s->display_at < at) at = s->display_at;
    if ((s->spaced & FRAME_LAMPS) && s->lamps_at < at) at = s->lamps_at;
    return at;
}

worker_time schedule_next(const worker_schedule* s)
{
    const worker_time deadlines[] = {s->update_at, changes_at(s), s->refresh_until,
                                     s->malformed_at, s->retry_at};
    worker_time next = NEVER;
    for (const worker_time at : deadlines)
        if (at < next) next = at;
    return next;
}

void schedule_open(worker_schedule* s, worker_time now)
{
    s->update_at = now + FIRST_UPDATE;
    s->retry_at = NEVER;
}

void schedule_close(worker_schedule* s, worker_time now, std::chrono::milliseconds pace)
{
    // With spaced cleared, times left in display_at and lamps_at no longer wake the worker.
    s->update_at = NEVER;
    s->spaced = 0;
    s->look_at = NEVER;
    s->refresh_until = NEVER;
    s->malformed_at = NEVER;  // told with the next one, in the count so far
    s->retry_at = now + pace;
}

bool schedule_update_due(worker_schedule* s, worker_time now)
{
    if (now < s->update_at) return false;
    s->update_at = now + UPDATE_PACE;
    return true;
}

bool schedule_refresh_requested(worker_schedule* s, worker_time now, bool live)
{
    s->update_at = now + UPDATE_PACE;
    if (live) return true;
    if (s->refresh_until == NEVER) s->refresh_until = now + REFRESH_WAIT_LONGEST;
    return false;
}

bool schedule_refresh_due(worker_schedule* s, worker_time now, bool live)
{
    if (s->refresh_until == NEVER) return false;
    if (!live && now < s->refresh_until) return false;
    s->refresh_until = NEVER;
    return true;
}

void schedule_malformed(worker_schedule* s, worker_time now)
{
    if (s->malformed_at != NEVER) return;
    const worker_time next = s->malformed_told + MALFORMED_TELL_PACE;
    // A default malformed_told means nothing was told yet, so the first drop is told at once.
    // After a telling at 10.0 s, a drop at 10.3 s waits until 11.0 s, and one at 12 s is told
    // immediately.
    s->malformed_at = s->malformed_told == worker_time{} || next < now ? now : next;
}

bool schedule_malformed_due(worker_schedule* s, worker_time now)
{
    if (now < s->malformed_at) return false;
    s->malformed_at = NEVER;
    s->malformed_told = now;
    return true;
}

int32_t schedule_changes(worker_schedule* s, worker_time now, int32_t changed)
{
    // Rebuilt on every call, so a kind that waits must be passed in changed again. With a display
    // frame sent at 0 ms, a display change seen at 20 ms sets its bit here and moves look_at to 70
    // ms; changes_at then gives 50 ms, when the frame may go.
    s->spaced = 0;
    if (changed == 0) {
        if (now >= s->look_at) s->look_at = NEVER;  // a quiet spell: the worker may sleep
        return 0;
    }
    int32_t send = 0;
    if (changed & FRAME_DISPLAY) {
        if (now >= s->display_at) {
            s->display_at = now + CHANGE_SPACING;
            send |= FRAME_DISPLAY;
        } else {
            s->spaced |= FRAME_DISPLAY;
        }
    }
    if (changed & FRAME_LAMPS) {
        if (now >= s->lamps_at) {
            s->lamps_at = now + CHANGE_SPACING;
            send |= FRAME_LAMPS;
        } else {
            s->spaced |= FRAME_LAMPS;
        }
    }
    s->look_at = now + CHANGE_SPACING;
    return send;
}

bool schedule_changes_idle(const worker_schedule* s)
{
    return changes_at(s) == NEVER;
}
