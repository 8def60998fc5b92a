#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "devside.h"
#include "frames.h"
#include "misc_utils.h"
#include "pty.h"
#include "serial.h"
#include "test_support.h"
#include "wait.h"

namespace {

TEST(HexDigits, MixedCaseAndNonDigits)
{
    EXPECT_EQ(hex2int("ff"), 255);
    EXPECT_EQ(hex2int("A0"), 160);
    EXPECT_EQ(hex2int("G7"), 7);
    EXPECT_EQ(event2hex("fFf"), 4095);
    EXPECT_EQ(event2hex("812"), 0x812);
    EXPECT_EQ(event2hex("\xff"
                        "1z"),
              0x010);  // a byte above 127 is no digit
}

class DeviceSide : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_tables();
        pipes_create();
        set_pipes_on();
        sw_.serial_handle = HANDLE_NONE;
        sw_.port = 1;
        sw_.opened.store(1);
    }
    void TearDown() override
    {
        if (sw_.serial_handle != HANDLE_NONE) port_close(sw_.serial_handle);
        set_pipes_off();
        reset_tables();
    }
    // Points the worker at the panel's pseudo-terminal, in the line settings.
    void attach_panel()
    {
        ASSERT_TRUE(panel_.ok());
        sw_.serial_handle = port_open(panel_.slave_path().c_str());
        ASSERT_NE(sw_.serial_handle, HANDLE_NONE);
        ASSERT_EQ(port_setup(sw_.serial_handle, 115200), 1);
    }
    std::vector<int32_t> events()
    {
        std::vector<int32_t> got;
        int32_t code;
        while (recv_from_device(&code)) got.push_back(code);
        return got;
    }
    static void poll_entry(int i, int32_t code, int32_t port_number, int32_t devadr, int32_t pos,
                           int32_t len, int32_t opt = 0)
    {
        key_item& e = key_config[i];
        e.mode = MODE_DATAREF_POLL;
        e.code = code;
        e.port = port_number;
        e.devadr = devadr;
        e.pos = pos;
        e.len = len;
        e.opt = opt;
    }

    serial_worker sw_{};
    receive_buffer rb_{};
    pty_panel panel_;
};

struct key_case {
    const char* what;
    int32_t port;
    std::string bytes;
    std::vector<int32_t> codes;
    int updates;
};

TEST_F(DeviceSide, KeyFramesBecomeEventCodes)
{
    const std::string long_run(200, '7');
    const key_case cases[] = {
        {"press", 1, "{812}", {0x8112}, 0},
        {"lower-case digits", 0, "{a0f}", {0xA00F}, 0},
        {"upper-case digits", 0, "{A0F}", {0xA00F}, 0},
        {"a non-digit counts 0", 0, "{8G2}", {0x8002}, 0},
        {"missing digits count 0", 3, "{8}", {0x8300}, 0},
        {"empty frame", 3, "{}", {0x0300}, 0},
        {"extra characters ignored", 1, "{812AB}", {0x8112}, 0},
        {"digits reused after a bare }", 0, "{455}812}", {0x4055, 0x4055}, 0},
        {"refresh request inside a frame", 1, "{8!12}", {0x8112}, 1},
        {"second brace restarts", 1, "{{812}", {0x8112}, 0},
        {"bytes above 127 count 0",
         2,
         "{\xff"
         "12}",
         {0x0212},
         0},
        {"full buffer is kept", 1, "{123" + std::string(197, 'x') + "}", {0x1123}, 0},
        {"overflow empties and drops the byte", 1, "{" + long_run + "9" + "812}", {0x8112}, 0},
        {"kind nibble from the first digit", 7, "{F00}", {0xF700}, 0},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.what);
        sw_.port = c.port;
        sw_.refresh_tick = INT_MIN;  // keeps periodic updates out of the count
        sw_.update_toggle = 0;
        rb_.fill = 0;
        for (char byte : c.bytes) worker_step(&sw_, &rb_, static_cast<unsigned char>(byte));
        EXPECT_EQ(events(), c.codes);
        EXPECT_EQ(sw_.update_toggle, c.updates);
    }
}

TEST_F(DeviceSide, ClosingBraceDoesNotCountTowardRefresh)
{
    sw_.refresh_tick = 0;
    EXPECT_EQ(worker_step(&sw_, &rb_, '{'), 1);
    EXPECT_EQ(worker_step(&sw_, &rb_, '}'), 0);
    EXPECT_EQ(worker_step(&sw_, &rb_, -1), 1);
    EXPECT_EQ(sw_.refresh_tick, 2);
}

