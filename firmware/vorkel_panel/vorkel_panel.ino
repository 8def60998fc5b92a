// vorkel reference panel firmware: buttons, toggle switches, rotary encoders
// and potentiometers become key and analog frames; display frames go to
// MAX7219 seven-segment modules and lamp frames to lamps on pins and 74HC595
// shift registers. Contacts may be on pins, 74HC165 shift registers, 74HC4067
// multiplexers or a key matrix. The panel is described in panel_config.h;
// the protocol is in docs/PROTOCOL.md of the vorkel tree.
//
// A timer interrupt reads the encoders (and every expansion part, a slice at
// a time) every SCAN_PERIOD_US; loop() serves the line, debounces the
// switches, sends what the interrupt counted and writes the displays and
// lamps, so that nothing the line or the displays do can make an encoder
// miss a step.
#include <avr/interrupt.h>
#include <util/delay.h>

#include "panel_checks.h"
#include "panel_digits.h"
#include "panel_inputs.h"
#include "panel_protocol.h"
#include "panel_session.h"

using config_check::ANALOG_COUNT;
using config_check::CHIP_COUNT;
using config_check::COLUMN_COUNT;
using config_check::ENCODER_COUNT;
using config_check::LAMP_PIN_COUNT;
using config_check::MUX_COUNT;
using config_check::ROW_COUNT;
using config_check::SWITCH_COUNT;

constexpr uint8_t SCAN_PERIOD_US = 125;  // the timer interrupt's period
constexpr uint16_t HEAL_MS = 1000;       // every digit, setting and lamp written again
constexpr uint8_t ANALOG_PERIOD_MS = 1;  // one potentiometer read per period
constexpr int ROWS_IN_USE = config_check::HAS_MATRIX ? ROW_COUNT : 0;

// What the timer interrupt reads from the expansion parts, a contact per bit
// (1 open, 0 closed): each 74HC165's eight inputs, each multiplexer's 16
// channels, each matrix row's columns.
constexpr int SHIFT_AT = 0;
constexpr int MUX_AT = SHIFT_AT + INPUT_SHIFT.registers;
constexpr int MATRIX_AT = MUX_AT + 2 * MUX_COUNT;
constexpr int EXPANSION_BYTES = MATRIX_AT + ROWS_IN_USE;
volatile uint8_t panel_expansion[EXPANSION_BYTES > 0 ? EXPANSION_BYTES : 1];

// Where a contact is read: a pin's input register, or a byte of
// panel_expansion; its bit reads 0 when the contact is closed. A pin's entry
// holds the pin number (and no register) until setup() looks it up.
struct contact_ref {
    volatile uint8_t* reg;
    uint8_t mask;
};

constexpr contact_ref contact_of(source s)
{
    return s.kind == ON_PIN ? contact_ref{nullptr, static_cast<uint8_t>(s.a)}
           : s.kind == ON_SHIFT
               ? contact_ref{&panel_expansion[SHIFT_AT + s.a / 8], static_cast<uint8_t>(1u << (s.a % 8))}
           : s.kind == ON_MUX
               ? contact_ref{&panel_expansion[MUX_AT + 2 * s.a + s.b / 8],
                             static_cast<uint8_t>(1u << (s.b % 8))}
               : contact_ref{&panel_expansion[MATRIX_AT + s.a], static_cast<uint8_t>(1u << s.b)};
}

// The controls as read at run time, made from panel_config.h's tables at
// compile time. Tools that drive the pins of an emulated board read these
// tables (their sizes in panel_layout) from its memory.
constexpr uint8_t SWITCH_TOGGLE = 0x01;
struct switch_input {
    contact_ref at;
    uint8_t key;
    uint8_t flags;  // SWITCH_TOGGLE
    uint8_t hold_ms;
    uint8_t press_told;  // see switch_report
    debouncer contact;
};

struct encoder_input {
    contact_ref a, b;
    uint8_t key_up, key_down;
    uint8_t changes;   // contact changes per detent
    uint8_t reversed;  // 1: A leading B turns down
    quadrature decoder;
    // Detents counted and not yet sent: the interrupt adds, loop() takes,
    // with interrupts off (cli() and sei() are barriers).
    step_queue pending;
};

struct analog_input {
    uint8_t pin;
    uint8_t input;
    analog_filter filter;
};

struct chip_input {
    uint8_t module;
    uint8_t order;
};

static_assert(sizeof(contact_ref) == 3 && offsetof(switch_input, key) == 3 &&
                  offsetof(switch_input, flags) == 4 && offsetof(encoder_input, b) == 3 &&
                  offsetof(encoder_input, key_up) == 6 && offsetof(encoder_input, key_down) == 7 &&
                  offsetof(analog_input, input) == 1,
              "tools read these fields at these offsets");

