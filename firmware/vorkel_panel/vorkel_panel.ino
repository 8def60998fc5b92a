// vorkel reference panel firmware: buttons, toggle switches and rotary
// encoders become key frames; display frames go to MAX7219 seven-segment
// modules and lamp frames to lamps on pins and 74HC595 shift registers.
// The panel is described in panel_config.h; the protocol is in
// docs/PROTOCOL.md of the vorkel tree.
#include "panel_config.h"
#include "panel_digits.h"
#include "panel_inputs.h"
#include "panel_protocol.h"

template <typename T, size_t N>
constexpr uint8_t count_of(const T (&)[N])
{
    return static_cast<uint8_t>(N);
}

constexpr uint8_t SWITCH_COUNT = count_of(SWITCHES);
constexpr uint8_t ENCODER_COUNT = count_of(ENCODERS);
constexpr uint8_t CHAIN_LENGTH = count_of(DISPLAY_CHAIN);
constexpr uint8_t LAMP_PIN_COUNT = count_of(LAMP_PINS);

// A pin's register and bit, looked up once at start: reading and writing
// them directly takes a fraction of digitalRead's time.
struct fast_pin {
    volatile uint8_t* reg;
    uint8_t mask;
};

static fast_pin input_pin(uint8_t pin)
{
    pinMode(pin, INPUT_PULLUP);
    return {portInputRegister(digitalPinToPort(pin)), digitalPinToBitMask(pin)};
}

static fast_pin output_pin(uint8_t pin)
{
    pinMode(pin, OUTPUT);
    digitalWrite(pin, LOW);
    return {portOutputRegister(digitalPinToPort(pin)), digitalPinToBitMask(pin)};
}

static inline bool closed(const fast_pin& p)
{
    return (*p.reg & p.mask) == 0;  // contacts close to ground
}

static inline void put(const fast_pin& p, bool high)
{
    if (high)
        *p.reg |= p.mask;
    else
        *p.reg &= static_cast<uint8_t>(~p.mask);
}

// The controls as read at run time. Tools that drive the pins of an
// emulated board read these tables, sized by panel_layout, from its memory.
struct switch_input {
    fast_pin pin;
    uint8_t key;
    uint8_t kind;
    debouncer contact;
};

struct encoder_input {
    fast_pin a, b;
    uint8_t key_up, key_down;
    quadrature decoder;
};

switch_input panel_switches[SWITCH_COUNT];
encoder_input panel_encoders[ENCODER_COUNT];
extern const uint8_t panel_layout[4];
__attribute__((used)) const uint8_t panel_layout[4] = {sizeof(switch_input), SWITCH_COUNT,
                                                       sizeof(encoder_input), ENCODER_COUNT};
frame_reader panel_frames;
uint16_t panel_longest_pass_us;  // the longest pass of loop(), for tools

static fast_pin max7219_din, max7219_clk, max7219_cs;
static fast_pin shift_data, shift_clock, shift_latch;
static fast_pin lamp_outputs[LAMP_PIN_COUNT];
static uint8_t rows_due;   // digit registers still to be written, bit 0 register 1
static bool line_up;       // the host has the line open
static bool toggles_told;  // toggle positions sent since the line came up
static uint16_t pass_started;

static void send_key(uint8_t kind, uint8_t key)
{
    char frame[KEY_FRAME_SIZE];
    key_frame(frame, kind, key);
    Serial.write(reinterpret_cast<const uint8_t*>(frame), KEY_FRAME_SIZE);
}

static void shift_byte(const fast_pin& data, const fast_pin& clock, uint8_t value)
{
    for (uint8_t bit = 0x80; bit != 0; bit >>= 1) {
        put(data, (value & bit) != 0);
        put(clock, true);
        put(clock, false);
    }
}

// Writes one register of every MAX7219 in the chain: the first 16 bits
// shifted end in the chip farthest from the board.
static void max7219_write_all(uint8_t reg, const uint8_t* data_per_chip)
{
    put(max7219_cs, false);
    for (uint8_t chip = CHAIN_LENGTH; chip-- > 0;) {
        shift_byte(max7219_din, max7219_clk, reg);
        shift_byte(max7219_din, max7219_clk, data_per_chip[chip]);
    }
    put(max7219_cs, true);
}

static void max7219_setting(uint8_t reg, uint8_t value)
{
    uint8_t values[CHAIN_LENGTH];
    for (uint8_t chip = 0; chip < CHAIN_LENGTH; ++chip) values[chip] = value;
    max7219_write_all(reg, values);
}

// One digit register per pass, so that a pass stays short however long the
// chain: the receive ring is served between them.
static void show_next_row()
{
    if (rows_due == 0 || CHAIN_LENGTH == 0) return;
    uint8_t reg = 1;
    while ((rows_due & (1u << (reg - 1))) == 0) ++reg;
    rows_due = static_cast<uint8_t>(rows_due & ~(1u << (reg - 1)));
    uint8_t rows[CHAIN_LENGTH];
    for (uint8_t chip = 0; chip < CHAIN_LENGTH; ++chip) {
        const uint8_t module = DISPLAY_CHAIN[chip];
        rows[chip] = 0;  // a chip given an address past 15 stays dark
        if (module >= DISPLAY_MODULES) continue;
        const char* text = panel_frames.display + (DISPLAY_MODULES - 1 - module) * MODULE_DIGITS;
        rows[chip] = module_row(text, reg, DISPLAY_DIGIT0_RIGHT);
    }
    max7219_write_all(reg, rows);
}

static bool lamp_lit(uint8_t lamp)
{
    return lamp < LAMP_COUNT && panel_frames.lamps[lamp] == '1';
}

