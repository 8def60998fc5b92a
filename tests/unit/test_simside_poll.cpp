// The resolution pass and the indicator poll.
#include <climits>
#include <cmath>
#include <limits>
#include <random>

#include "test_simside_fixture.h"

namespace {

using Resolve = SimSide;
using Poll = SimSide;

// The fixture leaves a table without entries, so the pass has just the two fixed commands to look
// up. The exact list of messages also proves that the miss on one of them is not reported.
TEST_F(Resolve, EmptyTableResolvesOnlyTheFixedCommands)
{
    memsim::add_command("sim/instruments/panel_bright_up");
    reload_datarefs();
    EXPECT_NE(the_core().fixed.up, nullptr);
    EXPECT_EQ(the_core().fixed.down, nullptr);  // not in this simulator: no message either
    // Fixed texts.
    const std::vector<std::string> expected = {"reload_datarefs()", "Total loaded keys: 0 of 0"};
    EXPECT_EQ(log_messages(), expected);
}

// Four names exist and each adds one to the hits: d/poll, d/loop, c/one and c/b. The second figure
// of the total is the five entries in front of the nop, not the seven passed in.
TEST_F(Resolve, EachModeLooksUpItsNamesAndCountsHits)
{
    memsim::add_int("d/poll");
    memsim::add_int("d/loop");
    memsim::add_command("c/one");
    memsim::add_command("c/b");
    // The name is not in the simulator, so the pass has to overwrite the old handle with null. A
    // pass that stored hits and skipped misses would leave 0x1234 behind for later polls or writes
    // to use.
    key_item stale = make_entry(MODE_DATAREF, 1, "d/gone");
    stale.dataref_ref = reinterpret_cast<XPLMDataRef>(0x1234);  // left by an earlier pass
    // The nop at position 5 ends the table there. The entry behind it names a dataref that does
    // exist, so a null handle on it can only mean that the pass stopped.
    set_table({make_entry(MODE_DATAREF_POLL, 0, "d/poll"), make_entry(MODE_LOOP, 1, "d/loop"),
               stale, make_entry(MODE_COMMAND, 1, "c/one"),
               make_entry(MODE_COMMAND_TOGGLE, 2, "c/a", "c/b"), make_entry(MODE_NOP, 3, "d/poll"),
               make_entry(MODE_DATAREF_POLL, 4, "d/poll")});

    reload_datarefs();

    // Asking again for the same name gives the same handle, so the entry can be compared with a
    // fresh look-up instead of with a fixed value.
    EXPECT_EQ(cfg().table.entries[0].dataref_ref, XPLMFindDataRef("d/poll"));
    EXPECT_EQ(cfg().table.entries[1].dataref_ref, XPLMFindDataRef("d/loop"));
    EXPECT_EQ(cfg().table.entries[2].dataref_ref, nullptr);
    EXPECT_EQ(cfg().table.entries[3].command_ref, XPLMFindCommand("c/one"));
    EXPECT_EQ(cfg().table.entries[4].command_ref, nullptr);  // a miss on command_0 ...
    EXPECT_EQ(cfg().table.entries[4].command1_ref,
              XPLMFindCommand("c/b"));                       // ... does not stop command_1
    EXPECT_EQ(cfg().table.entries[6].dataref_ref, nullptr);  // behind the nop: not visited
    // Fixed texts.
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
    EXPECT_EQ(log_count("Total loaded keys: 2 of 1"), 1);  // a fixed text

    std::vector<key_item> full;
    for (int i = 0; i < KEY_CONFIG_SIZE; ++i) full.push_back(make_entry(MODE_COMMAND, i, "a"));
    set_table(full);
    reload_datarefs();
    EXPECT_EQ(log_count("Total loaded keys: 2048 of 2048"), 1);
    EXPECT_NE(cfg().table.entries[KEY_CONFIG_SIZE - 1].command_ref, nullptr);
}

// One polled entry, read from an int dataref "i" or a float dataref "f".
struct poll_case {
    // Shown by SCOPED_TRACE when a row fails, since all rows run in one test.
    const char* label;
    int32_t type;
    // When not 0, the result is whether value and mask share a bit, and factor and offset play no
    // part: 6 & 4 gives 1, although 6 * 10 + 5 would be 65.
    int32_t mask;
    // For a float, 0 means a lamp, which is on above 0.5 whatever the factor and offset are. Above
    // 0 it is a display, which shows the scaled number.
    int32_t len;
    // 0 of either sign acts as 1. Otherwise the shown number is value * factor + offset, cut
    // toward zero: 4 * 2.5 + 1 = 11, and -7 * 0.5 = -3.5 becomes -3.
    float factor;
    float offset;
    int32_t int_value;
    float float_value;
    int32_t expected;
};

// NaN compares false with everything, so the lamp test "above 0.5" leaves the lamp off. On a
// display it has no integer value, and the expected result is INT32_MIN, as for infinity.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// The sums are in single precision. 2^24 + 1 has no float of its own and becomes 2^24, and
// INT32_MAX rounds up to 2^31, which is out of range and gives INT32_MIN. 12.7f is slightly below
// 12.7, yet times 10 it rounds to exactly 127; kept in double precision it would be cut to 126.
// 2147483520 is the largest float below 2^31. The sign bit row needs a test for "not 0", since -1
// & INT32_MIN is negative.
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

// Each row gets a table of its own, because a poll can change the entry's factor and the next row
// must not inherit that.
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
        // The poll works from the handle stored in the entry, so the names have to be resolved
        // after set_table has cleared the table and before the poll.
        reload_datarefs();
        memsim::set_int("i", c.int_value);
        memsim::set_float("f", c.float_value);
        // No row expects 12345, so a poll that wrote nothing fails even where 0 is expected.
        the_core().slots[17] = 12345;