constexpr switch_input switch_of(const switch_config& c)
{
    return switch_input{contact_of(c.at),
                        static_cast<uint8_t>(c.key),
                        static_cast<uint8_t>(c.kind == TOGGLE_SWITCH ? SWITCH_TOGGLE : 0),
                        static_cast<uint8_t>(c.debounce_ms == PANEL_SETTING ? DEBOUNCE_MS
                                                                            : c.debounce_ms),
                        0,
                        debouncer{0, 0, 0}};
}

constexpr encoder_input encoder_of(const encoder_config& c)
{
    return encoder_input{contact_of(c.a),
                         contact_of(c.b),
                         static_cast<uint8_t>(c.key_up),
                         static_cast<uint8_t>(c.key_down),
                         static_cast<uint8_t>(c.changes == PANEL_SETTING ? ENCODER_CHANGES_PER_DETENT
                                                                         : c.changes),
                         static_cast<uint8_t>(c.direction == REVERSED ? 1 : 0),
                         quadrature{3, 0},
                         step_queue{0, 0}};
}

constexpr analog_input analog_of(const analog_config& c)
{
    return analog_input{static_cast<uint8_t>(c.pin), static_cast<uint8_t>(c.input),
                        analog_filter{0, 0, 0, 0}};
}

constexpr chip_input chip_of(const chip_config& c)
{
    return chip_input{static_cast<uint8_t>(c.module),
                      static_cast<uint8_t>(c.order == PANEL_SETTING ? DISPLAY_DIGIT_ORDER : c.order)};
}

// The tables are filled from the configuration entry by entry at compile
// time, so the configuration itself takes no memory on the board.
template <unsigned... I>
struct index_list {};
template <unsigned N, unsigned... I>
struct make_index_list : make_index_list<N - 1, N - 1, I...> {};
template <unsigned... I>
struct make_index_list<0, I...> {
    typedef index_list<I...> type;
};
template <typename T, unsigned N>
struct table {
    T at[N > 0 ? N : 1];
    T& operator[](uint8_t i) { return at[i]; }
};

template <unsigned... I>
constexpr table<switch_input, sizeof...(I)> switches_of(index_list<I...>)
{
    return table<switch_input, sizeof...(I)>{{switch_of(SWITCHES[I])...}};
}
template <unsigned... I>
constexpr table<encoder_input, sizeof...(I)> encoders_of(index_list<I...>)
{
    return table<encoder_input, sizeof...(I)>{{encoder_of(ENCODERS[I])...}};
}
template <unsigned... I>
constexpr table<analog_input, sizeof...(I)> analogs_of(index_list<I...>)
{
    return table<analog_input, sizeof...(I)>{{analog_of(ANALOGS[I])...}};
}
template <unsigned... I>
constexpr table<chip_input, sizeof...(I)> chips_of(index_list<I...>)
{
    return table<chip_input, sizeof...(I)>{{chip_of(DISPLAY_CHAIN[I])...}};
}
template <unsigned... I>
constexpr table<uint8_t, sizeof...(I)> lamp_pins_of(index_list<I...>)
{
    return table<uint8_t, sizeof...(I)>{{static_cast<uint8_t>(LAMP_PINS[I].lamp)...}};
}

table<switch_input, SWITCH_COUNT> panel_switches =
    switches_of(make_index_list<SWITCH_COUNT>::type());
table<encoder_input, ENCODER_COUNT> panel_encoders =
    encoders_of(make_index_list<ENCODER_COUNT>::type());
table<analog_input, ANALOG_COUNT> panel_analogs = analogs_of(make_index_list<ANALOG_COUNT>::type());
table<chip_input, CHIP_COUNT> panel_chips = chips_of(make_index_list<CHIP_COUNT>::type());
static const table<uint8_t, LAMP_PIN_COUNT> lamp_numbers =
    lamp_pins_of(make_index_list<LAMP_PIN_COUNT>::type());

// The wiring's pins, each as its input register and bit, for tools in this
// order: MAX7219 DIN, CLK, CS; 74HC595 data, clock, latch; 74HC165 load,
// clock, data; the multiplexers' S0-S3, then each one's signal; the matrix
// rows, then its columns.
constexpr uint8_t WIRING_PINS = 3 + 3 + 3 + 4 + MUX_COUNT + ROW_COUNT + COLUMN_COUNT;
__attribute__((used)) contact_ref panel_wiring[WIRING_PINS];
extern const uint8_t panel_layout[12];
__attribute__((used)) const uint8_t panel_layout[12] = {
    sizeof(switch_input), SWITCH_COUNT, sizeof(encoder_input), ENCODER_COUNT,
    sizeof(analog_input), ANALOG_COUNT, CHIP_COUNT, static_cast<uint8_t>(LAMP_SHIFT.registers),
    static_cast<uint8_t>(INPUT_SHIFT.registers), MUX_COUNT, ROW_COUNT, COLUMN_COUNT};

