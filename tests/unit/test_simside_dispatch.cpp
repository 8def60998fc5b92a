// The key dispatch, the event kinds, the frame callback, key info and the
// reload key.
#include <climits>

#include "test_simside_fixture.h"

namespace {

// Drives key events through the plug-in's dispatch against a simulated simulator and compares the
// recorded actions, as text, with what is expected. The cases enter at three depths: pass_to_sim()
// with a key and a state, on_input_event() with a raw event code, and main_callback() with events
// queued in the ring. They share one core and one table, so a case installs its entries, usually
// resolves them with reload_datarefs(), and clears the recorded calls before it acts. An event
// code carries the kind in its top four bits, the port above the low byte and the key number in
// the low byte.
constexpr int32_t KEY = 0x112;  // port 1, key number 0x12
constexpr int32_t PRESS = 0x8000 | KEY;
constexpr int32_t RELEASE = 0x4000 | KEY;
constexpr int32_t STEP = 0x1000 | KEY;

class Dispatch : public SimSide {
protected:
    // The names are registered before a test resolves its table; a name that is left out here,
    // such as "missing", is how a test gets an entry that cannot resolve.
    void SetUp() override
    {
        SimSide::SetUp();
        memsim::add_int("d");
        memsim::add_float("f");
        // Four elements make one-based entry indexes 1 to 4 valid; index 100 further down is
        // deliberately outside.
        memsim::add_int_array("a", 4);
        memsim::add_float_array("af", 4);
        memsim::add_command("c0");
        memsim::add_command("c1");
    }
};

// A non-zero index moves the entry from the scalar to the array. The index counts from one, so
// index 2 acts on a[1], and 0 means the dataref is no array.
key_item loop_i(int32_t min, int32_t max, int32_t increment, int32_t index = 0)
{
    key_item e = make_entry(MODE_LOOP, KEY, index == 0 ? "d" : "a");
    e.min_i = min;
    e.max_i = max;
    e.increment_i = increment;
    e.index = index;
    return e;
}

key_item loop_f(float min, float max, float increment, int32_t index = 0)
{
    key_item e = make_entry(MODE_LOOP, KEY, index == 0 ? "f" : "af");
    // The float fields count only with this type set; the int helpers leave the type as
    // make_entry() gave it.
    e.type = TYPE_FLOAT;
    e.min_f = min;
    e.max_f = max;
    e.increment_f = increment;
    e.index = index;
    return e;
}

// value1 is what a press or a step writes and value0 what a release writes, hence the distinct 7
// and 3.
key_item write_i(int32_t index = 0)
{
    key_item e = make_entry(MODE_DATAREF, KEY, index == 0 ? "d" : "a");
    e.value1_i = 7;
    e.value0_i = 3;
    e.index = index;
    return e;
}

key_item write_f(int32_t index = 0)
{
    key_item e = make_entry(MODE_DATAREF, KEY, index == 0 ? "f" : "af");
    e.type = TYPE_FLOAT;
    // Both values are exact in binary, so the expected texts "0.75" and "0.25" need no rounding.
    e.value1_f = 0.75f;
    e.value0_f = 0.25f;
    e.index = index;
    return e;
}

struct dispatch_case {
    const char* label;
    key_item entry;
    int32_t state;
    int32_t start_i;  // value of the int dataref or array element before the event
    float start_f;
    // The text of actions() after the one event; empty when the event must cause nothing.
    const char* expected;
};

// A loop adds its increment and then checks one end only. A positive increment above max goes to
// min: 3 + 1 = 4 > 3 gives 0. A zero or negative one below min goes to max, so increment 0 turns
// -1 into 3 but leaves 9 alone. The sum wraps at 32 bits before the check: INT32_MAX + 1 becomes
// INT32_MIN, which is not above max and is written as it is.
const dispatch_case dispatch_cases[] = {
    {"command press", make_entry(MODE_COMMAND, KEY, "c0"), KEY_BEGIN, 0, 0, "command begin c0"},
    {"command release, never begun", make_entry(MODE_COMMAND, KEY, "c0"), KEY_END, 0, 0, ""},
    {"command step", make_entry(MODE_COMMAND, KEY, "c0"), KEY_ONCE, 0, 0, "command once c0"},
    {"toggle press", make_entry(MODE_COMMAND_TOGGLE, KEY, "c0", "c1"), KEY_BEGIN, 0, 0,
     "command once c1"},
    {"toggle release", make_entry(MODE_COMMAND_TOGGLE, KEY, "c0", "c1"), KEY_END, 0, 0,
     "command once c0"},
    {"toggle step", make_entry(MODE_COMMAND_TOGGLE, KEY, "c0", "c1"), KEY_ONCE, 0, 0,
     "command once c1"},
    {"write int press", write_i(), KEY_BEGIN, 0, 0, "set d = 7"},
    {"write int release", write_i(), KEY_END, 0, 0, "set d = 3"},
    {"write int step", write_i(), KEY_ONCE, 0, 0, "set d = 7"},
    {"write int element", write_i(3), KEY_BEGIN, 0, 0, "set a[2] = 7"},
    {"write int element release", write_i(3), KEY_END, 0, 0, "set a[2] = 3"},
    {"write float press", write_f(), KEY_BEGIN, 0, 0, "set f = 0.75"},
    {"write float release", write_f(), KEY_END, 0, 0, "set f = 0.25"},
    {"write float element step", write_f(1), KEY_ONCE, 0, 0, "set af[0] = 0.75"},
    {"poll entry press", make_entry(MODE_DATAREF_POLL, KEY, "d"), KEY_BEGIN, 0, 0, ""},
    {"poll entry release", make_entry(MODE_DATAREF_POLL, KEY, "d"), KEY_END, 0, 0, ""},
    {"poll entry step", make_entry(MODE_DATAREF_POLL, KEY, "d"), KEY_ONCE, 0, 0, ""},
    {"loop up onto max", loop_i(0, 3, 1), KEY_BEGIN, 2, 0, "set d = 3"},
    {"loop up past max", loop_i(0, 3, 1), KEY_BEGIN, 3, 0, "set d = 0"},
    {"loop up by step", loop_i(0, 3, 1), KEY_ONCE, 3, 0, "set d = 0"},
    {"loop release", loop_i(0, 3, 1), KEY_END, 2, 0, ""},
    {"loop down past min", loop_i(0, 3, -1), KEY_BEGIN, 0, 0, "set d = 3"},
    {"loop down onto min", loop_i(0, 3, -1), KEY_BEGIN, 1, 0, "set d = 0"},
    {"loop 0 below min", loop_i(0, 3, 0), KEY_BEGIN, -1, 0, "set d = 3"},
    {"loop 0 inside", loop_i(0, 3, 0), KEY_BEGIN, 2, 0, "set d = 2"},
    {"loop 0 above max", loop_i(0, 3, 0), KEY_BEGIN, 9, 0, "set d = 9"},
    {"loop wraps up at 32 bits", loop_i(0, INT32_MAX, 1), KEY_BEGIN, INT32_MAX, 0,
     "set d = -2147483648"},
    {"loop wraps down at 32 bits", loop_i(INT32_MIN, 5, -1), KEY_BEGIN, INT32_MIN, 0,
     "set d = 2147483647"},
    {"loop big step wraps", loop_i(INT32_MIN, INT32_MAX, INT32_MAX), KEY_BEGIN, INT32_MAX, 0,
     "set d = -2"},
    {"loop int element", loop_i(0, 3, 1, 2), KEY_BEGIN, 3, 0, "set a[1] = 0"},
    {"loop float onto max", loop_f(0, 1, 0.25f), KEY_BEGIN, 0, 0.75f, "set f = 1"},
    {"loop float past max", loop_f(0, 1, 0.25f), KEY_BEGIN, 0, 1.0f, "set f = 0"},
    {"loop float down past min", loop_f(0, 1, -0.25f), KEY_ONCE, 0, 0.0f, "set f = 1"},
    {"loop float element", loop_f(0, 1, 0.25f, 4), KEY_BEGIN, 0, 0.5f, "set af[3] = 0.75"},
    {"loop float release", loop_f(0, 1, 0.25f, 4), KEY_END, 0, 0.5f, ""},
};

TEST_F(Dispatch, ModeByStateTable)
{
    for (const dispatch_case& c : dispatch_cases) {
        SCOPED_TRACE(c.label);
        set_table({c.entry});
        reload_datarefs();
        memsim::set_int("d", c.start_i);
        memsim::set_float("f", c.start_f);
        // The entry counts elements from one and the simulated array from zero: index 4 presets
        // af[3]. A scalar row has index 0 and yields -1.
        const int32_t k = c.entry.index - 1;
        memsim::set_int_element("a", k, c.start_i);
        memsim::set_float_element("af", k, c.start_f);
        // Comes after the presets and the resolution, so that neither their writes nor their
        // lookups count against the row.
        memsim::clear_calls();

        pass_to_sim(0x8000 | KEY, c.state);  // the dispatch looks at the key only

        EXPECT_EQ(actions(), c.expected);
        EXPECT_EQ(lookups(), 0);  // resolved beforehand: nothing is looked up
    }
}

TEST_F(Dispatch, LoopPastTheArrayEndReadsZero)
{
    // Element 99 of a four-element array has no value to read, so the loop starts from 0 and 0 + 1
    // = 1 lies within 0 to 9. The write is still issued, with the index unchanged.
    set_table({loop_i(0, 9, 1, 100)});
    reload_datarefs();
    memsim::clear_calls();
    pass_to_sim(PRESS, KEY_BEGIN);
    EXPECT_EQ(actions(), "set a[99] = 1");
}

TEST_F(Dispatch, NegativeIndexTouchesNoElement)
{
    key_item loop = loop_i(0, 9, 1);
    loop.index = -4;
    key_item write = write_i();
    // The extreme case: taking one off INT32_MIN to get the element number would overflow a 32-bit
    // int.
    write.index = INT32_MIN;
    // A valid entry behind the two bad ones shows that they are passed over and do not stop the
    // walk through the table.
    set_table({loop, write, make_entry(MODE_COMMAND, KEY, "c0")});
    reload_datarefs();
    memsim::clear_calls();
    pass_to_sim(PRESS, KEY_BEGIN);
    EXPECT_EQ(actions(), "command begin c0");
}

TEST_F(Dispatch, AllMatchingEntriesActInTableOrder)
{
    // The same key number 0x12 on port 0: the port is part of the match.
    key_item other_port = make_entry(MODE_COMMAND, 0x012, "c1");
    key_item kind_bits = make_entry(MODE_COMMAND, 0x1000 | KEY, "c1");  // never a key
    // The MODE_NOP entry ends the table. The c1 entry behind it has the right key but is not
    // reached, which is why c1 is absent from the expected actions.
    set_table({write_i(), other_port, make_entry(MODE_COMMAND, KEY, "c0"), kind_bits, write_f(),
               make_entry(MODE_NOP, KEY, ""), make_entry(MODE_COMMAND, KEY, "c1")});
    reload_datarefs();
    memsim::clear_calls();

    pass_to_sim(PRESS, KEY_BEGIN);
    pass_to_sim(RELEASE, KEY_END);

    EXPECT_EQ(actions(),
              "set d = 7; command begin c0; set f = 0.75; set d = 3; command end c0; set f = 0.25");
}

TEST_F(Dispatch, NullReferencesStartAPassFirst)
{
    // No reload_datarefs() here, so both references are still null when the press arrives.
    set_table({make_entry(MODE_COMMAND, KEY, "c0"), write_i()});  // never resolved
    pass_to_sim(PRESS, KEY_BEGIN);
    EXPECT_EQ(actions(), "command begin c0; set d = 7");
    // The first entry's pass resolved the whole table, so the second needed none.
    EXPECT_EQ(log_count("reload_datarefs()"), 1);

    pass_to_sim(RELEASE, KEY_END);
    EXPECT_EQ(log_count("reload_datarefs()"), 1);
}

TEST_F(Dispatch, EntriesThatNeverResolveStartOnePassPerEventAndAreLoggedOncePerLoad)
{
    // The toggle has one good command, c0, and one missing. It stays silent on the release too,
    // although the release alone would need only c0.
    set_table({make_entry(MODE_COMMAND_TOGGLE, KEY, "c0", "missing"),
               make_entry(MODE_LOOP, KEY, "missing/d"), make_entry(MODE_COMMAND, KEY, "c1")});
    pass_to_sim(PRESS, KEY_BEGIN);
    EXPECT_EQ(actions(), "command begin c1");      // neither toggle command fires
    EXPECT_EQ(log_count("reload_datarefs()"), 1);  // one pass for the event, not per entry

    memsim::clear_calls();
    pass_to_sim(RELEASE, KEY_END);
    pass_to_sim(STEP, KEY_ONCE);
    EXPECT_EQ(actions(), "command end c1; command once c1");
    // The log is not cleared between the events, so this is the first pass plus one each for the
    // release and the step.
    EXPECT_EQ(log_count("reload_datarefs()"), 3);
    // Three passes failed on this name, yet it was logged once: an entry remembers that its miss
    // has been told.
    EXPECT_EQ(log_count("Could not found command: missing"), 1);
    EXPECT_EQ(log_count("Could not found dataref: missing/d"), 1);

    // A load starts the entries afresh: the misses are logged again once.
    ASSERT_EQ(load_text("[device]\nport = 1\n[Key18]\nmode = command\ncommand = gone\n"), 1);
    // [Key18] on port 1 is the same key as KEY, since 18 is 0x12. Two presses mean two failed
    // passes but a single line for the new entry.
    pass_to_sim(PRESS, KEY_BEGIN);
    pass_to_sim(PRESS, KEY_BEGIN);
    EXPECT_EQ(log_count("Could not found command: gone"), 1);
}

// A poll entry is served by the frame callback and does nothing on a key event, so even an
// unresolved one must not start a pass.
TEST_F(Dispatch, PollEntryOnAKeyNeedsNoResolution)
{
    set_table({make_entry(MODE_DATAREF_POLL, KEY, "missing")});
    pass_to_sim(PRESS, KEY_BEGIN);
    EXPECT_EQ(lookups(), 0);
}

struct kind_case {
    int32_t kind;
    const char* expected;
    const char* keyinfo;  // the key-info line, empty when none is written
};

// Exactly four kinds are known, each a single bit; combinations such as 0xC000 (press and release
// at once) are ignored altogether. Both step kinds, 0x1000 and 0x2000, act alike and also fire the
// two fixed brightness commands after the table's own entries.
TEST_F(Dispatch, EventKinds)
{
    memsim::add_command("sim/instruments/panel_bright_up");
    memsim::add_command("sim/instruments/panel_bright_down");
    // The key log's lines are fixed texts.
    const kind_case cases[] = {
        {0x1000,
         "command once c0; command once sim/instruments/panel_bright_up; command once "
         "sim/instruments/panel_bright_down",
         "Port: 1 Key018 once"},
        {0x2000,
         "command once c0; command once sim/instruments/panel_bright_up; command once "
         "sim/instruments/panel_bright_down",
         "Port: 1 Key018 once"},
        {0x8000, "command begin c0", "Port: 1 Key018 begin"},
        {0x4000, "command end c0", "Port: 1 Key018 end"},
        {0x0000, "", ""},
        {0x3000, "", ""},
        {0x5000, "", ""},
        {0x7000, "", ""},
        {0x9000, "", ""},
        {0xC000, "", ""},
        {0xF000, "", ""},
    };
    snprintf(cfg().config.keyinfo, sizeof cfg().config.keyinfo, "on");
    set_table({make_entry(MODE_COMMAND, KEY, "c0")});
    reload_datarefs();
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.kind);
        memsim::clear_calls();
        // Drops the lines of the resolution pass and of the case before, since the whole log is
        // compared below.
        log_remove();
        on_input_event(c.kind | KEY);
        EXPECT_EQ(actions(), c.expected);
        const std::vector<std::string> lines = log_messages();
        if (c.keyinfo[0] == '\0')
            EXPECT_TRUE(lines.empty());
        else
            EXPECT_EQ(lines, std::vector<std::string>{c.keyinfo});
    }
}

