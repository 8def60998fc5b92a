// The Windows plug-in binary, win.xpl, loaded with LoadLibraryW by a program
// that has memsim loaded as XPLM_64.dll, as the simulator has its own, and
// talking to panels on COM ports that wine_panels plays.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "frames.h"
#include "log_text.h"
#include "memsim.h"
#include "panel_host.h"
#include "plugin_host.h"
#include "run_program.h"
#include "wait.h"

namespace {

// Lengths in bytes of the two frames a panel receives; frame_reader::next() and the reconnect
// tests tell them apart by size alone.
constexpr size_t DISPLAY = 133, LAMPS = 69;
const char* const servos = "sim/autopilot/servos_toggle";

// The plug-in under test: the archive's when VORKEL_PLUGIN_PATH names it,
// else the build's.
std::string plugin_path()
{
    // A variable that is set but empty counts as not given. The quoted name is the environment
    // variable, the bare one a path compiled in.
    const char* given = getenv("VORKEL_PLUGIN_PATH");
    return windows_path(given != nullptr && given[0] != '\0' ? given : VORKEL_PLUGIN_PATH);
}

// UTF-8 to UTF-16. UTF-16 never needs more units than UTF-8 needs bytes, so size + 1 has room for
// the text and its NUL. With -1 as the length, the result counts that NUL, hence n - 1; a failure
// returns 0 and gives an empty string.
std::wstring wide(const std::string& utf8)
{
    std::wstring out(utf8.size() + 1, L'\0');
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &out[0], static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return out;
}

// The way back: a UTF-16 unit becomes at most three bytes of UTF-8, so four for each is room
// enough.
std::string utf8_of(const std::wstring& text)
{
    std::string out(text.size() * 4 + 1, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0],
                                      static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return out;
}

// The working folder, in UTF-8.
std::string here()
{
    wchar_t folder[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, folder);
    return utf8_of(folder);
}

// Writes `text` to the file at the UTF-8 path `path`, making its folder.
bool write_at(const std::string& path, const std::string& text)
{
    // The path must hold a backslash, and only its last folder is made, so the parents must exist.
    // The result is ignored because the folder may be there already; if it could not be made,
    // opening the file fails.
    const size_t cut = path.find_last_of('\\');
    CreateDirectoryW(wide(path.substr(0, cut)).c_str(), nullptr);
    FILE* file = _wfopen(wide(path).c_str(), L"wb");
    if (file == nullptr) return false;
    fputs(text.c_str(), file);
    // Closing writes out what is still buffered, so its result belongs to the answer.
    return fclose(file) == 0;
}

int sim_log_count(const std::string& text)
{
    return static_cast<int>(occurrences(memsim::debug_log(), text));
}

// Flight loops at the simulator's pace of 60 a second until `done` holds.
bool fly_until(const std::function<bool()>& done, int deadline_ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    // Each wake-up time is counted from the one before, not from the present, so a slow loop is
    // followed by shorter sleeps and the average pace holds.
    auto next = std::chrono::steady_clock::now();
    // The condition is asked before each loop: one that holds already costs no flight loop, and
    // one that reads frames reads them once per loop.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        memsim::run_flight_loop(1.0f / 60);
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
    }
    return true;
}

// The frames panel `line` receives, whole, as the plug-in's lines are read
// in the background of the flight loops.
class frame_reader {
public:
    explicit frame_reader(int line) : line_(line) {}

    // The frames that came since the last call.
    std::vector<std::string> take()
    {
        // Waits at most 5 ms, to leave most of a 16.7 ms flight loop free. What is left in
        // pending_ stays for the next call, so a frame split between two reads can still be
        // completed.
        pending_ += panel_host::recv(line_, 4096, 5);
        return take_frames(&pending_);
    }

