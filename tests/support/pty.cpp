/*
 * Plays the panel's end of a serial line on a pseudo-terminal's master side. pty_panel opens the
 * master, then makes a private folder with a link to the slave side; only when all of that worked
 * is slave_path_ set and ok() true. Sending and receiving go through write_all and read_bytes,
 * which retry when a descriptor is not ready or a signal interrupts.
 */
#include "pty.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>

int pty_open(std::string* slave_path, int flags)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | flags);
    if (master < 0) return -1;
    // The slave must be granted and unlocked before it can be opened. ptsname may return a static
    // buffer that a later call overwrites, hence the copy below.
    const char* name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    if (name == nullptr) {
        close(master);
        return -1;
    }
    *slave_path = name;
    return master;
}

bool write_all(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            // The poll's result is not needed: after room appears or 100 ms pass, the next write
            // decides.
            struct pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, 100);
        }
    }
    return true;
}

std::string read_bytes(int fd, std::size_t count, int deadline_ms)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    while (got.size() < count && fd >= 0) {
        // Worked out anew on each pass, so that short reads and interrupted polls do not stretch
        // the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[512];
        // Never asks for more than is still due, leaving later bytes for the next call: a count of
        // 600 reads at most 512, then 88.
        const std::size_t want = count - got.size() < sizeof buf ? count - got.size() : sizeof buf;
        const ssize_t n = read(fd, buf, want);
        if (n > 0)
            got.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return got;
}

pty_panel::pty_panel()
{
    master_ = pty_open(&device_path_);
    // In the system's temporary folder (TMPDIR), which make test keeps apart.
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "vorkel-pty-XXXXXX").string();
    // mkdtemp replaces the X's in pattern itself, so pattern holds the real folder name
    // afterwards.
    if (master_ < 0 || ec || mkdtemp(&pattern[0]) == nullptr) return;
    folder_ = pattern;
    const std::string link = folder_ + "/line";
    if (symlink(device_path_.c_str(), link.c_str()) == 0) slave_path_ = link;
}

void pty_panel::send(const std::string& bytes)
{
    write_all(master_, bytes);
}

std::string pty_panel::receive(std::size_t count, int deadline_ms)
{
    return read_bytes(master_, count, deadline_ms);
}

// May run twice, as the destructor calls it again: folder_ is empty and master_ is -1 by then, so
// no descriptor is closed a second time.
void pty_panel::unplug()
{
    // The link goes first, since rmdir removes only an empty folder, and before the close, which
    // frees the terminal's number for reuse.
    if (!slave_path_.empty()) unlink(slave_path_.c_str());
    if (!folder_.empty()) rmdir(folder_.c_str());
    folder_.clear();
    if (master_ >= 0) close(master_);
    master_ = -1;
}
