// The event ring between the port workers and the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <thread>
#include <vector>

#include "logger.h"
#include "ring.h"
#include "test_support.h"
#include "wait.h"

namespace {

// The ring carries events; these tests number them, 24 bits to an event.
key_event ev(int32_t n)
{
    key_event e;
    e.port = static_cast<uint8_t>((n >> 16) & 0xFF);
    e.kind = static_cast<uint8_t>((n >> 8) & 0xFF);
    e.key = static_cast<uint8_t>(n & 0xFF);
    return e;
}

// Inverse of ev(): port goes back to bits 16-23, kind to bits 8-15 and key to bits 0-7, so port
// 0x12, kind 0 and key 7 give 0x120007.
int32_t num(key_event e)
{
    return (e.port << 16) | (e.kind << 8) | e.key;
}

// One ring shared by every test here, which is why the fixture brings it back to a known state
// before and after each of them.
event_ring ring;

int put_event(int32_t n)
{
    return ring_put(&ring, ev(n));
}

// Writes `*n` after a successful take and leaves it alone otherwise; tests preset the variable to
// a marker value to check this.
int take_event(int32_t* n)
{
    key_event e;
    if (!ring_take(&ring, &e)) return 0;
    *n = num(e);
    return 1;
}

void switch_on()
{
    ring_on(&ring);
}

void switch_off()
{
    ring_off(&ring);
}

void empty_ring()
{
    ring_create(&ring);
}

// Each test starts with a ring that is created, empty and off, so a test must call switch_on()
// before its first put.
class Ring : public ::testing::Test {
protected:
    void SetUp() override
    {
        switch_off();
        empty_ring();
        // Tests compare this count with exact values, so one left over from an earlier test would
        // make them fail.
        ring.given_up.store(0);
    }
    void TearDown() override
    {
        switch_off();
        empty_ring();
        log_use_setting("");
    }
    // As a member it is built before SetUp() and destroyed after TearDown(), so it covers the ring
    // calls in both.
    scoped_workdir dir_;
};

// Reads both indices without taking a lock, so call it when no other thread is using the ring, as
// after the joins below.
void expect_in_range()
{
    EXPECT_GE(ring.head, 0);
    EXPECT_LT(ring.head, RING_SLOTS);
    EXPECT_GE(ring.tail, 0);
    EXPECT_LT(ring.tail, RING_SLOTS);
}

TEST_F(Ring, HoldsAllButOneSlotInOrderAndRefusesTheNext)
{
    ASSERT_GE(RING_SLOTS - 1, 256);
    switch_on();
    std::vector<int32_t> codes = {0, 0xFFFFFF, 0x10000, 0x7F7F7F};  // any event travels
    while (codes.size() < RING_SLOTS - 1) codes.push_back(static_cast<int32_t>(codes.size()));
    for (int32_t code : codes) EXPECT_EQ(put_event(code), 1);
    // With RING_SLOTS - 1 events stored, one slot is still unused, yet the put is refused; the
    // takes that follow show that the refusal overwrote nothing.
    EXPECT_EQ(put_event(42), 0);
    for (int32_t code : codes) {
        int32_t out = 12345;
        EXPECT_EQ(take_event(&out), 1);
        EXPECT_EQ(out, code);
    }
    int32_t out = 12345;
    EXPECT_EQ(take_event(&out), 0);
    EXPECT_EQ(out, 12345);  // untouched when empty
}

TEST_F(Ring, KeepsOrderAcrossManyLaps)
{
    switch_on();
    int32_t next_in = 0;
    int32_t next_out = 0;
    for (int round = 0; round < 200; ++round) {
        // The two strides make puts and takes differ from round to round: round 0 has 1 and 1,
        // round 1 has 38 and 54, round 2 has 75 and 107. Some rounds therefore try to overfill the
        // ring and others to overdraw it.
        const int puts = 1 + (round * 37) % RING_SLOTS;
        const int takes = 1 + (round * 53) % RING_SLOTS;
        for (int i = 0; i < puts; ++i)
            if (put_event(next_in) == 1) ++next_in;
        for (int i = 0; i < takes; ++i) {
            int32_t out;
            if (take_event(&out) == 1) {
                EXPECT_EQ(out, next_out++);
            }
        }
        expect_in_range();
        // next_in advances on stored puts alone, so the numbers have no gaps and the difference is
        // exactly the number of events pending.
        ASSERT_LE(next_in - next_out, RING_SLOTS - 1);
    }
    // Guards the test itself: the indices must have wrapped many times for the order check to mean
    // anything.
    EXPECT_GT(next_out, 20 * RING_SLOTS);
}

TEST_F(Ring, OffMeansNothingGoesInOrComesOut)
{
    // Created and still off; then switched off; then destroyed.
    for (int phase = 0; phase < 3; ++phase) {
        SCOPED_TRACE(phase);
        if (phase == 1) {
            switch_on();
            ASSERT_EQ(put_event(7), 1);
            switch_off();
        }
        if (phase == 2) {
            switch_on();
            ASSERT_EQ(put_event(7), 1);
            ring_destroy(&ring);
        }
        EXPECT_EQ(ring.on.load(), 0);
        EXPECT_EQ(put_event(1), 0);
        int32_t out = 99;
        EXPECT_EQ(take_event(&out), 0);
        EXPECT_EQ(out, 99);
        switch_on();  // whatever was pending, or put while off, is gone
        EXPECT_EQ(take_event(&out), 0);
        switch_off();
        // Phase 2 destroyed the ring, so it is created again; for the other phases this gives the
        // next one a fresh start.
        empty_ring();
    }
}

TEST_F(Ring, SwitchingOnDiscardsPending)
{
    switch_on();
    put_event(1);
    put_event(2);
    // Switched on again with no switch-off between: events 1 and 2 must go all the same, so that 3
    // is the first one out.
    switch_on();
    int32_t out;
    EXPECT_EQ(take_event(&out), 0);
    EXPECT_EQ(put_event(3), 1);
    EXPECT_EQ(take_event(&out), 1);
    EXPECT_EQ(out, 3);
}

TEST_F(Ring, DestroyLogs)
{
    log_use_setting("on");
    ring_destroy(&ring);
    // A fixed text.
    EXPECT_NE(read_file(LOG_FILE_PATH).find("Mutex semaphore handle closed\n"), std::string::npos);
}

constexpr int PRODUCERS = 8;

// Waits until every producer is ready, so that they start putting together.
void start_together(std::atomic<int>& ready)
{
    ready.fetch_add(1);
    while (ready.load() < PRODUCERS) std::this_thread::yield();
}

// The putters make about twice as many attempts as there are slots while nobody takes. Two threads
// claiming the same slot would show as a wrong stored count or as too few events to take.
TEST_F(Ring, EightPuttersIntoAFullRingStoreExactlyWhatFits)
{
    switch_on();
    std::atomic<int> ready{0};
    std::atomic<int> stored{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < PRODUCERS; ++t) {
        threads.emplace_back([&, t] {
            start_together(ready);
            // put_event() returns 1 or 0, so adding up its results counts the events stored.
            for (int i = 0; i < RING_SLOTS / 4; ++i) stored.fetch_add(put_event(t));
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(stored.load(), RING_SLOTS - 1);
    int32_t out;
    for (int i = 0; i < RING_SLOTS - 1; ++i) {
        EXPECT_EQ(take_event(&out), 1);
        EXPECT_GE(out, 0);
        EXPECT_LT(out, PRODUCERS);
    }
    EXPECT_EQ(take_event(&out), 0);
}

TEST_F(Ring, EightPuttersAndOneTakerLoseNothingStored)
{
    switch_on();
    constexpr int PER_PRODUCER = 20000;
    std::atomic<int> ready{0};
    std::atomic<int> finished{0};
    std::atomic<int> stored[PRODUCERS] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < PRODUCERS; ++t) {
        threads.emplace_back([&, t] {
            start_together(ready);
            // The producer goes into the port byte and its counter into the lower 16 bits, which
            // 20000 fits: producer 3's sixth event is 0x30005.
            for (int i = 0; i < PER_PRODUCER; ++i) stored[t].fetch_add(put_event((t << 16) | i));
            finished.fetch_add(1);
        });
    }

    // Each producer's codes arrive in the order it put them, none twice.
    int32_t last[PRODUCERS];
    for (int32_t& l : last) l = -1;
    int delivered[PRODUCERS] = {};
    bool in_order = true;
    for (;;) {
        // Must be read before the take. Read after an empty take, it could turn true for a
        // producer that stored its last event in between, and the loop would end with that event
        // still in the ring.
        const bool all_finished = finished.load() == PRODUCERS;
        int32_t code;
        if (take_event(&code) == 1) {
            const int t = code >> 16;
            ASSERT_GE(t, 0);
            ASSERT_LT(t, PRODUCERS);
            // Strictly greater rules out repeats as well as reordering, while gaps are allowed
            // because a put on a full ring is refused. Starting from -1 lets counter 0 pass.
            in_order = in_order && (code & 0xFFFF) > last[t];
            last[t] = code & 0xFFFF;
            ++delivered[t];
        } else if (all_finished) {
            break;  // finished before this empty take: nothing more can come
        }
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_TRUE(in_order);
    for (int t = 0; t < PRODUCERS; ++t) EXPECT_EQ(delivered[t], stored[t].load()) << t;
    expect_in_range();
}

}  // namespace

namespace {

// A worker's run flag, up.
struct running_worker {
    std::atomic<int32_t> running{1};
};

// Passes the address of the flag on, so `w` must outlive the call; the tests join their worker
// thread before `w` goes out of scope.
int put_event_waiting(int32_t n, const running_worker* w)
{
    return ring_put_waiting(&ring, ev(n), &w->running);
}

// Needs a ring that is on and empty. It uses the plain put, which fills the reserve too, and
// leaves events numbered from 0 upwards.
void fill_ring()
{
    for (int i = 0; i < RING_SLOTS - 1; ++i) ASSERT_EQ(put_event(i), 1);
}

constexpr int32_t RELEASE = KIND_RELEASE << 8;  // as ev() numbers events: kind in bits 8-15
constexpr int32_t LOSS = KIND_PORT_LOST << 8;
constexpr int32_t PRESS = KIND_PRESS << 8;
constexpr int32_t STEP = KIND_STEP_UP << 8;

int32_t pending()
{
    std::lock_guard<std::mutex> lock(ring.guard);
    return (ring.head - ring.tail + RING_SLOTS) % RING_SLOTS;
}

// Puts event `n` as a worker does; 1 when it was stored, 0 when the ring had
// no room for it. A put without room waits (a press or a step for a second
// at most, then it is given up): the wait is seen, the worker counted among
// the waiters while it has let go of the guard, and ended by stopping the
// worker, so that the put never hangs the test.
int put_or_see_wait(int32_t n)
{
    running_worker w;
    std::atomic<int> result{-1};
    std::thread worker([&] { result.store(put_event_waiting(n, &w)); });
    const bool seen = wait_until([&] {
        if (result.load() != -1) return true;
        std::lock_guard<std::mutex> lock(ring.guard);
        return ring.waiters > 0;
    });
    w.running.store(0);
    worker.join();
    EXPECT_TRUE(seen) << "the put neither returned nor waited";
    return result.load();
}

// Fills the ring with plain puts, which no reserve holds back, until
// `count` events are pending.
void fill_to(int32_t count)
{
    while (pending() < count) ASSERT_EQ(put_event(pending() & 0xFF), 1);
}

TEST_F(Ring, WorkerWaitsForRoomOnAFullRing)
{
    switch_on();
    fill_ring();
    running_worker w;
    std::atomic<int> result{-1};
    std::thread worker([&] { result.store(put_event_waiting(0x120000 | RELEASE | 7, &w)); });
    int32_t out;
    const int took = take_event(&out);  // room for one
    const bool went = wait_until([&] { return result.load() != -1; });
    w.running.store(0);  // a put that still waits gives up now, so the test ends
    worker.join();
    ASSERT_EQ(took, 1);
    EXPECT_TRUE(went) << "the release still waits with room for it";
    EXPECT_EQ(result.load(), 1);
    for (int i = 1; i < RING_SLOTS - 1; ++i) ASSERT_EQ(take_event(&out), 1);
    ASSERT_EQ(take_event(&out), 1);
    EXPECT_EQ(out, 0x120000 | RELEASE | 7);  // behind the others
    EXPECT_EQ(ring.given_up.load(), 0);
}

TEST_F(Ring, WorkerLeavesTheWaitWhenToldToStopOrTheRingGoesOff)
{
    for (int how = 0; how < 2; ++how) {
        SCOPED_TRACE(how);
        switch_on();
        fill_ring();
        running_worker w;
        std::atomic<int> result{-1};
        std::thread worker([&] { result.store(put_event_waiting(1, &w)); });
        // Nothing is taken from the ring in either case, so the stop flag or the switch-off has to
        // end the wait.
        if (how == 0)
            w.running.store(0);
        else
            switch_off();
        worker.join();
        EXPECT_EQ(result.load(), 0);
        EXPECT_EQ(ring.given_up.load(), 0);  // lost as any event of a stopped link, not given up
        switch_off();
    }
}

// Presses and steps leave the reserve to the ends: a release and a loss
// find room where a press is given up, and are never given up themselves.
TEST_F(Ring, EndsFindRoomWherePressesAreGivenUp)
{
    switch_on();
    running_worker w;
    int stored = 0;
    while (put_event_waiting(PRESS | (stored & 0xFF), &w) == 1) ++stored;
    EXPECT_EQ(stored, RING_SLOTS - 1 - RING_RESERVE);
    EXPECT_EQ(ring.given_up.exchange(0), 1);
    for (int i = 0; i < RING_RESERVE - 1; ++i)
        ASSERT_EQ(put_event_waiting((i % 2 == 0 ? RELEASE : LOSS) | (i & 0xFF), &w), 1);
    ASSERT_EQ(put_or_see_wait(LOSS | 0x41), 1);  // the reserve's last slot
    EXPECT_EQ(ring.given_up.load(), 0);

    // Full now: a release waits for room, past the second a press waits.
    std::atomic<int> result{-1};
    std::thread worker([&] { result.store(put_event_waiting(RELEASE | 0x42, &w)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(result.load(), -1) << "the release was given up";
    int32_t out;
    const int took = take_event(&out);
    const bool went = wait_until([&] { return result.load() != -1; });
    w.running.store(0);
    worker.join();
    ASSERT_EQ(took, 1);
    EXPECT_TRUE(went) << "the release still waits with room for it";
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(ring.given_up.load(), 0);
}

// The reserve's edges, slot by slot: a press or a step finds room up to the
// reserve and not in it; a release or a loss finds room up to the one slot
// that always stays free.
TEST_F(Ring, PressesStopAtTheReserveAndEndsAtTheLastFreeSlot)
{
    switch_on();
    const int32_t press_room = RING_SLOTS - 1 - RING_RESERVE;
    fill_to(press_room - 1);
    EXPECT_EQ(put_or_see_wait(PRESS | 1), 1);
    EXPECT_EQ(pending(), press_room);
    EXPECT_EQ(put_or_see_wait(PRESS | 2), 0);
    EXPECT_EQ(put_or_see_wait(STEP | 3), 0);
    EXPECT_EQ(put_or_see_wait(RELEASE | 4), 1);
    int32_t out;
    ASSERT_EQ(take_event(&out), 1);
    ASSERT_EQ(take_event(&out), 1);
    EXPECT_EQ(put_or_see_wait(STEP | 5), 1);  // room again below the reserve

    fill_to(RING_SLOTS - 2);
    EXPECT_EQ(put_or_see_wait(RELEASE | 6), 1);
    EXPECT_EQ(pending(), RING_SLOTS - 1);
    EXPECT_EQ(put_or_see_wait(LOSS | 7), 0);
    EXPECT_EQ(put_or_see_wait(RELEASE | 8), 0);
    EXPECT_EQ(pending(), RING_SLOTS - 1);
    ASSERT_EQ(take_event(&out), 1);
    EXPECT_EQ(put_or_see_wait(LOSS | 9), 1);

    // The ends came out last, in order, behind everything before them.
    int32_t last = -1, before_last = -1;
    while (take_event(&out) == 1) {
        before_last = last;
        last = out;
    }
    EXPECT_EQ(before_last, RELEASE | 6);
    EXPECT_EQ(last, LOSS | 9);
}

TEST_F(Ring, WorkerGivesUpOnARingThatStaysFullAndCountsIt)
{
    switch_on();
    fill_ring();
    running_worker w;
    // The flag stays up, the ring stays on and no one takes, so this call returns by giving up,
    // after its full wait.
    EXPECT_EQ(put_event_waiting(1, &w), 0);
    EXPECT_EQ(ring.given_up.exchange(0), 1);
    int32_t out;
    ASSERT_EQ(take_event(&out), 1);
    EXPECT_EQ(out, 0);  // the pending events stay
}

}  // namespace
