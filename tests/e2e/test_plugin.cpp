// The real plug-in binary, loaded as the simulator loads it, talking to
// panels on pseudo-terminals. Each test runs in a process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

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
        started_ = true;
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
    bool started_ = false, enabled_ = false;
};

TEST_F(Plugin, SessionFromStartToStop)
{
    write_config("[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n");
    start_and_enable();

    const XPLMMenuID menu = memsim::find_menu("Orvane USB I/O hub");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(memsim::menu_items(menu), std::vector<std::string>{"Re-register all"});
    EXPECT_EQ(memsim::menu_items(memsim::plugins_menu()),
              std::vector<std::string>{"Orvane USB I/O hub"});
    EXPECT_EQ(memsim::run_flight_loop(), -1.0f);  // registered, asking for every frame

    plugin_.disable();
    enabled_ = false;
    plugin_.stop();
    started_ = false;
    EXPECT_EQ(memsim::run_flight_loop(), 0.0f);  // unregistered

    const std::string p = panel_.slave_path();
    const std::vector<std::string> expected = {
        "Plugin start....",
        "XPluginEnable(): start serial",
        "reload_datarefs()",
        "Total loaded keys: 1 of 1",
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
    ASSERT_TRUE(fly_until([] { return memsim::command_begin_count("sim/autopilot/servos_toggle") == 1; }));
    EXPECT_TRUE(memsim::command_held("sim/autopilot/servos_toggle"));
    panel_.send("{401}");
    ASSERT_TRUE(fly_until([] { return memsim::command_end_count("sim/autopilot/servos_toggle") == 1; }));
    EXPECT_FALSE(memsim::command_held("sim/autopilot/servos_toggle"));
}

TEST_F(Plugin, StepEventStepsAndFiresTheFixedCommands)
{
    write_config("[Key16]\nmode = loop\ndataref = sim/autopilot/heading\ntype = float\n"
                 "min = 0\nmax = 359\nincrement = 1\n");
    start_and_enable();
    panel_.send("{110}");
    ASSERT_TRUE(fly_until([] { return memsim::command_once_count("sim/instruments/panel_bright_down") == 1; }));
    EXPECT_EQ(memsim::get_float("sim/autopilot/heading"), 91.0f);
    EXPECT_EQ(memsim::command_once_count("sim/instruments/panel_bright_up"), 1);
}

TEST_F(Plugin, PolledValuesReachTheFramesAfterPlaneLoaded)
{
    write_config("[IND1]\nmode = datarefPoll\ndataref = sim/autopilot/altitude\ntype = float\n"
                 "devadr = 0\npos = 2\nlen = 5\nopt = 1\n"
                 "[LED1]\nmode = datarefPoll\ndataref = sim/annunciators\nmask = 4\npos = 7\n");
    start_and_enable();
    memsim::set_float("sim/autopilot/altitude", 4250.7f);
    memsim::set_int("sim/annunciators", 6);
    plugin_.receive_message(0, XPLM_MSG_PLANE_LOADED, nullptr);  // resolves the references
    for (int i = 0; i < 4; ++i) memsim::run_flight_loop();        // polls twice

    const std::string display = request_frame(DISPLAY);
    ASSERT_EQ(display.size(), DISPLAY);
    std::string expect_display = "{7SG" + std::string(128, ' ') + "}";
    expect_display.replace(4 + 15 * 8 + 2, 5, "04250");
    EXPECT_EQ(display, expect_display);

    const std::string lamps = request_frame(LAMPS);
    ASSERT_EQ(lamps.size(), LAMPS);
    std::string expect_lamps = "{LED" + std::string(64, ' ') + "}";
    expect_lamps[4 + 7] = '1';
    EXPECT_EQ(lamps, expect_lamps);
}

TEST_F(Plugin, ReloadKeyAndMenuLoadTheAircraftsFile)
{
    write_config("[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n");
    ASSERT_EQ(mkdir("Aircraft", 0755), 0);
    ASSERT_EQ(mkdir("Aircraft/Duo", 0755), 0);
    write_file("Aircraft/Duo/vorkel.ini", "[Key1]\nmode = command\ncommand = sim/lights/beacon_toggle\n");
    memsim::set_aircraft("Duo.acf", dir_.path() + "/Aircraft/Duo/Duo.acf");
    start_and_enable();

    panel_.send("{8FF}");  // the reload key: port 0, key 255
    ASSERT_TRUE(fly_until([] { return read_log().find("Reload key 0255 has been pressed. Going to reload config)") != std::string::npos; }));
    panel_.send("{801}{401}");
    ASSERT_TRUE(fly_until([] { return memsim::command_end_count("sim/lights/beacon_toggle") == 1; }));
    EXPECT_EQ(memsim::command_begin_count("sim/autopilot/servos_toggle"), 0);
    EXPECT_TRUE(log_shows("Aircraft path: " + dir_.path() + "/Aircraft/Duo/\n"));

    // The aircraft's file changes, and the menu item loads it again.
    write_file("Aircraft/Duo/vorkel.ini", "[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n");
    ASSERT_TRUE(memsim::pick_menu_item(memsim::find_menu("Orvane USB I/O hub"), 0));
    EXPECT_TRUE(log_shows("menu_CB(): re_register_all()"));
    panel_.send("{801}");
    ASSERT_TRUE(fly_until([] { return memsim::command_begin_count("sim/autopilot/servos_toggle") == 1; }));
}

TEST_F(Plugin, ReloadKeyThatIsNoNumberReloadsNothing)
{
    write_file("Resources/plugins/vorkel.ini",
               "[mode]\nlog = on\n[operation]\nreload_key = none\n[serial]\nport_0 = " +
                   panel_.slave_path() + "\n[Key0]\nmode = command\ncommand = sim/autopilot/servos_toggle\n");
    start_and_enable();
    panel_.send("{800}");
    ASSERT_TRUE(fly_until([] { return memsim::command_begin_count("sim/autopilot/servos_toggle") == 1; }));
    EXPECT_EQ(read_log().find("Reload key"), std::string::npos);
}

TEST_F(Plugin, DisableAndEnableAgain)
{
    write_config("[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n");
    start_and_enable();
    plugin_.disable();
    enabled_ = false;

    ASSERT_EQ(plugin_.enable(), 1);
    enabled_ = true;
    ASSERT_FALSE(next_frame().empty());  // a new worker serves the panel
    panel_.send("{801}");
    ASSERT_TRUE(fly_until([] { return memsim::command_begin_count("sim/autopilot/servos_toggle") == 1; }));
}

const char* const servos = "sim/autopilot/servos_toggle";
const char* const beacon = "sim/lights/beacon_toggle";

TEST_F(Plugin, BurstOfAHeldButtonAndAnEncoderDispatchesEveryEvent)
{
    write_config("[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n"
                 "[Key16]\nmode = command\ncommand = sim/lights/beacon_toggle\n");
    start_and_enable();
    panel_.send("{801}{110}{110}{110}{110}{401}");
    // Frames from the one that applies the press, whatever frames ran before
    // the worker had read it.
    std::vector<std::string> frames;
    ASSERT_TRUE(wait_until([&] {
        const std::string actions = frame_actions();
        if (frames.empty() && actions.empty()) return false;
        frames.push_back(actions);
        return frames.size() == 3;
    }));
    const std::string step = std::string("; command once ") + beacon;
    EXPECT_EQ(frames[0] + "; " + frames[1],
              std::string("command begin ") + servos + step + step + step + step + "; command end " + servos);
    EXPECT_EQ(frames[0].find("command end "), std::string::npos) << "the release waits a frame";
    EXPECT_EQ(frames[2], "");
}

TEST_F(Plugin, SixtyFourStepsInOneWriteArriveWithinThreeFrames)
{
    write_config("[Key16]\nmode = loop\ndataref = sim/autopilot/heading\ntype = float\n"
                 "min = 0\nmax = 359\nincrement = 1\n");
    memsim::set_float("sim/autopilot/heading", 0.0f);
    start_and_enable();
    std::string burst;
    for (int i = 0; i < 64; ++i) burst += "{110}";
    panel_.send(burst);
    ASSERT_TRUE(wait_until([] {
        frame_actions();
        return memsim::get_float("sim/autopilot/heading") > 0.0f;
    }));
    for (int frame = 1; frame < 3; ++frame) frame_actions();  // three, with the first step's
    EXPECT_EQ(memsim::get_float("sim/autopilot/heading"), 64.0f);
}

TEST_F(Plugin, HeldCommandEndsOnceWhenDisabledReloadedOrStopped)
{
    write_config("[debug]\nkeyinfo = on\n"
                 "[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n");
    for (const char* how : {"disable", "reload", "stop"}) {
        SCOPED_TRACE(how);
        if (!enabled_) {
            if (started_) {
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
            ASSERT_TRUE(memsim::pick_menu_item(memsim::find_menu("Orvane USB I/O hub"), 0));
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
            ASSERT_TRUE(fly_until([] { return read_log().find("Port: 0 Key001 end") != std::string::npos; }));
            EXPECT_EQ(memsim::command_end_count(servos), ends + 1);
        }
    }
    EXPECT_EQ(memsim::command_begin_count(servos), 3);
}

TEST_F(Plugin, ReleaseWithoutBeginEndsNothing)
{
    write_config("[debug]\nkeyinfo = on\n"
                 "[Key1]\nmode = command\ncommand = sim/autopilot/servos_toggle\n");
    start_and_enable();
    panel_.send("{401}");
    ASSERT_TRUE(fly_until([] { return read_log().find("Port: 0 Key001 end") != std::string::npos; }));
    EXPECT_EQ(memsim::command_end_count(servos), 0);
}

}  // namespace
