// avr_bridge: runs a board's firmware (.elf) in simavr with its first UART
// bridged to a pseudo-terminal, emulated time held to the wall clock, so
// that the real plug-in can serve the emulated board. Around the board: the
// contacts a test drives, at the emulated time they are due (to the
// instruction), and the parts a panel is built of: 74HC165 shift registers,
// 74HC4067 multiplexers, a key matrix and a chain of MAX7219 display
// drivers, each following the firmware's pins as it writes them. One thread
// does it all: the terminal is served between short batches of
// instructions. Driven by lines on standard input; reports on standard
// output. See usage().
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <avr_adc.h>
#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_cycle_timers.h>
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
            "commands on standard input, one per line. A command acts at once, or at the\n"
            "emulated time it is due: led by \"at T\" (T the wall-clock time it was sent,\n"
            "microseconds of the monotonic clock) at the emulated time of that wall-clock\n"
            "time; led by \"emu T\" at emulated time T (microseconds since the board\n"
            "started). Pins are given by the data address of their port's PIN register\n"
            "and their bit; LEVEL 0 is a closed contact, 1 an open one.\n"
            "  run                     let the board run\n"
            "  pin ADDR BIT LEVEL      drive a pin\n"
            "  script PATH             run the lines \"T COMMAND\" of the file PATH, each at\n"
            "                          T microseconds after now (emulated)\n"
            "  echo TEXT               print TEXT (with the emulated time, in scripts)\n"
            "  time                    print the emulated time\n"
            "  read SYMBOL SIZE        print SIZE bytes of memory at SYMBOL\n"
            "  watch SYMBOL SIZE       print them now and whenever they change\n"
            "  where SYMBOL            print its data address\n"
            "  hc165 LOAD BIT CLOCK BIT DATA BIT CHIPS   a chain of 74HC165s\n"
            "  shift N LEVEL           drive the chain's input N (D0-D7 of chip 0 are 0-7)\n"
            "  mux S0 BIT S1 BIT S2 BIT S3 BIT   the select lines of the 74HC4067s\n"
            "  muxsignal M ADDR BIT    multiplexer M's signal pin\n"
            "  muxin M CHANNEL LEVEL   drive a multiplexer channel\n"
            "  matrixrow R ADDR BIT, matrixcolumn C ADDR BIT   the key matrix's pins\n"
            "  key R C LEVEL           close (0) or open (1) a key of the matrix\n"
            "  max7219 CS BIT CHIPS    a chain of MAX7219s on the SPI with load pin CS\n"
            "  max7219reset CHIP       a chip of the chain back to its power-up state\n"
            "  adc CHANNEL MILLIVOLTS  the voltage on an analog input\n"
            "  line                    print the UART's and the pseudo-terminal's settings\n"
            "  stats                   print the run's counts\n"
            "  quit                    end\n"
            "\n"
            "reports: \"link PATH\" when ready, \"tx XX N\" for each byte the board sends\n"
            "(N: the bytes it had been sent by then), \"mem SYMBOL HEX\", \"addr SYMBOL N\",\n"
            "\"time T\", \"max7219 CHIP T HEX\" (its 16 registers, whenever a load\n"
            "changes them; T the emulated time), \"script N FIRST LAST\",\n"
            "\"line uart BAUD BITS PARITY STOP pty BAUD BITS PARITY STOP\", \"stats ...\",\n"
            "\"error ...\"\n");
}

using wall_clock = std::chrono::steady_clock;

// Where the GNU linker puts the data space in an AVR .elf's addresses.
constexpr uint32_t DATA_SEGMENT = 0x800000;

struct watch {
    uint32_t address = 0;  // in the data space
    uint32_t size = 0;
    std::string last;
};

// A pin, by its port's PIN register (DDR and PORT follow it on every AVR).
struct pin_at {
    unsigned address = 0, bit = 0;
    bool set = false;
};

// The pins the bridge holds at a level, per port (by its PIN register): the
// test's contacts and the parts' outputs.
struct driven_port {
    uint8_t* pin_register = nullptr;  // the PIN register in the board's memory
    uint8_t mask = 0, levels = 0;
};

struct hc165_chain {
    pin_at load, clock, data;
    std::vector<uint8_t> inputs;  // per chip, bit n its Dn; 1 open
    std::vector<uint8_t> stages;  // what the chips shift out, D7 first
    bool clock_was = false, on = false;
};

