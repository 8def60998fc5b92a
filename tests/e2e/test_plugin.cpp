// The real plug-in binary, loaded as the simulator loads it, talking to
// panels on pseudo-terminals. Each test runs in a process of its own.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fifo.h"
#include "files.h"
#include "frames.h"
#include "log_text.h"
#include "logger.h"
#include "memsim.h"
#include "plugin_host.h"
#include "plugin_under_test.h"
#include "pty.h"
#include "wait.h"

namespace {

constexpr size_t DISPLAY = 133, LAMPS = 69;

class Plugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        memsim::reset();
        memsim::add_command("sim/instruments/panel_bright_up");
        memsim::add_command("sim/instruments/panel_bright_down");
        memsim::add_command("sim/autopilot/servos_toggle");
        memsim::add_command("sim/lights/beacon_toggle");
        memsim::add_float("sim/autopilot/heading", 90.0f);
        memsim::add_float("sim/autopilot/altitude", 0.0f);
        memsim::add_int("sim/annunciators", 0);
        ASSERT_TRUE(panel_.ok());
        std::string error;
        ASSERT_TRUE(plugin_load(plugin_under_test(), &plugin_, &error)) << error;
    }
    void TearDown() override
    {
        if (enabled_) plugin_.disable();
        if (started_) plugin_.stop();
        plugin_unload(&plugin_);
        EXPECT_EQ(memsim::foreign_thread_calls(), 0);  // workers never call the simulator
    }

    // The common vorkel.ini: logging on, this panel on port 0, and the body.
    void write_config(const std::string& body)
    {
        write_file("Resources/plugins/vorkel.ini",
                   "[mode]\nlog = on\n[operation]\nreload_key = 255\n[serial]\nport_0 = " +
                       panel_.slave_path() + "\n" + body);
    }

    void start_and_enable()
    {
        char name[256], signature[256], description[256];
        ASSERT_EQ(plugin_.start(name, signature, description), 1);
        name_ = name;
        started_ = true;
        // The plug-in's identity: fixed texts.
        EXPECT_STREQ(name, "Orvane USB I/O hub");
        EXPECT_STREQ(signature, "USB_CDC_HUB-0XFFF");
        EXPECT_STREQ(description, "USB CDC I/O hub plugin rev.0.6.0 for X-Plane by quillfen");
        ASSERT_EQ(plugin_.enable(), 1);
        enabled_ = true;
        // The worker's first update shows that it has opened and set up its port.
        ASSERT_EQ(next_frame().size(), DISPLAY);
    }

    // One byte from the plug-in. While no worker holds the line open the
    // master reports a hang-up at once, so keep asking until the deadline.
    std::string receive_byte()
    {
        std::string b;
        wait_until([&] { return !(b = panel_.receive(1, 100)).empty(); }, 5000);
        return b;
    }

    // Reads what an earlier worker sent that the panel has not read yet, so
    // that the next frame shows a new worker has set up the port: a key sent
    // before that is dropped with whatever else came before the open.
    void drain_panel()
    {
        while (!panel_.receive(1 << 16, 100).empty()) {
        }
    }

    // The next whole frame the panel receives, or "" when none comes in time.
    std::string next_frame()
    {
        std::string frame;
        for (;;) {
            const std::string b = receive_byte();
            if (b.empty()) return "";
            if (b == "{") frame.clear();
            frame += b;
            if (frame.size() == 4) {
                const size_t size = frame_size(frame);
                if (size == 0) continue;
                frame += panel_.receive(size - 4);
                return frame.size() == size ? frame : "";
            }
        }
    }

    // Asks for updates until a frame of the given kind comes.
    std::string request_frame(size_t size)
    {
        for (int i = 0; i < 4; ++i) {
            panel_.send("!");
            const std::string frame = next_frame();
            if (frame.size() == size) return frame;
        }
        return "";
    }

    // Runs flight loops until `done` holds.
    bool fly_until(const std::function<bool()>& done)
    {
        return wait_until([&] {
            memsim::run_flight_loop();
            return done();
        });
    }

    // The log writer appends soon after a line is written; wait for it.
    bool log_shows(const std::string& text) const
    {
        return wait_until([&] { return read_log().find(text) != std::string::npos; });
    }

    // Runs one flight loop at the simulator's pace of 60 frames a second and
    // returns what it made the simulator do.
    static std::string frame_actions()
    {
        static auto next = std::chrono::steady_clock::now();
        std::this_thread::sleep_until(next);
        next = std::chrono::steady_clock::now() + std::chrono::microseconds(16667);
        memsim::clear_calls();
        memsim::run_flight_loop();
        std::string out;
        for (const memsim::call& c : memsim::calls()) {
            const bool command = c.kind == memsim::call_kind::command_begin ||
                                 c.kind == memsim::call_kind::command_end ||
                                 c.kind == memsim::call_kind::command_once;
            if (!command || c.name.compare(0, 16, "sim/instruments/") == 0) continue;
            out += (out.empty() ? "" : "; ") + memsim::describe(c);
        }
        return out;
    }

    scoped_workdir dir_;
    pty_panel panel_;
    plugin_binary plugin_;
    std::string name_;  // as XPluginStart gave it: the title of its menu
    bool started_ = false, enabled_ = false;
};

TEST_F(Plugin, SessionFromStartToStop)
{
    write_config("[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n");
    start_and_enable();

    const XPLMMenuID menu = memsim::find_menu(name_);
    ASSERT_NE(menu, nullptr);
    // The menu's title and its first item are fixed texts.
    const std::vector<std::string> items = {
        "Re-register all", "Port 0: " + panel_.slave_path() + " connected",
        "Resources/plugins/vorkel.ini: 1 binding, 0 names not found"};
    EXPECT_TRUE(fly_until([&] { return memsim::menu_items(menu) == items; }))
        << testing::PrintToString(memsim::menu_items(menu));
    EXPECT_EQ(memsim::menu_items(memsim::plugins_menu()), std::vector<std::string>{name_});
    EXPECT_EQ(memsim::run_flight_loop(), -1.0f);  // registered, asking for every frame

    plugin_.disable();
    enabled_ = false;
    plugin_.stop();
    started_ = false;
    EXPECT_EQ(memsim::run_flight_loop(), 0.0f);  // unregistered

    // Fixed texts, but for the load's line.
    const std::string p = panel_.slave_path();
    const std::vector<std::string> expected = {
        "Plugin start....",
        "XPluginEnable(): start serial",
        "reload_datarefs()",
        "Total loaded keys: 1 of 1",
        "vorkel: read Resources/plugins/vorkel.ini: 1 binding, 1 port; every name found",
        "USB CDC I/O Hub for X-Plane rev.0.6.0",
        "Thread for serial port 0/" + p + " started",
        "XPluginDisable(): stop serial",
        "serial_stop():",
        "Thread for serial port " + p + " stopped",
        "CloseHandle(sws->serial_thread_handle): " + p + " is successful",
        "CloseHandle(sws->serial_handle): " + p + " is successful",
        "serial_stop(): the serial handles closed",
        "serial_stop(): the serials closed",
        "XPluginDisable(): serial closed",
        "Plugin disabled",
        "XPluginStop(): unregister callback",
        "Mutex semaphore handle closed",
        "Plugin stopped",
    };
    EXPECT_EQ(log_messages(), expected) << read_log();
}

TEST_F(Plugin, KeyFrameBeginsAndEndsCommand)
{
    write_config("[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n");
    start_and_enable();
    panel_.send("{801}");
    ASSERT_TRUE(
        fly_until([] { return memsim::command_begin_count("sim/autopilot/servos_toggle") == 1; }));
    EXPECT_TRUE(memsim::command_held("sim/autopilot/servos_toggle"));
    panel_.send("{401}");
    ASSERT_TRUE(
        fly_until([] { return memsim::command_end_count("sim/autopilot/servos_toggle") == 1; }));
    EXPECT_FALSE(memsim::command_held("sim/autopilot/servos_toggle"));
}

TEST_F(Plugin, StepEventStepsAndFiresTheFixedCommands)
{
    write_config(
        "[Key16]\nmode = loop\ndataref = sim/autopilot/heading\ntype = float\n"
        "min = 0\nmax = 359\nincrement = 1\n");
    start_and_enable();
    panel_.send("{110}");
    ASSERT_TRUE(fly_until(
        [] { return memsim::command_once_count("sim/instruments/panel_bright_down") == 1; }));
    EXPECT_EQ(memsim::get_float("sim/autopilot/heading"), 91.0f);
    EXPECT_EQ(memsim::command_once_count("sim/instruments/panel_bright_up"), 1);
}

