// The checks of panel_config.h, at compile time: a mistake there fails the
// build with a message, and the template named with it carries the line:
//
//   In instantiation of 'struct pin_used_twice::panel_config_h_lines<12, 40>':
//   error: static assertion failed: a pin is used twice, on the lines of
//   panel_config.h named just above
//
// Included by the sketch after Arduino.h and panel_config.h: the board's
// pins are the Arduino core's (NUM_DIGITAL_PINS, PIN_A0, PIN_SPI_...).
#pragma once

#include "panel_config.h"
#include "panel_protocol.h"

// Turns the panel's configuration tables into compile-time checks that name the offending line.
// use_of numbers the panel's pin uses as one list, while small structs such as pins, keys and
// chips each present a table through the same static members: count, line, bad and, where
// duplicates matter, same. The searches bad_line and twice run over such a struct and yield line
// numbers, with 0 for nothing found. The macros further down hand those numbers to a template
// whose assertion holds only for 0. Limits that belong to no table entry are asserted directly at
// the end.
#define PANEL_COUNT(table) (sizeof(table) / sizeof((table)[0]))

namespace config_check {

// The counts are int although sizeof yields an unsigned type, so index differences and tests such
// as i < AT_ROW stay in signed arithmetic.
constexpr int SWITCH_COUNT = PANEL_COUNT(SWITCHES);
constexpr int ENCODER_COUNT = PANEL_COUNT(ENCODERS);
constexpr int ANALOG_COUNT = PANEL_COUNT(ANALOGS);
constexpr int LAMP_PIN_COUNT = PANEL_COUNT(LAMP_PINS);
constexpr int CHIP_COUNT = PANEL_COUNT(DISPLAY_CHAIN);
constexpr int MUX_COUNT = PANEL_COUNT(MUX_SIGNALS);
constexpr int ROW_COUNT = PANEL_COUNT(MATRIX_ROWS);
constexpr int COLUMN_COUNT = PANEL_COUNT(MATRIX_COLUMNS);
// A matrix needs both sides: with rows but no columns, or the reverse, wiring_use reports its pins
// as unused.
constexpr bool HAS_MATRIX = ROW_COUNT > 0 && COLUMN_COUNT > 0;

#if defined(USBCON)
constexpr bool SERIAL_ON_PINS = false;  // the board's Serial is its USB
#else
constexpr bool SERIAL_ON_PINS = true;  // pins 0 and 1 carry the line
#endif
// Only data and clock decide this; the chip select may sit on another pin. spi_pins applies its
// rules only when this is true.
constexpr bool DISPLAY_ON_SPI = MAX7219.din == PIN_SPI_MOSI && MAX7219.clk == PIN_SPI_SCK;

// What a pin is used for, as far as the checks care.
// USE_SWITCHED: an output or off by turns
enum role : uint8_t { USE_NONE, USE_INPUT, USE_OUTPUT, USE_ANALOG, USE_SWITCHED };
// One use of one pin; line is where panel_config.h sets it, which is what a failed check reports.
struct pin_use {
    int pin, line;
    role how;
};

// The ATmega32U4's A6-A11 are other names of digital pins 4, 6, 8, 9, 10, 12.
constexpr int LEONARDO_ANALOG_ALIASES[] = {4, 6, 8, 9, 10, 12};
constexpr int same_pin(int pin)
{
#if defined(__AVR_ATmega32U4__)
    // PIN_A0 + 8, for example, takes entry 2 and becomes pin 8, so a panel that uses the pin under
    // both names is seen to use it twice.
    return pin >= PIN_A0 + 6 && pin < PIN_A0 + 12 ? LEONARDO_ANALOG_ALIASES[pin - PIN_A0 - 6] : pin;
#else
    return pin;
#endif
}

constexpr pin_use unused()
{
    // Pin -1 would fail the range check and equal every other unused entry, so the checks in pins
    // ask used() before they look at the pin.
    return pin_use{-1, 0, USE_NONE};
}
constexpr pin_use on_pin(source s, int line)
{
    // For the other kinds, a is a register input, a multiplexer or a matrix row rather than a pin
    // number, so it must not enter the pin checks; contacts checks those.
    return s.kind == ON_PIN ? pin_use{s.a, line, USE_INPUT} : unused();
}

// Every pin use of the panel, numbered: the switches', the encoders' A and B,
// the lamps', the potentiometers', then the wiring's.
constexpr int AT_ENCODER_A = SWITCH_COUNT;
// Each start is the one before plus the length of that group. With 2 switches, 1 encoder and no
// lamp pins or potentiometers, encoder A is entry 2, B is entry 3, and the MAX7219 pins begin at
// 4. A new group needs its start here and a branch at the same place in use_of or wiring_use.
constexpr int AT_ENCODER_B = AT_ENCODER_A + ENCODER_COUNT;
constexpr int AT_LAMP = AT_ENCODER_B + ENCODER_COUNT;
constexpr int AT_ANALOG = AT_LAMP + LAMP_PIN_COUNT;
constexpr int AT_MAX7219 = AT_ANALOG + ANALOG_COUNT;
// The fixed wiring keeps its 3, 3, 3 and 4 places even when the part is absent; wiring_use fills
// them with unused().
constexpr int AT_LAMP_SHIFT = AT_MAX7219 + 3;
constexpr int AT_INPUT_SHIFT = AT_LAMP_SHIFT + 3;
constexpr int AT_MUX_SELECT = AT_INPUT_SHIFT + 3;
constexpr int AT_MUX_SIGNAL = AT_MUX_SELECT + 4;
constexpr int AT_ROW = AT_MUX_SIGNAL + MUX_COUNT;
constexpr int AT_COLUMN = AT_ROW + ROW_COUNT;
constexpr int PIN_USES = AT_COLUMN + COLUMN_COUNT;

constexpr int pick(int i, int a, int b, int c, int d = -1)
{
    // Any index past 2 gives d, so the groups of three pins can leave it out: their offsets run
    // from 0 to 2.
    return i == 0 ? a : i == 1 ? b : i == 2 ? c : d;
}

constexpr pin_use wiring_use(int i)
{
    // The branches must stay in ascending order, because each relies on the earlier tests having
    // failed. Only the chosen branch is evaluated, so a table is indexed only within its own
    // range. In the input shift group, offset 2 is the data pin, the one of the three that the
    // board reads.
    return i < AT_LAMP_SHIFT
               ? (CHIP_COUNT == 0 ? unused()
                                  : pin_use{pick(i - AT_MAX7219, MAX7219.din, MAX7219.clk, MAX7219.cs),
                                            MAX7219.line, USE_OUTPUT})
           : i < AT_INPUT_SHIFT
               ? (LAMP_SHIFT.registers == 0
                      ? unused()
                      : pin_use{pick(i - AT_LAMP_SHIFT, LAMP_SHIFT.data, LAMP_SHIFT.clock,
                                     LAMP_SHIFT.latch),
                                LAMP_SHIFT.line, USE_OUTPUT})
           : i < AT_MUX_SELECT
               ? (INPUT_SHIFT.registers == 0
                      ? unused()
                      : pin_use{pick(i - AT_INPUT_SHIFT, INPUT_SHIFT.load, INPUT_SHIFT.clock,
                                     INPUT_SHIFT.data),
                                INPUT_SHIFT.line, i - AT_INPUT_SHIFT == 2 ? USE_INPUT : USE_OUTPUT})
           : i < AT_MUX_SIGNAL
               ? (MUX_COUNT == 0 ? unused()
                                 : pin_use{pick(i - AT_MUX_SELECT, MUX_SELECT.s0, MUX_SELECT.s1,
                                                MUX_SELECT.s2, MUX_SELECT.s3),
                                           MUX_SELECT.line, USE_OUTPUT})
           : i < AT_ROW    ? pin_use{MUX_SIGNALS[i - AT_MUX_SIGNAL].pin,
                                  MUX_SIGNALS[i - AT_MUX_SIGNAL].line, USE_INPUT}
           : i < AT_COLUMN ? (HAS_MATRIX ? pin_use{MATRIX_ROWS[i - AT_ROW].pin,
                                                   MATRIX_ROWS[i - AT_ROW].line, USE_SWITCHED}
                                         : unused())
                           : (HAS_MATRIX ? pin_use{MATRIX_COLUMNS[i - AT_COLUMN].pin,
                                                   MATRIX_COLUMNS[i - AT_COLUMN].line, USE_INPUT}
                                         : unused());
}

constexpr pin_use use_of(int i)
{
    // A lower group is ruled out before the next is tried, so subtracting the group's start gives
    // an index into its table. Whatever lies past the potentiometers is left to wiring_use.
    return i < AT_ENCODER_A ? on_pin(SWITCHES[i].at, SWITCHES[i].line)
           : i < AT_ENCODER_B
               ? on_pin(ENCODERS[i - AT_ENCODER_A].a, ENCODERS[i - AT_ENCODER_A].line)
           : i < AT_LAMP
               ? on_pin(ENCODERS[i - AT_ENCODER_B].b, ENCODERS[i - AT_ENCODER_B].line)
           : i < AT_ANALOG
               ? pin_use{LAMP_PINS[i - AT_LAMP].pin, LAMP_PINS[i - AT_LAMP].line, USE_OUTPUT}
           : i < AT_MAX7219 ? pin_use{ANALOGS[i - AT_ANALOG].pin, ANALOGS[i - AT_ANALOG].line,
                                      USE_ANALOG}
                            : wiring_use(i);
}

// A search over the entries [lo, hi) of a table, in halves, so that the
// compiler's depth of constexpr calls stays small however long the table.
struct lines {
    // Zero doubles as the empty result, so an entry must carry a nonzero line for its mistake to
    // be reported.
    int first, second;  // 0, 0: nothing found
};
constexpr lines either(lines a, lines b)
{
    // The left half wins when both found something, so the pair reported is the one met first in
    // table order.
    return a.first != 0 ? a : b;
}
constexpr int either(int a, int b)
{
    return a != 0 ? a : b;
}

// The line of the first entry T::bad finds, or 0.
template <class T>
constexpr int bad_line(int lo, int hi)
{
    // The first case covers an empty table, where even entry 0 must not be read. From two entries
    // up, the middle leaves both halves non-empty, so the recursion ends: 0 to 5 splits into 0 to
    // 2 and 2 to 5. Only the earliest bad entry is returned; a second mistake of the same sort
    // shows once the first is gone.
    return hi <= lo          ? 0
           : hi - lo == 1    ? (T::bad(lo) ? T::line(lo) : 0)
                             : either(bad_line<T>(lo, (lo + hi) / 2), bad_line<T>((lo + hi) / 2, hi));
}

// The lines of two entries T::same finds alike, or 0, 0.
template <class T>
constexpr lines twice_with(int i, int lo, int hi)
{
    // Entry i is held against each entry of the range. The caller keeps i out of that range, since
    // an entry is mostly the same as itself.
    return hi <= lo       ? lines{0, 0}
           : hi - lo == 1 ? (T::same(i, lo) ? lines{T::line(i), T::line(lo)} : lines{0, 0})
                          : either(twice_with<T>(i, lo, (lo + hi) / 2),
                                   twice_with<T>(i, (lo + hi) / 2, hi));
}
template <class T>
constexpr lines twice(int lo, int hi)
{
    // Each entry is compared only with those after it, so a pair is tested once. The inner search
    // runs to T::count rather than hi; stopping at hi would miss pairs that lie in different
    // halves. With 4 entries where 1 and 3 are alike, entry 1 searches 2 to 4 and gives the lines
    // of 1 and 3. The last entry searches an empty range.
    return hi <= lo       ? lines{0, 0}
           : hi - lo == 1 ? twice_with<T>(lo, lo + 1, T::count)
                          : either(twice<T>(lo, (lo + hi) / 2), twice<T>((lo + hi) / 2, hi));
}
// Starts the search over a whole table. T needs count, line and bad; same is asked for only by
// twice, so structs without duplicate checks can omit it.
template <class T>
constexpr int bad_line()
{
    return bad_line<T>(0, T::count);
}
template <class T>
constexpr lines twice()
{
    return twice<T>(0, T::count);
}

// Pins.
struct pins {
    static constexpr int count = PIN_USES;
    static constexpr int line(int i) { return use_of(i).line; }
    static constexpr bool used(int i) { return use_of(i).how != USE_NONE; }
    static constexpr bool analog_pin(int p) { return p >= PIN_A0 && p < PIN_A0 + NUM_ANALOG_INPUTS; }
    static constexpr bool bad(int i)
    {
        // The two ranges are judged separately: an analog pin numbered at or past NUM_DIGITAL_PINS
        // passes for a potentiometer but fails for any other use.
        return used(i) && (use_of(i).how == USE_ANALOG
                               ? !analog_pin(use_of(i).pin)
                               : use_of(i).pin < 0 || use_of(i).pin >= NUM_DIGITAL_PINS);
    }
    static constexpr bool same(int i, int j)
    {
        // Both sides go through same_pin so that two names of one pin match.
        return used(i) && used(j) && same_pin(use_of(i).pin) == same_pin(use_of(j).pin);
    }
};
// Takes count, line and used from pins and hides only bad. The search calls T::bad by the static
// type, so this version is the one it runs.
struct serial_pins : pins {
    static constexpr bool bad(int i)
    {
        return SERIAL_ON_PINS && used(i) && (use_of(i).pin == 0 || use_of(i).pin == 1);
    }
};
// With the SPI on, its SS pin must stay an output (an input that falls
// would end the SPI's master mode) and its MISO is an input whatever the pin
// is set to.
struct spi_pins : pins {
    static constexpr bool bad(int i)
    {
        // A matrix row fails on either pin, because it is an output only part of the time: SS must
        // stay one throughout, and MISO cannot be one at all. Plain inputs and potentiometers are
        // refused on SS but accepted on MISO.
        return DISPLAY_ON_SPI && CHIP_COUNT > 0 && used(i) &&
               ((same_pin(use_of(i).pin) == PIN_SPI_SS && use_of(i).how != USE_OUTPUT) ||
                (same_pin(use_of(i).pin) == PIN_SPI_MISO &&
                 (use_of(i).how == USE_OUTPUT || use_of(i).how == USE_SWITCHED)));
    }
};

// Key numbers: the switches', then each encoder's two.
struct keys {
    static constexpr int count = SWITCH_COUNT + 2 * ENCODER_COUNT;
    static constexpr int key(int i)
    {
        // Past the switches, even offsets are an encoder's key_up and odd ones its key_down. With
        // 3 switches, entry 6 has offset 3, so it is key_down of encoder 1.
        return i < SWITCH_COUNT ? SWITCHES[i].key
               : (i - SWITCH_COUNT) % 2 == 0 ? ENCODERS[(i - SWITCH_COUNT) / 2].key_up
                                             : ENCODERS[(i - SWITCH_COUNT) / 2].key_down;
    }
    static constexpr int line(int i)
    {
        return i < SWITCH_COUNT ? SWITCHES[i].line : ENCODERS[(i - SWITCH_COUNT) / 2].line;
    }
    static constexpr bool bad(int i) { return key(i) < 0 || key(i) > 255; }
    // Since each encoder contributes two entries, giving both its directions one number is caught
    // too, and its line is then named twice.
    static constexpr bool same(int i, int j) { return key(i) == key(j); }
};

// Contacts on the 74HC165s, the multiplexers and the matrix: the switches',
// then each encoder's A and B.
struct contacts {
    static constexpr int count = SWITCH_COUNT + 2 * ENCODER_COUNT;
    static constexpr source at(int i)
    {
        return i < SWITCH_COUNT ? SWITCHES[i].at
               : (i - SWITCH_COUNT) % 2 == 0 ? ENCODERS[(i - SWITCH_COUNT) / 2].a
                                             : ENCODERS[(i - SWITCH_COUNT) / 2].b;
    }
    // Works because contacts and keys number their entries alike, the switches first and then two
    // per encoder. A change to one order must be made in the other.
    static constexpr int line(int i) { return keys::line(i); }
    static constexpr bool bad(int i)
    {
        // The meaning of a and b depends on the kind. Two registers, for example, allow shift
        // inputs 0 to 15; a multiplexer source needs a listed multiplexer in a and a channel 0 to
        // 15 in b; a matrix source needs a row and a column. Contacts on pins pass here because
        // pins checks them.
        return at(i).kind == ON_SHIFT
                   ? at(i).a < 0 || at(i).a >= 8 * INPUT_SHIFT.registers
               : at(i).kind == ON_MUX
                   ? at(i).a < 0 || at(i).a >= MUX_COUNT || at(i).b < 0 || at(i).b > 15
               : at(i).kind == ON_MATRIX
                   ? at(i).a < 0 || at(i).a >= ROW_COUNT || at(i).b < 0 || at(i).b >= COLUMN_COUNT
                   : false;
    }
    static constexpr bool same(int i, int j)
    {
        // Pins are left out since pin_used_twice already reports them, and that check also knows
        // the aliases. The kinds must match first, as equal numbers on different hardware are
        // different contacts.
        return at(i).kind != ON_PIN && at(i).kind == at(j).kind && at(i).a == at(j).a &&
               at(i).b == at(j).b;
    }
};
struct encoders_in_matrix {
    static constexpr int count = ENCODER_COUNT;
    static constexpr int line(int i) { return ENCODERS[i].line; }
    static constexpr bool bad(int i)
    {
        return ENCODERS[i].a.kind == ON_MATRIX || ENCODERS[i].b.kind == ON_MATRIX;
    }
};

struct switch_settings {
    static constexpr int count = SWITCH_COUNT;
    static constexpr int line(int i) { return SWITCHES[i].line; }
    static constexpr bool bad(int i)
    {
        // PANEL_SETTING is accepted ahead of the range test, so the marker itself need not lie
        // within 0-255. The panel-wide DEBOUNCE_MS has an assertion of its own below.
        return SWITCHES[i].debounce_ms != PANEL_SETTING &&
               (SWITCHES[i].debounce_ms < 0 || SWITCHES[i].debounce_ms > 255);
    }
};
struct encoder_settings {
    static constexpr int count = ENCODER_COUNT;
    static constexpr int line(int i) { return ENCODERS[i].line; }
    static constexpr bool bad(int i)
    {
        // Lists the accepted values singly because 3 lies between them and must be refused.
        return ENCODERS[i].changes != PANEL_SETTING && ENCODERS[i].changes != 1 &&
               ENCODERS[i].changes != 2 && ENCODERS[i].changes != 4;
    }
};
struct lamps {
    static constexpr int count = LAMP_PIN_COUNT;
    static constexpr int line(int i) { return LAMP_PINS[i].line; }
    // Only the range is checked: two pins may name the same lamp, as no duplicate check runs over
    // this table.
    static constexpr bool bad(int i) { return LAMP_PINS[i].lamp < 0 || LAMP_PINS[i].lamp >= LAMP_COUNT; }
};
struct analog_inputs {
    static constexpr int count = ANALOG_COUNT;
    static constexpr int line(int i) { return ANALOGS[i].line; }
    // This is the number sent in the analog frame, which has two hex digits for it; the pin itself
    // is checked in pins.
    static constexpr bool bad(int i) { return ANALOGS[i].input < 0 || ANALOGS[i].input > 255; }
    static constexpr bool same(int i, int j) { return ANALOGS[i].input == ANALOGS[j].input; }
};
struct chips {
    static constexpr int count = CHIP_COUNT;
    static constexpr int line(int i) { return DISPLAY_CHAIN[i].line; }
    static constexpr bool bad(int i)
    {
        // The first test is about the chain's length, not the entry: it makes the first chip
        // beyond the allowed number bad whatever it holds. Two chips may show the same module,
        // since duplicates are not searched for here.
        return i >= DISPLAY_MODULES || DISPLAY_CHAIN[i].module < 0 ||
               DISPLAY_CHAIN[i].module >= DISPLAY_MODULES ||
               (DISPLAY_CHAIN[i].order != PANEL_SETTING && DISPLAY_CHAIN[i].order != RIGHT_TO_LEFT &&
                DISPLAY_CHAIN[i].order != LEFT_TO_RIGHT);
    }
};

constexpr int lamp_shift_line()
{
    // With 0 registers the first lamp is not looked at. Otherwise the last lamp driven must exist:
    // with 64 lamps, 2 registers from lamp 48 end exactly at the limit (48 + 16 = 64), while
    // starting at 49 fails.
    return LAMP_SHIFT.registers < 0 || LAMP_SHIFT.registers > 8 ||
                   (LAMP_SHIFT.registers > 0 &&
                    (LAMP_SHIFT.first_lamp < 0 ||
                     LAMP_SHIFT.first_lamp + 8 * LAMP_SHIFT.registers > LAMP_COUNT))
               ? LAMP_SHIFT.line
               : 0;
}
constexpr int input_shift_line()
{
    // A negative count has to be refused here, because wiring_use takes only exactly 0 to mean
    // that no registers are fitted.
    return INPUT_SHIFT.registers < 0 || INPUT_SHIFT.registers > 32 ? INPUT_SHIFT.line : 0;
}
constexpr int matrix_line()
{
    // Index 16 is the seventeenth row, the first one too many, and it is read only when it exists.
    // If both sides are too long, the row is named.
    return ROW_COUNT > 16 ? MATRIX_ROWS[16].line : COLUMN_COUNT > 8 ? MATRIX_COLUMNS[8].line : 0;
}
constexpr int mux_line()
{
    return MUX_COUNT > 8 ? MUX_SIGNALS[8].line : 0;
}

}  // namespace config_check

