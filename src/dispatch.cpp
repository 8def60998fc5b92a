#include "dispatch.h"

#include <cstring>

#include "fixed_texts.h"
#include "logger.h"
#include "numbers.h"

const char* const event_type[3] = {FIXED_STATE_ONCE, FIXED_STATE_END, FIXED_STATE_BEGIN};

int keyinfo_switch_on(const char* value)
{
    return strcmp(value, "on") == 0 ? 1 : 0;
}

dispatcher::dispatcher(binding_table* table, const config_struct* settings, fixed_commands* fixed,
                       simulator* sim)
    : table_(table), settings_(settings), fixed_(fixed), sim_(sim)
{
    reset();
    index_table();
}

void dispatcher::reset()
{
    in_frame_ = false;
    lazy_pass_used_ = false;
    reload_asked_ = false;
    held_count_ = 0;
    carried_count_ = carried_at_ = 0;
    taken_count_ = taken_at_ = 0;
    held_switches_ = 0;
    frame_number_ = 0;
    memset(pressed_in_, 0, sizeof pressed_in_);
    memset(held_in_, 0, sizeof held_in_);
    memset(loss_held_in_, 0, sizeof loss_held_in_);
    memset(held_presses_in_, 0, sizeof held_presses_in_);
    memset(held_presses_, 0, sizeof held_presses_);
    forget_keys(0, KEYS);
    memset(pressed_order_, 0, sizeof pressed_order_);
    memset(step_at_, 0, sizeof step_at_);
    presses_ = 0;
    given_up_logged_at_ = {};
    chatter_dropped_ = 0;
    chatter_said_at_ = {};
}

// Forgets what keys first to end - 1 said, and the positions of the
// selectors of the same boards (a group's number is in a key's range): a
// board tells its switches again after a load or a loss.
void dispatcher::forget_keys(int32_t first, int32_t end)
{
    for (int32_t k = first; k < end; ++k) {
        key_state_[k] = KEY_STATE_UNKNOWN;
        group_key_[k] = GROUP_UNSETTLED;
        stepped_[k] = false;
    }
    if (first != 0 || end != KEYS) return;
    for (bool& m : group_moved_) m = false;
    moved_count_ = 0;
}

void dispatcher::index_table()
{
    forget_keys(0, KEYS);
    for (int16_t& first : first_of_key_) first = -1;
    int16_t last_of_key[KEYS];
    for (int16_t& last : last_of_key) last = -1;
    for (int32_t i = 0; i < table_->end; ++i) {
        next_of_entry_[i] = -1;
        const int32_t code = table_->entries[i].code;
        // Only a code of a port and key number matches an event's key.
        if (code < 0 || code >= KEYS) continue;
        const int16_t entry = static_cast<int16_t>(i);
        if (last_of_key[code] < 0)
            first_of_key_[code] = entry;
        else
            next_of_entry_[last_of_key[code]] = entry;
        last_of_key[code] = entry;
    }
}

// 32-bit addition that wraps, done on unsigned values so it cannot overflow.
static int32_t wrapping_add(int32_t a, int32_t b)
{
    const uint32_t sum = static_cast<uint32_t>(a) + static_cast<uint32_t>(b);
    if (sum <= static_cast<uint32_t>(INT32_MAX)) return static_cast<int32_t>(sum);
    return -static_cast<int32_t>(~sum) - 1;
}

// Makes sure the entry's references are there, running a resolution pass
// when one is missing and none has run yet. 1 when all are there afterwards.
int dispatcher::references_ready(const key_item* e)
{
    const auto ready = [&]() {
        switch (e->mode) {
        case MODE_COMMAND:
            return e->command_ref != nullptr;
        case MODE_COMMAND_TOGGLE:
            return e->command_ref != nullptr && e->command1_ref != nullptr;
        case MODE_SELECTOR_COMMAND:
            // command_0 may be left out: the contact's own command is enough.
            return e->command1_ref != nullptr;
        default:
            return e->dataref_ref != nullptr;
        }
    };
    if (ready()) return 1;
    if (lazy_pass_used_) return 0;
    lazy_pass_used_ = true;
    reload_datarefs(*sim_, table_, fixed_);
    return ready() ? 1 : 0;
}

