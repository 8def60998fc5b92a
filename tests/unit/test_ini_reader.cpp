// The INI reader against inih, its oracle: each row of the dialect, and the
// edges between the rows, through both, comparing every handler call and the
// result.
#include <gtest/gtest.h>

#include <string>

#include "ini_oracle.h"

namespace {

using namespace std::string_literals;

struct reader_case {
    const char* what;
    std::string text;
};

std::string repeat(size_t count, char c)
{
    return std::string(count, c);
}

TEST(IniReader, DialectMatchesInih)
{
    const std::string long_name = repeat(60, 'n');
    const std::string bom = "\xEF\xBB\xBF";
    const reader_case cases[] = {
        // Pieces of at most 199 characters; the rest of a line is a line of its own.
        {"199-character line", "[s]\na=" + repeat(197, 'v') + "\njunk\n"},
        {"200-character line", "[s]\na=" + repeat(198, 'v') + "\njunk\n"},
        {"398-character line", "[s]\na=" + repeat(396, 'v') + "\njunk\n"},
        {"rest of a line that is a name line", "[s]\na=" + repeat(197, 'v') + "b=c\n"},
        {"rest of a line that begins with a blank", "[s]\na=" + repeat(197, 'v') + "  c\n"},
        {"rest of a comment line", ";" + repeat(198, 'c') + "b=c\n"},
        {"blank line longer than a piece", "[s]\na=b\n" + repeat(250, ' ') + "\nc\n"},
        {"long last line without a line feed", "[s]\na=" + repeat(300, 'v')},
        // The byte order mark, at the start only.
        {"byte order mark", bom + "[s]\na=b\n"},
        {"byte order mark before a blank", bom + " a=b\n  c\n"},
        {"byte order mark alone", bom},
        {"part of a byte order mark", bom.substr(0, 2) + "a=b\n"},
        {"byte order mark on a later line", "[s]\n" + bom + "a=b\n"},
        {"byte order mark after the first piece", bom + repeat(196, 'x') + bom + "a=b\n"},
        // Trimming, blank lines, comment lines.
        {"blanks around everything", "  [s]  \n\t a \t= b \t\n"},
        {"every kind of blank", "\v\f[s]\f\n\va=b\v\r\n"},
        {"blank lines only", "\n\n  \n\t\n\r\n"},
        {"comment lines", "; c\n# c\n[s]\n;a=b\n#a=b\n  ;a=b\n"},
        {"indented comments after a name", "[s]\na=b\n  ; c\n  # c\n"},
        {"hash after a value is no comment", "[s]\na=b #c\n"},
        // Continuation lines.
        {"continuation", "[s]\na=b\n  c\n\td ;kept\n"},
        {"continuation of a long name", "[s]\n" + long_name + "=v\n  more\n"},
        {"indented name line right after a header", "[s]\n  a=b\n  c\n"},
        {"continuation after an error line", "[s]\na=b\njunk\n  c\n"},
        {"continuation after blank and comment lines", "[s]\na=b\n\n;x\n  c\n"},
        {"no continuation across a header", "[s]\na=b\n[t]\n  c\n"},
        {"continuation across a failed header", "[s]\na=b\n[t\n  c\n"},
        {"indented header continues", "[s]\na=b\n  [t]\nc=d\n"},
        {"no continuation of an empty name", "[s]\n=v\n  c\n"},
        {"indented lines at the start", "  a=b\n  c\n"},
        {"continuation into the next section's name", "[s]\na=b\n[t]\nc=d\n  e\n"},
        // Section headers.
        {"long section name", "[" + long_name + "]\na=b\n"},
        {"spaces inside the brackets", "[ s ]\na=b\n"},
        {"text after the bracket", "[s] junk ; x\na=b\n"},
        {"header without a bracket", "[s]\n[t\na=b\n"},
        {"inline comment before the bracket", "[s]\n[t ;c]\na=b\n"},
        {"semicolon inside a header", "[t;c]\na=b\n"},
        {"semicolon first in a header", "[;c]\na=b\n"},
        {"empty section name", "[s]\n[]\na=b\n"},
        {"two closing brackets", "[s]]\na=b\n"},
        {"opening bracket inside", "[s[t]\na=b\n"},
        // Names and values.
        {"equals sign", "[s]\na=b\n"},
        {"colon", "[s]\na:b\n"},
        {"colon before equals sign", "[s]\na:b=c\n"},
        {"equals sign before colon", "[s]\na=b:c\n"},
        {"separator behind an inline comment", "[s]\na ;x=b\n"},
        {"inline comment after a space", "[s]\na=b ;c\n"},
        {"inline comment after a tab", "[s]\na=b\t;c\n"},
        {"semicolon without a blank", "[s]\na=b;c\n"},
        {"semicolon first in the value", "[s]\na=;b\n"},
        {"semicolon after the separator's blank", "[s]\na= ;b\n"},
        {"comment only", "[s]\na= ;\n"},
        {"empty value", "[s]\na=\nb = \n"},
        {"empty name", "[s]\n=b\n = c\n"},
        {"blanks inside name and value", "[s]\na b \t= c d \n"},
        {"more separators in the value", "[s]\na = b = c : d\n"},
        {"lines before the first header", "a=b\n[s]\nc=d\n"},
        // Error lines, and the handler's refusals.
        {"error lines", "[s]\njunk\na=b\nmore junk\n"},
        {"only error lines", "junk\nmore\n[broken\n"},
        {"refused line", "[s]\na=!x\nb=!y\n"},
        {"refusal after an error line", "[s]\njunk\na=!x\n"},
        {"refused continuation", "[s]\na=b\n  !c\n"},
        // Line ends and odd bytes.
        {"CRLF", "[s]\r\na=b\r\n  c\r\n"},
        {"CR alone", "[s]\ra=b\r"},
        {"CR inside a value", "[s]\na=b\rc\n"},
        {"zero byte inside a line", "[s]\na=b\0c=d\nx=y\n"s},
        {"zero byte first", "\0a=b\nc=d\n"s},
        {"zero byte in a long line", "[s]\na=b\0"s + repeat(300, 'x') + "\nc=d\n"},
        {"zero byte last", "[s]\na=b\0"s},
        // No-break space and next line: no blanks in the "C" locale.
        {"bytes above ASCII", "[s\240]\n\240a=\240b\240\n\205c=d\205\n"},
        {"no final line feed", "[s]\na=b"},
        {"empty file", ""},
        {"line feed alone", "\n"},
    };
    for (const reader_case& c : cases) {
        const ini_run ours = run_ini_reader(c.text);
        const ini_run oracle = run_inih(c.text);
        EXPECT_EQ(first_difference(ours, oracle), "") << c.what << "\nours:\n"
                                                      << describe(ours) << "inih:\n"
                                                      << describe(oracle);
    }
}

// The oracle is the inih the dialect follows: one that reads the rest of a
// long line as a line of its own, with a buffer of 200 bytes.
TEST(IniReader, OracleReadsTheRestOfALongLine)
{
    const ini_run oracle = run_inih("[s]\na=" + repeat(197, 'v') + "b=c\n");
    ASSERT_EQ(oracle.calls.size(), 2u);
    EXPECT_EQ(oracle.calls[0].value, repeat(197, 'v'));
    EXPECT_EQ(oracle.calls[1].name, "b");
    EXPECT_EQ(oracle.calls[1].value, "c");
}

}  // namespace
