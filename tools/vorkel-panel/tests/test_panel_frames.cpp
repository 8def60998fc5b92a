#include <gtest/gtest.h>

#include "panel_frames.h"
#include "panel_test_support.h"

using namespace panel;
using panel_test::put_display;
using panel_test::put_lamp;

namespace {

std::vector<std::string> decode(const std::vector<std::string>& chunks)
{
    frame_decoder decoder;
    std::vector<frame> frames;
    for (const std::string& c : chunks) decoder.feed(c.data(), c.size(), frames);
    std::vector<std::string> lines;
    for (const frame& f : frames) lines.push_back(format_frame(f));
    return lines;
}

std::string display_line(const std::vector<std::pair<int, std::string>>& modules)
{
    std::string line = "display";
    for (int address = 15; address >= 0; --address) {
        std::string text(8, ' ');
        for (const auto& m : modules)
            if (m.first == address) text = m.second;
        line += " " + std::to_string(address) + "=[" + text + "]";
    }
    return line;
}

}  // namespace

// Texts put where the plug-in puts them come out on the module and position
// they were meant for.
TEST(PanelFrames, DisplayModulesInFrameOrder)
{
    std::string f = blank_display();
    put_display(f, 15, 0, "1");     // frame byte 4
    put_display(f, 0, 2, "042");    // bytes 126-128
    put_display(f, 14, 6, "1234");  // bytes 18-21, running into module 13
    put_display(f, 0, 7, "9");      // byte 131, the last of the payload
    ASSERT_EQ(f.size(), DISPLAY_FRAME_SIZE);
    EXPECT_EQ(f.substr(126, 3), "042");

    std::vector<std::string> lines = decode({f});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        lines[0],
        display_line({{15, "1       "}, {14, "      12"}, {13, "34      "}, {0, "  042  9"}}));

    frame_decoder decoder;
    std::vector<frame> frames;
    decoder.feed(f.data(), f.size(), frames);
    EXPECT_EQ(display_module_text(frames[0], 13), "34      ");
    EXPECT_EQ(display_module_text(frames[0], 16), "");
}

TEST(PanelFrames, LampStates)
{
    std::string f = blank_lamps();
    put_lamp(f, 0, '1');
    put_lamp(f, 5, '0');
    put_lamp(f, 63, '1');
    ASSERT_EQ(f.size(), LAMP_FRAME_SIZE);
    EXPECT_EQ(decode({f}), std::vector<std::string>{"lamps on=0,63 off=5"});
    EXPECT_EQ(decode({blank_lamps()}), std::vector<std::string>{"lamps on=none off=none"});

    put_lamp(f, 7, 'x');
    EXPECT_EQ(decode({f}), std::vector<std::string>{"lamps on=0,63 off=5 other=7:x"});
}

// How the stream is cut into reads must not matter, and whatever is not a
// whole frame is reported without costing the frames around it.
TEST(PanelFrames, StreamCutAndDamaged)
{
    std::string d = blank_display();
    put_display(d, 15, 3, "12500");
    std::string l = blank_lamps();
    put_lamp(l, 2, '1');
    const std::string shown = display_line({{15, "   12500"}});
    const std::string lit = "lamps on=2 off=none";

    std::vector<std::string> bytewise;
    for (char c : d + l) bytewise.push_back(std::string(1, c));

    struct case_t {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    } cases[] = {
        {"one chunk", {d + l}, {shown, lit}},
        {"byte by byte", bytewise, {shown, lit}},
        {"split in the head", {d.substr(0, 2), d.substr(2) + l}, {shown, lit}},
        {"noise between",
         {"ab" + d + "\r\n" + l},
         {"bad 2 bytes: \"ab\"", shown, "bad 2 bytes: \"\\x0D\\x0A\"", lit}},
        {"cut short",
         {d.substr(0, 40) + l},
         {"bad 40 bytes: \"{7SG   12500" + std::string(28, ' ') + "\"", lit}},
        {"unknown head",
         {"{XYZ" + std::string(128, ' ') + "}" + l},
         {"bad 133 bytes: \"{XYZ" + std::string(128, ' ') + "}\"", lit}},
        {"display head, lamp length",
         {"{7SG" + std::string(64, ' ') + "}" + d},
         {"bad 69 bytes: \"{7SG" + std::string(64, ' ') + "}\"", shown}},
        {"stray brace", {"}" + l}, {"bad 1 bytes: \"}\"", lit}},
        // A real panel's refresh request, alone or among stray bytes.
        {"refresh requests",
         {"!" + l + "a!!b"},
         {"refresh request !", lit, "bad 1 bytes: \"a\"", "refresh request !", "refresh request !",
          "bad 1 bytes: \"b\""}},
        // A real panel's key frames, as the plug-in reads them: kind, then
        // the key number in hex, which [KeyN] gives in decimal.
        {"key frames",
         {"{812}{4", "12}{1ff}{2FF}" + l},
         {"key {812}: press, [Key18]", "key {412}: release, [Key18]",
          "key {1ff}: step up, [Key255]", "key {2FF}: step down, [Key255]", lit}},
        {"key frame of another kind",
         {"{312}"},
         {"key {312}: kind 3 (ignored by the plug-in), [Key18]"}},
        {"not a key frame",
         {"{8G2}{81}{8123}"},
         {"bad 5 bytes: \"{8G2}\"", "bad 4 bytes: \"{81}\"", "bad 6 bytes: \"{8123}\""}},
    };
    for (const case_t& c : cases) EXPECT_EQ(decode(c.chunks), c.lines) << c.name;
}

