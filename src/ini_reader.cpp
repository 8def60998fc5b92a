#include "ini_reader.h"

#include <climits>
#include <cstring>

namespace {

// Blanks as the "C" locale's isspace knows them, whatever the process locale.
const char BLANKS[] = " \t\n\v\f\r";

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Drops the blanks at the end of the text at `start`, which ends at `end`.
void cut_trailing_blanks(char* start, char* end)
{
    while (end > start && is_blank(end[-1])) --end;
    *end = '\0';
}

char* skip_blanks(char* text)
{
    return text + strspn(text, BLANKS);
}

// The first character of `text` that is one of `stops` other than ";", or
// that starts an inline comment: a ";" right after a blank of `text`. The
// terminating zero when there is none. `stops` holds ";".
char* find_stop(char* text, const char* stops)
{
    char* const first = text;
    for (;;) {
        text += strcspn(text, stops);
        if (*text != ';' || (text != first && is_blank(text[-1]))) return text;
        ++text;
    }
}

void copy_cut(char (&field)[INI_NAME_LENGTH + 1], const char* text)
{
    const size_t length = strnlen(text, INI_NAME_LENGTH);
    memcpy(field, text, length);
    field[length] = '\0';
}

}  // namespace

int ini_read(const char* text, size_t length, ini_line_handler handler, void* user,
             ini_piece_handler piece)
{
    char line[INI_PIECE_LENGTH + 1];
    char section[INI_NAME_LENGTH + 1] = "";
    // The name of the latest name and value line since the latest header.
    char last_name[INI_NAME_LENGTH + 1] = "";
    int number = 0;
    int error = 0;
    size_t at = 0;
    while (at < length) {
        size_t taken = length - at < INI_PIECE_LENGTH ? length - at : INI_PIECE_LENGTH;
        const void* feed = memchr(text + at, '\n', taken);
        if (feed != nullptr)
            taken = static_cast<size_t>(static_cast<const char*>(feed) - (text + at)) + 1;
        memcpy(line, text + at, taken);
        line[taken] = '\0';
        at += taken;
        if (number < INT_MAX) ++number;
        if (piece != nullptr) piece(user, line, taken);

        char* start = line;
        if (number == 1 && line[0] == '\xEF' && line[1] == '\xBB' && line[2] == '\xBF') start += 3;
        cut_trailing_blanks(start, start + strlen(start));
        start = skip_blanks(start);
        // The line failed if it was an error line or its handler said so.
        bool failed = false;

        if (*start == '\0' || *start == ';' || *start == '#') {
            // blank or comment
        } else if (last_name[0] != '\0' && start != line) {
            // Indented: a further value of the latest name.
            failed = handler(user, section, last_name, start) == 0;
        } else if (*start == '[') {
            char* close = find_stop(start + 1, "];");
            if (*close == ']') {
                *close = '\0';
                copy_cut(section, start + 1);
                last_name[0] = '\0';
            } else {
                failed = true;
            }
        } else {
            char* separator = find_stop(start, "=:;");
            if (*separator == '=' || *separator == ':') {
                *separator = '\0';
                cut_trailing_blanks(start, separator);
                char* value = separator + 1;
                char* comment = find_stop(value, ";");
                value = skip_blanks(value);
                cut_trailing_blanks(value, comment);
                copy_cut(last_name, start);
                failed = handler(user, section, start, value) == 0;
            } else {
                failed = true;
            }
        }
        if (failed && error == 0) error = number;
    }
    return error;
}