TEST_F(Dispatch, StepOnUnboundKeyFiresTheFixedCommandsOnly)
{
    memsim::add_command("sim/instruments/panel_bright_down");
    reload_datarefs();
    memsim::clear_calls();
    // Port 7, key 255, which no entry binds.
    on_input_event(0x2000 | 0x7FF);
    EXPECT_EQ(actions(),
              "command once sim/instruments/panel_bright_down");  // the missing one is passed over

    memsim::add_command("sim/instruments/panel_bright_up");
    // The fixed commands are resolved in the pass as well, so a command registered later is found
    // only after another one.
    reload_datarefs();
    memsim::clear_calls();
    on_input_event(0x1000 | 0x7FF);
    EXPECT_EQ(actions(),
              "command once sim/instruments/panel_bright_up; command once "
              "sim/instruments/panel_bright_down");
}

TEST_F(Dispatch, KeyInfoLine)
{
    struct {
        const char* setting;
        int32_t event_code;
        const char* line;  // a fixed text
    } cases[] = {
        {"on", 0x1205, "Port: 2 Key005 once"},
        {"on", 0x47FF, "Port: 7 Key255 end"},
        {"on", 0x8000, "Port: 0 Key000 begin"},
        {"ON", 0x8205, ""},
        {"On", 0x8205, ""},
        {"on ", 0x8205, ""},
        {"", 0x8205, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        snprintf(cfg().config.keyinfo, sizeof cfg().config.keyinfo, "%s", c.setting);
        log_remove();
        on_input_event(c.event_code);
        const std::vector<std::string> lines = log_messages();
        if (c.line[0] == '\0')
            EXPECT_TRUE(lines.empty());
        else
            EXPECT_EQ(lines, std::vector<std::string>{c.line});
    }
}

TEST_F(Dispatch, FrameCallbackPollsEverySecondCallBeforeTheEvent)
{
    // For a poll entry the key field is the number of the slot that receives the value, here
    // slots[9].
    key_item shown = make_entry(MODE_DATAREF_POLL, 9, "d");
    set_table({shown, write_i()});
    reload_datarefs();
    // The ring takes events only while it is on, so this has to come before put_event().
    ring_on(&the_core().ring);
    memsim::set_int("d", 1);
    ASSERT_EQ(put_event(PRESS), 1);
    ASSERT_EQ(put_event(RELEASE), 1);

    // In XPLM a negative interval counts frames, so -1.0f asks to be called again on the next one.
    // The release stays behind for the second call, because a press and its release are not
    // delivered in one frame.
    EXPECT_EQ(main_callback(0.1f, 0.1f, 5, &the_core()), -1.0f);  // 1st: press, no poll
    EXPECT_EQ(memsim::get_int("d"), 7);
    EXPECT_EQ(the_core().slots[9], 0);

    EXPECT_EQ(main_callback(0, 0, 0, &the_core()), -1.0f);  // 2nd: poll sees 7, then the release
    EXPECT_EQ(the_core().slots[9], 7);
    EXPECT_EQ(memsim::get_int("d"), 3);
    // The call counter starts again after a poll, so the third call does not poll and the fourth
    // does.
    EXPECT_EQ(the_core().cntr, 0);

    main_callback(0, 0, 0, &the_core());  // 3rd: nothing queued, no poll
    EXPECT_EQ(the_core().slots[9], 7);
    EXPECT_EQ(actions(), "set d = 7; set d = 3");

    ring_off(&the_core().ring);
    put_event(PRESS);
    main_callback(0, 0, 0, &the_core());  // 4th: polls; the ring is off, so no event
    EXPECT_EQ(the_core().slots[9], 3);
    EXPECT_EQ(actions(), "set d = 7; set d = 3");
}

TEST_F(Dispatch, FrameCallbackRunsFromTheSimulatorLoop)
{
    XPLMRegisterFlightLoopCallback(main_callback, -1.0f, &the_core());
    set_table({make_entry(MODE_COMMAND, KEY, "c0")});
    // The table is left unresolved; the step's own dispatch starts the pass that finds c0.
    ring_on(&the_core().ring);
    put_event(STEP);
    EXPECT_EQ(memsim::run_flight_loop(), -1.0f);
    EXPECT_EQ(memsim::command_once_count("c0"), 1);
    // XPLM finds the registration by callback and reference pointer together, so both must equal
    // those registered above.
    XPLMUnregisterFlightLoopCallback(main_callback, &the_core());
    EXPECT_EQ(memsim::flight_loop_count(), 0);
}

TEST_F(Dispatch, EveryBeginIsMatchedByOneEnd)
{
    set_table({make_entry(MODE_COMMAND, KEY, "c0"), make_entry(MODE_COMMAND, KEY, "c1")});
    reload_datarefs();
    memsim::clear_calls();
    pass_to_sim(RELEASE, KEY_END);  // nothing begun: nothing ended
    pass_to_sim(PRESS, KEY_BEGIN);
    pass_to_sim(PRESS, KEY_BEGIN);  // a second press while held begins nothing more
    pass_to_sim(RELEASE, KEY_END);
    pass_to_sim(RELEASE, KEY_END);
    EXPECT_EQ(actions(), "command begin c0; command begin c1; command end c0; command end c1");

    // What is still begun when the table goes is ended once, whatever
    // resolution has done to the references since.
    pass_to_sim(PRESS, KEY_BEGIN);
    // The end must go to the reference remembered at the press, not to the entry's current one, or
    // c0 would stay held in the simulator after a resolution changed it.
    cfg().table.entries[0].command_ref = nullptr;
    memsim::clear_calls();
    the_core().dispatch.end_begun(EVERY_PORT);
    // The second call finds nothing begun and must not end a command twice.
    the_core().dispatch.end_begun(EVERY_PORT);
    EXPECT_EQ(actions(), "command end c0; command end c1");
    EXPECT_FALSE(memsim::command_held("c0"));
    EXPECT_FALSE(memsim::command_held("c1"));
}

TEST_F(Dispatch, ReloadEndsWhatTheOldTableBegan)
{
    mkdir("craft", 0755);
    memsim::set_aircraft("C172.acf", "craft/C172.acf");
    // The file binds the same key to c1, so a release handled by the new table would show up as an
    // action on c1.
    write_file("craft/vorkel.ini", "[device]\nport = 1\n[Key18]\nmode = command\ncommand = c1\n");
    set_table({make_entry(MODE_COMMAND, KEY, "c0")});
    reload_datarefs();
    pass_to_sim(PRESS, KEY_BEGIN);
    // Swaps the table while c0 is held. The end of c0 comes from here, before the old entry and
    // its remembered reference are gone.
    re_register_all();
    pass_to_sim(RELEASE, KEY_END);  // the new entry began nothing
    EXPECT_EQ(actions(), "command begin c0; command end c0");
}

// Frames of the frame callback, each rendered as the actions it caused.
class Frames : public Dispatch {
protected:
    void SetUp() override
    {
        Dispatch::SetUp();
        // Only one of the two fixed step commands is registered, so each step in these tests adds
        // exactly one action after c1.
        memsim::add_command("sim/instruments/panel_bright_up");
        set_table({make_entry(MODE_COMMAND, KEY, "c0"), make_entry(MODE_COMMAND, 0x110, "c1")});
        reload_datarefs();
        ring_on(&the_core().ring);
    }
    // Queues all codes before the first frame, as a burst would arrive, then returns one text for
    // each frame. Asking for one frame more than needed proves that nothing is left over.
    std::vector<std::string> fly(const std::vector<int32_t>& queued, int frames)
    {
        for (int32_t code : queued) EXPECT_EQ(put_event(code), 1);
        std::vector<std::string> out;
        for (int i = 0; i < frames; ++i) {
            memsim::clear_calls();
            main_callback(0, 0, 0, &the_core());
            out.push_back(actions());
        }
        return out;
    }
};

constexpr int32_t OTHER_STEP = 0x1110;  // a step of key 0x110
const char* const other_step = "command once c1; command once sim/instruments/panel_bright_up";

// In the second burst, frame 1 begins c0 and holds the release back; the next press of that key
// queues behind it, while the other key's step goes through. Frame 2 ends and begins c0 and holds
// the last release, which frame 3 delivers.
TEST_F(Frames, AllPendingEventsInOneFrameButAReleaseWaitsForTheNext)
{
    // A button held while an encoder turns, all in one burst.
    EXPECT_EQ(fly({PRESS, OTHER_STEP, OTHER_STEP, OTHER_STEP, OTHER_STEP, RELEASE}, 3),
              (std::vector<std::string>{std::string("command begin c0; ") + other_step + "; " +
                                            other_step + "; " + other_step + "; " + other_step,
                                        "command end c0", ""}));
    // Taps of one key keep their order, each held for a frame; the other key
    // goes on in the frame that takes it.
    EXPECT_EQ(fly({PRESS, RELEASE, PRESS, OTHER_STEP, RELEASE}, 4),
              (std::vector<std::string>{std::string("command begin c0; ") + other_step,
                                        "command end c0; command begin c0", "command end c0", ""}));
}

TEST_F(Frames, ALostPortEndsWhatItHeldAfterItsLastEvents)
{
    memsim::add_command("c2");
    // 0x212 has the same key number on port 2, so only the port tells the two held commands apart
    // when port 1 is lost.
    set_table({make_entry(MODE_COMMAND, KEY, "c0"), make_entry(MODE_COMMAND, 0x212, "c2")});
    reload_datarefs();
    constexpr int32_t LOSS = PORT_LOST_EVENT | 0x100;  // port 1
    // Held a frame like a release; another port's key stays held.
    EXPECT_EQ(
        fly({PRESS, 0x8212, LOSS}, 3),
        (std::vector<std::string>{"command begin c0; command begin c2", "command end c0", ""}));
    EXPECT_TRUE(memsim::command_held("c2"));
    EXPECT_EQ(log_count("Port 1 was lost: 1 held commands ended"), 1);
    // Behind a tap of the port's own key, still held back, it waits its turn.
    EXPECT_EQ(fly({PRESS, RELEASE, PRESS, LOSS}, 4),
              (std::vector<std::string>{"command begin c0", "command end c0; command begin c0",
                                        "command end c0", ""}));
    EXPECT_EQ(fly({LOSS}, 1), std::vector<std::string>{""});  // nothing held: nothing ended
}

TEST_F(Frames, ManyStepsInOneFrameAndHeldEventsDieWithTheRing)
{
    // One less than the slot count is the largest burst queued here; fly() checks that each event
    // was accepted.
    std::vector<int32_t> steps(RING_SLOTS - 1, OTHER_STEP);
    const std::vector<std::string> frames = fly(steps, 1);
    EXPECT_EQ(memsim::command_once_count("c1"), RING_SLOTS - 1);

    fly({PRESS, RELEASE}, 1);
    ring_off(&the_core().ring);
    ring_on(&the_core().ring);
    EXPECT_EQ(fly({}, 1), std::vector<std::string>{""});  // the held release went with the ring
    // Throwing the held release away ends nothing by itself: c0 stays begun until something else
    // ends it.
    EXPECT_TRUE(memsim::command_held("c0"));
}

TEST_F(Frames, OneResolutionPassPerFrame)
{
    // Three entries on two keys, none of which can resolve, so each of the three events below has
    // a reason to start a pass.
    set_table({make_entry(MODE_COMMAND, KEY, "missing/a"),
               make_entry(MODE_COMMAND, KEY, "missing/b"),
               make_entry(MODE_COMMAND, 0x110, "missing/c")});
    log_remove();
    fly({PRESS, OTHER_STEP, OTHER_STEP}, 2);
    // Called directly, pass_to_sim() allows a pass for each event; within a frame the events share
    // one. The second frame has no event and starts none.
    EXPECT_EQ(log_count("reload_datarefs()"), 1);
    fly({OTHER_STEP}, 1);
    EXPECT_EQ(log_count("reload_datarefs()"), 2);
    EXPECT_EQ(log_count("Could not found command: missing/a"), 1);
}

TEST_F(Frames, GivenUpEventsAreLoggedAtMostOnceASecond)
{
    log_remove();
    // Sets the counter by hand in place of overflowing the ring. The first frame reports 3 and
    // takes them off; the 2 added next fall within the same second and stay uncounted in the log.
    the_core().ring.given_up.store(3);
    fly({}, 1);
    the_core().ring.given_up.fetch_add(2);
    fly({}, 1);
    const char* const told =
        "vorkel: 3 key presses and steps were given up: the simulator ran no frame for a while "
        "and the event ring was full";
    EXPECT_EQ(log_messages(),
              (std::vector<std::string>{
                  "send_to_sim(): the event ring was full, 3 key events given up", told}));
    EXPECT_EQ(occurrences(memsim::debug_log(), std::string(told) + "\n"), 1u);  // Log.txt too
    EXPECT_EQ(the_core().ring.given_up.load(), 2);  // kept for the next line
    the_core().ring.given_up.store(0);
}

// A key that chatters (here 40 presses and releases in one frame) is kept to
// its share of the held-back events: the other keys go on in the frame that
// takes them, and the chattering key ends released, with its drops told.
TEST_F(Frames, AChatteringKeyHoldsUpNoOtherKey)
{
    std::vector<int32_t> queued;
    for (int i = 0; i < 20; ++i) {
        queued.push_back(PRESS);
        queued.push_back(RELEASE);
    }
    queued.push_back(OTHER_STEP);
    // The first frame begins c0, each of the next KEY_HELD_PRESSES frames ends one tap and begins
    // another, and one more frame delivers the last end. That leaves two spare frames, so the last
    // one must be empty.
    const std::vector<std::string> frames = fly(queued, KEY_HELD_PRESSES + 4);
    EXPECT_EQ(frames[0], std::string("command begin c0; ") + other_step);
    int begins = 0, ends = 0;
    for (const std::string& f : frames) {
        begins += static_cast<int>(occurrences(f, "command begin c0"));
        ends += static_cast<int>(occurrences(f, "command end c0"));
    }
    EXPECT_EQ(begins, ends);
    EXPECT_EQ(begins, 1 + KEY_HELD_PRESSES);  // the first tap, then its share of the rest
    EXPECT_EQ(frames.back(), "");
    EXPECT_FALSE(memsim::command_held("c0"));
    // The 22 follows from KEY_HELD_PRESSES being 8: nine taps get through, which is 18 of the 40
    // events. Changing that constant changes this number.
    EXPECT_EQ(occurrences(memsim::debug_log(),
                          "vorkel: port 1 key 18 chattered faster than the frames take it: 22 of "
                          "its presses and releases were dropped, its last state kept\n"),
              1u);
}

// Encoder steps stamped as their worker stamps them, taken by frames: how
// many steps each counts as goes by the stamps alone.
class FastSteps : public Frames {
protected:
    // Steps of KEY at the given times (ms), all queued, then one frame.
    void turn(const std::vector<uint32_t>& times)
    {
        for (uint32_t at : times) {
            key_event e = event_of(STEP);
            e.at_ms = at;
            EXPECT_EQ(ring_put(&the_core().ring, e), 1);
        }
        memsim::clear_calls();
        main_callback(0, 0, 0, &the_core());
    }
    static key_item heading(int32_t at_end)
    {
        key_item e = loop_i(0, 359, 1);
        e.fast_rate = 20;  // faster than 20 detents a second: 50 ms apart
        e.fast_factor = 10;
        e.at_end = at_end;
        return e;
    }
};

TEST_F(FastSteps, AFastTurnCountsTenAndASlowOneCountsOne)
{
    set_table({heading(AT_END_WRAP)});
    reload_datarefs();
    memsim::set_int("d", 100);
    // The first step has none before it; 49 ms after one is fast, 50 ms is not.
    turn({1000});
    EXPECT_EQ(memsim::get_int("d"), 101);
    turn({1049, 1098});
    EXPECT_EQ(memsim::get_int("d"), 121);
    turn({1148, 1500});
    EXPECT_EQ(memsim::get_int("d"), 123);
    // A stamp that wrapped past 2^32 ms is 10 ms after the one before it.
    turn({0xFFFFFFFBu, 5});
    EXPECT_EQ(memsim::get_int("d"), 134);
    // The step's command fires once more for each extra step; the two that
    // every step fires stay once a step.
    key_item c = make_entry(MODE_COMMAND, KEY, "c0");
    c.fast_rate = 20;
    c.fast_factor = 3;
    key_item t = make_entry(MODE_COMMAND_TOGGLE, KEY, "c0", "c1");
    t.fast_rate = 20;  // no factor: counts ten
    set_table({c, t});
    reload_datarefs();
    const int bright_before = memsim::command_once_count("sim/instruments/panel_bright_up");
    turn({0, 10});
    EXPECT_EQ(memsim::command_once_count("c0"), 1 + 3);
    EXPECT_EQ(memsim::command_once_count("c1"), 1 + FAST_FACTOR_DEFAULT);
    EXPECT_EQ(memsim::command_once_count("sim/instruments/panel_bright_up") - bright_before, 2);
}

TEST_F(FastSteps, ABacklogAfterAStallIsNotAccelerated)
{
    set_table({heading(AT_END_WRAP)});
    reload_datarefs();
    memsim::set_int("d", 0);
    // Five slow steps that waited in the ring while the simulator stalled
    // all reach one frame: each still counts one.
    turn({0, 200, 400, 600, 800});
    EXPECT_EQ(memsim::get_int("d"), 5);
}

TEST_F(FastSteps, PressesAndFilesWithoutTheNamesCountOne)
{
    key_item plain = loop_i(0, 359, 1);
    set_table({plain});
    reload_datarefs();
    memsim::set_int("d", 0);
    turn({0, 1, 2});
    EXPECT_EQ(memsim::get_int("d"), 3);
    // A press steps a loop, but it is no encoder step: one each.
    set_table({heading(AT_END_WRAP)});
    reload_datarefs();
    memsim::set_int("d", 0);
    for (int32_t code : {PRESS, RELEASE, PRESS}) on_input_event(code);
    EXPECT_EQ(memsim::get_int("d"), 2);
}

TEST_F(FastSteps, ALoopThatStopsHoldsAtBothEnds)
{
    struct end_case {
        const char* label;
        int32_t increment;
        int32_t start;
        int32_t at_end;
        int32_t expected;
    };
    const end_case cases[] = {
        {"up, fast, stops at max", 1, 355, AT_END_STOP, 359},
        {"up, fast, wraps past max", 1, 355, AT_END_WRAP, 6},
        {"down, fast, stops at min", -1, 4, AT_END_STOP, 0},
        {"down, fast, wraps past min", -1, 4, AT_END_WRAP, 353},
        {"up from max stays", 1, 359, AT_END_STOP, 359},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.label);
        key_item e = heading(c.at_end);
        e.increment_i = c.increment;
        set_table({e});
        reload_datarefs();
        memsim::set_int("d", c.start);
        turn({0, 10});  // one step, then one that counts ten
        EXPECT_EQ(memsim::get_int("d"), c.expected);
    }
    // Floats stop alike, and 32-bit ends stop without wrapping.
    key_item f = loop_f(0, 1, 0.25f);
    f.at_end = AT_END_STOP;
    set_table({f});
    reload_datarefs();
    memsim::set_float("f", 0.5f);
    turn({0, 500, 1000});
    EXPECT_EQ(memsim::get_float("f"), 1.0f);
    f.increment_f = -0.25f;
    set_table({f});
    reload_datarefs();
    turn({0, 500, 1000, 1500, 2000});
    EXPECT_EQ(memsim::get_float("f"), 0.0f);
    key_item wide = loop_i(INT32_MIN, INT32_MAX, INT32_MAX);
    wide.at_end = AT_END_STOP;
    set_table({wide});
    reload_datarefs();
    memsim::set_int("d", 5);
    turn({0, 500});
    EXPECT_EQ(memsim::get_int("d"), INT32_MAX);
}