// A lever on an analog pin, through the real worker: each frame's value
// reaches the dataref calibrated (raw 100 to 4000 onto 0 to 1, the ends
// held by the dead zone); and a fast turn of an encoder, its steps in one
// write, counts ten a step after the first.
TEST_F(Plugin, AnAnalogLeverAndAFastKnobReachTheirDatarefs)
{
    memsim::add_float("sim/throttle", -1.0f);
    write_config(
        "[Analog0]\nmode = analog\ndataref = sim/throttle\ntype = float\nraw_min = 100\n"
        "raw_max = 4000\ndead_zone = 50\n"
        "[Key16]\nmode = loop\ndataref = sim/autopilot/heading\ntype = float\n"
        "min = 0\nmax = 359\nincrement = 1\nfast_rate = 20\nfast_factor = 10\n");
    start_and_enable();
    const struct {
        const char* frame;
        float value;
    } points[] = {
        {"{A00FFF}", 1.0f},      // past raw_max
        {"{A00000}", 0.0f},      // below raw_min
        {"{A00802}", 0.5f},      // 2050: the middle of 150-3950
        {"{A00F6E}", 1.0f},      // 3950: the dead zone's edge
        {"{A00096}", 0.0f},      // 150: the low dead zone's edge
    };
    for (const auto& p : points) {
        SCOPED_TRACE(p.frame);
        panel_.send(p.frame);
        EXPECT_TRUE(fly_until([&] {
            return std::fabs(memsim::get_float("sim/throttle") - p.value) < 1e-3f;
        })) << memsim::get_float("sim/throttle");
    }
    panel_.send("{110}{110}{110}");
    EXPECT_TRUE(fly_until([] { return memsim::get_float("sim/autopilot/heading") == 111.0f; }))
        << memsim::get_float("sim/autopilot/heading");
}

TEST_F(Plugin, PolledValuesReachTheFramesAfterPlaneLoaded)
{
    write_config(
        "[IND1]\nmode = datarefPoll\ndataref = sim/autopilot/altitude\ntype = float\n"
        "devadr = 0\npos = 2\nlen = 5\nopt = 1\n"
        "[LED1]\nmode = datarefPoll\ndataref = sim/annunciators\nmask = 4\npos = 7\n");
    start_and_enable();
    memsim::set_float("sim/autopilot/altitude", 4250.7f);
    memsim::set_int("sim/annunciators", 6);
    plugin_.receive_message(0, XPLM_MSG_PLANE_LOADED, nullptr);  // resolves the references
    for (int i = 0; i < 4; ++i) memsim::run_flight_loop();       // polls twice

    const std::string display = request_frame(DISPLAY);
    ASSERT_EQ(display.size(), DISPLAY);
    std::string expect_display = blank_display();
    expect_display.replace(4 + 15 * 8 + 2, 5, "04250");
    EXPECT_EQ(display, expect_display);

    const std::string lamps = request_frame(LAMPS);
    ASSERT_EQ(lamps.size(), LAMPS);
    std::string expect_lamps = blank_lamps();
    expect_lamps[4 + 7] = '1';
    EXPECT_EQ(lamps, expect_lamps);
}

TEST_F(Plugin, ReloadKeyAndMenuLoadTheAircraftsFile)
{
    write_config("[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n");
    ASSERT_EQ(mkdir("Aircraft", 0755), 0);
    ASSERT_EQ(mkdir("Aircraft/Duo", 0755), 0);
    write_file("Aircraft/Duo/vorkel.ini",
               "[Key1]\nmode = command\ncommand = sim/lights/beacon_toggle\n");
    memsim::set_aircraft("Duo.acf", dir_.path() + "/Aircraft/Duo/Duo.acf");
    start_and_enable();

    panel_.send("{8FF}");  // the reload key: port 0, key 255
    ASSERT_TRUE(fly_until([] {
        return read_log().find("Reload key 0255 has been pressed. Going to reload config)") !=
               std::string::npos;
    }));
    panel_.send("{801}{401}");
    ASSERT_TRUE(
        fly_until([] { return memsim::command_end_count("sim/lights/beacon_toggle") == 1; }));
    EXPECT_EQ(memsim::command_begin_count("sim/autopilot/servos_toggle"), 0);
    EXPECT_TRUE(log_shows("Aircraft path: " + dir_.path() + "/Aircraft/Duo/\n"));

    // The aircraft's file changes, and the menu item loads it again.
    write_file("Aircraft/Duo/vorkel.ini",
               "[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n");
    ASSERT_TRUE(memsim::pick_menu_item(memsim::find_menu(name_), 0));
    EXPECT_TRUE(log_shows("menu_CB(): re_register_all()"));
    panel_.send("{801}");
    ASSERT_TRUE(
        fly_until([] { return memsim::command_begin_count("sim/autopilot/servos_toggle") == 1; }));
}

TEST_F(Plugin, ReloadKeyThatIsNoNumberReloadsNothing)
{
    write_file("Resources/plugins/vorkel.ini",
               "[mode]\nlog = on\n[operation]\nreload_key = none\n[serial]\nport_0 = " +
                   panel_.slave_path() +
                   "\n[Key0]\nmode = command\ncommand = sim/autopilot/servos_toggle\n");
    start_and_enable();
    panel_.send("{800}");
    ASSERT_TRUE(
        fly_until([] { return memsim::command_begin_count("sim/autopilot/servos_toggle") == 1; }));
    EXPECT_EQ(read_log().find("Reload key"), std::string::npos);
}

TEST_F(Plugin, DisableAndEnableAgain)
{
    write_config("[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n");
    start_and_enable();
    plugin_.disable();
    enabled_ = false;

    drain_panel();
    ASSERT_EQ(plugin_.enable(), 1);
    enabled_ = true;
    ASSERT_FALSE(next_frame().empty());  // a new worker serves the panel
    panel_.send("{801}");
    ASSERT_TRUE(
        fly_until([] { return memsim::command_begin_count("sim/autopilot/servos_toggle") == 1; }));
}

const char* const servos = "sim/autopilot/servos_toggle";
const char* const beacon = "sim/lights/beacon_toggle";

TEST_F(Plugin, BurstOfAHeldButtonAndAnEncoderDispatchesEveryEvent)
{
    write_config(
        "[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n"
        "[Key16]\nmode = command\ncommand = sim/lights/beacon_toggle\n");
    start_and_enable();
    panel_.send("{801}{110}{110}{110}{110}{401}");
    // Frames from the one that applies the press to the one that applies the
    // release. How the worker's reads fall between frames is up to the
    // machine's load; which events come, their order and the release's own
    // frame are not.
    std::vector<std::string> frames;
    ASSERT_TRUE(wait_until([&] {
        const std::string actions = frame_actions();
        if (frames.empty() && actions.empty()) return false;
        frames.push_back(actions);
        return actions.find("command end ") != std::string::npos;
    }));
    std::string all;
    for (const std::string& f : frames)
        if (!f.empty()) all += (all.empty() ? "" : "; ") + f;
    const std::string step = std::string("; command once ") + beacon;
    EXPECT_EQ(all, std::string("command begin ") + servos + step + step + step + step +
                       "; command end " + servos);
    EXPECT_EQ(frames[0].find("command end "), std::string::npos) << "the release waits a frame";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frame_actions(), "");  // and nothing comes twice
}

// How many frames the burst takes to arrive is measured by the frame
// benchmark; here every step must arrive, once.
TEST_F(Plugin, SixtyFourStepsInOneWriteAllArrive)
{
    write_config(
        "[Key16]\nmode = loop\ndataref = sim/autopilot/heading\ntype = float\n"
        "min = 0\nmax = 359\nincrement = 1\n");
    memsim::set_float("sim/autopilot/heading", 0.0f);
    start_and_enable();
    std::string burst;
    for (int i = 0; i < 64; ++i) burst += "{110}";
    panel_.send(burst);
    EXPECT_TRUE(wait_until([] {
        frame_actions();
        return memsim::get_float("sim/autopilot/heading") >= 64.0f;
    }));
    for (int frame = 0; frame < 3; ++frame) frame_actions();
    EXPECT_EQ(memsim::get_float("sim/autopilot/heading"), 64.0f);
    EXPECT_EQ(memsim::command_once_count("sim/instruments/panel_bright_up"), 64);
}

TEST_F(Plugin, HeldCommandEndsOnceWhenDisabledReloadedOrStopped)
{
    write_config(
        "[debug]\nkeyinfo = on\n"
        "[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n");
    for (const char* how : {"disable", "reload", "stop"}) {
        SCOPED_TRACE(how);
        if (!enabled_) {
            if (started_) {
                drain_panel();
                ASSERT_EQ(plugin_.enable(), 1);
                enabled_ = true;
                ASSERT_FALSE(next_frame().empty());
            } else {
                start_and_enable();
            }
        }
        const int ends = memsim::command_end_count(servos);
        panel_.send("{801}");
        ASSERT_TRUE(fly_until([] { return memsim::command_held(servos); }));
        if (how == std::string("disable")) {
            plugin_.disable();
            enabled_ = false;
        } else if (how == std::string("reload")) {
            ASSERT_TRUE(memsim::pick_menu_item(memsim::find_menu(name_), 0));
        } else {
            plugin_.disable();
            enabled_ = false;
            plugin_.stop();
            started_ = false;
        }
        EXPECT_FALSE(memsim::command_held(servos));
        EXPECT_EQ(memsim::command_end_count(servos), ends + 1);
        if (how == std::string("reload")) {
            // The release that follows finds nothing begun.
            panel_.send("{401}");
            ASSERT_TRUE(fly_until(
                [] { return read_log().find("Port: 0 Key001 end") != std::string::npos; }));
            EXPECT_EQ(memsim::command_end_count(servos), ends + 1);
        }
    }
    EXPECT_EQ(memsim::command_begin_count(servos), 3);
}

