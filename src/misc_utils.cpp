#include "misc_utils.h"

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

static int digit_value(char c)
{
    const int v = hex_digit(c);
    return v >= 0 ? v : 0;
}

int read_hex2(const char* text)
{
    return digit_value(text[0]) * 16 + digit_value(text[1]);
}

int read_hex3(const char* text)
{
    return digit_value(text[0]) * 256 + read_hex2(text + 1);
}
