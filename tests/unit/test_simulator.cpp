// The seam to the simulator: an entry's element as the modules read and
// write it, a poll against an array that changes under its handle, and the
// dispatch on its own, on a fake simulator that shows every call, reads
// included.
#include <memory>

#include "fake_simulator.h"
#include "test_simside_fixture.h"

namespace {

using Elements = SimSide;

// One read and one write of an entry's `index`, as ints or floats, on the
// fake's int array "ia" {6, -7, 3}, float array "fa" {0.5}, int "i" = 9 or
// float "f" = 1.5.
struct element_case {
    const char* label;
    const char* dataref;
    bool floats;
    int32_t index;
    bool found;  // what the read returns; when false, the value is left as it was
    float read;
    const char* calls;  // the read's, then the write's of 4
};

const element_case element_cases[] = {
    {"the whole int", "i", false, 0, true, 9, "get i; set i = 4"},
    {"the whole float", "f", true, 0, true, 1.5f, "get f; set f = 4"},
    {"int element 2", "ia", false, 3, true, 3, "get ia[2]; set ia[2] = 4"},
    {"float element 0", "fa", true, 1, true, 0.5f, "get fa[0]; set fa[0] = 4"},
    {"past the end: read none, written all the same", "ia", false, 4, false, 0,
     "get ia[3]; set ia[3] = 4"},
    {"an int read of a float array", "fa", false, 1, false, 0, "get fa[0]; set fa[0] = 4"},
    {"a negative index names nothing: no call", "ia", false, -1, false, 0, ""},
};

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines) out += (out.empty() ? "" : "; ") + line;
    return out;
}

TEST_F(Elements, AnEntrysIndexIsTheWholeDatarefOrOneElement)
{
    fake_simulator sim;
    sim.add("i", false, false, {9});
    sim.add("f", true, false, {1.5f});
    sim.add("ia", false, true, {6, -7, 3});
    sim.add("fa", true, true, {0.5f});
    for (const element_case& c : element_cases) {
        SCOPED_TRACE(c.label);
        XPLMDataRef ref = sim.find_dataref(c.dataref);
        bool found;
        float value = -100.0f;
        if (c.floats) {
            found = element_get(sim, ref, c.index, &value);
            element_set(sim, ref, c.index, 4.0f);
        } else {
            int32_t read = -100;
            found = element_get(sim, ref, c.index, &read);
            value = static_cast<float>(read);
            element_set(sim, ref, c.index, int32_t{4});
        }
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(value, c.found ? c.read : -100.0f);
        EXPECT_EQ(joined(sim.take_calls()), c.calls);
    }
    EXPECT_EQ(element_count(sim, sim.find_dataref("ia"), false), 3);
    EXPECT_EQ(element_count(sim, sim.find_dataref("ia"), true), 0);  // not a float array
    EXPECT_EQ(element_count(sim, sim.find_dataref("f"), true), 0);   // not an array
}

// Many reads at once are read as element_get reads each one: on the fake
// through its own calls, the same calls in the same order; on the SDK
// (memsim here) in one go, with the same results.
TEST_F(Elements, ManyReadsAtOnceAreReadAsEachOneAlone)
{
    fake_simulator sim;
    sim.add("i", false, false, {9});
    sim.add("f", true, false, {1.5f});
    sim.add("ia", false, true, {6, -7, 3});
    sim.add("fa", true, true, {0.5f});
    memsim::add_int("i", 9);
    memsim::add_float("f", 1.5f);
    memsim::add_int_array("ia", 3);
    memsim::add_float_array("fa", 1);
    const int ints[] = {6, -7, 3};
    for (int k = 0; k < 3; ++k) memsim::set_int_element("ia", k, ints[k]);
    memsim::set_float_element("fa", 0, 0.5f);
    simulator& sdk = xplm_simulator();
    for (simulator* on : {static_cast<simulator*>(&sim), &sdk}) {
        SCOPED_TRACE(on == &sdk ? "the SDK" : "the fake");
        std::vector<element_read> reads;
        for (const element_case& c : element_cases)
            reads.push_back({on->find_dataref(c.dataref), c.index, c.floats ? READ_FLOAT : READ_INT});
        sim.take_calls();  // the look-ups
        std::vector<element_value> values(reads.size()), alone(reads.size());
        for (size_t k = 0; k < reads.size(); ++k) values[k].int_value = alone[k].int_value = -100;
        std::unique_ptr<bool[]> found(new bool[reads.size()]);
        on->get_elements(reads.data(), static_cast<int32_t>(reads.size()), values.data(),
                         found.get());
        const std::string batch_calls = joined(sim.take_calls());
        for (size_t k = 0; k < reads.size(); ++k) {
            SCOPED_TRACE(element_cases[k].label);
            const element_read& r = reads[k];
            const bool one = r.type == READ_FLOAT ? element_get(*on, r.ref, r.index, &alone[k].float_value)
                                                 : element_get(*on, r.ref, r.index, &alone[k].int_value);
            EXPECT_EQ(found[k], one);
            if (r.type == READ_FLOAT)
                EXPECT_EQ(values[k].float_value, alone[k].float_value);
            else
                EXPECT_EQ(values[k].int_value, alone[k].int_value);
        }
        EXPECT_EQ(batch_calls, joined(sim.take_calls()));
    }
}

using PolledElement = SimSide;

