#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "devside.h"
#include "log_text.h"
#include "logger.h"
#include "memsim.h"
#include "pty.h"
#include "serial.h"
#include "test_support.h"
#include "wait.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Hands in the payloads of these texts, no point lit.
void put(serial_worker* sw, const char* display, const char* lamps, int32_t kinds)
{
    port_payload p;
    memcpy(p.display, display, sizeof p.display);
    memset(p.points, 0, sizeof p.points);
    memcpy(p.lamps, lamps, sizeof p.lamps);
    box_put(sw, &p, kinds);
}

// The plug-in's workers, started and stopped as enable and disable do it.
serial_worker* const sws = the_core().workers.slots;

void serial_stop()
{
    serial_stop(&the_core().workers, cfg().port_names);
}

long ms_since(clock_type::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count());
}

// What the plug-in has written to the simulator's log, after writing out what
// the workers queued, as the next frame would.
std::string sim_log()
{
    diag_flush();
    return memsim::debug_log();
}

// How often `text` occurs in the simulator's log.
int sim_log_count(const std::string& text)
{
    return static_cast<int>(occurrences(sim_log(), text));
}

bool logged(const std::string& line)
{
    for (const std::string& l : log_messages())
        if (l == line) return true;
    return false;
}

class SerialPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        memsim::reset();
        diag_flush();  // nothing left over from an earlier test
        memsim::reset();
        reset_tables();
        logging_on();
        sw_.serial_handle = HANDLE_NONE;
    }
    void TearDown() override
    {
        if (sw_.serial_handle != HANDLE_NONE && sw_.serial_handle != HANDLE_NULL)
            port_close(sw_.serial_handle);
        if (sw_.wake != HANDLE_NONE) wake_close(sw_.wake);
        reset_tables();
    }
    scoped_workdir dir_;
    serial_worker sw_{};
};

TEST_F(SerialPort, OpenAppliesLineSettingsAndCloseLogs)
{
    pty_panel panel;
    ASSERT_TRUE(panel.ok());
    strcpy(sw_.name, panel.slave_path().c_str());
    ASSERT_EQ(serial_open(&sw_, sw_.name, 115200),
              1);  // the refused modem-line ioctl is no failure
    ASSERT_NE(sw_.serial_handle, HANDLE_NONE);

    struct termios tio;
    ASSERT_EQ(tcgetattr(panel.master(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B115200));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 1);

    EXPECT_FALSE(file_exists(LOG_FILE_PATH));  // opening logs nothing
    serial_close(&sw_, sw_.name);
    EXPECT_EQ(sw_.serial_handle, HANDLE_NONE);
    // A fixed text, with the Windows handle's name on every system.
    EXPECT_EQ(log_messages(), std::vector<std::string>{"CloseHandle(sws->serial_handle): " +
                                                       panel.slave_path() + " is successful"});
}

TEST_F(SerialPort, BareNameIsLookedForUnderDev)
{
    // Only /dev/ptmx, on every POSIX system with pseudo-terminals, makes
    // "ptmx" a terminal of the simulator's own.
    int cause = -1, detail = 0;
    EXPECT_EQ(serial_open_checked(&sw_, "ptmx", 115200, &cause, &detail), 0);
    EXPECT_EQ(cause, PORT_OWN_TERMINAL);
}

TEST_F(SerialPort, OpenRefusesWhatIsNoTerminal)
{
    const std::string file = dir_.path() + "/panel.ini";
    write_file(file, "[serial]\nport_0 = ttyACM0\n");
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    const std::string long_bare(79, 'q');
    const std::string long_path = "/tmp/" + std::string(74, 'q');

    for (const std::string& name :
         {file, std::string("ttyVORKEL_MISSING"), std::string("/dev/ttyVORKEL_MISSING"),
          dir_.path(), long_bare, long_path}) {
        SCOPED_TRACE(name);
        sw_.serial_handle = HANDLE_NULL;
        EXPECT_EQ(serial_open(&sw_, name.c_str(), 115200), 0);
        EXPECT_EQ(sw_.serial_handle, HANDLE_NONE);
    }
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(read_file(file), "[serial]\nport_0 = ttyACM0\n");
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    EXPECT_FALSE(file_exists(LOG_FILE_PATH));
}

