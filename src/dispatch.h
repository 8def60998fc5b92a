// Dispatch: key events applied to their bindings, on the main thread. It
// pairs every command begun with one end, holds a key's release back to the
// frame after its press, and ends what a lost panel or a replaced table held.
// It makes no simulator call itself: they go through dispatch_sim.
#pragma once

#include <chrono>
#include <cstdint>

#include "config.h"
#include "resolve.h"
#include "ring.h"

enum { KEY_ONCE = -1, KEY_END = 0, KEY_BEGIN = 1 };

extern const char* const event_type[3];  // indexed by key state + 1

// 1 for the value of the setting `keyinfo` that logs every key event: "on".
int keyinfo_switch_on(const char* value);

// The simulator as the dispatch sees it. An `index` of 0 is the whole
// dataref, k + 1 its element k.
class dispatch_sim {
public:
    virtual void command_once(XPLMCommandRef command) = 0;
    virtual void command_begin(XPLMCommandRef command) = 0;
    virtual void command_end(XPLMCommandRef command) = 0;
    virtual int32_t get_int(XPLMDataRef ref, int32_t index) = 0;
    virtual void set_int(XPLMDataRef ref, int32_t index, int32_t value) = 0;
    virtual float get_float(XPLMDataRef ref, int32_t index) = 0;
    virtual void set_float(XPLMDataRef ref, int32_t index, float value) = 0;
    // A resolution pass over the table.
    virtual void resolve() = 0;
    // The reload the reload key asks for; the table is replaced, and the
    // dispatcher's index_table runs, before it returns.
    virtual void reload() = 0;
    // One line for the simulator's own log (and vorkel.log).
    virtual void say(const char* line) = 0;

protected:
    ~dispatch_sim() = default;
};

constexpr int32_t EVERY_PORT = -1;

// Presses one key may have held back at once. A key that chatters faster
// than the frames take its presses and releases would otherwise pile up its
// pairs without end; past its share its oldest held pair is dropped.
constexpr int32_t KEY_HELD_PRESSES = 8;

// Marks a held-back event that was dropped; it is passed over.
constexpr uint8_t KIND_VOID = 0xFF;

class dispatcher {
public:
    dispatcher(binding_table* table, const config_struct* settings, const fixed_commands* fixed,
               dispatch_sim* sim);

    // Indexes the table's entries by key, in table order; after every load.
    void index_table();
    // Forgets every key's history; the events held back go with it.
    void reset();

    // One frame: the events held back last frame, then every event in the
    // ring, each applied now or held back to the next frame.
    void frame(event_ring* ring);
    // One event applied now, whatever the frame: a step, a release, a press.
    void on_event(key_event event);
    // Ends the begun commands of port `port`'s keys, or of every key;
    // returns how many.
    int end_begun(int32_t port);
    // The reload key, the key-info line, then every entry of the key, in
    // table order, in key state `state` (KEY_*).
    void dispatch_key(key_event event, int32_t state);

private:
    void apply_entry(key_item* e, int32_t state);
    int references_ready(const key_item* e);
    void loop_step(const key_item* e);
    void fire_fixed_commands();
    void apply_or_hold(key_event event);
    void apply_or_hold_loss(key_event event);
    void log_given_up(event_ring* ring);
    void hold(key_event event);
    void drop_oldest_pair(int32_t key);
    void say_dropped();

    static constexpr int PORT_NUMBERS = 16;  // a code's port nibble
    static constexpr int KEYS = PORT_NUMBERS * 256;
    binding_table* table_;
    const config_struct* settings_;
    const fixed_commands* fixed_;
    dispatch_sim* sim_;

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
    key_event carried_[RING_SLOTS];
    key_event taken_[RING_SLOTS];  // a batch taken from the ring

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

    std::chrono::steady_clock::time_point given_up_logged_at_{};
    // Presses and releases dropped for keys that chattered, and the last such
    // key, told at most once a second.
    int32_t chatter_dropped_ = 0;
    key_event chatter_key_{};
    std::chrono::steady_clock::time_point chatter_said_at_{};
};