// The assertion depends on L, so it is judged only when the explicit instantiation below it
// supplies the number, and the compiler then prints that number in the type's name. The namespace
// keeps the repeated struct name apart for each check, so name must be unique. The message has to
// be a string literal, as it is joined to the one after it, and the line expression must have no
// comma outside parentheses.
#define PANEL_CONFIG_LINE(name, line, message)                               \
    namespace name {                                                         \
    template <int L>                                                         \
    struct panel_config_h_line {                                             \
        static_assert(L == 0, message ", on the line of panel_config.h named just above"); \
    };                                                                       \
    template struct panel_config_h_line<(line)>;                             \
    }
// The search is written out twice, once for each line of the pair. Testing L1 alone is enough,
// because a pair is either found whole or is 0, 0.
#define PANEL_CONFIG_LINES(name, found, message)                             \
    namespace name {                                                         \
    template <int L1, int L2>                                                \
    struct panel_config_h_lines {                                            \
        static_assert(L1 == 0, message ", on the lines of panel_config.h named just above"); \
    };                                                                       \
    template struct panel_config_h_lines<(found).first, (found).second>;     \
    }

// The checks are independent, so one build can report several of them.
PANEL_CONFIG_LINE(pin_not_on_this_board, config_check::bad_line<config_check::pins>(),
                  "a pin this board does not have (or, for ANALOG, not an analog pin)")