// Two aircraft share the gear, engine and overhead boards (ports 0-2) of the
// common file and differ on the autopilot board (port 3). After each switch
// every board's key fires what the loaded files bind; a command held across
// a switch is ended once, by the switch.
TEST_F(Plugin, TwoAircraftShareThreeBoardsAcrossSwitches)
{
    pty_panel more[3];
    pty_panel* boards[4] = {&panel_, &more[0], &more[1], &more[2]};
    const char* const bound[4] = {"common/gear", "common/engine", "common/overhead", "common/ap"};
    std::string common = "[mode]\nlog = on\n[serial]\n";
    for (int p = 0; p < 4; ++p) {
        ASSERT_TRUE(boards[p]->ok());
        common += "port_" + std::to_string(p) + " = " + boards[p]->slave_path() + "\n";
    }
    for (int p = 0; p < 4; ++p) {
        memsim::add_command(bound[p]);
        common += "[device]\nport = " + std::to_string(p) + "\n[Key1]\nmode = command\ncommand = " +
                  bound[p] + "\n";
    }
    write_file("Resources/plugins/vorkel.ini", common);
    ASSERT_EQ(mkdir("Aircraft", 0755), 0);
    for (const char* craft : {"A", "B"}) {
        ASSERT_EQ(mkdir((std::string("Aircraft/") + craft).c_str(), 0755), 0);
        memsim::add_command(std::string(craft) + "/ap");
        write_file(dir_.path() + "/Aircraft/" + craft + "/vorkel.ini",
                   std::string("[operation]\ncommon_boards = on\n[device]\nport = 3\n"
                               "[Key1]\nmode = command\ncommand = ") +
                       craft + "/ap\n");
    }
    start_and_enable();
    for (pty_panel* b : {&more[0], &more[1], &more[2]})
        ASSERT_FALSE(b->receive(1).empty());  // its worker has the port open

    // Presses and releases key 1 of every board; what each began, in port order.
    auto each_board_fires = [&]() {
        std::vector<std::string> fired;
        for (pty_panel* b : boards) {
            memsim::clear_calls();
            b->send("{801}{401}");
            std::string begun;
            EXPECT_TRUE(fly_until([&] {
                for (const memsim::call& c : memsim::calls())
                    if (c.kind == memsim::call_kind::command_end) begun = c.name;
                return !begun.empty();
            }));
            fired.push_back(begun);
        }
        return fired;
    };
    const std::string engine = "common/engine";
    for (const char* craft : {"A", "B", "A"}) {
        SCOPED_TRACE(craft);
        // The engine starter is held while the pilot switches.
        more[0].send("{801}");
        ASSERT_TRUE(fly_until([&] { return memsim::command_held(engine); }));
        const int ends = memsim::command_end_count(engine);
        memsim::set_aircraft(std::string(craft) + ".acf",
                             dir_.path() + "/Aircraft/" + craft + "/" + craft + ".acf");
        plugin_.receive_message(0, XPLM_MSG_PLANE_LOADED, nullptr);
        EXPECT_FALSE(memsim::command_held(engine));
        EXPECT_EQ(memsim::command_end_count(engine), ends + 1);
        // Its release finds nothing begun in the new table.
        more[0].send("{401}");
        const std::vector<std::string> expected = {"common/gear", "common/engine", "common/overhead",
                                                   std::string(craft) + "/ap"};
        EXPECT_EQ(each_board_fires(), expected);
        EXPECT_EQ(memsim::command_end_count(engine), ends + 2);  // the press of each_board_fires
    }
    EXPECT_NE(memsim::debug_log().find("vorkel: read " + dir_.path() +
                                       "/Aircraft/A/vorkel.ini, with Resources/plugins/vorkel.ini "
                                       "for ports 0, 1, 2: 4 bindings, 4 ports; every name found"),
              std::string::npos);
}

TEST_F(Plugin, ReleaseWithoutBeginEndsNothing)
{
    write_config(
        "[debug]\nkeyinfo = on\n"
        "[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n");
    start_and_enable();
    panel_.send("{401}");
    ASSERT_TRUE(
        fly_until([] { return read_log().find("Port: 0 Key001 end") != std::string::npos; }));
    EXPECT_EQ(memsim::command_end_count(servos), 0);
}

// --- panels that come and go, diagnostics, live values ----------------------

// The whole frames a panel receives, read as they come while the test flies.
class frame_reader {
public:
    explicit frame_reader(pty_panel* panel) : panel_(panel) {}

    // The frames that arrived since the last call, waiting at most `ms` for the first byte.
    std::vector<std::string> take(int ms = 1)
    {
        struct pollfd p = {panel_->master(), POLLIN, 0};
        while (panel_->master() >= 0 && poll(&p, 1, ms) == 1 && (p.revents & POLLIN)) {
            char buf[4096];
            const ssize_t n = read(panel_->master(), buf, sizeof buf);
            if (n <= 0) break;
            pending_.append(buf, static_cast<size_t>(n));
            ms = 0;
        }
        return take_frames(&pending_);
    }

private:
    pty_panel* panel_;
    std::string pending_;
};

// How often `text` occurs in the simulator's log.
int sim_log_count(const std::string& text)
{
    return static_cast<int>(occurrences(memsim::debug_log(), text));
}

// A display frame showing `text` from the first position of address 15.
std::string display_with(const std::string& text)
{
    std::string frame = blank_display();
    frame.replace(4, text.size(), text);
    return frame;
}

// Flies at 60 frames a second until `done` holds or a generous deadline passes.
bool fly_at_60_until(const std::function<bool()>& done, int deadline_ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    auto next = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        memsim::run_flight_loop(1.0f / 60);
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
    }
    return true;
}

const char* const altitude_display =
    "[IND1]\nmode = datarefPoll\ndataref = sim/autopilot/altitude\ntype = float\n"
    "devadr = 15\npos = 0\nlen = 5\nopt = 1\n";

// A panel that asks for a refresh before the first poll is answered with
// the simulator's values once the poll has them, not with the zeros of
// slots never polled.
TEST_F(Plugin, RefreshBeforeTheFirstPollWaitsForLiveValues)
{
    write_config(
        "[IND1]\nmode = datarefPoll\ndataref = sim/autopilot/altitude\ntype = float\n"
        "devadr = 0\npos = 2\nlen = 5\nopt = 1\n"
        "[LED1]\nmode = datarefPoll\ndataref = sim/annunciators\nmask = 4\npos = 7\n");
    memsim::set_float("sim/autopilot/altitude", 4250.7f);
    memsim::set_int("sim/annunciators", 6);
    start_and_enable();  // its periodic frame came before any poll

    frame_reader frames(&panel_);
    panel_.send("!");
    // Long enough for the worker to read the request, well short of its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(frames.take(1).empty()) << "answered before the values were polled";

    std::string expect_display = blank_display();
    expect_display.replace(4 + 15 * 8 + 2, 5, "04250");
    std::string expect_lamps = blank_lamps();
    expect_lamps[4 + 7] = '1';
    bool display = false, lamps = false;
    EXPECT_TRUE(fly_until([&] {
        for (const std::string& f : frames.take(20)) {
            if (f.size() == DISPLAY) {
                EXPECT_EQ(f, expect_display);
                display = true;
            } else if (f.size() == LAMPS) {
                EXPECT_EQ(f, expect_lamps);
                lamps = true;
            }
        }
        return display && lamps;
    }));
}

TEST_F(Plugin, ChangedValueReachesTheDisplayWithoutARequest)
{
    write_config(altitude_display);
    start_and_enable();
    frame_reader panel(&panel_);
    memsim::set_float("sim/autopilot/altitude", 1234.0f);
    bool shown = false;
    EXPECT_TRUE(fly_at_60_until([&] {
        for (const std::string& f : panel.take()) shown = shown || f == display_with("01234");
        return shown;
    }));
}

TEST_F(Plugin, ArrayElementsShowOnLampsAndDisplaysOneByOne)
{
    memsim::add_float_array("sim/flightmodel2/gear/deploy_ratio", 3);
    memsim::add_float_array("sim/cockpit2/engine/indicators/N1_percent", 4);
    std::string lamps;
    for (int k = 0; k < 3; ++k)
        lamps += "[LED" + std::to_string(k) +
                 "]\nmode = datarefPoll\ndataref = sim/flightmodel2/gear/deploy_ratio\n"
                 "type = float\nindex = " +
                 std::to_string(k) + "\npos = " + std::to_string(k) + "\n";
    write_config(lamps +
                 "[IND1]\nmode = datarefPoll\ndataref = sim/cockpit2/engine/indicators/N1_percent\n"
                 "type = float\nindex = 1\ndevadr = 15\npos = 0\nlen = 5\nopt = 1\n");
    start_and_enable();
    frame_reader panel(&panel_);
    struct step {
        const char* dataref;
        int element;
        float value;
        const char* lamps;    // positions 0-2
        const char* display;  // the first five digits
    };
    const char* const gear = "sim/flightmodel2/gear/deploy_ratio";
    const char* const n1 = "sim/cockpit2/engine/indicators/N1_percent";
    const step steps[] = {
        {gear, 0, 1.0f, "100", "00000"}, {gear, 1, 1.0f, "110", "00000"},
        {n1, 1, 87.5f, "110", "00087"},  {n1, 0, 50.0f, "110", "00087"},
        {gear, 2, 1.0f, "111", "00087"}, {gear, 0, 0.0f, "011", "00087"},
        {n1, 1, 101.0f, "011", "00101"},
    };
    std::string last_lamps, last_display;
    for (const step& t : steps) {
        SCOPED_TRACE(std::string(t.dataref) + "[" + std::to_string(t.element) + "]");
        memsim::set_float_element(t.dataref, t.element, t.value);
        std::string expect_lamps = blank_lamps();
        expect_lamps.replace(4, 3, t.lamps);
        const std::string expect_display = display_with(t.display);
        EXPECT_TRUE(fly_at_60_until([&] {
            for (const std::string& f : panel.take()) {
                if (f.size() == LAMPS) last_lamps = f;
                if (f.size() == DISPLAY) last_display = f;
            }
            return last_lamps == expect_lamps && last_display == expect_display;
        })) << last_lamps
            << "\n"
            << last_display;
    }
    EXPECT_EQ(sim_log_count("elements"), 0);  // every index is in its array
}

