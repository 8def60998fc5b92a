#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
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

// A port's payloads from the texts of its display and lamps, with `points`
// (DISPLAY_MODULES bytes, all dark when null).
port_payload payload_of(const char* display, const char* lamps, const uint8_t* points = nullptr)
{
    port_payload p;
    memcpy(p.display, display, sizeof p.display);
    memcpy(p.lamps, lamps, sizeof p.lamps);
    if (points != nullptr)
        memcpy(p.points, points, sizeof p.points);
    else
        memset(p.points, 0, sizeof p.points);
    return p;
}

TEST(HexDigits, MixedCaseAndNonDigits)
{
    EXPECT_EQ(read_hex2("ff"), 255);
    EXPECT_EQ(read_hex2("A0"), 160);
    EXPECT_EQ(read_hex2("G7"), 7);
    EXPECT_EQ(read_hex3("fFf"), 4095);
    EXPECT_EQ(read_hex3("812"), 0x812);
    EXPECT_EQ(read_hex3("\xff"
                        "1z"),
              0x010);  // a byte above 127 is no digit
    // The strict form, for frames that refuse what is no digit: the
    // neighbours of each range of digits are none.
    const struct {
        char c;
        int value;
    } digits[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                  {'/', -1}, {':', -1}, {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1},
                  {'\xff', -1}, {'\0', -1}};
    for (const auto& d : digits) EXPECT_EQ(hex_digit(d.c), d.value) << static_cast<int>(d.c);
}

class DeviceSide : public ::testing::Test {
protected:
    void SetUp() override
    {
        ring_create(&ring_);
        ring_on(&ring_);
        workers_reset(&set_, &ring_);
        sw_.serial_handle = HANDLE_NONE;
        sw_.port = 1;
        sw_.running.store(1);
    }
    void TearDown() override
    {
        if (sw_.serial_handle != HANDLE_NONE) port_close(sw_.serial_handle);
        ring_off(&ring_);
    }
    // Points the worker at the panel's pseudo-terminal, in the line settings.
    void attach_panel()
    {
        ASSERT_TRUE(panel_.ok());
        sw_.serial_handle = port_open(panel_.slave_path().c_str());
        ASSERT_NE(sw_.serial_handle, HANDLE_NONE);
        ASSERT_EQ(port_setup(sw_.serial_handle, 115200), 1);
    }
    // The events in the ring, as kind << 12 | port << 8 | key number.
    std::vector<int32_t> events()
    {
        std::vector<int32_t> got;
        key_event e;
        while (ring_take(&ring_, &e)) got.push_back(e.kind << 12 | e.port << 8 | e.key);
        return got;
    }

    event_ring ring_;
    worker_set set_;
    serial_worker& sw_ = set_.slots[1];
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
        {"upper-case digits", 0, "{8AF}", {0x80AF}, 0},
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
        sw_.update_toggle = 0;
        rb_.fill = 0;
        for (char byte : c.bytes) worker_step(&sw_, &rb_, static_cast<unsigned char>(byte));
        EXPECT_EQ(events(), c.codes);
        EXPECT_EQ(sw_.update_toggle, c.updates);
    }
}

// The time a key frame reached its worker goes with its event, so that a
// backlog taken later still tells how fast the knob turned.
TEST_F(DeviceSide, KeyEventsCarryTheTimeTheirFrameArrived)
{
    const uint32_t before = event_ms(worker_clock::now());
    for (char byte : std::string("{112}")) worker_step(&sw_, &rb_, static_cast<unsigned char>(byte));
    const uint32_t after = event_ms(worker_clock::now());
    key_event e;
    ASSERT_EQ(ring_take(&ring_, &e), 1);
    EXPECT_LE(e.at_ms - before, after - before);  // wrapping milliseconds
}