// A step lands on a bound and stays there; the step past it wraps to the
// other bound, or stops on it for an entry that stops at its ends. Each of
// `steps` steps is taken so, and the last value written. An element the
// array lacks steps from 0, and the simulator writes nothing of it, as of
// every write to such an element.
void dispatcher::loop_step(const key_item* e, int32_t steps)
{
    const bool stop = e->at_end == AT_END_STOP;
    if (e->type == TYPE_DOUBLE) {
        // Stepped in doubles by the file's numbers: ten steps of 0.1 make 1.
        const double increment = decimal_of_real(e->increment_f);
        const double min = decimal_of_real(e->min_f), max = decimal_of_real(e->max_f);
        double value = 0.0;
        element_get(*sim_, e->dataref_ref, e->index, &value);
        for (int32_t n = 0; n < steps; ++n) {
            value += increment;
            if (increment > 0.0) {
                if (value > max) value = stop ? max : min;
            } else if (value < min) {
                value = stop ? min : max;
            }
        }
        element_set(*sim_, e->dataref_ref, e->index, value);
    } else if (e->type == TYPE_FLOAT) {
        float value = 0.0f;
        element_get(*sim_, e->dataref_ref, e->index, &value);
        for (int32_t n = 0; n < steps; ++n) {
            value += e->increment_f;
            if (e->increment_f > 0.0f) {
                if (value > e->max_f) value = stop ? e->max_f : e->min_f;
            } else if (value < e->min_f) {
                value = stop ? e->min_f : e->max_f;
            }
        }
        element_set(*sim_, e->dataref_ref, e->index, value);
    } else {
        int32_t value = 0;
        element_get(*sim_, e->dataref_ref, e->index, &value);
        for (int32_t n = 0; n < steps; ++n) {
            if (stop) {
                // Summed wide: a loop that stops never wraps at 32 bits either.
                const int64_t sum = int64_t{value} + e->increment_i;
                if (e->increment_i > 0)
                    value = sum > e->max_i ? e->max_i : static_cast<int32_t>(sum);
                else
                    value = sum < e->min_i ? e->min_i : static_cast<int32_t>(sum);
                continue;
            }
            value = wrapping_add(value, e->increment_i);
            if (e->increment_i > 0) {
                if (value > e->max_i) value = e->min_i;
            } else if (value < e->min_i) {
                value = e->max_i;
            }
        }
        element_set(*sim_, e->dataref_ref, e->index, value);
    }
}

// An entry's "0" or "1" value (`which`), written as its type.
void dispatcher::write_value(const key_item* e, int32_t which)
{
    if (e->type == TYPE_DOUBLE)
        element_set(*sim_, e->dataref_ref, e->index,
                    decimal_of_real(which == 0 ? e->value0_f : e->value1_f));
    else if (e->type == TYPE_FLOAT)
        element_set(*sim_, e->dataref_ref, e->index, which == 0 ? e->value0_f : e->value1_f);
    else
        element_set(*sim_, e->dataref_ref, e->index, which == 0 ? e->value0_i : e->value1_i);
}

void dispatcher::mark_group(const key_item* e)
{
    const int32_t group = selector_group_of(e);
    if (group < 0 || group_moved_[group]) return;
    group_moved_[group] = true;
    moved_groups_[moved_count_++] = static_cast<int16_t>(group);
}

