// Datarefs of type double: read with XPLMGetDatad for displays, lamps and
// conditions, written with XPLMSetDatad by keys, from a file read, resolved,
// polled and dispatched by the plug-in's own core.
#include <string>

#include "numbers.h"
#include "outputs.h"
#include "test_simside_fixture.h"

namespace {

using Doubles = SimSide;

void load(const std::string& text)
{
    load_config_text(&cfg(), text.data(), text.size(), nullptr);
    core_table_loaded(&the_core());
    reload_datarefs();
    core_poll(&the_core());
}

std::string display(int32_t from, int32_t count)
{
    return std::string(the_core().outputs.payloads[0].display + from, static_cast<size_t>(count));
}

char lamp(int32_t pos)
{
    return the_core().outputs.payloads[0].lamps[pos];
}

// Log lines that hold `part`.
int told(const std::string& part)
{
    int n = 0;
    for (const std::string& line : log_messages()) n += line.find(part) != std::string::npos;
    return n;
}

constexpr int32_t LAST_MODULE = 120;  // module 0's first digit: the payload's last module

// A latitude's digits come from the double itself: through a float,
// 47.4647 is 47.46469879 and its last decimal would be cut away; a double
// of more digits than a float holds keeps them all.
TEST_F(Doubles, ADisplayShowsEveryDecimalOfADouble)
{
    struct shown_case {
        double value;
        const char* lines;
        const char* digits;
    };
    const shown_case cases[] = {
        {47.4647, "decimals = 4\n", "  474647"},
        {-122.3088, "decimals = 4\n", "-1223088"},
        {47.46474999, "decimals = 4\nrounding = nearest\n", "  474647"},
        {0.1 + 0.2, "decimals = 4\n", "   03000"},
        {12345.678901, "decimals = 3\n", "12345678"},
        {47.9, "", "      47"},  // no decimals: cut toward zero, as a float's
    };
    for (const shown_case& c : cases) {
        SCOPED_TRACE(c.lines);
        reset_all();
        memsim::add_double("sim/flightmodel/position/latitude", c.value);
        load(std::string("[IND1]\nmode = datarefPoll\ndataref = "
                         "sim/flightmodel/position/latitude\ntype = double\nlen = 8\n") +
             c.lines);
        EXPECT_EQ(display(LAST_MODULE, 8), c.digits);
        EXPECT_EQ(told("cannot be read"), 0);
    }
}

// A lamp on a double: above 0.5 without an "on" line, else as it compares
// (scaled by factor and offset in doubles); a condition on a double.
TEST_F(Doubles, LampsAndConditionsCompareADouble)
{
    memsim::add_double("d/ratio", 0.25);
    memsim::add_double("d/mode", 2.0);
    memsim::add_int("v", 42);
    load("[IND1]\nmode = datarefPoll\ndataref = d/ratio\ntype = double\npos = 0\n"
         "[IND2]\nmode = datarefPoll\ndataref = d/ratio\ntype = double\npos = 1\n"
         "on = 0.000001..0.999999\n"
         "[IND3]\nmode = datarefPoll\ndataref = d/mode\ntype = double\npos = 2\non = 2\n"
         "[IND4]\nmode = datarefPoll\ndataref = v\nlen = 2\nif = d/mode == 2\n"
         "[IND5]\nmode = datarefPoll\ndataref = d/ratio\ntype = double\npos = 3\n"
         "factor = -1\noffset = 1\non = > 0.5\n");
    struct step {
        double ratio, mode;
        const char* lamps;  // positions 0-3
        const char* digits;
    };
    for (const step& s : {step{0.25, 2.0, "0111", "42"}, step{1.0, 2.0, "1010", "42"},
                          step{0.0, 1.0, "0001", "  "}, step{0.75, 2.000000001, "1100", "  "}}) {
        SCOPED_TRACE(std::to_string(s.ratio) + " " + std::to_string(s.mode));
        memsim::set_double("d/ratio", s.ratio);
        memsim::set_double("d/mode", s.mode);
        core_poll(&the_core());
        EXPECT_EQ(std::string({lamp(0), lamp(1), lamp(2), lamp(3)}), s.lamps);
        EXPECT_EQ(display(LAST_MODULE, 2), s.digits);
    }
}

// Keys write a double with the numbers the file gives, as doubles: ten
// steps of 0.1 make 1 exactly, and 47.4647 is written as 47.4647.
TEST_F(Doubles, KeysWriteADoubleWithTheFilesNumbers)
{
    memsim::add_double("d/lat");
    memsim::add_double("d/knob");
    memsim::add_command("c");
    load("[Key1]\nmode = dataref\ndataref = d/lat\ntype = double\n1 = 47.4647\n0 = -0.1\n"
         "[Key2]\nmode = loop\ndataref = d/knob\ntype = double\nmin = 0\nmax = 1\n"
         "increment = 0.1\nat_end = stop\n");
    memsim::clear_calls();
    pass_to_sim(0x8000 | 1, KEY_BEGIN);
    EXPECT_EQ(memsim::get_double("d/lat"), 47.4647);
    pass_to_sim(0x8000 | 1, KEY_END);
    EXPECT_EQ(memsim::get_double("d/lat"), -0.1);
    EXPECT_EQ(actions(), "set d/lat = 47.4647; set d/lat = -0.1");
    double expected = 0.0;
    for (int n = 0; n < 12; ++n) {
        pass_to_sim(0x8000 | 2, KEY_BEGIN);
        expected = expected + 0.1 > 1.0 ? 1.0 : expected + 0.1;
        EXPECT_EQ(memsim::get_double("d/knob"), expected) << n;
    }
    EXPECT_EQ(memsim::get_double("d/knob"), 1.0);
}

// The simulator has no arrays of doubles: an entry with an index is told,
// shows nothing and writes nothing.
TEST_F(Doubles, ADoubleHasNoElements)
{
    memsim::add_double("d/x", 5.0);
    load("[IND1]\nmode = datarefPoll\ndataref = d/x\ntype = double\nindex = 0\nlen = 2\n"
         "[Key1]\nmode = dataref\ndataref = d/x\ntype = double\nindex = 0\n1 = 7\n");
    EXPECT_EQ(display(LAST_MODULE, 2), "  ");
    EXPECT_EQ(told("a double has no elements, and the entry has an index"), 2);
    memsim::clear_calls();
    pass_to_sim(0x8000 | 1, KEY_BEGIN);
    EXPECT_EQ(actions(), "");
    EXPECT_EQ(memsim::get_double("d/x"), 5.0);
}

// The file's decimal, found again from the float it was read into.
TEST(DecimalOfReal, FindsTheFilesNumber)
{
    EXPECT_EQ(decimal_of_real(read_real("0.1")), 0.1);
    EXPECT_EQ(decimal_of_real(read_real("47.4647")), 47.4647);
    EXPECT_EQ(decimal_of_real(read_real("-122.3088")), -122.3088);
    EXPECT_EQ(decimal_of_real(read_real("3")), 3.0);
    EXPECT_EQ(decimal_of_real(read_real("1e20")), static_cast<double>(1e20f));
    EXPECT_EQ(decimal_of_real(read_real("1e-12")), static_cast<double>(1e-12f));
}

}  // namespace
