/*
 * Reads and writes the one-line-per-item text format of the datarefs file. read_entry cuts a line
 * at its comment, takes it apart word by word and hands what follows a command's name to
 * parse_rule; numbers in both go through read_number, which lets fits decide on range. The writers
 * dataref_line and command_line build lines that read_entry takes back, given a name that
 * can_hold_name accepts. No state is kept between calls, and a refusal leaves its reason in the
 * caller's string.
 */
#include "datarefs_file.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace datarefs_file {

namespace {

// Whether `type` is BASE[N]; `*size` is N, or 0 when N is out of range.
bool parse_array_type(const std::string& type, const char* base, int* size)
{
    const size_t n = strlen(base);
    // The shortest array type is the base, "[", one digit and "]", hence n + 3. Asking for a digit
    // right after the bracket refuses the signs and blanks that strtol would skip.
    if (type.compare(0, n, base) != 0 || type.size() < n + 3 || type[n] != '[' ||
        type.back() != ']' || !isdigit(static_cast<unsigned char>(type[n + 1])))
        return false;
    char* end = nullptr;
    errno = 0;
    // A number out of range still counts as an array type: "int[0]" and "int[70000]" return true
    // with a size of 0, so read_entry can complain of the size and not of an unknown type.
    const long value = strtol(type.c_str() + n + 1, &end, 10);
    // The number must stop exactly at the closing bracket, so "int[4x]" is refused.
    if (end != type.c_str() + type.size() - 1) return false;
    *size = errno == 0 && value >= 1 && value <= MAX_ARRAY_SIZE ? static_cast<int>(value) : 0;
    return true;
}

// Reads the rule after "NAME command", starting with its `action`.
bool parse_rule(const std::string& action, std::istringstream& words, command_rule* rule,
                std::string* error)
{
    std::string number;
    words >> rule->target;
    if (action != "sets" && action != "toggles" && action != "steps") {
        *error = "a command's rule is sets, toggles or steps, not '" + action + "'";
        return false;
    }
    if (rule->target.empty()) {
        *error = action + " needs a dataref";
        return false;
    }
    rule->action = action == "sets"      ? command_rule::sets
                   : action == "toggles" ? command_rule::toggles
                                         : command_rule::steps;
    // Shared by the value and MAX; it fails both when the line has ended and when the word is no
    // number.
    const auto any_number = [&](double* v) {
        return (words >> number) && read_number(number, true, v);
    };
    if (rule->action == command_rule::toggles) {
        rule->value = 1;
        if ((words >> number) && !read_number(number, true, &rule->value)) {
            *error = "toggles takes a number after the dataref, not '" + number + "'";
            return false;
        }
    } else if (!any_number(&rule->value)) {
        *error = action + " needs a number after the dataref";
        return false;
    }
    // MIN is optional, but once it is there MAX must follow: "steps a/b 1 0 10" steps by 1 between
    // 0 and 10, while "steps a/b 1 0" is refused.
    if (rule->action == command_rule::steps && (words >> number)) {
        rule->bounded = true;
        if (!read_number(number, true, &rule->min) || !any_number(&rule->max) ||
            rule->min > rule->max) {
            *error = "steps takes MIN and MAX (MIN not above MAX) after the step";
            return false;
        }
    }
    std::string extra;
    if (words >> extra) {
        *error = "unexpected '" + extra + "' at the end of the rule";
        return false;
    }
    return true;
}

}  // namespace

bool read_entry(const std::string& line, entry* e, std::string* error)
{
    *e = entry();
    // Without a "#", find gives npos and substr keeps the whole line.
    std::istringstream words(line.substr(0, line.find('#')));
    std::string type;
    if (!(words >> e->name)) return true;
    words >> type;
    if (type == "command") {
        e->kind = entry::command;
        std::string action;
        if (!(words >> action)) return true;
        e->has_rule = true;
        return parse_rule(action, words, &e->rule, error);
    }
    e->kind = entry::dataref;
    const bool single = type == "int" || type == "float" || type == "double";
    if (!single && !parse_array_type(type, "int", &e->size) &&
        !parse_array_type(type, "float", &e->size)) {
        *error = "unknown type '" + type + "' (int, float, double, int[N], float[N] or command)";
        return false;
    }
    if (!single && e->size == 0) {
        *error = "an array holds 1 to " + std::to_string(MAX_ARRAY_SIZE) + " elements, not '" +
                 type + "'";
        return false;
    }
    e->is_double = type == "double";
    // The type has passed the checks above, so a first letter "f" can only be float or float[N].
    e->is_float = type[0] == 'f' || e->is_double;
    std::string word;
    if ((words >> word) && word == "read-only") {
        e->read_only = true;
        // Extraction at the end of the line can leave the string as it was, so without this
        // "read-only" itself would be taken for the value.
        word.clear();
        words >> word;
    }
    if (!single) {
        if (!word.empty()) {
            *error = "an array starts all zero: unexpected '" + word + "' after its type";
            return false;
        }
        return true;
    }
    if (!word.empty() && !read_number(word, e->is_float, &e->value)) {
        *error =
            "the value must be " + std::string(range_text(e->is_float)) + ", not '" + word + "'";
        return false;
    }
    std::string rate;
    if ((words >> rate) && !read_number(rate, true, &e->rate)) {
        *error = "the change per second must be a number, not '" + rate + "'";
        return false;
    }
    return true;
}

bool can_hold_name(const std::string& name)
{
    if (name.empty()) return false;
    for (const char c : name)
        if (c == '#' || isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string type_name(bool is_float, int size, bool is_double)
{
    const std::string base = is_double ? "double" : is_float ? "float" : "int";
    return size > 0 ? base + "[" + std::to_string(size) + "]" : base;
}

std::string dataref_line(const std::string& name, bool is_float, int size, bool read_only,
                         bool is_double)
{
    return name + " " + type_name(is_float, size, is_double) +
           (read_only ? " read-only\n" : "\n");
}

std::string command_line(const std::string& name)
{
    return name + " command\n";
}

bool fits(double v, bool for_float)
{
    // strtod also reads "inf" and "nan"; they are refused here for both kinds.
    if (!std::isfinite(v)) return false;
    if (for_float) return std::fabs(v) <= static_cast<double>(FLT_MAX);
    // Only the value counts, not its spelling: "1e3" passes as the int 1000, 2.5 does not.
    return v == std::trunc(v) && v >= -2147483648.0 && v <= 2147483647.0;
}

bool read_number(const std::string& text, bool for_float, double* value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !fits(v, for_float)) return false;
    *value = v;
    return true;
}

const char* range_text(bool for_float)
{
    return for_float ? "a number within the float range"
                     : "a whole number from -2147483648 to 2147483647";
}

std::string split_element(const std::string& text, int* k)
{
    *k = -1;
    const size_t open = text.find('[');
    if (open == std::string::npos) return text;
    // For a name ending in "[" the length wraps round to a huge count, and substr then gives an
    // empty text, which ends as -2.
    const std::string digits = text.substr(open + 1, text.size() - open - 2);
    // Nine digits at most keep atoi within the int range.
    const bool number = text.back() == ']' && !digits.empty() && digits.size() <= 9 &&
                        digits.find_first_not_of("0123456789") == std::string::npos;
    *k = number ? atoi(digits.c_str()) : -2;
    return text.substr(0, open);
}

}  // namespace datarefs_file
