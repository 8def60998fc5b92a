// The two ways the panel runs: a script read line by line, and the live screen.
#pragma once

#include <string>
#include <vector>

#include "panel_frames.h"
#include "panel_keymap.h"
#include "panel_link.h"

namespace panel {

// What the panel shows: the latest frame of each kind and how many came.
struct panel_state {
    frame display;
    frame lamps;
    long display_count = 0;
    long lamp_count = 0;
    long bad_count = 0;
};

// Takes in whatever the line has now: updates `state` and appends every
// frame decoded to `got`. False when the line is gone.
bool receive(const link& l, frame_decoder& decoder, panel_state& state, std::vector<frame>& got);

// SIGINT, SIGTERM and SIGHUP end either way of running cleanly.
void catch_stop_signals();
bool stop_requested();

// Runs the script read from `script_fd`, writing one line per frame received
// (and per key frame sent, per expect met) to standard output. 0 when the
// script ran through, 1 when an expect was not met or the line failed, 2 for
// a script line it cannot read.
int run_script(link& l, int script_fd);

// The live screen on the terminal. 0 on quit, 1 when the line is gone.
int run_screen(link& l, const std::vector<key_binding>& map);

}  // namespace panel