    // Flies until a frame of `size` bytes comes; "" when none comes in time.
    std::string next(size_t size, int deadline_ms = 10000)
    {
        std::string found;
        fly_until(
            [&] {
                // The first frame of the size wins. Frames of another size, and later ones of the
                // same read, are gone afterwards, since take() has already removed them: a test
                // that needs both sizes must look at take() itself or ask again.
                for (const std::string& f : take())
                    if (f.size() == size && found.empty()) found = f;
                return !found.empty();
            },
            deadline_ms);
        return found;
    }

private:
    int line_;
    std::string pending_;
};

// Each test gets a reset memsim, one panel on COM101 and the plug-in loaded but not started. A
// test writes its configuration first and then calls start_and_enable(). The two flags record how
// far it got, so TearDown makes only the calls still owed, also after a failed assertion.
class PluginWin32 : public ::testing::Test {
protected:
    static constexpr int LINE = 101;  // the panel on port 0

    void SetUp() override
    {
        // A failure here skips the test's body, but TearDown still runs, with both flags false.
        ASSERT_TRUE(panel_host::connect());
        memsim::reset();
        // These names must exist before the plug-in starts: it looks up the configured ones as it
        // loads, and several tests expect "every name found".
        memsim::add_command(servos);
        memsim::add_command("sim/instruments/panel_bright_up");
        memsim::add_command("sim/instruments/panel_bright_down");
        memsim::add_float("sim/autopilot/heading", 90.0f);
        memsim::add_float("sim/autopilot/altitude", 0.0f);
        memsim::add_int("sim/annunciators", 0);
        ASSERT_TRUE(panel_host::plug(LINE));
        std::string error;
        ASSERT_TRUE(plugin_load(plugin_path(), &plugin_, &error)) << error;
    }
    void TearDown() override
    {
        if (enabled_) plugin_.disable();
        if (started_) plugin_.stop();
        // Only after disable and stop, which end the workers and unregister the callback: neither
        // may run code of a library that is gone.
        plugin_unload(&plugin_);
        for (int line : plugged_) panel_host::unplug(line);
        panel_host::unplug(LINE);
        EXPECT_EQ(memsim::foreign_thread_calls(), 0);  // workers never call the simulator
    }

    // The common vorkel.ini: logging on, the panel of COM101 on port 0, and the body.
    static void write_config(const std::string& body)
    {
        // The body follows straight after port_0, still inside [serial]. It may therefore begin
        // with more ports, as "port_1 = COM102" does in one test; anything else must open a
        // section of its own.
        write_file(
            "Resources/plugins/vorkel.ini",
            "[mode]\nlog = on\n[operation]\nreload_key = 255\n[serial]\nport_0 = COM101\n" + body);
    }

    void start()
    {
        char name[256], signature[256], description[256];
        ASSERT_EQ(plugin_.start(name, signature, description), 1);
        // The plug-in's menu bears this name, and the tests find it by that.
        name_ = name;
        started_ = true;
    }

    void start_and_enable()
    {
        start();
        ASSERT_EQ(plugin_.enable(), 1);
        // Set before the wait for the first frame, so that TearDown disables the plug-in also when
        // no frame comes.
        enabled_ = true;
        // The worker's first update shows that it has opened and set up its port.
        ASSERT_EQ(panel_.next(DISPLAY).size(), DISPLAY) << read_log() << memsim::debug_log();
    }

    // Disables the plug-in; how long that took, in milliseconds.
    long long disable()
    {
        // The clock spans the disable alone. Clearing the flag keeps TearDown from disabling a
        // second time.
        const long long begin = now_ms();
        plugin_.disable();
        enabled_ = false;
        return now_ms() - begin;
    }

    // Asks for updates with "!" until a frame of `size` bytes comes.
    std::string request_frame(size_t size)
    {
        // Up to four requests with 3 seconds each, 12 seconds in all. A refresh sends both frames
        // and next() drops the one of the other size, so a test that wants both calls this twice.
        for (int i = 0; i < 4; ++i) {
            panel_host::send(LINE, "!");
            const std::string frame = panel_.next(size, 3000);
            if (!frame.empty()) return frame;
        }
        return "";
    }

