// The panel firmware's protocol part on the host: frames read whole or not
// at all, the frames the board sends, debouncing, encoder detents,
// potentiometers, seven-segment digits and what a session of the line tells.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "panel_digits.h"
#include "panel_inputs.h"
#include "panel_protocol.h"
#include "panel_session.h"

namespace {

// Takes the payload as it stands, with no length check, so that the cases below can also build
// frames that are too short or too long.
std::string display_frame(const std::string& payload)
{
    return "{7SG" + payload + "}";
}

std::string points_frame(const std::string& payload, const std::string& points)
{
    return "{7SP" + payload + points + "}";
}

std::string lamp_frame(const std::string& payload)
{
    return "{LED" + payload + "}";
}

// Position i holds the digit i % 10, so position 127 holds '7'. Neighbours differ throughout, so a
// payload stored one place off would not compare equal.
const std::string DIGITS128 = [] {
    std::string s;
    for (int i = 0; i < 128; ++i) s += static_cast<char>('0' + i % 10);
    return s;
}();
// 32 + 16 + 16 = 64 bytes, with each of the three lamp characters present.
const std::string LAMPS64 = std::string(32, '1') + std::string(16, '0') + std::string(16, ' ');

struct fed {
    std::vector<frame_result> results;  // the results other than FRAME_NONE, in order
    // The empty braces zero the whole reader, which has no constructor. State 0 is outside a
    // frame, and the tests compare untouched buffers with zero bytes.
    frame_reader reader{};
};

// Hands back the reader with the results, so that a test can look at its buffers and counters or
// go on feeding it from where the bytes ended.
fed feed_all(const std::string& bytes)
{
    fed f;
    for (char c : bytes) {
        const frame_result r = f.reader.feed(static_cast<uint8_t>(c));
        if (r != FRAME_NONE) f.results.push_back(r);
    }
    return f;
}

// One row of the table below. An empty `display` or `lamps` stands for a buffer no frame was
// copied to, and `dropped` is the counter's final value.
struct frame_case {
    const char* what;
    std::string bytes;
    std::vector<frame_result> results;
    std::string display;  // the display shown afterwards ("" none taken)
    std::string lamps;
    int dropped;
};

TEST(PanelFrames, WholeFramesAreTakenAndNothingElse)
{
    const std::string blank(128, ' ');
    const std::string other = std::string(127, ' ') + "7";
    const std::vector<frame_case> cases = {
        {"a display frame", display_frame(DIGITS128), {FRAME_DISPLAY}, DIGITS128, "", 0},
        {"a lamp frame", lamp_frame(LAMPS64), {FRAME_LAMPS}, "", LAMPS64, 0},
        {"both, back to back",
         display_frame(DIGITS128) + lamp_frame(LAMPS64),
         {FRAME_DISPLAY, FRAME_LAMPS},
         DIGITS128,
         LAMPS64,
         0},
        {"one byte short", display_frame(DIGITS128.substr(1)), {FRAME_DROPPED}, "", "", 1},
        {"one byte too long", display_frame(DIGITS128 + "1"), {FRAME_DROPPED}, "", "", 1},
        {"a lamp frame one byte short", lamp_frame(LAMPS64.substr(1)), {FRAME_DROPPED}, "", "", 1},
        {"cut off by a new frame, which counts",
         "{7SG" + DIGITS128.substr(0, 50) + display_frame(other),
         {FRAME_DROPPED, FRAME_DISPLAY},
         other,
         "",
         1},
        {"a control byte inside",
         display_frame(DIGITS128.substr(0, 60) + "\n" + DIGITS128.substr(61)),
         {FRAME_DROPPED},
         "",
         "",
         1},
        {"bytes between frames are passed over",
         "xyz}!" + display_frame(blank) + "\r\n",
         {FRAME_DISPLAY},
         blank,
         "",
         0},
        {"another head is not ours",
         "{ABC" + DIGITS128 + "}" + lamp_frame(LAMPS64),
         {FRAME_LAMPS},
         "",
         LAMPS64,
         0},
        {"a key frame echoed back", "{812}{412}{}", {}, "", "", 0},
        {"a head cut short starts again",
         "{7S" + display_frame(DIGITS128),
         {FRAME_DISPLAY},
         DIGITS128,
         "",
         0},
        {"a lost closing brace drops the frame, the next one counts",
         "{7SG" + DIGITS128 + lamp_frame(LAMPS64),
         {FRAME_DROPPED, FRAME_LAMPS},
         "",
         LAMPS64,
         1},
    };
    for (const frame_case& c : cases) {
        SCOPED_TRACE(c.what);
        const fed f = feed_all(c.bytes);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.reader.points), 16),
                  std::string(16, '\0'));
        EXPECT_EQ(f.results, c.results);
        // Nothing taken leaves the buffer as it started, all zero.
        EXPECT_EQ(std::string(f.reader.display, 128),
                  c.display.empty() ? std::string(128, '\0') : c.display);
        EXPECT_EQ(std::string(f.reader.lamps, 64),
                  c.lamps.empty() ? std::string(64, '\0') : c.lamps);
        EXPECT_EQ(f.reader.dropped, c.dropped);
    }
}