// A press the ring gave up (it stayed full) began nothing: its release is
// dropped too, and keeps the reserve for releases that end something. But a
// press that went through began something, however many copies of it (a
// board that reset re-sends its held keys) the ring gave up after it: that
// release must go, or the command stays begun with the switch off.
TEST_F(DeviceSide, AReleaseIsDroppedOnlyWhenNoPressOfItsKeyWent)
{
    struct release_case {
        const char* what;
        std::string before_full;  // frames the ring takes
        std::string while_full;   // frames sent with the ring full
        int given_up;             // presses the ring gives up
        bool release_goes;        // {412} is in the ring after the filler
    };
    const release_case cases[] = {
        {"only press given up", "", "{812}{412}", 1, false},
        {"press went, its re-sent copy given up", "{812}", "{812}{412}", 1, true},
        {"press went, two copies given up", "{812}", "{812}{812}{412}", 2, true},
        {"released and pressed again, that press given up", "{812}{412}", "{812}{412}", 1, false},
        {"a release with no press at all goes", "", "{412}", 0, true},
    };
    const key_event filler = {1, 0x20, KIND_STEP_UP, 0};
    for (const release_case& c : cases) {
        SCOPED_TRACE(c.what);
        memset(sw_.presses, PRESSES_NONE, sizeof sw_.presses);
        for (char byte : c.before_full) worker_step(&sw_, &rb_, byte);
        events();
        // Pending up to where presses stop short of the releases' reserve.
        for (int i = 0; i < RING_SLOTS - 1 - RING_RESERVE; ++i)
            ASSERT_EQ(ring_put(&ring_, filler), 1);
        ring_.given_up.store(0);
        for (char byte : c.while_full + "{413}") worker_step(&sw_, &rb_, byte);
        EXPECT_EQ(ring_.given_up.load(), c.given_up);
        std::vector<int32_t> got = events();
        while (!got.empty() && got.front() == 0x1120) got.erase(got.begin());
        std::vector<int32_t> expected;
        if (c.release_goes) expected.push_back(0x4112);
        expected.push_back(0x4113);  // the other key's release
        EXPECT_EQ(got, expected);
    }
}

// However many bytes a panel sends, only the clock brings a periodic
// update; a request is answered at once.
TEST_F(DeviceSide, BytesBringNoPeriodicUpdateARequestOneAtOnce)
{
    attach_panel();
    schedule_open(&sw_.schedule, worker_clock::now());
    for (int i = 0; i < 1000; ++i)
        for (char byte : std::string("{110}")) worker_step(&sw_, &rb_, byte);
    EXPECT_EQ(sw_.update_toggle, 0);
    events();
    worker_step(&sw_, &rb_, '!');
    EXPECT_EQ(sw_.update_toggle, 1);

    // The first update after loading is a display frame; then they alternate.
    // The heads are fixed texts.
    lamps_and_displays_update(&sw_);
    lamps_and_displays_update(&sw_);
    lamps_and_displays_update(&sw_);
    const std::string sent = panel_.receive(2 * DISPLAY_FRAME_SIZE + 2 * LAMP_FRAME_SIZE);
    ASSERT_EQ(sent.size(), 2u * DISPLAY_FRAME_SIZE + 2u * LAMP_FRAME_SIZE);
    EXPECT_EQ(sent.substr(0, 4), "{7SG");
    EXPECT_EQ(sent.substr(DISPLAY_FRAME_SIZE, 4), "{LED");
    EXPECT_EQ(sent.substr(DISPLAY_FRAME_SIZE + LAMP_FRAME_SIZE, 4), "{7SG");
    EXPECT_EQ(sent.substr(2 * DISPLAY_FRAME_SIZE + LAMP_FRAME_SIZE, 4), "{LED");
}

