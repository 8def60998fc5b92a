// The panel's script language, one command a line. Key numbers are decimal,
// as in the [KeyN] sections of vorkel.ini; the key frame carries them in hex.
//
//   press N            key frame of kind 8 for key N (0-255)
//   release N          kind 4
//   step N [up|down]   a step event: kind 1 up, kind 2 down; without a
//                      direction, the one the panel's key map file gives key
//                      N, else up. A direction that key map contradicts is
//                      an error of the script (the plug-in treats both kinds
//                      alike: the key's binding decides where it steps)
//   analog N VALUE     analog frame for input N (0-255, as in [AnalogN]) at
//                      VALUE (0-4095, decimal)
//   refresh            the refresh request "!"
//   wait MS            go on receiving for MS milliseconds
//   timeout MS         how long each later expect may wait (5000 at first)
//   expect display A TEXT
//                      wait until display module A (0-15) shows TEXT, spaces
//                      around it ignored; "TEXT" in quotes must match all
//                      eight characters. A lit decimal point is written "."
//                      after its digit and takes no place of its own: N1
//                      85.3 on four digits is " 85.3" or "85.3"
//   expect display A:P-Q TEXT
//                      the same for positions P to Q of module A (0 is its
//                      leftmost; a range runs on into the modules of lower
//                      addresses, as the plug-in lays entries out)
//   expect display [NAME] TEXT
//                      the same for the digits of the entry the panel's
//                      labels name (vorkel-try names each entry by its
//                      section)
//   expect lamp P on|off|unbound
//                      wait until lamp P (0-63) is in that state
//   expect open        wait until the plug-in has opened the panel's port
//                      (its line's input was flushed, as a port is opened),
//                      at any time since the panel started; for a panel on a
//                      pseudo-terminal of its own (--link). Keys sent before
//                      the open are not read by the plug-in
//   expect sim TEXT    wait until the simulator side (--side) prints the
//                      line TEXT, spaces around it ignored, after the
//                      script's last action (press, release, step, refresh,
//                      sim, wait); actions in a row with no expect between
//                      them count as one, so the line may come after the
//                      first of them. Before any action, every line counts
//   expect sim-seen TEXT
//                      the same, met as well by a line printed before the
//                      last action, any time since the panel started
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

#include "panel_frames.h"
#include "panel_labels.h"

namespace panel {

constexpr int DEFAULT_EXPECT_TIMEOUT_MS = 5000;

struct script_command {
    enum op_type {
        nothing,
        send_key,
        send_analog,
        refresh,
        wait,
        timeout,
        expect_display,
        expect_lamp,
        expect_sim,
        expect_open,
        to_sim,
        select_panel
    };
    op_type op = nothing;
    int kind = 0;        // send_key: the key frame's kind
    int value = 0;       // send_analog: the value
    int number = 0;      // send_key: key number; send_analog: input; wait, timeout: milliseconds;
                         // expect_display: address (-1 for an entry); expect_lamp: position
    std::string text;    // expect_display: the text; expect_lamp: "0", "1" or " ";
                         // expect_sim, to_sim: the line; select_panel: the panel's name
    bool exact = false;  // expect_display: every character of the place must match
    bool direction_given = false;  // send_key of a step: up or down was written
    bool look_back = false;        // expect_sim: lines before the last action count too
    std::string entry;             // expect_display: the entry's name ("[IND3]"), if one
    display_place place;           // expect_display: the digits compared
};

// Reads one line. False with a message in `error` for a line it does not know.
bool parse_script_line(const std::string& line, script_command& cmd, std::string& error);

// Spaces, tabs and line ends around `text` taken off.
std::string trim(const std::string& text);

// Gives a display expect that names an entry the entry's digits, from the
// panel's `labels`; false with a message in `error` when they have no such
// entry or its digits cannot show the text. Other commands stay as they are.
bool place_entry(script_command& cmd, const panel_labels& labels, std::string& error);

// Whether `shown`, the characters at the expect's place, is what it asks for.
bool display_matches(const script_command& cmd, const std::string& shown);

// The characters at `place` of a display frame, a lit point written as "."
// after its digit.
std::string display_at(const frame& display, const display_place& place);

}  // namespace panel