    scoped_workdir dir_;
    frame_reader panel_{LINE};
    plugin_binary plugin_;
    std::string name_;
    std::vector<int> plugged_;  // other lines a test plugged in
    bool started_ = false, enabled_ = false;
};

TEST_F(PluginWin32, SessionFromStartToStop)
{
    write_config("[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n");
    start_and_enable();
    ASSERT_NE(memsim::find_menu(name_), nullptr);
    EXPECT_EQ(memsim::run_flight_loop(), -1.0f);  // registered, asking for every frame
    disable();
    // Stopped here and not in TearDown, because the last lines of the expected log come from the
    // stop.
    plugin_.stop();
    started_ = false;
    EXPECT_EQ(memsim::run_flight_loop(), 0.0f);  // unregistered

    // Fixed texts, but for the load's line: the Windows plug-in writes the
    // same lines.
    const std::vector<std::string> expected = {
        "Plugin start....",
        "XPluginEnable(): start serial",
        "reload_datarefs()",
        "Total loaded keys: 1 of 1",
        "vorkel: read Resources/plugins/vorkel.ini: 1 binding, 1 port; every name found",
        "USB CDC I/O Hub for X-Plane rev.0.6.0",
        "Thread for serial port 0/COM101 started",
        "XPluginDisable(): stop serial",
        "serial_stop():",
        "Thread for serial port COM101 stopped",
        "CloseHandle(sws->serial_thread_handle): COM101 is successful",
        "CloseHandle(sws->serial_handle): COM101 is successful",
        "serial_stop(): the serial handles closed",
        "serial_stop(): the serials closed",
        "XPluginDisable(): serial closed",
        "Plugin disabled",
        "XPluginStop(): unregister callback",
        "Mutex semaphore handle closed",
        "Plugin stopped",
    };
    // The whole log is compared in order, so a line added, lost or moved fails the test.
    EXPECT_EQ(log_messages(), expected) << read_log();
    // Of all those lines, only the load's goes to the simulator's log as well.
    EXPECT_EQ(memsim::debug_log(),
              "vorkel: read Resources/plugins/vorkel.ini: 1 binding, 1 port; every name found\n");
}

TEST_F(PluginWin32, KeysFireCommandsAndWriteDatarefs)
{
    write_config(
        "[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n"
        "[Key16]\nmode = loop\ndataref = sim/autopilot/heading\ntype = float\n"
        "min = 0\nmax = 359\nincrement = 1\n");
    start_and_enable();
    // The last two digits are the key in hex, the first is what happened to it: 801 presses Key1
    // and 401 releases it, while 110 is one step up of Key16, 0x10 being 16.
    panel_host::send(LINE, "{801}");
    // The release is sent only once the command is seen held, so that the press is checked on its
    // own.
    ASSERT_TRUE(fly_until([] { return memsim::command_held(servos); }));
    panel_host::send(LINE, "{401}");
    ASSERT_TRUE(fly_until([] { return memsim::command_end_count(servos) == 1; }));
    EXPECT_EQ(memsim::command_begin_count(servos), 1);
    panel_host::send(LINE, "{110}");
    // The heading starts at 90 in SetUp, and one step adds the increment of 1.
    EXPECT_TRUE(fly_until([] { return memsim::get_float("sim/autopilot/heading") == 91.0f; }));
}

