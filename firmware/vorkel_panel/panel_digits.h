// Seven-segment digits for MAX7219 driver chips, one chip per display module
// of eight digits. Plain C++ with no library, so that it builds for the board
// and for the host's unit tests.
#pragma once

#include <stdint.h>

// The MAX7219's decimal point segment, in its no-decode layout.
constexpr uint8_t SEGMENT_POINT = 0x80;

// The segments of `c` in the chip's no-decode layout (bit 7 the decimal
// point, then A to G): digits, '-' and space; any other character is blank.
uint8_t seven_segments(char c);

// Which digit register drives which position of a module. On the common
// eight-digit boards register 1 drives the rightmost digit.
enum digit_order : uint8_t { RIGHT_TO_LEFT, LEFT_TO_RIGHT };

// The segments for digit register `reg` (1 to 8) of a module showing the
// eight characters `text`, position 0 leftmost, with the decimal points
// `points` (bit 7 the point after position 0, bit 0 after position 7).
uint8_t module_row(const char* text, uint8_t points, uint8_t reg, digit_order order);
