// The panel firmware as a user flashes it, run in simavr by avr_bridge and
// served by the real plug-in in vorkel-host: its switches and encoders,
// driven on the emulated pins, 74HC165s, multiplexers and key matrix,
// become the bound commands and writes in order, bouncing or not, and
// encoders turned at 1000 detents a second while frames arrive lose no step;
// the display and lamp buffers in the board's memory, and the emulated
// MAX7219s, follow the datarefs, a display with decimals lights its chip's
// point on its digit, and a chip that was reset shows its digits again;
// potentiometers, the ADC's levels moved, bring their datarefs to the
// calibrated values and, standing still, write nothing more; no frame is
// thrown away; and the line is the one the plug-in set.
// The vorkel.ini is made from the firmware's own tables of controls. Then
// the board alone, with the test as the plug-in: decimal points, the switch
// request and the potentiometers.
//
// usage: test_emulated_board BRIDGE HOST PLUGIN FIRMWARE.elf MCU BOARD [gtest options]
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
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

// Where a contact of the panel is, as the firmware laid it out in its memory:
// a pin (its PIN register and bit), an input of the 74HC165 chain, a
// multiplexer channel or a key of the matrix.
enum class on { pin, shift, mux, matrix };
struct contact {
    on kind = on::pin;
    unsigned address = 0, bit = 0;  // a pin
    unsigned a = 0, b = 0;          // shift: a the input; mux: a, b; matrix: row, column
    unsigned key = 0;
    bool toggle = false;

    // The bridge's command that drives it to `level` (0 closed).
    std::string command(int level) const
    {
        const std::string l = std::to_string(level);
        switch (kind) {
        case on::pin:
            return "pin " + std::to_string(address) + " " + std::to_string(bit) + " " + l;
        case on::shift:
            return "shift " + std::to_string(a) + " " + l;
        case on::mux:
            return "muxin " + std::to_string(a) + " " + std::to_string(b) + " " + l;
        case on::matrix:
            return "key " + std::to_string(a) + " " + std::to_string(b) + " " + l;
        }
        return "";
    }
};
struct encoder {
    contact a, b;  // key: unused
    unsigned key_up, key_down;
};
struct pin_ref {
    unsigned address = 0, bit = 0;
    std::string text() const { return std::to_string(address) + " " + std::to_string(bit); }
};

// What panel_layout says, in its order.
struct layout {
    unsigned switch_size, switches, encoder_size, encoders, analog_size, analogs, chips,
        lamp_shift, input_shift, muxes, rows, columns;
};

// Offsets in the firmware's frame reader (checked there at compile time).
constexpr size_t DISPLAY_AT = 0, LAMPS_AT = 128, SHOWN_AT = 192, DROPPED_AT = 196, POINTS_AT = 198,
                 READER_FIELDS = 214;

// The MAX7219's segments of the characters the plug-in sends.
uint8_t segments(char c)
{
    static const uint8_t DIGITS[10] = {0x7E, 0x30, 0x6D, 0x79, 0x33, 0x5B, 0x5F, 0x70, 0x7F, 0x7B};
    return c >= '0' && c <= '9' ? DIGITS[c - '0'] : c == '-' ? 0x01 : 0;
}

// The 16 registers a chip showing `text` (8 characters) with `points`
// should hold, digit register 1 the rightmost position.
std::string chip_registers(const std::string& text, unsigned points)
{
    std::string regs(16, '\0');
    for (unsigned reg = 1; reg <= 8; ++reg) {
        const unsigned position = 8 - reg;
        regs[reg] = static_cast<char>(segments(text[position]) |
                                      ((points & (0x80u >> position)) ? 0x80 : 0));
    }
    regs[0x09] = 0;  // no decoding
    regs[0x0A] = 8;  // the example's brightness
    regs[0x0B] = 7;  // all digits
    regs[0x0C] = 1;  // lit
    regs[0x0F] = 0;  // no test
    return regs;
}

// The first analog pin's number, which is its ADC channel 0.
unsigned first_analog_pin(const std::string& board)
{
    return board == "mega" ? 54 : 14;
}

struct figures {
    std::vector<long long> key_ms, display_ms, lamp_ms;
    unsigned switch_requests = 0;  // the plug-in's {SYN} frames the board answered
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

// The panel as the firmware's tables in its memory describe it.
struct panel {
    layout sizes{};
    std::vector<contact> switches;
    std::vector<encoder> encoders;
    std::vector<unsigned> analog_pins, analog_inputs;
    std::vector<unsigned> chip_modules;
    std::vector<pin_ref> wiring;  // as panel_wiring
    unsigned expansion = 0;       // panel_expansion's address

    // Where a contact the firmware reads at `address` (bit `mask`) is.
    contact locate(unsigned address, unsigned mask) const
    {
        contact c;
        const unsigned shift_at = expansion, mux_at = shift_at + sizes.input_shift,
                       matrix_at = mux_at + 2 * sizes.muxes, end = matrix_at + sizes.rows;
        const unsigned bit = bit_of(mask);
        if (address < shift_at || address >= end) {
            c.kind = on::pin;
            c.address = address;
            c.bit = bit;
        } else if (address < mux_at) {
            c.kind = on::shift;
            c.a = (address - shift_at) * 8 + bit;
        } else if (address < matrix_at) {
            c.kind = on::mux;
            c.a = (address - mux_at) / 2;
            c.b = (address - mux_at) % 2 * 8 + bit;
        } else {
            c.kind = on::matrix;
            c.a = address - matrix_at;
            c.b = bit;
        }
        return c;
    }

