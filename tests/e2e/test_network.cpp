// The real plug-in with panels on the network: pseudo-terminal panels served
// by ser2net over RFC 2217 and raw TCP on the loopback, and servers that
// refuse, never answer, or do not exist. Each test runs in a process of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "frames.h"
#include "log_text.h"
#include "memsim.h"
#include "net_server.h"
#include "plugin_host.h"
#include "plugin_under_test.h"
#include "pty.h"
#include "wait.h"

namespace {

const char* const servos = "sim/autopilot/servos_toggle";

int sim_log_count(const std::string& text)
{
    return static_cast<int>(occurrences(memsim::debug_log(), text));
}

// Flies at 60 frames a second until `done` holds or a generous deadline passes.
bool fly_at_60_until(const std::function<bool()>& done, int deadline_ms = 20000)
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

// The frames a panel received, whole, from its master side.
class frame_reader {
public:
    explicit frame_reader(const pty_panel* panel) : panel_(panel) {}
    std::vector<std::string> take()
    {
        struct pollfd p = {panel_->master(), POLLIN, 0};
        while (poll(&p, 1, 1) == 1 && (p.revents & POLLIN)) {
            char buf[4096];
            const ssize_t n = read(panel_->master(), buf, sizeof buf);
            if (n <= 0) break;
            pending_.append(buf, static_cast<size_t>(n));
        }
        return take_frames(&pending_);
    }
    // Flies until both kinds of frame have come.
    bool both_kinds()
    {
        bool display = false, lamps = false;
        return fly_at_60_until([&] {
            for (const std::string& f : take()) {
                display = display || f.compare(0, 4, "{7SG") == 0;
                lamps = lamps || f.compare(0, 4, "{LED") == 0;
            }
            return display && lamps;
        });
    }

private:
    const pty_panel* panel_;
    std::string pending_;
};

class Network : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ser2net_server::available()) GTEST_SKIP() << "ser2net is not installed";
        memsim::reset();
        memsim::add_command("sim/instruments/panel_bright_up");
        memsim::add_command("sim/instruments/panel_bright_down");
        memsim::add_command(servos);
        std::string error;
        ASSERT_TRUE(plugin_load(plugin_under_test(), &plugin_, &error)) << error;
    }
    void TearDown() override
    {
        if (enabled_) plugin_.disable();
        if (started_) plugin_.stop();
        plugin_unload(&plugin_);
        EXPECT_EQ(memsim::foreign_thread_calls(), 0);
    }

    // vorkel.ini with these ports and one key on port 0.
    void write_config(const std::vector<std::string>& ports)
    {
        std::string ini = "[mode]\nlog = on\n[serial]\n";
        for (size_t i = 0; i < ports.size(); ++i)
            ini += "port_" + std::to_string(i) + " = " + ports[i] + "\n";
        ini += "[Key1]\nmode = command\ncommand = " + std::string(servos) + "\n";
        write_file("Resources/plugins/vorkel.ini", ini);
    }
    void start_and_enable()
    {
        char name[256], signature[256], description[256];
        ASSERT_EQ(plugin_.start(name, signature, description), 1);
        name_ = name;
        started_ = true;
        ASSERT_EQ(plugin_.enable(), 1);
        enabled_ = true;
    }
    // The menu's item for port `slot`, as it is now.
    std::string port_item(int slot)
    {
        const XPLMMenuID menu = memsim::find_menu(name_);
        const std::string head = "Port " + std::to_string(slot) + ": ";
        for (const std::string& item : memsim::menu_items(menu))
            if (item.compare(0, head.size(), head) == 0) return item;
        return "";
    }
    bool menu_says(int slot, const std::string& words)
    {
        return fly_at_60_until([&] {
            const std::string item = port_item(slot);
            return item.size() >= words.size() &&
                   item.compare(item.size() - words.size(), words.size(), words) == 0;
        });
    }
    // A panel on a pseudo-terminal, served by ser2net in RFC 2217 or raw mode.
    void serve(bool rfc2217)
    {
        ASSERT_TRUE(panel_.ok());
        server_ = std::make_unique<ser2net_server>(
            std::vector<ser2net_server::line>{{panel_.slave_path(), rfc2217}}, dir_.path());
        ASSERT_TRUE(server_->start()) << server_->why();
    }

    scoped_workdir dir_;
    pty_panel panel_;
    std::unique_ptr<ser2net_server> server_;
    plugin_binary plugin_;
    std::string name_;
    bool started_ = false, enabled_ = false;
};

class NetworkModes : public Network, public ::testing::WithParamInterface<bool> {};

