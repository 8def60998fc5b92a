// Text from outside shown safely: what the logs and the tools print.
#include <gtest/gtest.h>

#include <string>

#include "escape.h"

namespace {

std::string escaped(const std::string& text, size_t size, size_t* whole = nullptr)
{
    std::string out(size, '#');
    const size_t n = escape_text(size == 0 ? nullptr : &out[0], size, text.c_str());
    if (whole != nullptr) *whole = n;
    return size == 0 ? "" : out.substr(0, out.find('\0'));
}

TEST(Escape, ControlBytesAndBrokenUtf8AreShownAsHex)
{
    struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"/dev/ttyACM0", "/dev/ttyACM0"},
        {"\x1b[2J\x1b[H", "\\x1B[2J\\x1B[H"},            // clears a terminal
        {"a\tb\nc\rd\x7f", "a\\x09b\\x0Ac\\x0Dd\\x7F"},  // C0 and DEL
        {"\xc2\x9b"
         "31m",
         "\\xC2\\x9B31m"},  // a C1 control: CSI
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9b\xa9", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9b\xa9"},
        {"\xff\xfe", "\\xFF\\xFE"},           // no UTF-8 at all
        {"\xc0\xaf", "\\xC0\\xAF"},           // an overlong '/'
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // a surrogate
        {"cut \xe2\x82", "cut \\xE2\\x82"},   // a sequence cut by the end
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(escaped(c.text, 256), c.shown) << c.shown;
}

TEST(Escape, CutBeforeTheFirstStepThatDoesNotFitAndTellsTheWholeLength)
{
    size_t whole = 0;
    // "ab\x1B" shows as 6 bytes: with room for 5 and the end, the escape
    // is left out whole, never half of it.
    EXPECT_EQ(escaped("ab\x1b", 6, &whole), "ab");
    EXPECT_EQ(whole, 6u);
    EXPECT_EQ(escaped("ab\x1b", 7), "ab\\x1B");
    EXPECT_EQ(escaped("\xe2\x82\xac\xe2\x82\xac", 6), "\xe2\x82\xac");  // a character whole
    EXPECT_EQ(escaped("abc", 1), "");
    escaped("abc", 0, &whole);  // nothing written, the length told
    EXPECT_EQ(whole, 3u);
}

}  // namespace
