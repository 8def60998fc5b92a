// Hex digit conversions of the frames a panel sends.
#pragma once

// One hex digit's value, either case; -1 for any other character.
int hex_digit(char c);

// The first three, or two, characters as hex digits: 0-4095, 0-255.
// Non-digits count 0, as a key frame reads them; nothing fails.
int read_hex3(const char* text);
int read_hex2(const char* text);