PANEL_CONFIG_LINE(pin_of_the_serial_line, config_check::bad_line<config_check::serial_pins>(),
                  "pins 0 and 1 carry this board's serial line to the plug-in: use others")
PANEL_CONFIG_LINE(spi_pin_misused, config_check::bad_line<config_check::spi_pins>(),
                  "the displays use the SPI: its SS pin may only be an output (MAX7219 CS, a "
                  "lamp, a shift register's or multiplexer's output pin) and its MISO pin only "
                  "an input")
PANEL_CONFIG_LINES(pin_used_twice, config_check::twice<config_check::pins>(), "a pin is used twice")
PANEL_CONFIG_LINE(key_out_of_range, config_check::bad_line<config_check::keys>(),
                  "a key number must be 0-255")
PANEL_CONFIG_LINES(key_used_twice, config_check::twice<config_check::keys>(),
                   "a key number is used twice")
PANEL_CONFIG_LINE(input_not_wired, config_check::bad_line<config_check::contacts>(),
                  "a 74HC165 input, multiplexer channel or matrix key the wiring does not have")
PANEL_CONFIG_LINES(input_used_twice, config_check::twice<config_check::contacts>(),
                   "a 74HC165 input, multiplexer channel or matrix key is used twice")
PANEL_CONFIG_LINE(encoder_in_matrix, config_check::bad_line<config_check::encoders_in_matrix>(),
                  "an encoder cannot be in the key matrix: put it on pins, a 74HC165 or a "
                  "multiplexer")
