// wine_panels: runs a Windows test program under Wine and plays the panels
// at the far end of its COM ports.
//
//   wine_panels WINEPREFIX PROGRAM [ARGS...]
//
// Each port the program asks for is a pseudo-terminal whose slave side the
// prefix's dosdevices folder maps to "comN", so the Windows code opens it as
// COMN with its ordinary serial calls. This program keeps the master side
// and does what the test asks on it, over a TCP connection on 127.0.0.1
// whose port number the program finds in VORKEL_PANEL_PORT. One request a
// line, one answer a line; bytes travel as hex:
//
//   plug N          new line for COMN, with settings unlike the panels'  -> ok
//   unplug N        hang the line up and remove COMN                     -> ok
//   send N HEX      the panel sends bytes                                -> ok
//   recv N COUNT MS what the panel received: COUNT bytes or all that came
//                   within MS milliseconds                               -> data HEX
//   line N          the line's settings as the terminal has them
//                   -> line BAUD DATABITS PARITY STOPBITS RTSCTS
//   flow N          XON/XOFF flow control as the terminal has it, output
//                   (IXON) and input (IXOFF)            -> flow IXON IXOFF
//   stall N / resume N   the line stops or again takes output            -> ok
//   unread N        bytes the panel sent that the program has not read yet
//                   -> unread COUNT
//   serve N MODE    ser2net serves the line on the loopback, MODE rfc2217
//                   or tcp (raw), at a free TCP port      -> port NUMBER
//   halt N / restart N   that ser2net stops (closing its connections), or
//                   starts again on the same port                        -> ok
//
// The exit status is the program's.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "hex_text.h"
#include "net_server.h"
#include "pty.h"

constexpr int MAX_PORT = 256;

struct line {
    int master = -1;
    int slave = -1;  // kept open so the line stays up between the program's opens
    std::string slave_path;
    std::unique_ptr<ser2net_server> server;  // serving it on the network, when asked
};

static line lines[MAX_PORT + 1];
static std::string dosdevices;

static std::string link_path(int n)
{
    return dosdevices + "/com" + std::to_string(n);
}

static void unplug(int n)
{
    line& l = lines[n];
    l.server.reset();
    // The name goes first: once the line is closed its number is free for the
    // next pseudo-terminal opened by anyone, and a retry through COMN would
    // open that one.
    unlink(link_path(n).c_str());
    if (l.slave >= 0) {
        // A stalled line would hold output that a close waits for.
        tcflow(l.slave, TCOON);
        tcflush(l.slave, TCIOFLUSH);
        close(l.slave);
    }
    if (l.master >= 0) close(l.master);
    l.master = l.slave = -1;
}

static bool plug(int n)
{
    unplug(n);
    line& l = lines[n];
    std::string name;
    l.master = pty_open(&name, O_NONBLOCK);
    if (l.master < 0) return false;
    l.slave = open(name.c_str(), O_RDWR | O_NOCTTY);
    if (l.slave < 0) return false;
    l.slave_path = name;
    // Raw, so that nothing is echoed back, and with line settings the
    // program must change: 9600 baud, 7 data bits, even parity, 2 stop bits,
    // RTS/CTS flow control.
    struct termios tio;
    tcgetattr(l.slave, &tio);
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    tio.c_cflag |= CS7 | PARENB | CSTOPB | CRTSCTS;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tcsetattr(l.slave, TCSANOW, &tio);
    const std::string path = link_path(n);
    const std::string temp = path + ".new";
    unlink(temp.c_str());
    return symlink(name.c_str(), temp.c_str()) == 0 && rename(temp.c_str(), path.c_str()) == 0;
}

static int baud_of(speed_t speed)
{
    switch (speed) {
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    default:
        return 0;
    }
}

// A folder of its own for line `n`'s ser2net configuration, under the
// run's temporary folder (removed with it).
static std::string server_folder(int n)
{
    const char* base = getenv("TMPDIR");
    const std::string folder =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/ser2net-com" +
        std::to_string(n) + "-" + std::to_string(getpid());
    mkdir(folder.c_str(), 0700);
    return folder;
}

