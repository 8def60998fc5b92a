// The POSIX port layer on real pseudo-terminals: waiting on a port and a wake
// handle at once, what an open takes and refuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "port.h"
#include "pty.h"
#include "wait.h"

namespace {

// Bytes waiting in the input of the terminal `fd` is open on.
int pending_input(int fd)
{
    int pending = -1;
    return ioctl(fd, FIONREAD, &pending) == 0 ? pending : -1;
}

// A panel on a pseudo-terminal and the plug-in's end of it, opened and set
// up, with a wake handle for its worker.
class PortWait : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(panel_.ok());
        port_ = port_open(panel_.slave_path().c_str());
        ASSERT_NE(port_, HANDLE_NONE);
        ASSERT_EQ(port_setup(port_, 115200), 1);
        wake_ = wake_create();
        ASSERT_NE(wake_, HANDLE_NONE);
        ASSERT_NE(wake_, HANDLE_NULL);
        // A second descriptor on the line, to see what waits in its input.
        probe_ = open(panel_.slave_path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(probe_, 0);
    }
    void TearDown() override
    {
        if (probe_ >= 0) close(probe_);
        if (wake_ != HANDLE_NONE) {
            EXPECT_EQ(wake_close(wake_), 1);
        }
        if (port_ != HANDLE_NONE) port_close(port_);
    }
    // Sends `bytes` and waits until the line holds them all for the port.
    void send_and_wait(const std::string& bytes)
    {
        panel_.send(bytes);
        ASSERT_TRUE(
            wait_until([&] { return pending_input(probe_) == static_cast<int>(bytes.size()); }));
    }
    pty_panel panel_;
    os_handle port_ = HANDLE_NONE;
    os_handle wake_ = HANDLE_NONE;
    int probe_ = -1;
};

TEST_F(PortWait, ReadsEverythingThatHasComeInOneCall)
{
    const std::string frames = "{812}{813}{8a0}{0a0}";
    send_and_wait(frames);
    char buf[64];
    int woken = -1;
    const long long start = now_ms();
    EXPECT_EQ(port_wait_read(port_, wake_, buf, sizeof buf, 10000, &woken), 20);
    EXPECT_LT(now_ms() - start, 5000);
    EXPECT_EQ(std::string(buf, 20), frames);
    EXPECT_EQ(woken, 0);

    // No more than the buffer takes; the rest waits for the next call.
    send_and_wait("{812}");
    EXPECT_EQ(port_wait_read(port_, wake_, buf, 3, 10000, &woken), 3);
    EXPECT_EQ(port_wait_read(port_, wake_, buf + 3, 10, 10000, &woken), 2);
    EXPECT_EQ(std::string(buf, 5), "{812}");
}

TEST_F(PortWait, ASignalWakesTheWaitOnce)
{
    char buf[8];
    int woken = -1;
    // Signalled twice before the wait: woken at once, and only once.
    wake_signal(wake_);
    wake_signal(wake_);
    long long start = now_ms();
    EXPECT_EQ(port_wait_read(port_, wake_, buf, sizeof buf, 10000, &woken), 0);
    EXPECT_EQ(woken, 1);
    EXPECT_LT(now_ms() - start, 5000);
    EXPECT_EQ(port_wait_read(port_, wake_, buf, sizeof buf, 0, &woken), 0);
    EXPECT_EQ(woken, 0);

    // Signalled by another thread while the wait is under way.
    std::thread signaller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        wake_signal(wake_);
    });
    start = now_ms();
    EXPECT_EQ(port_wait_read(port_, wake_, buf, sizeof buf, 10000, &woken), 0);
    EXPECT_EQ(woken, 1);
    EXPECT_LT(now_ms() - start, 5000);
    signaller.join();

    // Many signals, more than the wake's own buffer holds, still wake once
    // and never hold up the signalling thread.
    for (int i = 0; i < 100000; ++i) wake_signal(wake_);
    EXPECT_EQ(port_wait_read(port_, wake_, buf, sizeof buf, 10000, &woken), 0);
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(port_wait_read(port_, wake_, buf, sizeof buf, 0, &woken), 0);
    EXPECT_EQ(woken, 0);
}

TEST_F(PortWait, BytesAndASignalTogetherAreBothReported)
{
    send_and_wait("{812}");
    wake_signal(wake_);
    char buf[8];
    int woken = -1;
    EXPECT_EQ(port_wait_read(port_, wake_, buf, sizeof buf, 10000, &woken), 5);
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(port_wait_read(port_, wake_, buf, sizeof buf, 0, &woken), 0);
    EXPECT_EQ(woken, 0);
}