struct mux_set {
    pin_at select[4];
    std::vector<pin_at> signals;
    std::vector<uint16_t> channels;  // per multiplexer, bit c channel c; 1 open
};

struct key_matrix {
    std::vector<pin_at> rows, columns;
    std::vector<uint16_t> closed;  // per row, bit c the key of column c
};

struct max7219_chain {
    pin_at cs;
    unsigned chips = 0;
    std::vector<uint8_t> shifted;  // the chain's shift register, bit per entry, newest first
    std::vector<std::vector<uint8_t>> registers;  // per chip (0 nearest the board), 16
    bool cs_was = true, on = false;
    unsigned long long loads = 0;
};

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
    std::map<unsigned, driven_port> driven;  // by PIN register
    std::map<unsigned, bool> hooked;         // ports whose DDR and PORT writes are followed
    hc165_chain shift;
    mux_set muxes;
    key_matrix matrix;
    max7219_chain displays;
    unsigned long long bytes_in = 0, frames_in = 0, bytes_out = 0;
    unsigned long long overruns = 0;  // batches that ended with the UART's data overrun flag set
    unsigned long long late = 0;      // timed commands that came after they were due
    long long longest_lag_us = 0;     // how far emulated time fell behind the wall clock
    uint64_t start_cycle = 0;
    bool running = false, started = false;
};

long long emulated_us(const bridge* b)
{
    return b->started ? static_cast<long long>((b->avr->cycle - b->start_cycle) * 1000000ull /
                                               b->avr->frequency)
                      : 0;
}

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

// USART0's registers, at the same data addresses on the ATmega328P and 2560;
// the SPI's too.
constexpr uint16_t UCSR0A = 0xC0, UCSR0B = 0xC1, UCSR0C = 0xC2, UBRR0L = 0xC4, UBRR0H = 0xC5;
constexpr uint8_t RXEN0 = 0x10;
constexpr uint16_t SPCR = 0x4C, SPSR = 0x4D, SPDR = 0x4E;
constexpr uint8_t SPIF = 0x80;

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

// ---- Pins.

// What the firmware drives a pin to: its PORT bit where its DDR bit is set.
bool output_high(const bridge* b, const pin_at& p)
{
    return (b->avr->data[p.address + 2] >> p.bit) & 1;
}
bool output_on(const bridge* b, const pin_at& p)
{
    return (b->avr->data[p.address + 1] >> p.bit) & 1;
}

// Puts the driven levels into the PIN register, which is what the firmware
// reads.
void put_driven_levels(const driven_port& port)
{
    *port.pin_register =
        static_cast<uint8_t>((*port.pin_register & ~port.mask) | (port.levels & port.mask));
}

void hold(bridge* b, const pin_at& p, bool level)
{
    driven_port& port = b->driven[p.address];
    port.pin_register = &b->avr->data[p.address];
    port.mask = static_cast<uint8_t>(port.mask | (1u << p.bit));
    port.levels =
        static_cast<uint8_t>(level ? port.levels | (1u << p.bit) : port.levels & ~(1u << p.bit));
}

void update_parts(bridge* b);

// simavr drives a pulled-up input high again whenever the firmware writes
// the port's DDR or PORT register; a contact to ground beats the pull-up on
// a real board, so after each such write the parts follow the firmware's
// outputs and the driven levels are put back into the PIN register.
// (Raising the pins' IRQs from inside that write instead can leave simavr's
// timer queue spinning for ever.)
void on_port_write(avr_irq_t*, uint32_t, void* param)
{
    update_parts(static_cast<bridge*>(param));
}

void follow(bridge* b, unsigned address)
{
    if (b->hooked[address]) return;
    b->hooked[address] = true;
    for (unsigned reg = address + 1; reg <= address + 2; ++reg)
        avr_irq_register_notify(
            avr_iomem_getirq(b->avr, static_cast<avr_io_addr_t>(reg), nullptr, AVR_IOMEM_IRQ_ALL),
            on_port_write, b);
}

