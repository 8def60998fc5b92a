// Lenient number readers for the configuration file: atoi's and atof's
// syntax, without undefined behaviour (integers saturate at the 32-bit
// limits) and always in the "C" locale, whatever locale the process has.
#pragma once

#include <cstdint>

int32_t read_int(const char* text);
float read_real(const char* text);

// The same readers, also telling where the number's text ends: `*end` points
// just past it, or at `text` itself when no number begins there.
int32_t read_int_end(const char* text, const char** end);
float read_real_end(const char* text, const char** end);

// The number with the fewest decimals (up to 9) that reads as `value`: the
// file's 0.1 or 47.4647 for the float it was read into, as a double gets it;
// `value` itself when none of them does.
double decimal_of_real(float value);

// 1 for the characters isspace() takes in the "C" locale.
int is_blank(char c);
