// vorkel-host: runs a plug-in binary as the simulator would, with the
// simulator's calls provided in memory. See usage() for what it takes.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "datarefs_file.h"
#include "host_os.h"
#include "memsim.h"
#include "plugin_host.h"
#include "shown_text.h"
#include "vorkel_version.h"
#include "xplm.h"

namespace {

void usage(FILE* out)
{
    fprintf(out,
            "usage: vorkel-host [options] [PLUGIN]\n"
            "Runs an X-Plane plug-in binary in place of the simulator\n"
            "(default %s).\n"
            "\n"
            "options:\n"
            "  -C, --root DIR        work in DIR, which holds Resources/plugins/ (default:\n"
            "                        here)\n"
            "  -d, --datarefs FILE   datarefs and commands to offer, one per line (more\n"
            "                        than one file: read in turn, a name defined again\n"
            "                        replaces its first definition):\n"
            "                          NAME int|float|double [read-only] VALUE [RATE]\n"
            "                                                        (RATE: per second)\n"
            "                          NAME int[N]|float[N] [read-only]  (an array, all 0)\n"
            "                          NAME command [RULE]           (RULE: what it does)\n"
            "                        the plug-in's writes to a read-only dataref are\n"
            "                        refused, as are writes of a type it does not have\n"
            "                        a command's rule, acted on when the command is fired or\n"
            "                        begun (a command may have several lines, one per rule):\n"
            "                          sets DATAREF VALUE\n"
            "                          toggles DATAREF [VALUE]      (between 0 and VALUE, 1)\n"
            "                          steps DATAREF BY [MIN MAX]   (past MAX wraps to MIN,\n"
            "                                                        below MIN to MAX)\n"
            "                        DATAREF may be NAME[K], element K of an array\n"
            "  -a, --aircraft PATH   the user's aircraft model file, e.g.\n"
            "                          Aircraft/C172/C172.acf (default: none)\n"
            "  -r, --rate HZ         flight loops per second (default 30)\n"
            "  -t, --seconds S       stop by itself after S seconds (default: run until quit)\n"
            "  -q, --quiet           do not print the plug-in's commands and writes\n"
            "  -h, --help            this text\n"
            "      --version         the version and nothing else\n"
            "\n"
            "commands on standard input, one per line:\n"
            "  plane-loaded [AIRCRAFT] send the plane-loaded message from the simulator;\n"
            "                          AIRCRAFT (a model file, or a folder, whose model\n"
            "                          file is named after it) becomes the user's aircraft\n"
            "                          first, as when the pilot loads another one\n"
            "  msg NUMBER [FROM [PARAM]]  send any message (FROM and PARAM default to 0)\n"
            "  menu [N]                pick item N (default 0, \"Re-register all\") of the\n"
            "                          plug-in's menu\n"
            "  set NAME VALUE          set a dataref (NAME[K] for an array element)\n"
            "  get NAME                show a dataref (NAME[K] for an array element)\n"
            "  offer LINE              offer one more dataref or command, LINE as in a\n"
            "                          datarefs file (a name offered already stays)\n"
            "  disable | enable        disable or enable the plug-in\n"
            "  quit                    disable and stop the plug-in and end\n"
            "\n"
            "Each command the plug-in fires and each dataref it writes is printed as\n"
            "one line: \"command begin NAME\", \"set NAME = VALUE\", ...; a write the\n"
            "simulator refuses ends in \"(refused: not writable)\" or \"(refused: NAME\n"
            "is float)\"; what a command's rule changes as \"rule NAME: set DATAREF =\n"
            "VALUE\"; a name the plug-in looks for and the simulator lacks, once, as\n"
            "\"not found: dataref NAME\" or \"not found: command NAME\"; each menu item\n"
            "the plug-in adds, renames or checks as \"menu \"TITLE\" item N: TEXT\", with\n"
            "\"[x] \" or \"[ ] \" before TEXT when it has a check.\n"
            "What the plug-in writes to the simulator's log is printed as it is\n"
            "(its lines start with \"vorkel: \"), also with --quiet.\n",
            host_default_plugin);
}

// The type the language allows a signal handler to write. The main loop looks at it before each
// flight loop.
volatile sig_atomic_t stop_requested = 0;

// Only sets a flag, since neither printing nor calling the plug-in is allowed inside a signal
// handler. The loop in main() then ends and the plug-in is disabled and stopped in the usual way.
void on_signal(int)
{
    stop_requested = 1;
}

struct dataref_def {
    std::string name;
    bool is_float = false;
    bool is_double = false;
    double value = 0;
    double rate = 0;  // change per second, 0 for none
};

// Holds at most one entry per name, because offer() calls forget_ramp() before it adds one, and no
// arrays, which have no rate.
std::vector<dataref_def> ramps;  // datarefs that change over time

// A command's rule and where it was written, for messages.
struct placed_rule {
    datarefs_file::command_rule rule;
    std::string file;
    // Stays 0 for a rule given by the "offer" command, which has no file.
    int line = 0;
};

std::set<std::string> commands;                         // every command offered
// A plain dataref has no size here: offer() erases the entry when an array is defined again as a
// plain one.
std::map<std::string, int> array_sizes;                 // elements of each array offered
// A multimap, as a command may have several rules. Those of one command keep the order they were
// added in, and so act in the order they were written.
std::multimap<std::string, placed_rule> command_rules;  // by command name

using datarefs_file::fits;
using datarefs_file::range_text;
using datarefs_file::read_number;
using datarefs_file::split_element;

bool is_float_type(memsim::data_type type)
{
    return type == memsim::data_type::float_value || type == memsim::data_type::double_value ||
           type == memsim::data_type::float_array;
}

bool is_array_type(memsim::data_type type)
{
    return type == memsim::data_type::int_array || type == memsim::data_type::float_array;
}

// Why the rule's dataref is not there or cannot take the rule's numbers;
// empty when it is fine.
std::string rule_problem(const datarefs_file::command_rule& r)
{
    // The element asked for, -2 when the brackets are malformed, or another negative number for a
    // plain name.
    int k;
    const std::string name = split_element(r.target, &k);
    memsim::data_type type;
    if (k == -2) return r.target + ": an element is NAME[K], K a decimal number";
    if (!memsim::type_of(name, &type)) return "the rule's dataref " + name + " is not offered";
    // An element must be given exactly when the dataref is an array, so a mismatch either way is
    // an error and k tells which.
    if ((k >= 0) != is_array_type(type))
        return k >= 0 ? "an element of a dataref that is no array"
                      : "an array dataref needs an element, NAME[K]";
    // An array of 4 takes elements 0 to 3, and NAME[4] stops here. For a plain dataref k is
    // negative and the lookup gives 0, so the test is false.
    if (k >= array_sizes[name])
        return r.target + " has " + std::to_string(array_sizes[name]) + " elements, 0 to " +
               std::to_string(array_sizes[name] - 1);
    // The limits mean something only when the rule has them, so they are looked at only when
    // bounded is set.
    if (!fits(r.value, is_float_type(type)) ||
        (r.bounded && (!fits(r.min, is_float_type(type)) || !fits(r.max, is_float_type(type)))))
        return std::string("the rule's numbers must be ") + range_text(is_float_type(type));
    return std::string();
}

// Each rule's dataref must be there, once every datarefs file is read, and
// take the rule's numbers.
bool check_rules()
{
    // Goes on after a bad rule, so that one run reports them all.
    bool ok = true;
    for (const auto& entry : command_rules) {
        const std::string why = rule_problem(entry.second.rule);
        if (why.empty()) continue;
        fprintf(stderr, "vorkel-host: %s:%d: %s\n", entry.second.file.c_str(), entry.second.line,
                why.c_str());
        ok = false;
    }
    return ok;
}

// A dataref defined again, in the same file or a later one, starts afresh.
void forget_ramp(const std::string& name)
{
    // Runs from the back, so that erasing an entry moves only those already looked at. The test
    // comes before the decrement, which ends the loop at 0 without acting on a wrapped index.
    for (size_t i = ramps.size(); i-- > 0;)
        if (ramps[i].name == name) ramps.erase(ramps.begin() + static_cast<long>(i));
}

// Offers what one line of a datarefs file defines; a command's rule is kept
// with the place it was written.
void offer(const datarefs_file::entry& e, const std::string& file, int line)
{
    if (e.kind == datarefs_file::entry::command) {
        // A command named again carries another rule; it keeps its handle.
        if (commands.insert(e.name).second) memsim::add_command(e.name);
        if (e.has_rule) command_rules.emplace(e.name, placed_rule{e.rule, file, line});
        return;
    }
    if (e.kind != datarefs_file::entry::dataref) return;
    forget_ramp(e.name);
    if (e.size > 0) {
        array_sizes[e.name] = e.size;
        if (e.is_float)
            memsim::add_float_array(e.name, e.size);
        else
            memsim::add_int_array(e.name, e.size);
    } else {
        array_sizes.erase(e.name);
        if (e.is_double)
            memsim::add_double(e.name, e.value);
        else if (e.is_float)
            memsim::add_float(e.name, static_cast<float>(e.value));
        else
            memsim::add_int(e.name, static_cast<int>(e.value));
        if (e.rate != 0)
            ramps.push_back(dataref_def{e.name, e.is_float, e.is_double, e.value, e.rate});
    }
    memsim::set_writable(e.name, !e.read_only);
}

// Reads a datarefs file into memsim. Prints one line per bad line.
bool load_datarefs(const std::string& path)
{
    // A folder opens as a stream that reads nothing, which would pass for an
    // empty file. Pipes stay welcome: -d <(...) is a file made on the fly.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        fprintf(stderr, "vorkel-host: cannot read datarefs file %s: it is a folder\n",
                path.c_str());
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        fprintf(stderr, "vorkel-host: cannot read datarefs file %s\n", path.c_str());
        return false;
    }
    std::string line;
    int number = 0;
    bool ok = true;
    // A bad line does not end the reading, so one run names each of them. The good lines are
    // offered all the same, but main() gives up when any file had a bad one.
    while (std::getline(in, line)) {
        ++number;
        datarefs_file::entry e;
        std::string error;
        if (datarefs_file::read_entry(line, &e, &error)) {
            offer(e, path, number);
        } else {
            fprintf(stderr, "vorkel-host: %s:%d: %s\n", path.c_str(), number, error.c_str());
            ok = false;
        }
    }
    return ok;
}