bool valid_pin(bridge* b, unsigned address, unsigned bit)
{
    avr_ioport_getirq_t request{};
    request.bit.reg = address & 0x1FF;
    request.bit.bit = bit & 7;
    request.bit.mask = 1;
    if (bit > 7 || avr_ioctl(b->avr, AVR_IOCTL_IOPORT_GETIRQ_REGBIT, &request) <= 0 ||
        request.irq[0] == nullptr) {
        printf("error no port pin at %u bit %u\n", address, bit);
        return false;
    }
    return true;
}

bool read_pin(bridge* b, std::istringstream& words, pin_at* p)
{
    unsigned address = 0, bit = 0;
    if (!(words >> address >> bit) || !valid_pin(b, address, bit)) return false;
    *p = {address, bit, true};
    follow(b, address);
    return true;
}

void drive_pin(bridge* b, const pin_at& p, unsigned level)
{
    hold(b, p, level != 0);
    update_parts(b);
}

// ---- The parts.

void max7219_shift(max7219_chain* d, bool bit)
{
    d->shifted.insert(d->shifted.begin(), bit ? 1 : 0);
    d->shifted.pop_back();
}

void report_chip(bridge* b, unsigned chip)
{
    printf("max7219 %u %lld %s\n", chip, emulated_us(b),
           hex_of(b->displays.registers[chip].data(), 16).c_str());
}

// The load pin rose: each chip takes the 16 bits it holds, the chip nearest
// the board the last ones shifted.
void max7219_load(bridge* b)
{
    max7219_chain& d = b->displays;
    ++d.loads;
    for (unsigned chip = 0; chip < d.chips; ++chip) {
        unsigned word = 0;
        for (unsigned i = 0; i < 16; ++i) word |= static_cast<unsigned>(d.shifted[16 * chip + i]) << i;
        const unsigned reg = (word >> 8) & 0x0F;
        if (reg == 0) continue;  // no-op
        uint8_t& value = d.registers[chip][reg];
        if (value == (word & 0xFF)) continue;
        value = static_cast<uint8_t>(word & 0xFF);
        report_chip(b, chip);
    }
}

// A byte written to the SPI goes out at once to the chain; the transfer ends
// as on the real board, after eight clocks of the SPI (simavr's own SPI
// takes 100 microseconds a byte whatever its clock).
avr_cycle_count_t spi_done(avr_t* avr, avr_cycle_count_t, void*)
{
    avr->data[SPSR] |= SPIF;
    return 0;
}

void on_spi_byte(avr_irq_t*, uint32_t value, void* param)
{
    bridge* b = static_cast<bridge*>(param);
    const uint8_t* d = b->avr->data;
    static const unsigned DIVIDER[4] = {4, 16, 64, 128};
    const unsigned divider = DIVIDER[d[SPCR] & 3] / ((d[SPSR] & 1) ? 2 : 1);
    avr_cycle_timer_register(b->avr, 8 * divider, spi_done, nullptr);
    if (!b->displays.on) return;
    for (unsigned bit = 0x80; bit != 0; bit >>= 1) max7219_shift(&b->displays, (value & bit) != 0);
}

void update_parts(bridge* b)
{
    hc165_chain& s = b->shift;
    if (s.on) {
        if (!output_high(b, s.load)) {
            s.stages = s.inputs;  // loading, for as long as SH/LD is low
        } else if (output_high(b, s.clock) && !s.clock_was) {
            for (size_t c = 0; c < s.stages.size(); ++c) {
                const uint8_t in = c + 1 < s.stages.size() ? s.stages[c + 1] >> 7 : 0;
                s.stages[c] = static_cast<uint8_t>((s.stages[c] << 1) | in);
            }
        }
        s.clock_was = output_high(b, s.clock);
        hold(b, s.data, s.stages.empty() || (s.stages[0] & 0x80) != 0);
    }
    mux_set& m = b->muxes;
    if (!m.signals.empty()) {
        unsigned channel = 0;
        for (unsigned i = 0; i < 4; ++i)
            if (output_high(b, m.select[i])) channel |= 1u << i;
        for (size_t i = 0; i < m.signals.size(); ++i)
            if (m.signals[i].set) hold(b, m.signals[i], (m.channels[i] >> channel) & 1);
    }
    key_matrix& k = b->matrix;
    for (size_t c = 0; c < k.columns.size(); ++c) {
        if (!k.columns[c].set) continue;
        bool low = false;
        for (size_t r = 0; r < k.rows.size(); ++r)
            if (k.rows[r].set && output_on(b, k.rows[r]) && !output_high(b, k.rows[r]) &&
                ((k.closed[r] >> c) & 1))
                low = true;
        hold(b, k.columns[c], !low);
    }
    max7219_chain& d = b->displays;
    if (d.on) {
        const bool cs = output_high(b, d.cs);
        if (cs && !d.cs_was) max7219_load(b);
        d.cs_was = cs;
    }
    for (const auto& port : b->driven) put_driven_levels(port.second);
}