        poll_dataref();

        EXPECT_EQ(the_core().slots[17], c.expected);
        // -0.0f == 0.0f holds, so the negative zero row is checked here too. The 1 is stored in
        // the entry even for lamps and masks, which do not use the factor.
        if (c.factor == 0.0f) {
            EXPECT_EQ(cfg().table.entries[0].factor, 1.0f);  // kept until the next load
            EXPECT_FALSE(std::signbit(cfg().table.entries[0].factor));
        }
    }
}

// Slots that no entry may write are checked for the value they held before. Slots 3, 4 and 5 start
// at 0 from the fixture's reset, and both datarefs hold other values, so a stray write would show.
TEST_F(Poll, WhichEntriesWriteWhichSlots)
{
    memsim::add_int("i", 5);
    memsim::add_int("j", 9);
    key_item indexed = make_entry(MODE_DATAREF_POLL, 3, "i");
    indexed.index = 3;  // element 2 of a single value: the entry shows nothing
    // The code of a polled entry is its slot number. OUTPUT_DATA_SIZE is the first number past the
    // end and -1 the first before the start, so both bounds are tried.
    key_item outside = make_entry(MODE_DATAREF_POLL, OUTPUT_DATA_SIZE, "i");
    key_item negative = make_entry(MODE_DATAREF_POLL, -1, "i");
    set_table({make_entry(MODE_DATAREF_POLL, 1, "i"), make_entry(MODE_DATAREF_POLL, 1, "j"),
               make_entry(MODE_DATAREF_POLL, 2, "unknown"), indexed, outside, negative,
               make_entry(MODE_LOOP, 4, "i"), make_entry(MODE_NOP, 0, ""),
               make_entry(MODE_DATAREF_POLL, 5, "i")});
    reload_datarefs();
    // The resolution pass stops at the nop and leaves this handle null. Setting it by hand makes
    // the nop the one thing that keeps slot 5 from being written.
    cfg().table.entries[8].dataref_ref =
        cfg().table.entries[0].dataref_ref;  // behind the nop: never polled
    the_core().slots[2] = 77;

    poll_dataref();

    EXPECT_EQ(the_core().slots[1], 9);   // two entries on one slot: the later one stands
    EXPECT_EQ(the_core().slots[2], 77);  // unresolved: the slot keeps its value
    EXPECT_EQ(the_core().slots[3], 0);
    EXPECT_EQ(the_core().slots[4], 0);  // not a polled entry
    EXPECT_EQ(the_core().slots[5], 0);
    // Entries 4 and 5 are the two with a slot number out of range. Their factor of 0 would have
    // become 1 if the poll had got as far as the conversion.
    EXPECT_EQ(cfg().table.entries[4].factor, 0.0f);  // skipped before anything was changed
    EXPECT_EQ(cfg().table.entries[5].factor, 0.0f);
    // Two look-ups are for the fixed commands and seven for the entries in front of the nop,
    // including the name that is not found.
    EXPECT_EQ(lookups(), 2 + 7);  // the pass only: the poll looks nothing up
}

