// Switches: selectors of several contacts that end in the position of the
// closed contact whatever the order of their reports, and toggles told again
// where they stand that change nothing.
#include <algorithm>

#include "test_simside_fixture.h"

namespace {

constexpr int32_t UP = 0x120;  // port 1, the gear lever's two contacts
constexpr int32_t DN = 0x121;
constexpr int32_t PRESS = 0x8000;
constexpr int32_t RELEASE = 0x4000;
constexpr int32_t LOSS = PORT_LOST_EVENT | 0x100;

// The lever's positions as the dataref holds them.
constexpr int LEVER_DOWN = 0;
constexpr int LEVER_OFF = 1;
constexpr int LEVER_UP = 2;
constexpr int NEVER_WRITTEN = 99;

void give(key_item* e, const char* name)
{
    e->given |= uint64_t{1} << find_binding_key(name);
}

key_item contact(int32_t mode, int32_t code, const char* name, const char* name1 = "")
{
    key_item e = make_entry(mode, code, name, name1);
    e.group = 1;
    give(&e, "group");
    return e;
}

class Switches : public SimSide {
protected:
    void SetUp() override
    {
        SimSide::SetUp();
        memsim::add_int("gear");
        memsim::add_int("d");
        for (const char* c : {"up", "down", "off", "on", "c0", "c1"}) memsim::add_command(c);
        ring_on(&the_core().ring);
    }

    // The lever on a dataref: UP writes 2, DN 0, neither 1 (given on UP).
    static void lever_table()
    {
        key_item up = contact(MODE_SELECTOR, UP, "gear");
        up.value1_i = LEVER_UP;
        up.value0_i = LEVER_OFF;
        give(&up, "1");
        give(&up, "0");
        key_item dn = contact(MODE_SELECTOR, DN, "gear");
        dn.value1_i = LEVER_DOWN;
        give(&dn, "1");
        set_table({up, dn});
        reload_datarefs();
    }