void max7219_reset(bridge* b, unsigned chip)
{
    if (chip >= b->displays.chips) {
        printf("error no chip %u\n", chip);
        return;
    }
    // At power-up every register is clear: shut down, no digits scanned.
    std::fill(b->displays.registers[chip].begin(), b->displays.registers[chip].end(), 0);
    report_chip(b, chip);
}

// ---- Commands.

// Handles one command line; false to end.
bool run_command(bridge* b, const std::string& line, long long now_us);

struct command_queue {
    std::string pending;  // a line not yet whole
    std::multimap<long long, std::string> due;  // by emulated time; equal times in order
    bool ended = false;  // the driver has closed its side
};
command_queue commands;

void load_script(bridge* b, const std::string& path, long long now_us)
{
    std::ifstream in(path);
    if (!in) {
        printf("error cannot read %s\n", path.c_str());
        return;
    }
    long long first = -1, last = -1;
    size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        char* rest = nullptr;
        const long long t = strtoll(line.c_str(), &rest, 10);
        if (rest == line.c_str()) continue;
        const long long at = now_us + t;
        commands.due.emplace(at, rest);
        if (first < 0 || at < first) first = at;
        last = std::max(last, at);
        ++count;
    }
    printf("script %zu %lld %lld\n", count, first, last);
    (void)b;
}

