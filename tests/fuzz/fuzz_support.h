// Shared by the fuzz targets: a pseudo-terminal that takes the frames a
// worker sends, and checks that each frame is whole and well-formed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config.h"
#include "port.h"

// Opens a pseudo-terminal and gives `sw` its line as its port, set up as a
// worker sets up a panel's port. Returns the master side, which reads the frames.
inline int frame_sink_open(serial_worker* sw)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) abort();
    const char* path = ptsname(master);
    if (path == nullptr) abort();
    sw->serial_handle = port_open(path);
    if (sw->serial_handle == HANDLE_NONE || !port_setup(sw->serial_handle, 115200)) abort();
    return master;
}

// Reads one frame of `size` bytes from the master and checks it: the head,
// the closing brace, and only the characters a payload may hold.
inline void frame_expect(int master, int size)
{
    char frame[256];
    int got = 0;
    while (got < size) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) {
            fprintf(stderr, "frame of %d bytes not sent (got %d)\n", size, got);
            abort();
        }
        const ssize_t n = read(master, frame + got, static_cast<size_t>(size - got));
        if (n > 0) got += static_cast<int>(n);
    }
    const bool display = size == 133;
    if (memcmp(frame, display ? "{7SG" : "{LED", 4) != 0 || frame[size - 1] != '}') abort();
    for (int i = 4; i < size - 1; ++i) {
        const char c = frame[i];
        const bool ok = display ? (c == ' ' || c == '-' || (c >= '0' && c <= '9'))
                                : (c == ' ' || c == '0' || c == '1');
        if (!ok) abort();
    }
}