// After an aircraft change, a lamp or display whose array element, or whose
// dataref, the new aircraft lacks shows nothing: the gear lamp that was lit
// goes dark and the display goes blank, rather than keeping what the old
// aircraft showed; an aircraft that has them shows them again.
TEST_F(Plugin, AnElementOrDatarefTheNewAircraftLacksShowsNothing)
{
    const char* const gear = "sim/flightmodel2/gear/deploy_ratio";
    const char* const n1 = "sim/cockpit2/engine/indicators/N1_percent";
    const char* const own = "duo/lights/beacon";  // the aircraft's own
    // The aircraft's datarefs: every gear down, each engine at 87.5 %, the beacon on.
    const auto offer = [&](int gears, int engines, bool own_beacon) {
        memsim::add_float_array(gear, gears);
        for (int k = 0; k < gears; ++k) memsim::set_float_element(gear, k, 1.0f);
        memsim::add_float_array(n1, engines);
        for (int k = 0; k < engines; ++k) memsim::set_float_element(n1, k, 87.5f);
        if (own_beacon)
            memsim::add_float(own, 1.0f);
        else
            memsim::remove_dataref(own);
    };
    std::string lamps;
    for (int k = 0; k < 3; ++k)
        lamps += "[LED" + std::to_string(k) + "]\nmode = datarefPoll\ndataref = " + gear +
                 "\ntype = float\nindex = " + std::to_string(k) + "\npos = " + std::to_string(k) +
                 "\n";
    write_config(lamps + "[LED3]\nmode = datarefPoll\ndataref = " + own +
                 "\ntype = float\npos = 3\n"
                 "[IND1]\nmode = datarefPoll\ndataref = " +
                 n1 + "\ntype = float\nindex = 1\ndevadr = 15\npos = 0\nlen = 5\nopt = 1\n");
    offer(3, 2, true);
    start_and_enable();
    frame_reader panel(&panel_);
    struct aircraft {
        const char* what;
        int gears, engines;
        bool own_beacon;
        const char* lamps;    // positions 0-3
        const char* display;  // the first five digits
    };
    const aircraft changes[] = {
        {"the first aircraft", 3, 2, true, "1111", "00087"},
        {"two gears, one engine, no beacon of its own", 2, 1, false, "1100", "     "},
        {"the first aircraft again", 3, 2, true, "1111", "00087"},
    };
    for (const aircraft& a : changes) {
        SCOPED_TRACE(a.what);
        offer(a.gears, a.engines, a.own_beacon);
        const size_t told = memsim::debug_log().size();
        plugin_.receive_message(0, XPLM_MSG_PLANE_LOADED, nullptr);
        std::string expect_lamps = blank_lamps();
        expect_lamps.replace(4, 4, a.lamps);
        const std::string expect_display = display_with(a.display);
        std::string last_lamps, last_display;
        EXPECT_TRUE(fly_at_60_until([&] {
            for (const std::string& f : panel.take()) {
                if (f.size() == LAMPS) last_lamps = f;
                if (f.size() == DISPLAY) last_display = f;
            }
            return last_lamps == expect_lamps && last_display == expect_display;
        })) << last_lamps
            << "\n"
            << last_display;
        if (!a.own_beacon) {
            const std::string log = memsim::debug_log().substr(told);
            EXPECT_EQ(occurrences(log, std::string("vorkel: [LED2] on port 0: ") + gear +
                                           " has 2 elements, index 2 is not one of them: the "
                                           "entry shows nothing\n"),
                      1u);
            EXPECT_EQ(occurrences(log, std::string("vorkel: [IND1] on port 0: ") + n1 +
                                           " has 1 elements, index 1 is not one of them: the "
                                           "entry shows nothing\n"),
                      1u);
            EXPECT_EQ(occurrences(log, std::string("1 name not found: ") + own + "\n"), 1u);
        }
    }
}

TEST_F(Plugin, ValueChangingEveryFrameIsShownAtMostTwentyTimesASecond)
{
    write_config(altitude_display);
    start_and_enable();
    frame_reader panel(&panel_);
    int displays = 0, value = 0;
    const auto start = std::chrono::steady_clock::now();
    fly_at_60_until([&] {
        memsim::set_float("sim/autopilot/altitude", static_cast<float>(++value));
        for (const std::string& f : panel.take()) displays += f.compare(0, 4, "{7SG") == 0;
        return std::chrono::steady_clock::now() - start > std::chrono::seconds(3);
    });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // One periodic display frame may come besides, every four seconds.
    EXPECT_LE(displays, static_cast<int>(20 * seconds) + 2);
    EXPECT_GE(displays, 5);  // and the changes are shown
}

