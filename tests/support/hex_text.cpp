/*
 * Turns each byte into two hex digits, high half first, and back; decoding takes either letter
 * case and counts any other character as 0.
 */
#include "hex_text.h"

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

}  // namespace

std::string to_hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (char ch : bytes) {
        // A plain char may be negative and would index before digits; as unsigned, 0xA7 gives 10
        // and 7, "a7".
        unsigned char c = static_cast<unsigned char>(ch);
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

std::string from_hex(const char* text)
{
    std::string bytes;
    for (size_t i = 0; text[i] != '\0' && text[i + 1] != '\0'; i += 2)
        bytes += static_cast<char>(hex_value(text[i]) * 16 + hex_value(text[i + 1]));
    return bytes;
}