frame_reader panel_frames;
line_session panel_session;
uint16_t panel_longest_pass_us;  // the longest pass of loop(), for tools
uint16_t panel_longest_scan_us;  // the longest run of the timer interrupt

// A pin's register and bit, looked up once at start: reading and writing
// them directly takes a fraction of digitalRead's time.
struct fast_pin {
    volatile uint8_t* reg;
    uint8_t mask;
};

// An output, low; `wiring_slot` its place in panel_wiring, or -1.
static fast_pin output_pin(uint8_t pin, int8_t wiring_slot)
{
    pinMode(pin, OUTPUT);
    digitalWrite(pin, LOW);
    if (wiring_slot >= 0)
        panel_wiring[wiring_slot] = {portInputRegister(digitalPinToPort(pin)),
                                     digitalPinToBitMask(pin)};
    return {portOutputRegister(digitalPinToPort(pin)), digitalPinToBitMask(pin)};
}

static contact_ref input_pin(uint8_t pin, uint8_t mode)
{
    pinMode(pin, mode);
    return {portInputRegister(digitalPinToPort(pin)), digitalPinToBitMask(pin)};
}

// The timer interrupt writes port registers too: a read-modify-write here
// must not be cut by it.
static inline void put(const fast_pin& p, bool high)
{
    const uint8_t interrupts_were = SREG;
    cli();
    if (high)
        *p.reg |= p.mask;
    else
        *p.reg &= static_cast<uint8_t>(~p.mask);
    SREG = interrupts_were;
}

// In the timer interrupt itself nothing can cut in.
__attribute__((always_inline)) static inline void put_now(const fast_pin& p, bool high)
{
    if (high)
        *p.reg |= p.mask;
    else
        *p.reg &= static_cast<uint8_t>(~p.mask);
}

__attribute__((always_inline)) static inline bool is_open(const contact_ref& c)
{
    return (*c.reg & c.mask) != 0;
}

// ---- The timer interrupt: encoders every period, the rest a slice at a time.

// The multiplexer channels that carry an encoder contact are read every
// period; so is the 74HC165 chain when it carries one.
constexpr uint16_t fast_channel(source s)
{
    return s.kind == ON_MUX ? static_cast<uint16_t>(1u << s.b) : 0;
}
constexpr uint16_t fast_channels(int i)
{
    return i >= ENCODER_COUNT ? 0
                              : static_cast<uint16_t>(fast_channel(ENCODERS[i].a) |
                                                      fast_channel(ENCODERS[i].b) |
                                                      fast_channels(i + 1));
}
constexpr bool encoder_on_shift(int i)
{
    return i < ENCODER_COUNT &&
           (ENCODERS[i].a.kind == ON_SHIFT || ENCODERS[i].b.kind == ON_SHIFT || encoder_on_shift(i + 1));
}
constexpr uint16_t FAST_MUX_CHANNELS = MUX_COUNT > 0 ? fast_channels(0) : 0;
constexpr bool FAST_SHIFT = INPUT_SHIFT.registers > 0 && encoder_on_shift(0);

// The slow slices, one per period: the 74HC165 chain (unless it is read
// every period), each multiplexer channel not read every period, each matrix
// row. A slice is selected at the end of one period and read at the start of
// the next, so it has a whole period to settle.
constexpr uint8_t SLICE_SHIFT = 0x80, SLICE_MUX = 0x40, SLICE_ROW = 0x20;
constexpr uint8_t SLICE_COUNT_MAX = 1 + 16 + 16;
static uint8_t slices[SLICE_COUNT_MAX];
static uint8_t slice_count;
static volatile uint8_t slice_at;
static volatile uint8_t sweeps;  // full rounds of the slices, wrapping
static volatile bool encoders_armed;

static fast_pin shift_in_load, shift_in_clock;
static contact_ref shift_in_data;
// The select lines as one write of their port when they share one (the
// usual wiring): per channel the lines' bits, and which bits they are.
// Otherwise each line on its own.
static fast_pin mux_select[4];
static volatile uint8_t* mux_port;
static uint8_t mux_port_bits;
static uint8_t mux_port_value[16];
static contact_ref mux_signal[MUX_COUNT > 0 ? MUX_COUNT : 1];
static fast_pin matrix_row[ROW_COUNT > 0 ? ROW_COUNT : 1];  // their direction registers
static contact_ref matrix_column[COLUMN_COUNT > 0 ? COLUMN_COUNT : 1];