TEST(PanelFrames, ShownFramesAreCountedAndChangesTold)
{
    fed f = feed_all(display_frame(DIGITS128));
    // The buffer starts zeroed, so a first frame of digits differs from it.
    EXPECT_EQ(f.reader.changed, 1);
    for (char c : display_frame(DIGITS128)) f.reader.feed(static_cast<uint8_t>(c));
    EXPECT_EQ(f.reader.changed, 0);  // the same again
    // A broken frame leaves the shown one as it was.
    for (char c : "{7SG" + std::string(40, '9') + "}") f.reader.feed(static_cast<uint8_t>(c));
    EXPECT_EQ(std::string(f.reader.display, 128), DIGITS128);
    for (char c : lamp_frame(LAMPS64)) f.reader.feed(static_cast<uint8_t>(c));
    // A lamp frame is compared with the lamp buffer, still zero here, not with the display frame
    // before it.
    EXPECT_EQ(f.reader.changed, 1);
    // The repeated frame counts as shown although it changed nothing; the broken one counts only
    // in `dropped`.
    EXPECT_EQ(f.reader.displays_shown, 2);
    EXPECT_EQ(f.reader.lamps_shown, 1);
    EXPECT_EQ(f.reader.dropped, 1);
}

// Display frames with decimal points: 32 hex digits after the payload, two
// per module in the payload's order; taken whole or not at all.
TEST(PanelFrames, PointsFramesAreTakenWholeAndPlainOnesClearThem)
{
    // Module 15 (first) has the point after position 0, module 0 (last)
    // after position 7; module 14 after positions 1 and 2.
    const std::string points = "8060" + std::string(26, '0') + "01";
    const uint8_t want[16] = {0x80, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
    const auto points_of = [](const frame_reader& r) {
        return std::vector<uint8_t>(r.points, r.points + 16);
    };
    const std::vector<uint8_t> none(16, 0), wanted(want, want + 16);

    fed f = feed_all(points_frame(DIGITS128, points));
    EXPECT_EQ(f.results, std::vector<frame_result>{FRAME_DISPLAY});
    EXPECT_EQ(std::string(f.reader.display, 128), DIGITS128);
    EXPECT_EQ(points_of(f.reader), wanted);
    EXPECT_EQ(f.reader.changed, 1);

    // Lower case is read too; the same frame again changed nothing.
    std::string lower = points;
    for (char& c : lower) c = static_cast<char>(tolower(c));
    for (char c : points_frame(DIGITS128, lower)) f.reader.feed(static_cast<uint8_t>(c));
    EXPECT_EQ(f.reader.changed, 0);
    // Only the points changed: a change all the same.
    for (char c : points_frame(DIGITS128, std::string(32, '0'))) f.reader.feed(static_cast<uint8_t>(c));
    EXPECT_EQ(f.reader.changed, 1);
    EXPECT_EQ(points_of(f.reader), none);
    for (char c : points_frame(DIGITS128, points)) f.reader.feed(static_cast<uint8_t>(c));
    EXPECT_EQ(points_of(f.reader), wanted);
    // A plain display frame shows no points.
    for (char c : display_frame(DIGITS128)) f.reader.feed(static_cast<uint8_t>(c));
    EXPECT_EQ(f.reader.changed, 1);
    EXPECT_EQ(points_of(f.reader), none);
    EXPECT_EQ(f.reader.displays_shown, 5);
    EXPECT_EQ(f.reader.dropped, 0);

    // Broken ones leave what was shown.
    const struct {
        const char* what;
        std::string bytes;
    } broken[] = {
        {"a point digit short", points_frame(DIGITS128, points.substr(1))},
        {"a point digit too many", points_frame(DIGITS128, points + "0")},
        {"not a hex digit", points_frame(DIGITS128, "G" + points.substr(1))},
        {"a space among the points", points_frame(DIGITS128, " " + points.substr(1))},
        {"no points at all", "{7SP" + DIGITS128 + "}"},
        {"cut off by a new frame", "{7SP" + DIGITS128 + "80"},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.what);
        fed g = feed_all(points_frame(DIGITS128, points) + b.bytes + "{");
        EXPECT_EQ(g.reader.dropped, 1);
        EXPECT_EQ(g.reader.displays_shown, 1);
        EXPECT_EQ(points_of(g.reader), wanted);
    }
}

