/*
 * Parses a labels file into one name per display module and lamp, choosing the slot from the first
 * two words and adding the rest of the line to it. The result is built in a local copy and handed
 * over only when each line has been accepted.
 */
#include "panel_labels.h"

#include <sstream>

namespace panel {

bool read_labels(std::istream& in, panel_labels& labels, std::string& error)
{
    panel_labels read;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string what, where;
        if (!(words >> what) || what[0] == '#') continue;
        words >> where;
        // At most two digits, so std::stoi cannot overflow. "64" converts but is outside both
        // ranges, leaving `slot` null and failing the line.
        bool digits = !where.empty() && where.size() <= 2 &&
                      where.find_first_not_of("0123456789") == std::string::npos;
        int at = digits ? std::stoi(where) : -1;
        std::string* slot = nullptr;
        if (what == "display" && at >= 0 && at < DISPLAY_MODULES)
            slot = &read.display[at];
        else if (what == "lamp" && at >= 0 && at < LAMP_COUNT)
            slot = &read.lamp[at];
        if (slot == nullptr) {
            error =
                "line " + std::to_string(number) + ": display 0-15 or lamp 0-63, then the label";
            return false;
        }
        std::string text;
        std::getline(words, text);
        std::size_t first = text.find_first_not_of(" \t");
        text = first == std::string::npos ? std::string() : text.substr(first);
        // A valid address with no label is accepted but changes nothing, and does not set `any`.
        if (text.empty()) continue;
        if (!slot->empty()) *slot += ", ";
        *slot += screen_safe(text);  // labels reach the screen
        read.any = true;
    }
    labels = read;
    return true;
}

}  // namespace panel