TEST_F(SerialPort, CloseOfNoneNullAndUnnamedSlots)
{
    const int stdin_flags = fcntl(0, F_GETFD);
    const struct {
        os_handle handle;
        const char* name;
        std::vector<std::string> lines;
    } cases[] = {
        {HANDLE_NONE, "ttyS1", {}},
        {HANDLE_NULL, "", {}},
        {HANDLE_NONE, "", {}},
        // A fixed text.
        {HANDLE_NULL, "ttyS1", {"CloseHandle(sws->serial_handle): " + std::to_string(EBADF)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remove(LOG_FILE_PATH);
        sw_.serial_handle = c.handle;
        strcpy(sw_.name, c.name);
        serial_close(&sw_, sw_.name);
        EXPECT_EQ(sw_.serial_handle, HANDLE_NONE);
        if (c.lines.empty())
            EXPECT_FALSE(file_exists(LOG_FILE_PATH));
        else
            EXPECT_EQ(log_messages(), c.lines);
    }
    EXPECT_EQ(fcntl(0, F_GETFD), stdin_flags);  // the null handle never reached descriptor 0
}

// The worker's read beside its port ends by its time (one with no end is
// bounded all the same), at a byte, or at a wake, and reads nothing but what
// came; an unplugged panel's read fails and marks the port lost.
TEST_F(SerialPort, AWaitReadEndsByItsTimeAByteAWakeOrAFailure)
{
    pty_panel panel;
    ASSERT_TRUE(panel.ok());
    ASSERT_EQ(serial_open(&sw_, panel.slave_path().c_str(), 115200), 1);
    sw_.wake = wake_create();
    ASSERT_NE(sw_.wake, HANDLE_NONE);
    char c = 0;
    int n = -1;
    // Whether the read until `until` returned; a read that hangs is woken
    // after the deadline, so the test fails rather than hangs.
    const auto read_returns = [&](worker_time until) {
        return returns_within([&] { n = serial_wait_read(&sw_, &c, 1, until); }, 10000,
                              [&] { worker_wake(&sw_); });
    };
    const auto now = worker_clock::now();
    for (const worker_time until : {now + std::chrono::milliseconds(50), now, NEVER}) {
        EXPECT_TRUE(read_returns(until));
        EXPECT_EQ(n, 0);  // idle line
    }
    worker_wake(&sw_);
    EXPECT_TRUE(read_returns(NEVER));
    EXPECT_EQ(n, 0);
    int woken = -1;  // the read took the wake
    EXPECT_EQ(port_wait_read(sw_.serial_handle, sw_.wake, &c, 1, 0, &woken), 0);
    EXPECT_EQ(woken, 0);
    EXPECT_EQ(sw_.port_error, 0);

    panel.send("!");
    EXPECT_TRUE(wait_until([&] {
        return serial_wait_read(&sw_, &c, 1, worker_clock::now() + std::chrono::milliseconds(100)) == 1;
    }));
    EXPECT_EQ(c, '!');

    panel.unplug();
    EXPECT_TRUE(read_returns(NEVER));
    EXPECT_EQ(n, 0);
    EXPECT_NE(sw_.port_error, 0);  // lost
    serial_write(&sw_, "{LED}", 5);  // dropped, without waiting
}

// The mailbox wakes a worker that said it sleeps when what it sleeps for
// comes, once, at the box_wake that follows the hand-in, and leaves alone a
// worker that looks by itself: a stream of changes costs no wake-ups.
TEST_F(SerialPort, MailboxWakesASleepingWorkerForWhatItWaitsFor)
{
    pty_panel panel;
    ASSERT_TRUE(panel.ok());
    ASSERT_EQ(serial_open(&sw_, panel.slave_path().c_str(), 115200), 1);
    sw_.wake = wake_create();
    ASSERT_NE(sw_.wake, HANDLE_NONE);
    // Whether the worker's wait beside its port was woken; it does not wait.
    const auto woken = [&] {
        char byte;
        int signalled = 0;
        EXPECT_EQ(port_wait_read(sw_.serial_handle, sw_.wake, &byte, 1, 0, &signalled), 0);
        return signalled == 1;
    };
    const std::string display(DISPLAY_PAYLOAD, '8'), lamps(LAMPS, '1');
    const struct {
        const char* what;
        bool sleeps;
        bool live_before;
        void (*hand_in)(serial_worker* sw, const char* display, const char* lamps);
        bool woken;
    } cases[] = {
        {"a change", true, true,
         [](serial_worker* sw, const char* d, const char* l) { put(sw, d, l, FRAME_DISPLAY); },
         true},
        {"new payloads that change nothing", true, true,
         [](serial_worker* sw, const char* d, const char* l) { put(sw, d, l, 0); }, false},
        {"a change to a worker that looks by itself", false, true,
         [](serial_worker* sw, const char* d, const char* l) { put(sw, d, l, FRAME_LAMPS); },
         false},
        {"payloads going live", true, false,
         [](serial_worker* sw, const char*, const char*) { box_set_live(sw, true); }, true},
        {"an ask for switches after a load", true, true,
         [](serial_worker* sw, const char*, const char*) { box_ask_switches(sw); }, true},
        {"payloads live already", true, true,
         [](serial_worker* sw, const char*, const char*) { box_set_live(sw, true); }, false},
        {"payloads no longer live", true, true,
         [](serial_worker* sw, const char*, const char*) { box_set_live(sw, false); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sw_.box.changed.store(0);
        sw_.box.switches_asked.store(false);
        sw_.box.live.store(c.live_before);
        if (c.sleeps) {
            ASSERT_TRUE(box_sleep(&sw_, true, !c.live_before));
        }
        c.hand_in(&sw_, display.data(), lamps.data());
        EXPECT_FALSE(woken());  // not while the frame hands in
        box_wake(&sw_);
        EXPECT_EQ(woken(), c.woken);
        if (c.woken) {
            // Woken once: the next change finds it awake.
            put(&sw_, display.data(), lamps.data(), FRAME_DISPLAY | FRAME_LAMPS);
            box_wake(&sw_);
            EXPECT_FALSE(woken());
        }
        box_awake(&sw_);
    }
    // An ask the worker has not taken yet keeps it from sleeping.
    box_ask_switches(&sw_);
    EXPECT_FALSE(box_sleep(&sw_, false, false));
    box_awake(&sw_);
}

// The frame's poll hands in every panel's payloads, then wakes the workers
// that sleep, and only those whose panel's payloads changed.
TEST_F(SerialPort, ThePollWakesASleepingWorkerWhosePanelChanged)
{
    pty_panel panel;
    ASSERT_TRUE(panel.ok());
    memsim::add_int("sim/x", 1);
    load_text(
        "[device]\nport = 1\n[Key1]\nmode = datarefPoll\ndataref = sim/x\ndevadr = 0\n"
        "pos = 0\nlen = 3\n");
    reload_datarefs(the_core().sim, &cfg().table, &the_core().fixed);
    serial_worker& sw = the_core().workers.slots[1];
    ASSERT_EQ(serial_open(&sw, panel.slave_path().c_str(), 115200), 1);
    sw.wake = wake_create();
    ASSERT_NE(sw.wake, HANDLE_NONE);
    const auto woken = [&] {
        char byte;
        int signalled = 0;
        EXPECT_EQ(port_wait_read(sw.serial_handle, sw.wake, &byte, 1, 0, &signalled), 0);
        return signalled == 1;
    };
    core_poll(&the_core());  // the new table's first poll
    ASSERT_FALSE(woken());   // it did not sleep
    struct step {
        const char* what;
        int32_t value;
        bool woken;
    };
    for (const step& t : {step{"the value stays", 1, false}, step{"it changes", 2, true},
                          step{"it stays again", 2, false}}) {
        SCOPED_TRACE(t.what);
        sw.box.changed.store(0);
        sw.box.switches_asked.store(false);  // the load's ask, which a worker would take
        ASSERT_TRUE(box_sleep(&sw, true, false));
        memsim::set_int("sim/x", t.value);
        core_poll(&the_core());
        EXPECT_EQ(woken(), t.woken);
        box_awake(&sw);
    }
    port_close(sw.serial_handle);
    sw.serial_handle = HANDLE_NONE;
    wake_close(sw.wake);
    sw.wake = HANDLE_NONE;
}

// A worker about to sleep first looks at the mailbox once more: what came
// since it last looked would wake nobody, so it must not wait.
TEST_F(SerialPort, WorkerAboutToSleepSeesWhatCameJustBefore)
{
    const struct {
        const char* what;
        int32_t changed;
        bool live;
        bool for_changes, for_live;
        bool sleeps;
    } cases[] = {
        {"nothing came", 0, false, true, true, true},
        {"a change came", FRAME_LAMPS, false, true, false, false},
        {"the payloads went live", 0, true, false, true, false},
        // A change that waits for its spacing is the worker's own to look at
        // by then: it still sleeps for the payloads to go live.
        {"a change, while it sleeps for live payloads only", FRAME_DISPLAY, false, false, true,
         true},
        {"live payloads, while it sleeps for changes only", 0, true, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sw_.box.changed.store(c.changed);
        sw_.box.live.store(c.live);
        EXPECT_EQ(box_sleep(&sw_, c.for_changes, c.for_live), c.sleeps);
        EXPECT_TRUE(sw_.box.sleeping.load());
        box_awake(&sw_);
        EXPECT_FALSE(sw_.box.sleeping.load());
    }
}

// Workers started and stopped as the plug-in does it, over pseudo-terminals.
class Workers : public SerialPort {
protected:
    void SetUp() override
    {
        SerialPort::SetUp();
        ring_create(&the_core().ring);
        ring_on(&the_core().ring);
    }
    void TearDown() override
    {
        serial_stop();
        ring_off(&the_core().ring);
        SerialPort::TearDown();
    }
    static void configure(const std::string& body)
    {
        write_file(std::string(COMMON_CONFIG_FOLDER) + "vorkel.ini", "[mode]\nlog = on\n" + body);
    }
    static bool started(int slot, const std::string& name)
    {
        return wait_until([&] {
            return logged("Thread for serial port " + std::to_string(slot) + "/" + name +
                          " started");
        });
    }
};

TEST_F(Workers, KeyFramesReachTheRingAndFramesThePanel)
{
    pty_panel panel;
    ASSERT_TRUE(panel.ok());
    const std::string name = panel.slave_path();
    configure(
        "[serial]\nport_2 = " + name +
        "\n[device]\nport = 2\n"
        "[LED0]\nmode = datarefPoll\ndataref = sim/x\ndevadr = 15\npos = 0\nlen = 3\n"
        "[LED1]\nmode = datarefPoll\ndataref = sim/y\npos = 63\n");  // code 5: the sixth LED line
    the_core().slots[0] = 42;
    the_core().slots[5] = 1;
    start_serial();
    ASSERT_TRUE(started(2, name));

    panel.send("{812}");
    int32_t code = 0;
    ASSERT_TRUE(wait_until([&] { return take_event(&code) == 1; }));
    EXPECT_EQ(code, 0x8212);  // slot 2, whatever the device is called

    panel.send("!!");  // two refresh requests: one update each, display first
    // The frames' heads and the stop's lines are fixed texts.
    EXPECT_EQ(panel.receive(DISPLAY_FRAME_SIZE),
              "{7SG"
              " 42" +
                  std::string(125, ' ') + "}");
    EXPECT_EQ(panel.receive(LAMP_FRAME_SIZE), "{LED" + std::string(63, ' ') + "1}");

    remove(LOG_FILE_PATH);
    serial_stop();
    EXPECT_EQ(log_messages(),
              (std::vector<std::string>{
                  "serial_stop():",
                  "Thread for serial port " + name + " stopped",
                  "CloseHandle(sws->serial_thread_handle): " + name + " is successful",
                  "CloseHandle(sws->serial_handle): " + name + " is successful",
                  "serial_stop(): the serial handles closed",
                  "serial_stop(): the serials closed",
              }));
    EXPECT_EQ(sws[2].serial_handle, HANDLE_NONE);
    EXPECT_EQ(sws[2].serial_thread_handle, HANDLE_NONE);
}

TEST_F(Workers, UnpluggedPanelKeepsTheIdlePace)
{
    pty_panel panel;
    ASSERT_TRUE(panel.ok());
    configure("[serial]\nport_0 = " + panel.slave_path() + "\n");
    const auto start = clock_type::now();
    start_serial();
    ASSERT_TRUE(started(0, panel.slave_path()));
    panel.unplug();
    // Give a spinning worker the chance to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    serial_stop();

    // Every pass takes 100 ms, an update every 20 passes: a spinning loop
    // would have sent thousands.
    EXPECT_LE(sws[0].update_toggle, ms_since(start) / 2000 + 2);
    EXPECT_TRUE(logged("Thread for serial port " + panel.slave_path() + " stopped"));
}

TEST_F(Workers, StalledPanelDoesNotHoldUpTheStop)
{
    pty_panel panel;
    ASSERT_TRUE(panel.ok());
    configure("[serial]\nport_0 = " + panel.slave_path() + "\n");
    start_serial();
    ASSERT_TRUE(started(0, panel.slave_path()));

    // The panel reads nothing more: fill the line until it takes no byte.
    const int filler = open(panel.slave_path().c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    ASSERT_GE(filler, 0);
    // The line moves bytes on to the panel's side behind the writer, so fill
    // it until it stays full.
    const std::string junk(4096, 'x');
    struct pollfd room = {filler, POLLOUT, 0};
    do {
        for (size_t size = junk.size(); size > 0; size /= 2)
            while (write(filler, junk.data(), size) > 0) {
            }
    } while (poll(&room, 1, 200) > 0);
    // Once the worker has read the request it is writing a frame that the
    // line cannot take.
    panel.send("!");
    EXPECT_TRUE(wait_until([&] {
        int pending = -1;
        return ioctl(filler, FIONREAD, &pending) == 0 && pending == 0;
    }));
    close(filler);

    auto stop = std::async(std::launch::async, [] { serial_stop(); });
    const bool ended = stop.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended)  // release the worker so the test can end
        while (panel.receive(1 << 16, 1000).size() > 0) {
        }
    stop.get();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(logged("Thread for serial port " + panel.slave_path() + " stopped"));
}

TEST_F(Workers, WorkerKeepsThePortItWasStartedWithWhenAReloadComesFirst)
{
    pty_panel started_with, reloaded;
    ASSERT_TRUE(started_with.ok());
    ASSERT_TRUE(reloaded.ok());
    configure("[serial]\nport_0 = " + started_with.slave_path() + "\n");
    ASSERT_EQ(load_config(&cfg(), COMMON_CONFIG_FOLDER), 1);
    start_workers(&the_core().workers, cfg().port_names, cfg().port_lines);
    // A reload names another port for the slot at once, before the new thread runs.
    snprintf(cfg().port_names[0], PORT_NAME_SIZE, "%s", reloaded.slave_path().c_str());
    EXPECT_TRUE(started(0, started_with.slave_path()));
    EXPECT_EQ(started_with.receive(DISPLAY_FRAME_SIZE).size(), size_t{DISPLAY_FRAME_SIZE});
    serial_stop();
    EXPECT_FALSE(logged("Thread for serial port 0/" + reloaded.slave_path() + " started"));
}

TEST_F(Workers, StartAndStopWithoutPorts)
{
    configure("");
    start_serial();
    serial_stop();
    // Fixed texts.
    EXPECT_EQ(log_messages(), (std::vector<std::string>{
                                  "USB CDC I/O Hub for X-Plane rev.0.6.0",
                                  "serial_stop():",
                                  "serial_stop(): the serial handles closed",
                                  "serial_stop(): the serials closed",
                              }));
}

TEST_F(Workers, MissingDeviceKeepsItsWorkerTrying)
{
    configure("[serial]\nport_3 = ttyVORKEL_MISSING\n");
    start_serial();
    ASSERT_TRUE(wait_until([] {
        return sim_log_count("port 3: cannot open /dev/ttyVORKEL_MISSING: no such device") == 1;
    }));
    serial_stop();
    // The worker never had its port: no thread lines, no port line. The
    // plug-in's own lines are fixed texts.
    EXPECT_EQ(log_messages(),
              (std::vector<std::string>{
                  "USB CDC I/O Hub for X-Plane rev.0.6.0",
                  "vorkel: port 3: cannot open /dev/ttyVORKEL_MISSING: no such device (trying "
                  "again every second)",
                  "serial_stop():",
                  "CloseHandle(sws->serial_thread_handle): ttyVORKEL_MISSING is successful",
                  "serial_stop(): the serial handles closed",
                  "serial_stop(): the serials closed",
              }));
    EXPECT_EQ(sws[3].serial_handle, HANDLE_NONE);
    EXPECT_EQ(sws[3].serial_thread_handle, HANDLE_NONE);
}

TEST_F(Workers, SlotNamedAfterStartHoldsNullHandles)
{
    configure("");
    start_serial();
    load_text("[serial]\nport_4 = ttyVORKEL_MISSING\n");  // an aircraft's file, say
    remove(LOG_FILE_PATH);
    serial_stop();
    const std::string error = std::to_string(EBADF);
    // Fixed texts.
    EXPECT_EQ(log_messages(), (std::vector<std::string>{
                                  "serial_stop():",
                                  "CloseHandle(sws->serial_thread_handle): " + error,
                                  "CloseHandle(sws->serial_handle): " + error,
                                  "serial_stop(): the serial handles closed",
                                  "serial_stop(): the serials closed",
                              }));
    EXPECT_EQ(sws[4].serial_handle, HANDLE_NONE);
    EXPECT_EQ(sws[4].serial_thread_handle, HANDLE_NONE);

    remove(LOG_FILE_PATH);
    serial_stop();  // nothing left to wait for or close
    EXPECT_EQ(log_messages().size(), 3u);

    configure("[serial]\nport_4 = ttyVORKEL_MISSING\n");
    start_serial();
    EXPECT_NE(sws[4].serial_thread_handle, HANDLE_NONE);
    EXPECT_NE(sws[4].serial_thread_handle, HANDLE_NULL);
}

// A worker the system cannot start is told in the simulator's log and shown
// as a port that cannot be opened, not as closed; the stop has nothing of it
// to wait for or close, and the next start serves the port.
TEST_F(Workers, AWorkerThatCannotStartIsTold)
{
    pty_panel panel;
    ASSERT_TRUE(panel.ok());
    configure("[serial]\nport_3 = " + panel.slave_path() + "\n");
    // Threads that end at once but keep their handles until closed take
    // every thread the port layer can hold.
    std::vector<os_handle> taken;
    os_handle h = HANDLE_NULL;
    while (taken.size() < 4096) {
        h = thread_start([](void*) { return 0; }, nullptr);
        if (h == HANDLE_NONE || h == HANDLE_NULL) break;
        taken.push_back(h);
    }
    EXPECT_EQ(h, HANDLE_NONE);  // the one "no handle" of every call that makes one
    const int error = last_error();
    start_serial();
    for (os_handle t : taken) {
        thread_wait(t);
        thread_close(t);
    }
    EXPECT_EQ(sws[3].serial_thread_handle, HANDLE_NONE);
    EXPECT_EQ(sws[3].state.load(), PORT_STATE_FAILED);
    EXPECT_EQ(
        sim_log_count("vorkel: port 3: " + panel.slave_path() +
                      " is not served: its worker could not be started, error " +
                      std::to_string(error) + " (disable and enable the plug-in to try again)\n"),
        1);

    remove(LOG_FILE_PATH);
    serial_stop();
    EXPECT_EQ(log_messages(), (std::vector<std::string>{
                                  "serial_stop():",
                                  "serial_stop(): the serial handles closed",
                                  "serial_stop(): the serials closed",
                              }));
    EXPECT_EQ(sws[3].state.load(), PORT_STATE_NONE);

    start_serial();
    EXPECT_TRUE(started(3, panel.slave_path()));
}

TEST_F(Workers, WorkerWhoseNameWasEmptiedIsStillStopped)
{
    pty_panel panel;
    ASSERT_TRUE(panel.ok());
    configure("[serial]\nport_1 = " + panel.slave_path() + "\n");
    start_serial();
    ASSERT_TRUE(started(1, panel.slave_path()));
    load_text("[mode]\nlog = on\n[serial]\nport_1 =\n");
    serial_stop();

    EXPECT_TRUE(logged("Thread for serial port " + panel.slave_path() + " stopped"));
    EXPECT_EQ(sws[1].serial_thread_handle, HANDLE_NONE);
    EXPECT_EQ(sws[1].serial_handle, HANDLE_NONE);
    // The port was closed: the panel side sees the line hang up.
    struct pollfd p = {panel.master(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_NE(p.revents & POLLHUP, 0);
}

// Panels that come and go: the configuration names a link, as
// /dev/serial/by-id/... names are, and the test points it at a new line.
class HotPlug : public Workers {
protected:
    // Points the link at `target` in one step, as udev does.
    void point_link(const std::string& target)
    {
        const std::string fresh = link_ + ".new";
        unlink(fresh.c_str());
        ASSERT_EQ(symlink(target.c_str(), fresh.c_str()), 0);
        ASSERT_EQ(rename(fresh.c_str(), link_.c_str()), 0);
    }
    // The frames the panel receives at once when its port opens.
    static void expect_both_frames(pty_panel* panel)
    {
        EXPECT_EQ(panel->receive(DISPLAY_FRAME_SIZE).substr(0, 4), "{7SG");
        EXPECT_EQ(panel->receive(LAMP_FRAME_SIZE).substr(0, 4), "{LED");
    }
    static void expect_key_of_port(pty_panel* panel, int32_t expected)
    {
        panel->send("{812}");
        int32_t code = 0;
        ASSERT_TRUE(wait_until([&] { return take_event(&code) == 1; }));
        EXPECT_EQ(code, expected);
    }
    const std::string link_ = dir_.path() + "/by-id-panel";
};

TEST_F(HotPlug, LostPanelIsReopenedWhereItsLinkNowPoints)
{
    pty_panel first;
    ASSERT_TRUE(first.ok());
    point_link(first.slave_path());
    configure("[serial]\nport_1 = " + link_ + "\n");
    start_serial();
    ASSERT_TRUE(started(1, link_));

    first.unplug();
    ASSERT_TRUE(wait_until([&] { return sim_log_count("port 1: lost " + link_ + ": ") == 1; }));
    // The ring tells the frame callback of the loss, so that it ends what the
    // panel held.
    int32_t loss = 0;
    ASSERT_TRUE(wait_until([&] { return take_event(&loss) == 1; }));
    EXPECT_EQ(loss, PORT_LOST_EVENT | 0x100);
    pty_panel second;
    ASSERT_TRUE(second.ok());
    point_link(second.slave_path());
    expect_both_frames(&second);
    expect_key_of_port(&second, 0x8112);
    EXPECT_EQ(sim_log_count("port 1: " + link_ + " is back"), 1);
    EXPECT_EQ(sim_log_count("port 1: lost"), 1);
    EXPECT_EQ(sim_log_count("cannot open"), 0);  // a lost device that is gone is no news
}

TEST_F(HotPlug, LineThatFailsAsSoonAsItOpensIsLostOnce)
{
    pty_panel panel;
    ASSERT_TRUE(panel.ok());
    point_link(panel.slave_path());
    configure("[serial]\nport_1 = " + link_ + "\n");
    start_serial();
    ASSERT_TRUE(started(1, link_));

    // The line is hung up again and again, each time well within one pass of
    // the worker: every reopen fails at once. Each reopen sends a display
    // frame at once, which counts the reopens.
    int displays = 0;
    std::string seen;
    const bool reopened = wait_until([&] {
        const int fd = open(panel.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return false;
        const bool refused = ioctl(fd, TIOCVHANGUP) != 0;
        close(fd);
        if (refused) return true;
        seen += panel.receive(1 << 16, 20);
        for (size_t at; (at = seen.find("{7SG")) != std::string::npos; seen.erase(0, at + 4))
            ++displays;
        return displays >= 3;  // two reopens at least, besides a first periodic frame
    });
    if (displays < 3) GTEST_SKIP() << "this system does not let the test hang up a line";
    EXPECT_TRUE(reopened);
    EXPECT_EQ(sim_log_count("port 1: lost"), 1) << sim_log();
    EXPECT_EQ(sim_log_count("is back"), 0);
    // Left alone, the line serves again and is back, once.
    EXPECT_TRUE(wait_until([&] { return sim_log_count("port 1: " + link_ + " is back") == 1; }));
    EXPECT_EQ(sim_log_count("port 1: lost"), 1);
}

TEST_F(HotPlug, PanelThatAppearsAfterTheStartIsOpened)
{
    configure("[serial]\nport_2 = " + link_ + "\n");
    start_serial();
    ASSERT_TRUE(wait_until(
        [&] { return sim_log_count("port 2: cannot open " + link_ + ": no such device") == 1; }));
    pty_panel panel;
    ASSERT_TRUE(panel.ok());
    point_link(panel.slave_path());
    expect_both_frames(&panel);
    expect_key_of_port(&panel, 0x8212);
    EXPECT_EQ(sim_log_count("port 2: " + link_ + " is open now"), 1);
    EXPECT_TRUE(logged("Thread for serial port 2/" + link_ + " started"));
}

TEST_F(HotPlug, EachCauseIsReportedOnceNotOncePerTry)
{
    // A file that opens but is no serial device: every try opens it, which
    // lets the test count the tries.
    const std::string file = dir_.path() + "/not-a-port";
    write_file(file, "");
    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, file.c_str(), IN_OPEN), 0);
    configure("[serial]\nport_0 = " + file + "\n");
    start_serial();
    int tries = 0;
    EXPECT_TRUE(wait_until([&] {
        struct inotify_event events[8];
        const ssize_t n = read(watch, events, sizeof events);
        if (n > 0) tries += static_cast<int>(static_cast<size_t>(n) / sizeof(struct inotify_event));
        return tries >= 3;
    }));
    close(watch);
    EXPECT_EQ(sim_log_count("port 0: cannot open " + file + ": not a serial device"), 1);
}

TEST_F(HotPlug, TwoSlotsNamingOnePortLeaveItToTheEarlier)
{
    pty_panel panel;
    ASSERT_TRUE(panel.ok());
    point_link(panel.slave_path());
    for (const std::string& second_name : {panel.slave_path(), link_}) {
        SCOPED_TRACE(second_name);
        configure("[serial]\nport_1 = " + panel.slave_path() + "\nport_4 = " + second_name + "\n");
        start_serial();
        ASSERT_TRUE(wait_until([&] {
            return sim_log_count("port 4: " + second_name + " is the port of port 1 already") == 1;
        }));
        ASSERT_TRUE(started(1, panel.slave_path()));
        // Every key frame reaches the earlier slot's worker, whole.
        for (int i = 0; i < 5; ++i) expect_key_of_port(&panel, 0x8112);
        EXPECT_EQ(sws[4].serial_handle, HANDLE_NONE);
        serial_stop();
        EXPECT_FALSE(logged("Thread for serial port 4/" + second_name + " started"));
        memsim::reset();
        remove(LOG_FILE_PATH);
    }
}

// After a replug the device node appears before the by-id link: the later
// slot, which names the node, opens it first; once the link is there the
// earlier slot, which names the link, takes its panel back.
TEST_F(HotPlug, TheEarlierSlotTakesItsPanelBackWhicheverNameAppearsFirst)
{
    pty_panel panel;
    ASSERT_TRUE(panel.ok());
    unlink(link_.c_str());
    configure("[serial]\nport_1 = " + link_ + "\nport_4 = " + panel.slave_path() + "\n");
    start_serial();
    ASSERT_TRUE(started(4, panel.slave_path()));
    expect_key_of_port(&panel, 0x8412);

    point_link(panel.slave_path());
    ASSERT_TRUE(started(1, link_));
    EXPECT_EQ(sim_log_count("port 4: " + panel.slave_path() + " is the port of port 1 already"), 1);
    EXPECT_EQ(sim_log_count("busy"), 0);
    // The slot that left it put its loss into the ring, after its last key.
    int32_t code = 0;
    ASSERT_TRUE(wait_until([&] { return take_event(&code) == 1; }));
    EXPECT_EQ(code, PORT_LOST_EVENT | 0x400);
    for (int i = 0; i < 5; ++i) expect_key_of_port(&panel, 0x8112);
}

TEST_F(SerialPort, CloseGivesTheLineBackItsSettings)
{
    pty_panel panel;
    ASSERT_TRUE(panel.ok());
    struct termios before;
    ASSERT_EQ(tcgetattr(panel.master(), &before), 0);
    before.c_lflag |= ICANON | ECHO;  // what another program might have left
    cfsetispeed(&before, B9600);
    cfsetospeed(&before, B9600);
    ASSERT_EQ(tcsetattr(panel.master(), TCSANOW, &before), 0);

    ASSERT_EQ(serial_open(&sw_, panel.slave_path().c_str(), 115200), 1);
    struct termios open_tio;
    ASSERT_EQ(tcgetattr(panel.master(), &open_tio), 0);
    EXPECT_EQ(open_tio.c_lflag & (ICANON | ECHO), 0u);
    strcpy(sw_.name, panel.slave_path().c_str());
    serial_close(&sw_, sw_.name);

    struct termios after;
    ASSERT_EQ(tcgetattr(panel.master(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
}

TEST_F(SerialPort, PortTheUserMayNotOpenIsSaidToBeDenied)
{
    pty_panel panel;
    ASSERT_TRUE(panel.ok());
    // No one but root may open it; the test opens it as someone else (root
    // passes every permission check, so a root test drops to "nobody").
    ASSERT_EQ(chmod(panel.slave_path().c_str(), 0), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        serial_worker sw{};
        int cause = -1, detail = 0;
        const int opened =
            serial_open_checked(&sw, panel.slave_path().c_str(), 115200, &cause, &detail);
        _exit(opened ? 101 : cause);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), PORT_DENIED);

    sw_.port = 5;
    snprintf(sw_.name, sizeof sw_.name, "%s", panel.slave_path().c_str());
    serial_report(&sw_, PORT_DENIED, EACCES);
    EXPECT_EQ(sim_log_count("vorkel: port 5: cannot open " + panel.slave_path() +
                            ": permission denied (on Linux the user must be in the dialout group"),
              1);
}

TEST_F(SerialPort, LineAnotherProgramHoldsIsBusy)
{
    pty_panel panel;
    ASSERT_TRUE(panel.ok());
    // Another program, say a second simulator, holds the line: a child process.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const os_handle held = port_open(panel.slave_path().c_str());
        const char ok = held != HANDLE_NONE ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    int cause = -1, detail = 0;
    EXPECT_EQ(serial_open_checked(&sw_, panel.slave_path().c_str(), 115200, &cause, &detail), 0);
    EXPECT_EQ(cause, PORT_BUSY);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    // Once the other program is gone the line opens.
    EXPECT_EQ(serial_open_checked(&sw_, panel.slave_path().c_str(), 115200, &cause, &detail), 1);
}

TEST(PortNames, SameDeviceUnderItsNames)
{
    scoped_workdir dir;
    pty_panel a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    const std::string link = dir.path() + "/link";
    ASSERT_EQ(symlink(a.slave_path().c_str(), link.c_str()), 0);
    const struct {
        std::string x, y;
        int same;
    } cases[] = {
        {a.slave_path(), a.slave_path(), 1},
        {a.slave_path(), link, 1},
        {"ptmx", "/dev/ptmx", 1},
        {a.slave_path(), b.slave_path(), 0},
        {link, b.slave_path(), 0},
        {"ttyVORKEL_MISSING", "ttyVORKEL_OTHER", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x + " " + c.y);
        EXPECT_EQ(port_same(c.x.c_str(), c.y.c_str()), c.same);
        EXPECT_EQ(port_same(c.y.c_str(), c.x.c_str()), c.same);
    }
}

}  // namespace
