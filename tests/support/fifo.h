// A named pipe's reading end, for tests of what the plug-in does when one
// lies where it writes (POSIX).
#pragma once

#include <string>

class pipe_reader {
public:
    // Opens the pipe at `path` for reading, without waiting for a writer.
    explicit pipe_reader(const std::string& path);
    ~pipe_reader();
    pipe_reader(const pipe_reader&) = delete;
    pipe_reader& operator=(const pipe_reader&) = delete;

    bool ok() const { return fd_ >= 0; }
    // What the pipe's writers have put in so far, without waiting.
    std::string take();

private:
    int fd_;
};
