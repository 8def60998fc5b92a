// Dispatch: key events applied to their bindings, on the main thread. It
// pairs every command begun with one end, holds a key's release back to the
// frame after its press, and ends what a lost panel or a replaced table held.
// It never reloads: at the reload key it stops, so that its caller reloads
// first (core.h), and then goes on with the new table.
#pragma once

#include <chrono>
#include <cstdint>

#include "config.h"
#include "resolve.h"
#include "ring.h"
#include "simulator.h"

enum { KEY_ONCE = -1, KEY_END = 0, KEY_BEGIN = 1 };

extern const char* const event_type[3];  // indexed by key state + 1

// 1 for the value of the setting `keyinfo` that logs every key event: "on".
int keyinfo_switch_on(const char* value);

constexpr int32_t EVERY_PORT = -1;

// Presses one key may have held back at once. A key that chatters faster
// than the frames take its presses and releases would otherwise pile up its
// pairs without end; past its share its oldest held pair is dropped.
constexpr int32_t KEY_HELD_PRESSES = 8;

// Marks a held-back event that was dropped; it is passed over.
constexpr uint8_t KIND_VOID = 0xFF;

class dispatcher {
public:
    // Its own resolution passes resolve `table` and `fixed`.
    dispatcher(binding_table* table, const config_struct* settings, fixed_commands* fixed,
               simulator* sim);

    // Indexes the table's entries by key, in table order; after every load.
    void index_table();
    // Forgets every key's history; the events held back go with it.
    void reset();

    // A press or step of the reload key stops the dispatch before anything
    // of it is applied: the event is still pending, its log line written. The
    // caller reloads (the table replaced and index_table run), then goes on,
    // and the event is dispatched on the new table, whatever key the new
    // settings make the reload key.

    // One frame: the events held back last frame, then every event in the
    // ring, each applied now or held back to the next frame. Returns true
    // when it stopped at the reload key; go_on then takes the frame up again.
    bool frame(event_ring* ring);
    // The rest of a frame that stopped at the reload key, that event first;
    // true when it stopped at the reload key once more.
    bool go_on(event_ring* ring);
    // One event applied now, whatever the frame: a step, a release, a press.
    // False when it stopped at the reload key: the same event given again
    // after the reload is then applied.
    bool on_event(key_event event);
    // Ends the begun commands of port `port`'s keys, or of every key;
    // returns how many.
    int end_begun(int32_t port);
    // The reload key, the key-info line, then every entry of the key, in
    // table order, in key state `state` (KEY_*); false when it stopped at
    // the reload key, as on_event.
    bool dispatch_key(key_event event, int32_t state);

private:
    void apply_entry(key_item* e, int32_t state, bool repeated, uint32_t since_step);
    void mark_group(const key_item* e);
    void settle_groups();
    void settle_group(int32_t group);
    void forget_keys(int32_t first, int32_t end);
    int references_ready(const key_item* e);
    void loop_step(const key_item* e, int32_t steps);
    void write_value(const key_item* e, int32_t which);
    void fire_fixed_commands();
    bool apply_or_hold(key_event event);
    void apply_or_hold_loss(key_event event);
    void log_given_up(event_ring* ring);
    void hold(key_event event);
    void drop_oldest_pair(int32_t key);
    void say_dropped();

    static constexpr int PORT_NUMBERS = 16;  // a code's port nibble
    static constexpr int KEYS = PORT_NUMBERS * 256;
    binding_table* table_;
    const config_struct* settings_;
    fixed_commands* fixed_;
    simulator* sim_;

    // The reload key's event that the dispatch stopped at; the next event
    // dispatched is that one, given again after the reload.
    bool reload_asked_ = false;

    // Each key's entries in table order: the first, then each one's next; -1 ends.
    int16_t first_of_key_[KEYS];
    int16_t next_of_entry_[KEY_CONFIG_SIZE];

    // The dispatch's own resolution passes: at most one per key event and,
    // inside a frame, one per frame, however many entries lack a reference.
    bool in_frame_ = false;
    bool lazy_pass_used_ = false;

    // Events held back to the next frame: a release of a key pressed in this
    // frame, so that its command is held for at least one frame, and every
    // later event of that key, so that the key's events keep their order.
    // They are applied before the next frame takes anything from the ring,
    // unless the ring has been switched since.
    key_event held_[RING_SLOTS];
    int32_t held_count_ = 0;
    uint32_t held_switches_ = 0;  // the ring's switches when they were held
    // The frame's events: those held back last frame, carried_at_ of them
    // done, and the batch taken from the ring, taken_at_ of it done. A frame
    // stopped at the reload key goes on from there.
    key_event carried_[RING_SLOTS];
    int32_t carried_count_ = 0;
    int32_t carried_at_ = 0;
    key_event taken_[RING_SLOTS];
    int32_t taken_count_ = 0;
    int32_t taken_at_ = 0;

    // Per key: the frame that last applied a press of it and the frame that
    // last held one of its events back. Per port: the frame that last held
    // back its loss.
    uint32_t frame_number_ = 0;
    uint32_t pressed_in_[KEYS];
    uint32_t held_in_[KEYS];
    uint32_t loss_held_in_[PORT_NUMBERS];

    uint32_t held_presses_in_[KEYS];  // the frame the count below is of
    int32_t held_presses_[KEYS];      // presses of the key held back in that frame
    int32_t oldest_press_at_[KEYS];   // where the oldest of them is in held_; -1: none

    // What the key's last press or release said, so that a switch reported
    // again in the position it is known to be in changes nothing: one of
    // the KEY_STATE_* below. Unknown after a load and a lost panel, when a
    // board tells its switches anew.
    enum : uint8_t { KEY_STATE_UNKNOWN = 0, KEY_STATE_DOWN = 1, KEY_STATE_UP = 2 };
    uint8_t key_state_[KEYS];
    uint32_t pressed_order_[KEYS];  // when each key was last pressed, counted in presses
    // When each key's last step reached its worker (key_event::at_ms), so
    // that a fast turn counts more steps; forgotten with what the key said.
    uint32_t step_at_[KEYS];
    bool stepped_[KEYS];
    uint32_t presses_ = 0;

    // Selectors, by selector_group_of: the key of the contact last written
    // (or fired), GROUP_OPEN for none closed, GROUP_UNSETTLED before the
    // first; and the groups whose contacts moved since they were settled.
    static constexpr int32_t GROUP_OPEN = -1;
    static constexpr int32_t GROUP_UNSETTLED = -2;
    int32_t group_key_[KEYS];
    bool group_moved_[KEYS];
    int16_t moved_groups_[KEYS];
    int32_t moved_count_ = 0;

    std::chrono::steady_clock::time_point given_up_logged_at_{};
    // Presses and releases dropped for keys that chattered, and the last such
    // key, told at most once a second.
    int32_t chatter_dropped_ = 0;
    key_event chatter_key_{};
    std::chrono::steady_clock::time_point chatter_said_at_{};
};