// The refresh cadence, pass by pass: '.' is a read that brought nothing.
TEST_F(DeviceSide, RefreshCadenceCountedInPasses)
{
    attach_panel();
    sw_.refresh_tick = 15;  // what a worker starts with
    const std::string script =
        std::string(5, '.') + "!" + "{812}" + std::string(15, '.') + std::string(20, '.');
    std::vector<int> update_passes;
    for (size_t i = 0; i < script.size(); ++i) {
        const int before = sw_.update_toggle;
        worker_step(&sw_, &rb_, script[i] == '.' ? -1 : static_cast<unsigned char>(script[i]));
        if (sw_.update_toggle != before) update_passes.push_back(static_cast<int>(i) + 1);
    }
    // 5th pass; the request at once; 19 counted passes later (the "}" pass
    // not counted); then every 20th.
    EXPECT_EQ(update_passes, (std::vector<int>{5, 6, 26, 46}));
    EXPECT_EQ(events(), std::vector<int32_t>{0x8112});

    // The first update after loading is a display frame; then they alternate.
    const std::string sent = panel_.receive(2 * DISPLAY_FRAME_SIZE + 2 * LAMP_FRAME_SIZE);
    ASSERT_EQ(sent.size(), 2u * DISPLAY_FRAME_SIZE + 2u * LAMP_FRAME_SIZE);
    EXPECT_EQ(sent.substr(0, 4), "{7SG");
    EXPECT_EQ(sent.substr(DISPLAY_FRAME_SIZE, 4), "{LED");
    EXPECT_EQ(sent.substr(DISPLAY_FRAME_SIZE + LAMP_FRAME_SIZE, 4), "{7SG");
    EXPECT_EQ(sent.substr(2 * DISPLAY_FRAME_SIZE + LAMP_FRAME_SIZE, 4), "{LED");
}

TEST_F(DeviceSide, EmptyTableGivesBlankFrames)
{
    attach_panel();
    poll_entry(1, 0, 1, 15, 0, 3);  // behind the end of the table
    output_data[0].store(123);
    display_update(&sw_);
    lamps_update(&sw_);
    EXPECT_EQ(panel_.receive(DISPLAY_FRAME_SIZE + LAMP_FRAME_SIZE),
              blank_display() + blank_lamps());
}

struct display_entry {
    int32_t code, port, devadr, pos, len, opt, value;
};
struct display_case {
    const char* what;
    std::vector<display_entry> entries;
    int first_byte;  // frame byte where `text` starts; -1: payload stays blank
    std::string text;
};

TEST_F(DeviceSide, DisplayFrameLayout)
{
    const display_case cases[] = {
        {"spaces pad", {{5, 1, 15, 0, 3, 0, 7}}, 4, "  7"},
        {"zeros pad", {{5, 1, 15, 0, 3, 1, 7}}, 4, "007"},
        {"negative", {{5, 1, 15, 0, 3, 0, -5}}, 4, " -5"},
        {"negative, zeros after the sign", {{5, 1, 15, 0, 3, 1, -5}}, 4, "-05"},
        {"too long: first digits", {{5, 1, 15, 0, 3, 0, 12345}}, 4, "123"},
        {"most negative value", {{5, 1, 15, 0, 9, 0, INT32_MIN}}, 4, "-21474836"},
        {"address 0, pos 2", {{5, 1, 0, 2, 3, 1, 42}}, 126, "042"},
        {"last byte", {{5, 1, 0, 7, 1, 0, 9}}, 131, "9"},
        {"runs into the next lower address", {{5, 1, 14, 6, 4, 0, 1234}}, 18, "1234"},
        {"later entry overwrites", {{5, 1, 15, 0, 3, 0, 111}, {6, 1, 15, 1, 1, 0, 2}}, 4, "121"},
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
         4,
         "4"},
    };
    attach_panel();
    for (const display_case& c : cases) {
        SCOPED_TRACE(c.what);
        memset(static_cast<void*>(key_config), 0, sizeof key_config);
        for (size_t i = 0; i < c.entries.size(); ++i) {
            const display_entry& e = c.entries[i];
            poll_entry(static_cast<int>(i), e.code, e.port, e.devadr, e.pos, e.len, e.opt);
            if (e.code >= 0 && e.code < OUTPUT_DATA_SIZE) output_data[e.code].store(e.value);
        }
        std::string expected = blank_display();
        if (c.first_byte >= 0)
            expected.replace(static_cast<size_t>(c.first_byte), c.text.size(), c.text);
        display_update(&sw_);
        EXPECT_EQ(panel_.receive(DISPLAY_FRAME_SIZE), expected);
    }
}

