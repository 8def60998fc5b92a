/*
 * Maps keyboard characters to panel actions. A map comes either from the built-in table or from a
 * text file parsed line by line into a fresh list, and find_binding then looks up each typed
 * character in it. Nothing is sent from here: the caller carries out the action of the binding it
 * gets back. Parsing refuses double bindings, so in a map read from a file the order of the lines
 * does not affect a lookup.
 */
#include "panel_keymap.h"

#include <cctype>
#include <sstream>

namespace panel {

namespace {

key_binding make(char ch, key_action action, int key, const std::string& label)
{
    key_binding b;
    b.ch = ch;
    b.action = action;
    b.key = key;
    b.label = label;
    return b;
}

}  // namespace

std::vector<key_binding> default_key_map()
{
    std::vector<key_binding> map;
    // Gives 'a' to key 0 and 'p' to key 15. One more round would bind 'q' as a tap, and as the
    // earlier entry it would hide quit from find_binding.
    for (int key = 0; key < 16; ++key)
        map.push_back(make(static_cast<char>('a' + key), key_action::tap, key, ""));
    // An encoder's two directions are two key numbers: the plug-in dispatches
    // both step kinds alike, so only the key number tells up from down.
    map.push_back(make('.', key_action::up, 16, "encoder +"));
    map.push_back(make(',', key_action::down, 17, "encoder -"));
    map.push_back(make('r', key_action::refresh, 0, ""));
    map.push_back(make('q', key_action::quit, 0, ""));
    return map;
}

bool read_key_map(std::istream& in, std::vector<key_binding>& map, std::string& error)
{
    std::vector<key_binding> read;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream words(line);
        std::string ch, action;
        // A "#" as the first character makes the line a comment, so that key cannot be bound.
        if (!(words >> ch) || ch[0] == '#') continue;
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        // Extraction skips blanks and can never yield a space itself, hence the word for it.
        if (ch == "space") ch = " ";
        if (ch.size() != 1 || !std::isprint(static_cast<unsigned char>(ch[0])))
            return fail("the keyboard key is one printable character or space");
        key_binding b;
        b.ch = ch[0];
        // With no action on the line, the string stays empty and ends in the failure below.
        words >> action;
        if (action == "tap")
            b.action = key_action::tap;
        else if (action == "up")
            b.action = key_action::up;
        else if (action == "down")
            b.action = key_action::down;
        else if (action == "step")
            b.action = key_action::step;
        else if (action == "analog-down")
            b.action = key_action::analog_down;
        else if (action == "analog-up")
            b.action = key_action::analog_up;
        else if (action == "refresh")
            b.action = key_action::refresh;
        else if (action == "menu")
            b.action = key_action::menu;
        else if (action == "quit")
            b.action = key_action::quit;
        else
            return fail("the action is tap, up, down, step, analog-down, analog-up, refresh, menu or "
                        "quit");
        // A decimal number of at most `digits` digits; -1 for anything else.
        const auto read_number = [&](std::size_t digits) {
            std::string text;
            words >> text;
            const bool ok = !text.empty() && text.size() <= digits &&
                            text.find_first_not_of("0123456789") == std::string::npos;
            return ok ? std::stoi(text) : -1;
        };
        const bool analog =
            b.action == key_action::analog_down || b.action == key_action::analog_up;
        // The other actions take no number, so whatever follows them, digits included, becomes the
        // label.
        if (b.action == key_action::tap || b.action == key_action::up ||
            b.action == key_action::down || b.action == key_action::step || analog) {
            b.key = read_number(3);
            if (b.key < 0 || b.key > 255)
                return fail(analog ? "the input number is decimal, 0-255"
                                   : "the key number is decimal, 0-255");
        }
        if (analog) {
            b.step = read_number(4);
            if (b.step < 1 || b.step > 4095) return fail("the step is decimal, 1-4095");
        }
        std::getline(words, b.label);
        std::size_t first = b.label.find_first_not_of(" \t");
        b.label = first == std::string::npos ? std::string() : b.label.substr(first);
        std::size_t last = b.label.find_last_not_of(" \t\r");
        if (last != std::string::npos) b.label.erase(last + 1);
        // The comparison is case-sensitive: 'a' and 'A' may both be bound, and 'A' then no longer
        // holds the tap of 'a'.
        for (const key_binding& other : read)
            if (other.ch == b.ch)
                return fail(std::string("the keyboard key ") + ch + " is bound twice");
        read.push_back(b);
    }
    // Assigned only after the last line has passed, so a failed read leaves the caller's map as it
    // was. A file without bindings gives an empty map and still succeeds.
    map = read;
    return true;
}

// The pointer refers into map and is valid only while that vector is unchanged. A negative ch,
// such as an end-of-input code, matches nothing, because bindings are compared as unsigned
// characters.
const key_binding* find_binding(const std::vector<key_binding>& map, int ch, bool& hold)
{
    hold = false;
    for (const key_binding& b : map)
        if (static_cast<unsigned char>(b.ch) == ch) return &b;
    // In the built-in map 'A' finds the tap of key 0 with hold set, while 'R' finds nothing,
    // because refresh is not a tap.
    if (ch >= 'A' && ch <= 'Z') {
        for (const key_binding& b : map) {
            if (b.action == key_action::tap && b.ch == std::tolower(ch)) {
                hold = true;
                return &b;
            }
        }
    }
    return nullptr;
}

}  // namespace panel