PANEL_CONFIG_LINE(debounce_out_of_range, config_check::bad_line<config_check::switch_settings>(),
                  "a debounce time must be 0-255 ms")
PANEL_CONFIG_LINE(encoder_type_unknown, config_check::bad_line<config_check::encoder_settings>(),
                  "an encoder's contact changes per detent must be 4, 2 or 1")
PANEL_CONFIG_LINE(lamp_out_of_range, config_check::bad_line<config_check::lamps>(),
                  "a lamp number must be 0-63")
PANEL_CONFIG_LINE(analog_input_out_of_range, config_check::bad_line<config_check::analog_inputs>(),
                  "an analog input number must be 0-255")
PANEL_CONFIG_LINES(analog_input_used_twice, config_check::twice<config_check::analog_inputs>(),
                   "an analog input number is used twice")
PANEL_CONFIG_LINE(display_past_the_frame, config_check::bad_line<config_check::chips>(),
                  "a display frame has modules 0-15, at most 16 chips, digit orders RIGHT_TO_LEFT "
                  "or LEFT_TO_RIGHT")
PANEL_CONFIG_LINE(lamp_shift_past_the_frame, config_check::lamp_shift_line(),
                  "74HC595s for lamps: at most 8, and their lamps within 0-63")
PANEL_CONFIG_LINE(too_many_input_shift_registers, config_check::input_shift_line(),
                  "at most 32 74HC165s (256 inputs)")
