// Helpers of the panel's tests: frames laid out as the plug-in lays them,
// a pseudo-terminal to play the plug-in's side, and the panel program run
// as a child with its standard input and output on pipes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "frames.h"
#include "pty.h"
#include "wait.h"

namespace panel_test {

// Deadlines are generous: they only bound a test that has already failed.
constexpr int DEADLINE_MS = 10000;

// Text put into a display frame where the plug-in puts an entry of module
// `devadr`, position `pos`.
inline void put_display(std::string& frame, int devadr, int pos, const std::string& text)
{
    frame.replace(static_cast<std::size_t>(4 + (15 - devadr) * 8 + pos), text.size(), text);
}

inline void put_lamp(std::string& frame, int pos, char state)
{
    frame[static_cast<std::size_t>(4 + pos)] = state;
}

// Reads from `fd` into `got` until `done(got)` holds or the deadline passes.
inline bool read_until(int fd, std::string& got,
                       const std::function<bool(const std::string&)>& done,
                       int deadline_ms = DEADLINE_MS)
{
    long long end = now_ms() + deadline_ms;
    while (!done(got)) {
        long long left = end - now_ms();
        if (left <= 0) return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char chunk[512];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0)
            got.append(chunk, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return done(got);
    }
    return true;
}

// Reads from `fd` into `got` until the stream ends or `deadline_ms` pass.
inline void read_rest(int fd, std::string& got, int deadline_ms)
{
    read_until(
        fd, got, [](const std::string&) { return false; }, deadline_ms);
}

inline std::function<bool(const std::string&)> contains(const std::string& text)
{
    return [text](const std::string& got) { return got.find(text) != std::string::npos; };
}

// The plug-in's end of a pseudo-terminal: the master, with the device path.
struct pty_pair {
    int master = -1;
    std::string device;

    pty_pair() { master = pty_open(&device); }
    ~pty_pair()
    {
        if (master >= 0) close(master);
    }
};

// The panel program as a child process.
struct panel_child {
    pid_t pid = -1;
    int in = -1;   // its standard input
    int out = -1;  // its standard output, and its standard error with `errors_too`

    explicit panel_child(const std::vector<std::string>& args, bool errors_too = false)
    {
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            if (errors_too) dup2(from_child[1], 2);
            close(to_child[1]);
            close(from_child[0]);
            std::vector<char*> argv;
            std::string program = VORKEL_PANEL_PROGRAM;
            argv.push_back(&program[0]);
            std::vector<std::string> copy = args;
            for (std::string& a : copy) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        in = to_child[1];
        out = from_child[0];
    }

    void close_input()
    {
        if (in >= 0) close(in);
        in = -1;
    }

    // The exit status, or -1 if it did not end in time (it is then killed).
    int wait_exit(int deadline_ms = DEADLINE_MS)
    {
        int status = 0;
        if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, deadline_ms))
            return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    ~panel_child()
    {
        close_input();
        if (out >= 0) close(out);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace panel_test
