// Pseudo-terminals standing in for panels (POSIX).
#pragma once

#include <cstddef>
#include <string>

// Opens the master side of a new pseudo-terminal (read-write, not the
// controlling terminal, with `flags` such as O_NONBLOCK added) and puts the
// path of its slave side, the one the plug-in opens, in `slave_path`.
// -1 when none can be had.
int pty_open(std::string* slave_path, int flags = 0);

// Writes all of `bytes` to `fd`, waiting for room on a non-blocking one;
// false when a write fails.
bool write_all(int fd, const std::string& bytes);

// Up to `count` bytes from `fd`, as many as come before the deadline; stops
// early at the end of the stream or on a failed read.
std::string read_bytes(int fd, std::size_t count, int deadline_ms);

// A panel on the master side; the plug-in opens slave_path(), a link of the
// panel's own to the slave side. The system hands a closed pseudo-terminal's
// number to the next one opened, by any process: a worker retrying a lost
// port by its /dev/pts name could open another test's panel. The link goes
// when the panel is unplugged, so a retry finds nothing.
class pty_panel {
public:
    pty_panel();
    ~pty_panel() { unplug(); }
    pty_panel(const pty_panel&) = delete;
    pty_panel& operator=(const pty_panel&) = delete;

    bool ok() const { return master_ >= 0 && !slave_path_.empty(); }
    int master() const { return master_; }
    const std::string& slave_path() const { return slave_path_; }
    const std::string& device_path() const { return device_path_; }

    void send(const std::string& bytes);
    // Up to `count` bytes from the panel's side, as many as come before the deadline.
    std::string receive(std::size_t count, int deadline_ms = 5000);
    // Pulls the plug: the link goes and the slave side sees a hung-up line.
    void unplug();

private:
    int master_ = -1;
    std::string folder_;
    std::string slave_path_;
    std::string device_path_;
};
