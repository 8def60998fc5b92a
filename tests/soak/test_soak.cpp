// Soak and fault runs of the real plug-in: eight panels on pseudo-terminals
// sending key frames as fast as the lines take them, while the main thread
// flies and reloads. VORKEL_SOAK_SECONDS sets the length (default 10).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "frames.h"
#include "log_text.h"
#include "logger.h"
#include "memsim.h"
#include "net_server.h"
#include "plugin_host.h"
#include "plugin_under_test.h"
#include "pty.h"

namespace {

constexpr int PANELS = 8;
constexpr int KEYS = 8;

using clock_type = std::chrono::steady_clock;

double soak_seconds()
{
    const char* text = getenv("VORKEL_SOAK_SECONDS");
    const double s = text != nullptr ? atof(text) : 0;
    return s > 0 ? s : 10;
}

std::string command_name(int panel, int key)
{
    return "soak/p" + std::to_string(panel) + "/k" + std::to_string(key);
}

// One panel: the master side of a pseudo-terminal, played by its own thread.
struct panel {
    int master = -1;
    std::string path;
    std::atomic<bool> run{true};
    std::atomic<bool> stalled{false};  // stops reading: the plug-in's writes back up
    std::atomic<bool> unplugged{false};
    std::atomic<long> frames{0};
    long faults = 0;
    long sent[KEYS][2] = {};  // [key][0 release, 1 press]
    long refreshes = 0;
    std::thread thread;

    bool open_pty()
    {
        master = pty_open(&path, O_NONBLOCK);
        return master >= 0;
    }

    // The configuration names the panel through a link, as /dev/serial/by-id
    // names are, and an unplugged panel's link goes with it: the worker, which
    // tries its name again, never meets a pseudo-terminal since given to another.
    std::string link;

    void unplug()
    {
        unlink(link.c_str());
        unplugged = true;
    }