// The "offer" command: one more line of a datarefs file, while running. A
// name offered already stays as it is; a rule whose dataref cannot take it is
// refused, and nothing is offered.
void offer_line(const std::string& line)
{
    datarefs_file::entry e;
    std::string error;
    // A blank line is valid in a file but useless here. It comes with no error text, so a general
    // one is printed.
    if (!datarefs_file::read_entry(line, &e, &error) || e.kind == datarefs_file::entry::blank) {
        printf("error: offer: %s\n",
               error.empty() ? "a line of a datarefs file, please" : error.c_str());
        return;
    }
    memsim::data_type type;
    // Tested before offer(), which would replace a dataref and add a rule to a command. A second
    // rule for a known command therefore cannot be added while running.
    if (memsim::type_of(e.name, &type) || commands.count(e.name) != 0) return;
    // check_rules() has run before the first flight loop and will not run again, so the rule is
    // checked here. The error string is used again for the reason.
    if (e.has_rule && !(error = rule_problem(e.rule)).empty()) {
        printf("error: offer: %s\n", error.c_str());
        return;
    }
    offer(e, "offer", 0);
}

void advance_ramps(double seconds)
{
    for (dataref_def& d : ramps) {
        d.value += d.rate * seconds;
        if (d.is_double) {
            if (std::isfinite(d.value)) memsim::set_double(d.name, d.value);
        } else if (d.is_float) {
            if (std::fabs(d.value) <= static_cast<double>(FLT_MAX))
                memsim::set_float(d.name, static_cast<float>(d.value));
        } else if (d.value > -2147483648.0 && d.value < 2147483647.0) {
            memsim::set_int(d.name, static_cast<int>(d.value));
        }
    }
}