    // The bridge's commands that wire the emulated parts as the firmware
    // drives them.
    std::vector<std::string> parts() const
    {
        std::vector<std::string> out;
        const auto w = [&](size_t i) { return wiring[i].text(); };
        if (sizes.chips > 0) out.push_back("max7219 " + w(2) + " " + std::to_string(sizes.chips));
        if (sizes.input_shift > 0)
            out.push_back("hc165 " + w(6) + " " + w(7) + " " + w(8) + " " +
                          std::to_string(sizes.input_shift));
        if (sizes.muxes > 0) {
            out.push_back("mux " + w(9) + " " + w(10) + " " + w(11) + " " + w(12));
            for (unsigned m = 0; m < sizes.muxes; ++m)
                out.push_back("muxsignal " + std::to_string(m) + " " + w(13 + m));
        }
        if (sizes.rows > 0 && sizes.columns > 0) {
            for (unsigned r = 0; r < sizes.rows; ++r)
                out.push_back("matrixrow " + std::to_string(r) + " " + w(13 + sizes.muxes + r));
            for (unsigned c = 0; c < sizes.columns; ++c)
                out.push_back("matrixcolumn " + std::to_string(c) + " " +
                              w(13 + sizes.muxes + sizes.rows + c));
        }
        return out;
    }
};

// Runs the firmware once, briefly, to read its tables of controls.
bool read_panel(const std::string& dir, panel* p)
{
    child probe;
    if (!probe.start({given.bridge, "--mcu", given.mcu, "--freq", "16000000", "--link",
                      dir + "/probe", given.elf}))
        return false;
    size_t at = 0;
    // The '!' of the first pass comes once setup() has filled the tables.
    auto seen = [&](const std::string& head, std::string* found) {
        const long long end = now_ms() + 20000;
        while (now_ms() < end) {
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
    auto memory = [&](const std::string& symbol, unsigned size) {
        std::string hex;
        probe.send("read " + symbol + " " + std::to_string(size));
        return seen("mem " + symbol + " ", &hex) ? unhex(hex) : std::string();
    };
    bool ok = seen("tx 21", nullptr);
    const std::string l = memory("panel_layout", 12);
    ok = ok && l.size() == 12;
    if (!ok) return false;
    const auto u = [&](int i) { return static_cast<unsigned>(static_cast<unsigned char>(l[i])); };
    p->sizes = {u(0), u(1), u(2), u(3), u(4), u(5), u(6), u(7), u(8), u(9), u(10), u(11)};
    const layout& z = p->sizes;
    std::string where;
    probe.send("where panel_expansion");
    ok = seen("addr panel_expansion ", &where);
    p->expansion = ok ? static_cast<unsigned>(std::stoul(where)) : 0;
    const unsigned wiring_count = 13 + z.muxes + z.rows + z.columns;
    const std::string wiring = memory("panel_wiring", 3 * wiring_count);
    ok = ok && wiring.size() == 3 * wiring_count;
    for (unsigned i = 0; ok && i < wiring_count; ++i) {
        const auto* r = reinterpret_cast<const unsigned char*>(wiring.data()) + 3 * i;
        p->wiring.push_back({word_at(r), bit_of(r[2])});
    }
    const std::string raw = memory("panel_switches", z.switch_size * z.switches);
    ok = ok && raw.size() == z.switch_size * z.switches;
    for (unsigned i = 0; ok && i < z.switches; ++i) {
        const auto* r = reinterpret_cast<const unsigned char*>(raw.data()) + i * z.switch_size;
        // contact {register, mask}, key, flags (1 a toggle switch)
        contact c = p->locate(word_at(r), r[2]);
        c.key = r[3];
        c.toggle = (r[4] & 1) != 0;
        p->switches.push_back(c);
    }
    if (z.encoders > 0) {
        const std::string enc = memory("panel_encoders", z.encoder_size * z.encoders);
        ok = ok && enc.size() == z.encoder_size * z.encoders;
        for (unsigned i = 0; ok && i < z.encoders; ++i) {
            const auto* r = reinterpret_cast<const unsigned char*>(enc.data()) + i * z.encoder_size;
            p->encoders.push_back({p->locate(word_at(r), r[2]), p->locate(word_at(r + 3), r[5]),
                                   r[6], r[7]});
        }
    }
    if (z.analogs > 0) {
        const std::string an = memory("panel_analogs", z.analog_size * z.analogs);
        ok = ok && an.size() == z.analog_size * z.analogs;
        for (unsigned i = 0; ok && i < z.analogs; ++i) {
            p->analog_pins.push_back(static_cast<unsigned char>(an[i * z.analog_size]));
            p->analog_inputs.push_back(static_cast<unsigned char>(an[i * z.analog_size + 1]));
        }
    }
    if (z.chips > 0) {
        const std::string ch = memory("panel_chips", 2 * z.chips);
        ok = ok && ch.size() == 2 * z.chips;
        for (unsigned i = 0; ok && i < z.chips; ++i)
            p->chip_modules.push_back(static_cast<unsigned char>(ch[2 * i]));
    }
    probe.stop(3000);
    return ok;
}

// The board's key frames in what it sent: for each key the kinds in order.
std::map<unsigned, std::string> key_frames(const std::string& sent)
{
    std::map<unsigned, std::string> out;
    for (size_t i = sent.find('{'); i != std::string::npos; i = sent.find('{', i + 1)) {
        const size_t end = sent.find('}', i);
        if (end == std::string::npos || end - i != 4) continue;
        out[static_cast<unsigned>(std::stoul(sent.substr(i + 2, 2), nullptr, 16))] += sent[i + 1];
    }
    return out;
}

// The board's analog frames for `input` in what it sent: their values.
std::vector<unsigned> analog_values(const std::string& sent, unsigned input)
{
    char head[8];
    snprintf(head, sizeof head, "{A%02X", input);
    std::vector<unsigned> out;
    for (size_t at = sent.find(head); at != std::string::npos && at + 8 <= sent.size();
         at = sent.find(head, at + 1))
        out.push_back(static_cast<unsigned>(std::stoul(sent.substr(at + 4, 3), nullptr, 16)));
    return out;
}

// Writes a script for the bridge: lines "T COMMAND", T microseconds from
// when the bridge loads it.
struct script {
    std::multimap<long long, std::string> lines;
    void at(long long us, const std::string& command) { lines.emplace(us, command); }
    void write(const std::string& path) const
    {
        std::ofstream out(path);
        for (const auto& l : lines) out << l.first << " " << l.second << "\n";
    }
};

// The text a script's last line echoes, new for every run: the end of one
// run, still on its way from the bridge, must not end the wait for the next.
std::string end_marker(const std::string& name)
{
    static unsigned runs = 0;
    return " end of " + name + " #" + std::to_string(++runs);
}

// Whether the bridge echoed `marker`, from line `from` on.
bool find_end(const std::vector<timed_line>& lines, size_t from, const std::string& marker)
{
    for (size_t i = from; i < lines.size(); ++i) {
        const std::string& l = lines[i].text;
        if (starts_with(l, "echo ") && l.size() >= marker.size() &&
            l.compare(l.size() - marker.size(), marker.size(), marker) == 0)
            return true;
    }
    return false;
}

// A contact's edge at `t` to `level`, with bounces: the contact flips back
// and forth a few times within `bounce_us` first (none when 0).
void edge(script* s, const contact& c, long long t, int level, long long bounce_us,
          std::mt19937* random)
{
    if (bounce_us > 0) {
        std::uniform_int_distribution<int> flips(1, 4);
        std::uniform_int_distribution<long long> when(0, bounce_us);
        std::vector<long long> times;
        for (int i = flips(*random) * 2; i > 0; --i) times.push_back(t + when(*random));
        std::sort(times.begin(), times.end());
        int l = level;
        for (long long at : times) {
            s->at(at, c.command(l));
            l = 1 - l;
        }
        s->at(t + bounce_us, c.command(level));
        return;
    }
    s->at(t, c.command(level));
}

// Quadrature levels (A, B) from rest, turning up: 11 -> 01 -> 00 -> 10 -> 11.
const int UP[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};

// One emulated board and one plug-in for the whole suite.
class EmulatedBoard : public ::testing::Test {
protected:
    static std::string dir;
    static child bridge, host;
    static panel board;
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
        ASSERT_TRUE(read_panel(dir, &board));
        ASSERT_FALSE(board.switches.empty());
        write_files();

        const std::string link = dir + "/panel";
        ASSERT_TRUE(bridge.start({given.bridge, "--mcu", given.mcu, "--freq", "16000000", "--link",
                                  link, "--hold", given.elf}));
        ASSERT_TRUE(wait_bridge("link "));
        for (const std::string& part : board.parts()) bridge.send(part);
        // Toggle switches are on at power-up; buttons and encoders rest
        // open; the potentiometers stand at a quarter.
        for (const contact& s : board.switches)
            if (s.toggle) bridge.send(s.command(0));
        for (unsigned pin : board.analog_pins)
            bridge.send("adc " + std::to_string(pin - first_analog_pin(given.board)) + " 1250");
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

    static void write_files()
    {
        const std::string plugins = dir + "/Resources/plugins";
        const std::string mk = "mkdir -p '" + plugins + "'";
        ASSERT_EQ(system(mk.c_str()), 0);
        std::ostringstream ini, refs;
        ini << "[mode]\nlog = on\n[serial]\nport_0 = " << dir << "/panel\n[device]\nport = 0\n";
        refs << "sim/instruments/panel_bright_up command\nsim/instruments/panel_bright_down "
                "command\n";
        for (const contact& s : board.switches) {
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
        for (size_t i = 0; i < board.encoders.size(); ++i) {
            for (int way = 0; way < 2; ++way)
                ini << "[Key" << (way == 0 ? board.encoders[i].key_up : board.encoders[i].key_down)
                    << "]\nmode = loop\ndataref = panel/encoder_" << i
                    << "\ntype = int\nmin = -1000000\nmax = 1000000\nincrement = "
                    << (way == 0 ? 1 : -1) << "\n";
            refs << "panel/encoder_" << i << " int 0\n";
        }
        for (size_t i = 0; i < board.analog_inputs.size(); ++i) {
            const analog_binding& a = analog_binding_of(i);
            ini << "[Analog" << board.analog_inputs[i]
                << "]\nmode = analog\ndataref = panel/analog_" << i
                << "\ntype = " << (a.floats ? "float" : "int") << "\nmin = " << a.min
                << "\nmax = " << a.max << "\nraw_min = " << a.raw_min << "\nraw_max = " << a.raw_max
                << "\ndead_zone = " << a.dead_zone
                << "\ncurve = " << (a.square ? "square" : "linear") << "\n";
            if (a.step > 0) ini << "step = " << a.step << "\n";
            refs << "panel/analog_" << i << " " << (a.floats ? "float" : "int") << " 0\n";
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
        for (const auto& d : POINTED) {
            ini << "[INDP" << d.devadr << "]\nmode = datarefPoll\ndataref = panel/" << d.name
                << "\ntype = float\ndevadr = " << d.devadr << "\npos = " << d.pos
                << "\nlen = 3\ndecimals = " << d.decimals
                << "\nleading_zero = " << (d.bare_point ? "off" : "on") << "\n";
            refs << "panel/" << d.name << " float " << d.start << "\n";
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
        {"course", 2, 0, 3, true, 45},
    };
    // Displays with decimals, on modules the Uno's chips show too, beside
    // the ones above: three digits each, their point lit on `point` of
    // them at the start value.
    struct pointed_binding {
        const char* name;
        int devadr, pos, decimals;
        bool bare_point;  // leading_zero = off
        const char* start;
        const char* text;  // the three characters shown at the start
        int point;
    };
    static constexpr pointed_binding POINTED[] = {
        {"n1", 1, 5, 1, false, "85.3", "853", 1},
        {"mach", 0, 5, 2, true, "0.78", " 78", 0},  // the point on the blank before
    };
    // How the potentiometers are bound: the panel's first by the first
    // entry, the next by the next.
    struct analog_binding {
        bool floats;
        int raw_min, raw_max, dead_zone;
        double min, max;
        bool square;
        double step;  // 0: none given, the range over 400
    };
    static constexpr analog_binding ANALOG_BINDINGS[] = {
        // A lever whose pot's track stops short of both ends, with dead
        // travel at both stops.
        {true, 100, 900, 40, 0, 100, false, 0.25},
        // A brightness knob wired the wrong way round, finer at the dim end.
        {false, 1023, 0, 0, 0, 1000, true, 0},
    };
    static const analog_binding& analog_binding_of(size_t i)
    {
        return ANALOG_BINDINGS[i % (sizeof ANALOG_BINDINGS / sizeof ANALOG_BINDINGS[0])];
    }
    // The dataref's value for a reading of `raw`, worked out from the
    // section's lines.
    static double calibrated(const analog_binding& a, double raw)
    {
        const double from = std::min(a.raw_min, a.raw_max) + a.dead_zone,
                     to = std::max(a.raw_min, a.raw_max) - a.dead_zone;
        double t = std::clamp((raw - from) / (to - from), 0.0, 1.0);
        if (a.raw_min > a.raw_max) t = 1 - t;
        if (a.square) t *= t;
        return a.min + t * (a.max - a.min);
    }
    // How far the written value may lie from the reading's: the step, and
    // an int's rounding or a float's printed digits.
    static double write_tolerance(const analog_binding& a)
    {
        return (a.step > 0 ? a.step : std::fabs(a.max - a.min) / 400) + (a.floats ? 0.001 : 0.5);
    }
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
        for (const pointed_binding& d : POINTED)
            payload.replace(static_cast<size_t>((15 - d.devadr) * 8 + d.pos), 3, d.text);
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

    static bool wait_bridge(const std::string& head, size_t from = 0, std::string* found = nullptr,
                            int deadline_ms = 10000)
    {
        return wait_for(
            [&] {
                for (size_t i = from; i < bridge.lines.size(); ++i)
                    if (starts_with(bridge.lines[i].text, head)) {
                        if (found) *found = bridge.lines[i].text.substr(head.size());
                        return true;
                    }
                return false;
            },
            deadline_ms);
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

    // The values the plug-in wrote to dataref `name`, from host line `from` on.
    static std::vector<double> writes_of(const std::string& name, size_t from = 0)
    {
        const std::string head = "set " + name + " = ";
        std::vector<double> out;
        for (size_t i = from; i < host.lines.size(); ++i)
            if (starts_with(host.lines[i].text, head))
                out.push_back(std::stod(host.lines[i].text.substr(head.size())));
        return out;
    }

    // The host's and the board's last lines, for a failure's message.
    static std::string tails()
    {
        std::string out = "\nhost:";
        for (size_t i = host.lines.size() > 8 ? host.lines.size() - 8 : 0; i < host.lines.size(); ++i)
            out += "\n  " + host.lines[i].text;
        out += "\nboard sent: " + sent_since(0);
        return out.size() > 2000 ? out.substr(0, 2000) : out;
    }

    // What the board sent, from bridge line `from` on.
    static std::string sent_since(size_t from)
    {
        std::string sent;
        for (size_t i = from; i < bridge.lines.size(); ++i)
            if (starts_with(bridge.lines[i].text, "tx "))
                sent += static_cast<char>(std::stoi(bridge.lines[i].text.substr(3, 2), nullptr, 16));
        return sent;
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

    // A chip's registers as the bridge last reported them, and when.
    static std::string chip(unsigned c, long long* at = nullptr, size_t from = 0)
    {
        const std::string head = "max7219 " + std::to_string(c) + " ";
        for (size_t i = bridge.lines.size(); i-- > from;)
            if (starts_with(bridge.lines[i].text, head)) {
                std::istringstream in(bridge.lines[i].text.substr(head.size()));
                long long t = 0;
                std::string hex;
                in >> t >> hex;
                if (at) *at = t;
                return unhex(hex);
            }
        return "";
    }

    // The first report from bridge line `from` on of chip `c` holding
    // `registers`: when, in the board's time, and its line.
    static bool chip_report(unsigned c, size_t from, const std::string& registers, long long* at,
                            size_t* line = nullptr)
    {
        const std::string head = "max7219 " + std::to_string(c) + " ";
        for (size_t i = from; i < bridge.lines.size(); ++i) {
            if (!starts_with(bridge.lines[i].text, head)) continue;
            std::istringstream in(bridge.lines[i].text.substr(head.size()));
            long long t = 0;
            std::string hex;
            in >> t >> hex;
            if (unhex(hex) != registers) continue;
            *at = t;
            if (line) *line = i;
            return true;
        }
        return false;
    }

    // Whether each chip shows what the board's display buffer holds for its
    // module, the busy module aside.
    static bool chips_show_buffer(std::string* why)
    {
        const std::string r = reader();
        if (r.size() != READER_FIELDS) return false;
        for (unsigned c = 0; c < board.chip_modules.size(); ++c) {
            const unsigned module = board.chip_modules[c];
            if (module == BUSY_DEVADR) continue;
            const size_t group = (15 - module) * 8;
            const std::string want = chip_registers(r.substr(DISPLAY_AT + group, 8),
                                                    static_cast<unsigned char>(r[POINTS_AT + 15 - module]));
            if (chip(c) != want) {
                if (why) *why = "chip " + std::to_string(c) + " module " + std::to_string(module);
                return false;
            }
        }
        return true;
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
        bridge.send("at " + std::to_string(us) + " " + c.command(level));
    }

    // Runs a script in the bridge and waits until its last line has run.
    static bool run_script(const script& s, const std::string& name, int deadline_ms)
    {
        const std::string path = dir + "/" + name;
        const std::string marker = end_marker(name);
        script done = s;
        done.at(s.lines.empty() ? 0 : s.lines.rbegin()->first + 1, "echo" + marker);
        done.write(path);
        const size_t from = bridge.lines.size();
        bridge.send("script " + path);
        return wait_for([&] { return find_end(bridge.lines, from, marker); }, deadline_ms);
    }

    static void settle(int ms)
    {
        const long long end = now_ms() + ms;
        while (now_ms() < end) pump(&bridge, &host, static_cast<int>(end - now_ms()));
    }

    static std::vector<contact> sample_of_each_kind(size_t per_kind)
    {
        std::map<on, size_t> taken;
        std::vector<contact> out;
        for (const contact& s : board.switches)
            if (taken[s.kind]++ < per_kind) out.push_back(s);
        return out;
    }
};

std::string EmulatedBoard::dir;
constexpr EmulatedBoard::pointed_binding EmulatedBoard::POINTED[];
child EmulatedBoard::bridge, EmulatedBoard::host;
panel EmulatedBoard::board;
size_t EmulatedBoard::host_seen = 0;
figures EmulatedBoard::measured;
long long EmulatedBoard::started_ms = 0;

// The board says what it understands and asks for a refresh as it starts,
// and tells its toggle switches' and potentiometers' positions once, after
// the first frame from the plug-in.
TEST_F(EmulatedBoard, StartsWithCapabilitiesAndRefreshAndTellsPositions)
{
    ASSERT_TRUE(wait_bridge("tx "));
    for (const contact& s : board.switches) {
        if (s.toggle) {
            EXPECT_TRUE(next_host_line("set panel/toggle_" + std::to_string(s.key) + " = 1"))
                << "toggle " << s.key;
        }
    }
    settle(300);
    // Every byte the board sent so far: "{CAP03}!", then, once it had taken
    // a whole frame (69 bytes at least), each toggle's press frame and each
    // potentiometer's value.
    std::string sent;
    std::vector<unsigned long long> fed;  // bytes the board had been sent, at each byte it sent
    for (const timed_line& l : bridge.lines) {
        if (!starts_with(l.text, "tx ")) continue;
        sent += static_cast<char>(std::stoi(l.text.substr(3, 2), nullptr, 16));
        fed.push_back(std::stoull(l.text.substr(6)));
    }
    std::string toggles;
    for (const contact& s : board.switches)
        if (s.toggle) {
            char frame[8];
            snprintf(frame, sizeof frame, "{8%02X}", s.key);
            toggles += frame;
        }
    // 1250 mV of 5000: 255 or 256 of 1023.
    std::string analogs;
    for (size_t i = 0; i < board.analog_inputs.size(); ++i) {
        char head[8];
        snprintf(head, sizeof head, "{A%02X", board.analog_inputs[i]);
        const size_t at = sent.find(head);
        ASSERT_NE(at, std::string::npos) << sent;
        const unsigned value = static_cast<unsigned>(std::stoul(sent.substr(at + 4, 3), nullptr, 16));
        EXPECT_NEAR(value, 256, 1) << sent;
        analogs += sent.substr(at, 8);
    }
    EXPECT_EQ(sent, "{CAP03}!" + toggles + analogs);
    const size_t told_at = 8;
    ASSERT_GT(fed.size(), told_at);
    EXPECT_GE(fed[told_at], 69u);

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

// Presses and releases, one by one and in quick bursts, on pins, 74HC165s,
// multiplexers and the matrix, become the bound commands and writes in the
// order they were made.
TEST_F(EmulatedBoard, SwitchesBecomeCommandsInOrder)
{
    const std::vector<contact> sample = sample_of_each_kind(2);
    for (int round = 0; round < 2; ++round)
        for (const contact& s : sample) {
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
    for (const contact& s : sample) {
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

// Every switch of the panel pressed and released three times, each edge
// bouncing for up to 5 ms, a little apart from the next switch: each press
// and release counts once, no more, no less.
TEST_F(EmulatedBoard, BouncingContactsCountExactly)
{
    std::mt19937 random(34);
    script s;
    const int cycles = 3;
    for (size_t i = 0; i < board.switches.size(); ++i) {
        const contact& c = board.switches[i];
        const long long start = 20000 + static_cast<long long>(i) * 7000;
        for (int n = 0; n < cycles; ++n) {
            const long long t = start + n * 80000;
            // A button closes and opens; a toggle switch (on) goes off and on.
            edge(&s, c, t, c.toggle ? 1 : 0, 5000, &random);
            edge(&s, c, t + 40000, c.toggle ? 0 : 1, 5000, &random);
        }
    }
    const size_t from = bridge.lines.size();
    const size_t host_from = host.lines.size();
    ASSERT_TRUE(run_script(s, "bounce.txt", 60000));
    settle(300);
    const std::map<unsigned, std::string> frames = key_frames(sent_since(from));
    for (const contact& c : board.switches) {
        const std::string want = c.toggle ? "484848" : "848484";
        const auto got = frames.find(c.key);
        EXPECT_EQ(got == frames.end() ? "" : got->second, want) << "key " << c.key;
    }
    // And the simulator had each, in order per key.
    for (const contact& c : board.switches) {
        const std::string key = std::to_string(c.key);
        std::vector<std::string> want;
        for (int n = 0; n < cycles; ++n) {
            if (c.toggle) {
                want.push_back("set panel/toggle_" + key + " = 0");
                want.push_back("set panel/toggle_" + key + " = 1");
            } else {
                want.push_back("command begin panel/button_" + key);
                want.push_back("command end panel/button_" + key);
            }
        }
        const bool complete = wait_for([&] {
            std::vector<std::string> got;
            for (size_t i = host_from; i < host.lines.size(); ++i)
                if (std::find(want.begin(), want.end(), host.lines[i].text) != want.end())
                    got.push_back(host.lines[i].text);
            return got == want;
        });
        EXPECT_TRUE(complete) << "key " << key;
    }
    host_seen = host.lines.size();
}

// Detents up and down step the bound dataref one by one.
TEST_F(EmulatedBoard, EncodersStepOncePerDetent)
{
    for (size_t i = 0; i < board.encoders.size(); ++i) {
        const encoder& e = board.encoders[i];
        const std::string name = "set panel/encoder_" + std::to_string(i) + " = ";
        int value = 0;
        for (int detent = 0; detent < 6; ++detent) {
            const bool going_up = detent < 4;
            for (int change = 0; change < 4; ++change) {
                const int* levels = going_up ? UP[change] : UP[(6 - change) % 4];
                drive(e.a, levels[0]);
                drive(e.b, levels[1]);
                settle(3);
            }
            value += going_up ? 1 : -1;
            ASSERT_TRUE(next_host_line(name + std::to_string(value)))
                << "encoder " << i << " detent " << detent << tails();
        }
    }
}

// Two encoders at a time turned at 1000 detents a second, 1000 detents up
// and 1000 down, their contacts bouncing briefly on every edge, while the
// plug-in's frames keep coming: every step is sent, the right way, and the
// simulator's datarefs end where they started.
TEST_F(EmulatedBoard, FastEncodersCountEveryStep)
{
    std::mt19937 random(1000);
    const int detents = 1000;
    const long long per_change = 250;  // microseconds: 1000 detents a second, 4 changes each
    const size_t from = bridge.lines.size(), host_from = host.lines.size();
    // Where each dataref stands before: the last value written.
    std::vector<std::string> before(board.encoders.size(), "0");
    for (size_t i = 0; i < board.encoders.size(); ++i) {
        const std::string head = "set panel/encoder_" + std::to_string(i) + " = ";
        for (const timed_line& l : host.lines)
            if (starts_with(l.text, head)) before[i] = l.text.substr(head.size());
    }
    for (size_t first = 0; first < board.encoders.size(); first += 2) {
        script s;
        for (size_t i = first; i < std::min(first + 2, board.encoders.size()); ++i) {
            const encoder& e = board.encoders[i];
            long long t = 20000 + static_cast<long long>(i - first) * 97;
            int a = 1, b = 1;
            for (int d = 0; d < 2 * detents; ++d) {
                const bool up = d < detents;
                for (int change = 0; change < 4; ++change) {
                    const int* levels = up ? UP[change] : UP[(6 - change) % 4];
                    if (levels[0] != a) edge(&s, e.a, t, levels[0], 40, &random);
                    if (levels[1] != b) edge(&s, e.b, t, levels[1], 40, &random);
                    a = levels[0];
                    b = levels[1];
                    t += per_change;
                }
            }
        }
        ASSERT_TRUE(run_script(s, "turn" + std::to_string(first) + ".txt", 60000));
    }
    settle(500);
    const std::map<unsigned, std::string> frames = key_frames(sent_since(from));
    // Counted, not compared as text: a thousand-character mismatch tells less.
    const auto count = [&](unsigned key, char kind) {
        const auto found = frames.find(key);
        return found == frames.end() ? std::make_pair(0l, 0l)
                                     : std::make_pair(static_cast<long>(std::count(
                                                          found->second.begin(), found->second.end(), kind)),
                                                      static_cast<long>(found->second.size()));
    };
    for (size_t i = 0; i < board.encoders.size(); ++i) {
        const encoder& e = board.encoders[i];
        EXPECT_EQ(count(e.key_up, '1'), std::make_pair(static_cast<long>(detents), static_cast<long>(detents)))
            << "encoder " << i << " up: (steps up, frames of its key)";
        EXPECT_EQ(count(e.key_down, '2'), std::make_pair(static_cast<long>(detents), static_cast<long>(detents)))
            << "encoder " << i << " down: (steps down, frames of its key)";
    }
    // Down steps only once every up step had gone: none came the wrong way.
    const std::string sent = sent_since(from);
    for (size_t i = 0; i < board.encoders.size(); ++i) {
        char up[8], down[8];
        snprintf(up, sizeof up, "{1%02X}", board.encoders[i].key_up);
        snprintf(down, sizeof down, "{2%02X}", board.encoders[i].key_down);
        EXPECT_LT(sent.rfind(up), sent.find(down)) << "encoder " << i;
    }
    for (size_t i = 0; i < board.encoders.size(); ++i) {
        const std::string name = "panel/encoder_" + std::to_string(i);
        // The simulator had every step: its last write is back where it
        // started after 2000 writes.
        int writes = 0;
        std::string last;
        const bool back = wait_for(
            [&] {
                writes = 0;
                for (size_t l = host_from; l < host.lines.size(); ++l)
                    if (starts_with(host.lines[l].text, "set " + name + " = ")) {
                        ++writes;
                        last = host.lines[l].text;
                    }
                return writes >= 2 * detents && last == "set " + name + " = " + before[i];
            },
            120000);
        EXPECT_TRUE(back) << name << ": " << writes << " writes, the last " << last;
    }
    host_seen = host.lines.size();
    bridge.send("read panel_longest_scan_us 2");
    std::string hex;
    ASSERT_TRUE(wait_bridge("mem panel_longest_scan_us ", 0, &hex));
    const std::string b = unhex(hex);
    printf("emulated %s: longest timer interrupt %u us\n", given.board.c_str(),
           static_cast<unsigned char>(b[0]) | (static_cast<unsigned char>(b[1]) << 8));
}

// Dataref changes reach the board's display and lamp buffers whole, and
// the emulated MAX7219s show what the buffer holds.
TEST_F(EmulatedBoard, BuffersAndChipsFollowTheDatarefs)
{
    std::vector<int> values;
    for (const auto& d : DISPLAYS) values.push_back(d.start);
    long long when = 0;
    ASSERT_TRUE(wait_reader(DISPLAY_AT, display_for(values), &when))
        << "display: [" << reader().substr(0, 128) << "]";
    const int changes[][2] = {{0, 1250},   {1, 7}, {2, -12345},  {3, -7}, {0, 99999},
                              {1, 359},    {2, 0}, {3, 1000000}, {0, -5}, {1, 42},
                              {2, 654321}, {0, 0}, {1, 100},     {2, -1}, {0, 31000},
                              {4, 180},    {4, 7}};
    for (const auto& c : changes) {
        values[static_cast<size_t>(c[0])] = c[1];
        const long long set_at = now_ms();
        host.send(std::string("set panel/") + DISPLAYS[c[0]].name + " " + std::to_string(c[1]));
        ASSERT_TRUE(wait_reader(DISPLAY_AT, display_for(values), &when))
            << "display: [" << reader().substr(0, 128) << "] wanted [" << display_for(values)
            << "]";
        measured.display_ms.push_back(when - set_at);
        std::string why;
        EXPECT_TRUE(wait_for([&] { return chips_show_buffer(&why); })) << why;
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

// A chip that lost everything (as one that browned out does) shows its
// digits again within 2 s of the board's time, while nothing it shows
// changes.
TEST_F(EmulatedBoard, ResetChipShowsItsDigitsAgain)
{
    ASSERT_FALSE(board.chip_modules.empty());
    std::string why;
    ASSERT_TRUE(wait_for([&] { return chips_show_buffer(&why); })) << why;
    for (unsigned c = 0; c < board.chip_modules.size(); ++c) {
        if (board.chip_modules[c] == BUSY_DEVADR) continue;
        const std::string healthy = chip(c);
        const size_t from = bridge.lines.size();
        bridge.send("max7219reset " + std::to_string(c));
        // The reset's report, then the first one showing the digits again:
        // both may come in one read of the bridge's output.
        long long reset_at = -1, healed_at = -1;
        size_t reset_line = 0;
        ASSERT_TRUE(wait_for([&] {
            return chip_report(c, from, std::string(16, '\0'), &reset_at, &reset_line);
        }));
        ASSERT_TRUE(wait_for([&] { return chip_report(c, reset_line + 1, healthy, &healed_at); }))
            << "chip " << c;
        EXPECT_LE(healed_at - reset_at, 2000000) << "chip " << c;
        printf("emulated %s: chip %u reset, its digits back after %lld ms of the board's time\n",
               given.board.c_str(), c, (healed_at - reset_at) / 1000);
    }
}

// Displays with decimals, as the plug-in shows them to a board that takes
// points: the chip of their module lights its DP segment on the digit before
// the decimals and on no other, a blank digit's too; a value too wide for
// its digits shows no point, and the point comes back with the value.
TEST_F(EmulatedBoard, DecimalsLightTheChipsPointOnTheirDigit)
{
    struct shown {
        const pointed_binding& d;
        const char* value;
        const char* text;
        int point;  // -1: none
    };
    const pointed_binding &n1 = POINTED[0], &mach = POINTED[1];
    const shown steps[] = {
        {n1, n1.start, n1.text, n1.point},
        {mach, mach.start, mach.text, mach.point},
        {n1, "-2.5", "-25", 1},
        {n1, "1234.5", "123", -1},
        {mach, "0.5", " 50", 0},
        {n1, n1.start, n1.text, n1.point},
        {mach, mach.start, mach.text, mach.point},
    };
    for (const shown& s : steps) {
        SCOPED_TRACE(std::string(s.d.name) + " " + s.value);
        host.send(std::string("set panel/") + s.d.name + " " + s.value);
        const size_t group = static_cast<size_t>((15 - s.d.devadr) * 8);
        const unsigned bit = s.point < 0 ? 0u : 0x80u >> (s.d.pos + s.point);
        const unsigned others = 0xFFu & ~(0xE0u >> s.d.pos);  // the module's other digits
        unsigned c = 0;
        while (c < board.chip_modules.size() && board.chip_modules[c] != unsigned(s.d.devadr)) ++c;
        ASSERT_LT(c, board.chip_modules.size()) << "no chip shows module " << s.d.devadr;
        // The board's buffer holds the digits and the point; its chip shows them.
        ASSERT_TRUE(wait_for([&] {
            const std::string r = reader();
            if (r.size() != READER_FIELDS) return false;
            const unsigned points = static_cast<unsigned char>(r[POINTS_AT + 15 - s.d.devadr]);
            if (r.compare(DISPLAY_AT + group + static_cast<size_t>(s.d.pos), 3, s.text) != 0 ||
                (points & ~others) != bit)
                return false;
            return chip(c) == chip_registers(r.substr(DISPLAY_AT + group, 8), points);
        })) << "module " << s.d.devadr << ": [" << reader().substr(DISPLAY_AT + group, 8) << "]";
        const std::string regs = chip(c);
        for (int position = s.d.pos; position < s.d.pos + 3; ++position)
            EXPECT_EQ((static_cast<unsigned char>(regs[static_cast<size_t>(8 - position)]) & 0x80) != 0,
                      position == s.d.pos + s.point)
                << "the DP of position " << position;
    }
}

// Every potentiometer turned as a hand turns it, to the middle, to both ends
// and to a quarter: the dataref its [AnalogN] section binds comes to the
// value that the section's calibration, dead zones and curve give the
// board's reading, within the entry's step, and to the ends exactly. Left
// standing, its readings flickering, it writes nothing more.
TEST_F(EmulatedBoard, PotsMoveTheirDatarefsAndStillOnesWriteNothing)
{
    ASSERT_FALSE(board.analog_pins.empty()) << "the example panel has no potentiometer";
    const size_t pots = board.analog_inputs.size();
    const auto dataref = [](size_t i) { return "panel/analog_" + std::to_string(i); };
    const auto adc = [](size_t i, long long millivolts) {
        return "adc " + std::to_string(board.analog_pins[i] - first_analog_pin(given.board)) + " " +
               std::to_string(millivolts);
    };
    // A button tapped once the board has sent its analog frames: the
    // plug-in takes the inputs' values in the frame that fires its command,
    // after the command, and prints that frame's lines at once. Its command
    // seen, every value the board sent before has been applied.
    const auto button =
        std::find_if(board.switches.begin(), board.switches.end(),
                     [](const contact& c) { return !c.toggle && c.kind == on::pin; });
    ASSERT_NE(button, board.switches.end());
    const std::string command = "panel/button_" + std::to_string(button->key);
    host_seen = host.lines.size();
    const auto all_applied = [&] {
        drive(*button, 0);
        const bool begun = next_host_line("command begin " + command);
        drive(*button, 1);
        return begun && next_host_line("command end " + command);
    };

    // Where they stood at power-up, told after the plug-in's first frame.
    for (size_t i = 0; i < pots; ++i) {
        const analog_binding& a = analog_binding_of(i);
        const std::vector<unsigned> told = analog_values(sent_since(0), board.analog_inputs[i]);
        ASSERT_FALSE(told.empty()) << "input " << board.analog_inputs[i];
        std::vector<double> written;
        ASSERT_TRUE(wait_for([&] {
            written = writes_of(dataref(i));
            return !written.empty();
        })) << dataref(i) << tails();
        EXPECT_NEAR(written.front(), calibrated(a, told.front()), a.floats ? 0.001 : 0.5)
            << dataref(i) << " at power-up, reading " << told.front();
    }

    std::mt19937 random(32);
    long long from_mv = 1250;  // a quarter, where the session started them
    for (const long long to_mv : {2500ll, 0ll, 5000ll, 1250ll}) {
        SCOPED_TRACE(std::to_string(from_mv) + " to " + std::to_string(to_mv) + " mV");
        // 300 ms from where they stand, a step every 2 ms, all at once; then
        // 50 ms standing, for the board's last readings.
        script sweep;
        for (long long k = 1; k <= 150; ++k)
            for (size_t i = 0; i < pots; ++i)
                sweep.at(k * 2000, adc(i, from_mv + (to_mv - from_mv) * k / 150));
        for (size_t i = 0; i < pots; ++i) sweep.at(350000, adc(i, to_mv));
        const size_t bridge_from = bridge.lines.size(), host_from = host.lines.size();
        ASSERT_TRUE(run_script(sweep, "sweep.txt", 60000));
        const std::string sent = sent_since(bridge_from);
        ASSERT_TRUE(all_applied()) << tails();
        const bool at_end = to_mv == 0 || to_mv == 5000;
        for (size_t i = 0; i < pots; ++i) {
            const analog_binding& a = analog_binding_of(i);
            const unsigned input = board.analog_inputs[i];
            const std::vector<unsigned> values = analog_values(sent, input);
            ASSERT_FALSE(values.empty()) << "input " << input;
            // The board's last value: the end itself, else within its
            // hysteresis (and a count of the ADC's rounding) of the pot's.
            const unsigned last = values.back();
            if (at_end)
                EXPECT_EQ(last, to_mv == 0 ? 0u : 1023u) << "input " << input;
            else
                EXPECT_NEAR(last, static_cast<double>(to_mv * 1023 / 5000), 4) << "input " << input;
            const std::vector<double> written = writes_of(dataref(i), host_from);
            ASSERT_FALSE(written.empty()) << dataref(i) << tails();
            EXPECT_NEAR(written.back(), calibrated(a, last), at_end ? 0 : write_tolerance(a))
                << dataref(i) << " for reading " << last;
            // A write needs a new reading.
            EXPECT_LE(written.size(), values.size()) << dataref(i);
            printf(
                "emulated %s: pot %zu, %lld to %lld mV: %zu frames, %zu writes, the last %g "
                "(reading %u)\n",
                given.board.c_str(), i, from_mv, to_mv, values.size(), written.size(),
                written.back(), last);
        }

        // Standing, their readings flicker by up to 8 mV (two counts), on
        // the side they came from: the board's value may lag the pot's by
        // up to three counts that side, and flicker past the pot's would be
        // a move.
        const bool came_up = to_mv > from_mv;
        std::uniform_int_distribution<long long> flick(0, 8);
        script flicker;
        for (long long t = 700; t < 500000; t += 700)
            for (size_t i = 0; i < pots; ++i)
                flicker.at(t, adc(i, came_up ? to_mv - flick(random) : to_mv + flick(random)));
        for (size_t i = 0; i < pots; ++i) flicker.at(500000, adc(i, to_mv));
        const size_t still_bridge = bridge.lines.size(), still_host = host.lines.size();
        ASSERT_TRUE(run_script(flicker, "flicker.txt", 60000));
        ASSERT_TRUE(all_applied()) << tails();
        for (size_t i = 0; i < pots; ++i) {
            EXPECT_TRUE(analog_values(sent_since(still_bridge), board.analog_inputs[i]).empty())
                << "input " << board.analog_inputs[i] << ": " << sent_since(still_bridge);
            const std::vector<double> more = writes_of(dataref(i), still_host);
            EXPECT_TRUE(more.empty()) << dataref(i) << " standing still: " << more.size()
                                      << " writes, the last " << more.back();
        }
        from_mv = to_mv;
    }
}

// After a load of the file (an aircraft loaded) the plug-in asks the board
// for its switches, and the simulator's toggle datarefs, changed behind the
// cockpit's back, are set back to where the cockpit's switches stand.
TEST_F(EmulatedBoard, SwitchesToldAgainAfterALoad)
{
    std::vector<contact> toggles;
    for (const contact& s : board.switches)
        if (s.toggle) toggles.push_back(s);
    ASSERT_FALSE(toggles.empty());
    // Every toggle is on (the tests before leave them so); the simulator
    // says off.
    for (const contact& s : toggles) host.send("set panel/toggle_" + std::to_string(s.key) + " 0");
    settle(200);
    host_seen = host.lines.size();
    const size_t from = bridge.lines.size();
    host.send("plane-loaded");
    for (const contact& s : toggles)
        EXPECT_TRUE(next_host_line("set panel/toggle_" + std::to_string(s.key) + " = 1"))
            << "toggle " << s.key << tails();
    ++measured.switch_requests;
    // What the board sent: each toggle's position, then each pot's value.
    std::string told;
    for (const contact& s : toggles) {
        char frame[8];
        snprintf(frame, sizeof frame, "{8%02X}", s.key);
        told += frame;
    }
    const std::string sent = sent_since(from);
    EXPECT_EQ(sent.substr(0, told.size()), told) << sent;
    EXPECT_EQ(sent.size(), told.size() + 8 * board.analog_inputs.size()) << sent;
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
// board sent nothing but its capabilities, its one "!", key frames and
// analog frames.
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
    // Every frame the board was sent was shown, but the switch requests.
    EXPECT_EQ(shown + measured.switch_requests, frames_in % 65536) << stats;
    EXPECT_GT(shown, 60u);

    const std::string sent = sent_since(0);
    ASSERT_EQ(sent.substr(0, 8), "{CAP03}!");
    for (size_t i = 8; i < sent.size();) {
        const bool analog = sent.compare(i, 2, "{A") == 0;
        const std::string frame = sent.substr(i, analog ? 8 : 5);
        EXPECT_TRUE(analog ? frame.size() == 8 && frame[7] == '}'
                           : frame.size() == 5 && frame[0] == '{' && frame[4] == '}' &&
                                 strchr("8412", frame[1]) != nullptr)
            << "not a key or analog frame: " << frame;
        i += frame.size();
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


// The board alone, the test playing the plug-in: it opens the board's line
// itself and writes the frames a plug-in sends to a board that said it takes
// decimal points and the switch request.
class BoardAlone : public ::testing::Test {
protected:
    static std::string dir;
    static child bridge;
    static panel board;
    static int line;  // the plug-in's side of the board's line

    static void SetUpTestSuite()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vorkel-alone-XXXXXX").string();
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir = pattern;
        ASSERT_TRUE(read_panel(dir, &board));
        const std::string link = dir + "/panel";
        ASSERT_TRUE(bridge.start({given.bridge, "--mcu", given.mcu, "--freq", "16000000", "--link",
                                  link, "--hold", given.elf}));
        ASSERT_TRUE(wait_for([] { return find_line("link ", 0) >= 0; }));
        for (const std::string& part : board.parts()) bridge.send(part);
        for (const contact& s : board.switches)
            if (s.toggle) bridge.send(s.command(0));
        for (unsigned pin : board.analog_pins)
            bridge.send("adc " + std::to_string(channel_of(pin)) + " 1250");
        // Raw, before the board runs: nothing it sends is echoed back to it.
        line = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(line, 0) << strerror(errno);
        struct termios raw;
        ASSERT_EQ(tcgetattr(line, &raw), 0);
        cfmakeraw(&raw);
        cfsetispeed(&raw, B115200);
        cfsetospeed(&raw, B115200);
        ASSERT_EQ(tcsetattr(line, TCSANOW, &raw), 0);
        bridge.send("run");
        ASSERT_TRUE(wait_for([] { return sent_since(0) == "{CAP03}!"; })) << sent_since(0);
    }

    static void TearDownTestSuite()
    {
        if (line >= 0) close(line);
        line = -1;
        bridge.stop(3000);
        if (!dir.empty()) {
            const std::string command = "rm -rf '" + dir + "'";
            EXPECT_EQ(system(command.c_str()), 0);
        }
    }

    static unsigned channel_of(unsigned analog_pin)
    {
        return analog_pin - first_analog_pin(given.board);
    }

    // Reads the bridge's reports and drains the line, until `done` or the
    // deadline.
    static bool wait_for(const std::function<bool()>& done, int deadline_ms = 10000)
    {
        const long long end = now_ms() + deadline_ms;
        while (!done()) {
            if (now_ms() > end) return false;
            struct pollfd fds[2] = {{bridge.out, POLLIN, 0}, {line, POLLIN, 0}};
            poll(fds, line >= 0 ? 2 : 1, 5);
            bridge.take(now_ms());
            char sink[1024];
            while (line >= 0 && read(line, sink, sizeof sink) > 0) {
            }
        }
        return true;
    }

    static long find_line(const std::string& head, size_t from)
    {
        for (size_t i = from; i < bridge.lines.size(); ++i)
            if (starts_with(bridge.lines[i].text, head)) return static_cast<long>(i);
        return -1;
    }

    static std::string sent_since(size_t from)
    {
        std::string sent;
        for (size_t i = from; i < bridge.lines.size(); ++i)
            if (starts_with(bridge.lines[i].text, "tx "))
                sent += static_cast<char>(std::stoi(bridge.lines[i].text.substr(3, 2), nullptr, 16));
        return sent;
    }

    static void write_line(const std::string& bytes)
    {
        size_t done = 0;
        const long long end = now_ms() + 5000;
        while (done < bytes.size() && now_ms() < end) {
            const ssize_t n = write(line, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else
                wait_for([] { return false; }, 5);
        }
        ASSERT_EQ(done, bytes.size()) << "the line took no more";
    }

    // Runs a script in the bridge and waits until its last line has run.
    static bool run_script(const script& s, const std::string& name)
    {
        const std::string path = dir + "/" + name;
        const std::string marker = end_marker(name);
        script done = s;
        done.at(s.lines.empty() ? 0 : s.lines.rbegin()->first + 1, "echo" + marker);
        done.write(path);
        const size_t from = bridge.lines.size();
        bridge.send("script " + path);
        return wait_for([&] { return find_end(bridge.lines, from, marker); }, 60000);
    }

    // Lets `us` microseconds of the board's time go by.
    static bool settle(long long us)
    {
        script nothing;
        nothing.at(us, "echo");
        return run_script(nothing, "settle.txt");
    }

    // Chip `c`'s registers as the bridge last reported them.
    static std::string chip(unsigned c)
    {
        const std::string head = "max7219 " + std::to_string(c) + " ";
        for (size_t i = bridge.lines.size(); i-- > 0;)
            if (starts_with(bridge.lines[i].text, head)) {
                std::istringstream in(bridge.lines[i].text.substr(head.size()));
                long long t = 0;
                std::string hex;
                in >> t >> hex;
                return unhex(hex);
            }
        return "";
    }
};

std::string BoardAlone::dir;
child BoardAlone::bridge;
panel BoardAlone::board;
int BoardAlone::line = -1;

// A display frame with points lights each chip's decimal points where its
// module's two hex digits say (bit 7 the leftmost position); a plain display
// frame puts them out again. The first whole frame also brings the toggle
// switches' and potentiometers' positions.
TEST_F(BoardAlone, PointsLightTheirPositionsAndPlainFramesPutThemOut)
{
    ASSERT_FALSE(board.chip_modules.empty());
    std::string payload(128, ' ');
    unsigned char points[16] = {};
    for (unsigned c = 0; c < board.chip_modules.size(); ++c) {
        const unsigned module = board.chip_modules[c];
        const size_t group = (15 - module) * 8;
        char text[9];
        snprintf(text, sizeof text, "%8u", 1234567u + 1111111u * c);
        payload.replace(group, 8, text);
        // A point at the first and the last position and one that moves
        // with the chip: digit order and bit order both show.
        points[15 - module] = static_cast<unsigned char>(0x80 | 0x01 | (0x40 >> (c % 6)));
    }
    std::string hex;
    for (unsigned char p : points) {
        char two[3];
        snprintf(two, sizeof two, "%02X", p);
        hex += two;
    }
    const size_t from = bridge.lines.size();
    write_line("{7SP" + payload + hex + "}");
    const auto chips_show = [&](bool with_points) {
        for (unsigned c = 0; c < board.chip_modules.size(); ++c) {
            const unsigned module = board.chip_modules[c];
            if (chip(c) != chip_registers(payload.substr((15 - module) * 8, 8),
                                          with_points ? points[15 - module] : 0))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(wait_for([&] { return chips_show(true); }));

    // The positions, once, after that first frame.
    std::string toggles;
    for (const contact& s : board.switches)
        if (s.toggle) {
            char frame[8];
            snprintf(frame, sizeof frame, "{8%02X}", s.key);
            toggles += frame;
        }
    const size_t told = toggles.size() + 8 * board.analog_inputs.size();
    ASSERT_TRUE(wait_for([&] { return sent_since(from).size() >= told; })) << sent_since(from);
    EXPECT_EQ(sent_since(from).substr(0, toggles.size()), toggles);

    write_line("{7SG" + payload + "}");
    EXPECT_TRUE(wait_for([&] { return chips_show(false); }));
}

// The switch request brings every toggle switch's position as it stands and
// every potentiometer's value, each time it comes; a request cut short or
// garbled brings nothing.
TEST_F(BoardAlone, SwitchRequestTellsEveryPosition)
{
    std::vector<contact> toggles;
    for (const contact& s : board.switches)
        if (s.toggle) toggles.push_back(s);
    ASSERT_FALSE(toggles.empty());
    // The first toggle turned off: its release goes out as it happens.
    size_t from = bridge.lines.size();
    bridge.send(toggles[0].command(1));
    char off[8];
    snprintf(off, sizeof off, "{4%02X}", toggles[0].key);
    ASSERT_TRUE(wait_for([&] { return sent_since(from) == off; })) << sent_since(from);

    std::string told;
    for (const contact& s : toggles) {
        char frame[8];
        snprintf(frame, sizeof frame, "{%c%02X}", &s == &toggles[0] ? '4' : '8', s.key);
        told += frame;
    }
    for (int round = 0; round < 2; ++round) {
        from = bridge.lines.size();
        // Garbled and cut-short requests first, then a whole one: one answer.
        write_line("{SYX}{SY}{SYN");
        write_line("{SYN}");
        const size_t want = told.size() + 8 * board.analog_inputs.size();
        ASSERT_TRUE(wait_for([&] { return sent_since(from).size() >= want; })) << sent_since(from);
        const std::string sent = sent_since(from);
        EXPECT_EQ(sent.substr(0, told.size()), told) << "round " << round;
        for (unsigned input : board.analog_inputs)
            EXPECT_EQ(analog_values(sent, input).size(), 1u) << sent;
        // Nothing more: the next thing the board says is the answer to the
        // next request.
        EXPECT_EQ(sent.size(), want) << sent;
    }
    from = bridge.lines.size();
    bridge.send(toggles[0].command(0));
    char on[8];
    snprintf(on, sizeof on, "{8%02X}", toggles[0].key);
    ASSERT_TRUE(wait_for([&] { return sent_since(from) == on; })) << sent_since(from);
}

// A potentiometer that stands still, its readings flickering by two counts
// either way, sends nothing; moved, it sends its new value once; at either
// end it sends the end.
TEST_F(BoardAlone, StillPotsSendNothingAndMovesAreSentOnce)
{
    if (board.analog_pins.empty()) GTEST_SKIP() << "this board has no potentiometer";
    const unsigned channel = channel_of(board.analog_pins[0]);
    const unsigned input = board.analog_inputs[0];
    const std::string adc = "adc " + std::to_string(channel) + " ";
    // 1250 mV is 256 of 1024 counts, one count 4.9 mV.
    script jitter;
    for (long long t = 0; t < 400000; t += 700)
        jitter.at(t, adc + (t / 700 % 2 ? "1241" : "1259"));
    jitter.at(400000, adc + "1250");
    size_t from = bridge.lines.size();
    ASSERT_TRUE(run_script(jitter, "jitter.txt"));
    ASSERT_TRUE(settle(50000));
    EXPECT_TRUE(analog_values(sent_since(from), input).empty()) << sent_since(from);

    const struct {
        unsigned millivolts, value, within;
    } moves[] = {{1500, 307, 1}, {2500, 512, 1}, {0, 0, 0}, {5000, 1023, 0}, {1250, 256, 1}};
    for (const auto& m : moves) {
        from = bridge.lines.size();
        bridge.send(adc + std::to_string(m.millivolts));
        ASSERT_TRUE(wait_for([&] { return !analog_values(sent_since(from), input).empty(); }))
            << m.millivolts << " mV";
        // The value settles within a few readings; what was sent last stands.
        ASSERT_TRUE(settle(50000));
        const std::vector<unsigned> values = analog_values(sent_since(from), input);
        EXPECT_LE(values.size(), 2u) << m.millivolts << " mV: " << sent_since(from);
        EXPECT_NEAR(static_cast<double>(values.back()), m.value, m.within) << m.millivolts << " mV";
    }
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
