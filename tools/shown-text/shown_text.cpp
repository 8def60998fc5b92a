/*
 * Measures the escaped length first, then escapes into a string that size.
 */
#include "shown_text.h"

std::string shown_text(const std::string& text)
{
    std::string out(escape_text(nullptr, 0, text.c_str()), '\0');
    escape_text(&out[0], out.size() + 1, text.c_str());
    return out;
}
