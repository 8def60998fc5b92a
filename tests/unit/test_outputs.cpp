// What the panels show: the display and lamp payloads rendered from the
// polled entries and the slot values, on the main thread, with no port.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "outputs.h"

namespace {

// One row of a test table. A len of 0 makes the entry a lamp at pos; any other len makes it a
// display field of that width, padded with zeros when opt is 1 and with spaces when it is 0.
struct shown {
    int32_t code, port, devadr, pos, len, opt, value;
};

// A table of polled entries, in order, and the slot values they show.
struct layout {
    explicit layout(const std::vector<shown>& entries)
    {
        memset(static_cast<void*>(&table), 0, sizeof table);
        memset(slots, 0, sizeof slots);
        for (const shown& s : entries) {
            key_item& e = table.entries[table.end++];
            e.mode = MODE_DATAREF_POLL;
            e.code = s.code;
            e.port = s.port;
            e.devadr = s.devadr;
            e.pos = s.pos;
            e.len = s.len;
            e.opt = s.opt;
            if (is_output_slot(s.code)) slots[s.code] = s.value;
        }
    }
    port_payload render(int32_t port) const
    {
        port_payload p;
        render_payload(&table, slots, 0, port, &p);
        return p;
    }
    binding_table table;
    int32_t slots[OUTPUT_DATA_SIZE];
};

std::string display_of(const port_payload& p)
{
    // The length is given explicitly so that the comparison covers the whole payload, blank places
    // included.
    return std::string(p.display, DISPLAY_PAYLOAD);
}

std::string lamps_of(const port_payload& p)
{
    return std::string(p.lamps, LAMPS);
}

struct display_case {
    const char* what;
    std::vector<shown> entries;
    int first;  // payload place where `text` starts; -1: the payload stays blank
    std::string text;
};

// Address 15 comes first in the payload and each address takes 8 places, so a field starts at (15
// - devadr) * 8 + pos. Address 0 with pos 2 gives 15 * 8 + 2 = 122, and address 14 with pos 6
// gives 8 + 6 = 14.
TEST(Outputs, DisplayLayout)
{
    const display_case cases[] = {
        {"spaces pad", {{5, 1, 15, 0, 3, 0, 7}}, 0, "  7"},
        {"zeros pad", {{5, 1, 15, 0, 3, 1, 7}}, 0, "007"},
        {"negative", {{5, 1, 15, 0, 3, 0, -5}}, 0, " -5"},
        {"negative, zeros after the sign", {{5, 1, 15, 0, 3, 1, -5}}, 0, "-05"},
        {"too long: first digits", {{5, 1, 15, 0, 3, 0, 12345}}, 0, "123"},
        {"most negative value", {{5, 1, 15, 0, 9, 0, INT32_MIN}}, 0, "-21474836"},
        {"address 0, pos 2", {{5, 1, 0, 2, 3, 1, 42}}, 122, "042"},
        {"last place", {{5, 1, 0, 7, 1, 0, 9}}, 127, "9"},
        {"runs into the next lower address", {{5, 1, 14, 6, 4, 0, 1234}}, 14, "1234"},
        {"later entry overwrites", {{5, 1, 15, 0, 3, 0, 111}, {6, 1, 15, 1, 1, 0, 2}}, 0, "121"},
        {"other port", {{5, 2, 15, 0, 3, 0, 7}}, -1, ""},
        {"lamp entry", {{5, 1, 15, 0, 0, 0, 7}}, -1, ""},
        {"code beyond the slots", {{2048, 1, 15, 0, 3, 0, 7}}, -1, ""},
        {"negative code", {{-1, 1, 15, 0, 3, 0, 7}}, -1, ""},
        {"address 16", {{5, 1, 16, 0, 3, 0, 7}}, -1, ""},
        {"negative address", {{5, 1, -1, 0, 3, 0, 7}}, -1, ""},
        {"len 10", {{5, 1, 15, 0, 10, 0, 7}}, -1, ""},
        {"negative len", {{5, 1, 15, 0, -1, 0, 7}}, -1, ""},
        {"past the payload end", {{5, 1, 0, 6, 3, 0, 7}}, -1, ""},
        {"before the payload start", {{5, 1, 15, -1, 3, 0, 7}}, -1, ""},
        {"huge pos", {{5, 1, 15, INT32_MAX, 3, 0, 7}}, -1, ""},
        {"out-of-bounds entry skipped, next one kept",
         {{5, 1, 16, 0, 3, 0, 7}, {6, 1, 15, 0, 1, 0, 4}},
         0,
         "4"},
    };
    for (const display_case& c : cases) {
        SCOPED_TRACE(c.what);
        const layout l(c.entries);
        // The expectation is a full blank payload with the text laid over it, so a stray character
        // anywhere fails the case.
        std::string expected(DISPLAY_PAYLOAD, ' ');
        // A first of -1 must not get here: as a size_t it would be far past the end, and replace
        // would throw.
        if (c.first >= 0) expected.replace(static_cast<size_t>(c.first), c.text.size(), c.text);
        const port_payload p = l.render(1);
        EXPECT_EQ(display_of(p), expected);
    }
}

// The lowest bit of the value decides: 2 gives '0', while -1 and 3 give '1'. Of two entries at one
// position the later wins, so position 10 ends as '0'.
TEST(Outputs, LampLayout)
{
    const layout l({
        {1, 1, 0, 0, 0, 0, 2},     // even: off
        {2, 1, 0, 1, 0, 0, 1},     // odd: on
        {3, 1, 0, 2, 0, 0, -1},    // odd: on
        {4, 1, 0, 63, 0, 0, 3},    // last lamp
        {5, 1, 0, 64, 0, 0, 1},    // no such lamp
        {6, 1, 0, -1, 0, 0, 1},    // no such lamp
        {2048, 1, 0, 5, 0, 0, 1},  // no slot
        {7, 2, 0, 6, 0, 0, 1},     // other port
        {8, 1, 0, 7, 3, 0, 1},     // a display
        {9, 1, 0, 10, 0, 0, 1},    // overwritten below
        {10, 1, 0, 10, 0, 0, 0},
    });
    // A position that no valid entry names stays a space, which is different from '0' for a lamp
    // that is off.
    std::string lamps(LAMPS, ' ');
    lamps[0] = '0';
    lamps[1] = '1';
    lamps[2] = '1';
    lamps[63] = '1';
    lamps[10] = '0';
    EXPECT_EQ(lamps_of(l.render(1)), lamps);
}

TEST(Outputs, EntriesBehindTheTableEndShowNothing)
{
    layout l({{5, 1, 15, 0, 3, 0, 123}, {6, 1, 0, 3, 0, 0, 1}});
    // The entries themselves stay in the array; only the count says that they no longer apply.
    l.table.end = 0;
    const port_payload p = l.render(1);
    EXPECT_EQ(display_of(p), std::string(DISPLAY_PAYLOAD, ' '));
    EXPECT_EQ(lamps_of(p), std::string(LAMPS, ' '));
}

// An entry that shows nothing (its dataref or element is not there) is
// blank on its display and off on its lamp, like nothing else: another
// entry on its slot still shows the value, and a later entry overwrites its
// spaces as it overwrites digits. The plan renders the change, and back.
TEST(Outputs, AnEntryThatShowsNothingIsBlankAndItsLampOff)
{
    layout l({
        {5, 1, 15, 0, 3, 0, 42},  // shows nothing below
        {5, 1, 14, 0, 3, 0, 42},  // the same slot, shown
        {6, 1, 0, 0, 0, 0, 1},    // a lamp that shows nothing below
        {7, 1, 13, 0, 4, 0, 9},   // shows nothing below
        {8, 1, 13, 2, 1, 0, 5},   // overwrites the third of its places
    });
    output_plan plan;
    outputs_plan(&plan, &l.table, l.slots);
    std::string shown(DISPLAY_PAYLOAD, ' ');
    shown.replace(0, 3, " 42");
    shown.replace(8, 3, " 42");
    shown.replace(16, 4, "   9");
    shown[18] = '5';
    std::string blank = shown;
    blank.replace(0, 3, "   ");
    blank.replace(16, 4, "  5 ");
    struct step {
        bool nothing;
        const std::string& display;
        char lamp;
    };
    for (const step& t : {step{true, blank, '0'}, step{false, shown, '1'}}) {
        SCOPED_TRACE(t.nothing);
        poll_changes changes{};
        for (int32_t i : {0, 2, 3}) {
            l.table.entries[i].shows_nothing = t.nothing;
            poll_change_entry(&changes, i);
        }
        int32_t changed[SERIAL_PORTS];
        outputs_update(&plan, &l.table, l.slots, &changes, changed);
        EXPECT_EQ(changed[1], FRAME_DISPLAY | FRAME_LAMPS);
        EXPECT_EQ(display_of(plan.payloads[1]), t.display);
        EXPECT_EQ(plan.payloads[1].lamps[0], t.lamp);
        EXPECT_EQ(display_of(l.render(1)), t.display);
        EXPECT_EQ(lamps_of(l.render(1)), lamps_of(plan.payloads[1]));
    }
}

// After every change of the slots, noted as the poll notes it, the plan's
// payloads equal a whole render of the same table, and the kinds it reports
// are those whose entries' values changed. Overlapping entries, entries
// spanning two modules, lamps that share a position, slots that several
// entries share, slots written with the value they held and rounds that
// change most slots are all in it.
TEST(Outputs, RenderingWhatChangedEqualsRenderingEverything)
{
    std::mt19937 random(12345);
    auto pick = [&](int n) { return static_cast<int32_t>(random() % static_cast<unsigned>(n)); };
    std::vector<shown> entries;
    for (int i = 0; i < 600; ++i) {
        const bool lamp = pick(3) == 0;
        entries.push_back({pick(40), pick(3), pick(17) - 1, lamp ? pick(66) - 1 : pick(12) - 2,
                           lamp ? 0 : pick(10) + 1, pick(2), pick(3000) - 1000});
    }
    layout l(entries);
    // Decimals (some outside 0-8), no zero before the point, dashes and
    // entries that show nothing (some hidden by their conditions), so that
    // points and dashes are drawn too.
    for (int32_t i = 0; i < l.table.end; ++i) {
        key_item& e = l.table.entries[i];
        e.decimals = pick(4) == 0 ? 0 : pick(11) - 1;
        e.bare_point = pick(2);
        e.nothing = pick(2);
        e.shows_nothing = pick(8) == 0;
        e.hidden = e.shows_nothing && pick(2) == 0;
    }
    output_plan plan;
    outputs_plan(&plan, &l.table, l.slots);
    // What a load shows before anything changes: points too, so that a
    // steady Mach window or N1 has its point from the first frame.
    for (int32_t p = 0; p < SERIAL_PORTS; ++p) {
        const port_payload whole = l.render(p);
        ASSERT_EQ(display_of(plan.payloads[p]), display_of(whole)) << "port " << p;
        ASSERT_EQ(lamps_of(plan.payloads[p]), lamps_of(whole)) << "port " << p;
        ASSERT_EQ(0, memcmp(plan.payloads[p].points, whole.points, sizeof whole.points))
            << "port " << p;
    }
    poll_changes changes{};
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        int32_t before[OUTPUT_DATA_SIZE];
        memcpy(before, l.slots, sizeof before);
        // Every seventh round changes most slots: the render then looks at every entry.
        for (int k = round % 7 == 0 ? 40 : pick(4); k >= 0; --k) {
            const int32_t slot = pick(40);
            l.slots[slot] = pick(3) == 0 ? l.slots[slot] : pick(3000) - 1000;
            poll_change_slot(&changes, slot);
        }
        int32_t changed[SERIAL_PORTS];
        outputs_update(&plan, &l.table, l.slots, &changes, changed);
        ASSERT_EQ(changes.slot_count, 0);
        for (int32_t p = 0; p < SERIAL_PORTS; ++p) {
            const port_payload whole = l.render(p);
            ASSERT_EQ(display_of(plan.payloads[p]), display_of(whole)) << "port " << p;
            ASSERT_EQ(lamps_of(plan.payloads[p]), lamps_of(whole)) << "port " << p;
            ASSERT_EQ(0, memcmp(plan.payloads[p].points, whole.points, sizeof whole.points))
                << "port " << p;
            int32_t expected = 0;
            for (int32_t i = 0; i < l.table.end; ++i) {
                const key_item& e = l.table.entries[i];
                int64_t start;
                if (e.port != p || !is_output_slot(e.code)) continue;
                const bool display = e.len != 0 && display_place(&e, &start) == DISPLAY_FITS;
                const bool lamp = e.len == 0 && lamp_fits(&e);
                if (display && before[e.code] != l.slots[e.code]) expected |= FRAME_DISPLAY;
                if (lamp && !e.shows_nothing && ((before[e.code] ^ l.slots[e.code]) & 1) != 0)
                    expected |= FRAME_LAMPS;
            }
            EXPECT_EQ(changed[p], expected) << "port " << p;
        }
    }
}

}  // namespace