bool run_command(bridge* b, const std::string& line, long long now_us)
{
    std::istringstream words(line);
    std::string verb, name;
    words >> verb;
    if (verb.empty()) return true;
    if (verb == "quit") return false;
    pin_at p;
    unsigned n = 0, m = 0, level = 0;
    if (verb == "run") {
        b->running = true;
    } else if (verb == "pin") {
        if (read_pin(b, words, &p) && words >> level)
            drive_pin(b, p, level);
        else
            printf("error pin takes ADDR BIT LEVEL\n");
    } else if (verb == "script") {
        words >> name;
        load_script(b, name, now_us);
    } else if (verb == "echo") {
        std::string rest;
        std::getline(words, rest);
        printf("echo %lld%s\n", now_us, rest.c_str());
    } else if (verb == "time") {
        printf("time %lld\n", now_us);
    } else if (verb == "read" || verb == "watch") {
        uint32_t size = 0;
        watch w;
        if (!(words >> name >> size)) {
            printf("error %s takes SYMBOL SIZE\n", verb.c_str());
        } else if (memory_at(b, name, size, &w)) {
            report_memory(b, name, &w);
            if (verb == "watch") b->watches[name] = w;
        }
    } else if (verb == "where") {
        words >> name;
        const auto found = b->symbols.find(name);
        if (found == b->symbols.end())
            printf("error no symbol %s\n", name.c_str());
        else
            printf("addr %s %u\n", name.c_str(), found->second);
    } else if (verb == "hc165") {
        hc165_chain& s = b->shift;
        if (read_pin(b, words, &s.load) && read_pin(b, words, &s.clock) &&
            read_pin(b, words, &s.data) && words >> n && n > 0) {
            s.inputs.assign(n, 0xFF);
            s.stages = s.inputs;
            s.on = true;
            update_parts(b);
        } else {
            printf("error hc165 takes LOAD BIT CLOCK BIT DATA BIT CHIPS\n");
        }
    } else if (verb == "shift") {
        hc165_chain& s = b->shift;
        if (words >> n >> level && n / 8 < s.inputs.size()) {
            uint8_t& in = s.inputs[n / 8];
            in = static_cast<uint8_t>(level ? in | (1u << (n % 8)) : in & ~(1u << (n % 8)));
            update_parts(b);
        } else {
            printf("error shift takes N LEVEL, N an input of the chain\n");
        }
    } else if (verb == "mux") {
        bool ok = true;
        for (pin_at& select : b->muxes.select) ok = ok && read_pin(b, words, &select);
        if (!ok) printf("error mux takes S0 BIT S1 BIT S2 BIT S3 BIT\n");
    } else if (verb == "muxsignal") {
        mux_set& x = b->muxes;
        if (words >> m && m < 16 && read_pin(b, words, &p)) {
            if (x.signals.size() <= m) {
                x.signals.resize(m + 1);
                x.channels.resize(m + 1, 0xFFFF);
            }
            x.signals[m] = p;
            update_parts(b);
        } else {
            printf("error muxsignal takes M ADDR BIT\n");
        }
    } else if (verb == "muxin") {
        mux_set& x = b->muxes;
        if (words >> m >> n >> level && m < x.channels.size() && n < 16) {
            uint16_t& c = x.channels[m];
            c = static_cast<uint16_t>(level ? c | (1u << n) : c & ~(1u << n));
            update_parts(b);
        } else {
            printf("error muxin takes M CHANNEL LEVEL\n");
        }
    } else if (verb == "matrixrow" || verb == "matrixcolumn") {
        std::vector<pin_at>& pins = verb == "matrixrow" ? b->matrix.rows : b->matrix.columns;
        if (words >> n && n < 16 && read_pin(b, words, &p)) {
            if (pins.size() <= n) pins.resize(n + 1);
            pins[n] = p;
            b->matrix.closed.resize(std::max<size_t>(b->matrix.closed.size(), b->matrix.rows.size()), 0);
            update_parts(b);
        } else {
            printf("error %s takes N ADDR BIT\n", verb.c_str());
        }
    } else if (verb == "key") {
        key_matrix& k = b->matrix;
        if (words >> m >> n >> level && m < k.closed.size() && n < 16) {
            uint16_t& row = k.closed[m];
            row = static_cast<uint16_t>(level ? row & ~(1u << n) : row | (1u << n));
            update_parts(b);
        } else {
            printf("error key takes ROW COLUMN LEVEL\n");
        }
    } else if (verb == "max7219") {
        max7219_chain& d = b->displays;
        if (read_pin(b, words, &d.cs) && words >> n && n > 0 && n <= 64) {
            d.chips = n;
            d.shifted.assign(16 * n, 0);
            d.registers.assign(n, std::vector<uint8_t>(16, 0));
            d.cs_was = output_high(b, d.cs);
            d.on = true;
        } else {
            printf("error max7219 takes CS BIT CHIPS\n");
        }
    } else if (verb == "max7219reset") {
        if (words >> n)
            max7219_reset(b, n);
        else
            printf("error max7219reset takes CHIP\n");
    } else if (verb == "adc") {
        if (words >> n >> m && n < 16)
            avr_raise_irq(avr_io_getirq(b->avr, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC0 + static_cast<int>(n)), m);
        else
            printf("error adc takes CHANNEL MILLIVOLTS\n");
    } else if (verb == "line") {
        report_line(b);
    } else if (verb == "stats") {
        printf(
            "stats cycles %llu bytes_in %llu frames_in %llu bytes_out %llu longest_lag_us %lld "
            "overruns %llu late %llu loads %llu\n",
            static_cast<unsigned long long>(b->avr->cycle), b->bytes_in, b->frames_in, b->bytes_out,
            b->longest_lag_us, b->overruns, b->late, b->displays.loads);
    } else {
        printf("error unknown command %s\n", verb.c_str());
    }
    fflush(stdout);
    return true;
}

// Reads what standard input has, waiting up to `wait_ms`. A line stamped
// "at T" (T microseconds of the monotonic clock, when the driver sent it)
// is due at the emulated time of that wall-clock time, one stamped "emu T"
// at emulated time T, any other at once. `wall_us` is the wall-clock time
// since the board started, `start_us` when it started, on the monotonic
// clock (0: not yet).
void take_commands(bridge* b, int wait_ms, long long wall_us, long long start_us)
{
    command_queue* q = &commands;
    struct pollfd in = {STDIN_FILENO, POLLIN, 0};
    if (q->ended || poll(&in, 1, wait_ms) <= 0) return;
    char chunk[65536];
    const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
        q->ended = true;
        return;
    }
    q->pending.append(chunk, static_cast<size_t>(n));
    for (size_t end; (end = q->pending.find('\n')) != std::string::npos;) {
        std::string line = q->pending.substr(0, end);
        q->pending.erase(0, end + 1);
        long long at = emulated_us(b);
        if (line.compare(0, 3, "at ") == 0 || line.compare(0, 4, "emu ") == 0) {
            const bool wall = line[0] == 'a';
            char* rest = nullptr;
            const long long t = strtoll(line.c_str() + (wall ? 3 : 4), &rest, 10);
            if (!wall)
                at = t;
            else if (start_us > 0)
                at = t - start_us;  // before the start: at once
            (void)wall_us;
            line = rest;
        }
        q->due.emplace(at, line);
    }
}

