// Analog inputs: frames from a panel's worker to the dataref, through the
// entry's calibration, dead zones and curve, written only when they move.
#include <string>
#include <thread>

#include "devside.h"
#include "test_simside_fixture.h"

namespace {

// A throttle on a float, a reversed trim with a dead middle on an int
// array's element, both on port 1.
const char ANALOG_FILE[] = R"([device]
port = 1
[Analog3]
mode = analog
dataref = throttle
type = float
raw_min = 100
raw_max = 4000
dead_zone = 50
curve = square
step = 0.001
[Analog4]
mode = analog
dataref = trim
type = int
index = 2
min = -100
max = 100
raw_min = 4000
raw_max = 0
center_dead_zone = 200
)";

// Plays port 1's panel in the test's own thread: send() feeds bytes to the worker's parser,
// frame() then lets the main side take the readings, and the memsim calls show what was written. A
// reading reaches no dataref until frame() runs.
class Analog : public SimSide {
protected:
    // The datarefs are added before load() so that its reload can find them. Throttle starts at
    // -1, outside the 0 to 1 the entry can give, so a 0 read back proves a write.
    void SetUp() override
    {
        SimSide::SetUp();
        memsim::add_float("throttle", -1.0f);
        memsim::add_int_array("trim", 4);
        load(ANALOG_FILE);
        worker().port = 1;
        snprintf(worker().name, sizeof worker().name, "/dev/ttyACM0");
    }

    // The table is announced to the core before the datarefs are looked up again. The calls are
    // cleared last, so writes() counts from the end of the load.
    static void load(const std::string& text)
    {
        load_config_text(&cfg(), text.data(), text.size(), nullptr);
        core_table_loaded(&the_core());
        reload_datarefs();
        memsim::clear_calls();
    }

    // The bytes as port 1's panel sends them, through its worker's parse.
    void send(const std::string& bytes)
    {
        for (char b : bytes) worker_step(&worker(), &rb_, static_cast<unsigned char>(b));
    }

    // Slot 1 matches "port = 1" in the file; entries for another port would not see these frames.
    static serial_worker& worker() { return the_core().workers.slots[1]; }

    // Two hex digits of input and three of value: input 3 at 2050 gives "{A03802}". Three digits
    // hold the whole range up to 4095, which is FFF.
    static std::string analog_frame(int input, int value)
    {
        char text[16];
        snprintf(text, sizeof text, "{A%02X%03X}", input, value);
        return text;
    }

    // Counts float, int and int array writes since the last clear_calls(). Each comparison chain
    // is a bool, so a call adds 0 or 1; a write of another kind would not show.
    static int writes()
    {
        int n = 0;
        for (const memsim::call& c : memsim::calls())
            n += c.kind == memsim::call_kind::set_float || c.kind == memsim::call_kind::set_int ||
                 c.kind == memsim::call_kind::set_int_array;
        return n;
    }

    // Kept between send() calls, so the parser's state carries over from one to the next.
    receive_buffer rb_{};
};

TEST_F(Analog, ALeverSweptEndToEndGivesTheDatarefItsCurve)
{
    struct point {
        int raw;
        float throttle;  // t squared, t from 150 to 3950
    };
    // The dead zone of 50 trims 100..4000 to 150..3950, a span of 3800. Raw 1100 is 950 / 3800 =
    // 0.25 along it, squared 0.0625; readings outside the span clamp to 0 or 1.
    const point sweep[] = {
        {0, 0.0f},           {150, 0.0f},         {340, 0.0025f},   {1100, 0.0625f},
        {1860, 0.2025f},     {2050, 0.25f},       {3000, 0.5625f},  {3760, 0.9025f},
        {3950, 1.0f},        {4095, 1.0f},
    };
    for (const point& p : sweep) {
        SCOPED_TRACE(p.raw);
        send(analog_frame(3, p.raw));
        frame();
        EXPECT_NEAR(memsim::get_float("throttle"), p.throttle, 1e-6);
    }
    // And back down to the stop: the end is written exactly.
    send(analog_frame(3, 120));
    frame();
    EXPECT_EQ(memsim::get_float("throttle"), 0.0f);
}

TEST_F(Analog, AReversedLeverWithADeadMiddleWritesItsElement)
{
    struct point {
        int raw;
        int trim;
    };
    // The raw range is reversed, so 0 gives max. Its middle, 2000, is flat for 200 counts each
    // way, and each side scales over the 1800 left: raw 1350 is 450 / 1800 = 0.25 of the way to
    // 100, so 25.
    const point sweep[] = {
        {0, 100},    {900, 50},   {1350, 25},  {1800, 0},    {2000, 0},
        {2150, 0},   {2200, 0},   {3100, -50}, {4000, -100}, {4095, -100},
    };
    for (const point& p : sweep) {
        SCOPED_TRACE(p.raw);
        send(analog_frame(4, p.raw));
        frame();
        EXPECT_EQ(memsim::get_int_element("trim", 2), p.trim);
    }
    // The neighbours stay 0, so the index was honoured.
    EXPECT_EQ(memsim::get_int_element("trim", 1), 0);
    EXPECT_EQ(memsim::get_int_element("trim", 3), 0);
}

