// Panels opened again and files loaded again thousands of times while
// another process keeps every core busy: after each, a key of a panel must
// be applied within 100 ms, its press and its release. VORKEL_STRESS_SECONDS
// sets the length (default 20).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "files.h"
#include "log_text.h"
#include "memsim.h"
#include "plugin_under_test.h"
#include "rig.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int PANELS = 8;
constexpr int KEY = 0x21;           // the key each panel's test presses
constexpr int RELOAD_KEY = 0xFE;    // port 0's reload key
constexpr long KEY_LIMIT_MS = 100;  // a key applied later than this fails the test

std::string command_of(int panel)
{
    return "stress/p" + std::to_string(panel);
}

long ms_since(clock_type::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count());
}

// What the panels show and the keys they press: each panel a key of its own,
// a display and a lamp; the aircraft's file is the same but for one binding,
// so that reloads swap between two real tables.
std::string configuration(rig& r, bool aircraft)
{
    std::string ini = "[mode]\nlog = on\n[operation]\nreload_key = " + std::to_string(RELOAD_KEY) +
                      "\n[serial]\n";
    for (int p = 0; p < r.panels(); ++p)
        ini += "port_" + std::to_string(p) + " = " + r.panel(p).link + "\n";
    for (int p = 0; p < r.panels(); ++p) {
        const std::string n = std::to_string(p);
        ini += "[device]\nport = " + n + "\n[Key" + std::to_string(KEY) +
               "]\nmode = command\ncommand = " + command_of(p) + "\n[IND" + n +
               "]\nmode = datarefPoll\ndataref = stress/value\ntype = float\ndevadr = " + n +
               "\nlen = 6\n[LED" + n +
               "]\nmode = datarefPoll\ndataref = stress/bits\nmask = 1\npos = " + n + "\n";
    }
    if (aircraft) ini += "[Key200]\nmode = command\ncommand = stress/aircraft\n";
    return ini;
}

// The aircraft's file as a reload finds it: the bindings above after
// something a user's file may hold, in turn.
std::string aircraft_file(rig& r, unsigned variant)
{
    std::string before;
    switch (variant % 4) {
    case 1:  // many bindings whose names the simulator has not
        for (int i = 0; i < 1500; ++i)
            before += "[Key" + std::to_string(i % 200) +
                      "]\nmode = command\ncommand = stress/none/" + std::to_string(i) + "\n";
        break;
    case 2:  // bytes no editor meant: control bytes, overlong lines, a lone section head
        before = std::string("\x01\x02[\xff\xfe]\n") + std::string(5000, 'z') + "\n[" +
                 std::string(300, 'K') + "\n\t indented = 1\n;\x1a\n";
        break;
    case 3:  // the same names again and again
        for (int i = 0; i < 300; ++i) before += "[mode]\nlog = on\n[operation]\nindication = x\n";
        break;
    default:
        break;
    }
    return before + configuration(r, true);
}

// What happened just before a key was checked.
enum cycle_kind {
    MENU_RELOAD,
    PLANE_LOADED,
    RELOAD_KEY_PRESS,
    DISABLE_ENABLE,
    REPLUG,
    LOST_AND_BACK,
    LATE_PANEL,
    KINDS
};
const char* const cycle_names[KINDS] = {
    "menu reload",         "aircraft loaded",        "reload key",
    "disable and enable",  "panel plugged in again", "panel lost and back",
    "panel that came late"};

struct latency {
    long worst_ms = 0;
    long overslept_ms = 0;  // the most the test's thread lost to the machine in one wait
    long over_limit = 0;
    long checks = 0;
};

class Stress : public ::testing::Test {
protected:
    void SetUp() override
    {
        memsim::reset();
        memsim::set_recording(false);  // the counts suffice; the log would only grow
        memsim::add_command("sim/instruments/panel_bright_up");
        memsim::add_command("sim/instruments/panel_bright_down");
        memsim::add_float("stress/value", 1.5f);
        memsim::add_int("stress/bits", 1);
        memsim::add_command("stress/aircraft");
        for (int p = 0; p < PANELS; ++p) memsim::add_command(command_of(p));
        ASSERT_TRUE(rig_.ok());
        write_file("Resources/plugins/vorkel.ini", configuration(rig_, false));
        ASSERT_EQ(mkdir("Aircraft", 0755), 0);
        write_file("Aircraft/vorkel.ini", configuration(rig_, true));
        memsim::set_aircraft("stress.acf", dir_.path() + "/Aircraft/stress.acf");
        std::string error;
        ASSERT_TRUE(rig_.load(plugin_under_test(), &error)) << error;
    }