// One polled entry with an index, on the int array "ia" {6, -7, 3} or the
// float array "fa" {0.5, 0.51, 12.7}; "i" and "f" are single values.
struct element_case {
    const char* label;
    const char* dataref;
    int32_t type;
    int32_t index;  // as the entry holds it: the file's index plus one, a negative one as it is
    // Applied to the one element, as it would be to a single value: with mask 4, element 0 holds 6
    // and gives 1, element 2 holds 3 and gives 0.
    int32_t mask;
    int32_t len;
    float factor;
    int32_t expected;  // UNTOUCHED: the slot keeps what it held
    const char* told;  // what the simulator's log is told once; "" nothing
};

// Differs from every value that the readable rows expect, so "kept" and "written" cannot be
// confused.
constexpr int32_t UNTOUCHED = 12345;

const element_case element_cases[] = {
    {"float lamp, element 0 at 0.5 is off", "fa", TYPE_FLOAT, 1, 0, 0, 0, 0, ""},
    {"float lamp, element 1 above 0.5 is on", "fa", TYPE_FLOAT, 2, 0, 0, 0, 1, ""},
    {"float display of element 2, scaled", "fa", TYPE_FLOAT, 3, 0, 4, 10.0f, 127, ""},
    {"int mask on element 0", "ia", TYPE_INT, 1, 4, 0, 0, 1, ""},
    {"int mask on element 2", "ia", TYPE_INT, 3, 4, 0, 0, 0, ""},
    {"int display of element 1", "ia", TYPE_INT, 2, 0, 3, 2.0f, -14, ""},
    {"index past the size", "fa", TYPE_FLOAT, 4, 0, 4, 1.0f, UNTOUCHED,
     "vorkel: [LED9] on port 0: fa has 3 elements, index 3 is not one of them: the entry "
     "shows nothing\n"},
    {"index far past the size", "ia", TYPE_INT, INT32_MAX, 0, 3, 1.0f, UNTOUCHED,
     "vorkel: [LED9] on port 0: ia has 3 elements, index 2147483646 is not one of them: the "
     "entry shows nothing\n"},
    {"negative index", "ia", TYPE_INT, -4, 0, 3, 1.0f, UNTOUCHED,
     "vorkel: [LED9] on port 0: ia index -4 names no element: the entry shows nothing\n"},
    {"int entry on a float array", "fa", TYPE_INT, 1, 0, 3, 1.0f, UNTOUCHED,
     "vorkel: [LED9] on port 0: fa cannot be read as the entry reads it: it is float array, "
     "not int array; the entry shows nothing\n"},
    {"index on a single value", "f", TYPE_FLOAT, 1, 0, 0, 0, UNTOUCHED,
     "vorkel: [LED9] on port 0: f cannot be read as the entry reads it: it is float, not an "
     "array, and the entry has an index; the entry shows nothing\n"},
    {"no index reads the single value", "i", TYPE_INT, 0, 0, 3, 1.0f, 9, ""},
};