class ReloadKey : public Dispatch {
protected:
    void SetUp() override
    {
        Dispatch::SetUp();
        mkdir("craft", 0755);
        memsim::set_aircraft("C172.acf", "craft/C172.acf");
        // The reloaded file binds the reload key itself to c1.
        write_file("craft/vorkel.ini",
                   "[operation]\nreload_key = 274\n[device]\nport = 1\n"
                   "[Key18]\nmode = command\ncommand = c1\n");
        // 274 is 0x112, the same key as KEY. The file names it again, so it is still the reload
        // key after a reload, which the second round of the press and step test relies on.
        cfg().config.reload_key_code = 274;
        set_table({make_entry(MODE_COMMAND, 274, "c0")});
        reload_datarefs();
        memsim::clear_calls();
    }
};

TEST_F(ReloadKey, PressAndStepReloadThenDispatchTheNewTable)
{
    for (int32_t kind : {0x8000, 0x1000}) {
        SCOPED_TRACE(kind);
        // Puts c0 back, since the round before left the file's table in place; c1 in the actions
        // then proves that the new table was the one dispatched.
        set_table({make_entry(MODE_COMMAND, 274, "c0")});
        log_remove();
        memsim::clear_calls();
        on_input_event(kind | 274);
        const std::vector<std::string> lines = log_messages();
        // Stops the test before the two indexed reads below if the log is too short.
        ASSERT_GE(lines.size(), 2u);
        // Fixed texts.
        EXPECT_EQ(lines[0], "Reload key 0274 has been pressed. Going to reload config)");
        EXPECT_EQ(lines[1], "Will start XPLMGetNthAircraftModel()");
        EXPECT_EQ(actions(), kind == 0x8000 ? "command begin c1" : "command once c1");
    }
}

TEST_F(ReloadKey, ReleaseDoesNotReload)
{
    log_remove();
    // No press ran in this test, and a release ends only what its entry has begun, so without this
    // nothing would be ended.
    cfg().table.entries[0].begun_ref =
        cfg().table.entries[0].command_ref;  // as though a press had begun c0
    log_remove();
    on_input_event(0x4000 | 274);
    EXPECT_EQ(log_count("Will start XPLMGetNthAircraftModel()"), 0);
    EXPECT_EQ(actions(), "command end c0");
}

TEST_F(ReloadKey, NoFileLeavesEveryKeyInert)
{
    remove("craft/vorkel.ini");
    on_input_event(0x8000 | 274);
    EXPECT_EQ(log_count("re_register_all(): ini file not found, stopped"), 1);
    EXPECT_EQ(actions(), "");  // the dispatch went on, with an empty table
    // A MODE_NOP entry in first place is what an empty table looks like: the failed reload has
    // removed the c0 binding too and not kept the old table.
    EXPECT_EQ(cfg().table.entries[0].mode, MODE_NOP);
}

}  // namespace
