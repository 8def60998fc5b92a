// The panel firmware as a user flashes it, run in simavr by avr_bridge and
// served by the real plug-in in vorkel-host: its switches and encoders,
// driven on the emulated pins, become the bound commands and writes in
// order; the display and lamp buffers in the board's memory follow the
// datarefs; no frame is thrown away; and the line is the one the plug-in
// set. The vorkel.ini is made from the firmware's own tables of controls.
//
// usage: test_emulated_board BRIDGE HOST PLUGIN FIRMWARE.elf MCU BOARD [gtest options]
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct settings {
    std::string bridge, host, plugin, elf, mcu, board;
} given;

long long now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

struct timed_line {
    long long ms;  // when it was read
    std::string text;
};

// A program run with its standard input and output on pipes.
struct child {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string partial;
    std::vector<timed_line> lines;

    bool start(const std::vector<std::string>& argv)
    {
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(to_child[0], STDIN_FILENO);
            dup2(from_child[1], STDOUT_FILENO);
            close(to_child[1]);
            close(from_child[0]);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        in = to_child[1];
        out = from_child[0];
        fcntl(out, F_SETFL, O_NONBLOCK);
        return pid > 0;
    }
    void send(const std::string& text)
    {
        const std::string line = text + "\n";
        if (in >= 0 && write(in, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            ADD_FAILURE() << "cannot write to a child: " << text;
    }
    void take(long long at)
    {
        char buf[4096];
        ssize_t n;
        while (out >= 0 && (n = read(out, buf, sizeof buf)) > 0) {
            partial.append(buf, static_cast<size_t>(n));
            for (size_t end; (end = partial.find('\n')) != std::string::npos;) {
                lines.push_back({at, partial.substr(0, end)});
                partial.erase(0, end + 1);
            }
        }
    }
    // Ends it: closes its input and waits; kills it if it does not go.
    int stop(int wait_ms)
    {
        if (in >= 0) close(in);
        in = -1;
        int status = -1;
        const long long end = now_ms() + wait_ms;
        while (pid > 0) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            if (now_ms() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                pid = -1;
                status = -1;
                break;
            }
            usleep(10000);
        }
        return status;
    }
};

// Reads what both programs printed, waiting up to `wait_ms` for something.
void pump(child* a, child* b, int wait_ms)
{
    struct pollfd fds[2] = {{a->out, POLLIN, 0}, {b->out, POLLIN, 0}};
    poll(fds, 2, wait_ms);
    const long long at = now_ms();
    a->take(at);
    b->take(at);
}

std::string unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

bool starts_with(const std::string& s, const std::string& head)
{
    return s.compare(0, head.size(), head) == 0;
}

// The panel's controls as the firmware laid them out in its memory.
struct contact {
    unsigned pin_register, bit;  // the pin: its PIN register's address and bit
    unsigned key;
    bool toggle;
};
struct encoder {
    contact a, b;  // key: unused
    unsigned key_up, key_down;
};

// A 16-bit little-endian word of the board's memory.
unsigned word_at(const unsigned char* bytes)
{
    return static_cast<unsigned>(bytes[0] | (bytes[1] << 8));
}

unsigned bit_of(unsigned mask)
{
    unsigned bit = 0;
    while (bit < 8 && (mask & (1u << bit)) == 0) ++bit;
    return bit;
}

// Offsets in the firmware's frame reader (checked there at compile time).
constexpr size_t DISPLAY_AT = 0, LAMPS_AT = 128, SHOWN_AT = 192, DROPPED_AT = 196,
                 READER_FIELDS = 198;

struct figures {
    std::vector<long long> key_ms, display_ms, lamp_ms;
};

long long median(std::vector<long long> v)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long long longest(const std::vector<long long>& v)
{
    return v.empty() ? -1 : *std::max_element(v.begin(), v.end());
}

// One emulated board and one plug-in for the whole suite.
class EmulatedBoard : public ::testing::Test {
protected:
    static std::string dir;
    static child bridge, host;
    static std::vector<contact> switches;
    static std::vector<encoder> encoders;
    static size_t host_seen;  // host lines already matched by a wait
    static figures measured;
    static long long started_ms;