static void show_lamps()
{
    for (uint8_t i = 0; i < LAMP_PIN_COUNT; ++i) put(lamp_outputs[i], lamp_lit(LAMP_PINS[i].lamp));
    if (SHIFT_REGISTERS == 0) return;
    put(shift_latch, false);
    for (uint8_t r = SHIFT_REGISTERS; r-- > 0;) {
        uint8_t bits = 0;
        for (uint8_t q = 0; q < 8; ++q)
            if (lamp_lit(static_cast<uint8_t>(SHIFT_FIRST_LAMP + r * 8 + q))) bits |= 1u << q;
        shift_byte(shift_data, shift_clock, bits);
    }
    put(shift_latch, true);
}

// The toggle switches' positions, so the simulator learns them at connect.
static void tell_toggles()
{
    for (uint8_t i = 0; i < SWITCH_COUNT; ++i) {
        const switch_input& s = panel_switches[i];
        if (s.kind == TOGGLE) send_key(s.contact.active ? KEY_PRESS : KEY_RELEASE, s.key);
    }
    toggles_told = true;
}

// Takes every byte waiting in the receive ring.
static void serve_line()
{
    for (int n = Serial.available(); n > 0; --n) {
        const frame_result got = panel_frames.feed(static_cast<uint8_t>(Serial.read()));
        if (got == FRAME_DISPLAY || got == FRAME_LAMPS) {
            if (got == FRAME_DISPLAY && panel_frames.changed) rows_due = 0xFF;
            if (got == FRAME_LAMPS && panel_frames.changed) show_lamps();
            if (!toggles_told) tell_toggles();
        }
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

void setup()
{
    Serial.begin(115200);
    for (uint8_t i = 0; i < SWITCH_COUNT; ++i) {
        switch_input& s = panel_switches[i];
        s.pin = input_pin(SWITCHES[i].pin);
        s.key = SWITCHES[i].key;
        s.kind = SWITCHES[i].kind;
    }
    for (uint8_t i = 0; i < ENCODER_COUNT; ++i) {
        encoder_input& e = panel_encoders[i];
        e.a = input_pin(ENCODERS[i].pin_a);
        e.b = input_pin(ENCODERS[i].pin_b);
        e.key_up = ENCODERS[i].key_up;
        e.key_down = ENCODERS[i].key_down;
    }
    delay(1);  // let the pull-ups settle before the first reading
    for (uint8_t i = 0; i < SWITCH_COUNT; ++i)
        panel_switches[i].contact.start(closed(panel_switches[i].pin));
    for (uint8_t i = 0; i < ENCODER_COUNT; ++i) {
        encoder_input& e = panel_encoders[i];
        e.decoder.start(static_cast<uint8_t>((closed(e.a) ? 0 : 2) | (closed(e.b) ? 0 : 1)));
    }

    for (uint8_t i = 0; i < LAMP_PIN_COUNT; ++i) lamp_outputs[i] = output_pin(LAMP_PINS[i].pin);
    if (SHIFT_REGISTERS > 0) {
        shift_data = output_pin(SHIFT_DATA);
        shift_clock = output_pin(SHIFT_CLOCK);
        shift_latch = output_pin(SHIFT_LATCH);
    }
    if (CHAIN_LENGTH > 0) {
        max7219_din = output_pin(MAX7219_DIN);
        max7219_clk = output_pin(MAX7219_CLK);
        max7219_cs = output_pin(MAX7219_CS);
        put(max7219_cs, true);
        max7219_setting(0x0F, 0);  // display test off
        max7219_setting(0x09, 0);  // no BCD decoding: segments as sent
        max7219_setting(0x0B, 7);  // all eight digits
        max7219_setting(0x0A, DISPLAY_BRIGHTNESS & 0x0F);
        max7219_setting(0x0C, 1);  // out of shutdown
    }
    memset(panel_frames.display, ' ', sizeof panel_frames.display);
    memset(panel_frames.lamps, ' ', sizeof panel_frames.lamps);
    rows_due = 0xFF;
    show_lamps();
    pass_started = static_cast<uint16_t>(micros());
}

void loop()
{
    serve_line();
    const bool listens = host_listens();
    if (listens && !line_up) {
        Serial.write('!');  // ask for everything to be drawn
        toggles_told = false;
    }
    line_up = listens;

    const uint16_t now = static_cast<uint16_t>(millis());
    for (uint8_t i = 0; i < SWITCH_COUNT; ++i) {
        switch_input& s = panel_switches[i];
        const int8_t change = s.contact.update(closed(s.pin), now, DEBOUNCE_MS);
        if (change != 0 && line_up) send_key(change > 0 ? KEY_PRESS : KEY_RELEASE, s.key);
    }
    serve_line();
    for (uint8_t i = 0; i < ENCODER_COUNT; ++i) {
        encoder_input& e = panel_encoders[i];
        const uint8_t ab = static_cast<uint8_t>((closed(e.a) ? 0 : 2) | (closed(e.b) ? 0 : 1));
        const int8_t step = e.decoder.update(ab, ENCODER_CHANGES_PER_DETENT);
        if (step > 0 && line_up) send_key(KEY_STEP_UP, e.key_up);
        if (step < 0 && line_up) send_key(KEY_STEP_DOWN, e.key_down);
    }
    serve_line();
    show_next_row();

    const uint16_t end = static_cast<uint16_t>(micros());
    const uint16_t took = static_cast<uint16_t>(end - pass_started);
    // A clock read just as the timer overflows may step back a little: such
    // a "pass" wraps to near 65536 and is no pass at all.
    if (took < 0x8000 && took > panel_longest_pass_us) panel_longest_pass_us = took;
    pass_started = end;
}