TEST_F(DeviceSide, LampFrameLayout)
{
    attach_panel();
    const struct {
        int32_t code, port, pos, len, value;
    } entries[] = {
        {1, 1, 0, 0, 2},     // even: off
        {2, 1, 1, 0, 1},     // odd: on
        {3, 1, 2, 0, -1},    // odd: on
        {4, 1, 63, 0, 3},    // last lamp
        {5, 1, 64, 0, 1},    // no such lamp
        {6, 1, -1, 0, 1},    // no such lamp
        {2048, 1, 5, 0, 1},  // no slot
        {7, 2, 6, 0, 1},     // other port
        {8, 1, 7, 3, 1},     // a display
        {9, 1, 10, 0, 1},    // overwritten below
        {10, 1, 10, 0, 0},
    };
    int i = 0;
    for (const auto& e : entries) {
        poll_entry(i++, e.code, e.port, 0, e.pos, e.len);
        if (e.code < OUTPUT_DATA_SIZE) output_data[e.code].store(e.value);
    }
    std::string payload(64, ' ');
    payload[0] = '0';
    payload[1] = '1';
    payload[2] = '1';
    payload[63] = '1';
    payload[10] = '0';
    lamps_update(&sw_);
    EXPECT_EQ(panel_.receive(LAMP_FRAME_SIZE), "{LED" + payload + "}");
}

TEST_F(DeviceSide, UpdatesAlternateAndToggleNeverOverflows)
{
    attach_panel();
    sw_.update_toggle = INT32_MAX - 1;
    lamps_and_displays_update(&sw_);  // INT32_MAX: odd, display
    lamps_and_displays_update(&sw_);  // wraps to 0: even, lamps
    lamps_and_displays_update(&sw_);  // 1: display
    const std::string sent = panel_.receive(2 * DISPLAY_FRAME_SIZE + LAMP_FRAME_SIZE);
    ASSERT_EQ(sent.size(), 2u * DISPLAY_FRAME_SIZE + LAMP_FRAME_SIZE);
    EXPECT_EQ(sent.substr(0, 4), "{7SG");
    EXPECT_EQ(sent.substr(DISPLAY_FRAME_SIZE, 4), "{LED");
    EXPECT_EQ(sent.substr(DISPLAY_FRAME_SIZE + LAMP_FRAME_SIZE, 4), "{7SG");
    EXPECT_EQ(sw_.update_toggle, 1);
}

// Eight workers composing frames back to back over a full table must not
// keep the main thread from the table guard: it counts the frames finished
// while it waited for the guard. Workers that simply retook the guard would
// finish hundreds of frames during one such wait.
TEST(Compose, MainThreadGetsTheGuardBetweenFramesComposedBackToBack)
{
    reset_tables();
    for (int i = 0; i < KEY_CONFIG_SIZE; ++i) {
        key_item* e = &key_config[i];
        e->mode = MODE_DATAREF_POLL;
        e->code = i;
        e->len = i % 2 == 0 ? 4 : 0;  // displays and lamps
        e->devadr = i % 16;
        e->pos = e->len != 0 ? i % 5 : i % 64;
        output_data[i].store(i);
    }
    std::atomic<bool> run{true};
    std::atomic<long> frames{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < SERIAL_PORTS; ++w) {
        serial_worker* sw = &sws[w];
        sw->serial_handle = HANDLE_NONE;  // no port: each frame is dropped once composed
        sw->opened.store(1);
        workers.emplace_back([sw, &run, &frames] {
            while (run.load()) {
                lamps_and_displays_update(sw);
                frames.fetch_add(1);
            }
        });
    }
    const bool composing = wait_until([&] { return frames.load() > 100; });
    EXPECT_TRUE(composing);
    std::vector<long> overtaken;
    for (int take = 0; composing && take < 200; ++take) {
        const long before = frames.load();
        table_guard.lock();
        overtaken.push_back(frames.load() - before);
        table_guard.unlock();
        // Between takes the main thread runs a frame of the simulator.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    run.store(false);
    for (std::thread& t : workers) t.join();
    reset_tables();
    ASSERT_FALSE(overtaken.empty());
    std::sort(overtaken.begin(), overtaken.end());
    EXPECT_LE(overtaken[overtaken.size() / 2], 8) << "longest: " << overtaken.back() << " frames";
}

}  // namespace