    static void SetUpTestSuite()
    {
        started_ms = now_ms();
        // In the system's temporary folder (TMPDIR), which make test keeps apart.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vorkel-emulated-XXXXXX").string();
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir = pattern;
        ASSERT_TRUE(read_tables());
        ASSERT_FALSE(switches.empty());
        write_files();

        const std::string link = dir + "/panel";
        ASSERT_TRUE(bridge.start({given.bridge, "--mcu", given.mcu, "--freq", "16000000", "--link",
                                  link, "--hold", given.elf}));
        ASSERT_TRUE(wait_bridge("link "));
        // Toggle switches are on at power-up; buttons and encoders rest open.
        for (const contact& s : switches)
            if (s.toggle) drive(s, 0);
        ASSERT_TRUE(host.start({given.host, "--root", dir, "--datarefs", dir + "/datarefs.txt",
                                "--rate", "30", given.plugin}));
        // The board starts once the plug-in has the line open, as a board
        // that a port's opening resets does.
        ASSERT_TRUE(wait_for([] {
            std::ifstream log(dir + "/Resources/plugins/vorkel.log");
            std::stringstream text;
            text << log.rdbuf();
            return text.str().find("Thread for serial port 0/") != std::string::npos;
        })) << "the plug-in never opened the port";
        bridge.send("watch panel_frames " + std::to_string(READER_FIELDS));
        bridge.send("run");
    }

    static void TearDownTestSuite()
    {
        host.stop(3000);
        bridge.stop(3000);
        if (!dir.empty()) {
            const std::string command = "rm -rf '" + dir + "'";
            EXPECT_EQ(system(command.c_str()), 0);
        }
        printf("emulated %s: session %lld ms\n", given.board.c_str(), now_ms() - started_ms);
    }

    // Runs the firmware once, briefly, to read its tables of controls.
    static bool read_tables()
    {
        child probe;
        if (!probe.start({given.bridge, "--mcu", given.mcu, "--freq", "16000000", "--link",
                          dir + "/probe", given.elf}))
            return false;
        // The '!' of the first pass comes once setup() has filled the tables.
        auto seen = [&](const std::string& head, std::string* found) {
            const long long end = now_ms() + 10000;
            for (size_t at = 0; now_ms() < end;) {
                probe.take(now_ms());
                for (; at < probe.lines.size(); ++at)
                    if (starts_with(probe.lines[at].text, head)) {
                        if (found) *found = probe.lines[at].text.substr(head.size());
                        return true;
                    }
                usleep(5000);
            }
            return false;
        };
        std::string layout_hex, switches_hex, encoders_hex;
        bool ok = seen("tx 21", nullptr);
        probe.send("read panel_layout 4");
        ok = ok && seen("mem panel_layout ", &layout_hex);
        const std::string layout = unhex(layout_hex);
        ok = ok && layout.size() == 4;
        if (ok) {
            const auto size = [&](int i) { return static_cast<unsigned char>(layout[i]); };
            probe.send("read panel_switches " + std::to_string(size(0) * size(1)));
            ok = seen("mem panel_switches ", &switches_hex);
            const std::string raw = unhex(switches_hex);
            for (unsigned i = 0; ok && i < size(1); ++i) {
                const auto* r = reinterpret_cast<const unsigned char*>(raw.data()) + i * size(0);
                // fast_pin {register, mask}, key, kind (1 a toggle switch)
                switches.push_back({word_at(r), bit_of(r[2]), r[3], r[4] == 1});
            }
            if (size(3) > 0) {
                probe.send("read panel_encoders " + std::to_string(size(2) * size(3)));
                ok = ok && seen("mem panel_encoders ", &encoders_hex);
                const std::string enc = unhex(encoders_hex);
                for (unsigned i = 0; ok && i < size(3); ++i) {
                    const auto* r =
                        reinterpret_cast<const unsigned char*>(enc.data()) + i * size(2);
                    encoders.push_back({{word_at(r), bit_of(r[2]), 0, false},
                                        {word_at(r + 3), bit_of(r[5]), 0, false},
                                        r[6],
                                        r[7]});
                }
            }
        }
        probe.stop(3000);
        return ok;
    }