TEST(PanelFrames, SwitchRequestIsFiveBytesExactly)
{
    EXPECT_EQ(feed_all("{SYN}").results, std::vector<frame_result>{FRAME_SYNC});
    EXPECT_EQ(feed_all("{SYN}{SYN}" + lamp_frame(LAMPS64)).results,
              (std::vector<frame_result>{FRAME_SYNC, FRAME_SYNC, FRAME_LAMPS}));
    const fed longer = feed_all("{SYN1}");
    EXPECT_EQ(longer.results, std::vector<frame_result>{FRAME_DROPPED});
    EXPECT_EQ(longer.reader.dropped, 1);
    EXPECT_EQ(feed_all("{SY}{SYM}{syn}").results, std::vector<frame_result>{});
}

// Key numbers are written in hex: 16 comes out as "10", 17 as "11" and 255 as "FF".
TEST(PanelKeys, KeyFramesAreKindAndTwoHexDigits)
{
    const struct {
        uint8_t kind, key;
        const char* frame;
    } cases[] = {
        {KEY_PRESS, 0x12, "{812}"},   {KEY_RELEASE, 0x12, "{412}"}, {KEY_STEP_UP, 16, "{110}"},
        {KEY_STEP_DOWN, 17, "{211}"}, {KEY_PRESS, 0, "{800}"},      {KEY_RELEASE, 255, "{4FF}"},
        {KEY_PRESS, 0xAB, "{8AB}"},
    };
    for (const auto& c : cases) {
        char out[KEY_FRAME_SIZE];
        key_frame(out, c.kind, c.key);
        // key_frame() writes five characters and no terminating zero, so the length has to be
        // given.
        EXPECT_EQ(std::string(out, KEY_FRAME_SIZE), c.frame);
    }
}

TEST(PanelKeys, AnalogAndCapabilityFrames)
{
    const struct {
        uint8_t input;
        uint16_t value;
        const char* frame;
    } cases[] = {
        {0, 0, "{A00000}"},     {0x12, 0x3FF, "{A123FF}"}, {0xFF, 0xFFF, "{AFFFFF}"},
        {7, 0xABC, "{A07ABC}"}, {1, 0x1000, "{A01FFF}"},  {1, 0xFFFF, "{A01FFF}"},
    };
    for (const auto& c : cases) {
        char out[ANALOG_FRAME_SIZE];
        analog_frame(out, c.input, c.value);
        EXPECT_EQ(std::string(out, ANALOG_FRAME_SIZE), c.frame);
    }
    char cap[CAPABILITY_FRAME_SIZE];
    capability_frame(cap, CAPABILITY_POINTS | CAPABILITY_RESEND);
    EXPECT_EQ(std::string(cap, CAPABILITY_FRAME_SIZE), "{CAP03}");
    capability_frame(cap, 0xA5);
    EXPECT_EQ(std::string(cap, CAPABILITY_FRAME_SIZE), "{CAPA5}");
}

// Readings of a contact at given times: (time, closed).
struct reading {
    uint16_t ms;
    bool closed;
};

// Runs one debouncer with a hold of 10 ms over the readings and returns (time, +1 or -1) for the
// changes it reports.
std::vector<std::pair<uint16_t, int>> debounce(bool start, const std::vector<reading>& readings)
{
    debouncer d{};
    d.start(start);
    std::vector<std::pair<uint16_t, int>> changes;
    for (const reading& r : readings) {
        const int8_t c = d.update(r.closed, r.ms, 10);
        if (c != 0) changes.emplace_back(r.ms, c);
    }
    return changes;
}