__attribute__((always_inline)) static inline void shift_in_bit(volatile uint8_t* data, uint8_t data_bit,
                                                              volatile uint8_t* clock, uint8_t high,
                                                              uint8_t low, uint8_t bit, uint8_t* bits)
{
    if (*data & data_bit) *bits |= bit;
    *clock = high;
    *clock = low;
}

static void read_shift_chain()
{
    // Locals: the compiler may not keep the globals in registers across
    // the volatile writes. Nothing writes a port while the interrupt runs,
    // so the clock's port is read once and then only written.
    volatile uint8_t* const data = shift_in_data.reg;
    volatile uint8_t* const clock = shift_in_clock.reg;
    volatile uint8_t* const load = shift_in_load.reg;
    const uint8_t data_bit = shift_in_data.mask;
    const uint8_t clock_low = static_cast<uint8_t>(*clock & ~shift_in_clock.mask);
    const uint8_t clock_high = static_cast<uint8_t>(clock_low | shift_in_clock.mask);
    const uint8_t load_high = static_cast<uint8_t>(*load | shift_in_load.mask);
    *load = static_cast<uint8_t>(load_high & ~shift_in_load.mask);  // the inputs into the registers
    *load = load_high;
    volatile uint8_t* out = &panel_expansion[SHIFT_AT];
    for (uint8_t r = 0; r < INPUT_SHIFT.registers; ++r) {
        uint8_t bits = 0;
        // D7 comes first; written out, as a loop takes twice the time.
        shift_in_bit(data, data_bit, clock, clock_high, clock_low, 0x80, &bits);
        shift_in_bit(data, data_bit, clock, clock_high, clock_low, 0x40, &bits);
        shift_in_bit(data, data_bit, clock, clock_high, clock_low, 0x20, &bits);
        shift_in_bit(data, data_bit, clock, clock_high, clock_low, 0x10, &bits);
        shift_in_bit(data, data_bit, clock, clock_high, clock_low, 0x08, &bits);
        shift_in_bit(data, data_bit, clock, clock_high, clock_low, 0x04, &bits);
        shift_in_bit(data, data_bit, clock, clock_high, clock_low, 0x02, &bits);
        shift_in_bit(data, data_bit, clock, clock_high, clock_low, 0x01, &bits);
        *out++ = bits;
    }
}

__attribute__((always_inline)) static inline void select_channel(uint8_t channel)
{
    if (mux_port != nullptr) {
        *mux_port = static_cast<uint8_t>((*mux_port & ~mux_port_bits) | mux_port_value[channel]);
        return;
    }
    put_now(mux_select[0], channel & 1);
    put_now(mux_select[1], channel & 2);
    put_now(mux_select[2], channel & 4);
    put_now(mux_select[3], channel & 8);
}

