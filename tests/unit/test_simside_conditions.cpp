// Conditions on displays and lamps: an entry shows only while every one of
// its "if" lines holds; read from a file, resolved, polled and rendered by
// the plug-in's own core.
#include <string>

#include "outputs.h"
#include "test_simside_fixture.h"

namespace {

using Conditions = SimSide;

// Loads `text` as the plug-in's file, resolves it and polls once.
void load(const std::string& text)
{
    load_config_text(&cfg(), text.data(), text.size(), nullptr);
    core_table_loaded(&the_core());
    reload_datarefs();
    core_poll(&the_core());
}

std::string display(int32_t port, int32_t from, int32_t count)
{
    return std::string(the_core().outputs.payloads[port].display + from,
                       static_cast<size_t>(count));
}

char lamp(int32_t port, int32_t pos)
{
    return the_core().outputs.payloads[port].lamps[pos];
}

// What every port's payloads would be if rendered afresh from the table.
void expect_full_render_agrees()
{
    for (int32_t p = 0; p < SERIAL_PORTS; ++p) {
        port_payload full;
        render_payload(&cfg().table, the_core().slots, the_core().outputs.clock_ms, p, &full);
        const port_payload& kept = the_core().outputs.payloads[p];
        EXPECT_EQ(std::string(full.display, sizeof full.display),
                  std::string(kept.display, sizeof kept.display))
            << "port " << p;
        EXPECT_EQ(std::string(full.lamps, sizeof full.lamps),
                  std::string(kept.lamps, sizeof kept.lamps))
            << "port " << p;
    }
}

// The speed window: knots or Mach on the same three digits, picked by the
// autopilot's mode. The later entry in the file wins while it shows; hidden,
// it leaves the digits to the earlier one.
TEST_F(Conditions, TheSpeedWindowFollowsTheModeBothWays)
{
    memsim::add_float("ap/airspeed", 250.0f);
    memsim::add_int("ap/is_mach", 0);
    memsim::add_float("ap/mach", 0.75f);
    load("[IND1]\nmode = datarefPoll\ndataref = ap/airspeed\ntype = float\n"
         "devadr = 15\npos = 0\nlen = 3\nif = ap/is_mach == 0\n"
         "[IND2]\nmode = datarefPoll\ndataref = ap/mach\ntype = float\nfactor = 100\n"
         "devadr = 15\npos = 0\nlen = 3\nif = ap/is_mach != 0\n");
    EXPECT_EQ(display(0, 0, 3), "250");
    expect_full_render_agrees();
    box_changes(0);

    struct step {
        int mach;
        const char* shown;
    };
    for (const step& s : {step{1, " 75"}, step{0, "250"}, step{1, " 75"}}) {
        SCOPED_TRACE(s.mach);
        memsim::set_int("ap/is_mach", s.mach);
        core_poll(&the_core());
        EXPECT_EQ(display(0, 0, 3), s.shown);
        EXPECT_EQ(box_changes(0), FRAME_DISPLAY);
        expect_full_render_agrees();
    }
    core_poll(&the_core());  // nothing changed: nothing drawn
    EXPECT_EQ(box_changes(0), 0);
}

// A hidden entry blanks its own digits where no other entry fills them, and
// its lamp is off; a range holds at both ends; all lines must hold.
TEST_F(Conditions, HiddenEntriesAreBlankAndOffAndEveryLineMustHold)
{
    memsim::add_int("vs/value", -700);
    memsim::add_int("ap/vs_on", 1);
    memsim::add_float_array("gear/ratio", 3);
    memsim::add_int("power", 1);
    load("[IND1]\nmode = datarefPoll\ndataref = vs/value\ndevadr = 14\npos = 0\nlen = 5\n"
         "if = ap/vs_on == 1\n"
         "[LED1]\nmode = datarefPoll\ndataref = power\npos = 3\n"
         "if = gear/ratio[1] in 0.01..0.99\nif = power >= 1\n");
    struct step {
        int vs_on;
        float ratio;
        int power;
        const char* digits;
        char lamp;
    };
    const step steps[] = {
        {1, 0.0f, 1, " -700", '0'},  {0, 0.5f, 1, "     ", '1'}, {0, 0.01f, 1, "     ", '1'},
        {1, 0.99f, 1, " -700", '1'}, {1, 1.0f, 1, " -700", '0'}, {1, 0.5f, 0, " -700", '0'},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.vs_on << " " << s.ratio << " " << s.power);
        memsim::set_int("ap/vs_on", s.vs_on);
        memsim::set_float_element("gear/ratio", 1, s.ratio);
        memsim::set_int("power", s.power);
        core_poll(&the_core());
        EXPECT_EQ(display(0, 8, 5), s.digits);
        EXPECT_EQ(lamp(0, 3), s.lamp);
        expect_full_render_agrees();
    }
}