// The group's position: its closed contact, the last pressed of them while
// a move has two closed at once; none closed when all are open. A change
// is applied by the entries of the new position: each entry of the closed
// contact writes its "1" value or fires its command_1; with none closed,
// each entry that gives a "0" value or command_0 applies that, and without
// one the group stays where it was.
void dispatcher::settle_group(int32_t group)
{
    int32_t closed = GROUP_OPEN;
    uint32_t closed_at = 0;
    for (int32_t i = 0; i < table_->end; ++i) {
        const key_item* e = &table_->entries[i];
        if (!is_selector(e->mode) || selector_group_of(e) != group) continue;
        const int32_t key = e->code & 0xFFF;
        if (key_state_[key] != KEY_STATE_DOWN) continue;
        // Counted in wrapping presses: the later of two is the one less
        // than half the count's range after the other.
        if (closed == GROUP_OPEN || pressed_order_[key] - closed_at < 0x80000000u) {
            closed = key;
            closed_at = pressed_order_[key];
        }
    }
    if (closed == group_key_[group]) return;
    bool applied = false;
    for (int32_t i = 0; i < table_->end; ++i) {
        key_item* e = &table_->entries[i];
        if (!is_selector(e->mode) || selector_group_of(e) != group) continue;
        const bool dataref = e->mode == MODE_SELECTOR;
        if (closed == GROUP_OPEN) {
            if (dataref ? !entry_gives(e, "0") : e->name[0] == '\0') continue;
        } else if ((e->code & 0xFFF) != closed) {
            continue;
        }
        applied = true;
        if (!references_ready(e)) continue;
        const int32_t state = closed == GROUP_OPEN ? KEY_END : KEY_BEGIN;
        if (!dataref) {
            XPLMCommandRef command = state == KEY_END ? e->command_ref : e->command1_ref;
            if (command != nullptr) sim_->command_once(command);
        }
        else if (e->index < 0)
            continue;
        else
            write_value(e, state == KEY_END ? 0 : 1);
    }
    if (applied || closed != GROUP_OPEN) group_key_[group] = closed;
}

void dispatcher::settle_groups()
{
    for (int32_t i = 0; i < moved_count_; ++i) {
        group_moved_[moved_groups_[i]] = false;
        settle_group(moved_groups_[i]);
    }
    moved_count_ = 0;
}

// `since_step`: for a step, the time since the key's step before it (see
// steps_counted); a press counts as one step.
void dispatcher::apply_entry(key_item* e, int32_t state, bool repeated, uint32_t since_step)
{
    const int32_t steps = state == KEY_ONCE ? steps_counted(e, since_step) : 1;
    switch (e->mode) {
    case MODE_LOOP:
        if (state == KEY_END) return;  // a release steps nothing and resolves nothing
        // A negative index names no element; the simulator is not asked for one.
        if (e->index < 0 || !references_ready(e)) return;
        loop_step(e, steps);
        break;
    case MODE_DATAREF:
        // A switch told again where it stands writes nothing again.
        if (repeated || e->index < 0 || !references_ready(e)) return;
        write_value(e, state == KEY_END ? 0 : 1);
        break;
    case MODE_COMMAND:
        // Every begin is matched by one end: a release ends only what this
        // entry began, and a press while it is begun begins nothing more.
        if (state == KEY_END) {
            if (e->begun_ref == nullptr) return;
            sim_->command_end(e->begun_ref);
            e->begun_ref = nullptr;
            return;
        }
        if (state == KEY_BEGIN && e->begun_ref != nullptr) return;
        if (!references_ready(e)) return;
        if (state == KEY_BEGIN) {
            sim_->command_begin(e->command_ref);
            e->begun_ref = e->command_ref;
        } else {
            for (int32_t n = 0; n < steps; ++n) sim_->command_once(e->command_ref);
        }
        break;
    case MODE_COMMAND_TOGGLE:
        if (repeated || !references_ready(e)) return;
        for (int32_t n = 0; n < steps; ++n)
            sim_->command_once(state == KEY_END ? e->command_ref : e->command1_ref);
        break;
    case MODE_SELECTOR:
    case MODE_SELECTOR_COMMAND:
        // Settled once the frame's events are in, whatever their order.
        if (state != KEY_ONCE) mark_group(e);
        break;
    default:
        break;  // dataref-poll entries feed the panels and ignore keys
    }
}

