// The worker loop and its start and stop on the Win32 port layer, over COM
// ports that Wine maps to pseudo-terminals played by wine_panels.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "config.h"
#include "devside.h"
#include "files.h"
#include "frames.h"
#include "log_text.h"
#include "logger.h"
#include "memsim.h"
#include "panel_host.h"
#include "port_win32_seam.h"
#include "serial.h"
#include "tables.h"
#include "wait.h"

namespace {

// The plug-in's workers and ring, started and stopped as enable and disable do.
serial_worker* const sws = the_core().workers.slots;

void switch_on()
{
    ring_on(&the_core().ring);
}

void switch_off()
{
    ring_off(&the_core().ring);
}

// Workers on COM101 (slot 1) and, where a test names it, COM102 (slot 2).
class WorkersWin32 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(panel_host::connect());
        diag_flush();  // what an earlier test's workers said is not this test's
        memsim::reset();
        reset_tables();
        ring_create(&the_core().ring);
        ASSERT_TRUE(panel_host::plug(101));
    }
    void TearDown() override
    {
        stop();
        switch_off();
        panel_host::unplug(101);
        panel_host::unplug(102);
    }

    // Names the ports the way a configuration file does, then starts the
    // workers as an enable does; the folder has no configuration file, so
    // the load empties the binding table and keeps the names.
    void start(const char* port1, const char* port2 = "")
    {
        strcpy(cfg().port_names[1], port1);
        strcpy(cfg().port_names[2], port2);
        start_serial();
        logging_on();
    }

    // Starts the worker of slot 1 as start_serial does, without the load,
    // so that the binding table the test made stays.
    void launch(const char* name)
    {
        logging_on();
        strcpy(cfg().port_names[1], name);
        core_table_loaded(&the_core());
        start_workers(&the_core().workers, cfg().port_names, cfg().port_lines);
    }

    // Binds dataref 5, holding 42, to a three-digit display of port 1; the
    // display frame that shows it.
    static std::string show_42_on_port_1()
    {
        key_item& e = cfg().table.entries[0];
        e.mode = MODE_DATAREF_POLL;
        e.code = 5;
        e.port = 1;
        e.devadr = 15;
        e.len = 3;
        cfg().table.end = 1;
        the_core().slots[5] = 42;
        std::string display = blank_display();
        display.replace(4, 3, " 42");
        return display;
    }

    // The worker of `line` has set its port up once the line has the
    // panels' settings.
    static bool set_up(int line)
    {
        return wait_until([&] { return panel_host::line_settings(line) == "115200 8 0 1 0"; });
    }

    // The worker of `line` reads what the panel sends: its first frame has
    // come. The setup drops the bytes that came before it, and the settings
    // show before that.
    static bool serving(int line)
    {
        return set_up(line) && panel_host::recv(line, 133, 10000).size() == 133u;
    }

    // A stop on another thread, so that a hung stop fails the test instead
    // of hanging the suite.
    bool stop(int ms = 15000)
    {
        if (stopped_) return true;
        static std::atomic<bool> done;
        done.store(false);
        const os_handle t = thread_start(
            [](void*) {
                serial_stop(&the_core().workers, cfg().port_names);
                done.store(true);
                return 0;
            },
            nullptr);
        if (!wait_until([] { return done.load(); }, ms)) return false;
        thread_wait(t);
        thread_close(t);
        stopped_ = true;
        return true;
    }

    // Waits for one event from the ring, as the frame callback takes them.
    static bool next_event(int32_t* code)
    {
        return wait_until([&] { return take_event(code) == 1; });
    }

    // What the workers have reported, as the main thread writes it to the
    // simulator's log in its next frame.
    static std::string simulator_log()
    {
        diag_flush();
        return memsim::debug_log();
    }

    scoped_workdir dir_;
    bool stopped_ = false;
};

TEST_F(WorkersWin32, AKeyFrameBecomesAnEventOfItsPort)
{
    switch_on();
    start("COM101");
    ASSERT_TRUE(serving(101));
    panel_host::send(101, "{812}{a0f}");
    int32_t codes[2] = {0, 0};
    int got = 0;
    ASSERT_TRUE(wait_until([&] { return (got += take_event(&codes[got])) == 2; }));
    EXPECT_EQ(codes[0], 0x8112);  // press, port 1, key 0x12
    EXPECT_EQ(codes[1], 0xA10F);
}

