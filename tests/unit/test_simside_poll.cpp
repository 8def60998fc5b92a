// The resolution pass and the indicator poll.
#include <climits>
#include <cmath>
#include <limits>

#include "test_simside_fixture.h"

namespace {

using Resolve = SimSide;
using Poll = SimSide;

TEST_F(Resolve, EmptyTableResolvesOnlyTheFixedCommands)
{
    memsim::add_command("sim/instruments/panel_bright_up");
    reload_datarefs();
    EXPECT_NE(the_core().fixed.up, nullptr);
    EXPECT_EQ(the_core().fixed.down, nullptr);  // not in this simulator: no message either
    const std::vector<std::string> expected = {"reload_datarefs()", "Total loaded keys: 0 of 0"};
    EXPECT_EQ(log_messages(), expected);
}

TEST_F(Resolve, EachModeLooksUpItsNamesAndCountsHits)
{
    memsim::add_int("d/poll");
    memsim::add_int("d/loop");
    memsim::add_command("c/one");
    memsim::add_command("c/b");
    key_item stale = make_entry(MODE_DATAREF, 1, "d/gone");
    stale.dataref_ref = reinterpret_cast<XPLMDataRef>(0x1234);  // left by an earlier pass
    set_table({make_entry(MODE_DATAREF_POLL, 0, "d/poll"), make_entry(MODE_LOOP, 1, "d/loop"),
               stale, make_entry(MODE_COMMAND, 1, "c/one"),
               make_entry(MODE_COMMAND_TOGGLE, 2, "c/a", "c/b"), make_entry(MODE_NOP, 3, "d/poll"),
               make_entry(MODE_DATAREF_POLL, 4, "d/poll")});

    reload_datarefs();

    EXPECT_EQ(cfg().table.entries[0].dataref_ref, XPLMFindDataRef("d/poll"));
    EXPECT_EQ(cfg().table.entries[1].dataref_ref, XPLMFindDataRef("d/loop"));
    EXPECT_EQ(cfg().table.entries[2].dataref_ref, nullptr);
    EXPECT_EQ(cfg().table.entries[3].command_ref, XPLMFindCommand("c/one"));
    EXPECT_EQ(cfg().table.entries[4].command_ref, nullptr);  // a miss on command_0 ...
    EXPECT_EQ(cfg().table.entries[4].command1_ref,
              XPLMFindCommand("c/b"));                       // ... does not stop command_1
    EXPECT_EQ(cfg().table.entries[6].dataref_ref, nullptr);  // behind the nop: not visited
    const std::vector<std::string> expected = {
        "reload_datarefs()", "Could not found dataref: d/gone", "Could not found command: c/a",
        "Total loaded keys: 4 of 5"};
    EXPECT_EQ(log_messages(), expected);
}

TEST_F(Resolve, ToggleCountsTwoAndFullTableIsScannedToTheEnd)
{
    memsim::add_command("a");
    memsim::add_command("b");
    set_table({make_entry(MODE_COMMAND_TOGGLE, 1, "a", "b")});
    reload_datarefs();
    EXPECT_EQ(log_count("Total loaded keys: 2 of 1"), 1);

    std::vector<key_item> full;
    for (int i = 0; i < KEY_CONFIG_SIZE; ++i) full.push_back(make_entry(MODE_COMMAND, i, "a"));
    set_table(full);
    reload_datarefs();
    EXPECT_EQ(log_count("Total loaded keys: 2048 of 2048"), 1);
    EXPECT_NE(cfg().table.entries[KEY_CONFIG_SIZE - 1].command_ref, nullptr);
}

// One polled entry, read from an int dataref "i" or a float dataref "f".
struct poll_case {
    const char* label;
    int32_t type;
    int32_t mask;
    int32_t len;
    float factor;
    float offset;
    int32_t int_value;
    float float_value;
    int32_t expected;
};

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

const poll_case poll_cases[] = {
    {"mask hit", TYPE_INT, 4, 0, 10.0f, 5.0f, 6, 0, 1},
    {"mask miss", TYPE_INT, 4, 0, 10.0f, 5.0f, 3, 0, 0},
    {"mask on the sign bit", TYPE_INT, INT32_MIN, 0, 0, 0, -1, 0, 1},
    {"no factor acts as 1", TYPE_INT, 0, 3, 0.0f, 0.5f, 42, 0, 42},
    {"negative zero factor acts as 1", TYPE_INT, 0, 3, -0.0f, 0, 42, 0, 42},
    {"int scaled", TYPE_INT, 0, 3, 2.5f, 1.0f, 4, 0, 11},
    {"int truncates toward zero", TYPE_INT, 0, 3, 0.5f, 0, -7, 0, -3},
    {"2^24+1 in single precision", TYPE_INT, 0, 3, 1.0f, 0, (1 << 24) + 1, 0, 1 << 24},
    {"INT_MAX rounds up out of range", TYPE_INT, 0, 3, 1.0f, 0, INT32_MAX, 0, INT32_MIN},
    {"INT_MIN stays", TYPE_INT, 0, 3, 1.0f, 0, INT32_MIN, 0, INT32_MIN},
    {"int scaled past the range", TYPE_INT, 0, 3, 1e30f, 0, 1000, 0, INT32_MIN},
    {"lamp at 0.5 is off", TYPE_FLOAT, 0, 0, 10.0f, 1.0f, 0, 0.5f, 0},
    {"lamp above 0.5 is on", TYPE_FLOAT, 0, 0, 0, 0, 0, 0.51f, 1},
    {"lamp negative is off", TYPE_FLOAT, 0, 0, 0, 0, 0, -3.0f, 0},
    {"lamp NaN is off", TYPE_FLOAT, 0, 0, 0, 0, 0, NaN, 0},
    {"display scaled", TYPE_FLOAT, 0, 4, 10.0f, 0, 0, 12.7f, 127},
    {"display truncates toward zero", TYPE_FLOAT, 0, 4, 1.0f, 0, 0, -1.25f, -1},
    {"display offset", TYPE_FLOAT, 0, 4, 2.0f, -0.5f, 0, 1.0f, 1},
    {"display no factor", TYPE_FLOAT, 0, 4, 0, 0, 0, 3.9f, 3},
    {"display NaN", TYPE_FLOAT, 0, 4, 1.0f, 0, 0, NaN, INT32_MIN},
    {"display infinity", TYPE_FLOAT, 0, 4, 1.0f, 0, 0, INF, INT32_MIN},
    {"display below the range", TYPE_FLOAT, 0, 4, 1.0f, 0, 0, -3e9f, INT32_MIN},
    {"display just inside the range", TYPE_FLOAT, 0, 4, 1.0f, 0, 0, 2147483520.0f, 2147483520},
    {"display at -2^31", TYPE_FLOAT, 0, 4, 1.0f, 0, 0, -2147483648.0f, INT32_MIN},
};

TEST_F(Poll, ConversionTable)
{
    memsim::add_int("i");
    memsim::add_float("f");
    for (const poll_case& c : poll_cases) {
        SCOPED_TRACE(c.label);
        key_item e = make_entry(MODE_DATAREF_POLL, 17, c.type == TYPE_FLOAT ? "f" : "i");
        e.type = c.type;
        e.mask = c.mask;
        e.len = c.len;
        e.factor = c.factor;
        e.offset = c.offset;
        set_table({e});
        reload_datarefs();
        memsim::set_int("i", c.int_value);
        memsim::set_float("f", c.float_value);
        the_core().slots[17] = 12345;

        poll_dataref();

        EXPECT_EQ(the_core().slots[17], c.expected);
        if (c.factor == 0.0f) {
            EXPECT_EQ(cfg().table.entries[0].factor, 1.0f);  // kept until the next load
            EXPECT_FALSE(std::signbit(cfg().table.entries[0].factor));
        }
    }
}

TEST_F(Poll, WhichEntriesWriteWhichSlots)
{
    memsim::add_int("i", 5);
    memsim::add_int("j", 9);
    key_item indexed = make_entry(MODE_DATAREF_POLL, 3, "i");
    indexed.index = 3;  // the poll reads a single value whatever the index says
    key_item outside = make_entry(MODE_DATAREF_POLL, OUTPUT_DATA_SIZE, "i");
    key_item negative = make_entry(MODE_DATAREF_POLL, -1, "i");
    set_table({make_entry(MODE_DATAREF_POLL, 1, "i"), make_entry(MODE_DATAREF_POLL, 1, "j"),
               make_entry(MODE_DATAREF_POLL, 2, "unknown"), indexed, outside, negative,
               make_entry(MODE_LOOP, 4, "i"), make_entry(MODE_NOP, 0, ""),
               make_entry(MODE_DATAREF_POLL, 5, "i")});
    reload_datarefs();
    cfg().table.entries[8].dataref_ref =
        cfg().table.entries[0].dataref_ref;  // behind the nop: never polled
    the_core().slots[2] = 77;

    poll_dataref();

    EXPECT_EQ(the_core().slots[1], 9);   // two entries on one slot: the later one stands
    EXPECT_EQ(the_core().slots[2], 77);  // unresolved: the slot keeps its value
    EXPECT_EQ(the_core().slots[3], 5);
    EXPECT_EQ(the_core().slots[4], 0);  // not a polled entry
    EXPECT_EQ(the_core().slots[5], 0);
    EXPECT_EQ(cfg().table.entries[4].factor, 0.0f);  // skipped before anything was changed
    EXPECT_EQ(cfg().table.entries[5].factor, 0.0f);
    EXPECT_EQ(lookups(), 2 + 7);  // the pass only: the poll looks nothing up
}

TEST_F(Poll, ANewTableIsRedrawnOnceItsValuesAreIn)
{
    // The old table left the lamp's slot on; the new one's dataref is off.
    memsim::add_int("off", 0);
    the_core().slots[5] = 1;
    set_table({make_entry(MODE_DATAREF_POLL, 5, "off")});
    reload_datarefs();
    cfg().table_replaced = true;
    for (int32_t p = 0; p < SERIAL_PORTS; ++p) EXPECT_EQ(box_changes(p), 0);  // not before
    core_poll(&the_core());
    EXPECT_EQ(the_core().slots[5], 0);
    for (int32_t p = 0; p < SERIAL_PORTS; ++p)
        EXPECT_EQ(box_changes(p), FRAME_DISPLAY | FRAME_LAMPS);
    EXPECT_FALSE(cfg().table_replaced);
    core_poll(&the_core());
    for (int32_t p = 0; p < SERIAL_PORTS; ++p) EXPECT_EQ(box_changes(p), 0);
}

TEST_F(Poll, AChangeFlagsTheFrameOfEveryEntryThatShowsIt)
{
    // One slot shown twice: a display on port 0 and a lamp on port 2.
    memsim::add_int("i");
    key_item display = make_entry(MODE_DATAREF_POLL, 5, "i");
    display.len = 3;
    key_item lamp = make_entry(MODE_DATAREF_POLL, 5, "i");
    lamp.port = 2;
    set_table({display, lamp});
    reload_datarefs();
    struct step {
        int32_t value;
        int32_t port0, port2;  // the kinds flagged
    };
    const step steps[] = {
        {1, FRAME_DISPLAY, FRAME_LAMPS},
        {1, 0, 0},              // unchanged
        {3, FRAME_DISPLAY, 0},  // the lamp shows the lowest bit only
        {2, FRAME_DISPLAY, FRAME_LAMPS},
    };
    for (const step& t : steps) {
        SCOPED_TRACE(t.value);
        memsim::set_int("i", t.value);
        core_poll(&the_core());
        EXPECT_EQ(box_changes(0), t.port0);
        EXPECT_EQ(box_changes(2), t.port2);
    }
}

}  // namespace