// Covers the element reads together with what is told about entries that cannot be read. Two
// passes and two polls follow each load, so a message repeated by either of them would make the
// text too long.
TEST_F(Poll, ElementTable)
{
    memsim::add_int("i", 9);
    memsim::add_float("f", 1.0f);
    memsim::add_int_array("ia", 3);
    memsim::add_float_array("fa", 3);
    const int ints[] = {6, -7, 3};
    const float floats[] = {0.5f, 0.51f, 12.7f};
    for (int k = 0; k < 3; ++k) {
        memsim::set_int_element("ia", k, ints[k]);
        memsim::set_float_element("fa", k, floats[k]);
    }
    for (const element_case& c : element_cases) {
        SCOPED_TRACE(c.label);
        key_item e = make_entry(MODE_DATAREF_POLL, 17, c.dataref);
        // The messages name the entry by its section and port. The port stays 0 from make_entry.
        snprintf(e.section, sizeof e.section, "LED9");
        e.type = c.type;
        e.index = c.index;
        e.mask = c.mask;
        e.len = c.len;
        e.factor = c.factor;
        set_table({e});
        // The simulator's log keeps growing over the rows, so the text of this row is what comes
        // after the length taken here.
        const size_t before = memsim::debug_log().size();
        reload_datarefs();
        reload_datarefs();  // a second pass of the same load tells nothing new
        the_core().slots[17] = UNTOUCHED;

        poll_dataref();
        poll_dataref();

        EXPECT_EQ(the_core().slots[17], c.expected);
        EXPECT_EQ(memsim::debug_log().substr(before), c.told);
    }
}

// Three entries share one dataref and differ in element and slot. Elements are switched on one
// after another and stay on, so after the second step the slots must read 1, 1, 0.
TEST_F(Poll, EachElementOfOneArrayShowsByItself)
{
    memsim::add_float_array("gear", 3);
    std::vector<key_item> lamps;
    for (int32_t k = 0; k < 3; ++k) {
        key_item lamp = make_entry(MODE_DATAREF_POLL, k, "gear");
        lamp.type = TYPE_FLOAT;
        // The entry holds the element number plus one, because 0 is taken to mean no index.
        lamp.index = k + 1;
        lamp.pos = k;
        lamps.push_back(lamp);
    }
    set_table(lamps);
    reload_datarefs();
    for (int32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        memsim::set_float_element("gear", k, 1.0f);
        poll_dataref();
        for (int32_t j = 0; j < 3; ++j) EXPECT_EQ(the_core().slots[j], j <= k ? 1 : 0);
    }
    // Index 3 is the last element of an array of 3, so a bounds check that is off by one would
    // leave a message here.
    EXPECT_EQ(memsim::debug_log(), "");
}

// The request for a full redraw waits in table_replaced until a poll has filled the slots from the
// new table. Flagging the workers earlier would let them draw the old table's values.
TEST_F(Poll, ANewTableIsRedrawnOnceItsValuesAreIn)
{
    // The old table left the lamp's slot on; the new one's dataref is off.
    memsim::add_int("off", 0);
    the_core().slots[5] = 1;
    set_table({make_entry(MODE_DATAREF_POLL, 5, "off")});
    reload_datarefs();
    cfg().table_replaced = true;
    // box_changes also clears what it reads, so each later look sees just what was flagged since
    // this one.
    for (int32_t p = 0; p < SERIAL_PORTS; ++p) EXPECT_EQ(box_changes(p), 0);  // not before
    core_poll(&the_core());
    EXPECT_EQ(the_core().slots[5], 0);
    // Every port is flagged with both kinds although the one entry is a lamp on port 0: the other
    // ports may still show something from the old table.
    for (int32_t p = 0; p < SERIAL_PORTS; ++p)
        EXPECT_EQ(box_changes(p), FRAME_DISPLAY | FRAME_LAMPS);
    EXPECT_FALSE(cfg().table_replaced);
    // The value is unchanged and the request has been used up, so a second poll flags nothing.
    // Were table_replaced left set, each poll would cause a full redraw.
    core_poll(&the_core());
    for (int32_t p = 0; p < SERIAL_PORTS; ++p) EXPECT_EQ(box_changes(p), 0);
}

// The flags depend on what each entry would show, not just on whether the slot's number changed. A
// display and a lamp on the same slot can therefore differ in whether they need a new frame.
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
    // The steps build on each other, starting from a slot of 0. From 1 to 3 the lowest bit stays
    // 1, so the lamp's port is left alone; from 3 to 2 it drops to 0 and both ports are flagged.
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