// A state must be seen twice, the second time at least 10 ms after the first. Across the wrap, the
// press first seen at 65530 is 9 ms old at time 3 and 10 ms old at time 4, since 65536 - 65530 + 4
// = 10.
TEST(PanelContacts, ChangesCountOnceTheyHold)
{
    using changes = std::vector<std::pair<uint16_t, int>>;
    // A clean press held 10 ms counts at 10 ms; its release likewise.
    EXPECT_EQ(
        debounce(false, {{0, true}, {5, true}, {10, true}, {30, false}, {39, false}, {40, false}}),
        (changes{{10, 1}, {40, -1}}));
    // Bounces restart the wait: the press counts 10 ms after the last one.
    EXPECT_EQ(
        debounce(false,
                 {{0, true}, {2, false}, {3, true}, {4, false}, {5, true}, {14, true}, {15, true}}),
        (changes{{15, 1}}));
    // A spike shorter than the hold never counts.
    EXPECT_EQ(debounce(false, {{0, true}, {9, false}, {30, false}}), changes{});
    // A toggle that starts on reports nothing until it moves.
    EXPECT_EQ(debounce(true, {{0, true}, {50, true}, {60, false}, {70, false}}),
              (changes{{70, -1}}));
    // Right across the 16-bit clock's wrap.
    EXPECT_EQ(debounce(false, {{65530, true}, {65535, true}, {3, true}, {4, true}}),
              (changes{{4, 1}}));
}

// Feeds quadrature readings (A bit 1, B bit 0) and returns the steps.
std::vector<int> turn(uint8_t start, const std::vector<uint8_t>& readings, uint8_t per_detent)
{
    quadrature q{};
    q.start(start);
    std::vector<int> steps;
    for (uint8_t ab : readings) {
        const int8_t s = q.update(ab, per_detent);
        if (s != 0) steps.push_back(s);
    }
    return steps;
}

// One detent up from 3 reads 1, 0, 2, 3: four changes of +1, and a step at rest needs at least (4
// + 1) / 2 = 2. One missed change makes a double change worth 0 and leaves 2, still a step;
// readings 0, 3 from 3 leave 0 and give none. With two changes per detent, 0 is a resting state
// too, so the same turn gives two steps.
TEST(PanelEncoders, OneStepPerDetentBothWays)
{
    const struct {
        const char* what;
        uint8_t start;
        std::vector<uint8_t> readings;
        uint8_t per_detent;
        std::vector<int> steps;
    } cases[] = {
        {"one detent up", 3, {1, 0, 2, 3}, 4, {1}},
        {"one detent down", 3, {2, 0, 1, 3}, 4, {-1}},
        {"two up, one down", 3, {1, 0, 2, 3, 1, 0, 2, 3, 2, 0, 1, 3}, 4, {1, 1, -1}},
        {"contact bounce on the way", 3, {1, 3, 1, 0, 1, 0, 2, 0, 2, 3}, 4, {1}},
        {"half way and back", 3, {1, 0, 1, 3}, 4, {}},
        {"a change missed half way", 3, {1, 2, 3}, 4, {1}},
        {"a change missed at the end", 3, {1, 0, 3}, 4, {1}},
        {"a change missed at the start", 3, {0, 2, 3}, 4, {1}},
        {"two changes missed each way", 3, {0, 3}, 4, {}},
        {"two changes per detent", 3, {1, 0, 2, 3}, 2, {1, 1}},
        {"two changes per detent, down", 0, {1, 3, 2, 0}, 2, {-1, -1}},
        {"one change per detent", 3, {1, 0, 2}, 1, {1, 1, 1}},
        {"no change", 3, {3, 3, 3}, 4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(turn(c.start, c.readings, c.per_detent), c.steps);
    }
}

// Steps counted faster than the line carries them go out in the order they
// were turned, through one turn back; after more turns back than that, what
// the knob did in sum.
TEST(PanelEncoders, StepsWaitingGoOutInTheOrderTurned)
{
    const struct {
        const char* what;
        std::vector<int> turned;  // each detent, before anything is taken
        std::vector<int> sent;
    } cases[] = {
        {"nothing", {}, {}},
        {"three up", {1, 1, 1}, {1, 1, 1}},
        {"up, then back down", {1, 1, 1, -1, -1}, {1, 1, 1, -1, -1}},
        {"down, then back up", {-1, -1, 1}, {-1, -1, 1}},
        {"up, down, up again: the last two runs cancel", {1, 1, -1, -1, -1, 1}, {1, 1, -1, -1}},
        {"up, down, up, down", {1, -1, 1, -1}, {1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        step_queue q{0, 0};
        for (int step : c.turned) q.add(static_cast<int8_t>(step));
        std::vector<int> sent;
        for (int8_t s; (s = q.take()) != 0;) sent.push_back(s);
        EXPECT_EQ(sent, c.sent);
    }

    // Taken while turning: each run goes out whole before the next.
    step_queue q{0, 0};
    std::vector<int> sent;
    for (int i = 0; i < 10; ++i) q.add(1);
    for (int i = 0; i < 4; ++i) sent.push_back(q.take());
    for (int i = 0; i < 10; ++i) q.add(-1);
    for (int8_t s; (s = q.take()) != 0;) sent.push_back(s);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 1), 10);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), -1), 10);
    EXPECT_TRUE(std::is_sorted(sent.rbegin(), sent.rend())) << "every up before every down";

    // A run saturates rather than wraps.
    step_queue full{0, INT16_MAX};
    full.add(1);
    EXPECT_EQ(full.latest, INT16_MAX);
}