bool dispatcher::dispatch_key(key_event event, int32_t state)
{
    const int32_t key = key_code_of(event);
    if (!in_frame_) lazy_pass_used_ = false;

    // The event the reload was made for goes on with the new table and
    // settings; any other press or step of the reload key stops here.
    const bool reloaded = reload_asked_;
    reload_asked_ = false;
    if (!reloaded && key == settings_->reload_key_code && state != KEY_END) {
        log_write(FIXED_RELOAD_KEY, key);
        reload_asked_ = true;
        return false;
    }

    if (keyinfo_switch_on(settings_->keyinfo))
        log_key_event(event.port, event.key, event_type[state + 1]);

    uint32_t since_step = UINT32_MAX;
    if (state == KEY_ONCE) {
        if (stepped_[key]) since_step = event.at_ms - step_at_[key];
        step_at_[key] = event.at_ms;
        stepped_[key] = true;
    }
    bool repeated = false;
    if (state != KEY_ONCE) {
        const uint8_t now = state == KEY_BEGIN ? KEY_STATE_DOWN : KEY_STATE_UP;
        repeated = key_state_[key] == now;
        key_state_[key] = now;
        if (now == KEY_STATE_DOWN && !repeated) pressed_order_[key] = ++presses_;
    }

    for (int16_t i = first_of_key_[key]; i >= 0; i = next_of_entry_[i])
        apply_entry(&table_->entries[i], state, repeated, since_step);
    if (!in_frame_) settle_groups();
    return true;
}

void dispatcher::fire_fixed_commands()
{
    if (fixed_->up != nullptr) sim_->command_once(fixed_->up);
    if (fixed_->down != nullptr) sim_->command_once(fixed_->down);
}

bool dispatcher::on_event(key_event event)
{
    if (event.port >= PORT_NUMBERS) return true;  // no worker has such a slot
    switch (event.kind) {
    case KIND_STEP_UP:
    case KIND_STEP_DOWN:
        if (!dispatch_key(event, KEY_ONCE)) return false;
        fire_fixed_commands();
        return true;
    case KIND_RELEASE:
        return dispatch_key(event, KEY_END);
    case KIND_PRESS:
        return dispatch_key(event, KEY_BEGIN);
    default:
        return true;  // other kinds are not key events
    }
}

int dispatcher::end_begun(int32_t port)
{
    int ended = 0;
    for (int32_t i = 0; i < table_->end; ++i) {
        key_item* e = &table_->entries[i];
        if (e->begun_ref == nullptr) continue;
        if (port != EVERY_PORT && ((e->code & 0xFFF) >> 8) != port) continue;
        sim_->command_end(e->begun_ref);
        e->begun_ref = nullptr;
        ++ended;
    }
    return ended;
}

// A loss acts as a release of every key of its port: it comes after the
// port's last key events, so it waits while any of them is held back or was
// pressed in this frame, and the port's later events wait behind it.
void dispatcher::apply_or_hold_loss(key_event event)
{
    const int32_t port = event.port;
    bool wait = loss_held_in_[port] == frame_number_;
    for (int32_t i = 0; i < held_count_ && !wait; ++i)
        wait = held_[i].kind != KIND_VOID && held_[i].port == port;
    for (int32_t key = port << 8; key < (port + 1) << 8 && !wait; ++key)
        wait = pressed_in_[key] == frame_number_;
    if (wait) {
        loss_held_in_[port] = frame_number_;
        held_[held_count_++] = event;
        return;
    }
    // A lost panel's releases never come: its keys' begun commands end here,
    // and what its switches said is forgotten until it tells them again.
    forget_keys(port << 8, (port + 1) << 8);
    const int ended = end_begun(port);
    if (ended != 0) log_write("Port %d was lost: %d held commands ended", port, ended);
}

// Voids the key's oldest held press and the release after it, and finds
// its next held press. The scans only move forward through this frame's
// held-back list, however often a key drops.
void dispatcher::drop_oldest_pair(int32_t key)
{
    int32_t at = oldest_press_at_[key];
    held_[at].kind = KIND_VOID;
    ++chatter_dropped_;
    bool release_found = false;
    int32_t next_press = -1;
    for (++at; at < held_count_; ++at) {
        key_event& e = held_[at];
        if (e.kind == KIND_VOID || e.kind == KIND_PORT_LOST || key_code_of(e) != key) continue;
        if (!release_found && e.kind == KIND_RELEASE) {
            e.kind = KIND_VOID;
            ++chatter_dropped_;
            release_found = true;
        } else if (e.kind == KIND_PRESS) {
            next_press = at;
            break;
        }
    }
    oldest_press_at_[key] = next_press;
    --held_presses_[key];
}