    void play(unsigned seed)
    {
        std::mt19937 random(seed);
        frame_checker checker;
        std::string out;
        int pending_key = -1, pending_kind = 0;
        while (run) {
            if (unplugged) {
                if (master >= 0) close(master);
                master = -1;
                break;
            }
            if (out.empty()) {
                if (random() % 16 == 0) {
                    out = "!";
                    ++refreshes;
                } else {
                    pending_key = static_cast<int>(random() % KEYS);
                    pending_kind = static_cast<int>(random() % 2);
                    char frame[8];
                    snprintf(frame, sizeof frame, "{%c%02X}", pending_kind ? '8' : '4',
                             pending_key);
                    out = frame;
                }
            }
            // Until the first frame shows that the worker has put the line into raw
            // mode, a pseudo-terminal would echo what the panel sends.
            const bool line_ready = checker.frames() > 0;
            const short events =
                static_cast<short>((line_ready ? POLLOUT : 0) | (stalled ? 0 : POLLIN));
            struct pollfd p = {master, events, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            if ((p.revents & POLLIN) && !stalled) {
                char buf[1024];
                const ssize_t n = read(master, buf, sizeof buf);
                if (n > 0) checker.feed(buf, static_cast<size_t>(n));
                frames = checker.frames();
            }
            if (p.revents & POLLOUT) {
                const ssize_t n = write(master, out.data(), out.size());
                if (n > 0) {
                    out.erase(0, static_cast<size_t>(n));
                    if (out.empty() && pending_key >= 0) {
                        ++sent[pending_key][pending_kind];
                        pending_key = -1;
                    }
                }
            }
            if (p.revents & (POLLHUP | POLLERR))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        faults = checker.faults();
    }
};

class Soak : public ::testing::Test {
protected:
    void SetUp() override
    {
        memsim::reset();
        memsim::set_recording(false);
        memsim::add_command("sim/instruments/panel_bright_up");
        memsim::add_command("sim/instruments/panel_bright_down");
        memsim::add_float("soak/value", 0.0f);
        memsim::add_int("soak/bits", 0);
        for (int p = 0; p < PANELS; ++p)
            for (int k = 0; k < KEYS; ++k) memsim::add_command(command_name(p, k));

        std::string ini = "[mode]\nlog = on\n[serial]\n";
        std::vector<ser2net_server::line> served;
        for (int p = 0; p < PANELS; ++p) {
            ASSERT_TRUE(panels_[p].open_pty());
            panels_[p].link = dir_.path() + "/panel" + std::to_string(p);
            ASSERT_EQ(symlink(panels_[p].path.c_str(), panels_[p].link.c_str()), 0);
            if (p >= networked_from_) served.push_back({panels_[p].link, p % 2 == 0});
        }
        if (!served.empty()) {
            if (!ser2net_server::available()) GTEST_SKIP() << "ser2net is not installed";
            server_ = std::make_unique<ser2net_server>(served, dir_.path());
            ASSERT_TRUE(server_->start()) << server_->why();
        }
        for (int p = 0; p < PANELS; ++p)
            ini += "port_" + std::to_string(p) + " = " +
                   (p >= networked_from_
                        ? server_->url(static_cast<size_t>(p - networked_from_))
                        : panels_[p].link) +
                   "\n";
        for (int p = 0; p < PANELS; ++p) {
            ini += "[device]\nport = " + std::to_string(p) + "\n";
            for (int k = 0; k < KEYS; ++k)
                ini += "[Key" + std::to_string(k) +
                       "]\nmode = command\ncommand = " + command_name(p, k) + "\n";
            ini += "[IND" + std::to_string(p) +
                   "]\nmode = datarefPoll\ndataref = soak/value\n"
                   "type = float\ndevadr = " +
                   std::to_string(p) +
                   "\nlen = 6\n"
                   "[LED" +
                   std::to_string(p) +
                   "]\nmode = datarefPoll\ndataref = soak/bits\n"
                   "mask = 1\npos = " +
                   std::to_string(p) + "\n";
        }
        write_file("Resources/plugins/vorkel.ini", ini);
        // The aircraft's own file is the same but for one binding, so that reloads swap
        // between two real tables.
        ASSERT_EQ(mkdir("Aircraft", 0755), 0);
        write_file("Aircraft/vorkel.ini", ini + "[Key200]\nmode = command\ncommand = x\n");
        memsim::set_aircraft("soak.acf", dir_.path() + "/Aircraft/soak.acf");

        std::string error;
        ASSERT_TRUE(plugin_load(plugin_under_test(), &plugin_, &error)) << error;
        char name[256], signature[256], description[256];
        plugin_.start(name, signature, description);
        name_ = name;
        plugin_.enable();
        enabled_ = true;
        for (int p = 0; p < PANELS; ++p)
            panels_[p].thread =
                std::thread(&panel::play, &panels_[p], 1234u + static_cast<unsigned>(p));
    }

    void TearDown() override
    {
        for (panel& p : panels_) {
            p.run = false;
            if (p.thread.joinable()) p.thread.join();
            if (p.master >= 0) close(p.master);
        }
        // A test that stopped early has not shut the plug-in down: its
        // workers must end before the binary goes.
        if (!shut && enabled_) shut_down();
        plugin_unload(&plugin_);
    }

    // Flies for `seconds`, reloading every 300 ms; `midway` runs once halfway.
    void fly(double seconds, const std::function<void()>& midway = nullptr)
    {
        const auto start = clock_type::now();
        auto next_reload = start;
        bool midway_done = false;
        long frames = 0, reloads = 0;
        for (;;) {
            const double elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
            if (elapsed >= seconds) break;
            if (!midway_done && elapsed >= seconds / 2 && midway) {
                midway();
                midway_done = true;
            }
            memsim::set_float("soak/value", static_cast<float>(frames % 100000) * 0.5f);
            memsim::set_int("soak/bits", static_cast<int>(frames & 3));
            memsim::run_flight_loop();
            ++frames;
            if (clock_type::now() >= next_reload) {
                memsim::pick_menu_item(memsim::find_menu(name_), 0);
                ++reloads;
                next_reload += std::chrono::milliseconds(300);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        printf("flight loops: %ld, reloads: %ld\n", frames, reloads);
    }

    // Disables and stops the plug-in; returns how long the disable took.
    double shut_down()
    {
        const auto start = clock_type::now();
        plugin_.disable();
        const double took = std::chrono::duration<double>(clock_type::now() - start).count();
        plugin_.stop();
        shut = true;
        return took;
    }
    bool shut = false;
    bool enabled_ = false;  // SetUp got as far as enabling the plug-in

    // Every dispatched press and release is one that its panel sent.
    void check_dispatch()
    {
        long sent = 0, dispatched = 0;
        for (int p = 0; p < PANELS; ++p)
            for (int k = 0; k < KEYS; ++k) {
                const std::string name = command_name(p, k);
                const long begun = memsim::command_begin_count(name);
                const long ended = memsim::command_end_count(name);
                EXPECT_LE(begun, panels_[p].sent[k][1]) << name;
                // Each begin has its one end, by a release or, for a key
                // still held, by a reload or the disable.
                EXPECT_EQ(ended, begun) << name;
                EXPECT_EQ(memsim::command_once_count(name), 0) << name;
                sent += panels_[p].sent[k][0] + panels_[p].sent[k][1];
                dispatched += begun + ended;
            }
        EXPECT_EQ(memsim::command_once_count("sim/instruments/panel_bright_up"), 0);
        EXPECT_EQ(memsim::foreign_thread_calls(), 0);  // workers never call the simulator
        EXPECT_GT(dispatched, 0);
        // Events the ring gave up: a worker gives one up only after waiting a
        // second for room, so any here mean the frames fell that far behind
        // panels that tap each key hundreds of times a second.
        long given_up = 0;
        for (const std::string& line : log_messages()) {
            int n = 0;
            if (sscanf(line.c_str(), "send_to_sim(): the event ring was full, %d", &n) == 1)
                given_up += n;
        }
        printf("key events given up on a full ring: %ld\n", given_up);
        printf("key events sent: %ld, dispatched: %ld\n", sent, dispatched);
    }

    scoped_workdir dir_;
    panel panels_[PANELS];
    // Panels from this one on are served by ser2net, by turns over RFC 2217
    // and raw TCP; PANELS: none.
    int networked_from_ = PANELS;
    std::unique_ptr<ser2net_server> server_;
    plugin_binary plugin_;
    std::string name_;  // as XPluginStart gave it: the title of its menu
};

TEST_F(Soak, EightBusyPanelsWhileFlyingAndReloading)
{
    fly(soak_seconds());
    for (panel& p : panels_) p.run = false;
    for (panel& p : panels_) p.thread.join();
    const double took = shut_down();
    printf("disable took %.3f s\n", took);
    check_dispatch();
    for (int p = 0; p < PANELS; ++p) {
        EXPECT_EQ(panels_[p].faults, 0) << "panel " << p;
        EXPECT_GT(panels_[p].frames.load(), 0) << "panel " << p;
        printf("panel %d: frames %ld, refresh requests %ld\n", p, panels_[p].frames.load(),
               panels_[p].refreshes);
    }
}

// Half the panels on the network: the same keys, frames and checks.
class SoakNetwork : public Soak {
protected:
    SoakNetwork() { networked_from_ = PANELS / 2; }
};

TEST_F(SoakNetwork, FourOfTheEightPanelsBehindSer2net)
{
    fly(soak_seconds());
    for (panel& p : panels_) p.run = false;
    for (panel& p : panels_) p.thread.join();
    const double took = shut_down();
    printf("disable took %.3f s\n", took);
    check_dispatch();
    for (int p = 0; p < PANELS; ++p) {
        EXPECT_EQ(panels_[p].faults, 0) << "panel " << p;
        EXPECT_GT(panels_[p].frames.load(), 0) << "panel " << p;
        printf("panel %d%s: frames %ld, refresh requests %ld\n", p,
               p >= networked_from_ ? " (network)" : "", panels_[p].frames.load(),
               panels_[p].refreshes);
    }
}

TEST_F(Soak, UnpluggedAndStalledPanelsMidway)
{
    long frames_at_fault[PANELS] = {};
    fly(soak_seconds() / 2, [&] {
        panels_[2].unplug();
        panels_[5].stalled = true;
        for (int p = 0; p < PANELS; ++p) frames_at_fault[p] = panels_[p].frames.load();
    });
    // Panel 2 is plugged in again: a new line behind the same link, served
    // without a disable.
    panel back;
    ASSERT_TRUE(back.open_pty());
    back.link = panels_[2].link;
    ASSERT_EQ(symlink(back.path.c_str(), back.link.c_str()), 0);
    const auto begun_on_2 = [] {
        long begun = 0;
        for (int k = 0; k < KEYS; ++k) begun += memsim::command_begin_count(command_name(2, k));
        return begun;
    };
    const long begun_before = begun_on_2();
    back.thread = std::thread(&panel::play, &back, 99u);
    fly(soak_seconds() / 2);
    // Its keys work again: on a busy machine the worker's next try at the
    // link and the panel's first key may come after the second half, so the
    // flight goes on until one is begun.
    for (int i = 0; i < 60 && begun_on_2() <= begun_before; ++i) fly(0.5);
    // The panels stop before the disable: a closed port gets its terminal
    // settings back, echo among them, and what a panel still sent would come
    // back to it as stray bytes. The stalled panel's line stays open, unread.
    back.run = false;
    back.thread.join();
    for (panel& p : panels_) p.run = false;
    for (panel& p : panels_) p.thread.join();
    const double took = shut_down();
    printf("disable with a stalled and an unplugged panel took %.3f s\n", took);
    EXPECT_LT(took, 5.0);
    close(back.master);
    EXPECT_GT(back.frames.load(), 0);
    EXPECT_EQ(back.faults, 0);
    EXPECT_GT(begun_on_2(), begun_before);  // its keys work again
    for (int k = 0; k < KEYS; ++k)
        for (int kind = 0; kind < 2; ++kind) panels_[2].sent[k][kind] += back.sent[k][kind];
    check_dispatch();
    for (int p = 0; p < PANELS; ++p) {
        EXPECT_EQ(panels_[p].faults, 0) << "panel " << p;
        if (p != 2 && p != 5) {
            EXPECT_GT(panels_[p].frames.load(), frames_at_fault[p])
                << "panel " << p << " after the fault";
        }
    }
}

}  // namespace
