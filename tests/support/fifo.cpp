/*
 * Drains whatever a named pipe holds at the moment, over one descriptor kept open from constructor
 * to destructor.
 */
#include "fifo.h"

#include <fcntl.h>
#include <unistd.h>

pipe_reader::pipe_reader(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK))
{
}

pipe_reader::~pipe_reader()
{
    if (fd_ >= 0) close(fd_);
}

std::string pipe_reader::take()
{
    std::string got;
    char buf[4096];
    ssize_t n;
    // Ends at 0 (no writer left) and at -1 (a writer, but no bytes yet).
    while (fd_ >= 0 && (n = read(fd_, buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    return got;
}