TEST_F(WorkersWin32, FramesReachThePanelInTurn)
{
    const std::string display = show_42_on_port_1();
    launch("COM101");

    EXPECT_EQ(panel_host::recv(101, 133, 10000), display);
    panel_host::send(101, "!");
    EXPECT_EQ(panel_host::recv(101, 69, 10000), blank_lamps());
}

TEST_F(WorkersWin32, AnIdleWorkerKeepsItsPace)
{
    // The updates keep their two seconds on a quiet line; the bound leaves
    // room for a late answer about the first one.
    start("COM101");
    ASSERT_EQ(panel_host::recv(101, 133, 10000).size(), 133u);
    const long long first = now_ms();
    ASSERT_EQ(panel_host::recv(101, 69, 15000).size(), 69u);
    EXPECT_GE(now_ms() - first, 1500);
}

TEST_F(WorkersWin32, AnUnpluggedPanelsWorkerLosesItsPortAndStops)
{
    start("COM101");
    ASSERT_TRUE(set_up(101));
    serial_worker probe{};
    probe.serial_handle = port_open("COM101");
    ASSERT_NE(probe.serial_handle, HANDLE_NONE);
    ASSERT_EQ(port_setup(probe.serial_handle, 115200), 1);
    panel_host::unplug(101);

    // A read of the dead line reads nothing and marks the port lost.
    char c;
    EXPECT_EQ(serial_wait_read(&probe, &c, 1, worker_clock::now() + std::chrono::seconds(10)), 0);
    EXPECT_NE(probe.port_error, 0);
    port_close(probe.serial_handle);

    // The worker closes a port it has lost and tries it again until the stop.
    ASSERT_TRUE(stop());
    const std::string log = read_log();
    EXPECT_NE(log.find("Thread for serial port COM101 stopped"), std::string::npos);
    EXPECT_EQ(sws[1].serial_handle, HANDLE_NONE);
}

TEST_F(WorkersWin32, AStopEndsAWorkerBlockedByAStalledPanel)
{
    start("COM101");
    ASSERT_TRUE(set_up(101));
    panel_host::stall(101);
    panel_host::send(101, "!");  // the worker writes a frame the line never takes
    ASSERT_TRUE(wait_until([] { return panel_host::unread(101) == 0; }));
    ASSERT_TRUE(stop());
    const std::string log = read_log();
    const size_t thread_line = log.find("Thread for serial port COM101 stopped");
    const size_t port_line = log.find("CloseHandle(sws->serial_handle): COM101 is successful");
    ASSERT_NE(thread_line, std::string::npos);
    ASSERT_NE(port_line, std::string::npos);
    EXPECT_LT(thread_line, port_line);  // the port is closed only after its worker ended
    panel_host::resume(101);
}

// A port the system holds for a moment is tried again quietly; one it goes
// on holding is told after about a second; a stop meanwhile is not held up.
TEST_F(WorkersWin32, APortHeldForAMomentIsTriedAgainQuietly)
{
    port_seam.deny_opens.store(3);
    start("COM101");
    ASSERT_TRUE(serving(101));
    EXPECT_EQ(port_seam.deny_opens.load(), 0);
    EXPECT_EQ(simulator_log().find("still held"), std::string::npos);
    ASSERT_TRUE(stop());
    stopped_ = false;

    port_seam.deny_opens.store(1000000);
    start("COM101");
    EXPECT_TRUE(wait_until([&] {
        return simulator_log().find(
                   "vorkel: port 1: cannot open \\\\.\\COM101: busy, or "
                   "still held by the system") != std::string::npos;
    }));
    const long long begin = now_ms();
    ASSERT_TRUE(stop());
    EXPECT_LT(now_ms() - begin, 1000);
    port_seam.deny_opens.store(0);
}

