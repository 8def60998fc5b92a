// The two commands the plug-in looks up at every resolution, whatever
// vorkel.ini says: every encoder step fires each of them once, in this
// order, after the step's own bindings. Tools that simulate or check a file
// offer them too.
#pragma once

constexpr const char* const STEP_COMMANDS[2] = {
    "sim/instruments/panel_bright_up",
    "sim/instruments/panel_bright_down",
};
