/*
 * Reads integers and reals from text, bringing out-of-range input to a limit or infinity, and
 * finds a short decimal for a float. The plain readers call the `_end` ones and drop the end
 * position.
 */
#include "numbers.h"

#include <cfloat>
#include <cmath>

#include "port.h"

int is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int32_t read_int_end(const char* text, const char** end)
{
    // atoi's syntax: blanks, a sign, digits up to the first other character.
    const char* at = text;
    while (is_blank(*at)) ++at;
    bool negative = false;
    if (*at == '+' || *at == '-') negative = (*at++ == '-');
    int64_t value = 0;
    const char* digits = at;
    // Past 2^32 the value stops growing but the digits are still consumed, so `*end` lands after
    // the whole number and the clamps below still see it as too large.
    for (; *at >= '0' && *at <= '9'; ++at)
        if (value <= INT64_C(0x100000000)) value = value * 10 + (*at - '0');
    *end = at != digits ? at : text;
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t read_int(const char* text)
{
    const char* end;
    return read_int_end(text, &end);
}

float read_real_end(const char* text, const char** end)
{
    char* stop;
    const double d = strtod_c(text, &stop);
    *end = stop;
    // A double beyond the float range has no float value; IEEE gives infinity.
    if (d > FLT_MAX) return HUGE_VALF;
    if (d < -FLT_MAX) return -HUGE_VALF;
    return static_cast<float>(d);
}

double decimal_of_real(float value)
{
    const double v = static_cast<double>(value);
    double power = 1.0;
    // For the float nearest 0.1, no decimals gives 0, which doesn't match; one decimal scales to
    // about 1.00000001, rounds to 1, and 1 / 10 reads back as the same float.
    for (int decimals = 0; decimals <= 9; ++decimals, power *= 10.0) {
        const double scaled = v * power;
        // Beyond 2^53 a double has no fraction to find; NaN fails here too.
        if (!(scaled > -9007199254740992.0 && scaled < 9007199254740992.0)) break;
        const auto cut = static_cast<int64_t>(scaled);
        const double rest = scaled - static_cast<double>(cut);
        // The cast cuts towards zero, so the remainder has the sign of `scaled` and halves round
        // away from zero.
        const int64_t closest = cut + (rest >= 0.5 ? 1 : rest <= -0.5 ? -1 : 0);
        const double decimal = static_cast<double>(closest) / power;
        if (static_cast<float>(decimal) == value) return decimal;
    }
    return v;
}

float read_real(const char* text)
{
    const char* end;
    return read_real_end(text, &end);
}
