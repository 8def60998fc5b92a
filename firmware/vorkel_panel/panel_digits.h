// Seven-segment digits for MAX7219 driver chips, one chip per display module
// of eight digits. Plain C++ with no library, so that it builds for the board
// and for the host's unit tests.
#pragma once

#include <stdint.h>

// The segments of `c` in the chip's no-decode layout (bit 7 the decimal
// point, then A to G): digits, '-' and space; any other character is blank.
uint8_t seven_segments(char c);

// The segments for digit register `reg` (1 to 8) of a module showing the
// eight characters `text`, position 0 leftmost. On the common eight-digit
// boards register 1 drives the rightmost digit (`digit0_right`).
uint8_t module_row(const char* text, uint8_t reg, bool digit0_right);