TEST_F(PluginWin32, DisplayAndLampsShowLiveValuesAndARefreshSendsThem)
{
    write_config(
        "[IND1]\nmode = datarefPoll\ndataref = sim/autopilot/altitude\ntype = float\n"
        "devadr = 0\npos = 2\nlen = 5\nopt = 1\n"
        "[LED1]\nmode = datarefPoll\ndataref = sim/annunciators\nmask = 4\npos = 7\n");
    start_and_enable();
    // Changed only after the first display frame has come, so what the panel shows next must come
    // from live polling.
    memsim::set_float("sim/autopilot/altitude", 4250.7f);
    memsim::set_int("sim/annunciators", 6);
    plugin_.receive_message(0, XPLM_MSG_PLANE_LOADED, nullptr);
    std::string display = blank_display();
    // Device 0 has the last of sixteen groups of eight characters: 4 bytes of lead, 15 * 8 for the
    // groups before it and pos 2 give offset 126. The value 4250.7 loses its fraction and is
    // filled with a zero to the length of 5.
    display.replace(4 + 15 * 8 + 2, 5, "04250");
    std::string lamps = blank_lamps();
    // 6 has the bit of mask 4 set (6 & 4 is 4), so the lamp at pos 7 is lit, in byte 4 + 7 = 11.
    lamps[4 + 7] = '1';
    // The change is shown unasked; a refresh sends both frames again.
    bool shown = false;
    // Frames with an earlier state may come first; it is enough that one of them equals the
    // expected display.
    ASSERT_TRUE(fly_until([&] {
        for (const std::string& f : panel_.take()) shown = shown || f == display;
        return shown;
    }));
    EXPECT_EQ(request_frame(DISPLAY), display);
    EXPECT_EQ(request_frame(LAMPS), lamps);
}

TEST_F(PluginWin32, UnpluggedPanelComesBack)
{
    write_config("[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n");
    start_and_enable();
    panel_host::send(LINE, "{801}");
    ASSERT_TRUE(fly_until([] { return memsim::command_held(servos); }));

    // Unplugged with the key down: the loss ends the command.
    const long long unplugged = now_ms();
    panel_host::unplug(LINE);
    // The message names the port as \\.\COM101, the form Windows needs for port numbers above 9.
    ASSERT_TRUE(fly_until([] {
        return sim_log_count("vorkel: port 0: lost \\\\.\\COM101: ") == 1;
    })) << memsim::debug_log();
    const long long lost = now_ms();
    EXPECT_TRUE(fly_until([] { return !memsim::command_held(servos); }));
    ASSERT_TRUE(panel_host::plug(LINE));
    const long long plugged = now_ms();
    // A new reader has nothing pending, so a piece of a frame cut off by the unplugging cannot mix
    // with the first frame after it.
    frame_reader after(LINE);
    // The two frames may come in different reads, so each is remembered until both are there.
    bool display = false, lamps = false;
    ASSERT_TRUE(fly_until([&] {
        for (const std::string& f : after.take()) {
            display = display || f.size() == DISPLAY;
            lamps = lamps || f.size() == LAMPS;
        }
        return display && lamps;
    }));
    // Printed but not checked, as the times depend on the machine.
    printf("unplug noticed after %lld ms; plugged back to both frames: %lld ms\n", lost - unplugged,
           now_ms() - plugged);
    panel_host::send(LINE, "{801}{401}");
    // Two ends: the loss of the port ended the first command, this release the second.
    EXPECT_TRUE(fly_until([] { return memsim::command_end_count(servos) == 2; }));
    EXPECT_EQ(sim_log_count("vorkel: port 0: \\\\.\\COM101 is back"), 1);
    // One message for one loss, however often the port was tried meanwhile.
    EXPECT_EQ(sim_log_count("vorkel: port 0: lost"), 1);
}

