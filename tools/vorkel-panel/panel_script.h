// The panel's script language, one command a line. Key numbers are decimal,
// as in the [KeyN] sections of vorkel.ini; the key frame carries them in hex.
//
//   press N            key frame of kind 8 for key N (0-255)
//   release N          kind 4
//   step N [up|down]   a step event: kind 1 up (the default), kind 2 down
//   refresh            the refresh request "!"
//   wait MS            go on receiving for MS milliseconds
//   timeout MS         how long each later expect may wait (5000 at first)
//   expect display A TEXT
//                      wait until display module A (0-15) shows TEXT, spaces
//                      around it ignored; "TEXT" in quotes must match all
//                      eight characters
//   expect lamp P on|off|unbound
//                      wait until lamp P (0-63) is in that state
//   expect sim TEXT    wait until the simulator side (--side) has printed
//                      the line TEXT, spaces around it ignored
//   sim TEXT           send the line TEXT to the simulator side's input
//                      (--sim-input): "sim menu" picks the plug-in's menu
//                      item in vorkel-host
//   panel NAME         later lines act on the panel called NAME (the file
//                      name of its --link, or its --device path); the first
//                      panel until then
//
// Blank lines and lines starting with "#" do nothing. The whole script is
// read and checked before anything is sent.
#pragma once

#include <string>

namespace panel {

constexpr int DEFAULT_EXPECT_TIMEOUT_MS = 5000;

struct script_command {
    enum op_type {
        nothing,
        send_key,
        refresh,
        wait,
        timeout,
        expect_display,
        expect_lamp,
        expect_sim,
        to_sim,
        select_panel
    };
    op_type op = nothing;
    int kind = 0;        // send_key: the key frame's kind
    int number = 0;      // send_key: key number; wait, timeout: milliseconds;
                         // expect_display: address; expect_lamp: position
    std::string text;    // expect_display: the text; expect_lamp: "0", "1" or " ";
                         // expect_sim, to_sim: the line; select_panel: the panel's name
    bool exact = false;  // expect_display: all eight characters must match
};

// Reads one line. False with a message in `error` for a line it does not know.
bool parse_script_line(const std::string& line, script_command& cmd, std::string& error);

// Spaces, tabs and line ends around `text` taken off.
std::string trim(const std::string& text);

// Whether `module_text`, the eight characters of a display module, is what
// the expect command asks for.
bool display_matches(const script_command& cmd, const std::string& module_text);

}  // namespace panel
