// The POSIX port layer on real pseudo-terminals: waiting on a port and a wake
// handle at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "port.h"
#include "pty.h"
#include "wait.h"

namespace {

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
        ASSERT_TRUE(wait_until([&] {
            int pending = 0;
            return ioctl(probe_, FIONREAD, &pending) == 0 &&
                   pending == static_cast<int>(bytes.size());
        }));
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

}  // namespace