// An aircraft's plug-in may shorten an array while its handle stays, with no
// load in between: a lamp on an element that goes shows nothing from the
// next poll on (its slot keeps what it held), and shows again when it is back.
TEST_F(PolledElement, AnElementThatGoesUnderItsHandleShowsNothingUntilItIsBack)
{
    fake_simulator sim;
    XPLMDataRef gear = sim.add("gear", true, true, {1.0f, 1.0f, 1.0f});
    key_item lamp = make_entry(MODE_DATAREF_POLL, 7, "gear");
    lamp.type = TYPE_FLOAT;
    lamp.index = 3;
    set_table({lamp});
    reload_datarefs(sim, &cfg().table, &the_core().fixed);
    const key_item& e = cfg().table.entries[0];
    struct step {
        size_t elements;
        bool nothing;
        int32_t slot;
    };
    for (const step& t : {step{3, false, 1}, step{2, true, 1}, step{3, false, 1}}) {
        SCOPED_TRACE(t.elements);
        sim.at(gear).values.resize(t.elements, 1.0f);
        sim.take_calls();
        poll_dataref(sim, &the_core().polled, &cfg().table, the_core().slots, &the_core().changes);
        EXPECT_EQ(joined(sim.take_calls()), "get gear[2]");
        EXPECT_EQ(e.shows_nothing, t.nothing);
        EXPECT_EQ(the_core().slots[7], t.slot);
    }
}

// A dispatcher of its own on the fake, with a table and settings of the
// test's; the ring on.
class DispatchOnAFake : public SimSide {
protected:
    void SetUp() override
    {
        SimSide::SetUp();
        settings_.reload_key_code = 0x112;
        ring_create(&ring_);
        ring_on(&ring_);
    }
    void TearDown() override
    {
        ring_destroy(&ring_);
        SimSide::TearDown();
    }
    void put_table(const std::vector<key_item>& entries)
    {
        memset(static_cast<void*>(table_.get()), 0, sizeof *table_);
        for (const key_item& e : entries) table_->entries[table_->end++] = e;
        dispatch_->index_table();
    }
    void put(int32_t kind, int32_t key)
    {
        key_event e;
        e.port = static_cast<uint8_t>(key >> 8);
        e.key = static_cast<uint8_t>(key & 0xFF);
        e.kind = static_cast<uint8_t>(kind);
        ASSERT_EQ(ring_put(&ring_, e), 1);
    }

    fake_simulator sim_;
    std::unique_ptr<binding_table> table_ = std::make_unique<binding_table>();
    config_struct settings_{};
    fixed_commands fixed_{};
    event_ring ring_;
    std::unique_ptr<dispatcher> dispatch_ =
        std::make_unique<dispatcher>(table_.get(), &settings_, &fixed_, &sim_);
};

// The dispatch never reloads: at the reload key it stops, its event still
// pending and nothing of it applied; whoever reloads then lets it go on, and
// the event and every one after it go to the new table.
TEST_F(DispatchOnAFake, TheFrameStopsAtTheReloadKeyAndGoesOnWithTheNewTable)
{
    sim_.add_command("old");
    sim_.add_command("new");
    sim_.add_command("other");
    put_table({make_entry(MODE_COMMAND, 0x112, "old"), make_entry(MODE_COMMAND, 0x113, "old")});
    reload_datarefs(sim_, table_.get(), &fixed_);
    put(KIND_PRESS, 0x113);
    put(KIND_PRESS, 0x112);  // the reload key
    put(KIND_STEP_UP, 0x113);
    log_remove();

    EXPECT_TRUE(dispatch_->frame(&ring_));
    EXPECT_EQ(joined(sim_.take_calls()), "command begin old");
    EXPECT_EQ(log_messages(), std::vector<std::string>{
                                  "Reload key 0274 has been pressed. Going to reload config)"});

    // The reload: the old table's commands end, the new one is indexed and
    // resolved, and its settings name another reload key.
    dispatch_->end_begun(EVERY_PORT);
    put_table({make_entry(MODE_COMMAND, 0x112, "new"), make_entry(MODE_COMMAND, 0x113, "other")});
    settings_.reload_key_code = 0x114;
    reload_datarefs(sim_, table_.get(), &fixed_);
    sim_.take_calls();

    EXPECT_FALSE(dispatch_->go_on(&ring_));
    EXPECT_EQ(joined(sim_.take_calls()), "command begin new; command once other");
    EXPECT_EQ(log_count("Reload key 0274 has been pressed. Going to reload config)"), 1);

    // The key is no reload key now; the new one is.
    put(KIND_STEP_UP, 0x112);
    put(KIND_PRESS, 0x114);
    EXPECT_TRUE(dispatch_->frame(&ring_));
    EXPECT_EQ(joined(sim_.take_calls()), "command once new");
    EXPECT_EQ(log_count("Reload key 0276 has been pressed. Going to reload config)"), 1);
}

// A loop key on an element its array lacks reads none, steps from 0, and
// makes its write, which the simulator does not make: nothing changes.
TEST_F(DispatchOnAFake, ALoopOnAMissingElementWritesWhatTheSimulatorRefuses)
{
    XPLMDataRef a = sim_.add("a", false, true, {5, 6});
    key_item loop = make_entry(MODE_LOOP, 0x113, "a");
    loop.index = 4;  // element 3
    loop.min_i = 2;
    loop.max_i = 9;
    loop.increment_i = 1;
    put_table({loop});
    reload_datarefs(sim_, table_.get(), &fixed_);
    sim_.take_calls();
    put(KIND_STEP_UP, 0x113);
    EXPECT_FALSE(dispatch_->frame(&ring_));
    EXPECT_EQ(joined(sim_.take_calls()), "get a[3]; set a[3] = 1");
    EXPECT_EQ(sim_.at(a).values, (std::vector<float>{5, 6}));
}

}  // namespace
