// Waiting for an event: tests wait for what they expect with a generous
// deadline, never for a fixed time.
#pragma once

#include <functional>

// Milliseconds of a steady clock.
long long now_ms();

// Polls `done` until it holds or `deadline_ms` have passed; whether it held.
bool wait_until(const std::function<bool()>& done, int deadline_ms = 10000);