TEST_F(Analog, JitterOfTwoCountsWritesNothing)
{
    load("[device]\nport = 0\n[Analog3]\nmode = analog\ndataref = throttle\ntype = float\n"
         "[Analog4]\nmode = analog\ndataref = trim\ntype = int\nindex = 0\nmin = 0\nmax = 10\n");
    // On a 0 to 10 int, 2047 scales to 4.9988 and 2048 to 5.0012, so a wobble there crosses a
    // whole number. The two ends check the clamped readings.
    const int centres[] = {2000, 2047, 0, 4095};
    for (int centre : centres) {
        SCOPED_TRACE(centre);
        for (int input : {3, 4}) analog_put(&the_core().workers.slots[0], input, centre);
        frame();
        // The move to a new centre may rightly write, so only calls made during the wobble count.
        memsim::clear_calls();
        // No reading is more than 2 from the centre, yet the last two are 4 apart. Comparing each
        // reading with the one just before it would therefore write here.
        for (int wobble : {1, -2, 2, -1, 0, 2, -2}) {
            const int raw = std::min(std::max(centre + wobble, 0), 4095);
            for (int input : {3, 4}) analog_put(&the_core().workers.slots[0], input, raw);
            frame();
        }
        EXPECT_EQ(writes(), 0) << actions();
    }
    // A real move is written.
    analog_put(&the_core().workers.slots[0], 3, 3000);
    frame();
    EXPECT_NEAR(memsim::get_float("throttle"), 3000.0f / 4095.0f, 1e-6);
}

TEST_F(Analog, TheLatestOfManyFramesInOneFrameIsWrittenOnce)
{
    // The burst ends at 2050, not at the sweep's top, so 0.25 shows that the latest reading won
    // and not the largest.
    std::string burst;
    for (int raw = 150; raw <= 3950; raw += 10) burst += analog_frame(3, raw);
    burst += analog_frame(3, 2050);
    send(burst);
    frame();
    EXPECT_EQ(writes(), 1) << actions();
    EXPECT_NEAR(memsim::get_float("throttle"), 0.25f, 1e-6);
    // With no new reading, a second frame adds no write.
    frame();
    EXPECT_EQ(writes(), 1) << actions();
}

TEST_F(Analog, MalformedAnalogFramesAreDroppedAndCounted)
{
    const char* malformed[] = {
        "{A12}",        // too short
        "{A1234567}",   // too long
        "{A12G45}",     // not hex
        "{A-12345}",    // a sign
        "{A}",          // nothing after the head
        "{A12 345}",    // a blank
    };
    for (const char* bytes : malformed) send(bytes);
    // A good one after them still goes.
    send("{A03fFf}");
    frame();
    EXPECT_EQ(worker().malformed_frames.load(), 6u);
    EXPECT_EQ(memsim::get_float("throttle"), 1.0f);
    EXPECT_EQ(memsim::get_int_element("trim", 2), 0) << "no malformed frame reached input 4";
}

TEST_F(Analog, ANewTableWritesTheLeversWhereTheyStand)
{
    send(analog_frame(3, 2050));
    frame();
    memsim::set_float("throttle", 0.9f);  // the new aircraft's own value
    // No frame is sent after this load, so the 0.25 must come from the reading held from before
    // it.
    load(ANALOG_FILE);
    frame();
    EXPECT_NEAR(memsim::get_float("throttle"), 0.25f, 1e-6);
}

TEST_F(Analog, AFileWithoutAnalogSectionsTakesNoAnalogFrame)
{
    // The key entry shares number 3 with the analog frame, so a mix-up between the two kinds would
    // write to trim.
    load("[device]\nport = 1\n[Key3]\nmode = dataref\ndataref = trim\nindex = 2\n1 = 7\n");
    send(analog_frame(3, 4095));
    frame();
    EXPECT_EQ(writes(), 0) << actions();
}

TEST_F(Analog, NamesThatCannotBeWrittenAreToldOncePerLoad)
{
    memsim::set_writable("throttle", false);
    load("[device]\nport = 1\n[Analog3]\nmode = analog\ndataref = throttle\ntype = float\n"
         "[Analog5]\nmode = analog\ndataref = nowhere\n"
         "[Analog6]\nmode = analog\ndataref = throttle\ntype = int\n");
    // A second reload without a new table must not repeat the messages. Analog3 and Analog6 both
    // name the read-only throttle, hence two refusals; only Analog6 also has the wrong type.
    reload_datarefs();
    const std::string log = memsim::debug_log();
    EXPECT_EQ(occurrences(log, "plug-ins may not write it"), 2u) << log;
    EXPECT_EQ(occurrences(log, "it is float, not int"), 1u) << log;
    EXPECT_EQ(occurrences(read_log(), "nowhere"), 1u) << read_log();
}

// The worker stores rising values while the main thread takes: what it
// takes only rises, and the last value stored is taken last.
TEST(AnalogBox, TakesOnlyNewerValuesWhileTheWorkerStores)
{
    // Static, so the thread's lambda can use it without a capture.
    static serial_worker sw;
    analog_clear(&sw);
    std::thread worker([] {
        for (int v = 0; v <= 4095; ++v) analog_put(&sw, 7, v);
    });
    analog_reading got[ANALOG_INPUTS];
    int last = -1;
    bool rising = true;
    auto take = [&] {
        const int n = analog_take(&sw, got);
        for (int k = 0; k < n; ++k) {
            // The strict comparison also fails on a value handed out twice, and once false the
            // flag stays false.
            rising = rising && got[k].input == 7 && got[k].value > last;
            last = got[k].value;
        }
    };
    while (last < 4095 && rising) take();
    // Joined before the expectations, so the final take sees all that was stored, even if the loop
    // stopped early on a value out of order.
    worker.join();
    take();
    EXPECT_TRUE(rising);
    EXPECT_EQ(last, 4095);
    // Once taken, a reading is not offered again until a newer one is stored.
    EXPECT_EQ(analog_take(&sw, got), 0);
}

}  // namespace
