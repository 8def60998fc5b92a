/*
 * Bounds how long a test can wait, on a steady clock that changes to the system time do not move.
 * wait_until polls a condition; returns_within runs a call on the caller's own thread while a
 * second thread watches the time. The two threads share done and late, guarded by one mutex.
 */
#include "wait.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

long long now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool wait_until(const std::function<bool()>& done, int deadline_ms)
{
    const long long end = now_ms() + deadline_ms;
    while (!done()) {
        // Checked after done(), so the condition is tested at least once even with a deadline of
        // 0.
        if (now_ms() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool returns_within(const std::function<void()>& call, int deadline_ms,
                    const std::function<void()>& unstick, long long* took_us)
{
    // The call runs on this thread (the simulator's calls belong to the main
    // thread); a watchdog frees it when it is late.
    std::mutex guard;
    std::condition_variable returned;
    bool done = false, late = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(guard);
        // The predicate covers a call that returns before this wait begins, when the notification
        // has already gone by.
        if (returned.wait_for(lock, std::chrono::milliseconds(deadline_ms), [&] { return done; }))
            return;
        late = true;
        // Released while unstick runs, so that the freed call can return and set done below
        // without waiting for unstick to finish.
        lock.unlock();
        unstick();
        lock.lock();
        // The caller's thread cannot be abandoned in mid-call, so after ten more seconds the whole
        // program is ended.
        if (!returned.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) {
            fprintf(stderr, "returns_within: the call is still stuck after being freed\n");
            std::abort();
        }
    });
    const auto start = std::chrono::steady_clock::now();
    call();
    const auto took = std::chrono::steady_clock::now() - start;
    {
        std::lock_guard<std::mutex> lock(guard);
        done = true;
    }
    returned.notify_one();
    watchdog.join();
    if (took_us != nullptr)
        *took_us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    // The join has ended the watchdog, so late can be read without the lock.
    return !late;
}
