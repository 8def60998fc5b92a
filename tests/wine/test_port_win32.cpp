// The Win32 port layer on real serial I/O: COM ports that Wine maps to
// pseudo-terminals, whose far end wine_panels plays.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <direct.h>  // _mkdir
#include <io.h>      // _chmod
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>

#include "config.h"
#include "files.h"
#include "panel_host.h"
#include "port.h"
#include "port_win32_seam.h"
#include "wait.h"

namespace {

// Reads from `port` until `count` bytes came or the deadline passed.
std::string read_bytes(os_handle port, size_t count, int ms = 5000)
{
    std::string got;
    const long long deadline = now_ms() + ms;
    while (got.size() < count) {
        const long long left = deadline - now_ms();
        if (left <= 0) break;
        char buf[256];
        const size_t want = count - got.size() < sizeof buf ? count - got.size() : sizeof buf;
        int woken = 0;
        const int n = port_wait_read(port, HANDLE_NONE, buf, static_cast<int>(want),
                                     static_cast<int>(left), &woken);
        if (n < 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Opens COM101 with a handle of its own, as another program would.
HANDLE open_other()
{
    return CreateFileA("\\\\.\\COM101", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Changes the port state of COM101 with `change` through another handle.
template <typename F>
bool leave_port_state(F change)
{
    const HANDLE h = open_other();
    if (h == INVALID_HANDLE_VALUE) return false;
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    bool done = GetCommState(h, &dcb) != FALSE;
    if (done) {
        change(dcb);
        done = SetCommState(h, &dcb) != FALSE;
    }
    CloseHandle(h);
    return done;
}

class PortWin32 : public ::testing::Test {
protected:
    static constexpr int LINE = 101;
    void SetUp() override
    {
        ASSERT_TRUE(panel_host::connect());
        ASSERT_TRUE(panel_host::plug(LINE));
        open_port();
    }
    void open_port()
    {
        port_ = port_open("COM101");
        ASSERT_NE(port_, HANDLE_NONE);
        ASSERT_NE(port_, HANDLE_NULL);
        ASSERT_EQ(port_setup(port_, 115200), 1);
    }
    void close_port()
    {
        ASSERT_EQ(port_close(port_), 1);
        port_ = HANDLE_NONE;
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

TEST_F(PortWin32, SetupTakesOverWhatAnotherProgramLeftAndCloseGivesItBack)
{
    close_port();
    ASSERT_TRUE(leave_port_state([](DCB& dcb) {
        dcb.fOutX = TRUE;
        dcb.fInX = TRUE;
        dcb.fNull = TRUE;
        dcb.fErrorChar = TRUE;
        dcb.ErrorChar = '?';
        dcb.fAbortOnError = TRUE;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
    }));
    ASSERT_EQ(panel_host::flow_settings(LINE), "1 1");
    open_port();
    EXPECT_EQ(panel_host::flow_settings(LINE), "0 0");

    // What the port reports back. Wine keeps no abort-on-error, null
    // stripping or error character of its own, so the state we applied is
    // checked too.
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(reinterpret_cast<HANDLE>(port_), &dcb));
    DCB applied;
    {
        std::lock_guard<std::mutex> lock(port_seam.guard);
        applied = port_seam.applied;
    }
    for (const DCB* d : {&dcb, &applied}) {
        SCOPED_TRACE(d == &dcb ? "reported" : "applied");
        EXPECT_EQ(d->BaudRate, 115200u);
        EXPECT_EQ(d->ByteSize, 8);
        EXPECT_EQ(d->Parity, NOPARITY);
        EXPECT_EQ(d->StopBits, ONESTOPBIT);
        EXPECT_EQ(d->fOutX, 0u);
        EXPECT_EQ(d->fInX, 0u);
        EXPECT_EQ(d->fNull, 0u);
        EXPECT_EQ(d->fErrorChar, 0u);
        EXPECT_EQ(d->fAbortOnError, 0u);
        EXPECT_EQ(d->fOutxCtsFlow, 0u);
        EXPECT_EQ(d->fOutxDsrFlow, 0u);
    }
    EXPECT_EQ(applied.fBinary, 1u);
    EXPECT_EQ(applied.fParity, 0u);
    EXPECT_EQ(applied.fDsrSensitivity, 0u);
    EXPECT_EQ(applied.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
    EXPECT_EQ(applied.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));

    // XOFF from the panel is a byte like any other and does not hold up our
    // output.
    panel_host::send(LINE, "\x13{812}");
    EXPECT_EQ(read_bytes(port_, 6), "\x13{812}");
    std::string frame(69, 'x');
    EXPECT_EQ(port_write(port_, frame.data(), 69), 69);
    EXPECT_EQ(panel_host::recv(LINE, 69, 5000), frame);

    close_port();
    EXPECT_EQ(panel_host::flow_settings(LINE), "1 1");
}

TEST_F(PortWin32, CloseGivesBackTheLineSettings)
{
    // The line as another program leaves it (Wine's own open already turns
    // 7E2 into 8N2): 9600 baud, two stop bits, RTS/CTS.
    close_port();
    ASSERT_TRUE(leave_port_state([](DCB&) {}));
    const std::string theirs = panel_host::line_settings(LINE);
    ASSERT_EQ(theirs, "9600 8 0 2 1");
    for (int round = 0; round < 2; ++round) {
        open_port();
        EXPECT_EQ(panel_host::line_settings(LINE), "115200 8 0 1 0");
        close_port();
        EXPECT_EQ(panel_host::line_settings(LINE), theirs);
    }
}

TEST_F(PortWin32, CloseGivesBackTheTimeouts)
{
    // Windows keeps a port's time-outs with the device, for the next program
    // to open it; Wine keeps them with the handle, so what the port layer
    // hands back to SetCommTimeouts is what is checked.
    close_port();
    port_ = port_open("COM101");
    ASSERT_NE(port_, HANDLE_NONE);
    COMMTIMEOUTS theirs = {MAXDWORD, 0, 0, 7, 2000};
    ASSERT_TRUE(SetCommTimeouts(reinterpret_cast<HANDLE>(port_), &theirs));
    ASSERT_EQ(port_setup(port_, 115200), 1);
    COMMTIMEOUTS t;
    ASSERT_TRUE(GetCommTimeouts(reinterpret_cast<HANDLE>(port_), &t));
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 100u);
    close_port();
    std::lock_guard<std::mutex> lock(port_seam.guard);
    EXPECT_EQ(port_seam.timeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(port_seam.timeouts.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(port_seam.timeouts.WriteTotalTimeoutMultiplier, 7u);
    EXPECT_EQ(port_seam.timeouts.WriteTotalTimeoutConstant, 2000u);
}

TEST_F(PortWin32, SetupDropsWhatCameBeforeTheOpen)
{
    close_port();
    panel_host::send(LINE, "{8ff}");
    ASSERT_TRUE(wait_until([] { return panel_host::unread(LINE) == 5; }));
    const int clears = port_seam.clear_comm_error.load();
    open_port();
    EXPECT_EQ(port_seam.purge_flags.load() & (PURGE_RXCLEAR | PURGE_TXCLEAR),
              static_cast<DWORD>(PURGE_RXCLEAR | PURGE_TXCLEAR));
    EXPECT_GT(port_seam.clear_comm_error.load(),
              clears);  // errors pending from before are gone too
    char c;
    int woken = -1;
    EXPECT_EQ(port_wait_read(port_, HANDLE_NONE, &c, 1, 0, &woken), 0);
    panel_host::send(LINE, "{812}");
    EXPECT_EQ(read_bytes(port_, 5), "{812}");
}

TEST_F(PortWin32, ALineErrorCostsOneCallNotThePort)
{
    // Wine reports no framing errors and keeps no abort-on-error, so the
    // port layer's build for these tests fails calls as Windows does on a
    // port that aborts on errors, until ClearCommError has reported it.
    char c;
    int woken = -1;
    port_seam.framing_error.store(true);
    EXPECT_EQ(port_wait_read(port_, HANDLE_NONE, &c, 1, 0, &woken), 0);
    EXPECT_FALSE(port_seam.framing_error.load());
    panel_host::send(LINE, "{812}");
    EXPECT_EQ(read_bytes(port_, 5), "{812}");

    port_seam.framing_error.store(true);
    EXPECT_EQ(port_write(port_, "{LED}", 5), 0);
    EXPECT_FALSE(port_seam.framing_error.load());
    EXPECT_EQ(port_write(port_, "{LED}", 5), 5);
    EXPECT_EQ(panel_host::recv(LINE, 5, 5000), "{LED}");
}

TEST_F(PortWin32, ThePortIsOpenedForItselfAlone)
{
    // Windows refuses a second open of a port opened without sharing; Wine
    // does not, so the share mode we ask for is what is checked.
    EXPECT_EQ(port_seam.share_mode.load(), 0u);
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

TEST_F(PortWin32, AWriteToAStalledLineGivesUpAndResumesLater)
{
    panel_host::stall(LINE);
    const long long start = now_ms();
    EXPECT_EQ(port_write(port_, "{LED}", 5), 0);
    EXPECT_LT(now_ms() - start, 5000);

    panel_host::resume(LINE);
    ASSERT_TRUE(wait_until([&] { return port_write(port_, "{LED}", 5) == 5; }));
    EXPECT_EQ(panel_host::recv(LINE, 5, 5000), "{LED}");
}

TEST_F(PortWin32, AFailedReadOrWriteIsALostPort)
{
    // What Windows answers on the handle of a USB serial device that was
    // unplugged.
    const struct {
        DWORD error;
        bool line_error_too;
    } cases[] = {
        {ERROR_GEN_FAILURE, false},
        {ERROR_BAD_COMMAND, false},
        {ERROR_ACCESS_DENIED, false},
        {ERROR_ACCESS_DENIED, true},  // however the device reports its line besides
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.error) + (c.line_error_too ? " with a line error" : ""));
        port_seam.io_error.store(c.error);
        port_seam.framing_error.store(c.line_error_too);
        char buf[8];
        int woken = -1;
        EXPECT_EQ(port_wait_read(port_, HANDLE_NONE, buf, sizeof buf, 10000, &woken), -1);
        EXPECT_EQ(last_error(), static_cast<int>(c.error));
        port_seam.framing_error.store(c.line_error_too);
        EXPECT_EQ(port_write(port_, "{LED}", 5), -1);
        EXPECT_EQ(last_error(), static_cast<int>(c.error));
    }
    port_seam.io_error.store(0);
    port_seam.framing_error.store(false);
}

TEST_F(PortWin32, AnOpenRefusedAsHeldSaysSoAtOnce)
{
    // Windows refuses a port it still holds after an unplug or a close
    // with ERROR_ACCESS_DENIED, as it refuses one that another program has;
    // the worker, not the open, waits to try again, so a stop is not held up.
    close_port();
    port_seam.deny_opens.store(1);
    const long long start = now_ms();
    EXPECT_EQ(port_open("COM101"), HANDLE_NONE);
    const long long took = now_ms() - start;
    const int error = last_error();
    port_seam.deny_opens.store(0);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(port_failure_of(error, 0), PORT_HELD);
    EXPECT_LT(took, 500);
    open_port();
}

TEST_F(PortWin32, OpensUnderEverySpellingOfItsName)
{
    close_port();
    for (const char* name : {"com101", "COM101:", "\\\\.\\COM101", "\\\\?\\COM101", "//./COM101"}) {
        SCOPED_TRACE(name);
        const os_handle h = port_open(name);
        EXPECT_NE(h, HANDLE_NONE) << "error " << last_error();
        if (h == HANDLE_NONE) continue;
        EXPECT_EQ(port_setup(h, 115200), 1);
        EXPECT_EQ(port_close(h), 1);
    }
}

// Reads of an unplugged line: PortWin32Wait.AnUnpluggedLineFails.
TEST_F(PortWin32, AnUnpluggedLineFailsWrites)
{
    panel_host::unplug(LINE);
    const int clears = port_seam.clear_comm_error.load();
    EXPECT_EQ(port_write(port_, "{LED}", 5), -1);
    EXPECT_GT(port_seam.clear_comm_error.load(), clears);  // no line error: the port is lost
    EXPECT_EQ(port_close(port_), 1);
    port_ = HANDLE_NONE;
}

TEST_F(PortWin32, DtrAndRtsAreRaisedAsAsked)
{
    const struct {
        int lines;
        DWORD dtr, rts;
    } cases[] = {
        {PORT_LINES_OFF, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE},
        {PORT_RAISE_DTR, DTR_CONTROL_ENABLE, RTS_CONTROL_DISABLE},
        {PORT_RAISE_RTS, DTR_CONTROL_DISABLE, RTS_CONTROL_ENABLE},
        {PORT_RAISE_DTR | PORT_RAISE_RTS, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        EXPECT_EQ(port_setup(port_, 115200, c.lines), 1);
        std::lock_guard<std::mutex> lock(port_seam.guard);
        EXPECT_EQ(port_seam.applied.fDtrControl, c.dtr);
        EXPECT_EQ(port_seam.applied.fRtsControl, c.rts);
    }
}

TEST_F(PortWin32, AnOpenPortAndItsNamesShareOneIdentity)
{
    const port_identity id = port_identity_of(port_);
    EXPECT_NE(id, PORT_NO_IDENTITY);
    for (const char* name :
         {"COM101", "com101", "\\\\.\\COM101", "\\\\?\\com101", "//./COM101", "COM101:"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(port_identity_of_name(name), id);
    }
    for (const char* name : {"COM10", "COM1011", "COM102"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(port_identity_of_name(name), id);
    }
    EXPECT_EQ(port_identity_of_name(std::string(PORT_NAME_MAX + 1, 'C').c_str()), PORT_NO_IDENTITY);
    const os_handle closed = port_;
    close_port();
    EXPECT_EQ(port_identity_of(closed), PORT_NO_IDENTITY);
    EXPECT_EQ(port_identity_of(HANDLE_NONE), PORT_NO_IDENTITY);
}

// Waiting on the port and a wake event at once.
class PortWin32Wait : public PortWin32 {
protected:
    void SetUp() override
    {
        PortWin32::SetUp();
        wake_ = wake_create();
        ASSERT_NE(wake_, HANDLE_NONE);
        ASSERT_NE(wake_, HANDLE_NULL);
    }
    void TearDown() override
    {
        if (wake_ != HANDLE_NONE) {
            EXPECT_EQ(wake_close(wake_), 1);
        }
        PortWin32::TearDown();
    }
    // Sends `bytes` and waits until the port holds them all.
    static void send_and_wait(const std::string& bytes)
    {
        panel_host::send(LINE, bytes);
        ASSERT_TRUE(
            wait_until([&] { return panel_host::unread(LINE) == static_cast<int>(bytes.size()); }));
    }
    os_handle wake_ = HANDLE_NONE;
};

TEST_F(PortWin32Wait, ReadsEverythingThatHasComeInOneCall)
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

    // A byte that comes during the wait ends it, and what follows it is read
    // by the next call at once.
    std::thread panel([] {
        Sleep(50);
        panel_host::send(LINE, "{812}");
    });
    std::string got;
    EXPECT_TRUE(wait_until([&] {
        const int n = port_wait_read(port_, wake_, buf, sizeof buf, 10000, &woken);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        return n < 0 || got.size() >= 5;
    }));
    panel.join();
    EXPECT_EQ(got, "{812}");

    // No more than the buffer takes; the rest waits for the next call.
    send_and_wait("{812}");
    EXPECT_EQ(port_wait_read(port_, wake_, buf, 3, 10000, &woken), 3);
    EXPECT_EQ(port_wait_read(port_, wake_, buf + 3, 10, 10000, &woken), 2);
    EXPECT_EQ(std::string(buf, 5), "{812}");
}

TEST_F(PortWin32Wait, ASignalWakesTheWaitOnce)
{
    char buf[8];
    int woken = -1;
    wake_signal(wake_);
    wake_signal(wake_);
    long long start = now_ms();
    EXPECT_EQ(port_wait_read(port_, wake_, buf, sizeof buf, 10000, &woken), 0);
    EXPECT_EQ(woken, 1);
    EXPECT_LT(now_ms() - start, 5000);
    EXPECT_EQ(port_wait_read(port_, wake_, buf, sizeof buf, 0, &woken), 0);
    EXPECT_EQ(woken, 0);

    std::thread signaller([this] {
        Sleep(50);
        wake_signal(wake_);
    });
    start = now_ms();
    EXPECT_EQ(port_wait_read(port_, wake_, buf, sizeof buf, 10000, &woken), 0);
    EXPECT_EQ(woken, 1);
    EXPECT_LT(now_ms() - start, 5000);
    signaller.join();

    send_and_wait("{812}");
    wake_signal(wake_);
    EXPECT_EQ(port_wait_read(port_, wake_, buf, sizeof buf, 10000, &woken), 5);
    EXPECT_EQ(woken, 1);
}

TEST_F(PortWin32Wait, AQuietLineWaitsOutItsTime)
{
    char buf[8];
    // Shorter than one read's time-out, and longer.
    for (const int ms : {30, 250}) {
        SCOPED_TRACE(ms);
        int woken = -1;
        const long long start = now_ms();
        EXPECT_EQ(port_wait_read(port_, wake_, buf, sizeof buf, ms, &woken), 0);
        EXPECT_GE(now_ms() - start, ms - 20);
        EXPECT_EQ(woken, 0);
    }
    // The port's own time-outs are back after a short wait.
    COMMTIMEOUTS t;
    ASSERT_TRUE(GetCommTimeouts(reinterpret_cast<HANDLE>(port_), &t));
    EXPECT_EQ(t.ReadIntervalTimeout, 50u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 100u);
}

TEST_F(PortWin32Wait, AnUnpluggedLineFails)
{
    panel_host::unplug(LINE);
    char buf[8];
    int woken = -1;
    const long long start = now_ms();
    EXPECT_EQ(port_wait_read(port_, wake_, buf, sizeof buf, 10000, &woken), -1);
    EXPECT_NE(last_error(), 0);
    EXPECT_LT(now_ms() - start, 5000);
}

TEST(PortWin32Open, NamesThatCannotBeOpened)
{
    ASSERT_TRUE(panel_host::connect());
    // Names of up to 255 bytes reach the system whole, with the prefix or without.
    const std::string longest(PORT_NAME_MAX, 'X');
    const std::string longest_prefixed = "\\\\.\\" + std::string(PORT_NAME_MAX - 4, 'X');
    const struct {
        std::string name;
        int error;
    } cases[] = {
        {"COM199", ERROR_FILE_NOT_FOUND},  // no such port
        {longest, ERROR_FILE_NOT_FOUND},   // fits the path, but no such device
        {longest_prefixed, ERROR_FILE_NOT_FOUND},
        {longest + "X", ERROR_FILENAME_EXCED_RANGE},
        {longest_prefixed + "X", ERROR_FILENAME_EXCED_RANGE},
        {std::string(300, 'C'), ERROR_FILENAME_EXCED_RANGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(port_open(c.name.c_str()), HANDLE_NONE);
        EXPECT_EQ(last_error(), c.error);
    }
    char path[PORT_PATH_SIZE];
    port_path(longest.c_str(), path, sizeof path);
    EXPECT_EQ(std::string(path), "\\\\.\\" + longest);
}

TEST(PortWin32Open, ReservedHandlesAreRefused)
{
    // Neither reaches CloseHandle, which raises an exception for them under
    // a debugger, and both fail as CloseHandle would.
    const int closes = port_seam.close_handle.load();
    EXPECT_EQ(port_close(HANDLE_NONE), 0);
    EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(port_close(HANDLE_NULL), 0);
    EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(thread_close(HANDLE_NONE), 0);
    EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(port_setup(HANDLE_NULL, 115200), 0);
    char c;
    int woken = -1;
    EXPECT_EQ(port_wait_read(HANDLE_NONE, HANDLE_NONE, &c, 1, 0, &woken), -1);
    EXPECT_EQ(port_write(HANDLE_NULL, "x", 1), -1);
    EXPECT_EQ(thread_close(HANDLE_NULL), 0);
    EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
    thread_wait(HANDLE_NULL);
    thread_wait(HANDLE_NONE);
    EXPECT_EQ(port_seam.close_handle.load(), closes);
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

// The log's file: only a regular file is appended to (made when missing,
// written in text mode), a folder at its path is neither opened nor removed,
// and a file marked read-only is still removed.
TEST(FilesWin32, OnlyARegularFileIsAppendedToAndRemoved)
{
    temp_folder dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string file = dir.path() + "\\vorkel.log";
    for (const char* line : {"one\n", "two\n"}) {
        int32_t kind = -1;
        FILE* f = file_open_append_regular(file.c_str(), &kind);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(kind, FILE_REGULAR);
        fputs(line, f);
        fclose(f);
    }
    EXPECT_EQ(read_file(file), "one\r\ntwo\r\n");
    ASSERT_EQ(_chmod(file.c_str(), _S_IREAD), 0);
    file_remove_regular(file.c_str());
    EXPECT_FALSE(file_exists(file));

    const std::string folder = dir.path() + "\\folder.log";
    ASSERT_EQ(_mkdir(folder.c_str()), 0);
    int32_t kind = -1;
    EXPECT_EQ(file_open_append_regular(folder.c_str(), &kind), nullptr);
    EXPECT_EQ(kind, FILE_DIRECTORY);
    file_remove_regular(folder.c_str());
    EXPECT_TRUE(file_exists(folder));
}

// The configuration file is read as its bytes, as on Linux: a Ctrl-Z (0x1A)
// in a comment, which ends a text-mode read on Windows, ends nothing, and the
// line ends stay as they are for the reader, which takes CR LF and LF alike.
TEST(FilesWin32, TheConfigurationIsReadAsItsBytes)
{
    temp_folder dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string file = dir.path() + "\\vorkel.ini";
    const std::string text =
        "[Key1]\r\nmode = command\r\ncommand = sim/first\r\n"
        "; a comment with a Ctrl-Z: \x1a and more\r\n"
        "[Key2]\nmode = command\ncommand = sim/second\n";
    write_file(file, text);
    int32_t kind = -1;
    int64_t size = -1;
    int error = -1;
    FILE* f = file_open_regular(file.c_str(), &kind, &size, &error);
    ASSERT_NE(f, nullptr);
    char bytes[256];
    const size_t got = fread(bytes, 1, sizeof bytes, f);
    fclose(f);
    EXPECT_EQ(std::string(bytes, got), text);
    EXPECT_EQ(size, static_cast<int64_t>(text.size()));

    static configuration loaded;
    ASSERT_EQ(load_config_file(&loaded, file.c_str(), nullptr), 1);
    ASSERT_EQ(loaded.table.end, 2);
    EXPECT_STREQ(loaded.table.entries[0].name, "sim/first");
    EXPECT_STREQ(loaded.table.entries[1].name, "sim/second");
}

}  // namespace
