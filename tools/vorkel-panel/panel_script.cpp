/*
 * Turns script lines into commands and judges whether a panel's display shows what a command
 * expects. parse_script_line fills one script_command from one line. A display expect with a
 * numeric place is checked at once by place_entry, while one naming an entry has no digits until
 * place_entry is called again with the panel's labels. After that, display_at cuts the characters
 * out of a display frame and display_matches compares them with the command. Nothing is kept
 * between calls, and bad input comes back as false with a message.
 */
#include "panel_script.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "panel_frames.h"
#include "shown_text.h"

namespace panel {

namespace {

// A whole decimal number within [low, high]; nothing else around it.
bool read_number(const std::string& word, long low, long high, int& value)
{
    // strtol would accept a sign, so it is refused here; "+5" is an error even where 5 is in
    // range.
    if (word.empty() || word[0] == '+' || word[0] == '-') return false;
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number fail.
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(word.c_str(), &end, 10);
    // For "12a" end stops at the "a", and for "abc" at the start, so both fail here. The caller's
    // bounds must fit an int, as the cast relies on them.
    if (errno != 0 || *end != '\0' || n < low || n > high) return false;
    value = static_cast<int>(n);
    return true;
}

}  // namespace

std::string trim(const std::string& text)
{
    std::size_t first = text.find_first_not_of(" \t\r\n");
    // Text of blanks alone ends here; substr would throw if given npos as its start.
    if (first == std::string::npos) return std::string();
    std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Blank and "#" lines succeed with op left at nothing. After false, cmd may be partly filled, so
// its fields count only after true.
bool parse_script_line(const std::string& line, script_command& cmd, std::string& error)
{
    cmd = script_command();
    std::istringstream in(line);
    std::string word;
    if (!(in >> word) || word[0] == '#') return true;

    std::string arg, extra;
    if (word == "press" || word == "release" || word == "step") {
        if (!(in >> arg) || !read_number(arg, 0, 255, cmd.number)) {
            error = word + " needs a decimal key number 0-255";
            return false;
        }
        cmd.op = script_command::send_key;
        cmd.kind = word == "press" ? KIND_PRESS : word == "release" ? KIND_RELEASE : KIND_STEP_UP;
        // The direction is optional. A bare "step 7" leaves the stream failed, so the check for
        // extra words at the end finds none, and direction_given stays false to tell the default
        // up from a written one.
        if (word == "step" && in >> arg) {
            if (arg == "down") {
                cmd.kind = KIND_STEP_DOWN;
            } else if (arg != "up") {
                error = "step takes up or down after the key number";
                return false;
            }
            cmd.direction_given = true;
        }
    } else if (word == "analog") {
        if (!(in >> arg) || !read_number(arg, 0, 255, cmd.number) || !(in >> extra) ||
            !read_number(extra, 0, 4095, cmd.value)) {
            error = "analog needs a decimal input number 0-255 and a value 0-4095";
            return false;
        }
        cmd.op = script_command::send_analog;
    } else if (word == "sim") {
        // Takes the rest of the line, spaces included, so nothing is left for the check for extra
        // words.
        std::getline(in, cmd.text);
        cmd.text = trim(cmd.text);
        if (cmd.text.empty()) {
            error = "sim needs the line to send";
            return false;
        }
        cmd.op = script_command::to_sim;
        return true;
    } else if (word == "refresh") {
        cmd.op = script_command::refresh;
    } else if (word == "panel") {
        if (!(in >> cmd.text)) {
            error = "panel needs the name of a panel";
            return false;
        }
        cmd.op = script_command::select_panel;
    } else if (word == "wait" || word == "timeout") {
        if (!(in >> arg) || !read_number(arg, 0, INT_MAX, cmd.number)) {
            error = word + " needs a number of milliseconds";
            return false;
        }
        cmd.op = word == "wait" ? script_command::wait : script_command::timeout;
    } else if (word == "expect") {
        std::string what;
        in >> what;
        if (what == "open") {
            cmd.op = script_command::expect_open;
        } else if (what == "sim" || what == "sim-seen") {
            std::getline(in, cmd.text);
            cmd.text = trim(cmd.text);
            if (cmd.text.empty()) {
                error = "expect " + what + " needs the line to wait for";
                return false;
            }
            cmd.op = script_command::expect_sim;
            cmd.look_back = what == "sim-seen";
            return true;
        }
        if (cmd.op == script_command::expect_open) {
            if (in >> extra) {
                error = "unexpected " + shown_text(extra) + " after expect open";
                return false;
            }
            return true;
        }
        in >> arg;
        if (what == "display") {
            if (arg.size() >= 3 && arg.front() == '[' && arg.back() == ']') {
                cmd.entry = arg;
                // The -1 and the filled entry mark a place still to be resolved; cmd.place holds
                // no usable digits yet.
                cmd.number = -1;
            } else if (!read_display_place(arg, cmd.number, cmd.place)) {
                error = "expect display needs a module address 0-15, A:P-Q (positions P to Q "
                        "of module A) or an entry's [NAME]";
                return false;
            }
            std::getline(in, cmd.text);
            cmd.text = trim(cmd.text);
            // Trimming first puts the quotes at the ends, while spaces inside them survive. The
            // size test keeps a lone quote mark from counting as both.
            if (cmd.text.size() >= 2 && cmd.text.front() == '"' && cmd.text.back() == '"') {
                cmd.text = cmd.text.substr(1, cmd.text.size() - 2);
                cmd.exact = true;
            }
            // Must be set before place_entry runs, which passes over a command with another op.
            cmd.op = script_command::expect_display;
            // An entry's digits are known once the panel's labels are.
            return cmd.entry.empty() ? place_entry(cmd, panel_labels(), error) : true;
        }
        if (what == "lamp") {
            std::string state;
            if (!read_number(arg, 0, LAMP_COUNT - 1, cmd.number) || !(in >> state) ||
                (state != "on" && state != "off" && state != "unbound")) {
                error = "expect lamp needs a position 0-63 and on, off or unbound";
                return false;
            }
            cmd.text = state == "on" ? "1" : state == "off" ? "0" : " ";
            cmd.op = script_command::expect_lamp;
        } else {
            error = "expect takes display, lamp, open or sim";
            return false;
        }
    } else {
        error = "unknown command " + shown_text(word);
        return false;
    }
    // Reached by the commands made of a fixed number of words: "refresh now" fails here.
    if (in >> extra) {
        error = "unexpected " + shown_text(extra) + " after " + word;
        return false;
    }
    return true;
}

// Labels are read only for a command with an entry name, so a numeric place can be checked with
// empty ones.
bool place_entry(script_command& cmd, const panel_labels& labels, std::string& error)
{
    if (cmd.op != script_command::expect_display) return true;
    if (!cmd.entry.empty()) {
        const display_entry* e = find_entry(labels, cmd.entry);
        if (e == nullptr) {
            error = "the panel's labels name no display entry " + shown_text(cmd.entry);
            return false;
        }
        cmd.place = e->place;
    }
    const std::size_t size = static_cast<std::size_t>(cmd.place.length);
    // A text longer than the place is never shown; a quoted one is all of it.
    // Points take no place of their own.
    const std::size_t digits =
        cmd.text.size() - static_cast<std::size_t>(std::count(cmd.text.begin(), cmd.text.end(), '.'));
    // On a four-digit place, quoted " 85.3" has five characters less one point, so 4, and passes;
    // quoted "85.3" counts 3 and is refused.
    if (cmd.exact && digits != size) {
        error = "a quoted display text here has exactly " + std::to_string(size) +
                " characters besides its points";
        return false;
    }
    // Unquoted text may be shorter, since display_matches trims the shown characters: 85.3 counts
    // 3 and fits four digits.
    if (digits > size) {
        error = "the place shows " + std::to_string(size) + " characters, not " +
                std::to_string(digits);
        return false;
    }
    return true;
}

// cmd.text was trimmed when parsed, so only the shown side needs it here. Spaces between
// characters still count in both cases.
bool display_matches(const script_command& cmd, const std::string& shown)
{
    return cmd.exact ? shown == cmd.text : trim(shown) == cmd.text;
}

// The result can be longer than place.length, as each lit point adds a character. A place starting
// outside the payload gives an empty string.
std::string display_at(const frame& display, const display_place& place)
{
    const std::string& payload = display.payload;
    if (place.start < 0 || static_cast<std::size_t>(place.start) >= payload.size())
        return std::string();
    std::string shown;
    // A place running past the payload is cut short instead of read beyond its end.
    const std::size_t end =
        std::min(payload.size(), static_cast<std::size_t>(place.start + place.length));
    for (std::size_t i = static_cast<std::size_t>(place.start); i < end; ++i) {
        shown += payload[i];
        const std::size_t module = i / DISPLAY_POSITIONS;
        // Payload positions run on through the modules, and each module's points are one bit mask
        // with its first position at 0x80. With eight positions a module, i = 12 is module 1,
        // position 4, bit 0x08. A module without a mask counts as having no lit points.
        if (module < display.points.size() &&
            (display.points[module] & (0x80u >> (i % DISPLAY_POSITIONS))) != 0)
            shown += '.';
    }
    return shown;
}

}  // namespace panel