PANEL_CONFIG_LINE(matrix_too_big, config_check::matrix_line(),
                  "a key matrix has at most 16 rows and 8 columns")
PANEL_CONFIG_LINE(too_many_multiplexers, config_check::mux_line(), "at most 8 multiplexers")

static_assert(config_check::SWITCH_COUNT <= 255 && config_check::ENCODER_COUNT <= 64 &&
                  config_check::ANALOG_COUNT <= 32,
              "panel_config.h: at most 255 switches, 64 encoders and 32 potentiometers");
// These are single constants with no table entry, so there is no line to carry and a plain
// assertion naming the constant is enough.
static_assert(DEBOUNCE_MS >= 0 && DEBOUNCE_MS <= 255, "panel_config.h: DEBOUNCE_MS must be 0-255");
static_assert(ENCODER_CHANGES_PER_DETENT == 1 || ENCODER_CHANGES_PER_DETENT == 2 ||
                  ENCODER_CHANGES_PER_DETENT == 4,
              "panel_config.h: ENCODER_CHANGES_PER_DETENT must be 4, 2 or 1");
// The MAX7219 has sixteen intensity steps, numbered from 0.
static_assert(DISPLAY_BRIGHTNESS >= 0 && DISPLAY_BRIGHTNESS <= 15,
              "panel_config.h: DISPLAY_BRIGHTNESS must be 0-15");
static_assert(ANALOG_HYSTERESIS >= 1 && ANALOG_HYSTERESIS <= 255,
              "panel_config.h: ANALOG_HYSTERESIS must be 1-255");
static_assert(MUX_SETTLE_US >= 0 && MUX_SETTLE_US <= 20, "panel_config.h: MUX_SETTLE_US must be 0-20");

#if !defined(USBCON)
// The core's receive ring must hold the longest burst the plug-in sends: a
// display frame with points and a lamp frame, back to back.
static_assert(SERIAL_RX_BUFFER_SIZE >= LONGEST_BURST,
              "the serial receive ring is too small for a display and a lamp frame: build the "
              "whole sketch with SERIAL_RX_BUFFER_SIZE=256 (the sketch's Makefile does; in the "
              "Arduino IDE put the line compiler.cpp.extra_flags=-DSERIAL_RX_BUFFER_SIZE=256 "
              "into a file platform.local.txt beside the board package's platform.txt; with "
              "arduino-cli add --build-property "
              "compiler.cpp.extra_flags=-DSERIAL_RX_BUFFER_SIZE=256)");
#endif
