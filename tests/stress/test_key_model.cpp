// A random model of the key path: eight panels press, release, tap and step
// their keys, chatter, and reset (a board behind a USB-serial chip that
// resets keeps its port and sends the presses of the switches it holds
// again); the frames stall for seconds; the file is loaded again by each of
// the three ways (an aircraft loaded, the menu, the reload key); the plug-in
// is disabled and enabled. From the simulator's call log it checks that
// every command begun is ended once, never begun twice, never before a press
// of its key was sent, and that a key whose last word was its release holds
// nothing once the panel's earlier frames have all been taken.
// VORKEL_MODEL_SECONDS sets the length (default 20), VORKEL_MODEL_SEED the
// schedule (default: from the clock, printed).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "log_text.h"
#include "memsim.h"
#include "plugin_under_test.h"
#include "rig.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int PANELS = 8;
constexpr int FIRST_KEY = 0x10, KEYS = 6;  // command keys: switches and buttons
constexpr int STEP_KEY = 0x17;             // an encoder's key: a loop on a dataref
constexpr int SYNC_KEY = 0x1F;             // the model's own mark in a panel's stream
constexpr int RELOAD_KEY = 0xFE;           // of port 0

std::string key_command(int panel, int key)
{
    return "model/p" + std::to_string(panel) + "/k" + std::to_string(key);
}

std::string configuration(bool aircraft)
{
    std::string ini =
        "[mode]\nlog = on\n[operation]\nreload_key = " + std::to_string(RELOAD_KEY) + "\n";
    for (int p = 0; p < PANELS; ++p) {
        ini += "[device]\nport = " + std::to_string(p) + "\n";
        for (int k = FIRST_KEY; k < FIRST_KEY + KEYS; ++k)
            ini += "[Key" + std::to_string(k) +
                   "]\nmode = command\ncommand = " + key_command(p, k) + "\n";
        ini += "[Key" + std::to_string(SYNC_KEY) +
               "]\nmode = command\ncommand = " + key_command(p, SYNC_KEY) + "\n";
        ini += "[Key" + std::to_string(STEP_KEY) + "]\nmode = loop\ndataref = model/p" +
               std::to_string(p) + "/counter\nmin = 0\nmax = 9\nincrement = 1\n";
        ini += "[IND" + std::to_string(p) + "]\nmode = datarefPoll\ndataref = model/p" +
               std::to_string(p) + "/counter\ndevadr = " + std::to_string(p) + "\nlen = 2\n";
    }
    if (aircraft) ini += "[LED1]\nmode = datarefPoll\ndataref = model/p0/counter\npos = 1\n";
    return ini;
}

// What the simulator's call log shows of one command.
struct command_state {
    int panel = 0, key = 0;
    bool begun = false;
    long begins = 0, ends = 0;
};

// What the model did, for the closing lines.
struct model_counts {
    long actions = 0, frames = 0, stalls = 0, chatters = 0, resets = 0, reloads[3] = {};
    long disables = 0, syncs = 0, released_checked = 0;
};

// What the model does next, and how often, per thousand.
enum action { TOGGLE, TAP, STEP, RESET, CHATTER, STALL, RELOAD, DISABLE, SYNC, IDLE, ACTIONS };
struct action_mix {
    unsigned per_thousand[ACTIONS];
};
const action_mix flying_mix = {{400, 150, 100, 50, 15, 8, 12, 4, 30, 231}};
// Only the panels act while the simulator is stalled.
const action_mix stalled_mix = {{400, 100, 80, 200, 80, 0, 0, 0, 0, 140}};

action pick_action(const action_mix& mix, std::mt19937* random)
{
    unsigned roll = static_cast<unsigned>((*random)() % 1000);
    for (int a = 0; a < ACTIONS; ++a) {
        if (roll < mix.per_thousand[a]) return static_cast<action>(a);
        roll -= mix.per_thousand[a];
    }
    return IDLE;
}

class KeyModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        memsim::reset();
        memsim::add_command("sim/instruments/panel_bright_up");
        memsim::add_command("sim/instruments/panel_bright_down");
        for (int p = 0; p < PANELS; ++p) {
            memsim::add_int("model/p" + std::to_string(p) + "/counter", 0);
            for (int k = FIRST_KEY; k < FIRST_KEY + KEYS; ++k) add_command(p, k);
            add_command(p, SYNC_KEY);
        }
        ASSERT_TRUE(rig_.ok());
        std::string serial = "[serial]\n";
        for (int p = 0; p < PANELS; ++p)
            serial += "port_" + std::to_string(p) + " = " + rig_.panel(p).link + "\n";
        write_file("Resources/plugins/vorkel.ini", serial + configuration(false));
        ASSERT_EQ(mkdir("Aircraft", 0755), 0);
        write_file("Aircraft/vorkel.ini", configuration(true));
        memsim::set_aircraft("model.acf", dir_.path() + "/Aircraft/model.acf");
        std::string error;
        ASSERT_TRUE(rig_.load(plugin_under_test(), &error)) << error;
    }

    void add_command(int p, int k)
    {
        memsim::add_command(key_command(p, k));
        command_state& c = commands_[key_command(p, k)];
        c.panel = p;
        c.key = k;
    }

    void violation(const std::string& what)
    {
        if (violations_.size() < 20) violations_.push_back(what);
        ++violation_count_;
    }

    // Reads the calls since the last look, checks each against the model,
    // and forgets them.
    void scan()
    {
        for (const memsim::call& c : memsim::calls()) {
            const bool begin = c.kind == memsim::call_kind::command_begin;
            const bool end = c.kind == memsim::call_kind::command_end;
            if (!begin && !end) {
                if (c.kind == memsim::call_kind::command_once && commands_.count(c.name) != 0)
                    violation(c.name + " fired once: only a step does that, and no key steps it");
                continue;
            }
            auto found = commands_.find(c.name);
            if (found == commands_.end()) {
                violation("a command no key binds: " + c.name);
                continue;
            }
            command_state& s = found->second;
            if (begin) {
                if (s.begun) violation(c.name + " begun again before it was ended");
                ++s.begins;
                if (s.begins > rig_.presses_sent(s.panel, s.key))
                    violation(c.name + " begun " + std::to_string(s.begins) + " times, its key " +
                              "pressed " + std::to_string(rig_.presses_sent(s.panel, s.key)));
                s.begun = true;
            } else {
                if (!s.begun) violation(c.name + " ended without being begun");
                ++s.ends;
                s.begun = false;
            }
        }
        memsim::clear_calls();
    }

    void frame()
    {
        rig_.frame();
        scan();
        ++counts_.frames;
    }

    // After a reload by the menu or a message and after a disable, returned
    // to the test: nothing may be held.
    void expect_nothing_begun(const char* after)
    {
        scan();
        for (const auto& c : commands_)
            if (c.second.begun) violation(c.first + " still begun after " + after);
    }

    // Every panel's earlier frames taken: a mark of the model's own sent on
    // each panel, and frames run until each mark is applied. Then every key
    // whose last word was its release must soon hold nothing.
    void sync()
    {
        long ends[PANELS];
        for (int p = 0; p < PANELS; ++p) {
            ends[p] = commands_[key_command(p, SYNC_KEY)].ends;
            rig_.queue(p, 8, SYNC_KEY);
            rig_.queue(p, 4, SYNC_KEY);
        }
        const bool marked = rig_.fly_until(
            [&] {
                scan();
                for (int p = 0; p < PANELS; ++p)
                    if (commands_[key_command(p, SYNC_KEY)].ends == ends[p]) return false;
                return true;
            },
            30000);
        if (!marked) {
            std::string late;
            for (int p = 0; p < PANELS; ++p)
                if (commands_[key_command(p, SYNC_KEY)].ends == ends[p])
                    late += " " + std::to_string(p);
            violation("panels whose frames were not all taken within 30 s:" + late);
            return;
        }
        // A key's own events can still be held back, a frame each, behind a
        // press taken with them; a chattering key's share of them, a few frames.
        const auto still_begun = [&] {
            std::string begun;
            for (int p = 0; p < PANELS; ++p)
                for (int k = FIRST_KEY; k < FIRST_KEY + KEYS; ++k)
                    if (!held_[p][k] && commands_[key_command(p, k)].begun)
                        begun += " " + key_command(p, k);
            return begun;
        };
        const bool ended = rig_.fly_until(
            [&] {
                scan();
                return still_begun().empty();
            },
            5000);
        if (!ended)
            violation("begun 5 s after the panel's last frames, its key released:" + still_begun());
        for (int p = 0; p < PANELS; ++p)
            for (int k = FIRST_KEY; k < FIRST_KEY + KEYS; ++k)
                counts_.released_checked += !held_[p][k];
        ++counts_.syncs;
    }

    // After an enable: frames until every panel is served by its new worker
    // (a frame has come since `frames_before`), each asking for one now and
    // then; a line not yet set up drops what comes before, as a board's
    // frames before the open are.
    void wait_served(const long* frames_before)
    {
        auto asked = clock_type::now();
        const bool served = rig_.fly_until(
            [&] {
                scan();
                bool all = true;
                for (int p = 0; p < PANELS; ++p) all = all && rig_.frames(p) > frames_before[p];
                if (!all && clock_type::now() - asked > std::chrono::milliseconds(100)) {
                    for (int p = 0; p < PANELS; ++p)
                        if (rig_.frames(p) <= frames_before[p]) rig_.queue_bytes(p, "!");
                    asked = clock_type::now();
                }
                return all;
            },
            30000);
        if (!served) violation("a panel not served within 30 s of the enable");
    }

    void enable()
    {
        rig_.drain();  // what the stopped workers sent last is no sign of the new ones
        long frames_before[PANELS];
        for (int p = 0; p < PANELS; ++p) frames_before[p] = rig_.frames(p);
        rig_.enable();
        wait_served(frames_before);
    }

    void press(int p, int k, bool down)
    {
        held_[p][k] = down;
        rig_.queue(p, down ? 8 : 4, k);
    }

    scoped_workdir dir_;
    rig rig_{dir_.path(), PANELS};
    std::map<std::string, command_state> commands_;
    bool held_[PANELS][256] = {};
    std::vector<std::string> violations_;
    long violation_count_ = 0;
    model_counts counts_;
};

