/*
 * Feeds script lines, key map files and label files to the panel's parsers as strings and compares
 * what they fill in or refuse. No device or child process takes part. A script line goes through
 * parse_script_line into a script_command. For a display expect, place_entry then settles which
 * digits of the payload are meant, display_at cuts them out of a frame and display_matches
 * compares them with the expected text. Key maps and labels are read whole from a stream, and a
 * refused one must leave the caller's object as it was.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "panel_keymap.h"
#include "panel_labels.h"
#include "panel_script.h"

using namespace panel;

TEST(PanelScript, Lines)
{
    using op = script_command;
    // The kinds are the first digit of a key frame: 8 press, 4 release, 1 step up, 2 step down. A
    // step without a direction parses as 1. A lamp's text is the character its frame would hold,
    // so "unbound" is a space, and number is -1 where a display entry is named instead of a
    // module. Fields a command has no use for are expected at zero or empty.
    struct case_t {
        const char* line;
        op::op_type type;
        int kind, number;
        const char* text;
        bool exact;
    } cases[] = {
        {"press 18", op::send_key, 8, 18, "", false},
        {"  release 0  ", op::send_key, 4, 0, "", false},
        {"step 255", op::send_key, 1, 255, "", false},
        {"step 20 up", op::send_key, 1, 20, "", false},
        {"step 20 down", op::send_key, 2, 20, "", false},
        {"refresh", op::refresh, 0, 0, "", false},
        {"analog 3 4095", op::send_analog, 0, 3, "", false},
        {"wait 500", op::wait, 0, 500, "", false},
        {"timeout 20000", op::timeout, 0, 20000, "", false},
        {"expect display 15   12500 ", op::expect_display, 0, 15, "12500", false},
        {"expect display 0 \"  042   \"", op::expect_display, 0, 0, "  042   ", true},
        {"expect display 3 -1 200", op::expect_display, 0, 3, "-1 200", false},
        {"expect display 1:5-7 250", op::expect_display, 0, 1, "250", false},
        {"expect display [IND3] \"250\"", op::expect_display, 0, -1, "250", true},
        {"expect sim-seen set sim/a = 1", op::expect_sim, 0, 0, "set sim/a = 1", false},
        {"expect lamp 63 on", op::expect_lamp, 0, 63, "1", false},
        {"expect lamp 0 off", op::expect_lamp, 0, 0, "0", false},
        {"expect lamp 7 unbound", op::expect_lamp, 0, 7, " ", false},
        {"expect open", op::expect_open, 0, 0, "", false},
        {"", op::nothing, 0, 0, "", false},
        {"# press 18", op::nothing, 0, 0, "", false},
        {"press 18\r", op::send_key, 8, 18, "", false},
        {"expect sim  set sim/a = 1 ", op::expect_sim, 0, 0, "set sim/a = 1", false},
        {"panel port_3", op::select_panel, 0, 0, "port_3", false},
        {"sim  set sim/a 2 ", op::to_sim, 0, 0, "set sim/a 2", false},
    };
    for (const case_t& c : cases) {
        // A new command for each line, so that a field left over from the line before cannot pass
        // for a parsed one.
        script_command cmd;
        std::string error;
        ASSERT_TRUE(parse_script_line(c.line, cmd, error)) << c.line << ": " << error;
        EXPECT_EQ(cmd.op, c.type) << c.line;
        EXPECT_EQ(cmd.kind, c.kind) << c.line;
        EXPECT_EQ(cmd.number, c.number) << c.line;
        EXPECT_EQ(cmd.text, c.text) << c.line;
        // Quotes set exact and keep the spaces between them; without quotes the text loses its
        // outer spaces but keeps inner ones, as in "-1 200".
        EXPECT_EQ(cmd.exact, c.exact) << c.line;
    }
}

// Key numbers are decimal and bounded: a hex-looking or too large number is
// refused rather than sent as some other key.
TEST(PanelScript, RefusedLines)
{
    // Many of these sit one past a limit: key 256, module 16, lamp 64, analog value 4096. Text
    // must also fit its place: "short" in quotes is not the eight characters of a module, and 2500
    // is four digits for the three of 5-7. 0:0-8 is refused because module 0 ends the payload,
    // while a range leaving module 1 may go on into module 0.
    for (const char* line : {"press",
                             "press 256",
                             "press -1",
                             "press 0x12",
                             "press 1a",
                             "press 18 19",
                             "step 18 sideways",
                             "wait",
                             "wait soon",
                             "expect display 16 1",
                             "expect display 0 \"short\"",
                             "expect display 1 123456789",
                             "expect display 1:5-7 2500",
                             "expect display 1:7-5 1",
                             "expect display 0:0-8 1",
                             "expect display 1:3 1",
                             "expect display [] 1",
                             "expect sim-seen",
                             "expect open now",
                             "expect lamp 64 on",
                             "expect lamp 1 dim",
                             "expect nothing",
                             "hold 18",
                             "expect sim",
                             "panel",
                             "panel a b",
                             "sim",
                             "analog 3",
                             "analog 256 0",
                             "analog 3 4096",
                             "analog 3 0x10",
                             "analog 3 -1",
                             "analog 3 10 11"}) {
        script_command cmd;
        std::string error;
        EXPECT_FALSE(parse_script_line(line, cmd, error)) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
}

// A refused word comes back escaped: the error goes to a terminal, where a
// script's raw control bytes would be commands.
TEST(PanelScript, RefusedWordsAreEscaped)
{
    // Well-formed UTF-8 such as C3 A9 passes unchanged, but a lone E9 is escaped. C2 9B is
    // well-formed too, yet it encodes the control character U+009B, which a terminal may take like
    // ESC [, so it is escaped as well. That literal is split before "2J" because a hex escape
    // would otherwise swallow the 2 as another digit.
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"\x1B]0;owned\x07", "unknown command \\x1B]0;owned\\x07"},
        {"pr\xE9ss 1", "unknown command pr\\xE9ss"},
        {"h\xC3\xA9 1", "unknown command h\xC3\xA9"},
        {"press 1 \xC2\x9B"
         "2J",
         "unexpected \\xC2\\x9B2J after press"},
    };
    for (const auto& c : cases) {
        script_command cmd;
        std::string error;
        EXPECT_FALSE(parse_script_line(c.line, cmd, error)) << c.line;
        EXPECT_EQ(error, c.error);
    }
}

TEST(PanelScript, DisplayMatch)
{
    script_command trimmed, exact;
    std::string error;
    ASSERT_TRUE(parse_script_line("expect display 1 12500", trimmed, error));
    ASSERT_TRUE(parse_script_line("expect display 1 \"   12500\"", exact, error));
    // Without quotes the spaces at both ends of the module are ignored, so either alignment
    // matches, but the rest must be equal: 125000 is not met by 12500.
    EXPECT_TRUE(display_matches(trimmed, "   12500"));
    EXPECT_TRUE(display_matches(trimmed, "12500   "));
    EXPECT_FALSE(display_matches(trimmed, "  125000"));
    EXPECT_TRUE(display_matches(exact, "   12500"));
    EXPECT_FALSE(display_matches(exact, "12500   "));

    // A range and an entry compare their own digits of the payload; a range
    // past a module's end goes on in the module of the next lower address.
    std::string payload(128, ' ');
    // The payload has no frame head, so module a starts at byte (15 - a) * 8: module 1 at 112 and
    // module 0 right after it at 120.
    payload.replace((15 - 1) * 8, 8, "090  250");
    payload.replace((15 - 0) * 8, 3, "7.5");
    frame display;
    display.kind = frame_kind::display;
    display.payload = payload;
    panel_labels labels;
    // The entry covers bytes 117 to 119, the "250" at the end of module 1.
    labels.entries.push_back({"[IND3]", {(15 - 1) * 8 + 5, 3}});
    // 1:5-10 takes six characters, bytes 117 to 122: "250" from module 1 and "7.5" from module 0,
    // where the point is a character of the payload and takes a position of its own.
    const struct {
        const char* line;
        bool met;
    } cases[] = {
        {"expect display 1:5-7 250", true},  {"expect display 1:0-2 090", true},
        {"expect display 1:0-2 250", false}, {"expect display [IND3] 250", true},
        {"expect display 1:5-10 2507.5", true}, {"expect display 1 090  250", true},
    };
    for (const auto& c : cases) {
        script_command cmd;
        ASSERT_TRUE(parse_script_line(c.line, cmd, error)) << c.line << ": " << error;
        // Parsing alone cannot tell where [IND3] lies, since only the labels know. This step has
        // to come before cmd.place is used.
        ASSERT_TRUE(place_entry(cmd, labels, error)) << c.line << ": " << error;
        EXPECT_EQ(display_matches(cmd, display_at(display, cmd.place)), c.met) << c.line;
    }
    // Both lines parse, as the parser sees no labels; the unknown name and the text longer than
    // its entry come to light only in place_entry.
    script_command unknown, too_long;
    ASSERT_TRUE(parse_script_line("expect display [IND9] 1", unknown, error));
    EXPECT_FALSE(place_entry(unknown, labels, error));
    EXPECT_NE(error.find("[IND9]"), std::string::npos) << error;
    ASSERT_TRUE(parse_script_line("expect display [IND3] 1000", too_long, error));
    EXPECT_FALSE(place_entry(too_long, labels, error)) << "three digits never show four";
}

TEST(PanelKeyMap, FileReplacesDefaults)
{
    std::istringstream file(
        "# autopilot\n"
        "a tap 18 AP engage  \n"
        "\n"
        ". up 20 heading\n"
        ", down 20\n"
        "s step 16 course\n"
        "space refresh\n"
        "m menu Re-register all\n"
        "x quit\n");
    std::vector<key_binding> map = default_key_map();
    std::string error;
    ASSERT_TRUE(read_key_map(file, map, error)) << error;
    // Nine lines less the comment and the blank one; a larger count would mean that defaults had
    // stayed in the map.
    ASSERT_EQ(map.size(), 7u);
    EXPECT_EQ(map[0].ch, 'a');
    EXPECT_EQ(map[0].action, key_action::tap);
    EXPECT_EQ(map[0].key, 18);
    EXPECT_EQ(map[0].label, "AP engage");
    EXPECT_EQ(map[2].action, key_action::down);
    EXPECT_EQ(map[2].label, "");
    EXPECT_EQ(map[3].action, key_action::step);
    EXPECT_EQ(map[3].key, 16);
    // The key is written as the word "space", since a blank separates the fields.
    EXPECT_EQ(map[4].ch, ' ');
    EXPECT_EQ(map[4].action, key_action::refresh);
    EXPECT_EQ(map[5].action, key_action::menu);
    EXPECT_EQ(map[5].label, "Re-register all");

    // Starts as true so that the lookup of 'a' is seen to clear it. The capital of a tap key finds
    // the same binding with hold set. The result points into the map, so it is good only while the
    // vector is unchanged.
    bool hold = true;
    EXPECT_EQ(find_binding(map, 'a', hold), &map[0]);
    EXPECT_FALSE(hold);
    EXPECT_EQ(find_binding(map, 'A', hold), &map[0]);
    EXPECT_TRUE(hold);
    EXPECT_EQ(find_binding(map, 'b', hold), nullptr);
    EXPECT_EQ(find_binding(map, 'X', hold), nullptr);  // holds only tap keys
}

TEST(PanelKeyMap, RefusedFiles)
{
    // Besides bad numbers, a character bound twice is refused at its second line, and an analog
    // key needs a step from 1 to 4095: none, 0 and 4096 all fail.
    struct case_t {
        const char* file;
        const char* error;
    } cases[] = {
        {"a tap 18\nb tap\n", "line 2: "}, {"a tap 256\n", "line 1: "},
        {"a tap 0x12\n", "line 1: "},      {"a press 18\n", "line 1: "},
        {"ab tap 1\n", "line 1: "},        {"a tap 1\na up 2\n", "line 2: "},
        {"[ analog-up 3\n", "line 1: "},  {"[ analog-up 3 0\n", "line 1: "},
        {"[ analog-up 3 4096\n", "line 1: "}, {"[ analog-down 256 10\n", "line 1: "},
        {"s step\n", "line 1: "},
    };
    for (const case_t& c : cases) {
        std::istringstream file(c.file);
        std::vector<key_binding> map = default_key_map();
        std::string error;
        EXPECT_FALSE(read_key_map(file, map, error)) << c.file;
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // message begins with the number of the offending line.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.file << " gave " << error;
        EXPECT_EQ(map.size(), default_key_map().size()) << "a refused file leaves the map alone";
    }
}

TEST(PanelKeyMap, AnalogKeysNameAnInputAndAStep)
{
    std::istringstream file("[ analog-down 3 409 throttle -\n] analog-up 3 409\n");
    std::vector<key_binding> map;
    std::string error;
    ASSERT_TRUE(read_key_map(file, map, error)) << error;
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map[0].action, key_action::analog_down);
    // For an analog action, key holds the input's number and not a key's.
    EXPECT_EQ(map[0].key, 3);
    EXPECT_EQ(map[0].step, 409);
    EXPECT_EQ(map[0].label, "throttle -");
    EXPECT_EQ(map[1].action, key_action::analog_up);
}

// The built-in map steps an encoder with a key number per direction: the
// plug-in dispatches both step kinds alike, so one number would turn it the
// same way both times.
TEST(PanelKeyMap, EncoderDirectionsHaveTheirOwnKeys)
{
    std::vector<key_binding> map = default_key_map();
    bool hold;
    const key_binding* up = find_binding(map, '.', hold);
    const key_binding* down = find_binding(map, ',', hold);
    // Ends the test on a missing binding, as both pointers are dereferenced below.
    ASSERT_NE(up, nullptr);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(up->action, key_action::up);
    EXPECT_EQ(down->action, key_action::down);
    EXPECT_NE(up->key, down->key);
}

TEST(PanelLabels, Files)
{
    std::istringstream file(
        "# the example\n"
        "display 1 heading (IND2)\r\n"
        "lamp 0 gear\n"
        "lamp 0 also\x1b[2J here\n"
        "display 15\n"
        "display 2:5-7 [IND3] IAS\n"
        "display 2:0-2 [IND2]\n");
    panel_labels labels;
    std::string error;
    ASSERT_TRUE(read_labels(file, labels, error)) << error;
    EXPECT_TRUE(labels.any);
    EXPECT_EQ(labels.display[1], "heading (IND2)");
    // Two labels for one lamp are joined with a comma in file order, and the escape byte is
    // replaced by a question mark.
    EXPECT_EQ(labels.lamp[0], "gear, also?[2J here") << "no terminal codes get through";
    EXPECT_EQ(labels.display[15], "");
    EXPECT_EQ(labels.display[2], "IAS, [IND2]") << "an entry without a label goes by its name";
    // Only a display line with a range makes an entry; a plain one just labels its module.
    ASSERT_EQ(labels.entries.size(), 2u);
    EXPECT_EQ(labels.entries[0].name, "[IND3]");
    // Module 2 starts at byte 104, so digits 5-7 start at 109; both ends of the range count, which
    // makes the length 3.
    EXPECT_EQ(labels.entries[0].place.start, 13 * 8 + 5);
    EXPECT_EQ(labels.entries[0].place.length, 3);

    for (const char* bad :
         {"display 16 x\n", "lamp 64 x\n", "lamp x y\n", "dial 1 x\n", "lamp -1 x\n",
          "display 1:2-1 [IND1]\n", "display 1:0-2\n", "lamp 1:0-2 [LED1]\n"}) {
        std::istringstream in(std::string("lamp 1 ok\n") + bad);
        panel_labels kept;
        EXPECT_FALSE(read_labels(in, kept, error)) << bad;
        EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << bad << " gave " << error;
        EXPECT_FALSE(kept.any) << "a refused file leaves the labels alone";
    }
}
