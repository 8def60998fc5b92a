// Shared by the fuzz targets: a pseudo-terminal that takes the frames a
// worker sends, and checks that each frame is whole and well-formed.
#pragma once

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config.h"
#include "frames.h"
#include "port.h"
#include "pty.h"

// Opens a pseudo-terminal and gives `sw` its line as its port, set up as a
// worker sets up a panel's port. Returns the master side, which reads the frames.
inline int frame_sink_open(serial_worker* sw)
{
    std::string path;
    const int master = pty_open(&path, O_NONBLOCK);
    if (master < 0) abort();
    sw->serial_handle = port_open(path.c_str());
    if (sw->serial_handle == HANDLE_NONE || !port_setup(sw->serial_handle, 115200)) abort();
    return master;
}

// Reads one frame of `size` bytes from the master and checks it.
inline void frame_expect(int master, int size)
{
    const std::string sent = read_bytes(master, static_cast<size_t>(size), 2000);
    if (sent.size() != static_cast<size_t>(size)) {
        fprintf(stderr, "frame of %d bytes not sent (got %zu)\n", size, sent.size());
        abort();
    }
    if (frame_size(sent) != sent.size() || !frame_is_valid(sent)) abort();
}