// A knob spinning makes the line no busier: the periodic update is kept by
// the clock, so a panel that sends 100 or 1000 steps a second gets no more
// frames than a quiet one while nothing it shows changes; and every step
// arrives. Each window is counted from the answer to a request, which
// restarts the periodic count: 5 s hold the updates at 2 s and 4 s, each a
// second away from the window's edges.
TEST_F(Plugin, AKnobSpinningBringsNoMoreFramesThanAQuietPanel)
{
    write_config(std::string(altitude_display) +
                 "[Key16]\nmode = loop\ndataref = sim/autopilot/heading\ntype = float\n"
                 "min = 0\nmax = 359\nincrement = 1\n");
    start_and_enable();
    frame_reader panel(&panel_);
    // The first poll's change frames go first.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    fly_at_60_until([&] {
        panel.take();
        return std::chrono::steady_clock::now() >= settle;
    });
    const auto window = std::chrono::seconds(5);
    long long sent_steps = 0;
    std::vector<int> counts;
    for (const int rate : {0, 100, 1000}) {
        SCOPED_TRACE("steps a second: " + std::to_string(rate));
        panel.take(0);
        panel_.send("!");
        size_t answers = 0;
        ASSERT_TRUE(fly_at_60_until([&] { return (answers += panel.take().size()) > 0; }));
        ASSERT_EQ(answers, 1u);
        std::atomic<bool> spinning{true};
        long long steps = 0;
        std::thread knob([&] {
            // Ten steps in each 10 ms slice at 1000 a second, one at 100.
            const int per_slice = rate / 100;
            std::string slice;
            for (int i = 0; i < per_slice; ++i) slice += "{110}";
            auto next = std::chrono::steady_clock::now();
            while (rate > 0 && spinning.load()) {
                panel_.send(slice);
                steps += per_slice;
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
        int frames = 0;
        const auto start = std::chrono::steady_clock::now();
        fly_at_60_until(
            [&] {
                frames += static_cast<int>(panel.take().size());
                return std::chrono::steady_clock::now() - start >= window;
            },
            60000);
        spinning.store(false);
        knob.join();
        sent_steps += steps;
        counts.push_back(frames);
    }
    // A quiet panel: two updates in the window; a spinning one no more.
    EXPECT_GE(counts[0], 1);
    EXPECT_LE(counts[0], 3);
    EXPECT_LE(counts[1], counts[0]);
    EXPECT_LE(counts[2], counts[0]);
    EXPECT_TRUE(fly_at_60_until([&] {
        return memsim::command_once_count("sim/instruments/panel_bright_up") == sent_steps;
    }));
}

TEST_F(Plugin, EnableLoadsTheAircraftsOwnFileWithLiveValues)
{
    write_config("[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n");
    ASSERT_EQ(mkdir("Aircraft", 0755), 0);
    ASSERT_EQ(mkdir("Aircraft/Duo", 0755), 0);
    write_file("Aircraft/Duo/vorkel.ini",
               std::string("[Key1]\nmode = command\ncommand = sim/lights/beacon_toggle\n") +
                   altitude_display);
    memsim::set_aircraft("Duo.acf", dir_.path() + "/Aircraft/Duo/Duo.acf");
    memsim::set_float("sim/autopilot/altitude", 4250.7f);
    start_and_enable();  // no plane-loaded message, no key, no menu

    frame_reader panel(&panel_);
    bool shown = false;
    EXPECT_TRUE(fly_at_60_until([&] {
        for (const std::string& f : panel.take()) shown = shown || f == display_with("04250");
        return shown;
    }));
    panel_.send("{801}");
    EXPECT_TRUE(
        fly_until([] { return memsim::command_begin_count("sim/lights/beacon_toggle") == 1; }));
    EXPECT_EQ(memsim::command_begin_count("sim/autopilot/servos_toggle"), 0);
}

TEST_F(Plugin, UnpluggedPanelComesBackThroughItsLink)
{
    const std::string link = dir_.path() + "/by-id-panel";
    const auto point_link = [&](const std::string& target) {
        unlink((link + ".new").c_str());
        ASSERT_EQ(symlink(target.c_str(), (link + ".new").c_str()), 0);
        ASSERT_EQ(rename((link + ".new").c_str(), link.c_str()), 0);
    };
    write_file("Resources/plugins/vorkel.ini",
               "[serial]\nport_0 = " + link +
                   "\n[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n");
    pty_panel first;
    ASSERT_TRUE(first.ok());
    point_link(first.slave_path());
    char name[256], signature[256], description[256];
    plugin_.start(name, signature, description);
    started_ = true;
    plugin_.enable();
    enabled_ = true;
    frame_reader before(&first);
    ASSERT_TRUE(fly_at_60_until([&] { return !before.take().empty(); }));
    first.send("{801}");
    ASSERT_TRUE(fly_at_60_until([] { return memsim::command_held(servos); }));

    // Unplugged with the key down: its release never comes, so the loss ends
    // the command.
    first.unplug();
    ASSERT_TRUE(
        fly_at_60_until([&] { return sim_log_count("vorkel: port 0: lost " + link + ": ") == 1; }));
    EXPECT_TRUE(fly_at_60_until([] { return !memsim::command_held(servos); }));
    EXPECT_EQ(memsim::command_end_count(servos), 1);
    pty_panel second;
    ASSERT_TRUE(second.ok());
    point_link(second.slave_path());
    // The panel shows both kinds of frame at once, and its keys work.
    frame_reader after(&second);
    bool display = false, lamps = false;
    ASSERT_TRUE(fly_at_60_until([&] {
        for (const std::string& f : after.take()) {
            display = display || f.compare(0, 4, "{7SG") == 0;
            lamps = lamps || f.compare(0, 4, "{LED") == 0;
        }
        return display && lamps;
    }));
    second.send("{801}{401}");
    EXPECT_TRUE(fly_at_60_until([] { return memsim::command_end_count(servos) == 2; }));
    EXPECT_EQ(memsim::command_begin_count(servos), 2);
    EXPECT_EQ(sim_log_count("vorkel: port 0: " + link + " is back"), 1);
    EXPECT_EQ(sim_log_count("vorkel: port 0: lost"), 1);
}

// A board that says it takes points gets its display frames with them, from
// the frame after it said so; a board on the reopened port has said nothing
// yet and gets today's frames, until it says so too.
TEST_F(Plugin, PointsGoOnlyToABoardThatAskedSinceThePortOpened)
{
    const std::string link = dir_.path() + "/by-id-panel";
    const auto point_link = [&](const std::string& target) {
        unlink((link + ".new").c_str());
        ASSERT_EQ(symlink(target.c_str(), (link + ".new").c_str()), 0);
        ASSERT_EQ(rename((link + ".new").c_str(), link.c_str()), 0);
    };
    write_file("Resources/plugins/vorkel.ini",
               "[serial]\nport_0 = " + link + "\n" + altitude_display);
    memsim::set_float("sim/autopilot/altitude", 1234.0f);
    pty_panel first;
    ASSERT_TRUE(first.ok());
    point_link(first.slave_path());
    char name[256], signature[256], description[256];
    plugin_.start(name, signature, description);
    started_ = true;
    plugin_.enable();
    enabled_ = true;
    const std::string shown = display_with("01234").substr(4, 128);
    // Asks for updates until a display frame comes: the first of its kind.
    const auto next_display = [&](pty_panel* panel, frame_reader* frames) {
        std::string display;
        EXPECT_TRUE(fly_at_60_until([&] {
            panel->send("!");
            for (const std::string& f : frames->take(100))
                if (f.compare(0, 3, "{7S") == 0) display = f;
            return !display.empty();
        }));
        return display;
    };
    // After a board said it takes points: display frames the worker wrote
    // before it read that may still come, but once one with points has come
    // every later one has them, the next display too.
    const auto display_once_said = [&](pty_panel* panel, frame_reader* frames) {
        bool with_points = false, without_after = false;
        EXPECT_TRUE(fly_at_60_until([&] {
            panel->send("!");
            for (const std::string& f : frames->take(100)) {
                if (f.compare(0, 4, "{7SP") == 0) with_points = true;
                else if (f.compare(0, 3, "{7S") == 0 && with_points) without_after = true;
            }
            return with_points;
        }));
        EXPECT_FALSE(without_after);
        return next_display(panel, frames);
    };
    frame_reader before(&first);
    EXPECT_EQ(next_display(&first, &before), "{7SG" + shown + "}");
    first.send("{CAP01}");
    EXPECT_EQ(display_once_said(&first, &before), "{7SP" + shown + std::string(32, '0') + "}");
    first.send("{CAP1x}");  // malformed: dropped, told, and what was said stays
    EXPECT_TRUE(fly_at_60_until(
        [&] { return sim_log_count("malformed frames dropped so far: 1 (the board") == 1; }));
    EXPECT_EQ(next_display(&first, &before), "{7SP" + shown + std::string(32, '0') + "}");

    first.unplug();
    ASSERT_TRUE(
        fly_at_60_until([&] { return sim_log_count("vorkel: port 0: lost " + link + ": ") == 1; }));
    pty_panel second;
    ASSERT_TRUE(second.ok());
    point_link(second.slave_path());
    frame_reader after(&second);
    EXPECT_EQ(next_display(&second, &after), "{7SG" + shown + "}");
    second.send("{CAP03}");
    EXPECT_EQ(display_once_said(&second, &after), "{7SP" + shown + std::string(32, '0') + "}");
}

// A display with decimals lights its point only for a board that asked for
// points; a board that did not gets the same digits in today's frame.
TEST_F(Plugin, DecimalsLightThePointOnlyOnABoardThatAsked)
{
    write_config(std::string(altitude_display) +
                 "[IND2]\nmode = datarefPoll\ndataref = sim/autopilot/heading\ntype = float\n"
                 "devadr = 14\npos = 0\nlen = 5\ndecimals = 2\nleading_zero = off\n");
    memsim::set_float("sim/autopilot/altitude", 1234.0f);
    memsim::set_float("sim/autopilot/heading", 0.78f);
    start_and_enable();
    std::string shown = display_with("01234").substr(4, 128);
    shown.replace(8, 5, "   78");
    frame_reader frames(&panel_);
    const auto next_display = [&] {
        std::string display;
        EXPECT_TRUE(fly_at_60_until([&] {
            panel_.send("!");
            for (const std::string& f : frames.take(100))
                if (f.compare(0, 3, "{7S") == 0) display = f;
            return !display.empty();
        }));
        return display;
    };
    EXPECT_EQ(next_display(), "{7SG" + shown + "}");
    panel_.send("{CAP01}");
    // Frames already on their way before the board said so come as they were.
    std::string with_points;
    EXPECT_TRUE(fly_at_60_until([&] {
        panel_.send("!");
        for (const std::string& f : frames.take(100)) {
            if (f.compare(0, 4, "{7SG") == 0) {
                EXPECT_EQ(f, "{7SG" + shown + "}");
            }
            if (f.compare(0, 4, "{7SP") == 0 && with_points.empty()) with_points = f;
        }
        return !with_points.empty();
    }));
    // Address 14, the second module: the point after its position 2, " .78".
    EXPECT_EQ(with_points, "{7SP" + shown + "0020" + std::string(28, '0') + "}");
}

// Doubles through the plug-in binary: a latitude shown with every one of
// its four decimals (a float would make the last 6 a 5 when cut), a lamp on
// a double mode's exact value, a display whose condition compares a double,
// and a key that writes a double, each read and written with the SDK's
// double calls.
TEST_F(Plugin, DoublesAreShownComparedAndWrittenAsDoubles)
{
    memsim::add_double("sim/flightmodel/position/latitude", 47.4647);
    memsim::add_double("addon/mode", 2.0);
    memsim::add_double("addon/target", 0.0);
    write_config(
        "[IND1]\nmode = datarefPoll\ndataref = sim/flightmodel/position/latitude\n"
        "type = double\ndevadr = 15\npos = 0\nlen = 8\ndecimals = 4\n"
        "[IND2]\nmode = datarefPoll\ndataref = sim/autopilot/altitude\ntype = float\n"
        "devadr = 14\npos = 0\nlen = 5\nopt = 1\nif = addon/mode == 2\n"
        "[LED1]\nmode = datarefPoll\ndataref = addon/mode\ntype = double\non = 2\npos = 3\n"
        "[Key1]\nmode = dataref\ndataref = addon/target\ntype = double\n1 = 47.4647\n"
        "0 = -122.3088\n");
    memsim::set_float("sim/autopilot/altitude", 1234.0f);
    start_and_enable();
    frame_reader frames(&panel_);
    // The display and lamp frames as they are once the poll has the values.
    const auto shown = [&](const std::string& display, char lamp) {
        std::string expect_display = blank_display();
        expect_display.replace(4, 8, "  474647");  // address 15 comes first
        expect_display.replace(4 + 8, 5, display);
        std::string expect_lamps = blank_lamps();
        expect_lamps[4 + 3] = lamp;
        bool display_seen = false, lamps_seen = false;
        std::string last_display, last_lamps;
        EXPECT_TRUE(fly_at_60_until([&] {
            panel_.send("!");
            for (const std::string& f : frames.take(100)) {
                display_seen = display_seen || f == expect_display;
                lamps_seen = lamps_seen || f == expect_lamps;
                (f.size() == DISPLAY ? last_display : last_lamps) = f;
            }
            return display_seen && lamps_seen;
        })) << last_display << "\n" << last_lamps;
    };
    shown("01234", '1');
    memsim::set_double("addon/mode", 2.0000001);  // a float would take it for 2
    shown("     ", '0');

    panel_.send("{801}");
    ASSERT_TRUE(fly_until([] { return memsim::get_double("addon/target") == 47.4647; }));
    panel_.send("{401}");
    ASSERT_TRUE(fly_until([] { return memsim::get_double("addon/target") == -122.3088; }));
    EXPECT_EQ(sim_log_count("cannot be read"), 0);
}

// A blinking lamp on the wire: its lamp frames go on and off in turn, half
// a period apart. The times are those the panel read the frames at, so a
// late frame on a busy machine moves one change; the median of the half
// periods stays. Two periods at least are seen before the deadline.
TEST_F(Plugin, ABlinkingLampGoesOnAndOffOnTheWireAtItsPeriod)
{
    write_config("[LED1]\nmode = datarefPoll\ndataref = sim/annunciators\npos = 5\nblink = 400\n");
    memsim::set_int("sim/annunciators", 1);
    start_and_enable();
    frame_reader frames(&panel_);
    std::vector<char> states;  // the lamp in each lamp frame, in turn
    std::vector<std::chrono::steady_clock::time_point> changes;  // when the panel saw it change
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(fly_at_60_until(
        [&] {
            for (const std::string& f : frames.take()) {
                if (f.size() != LAMPS) continue;
                const char lamp = f[4 + 5];
                if (!states.empty() && states.back() != lamp)
                    changes.push_back(std::chrono::steady_clock::now());
                states.push_back(lamp);
            }
            return changes.size() >= 9;  // four periods
        },
        20000));
    ASSERT_GE(changes.size(), 5u) << "the lamp changed " << changes.size() << " times in "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count()
                                  << " ms";
    for (char lamp : states) EXPECT_TRUE(lamp == '0' || lamp == '1') << lamp;
    std::vector<long> halves;
    for (size_t k = 1; k < changes.size(); ++k)
        halves.push_back(static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(changes[k] - changes[k - 1])
                .count()));
    std::sort(halves.begin(), halves.end());
    const long median = halves[halves.size() / 2];
    // 200 ms, give or take the polls' 33 ms and a late frame.
    EXPECT_GE(median, 130);
    EXPECT_LE(median, 300);
}

// Every byte the panel received within `ms` after the first one.
std::string bytes_within(pty_panel* panel, int ms)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        memsim::run_flight_loop(1.0f / 60);
        got += panel->receive(1 << 16, 20);
    }
    return got;
}