// Potentiometer readings in, values to send out (-1 none).
std::vector<int> smooth(const std::vector<uint16_t>& readings, uint8_t hysteresis = 4)
{
    analog_filter a{};
    std::vector<int> sent;
    for (uint16_t r : readings) {
        const int16_t v = a.update(r, 1023, hysteresis);
        if (v >= 0) sent.push_back(v);
    }
    return sent;
}

std::vector<uint16_t> repeated(std::initializer_list<uint16_t> values)
{
    std::vector<uint16_t> out;
    for (uint16_t v : values)
        for (uint8_t i = 0; i < ANALOG_SAMPLES; ++i) out.push_back(v);
    return out;
}

TEST(PanelAnalog, StillPotsSendNothingAndEndsAreReached)
{
    // The first value is sent; a still pot's flicker of a few counts is not.
    EXPECT_EQ(smooth(repeated({512, 513, 510, 514, 511, 512})), std::vector<int>{512});
    std::vector<uint16_t> flicker;
    for (int i = 0; i < 400; ++i) flicker.push_back(static_cast<uint16_t>(510 + (i * 7) % 5));
    EXPECT_EQ(smooth(flicker).size(), 1u);
    // Four counts or more from the value sent last is a move.
    EXPECT_EQ(smooth(repeated({512, 516, 519, 523, 519})), (std::vector<int>{512, 516, 523, 519}));
    // The ends are reached however close they are.
    EXPECT_EQ(smooth(repeated({2, 0, 0, 1021, 1023, 1023})), (std::vector<int>{2, 0, 1021, 1023}));
    // The value is the mean of four readings, rounded.
    EXPECT_EQ(smooth({100, 101, 101, 101}), std::vector<int>{101});
    EXPECT_EQ(smooth({100, 100, 100, 101}), std::vector<int>{100});
    // Readings past the top count as the top.
    EXPECT_EQ(smooth(repeated({4095})), std::vector<int>{1023});
    // Every value that moves is sent on a slow sweep, end to end.
    std::vector<uint16_t> sweep;
    for (int v = 0; v <= 1023; ++v)
        for (uint8_t i = 0; i < ANALOG_SAMPLES; ++i) sweep.push_back(static_cast<uint16_t>(v));
    const std::vector<int> swept = smooth(sweep);
    ASSERT_FALSE(swept.empty());
    EXPECT_EQ(swept.front(), 0);
    EXPECT_EQ(swept.back(), 1023);
    for (size_t i = 1; i < swept.size(); ++i) EXPECT_LE(swept[i] - swept[i - 1], 4);
}

// A board with USB of its own: the host raises and drops DTR; the board
// starts a session each time it rises, tells its switches after the first
// frame and on each switch request, and sends no lone release.
TEST(PanelSession, SessionsFollowTheLine)
{
    line_session s{};
    EXPECT_FALSE(s.update(false));
    EXPECT_FALSE(s.positions_due(FRAME_DISPLAY));  // nobody listens
    EXPECT_TRUE(s.update(true));
    EXPECT_FALSE(s.update(true));
    EXPECT_FALSE(s.positions_due(FRAME_NONE));
    EXPECT_FALSE(s.positions_due(FRAME_DROPPED));
    EXPECT_TRUE(s.positions_due(FRAME_LAMPS));
    EXPECT_FALSE(s.positions_due(FRAME_DISPLAY));
    EXPECT_TRUE(s.positions_due(FRAME_SYNC));
    EXPECT_TRUE(s.positions_due(FRAME_SYNC));
    EXPECT_FALSE(s.update(false));
    EXPECT_FALSE(s.positions_due(FRAME_SYNC));
    EXPECT_TRUE(s.update(true));
    EXPECT_TRUE(s.positions_due(FRAME_DISPLAY));
    EXPECT_EQ(s.sessions, 2);

    // A switch request before any frame answers, and the first frame then
    // tells nothing more.
    line_session t{};
    t.update(true);
    EXPECT_TRUE(t.positions_due(FRAME_SYNC));
    EXPECT_FALSE(t.positions_due(FRAME_DISPLAY));
}