// A bit's mask without a shift, which takes a loop on the AVR.
static const uint8_t BIT_MASK[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

__attribute__((always_inline)) static inline void read_channel(uint8_t channel)
{
    const uint8_t at = static_cast<uint8_t>(MUX_AT + (channel >> 3));
    const uint8_t bit = BIT_MASK[channel & 7];
    for (int m = 0; m < MUX_COUNT; ++m) {
        volatile uint8_t& bits = panel_expansion[at + 2 * m];
        bits = is_open(mux_signal[m]) ? (bits | bit) : (bits & static_cast<uint8_t>(~bit));
    }
}

static void read_row(uint8_t row)
{
    uint8_t bits = 0xFF;
    for (int c = 0; c < COLUMN_COUNT; ++c)
        if (!is_open(matrix_column[c])) bits &= static_cast<uint8_t>(~BIT_MASK[c]);
    panel_expansion[MATRIX_AT + row] = bits;
    put_now(matrix_row[row], false);  // off again: an input without pull-up
}

static void read_slice(uint8_t slice)
{
    if (slice & SLICE_SHIFT) read_shift_chain();
    if (slice & SLICE_MUX) read_channel(slice & 0x0F);
    if (slice & SLICE_ROW) read_row(slice & 0x0F);
}

static void select_slice(uint8_t slice)
{
    if (slice & SLICE_MUX) select_channel(slice & 0x0F);
    if (slice & SLICE_ROW) put_now(matrix_row[slice & 0x0F], true);  // driven low
}

__attribute__((always_inline)) static inline uint8_t encoder_reading(const encoder_input& e)
{
    return static_cast<uint8_t>((is_open(e.a) ? 2 : 0) | (is_open(e.b) ? 1 : 0));
}

// The channels read every period, unrolled at compile time so that each
// one's place in panel_expansion is a constant. The first is selected
// before the 74HC165 chain is read, and settles meanwhile.
constexpr uint8_t first_channel(uint16_t channels, uint8_t from)
{
    return from >= 16 || (channels & (1u << from)) ? from : first_channel(channels, from + 1);
}
constexpr uint8_t FIRST_FAST_CHANNEL = first_channel(FAST_MUX_CHANNELS, 0);

template <uint8_t C>
struct fast_channels_from {
    __attribute__((always_inline)) static inline void read()
    {
        if (FAST_MUX_CHANNELS & (1u << C)) {
            if (C != FIRST_FAST_CHANNEL) select_channel(C);
            if (MUX_SETTLE_US > 0 && (C != FIRST_FAST_CHANNEL || !FAST_SHIFT))
                _delay_us(MUX_SETTLE_US);
            read_channel(C);
        }
        fast_channels_from<C + 1>::read();
    }
};
template <>
struct fast_channels_from<16> {
    static inline void read() {}
};

ISR(TIMER1_COMPA_vect)
{
    if (slice_count > 0) read_slice(slices[slice_at]);
    if (FAST_MUX_CHANNELS != 0) select_channel(FIRST_FAST_CHANNEL);
    if (FAST_SHIFT) read_shift_chain();
    fast_channels_from<0>::read();
    if (encoders_armed) {
        for (uint8_t i = 0; i < ENCODER_COUNT; ++i) {
            encoder_input& e = panel_encoders[i];
            const uint8_t ab = encoder_reading(e);
            if (ab == e.decoder.last) continue;  // most of the time
            int8_t step = e.decoder.update(ab, e.changes);
            if (step == 0) continue;
            if (e.reversed) step = static_cast<int8_t>(-step);
            e.pending.add(step);
        }
    }
    if (slice_count > 0) {
        uint8_t next = static_cast<uint8_t>(slice_at + 1);
        if (next >= slice_count) {
            next = 0;
            sweeps = static_cast<uint8_t>(sweeps + 1);
        }
        slice_at = next;
        select_slice(slices[next]);
    } else {
        sweeps = static_cast<uint8_t>(sweeps + 1);
    }
    const uint16_t took_us = static_cast<uint16_t>(TCNT1 / 2);  // the timer counts half microseconds
    if (took_us > panel_longest_scan_us) panel_longest_scan_us = took_us;
}

static void start_scanning()
{
    // Bit-banged 74HC165s and multiplexers.
    if (INPUT_SHIFT.registers > 0) {
        shift_in_load = output_pin(static_cast<uint8_t>(INPUT_SHIFT.load), 6);
        put(shift_in_load, true);
        shift_in_clock = output_pin(static_cast<uint8_t>(INPUT_SHIFT.clock), 7);
        shift_in_data = input_pin(static_cast<uint8_t>(INPUT_SHIFT.data), INPUT);
        panel_wiring[8] = shift_in_data;
        if (!FAST_SHIFT) slices[slice_count++] = SLICE_SHIFT;
    }
    if (MUX_COUNT > 0) {
        const int select[4] = {MUX_SELECT.s0, MUX_SELECT.s1, MUX_SELECT.s2, MUX_SELECT.s3};
        for (uint8_t s = 0; s < 4; ++s) mux_select[s] = output_pin(static_cast<uint8_t>(select[s]), 9 + s);
        bool one_port = true;
        for (uint8_t s = 1; s < 4; ++s) one_port = one_port && mux_select[s].reg == mux_select[0].reg;
        if (one_port) {
            for (uint8_t channel = 0; channel < 16; ++channel)
                for (uint8_t s = 0; s < 4; ++s)
                    if (channel & BIT_MASK[s]) mux_port_value[channel] |= mux_select[s].mask;
            mux_port_bits = mux_port_value[15];
            mux_port = mux_select[0].reg;
        }
        for (int m = 0; m < MUX_COUNT; ++m) {
            mux_signal[m] = input_pin(static_cast<uint8_t>(MUX_SIGNALS[m].pin), INPUT_PULLUP);
            panel_wiring[13 + m] = mux_signal[m];
        }
        uint16_t used = 0;
        for (uint8_t i = 0; i < SWITCH_COUNT; ++i)
            if (SWITCHES[i].at.kind == ON_MUX) used |= static_cast<uint16_t>(1u << SWITCHES[i].at.b);
        for (uint8_t channel = 0; channel < 16; ++channel)
            if ((used & ~FAST_MUX_CHANNELS) & (1u << channel)) slices[slice_count++] = SLICE_MUX | channel;
    }
    for (int r = 0; r < ROWS_IN_USE; ++r) {
        const uint8_t pin = static_cast<uint8_t>(MATRIX_ROWS[r].pin);
        pinMode(pin, INPUT);  // off: driven low only while its row is read
        matrix_row[r] = {portModeRegister(digitalPinToPort(pin)), digitalPinToBitMask(pin)};
        panel_wiring[13 + MUX_COUNT + r] = {portInputRegister(digitalPinToPort(pin)),
                                            digitalPinToBitMask(pin)};
        slices[slice_count++] = static_cast<uint8_t>(SLICE_ROW | r);
    }
    for (int c = 0; c < (config_check::HAS_MATRIX ? COLUMN_COUNT : 0); ++c) {
        matrix_column[c] = input_pin(static_cast<uint8_t>(MATRIX_COLUMNS[c].pin), INPUT_PULLUP);
        panel_wiring[13 + MUX_COUNT + ROW_COUNT + c] = matrix_column[c];
    }
    for (int i = 0; i < EXPANSION_BYTES; ++i) panel_expansion[i] = 0xFF;  // all open
    if (slice_count > 0) select_slice(slices[0]);

    // Timer 1 in CTC mode, at 2 MHz.
    const uint8_t interrupts_were = SREG;
    cli();
    TCCR1A = 0;
    TCCR1B = _BV(WGM12) | _BV(CS11);
    TCNT1 = 0;
    OCR1A = 2 * SCAN_PERIOD_US - 1;
    TIMSK1 |= _BV(OCIE1A);
    SREG = interrupts_were;

    // Two whole rounds, so that every contact has been read.
    const uint8_t from = sweeps;
    while (static_cast<uint8_t>(sweeps - from) < 2) {
    }
}

// ---- The line.

static void send_key(uint8_t kind, uint8_t key)
{
    char frame[KEY_FRAME_SIZE];
    key_frame(frame, kind, key);
    Serial.write(reinterpret_cast<const uint8_t*>(frame), KEY_FRAME_SIZE);
}

static void send_analog(const analog_input& a, uint16_t value)
{
    char frame[ANALOG_FRAME_SIZE];
    analog_frame(frame, a.input, value);
    Serial.write(reinterpret_cast<const uint8_t*>(frame), ANALOG_FRAME_SIZE);
}

// The positions of the toggle switches and potentiometers, so that the
// simulator learns them at connect and whenever the plug-in asks.
static void tell_positions()
{
    for (uint8_t i = 0; i < SWITCH_COUNT; ++i) {
        const switch_input& s = panel_switches[i];
        if (s.flags & SWITCH_TOGGLE) send_key(s.contact.active ? KEY_PRESS : KEY_RELEASE, s.key);
    }
    for (uint8_t i = 0; i < ANALOG_COUNT; ++i) {
        const int16_t value = panel_analogs[i].filter.value();
        if (value >= 0) send_analog(panel_analogs[i], static_cast<uint16_t>(value));
    }
}

// A board with native USB sends nothing until the host raises DTR or RTS;
// a board behind a USB-serial chip has its line from the start.
static bool host_listens()
{
#if defined(USBCON)
    return Serial.dtr() || Serial.rts();
#else
    return true;
#endif
}

// ---- Displays and lamps.

static fast_pin max7219_din, max7219_clk, max7219_cs;
static fast_pin lamp_shift_data, lamp_shift_clock, lamp_shift_latch;
static fast_pin lamp_outputs[LAMP_PIN_COUNT > 0 ? LAMP_PIN_COUNT : 1];

// The MAX7219's registers in the order they are written: its settings, the
// eight digits, and last the one that lights it, so that a chip that lost
// its settings never lights stale digits.
constexpr uint8_t MAX7219_TEST = 0x0F, MAX7219_DECODE = 0x09, MAX7219_SCAN = 0x0B,
                  MAX7219_INTENSITY = 0x0A, MAX7219_SHUTDOWN = 0x0C;
static const uint8_t MAX7219_ORDER[13] = {MAX7219_TEST, MAX7219_DECODE, MAX7219_SCAN,
                                          MAX7219_INTENSITY, 1, 2, 3, 4, 5, 6, 7, 8,
                                          MAX7219_SHUTDOWN};
constexpr uint16_t ALL_REGISTERS = 0x1FFF;
static uint16_t registers_due;  // bit k: MAX7219_ORDER[k] still to be written
static bool lamps_due;
static uint16_t healed_at;

static void shift_byte(const fast_pin& data, const fast_pin& clock, uint8_t value)
{
    for (uint8_t bit = 0x80; bit != 0; bit >>= 1) {
        put(data, (value & bit) != 0);
        put(clock, true);
        put(clock, false);
    }
}

static void max7219_byte(uint8_t value)
{
    if (config_check::DISPLAY_ON_SPI) {
        SPDR = value;
        while ((SPSR & _BV(SPIF)) == 0) {
        }
    } else {
        shift_byte(max7219_din, max7219_clk, value);
    }
}

static uint8_t register_value(uint8_t reg, uint8_t chip)
{
    switch (reg) {
    case MAX7219_TEST:
    case MAX7219_DECODE:
        return 0;  // no test; segments as sent
    case MAX7219_SCAN:
        return 7;  // all eight digits
    case MAX7219_INTENSITY:
        return DISPLAY_BRIGHTNESS;
    case MAX7219_SHUTDOWN:
        return 1;  // lit
    default: {
        const uint8_t module = panel_chips.at[chip].module;
        const uint8_t group = static_cast<uint8_t>(DISPLAY_MODULES - 1 - module);
        return module_row(panel_frames.display + group * MODULE_DIGITS, panel_frames.points[group],
                          reg, static_cast<digit_order>(panel_chips.at[chip].order));
    }
    }
}

// One register of every chip per pass, so that a pass stays short however
// long the chain: the first 16 bits shifted end in the chip farthest from
// the board.
static void write_next_register()
{
    if (registers_due == 0 || CHIP_COUNT == 0) return;
    uint8_t k = 0;
    while ((registers_due & (1u << k)) == 0) ++k;
    registers_due = static_cast<uint16_t>(registers_due & ~(1u << k));
    const uint8_t reg = MAX7219_ORDER[k];
    put(max7219_cs, false);
    for (uint8_t chip = CHIP_COUNT; chip-- > 0;) {
        max7219_byte(reg);
        max7219_byte(register_value(reg, chip));
    }
    put(max7219_cs, true);
}

static bool lamp_lit(uint8_t lamp)
{
    return lamp < LAMP_COUNT && panel_frames.lamps[lamp] == '1';
}

static void show_lamps()
{
    lamps_due = false;
    for (uint8_t i = 0; i < LAMP_PIN_COUNT; ++i) put(lamp_outputs[i], lamp_lit(lamp_numbers.at[i]));
    if (LAMP_SHIFT.registers == 0) return;
    put(lamp_shift_latch, false);
    for (uint8_t r = LAMP_SHIFT.registers; r-- > 0;) {
        uint8_t bits = 0;
        for (uint8_t q = 0; q < 8; ++q)
            if (lamp_lit(static_cast<uint8_t>(LAMP_SHIFT.first_lamp + r * 8 + q))) bits |= 1u << q;
        shift_byte(lamp_shift_data, lamp_shift_clock, bits);
    }
    put(lamp_shift_latch, true);
}

static void start_outputs()
{
    for (uint8_t i = 0; i < LAMP_PIN_COUNT; ++i)
        lamp_outputs[i] = output_pin(static_cast<uint8_t>(LAMP_PINS[i].pin), -1);
    if (LAMP_SHIFT.registers > 0) {
        lamp_shift_data = output_pin(static_cast<uint8_t>(LAMP_SHIFT.data), 3);
        lamp_shift_clock = output_pin(static_cast<uint8_t>(LAMP_SHIFT.clock), 4);
        lamp_shift_latch = output_pin(static_cast<uint8_t>(LAMP_SHIFT.latch), 5);
    }
    if (CHIP_COUNT > 0) {
        max7219_cs = output_pin(static_cast<uint8_t>(MAX7219.cs), 2);
        put(max7219_cs, true);
        max7219_din = output_pin(static_cast<uint8_t>(MAX7219.din), 0);
        max7219_clk = output_pin(static_cast<uint8_t>(MAX7219.clk), 1);
        if (config_check::DISPLAY_ON_SPI) {
            pinMode(PIN_SPI_SS, OUTPUT);  // an input SS that falls would end master mode
            SPCR = _BV(SPE) | _BV(MSTR);  // mode 0, most significant bit first, 4 MHz
            SPSR = 0;
        }
    }
    memset(panel_frames.display, ' ', sizeof panel_frames.display);
    memset(panel_frames.lamps, ' ', sizeof panel_frames.lamps);
    registers_due = ALL_REGISTERS;
    show_lamps();
}

// ---- Start and the passes.

// Takes every byte waiting in the receive ring.
static void serve_line()
{
    for (int n = Serial.available(); n > 0; --n) {
        const frame_result got = panel_frames.feed(static_cast<uint8_t>(Serial.read()));
        // Every whole frame writes its outputs again, changed or not: a chip
        // or a lamp driver upset by noise shows the right thing again.
        if (got == FRAME_DISPLAY) registers_due = ALL_REGISTERS;
        if (got == FRAME_LAMPS) lamps_due = true;
        if (panel_session.positions_due(got)) tell_positions();
    }
}

static void serve_switches(uint16_t now)
{
    for (uint8_t i = 0; i < SWITCH_COUNT; ++i) {
        switch_input& s = panel_switches[i];
        const int8_t change = s.contact.update(!is_open(s.at), now, s.hold_ms);
        const uint8_t kind =
            switch_report(&s.press_told, (s.flags & SWITCH_TOGGLE) != 0, change, panel_session.up);
        if (kind != 0) send_key(kind, s.key);
    }
}

// The encoders' counted steps, in turns, one step of each encoder that has
// some at a turn, for as long as the line's send ring has room: a pass
// fills the ring however long it takes, so the line, not the pass, sets how
// fast steps go out. A knob turned faster than the line carries sends its
// steps later, never fewer.
static void serve_encoders()
{
    for (bool sent = true; sent;) {
        sent = false;
        for (uint8_t i = 0; i < ENCODER_COUNT; ++i) {
            if (Serial.availableForWrite() < KEY_FRAME_SIZE) return;
            encoder_input& e = panel_encoders[i];
            cli();
            const int8_t step = e.pending.take();
            if (!panel_session.up) e.pending = step_queue{0, 0};  // nobody to tell
            sei();
            if (step == 0 || !panel_session.up) continue;
            send_key(step > 0 ? KEY_STEP_UP : KEY_STEP_DOWN, step > 0 ? e.key_up : e.key_down);
            sent = true;
        }
    }
}

static uint8_t analog_next;
static uint16_t analog_read_at;

static void serve_analogs(uint16_t now)
{
    if (ANALOG_COUNT == 0 || static_cast<uint16_t>(now - analog_read_at) < ANALOG_PERIOD_MS) return;
    analog_read_at = now;
    analog_input& a = panel_analogs[analog_next];
    analog_next = static_cast<uint8_t>((analog_next + 1) % ANALOG_COUNT);
    const int16_t value =
        a.filter.update(static_cast<uint16_t>(analogRead(a.pin)), 1023, ANALOG_HYSTERESIS);
    // Before the positions are told a value waits for them: the plug-in
    // has its first frame to send first.
    if (value >= 0 && panel_session.up && panel_session.told)
        send_analog(a, static_cast<uint16_t>(value));
}

void setup()
{
    Serial.begin(115200);
    for (uint8_t i = 0; i < SWITCH_COUNT; ++i) {
        contact_ref& at = panel_switches[i].at;
        if (at.reg == nullptr) at = input_pin(at.mask, INPUT_PULLUP);
    }
    for (uint8_t i = 0; i < ENCODER_COUNT; ++i) {
        encoder_input& e = panel_encoders[i];
        if (e.a.reg == nullptr) e.a = input_pin(e.a.mask, INPUT_PULLUP);
        if (e.b.reg == nullptr) e.b = input_pin(e.b.mask, INPUT_PULLUP);
    }
    delay(1);  // let the pull-ups settle before the first reading
    start_scanning();
    for (uint8_t i = 0; i < SWITCH_COUNT; ++i) panel_switches[i].contact.start(!is_open(panel_switches[i].at));
    cli();
    for (uint8_t i = 0; i < ENCODER_COUNT; ++i)
        panel_encoders[i].decoder.start(encoder_reading(panel_encoders[i]));
    encoders_armed = true;
    sei();
    start_outputs();
    const uint16_t now = static_cast<uint16_t>(millis());
    healed_at = now;
    panel_longest_pass_us = 0;
}

static uint16_t pass_started;

void loop()
{
    serve_line();
    if (panel_session.update(host_listens())) {
        for (uint8_t i = 0; i < SWITCH_COUNT; ++i) panel_switches[i].press_told = 0;
        char frame[CAPABILITY_FRAME_SIZE];
        capability_frame(frame, CAPABILITY_POINTS | CAPABILITY_RESEND);
        Serial.write(reinterpret_cast<const uint8_t*>(frame), CAPABILITY_FRAME_SIZE);
        Serial.write('!');  // ask for everything to be drawn
    }

    const uint16_t now = static_cast<uint16_t>(millis());
    serve_switches(now);
    serve_line();
    serve_encoders();
    serve_analogs(now);
    serve_line();
    if (static_cast<uint16_t>(now - healed_at) >= HEAL_MS) {
        healed_at = now;
        registers_due = ALL_REGISTERS;
        lamps_due = true;
    }
    if (lamps_due) show_lamps();
    write_next_register();

    const uint16_t end = static_cast<uint16_t>(micros());
    const uint16_t took = static_cast<uint16_t>(end - pass_started);
    // A clock read just as the timer overflows may step back a little: such
    // a "pass" wraps to near 65536 and is no pass at all. The first pass
    // counts from the end of setup().
    if (pass_started != 0 && took < 0x8000 && took > panel_longest_pass_us) panel_longest_pass_us = took;
    pass_started = end;
}