TEST_F(PortWait, AQuietLineWaitsOutItsTime)
{
    char buf[8];
    for (const os_handle wake : {wake_, HANDLE_NONE}) {
        int woken = -1;
        const long long start = now_ms();
        EXPECT_EQ(port_wait_read(port_, wake, buf, sizeof buf, 200, &woken), 0);
        EXPECT_GE(now_ms() - start, 190);
        EXPECT_EQ(woken, 0);
    }
}

TEST_F(PortWait, AHungUpLineFails)
{
    panel_.unplug();
    char buf[8];
    int woken = -1;
    const long long start = now_ms();
    EXPECT_EQ(port_wait_read(port_, wake_, buf, sizeof buf, 10000, &woken), -1);
    EXPECT_NE(last_error(), 0);
    EXPECT_LT(now_ms() - start, 5000);
    EXPECT_EQ(port_wait_read(HANDLE_NONE, wake_, buf, sizeof buf, 0, &woken), -1);
    EXPECT_EQ(last_error(), EBADF);
}

TEST(PortOpen, WhatThePanelSentBeforeTheOpenIsDropped)
{
    pty_panel panel;
    ASSERT_TRUE(panel.ok());
    // The line as it waits for us, raw, so that a press is in its input at once.
    const int line = open(panel.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(line, 0);
    struct termios raw;
    ASSERT_EQ(tcgetattr(line, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(line, TCSANOW, &raw), 0);
    panel.send("{812}");
    ASSERT_TRUE(wait_until([&] { return pending_input(line) == 5; }));

    const os_handle port = port_open(panel.slave_path().c_str());
    ASSERT_NE(port, HANDLE_NONE);
    ASSERT_EQ(port_setup(port, 115200), 1);
    EXPECT_EQ(pending_input(line), 0);
    panel.send("{012}");
    std::string got;
    EXPECT_TRUE(wait_until([&] {
        char buf[16];
        int woken = 0;
        const int n = port_wait_read(port, HANDLE_NONE, buf, sizeof buf, 1000, &woken);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        return n < 0 || got.size() >= 5;
    }));
    EXPECT_EQ(got, "{012}");
    port_close(port);
    close(line);
}

TEST(PortOpen, NamesOfUpTo255BytesAreServed)
{
    pty_panel panel;
    ASSERT_TRUE(panel.ok());
    temp_folder dir;
    ASSERT_FALSE(dir.path().empty());
    // Links whose whole path is 255 and 256 bytes long, as long /dev/serial/by-id
    // names are.
    const auto link_of_length = [&](size_t length) {
        const std::string link =
            dir.path() + "/" + std::string(length - dir.path().size() - 1, 'n');
        EXPECT_EQ(symlink(panel.slave_path().c_str(), link.c_str()), 0);
        return link;
    };
    const std::string longest = link_of_length(PORT_NAME_MAX);
    const std::string too_long = link_of_length(PORT_NAME_MAX + 1);

    const os_handle port = port_open(longest.c_str());
    ASSERT_NE(port, HANDLE_NONE);
    EXPECT_EQ(port_setup(port, 115200), 1);
    EXPECT_EQ(port_close(port), 1);
    EXPECT_EQ(port_same(longest.c_str(), panel.slave_path().c_str()), 1);
    EXPECT_EQ(port_open(too_long.c_str()), HANDLE_NONE);
    EXPECT_EQ(last_error(), ENAMETOOLONG);

    // A bare name is looked for in /dev, whole.
    const std::string bare(PORT_NAME_MAX, 'q');
    char path[PORT_PATH_SIZE];
    port_path(bare.c_str(), path, sizeof path);
    EXPECT_EQ(std::string(path), "/dev/" + bare);
    EXPECT_EQ(port_open(bare.c_str()), HANDLE_NONE);
    EXPECT_EQ(port_failure_of(last_error(), 0), PORT_MISSING);
}

// How the child process of causes_with_a_terminal_of_our_own has its terminal.
constexpr int AS_CONTROLLING_TERMINAL = -1;  // else: only as this standard stream (0-2)

// What port_open makes of each name, in a child process in a session of its
// own that has a pseudo-terminal of its own, so that the result does not
// depend on how the tests were started: as its controlling terminal, or, as
// under setsid, only as one of its standard streams (`held`). The cause of
// the refusal, or -1 when the name opened.
std::vector<int> causes_with_a_terminal_of_our_own(const pty_panel& terminal,
                                                   const std::vector<std::string>& names,
                                                   int held = AS_CONTROLLING_TERMINAL)
{
    int results[2];
    if (pipe(results) != 0) return {};
    const pid_t child = fork();
    if (child < 0) return {};
    if (child == 0) {
        close(results[0]);
        if (setsid() < 0) _exit(1);
        if (held == AS_CONTROLLING_TERMINAL) {
            const int own = open(terminal.device_path().c_str(), O_RDWR);
            if (own < 0 || ioctl(own, TIOCSCTTY, 0) != 0) _exit(2);
        } else {
            const int own = open(terminal.device_path().c_str(), O_RDWR | O_NOCTTY);
            if (own < 0 || dup2(own, held) != held) _exit(2);
            if (own != held) close(own);
            // The other streams are no terminal: they lead nowhere.
            const int nothing = open("/dev/null", O_RDWR);
            for (int fd = 0; fd <= 2; ++fd)
                if (fd != held && (nothing < 0 || dup2(nothing, fd) != fd)) _exit(4);
            if (nothing > 2) close(nothing);
        }
        for (const std::string& name : names) {
            const os_handle port = port_open(name.c_str());
            const int cause = port == HANDLE_NONE ? port_failure_of(last_error(), 0) : -1;
            if (port != HANDLE_NONE) port_close(port);
            if (write(results[1], &cause, sizeof cause) != sizeof cause) _exit(3);
        }
        _exit(0);
    }
    close(results[1]);
    std::vector<int> causes(names.size(), -2);
    for (int& cause : causes)
        if (read(results[0], &cause, sizeof cause) != sizeof cause) break;
    close(results[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return causes;
}

TEST(PortOpen, TerminalsOfTheSimulatorItselfAreRefused)
{
    pty_panel terminal, panel;
    ASSERT_TRUE(terminal.ok() && panel.ok());
    struct termios before;
    ASSERT_EQ(tcgetattr(terminal.master(), &before), 0);
    temp_folder dir;
    ASSERT_FALSE(dir.path().empty());
    const auto link_to = [&](const std::string& target) {
        const std::string link = dir.path() + "/to" + std::to_string(target.size()) +
                                 std::to_string(std::hash<std::string>()(target));
        EXPECT_EQ(symlink(target.c_str(), link.c_str()), 0);
        return link;
    };

    struct named {
        std::string name;
        int cause;
    };
    std::vector<named> cases = {
        {"tty", PORT_OWN_TERMINAL},
        {"/dev/tty", PORT_OWN_TERMINAL},
        {link_to("/dev/tty"), PORT_OWN_TERMINAL},
        {terminal.device_path(), PORT_OWN_TERMINAL},  // what /dev/tty points to
        {terminal.slave_path(), PORT_OWN_TERMINAL},
        {"ptmx", PORT_OWN_TERMINAL},
        {"/dev/ptmx", PORT_OWN_TERMINAL},
        {"/dev/pts/ptmx", PORT_OWN_TERMINAL},
        {link_to("/dev/ptmx"), PORT_OWN_TERMINAL},
        {panel.slave_path(), -1},  // another terminal is a panel like any other
    };
    struct stat info;
    if (stat("/dev/console", &info) == 0) cases.push_back({"/dev/console", PORT_OWN_TERMINAL});
    // Nodes of the consoles' numbers, where the test may make them: they are
    // refused before they are ever opened.
    for (const auto& number : {std::make_pair(4u, 0u), std::make_pair(4u, 7u),
                               std::make_pair(4u, 63u), std::make_pair(5u, 1u)}) {
        const std::string node = dir.path() + "/console" + std::to_string(number.first) + "-" +
                                 std::to_string(number.second);
        if (mknod(node.c_str(), S_IFCHR | 0600, makedev(number.first, number.second)) == 0)
            cases.push_back({node, PORT_OWN_TERMINAL});
    }

    std::vector<std::string> names;
    for (const named& c : cases) names.push_back(c.name);
    const std::vector<int> causes = causes_with_a_terminal_of_our_own(terminal, names);
    ASSERT_EQ(causes.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(causes[i], cases[i].cause);
    }
    // Nothing was written to the terminal and nothing changed on it.
    EXPECT_EQ(terminal.receive(1, 100), "");
    struct termios after;
    ASSERT_EQ(tcgetattr(terminal.master(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);

    // The cause is told from the error number alone.
    EXPECT_EQ(port_failure_of(PORT_ERROR_OWN_TERMINAL, 0), PORT_OWN_TERMINAL);
    EXPECT_EQ(port_open("/dev/ptmx"), HANDLE_NONE);
    EXPECT_EQ(last_error(), PORT_ERROR_OWN_TERMINAL);
}

// Started with setsid, the simulator has no controlling terminal, but its
// standard streams may still be the user's terminal: that terminal, under
// any name, is no panel either.
TEST(PortOpen, TheTerminalOfAStandardStreamIsRefused)
{
    pty_panel terminal, panel;
    ASSERT_TRUE(terminal.ok() && panel.ok());
    struct termios before;
    ASSERT_EQ(tcgetattr(terminal.master(), &before), 0);
    temp_folder dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string link = dir.path() + "/to-terminal";
    ASSERT_EQ(symlink(terminal.device_path().c_str(), link.c_str()), 0);
    for (int held = 0; held <= 2; ++held) {
        SCOPED_TRACE("standard stream " + std::to_string(held));
        const std::vector<std::string> names = {
            "/proc/self/fd/" + std::to_string(held),
            terminal.device_path(),
            terminal.slave_path(),
            link,
            panel.slave_path(),
            "/dev/null"  // another stream's: no terminal, so not refused as one
        };
        const std::vector<int> causes = causes_with_a_terminal_of_our_own(terminal, names, held);
        EXPECT_EQ(causes, (std::vector<int>{PORT_OWN_TERMINAL, PORT_OWN_TERMINAL, PORT_OWN_TERMINAL,
                                            PORT_OWN_TERMINAL, -1, -1}));
    }
    EXPECT_EQ(terminal.receive(1, 100), "");
    struct termios after;
    ASSERT_EQ(tcgetattr(terminal.master(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST(PortIdentity, OneDeviceUnderEveryNameAndItsOpenPort)
{
    pty_panel a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    temp_folder dir;
    ASSERT_FALSE(dir.path().empty());
    // A by-id link of its own, to the panel's link, as udev's links go.
    const std::string link = dir.path() + "/by-id";
    ASSERT_EQ(symlink(a.slave_path().c_str(), link.c_str()), 0);

    const os_handle port = port_open(link.c_str());
    ASSERT_NE(port, HANDLE_NONE);
    const port_identity id = port_identity_of(port);
    EXPECT_NE(id, PORT_NO_IDENTITY);
    for (const std::string& name : {a.device_path(), a.slave_path(), link}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(port_identity_of_name(name.c_str()), id);
    }
    const port_identity other = port_identity_of_name(b.slave_path().c_str());
    EXPECT_NE(other, PORT_NO_IDENTITY);
    EXPECT_NE(other, id);

    // The link now leads to another device: the open port is still the first.
    const std::string fresh = link + ".new";
    ASSERT_EQ(symlink(b.slave_path().c_str(), fresh.c_str()), 0);
    ASSERT_EQ(rename(fresh.c_str(), link.c_str()), 0);
    EXPECT_EQ(port_identity_of_name(link.c_str()), other);
    EXPECT_EQ(port_identity_of(port), id);
    EXPECT_EQ(port_close(port), 1);

    const std::string file = dir.write("not-a-port", "");
    for (const std::string& name : {std::string("ttyVORKEL_MISSING"), file, dir.path()}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(port_identity_of_name(name.c_str()), PORT_NO_IDENTITY);
    }
    EXPECT_EQ(port_identity_of(HANDLE_NONE), PORT_NO_IDENTITY);
    EXPECT_EQ(port_identity_of(HANDLE_NULL), PORT_NO_IDENTITY);
}

TEST(PortLines, DtrAndRtsAreRaisedAsAsked)
{
    pty_panel panel;
    ASSERT_TRUE(panel.ok());
    const os_handle port = port_open(panel.slave_path().c_str());
    ASSERT_NE(port, HANDLE_NONE);
    const int line = open(panel.slave_path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(line, 0);
    int state = 0;
    const bool has_lines = ioctl(line, TIOCMGET, &state) == 0;
    const struct {
        int lines;
        int raised;
    } cases[] = {
        {PORT_LINES_OFF, 0},
        {PORT_RAISE_DTR, TIOCM_DTR},
        {PORT_RAISE_RTS, TIOCM_RTS},
        {PORT_RAISE_DTR | PORT_RAISE_RTS, TIOCM_DTR | TIOCM_RTS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        // A line without modem lines is set up all the same.
        EXPECT_EQ(port_setup(port, 115200, c.lines), 1);
        if (has_lines && ioctl(line, TIOCMGET, &state) == 0) {
            EXPECT_EQ(state & (TIOCM_DTR | TIOCM_RTS), c.raised);
        }
    }
    close(line);
    port_close(port);
    if (!has_lines)
        GTEST_SKIP() << "this system's pseudo-terminals have no modem lines to read back";
}

}  // namespace