// How far print_new_calls() has come in memsim's list of calls; ruled_calls is the same for
// apply_command_rules(). Each moves on its own, and both rely on the list only ever growing.
size_t printed_calls = 0;
size_t ruled_calls = 0;
bool quiet = false;
std::set<std::string> reported_missing;  // names already reported as not found

void report_missing(const char* what, const std::string& name)
{
    // The kind is part of the key, so a dataref and a command of the same name are each reported
    // once.
    if (reported_missing.insert(std::string(what) + " " + name).second)
        printf("not found: %s %s\n", what, shown_text(name).c_str());
}

// Prints the plug-in's commands and writes that memsim logged since last time.
void print_new_calls()
{
    const std::vector<memsim::call>& calls = memsim::calls();
    for (; printed_calls < calls.size(); ++printed_calls) {
        const memsim::call& c = calls[printed_calls];
        if (c.kind == memsim::call_kind::debug_string) {
            // The simulator's log, shown whatever --quiet says, a line at a
            // time and, as everything the plug-in names, escaped.
            std::string text = c.name;
            // One newline comes off because printf adds its own; left in, it would reach
            // shown_text() as part of the text. A text without one still gets a line to itself.
            if (!text.empty() && text.back() == '\n') text.pop_back();
            printf("%s\n", shown_text(text).c_str());
            continue;
        }
        // The not-found reports are dropped too. The call still counts as handled, as the loop
        // moves on past it.
        if (quiet) continue;
        switch (c.kind) {
        case memsim::call_kind::find_dataref:
            if (c.handle == nullptr) report_missing("dataref", c.name);
            break;
        case memsim::call_kind::find_command:
            if (c.handle == nullptr) report_missing("command", c.name);
            break;
        default: {
            // Calls that neither function describes give an empty text and print nothing.
            const std::string line = shown_text(memsim::describe(c) + memsim::describe_menu(c));
            if (line.empty()) break;
            if (c.refused.empty())
                printf("%s\n", line.c_str());
            else
                printf("%s (refused: %s)\n", line.c_str(), shown_text(c.refused).c_str());
            break;
        }
        }
    }
    // Output to a pipe is held back in a full buffer otherwise, and a program reading it would see
    // the lines late.
    fflush(stdout);
}

