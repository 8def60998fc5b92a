// Hex digit conversions of the key frames. Non-digits count 0; nothing fails.
#pragma once

// The first three characters as hex digits: 0-4095.
int read_hex3(const char* text);

// The first two characters as hex digits: 0-255.
int read_hex2(const char* text);