// The poll reads from a list laid out after each resolution: a dataref that
// a later pass finds (the dispatch makes one for a key's missing name) is
// polled from the next poll on, and shows again.
TEST_F(Poll, ADatarefALaterPassFindsIsPolledFromTheNextPoll)
{
    key_item lamp = make_entry(MODE_DATAREF_POLL, 4, "later");
    set_table({lamp, make_entry(MODE_COMMAND, 0x112, "also/later")});
    reload_datarefs();
    the_core().slots[4] = UNTOUCHED;
    core_poll(&the_core());
    EXPECT_TRUE(cfg().table.entries[0].shows_nothing);
    EXPECT_EQ(the_core().slots[4], UNTOUCHED);
    box_changes(0);

    memsim::add_int("later", 1);
    pass_to_sim(0x112, KEY_ONCE);  // the command's name is missing: a pass first
    core_poll(&the_core());
    EXPECT_FALSE(cfg().table.entries[0].shows_nothing);
    EXPECT_EQ(the_core().slots[4], 1);
    EXPECT_EQ(box_changes(0), FRAME_LAMPS);
}

// Several entries on one slot: in every poll the later one stands, also when
// only the earlier one's value changed; and a value that reads as it did
// under another table's list still lands in its slot.
TEST_F(Poll, AValueThatStaysLeavesItsSlotOnlyWhenNoOtherEntryWritesIt)
{
    memsim::add_int("a", 1);
    memsim::add_int("b", 9);
    set_table({make_entry(MODE_DATAREF_POLL, 5, "a"), make_entry(MODE_DATAREF_POLL, 5, "b"),
               make_entry(MODE_DATAREF_POLL, 6, "b")});
    reload_datarefs();
    struct step {
        int32_t a, b;
        int32_t slot5;
    };
    for (const step& t : {step{1, 9, 9}, step{2, 9, 9}, step{2, 3, 3}, step{4, 3, 3}}) {
        SCOPED_TRACE(t.a);
        memsim::set_int("a", t.a);
        memsim::set_int("b", t.b);
        poll_dataref();
        EXPECT_EQ(the_core().slots[5], t.slot5);
        EXPECT_EQ(the_core().slots[6], t.b);
    }
    // A new table whose first entry reads what the old one's did, on another slot.
    set_table({make_entry(MODE_DATAREF_POLL, 7, "a")});
    reload_datarefs();
    poll_dataref();
    EXPECT_EQ(the_core().slots[7], 4);
}

// A poll that changes more slots than its changes list holds: every panel
// still shows what a whole render of the table shows.
TEST_F(Poll, APollThatChangesMostSlotsDrawsEveryOne)
{
    constexpr int32_t ENTRIES = 1000;  // more than POLL_SLOTS_LISTED
    static_assert(ENTRIES > POLL_SLOTS_LISTED, "the list must overflow");
    std::vector<key_item> entries;
    for (int32_t i = 0; i < ENTRIES; ++i) {
        const std::string name = "d/" + std::to_string(i);
        memsim::add_int(name, 0);
        key_item e = make_entry(MODE_DATAREF_POLL, i, name.c_str());
        e.port = i % SERIAL_PORTS;
        e.devadr = i / SERIAL_PORTS / MODULE_DIGITS;
        e.pos = i / SERIAL_PORTS % MODULE_DIGITS;
        e.len = 1;
        entries.push_back(e);
    }
    set_table(entries);
    reload_datarefs();
    core_poll(&the_core());
    for (int32_t round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        for (int32_t i = 0; i < ENTRIES; ++i)
            memsim::set_int("d/" + std::to_string(i), (i + round) % 10);
        core_poll(&the_core());
        for (int32_t p = 0; p < SERIAL_PORTS; ++p) {
            port_payload whole;
            render_payload(&cfg().table, the_core().slots, the_core().outputs.clock_ms, p,
                           &whole);
            EXPECT_EQ(std::string(the_core().outputs.payloads[p].display, DISPLAY_PAYLOAD),
                      std::string(whole.display, DISPLAY_PAYLOAD));
            EXPECT_EQ(box_changes(p), FRAME_DISPLAY);
        }
    }
}

// What each shown entry shows, as the kinds of frame count it: a display's
// slot value and showing nothing, a lamp's bit.
struct shown_now {
    int32_t value;
    bool nothing;
};

std::vector<shown_now> shown_values(void)
{
    std::vector<shown_now> out;
    for (int32_t i = 0; i < cfg().table.end; ++i) {
        const key_item& e = cfg().table.entries[i];
        const int32_t value = the_core().slots[e.code];
        const bool nothing = e.shows_nothing || e.hidden;
        out.push_back({e.len == 0 ? (nothing ? 0 : value & 1) : value, e.len != 0 && nothing});
    }
    return out;
}