TEST_F(PluginWin32, PanelThatAppearsAfterEnableIsServed)
{
    // Key1 is bound to the panel on port 1. Port 0 is served too, since start_and_enable() waits
    // for its display.
    write_config(
        "port_1 = COM102\n[device]\nport = 1\n[Key1]\nmode = command\n"
        "command = sim/autopilot/servos_toggle\n");
    start_and_enable();
    ASSERT_TRUE(fly_until([] {
        return sim_log_count("vorkel: port 1: cannot open \\\\.\\COM102: no such device") == 1;
    })) << memsim::debug_log();
    // Noted before the plugging, so that TearDown unplugs the line even if the assertion ends the
    // test.
    plugged_.push_back(102);
    ASSERT_TRUE(panel_host::plug(102));
    frame_reader late(102);
    ASSERT_FALSE(late.next(DISPLAY).empty());
    panel_host::send(102, "{801}");
    EXPECT_TRUE(fly_until([] { return memsim::command_begin_count(servos) == 1; }));
    // A port that had not been open before is "open now"; "is back" is the word for one that was
    // lost.
    EXPECT_EQ(sim_log_count("vorkel: port 1: \\\\.\\COM102 is open now"), 1);
}

TEST_F(PluginWin32, DisableWithEightPanelsIsQuick)
{
    std::string config = "[serial]\n";
    for (int p = 0; p < 8; ++p) {
        // SetUp has already plugged in COM101; the loop adds COM102 to COM108.
        if (p > 0) {
            plugged_.push_back(LINE + p);
            ASSERT_TRUE(panel_host::plug(LINE + p));
        }
        config += "port_" + std::to_string(p) + " = COM" + std::to_string(LINE + p) + "\n";
    }
    write_file("Resources/plugins/vorkel.ini", config);
    start_and_enable();
    // A display frame from each panel proves that its worker has opened the port. Otherwise the
    // time below could be that of workers with nothing to close.
    for (int p = 1; p < 8; ++p) {
        frame_reader other(LINE + p);
        ASSERT_FALSE(other.next(DISPLAY).empty()) << "COM" << LINE + p;
    }
    const long long took = disable();
    printf("disable with eight panels took %lld ms\n", took);
    // Less than 19 ms for each panel, were they closed one after another.
    EXPECT_LT(took, 150);
}

// The port item of slot `slot` in the plug-in's menu, as it is now.
std::string port_item(const std::string& menu_title, int slot)
{
    // The colon and space belong to the match, so that slot 1 would not find an item of slot 10.
    const std::string head = "Port " + std::to_string(slot) + ": ";
    for (const std::string& item : memsim::menu_items(memsim::find_menu(menu_title)))
        if (item.compare(0, head.size(), head) == 0) return item;
    return "";
}

