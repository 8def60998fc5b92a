// What vorkel-host needs of its system besides loading the plug-in: its
// standard input, paths, and the signals that ask it to stop. One file per
// system (host_os_posix.cpp, host_os_win32.cpp).
#pragma once

#include <cstddef>
#include <string>

// The plug-in binary of this system, under the simulator's folder.
extern const char* const host_default_plugin;

// Waits at most `ms` milliseconds for standard input to have bytes, or to
// have ended; whether it has.
bool input_ready(int ms);

// What standard input has, up to `size` bytes; 0 once it has ended.
long input_read(char* buf, size_t size);

// `path` whole: from the working folder unless it is absolute.
std::string whole_path(const std::string& path);

// Interrupt and termination call `handler`; a reader that went away is no
// reason to end.
void on_stop_signals(void (*handler)(int));