// Entries the poll draws itself (alone on their slot and places, no point)
// beside ones the render draws (sharing a slot or places, with decimals),
// through loads, resolutions that find a dataref later, datarefs that go
// and values of every width: after each poll every panel shows what a whole
// render of the table shows, and each port's kinds are those of the
// entries whose values changed.
TEST_F(Poll, WhatThePollDrawsItselfEqualsRenderingEverything)
{
    std::mt19937 random(2024);
    auto pick = [&](int n) { return static_cast<int32_t>(random() % static_cast<unsigned>(n)); };
    constexpr int32_t ENTRIES = 160;
    std::vector<key_item> entries;
    std::vector<bool> present(ENTRIES);
    for (int32_t i = 0; i < ENTRIES; ++i) {
        const std::string name = "v/" + std::to_string(i);
        key_item e = make_entry(MODE_DATAREF_POLL, pick(4) == 0 ? pick(20) : 20 + i, name.c_str());
        e.port = pick(2);
        e.type = pick(2) == 0 ? TYPE_INT : TYPE_FLOAT;
        if (pick(3) == 0) {
            e.pos = pick(10);  // lamps, some on one place; two beyond the frame
        } else {
            e.devadr = pick(8);
            e.pos = pick(8);
            e.len = pick(4) == 0 ? 1 + pick(4) : 1;
            e.opt = pick(3) == 0 ? 1 : 0;
            e.decimals = pick(6) == 0 ? 1 + pick(2) : 0;
            e.nothing = pick(2);
        }
        if (e.type == TYPE_FLOAT && e.len != 0) e.factor = 10.0f;
        present[i] = pick(5) != 0;  // the others appear later
        if (present[i]) e.type == TYPE_INT ? memsim::add_int(name) : memsim::add_float(name);
        entries.push_back(e);
    }
    set_table(entries);
    reload_datarefs();
    int32_t lamps_drawn = 0, displays_drawn = 0;
    for (int32_t i = 0; i < ENTRIES; ++i) {
        const uint8_t form = the_core().outputs.targets[i].form;
        lamps_drawn += form == DRAW_LAMP;
        displays_drawn += form == DRAW_DIGITS || form == DRAW_ZEROS;
    }
    ASSERT_GT(lamps_drawn, 5);  // the fixture has both kinds
    ASSERT_GT(displays_drawn, 20);
    std::vector<shown_now> before = shown_values();
    for (int32_t round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // Some rounds only take datarefs away and bring them back, so that
        // each port's kinds show those alone.
        const bool quiet = round % 10 == 9;
        for (int32_t i = 0; i < ENTRIES; ++i) {
            const std::string name = "v/" + std::to_string(i);
            const key_item& e = entries[i];
            if (pick(quiet ? 12 : 40) == 0) {
                // A dataref that goes, or comes back (found at the next resolution).
                if (present[i])
                    memsim::remove_dataref(name);
                else
                    e.type == TYPE_INT ? memsim::add_int(name) : memsim::add_float(name);
                present[i] = !present[i];
            }
            if (quiet || !present[i] || pick(3) == 0) continue;
            // Mostly one digit; now and then wider, negative or out of range.
            const int32_t value = pick(4) != 0 ? pick(10) : pick(30000) - 15000;
            if (e.type == TYPE_INT)
                memsim::set_int(name, value);
            else
                memsim::set_float(name, (static_cast<float>(value) + 0.5f) / 10.0f);
        }
        if (round % 17 == 5) {
            set_table(entries);
            before = shown_values();
            for (int32_t p = 0; p < SERIAL_PORTS; ++p) box_changes(p);
        }
        if (round % 5 == 2 || quiet) reload_datarefs();
        core_poll(&the_core());
        const std::vector<shown_now> after = shown_values();
        int32_t kinds[SERIAL_PORTS] = {};
        for (int32_t i = 0; i < ENTRIES; ++i) {
            const key_item& e = cfg().table.entries[i];
            int64_t start;
            const bool shown = e.len == 0 ? lamp_fits(&e) != 0
                                          : display_place(&e, &start) == DISPLAY_FITS;
            if (shown && (after[i].value != before[i].value || after[i].nothing != before[i].nothing))
                kinds[e.port] |= e.len == 0 ? FRAME_LAMPS : FRAME_DISPLAY;
        }
        before = after;
        for (int32_t p = 0; p < SERIAL_PORTS; ++p) {
            port_payload whole;
            render_payload(&cfg().table, the_core().slots, the_core().outputs.clock_ms, p,
                           &whole);
            const port_payload& drawn = the_core().outputs.payloads[p];
            ASSERT_EQ(std::string(drawn.display, DISPLAY_PAYLOAD),
                      std::string(whole.display, DISPLAY_PAYLOAD))
                << "port " << p;
            ASSERT_EQ(std::string(drawn.lamps, LAMPS), std::string(whole.lamps, LAMPS))
                << "port " << p;
            ASSERT_EQ(0, memcmp(drawn.points, whole.points, sizeof whole.points)) << "port " << p;
            ASSERT_EQ(box_changes(p), kinds[p]) << "port " << p;
        }
    }
}

}  // namespace