void dispatcher::hold(key_event event)
{
    const int32_t key = key_code_of(event);
    held_in_[key] = frame_number_;
    if (event.kind == KIND_PRESS) {
        if (held_presses_in_[key] != frame_number_) {
            held_presses_in_[key] = frame_number_;
            held_presses_[key] = 0;
        }
        if (held_presses_[key] == KEY_HELD_PRESSES) {
            drop_oldest_pair(key);
            chatter_key_ = event;
        }
        if (held_presses_[key] == 0) oldest_press_at_[key] = held_count_;
        ++held_presses_[key];
    }
    held_[held_count_++] = event;
}

void dispatcher::say_dropped()
{
    if (chatter_dropped_ == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (chatter_said_at_.time_since_epoch().count() != 0 &&
        now - chatter_said_at_ < std::chrono::seconds(1))
        return;
    chatter_said_at_ = now;
    diag_write(
        "port %d key %d chattered faster than the frames take it: %d of its presses and "
        "releases were dropped, its last state kept",
        static_cast<int>(chatter_key_.port), static_cast<int>(chatter_key_.key), chatter_dropped_);
    chatter_dropped_ = 0;
}

// False when the event is the reload key's and waits for the reload. Given
// the same event again it decides alike: what it marks for a press it
// marks again.
bool dispatcher::apply_or_hold(key_event event)
{
    if (event.port >= PORT_NUMBERS || event.kind == KIND_VOID) return true;
    if (event.kind == KIND_PORT_LOST) {
        apply_or_hold_loss(event);
        return true;
    }
    const int32_t key = key_code_of(event);
    if (held_in_[key] == frame_number_ || loss_held_in_[event.port] == frame_number_ ||
        (event.kind == KIND_RELEASE && pressed_in_[key] == frame_number_)) {
        hold(event);
        return true;
    }
    if (event.kind == KIND_PRESS) pressed_in_[key] = frame_number_;
    return on_event(event);
}

// Logs the events that workers gave up on a full ring, at most once a second.
void dispatcher::log_given_up(event_ring* ring)
{
    if (ring->given_up.load(std::memory_order_relaxed) == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (given_up_logged_at_.time_since_epoch().count() != 0 &&
        now - given_up_logged_at_ < std::chrono::seconds(1))
        return;
    given_up_logged_at_ = now;
    const int32_t count = ring->given_up.exchange(0);
    log_write("send_to_sim(): the event ring was full, %d key events given up", count);
    diag_write(
        "%d key presses and steps were given up: the simulator ran no frame for a while and the "
        "event ring was full",
        count);
}

bool dispatcher::frame(event_ring* ring)
{
    in_frame_ = true;
    lazy_pass_used_ = false;
    // 0 never names a frame: the per-key tables start all zero.
    if (++frame_number_ == 0) frame_number_ = 1;
    log_given_up(ring);

    // Every pending event, the held-back ones first, unless the ring has been
    // switched since they were held.
    carried_count_ = held_count_;
    memcpy(carried_, held_, sizeof held_[0] * static_cast<size_t>(carried_count_));
    held_count_ = 0;
    carried_at_ = held_switches_ == ring->switches.load() ? 0 : carried_count_;
    taken_count_ = taken_at_ = 0;
    return go_on(ring);
}

// The frame's events from where it stands. Taking stops while the held-back
// list could not take one more, so none is ever dropped here: what is not
// taken waits in the ring.
bool dispatcher::go_on(event_ring* ring)
{
    for (; carried_at_ < carried_count_; ++carried_at_)
        if (!apply_or_hold(carried_[carried_at_])) {
            settle_groups();
            return true;
        }
    // Taken in batches no larger than the held-back list's room, since each
    // event taken may be held back.
    for (;;) {
        for (; taken_at_ < taken_count_; ++taken_at_)
            if (!apply_or_hold(taken_[taken_at_])) {
                settle_groups();
                return true;
            }
        taken_count_ = ring_take_some(ring, taken_, RING_SLOTS - held_count_);
        taken_at_ = 0;
        if (taken_count_ == 0) break;
    }
    held_switches_ = ring->switches.load();
    settle_groups();
    say_dropped();
    in_frame_ = false;
    return false;
}