static std::string answer(const char* request)
{
    char verb[16] = "";
    int n = -1;
    int consumed = 0;
    if (sscanf(request, "%15s %d %n", verb, &n, &consumed) < 2 || n < 1 || n > MAX_PORT)
        return "error bad request";
    const char* rest = request + consumed;
    line& l = lines[n];
    const std::string v = verb;
    if (v == "plug") return plug(n) ? "ok" : "error plug";
    if (v == "unplug") {
        unplug(n);
        return "ok";
    }
    if (l.master < 0) return "error not plugged";
    if (v == "send") return write_all(l.master, from_hex(rest)) ? "ok" : "error send";
    if (v == "recv") {
        unsigned count = 0;
        int ms = 0;
        if (sscanf(rest, "%u %d", &count, &ms) != 2) return "error bad request";
        return "data " + to_hex(read_bytes(l.master, count, ms));
    }
    if (v == "line") {
        struct termios tio;
        if (tcgetattr(l.slave, &tio) != 0) return "error line";
        const tcflag_t size = tio.c_cflag & CSIZE;
        const int bits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
        char text[96];
        snprintf(text, sizeof text, "line %d %d %d %d %d", baud_of(cfgetospeed(&tio)), bits,
                 (tio.c_cflag & PARENB) ? 1 : 0, (tio.c_cflag & CSTOPB) ? 2 : 1,
                 (tio.c_cflag & CRTSCTS) ? 1 : 0);
        return text;
    }
    if (v == "flow") {
        struct termios tio;
        if (tcgetattr(l.slave, &tio) != 0) return "error flow";
        return std::string("flow ") + ((tio.c_iflag & IXON) ? "1" : "0") + " " +
               ((tio.c_iflag & IXOFF) ? "1" : "0");
    }
    if (v == "unread") {
        int count = 0;
        if (ioctl(l.slave, FIONREAD, &count) != 0) return "error unread";
        return "unread " + std::to_string(count);
    }
    if (v == "serve") {
        char mode[16] = "";
        if (sscanf(rest, "%15s", mode) != 1) return "error bad request";
        l.server = std::make_unique<ser2net_server>(
            std::vector<ser2net_server::line>{{l.slave_path, strcmp(mode, "rfc2217") == 0}},
            server_folder(n));
        if (!l.server->start()) return "error ser2net: " + l.server->why();
        return "port " + std::to_string(l.server->lines()[0].port);
    }
    if (v == "halt" || v == "restart") {
        if (!l.server) return "error not served";
        if (v == "halt") {
            l.server->stop();
            return "ok";
        }
        return l.server->start() ? "ok" : "error ser2net: " + l.server->why();
    }
    if (v == "stall") return tcflow(l.slave, TCOOFF) == 0 ? "ok" : "error stall";
    if (v == "resume") return tcflow(l.slave, TCOON) == 0 ? "ok" : "error resume";
    return "error unknown request";
}

static void serve(int client)
{
    std::string pending;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(client, buf, sizeof buf);
        if (n <= 0) return;
        pending.append(buf, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string request = pending.substr(0, end);
            pending.erase(0, end + 1);
            const std::string reply = answer(request.c_str()) + "\n";
            if (!write_all(client, reply)) return;
        }
    }
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: wine_panels WINEPREFIX PROGRAM [ARGS...]\n");
        return 2;
    }
    dosdevices = std::string(argv[1]) + "/dosdevices";
    signal(SIGPIPE, SIG_IGN);

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        perror("wine_panels: socket");
        return 2;
    }
    setenv("VORKEL_PANEL_PORT", std::to_string(ntohs(addr.sin_port)).c_str(), 1);

    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[2], argv + 2);
        perror("wine_panels: exec");
        _exit(127);
    }

    int status = 0;
    for (;;) {
        if (waitpid(child, &status, WNOHANG) == child) break;
        struct pollfd p = {listener, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        serve(client);
        close(client);
    }
    for (int n = 1; n <= MAX_PORT; ++n)
        if (lines[n].master >= 0) unplug(n);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 1;
}
