// The two ways the panel runs: a script, and the live screen. Either serves
// one or more panels, each on a line of its own, and may show beside them the
// lines of a simulator side (what the plug-in does there).
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "panel_frames.h"
#include "panel_keymap.h"
#include "panel_labels.h"
#include "panel_link.h"

namespace panel {

// What the panel shows: the latest frame of each kind and how many came.
struct panel_state {
    frame display;
    frame lamps;
    frame key;  // the latest key frame a panel on a device sent
    long display_count = 0;
    long lamp_count = 0;
    long key_count = 0;
    long refresh_count = 0;  // refresh requests a panel on a device sent
    long switch_request_count = 0;
    long bad_count = 0;
};

// One panel: its line and what it has shown.
struct panel_unit {
    link line;
    std::string name;  // how scripts and the screen call it
    frame_decoder decoder;
    panel_state state;
    panel_labels labels;
    std::vector<key_binding> map;
    bool map_from_file = false;  // `map` is a key map file's (which tells a step's direction)
    std::set<int> held;  // key numbers pressed and not yet released
    // Keys held on at some time (Shift+letter, a script's press): the
    // panel's switches, whose positions a switch request asks for.
    std::set<int> switches;
    std::map<int, int> analog;  // by input: the value last sent, for the keys that move it
    // The capability frame's mask, 0 for none: sent with a "!" each time
    // the line comes up.
    unsigned capabilities = 0;
    long opens_answered = 0;  // the line's opens the panel has greeted
};

// Lines read from a descriptor as they come: the simulator side's output;
// and where lines for the simulator side go (its commands, such as "menu").
struct side_feed {
    int fd = -1;          // -1: none, or the feed has ended
    bool follow = false;  // fd is a file read as it grows (as tail -f), which never ends
    std::string pending;
    std::vector<std::string> lines;
    int to_sim = -1;  // -1: none
};

// Takes in whatever the line has now: updates the panel's state and appends
// every frame decoded to `got`. Answers as a board does: a panel with
// capabilities sends its capability frame and "!" when the plug-in opens
// the port, and a switch request is answered with every switch's position
// (a press for on, a release for off). What it sent goes to `sent`. False
// when the line is gone.
bool receive(panel_unit& unit, std::vector<frame>& got, std::string& sent);

// The capability frame and "!", sent when the line comes up; false when the
// line failed.
bool greet(panel_unit& unit, std::string& sent);

// Takes in what the feed has now; the count of lines added.
std::size_t take_side(side_feed& side);

// The descriptor to poll for the side's lines: none for a file followed,
// which poll always finds readable.
int side_poll_fd(const side_feed& side);

// A wait of `ms` (-1: without end), cut short while a file is followed, so
// that its new lines are looked for often.
int side_wait_ms(const side_feed& side, int ms);

// Whether the side may have lines, after a poll that gave it `revents`.
bool side_may_have_lines(const side_feed& side, short revents);

// Writes `line` and a newline to the simulator side's input; false when there
// is none or it has gone.
bool send_to_sim(const side_feed& side, const std::string& line);

// Sends a release for every key still held on the panel: a key left held
// would keep its command running in the simulator.
void release_held(panel_unit& unit);

// SIGINT, SIGTERM and SIGHUP end either way of running cleanly.
void catch_stop_signals();
bool stop_requested();

// Reads the whole script from `script_fd` while serving the panels, checks
// every line, then runs it, writing one line per frame received (and per key
// frame sent, per expect met, per side line as "sim: LINE") to standard
// output. 0 when the script ran through, 1 when an expect was not met or a
// line failed, 2 for a script line it cannot read (nothing is sent then).
// Held keys are released on every way out.
int run_script(std::vector<panel_unit>& units, side_feed& side, int script_fd);

// The live screen on the terminal, under `title` (empty: the panel's own).
// 0 on quit, 1 when a line is gone.
int run_screen(std::vector<panel_unit>& units, side_feed& side, const std::string& title);

}  // namespace panel
