#include "panel_inputs.h"

void debouncer::start(bool now_active)
{
    active = now_active ? 1 : 0;
    pending = 0;
    since = 0;
}

int8_t debouncer::update(bool reading, uint16_t now_ms, uint16_t hold_ms)
{
    if ((reading ? 1 : 0) == active) {
        pending = 0;
        return 0;
    }
    if (!pending) {
        pending = 1;
        since = now_ms;
        return 0;
    }
    // Unsigned difference: right across the clock's wrap.
    if (static_cast<uint16_t>(now_ms - since) < hold_ms) return 0;
    pending = 0;
    active = reading ? 1 : 0;
    return active ? 1 : -1;
}

void quadrature::start(uint8_t ab)
{
    last = ab & 3;
    travel = 0;
}

int8_t quadrature::update(uint8_t ab, uint8_t changes_per_detent)
{
    // Up: 00 -> 10 -> 11 -> 01 -> 00, indexed by the old and the new reading.
    static const int8_t DIRECTION[16] = {
        0,  -1, 1,  0,   // from 00
        1,  0,  0,  -1,  // from 01
        -1, 0,  0,  1,   // from 10
        0,  1,  -1, 0,   // from 11
    };
    ab &= 3;
    if (ab == last) return 0;
    // A reading that changed both contacts (a change missed between two
    // passes) tells no direction, but may still end at a resting state.
    travel = static_cast<int8_t>(travel + DIRECTION[(last << 2) | ab]);
    last = ab;
    const bool resting = changes_per_detent <= 1 || ab == 3 || (changes_per_detent == 2 && ab == 0);
    if (!resting) return 0;
    // At least half a detent one way: a missed change still counts.
    const int8_t needed = static_cast<int8_t>((changes_per_detent + 1) / 2);
    const int8_t moved = travel;
    travel = 0;
    if (moved >= needed) return 1;
    if (moved <= -needed) return -1;
    return 0;
}

void step_queue::add(int8_t step)
{
    if (step == 0) return;
    // Turned back while the run before is still being sent: it waits its
    // turn, unless one already does.
    if (earlier == 0 && latest != 0 && (latest > 0) != (step > 0)) {
        earlier = latest;
        latest = 0;
    }
    if (step > 0 && latest < INT16_MAX) latest = static_cast<int16_t>(latest + 1);
    if (step < 0 && latest > -INT16_MAX) latest = static_cast<int16_t>(latest - 1);
}

int8_t step_queue::take()
{
    int16_t& run = earlier != 0 ? earlier : latest;
    if (run == 0) return 0;
    const int8_t step = run > 0 ? 1 : -1;
    run = static_cast<int16_t>(run - step);
    return step;
}

int16_t analog_filter::update(uint16_t reading, uint16_t top, uint8_t hysteresis)
{
    if (reading > top) reading = top;
    sum = static_cast<uint16_t>(sum + reading);
    if (++count < ANALOG_SAMPLES) return -1;
    const uint16_t mean = static_cast<uint16_t>((sum + ANALOG_SAMPLES / 2) / ANALOG_SAMPLES);
    sum = 0;
    count = 0;
    const uint16_t distance = mean > sent ? mean - sent : sent - mean;
    const bool at_end = (mean == 0 || mean == top) && mean != sent;
    if (known && distance < hysteresis && !at_end) return -1;
    known = 1;
    sent = mean;
    return static_cast<int16_t>(mean);
}