// Keys to commands and frames to the panel, the menu's word for it, and
// ser2net stopped and started again: the port lost, then back, with the
// panel's displays refreshed.
TEST_P(NetworkModes, APanelBehindSer2netWorksAsAUsbPanelDoesAndComesBack)
{
    const bool rfc2217 = GetParam();
    serve(rfc2217);
    const std::string url = server_->url(0);
    write_config({url});
    start_and_enable();
    frame_reader reader(&panel_);
    ASSERT_TRUE(reader.both_kinds());
    EXPECT_TRUE(menu_says(0, url + " connected")) << port_item(0);
    panel_.send("{801}");
    ASSERT_TRUE(fly_at_60_until([] { return memsim::command_held(servos); }));
    panel_.send("{401}");
    ASSERT_TRUE(fly_at_60_until([] { return memsim::command_end_count(servos) == 1; }));

    // The server goes with the key held: the loss ends the command.
    panel_.send("{801}");
    ASSERT_TRUE(fly_at_60_until([] { return memsim::command_begin_count(servos) == 2; }));
    server_->stop();
    ASSERT_TRUE(fly_at_60_until([&] {
        return sim_log_count("vorkel: port 0: lost " + url + ": the server closed the connection") ==
               1;
    })) << memsim::debug_log();
    EXPECT_TRUE(fly_at_60_until([] { return !memsim::command_held(servos); }));
    EXPECT_TRUE(menu_says(0, url + " lost, trying again")) << port_item(0);

    reader.take();
    ASSERT_TRUE(server_->start()) << server_->why();
    ASSERT_TRUE(reader.both_kinds());  // refreshed at once, not at the next periodic update
    ASSERT_TRUE(fly_at_60_until([&] { return sim_log_count("vorkel: port 0: " + url + " is back") == 1; }))
        << memsim::debug_log();
    EXPECT_TRUE(menu_says(0, url + " connected")) << port_item(0);
    panel_.send("{801}{401}");
    EXPECT_TRUE(fly_at_60_until([] { return memsim::command_end_count(servos) == 3; }));
    EXPECT_EQ(sim_log_count("vorkel: port 0: lost"), 1);
    // Reconnects refused while it was away are what "lost" said already.
    EXPECT_EQ(sim_log_count("refused"), 0) << memsim::debug_log();
}

INSTANTIATE_TEST_SUITE_P(Ser2net, NetworkModes, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                             return mode.param ? "Rfc2217" : "RawTcp";
                         });

TEST_F(Network, EachFaultIsToldInWordsAndInTheMenu)
{
    // A server that takes the connection and never speaks; a port nothing
    // serves; a host that does not exist.
    loopback_listener silent(false);
    ASSERT_TRUE(silent.ok());
    const int nobody = free_loopback_port();
    const std::string silent_url = "rfc2217://127.0.0.1:" + std::to_string(silent.port());
    const std::string refused_url = "tcp://127.0.0.1:" + std::to_string(nobody);
    const std::string unknown_url = "rfc2217://panel.invalid:2000";
    const std::string malformed = "tcp://panel";
    write_config({silent_url, refused_url, unknown_url, malformed});
    start_and_enable();
    EXPECT_TRUE(menu_says(0, silent_url + " connecting")) << port_item(0);
    EXPECT_TRUE(menu_says(1, refused_url + " refused")) << port_item(1);
    EXPECT_TRUE(menu_says(2, unknown_url + " host not found")) << port_item(2);
    EXPECT_TRUE(menu_says(3, malformed + " not a valid address")) << port_item(3);
    EXPECT_TRUE(menu_says(0, silent_url + " no answer")) << port_item(0);
    const std::string log = memsim::debug_log();
    EXPECT_EQ(occurrences(log, "vorkel: port 0: cannot connect to " + silent_url +
                                   ": no answer within 5 seconds"),
              1u)
        << log;
    EXPECT_EQ(occurrences(log, "vorkel: port 1: cannot connect to " + refused_url +
                                   ": refused, nothing serves that port on the host"),
              1u)
        << log;
    EXPECT_EQ(occurrences(log, "vorkel: port 2: cannot connect to " + unknown_url +
                                   ": host not found"),
              1u)
        << log;
    EXPECT_EQ(occurrences(log, "vorkel: port 3: " + malformed +
                                   " is not an address the plug-in can connect to"),
              1u)
        << log;
    // Retried like a lost device, and told once: the silent server is
    // connected to again, and again it says nothing.
    ASSERT_GE(silent.accept_one(), 0);
    ASSERT_GE(silent.accept_one(15000), 0);
    EXPECT_EQ(sim_log_count("no answer within"), 1);
}