TEST(PanelSession, ButtonsSendNoLoneRelease)
{
    // Each step: the line's state, a debounced change; the frame kind sent.
    struct step {
        bool up;
        int8_t change;
        uint8_t sent;
    };
    const struct {
        const char* what;
        bool toggle;
        std::vector<step> steps;
    } cases[] = {
        {"a tap", false, {{true, 1, KEY_PRESS}, {true, -1, KEY_RELEASE}}},
        {"pressed before the session", false, {{false, 1, 0}, {true, -1, 0}, {true, 1, KEY_PRESS}}},
        {"held across a reconnect", false, {{true, 1, KEY_PRESS}, {false, 0, 0}, {true, -1, 0}}},
        {"released while nobody listens", false, {{true, 1, KEY_PRESS}, {false, -1, 0}, {true, 1, KEY_PRESS}}},
        {"a toggle's release always counts", true, {{false, 1, 0}, {true, -1, KEY_RELEASE}}},
        {"no change, no frame", false, {{true, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        line_session s{};
        uint8_t told = 0;
        for (const step& st : c.steps) {
            if (s.update(st.up)) told = 0;  // as the board does for every switch
            EXPECT_EQ(switch_report(&told, c.toggle, st.change, s.up != 0), st.sent);
        }
    }
}

TEST(PanelDigits, SegmentsAndDigitOrder)
{
    const struct {
        char c;
        uint8_t segments;
    } cases[] = {
        {'0', 0x7E}, {'1', 0x30}, {'2', 0x6D}, {'3', 0x79}, {'4', 0x33}, {'5', 0x5B}, {'6', 0x5F},
        {'7', 0x70}, {'8', 0x7F}, {'9', 0x7B}, {'-', 0x01}, {' ', 0x00}, {'A', 0x00}, {'.', 0x00},
    };
    for (const auto& c : cases) EXPECT_EQ(seven_segments(c.c), c.segments) << c.c;

    const char* text = "12345-78";
    // Register 1 drives the rightmost digit on the common modules.
    EXPECT_EQ(module_row(text, 0, 1, RIGHT_TO_LEFT), seven_segments('8'));
    EXPECT_EQ(module_row(text, 0, 8, RIGHT_TO_LEFT), seven_segments('1'));
    EXPECT_EQ(module_row(text, 0, 3, RIGHT_TO_LEFT), seven_segments('-'));
    EXPECT_EQ(module_row(text, 0, 1, LEFT_TO_RIGHT), seven_segments('1'));
    EXPECT_EQ(module_row(text, 0, 8, LEFT_TO_RIGHT), seven_segments('8'));
    EXPECT_EQ(module_row(text, 0xFF, 0, RIGHT_TO_LEFT), 0);
    EXPECT_EQ(module_row(text, 0xFF, 9, RIGHT_TO_LEFT), 0);
    // A point belongs to the digit it follows: bit 7 position 0 (leftmost).
    const uint8_t point = SEGMENT_POINT;
    EXPECT_EQ(module_row(text, 0x80, 8, RIGHT_TO_LEFT), seven_segments('1') | point);
    EXPECT_EQ(module_row(text, 0x80, 7, RIGHT_TO_LEFT), seven_segments('2'));
    EXPECT_EQ(module_row(text, 0x01, 1, RIGHT_TO_LEFT), seven_segments('8') | point);
    EXPECT_EQ(module_row(text, 0x01, 8, LEFT_TO_RIGHT), seven_segments('8') | point);
    EXPECT_EQ(module_row(text, 0x20, 6, RIGHT_TO_LEFT), seven_segments('3') | point);
    EXPECT_EQ(module_row(text, 0x20, 3, LEFT_TO_RIGHT), seven_segments('3') | point);
    // A point on a blank position lights alone.
    EXPECT_EQ(module_row("        ", 0x10, 5, RIGHT_TO_LEFT), point);
}

}  // namespace
