/*
 * Turns one line of the panel script into a script_command, and later judges a module's text
 * against an expect command. Parsing takes blank-separated words from a stream. Commands that end
 * in free text take the rest of the line and return at once, while the others go on to a shared
 * check for leftover words. Nothing is kept between calls, and on failure the command may be half
 * filled, so only the return value tells whether to use it.
 */
#include "panel_script.h"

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
    // strtol would accept a sign, and would read an empty word as 0, so a missing argument has to
    // be refused here.
    if (word.empty() || word[0] == '+' || word[0] == '-') return false;
    // strtol sets errno on overflow but never clears it, so an older error would otherwise fail a
    // good number.
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(word.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || n < low || n > high) return false;
    value = static_cast<int>(n);
    return true;
}

}  // namespace

std::string trim(const std::string& text)
{
    // Text of blanks alone has no first character to keep; without the early return, the npos
    // would go into the substr arithmetic.
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool parse_script_line(const std::string& line, script_command& cmd, std::string& error)
{
    // A reused `cmd` keeps nothing from the line before; blank and "#" lines succeed with the op
    // still `nothing`.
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
        // The direction is optional: "step 12" stays a step up, and the failed read leaves the
        // stream failed, so the leftover check below passes too.
        if (word == "step" && in >> arg) {
            if (arg == "down") {
                cmd.kind = KIND_STEP_DOWN;
            } else if (arg != "up") {
                error = "step takes up or down after the key number";
                return false;
            }
        }
    } else if (word == "sim") {
        // Takes the rest of the line rather than a word, so spaces inside the text survive.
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
        if (what == "sim") {
            std::getline(in, cmd.text);
            cmd.text = trim(cmd.text);
            if (cmd.text.empty()) {
                error = "expect sim needs the line to wait for";
                return false;
            }
            cmd.op = script_command::expect_sim;
            return true;
        }
        in >> arg;
        if (what == "display") {
            if (!read_number(arg, 0, DISPLAY_MODULES - 1, cmd.number)) {
                error = "expect display needs a module address 0-15";
                return false;
            }
            // The text may be empty here, unlike for sim: "expect display 3" waits for a blank
            // module.
            std::getline(in, cmd.text);
            cmd.text = trim(cmd.text);
            // Trimming came first, so blanks inside the quotes still count: "  042   " keeps all
            // eight characters. The size test stops a lone quote from serving as both ends.
            if (cmd.text.size() >= 2 && cmd.text.front() == '"' && cmd.text.back() == '"') {
                cmd.text = cmd.text.substr(1, cmd.text.size() - 2);
                cmd.exact = true;
                if (cmd.text.size() != DISPLAY_POSITIONS) {
                    error = "a quoted display text has exactly 8 characters";
                    return false;
                }
            }
            // A module shows eight positions: a longer text is never shown.
            if (cmd.text.size() > DISPLAY_POSITIONS) {
                error =
                    "a display module shows 8 characters, not " + std::to_string(cmd.text.size());
                return false;
            }
            cmd.op = script_command::expect_display;
            return true;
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
            error = "expect takes display, lamp or sim";
            return false;
        }
    } else {
        error = "unknown command " + shown_text(word);
        return false;
    }
    // A trailing remark is an error as well: "refresh # now" fails at "#".
    if (in >> extra) {
        error = "unexpected " + shown_text(extra) + " after " + word;
        return false;
    }
    return true;
}

bool display_matches(const script_command& cmd, const std::string& module_text)
{
    // Only the outer blanks of the module are dropped: "  042  9" matches 042  9 but not 042 9.
    return cmd.exact ? module_text == cmd.text : trim(module_text) == cmd.text;
}

}  // namespace panel