// Runs the commands due by now, at the emulated time they were due. False
// to end.
bool run_due(bridge* b)
{
    command_queue* q = &commands;
    const long long now = emulated_us(b);
    while (!q->due.empty() && q->due.begin()->first <= now) {
        const auto first = q->due.begin();
        const std::string line = first->second;
        const long long at = first->first;
        q->due.erase(first);
        // Commands sent to act at once come a little after the time they
        // were stamped with; only timed ones that missed their time count.
        if (b->started && now - at > 50) ++b->late;
        if (!run_command(b, line, now)) return false;
    }
    return !(q->ended && q->due.empty());
}

// The cycle the next command is due at.
uint64_t next_due_cycle(const bridge* b)
{
    if (commands.due.empty()) return UINT64_MAX;
    const long long at = std::max(0ll, commands.due.begin()->first);
    return b->start_cycle + static_cast<uint64_t>(at) * b->avr->frequency / 1000000ull;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string mcu, link, elf;
    unsigned long freq = 0;
    bool hold_reset = false;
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
            hold_reset = true;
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
    b.avr->vcc = b.avr->avcc = b.avr->aref = 5000;  // millivolts

    // Pull-ups on every pin: an input reads high until the driver drives it.
    for (char port = 'A'; port <= 'L'; ++port) {
        avr_ioport_external_t pulled{};
        pulled.name = static_cast<unsigned char>(port) & 0x7F;
        pulled.mask = 0xFF;
        pulled.value = 0xFF;
        avr_ioctl(b.avr, AVR_IOCTL_IOPORT_SET_EXTERNAL(port), &pulled);
    }
    avr_irq_register_notify(avr_iomem_getirq(b.avr, SPDR, nullptr, AVR_IOMEM_IRQ_ALL), on_spi_byte,
                            &b);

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

    b.running = !hold_reset;
    bool going = true;
    while (going && !b.running) {
        take_commands(&b, 100, 0, 0);
        going = run_due(&b);
    }
    const auto started = wall_clock::now();
    const long long start_us =
        std::chrono::duration_cast<std::chrono::microseconds>(started.time_since_epoch()).count();
    b.start_cycle = b.avr->cycle;
    b.started = true;
    const auto wall_us = [&] {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::microseconds>(wall_clock::now() - started)
                .count());
    };
    while (going) {
        // A short batch of instructions (about 60 microseconds of the board),
        // each command run at the instruction it is due; then the terminal
        // and the wall clock: a firmware that spins would otherwise run
        // several times faster than a real board.
        uint64_t due = next_due_cycle(&b);
        for (int i = 0; i < 1000 && going; ++i) {
            const int state = avr_run(b.avr);
            if (state == cpu_Done || state == cpu_Crashed) {
                printf("error the board stopped (state %d)\n", state);
                going = false;
            }
            if (b.avr->cycle >= due) {
                going = going && run_due(&b);
                due = next_due_cycle(&b);
            }
        }
        check_watches(&b);
        serve_terminal(&b);
        if (b.avr->data[UCSR0A] & 0x08) ++b.overruns;
        const long long ahead_us = emulated_us(&b) - wall_us();
        if (-ahead_us > b.longest_lag_us) b.longest_lag_us = -ahead_us;
        take_commands(&b, ahead_us >= 1000 ? static_cast<int>(ahead_us / 1000) : 0, wall_us(),
                      start_us);
        going = going && run_due(&b);
        fflush(stdout);
    }

    unlink(link.c_str());
    close(b.master);
    close(b.slave);
    return 0;
}
