// A worker's schedule, played with given times: no clock, no port.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "schedule.h"
#include "wire.h"

namespace {

const worker_time T0 = worker_time{} + std::chrono::hours(1);

worker_time at_ms(int ms)
{
    return T0 + std::chrono::milliseconds(ms);
}

// Milliseconds after T0, for the messages; -1 for NEVER.
long long ms_of(worker_time t)
{
    if (t == NEVER) return -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - T0).count();
}

TEST(Schedule, NextIsTheEarliestPendingDeadline)
{
    const struct {
        const char* what;
        void (*pending)(worker_schedule* s);
        int next_ms;  // -1: NEVER
    } cases[] = {
        {"nothing pending", [](worker_schedule*) {}, -1},
        {"the periodic update", [](worker_schedule* s) { s->update_at = at_ms(100); }, 100},
        {"the look after a change",
         [](worker_schedule* s) {
             s->update_at = at_ms(100);
             s->look_at = at_ms(40);
         },
         40},
        {"a display change waiting for its spacing",
         [](worker_schedule* s) {
             s->update_at = at_ms(100);
             s->look_at = at_ms(50);
             s->display_at = at_ms(20);
             s->lamps_at = at_ms(10);
             s->spaced = FRAME_DISPLAY;
         },
         20},
        {"lamps waiting",
         [](worker_schedule* s) {
             s->update_at = at_ms(100);
             s->look_at = at_ms(50);
             s->display_at = at_ms(10);
             s->lamps_at = at_ms(30);
             s->spaced = FRAME_LAMPS;
         },
         30},
        // A kind that went already waits for nothing: its time counts only
        // while a change of it waits.
        {"the spacing of kinds that wait for nothing",
         [](worker_schedule* s) {
             s->update_at = at_ms(100);
             s->look_at = at_ms(50);
             s->display_at = at_ms(5);
             s->lamps_at = at_ms(5);
         },
         50},
        {"a refresh request waiting",
         [](worker_schedule* s) {
             s->update_at = at_ms(100);
             s->refresh_until = at_ms(70);
         },
         70},
        {"malformed frames to tell",
         [](worker_schedule* s) {
             s->update_at = at_ms(100);
             s->malformed_at = at_ms(60);
         },
         60},
        {"a closed port's next try", [](worker_schedule* s) { s->retry_at = at_ms(1000); }, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        worker_schedule s;
        c.pending(&s);
        EXPECT_EQ(ms_of(schedule_next(&s)), c.next_ms);
    }
}

// Each kind of change frame goes at most once per 50 ms, however often the
// worker looks (a panel that sends makes it look at each byte); after a
// change it looks by itself for 50 ms more, and only a quiet look after
// that lets it sleep until the main thread wakes it.
TEST(Schedule, ChangeFramesAreSpacedPerKind)
{
    const struct {
        int now_ms;
        int32_t changed;
        int32_t sent;
        int next_ms;  // -1: NEVER
    } looks[] = {
        {0, FRAME_DISPLAY | FRAME_LAMPS, FRAME_DISPLAY | FRAME_LAMPS, 50},
        {10, FRAME_DISPLAY, 0, 50},
        {49, FRAME_DISPLAY, 0, 50},
        {50, FRAME_DISPLAY, FRAME_DISPLAY, 100},
        {60, FRAME_LAMPS, FRAME_LAMPS, 110},
        {70, FRAME_DISPLAY | FRAME_LAMPS, 0, 100},
        {100, FRAME_DISPLAY | FRAME_LAMPS, FRAME_DISPLAY, 110},
        {110, FRAME_LAMPS, FRAME_LAMPS, 160},
        {130, 0, 0, 160},
        {160, 0, 0, -1},
        {900, FRAME_DISPLAY, FRAME_DISPLAY, 950},
    };
    worker_schedule s;
    for (const auto& l : looks) {
        SCOPED_TRACE("at " + std::to_string(l.now_ms) + " ms");
        EXPECT_EQ(schedule_changes(&s, at_ms(l.now_ms), l.changed), l.sent);
        EXPECT_EQ(ms_of(schedule_next(&s)), l.next_ms);
        EXPECT_EQ(schedule_changes_idle(&s), l.next_ms == -1);
    }
}

TEST(Schedule, RefreshRequestWaitsForLivePayloadsHalfASecondAtMost)
{
    worker_schedule s;
    EXPECT_TRUE(schedule_refresh_requested(&s, at_ms(0), true));  // live: answered at once
    s.update_at = NEVER;  // leaves only the request's own deadline
    EXPECT_EQ(schedule_next(&s), NEVER);

    EXPECT_FALSE(schedule_refresh_requested(&s, at_ms(0), false));
    EXPECT_FALSE(schedule_refresh_requested(&s, at_ms(100), false));  // the first one's time holds
    EXPECT_EQ(ms_of(schedule_next(&s)), 500);
    EXPECT_FALSE(schedule_refresh_due(&s, at_ms(200), false));
    EXPECT_TRUE(schedule_refresh_due(&s, at_ms(300), true));  // live now
    EXPECT_EQ(ms_of(schedule_next(&s)), 2100);  // only the periodic update, from the last request
    EXPECT_FALSE(schedule_refresh_due(&s, at_ms(301), true));  // answered once

    EXPECT_FALSE(schedule_refresh_requested(&s, at_ms(1000), false));
    EXPECT_FALSE(schedule_refresh_due(&s, at_ms(1499), false));
    EXPECT_TRUE(schedule_refresh_due(&s, at_ms(1500), false));  // waited long enough
}

// A closed port waits for its next try only: what the open port had pending
// goes, and the open port starts with its first periodic update pending.
TEST(Schedule, OpenAndClosedPortsKeepTheirOwnDeadlines)
{
    worker_schedule s;
    schedule_open(&s, at_ms(0));
    EXPECT_EQ(ms_of(schedule_next(&s)), 500);
    schedule_changes(&s, at_ms(10), FRAME_DISPLAY);
    schedule_changes(&s, at_ms(20), FRAME_DISPLAY);
    schedule_refresh_requested(&s, at_ms(20), false);
    EXPECT_EQ(ms_of(schedule_next(&s)), 60);

    schedule_close(&s, at_ms(30), RETRY_PACE);
    EXPECT_EQ(ms_of(schedule_next(&s)), 1030);
    EXPECT_TRUE(schedule_changes_idle(&s));
    EXPECT_FALSE(schedule_refresh_due(&s, at_ms(2000), false));

    schedule_open(&s, at_ms(1030));
    EXPECT_EQ(ms_of(schedule_next(&s)), 1530);
}

// Malformed frames are told at once, then at most once a second however
// many come; a close leaves nothing pending.
TEST(Schedule, MalformedFramesAreToldOnceASecondAtMost)
{
    worker_schedule s;
    schedule_malformed(&s, at_ms(0));
    EXPECT_EQ(ms_of(s.malformed_at), 0);
    EXPECT_TRUE(schedule_malformed_due(&s, at_ms(0)));
    EXPECT_EQ(s.malformed_at, NEVER);
    schedule_malformed(&s, at_ms(10));
    schedule_malformed(&s, at_ms(20));
    EXPECT_EQ(ms_of(s.malformed_at), 1000);
    EXPECT_FALSE(schedule_malformed_due(&s, at_ms(999)));
    EXPECT_TRUE(schedule_malformed_due(&s, at_ms(1000)));
    schedule_malformed(&s, at_ms(5000));  // long after: at once
    EXPECT_EQ(ms_of(s.malformed_at), 5000);
    schedule_close(&s, at_ms(5001), RETRY_PACE);
    EXPECT_EQ(ms_of(schedule_next(&s)), 6001);
}

// The periodic update by the clock: half a second after the open, then every
// two seconds; a request restarts the count; a late look sends one update.
TEST(Schedule, PeriodicUpdatesComeByTheClock)
{
    const struct {
        const char* what;
        int now_ms;
        bool due;
        int next_ms;
    } looks[] = {
        {"before the first", 499, false, 500},
        {"the first", 500, true, 2500},
        {"between", 2000, false, 2500},
        {"the second", 2500, true, 4500},
        {"late by more than a pace", 9000, true, 11000},
        {"the missed ones are not made up", 9001, false, 11000},
    };
    worker_schedule s;
    schedule_open(&s, at_ms(0));
    for (const auto& l : looks) {
        SCOPED_TRACE(l.what);
        EXPECT_EQ(schedule_update_due(&s, at_ms(l.now_ms)), l.due);
        EXPECT_EQ(ms_of(schedule_next(&s)), l.next_ms);
    }
    schedule_refresh_requested(&s, at_ms(10000), true);
    EXPECT_EQ(ms_of(schedule_next(&s)), 12000);
}

}  // namespace