// The dataref named by NAME or NAME[K]: its name, element (0 for a plain
// name) and type. Says so and gives false when there is none.
bool find_dataref(const std::string& what, std::string* name, int* k, memsim::data_type* type)
{
    *name = split_element(what, k);
    if (*k == -2) {
        printf("error: %s: an element is NAME[K], K a decimal number\n", what.c_str());
        return false;
    }
    if (!memsim::type_of(*name, type)) {
        printf("error: no dataref %s\n", name->c_str());
        return false;
    }
    // The simulator would read nothing and write nothing: say so rather
    // than show a 0 or take a value that goes nowhere.
    const bool array = is_array_type(*type);
    if (array && *k < 0) {
        printf("error: %s is an array: name an element, %s[K]\n", name->c_str(), name->c_str());
        return false;
    }
    if (!array && *k >= 0) {
        printf("error: %s is no array: name it without [K]\n", name->c_str());
        return false;
    }
    // The type is known to be an array by now, so the lookup finds the size that offer() stored.
    if (array && *k >= array_sizes[*name]) {
        printf("error: %s has %d elements, 0 to %d\n", name->c_str(), array_sizes[*name],
               array_sizes[*name] - 1);
        return false;
    }
    if (*k < 0) *k = 0;
    return true;
}

double read_dataref(const std::string& name, int k, memsim::data_type type)
{
    switch (type) {
    case memsim::data_type::int_value:
        return memsim::get_int(name);
    case memsim::data_type::float_value:
        return static_cast<double>(memsim::get_float(name));
    case memsim::data_type::double_value:
        return memsim::get_double(name);
    case memsim::data_type::int_array:
        return memsim::get_int_element(name, k);
    case memsim::data_type::float_array:
        return static_cast<double>(memsim::get_float_element(name, k));
    }
    return 0;
}

