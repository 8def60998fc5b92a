// The panel's end of the line: a pseudo-terminal made for the plug-in to open,
// or an existing serial device.
#pragma once

#include <chrono>
#include <string>

namespace panel {

struct link {
    int fd = -1;         // what the panel reads and writes
    int keep_fd = -1;    // pseudo-terminal: our own hold on the device side
    std::string device;  // the device path the plug-in opens, or the one given
    std::string alias;   // a symbolic link to `device` that we made, if any
    std::chrono::steady_clock::time_point last_write;
    // Pseudo-terminal: in packet mode, which tells when the other side
    // flushes its input, as the plug-in does each time it opens the port.
    bool packet = false;
    long opens_seen = 0;  // such flushes so far
};

// Makes a pseudo-terminal in raw mode. The panel keeps the device side open
// itself, so the line stays up while the plug-in closes and reopens the port.
// With `alias` not empty, also makes that symbolic link to the device (an
// old symbolic link there is replaced; any other file is left alone and the
// call fails). False with a message in `error`.
bool link_open_pty(link& l, const std::string& alias, std::string& error);

// Opens an existing serial device at the panels' line settings: 115200 baud,
// 8 data bits, no parity, one stop bit, no flow control, raw.
bool link_open_device(link& l, const std::string& path, std::string& error);

// Sends all of `bytes`, waiting up to a second for a line that is backed up.
// False when the line took nothing in that time or failed.
bool link_write(link& l, const std::string& bytes);

// Reads what has come, without waiting. Bytes read, 0 when nothing is there,
// -1 when the line is gone. On a pseudo-terminal, counts the other side's
// opens in `opens_seen` on the way.
int link_read(link& l, char* buffer, int size);

// Closes the line, after giving the other side up to half a second to read
// what is still waiting for it, and removes the symbolic link.
void link_close(link& l);

}  // namespace panel
