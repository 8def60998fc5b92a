/*
 * Turns a module's text and points into segment bytes, one digit register per call, keeping no
 * state between calls.
 */
#include "panel_digits.h"

uint8_t seven_segments(char c)
{
    static const uint8_t DIGITS[10] = {0x7E, 0x30, 0x6D, 0x79, 0x33, 0x5B, 0x5F, 0x70, 0x7F, 0x7B};
    if (c >= '0' && c <= '9') return DIGITS[c - '0'];
    if (c == '-') return 0x01;  // segment G
    return 0;
}

uint8_t module_row(const char* text, uint8_t points, uint8_t reg, digit_order order)
{
    if (reg < 1 || reg > 8) return 0;
    // Right to left, register 1 gives position 7, whose point is bit 0 (0x80 >> 7).
    const uint8_t position =
        order == RIGHT_TO_LEFT ? static_cast<uint8_t>(8 - reg) : static_cast<uint8_t>(reg - 1);
    const bool point = (points & (0x80u >> position)) != 0;
    return static_cast<uint8_t>(seven_segments(text[position]) | (point ? SEGMENT_POINT : 0));
}