// `v` has been checked to fit the dataref's type.
void write_dataref(const std::string& name, int k, memsim::data_type type, double v)
{
    for (dataref_def& d : ramps)
        if (d.name == name) d.value = v;  // a ramp goes on from the new value
    switch (type) {
    case memsim::data_type::int_value:
        memsim::set_int(name, static_cast<int>(v));
        break;
    case memsim::data_type::float_value:
        memsim::set_float(name, static_cast<float>(v));
        break;
    case memsim::data_type::double_value:
        memsim::set_double(name, v);
        break;
    case memsim::data_type::int_array:
        memsim::set_int_element(name, k, static_cast<int>(v));
        break;
    case memsim::data_type::float_array:
        memsim::set_float_element(name, k, static_cast<float>(v));
        break;
    }
}

void show_dataref(const std::string& what)
{
    std::string name;
    int k;
    memsim::data_type type;
    if (!find_dataref(what, &name, &k, &type)) return;
    // Six significant digits are shown, so 1234567 prints as 1.23457e+06.
    printf("%s = %g\n", what.c_str(), read_dataref(name, k, type));
}

void set_dataref(const std::string& what, const std::string& value)
{
    std::string name;
    int k;
    memsim::data_type type;
    if (!find_dataref(what, &name, &k, &type)) return;
    double v;
    // The dataref's type decides which numbers are accepted, so it has to be looked up first. What
    // passes here fits the casts in write_dataref().
    if (!read_number(value, is_float_type(type), &v)) {
        printf("error: %s takes %s, not %s\n", name.c_str(), range_text(is_float_type(type)),
               value.c_str());
        return;
    }
    write_dataref(name, k, type, v);
}

// The value a rule gives its dataref, from the value it has now.
double rule_result(const datarefs_file::command_rule& r, double now, bool for_float)
{
    switch (r.action) {
    case datarefs_file::command_rule::sets:
        return r.value;
    case datarefs_file::command_rule::toggles:
        // Anything but 0 goes back to 0, not only VALUE itself: with VALUE 5 a dataref at 0
        // becomes 5, and one at 5 or at 3 becomes 0.
        return now == 0 ? r.value : 0;
    case datarefs_file::command_rule::steps:
        // Leaves the switch for the stepping below.
        break;
    }
    double next = now + r.value;
    if (r.bounded) {
        // Past an end the value lands on the other end, with no remainder carried over. From 0 to
        // 3, a step of 2 takes 3 to 5 and so to 0, and a step of -1 takes 0 to -1 and so to 3. The
        // second test cannot undo the first, since MIN is not below MIN.
        if (next > r.max) next = r.min;
        if (next < r.min) next = r.max;
    }
    // A value that would step past the type's range stays where it is.
    return fits(next, for_float) ? next : now;
}

// Acts on the rules of every command fired or begun since last time. Runs
// after print_new_calls, so a rule's line follows the command's own.
void apply_command_rules()
{
    const std::vector<memsim::call>& calls = memsim::calls();
    for (; ruled_calls < calls.size(); ++ruled_calls) {
        const memsim::call& c = calls[ruled_calls];
        // Only these two kinds act, so a command that is held does so once, when it begins.
        if (c.kind != memsim::call_kind::command_once && c.kind != memsim::call_kind::command_begin)
            continue;
        const auto found = command_rules.equal_range(c.name);
        for (auto it = found.first; it != found.second; ++it) {
            const datarefs_file::command_rule& r = it->second.rule;
            int k;
            const std::string name = split_element(r.target, &k);
            // A plain name gives a negative k, and element 0 stands in for it, as in
            // find_dataref().
            if (k < 0) k = 0;
            memsim::data_type type;
            if (!memsim::type_of(name, &type)) continue;
            // Starts from the value the dataref has at this moment, so several rules on one
            // dataref build on each other in turn.
            const double next = rule_result(r, read_dataref(name, k, type), is_float_type(type));
            write_dataref(name, k, type, next);
            // Quiet hides the line only; the rule has already acted. The line shows the value read
            // back, which is the one stored after the cast to the dataref's type.
            if (!quiet)
                printf("rule %s: set %s = %g\n", c.name.c_str(), r.target.c_str(),
                       read_dataref(name, k, type));
        }
    }
    fflush(stdout);
}