bool ends_with(const std::string& text, const std::string& tail)
{
    // The size is compared first: with a longer tail the unsigned subtraction would wrap round.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A panel behind ser2net (Linux's, beside Wine) works as a COM port's does:
// keys and frames, the menu's word, and ser2net stopped and started again:
// lost, then back with both frames at once.
TEST_F(PluginWin32, PanelBehindSer2netOverRfc2217WorksAndComesBack)
{
    const int port = panel_host::serve(LINE, true);
    ASSERT_GT(port, 0);
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(port);
    // Port 0 names the server instead of COM101, so the plug-in reaches the panel only through
    // ser2net, while panel_host still plays the panel at the far end of the same line.
    write_file("Resources/plugins/vorkel.ini",
               "[mode]\nlog = on\n[serial]\nport_0 = " + url +
                   "\n[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n");
    start_and_enable();
    // The item changes during flight loops, after the worker's state has, so it is waited for
    // rather than read once.
    EXPECT_TRUE(fly_until([&] { return ends_with(port_item(name_, 0), url + " connected"); }))
        << port_item(name_, 0);
    panel_host::send(LINE, "{801}");
    ASSERT_TRUE(fly_until([] { return memsim::command_held(servos); }));
    ASSERT_TRUE(panel_host::halt_server(LINE));
    ASSERT_TRUE(fly_until([&] {
        return sim_log_count("vorkel: port 0: lost " + url + ": the server closed the connection") == 1;
    })) << memsim::debug_log();
    EXPECT_TRUE(fly_until([] { return !memsim::command_held(servos); }));
    EXPECT_TRUE(fly_until([&] { return ends_with(port_item(name_, 0), "lost, trying again"); }));
    // Throws away frames from before the loss, so that the two flags below stand for frames sent
    // after the restart.
    panel_.take();
    ASSERT_TRUE(panel_host::restart_server(LINE));
    bool display = false, lamps = false;
    ASSERT_TRUE(fly_until([&] {
        for (const std::string& f : panel_.take()) {
            display = display || f.size() == DISPLAY;
            lamps = lamps || f.size() == LAMPS;
        }
        return display && lamps;
    }, 20000));
    panel_host::send(LINE, "{801}{401}");
    EXPECT_TRUE(fly_until([] { return memsim::command_end_count(servos) == 2; }));
    EXPECT_TRUE(fly_until([&] { return sim_log_count("vorkel: port 0: " + url + " is back") == 1; }));
}

TEST_F(PluginWin32, PanelBehindSer2netOverRawTcpWorks)
{
    const int port = panel_host::serve(LINE, false);
    ASSERT_GT(port, 0);
    // The address is a name here, so this connection goes through name resolution too, unlike the
    // numeric one of the RFC 2217 test.
    write_file("Resources/plugins/vorkel.ini",
               "[serial]\nport_0 = tcp://localhost:" + std::to_string(port) +
                   "\n[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n");
    start_and_enable();
    panel_host::send(LINE, "{801}{401}");
    EXPECT_TRUE(fly_until([] { return memsim::command_end_count(servos) == 1; }));
    // The "!" of the request travels from the panel and the lamps come back, so both directions
    // are covered.
    EXPECT_FALSE(request_frame(LAMPS).empty());
}

// A listening socket of this process on 127.0.0.1 that takes connections
// and never speaks.
class silent_server {
public:
    silent_server()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof a;
        // The address leaves the port at 0, so the system picks a free one and getsockname tells
        // which. If a step fails, port_ stays 0, which the test checks for. Nothing calls accept:
        // the system completes up to about eight waiting connections by itself, and the client,
        // though connected, never gets an answer.
        if (bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(s_, reinterpret_cast<sockaddr*>(&a), &length) == 0 && listen(s_, 8) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~silent_server() { closesocket(s_); }
    int port() const { return port_; }
    void close_now()
    {
        closesocket(s_);
        // Forgotten, so that the destructor does not close a handle value that may belong to
        // another socket by then.
        s_ = INVALID_SOCKET;
    }

private:
    SOCKET s_ = INVALID_SOCKET;
    int port_ = 0;
};

TEST_F(PluginWin32, NetworkFaultsAreToldInWordsAndADisableWaitsForNone)
{
    // The silent server must outlive the disable: closing it earlier would end the very wait that
    // is measured. The other one only supplies a port number that was free a moment ago.
    silent_server silent, gone;
    ASSERT_GT(silent.port(), 0);
    ASSERT_GT(gone.port(), 0);
    gone.close_now();  // nothing serves its port now
    // Port 0 needs a working panel, because start_and_enable() waits for its first display.
    const int served = panel_host::serve(LINE, true);
    ASSERT_GT(served, 0);
    const std::string silent_url = "rfc2217://127.0.0.1:" + std::to_string(silent.port());
    const std::string refused_url = "tcp://127.0.0.1:" + std::to_string(gone.port());
    // The top-level domain "invalid" is reserved and never resolves.
    const std::string unknown_url = "tcp://cockpit.invalid:2000";
    write_file("Resources/plugins/vorkel.ini",
               "[serial]\nport_0 = rfc2217://127.0.0.1:" + std::to_string(served) +
                   "\nport_1 = " + silent_url + "\nport_2 = " + refused_url +
                   "\nport_3 = " + unknown_url + "\nport_4 = tcp://[::1]:" +
                   std::to_string(gone.port()) + "\nport_5 = " + silent_url.substr(0, 20) +
                   "\nport_6 = rfc2217://127.0.0.1:" + std::to_string(silent.port()) +
                   "\nport_7 = tcp://panel.invalid:1\n");
    start_and_enable();
    EXPECT_TRUE(fly_until([&] { return ends_with(port_item(name_, 1), "connecting"); }))
        << port_item(name_, 1);
    EXPECT_TRUE(fly_until([&] { return ends_with(port_item(name_, 2), "refused"); }))
        << port_item(name_, 2);
    EXPECT_TRUE(fly_until([&] { return ends_with(port_item(name_, 3), "host not found"); }))
        << port_item(name_, 3);
    EXPECT_EQ(sim_log_count("vorkel: port 2: cannot connect to " + refused_url + ": refused"), 1)
        << memsim::debug_log();
    EXPECT_EQ(sim_log_count("vorkel: port 3: cannot connect to " + unknown_url +
                            ": host not found"),
              1);
    // Port 1 is still waiting for its server's answer: the disable ends that wait.
    ASSERT_TRUE(ends_with(port_item(name_, 1), "connecting"));
    const long long took = disable();
    printf("disable with eight network ports, some mid-connect, took %lld ms\n", took);
    EXPECT_LT(took, 1000);
}

TEST_F(PluginWin32, AnAircraftsOwnFileIsReadFromAFolderOfAnyName)
{
    // X-Plane hands the plug-in UTF-8 paths once it asks for native paths; a
    // Cyrillic folder name has no form in a Western code page at all.
    // Wine makes these folders only in a UTF-8 locale, which run.sh sets
    // whatever the machine's: without it this test fails on every machine.
    memsim::add_command("sim/lights/beacon_toggle");
    memsim::add_command("sim/lights/taxi_lights_toggle");
    // The common file and the aircraft's files bind the same key to different commands, so the
    // command that fires tells which file was used. The port and the logging are set only in the
    // common file.
    write_config("[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n");
    CreateDirectoryW(wide(here() + "\\Aircraft").c_str(), nullptr);
    const std::string first = here() + "\\Aircraft\\" + u8"Ä Flugzeug" + "\\";
    const std::string second = here() + "\\Aircraft\\" + u8"Самолёт" + "\\";
    ASSERT_TRUE(write_at(first + "vorkel.ini",
                         "[Key1]\nmode = command\ncommand = sim/lights/beacon_toggle\n"));
    ASSERT_TRUE(write_at(second + "vorkel.ini",
                         "[Key1]\nmode = command\ncommand = sim/lights/taxi_lights_toggle\n"));
    // Set before the start, so that the first load already finds this aircraft's file.
    memsim::set_aircraft("Duo.acf", first + "Duo.acf");
    start_and_enable();
    EXPECT_TRUE(memsim::feature_enabled("XPLM_USE_NATIVE_PATHS"));
    panel_host::send(LINE, "{801}{401}");
    EXPECT_TRUE(
        fly_until([] { return memsim::command_end_count("sim/lights/beacon_toggle") == 1; }));

    memsim::set_aircraft("Duo.acf", second + "Duo.acf");
    // Item 0 is "Re-register all": the reload is what brings in the second aircraft's file.
    ASSERT_TRUE(memsim::pick_menu_item(memsim::find_menu(name_), 0));
    panel_host::send(LINE, "{801}{401}");
    EXPECT_TRUE(
        fly_until([] { return memsim::command_end_count("sim/lights/taxi_lights_toggle") == 1; }));
    // The common file's binding for the key has not fired under either aircraft.
    EXPECT_EQ(memsim::command_begin_count(servos), 0);
    EXPECT_NE(read_log().find("Aircraft path: " + second + "\n"), std::string::npos) << read_log();
    EXPECT_EQ(memsim::debug_log(), "vorkel: read " + first +
                                       "vorkel.ini: 1 binding, 1 port; every name found\n"
                                       "vorkel: read " +
                                       second +
                                       "vorkel.ini: 1 binding, 1 port; every name found\n");
}

TEST_F(PluginWin32, FilesAreFoundInXPlanesFolderWhateverTheWorkingFolder)
{
    const std::string xplane = here() + "\\X-Plane 12\\";
    memsim::set_system_path(xplane);
    CreateDirectoryW(wide(xplane).c_str(), nullptr);
    // CreateDirectoryW makes one level at a time: the parents are made here, and write_at() adds
    // "plugins".
    CreateDirectoryW(wide(xplane + "Resources").c_str(), nullptr);
    ASSERT_TRUE(write_at(xplane + "Resources\\plugins\\vorkel.ini",
                         "[mode]\nlog = on\n[serial]\nport_0 = COM101\n"));
    start_and_enable();
    EXPECT_EQ(memsim::debug_log(),
              "vorkel: read Resources/plugins/vorkel.ini: 0 bindings, 1 port; every name found\n");
    FILE* log = _wfopen(wide(xplane + "Resources\\plugins\\vorkel.log").c_str(), L"r");
    ASSERT_NE(log, nullptr);
    fclose(log);
    // The log must be in X-Plane's folder and not also in the working folder.
    EXPECT_FALSE(file_exists("Resources/plugins/vorkel.log"));
}

TEST_F(PluginWin32, TheHostProgramRunsThePlugin)
{
    // vorkel-host.exe beside XPLM_64.dll, as a user runs it on Windows, for
    // one second over COM101.
    write_file("Resources/plugins/vorkel.ini",
               "[serial]\nport_0 = COM101\n[Key1]\nmode = command\n"
               "command = sim/autopilot/servos_toggle\n");
    // The host takes its commands and datarefs from this file; the configured command must be in
    // it for the load to report every name found.
    write_file("datarefs.txt", "sim/autopilot/servos_toggle command\nsim/test/value int 7\n");
    std::string out;
    // The host is a process of its own. The plug-in loaded by this test is never started, so
    // COM101 is free for the host's copy.
    EXPECT_EQ(run_program(VORKEL_HOST_PATH, "-t 1 -d datarefs.txt \"" + plugin_path() + "\"",
                          "get sim/test/value\n", &out),
              0);
    // The plug-in's identity: fixed texts.
    EXPECT_EQ(out.find("plug-in: Orvane USB I/O hub (USB_CDC_HUB-0XFFF): USB CDC I/O hub plugin "
                       "rev.0.6.0 for X-Plane by quillfen\n"),
              0u)
        << out;
    EXPECT_NE(out.find("\nsim/test/value = 7\n"), std::string::npos) << out;  // its input is read
    // Nothing went wrong: the load's own line is the only one for the simulator's log.
    const std::string load =
        "vorkel: read Resources/plugins/vorkel.ini: 1 binding, 1 port; every "
        "name found\n";
    EXPECT_EQ(occurrences(out, "vorkel: "), 1u) << out;
    EXPECT_NE(out.find(load), std::string::npos) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
    // The host has ended by now; this reads what the panel received while it ran.
    EXPECT_EQ(panel_.next(DISPLAY).size(), DISPLAY);  // its worker served the panel
}

TEST_F(PluginWin32, NoConfigurationFileIsToldInTheSimulatorsLog)
{
    memsim::set_aircraft("Duo.acf", "C:\\X-Plane 12\\Aircraft\\Duo\\Duo.acf");
    // Not start_and_enable(): without a configuration no port is served, and the wait for a
    // display would fail.
    start();
    EXPECT_EQ(memsim::debug_log(),
              "vorkel: no vorkel.ini found: looked for Resources/plugins/vorkel.ini\n");
    ASSERT_EQ(plugin_.enable(), 1);
    enabled_ = true;
    // Told once by the start and once more by the enable.
    EXPECT_EQ(sim_log_count("vorkel: no vorkel.ini found"), 2) << memsim::debug_log();
}

}  // namespace