TEST_F(WorkersWin32, AMissingPortEndsItsWorkerAndLeavesNoPortToClose)
{
    start("COM101", "COM109");
    ASSERT_TRUE(set_up(101));
    ASSERT_TRUE(stop());
    const std::string log = read_log();
    EXPECT_NE(log.find("CloseHandle(sws->serial_thread_handle): COM109 is successful"),
              std::string::npos);
    EXPECT_EQ(log.find("CloseHandle(sws->serial_handle): COM109"), std::string::npos);
    EXPECT_EQ(log.find("Thread for serial port 2/COM109 started"), std::string::npos);
    for (const auto& sw : the_core().workers.slots) EXPECT_EQ(sw.serial_handle, HANDLE_NONE);
    EXPECT_EQ(sws[1].serial_thread_handle, HANDLE_NONE);
    EXPECT_EQ(sws[2].serial_thread_handle, HANDLE_NONE);
}

TEST_F(WorkersWin32, ADeviceThatIsNoSerialPortIsClosedAgain)
{
    // The null device opens, but has no line settings to read or set.
    serial_worker sw{};
    sw.serial_handle = HANDLE_NULL;
    EXPECT_EQ(serial_open(&sw, "NUL", 115200), 0);
    EXPECT_EQ(sw.serial_handle, HANDLE_NONE);
}

// A worker Windows does not start is told in the simulator's log and shown
// as a port that cannot be opened; the stop has nothing of it to close, and
// the next start serves the port.
TEST_F(WorkersWin32, AWorkerThatCannotStartIsTold)
{
    port_seam.refuse_threads.store(1);
    start("COM101");
    EXPECT_EQ(port_seam.refuse_threads.load(), 0);
    EXPECT_EQ(sws[1].serial_thread_handle, HANDLE_NONE);
    EXPECT_EQ(sws[1].state.load(), PORT_STATE_FAILED);
    EXPECT_NE(simulator_log().find("vorkel: port 1: \\\\.\\COM101 is not served: its worker "
                                   "could not be started, error " +
                                   std::to_string(ERROR_NOT_ENOUGH_MEMORY) +
                                   " (disable and enable the plug-in to try again)\n"),
              std::string::npos);
    const int closes = port_seam.close_handle.load();
    ASSERT_TRUE(stop());
    // The test's own stop thread and the slot's wake handle: no thread, no port.
    EXPECT_EQ(port_seam.close_handle.load(), closes + 2);
    EXPECT_EQ(read_log().find("CloseHandle(sws->serial_thread_handle): " +
                              std::to_string(ERROR_INVALID_HANDLE)),
              std::string::npos);
    EXPECT_EQ(sws[1].state.load(), PORT_STATE_NONE);

    stopped_ = false;
    start("COM101");
    EXPECT_TRUE(serving(101));
}

TEST_F(WorkersWin32, ASlotNamedAfterTheStartHasNullHandlesToReport)
{
    start("");
    strcpy(cfg().port_names[4], "COM104");  // named by an aircraft's file, say
    const int closes = port_seam.close_handle.load();
    ASSERT_TRUE(stop());
    EXPECT_EQ(port_seam.close_handle.load(), closes + 1);  // the test's own stop thread only
    const std::string error = std::to_string(ERROR_INVALID_HANDLE);
    const std::string log = read_log();
    EXPECT_NE(log.find("CloseHandle(sws->serial_thread_handle): " + error + "\n"),
              std::string::npos);
    EXPECT_NE(log.find("CloseHandle(sws->serial_handle): " + error + "\n"), std::string::npos);
    EXPECT_EQ(sws[4].serial_handle, HANDLE_NONE);
    EXPECT_EQ(sws[4].serial_thread_handle, HANDLE_NONE);
}