// Shows and acts on the calls since last time, then forgets them: a host
// that runs for hours keeps only one frame's calls.
void take_new_calls()
{
    print_new_calls();
    apply_command_rules();
    memsim::clear_calls();
    memsim::clear_debug_log();
    printed_calls = 0;
    ruled_calls = 0;
}

// One loaded plug-in and its state. Its name is known only after start(), and the "menu" command
// needs it to find the menu.
struct session {
    plugin_binary plugin;
    std::string name;  // as XPluginStart gave it: the title of its menu
    bool enabled = false;
};

// Does nothing when the plug-in is enabled already, so that it sees enabling and disabling
// strictly in turn, however often the commands are typed.
void enable(session* s)
{
    if (!s->enabled) s->plugin.enable();
    s->enabled = true;
}

// The user's aircraft, from its model file's path.
void set_model_file(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    memsim::set_aircraft(slash == std::string::npos ? path : path.substr(slash + 1), path);
}

// The user's aircraft from a model file (*.acf) or a folder; a folder's
// model file is named after it, as Aircraft/B737/B737.acf.
void set_aircraft(std::string path)
{
    const std::string model = ".acf";
    if (path.size() > model.size() && path.compare(path.size() - model.size(), model.size(), model) == 0) {
        set_model_file(path);
        return;
    }
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    set_model_file(path + "/" + name + model);
}

// Also called at the end of main(), where it does nothing if a "disable" command came before.
void disable(session* s)
{
    if (s->enabled) s->plugin.disable();
    s->enabled = false;
}