    static void write_files()
    {
        const std::string plugins = dir + "/Resources/plugins";
        const std::string mk = "mkdir -p '" + plugins + "'";
        ASSERT_EQ(system(mk.c_str()), 0);
        std::ostringstream ini, refs;
        ini << "[mode]\nlog = on\n[serial]\nport_0 = " << dir << "/panel\n[device]\nport = 0\n";
        refs << "sim/instruments/panel_bright_up command\nsim/instruments/panel_bright_down "
                "command\n";
        for (const contact& s : switches) {
            if (s.toggle) {
                ini << "[Key" << s.key << "]\nmode = dataref\ndataref = panel/toggle_" << s.key
                    << "\ntype = int\n0 = 0\n1 = 1\n";
                refs << "panel/toggle_" << s.key << " int 7\n";
            } else {
                ini << "[Key" << s.key << "]\nmode = command\ncommand = panel/button_" << s.key
                    << "\n";
                refs << "panel/button_" << s.key << " command\n";
            }
        }
        for (size_t i = 0; i < encoders.size(); ++i) {
            for (int way = 0; way < 2; ++way)
                ini << "[Key" << (way == 0 ? encoders[i].key_up : encoders[i].key_down)
                    << "]\nmode = loop\ndataref = panel/encoder_" << i
                    << "\ntype = int\nmin = -1000\nmax = 1000\nincrement = " << (way == 0 ? 1 : -1)
                    << "\n";
            refs << "panel/encoder_" << i << " int 0\n";
        }
        for (const auto& d : DISPLAYS) {
            ini << "[IND" << d.devadr << "]\nmode = datarefPoll\ndataref = panel/" << d.name
                << "\ntype = int\ndevadr = " << d.devadr << "\npos = " << d.pos
                << "\nlen = " << d.len << "\nopt = " << (d.zeros ? 1 : 0) << "\n";
            refs << "panel/" << d.name << " int " << d.start << "\n";
        }
        for (unsigned lamp : LAMPS) {
            ini << "[LED" << lamp << "]\nmode = datarefPoll\ndataref = panel/lamp_" << lamp
                << "\ntype = int\npos = " << lamp << "\n";
            refs << "panel/lamp_" << lamp << " int " << (lamp % 2) << "\n";
        }
        // A display and a lamp that change on every poll keep frames coming
        // all through the session, about 15 of each kind a second.
        ini << "[IND" << BUSY_DEVADR << "]\nmode = datarefPoll\ndataref = panel/busy_display"
            << "\ntype = int\ndevadr = " << BUSY_DEVADR << "\npos = 0\nlen = 8\n";
        refs << "panel/busy_display int 0 1000\n";
        ini << "[LED" << BUSY_LAMP << "]\nmode = datarefPoll\ndataref = panel/busy_lamp\ntype = int"
            << "\npos = " << BUSY_LAMP << "\n";
        refs << "panel/busy_lamp int 0 15\n";
        std::ofstream(plugins + "/vorkel.ini") << ini.str();
        std::ofstream(dir + "/datarefs.txt") << refs.str();
    }

    struct display_binding {
        const char* name;
        int devadr, pos, len;
        bool zeros;
        int start;
    };
    static constexpr display_binding DISPLAYS[] = {
        {"altitude", 0, 0, 5, false, 1200},
        {"heading", 1, 2, 3, true, 90},
        {"speed", 15, 1, 6, false, -500},
        {"narrow", 7, 5, 3, false, 12345},  // too wide: its first three characters
    };
    static constexpr unsigned LAMPS[] = {0, 1, 2, 3, 8, 9, 15, 63};
    static constexpr int BUSY_DEVADR = 10;  // its group, and the lamp, are left out of comparisons
    static constexpr size_t BUSY_GROUP = (15 - BUSY_DEVADR) * 8;
    static constexpr unsigned BUSY_LAMP = 40;

    // The display payload the plug-in makes of the given values.
    static std::string display_for(const std::vector<int>& values)
    {
        std::string payload(128, ' ');
        for (size_t i = 0; i < values.size(); ++i) {
            const display_binding& d = DISPLAYS[i];
            char text[32];
            snprintf(text, sizeof text, d.zeros ? "%0*d" : "%*d", d.len, values[i]);
            payload.replace(static_cast<size_t>((15 - d.devadr) * 8 + d.pos),
                            static_cast<size_t>(d.len), text, static_cast<size_t>(d.len));
        }
        return payload;
    }

