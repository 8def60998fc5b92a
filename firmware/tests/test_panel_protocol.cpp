// The panel firmware's protocol part on the host: frames read whole or not
// at all, key frames, debouncing, encoder detents and seven-segment digits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel_digits.h"
#include "panel_inputs.h"
#include "panel_protocol.h"

namespace {

// Takes the payload as it stands, with no length check, so that the cases below can also build
// frames that are too short or too long.
std::string display_frame(const std::string& payload)
{
    return "{7SG" + payload + "}";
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
    // Spaces up to the last position, so any of the 50 digits of the cut-off frame that survived
    // into the next one would show.
    const std::string other = std::string(127, ' ') + "7";
    // Each broken frame counts once, however many bytes follow. With one byte too many, the reader
    // has 128 bytes and finds "1" where the brace is due; it drops the frame there and passes over
    // the real brace. With the control byte at position 60, the 67 digits after it are likewise
    // passed over as bytes outside a frame. In "{812}" the three characters fill the head and
    // match neither kind, so nothing is dropped.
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

TEST(PanelDigits, SegmentsAndDigitOrder)
{
    const struct {
        char c;
        uint8_t segments;
    } cases[] = {
        {'0', 0x7E}, {'1', 0x30}, {'2', 0x6D}, {'3', 0x79}, {'4', 0x33}, {'5', 0x5B}, {'6', 0x5F},
        {'7', 0x70}, {'8', 0x7F}, {'9', 0x7B}, {'-', 0x01}, {' ', 0x00}, {'A', 0x00}, {'.', 0x00},
    };
    // The character is printed on failure, as the loop sets no trace.
    for (const auto& c : cases) EXPECT_EQ(seven_segments(c.c), c.segments) << c.c;

    const char* text = "12345-78";
    // Register 1 drives the rightmost digit on the common modules.
    EXPECT_EQ(module_row(text, 1, true), seven_segments('8'));
    EXPECT_EQ(module_row(text, 8, true), seven_segments('1'));
    // Counted from the right, register 3 shows position 8 - 3 = 5, the dash.
    EXPECT_EQ(module_row(text, 3, true), seven_segments('-'));
    EXPECT_EQ(module_row(text, 1, false), seven_segments('1'));
    EXPECT_EQ(module_row(text, 8, false), seven_segments('8'));
    // Digit registers run from 1 to 8; a number on either side gives a blank row and no read
    // outside the eight characters.
    EXPECT_EQ(module_row(text, 0, true), 0);
    EXPECT_EQ(module_row(text, 9, true), 0);
}

}  // namespace