// After each load a board that said it resends its switches is asked to, in
// one "{SYN}"; a board that did not say so is sent nothing new.
TEST_F(Plugin, ABoardThatCanIsAskedForItsSwitchesAfterEachLoad)
{
    write_config(std::string(altitude_display) +
                 "[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n");
    start_and_enable();
    const struct {
        const char* what;
        std::function<void()> load;
        const char* logged;
    } loads[] = {
        {"the menu", [&] { ASSERT_TRUE(memsim::pick_menu_item(memsim::find_menu(name_), 0)); },
         "menu_CB(): re_register_all()"},
        {"the reload key", [&] { panel_.send("{8FF}{4FF}"); }, "Reload key"},
    };
    for (const bool resends : {false, true}) {
        if (resends) panel_.send("{CAP02}");
        for (const auto& l : loads) {
            SCOPED_TRACE(std::string(l.what) + (resends ? ", a board that resends" : ""));
            bytes_within(&panel_, 300);
            const int before = static_cast<int>(occurrences(read_log(), l.logged));
            l.load();
            ASSERT_TRUE(fly_until(
                [&] { return static_cast<int>(occurrences(read_log(), l.logged)) > before; }));
            const std::string got = bytes_within(&panel_, 1000);
            EXPECT_EQ(occurrences(got, "{SYN}"), resends ? 1u : 0u);
            // The rest is whole display and lamp frames, as ever.
            std::string rest = got;
            const size_t at = rest.find("{SYN}");
            if (at != std::string::npos) rest.erase(at, 5);
            frame_checker checker;
            checker.feed(rest.data(), rest.size());
            EXPECT_EQ(checker.faults(), 0);
        }
    }
}

TEST_F(Plugin, PanelThatAppearsAfterEnableIsServed)
{
    const std::string link = dir_.path() + "/late-panel";
    write_file("Resources/plugins/vorkel.ini",
               "[serial]\nport_0 = " + link +
                   "\n[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n");
    char name[256], signature[256], description[256];
    plugin_.start(name, signature, description);
    started_ = true;
    plugin_.enable();
    enabled_ = true;
    ASSERT_TRUE(fly_at_60_until([&] {
        return sim_log_count("vorkel: port 0: cannot open " + link + ": no such device") == 1;
    }));
    ASSERT_EQ(symlink(panel_.slave_path().c_str(), link.c_str()), 0);
    frame_reader panel(&panel_);
    ASSERT_TRUE(fly_at_60_until([&] { return !panel.take().empty(); }));
    panel_.send("{801}");
    EXPECT_TRUE(fly_at_60_until(
        [] { return memsim::command_begin_count("sim/autopilot/servos_toggle") == 1; }));
    EXPECT_EQ(sim_log_count("vorkel: port 0: " + link + " is open now"), 1);
    EXPECT_EQ(sim_log_count("no such device"), 1);
}