namespace {

using RefusedWrites = SimSide;

// One key entry (a write or a loop) on "ro" (a read-only int), "i", "f",
// or "ia" (int[2]); what the simulator's log is told
// at the first resolution of the load.
struct refusal_case {
    const char* label;
    int32_t mode;
    const char* dataref;
    int32_t type;
    // Counted from 1, with 0 for no index: 2 is the last element of "ia", 3 is one past it.
    int32_t index;
    const char* told;
};

const refusal_case refusal_cases[] = {
    {"writable, of its type", MODE_DATAREF, "i", TYPE_INT, 0, ""},
    {"float loop on a float", MODE_LOOP, "f", TYPE_FLOAT, 0, ""},
    {"an element of an int array", MODE_DATAREF, "ia", TYPE_INT, 2, ""},
    {"read-only", MODE_DATAREF, "ro", TYPE_INT, 0,
     "vorkel: [Key18] on port 1: the simulator may refuse the writes to ro: plug-ins may not "
     "write it\n"},
    {"int on a float", MODE_LOOP, "f", TYPE_INT, 0,
     "vorkel: [Key18] on port 1: the simulator may refuse the writes to f: it is float, not "
     "int\n"},
    {"float on an int", MODE_DATAREF, "i", TYPE_FLOAT, 0,
     "vorkel: [Key18] on port 1: the simulator may refuse the writes to i: it is int, not "
     "float\n"},
    {"float element of an int array", MODE_DATAREF, "ia", TYPE_FLOAT, 1,
     "vorkel: [Key18] on port 1: the simulator may refuse the writes to ia: it is int array, "
     "not float array\n"},
    {"a single value of an array", MODE_DATAREF, "ia", TYPE_INT, 0,
     "vorkel: [Key18] on port 1: the simulator may refuse the writes to ia: it is int array, "
     "and the entry has no index\n"},
    {"an element of a single value", MODE_LOOP, "i", TYPE_INT, 1,
     "vorkel: [Key18] on port 1: the simulator may refuse the writes to i: it is int, not an "
     "array, and the entry has an index\n"},
    {"read-only and of another type", MODE_DATAREF, "ro", TYPE_FLOAT, 0,
     "vorkel: [Key18] on port 1: the simulator may refuse the writes to ro: plug-ins may not "
     "write it; it is int, not float\n"},
    {"index past the size", MODE_LOOP, "ia", TYPE_INT, 3,
     "vorkel: [Key18] on port 1: the simulator may refuse the writes to ia: it has 2 elements, "
     "index 2 is not one of them\n"},
    {"negative index", MODE_DATAREF, "ia", TYPE_INT, -4,
     "vorkel: [Key18] on port 1: no write is made to ia: index -4 names no element\n"},
    {"not found: the miss is all that is said", MODE_DATAREF, "gone", TYPE_INT, 0, ""},
};

// Each row is loaded twice and resolved twice per load. The same text is expected from both loads,
// so a new load must make the message due again, while the second pass within a load must stay
// silent.
TEST_F(RefusedWrites, ToldOncePerLoadAtTheFirstResolution)
{
    memsim::add_int("ro");
    memsim::set_writable("ro", false);
    memsim::add_int("i");
    memsim::add_float("f");
    memsim::add_int_array("ia", 2);
    for (const refusal_case& c : refusal_cases) {
        SCOPED_TRACE(c.label);
        key_item e = make_entry(c.mode, key_conversion(18, 1), c.dataref);
        snprintf(e.section, sizeof e.section, "Key18");
        e.port = 1;
        e.type = c.type;
        e.index = c.index;
        for (int load = 0; load < 2; ++load) {
            set_table({e});
            // Taken after set_table, so the text compared comes from the two resolution passes
            // alone.
            const size_t before = memsim::debug_log().size();
            reload_datarefs();
            reload_datarefs();
            EXPECT_EQ(memsim::debug_log().substr(before), c.told);
        }
    }
}

// The message at resolution is a warning and does not disable the entry. Both writes must reach
// the simulator, which then refuses them for its own reasons.
TEST_F(RefusedWrites, TheWriteIsStillTried)
{
    memsim::add_int("ro", 4);
    memsim::set_writable("ro", false);
    memsim::add_float("f");
    key_item read_only = make_entry(MODE_DATAREF, 1, "ro");
    read_only.value1_i = 7;
    // make_entry leaves the type at 0, which is written as an int, so this entry makes an int
    // write to a float dataref.
    key_item wrong_type = make_entry(MODE_DATAREF, 2, "f");
    wrong_type.value1_i = 9;
    set_table({read_only, wrong_type});
    reload_datarefs();
    memsim::clear_calls();
    pass_to_sim(1, KEY_BEGIN);
    pass_to_sim(2, KEY_BEGIN);
    // The calls are read directly because actions() fails the test on a write that does not fit
    // the dataref's type, and that is the very case wanted here.
    std::vector<std::string> refused;
    for (const memsim::call& c : memsim::calls())
        if (c.kind == memsim::call_kind::set_int) refused.push_back(c.name + ": " + c.refused);
    EXPECT_EQ(refused, (std::vector<std::string>{"ro: not writable", "f: f is float"}));
    // The refused write of 7 leaves the starting value in place.
    EXPECT_EQ(memsim::get_int("ro"), 4);
}

// The file's index through the loader, as a lamp and a key use it: a
// negative index names no element, -1 as much as -2, and only an entry
// without the line reads and writes the dataref as a single value.
TEST_F(RefusedWrites, ANegativeIndexInTheFileIsNeverNoIndex)
{
    struct file_index_case {
        const char* line;
        const char* told;     // the simulator's log after the load's resolution
        const char* written;  // what the key's press writes
    };
    const file_index_case cases[] = {
        {"index = 1\n", "", "set ia[1] = 1"},
        {"index = -1\n",
         "vorkel: [LED1] on port 0: ia index -1 names no element: the entry shows nothing\n"
         "vorkel: [Key18] on port 0: no write is made to ia: index -1 names no element\n",
         ""},
        {"index = -2\n",
         "vorkel: [LED1] on port 0: ia index -2 names no element: the entry shows nothing\n"
         "vorkel: [Key18] on port 0: no write is made to ia: index -2 names no element\n",
         ""},
        {"index = -99999999999\n",
         "vorkel: [LED1] on port 0: ia index -2147483648 names no element: the entry shows "
         "nothing\n"
         "vorkel: [Key18] on port 0: no write is made to ia: index -2147483648 names no "
         "element\n",
         ""},
    };
    for (const file_index_case& c : cases) {
        SCOPED_TRACE(c.line);
        memsim::reset();
        memsim::add_int_array("ia", 3);
        load_text(std::string("[device]\nport = 0\n[LED1]\nmode = datarefPoll\ndataref = ia\n") +
                  c.line + "[Key18]\nmode = dataref\ndataref = ia\n0 = 0\n1 = 1\n" + c.line);
        reload_datarefs();
        EXPECT_EQ(memsim::debug_log(), c.told);
        memsim::clear_calls();
        pass_to_sim(18, KEY_BEGIN);
        EXPECT_EQ(actions(), c.written);
    }
}

}  // namespace