    // Waits until panel p is served by a worker that opened its line after
    // the panel had received `frames_before` frames: a frame newer than those
    // has come. The panel asks for one ("!") now and then, which a line not
    // yet set up drops.
    bool served(int p, long frames_before)
    {
        auto asked = clock_type::now() - std::chrono::seconds(1);
        return rig_.fly_until(
            [&] {
                if (rig_.frames(p) > frames_before) return true;
                if (clock_type::now() - asked > std::chrono::milliseconds(20)) {
                    rig_.send(p, "!");
                    asked = clock_type::now();
                }
                return false;
            },
            10000);
    }

    // Presses and releases panel p's key, each waited for until it is applied;
    // how long each took goes into `l`, and what came before into the failure.
    void check_key(int p, cycle_kind after, latency* l)
    {
        const std::string command = command_of(p);
        const int begun = memsim::command_begin_count(command);
        const int ended = memsim::command_end_count(command);
        char frame[8];
        for (int press = 1; press >= 0; --press) {
            snprintf(frame, sizeof frame, "{%c%02X}", press ? '8' : '4', KEY);
            const auto sent = clock_type::now();
            rig_.overslept_ms(true);
            ASSERT_TRUE(rig_.send(p, frame));
            const bool applied = rig_.fly_until(
                [&] {
                    return press ? memsim::command_begin_count(command) > begun
                                 : memsim::command_end_count(command) > ended;
                },
                10000);
            // The time the test's own thread lost to the machine is not the key's.
            const long overslept = rig_.overslept_ms();
            const long took = ms_since(sent) - overslept;
            ++l->checks;
            l->worst_ms = std::max(l->worst_ms, took);
            l->overslept_ms = std::max(l->overslept_ms, overslept);
            if (!applied || took > KEY_LIMIT_MS) {
                ++l->over_limit;
                ADD_FAILURE() << "port " << p << ": the " << (press ? "press" : "release")
                              << " after a " << cycle_names[after] << " was applied "
                              << (applied ? "after " + std::to_string(took) + " ms" : "not at all")
                              << " (the test's own thread woke " << overslept
                              << " ms late in all meanwhile)" << what_was_said();
            }
        }
    }

    // The simulator's log and the end of vorkel.log, for a failure's message.
    static std::string what_was_said()
    {
        const std::string log = read_file("Resources/plugins/vorkel.log");
        return "\nthe simulator's log:\n" + memsim::debug_log() + "vorkel.log, its end:\n" +
               log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    }

    scoped_workdir dir_;
    rig rig_{dir_.path(), PANELS};
};