    // Each group of events in one frame; what the frames asked of the simulator.
    static std::string fly(const std::vector<std::vector<int32_t>>& frames)
    {
        memsim::clear_calls();
        for (const std::vector<int32_t>& events : frames) {
            for (int32_t code : events) EXPECT_EQ(put_event(code), 1);
            main_callback(0, 0, 0, &the_core());
        }
        main_callback(0, 0, 0, &the_core());  // what a frame held back
        return actions();
    }
};

struct lever_case {
    const char* label;
    std::vector<int32_t> before;  // reported first, each in a frame of its own
    std::vector<int32_t> events;  // then these, in every order
    int expected;
};

const lever_case lever_cases[] = {
    {"start-up, lever up", {}, {PRESS | UP, RELEASE | DN}, LEVER_UP},
    {"start-up, lever down", {}, {PRESS | DN, RELEASE | UP}, LEVER_DOWN},
    {"start-up, lever off", {}, {RELEASE | UP, RELEASE | DN}, LEVER_OFF},
    {"start-up told twice, lever down", {}, {PRESS | DN, RELEASE | UP, PRESS | DN}, LEVER_DOWN},
    {"up to down", {PRESS | UP, RELEASE | DN}, {RELEASE | UP, PRESS | DN}, LEVER_DOWN},
    {"down to up", {PRESS | DN, RELEASE | UP}, {RELEASE | DN, PRESS | UP}, LEVER_UP},
    {"up to off", {PRESS | UP, RELEASE | DN}, {RELEASE | UP}, LEVER_OFF},
    {"off to down", {RELEASE | UP, RELEASE | DN}, {PRESS | DN}, LEVER_DOWN},
};

TEST_F(Switches, TheLeverEndsWhereItStandsWhateverTheOrderOfItsReports)
{
    for (const lever_case& c : lever_cases) {
        std::vector<int32_t> order = c.events;
        std::sort(order.begin(), order.end());
        do {
            for (bool one_frame : {true, false}) {
                SCOPED_TRACE(std::string(c.label) + (one_frame ? ", one frame" : ", a frame each"));
                lever_table();
                memsim::set_int("gear", NEVER_WRITTEN);
                std::vector<std::vector<int32_t>> frames;
                for (int32_t code : c.before) frames.push_back({code});
                if (one_frame) frames.push_back(order);
                for (int32_t code : order)
                    if (!one_frame) frames.push_back({code});
                const std::string calls = fly(frames);
                EXPECT_EQ(memsim::get_int("gear"), c.expected) << calls;
            }
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

TEST_F(Switches, TheLeverWritesOnlyWhenItsPositionChanges)
{
    lever_table();
    EXPECT_EQ(fly({{PRESS | UP, RELEASE | DN}}), "set gear = 2");
    // A move in one frame writes its end only, in either order.
    EXPECT_EQ(fly({{PRESS | DN, RELEASE | UP}}), "set gear = 0");
    EXPECT_EQ(fly({{RELEASE | DN, PRESS | UP}}), "set gear = 2");
    // Make before break across frames: both closed, the later one stands.
    EXPECT_EQ(fly({{PRESS | DN}, {RELEASE | UP}}), "set gear = 0");
    // The board telling its contacts again writes nothing.
    EXPECT_EQ(fly({{PRESS | DN, RELEASE | UP}}), "");
    // A lost board tells them afresh: written once more.
    EXPECT_EQ(fly({{LOSS}, {PRESS | DN, RELEASE | UP}}), "set gear = 0");
}

TEST_F(Switches, ARotarySelectorWithoutAnOpenValueKeepsItsLastPosition)
{
    std::vector<key_item> positions;
    for (int32_t k = 0; k < 3; ++k) {
        key_item e = contact(MODE_SELECTOR, 0x130 + k, "d");
        e.value1_i = 10 + k;
        give(&e, "1");
        positions.push_back(e);
    }
    set_table(positions);
    reload_datarefs();
    EXPECT_EQ(fly({{PRESS | 0x130}}), "set d = 10");
    // Break before make: the gap between two contacts writes nothing.
    EXPECT_EQ(fly({{RELEASE | 0x130}, {PRESS | 0x131}}), "set d = 11");
    EXPECT_EQ(fly({{RELEASE | 0x131}, {PRESS | 0x131}}), "");
    EXPECT_EQ(fly({{RELEASE | 0x131}, {PRESS | 0x132}}), "set d = 12");
}

TEST_F(Switches, ACommandSelectorFiresThePositionItReaches)
{
    key_item up = contact(MODE_SELECTOR_COMMAND, UP, "off", "up");
    key_item dn = contact(MODE_SELECTOR_COMMAND, DN, "", "down");
    set_table({up, dn});
    reload_datarefs();
    EXPECT_EQ(fly({{RELEASE | DN, PRESS | UP}}), "command once up");
    EXPECT_EQ(fly({{RELEASE | UP, PRESS | DN}}), "command once down");
    EXPECT_EQ(fly({{RELEASE | DN}}), "command once off");
    EXPECT_EQ(fly({{RELEASE | DN, RELEASE | UP}}), "");
    // Another board's group of the same number is another switch.
    memsim::add_command("other");
    key_item other = contact(MODE_SELECTOR_COMMAND, 0x220, "", "other");
    set_table({up, dn, other});
    reload_datarefs();
    EXPECT_EQ(fly({{PRESS | 0x220, PRESS | UP}}), "command once other; command once up");
}

TEST_F(Switches, AToggleToldAgainWhereItStandsFiresNothingTwice)
{
    key_item toggle = make_entry(MODE_COMMAND_TOGGLE, UP, "c0", "c1");
    key_item write = make_entry(MODE_DATAREF, DN, "d");
    write.value1_i = 7;
    write.value0_i = 3;
    set_table({toggle, write});
    reload_datarefs();
    // At start-up a board tells an off switch as a release: it still acts.
    EXPECT_EQ(fly({{RELEASE | UP, RELEASE | DN}}), "command once c0; set d = 3");
    EXPECT_EQ(fly({{RELEASE | UP, RELEASE | DN}}), "");
    EXPECT_EQ(fly({{PRESS | UP, PRESS | DN}}), "command once c1; set d = 7");
    EXPECT_EQ(fly({{PRESS | UP, PRESS | DN}}), "");
    // After a load the board tells its switches again: each acts once.
    set_table({toggle, write});
    reload_datarefs();
    EXPECT_EQ(fly({{PRESS | UP, PRESS | DN}, {PRESS | UP, PRESS | DN}}),
              "command once c1; set d = 7");
    // A step is no report of where a switch stands.
    EXPECT_EQ(fly({{0x1000 | UP}}), "command once c1");
}

}  // namespace
