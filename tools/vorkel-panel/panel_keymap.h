// What the keyboard's keys do on the live screen. A key map file replaces the
// whole built-in map; each line binds one keyboard key:
//
//   a tap 18 AP engage     a press then a release of key 18; Shift+a (A)
//                          presses key 18 and holds it until a or A again
//   . up 20 heading +      a step event up (kind 1) of key 20
//   , down 21 heading -    a step event down (kind 2) of key 21; the plug-in
//                          treats both kinds alike, so each direction of an
//                          encoder has a key number (and a [KeyN]) of its own
//   s step 16 hdg knob     a step event of key 16 that goes neither way: kind
//                          1, which the plug-in takes as it takes kind 2, for
//                          an encoder whose binding alone says where it
//                          turns (a command); a script may step it up or down
//   [ analog-down 3 409    analog input 3 moved down by 409 counts, sent as
//   ] analog-up 3 409        its analog frame (the value stays in 0-4095 and
//                          starts at 0)
//   r refresh              the refresh request "!"
//   m menu Re-register all picks the plug-in's menu item: "menu" to the
//                          simulator side's input (--sim-input)
//   q quit
//
// The keyboard key is one printable character or "space"; key and input
// numbers are decimal, as in the [KeyN] sections of vorkel.ini. The rest of a line is a
// label for the screen. Blank lines and lines starting with "#" are skipped.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace panel {

enum class key_action { tap, up, down, step, analog_down, analog_up, refresh, menu, quit };

struct key_binding {
    char ch = 0;
    key_action action = key_action::tap;
    int key = 0;   // tap, up, down, step: the panel's key number 0-255; analog: its input 0-255
    int step = 0;  // analog: the counts one hit moves the input, 1-4095
    std::string label;
};

// Letters a-p tap keys 0-15, "." steps key 16 up and "," key 17 down, r
// sends the refresh request, q quits.
std::vector<key_binding> default_key_map();

// False with "line N: ..." in `error` at the first line it cannot read.
bool read_key_map(std::istream& in, std::vector<key_binding>& map, std::string& error);

// The binding of `ch`, or nullptr. A key that is bound exactly wins; else an
// upper-case letter finds the tap binding of its lower-case letter and sets
// `hold`.
const key_binding* find_binding(const std::vector<key_binding>& map, int ch, bool& hold);

}  // namespace panel
