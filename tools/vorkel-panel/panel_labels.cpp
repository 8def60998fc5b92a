/*
 * Reads a labels file into names for display modules, lamps and single display entries. Each line
 * is resolved to a slot by read_display_place or as a lamp number, and its text is then added to
 * that slot. Ranges are stored as offsets into the display payload, so a script can cut an entry's
 * digits straight from a frame.
 */
#include "panel_labels.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace panel {

namespace {

// A whole decimal number within [0, high]; nothing else around it.
bool read_small(const std::string& word, int high, int& value)
{
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos ||
        word.size() > 3)
        return false;
    // At most three digits reach atoi, so it cannot overflow. A number above high is still written
    // to value, so callers must go by the result.
    value = std::atoi(word.c_str());
    return value <= high;
}

}  // namespace

bool read_display_place(const std::string& word, int& address, display_place& place)
{
    const std::size_t colon = word.find(':');
    if (!read_small(word.substr(0, colon), DISPLAY_MODULES - 1, address)) return false;
    const int module_start = (DISPLAY_MODULES - 1 - address) * DISPLAY_POSITIONS;
    if (colon == std::string::npos) {
        place = {module_start, DISPLAY_POSITIONS};
        return true;
    }
    const std::string range = word.substr(colon + 1);
    const std::size_t dash = range.find('-');
    const int payload = DISPLAY_MODULES * DISPLAY_POSITIONS;
    int first, last;
    // "1:5-7" starts at 14 * 8 + 5 = 117 with length 3. "1:5-10" runs on into module 0, whose
    // digits start at 120, but "0:0-8" is refused because it would end at 128, one past the
    // payload.
    if (dash == std::string::npos || !read_small(range.substr(0, dash), payload, first) ||
        !read_small(range.substr(dash + 1), payload, last) || first > last ||
        module_start + last >= payload)
        return false;
    place = {module_start + first, last - first + 1};
    return true;
}

const display_entry* find_entry(const panel_labels& labels, const std::string& name)
{
    for (const display_entry& e : labels.entries)
        if (e.name == name) return &e;
    return nullptr;
}

bool read_labels(std::istream& in, panel_labels& labels, std::string& error)
{
    panel_labels read;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // A carriage return left from a CRLF line would otherwise show up as "?" at the end of the
        // label.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string what, where;
        if (!(words >> what) || what[0] == '#') continue;
        words >> where;
        int at = -1;
        display_place place;
        const bool entry = what == "display" && where.find(':') != std::string::npos;
        std::string* slot = nullptr;
        if (what == "display" && read_display_place(where, at, place))
            slot = &read.display[at];
        else if (what == "lamp" && read_small(where, LAMP_COUNT - 1, at))
            slot = &read.lamp[at];
        if (slot == nullptr) {
            error = "line " + std::to_string(number) +
                    ": display 0-15 (or A:P-Q and an entry's name) or lamp 0-63, then the label";
            return false;
        }
        std::string name;
        if (entry) {
            if (!(words >> name)) {
                error = "line " + std::to_string(number) + ": " + where + " needs the entry's name";
                return false;
            }
            read.entries.push_back({screen_safe(name), place});
        }
        std::string text;
        std::getline(words, text);
        std::size_t first = text.find_first_not_of(" \t");
        // An entry falls back to its name; a module or lamp line without text is accepted but adds
        // nothing.
        text = first == std::string::npos ? name : text.substr(first);
        if (text.empty()) continue;
        if (!slot->empty()) *slot += ", ";
        *slot += screen_safe(text);  // labels reach the screen
        read.any = true;
    }
    // Set even when no line gave a label, unlike any.
    read.from_file = true;
    labels = read;
    return true;
}

}  // namespace panel
