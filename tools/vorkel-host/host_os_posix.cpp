/*
 * Meets the host's needs with POSIX calls: poll and read on standard input, getcwd for paths,
 * signal for stopping.
 */
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>

#include "host_os.h"

const char* const host_default_plugin = "Resources/plugins/vorkel/64/lin.xpl";

bool input_ready(int ms)
{
    struct pollfd in = {STDIN_FILENO, POLLIN, 0};
    // A hang-up is reported unasked, so an ended pipe counts as ready. An interrupted or failed
    // poll gives false.
    return poll(&in, 1, ms) > 0;
}

long input_read(char* buf, size_t size)
{
    const ssize_t n = read(STDIN_FILENO, buf, size);
    // An error counts as the end of input.
    return n > 0 ? static_cast<long>(n) : 0;
}

std::string whole_path(const std::string& path)
{
    char here[PATH_MAX];
    if (path.empty() || path[0] == '/') return path;
    return (getcwd(here, sizeof here) != nullptr ? std::string(here) : ".") + "/" + path;
}

void on_stop_signals(void (*handler)(int))
{
    signal(SIGINT, handler);
    signal(SIGTERM, handler);
    signal(SIGPIPE, SIG_IGN);
}