TEST_F(WorkersWin32, ALostPanelIsReopenedOnItsNewLine)
{
    switch_on();
    const std::string display = show_42_on_port_1();
    launch("COM101");
    ASSERT_TRUE(set_up(101));

    // The panel is unplugged and comes back as a new pseudo-terminal behind
    // the same COM101, with settings unlike the panels'.
    ASSERT_TRUE(panel_host::plug(101));
    ASSERT_TRUE(set_up(101));
    EXPECT_EQ(panel_host::recv(101, 133, 10000), display);  // at once, not at the next refresh
    EXPECT_EQ(panel_host::recv(101, 69, 10000), blank_lamps());
    // The ring told of the loss first, so that the frame callback ends what
    // the panel held; then the new line's keys come.
    int32_t code = 0;
    ASSERT_TRUE(next_event(&code));
    EXPECT_EQ(code, PORT_LOST_EVENT | 0x100);
    panel_host::send(101, "{812}");
    ASSERT_TRUE(next_event(&code));
    EXPECT_EQ(code, 0x8112);

    ASSERT_TRUE(
        wait_until([] { return simulator_log().find("COM101 is back") != std::string::npos; }));
    const std::string said = simulator_log();
    EXPECT_EQ(occurrences(said, "lost \\\\.\\COM101"), 1u) << said;
    EXPECT_EQ(occurrences(said, "COM101 is back"), 1u) << said;
}

TEST_F(WorkersWin32, AFailedReadLosesThePortUntilItWorksAgain)
{
    // The handle of an unplugged USB serial device refuses every read.
    switch_on();
    start("COM101");
    ASSERT_TRUE(serving(101));
    port_seam.io_error.store(ERROR_ACCESS_DENIED);
    const std::string lost = "lost \\\\.\\COM101: the device went away or hung up, error " +
                             std::to_string(ERROR_ACCESS_DENIED);
    const bool said_lost =
        wait_until([&] { return simulator_log().find(lost) != std::string::npos; });
    port_seam.io_error.store(0);
    ASSERT_TRUE(said_lost) << simulator_log();
    int32_t code = 0;
    ASSERT_TRUE(next_event(&code));
    EXPECT_EQ(code, PORT_LOST_EVENT | 0x100);
    ASSERT_TRUE(
        wait_until([] { return simulator_log().find("COM101 is back") != std::string::npos; }));
    panel_host::send(101, "{812}");
    ASSERT_TRUE(next_event(&code));
    EXPECT_EQ(code, 0x8112);
}

TEST_F(WorkersWin32, APanelPluggedInAfterTheStartIsOpened)
{
    switch_on();
    start("COM101", "COM102");
    ASSERT_TRUE(wait_until(
        [] { return simulator_log().find("COM102: no such device") != std::string::npos; }));
    ASSERT_TRUE(panel_host::plug(102));
    ASSERT_TRUE(serving(102));
    panel_host::send(102, "{812}");
    int32_t code = 0;
    ASSERT_TRUE(next_event(&code));
    EXPECT_EQ(code, 0x8212);
    ASSERT_TRUE(
        wait_until([] { return simulator_log().find("COM102 is open now") != std::string::npos; }));
    EXPECT_EQ(occurrences(simulator_log(), "COM102: no such device"),
              1u);  // once, not once a retry
}

TEST_F(WorkersWin32, ASecondSlotNamingTheSamePortNeverReadsIt)
{
    // Wine lets a second handle open a port that Windows keeps for one, so
    // the worker's own check is what keeps the second slot away.
    switch_on();
    start("COM101", "com101");
    ASSERT_TRUE(serving(101));
    // Once slot 2 has said it leaves the port alone (or, were it to read the
    // port, after a while), every frame reaches slot 1 whole.
    EXPECT_TRUE(wait_until([] { return simulator_log().find("port 2: ") != std::string::npos; }));
    for (int key = 0x10; key < 0x20; ++key) {
        char frame[8];
        snprintf(frame, sizeof frame, "{8%02x}", key);
        panel_host::send(101, frame);
        int32_t code = 0;
        ASSERT_TRUE(next_event(&code)) << frame;
        EXPECT_EQ(code, 0x8100 | key) << frame;
    }
    EXPECT_EQ(sws[2].serial_handle, HANDLE_NONE);
    const std::string said = simulator_log();
    EXPECT_EQ(occurrences(said, "port 2: "), 1u) << said;
    EXPECT_NE(said.find("is the port of port 1 already"), std::string::npos) << said;
}

}  // namespace
