#include "ring.h"

#include <chrono>

#include "fixed_texts.h"
#include "logger.h"

constexpr auto RING_WAIT_SLICE = std::chrono::milliseconds(10);
constexpr auto RING_WAIT_LONGEST = std::chrono::seconds(1);

static void discard_pending(event_ring* ring)
{
    ring->tail = ring->head;
    ring->switches.fetch_add(1);
}

// Stores the event if fewer than `limit` are pending; the guard is held.
static int put_locked(event_ring* ring, key_event event, int32_t limit)
{
    const int32_t pending = (ring->head - ring->tail + RING_SLOTS) % RING_SLOTS;
    if (pending >= limit) return 0;  // full: the pending events stay
    ring->slots[ring->head] = event;
    ring->head = (ring->head + 1) % RING_SLOTS;
    return 1;
}

// An event that ends what a press began.
static bool is_end(key_event event)
{
    return event.kind == KIND_RELEASE || event.kind == KIND_PORT_LOST;
}

void ring_create(event_ring* ring)
{
    std::lock_guard<std::mutex> lock(ring->guard);
    ring->head = 0;
    ring->tail = 0;
    for (key_event& slot : ring->slots) slot = key_event{};
}

int ring_put(event_ring* ring, key_event event)
{
    if (ring->on.load() == 0) return 0;
    std::lock_guard<std::mutex> lock(ring->guard);
    return put_locked(ring, event, RING_SLOTS - 1);
}

int ring_put_waiting(event_ring* ring, key_event event, const std::atomic<int32_t>* running)
{
    if (ring->on.load() == 0) return 0;
    const bool end = is_end(event);
    const int32_t limit = end ? RING_SLOTS - 1 : RING_SLOTS - 1 - RING_RESERVE;
    const auto give_up_at = std::chrono::steady_clock::now() + RING_WAIT_LONGEST;
    std::unique_lock<std::mutex> lock(ring->guard);
    ++ring->waiters;
    int stored = 0;
    // Tested under the guard on every round: once the ring is off or the
    // worker told to stop, the event is lost, as any event put while the ring
    // is off.
    while (ring->on.load() != 0 && running->load() != 0) {
        stored = put_locked(ring, event, limit);
        if (stored) break;
        if (!end && std::chrono::steady_clock::now() >= give_up_at) {
            ring->given_up.fetch_add(1);
            break;
        }
        ring->space.wait_for(lock, RING_WAIT_SLICE);
    }
    --ring->waiters;
    return stored;
}

int ring_take(event_ring* ring, key_event* event)
{
    if (ring->on.load() == 0) return 0;
    std::lock_guard<std::mutex> lock(ring->guard);
    if (ring->tail == ring->head) return 0;
    *event = ring->slots[ring->tail];
    ring->tail = (ring->tail + 1) % RING_SLOTS;
    if (ring->waiters > 0) ring->space.notify_all();
    return 1;
}

int ring_take_some(event_ring* ring, key_event* events, int most)
{
    if (ring->on.load() == 0 || most <= 0) return 0;
    std::lock_guard<std::mutex> lock(ring->guard);
    int taken = 0;
    while (taken < most && ring->tail != ring->head) {
        events[taken++] = ring->slots[ring->tail];
        ring->tail = (ring->tail + 1) % RING_SLOTS;
    }
    // One wake for the whole take: workers waiting for room look again.
    if (taken > 0 && ring->waiters > 0) ring->space.notify_all();
    return taken;
}

void ring_on(event_ring* ring)
{
    std::lock_guard<std::mutex> lock(ring->guard);
    discard_pending(ring);
    ring->on.store(1);
}

void ring_off(event_ring* ring)
{
    std::lock_guard<std::mutex> lock(ring->guard);
    ring->on.store(0);
    discard_pending(ring);
}

void ring_destroy(event_ring* ring)
{
    {
        std::lock_guard<std::mutex> lock(ring->guard);
        ring->on.store(0);
        discard_pending(ring);
    }
    log_write(FIXED_RING_DESTROYED);
}
