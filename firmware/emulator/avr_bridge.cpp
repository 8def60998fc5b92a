// avr_bridge: runs a board's firmware (.elf) in simavr with its first UART
// bridged to a pseudo-terminal, emulated time held to the wall clock, so
// that the real plug-in can serve the emulated board. One thread does it
// all: the terminal is served between batches of instructions. Driven by lines on
// standard input; reports on standard output. See usage().
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_io.h>
}

namespace {

void usage(FILE* out)
{
    fprintf(out,
            "usage: avr_bridge --mcu NAME --freq HZ --link PATH [--hold] FIRMWARE.elf\n"
            "Runs the firmware in simavr; its UART 0 is a pseudo-terminal, reached\n"
            "through the link PATH. Every input pin reads high (pulled up) until driven.\n"
            "With --hold the board stays in reset until \"run\".\n"
            "\n"
            "commands on standard input, one per line, each may be led by \"at T\": T the\n"
            "time it was sent, microseconds of the monotonic clock. A command acts at the\n"
            "emulated time of the wall-clock time it was sent (or read) at:\n"
            "  run                     let the board run\n"
            "  pin ADDR BIT LEVEL      drive bit BIT of the port whose PIN register is at\n"
            "                          data address ADDR to LEVEL (0 or 1)\n"
            "  read SYMBOL SIZE        print SIZE bytes of memory at SYMBOL\n"
            "  watch SYMBOL SIZE       print them now and whenever they change\n"
            "  line                    print the UART's and the pseudo-terminal's settings\n"
            "  stats                   print the run's counts\n"
            "  quit                    end\n"
            "\n"
            "reports: \"link PATH\" when ready, \"tx XX N\" for each byte the board sends\n"
            "(N: the bytes it had been sent by then),\n"
            "\"mem SYMBOL HEX\", \"line uart BAUD BITS PARITY STOP pty BAUD BITS PARITY STOP\",\n"
            "\"stats ...\", \"error ...\"\n");
}

using wall_clock = std::chrono::steady_clock;

// Where the GNU linker puts the data space in an AVR .elf's addresses.
constexpr uint32_t DATA_SEGMENT = 0x800000;

struct watch {
    uint32_t address = 0;  // in the data space
    uint32_t size = 0;
    std::string last;
};

// The pins the driver holds at a level, per port (by its PIN register).
struct driven_port {
    uint8_t* pin_register = nullptr;  // the PIN register in the board's memory
    uint8_t mask = 0, levels = 0;
    avr_irq_t* pins[8] = {};
};

// Puts the driven levels into the PIN register, which is what the firmware
// reads.
void put_driven_levels(const driven_port& port)
{
    *port.pin_register =
        static_cast<uint8_t>((*port.pin_register & ~port.mask) | (port.levels & port.mask));
}

struct bridge {
    avr_t* avr = nullptr;
    elf_firmware_t firmware{};
    // The pseudo-terminal, served on this thread between batches of
    // instructions: the board's side, with nothing running beside it.
    int master = -1, slave = -1;
    char slave_name[128] = "";
    avr_irq_t* uart_in = nullptr;
    bool xon = true;  // the UART's receive queue has room
    uint8_t in[512];  // read from the terminal, not yet given to the UART
    size_t in_len = 0, in_done = 0;
    std::string out;                          // from the UART, not yet written to the terminal
    std::map<std::string, uint32_t> symbols;  // data symbols: their data-space address
    std::map<std::string, watch> watches;
    std::map<unsigned, driven_port> driven;  // map nodes stay put: hooks point at them
    unsigned long long bytes_in = 0, frames_in = 0, bytes_out = 0;
    unsigned long long overruns = 0;  // batches that ended with the UART's data overrun flag set
    long long longest_lag_us = 0;     // how far emulated time fell behind the wall clock
    bool running = false;
};

void on_byte_out(avr_irq_t*, uint32_t value, void* param)
{
    bridge* b = static_cast<bridge*>(param);
    ++b->bytes_out;
    b->out += static_cast<char>(value & 0xFF);
    printf("tx %02X %llu\n", value & 0xFF, b->bytes_in);
    fflush(stdout);
}

void on_xon(avr_irq_t*, uint32_t, void* param)
{
    static_cast<bridge*>(param)->xon = true;
}

void on_xoff(avr_irq_t*, uint32_t, void* param)
{
    static_cast<bridge*>(param)->xon = false;
}

// USART0's registers, at the same data addresses on the ATmega328P and 2560.
constexpr uint16_t UCSR0A = 0xC0, UCSR0B = 0xC1, UCSR0C = 0xC2, UBRR0L = 0xC4, UBRR0H = 0xC5;
constexpr uint8_t RXEN0 = 0x10;

// Moves bytes between the terminal and the UART: into the UART while its
// queue has room and its receiver is on (a board that does not listen yet
// would lose them), and out as the UART sent them.
void serve_terminal(bridge* b)
{
    if (!b->out.empty()) {
        const ssize_t n = write(b->master, b->out.data(), b->out.size());
        if (n > 0) b->out.erase(0, static_cast<size_t>(n));
    }
    if ((b->avr->data[UCSR0B] & RXEN0) == 0) return;
    while (b->xon) {
        if (b->in_done == b->in_len) {
            const ssize_t n = read(b->master, b->in, sizeof b->in);
            if (n <= 0) return;
            b->in_len = static_cast<size_t>(n);
            b->in_done = 0;
        }
        const uint8_t byte = b->in[b->in_done++];
        ++b->bytes_in;
        if (byte == '{') ++b->frames_in;
        avr_raise_irq(b->uart_in, byte);
    }
}

std::string hex_of(const uint8_t* bytes, uint32_t size)
{
    std::string out;
    char two[3];
    for (uint32_t i = 0; i < size; ++i) {
        snprintf(two, sizeof two, "%02X", bytes[i]);
        out += two;
    }
    return out;
}

bool memory_at(bridge* b, const std::string& name, uint32_t size, watch* w)
{
    const auto found = b->symbols.find(name);
    if (found == b->symbols.end()) {
        printf("error no symbol %s\n", name.c_str());
        return false;
    }
    if (size == 0 || found->second + size > b->avr->ramend + 1u) {
        printf("error %s: %u bytes do not fit the memory\n", name.c_str(), size);
        return false;
    }
    w->address = found->second;
    w->size = size;
    return true;
}

void report_memory(bridge* b, const std::string& name, watch* w)
{
    w->last = hex_of(b->avr->data + w->address, w->size);
    printf("mem %s %s\n", name.c_str(), w->last.c_str());
}

void check_watches(bridge* b)
{
    for (auto& entry : b->watches) {
        watch& w = entry.second;
        if (hex_of(b->avr->data + w.address, w.size) != w.last) report_memory(b, entry.first, &w);
    }
}

void report_line(bridge* b)
{
    const uint8_t* d = b->avr->data;
    const unsigned ubrr = static_cast<unsigned>(d[UBRR0L] | ((d[UBRR0H] & 0x0F) << 8));
    const unsigned divisor = (d[UCSR0A] & 0x02) ? 8u : 16u;  // U2X0 halves it
    const unsigned long baud = b->avr->frequency / divisor / (ubrr + 1);
    const int bits = 5 + ((d[UCSR0C] >> 1) & 3) + ((d[UCSR0B] & 0x04) ? 4 : 0);
    const int upm = (d[UCSR0C] >> 4) & 3;
    const char* parity = upm == 0 ? "none" : upm == 2 ? "even" : upm == 3 ? "odd" : "reserved";
    const int stop = (d[UCSR0C] & 0x08) ? 2 : 1;

    // The pseudo-terminal's two sides share one set of settings: the ones the
    // program that opened the other side set.
    struct termios tio;
    if (tcgetattr(b->master, &tio) != 0) {
        printf("error cannot read the pseudo-terminal's settings: %s\n", strerror(errno));
        return;
    }
    const speed_t speed = cfgetospeed(&tio);
    const long pty_baud = speed == B115200  ? 115200
                          : speed == B57600 ? 57600
                          : speed == B9600  ? 9600
                                            : -1;
    const tcflag_t size = tio.c_cflag & CSIZE;
    const int pty_bits = size == CS8 ? 8 : size == CS7 ? 7 : size == CS6 ? 6 : 5;
    const char* pty_parity = !(tio.c_cflag & PARENB)  ? "none"
                             : (tio.c_cflag & PARODD) ? "odd"
                                                      : "even";
    printf("line uart %lu %d %s %d pty %ld %d %s %d\n", baud, bits, parity, stop, pty_baud,
           pty_bits, pty_parity, (tio.c_cflag & CSTOPB) ? 2 : 1);
}

void hold_driven_levels(avr_irq_t*, uint32_t, void* param)
{
    put_driven_levels(*static_cast<const driven_port*>(param));
}

// simavr drives a pulled-up input high again whenever the firmware writes
// the port's DDR or PORT register; a contact to ground beats the pull-up on
// a real board, so after each such write the driven levels are put back into
// the PIN register. (Raising the pins' IRQs from inside that write instead
// can leave simavr's timer queue spinning for ever.)
void drive_pin(bridge* b, unsigned address, unsigned bit, unsigned level)
{
    avr_ioport_getirq_t request{};
    request.bit.reg = address & 0x1FF;
    request.bit.bit = bit & 7;
    request.bit.mask = 1;
    if (bit > 7 || avr_ioctl(b->avr, AVR_IOCTL_IOPORT_GETIRQ_REGBIT, &request) <= 0 ||
        request.irq[0] == nullptr) {
        printf("error no port pin at %u bit %u\n", address, bit);
        return;
    }
    const bool first = b->driven.find(address) == b->driven.end();
    driven_port& port = b->driven[address];
    if (first) {
        // DDRx and PORTx follow PINx on every AVR.
        for (unsigned reg = address + 1; reg <= address + 2; ++reg)
            avr_irq_register_notify(avr_iomem_getirq(b->avr, static_cast<avr_io_addr_t>(reg),
                                                     nullptr, AVR_IOMEM_IRQ_ALL),
                                    hold_driven_levels, &port);
    }
    port.pin_register = &b->avr->data[address];
    port.pins[bit] = request.irq[0];
    port.mask = static_cast<uint8_t>(port.mask | (1u << bit));
    port.levels =
        static_cast<uint8_t>(level ? port.levels | (1u << bit) : port.levels & ~(1u << bit));
    avr_raise_irq(request.irq[0], level ? 1 : 0);
    put_driven_levels(port);
}

// Handles one command line; false to end.
bool run_command(bridge* b, const std::string& line)
{
    std::istringstream words(line);
    std::string verb, name;
    words >> verb;
    if (verb.empty()) return true;
    if (verb == "quit") return false;
    if (verb == "run") {
        b->running = true;
    } else if (verb == "pin") {
        unsigned address = 0, bit = 0, level = 0;
        if (words >> address >> bit >> level)
            drive_pin(b, address, bit, level);
        else
            printf("error pin takes ADDR BIT LEVEL\n");
    } else if (verb == "read" || verb == "watch") {
        uint32_t size = 0;
        watch w;
        if (!(words >> name >> size)) {
            printf("error %s takes SYMBOL SIZE\n", verb.c_str());
        } else if (memory_at(b, name, size, &w)) {
            report_memory(b, name, &w);
            if (verb == "watch") b->watches[name] = w;
        }
    } else if (verb == "line") {
        report_line(b);
    } else if (verb == "stats") {
        printf(
            "stats cycles %llu bytes_in %llu frames_in %llu bytes_out %llu longest_lag_us %lld "
            "overruns %llu\n",
            static_cast<unsigned long long>(b->avr->cycle), b->bytes_in, b->frames_in, b->bytes_out,
            b->longest_lag_us, b->overruns);
    } else {
        printf("error unknown command %s\n", verb.c_str());
    }
    fflush(stdout);
    return true;
}

// Commands as they come, each stamped with the wall-clock time (since the
// board started) at which it came.
struct command_queue {
    std::string pending;  // a line not yet whole
    std::deque<std::pair<long long, std::string>> lines;
    bool ended = false;  // the driver has closed its side
};

// Reads what standard input has, waiting up to `wait_ms`. A line stamped
// "at T" (T microseconds of the monotonic clock, when the driver sent it)
// keeps that time; `now_us` is the wall-clock time since the board started,
// `start_us` when it started, on the monotonic clock (0: not yet).
void take_commands(command_queue* q, int wait_ms, long long now_us, long long start_us)
{
    struct pollfd in = {STDIN_FILENO, POLLIN, 0};
    if (q->ended || poll(&in, 1, wait_ms) <= 0) return;
    char chunk[512];
    const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
        q->ended = true;
        return;
    }
    q->pending.append(chunk, static_cast<size_t>(n));
    for (size_t end; (end = q->pending.find('\n')) != std::string::npos;) {
        std::string line = q->pending.substr(0, end);
        q->pending.erase(0, end + 1);
        long long at = now_us;
        if (line.compare(0, 3, "at ") == 0) {
            char* rest = nullptr;
            const long long sent_us = strtoll(line.c_str() + 3, &rest, 10);
            if (start_us > 0) at = sent_us - start_us;  // before the start: at once
            line = rest;
        }
        q->lines.emplace_back(at, line);
    }
}