    static bool wait_for(const std::function<bool()>& done, int deadline_ms = 10000)
    {
        const long long end = now_ms() + deadline_ms;
        while (!done()) {
            if (now_ms() > end) return false;
            pump(&bridge, &host, 5);
        }
        return true;
    }

    static bool wait_bridge(const std::string& head)
    {
        return wait_for([&] {
            for (const timed_line& l : bridge.lines)
                if (starts_with(l.text, head)) return true;
            return false;
        });
    }

    // Waits for the next host line equal to `text` after those already
    // matched; `at` is when it came. Lines of other datarefs and the fixed
    // commands of step events may come between.
    static bool next_host_line(const std::string& text, long long* at = nullptr,
                               int deadline_ms = 10000)
    {
        return wait_for(
            [&] {
                for (size_t i = host_seen; i < host.lines.size(); ++i)
                    if (host.lines[i].text == text) {
                        host_seen = i + 1;
                        if (at) *at = host.lines[i].ms;
                        return true;
                    }
                return false;
            },
            deadline_ms);
    }

    // The host's and the board's last lines, for a failure's message.
    static std::string tails()
    {
        std::string out = "\nhost:";
        for (size_t i = host.lines.size() > 8 ? host.lines.size() - 8 : 0; i < host.lines.size(); ++i)
            out += "\n  " + host.lines[i].text;
        out += "\nboard sent:";
        for (const timed_line& l : bridge.lines)
            if (starts_with(l.text, "tx ")) out += " " + l.text.substr(3, 2);
        return out;
    }

    // The board's frame reader fields as last reported.
    static std::string reader()
    {
        for (size_t i = bridge.lines.size(); i-- > 0;)
            if (starts_with(bridge.lines[i].text, "mem panel_frames "))
                return unhex(bridge.lines[i].text.substr(17));
        return "";
    }

    static bool wait_reader(size_t at, const std::string& want, long long* when)
    {
        return wait_for([&] {
            const std::string r = reader();
            if (r.size() != READER_FIELDS) return false;
            std::string w = want;  // what the busy display and lamp show now, they may
            if (at == DISPLAY_AT) w.replace(BUSY_GROUP, 8, r, DISPLAY_AT + BUSY_GROUP, 8);
            if (at == LAMPS_AT) w[BUSY_LAMP] = r[LAMPS_AT + BUSY_LAMP];
            if (r.compare(at, w.size(), w) != 0) return false;
            *when = now_ms();
            return true;
        });
    }

    // When the board's count of frames thrown away first rose, in the session.
    static long long first_drop_ms()
    {
        for (const timed_line& l : bridge.lines) {
            if (!starts_with(l.text, "mem panel_frames ")) continue;
            const std::string r = unhex(l.text.substr(17));
            if (r.size() == READER_FIELDS && (r[DROPPED_AT] != 0 || r[DROPPED_AT + 1] != 0))
                return l.ms - started_ms;
        }
        return -1;
    }

    // Stamped with the time it is sent, so that the board sees the pins
    // change as far apart as they were driven, however late it reads them.
    static void drive(const contact& c, int level)
    {
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        const long long us = static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
        bridge.send("at " + std::to_string(us) + " pin " + std::to_string(c.pin_register) + " " +
                    std::to_string(c.bit) + " " + std::to_string(level));
    }

