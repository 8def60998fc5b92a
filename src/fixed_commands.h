// The two commands the plug-in looks up at every resolution, whatever
// vorkel.ini says: every encoder step fires each of them once, up first,
// after the step's own bindings. Tools that simulate or check a file offer
// them too.
#pragma once

constexpr const char FIXED_COMMAND_UP[] = "sim/instruments/panel_bright_up";
constexpr const char FIXED_COMMAND_DOWN[] = "sim/instruments/panel_bright_down";
