// How a display shows its value with decimals, rounding, a zero before the
// point and dashes: a file's entry loaded, resolved and polled as the
// plug-in does, and the digits and points of the payload it renders.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core.h"
#include "test_simside_fixture.h"

namespace {

using Format = SimSide;

struct format_case {
    const char* what;
    const char* lines;  // the entry's own lines, after its dataref, type and place
    bool floats;
    float value;  // the dataref's value (an int dataref's, converted)
    const char* shown;
    int point;  // the cell whose point is lit; -1: none
};

// Module 0 from pos 0 is payload group 15, places 120 on.
constexpr int FIRST = 120;

std::string cells_of(const port_payload& p, size_t len)
{
    return std::string(p.display + FIRST, len);
}

// The cell of module 0 whose point is lit; -1 for none, -2 for more than one.
int point_of(const port_payload& p)
{
    const uint8_t points = p.points[DISPLAY_MODULES - 1];
    int lit = -1;
    for (int c = 0; c < MODULE_DIGITS; ++c)
        if (points & (0x80u >> c)) lit = lit == -1 ? c : -2;
    for (int g = 0; g < DISPLAY_MODULES - 1; ++g)
        if (p.points[g] != 0) return -2;
    return lit;
}

void load_entry(const std::string& dataref, bool floats, const std::string& lines)
{
    load_text("[device]\nport = 0\n[IND1]\nmode = dataref-poll\ndataref = " + dataref +
              "\ntype = " + (floats ? "float" : "int") + "\ndevadr = 0\npos = 0\n" + lines);
    reload_datarefs();
}

TEST_F(Format, DecimalsRoundingAndTheZeroBeforeThePoint)
{
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    const format_case cases[] = {
        {"N1 with one decimal", "len = 4\ndecimals = 1\n", true, 85.3f, " 853", 2},
        {"negative with one decimal", "len = 5\ndecimals = 1\n", true, -12.5f, " -125", 3},
        {"negative below 1: a zero", "len = 4\ndecimals = 1\n", true, -0.5f, " -05", 2},
        {"negative below 1, no zero", "len = 4\ndecimals = 1\nleading_zero = off\n", true, -0.5f,
         "  -5", 2},
        {"negative with zeros", "len = 5\ndecimals = 1\nopt = 1\n", true, -0.5f, "-0005", 3},
        {"Mach with a zero", "len = 5\ndecimals = 3\n", true, 0.78f, " 0780", 1},
        {"Mach with a leading blank", "len = 4\ndecimals = 3\nleading_zero = off\n", true, 0.78f,
         " 780", 0},
        {"no zero, and no room for the point", "len = 3\ndecimals = 3\nleading_zero = off\n",
         true, 0.78f, "780", -1},
        {"a small value keeps its decimals' zeros", "len = 4\ndecimals = 2\n", true, 0.05f, " 005",
         1},
        {"cut toward zero by default", "len = 3\nopt = 1\n", true, 89.9999f, "089", -1},
        {"cut, said", "len = 3\nopt = 1\nrounding = cut\n", true, 89.9999f, "089", -1},
        {"rounded", "len = 3\nopt = 1\nrounding = nearest\n", true, 89.9999f, "090", -1},
        {"cut with decimals", "len = 4\ndecimals = 1\n", true, 85.36f, " 853", 2},
        {"rounded with decimals", "len = 4\ndecimals = 1\nrounding = nearest\n", true, 85.36f,
         " 854", 2},
        {"a half rounds away from zero", "len = 3\nrounding = nearest\n", true, -2.5f, " -3", -1},
        {"a radio's float", "len = 6\ndecimals = 2\n", true, 118.25f, " 11825", 3},
        {"a float just below its decimal", "len = 6\ndecimals = 2\n", true, 118.35f, " 11835",
         3},
        {"baro", "len = 4\ndecimals = 2\n", true, 29.92f, "2992", 1},
        {"an int scaled to decimals", "len = 6\ndecimals = 2\nfactor = 0.01\n", false, 11825.0f,
         " 11825", 3},
        {"too wide: its first digits, the point after the whole part",
         "len = 4\ndecimals = 1\n", true, 1234.5f, "1234", 3},
        {"too wide: the point beyond the digits shown", "len = 4\ndecimals = 1\n", true,
         12345.6f, "1234", -1},
        {"not a number", "len = 5\ndecimals = 1\n", true, NaN, "-2147", -1},
        {"beyond the range", "len = 5\ndecimals = 2\n", true, 3e7f, "-2147", -1},
        {"decimals outside 0-8 count as none", "len = 4\ndecimals = 9\n", true, 85.3f, "  85",
         -1},
        {"negative decimals count as none", "len = 4\ndecimals = -1\n", true, 85.3f, "  85", -1},
    };
    for (const format_case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_all();
        if (c.floats)
            memsim::add_float("v", c.value);
        else
            memsim::add_int("v", static_cast<int32_t>(c.value));
        load_entry("v", c.floats, c.lines);
        core_poll(&the_core());
        const port_payload& p = the_core().outputs.payloads[0];
        EXPECT_EQ(cells_of(p, strlen(c.shown)), c.shown);
        EXPECT_EQ(point_of(p), c.point);
    }
}

// An entry that shows nothing shows dashes where it says so, else blanks,
// and no point; when its value comes back it shows it, point and all.
TEST_F(Format, DashesWhereTheEntrySaysSo)
{
    for (const char* nothing : {"", "nothing = blank\n", "nothing = dashes\n"}) {
        SCOPED_TRACE(nothing);
        reset_all();
        memsim::add_float_array("vs", 2);
        memsim::set_float_element("vs", 1, -1.5f);
        load_entry("vs", true, std::string("index = 1\nlen = 5\ndecimals = 1\n") + nothing);
        core_poll(&the_core());
        EXPECT_EQ(cells_of(the_core().outputs.payloads[0], 5), "  -15");
        EXPECT_EQ(point_of(the_core().outputs.payloads[0]), 3);

        load_entry("vs", true, std::string("index = 5\nlen = 5\ndecimals = 1\n") + nothing);
        core_poll(&the_core());
        const bool dashes = strstr(nothing, "dashes") != nullptr;
        EXPECT_EQ(cells_of(the_core().outputs.payloads[0], 5), dashes ? "-----" : "     ");
        EXPECT_EQ(point_of(the_core().outputs.payloads[0]), -1);
    }
}

// A word a line does not know is told and leaves the entry as it was.
TEST_F(Format, AnUnknownWordIsToldAndChangesNothing)
{
    memsim::add_float("v", 85.36f);
    load_entry("v", true, "len = 4\ndecimals = 1\nrounding = up\nnothing = stars\n");
    EXPECT_EQ(log_count("Error! Unknown rounding: up"), 1);
    EXPECT_EQ(log_count("Error! Unknown nothing: stars"), 1);
    core_poll(&the_core());
    EXPECT_EQ(cells_of(the_core().outputs.payloads[0], 4), " 853");
}

}  // namespace