    static void settle(int ms)
    {
        const long long end = now_ms() + ms;
        while (now_ms() < end) pump(&bridge, &host, static_cast<int>(end - now_ms()));
    }
};

std::string EmulatedBoard::dir;
child EmulatedBoard::bridge, EmulatedBoard::host;
std::vector<contact> EmulatedBoard::switches;
std::vector<encoder> EmulatedBoard::encoders;
size_t EmulatedBoard::host_seen = 0;
figures EmulatedBoard::measured;
long long EmulatedBoard::started_ms = 0;

// The board asks for a refresh as it starts, and tells its toggle switches'
// positions once, after the first frame from the plug-in.
TEST_F(EmulatedBoard, StartsWithRefreshAndTellsToggles)
{
    ASSERT_TRUE(wait_bridge("tx "));
    const timed_line* first = nullptr;
    for (const timed_line& l : bridge.lines)
        if (starts_with(l.text, "tx ")) {
            first = &l;
            break;
        }
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(starts_with(first->text, "tx 21 ")) << first->text;
    for (const contact& s : switches) {
        if (s.toggle) {
            EXPECT_TRUE(next_host_line("set panel/toggle_" + std::to_string(s.key) + " = 1"))
                << "toggle " << s.key;
        }
    }
    settle(300);
    // Every byte the board sent so far: "!", then each toggle's press frame,
    // sent after it had taken a whole frame (69 bytes at least).
    std::string sent;
    unsigned long long fed_before_toggles = 0;
    for (const timed_line& l : bridge.lines) {
        if (!starts_with(l.text, "tx ")) continue;
        sent += static_cast<char>(std::stoi(l.text.substr(3, 2), nullptr, 16));
        if (sent.size() == 2) fed_before_toggles = std::stoull(l.text.substr(6));
    }
    std::string expected = "!";
    for (const contact& s : switches)
        if (s.toggle) {
            char frame[8];
            snprintf(frame, sizeof frame, "{8%02X}", s.key);
            expected += frame;
        }
    EXPECT_EQ(sent, expected);
    EXPECT_GE(fed_before_toggles, 69u);

    // The first display frame the board took, the answer to its "!" or the
    // first periodic one, shows the simulator's values, not zeros of datarefs
    // not yet read.
    std::vector<int> start;
    for (const auto& d : DISPLAYS) start.push_back(d.start);
    std::string expected_display = display_for(start);
    for (const timed_line& l : bridge.lines) {
        if (!starts_with(l.text, "mem panel_frames ")) continue;
        const std::string r = unhex(l.text.substr(17));
        if (r.size() != READER_FIELDS || (r[SHOWN_AT] == 0 && r[SHOWN_AT + 1] == 0)) continue;
        expected_display.replace(BUSY_GROUP, 8, r, DISPLAY_AT + BUSY_GROUP, 8);
        EXPECT_EQ(r.substr(DISPLAY_AT, 128), expected_display);
        break;
    }
}

// Presses and releases, one by one and in quick bursts, become the bound
// commands and writes in the order they were made.
TEST_F(EmulatedBoard, SwitchesBecomeCommandsInOrder)
{
    for (int round = 0; round < 4; ++round)
        for (const contact& s : switches) {
            const std::string key = std::to_string(s.key);
            const std::string on = s.toggle
                                       ? "set panel/toggle_" + key + " = " + (round % 2 ? "1" : "0")
                                       : "command begin panel/button_" + key;
            // A toggle at power-up was on: round 0 turns it off, then on again.
            const int level_on = s.toggle ? (round % 2 ? 0 : 1) : 0;
            long long pressed = now_ms(), came = 0;
            drive(s, level_on);
            ASSERT_TRUE(next_host_line(on, &came)) << on << tails();
            measured.key_ms.push_back(came - pressed);
            if (s.toggle) continue;
            settle(20);
            pressed = now_ms();
            drive(s, 1);
            ASSERT_TRUE(next_host_line("command end panel/button_" + key, &came)) << key << tails();
            measured.key_ms.push_back(came - pressed);
            settle(20);
        }

    // A burst: every button tapped in turn, 25 ms apart, without waiting.
    std::vector<std::string> expected;
    for (const contact& s : switches) {
        if (s.toggle) continue;
        drive(s, 0);
        settle(25);
        drive(s, 1);
        settle(25);
        expected.push_back("command begin panel/button_" + std::to_string(s.key));
        expected.push_back("command end panel/button_" + std::to_string(s.key));
    }
    for (const std::string& line : expected) ASSERT_TRUE(next_host_line(line)) << line;
}

// Detents up and down step the bound dataref one by one.
TEST_F(EmulatedBoard, EncodersStepOncePerDetent)
{
    // Pin levels (A, B) from rest: up 11 -> 01 -> 00 -> 10 -> 11.
    const int up[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    for (size_t i = 0; i < encoders.size(); ++i) {
        const encoder& e = encoders[i];
        int value = 0;
        for (int detent = 0; detent < 8; ++detent) {
            const bool going_up = detent < 5;
            for (int change = 0; change < 4; ++change) {
                const int* levels = going_up ? up[change] : up[(6 - change) % 4];
                drive(e.a, levels[0]);
                drive(e.b, levels[1]);
                settle(3);
            }
            value += going_up ? 1 : -1;
            ASSERT_TRUE(next_host_line("set panel/encoder_" + std::to_string(i) + " = " +
                                       std::to_string(value)))
                << "encoder " << i << " detent " << detent;
        }
    }
}

// Dataref changes reach the board's display and lamp buffers whole.
TEST_F(EmulatedBoard, BuffersFollowTheDatarefs)
{
    std::vector<int> values;
    for (const auto& d : DISPLAYS) values.push_back(d.start);
    long long when = 0;
    ASSERT_TRUE(wait_reader(DISPLAY_AT, display_for(values), &when))
        << "display: [" << reader().substr(0, 128) << "]";
    const int changes[][2] = {{0, 1250},   {1, 7}, {2, -12345},  {3, -7}, {0, 99999},
                              {1, 359},    {2, 0}, {3, 1000000}, {0, -5}, {1, 42},
                              {2, 654321}, {0, 0}, {1, 100},     {2, -1}, {0, 31000}};
    for (const auto& c : changes) {
        values[static_cast<size_t>(c[0])] = c[1];
        const long long set_at = now_ms();
        host.send(std::string("set panel/") + DISPLAYS[c[0]].name + " " + std::to_string(c[1]));
        ASSERT_TRUE(wait_reader(DISPLAY_AT, display_for(values), &when))
            << "display: [" << reader().substr(0, 128) << "] wanted [" << display_for(values)
            << "]";
        measured.display_ms.push_back(when - set_at);
    }

    std::string lamps(64, ' ');
    for (unsigned lamp : LAMPS) lamps[lamp] = lamp % 2 ? '1' : '0';
    ASSERT_TRUE(wait_reader(LAMPS_AT, lamps, &when))
        << "lamps: [" << reader().substr(128, 64) << "]";
    for (int round = 0; round < 2; ++round)
        for (unsigned lamp : LAMPS) {
            lamps[lamp] = lamps[lamp] == '1' ? '0' : '1';
            const long long set_at = now_ms();
            host.send("set panel/lamp_" + std::to_string(lamp) + " " +
                      (lamps[lamp] == '1' ? "1" : "0"));
            ASSERT_TRUE(wait_reader(LAMPS_AT, lamps, &when))
                << "lamps: [" << reader().substr(128, 64) << "] wanted [" << lamps << "]";
            measured.lamp_ms.push_back(when - set_at);
        }
}

// The board's UART runs at the line the plug-in set: 115200 8N1.
TEST_F(EmulatedBoard, LineIsTheOneThePluginSet)
{
    bridge.send("line");
    ASSERT_TRUE(wait_bridge("line "));
    std::string words;
    for (const timed_line& l : bridge.lines)
        if (starts_with(l.text, "line ")) words = l.text;
    std::istringstream in(words);
    std::string tag, uart, uart_parity, pty, pty_parity;
    long uart_baud = 0, pty_baud = 0;
    int uart_bits = 0, uart_stop = 0, pty_bits = 0, pty_stop = 0;
    in >> tag >> uart >> uart_baud >> uart_bits >> uart_parity >> uart_stop >> pty >> pty_baud >>
        pty_bits >> pty_parity >> pty_stop;
    EXPECT_EQ(pty_baud, 115200) << words;
    EXPECT_EQ(pty_bits, 8) << words;
    EXPECT_EQ(pty_parity, "none") << words;
    EXPECT_EQ(pty_stop, 1) << words;
    // 16 MHz gives 115200 baud only to within about 2 %, as on a real board.
    EXPECT_NEAR(static_cast<double>(uart_baud), static_cast<double>(pty_baud), 0.03 * 115200)
        << words;
    EXPECT_EQ(uart_bits, pty_bits) << words;
    EXPECT_EQ(uart_parity, pty_parity) << words;
    EXPECT_EQ(uart_stop, pty_stop) << words;
}

// Last: with the plug-in gone, every frame it sent was taken whole, and the
// board sent nothing but key frames and its one "!".
TEST_F(EmulatedBoard, NoFrameThrownAway)
{
    host.send("quit");
    EXPECT_EQ(host.stop(5000), 0);
    settle(300);  // the last frame's bytes reach the board
    bridge.send("stats");
    ASSERT_TRUE(wait_bridge("stats "));
    std::string stats;
    for (const timed_line& l : bridge.lines)
        if (starts_with(l.text, "stats ")) stats = l.text;
    std::istringstream in(stats);
    std::string word;
    unsigned long long frames_in = 0, overruns = 0;
    long long lag_us = 0;
    while (in >> word) {
        if (word == "frames_in") in >> frames_in;
        if (word == "longest_lag_us") in >> lag_us;
        if (word == "overruns") in >> overruns;
    }
    EXPECT_EQ(overruns, 0u) << "the UART lost bytes: " << stats;
    const std::string r = reader();
    ASSERT_EQ(r.size(), READER_FIELDS);
    const auto u16 = [&](size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(r[at]) |
                                     (static_cast<unsigned char>(r[at + 1]) << 8));
    };
    const unsigned shown = u16(SHOWN_AT) + u16(SHOWN_AT + 2);
    EXPECT_EQ(u16(DROPPED_AT), 0u)
        << stats << "; first seen " << first_drop_ms() << " ms into the session";
    EXPECT_EQ(shown, frames_in % 65536) << stats;
    EXPECT_GT(shown, 60u);

    std::string sent;
    for (const timed_line& l : bridge.lines)
        if (starts_with(l.text, "tx "))
            sent += static_cast<char>(std::stoi(l.text.substr(3, 2), nullptr, 16));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], '!');
    for (size_t i = 1; i < sent.size(); i += 5) {
        const std::string frame = sent.substr(i, 5);
        EXPECT_TRUE(frame.size() == 5 && frame[0] == '{' && frame[4] == '}' &&
                    strchr("8412", frame[1]) != nullptr)
            << "not a key frame: " << frame;
    }

    bridge.send("read panel_longest_pass_us 2");
    ASSERT_TRUE(wait_bridge("mem panel_longest_pass_us "));
    unsigned pass_us = 0;
    for (const timed_line& l : bridge.lines)
        if (starts_with(l.text, "mem panel_longest_pass_us ")) {
            const std::string b = unhex(l.text.substr(26));
            pass_us = static_cast<unsigned char>(b[0]) | (static_cast<unsigned char>(b[1]) << 8);
        }

    const auto& m = measured;
    printf("emulated %s: key to command median %lld ms, longest %lld ms (%zu)\n",
           given.board.c_str(), median(m.key_ms), longest(m.key_ms), m.key_ms.size());
    printf("emulated %s: dataref to display buffer median %lld ms, longest %lld ms (%zu)\n",
           given.board.c_str(), median(m.display_ms), longest(m.display_ms), m.display_ms.size());
    printf("emulated %s: dataref to lamp buffer median %lld ms, longest %lld ms (%zu)\n",
           given.board.c_str(), median(m.lamp_ms), longest(m.lamp_ms), m.lamp_ms.size());
    printf(
        "emulated %s: %u frames taken, %u thrown away; longest loop pass %u us; emulation "
        "at most %lld us behind the wall clock\n",
        given.board.c_str(), shown, u16(DROPPED_AT), pass_us, lag_us);
    for (const auto& row : {std::make_pair("key frame to command", median(m.key_ms)),
                            std::make_pair("dataref to display buffer", median(m.display_ms)),
                            std::make_pair("dataref to lamp buffer", median(m.lamp_ms))})
        printf("row: emulated %s: %s, median (ms) | %lld\n", given.board.c_str(), row.first,
               row.second);
    // Loose bounds: the flight loop runs 30 times a second. An emulation
    // that fell well behind the wall clock (a machine short of processor
    // time) measured itself rather than the firmware and the plug-in: its
    // figures are printed, not judged.
    if (lag_us > 50000) {
        printf(
            "emulated %s: the emulation fell %lld ms behind the wall clock; the latencies "
            "above are not judged\n",
            given.board.c_str(), lag_us / 1000);
        return;
    }
    EXPECT_LT(median(m.key_ms), 100);
    EXPECT_LT(median(m.display_ms), 150);
    EXPECT_LT(median(m.lamp_ms), 150);
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 7) {
        fprintf(stderr, "usage: test_emulated_board BRIDGE HOST PLUGIN FIRMWARE.elf MCU BOARD\n");
        return 2;
    }
    given = {argv[1], argv[2], argv[3], argv[4], argv[5], argv[6]};
    signal(SIGPIPE, SIG_IGN);
    return RUN_ALL_TESTS();
}