TEST_F(Stress, KeysAreServedAtOnceAfterEveryReopenAndReload)
{
    const double seconds = env_number("VORKEL_STRESS_SECONDS", 20);
    const unsigned seed = static_cast<unsigned>(env_number("VORKEL_STRESS_SEED", 1));
    std::mt19937 random(seed);
    core_load load;
    printf("%d threads of another process keep every core busy; seed %u\n", load.threads(), seed);
    rig_.enable();
    for (int p = 0; p < PANELS; ++p) ASSERT_TRUE(served(p, 0)) << "panel " << p;

    latency by_kind[KINDS];
    long cycles = 0;
    const auto start = clock_type::now();
    while (std::chrono::duration<double>(clock_type::now() - start).count() < seconds &&
           !HasFailure()) {
        // Plugging a panel in again takes its worker's second of retrying: rarer.
        const unsigned roll = static_cast<unsigned>(random() % 100);
        const cycle_kind kind = roll < 30   ? MENU_RELOAD
                                : roll < 50 ? PLANE_LOADED
                                : roll < 65 ? RELOAD_KEY_PRESS
                                : roll < 90 ? DISABLE_ENABLE
                                : roll < 94 ? REPLUG
                                : roll < 97 ? LOST_AND_BACK
                                            : LATE_PANEL;
        const int p = static_cast<int>(random() % PANELS);
        if (kind == MENU_RELOAD || kind == PLANE_LOADED || kind == RELOAD_KEY_PRESS)
            write_file("Aircraft/vorkel.ini",
                       aircraft_file(rig_, static_cast<unsigned>(random() % 4)));
        long frames_before[PANELS];
        for (int q = 0; q < PANELS; ++q) frames_before[q] = rig_.frames(q);
        switch (kind) {
        case MENU_RELOAD:
            rig_.pick_menu_item(0);
            break;
        case PLANE_LOADED:
            rig_.plane_loaded();
            break;
        case RELOAD_KEY_PRESS: {
            char frame[8];
            snprintf(frame, sizeof frame, "{8%02X}", RELOAD_KEY);
            ASSERT_TRUE(rig_.send(0, std::string(frame) + "{4FE}"));
            break;
        }
        case DISABLE_ENABLE:
            rig_.disable();
            // What the stopped workers sent last is no sign of the new ones.
            rig_.drain();
            frames_before[p] = rig_.frames(p);
            rig_.enable();
            ASSERT_TRUE(served(p, frames_before[p]))
                << "panel " << p << " after an enable" << what_was_said();
            break;
        case REPLUG:
            rig_.unplug(p);
            rig_.frame();
            ASSERT_TRUE(rig_.plug(p));
            ASSERT_TRUE(served(p, 0)) << "panel " << p << " plugged in again" << what_was_said();
            break;
        case LOST_AND_BACK: {
            // Pulled out until its worker has told the loss, as a user does.
            const std::string lost = "vorkel: port " + std::to_string(p) + ": lost ";
            const size_t told = occurrences(memsim::debug_log(), lost);
            rig_.unplug(p);
            ASSERT_TRUE(rig_.fly_until(
                [&] { return occurrences(memsim::debug_log(), lost) > told; }, 10000))
                << "panel " << p << ": its loss was not told" << what_was_said();
            ASSERT_TRUE(rig_.plug(p));
            ASSERT_TRUE(served(p, 0)) << "panel " << p << " back" << what_was_said();
            break;
        }
        case LATE_PANEL: {
            // Not plugged in at the enable: found by the worker's next try.
            const std::string missing =
                "vorkel: port " + std::to_string(p) + ": cannot open " + rig_.panel(p).link;
            const size_t told = occurrences(memsim::debug_log(), missing);
            rig_.disable();
            rig_.unplug(p);
            rig_.enable();
            ASSERT_TRUE(rig_.fly_until(
                [&] { return occurrences(memsim::debug_log(), missing) > told; }, 10000))
                << "panel " << p << ": not told missing" << what_was_said();
            ASSERT_TRUE(rig_.plug(p));
            ASSERT_TRUE(served(p, 0)) << "panel " << p << " plugged in late" << what_was_said();
            break;
        }
        default:
            break;
        }
        check_key(p, kind, &by_kind[kind]);
        ++cycles;
    }
    printf("%ld cycles in %.0f s\n", cycles,
           std::chrono::duration<double>(clock_type::now() - start).count());
    for (int k = 0; k < KINDS; ++k)
        printf(
            "after a %s: %ld keys checked, the slowest applied in %ld ms, %ld over %ld ms "
            "(the test's thread lost up to %ld ms to the machine)\n",
            cycle_names[k], by_kind[k].checks, by_kind[k].worst_ms, by_kind[k].over_limit,
            KEY_LIMIT_MS, by_kind[k].overslept_ms);
    rig_.disable();
    for (int p = 0; p < PANELS; ++p)
        EXPECT_EQ(memsim::command_begin_count(command_of(p)),
                  memsim::command_end_count(command_of(p)))
            << command_of(p);
    EXPECT_EQ(memsim::foreign_thread_calls(), 0);
}

}  // namespace
