#include "escape.h"

#include <cstring>

int utf8_length(const unsigned char* s)
{
    const unsigned char c = s[0];
    if (c < 0x80) return 1;
    // The first follow byte's range rules out overlong forms, surrogates and
    // code points past U+10FFFF; the others are 80-BF. A zero byte ends the
    // check, so a cut sequence is never read past the text's end.
    int length;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (s[1] < low || s[1] > high) return 0;
    for (int i = 2; i < length; ++i)
        if (s[i] < 0x80 || s[i] > 0xBF) return 0;
    return length;
}

size_t escape_text(char* out, size_t size, const char* text)
{
    static const char hex[] = "0123456789ABCDEF";
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    size_t shown = 0;    // the length of the whole shown text so far
    size_t written = 0;  // what of it is in `out`: every step up to the first that did not fit
    while (*s) {
        const int length = utf8_length(s);
        // C0 and C1 controls and DEL reach a terminal as commands.
        const bool control =
            s[0] < 0x20 || s[0] == 0x7F || (s[0] == 0xC2 && length == 2 && s[1] < 0xA0);
        // A byte that begins no sequence is escaped alone.
        const size_t bytes = length == 0 ? 1 : static_cast<size_t>(length);
        char step[16];
        size_t step_size = 0;
        if (length == 0 || control) {
            for (size_t i = 0; i < bytes; ++i) {
                step[step_size++] = '\\';
                step[step_size++] = 'x';
                step[step_size++] = hex[s[i] >> 4];
                step[step_size++] = hex[s[i] & 0x0F];
            }
        } else {
            memcpy(step, s, bytes);
            step_size = bytes;
        }
        // One byte of `out` stays for the terminating zero.
        if (written == shown && shown + step_size < size) {
            memcpy(out + written, step, step_size);
            written += step_size;
        }
        shown += step_size;
        s += bytes;
    }
    if (size > 0) out[written] = '\0';
    return shown;
}