TEST_F(KeyModel, EveryBeginIsEndedOnceAndNeverBeforeItsPress)
{
    const double seconds = env_number("VORKEL_MODEL_SECONDS", 20);
    const unsigned seed = static_cast<unsigned>(
        env_number("VORKEL_MODEL_SEED", static_cast<double>(time(nullptr) % 1000000 + 1)));
    printf("seed %u (VORKEL_MODEL_SEED=%u repeats this schedule), %.0f s\n", seed, seed, seconds);
    std::mt19937 random(seed);
    const auto chance = [&](unsigned per_thousand) { return random() % 1000 < per_thousand; };
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

    enable();
    const auto start = clock_type::now();
    auto stall_until = start;
    bool was_stalled = false;
    while (std::chrono::duration<double>(clock_type::now() - start).count() < seconds) {
        const bool stalled = clock_type::now() < stall_until;
        // What a stall left behind is looked at before anything else is sent:
        // a later press and release of a key would hide a release it lost.
        if (was_stalled && !stalled) sync();
        was_stalled = stalled;
        const int p = pick(PANELS);
        const int k = FIRST_KEY + pick(KEYS);
        ++counts_.actions;
        // While the frames stall, the panels go on; a board resets more
        // often, so that its presses sent again meet a full ring.
        const action a = pick_action(stalled ? stalled_mix : flying_mix, &random);
        switch (a) {
        case TOGGLE:  // a switch thrown, or a button pushed or let go
            press(p, k, !held_[p][k]);
            break;
        case TAP:
            press(p, k, true);
            press(p, k, false);
            break;
        case STEP:  // an encoder's step
            rig_.queue(p, chance(500) ? 1 : 2, STEP_KEY);
            break;
        case RESET:  // the board resets and tells the switches it holds again
            ++counts_.resets;
            for (int key = FIRST_KEY; key < FIRST_KEY + KEYS; ++key)
                if (held_[p][key]) rig_.queue(p, 8, key);
            break;
        case CHATTER: {  // many presses and releases of one key, its state kept
            ++counts_.chatters;
            const bool down = held_[p][k];
            for (int n = 200 + pick(1800); n > 0; --n) {
                rig_.queue(p, down ? 4 : 8, k);
                rig_.queue(p, down ? 8 : 4, k);
            }
            break;
        }
        case STALL:  // the simulator runs no frame for a while
            ++counts_.stalls;
            stall_until = clock_type::now() + std::chrono::milliseconds(1200 + pick(1800));
            break;
        case RELOAD: {  // the file loaded again, one of three ways
            const int how = pick(3);
            ++counts_.reloads[how];
            if (how == 0) {
                rig_.plane_loaded();
                expect_nothing_begun("an aircraft was loaded");
            } else if (how == 1) {
                rig_.pick_menu_item(0);
                expect_nothing_begun("the menu's reload");
            } else {
                rig_.queue(0, 8, RELOAD_KEY);
                rig_.queue(0, 4, RELOAD_KEY);
            }
            break;
        }
        case DISABLE:  // disabled and enabled in the Plugin Admin
            ++counts_.disables;
            rig_.disable();
            expect_nothing_begun("the disable");
            enable();
            break;
        case SYNC:
            sync();
            break;
        default:
            break;
        }
        if (clock_type::now() < stall_until) {
            rig_.pump();
            rig_.drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else {
            for (int n = pick(3); n > 0; --n) frame();
        }
    }
    sync();
    rig_.disable();
    expect_nothing_begun("the last disable");

    long begins = 0;
    for (const auto& c : commands_) {
        EXPECT_EQ(c.second.begins, c.second.ends) << c.first;
        begins += c.second.begins;
    }
    long given_up = 0;
    for (const std::string& line : log_messages()) {
        int n = 0;
        if (sscanf(line.c_str(), "send_to_sim(): the event ring was full, %d", &n) == 1)
            given_up += n;
    }
    printf("%ld actions, %ld frames, %ld stalls, %ld chatters, %ld board resets\n", counts_.actions,
           counts_.frames, counts_.stalls, counts_.chatters, counts_.resets);
    printf("reloads: %ld by an aircraft, %ld by the menu, %ld by the reload key; %ld disables\n",
           counts_.reloads[0], counts_.reloads[1], counts_.reloads[2], counts_.disables);
    printf(
        "%ld key frames sent, %ld commands begun and ended; %ld presses and steps given up on a "
        "full ring\n",
        rig_.key_frames_sent(), begins, given_up);
    printf("%ld syncs, %ld released keys checked\n", counts_.syncs, counts_.released_checked);
    EXPECT_EQ(memsim::foreign_thread_calls(), 0);  // workers never call the simulator
    EXPECT_EQ(violation_count_, 0) << "seed " << seed;
    for (const std::string& v : violations_) ADD_FAILURE() << v;
}

}  // namespace