// Runs the commands due by `emulated_us`: a command acts at the emulated
// time that matches the wall-clock time it came at, so the spacing of pin
// changes holds even while a loaded machine keeps the emulation behind.
// False to end.
bool run_due(bridge* b, command_queue* q, long long emulated_us)
{
    while (!q->lines.empty() && q->lines.front().first <= emulated_us) {
        const std::string line = q->lines.front().second;
        q->lines.pop_front();
        if (!run_command(b, line)) return false;
    }
    return !(q->ended && q->lines.empty());
}

}  // namespace

int main(int argc, char** argv)
{
    std::string mcu, link, elf;
    unsigned long freq = 0;
    bool hold = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--mcu" && has_value) {
            mcu = argv[++i];
        } else if (arg == "--freq" && has_value) {
            freq = strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--link" && has_value) {
            link = argv[++i];
        } else if (arg == "--hold") {
            hold = true;
        } else if (arg == "-h" || arg == "--help") {
            usage(stdout);
            return 0;
        } else if (!arg.empty() && arg[0] != '-' && elf.empty()) {
            elf = arg;
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (mcu.empty() || link.empty() || elf.empty() || freq == 0) {
        usage(stderr);
        return 2;
    }

    bridge b;
    if (elf_read_firmware(elf.c_str(), &b.firmware) != 0) {
        fprintf(stderr, "avr_bridge: cannot read %s\n", elf.c_str());
        return 2;
    }
    for (uint32_t i = 0; i < b.firmware.symbolcount; ++i) {
        const avr_symbol_t* s = b.firmware.symbol[i];
        if (s->addr >= DATA_SEGMENT && s->addr < AVR_SEGMENT_OFFSET_EEPROM)
            b.symbols[s->symbol] = s->addr - DATA_SEGMENT;
    }
    b.avr = avr_make_mcu_by_name(mcu.c_str());
    if (b.avr == nullptr) {
        fprintf(stderr, "avr_bridge: simavr has no core %s\n", mcu.c_str());
        return 2;
    }
    avr_init(b.avr);
    b.avr->frequency = static_cast<uint32_t>(freq);
    avr_load_firmware(b.avr, &b.firmware);
    b.avr->frequency = static_cast<uint32_t>(freq);

    // Pull-ups on every pin: an input reads high until the driver drives it.
    for (char port = 'A'; port <= 'L'; ++port) {
        avr_ioport_external_t pulled{};
        pulled.name = static_cast<unsigned char>(port) & 0x7F;
        pulled.mask = 0xFF;
        pulled.value = 0xFF;
        avr_ioctl(b.avr, AVR_IOCTL_IOPORT_SET_EXTERNAL(port), &pulled);
    }

    if (openpty(&b.master, &b.slave, b.slave_name, nullptr, nullptr) != 0) {
        fprintf(stderr, "avr_bridge: no pseudo-terminal: %s\n", strerror(errno));
        return 2;
    }
    // Our end of the slave stays open, so the master never sees a hang-up
    // while the plug-in has the line closed.
    struct termios raw;
    tcgetattr(b.master, &raw);
    cfmakeraw(&raw);
    tcsetattr(b.master, TCSANOW, &raw);
    fcntl(b.master, F_SETFL, fcntl(b.master, F_GETFL) | O_NONBLOCK);
    unlink(link.c_str());
    if (symlink(b.slave_name, link.c_str()) != 0) {
        fprintf(stderr, "avr_bridge: cannot link %s: %s\n", link.c_str(), strerror(errno));
        return 2;
    }
    uint32_t flags = 0;  // the UART's bytes go to the terminal, not to our output
    avr_ioctl(b.avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~static_cast<uint32_t>(AVR_UART_FLAG_STDIO);
    avr_ioctl(b.avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    b.uart_in = avr_io_getirq(b.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    avr_irq_register_notify(avr_io_getirq(b.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                            on_byte_out, &b);
    avr_irq_register_notify(avr_io_getirq(b.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON),
                            on_xon, &b);
    avr_irq_register_notify(avr_io_getirq(b.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF),
                            on_xoff, &b);
    printf("link %s\n", link.c_str());
    fflush(stdout);

    b.running = !hold;
    command_queue commands;
    bool going = true;
    while (going && !b.running) {
        take_commands(&commands, 100, 0, 0);
        going = run_due(&b, &commands, 0);
    }
    const auto started = wall_clock::now();
    const long long start_us =
        std::chrono::duration_cast<std::chrono::microseconds>(started.time_since_epoch()).count();
    const uint64_t start_cycle = b.avr->cycle;
    while (going) {
        // A batch of instructions, then the wall clock: a firmware that spins
        // would otherwise run several times faster than a real board.
        for (int i = 0; i < 4000; ++i) {
            const int state = avr_run(b.avr);
            if (state == cpu_Done || state == cpu_Crashed) {
                printf("error the board stopped (state %d)\n", state);
                going = false;
                break;
            }
        }
        check_watches(&b);
        serve_terminal(&b);
        if (b.avr->data[UCSR0A] & 0x08) ++b.overruns;
        const long long emulated_us =
            static_cast<long long>((b.avr->cycle - start_cycle) * 1000000ull / freq);
        const auto wall_us = [&] {
            return static_cast<long long>(
                std::chrono::duration_cast<std::chrono::microseconds>(wall_clock::now() - started)
                    .count());
        };
        const long long ahead_us = emulated_us - wall_us();
        if (-ahead_us > b.longest_lag_us) b.longest_lag_us = -ahead_us;
        take_commands(&commands, ahead_us >= 1000 ? static_cast<int>(ahead_us / 1000) : 0,
                      wall_us(), start_us);
        going = going && run_due(&b, &commands, emulated_us);
        fflush(stdout);
    }

    unlink(link.c_str());
    close(b.master);
    close(b.slave);
    return 0;
}