// A condition that cannot be read never holds, and is told once per load:
// a dataref not found, one that is no number, an element past the array,
// an element of a single value, and a line the loader cannot read.
TEST_F(Conditions, AConditionThatCannotBeReadHidesItsEntryAndIsToldOnce)
{
    memsim::add_int("on", 1);
    memsim::add_int_array("arr", 2);
    memsim::set_int_element("arr", 1, 5);
    struct bad_case {
        const char* line;
        const char* told;  // a part of the line the log tells
    };
    const bad_case cases[] = {
        {"if = no/such == 1", "Could not found dataref: no/such"},
        {"if = arr[2] == 5", "the condition on arr names element 2, and it has 2"},
        {"if = on[0] == 1", "the condition on on cannot be read: it is int, not an int or float "
                            "array"},
        {"if = arr == 5", "the condition on arr cannot be read: it is int array, not an int, a "
                          "float or a double"},
        {"if = on = 1", "the comparison is one of"},
        {"if = on in 2..1", "the range's first end is above its last"},
        {"if = on == one", "== is followed by one number"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.line);
        reset_all();
        logging_on();
        memsim::add_int("on", 1);
        memsim::add_int_array("arr", 2);
        memsim::add_int("v", 42);
        load(std::string("[IND1]\nmode = datarefPoll\ndataref = v\nlen = 2\n") + c.line +
             "\n[IND2]\nmode = datarefPoll\ndataref = v\npos = 4\nlen = 2\nif = arr[1] == 0\n");
        EXPECT_EQ(display(0, 120, 2), "  ");  // module 0 is the payload's last
        EXPECT_EQ(display(0, 124, 2), "42");  // a sound condition beside it
        reload_datarefs();                   // a second pass of the same load tells nothing
        int told = 0;
        for (const std::string& line : log_messages())
            told += line.find(c.told) != std::string::npos;
        EXPECT_EQ(told, 1);
        memsim::add_int("no/such", 1);  // found by a later pass: the entry shows
        reload_datarefs();
        core_poll(&the_core());
        if (std::string(c.line) == "if = no/such == 1") {
            EXPECT_EQ(display(0, 120, 2), "42");
        }
    }
}

// A file without "if" lines lays out no condition read, and two entries on
// one condition dataref share one read.
TEST_F(Conditions, ConditionsOnOneDatarefShareOneRead)
{
    memsim::add_int("v", 1);
    memsim::add_int("mode", 2);
    load("[LED1]\nmode = datarefPoll\ndataref = v\n");
    EXPECT_EQ(the_core().polled.condition_read_count, 0);
    load("[LED1]\nmode = datarefPoll\ndataref = v\nif = mode == 2\n"
         "[LED2]\nmode = datarefPoll\ndataref = v\npos = 1\nif = mode != 2\nif = v == 1\n");
    EXPECT_EQ(the_core().polled.condition_read_count, 2);
    EXPECT_EQ(lamp(0, 0), '1');
    EXPECT_EQ(lamp(0, 1), '0');
}

}  // namespace

