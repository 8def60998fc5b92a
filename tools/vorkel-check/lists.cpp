// X-Plane's own lists of datarefs and commands, as its Resources/plugins
// folder holds them.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "check.h"

namespace {

bool is_space(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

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
    info->size = static_cast<int>(std::min(size, 1L << 30));
    return true;
}

// Edit distance of a and b, or limit + 1 once it is sure to be above `limit`.
size_t distance(const std::string& a, const std::string& b, size_t limit)
{
    const size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (gap > limit) return limit + 1;
    std::vector<size_t> row(b.size() + 1), next(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        next[0] = i;
        size_t best = next[0];
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t change = row[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            next[j] = std::min({change, row[j] + 1, next[j - 1] + 1});
            best = std::min(best, next[j]);
        }
        if (best > limit) return limit + 1;
        row.swap(next);
    }
    return row[b.size()];
}

// Opens a list: only a regular file, so that a named pipe or a device named
// by mistake is an error at once rather than a wait without end.
bool open_list(const char* path, std::ifstream& file, std::string* error)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        *error = std::string(path) + ": cannot be read: " + strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = std::string(path) + ": cannot be read: not a file";
        return false;
    }
    file.open(path, std::ios::binary);
    if (!file) {
        *error = std::string(path) + ": cannot be read: " + strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

size_t typo_limit(const std::string& name)
{
    // One letter in a short name, a few in a long one: nearer than that is a
    // typo, further is another name.
    return std::max<size_t>(1, std::min<size_t>(4, name.size() / 6));
}

std::string closest_name(const std::string& name, const std::vector<std::string>& known,
                         size_t limit)
{
    std::string best;
    size_t best_distance = limit + 1;
    for (const std::string& candidate : known) {
        if (best_distance == 0) break;
        const size_t d = distance(name, candidate, best_distance - 1);
        if (d < best_distance) {
            best_distance = d;
            best = candidate;
        }
    }
    return best;
}

int read_datarefs(const char* path, xplane_lists* lists, std::string* error)
{
    std::ifstream file;
    if (!open_list(path, file, error)) return 0;
    std::string line;
    // First line: a format number, a build number and a date.
    if (!std::getline(file, line) || !isdigit(static_cast<unsigned char>(strip(line)[0]))) {
        *error = std::string(path) + ": not a DataRefs.txt (its first line is no format number)";
        return 0;
    }
    while (std::getline(file, line)) {
        const std::vector<std::string> fields = split_tabs(line);
        if (fields.size() < 3 || fields[0].empty()) continue;
        dataref_info info;
        if (!parse_type(fields[1], &info)) continue;
        info.writable = fields[2] == "y";
        lists->datarefs[fields[0]] = info;
    }
    lists->have_datarefs = true;
    return 1;
}

int read_commands(const char* path, xplane_lists* lists, std::string* error)
{
    std::ifstream file;
    if (!open_list(path, file, error)) return 0;
    std::string line;
    while (std::getline(file, line)) {
        const std::string text = strip(line);
        size_t end = 0;
        while (end < text.size() && !is_space(text[end])) ++end;
        if (end > 0) lists->commands.insert(text.substr(0, end));
    }
    lists->have_commands = true;
    return 1;
}