// A capability frame is read strictly: "CAP" and 1 to 8 hex digits, which
// replace what the board said before; anything else after "CAP" is dropped
// and counted, and leaves what was said. None of them is a key event.
TEST_F(DeviceSide, CapabilityFramesAreReadStrictly)
{
    const struct {
        const char* what;
        std::string bytes;
        uint32_t capabilities;
        uint32_t malformed;
    } cases[] = {
        {"points and resend", "{CAP03}", 0x03, 0},
        {"one digit", "{CAP1}", 0x01, 0},
        {"lower case", "{CAPff}", 0xFF, 0},
        {"eight digits", "{CAP8000000F}", 0x8000000F, 0},
        {"a later frame replaces an earlier one", "{CAP03}{CAP02}", 0x02, 0},
        {"nine digits", "{CAP03}{CAP123456789}", 0x03, 1},
        {"no digits", "{CAP}", 0, 1},
        {"a non-digit", "{CAP03}{CAP0x}", 0x03, 1},
        {"a space", "{CAP 3}", 0, 1},
        {"a sign", "{CAP-1}", 0, 1},
        {"each malformed frame counts", "{CAPg}{CAP}{CAP1}", 0x01, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sw_.capabilities = 0;
        sw_.malformed_frames.store(0);
        rb_.fill = 0;
        for (char byte : c.bytes) worker_step(&sw_, &rb_, static_cast<unsigned char>(byte));
        EXPECT_EQ(sw_.capabilities, c.capabilities);
        EXPECT_EQ(sw_.malformed_frames.load(), c.malformed);
        EXPECT_TRUE(events().empty());
    }
}

// Only a board with the points bit is sent points, in "{7SP" frames; every
// other board gets today's "{7SG" frame byte for byte, whatever the points
// and whatever else it said it understands.
TEST_F(DeviceSide, DisplayFramesCarryPointsOnlyForABoardThatAsked)
{
    attach_panel();
    // PROTOCOL.md's example, a full display and a blank one.
    const std::string example =
        std::string(112, ' ') + "  090   " + " 1250   ";
    std::string full;
    for (int i = 0; i < DISPLAY_PAYLOAD; ++i) full += "-0123456789"[i % 11];
    const std::string blank(DISPLAY_PAYLOAD, ' ');
    const std::string lamps(LAMPS, ' ');
    uint8_t points[DISPLAY_MODULES];
    std::string hex;
    for (int g = 0; g < DISPLAY_MODULES; ++g) {
        points[g] = static_cast<uint8_t>(g == 0 ? 0x80 : g == 15 ? 0x01 : g * 17);
        static const char digits[] = "0123456789ABCDEF";
        hex += digits[points[g] >> 4];
        hex += digits[points[g] & 0xF];
    }
    EXPECT_EQ(hex.substr(0, 4), "8011");  // address 15's leftmost point first
    EXPECT_EQ(hex.substr(28), "EE01");    // address 0's rightmost last
    const uint32_t without_points[] = {0, CAP_RESEND, 0x04, 0xFFFFFFFE};
    const uint32_t with_points[] = {CAP_POINTS, CAP_POINTS | CAP_RESEND, 0xFFFFFFFF};
    for (const std::string& display : {example, full, blank}) {
        const port_payload payload = payload_of(display.data(), lamps.data(), points);
        box_put(&sw_, &payload, FRAME_DISPLAY);
        for (const uint32_t caps : without_points) {
            SCOPED_TRACE("capabilities " + std::to_string(caps));
            sw_.capabilities = caps;
            display_update(&sw_);
            EXPECT_EQ(panel_.receive(DISPLAY_FRAME_SIZE), "{7SG" + display + "}");
        }
        for (const uint32_t caps : with_points) {
            SCOPED_TRACE("capabilities " + std::to_string(caps));
            sw_.capabilities = caps;
            display_update(&sw_);
            EXPECT_EQ(panel_.receive(POINTS_DISPLAY_FRAME_SIZE), "{7SP" + display + hex + "}");
        }
    }
    EXPECT_TRUE(panel_.receive(1, 100).empty());  // and nothing else
}

TEST_F(DeviceSide, FramesCarryTheLatestPayloadsHandedIn)
{
    attach_panel();
    const std::string first_display(DISPLAY_PAYLOAD, '1'), first_lamps(LAMPS, '0');
    const std::string display(DISPLAY_PAYLOAD, '7'), lamps(LAMPS, '1');
    const port_payload first = payload_of(first_display.data(), first_lamps.data());
    const port_payload latest = payload_of(display.data(), lamps.data());
    box_put(&sw_, &first, FRAME_DISPLAY);
    box_put(&sw_, &latest, FRAME_LAMPS);  // the latest wins
    EXPECT_EQ(sw_.box.changed.load(), FRAME_DISPLAY | FRAME_LAMPS);
    display_update(&sw_);
    EXPECT_EQ(sw_.box.changed.load(), FRAME_LAMPS);  // taken with its frame
    lamps_update(&sw_);
    EXPECT_EQ(sw_.box.changed.load(), 0);
    EXPECT_EQ(panel_.receive(DISPLAY_FRAME_SIZE + LAMP_FRAME_SIZE),  // fixed heads
              "{7SG" + display + "}" + "{LED" + lamps + "}");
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

}  // namespace
