// The event ring: key events from the port workers to the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// What a panel's key frame says, parsed once by its worker, or that the
// worker lost its panel.
struct key_event {
    uint8_t port;  // worker slot 0-7
    uint8_t key;   // key number 0-255
    uint8_t kind;  // the frame's first digit 0-15 (KIND_*), or KIND_PORT_LOST
    // When the frame reached its worker, in wrapping milliseconds of the
    // steady clock: how fast a knob turns is told by these, not by the
    // frames that take the events, which a stall bunches up.
    uint32_t at_ms = 0;
};

// A steady clock's time as key_event::at_ms counts it.
inline uint32_t event_ms(std::chrono::steady_clock::time_point t)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
    return static_cast<uint32_t>(static_cast<uint64_t>(ms.count()));
}

// Event kinds a key frame carries; the other digits are no key events.
enum : uint8_t {
    KIND_STEP_UP = 1,  // encoder steps: the key acts once
    KIND_STEP_DOWN = 2,
    KIND_RELEASE = 4,
    KIND_PRESS = 8,
    // Put by a worker whose panel was lost: the keys that panel held can no
    // longer be released by it. No key frame makes it.
    KIND_PORT_LOST = 16,
};

// The number binding entries and the reload key give a key: port * 256 + key number.
inline int32_t key_code_of(const key_event& e)
{
    return e.port * 256 + e.key;
}

// One slot always stays free: 4095 pending events at most, far more than
// eight panels send between two frames, and enough that a frame after a
// long stall takes a panel's backlog in a few gulps.
constexpr int RING_SLOTS = 4096;

// Slots that only the ends of key presses may take: releases and a lost
// panel's loss. Presses and steps stop short of them, so a command begun is
// ended however long the main thread runs no frame.
constexpr int RING_RESERVE = 512;

// Workers put, the main thread takes. `guard` is held for a few steps only;
// `on` is tested before it, so a switched-off ring costs nothing.
struct event_ring {
    std::mutex guard;               // head, tail, slots, waiters, and every write of `on`
    std::condition_variable space;  // a take made room
    int32_t head = 0;               // next slot to write
    int32_t tail = 0;               // next slot to read
    int32_t waiters = 0;            // workers waiting for room
    key_event slots[RING_SLOTS] = {};
    std::atomic<int32_t> on{0};
    // Goes up each time the ring is switched and its pending events
    // discarded, so the main thread can tell events it held back from an
    // earlier on period.
    std::atomic<uint32_t> switches{0};
    // Events that a worker gave up because the ring stayed full; the frame
    // logs and clears the count, at most once a second.
    std::atomic<int32_t> given_up{0};
};

void ring_create(event_ring* ring);
// 1 stored; 0 refused (the ring is off or full).
int ring_put(event_ring* ring, key_event event);
// ring_put for a worker: while the ring has no room, waits for the main
// thread to make room, in short slices that watch `running`. A press or a
// step finds no room in the reserve, and is given up (counted in given_up)
// after about a second without room; a release or a loss takes the reserve
// too and is never given up. 1 stored; 0 refused (ring off, worker
// stopping, or a press or step given up).
int ring_put_waiting(event_ring* ring, key_event event, const std::atomic<int32_t>* running);
// 1 and the oldest event in *event; 0 when the ring is off or empty.
int ring_take(event_ring* ring, key_event* event);
// Up to `most` of the oldest events into `events`, oldest first, in one
// take; how many (0 when the ring is off or empty).
int ring_take_some(event_ring* ring, key_event* events, int most);
void ring_on(event_ring* ring);   // discards what is pending, then carries events
void ring_off(event_ring* ring);  // stops carrying events and drops what it holds
void ring_destroy(event_ring* ring);
