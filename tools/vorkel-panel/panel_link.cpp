#include "panel_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace panel {

namespace {

bool make_raw(int fd, bool set_speed)
{
    termios t;
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD | CS8;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (set_speed && (cfsetispeed(&t, B115200) != 0 || cfsetospeed(&t, B115200) != 0)) return false;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

std::string system_error(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

}  // namespace

bool link_open_pty(link& l, const std::string& alias, std::string& error)
{
    l = link();
    l.fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (l.fd < 0 || grantpt(l.fd) != 0 || unlockpt(l.fd) != 0) {
        error = system_error("cannot make a pseudo-terminal");
        link_close(l);
        return false;
    }
    const char* name = ptsname(l.fd);
    if (name == nullptr) {
        error = system_error("cannot name the pseudo-terminal");
        link_close(l);
        return false;
    }
    l.device = name;
    l.keep_fd = open(name, O_RDWR | O_NOCTTY);
    // Raw from the start: until the plug-in sets the line up, an echoing line
    // would hand our own key frames back to us.
    if (l.keep_fd < 0 || !make_raw(l.keep_fd, false) || fcntl(l.fd, F_SETFL, O_NONBLOCK) != 0) {
        error = system_error("cannot set up " + l.device);
        link_close(l);
        return false;
    }
    // Packet mode tells us when the plug-in opens the port (it flushes the
    // input it has not read), the moment a board's line comes up.
    int on = 1;
    if (ioctl(l.fd, TIOCPKT, &on) != 0) {
        error = system_error("cannot set up " + l.device);
        link_close(l);
        return false;
    }
    l.packet = true;
    if (!alias.empty()) {
        struct stat st;
        if (lstat(alias.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            error = alias + " exists and is not a symbolic link; left alone";
            link_close(l);
            return false;
        }
        unlink(alias.c_str());
        if (symlink(l.device.c_str(), alias.c_str()) != 0) {
            error = system_error("cannot make the link " + alias);
            link_close(l);
            return false;
        }
        l.alias = alias;
    }
    return true;
}

bool link_open_device(link& l, const std::string& path, std::string& error)
{
    l = link();
    l.device = path;
    l.fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (l.fd < 0) {
        error = system_error("cannot open " + path);
        return false;
    }
    if (!make_raw(l.fd, true)) {
        error = system_error("cannot set up " + path + " as a serial line");
        link_close(l);
        return false;
    }
    return true;
}

bool link_write(link& l, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(l.fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            l.last_write = std::chrono::steady_clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        pollfd p = {l.fd, POLLOUT, 0};
        if (poll(&p, 1, 1000) <= 0) return false;
    }
    return true;
}

int link_read(link& l, char* buffer, int size)
{
    ssize_t n;
    // In packet mode each read brings a status byte: 0 and data, or what
    // happened to the line and nothing else.
    while ((n = read(l.fd, buffer, static_cast<std::size_t>(size))) > 0 && l.packet) {
        if (buffer[0] == TIOCPKT_DATA) {
            std::memmove(buffer, buffer + 1, static_cast<std::size_t>(n - 1));
            if (n > 1) return static_cast<int>(n - 1);
            continue;
        }
        if ((buffer[0] & TIOCPKT_FLUSHREAD) != 0) ++l.opens_seen;
    }
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    // A serial line read at "no bytes yet" gives 0 too; only an error means gone.
    return n == 0 ? 0 : -1;
}

void link_close(link& l)
{
    // Closing our end hangs the line up, and a hang-up throws away what the
    // other side has not read yet: give it a moment to take the last key
    // frames. Bytes just written take a little while to show up as unread on
    // the device side, hence the pause after the latest write.
    if (l.keep_fd >= 0) {
        using std::chrono::milliseconds;
        auto settled = l.last_write + milliseconds(100);
        auto give_up = std::chrono::steady_clock::now() + milliseconds(500);
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            int unread = 0;
            if (now >= give_up ||
                (now >= settled && (ioctl(l.keep_fd, FIONREAD, &unread) != 0 || unread == 0)))
                break;
            pollfd none = {-1, 0, 0};
            poll(&none, 0, 10);
        }
    } else if (l.fd >= 0) {
        tcdrain(l.fd);
    }
    if (!l.alias.empty()) unlink(l.alias.c_str());
    if (l.keep_fd >= 0) close(l.keep_fd);
    if (l.fd >= 0) close(l.fd);
    l = link();
}

}  // namespace panel