TEST_F(Network, DisableWithEightNetworkPortsSomeMidConnectIsFast)
{
    pty_panel second;
    ASSERT_TRUE(panel_.ok() && second.ok());
    server_ = std::make_unique<ser2net_server>(
        std::vector<ser2net_server::line>{{panel_.slave_path(), true}, {second.slave_path(), false}},
        dir_.path());
    ASSERT_TRUE(server_->start()) << server_->why();
    // Two servers that take connections and never speak, and one whose
    // queue is full, so a connect there waits for an answer that never comes.
    loopback_listener silent_a(false), silent_b(false), full(false, 0);
    ASSERT_TRUE(silent_a.ok() && silent_b.ok() && full.ok());
    const int filler = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(full.port()));
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const std::string port = ":" + std::to_string(free_loopback_port());
    write_config({server_->url(0), server_->url(1),
                  "rfc2217://127.0.0.1:" + std::to_string(silent_a.port()),
                  "rfc2217://[::1]:" + std::to_string(free_loopback_port(true)),
                  "tcp://127.0.0.1:" + std::to_string(silent_b.port()),
                  "rfc2217://127.0.0.1:" + std::to_string(full.port()),
                  "tcp://cockpit.invalid:2000",
                  std::string(NAME_LOOKUPS_TRACEABLE ? "tcp://localhost" : "tcp://127.0.0.1") +
                      port});
    start_and_enable();
    frame_reader first_reader(&panel_), second_reader(&second);
    ASSERT_TRUE(first_reader.both_kinds());
    ASSERT_TRUE(second_reader.both_kinds());
    EXPECT_TRUE(menu_says(2, "connecting")) << port_item(2);
    EXPECT_TRUE(menu_says(5, "connecting")) << port_item(5);
    long long took_us = 0;
    EXPECT_TRUE(returns_within([&] { plugin_.disable(); }, 10000, [] {}, &took_us));
    enabled_ = false;
    printf("disable with eight network ports, three of them mid-connect, took %.3f s\n",
           static_cast<double>(took_us) / 1e6);
    EXPECT_LT(took_us, 2000000);
    for (int slot = 0; slot < 8; ++slot) EXPECT_EQ(port_item(slot).find("connected"), std::string::npos);
    close(filler);
}

// A board whose network goes without a word (switched off, its cable
// pulled): nothing closes the connection. Played in a network namespace of
// the test's own, whose loopback is taken down under the connection, so the
// machine's own network is never touched.
TEST_F(Network, APeerThatVanishesWithoutClosingIsLostWithinSeconds)
{
    const char* inside = getenv("VORKEL_IN_NETNS");
    if (inside == nullptr) {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const std::string command =
            "VORKEL_IN_NETNS=1 unshare --net /proc/" + std::to_string(getpid()) +
            "/exe --gtest_filter=Network." + test + " > netns.log 2>&1";
        const int status = system(command.c_str());
        const std::string output = read_file("netns.log");
        // Without the right to a namespace (not root), or with the test skipped inside.
        if (output.compare(0, 8, "unshare:") == 0 ||
            (WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
             output.find("[  SKIPPED ]") != std::string::npos))
            GTEST_SKIP() << output;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        printf("%s", output.c_str());
        return;
    }
    if (system("ip link set lo up") != 0) GTEST_SKIP() << "no network namespace of its own here";
    loopback_listener board(false);
    ASSERT_TRUE(board.ok());
    const std::string url = "tcp://127.0.0.1:" + std::to_string(board.port());
    write_config({url});
    start_and_enable();
    const int peer = board.accept_one();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(send_all(peer, "{801}"));
    ASSERT_TRUE(fly_at_60_until([] { return memsim::command_held(servos); }));

    ASSERT_EQ(system("ip link set lo down"), 0);
    const long long gone = now_ms();
    ASSERT_TRUE(fly_at_60_until(
        [&] {
            return sim_log_count("vorkel: port 0: lost " + url +
                                 ": the connection failed or its peer stopped answering") == 1;
        },
        60000))
        << memsim::debug_log();
    const long long noticed = now_ms() - gone;
    printf("a vanished peer was noticed after %.1f s\n", static_cast<double>(noticed) / 1000);
    EXPECT_LT(noticed, 15000);  // TCP's own would take a quarter of an hour
    EXPECT_TRUE(fly_at_60_until([] { return !memsim::command_held(servos); }));

    // The network back: connected again, and the board shown both frames.
    // An attempt made while it was away may wait in the board's queue
    // behind the one that worked: the newest connection is the one served.
    ASSERT_EQ(system("ip link set lo up"), 0);
    int again = -1;
    std::string got;
    ASSERT_TRUE(fly_at_60_until([&] {
        const int newer = board.accept_one(0);
        if (newer >= 0) {
            if (again >= 0) close(again);
            again = newer;
            got.clear();
        }
        if (again >= 0) got += receive_some(again, 4096, 20);
        return got.find("{7SG") != std::string::npos && got.find("{LED") != std::string::npos;
    }, 30000)) << got.size() << " bytes\n" << memsim::debug_log();
    close(again);
    close(peer);
}

}  // namespace