// Handles one line of standard input; false when the host is to end.
bool run_command(session* s, const std::string& line)
{
    std::istringstream words(line);
    std::string verb;
    if (!(words >> verb)) return true;
    if (verb == "quit" || verb == "exit") return false;
    if (verb == "plane-loaded") {
        std::string aircraft;
        if (words >> aircraft) set_aircraft(aircraft);
        s->plugin.receive_message(0, XPLM_MSG_PLANE_LOADED, nullptr);
    } else if (verb == "msg") {
        long message = 0, from = 0, param = 0;
        if (!(words >> message)) {
            printf("error: msg needs a message number\n");
            return true;
        }
        words >> from >> param;
        s->plugin.receive_message(static_cast<int>(from), static_cast<int>(message),
                                  reinterpret_cast<void*>(static_cast<intptr_t>(param)));
    } else if (verb == "menu") {
        int item = 0;
        std::string extra;
        if (words >> extra) {
            if (extra.size() > 6 || extra.find_first_not_of("0123456789") != std::string::npos) {
                printf("error: menu takes an item number, not %s\n", extra.c_str());
                return true;
            }
            item = atoi(extra.c_str());
        }
        XPLMMenuID menu = memsim::find_menu(s->name);
        if (menu == nullptr || !memsim::pick_menu_item(menu, item))
            printf("error: the plug-in has no menu item %d to pick\n", item);
    } else if (verb == "offer") {
        std::string rest;
        std::getline(words, rest);
        offer_line(rest);
    } else if (verb == "set") {
        std::string name, value;
        if (!(words >> name >> value)) {
            printf("error: set needs a name and a value\n");
            return true;
        }
        set_dataref(name, value);
    } else if (verb == "get" || verb == "show") {
        std::string name;
        if (!(words >> name)) {
            printf("error: get needs a name\n");
            return true;
        }
        show_dataref(name);
    } else if (verb == "enable") {
        enable(s);
    } else if (verb == "disable") {
        disable(s);
    } else if (verb == "help") {
        usage(stdout);
    } else {
        printf("error: unknown command '%s' (try help)\n", verb.c_str());
    }
    take_new_calls();
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string plugin_path = host_default_plugin, root, aircraft;
    std::vector<std::string> datarefs;
    double rate = 30, seconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* what) -> std::string {
            if (i + 1 >= argc) {
                fprintf(stderr, "vorkel-host: %s needs a value (see --help)\n", what);
                exit(2);
            }
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            usage(stdout);
            return 0;
        } else if (arg == "--version") {
            printf("vorkel-host %s\n", VORKEL_VERSION);
            return 0;
        } else if (arg == "-C" || arg == "--root") {
            root = value("--root");
        } else if (arg == "-d" || arg == "--datarefs") {
            datarefs.push_back(value("--datarefs"));
        } else if (arg == "-a" || arg == "--aircraft") {
            aircraft = value("--aircraft");
        } else if (arg == "-r" || arg == "--rate") {
            rate = atof(value("--rate").c_str());
        } else if (arg == "-t" || arg == "--seconds") {
            seconds = atof(value("--seconds").c_str());
        } else if (arg == "-q" || arg == "--quiet") {
            quiet = true;
        } else if (!arg.empty() && arg[0] == '-') {
            fprintf(stderr, "vorkel-host: unknown option %s (see --help)\n", arg.c_str());
            return 2;
        } else {
            // A path given here means one from here, as the -d files do: made
            // whole before --root moves us, and never left for the loader to
            // seek along the library path as a bare name would be.
            plugin_path = whole_path(arg);
        }
    }
    if (!(rate > 0 && rate <= 1000)) {
        fprintf(stderr, "vorkel-host: --rate must be between 0 and 1000 per second\n");
        return 2;
    }
    if (!(seconds >= 0 && seconds <= 1e6)) {
        fprintf(stderr, "vorkel-host: --seconds must be between 0 and 1000000\n");
        return 2;
    }
    bool offered = true;
    for (const std::string& file : datarefs) offered = load_datarefs(file) && offered;
    if (!offered || !check_rules()) return 2;
    if (!root.empty() && chdir(root.c_str()) != 0) {
        fprintf(stderr, "vorkel-host: cannot work in %s: %s\n", root.c_str(), strerror(errno));
        return 2;
    }
    if (!aircraft.empty()) set_model_file(aircraft);

    session s;
    std::string error;
    if (!plugin_load(plugin_path, &s.plugin, &error)) {
        fprintf(stderr, "vorkel-host: %s\n", error.c_str());
        return 2;
    }
    on_stop_signals(on_signal);

    char name[256] = "", signature[256] = "", description[256] = "";
    s.plugin.start(name, signature, description);
    s.name = name;
    printf("plug-in: %s (%s): %s\n", name, signature, description);
    enable(&s);
    take_new_calls();
    fflush(stdout);

    const int frame_ms = static_cast<int>(1000.0 / rate);
    const double frame_seconds = 1.0 / rate;
    const long frames_limit = seconds > 0 ? static_cast<long>(seconds * rate) : -1;
    bool reading = true;
    std::string pending;
    for (long frame = 0; !stop_requested && (frames_limit < 0 || frame < frames_limit); ++frame) {
        advance_ramps(frame_seconds);
        memsim::run_flight_loop(static_cast<float>(frame_seconds));
        take_new_calls();

        if (!reading || !input_ready(frame_ms)) {
            if (!reading) usleep(static_cast<useconds_t>(frame_ms) * 1000);
            continue;
        }
        char chunk[512];
        const long n = input_read(chunk, sizeof chunk);
        if (n <= 0) {
            reading = false;  // no more commands; run on until quit, a signal or --seconds
            continue;
        }
        pending.append(chunk, static_cast<size_t>(n));
        bool quit = false;
        for (size_t end; !quit && (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            quit = !run_command(&s, line);
        }
        if (quit) break;
    }

    disable(&s);
    s.plugin.stop();
    print_new_calls();
    plugin_unload(&s.plugin);
    return 0;
}