TEST_F(Plugin, FilesAreFoundInXPlanesFolderWhateverTheWorkingFolder)
{
    const std::string xplane = dir_.path() + "/X-Plane 12/";
    memsim::set_system_path(xplane);
    ASSERT_EQ(mkdir(xplane.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((xplane + "Resources").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((xplane + "Resources/plugins").c_str(), 0755), 0);
    write_file(xplane + "Resources/plugins/vorkel.ini",
               "[mode]\nlog = on\n[serial]\nport_0 = " + panel_.slave_path() + "\n");
    start_and_enable();
    EXPECT_TRUE(memsim::feature_enabled("XPLM_USE_NATIVE_PATHS"));
    EXPECT_EQ(memsim::debug_log(),
              "vorkel: read Resources/plugins/vorkel.ini: 0 bindings, 1 port; every name found\n");
    EXPECT_TRUE(file_exists(xplane + "Resources/plugins/vorkel.log"));
    EXPECT_FALSE(file_exists("Resources/plugins/vorkel.log"));
}

// The plug-in's menu, one line an item: its text, with "[x] " or "[ ] "
// before it when it has a check.
std::string menu_shown(XPLMMenuID menu)
{
    const std::vector<std::string> items = memsim::menu_items(menu);
    const std::vector<int> checks = memsim::menu_checks(menu);
    std::string out;
    for (size_t i = 0; i < items.size(); ++i)
        out += std::string(checks[i] == xplm_Menu_Checked     ? "[x] "
                           : checks[i] == xplm_Menu_Unchecked ? "[ ] "
                                                              : "") +
               items[i] + "\n";
    return out;
}

// Menu calls the simulator was asked for since the calls were last cleared.
int menu_changes()
{
    int n = 0;
    for (const memsim::call& c : memsim::calls()) n += !memsim::describe_menu(c).empty();
    return n;
}

TEST_F(Plugin, MenuShowsThePortAsItIsMissingPluggedInAndUnplugged)
{
    const std::string link = dir_.path() + "/menu-panel";
    write_file("Resources/plugins/vorkel.ini",
               "[serial]\nport_0 = " + link +
                   "\n[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n"
                   "[Key2]\nmode = command\ncommand = sim/nowhere\n");
    char name[256], signature[256], description[256];
    plugin_.start(name, signature, description);
    started_ = true;
    plugin_.enable();
    enabled_ = true;
    const XPLMMenuID menu = memsim::find_menu(name);
    ASSERT_NE(menu, nullptr);
    const std::string file = "Resources/plugins/vorkel.ini: 2 bindings, 1 name not found\n";
    const auto shows = [&](const std::string& port_line) {
        const std::string expected = "Re-register all\n" + port_line + "\n" + file;
        const bool shown = fly_at_60_until([&] { return menu_shown(menu) == expected; });
        EXPECT_TRUE(shown) << menu_shown(menu);
        return shown;
    };
    // Nothing changes: the items stay as they are, and nothing is asked of the simulator.
    const auto stays = [&] {
        memsim::clear_calls();
        const std::string before = menu_shown(menu);
        for (int i = 0; i < 30; ++i) frame_actions();
        EXPECT_EQ(menu_changes(), 0);
        EXPECT_EQ(menu_shown(menu), before);
    };

    ASSERT_TRUE(shows("[ ] Port 0: " + link + " not found"));
    stays();
    ASSERT_EQ(symlink(panel_.slave_path().c_str(), link.c_str()), 0);
    ASSERT_TRUE(shows("[x] Port 0: " + link + " connected"));
    stays();
    panel_.unplug();
    ASSERT_TRUE(shows("[ ] Port 0: " + link + " lost, trying again"));
    stays();

    // A status item only shows: picking it reloads nothing. "Re-register all"
    // keeps its place and reloads.
    memsim::clear_calls();
    ASSERT_TRUE(memsim::pick_menu_item(menu, 1));
    ASSERT_TRUE(memsim::pick_menu_item(menu, 2));
    int reloads = 0;
    for (const memsim::call& c : memsim::calls())
        reloads += c.kind == memsim::call_kind::get_aircraft;
    EXPECT_EQ(reloads, 0);
    ASSERT_TRUE(memsim::pick_menu_item(menu, 0));
    for (const memsim::call& c : memsim::calls())
        reloads += c.kind == memsim::call_kind::get_aircraft;
    EXPECT_EQ(reloads, 1);
}

TEST_F(Plugin, NoConfigurationFileSaysWhereItLooked)
{
    ASSERT_EQ(mkdir("Resources/plugins/vorkel", 0755), 0);
    write_file("Resources/plugins/vorkel/vorkel.ini", "[serial]\nport_0 = ttyACM0\n");
    memsim::set_aircraft("Duo.acf", dir_.path() + "/Aircraft/Duo/Duo.acf");
    char name[256], signature[256], description[256];
    plugin_.start(name, signature, description);
    name_ = name;
    started_ = true;
    const std::string misplaced =
        "vorkel: Resources/plugins/vorkel/vorkel.ini is not read: the file belongs in "
        "Resources/plugins/\n";
    EXPECT_EQ(memsim::debug_log(),
              "vorkel: no vorkel.ini found: looked for Resources/plugins/vorkel.ini\n" + misplaced);

    ASSERT_TRUE(memsim::pick_menu_item(memsim::find_menu(name_), 0));
    EXPECT_EQ(
        sim_log_count("vorkel: no vorkel.ini found: looked for " + dir_.path() +
                      "/Aircraft/Duo/vorkel.ini and Resources/plugins/vorkel.ini\n" + misplaced),
        1);
}

// A key on one panel chatters (a bouncing switch: ten presses and releases
// every 5 ms, far more than a frame takes) while another panel's key is
// tapped: each tap is applied by the first frame after its worker has put it
// in the ring, whatever the chatter has queued, and the chattering key ends
// released. Counted from the worker's taking the tap in, not from its
// sending: how soon a busy machine runs the worker is no part of it.
TEST_F(Plugin, AChatteringKeyHoldsUpNoOtherPanelsKey)
{
    pty_panel other;
    ASSERT_TRUE(other.ok());
    memsim::add_command("chatter/bounce");
    memsim::add_command("chatter/tap");
    write_file("Resources/plugins/vorkel.ini",
               "[serial]\nport_0 = " + panel_.slave_path() + "\nport_1 = " + other.slave_path() +
                   "\n[device]\nport = 0\n[Key1]\nmode = command\ncommand = chatter/bounce\n"
                   "[device]\nport = 1\n[Key2]\nmode = command\ncommand = chatter/tap\n");
    memsim::set_recording(false);
    char name[256], signature[256], description[256];
    plugin_.start(name, signature, description);
    started_ = true;
    plugin_.enable();
    enabled_ = true;
    frame_reader first(&panel_), second(&other);
    ASSERT_TRUE(fly_at_60_until([&] { return !first.take().empty(); }));
    ASSERT_TRUE(fly_at_60_until([&] { return !second.take().empty(); }));

    std::atomic<bool> bouncing{true};
    std::string pairs;
    for (int i = 0; i < 10; ++i) pairs += "{801}{401}";
    std::thread bounce([&] {
        while (bouncing.load()) {
            panel_.send(pairs);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The worker puts a read's events in the ring before it reads again: once
    // it has read the release sent after the press, the press is in the ring.
    const auto read_by_the_plugin = [&] {
        int queued = 0;
        return ioctl(other.master(), TIOCOUTQ, &queued) == 0 && queued == 0;
    };
    int worst = 0;
    for (int tap = 0; tap < 12; ++tap) {
        const int begun = memsim::command_begin_count("chatter/tap");
        other.send("{802}");
        bool release_sent = false, in_ring = false;
        int frames = 0;  // run since the press was in the ring
        ASSERT_TRUE(fly_at_60_until([&] {
            first.take(0);
            second.take(0);
            if (memsim::command_begin_count("chatter/tap") > begun) return true;
            if (in_ring) {
                ++frames;
            } else if (read_by_the_plugin()) {
                in_ring = release_sent;
                if (!release_sent) other.send("{402}");
                release_sent = true;
            }
            return false;
        }));
        if (!release_sent) other.send("{402}");
        worst = std::max(worst, frames);
        ASSERT_TRUE(
            fly_at_60_until([&] { return memsim::command_end_count("chatter/tap") == begun + 1; }));
    }
    bouncing.store(false);
    bounce.join();
    EXPECT_EQ(worst, 0) << "frames a tap waited in the ring behind the chatter";
    EXPECT_TRUE(fly_at_60_until([] { return !memsim::command_held("chatter/bounce"); }));
}

// Eight panels hold a key each and then flood the ring with encoder steps
// while the simulator runs no frame for 3 s (a scenery load does that);
// their releases come after the flood. Every command begun is ended once
// frames resume: the releases never lose their place to the steps.
TEST_F(Plugin, AFrameStallWithFloodingPanelsEndsEveryBegunCommand)
{
    constexpr int PANELS = 8;
    std::vector<std::unique_ptr<pty_panel>> panels;
    std::string config = "[serial]\n";
    for (int p = 0; p < PANELS; ++p) {
        panels.emplace_back(new pty_panel);
        ASSERT_TRUE(panels.back()->ok());
        config += "port_" + std::to_string(p) + " = " + panels.back()->slave_path() + "\n";
    }
    for (int p = 0; p < PANELS; ++p) {
        memsim::add_command("stall/held/" + std::to_string(p));
        config += "[device]\nport = " + std::to_string(p) +
                  "\n[Key1]\nmode = command\ncommand = stall/held/" + std::to_string(p) + "\n";
    }
    write_file("Resources/plugins/vorkel.ini", config);
    memsim::set_recording(false);
    char name[256], signature[256], description[256];
    plugin_.start(name, signature, description);
    started_ = true;
    plugin_.enable();
    enabled_ = true;
    const auto held = [&] {
        int n = 0;
        for (int p = 0; p < PANELS; ++p)
            n += memsim::command_held("stall/held/" + std::to_string(p));
        return n;
    };
    // Each panel's first frame shows its port is open; then each presses its key.
    std::vector<frame_reader> readers;
    for (auto& p : panels) readers.emplace_back(p.get());
    for (int p = 0; p < PANELS; ++p)
        ASSERT_TRUE(
            fly_at_60_until([&] { return !readers[static_cast<size_t>(p)].take().empty(); }));
    for (auto& p : panels) p->send("{801}");
    ASSERT_TRUE(fly_at_60_until([&] { return held() == PANELS; }));

    // The stall: steps as fast as the lines take them, then the releases.
    std::atomic<bool> flooding{true};
    std::vector<std::thread> floods;
    for (auto& panel : panels) {
        pty_panel* p = panel.get();
        floods.emplace_back([p, &flooding] {
            const std::string steps = "{110}{110}{110}{110}{110}{110}{110}{110}";
            char sink[4096];
            while (flooding.load()) {
                struct pollfd room = {p->master(), POLLIN | POLLOUT, 0};
                if (poll(&room, 1, 5) != 1) continue;
                if ((room.revents & POLLIN) && read(p->master(), sink, sizeof sink) <= 0) break;
                if ((room.revents & POLLOUT) && write(p->master(), steps.data(), steps.size()) < 0)
                    break;
            }
            p->send("{401}");
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    flooding.store(false);
    for (std::thread& t : floods) t.join();

    const auto resumed = std::chrono::steady_clock::now();
    EXPECT_TRUE(fly_at_60_until([&] {
        for (frame_reader& r : readers) r.take(0);  // the panels keep reading
        return held() == 0;
    }));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - resumed)
                        .count();
    printf("every held command ended %lld ms after frames resumed\n", static_cast<long long>(ms));
    for (int p = 0; p < PANELS; ++p) {
        const std::string command = "stall/held/" + std::to_string(p);
        EXPECT_EQ(memsim::command_begin_count(command), memsim::command_end_count(command)) << p;
    }
}

TEST_F(Plugin, ReloadStormNeverShowsAnEmptyTable)
{
    constexpr int PANELS = 8;
    std::vector<std::unique_ptr<pty_panel>> panels;
    std::string config = "[serial]\n";
    for (int p = 0; p < PANELS; ++p) {
        panels.emplace_back(new pty_panel);
        ASSERT_TRUE(panels.back()->ok());
        config += "port_" + std::to_string(p) + " = " + panels.back()->slave_path() + "\n";
    }
    for (int p = 0; p < PANELS; ++p)
        config += "[device]\nport = " + std::to_string(p) + "\n[IND" + std::to_string(2 * p) +
                  "]\nmode = datarefPoll\ndataref = sim/autopilot/heading\n"
                  "type = float\ndevadr = 15\npos = 0\nlen = 3\n"
                  "[LED" +
                  std::to_string(2 * p + 1) +
                  "]\nmode = datarefPoll\ndataref = sim/annunciators\n"
                  "mask = 1\npos = 0\n";
    // A long file: the parse takes a while, as a real cockpit's does.
    config += "[device]\nport = 9\n";
    for (int k = 0; k < 1500; ++k)
        config += "[Key" + std::to_string(k) + "]\nmode = command\ncommand = sim/none\n";
    write_file("Resources/plugins/vorkel.ini", config);
    memsim::set_recording(false);
    memsim::set_aircraft("Solo.acf",
                         dir_.path() + "/Aircraft/Solo/Solo.acf");  // no file of its own
    memsim::set_int("sim/annunciators", 1);
    char name[256], signature[256], description[256];
    plugin_.start(name, signature, description);
    name_ = name;
    started_ = true;
    plugin_.enable();
    enabled_ = true;
    for (int i = 0; i < 4; ++i) memsim::run_flight_loop();  // the values are polled

    std::string lamps = blank_lamps();
    lamps[4] = '1';
    const std::string display = display_with(" 90");
    // The panels ask for frames all the time, from a thread of their own,
    // while the main thread reloads.
    std::atomic<bool> asking{true};
    long checked = 0, wrong = 0;
    std::thread ask([&] {
        std::vector<frame_reader> readers;
        for (auto& p : panels) readers.emplace_back(p.get());
        // A frame composed before the first poll, should the main thread have
        // been slow to fly, shows zeros: each panel is checked from its first
        // live frame on.
        std::vector<bool> live(panels.size(), false);
        while (asking) {
            for (size_t p = 0; p < panels.size(); ++p) {
                // Only while the line takes it: a panel blocked in a write
                // would stop reading, and the plug-in's writes would back up.
                struct pollfd room = {panels[p]->master(), POLLOUT, 0};
                if (poll(&room, 1, 0) == 1 && write(panels[p]->master(), "!", 1) != 1) break;
                for (const std::string& f : readers[p].take(0)) {
                    live[p] = live[p] || f == display || f == lamps;
                    if (!live[p]) continue;
                    ++checked;
                    if (f != display && f != lamps && ++wrong < 4)
                        ADD_FAILURE() << "port " << p << ": " << f;
                }
            }
        }
    });
    const auto start = std::chrono::steady_clock::now();
    fly_at_60_until(
        [&] {
            memsim::pick_menu_item(memsim::find_menu(name_), 0);
            return std::chrono::steady_clock::now() - start > std::chrono::seconds(4);
        },
        20000);
    asking = false;
    ask.join();
    EXPECT_GT(checked, 100);
    EXPECT_EQ(wrong, 0) << "of " << checked << " frames";
}

// A named pipe at the log's path, there at the start or put there while the
// plug-in runs, holds up neither its start nor its stop; the simulator's log
// says once that no log is written, and the pipe gets nothing.
TEST_F(Plugin, NamedPipeAtTheLogsPathHoldsUpNeitherStartNorStop)
{
    const std::string note =
        "vorkel: no log is written: Resources/plugins/vorkel.log is a named "
        "pipe, not a regular file\n";
    for (const bool at_start : {true, false}) {
        SCOPED_TRACE(at_start ? "there at the start" : "put there while running");
        memsim::reset();
        // The unknown mode has the first load write a line before the old log
        // is removed.
        write_config("[Key1]\nmode = bogus\n");
        if (at_start) {
            ASSERT_EQ(mkfifo(LOG_FILE_PATH, 0644), 0);
        }
        std::unique_ptr<pipe_reader> reader;
        const auto unstick = [&] { reader = std::make_unique<pipe_reader>(LOG_FILE_PATH); };
        char name[256], signature[256], description[256];
        long long start_us = 0, disable_us = 0, stop_us = 0;
        EXPECT_TRUE(returns_within([&] { plugin_.start(name, signature, description); }, 2000,
                                   unstick, &start_us));
        started_ = true;
        ASSERT_EQ(plugin_.enable(), 1);
        enabled_ = true;
        const size_t frame = next_frame().size();  // the panel is served all the same
        EXPECT_TRUE(frame == DISPLAY || frame == LAMPS) << frame;
        if (!at_start) {
            // Made beside the log and renamed over it: the plug-in, which
            // writes the log at any time, never finds the path free.
            ASSERT_TRUE(log_shows("Thread for serial port 0/"));
            const std::string beside = std::string(LOG_FILE_PATH) + ".pipe";
            ASSERT_EQ(mkfifo(beside.c_str(), 0644), 0);
            ASSERT_EQ(rename(beside.c_str(), LOG_FILE_PATH), 0);
        }
        memsim::run_flight_loop();
        EXPECT_TRUE(returns_within([&] { plugin_.disable(); }, 2000, unstick, &disable_us));
        enabled_ = false;
        EXPECT_TRUE(returns_within([&] { plugin_.stop(); }, 2000, unstick, &stop_us));
        started_ = false;
        printf("%s: XPluginStart %lld us, XPluginDisable %lld us, XPluginStop %lld us\n",
               at_start ? "pipe at the start" : "pipe put there while running", start_us,
               disable_us, stop_us);
        EXPECT_EQ(sim_log_count(note), 1) << memsim::debug_log();
        if (reader != nullptr) {
            EXPECT_EQ(reader->take(), "");
        }
        struct stat info;
        EXPECT_EQ(stat(LOG_FILE_PATH, &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        reader.reset();
        ASSERT_EQ(unlink(LOG_FILE_PATH), 0);
    }
}

// A port name holding escape sequences reaches neither the simulator's log
// nor vorkel.log as commands for the terminal that shows them.
TEST_F(Plugin, PortNameWithEscapeSequencesIsShownEscaped)
{
    write_config("port_1 = " + dir_.path() + "/\x1b]0;owned\x07\x1b[2Jpanel\n");
    start_and_enable();
    const std::string line = "vorkel: port 1: cannot open " + dir_.path() +
                             "/\\x1B]0;owned\\x07\\x1B[2Jpanel: no such device";
    ASSERT_TRUE(fly_until([&] { return sim_log_count(line) == 1; })) << memsim::debug_log();
    ASSERT_TRUE(log_shows(line));
    for (const std::string& text : {memsim::debug_log(), read_log()})
        for (char c : text) ASSERT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << text;
}

// Whether this process still holds the device at `path` open (the worker
// closes its port once it has said the loss).
bool device_held(const std::string& path)
{
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        char target[256];
        const ssize_t n = readlink(fd.path().c_str(), target, sizeof target - 1);
        if (n > 0 && path.compare(0, std::string::npos, target, static_cast<size_t>(n)) == 0)
            return true;
    }
    return false;
}

// Eight panels lost and back twice while the simulator runs no frame (more
// lines than the queue for its log holds), then lost for good: once frames
// run again, the simulator's log ends with the loss for every port, and says
// that lines were dropped.
TEST_F(Plugin, EveryPortsLastWordInTheSimulatorsLogIsTheTruthAfterAStall)
{
    constexpr int PANELS = 8;
    std::vector<std::unique_ptr<pty_panel>> panels(PANELS);
    std::vector<std::unique_ptr<frame_reader>> readers(PANELS);
    const auto link_of = [&](int p) { return dir_.path() + "/by-id-" + std::to_string(p); };
    const auto plug_all = [&] {
        for (int p = 0; p < PANELS; ++p) {
            panels[p] = std::make_unique<pty_panel>();
            ASSERT_TRUE(panels[p]->ok());
            readers[p] = std::make_unique<frame_reader>(panels[p].get());
            const std::string link = link_of(p);
            unlink((link + ".new").c_str());
            ASSERT_EQ(symlink(panels[p]->slave_path().c_str(), (link + ".new").c_str()), 0);
            ASSERT_EQ(rename((link + ".new").c_str(), link.c_str()), 0);
        }
    };
    // Each worker has its panel open and has served it: it sends frames.
    const auto all_served = [&] {
        for (int p = 0; p < PANELS; ++p)
            if (!wait_until([&] { return !readers[p]->take().empty(); })) return false;
        return true;
    };
    // Each worker has seen its panel go and said so: it closed the line.
    const auto unplug_all = [&] {
        std::vector<std::string> devices;
        for (auto& panel : panels) {
            devices.push_back(panel->device_path());
            panel->unplug();
        }
        for (const std::string& d : devices)
            if (!wait_until([&] { return !device_held(d); })) return false;
        return true;
    };

    std::string config = "[serial]\n";
    for (int p = 0; p < PANELS; ++p)
        config += "port_" + std::to_string(p) + " = " + link_of(p) + "\n";
    write_file("Resources/plugins/vorkel.ini", config);
    plug_all();
    char name[256], signature[256], description[256];
    plugin_.start(name, signature, description);
    started_ = true;
    plugin_.enable();
    enabled_ = true;
    std::vector<bool> served(PANELS, false);
    ASSERT_TRUE(fly_at_60_until([&] {
        for (int p = 0; p < PANELS; ++p) served[p] = served[p] || !readers[p]->take().empty();
        return std::find(served.begin(), served.end(), false) == served.end();
    }));

    // The stall: no frame from here on.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(unplug_all()) << "round " << round;
        plug_all();
        ASSERT_TRUE(all_served()) << "round " << round;
        // A refresh is answered in the pass after which the port is said to
        // be back.
        for (auto& panel : panels) panel->send("!");
        ASSERT_TRUE(all_served()) << "round " << round;
    }
    ASSERT_TRUE(unplug_all());

    const auto last_words = [&] {
        std::vector<std::string> last(PANELS);
        const std::string& text = memsim::debug_log();
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            int p = -1;
            const std::string line = text.substr(start, end - start);
            if (sscanf(line.c_str(), "vorkel: port %d: ", &p) == 1 && p >= 0 && p < PANELS)
                last[static_cast<size_t>(p)] = line;
        }
        return last;
    };
    const auto all_lost = [&] {
        for (const std::string& line : last_words())
            if (line.find(": lost ") == std::string::npos) return false;
        return true;
    };
    EXPECT_TRUE(fly_at_60_until(all_lost));
    for (int i = 0; i < 60; ++i) memsim::run_flight_loop(1.0f / 60);
    const std::vector<std::string> last = last_words();
    for (int p = 0; p < PANELS; ++p)
        EXPECT_EQ(last[static_cast<size_t>(p)].rfind(
                      "vorkel: port " + std::to_string(p) + ": lost " + link_of(p) + ": ", 0),
                  0u)
            << last[static_cast<size_t>(p)];
    EXPECT_EQ(sim_log_count(" lines dropped: the queue for the simulator's log was full"), 1)
        << memsim::debug_log();
}

}  // namespace
