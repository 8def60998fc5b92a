// The Win32 port layer on real serial I/O: COM ports that Wine maps to
// pseudo-terminals, whose far end wine_panels plays.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "panel_host.h"
#include "port.h"
#include "wine_support.h"

namespace {

// Reads from `port` until `count` bytes came or the deadline passed.
std::string read_bytes(os_handle port, size_t count, unsigned ms = 5000)
{
    std::string got;
    const unsigned long long deadline = now_ms() + ms;
    while (got.size() < count && now_ms() < deadline) {
        char c;
        const int n = port_read(port, &c, 1);
        if (n < 0) break;
        if (n == 1) got += c;
    }
    return got;
}

class PortWin32 : public ::testing::Test {
protected:
    static constexpr int LINE = 101;
    void SetUp() override
    {
        ASSERT_TRUE(panel_host::connect());
        ASSERT_TRUE(panel_host::plug(LINE));
        port_ = port_open("COM101");
        ASSERT_NE(port_, HANDLE_NONE);
        ASSERT_NE(port_, HANDLE_NULL);
        ASSERT_EQ(port_setup(port_, 115200), 1);
    }
    void TearDown() override
    {
        if (port_ != HANDLE_NONE) port_close(port_);
        panel_host::unplug(LINE);
    }
    os_handle port_ = HANDLE_NONE;
};

TEST_F(PortWin32, SetupPutsTheLineIntoThePanelsSettings)
{
    // The line started at 9600 baud, 7E2 with RTS/CTS.
    EXPECT_EQ(panel_host::line_settings(LINE), "115200 8 0 1 0");
    COMMTIMEOUTS t;
    ASSERT_TRUE(GetCommTimeouts(reinterpret_cast<HANDLE>(port_), &t));
    EXPECT_EQ(t.ReadIntervalTimeout, 50u);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 100u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 100u);
}

TEST_F(PortWin32, BytesTravelBothWays)
{
    panel_host::send(LINE, "{812}");
    EXPECT_EQ(read_bytes(port_, 5), "{812}");

    std::string frame(133, ' ');
    frame.replace(0, 4, "{7SG");
    frame[132] = '}';
    EXPECT_EQ(port_write(port_, frame.data(), static_cast<unsigned>(frame.size())), 133);
    EXPECT_EQ(panel_host::recv(LINE, 133, 5000), frame);
    EXPECT_EQ(port_write(port_, "", 0), 0);
}

TEST_F(PortWin32, AnIdleReadWaitsItsHundredMillisecondsAndBringsNothing)
{
    for (int i = 0; i < 3; ++i) {
        char c;
        const unsigned long long start = now_ms();
        EXPECT_EQ(port_read(port_, &c, 1), 0);
        const unsigned long long took = now_ms() - start;
        EXPECT_GE(took, 80u);
        EXPECT_LT(took, 5000u);
    }
}

TEST_F(PortWin32, AWriteToAStalledLineGivesUpAndResumesLater)
{
    panel_host::stall(LINE);
    const unsigned long long start = now_ms();
    EXPECT_EQ(port_write(port_, "{LED}", 5), 0);
    EXPECT_LT(now_ms() - start, 5000u);

    panel_host::resume(LINE);
    ASSERT_TRUE(wait_for([&] { return port_write(port_, "{LED}", 5) == 5; }));
    EXPECT_EQ(panel_host::recv(LINE, 5, 5000), "{LED}");
}

TEST_F(PortWin32, AnUnpluggedLineFailsWritesAndReadsPromptly)
{
    panel_host::unplug(LINE);
    EXPECT_EQ(port_write(port_, "{LED}", 5), -1);
    char c;
    const unsigned long long start = now_ms();
    EXPECT_LE(port_read(port_, &c, 1), 0);
    EXPECT_LT(now_ms() - start, 5000u);
    EXPECT_EQ(port_close(port_), 1);
    port_ = HANDLE_NONE;
}

TEST(PortWin32Open, NamesThatCannotBeOpened)
{
    ASSERT_TRUE(panel_host::connect());
    const std::string longest(27, 'X');  // "\\.\" and 27 characters: the whole device path
    const struct {
        std::string name;
        int error;
    } cases[] = {
        {"COM199", ERROR_FILE_NOT_FOUND},  // no such port
        {longest, ERROR_FILE_NOT_FOUND},   // fits the path, but no such device
        {longest + "X", ERROR_FILENAME_EXCED_RANGE},
        {std::string(300, 'C'), ERROR_FILENAME_EXCED_RANGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(port_open(c.name.c_str()), HANDLE_NONE);
        EXPECT_EQ(last_error(), c.error);
    }
}

TEST(PortWin32Open, ReservedHandlesAreRefused)
{
    EXPECT_EQ(port_close(HANDLE_NONE), 0);
    EXPECT_EQ(port_close(HANDLE_NULL), 0);
    EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(port_setup(HANDLE_NULL, 115200), 0);
    char c;
    EXPECT_EQ(port_read(HANDLE_NONE, &c, 1), -1);
    EXPECT_EQ(port_write(HANDLE_NULL, "x", 1), -1);
    EXPECT_EQ(thread_close(HANDLE_NULL), 0);
    EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
    thread_wait(HANDLE_NULL);
    thread_wait(HANDLE_NONE);
}

int count_up(void* arg)
{
    static_cast<std::atomic<int>*>(arg)->fetch_add(1);
    return 0;
}

TEST(PortWin32Threads, ManyThreadsStartRunAndAreWaitedFor)
{
    std::atomic<int> runs{0};
    for (int round = 0; round < 4; ++round) {
        os_handle threads[8];
        for (auto& t : threads) {
            t = thread_start(count_up, &runs);
            ASSERT_NE(t, HANDLE_NULL);
        }
        for (auto t : threads) {
            thread_wait(t);
            EXPECT_EQ(thread_close(t), 1);
        }
    }
    EXPECT_EQ(runs.load(), 32);
}

}  // namespace
