/*
 * Turns tab-separated or plain text lists into the sets and maps of an xplane_lists. Each reader
 * opens its file through open_list, takes lines from read_line until the end, cuts them with
 * split_tabs or first_word, and closes the file. Results are added to what the caller's struct
 * already holds, so several lists can be read into one struct. The matching have_ flag is set
 * after the last line, so a list refused at opening or at its first line leaves it as it was.
 */
#include "xplane_lists.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "port.h"

namespace {

bool is_space(char c)
{
    // A plain char may be negative for bytes above 127, and isspace is undefined for such values,
    // hence the cast.
    return isspace(static_cast<unsigned char>(c)) != 0;
}

// Also drops the CR that read_line leaves on a CRLF line; otherwise a last field "y\r" would not
// compare equal to "y".
std::string strip(const std::string& text)
{
    size_t first = 0, last = text.size();
    while (first < last && is_space(text[first])) ++first;
    while (last > first && is_space(text[last - 1])) --last;
    return text.substr(first, last - first);
}

std::vector<std::string> split_tabs(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        // Empty fields are kept so that columns hold their positions: "a\t\ty" gives "a", "" and
        // "y". An empty line gives one empty field.
        fields.push_back(strip(line.substr(start, tab == std::string::npos ? tab : tab - start)));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// "float[16]": base "float", size 16; "int": base "int", size 0.
bool parse_type(const std::string& type, dataref_info* info)
{
    const size_t open = type.find('[');
    info->type = type;
    info->base = type.substr(0, open);
    info->size = 0;
    if (info->base.empty()) return false;
    if (open == std::string::npos) return true;
    const size_t close = type.find(']', open);
    if (close == std::string::npos || close == open + 1) return false;
    for (size_t i = open + 1; i < close; ++i)
        if (!isdigit(static_cast<unsigned char>(type[i]))) return false;
    const long size = strtol(type.c_str() + open + 1, nullptr, 10);
    // strtol stops at the bracket and saturates on overflow; the cap then keeps the value within
    // int, so "byte[9999999999]" gets size 1073741824.
    info->size = static_cast<int>(std::min(size, 1L << 30));
    return true;
}

// Opens a list: only a regular file, so that a named pipe or a device named
// by mistake is an error at once rather than a wait without end.
FILE* open_list(const char* path, std::string* error)
{
    int32_t kind;
    int64_t size;
    int number;
    FILE* file = file_open_regular(path, &kind, &size, &number);
    if (file == nullptr)
        *error = std::string(path) +
                 ": cannot be read: " + (kind == FILE_MISSING ? strerror(number) : "not a file");
    return file;
}

// The next line without its LF; false at the end of the file.
bool read_line(FILE* file, std::string* line)
{
    line->clear();
    int c;
    while ((c = getc(file)) != EOF && c != '\n') *line += static_cast<char>(c);
    // A blank line still counts as a line, since it ended in LF; so does a last line with text but
    // no LF.
    return c != EOF || !line->empty();
}

// The first word of a line, without the blanks around it; empty for none.
std::string first_word(const std::string& line)
{
    const std::string text = strip(line);
    size_t end = 0;
    while (end < text.size() && !is_space(text[end])) ++end;
    return text.substr(0, end);
}

}  // namespace

int read_datarefs(const char* path, xplane_lists* lists, std::string* error)
{
    FILE* file = open_list(path, error);
    if (file == nullptr) return 0;
    std::string line;
    // First line: a format number, a build number and a date.
    if (!read_line(file, &line) || !isdigit(static_cast<unsigned char>(strip(line)[0]))) {
        *error = std::string(path) + ": not a DataRefs.txt (its first line is no format number)";
        fclose(file);
        return 0;
    }
    while (read_line(file, &line)) {
        const std::vector<std::string> fields = split_tabs(line);
        if (fields.size() < 3 || fields[0].empty()) continue;
        dataref_info info;
        if (!parse_type(fields[1], &info)) continue;
        // Anything but exactly "y" counts as not writable.
        info.writable = fields[2] == "y";
        if (fields.size() > 3) info.units = fields[3];
        // A name listed twice keeps its last line.
        lists->datarefs[fields[0]] = info;
    }
    fclose(file);
    lists->have_datarefs = true;
    return 1;
}

int read_commands(const char* path, xplane_lists* lists, std::string* error)
{
    FILE* file = open_list(path, error);
    if (file == nullptr) return 0;
    std::string line;
    while (read_line(file, &line)) {
        const std::string name = first_word(line);
        if (!name.empty()) lists->commands.insert(name);
    }
    fclose(file);
    lists->have_commands = true;
    return 1;
}

int read_names(const char* path, xplane_lists* lists, std::string* error)
{
    FILE* file = open_list(path, error);
    if (file == nullptr) return 0;
    std::string line;
    bool typed = false;  // laid out as DataRefs.txt
    // Only the file's very first line can mark the layout: a blank or "#" line before the format
    // number leaves the list plain.
    for (bool first = true; read_line(file, &line); first = false) {
        const std::string name = first_word(line);
        if (name.empty() || name[0] == '#' || name[0] == ';') continue;
        if (first && isdigit(static_cast<unsigned char>(name[0]))) {
            typed = true;
            continue;
        }
        // Added before the type is looked at, so a name with an unreadable type is still known.
        lists->added.insert(name);
        if (!typed) continue;
        const std::vector<std::string> fields = split_tabs(line);
        dataref_info info;
        // The first word must be the whole first column: "a b\tint\ty" adds the name "a" but no
        // type.
        if (fields.size() < 3 || fields[0] != name || !parse_type(fields[1], &info)) continue;
        info.writable = fields[2] == "y";
        if (fields.size() > 3) info.units = fields[3];
        lists->added_datarefs[name] = info;
    }
    fclose(file);
    lists->have_added = true;
    return 1;
}