namespace {

using Lamps = SimSide;

// One poll and render at `clock_ms` of the render's clock; the lamp kinds
// changed on port 0.
int32_t poll_at(int64_t clock_ms)
{
    core& c = the_core();
    poll_dataref(c.sim, &c.polled, &cfg().table, c.slots, &c.changes);
    c.outputs.clock_ms = clock_ms;
    int32_t changed[SERIAL_PORTS];
    outputs_update(&c.outputs, &cfg().table, c.slots, &c.changes, changed);
    return changed[0];
}

// Lamps on values: an enum equal to 2, the red gear lamp in transit, a lamp
// scaled by factor and offset, a range, "not equal"; and beside them lamps
// without an "on" line that keep today's rules: an int lamp shows its scaled
// value's low bit, a float lamp is on above 0.5 whatever its factor.
TEST_F(Lamps, ALampWithAnOnLineComparesItsScaledValue)
{
    memsim::add_int("mode", 0);
    memsim::add_float_array("gear", 3);
    load("[LED0]\nmode = datarefPoll\ndataref = mode\npos = 0\non = 2\n"
         "[LED1]\nmode = datarefPoll\ndataref = gear\ntype = float\nindex = 0\npos = 1\n"
         "on = > 0\nif = gear[0] < 1\n"
         "[LED2]\nmode = datarefPoll\ndataref = gear\ntype = float\nindex = 0\npos = 2\n"
         "factor = -1\noffset = 1\non = >= 0.5\n"
         "[LED3]\nmode = datarefPoll\ndataref = mode\npos = 3\nfactor = 10\non = 15..25\n"
         "[LED4]\nmode = datarefPoll\ndataref = mode\npos = 4\non = != 0\n"
         "[LED5]\nmode = datarefPoll\ndataref = mode\npos = 5\nfactor = 2\noffset = 1\n"
         "[LED6]\nmode = datarefPoll\ndataref = gear\ntype = float\nindex = 0\npos = 6\n"
         "factor = -1\noffset = 1\n");
    struct step {
        int mode;
        float gear;
        const char* lamps;  // 0 to 6
    };
    const step steps[] = {
        {0, 0.0f, "0010010"}, {1, 0.3f, "0110110"}, {2, 0.5f, "1111110"},
        {3, 0.9f, "0100111"}, {2, 1.0f, "1001111"},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.mode << " " << s.gear);
        memsim::set_int("mode", s.mode);
        memsim::set_float_element("gear", 0, s.gear);
        core_poll(&the_core());
        EXPECT_EQ(std::string(the_core().outputs.payloads[0].lamps, 7), s.lamps);
        expect_full_render_agrees();
    }
}

// A blinking lamp is lit in the first half of each period while its value
// is on, off while its value is off, and drawn again only when that changes;
// a whole render at the same time draws it the same.
TEST_F(Lamps, ABlinkingLampIsLitInTheFirstHalfOfEachPeriod)
{
    memsim::add_int("warn", 1);
    load("[LED0]\nmode = datarefPoll\ndataref = warn\npos = 0\nblink = 400\n"
         "[LED1]\nmode = datarefPoll\ndataref = warn\npos = 1\nblink = 10\n");
    struct step {
        int64_t clock_ms;
        int warn;
        char lamp0, lamp1;  // lamp 1's period is raised to the shortest
        bool changed;
    };
    const step steps[] = {
        {4000, 1, '1', '1', false}, {4100, 1, '1', '1', false}, {4210, 1, '0', '1', true},
        {4399, 1, '0', '0', true},  {4400, 1, '1', '1', true},  {4450, 1, '1', '0', true},
        {4470, 0, '0', '0', true},  {4700, 0, '0', '0', false}, {4801, 1, '1', '1', true},
    };
    poll_at(4000);
    for (const step& s : steps) {
        SCOPED_TRACE(s.clock_ms);
        memsim::set_int("warn", s.warn);
        const int32_t changed = poll_at(s.clock_ms);
        EXPECT_EQ(lamp(0, 0), s.lamp0);
        EXPECT_EQ(lamp(0, 1), s.lamp1);
        EXPECT_EQ(changed, s.changed ? FRAME_LAMPS : 0);
        expect_full_render_agrees();  // a whole render draws it in the same phase
    }
}

}  // namespace