// A run that can no longer be a frame is given up on at once rather than held
// until a brace turns up.
TEST(PanelFrames, EndlessRunIsDropped)
{
    std::string run = "{" + std::string(170, '8');
    std::vector<std::string> lines = decode({run});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 15), "bad 171 bytes: ");
    EXPECT_EQ(decode({run, blank_lamps()}).back(), "lamps on=none off=none");
}

// The plug-in reads the three digits as kind, key high, key low; the key
// number in the config is the same number in decimal.
TEST(PanelFrames, KeyFrames)
{
    struct case_t {
        int kind, key;
        const char* bytes;
    } cases[] = {
        {KIND_PRESS, 18, "{812}"},
        {KIND_RELEASE, 18, "{412}"},
        {KIND_STEP_UP, 0, "{100}"},
        {KIND_STEP_DOWN, 255, "{2FF}"},
        {15, 171, "{FAB}"},
        {16, 0, ""},
        {-1, 0, ""},
        {KIND_PRESS, 256, ""},
        {KIND_PRESS, -1, ""},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(key_frame(c.kind, c.key), c.bytes) << c.kind << " " << c.key;
}

// A display frame with points: the points follow their digits in the text,
// module by module in the payload's order; a point digit that is not an
// upper-case hex digit makes the frame bad, and the switch request has a
// line of its own.
TEST(PanelFrames, PointsAndSwitchRequest)
{
    std::string plain = blank_display();
    put_display(plain, 0, 0, " 1250");
    put_display(plain, 15, 0, "85.3");  // a character of the payload, not a point
    std::string points(32, '0');
    points.replace(30, 2, "20");  // address 0: the point after position 2
    points.replace(0, 2, "81");   // address 15: after positions 0 and 7
    std::string with = "{7SP" + plain.substr(4, 128) + points + "}";
    ASSERT_EQ(with.size(), POINTS_FRAME_SIZE);

    std::vector<std::string> lines = decode({with.substr(0, 70), with.substr(70), "{SYN}"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], display_line({{15, "8.5.3    ."}, {0, " 12.50   "}}));
    EXPECT_EQ(lines[1], "switch request {SYN}");

    frame_decoder decoder;
    std::vector<frame> frames;
    decoder.feed(with.data(), with.size(), frames);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].with_points);
    EXPECT_TRUE(point_lit(frames[0], 0, 2));
    EXPECT_FALSE(point_lit(frames[0], 0, 3));
    EXPECT_EQ(display_module_text(frames[0], 0), " 1250   ") << "the digits stay eight";
    frames.clear();
    decoder.feed(plain.data(), plain.size(), frames);
    EXPECT_FALSE(frames[0].with_points);
    EXPECT_FALSE(point_lit(frames[0], 0, 2));

    for (const char* digits : {"2g", "2a", " 2"}) {
        std::string wrong = with;
        wrong.replace(132, 2, digits);
        lines = decode({wrong});
        ASSERT_EQ(lines.size(), 1u) << digits;
        EXPECT_EQ(lines[0].substr(0, 15), "bad 165 bytes: ") << digits;
    }
    EXPECT_EQ(decode({"{SYN0}"})[0], "bad 6 bytes: \"{SYN0}\"");
    EXPECT_EQ(capability_frame(CAPABILITY_POINTS | CAPABILITY_RESEND), "{CAP03}");
}
