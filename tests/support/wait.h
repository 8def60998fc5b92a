// Waiting for an event: tests wait for what they expect with a generous
// deadline, never for a fixed time.
#pragma once

#include <functional>

// Milliseconds of a steady clock.
long long now_ms();

// Polls `done` until it holds or `deadline_ms` have passed; whether it held.
bool wait_until(const std::function<bool()>& done, int deadline_ms = 10000);

// Runs `call` on a thread of its own and waits up to `deadline_ms` for it to
// return; whether it did. A call that does not return is freed by `unstick`
// (a call waiting for a pipe's reader: a reader) before its thread is
// joined, so that the test fails rather than hangs. *took_us, when given,
// is how long the call ran, in microseconds.
bool returns_within(const std::function<void()>& call, int deadline_ms,
                    const std::function<void()>& unstick, long long* took_us = nullptr);
