// vorkel-try: runs a vorkel.ini as the simulator would, with no simulator.
// It reads the file with the plug-in's own loader, lays out a throw-away
// X-Plane folder, simulates the datarefs and commands the file names, and
// runs vorkel-panel (one panel per configured port) with vorkel-host, whose
// output the panel shows beside the panels.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "datarefs_file.h"
#include "fixed_commands.h"
#include "outputs.h"
#include "vorkel_version.h"
#include "xplane_folder.h"
#include "xplane_lists.h"

namespace {

const char USAGE[] =
    "usage: vorkel-try FILE [AIRCRAFT...] [--xplane DIR] [--datarefs FILE] [--keymap FILE]\n"
    "                  [--script FILE] [--common FILE] [--caps HEX] [--plugin PATH]\n"
    "                  [--keep] [--all-lines] [--apart]\n"
    "       vorkel-try --help | --version\n"
    "\n"
    "Runs FILE, a vorkel.ini, as X-Plane would, without X-Plane: the real plug-in\n"
    "in vorkel-host, a virtual panel (vorkel-panel) on each port of [serial], the\n"
    "aircraft loaded, and beside the panels what the plug-in does in the\n"
    "simulator and each name it cannot find there.\n"
    "\n"
    "Each AIRCRAFT (an aircraft's vorkel.ini, or its folder) is laid out beside\n"
    "FILE, an aircraft's file too, after the same common file: the line\n"
    "\"sim plane-loaded Aircraft/NAME\" of a script (NAME: the folder's name)\n"
    "loads it as the pilot loads another aircraft. FILE is loaded first, and\n"
    "the only one copied in again when it is saved.\n"
    "\n"
    "  --xplane DIR     take the datarefs' types and array sizes from X-Plane's\n"
    "                   own list, DIR/Resources/plugins/DataRefs.txt (and the\n"
    "                   commands from Commands.txt beside it); names missing\n"
    "                   there are not simulated, as in X-Plane. Without it every\n"
    "                   name of FILE is simulated, typed as FILE says.\n"
    "  --datarefs FILE  more simulated datarefs and commands in vorkel-host's\n"
    "                   format: start values, and rules by which commands change\n"
    "                   datarefs (see vorkel-host --help)\n"
    "  --keymap FILE    vorkel-panel's key map for every panel, in place of the\n"
    "                   one made from FILE's [KeyN] sections\n"
    "  --script FILE    run a vorkel-panel script instead of the live screen\n"
    "                   (for CI); the panel's output says what came and went\n"
    "  --common FILE    run FILE as an aircraft's file after this common file, as\n"
    "                   the plug-in reads it after Resources/plugins/vorkel.ini\n"
    "                   (without it: the common file of the X-Plane folder FILE\n"
    "                   lies in, else that of --xplane DIR)\n"
    "  --caps HEX       what the virtual panels understand, as a board says it in\n"
    "                   its capability frame (default 03: decimal points and the\n"
    "                   switch request; 0: a board that says nothing, which gets\n"
    "                   only the frames every board gets)\n"
    "  --plugin PATH    the plug-in binary (default: the one installed or built\n"
    "                   with this tool)\n"
    "  --keep           keep the temporary X-Plane folder and say where it is\n"
    "  --all-lines      show every line of the simulator's side: without it the\n"
    "                   menu's items, the two commands every step fires and the\n"
    "                   names simulated are left out\n"
    "  --apart          run no panel: start the simulator alone, its lines going\n"
    "                   to host.log in the temporary folder and its input read\n"
    "                   from the named pipe to-host there, and print the\n"
    "                   vorkel-panel command of each board, to run each in a\n"
    "                   terminal of its own; Ctrl-C ends it\n";

using datarefs_file::MAX_ARRAY_SIZE;

struct dataref_use {
    int type = TYPE_INT;   // as the file reads it first
    int size = 0;          // 0: a single value; else the highest element used + 1
    bool mixed = false;    // the file reads it as one type in one place and another elsewhere
    bool written = false;  // a key of the file writes it
};

struct options {
    std::string file, xplane, extra_datarefs, keymap, script, plugin, common;
    std::vector<std::string> others;  // the aircraft's files to switch to, after the first
    std::string caps = "03";  // the panels take points and resend their switches
    bool keep = false;
    bool all_lines = false;  // the simulator side's every line, not only those that matter
    bool apart = false;      // each board's panel started by the user, in a terminal of its own
};

// The common file an aircraft's file is run after, as the plug-in reads them.
struct common_use {
    std::string path;     // empty: the file is run alone, as the common file
    bool read = false;    // the common file could be read
    std::string problem;  // why not
};

// What the loaded file asks to be simulated and shown.
struct plan {
    std::map<std::string, dataref_use> datarefs;
    std::set<std::string> commands;
    std::map<int, std::string> labels, keymaps;  // by port slot: vorkel-panel's files
    std::vector<int> ports;                      // the slots [serial] names
    std::vector<std::string> notes;              // shown first beside the panels
    // Kept across the files of one plan (the aircraft to switch between), by
    // port slot: the next keyboard key to give, the key numbers and analog
    // inputs with keyboard keys.
    std::map<int, std::size_t> next_key;
    std::map<int, std::set<int>> keyed, analog_keyed;
    std::set<int> reload_codes;  // the reload keys given a keyboard key
};

// What the loader made of the file, gathered through its observers.
struct gathered {
    std::map<int, std::string> sections;  // entry index -> its section
    std::map<int, int> serial_lines;      // file line -> port slot it sets
    std::string section;
};

// The file as the plug-in reads it; a tool's own configuration, so the
// plug-in's log is left alone.
configuration& loaded()
{
    static configuration tried;
    return tried;
}

// The loader's line observer; `user` is the gathered of the load.
void on_line(void* user, const config_line* l)
{
    gathered& g = *static_cast<gathered*>(user);
    // An indented line that continues a port line names the port again: it
    // is pointed at the panel as well.
    const int32_t slot = serial_slot_of_line(l->section, l->name);
    if (slot >= 0) g.serial_lines[l->line] = slot;
    if (l->binding && l->entry >= 0 && strcmp(l->name, "mode") == 0)
        g.sections[l->entry] = l->section;
}

bool is_file(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads `file` as the plug-in would, into loaded() and `g`: after the common
// file of `common` (whose lines go to `gc`), which the plug-in reads at start,
// and with it for the boards the file leaves to it. False, with the loader's
// reason in `why`, when the file cannot be read.
bool read_file(const std::string& file, common_use& common, gathered& g, gathered& gc,
               std::string& why)
{
    g = gathered();
    gc = gathered();
    configuration_reset(&loaded(), false);
    if (!common.path.empty()) {
        const config_observer observer = {&gc, nullptr, on_line};
        common.read = load_config_file(&loaded(), common.path.c_str(), &observer) == 1;
        common.problem = common.read ? std::string() : std::string(loaded().problem);
    }
    const config_observer observer = {&g, nullptr, on_line};
    if (load_config_sharing(&loaded(), file.c_str(), common.read ? common.path.c_str() : nullptr,
                            &observer) == 1)
        return true;
    why = loaded().problem;
    return false;
}

// The common file the plug-in reads before `o.file`: the one given, that of
// the X-Plane folder the file lies in, or that of --xplane DIR. None for the
// common file itself.
common_use find_common(const options& o)
{
    common_use common;
    const file_place place = place_of(o.file);
    if (!o.common.empty()) {
        if (!same_file(o.common, o.file)) common.path = o.common;
    } else if (!place.is_common && !place.common.empty()) {
        common.path = place.common;
    } else if (!place.is_common && !o.xplane.empty()) {
        const std::string in_xplane = o.xplane + "/Resources/plugins/vorkel.ini";
        if (is_file(in_xplane) && !same_file(in_xplane, o.file)) common.path = in_xplane;
    }
    return common;
}

// The ports of `bits` (bit p: port p), as "port 3" or "ports 0, 1".
std::string ports_text(int bits)
{
    std::string list;
    int count = 0;
    for (int i = 0; i < SERIAL_PORTS; ++i)
        if ((bits & 1 << i) != 0) {
            list += (list.empty() ? "" : ", ") + std::to_string(i);
            ++count;
        }
    return (count == 1 ? "port " : "ports ") + list;
}

// The line that says what the plug-in takes from the common file, once the
// file is read; empty when it is run alone.
std::string common_note(const common_use& common, const gathered& g)
{
    if (common.path.empty()) return "";
    if (!common.read)
        return "the common file " + common.path + " cannot be read (" + common.problem +
               "): run alone, as the plug-in then reads it";
    int ports = 0;
    std::set<int> own;
    for (const auto& line : g.serial_lines) own.insert(line.second);
    for (int i = 0; i < SERIAL_PORTS; ++i)
        if (loaded().port_names[i][0] != '\0' && own.count(i) == 0) ports |= 1 << i;
    std::string text = "read after the common file " + common.path +
                       ", as the plug-in reads an aircraft's file: " +
                       (ports != 0 ? ports_text(ports) + " named there" : "no port named there");
    const configuration& c = loaded();
    if (!c.common_asked) return text;
    const int bindings = c.table_made - c.common_first;
    text += "; common_boards = on: ";
    if (c.common_boards == 0) return text + "it binds no port this file leaves free";
    return text + "its " + std::to_string(bindings) + " binding" + (bindings == 1 ? "" : "s") +
           " for " + ports_text(c.common_boards) + " kept";
}

std::string self_folder()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string s = path;
    return s.substr(0, s.find_last_of('/'));
}

// The first of `candidates` that exists.
std::string first_file(const std::vector<std::string>& candidates)
{
    for (const std::string& c : candidates)
        if (is_file(c)) return c;
    return std::string();
}

std::string absolute(const std::string& path)
{
    char full[PATH_MAX];
    return realpath(path.c_str(), full) != nullptr ? std::string(full) : path;
}

// How the host simulates a dataref of X-Plane's type: our memory simulator
// holds ints, floats, doubles and arrays of ints and floats. A double is
// offered as a float, as X-Plane serves it to float reads (the caller makes
// it a double for a file that reads it as one); a byte array as an int array
// of the same size. False when the type is one it does not know.
bool host_type(const dataref_info& x, bool* is_float)
{
    if (x.base == "int" || x.base == "byte")
        *is_float = false;
    else if (x.base == "float" || x.base == "double")
        *is_float = true;
    else
        return false;
    return true;
}

// Starts `argv` with the given descriptors as its standard input and output
// (-1: inherited) and its standard error on `err` (-1: inherited). Every
// descriptor in `close_in_child` is closed in the child.
pid_t start(const std::vector<std::string>& argv, int in, int out, int err,
            const std::vector<int>& close_in_child)
{
    pid_t pid = fork();
    if (pid != 0) return pid;
    signal(SIGINT, SIG_DFL);
    if (in >= 0) dup2(in, 0);
    if (out >= 0) dup2(out, 1);
    if (err >= 0) dup2(err, 2);
    for (int fd : close_in_child)
        if (fd > 2) close(fd);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    fprintf(stderr, "vorkel-try: cannot run %s: %s\n", args[0], strerror(errno));
    _exit(127);
}

// The exit status of `pid`, waiting up to `ms` (-1: without end); -1 when it
// has not ended by then.
int wait_for(pid_t pid, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, ms < 0 ? 0 : WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 && errno != EINTR) return 1;
        if (ms >= 0 && std::chrono::steady_clock::now() >= end) return -1;
        if (ms >= 0) poll(nullptr, 0, 20);
    }
}

// Writes all of `text` to a pipe. A reader that has gone (the panel or the
// host ended early) is no error of ours: what follows finds out anyway.
void send(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

bool write_text(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

// The panel, for a stop asked of us to reach: it ends, and we tidy up after it.
volatile sig_atomic_t panel_to_stop = -1;

void pass_stop_on(int)
{
    if (panel_to_stop > 0) kill(static_cast<pid_t>(panel_to_stop), SIGTERM);
}

int fail(const std::string& message)
{
    fprintf(stderr, "vorkel-try: %s\n", message.c_str());
    return 2;
}

// Reads the options; -1 to go on, else the exit status.
int read_options(int argc, char** argv, options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            fputs(USAGE, stdout);
            return 0;
        }
        if (arg == "--version") {
            printf("vorkel-try %s\n", VORKEL_VERSION);
            return 0;
        }
        if (arg == "--keep" || arg == "--all-lines" || arg == "--apart") {
            (arg == "--keep" ? o.keep : arg == "--apart" ? o.apart : o.all_lines) = true;
            continue;
        }
        std::string* value = arg == "--xplane"     ? &o.xplane
                             : arg == "--common"   ? &o.common
                             : arg == "--datarefs" ? &o.extra_datarefs
                             : arg == "--keymap"   ? &o.keymap
                             : arg == "--script"   ? &o.script
                             : arg == "--plugin"   ? &o.plugin
                             : arg == "--caps"     ? &o.caps
                                                   : nullptr;
        if (value != nullptr) {
            if (i + 1 >= argc) return fail(arg + " needs a value (see --help)");
            *value = argv[++i];
            continue;
        }
        if (!arg.empty() && arg[0] == '-') return fail("unknown option " + arg + " (see --help)");
        (o.file.empty() ? o.file : (o.others.emplace_back(), o.others.back())) = arg;
    }
    if (o.file.empty()) return fail("which vorkel.ini? (see --help)");
    if (o.apart && !o.script.empty())
        return fail("--apart starts no panel to run --script: give the script to each panel");
    if (o.caps.empty() || o.caps.size() > 8 ||
        o.caps.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return fail("--caps takes 1 to 8 hex digits, not " + o.caps + " (see --help)");
    struct stat st;
    if (stat(o.file.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        o.file += (o.file.back() == '/' ? "" : "/") + std::string("vorkel.ini");
    for (std::string& other : o.others) {
        if (stat(other.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            other += (other.back() == '/' ? "" : "/") + std::string("vorkel.ini");
        if (!is_file(other)) return fail("cannot read " + other);
    }
    if (!o.extra_datarefs.empty() && !is_file(o.extra_datarefs))
        return fail("cannot read " + o.extra_datarefs);
    return -1;
}

// Fills `p` from the tables the loader has just filled: the names to
// simulate, and for each port its panel's key map and labels.
void plan_from_tables(plan& p, const gathered& g)
{
    // The plug-in looks these up whatever the file says.
    p.commands.insert({FIXED_COMMAND_UP, FIXED_COMMAND_DOWN});
    // q quits, r refreshes, m picks the plug-in's menu item "Re-register all".
    const std::string keyboard = "abcdefghijklnopstuvwxyz0123456789";
    std::map<int, std::size_t>& next_key = p.next_key;
    std::map<int, std::set<int>>& keyed = p.keyed;
    std::map<int, std::set<int>>& analog_keyed = p.analog_keyed;
    // A line another file of the plan gave already is not given again.
    auto add_line = [](std::string& text, const std::string& line) {
        if (("\n" + text).find("\n" + line) == std::string::npos) text += line;
    };
    auto bind = [&](int slot, int key, const std::string& action, const std::string& what,
                    const std::string& section) {
        std::size_t& n = next_key[slot];
        if (n >= keyboard.size()) {
            p.notes.push_back("no keyboard key left for " + section + " of port " +
                              std::to_string(slot));
            return;
        }
        p.keymaps[slot] += std::string(1, keyboard[n++]) + " " + action + " " +
                           std::to_string(key) + " " + what + "\n";
    };

    // The host's datarefs file takes a name as one word and cuts its lines
    // at "#"; X-Plane has no name that is empty or holds either. Such a name
    // is not simulated, and the plug-in reports it not found, as in X-Plane.
    auto simulable = [&](int i, const std::string& section, const char* what, const char* name) {
        const std::string text = name;
        if (text.empty()) {
            p.notes.push_back("entry " + std::to_string(i) + " ([" + section + "]) has no " + what +
                              " name");
            return false;
        }
        if (!datarefs_file::can_hold_name(text)) {
            p.notes.push_back("entry " + std::to_string(i) + " ([" + section + "]): the " + what +
                              " \"" + text +
                              "\" holds a blank or \"#\", which no X-Plane name does: "
                              "not simulated");
            return false;
        }
        return true;
    };

    for (int i = 0; i < KEY_CONFIG_SIZE && loaded().table.entries[i].mode != MODE_NOP; ++i) {
        const key_item& e = loaded().table.entries[i];
        const auto named = g.sections.find(i);
        // The common file's entries are named by the section the loader kept.
        const std::string section = named != g.sections.end() ? named->second : std::string(e.section);
        const bool toggle = e.mode == MODE_COMMAND_TOGGLE || e.mode == MODE_SELECTOR_COMMAND;
        // A selector's command_0 may be left out.
        if ((e.mode == MODE_COMMAND || toggle) &&
            (e.mode != MODE_SELECTOR_COMMAND || e.name[0] != '\0') &&
            simulable(i, section, "command", e.name))
            p.commands.insert(e.name);
        if (toggle && simulable(i, section, "command", e.name1)) p.commands.insert(e.name1);
        if ((e.mode == MODE_DATAREF_POLL || e.mode == MODE_LOOP || e.mode == MODE_DATAREF ||
             e.mode == MODE_SELECTOR || e.mode == MODE_ANALOG) &&
            simulable(i, section, "dataref", e.name)) {
            const bool first = p.datarefs.count(e.name) == 0;
            dataref_use& use = p.datarefs[e.name];
            if (first)
                use.type = e.type;
            else if (use.type != e.type)
                use.mixed = true;
            if (e.index > use.size) use.size = e.index;
            use.written = use.written || e.mode != MODE_DATAREF_POLL;
        }
        const bool key_section = is_key_section(section.c_str()) != 0;
        int32_t slot, key;
        // The builder's label names a binding; else its section does.
        const std::string name = e.label[0] != '\0' ? std::string(e.label) : "[" + section + "]";
        if (e.mode == MODE_DATAREF_POLL && !key_section) {
            // What the plug-in does not show is the checker's to report; the
            // panel has no place for it.
            if (e.port < 0 || e.port >= SERIAL_PORTS) continue;
            int64_t start;
            if (e.len != 0 && display_place(&e, &start) == DISPLAY_FITS) {
                // The entry's digits by its module and positions, so that a
                // script can ask for them by the section's name.
                const int64_t address = DISPLAY_MODULES - 1 - start / MODULE_DIGITS;
                const int64_t first = start % MODULE_DIGITS;
                add_line(p.labels[e.port], "display " + std::to_string(address) + ":" +
                                    std::to_string(first) + "-" +
                                    std::to_string(first + e.len - 1) + " [" + section + "]" +
                                    (e.label[0] != '\0' ? " " + name : std::string()) + "\n");
            } else if (e.len == 0 && lamp_fits(&e)) {
                add_line(p.labels[e.port], "lamp " + std::to_string(e.pos) + " " + name + "\n");
            }
        } else if (e.mode == MODE_ANALOG && is_analog_section(section.c_str()) &&
                   key_of_code(e.code, &slot, &key)) {
            // A key pair moves the input a tenth of its travel each hit.
            if (!analog_keyed[slot].insert(key).second) continue;
            const int64_t travel = std::llabs(int64_t{e.raw_max} - e.raw_min) / 10;
            const std::string step = std::to_string(std::max<int64_t>(1, std::min<int64_t>(travel, 4095)));
            bind(slot, key, "analog-down", step + " " + name + " -", section);
            bind(slot, key, "analog-up", step + " " + name + " +", section);
        } else if (key_section && e.mode != MODE_DATAREF_POLL && key_of_code(e.code, &slot, &key)) {
            // One keyboard key per key number: the first entry of the key names it.
            if (!keyed[slot].insert(key).second) continue;
            std::string action = "tap", what = name;
            // Acceleration counts steps only: a command key that has it is
            // an encoder, which sends steps, not a press and a release.
            const bool encoder = (e.mode == MODE_COMMAND || e.mode == MODE_COMMAND_TOGGLE) &&
                                 (e.fast_rate != 0 || e.fast_factor != 0);
            if (encoder) action = "step";
            if (e.mode == MODE_LOOP) {
                const bool up = e.type != TYPE_INT ? e.increment_f >= 0 : e.increment_i >= 0;
                action = up ? "up" : "down";
                // Told unless the name tells it ("heading +").
                if (what.back() != '+' && what.back() != '-') what += up ? " +" : " -";
            }
            bind(slot, key, action, what, section);
        }
    }
    int32_t reload_slot, reload_key;
    if (key_of_code(loaded().config.reload_key_code, &reload_slot, &reload_key) &&
        p.reload_codes.insert(loaded().config.reload_key_code).second)
        bind(reload_slot, reload_key, "tap", "reload vorkel.ini", "the reload key");
    for (int slot = 0; slot < SERIAL_PORTS; ++slot)
        if (loaded().port_names[slot][0] != '\0' &&
            std::find(p.ports.begin(), p.ports.end(), slot) == p.ports.end())
            p.ports.push_back(slot);
    std::sort(p.ports.begin(), p.ports.end());
    for (const auto& keys : p.keymaps)
        if (loaded().port_names[keys.first][0] == '\0')
            p.notes.push_back("the keys of port " + std::to_string(keys.first) +
                              " have no panel: [serial] names no port_" +
                              std::to_string(keys.first));
}

// X-Plane's lists from the folder `xplane`, when one is given. False with
// the reason in `error`.
bool read_xplane(const std::string& xplane, xplane_lists& xp, plan& p, std::string& error)
{
    if (xplane.empty()) return true;
    const std::string lists =
        first_file({xplane + "/Resources/plugins/DataRefs.txt", xplane + "/DataRefs.txt"});
    std::string why;
    if (lists.empty() || !read_datarefs(lists.c_str(), &xp, &why)) {
        error = "no DataRefs.txt in " + xplane + "/Resources/plugins";
        return false;
    }
    const std::string folder = lists.substr(0, lists.find_last_of('/'));
    read_commands((folder + "/Commands.txt").c_str(), &xp, &why);
    p.notes.push_back("names, types and array sizes from " + lists);
    if (!xp.have_commands)
        p.notes.push_back("no Commands.txt beside it: every command of the file is simulated");
    return true;
}

// The names the host has been given, so that a file read again adds only
// its new ones.
struct offered_names {
    std::set<std::string> datarefs, commands;
};

// The host's datarefs file lines for the names of `p` not yet in `offered`
// (which gains them): every name typed as the file reads it, or with X-Plane's
// lists (`xp.have_datarefs`) only the names X-Plane has, typed as it types
// them. What was made of each name goes to `notes`.
std::string host_lines(const plan& p, const xplane_lists& xp, offered_names& offered,
                       std::vector<std::string>& notes)
{
    // With X-Plane's lists the simulator side is as strict as X-Plane: a
    // dataref it does not let plug-ins write is read-only here too.
    std::string table;
    for (const auto& d : p.datarefs) {
        if (!offered.datarefs.insert(d.first).second) continue;
        const dataref_use& use = d.second;
        bool is_float = use.type != TYPE_INT, read_only = false;
        bool is_double = use.type == TYPE_DOUBLE && use.size == 0;
        int size = use.size;
        if (xp.have_datarefs) {
            auto x = xp.datarefs.find(d.first);
            if (x == xp.datarefs.end())
                continue;  // X-Plane has no such dataref: left for the plug-in to miss
            if (!host_type(x->second, &is_float)) {
                notes.push_back(d.first + " has the type " + x->second.type +
                                ", which is not simulated");
                continue;
            }
            size = x->second.size;
            read_only = !x->second.writable;
            is_double = is_double && x->second.base == "double" && size == 0;
            if (x->second.base == "byte" || (x->second.base == "double" && !is_double))
                notes.push_back(d.first + " is " + x->second.type +
                                " in X-Plane: our int and float reads may not show it");
            if (read_only && use.written)
                notes.push_back(d.first +
                                " is not writable in X-Plane: the writes of its keys are refused");
        }
        if (size > MAX_ARRAY_SIZE) {
            notes.push_back(d.first +
                            (xp.have_datarefs ? " has " + std::to_string(size) + " elements"
                                              : " is read at element " + std::to_string(size - 1)) +
                            ", past the end of the " + std::to_string(MAX_ARRAY_SIZE) +
                            " elements simulated");
            size = MAX_ARRAY_SIZE;
        }
        const std::string type = datarefs_file::type_name(is_float, size, is_double);
        if (use.mixed)
            notes.push_back(d.first + " is read as more than one type; simulated as " + type);
        table += datarefs_file::dataref_line(d.first, is_float, size, read_only, is_double);
        notes.push_back("simulated: dataref " + d.first + " " + type);
    }
    for (const std::string& c : p.commands) {
        if (!offered.commands.insert(c).second) continue;
        if (xp.have_commands && !xp.commands.count(c)) continue;
        table += datarefs_file::command_line(c);
        notes.push_back("simulated: command " + c);
    }
    return table;
}

// Where the virtual panel of port `slot` puts its link in `root`; its key
// map and labels sit beside it.
std::string panel_path(const std::string& root, int slot)
{
    return root + "/port_" + std::to_string(slot);
}

// The file's text with each port line pointing at its virtual panel in
// `root`; every other line stays as it is, so line numbers in the log match.
std::string with_ports_pointed(const std::string& text, const std::string& root, const gathered& g)
{
    std::string copy;
    int number = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        std::string line =
            text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        at = end == std::string::npos ? text.size() : end + 1;
        // A slot left empty has no panel and stays empty.
        auto slot = g.serial_lines.find(++number);
        if (slot != g.serial_lines.end() && loaded().port_names[slot->second][0] != '\0')
            line = "port_" + std::to_string(slot->second) + " = " + panel_path(root, slot->second) +
                   (line.find('\r') != std::string::npos ? "\r\n" : "\n");
        copy += line;
    }
    return copy;
}

// The plug-in's vorkel.ini in `root`.
std::string plugin_ini(const std::string& root)
{
    return root + "/Resources/plugins/vorkel.ini";
}

// Where the user's files go in the throw-away folder: an aircraft's file in
// an aircraft's folder, after its common file as the plug-in's own; any
// other file as the plug-in's own.
struct placement {
    common_use common;
    std::string aircraft;  // the aircraft's folder in the root, "Aircraft/NAME"; empty: none
};

// The folder for an aircraft's file: named after the one it lies in, when
// that name is one word the host takes.
std::string aircraft_folder_for(const std::string& file)
{
    const std::string name = std::filesystem::absolute(file).parent_path().filename().string();
    const bool plain = !name.empty() && name != "." && name != ".." &&
                       name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                              "0123456789._-") == std::string::npos;
    return "Aircraft/" + (plain ? name : std::string("tried"));
}

// `file` written to `to` with its port lines (as `g` found them) pointed at
// the panels in `root`. False, with the reason in `why`, when it cannot be.
bool write_pointed(const std::string& file, const std::string& to, const std::string& root,
                   const gathered& g, std::string& why)
{
    std::ifstream original(file, std::ios::binary);
    std::stringstream text;
    text << original.rdbuf();
    // Written aside and renamed, so that a reload never reads half of it.
    if (!write_text(to + ".new", with_ports_pointed(text.str(), root, g)) ||
        rename((to + ".new").c_str(), to.c_str()) != 0) {
        why = "cannot write " + to;
        return false;
    }
    return true;
}

// Reads the user's file with the plug-in's loader, which fills the tables and
// tells which lines name ports, and writes it into `root` with those lines
// pointed at the panels: as the plug-in's vorkel.ini, or an aircraft's file
// after its common file. False, with the reason in `why`, when it cannot be
// read.
bool copy_in(const std::string& file, const std::string& root, placement& place, gathered& g,
             std::string& why)
{
    gathered gc;
    if (!read_file(file, place.common, g, gc, why)) return false;
    if (place.aircraft.empty()) return write_pointed(file, plugin_ini(root), root, g, why);
    std::error_code ec;
    std::filesystem::create_directories(root + "/" + place.aircraft, ec);
    if (place.common.read && !write_pointed(place.common.path, plugin_ini(root), root, gc, why))
        return false;
    return write_pointed(file, root + "/" + place.aircraft + "/vorkel.ini", root, g, why);
}

// The aircraft to switch to, besides the first (`place`): each read after
// the same common file, its names and keys added to `p`, and with them the
// common file alone, which the plug-in reads at start and for an aircraft
// without a file of its own. Each gets a folder of its own in `others`.
// False, with the reason in `why`, when one cannot be tried.
bool add_aircraft(const options& o, const placement& place, plan& p,
                  std::vector<placement>& others, std::string& why)
{
    if (!place.common.read) {
        why = "switching aircraft needs a common file, and " + o.file +
              " is run as one: give aircraft's files inside an X-Plane folder, or --common FILE";
        return false;
    }
    std::set<std::string> folders = {place.aircraft};
    for (const std::string& other : o.others) {
        placement pk;
        pk.common = place.common;
        pk.aircraft = aircraft_folder_for(other);
        if (!folders.insert(pk.aircraft).second) {
            why = other + " lies in a folder named as another aircraft's (" + pk.aircraft +
                  "): give each aircraft a folder of its own name";
            return false;
        }
        gathered gk, gck;
        if (!read_file(other, pk.common, gk, gck, why)) {
            why = "cannot read " + other + ": " + why;
            return false;
        }
        plan_from_tables(p, gk);
        p.notes.push_back("also the aircraft " + pk.aircraft + " (" + other + "): sim plane-loaded " +
                          pk.aircraft + " switches to it");
        others.push_back(pk);
    }
    common_use alone;
    gathered gc, unused;
    if (read_file(place.common.path, alone, gc, unused, why)) plan_from_tables(p, gc);
    why.clear();
    // A note two files gave is told once.
    std::vector<std::string> once;
    for (const std::string& n : p.notes)
        if (std::find(once.begin(), once.end(), n) == once.end()) once.push_back(n);
    p.notes = once;
    return true;
}

// What tells a saved file from the one copied last: an editor that writes in
// place changes its time or size, one that writes a new file and renames it
// its inode.
struct file_stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec changed = {0, 0};
    bool operator==(const file_stamp& o) const
    {
        return device == o.device && inode == o.inode && size == o.size &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

bool stamp_of(const std::string& path, file_stamp& stamp)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.changed = st.st_mtim;
    return true;
}

// What a session knows of the file beyond its first plan: X-Plane's lists
// and the names the host has, for the file read again after a save.
struct watched_file {
    const xplane_lists& xp;
    offered_names& offered;
    file_stamp copied;
    placement& place;
};

// The user's file was saved: it is copied in again for the plug-in's next
// reload, and the names new to it are offered to the host. The notes to show.
std::string take_saved_file(const options& o, const plan& first, const std::string& root,
                            watched_file& w, int to_host)
{
    std::string why;
    gathered g;
    if (!copy_in(o.file, root, w.place, g, why))
        return "vorkel-try: " + o.file + " was saved but cannot be read (" + why +
               "): the plug-in's copy stays as it was\n";
    std::string notes = "vorkel-try: " + o.file +
                        " was saved: copied in again with its ports pointed at the panels, for "
                        "the plug-in's next reload (the keys and labels shown stay)\n";
    plan p;
    plan_from_tables(p, g);
    std::vector<std::string> lines;
    std::istringstream table(host_lines(p, w.xp, w.offered, lines));
    for (std::string line; std::getline(table, line);) send(to_host, "offer " + line + "\n");
    for (int slot : p.ports)
        if (std::find(first.ports.begin(), first.ports.end(), slot) == first.ports.end())
            lines.push_back("port_" + std::to_string(slot) +
                            " has no panel: the panels are made when vorkel-try starts");
    for (const std::string& line : lines) notes += "vorkel-try: " + line + "\n";
    return notes;
}

// Whether a line of the simulator side is one a builder watches for: the
// commands and writes, refusals, names not found, the plug-in's own lines.
// The menu's items (each change comes as a rename and a check), the two
// commands every step fires whatever the file says, and the names simulated
// are not.
bool worth_showing(const std::string& line)
{
    static const std::string fired_by_every_step[] = {
        std::string("command once ") + FIXED_COMMAND_UP,
        std::string("command once ") + FIXED_COMMAND_DOWN};
    if (line.rfind("menu ", 0) == 0 || line.rfind("vorkel-try: simulated: ", 0) == 0)
        return false;
    for (const std::string& fired : fired_by_every_step)
        if (line == fired) return false;
    return true;
}

// Passes the lines of `text` that are worth showing (all with `all`) to `fd`.
void send_lines(int fd, const std::string& text, bool all)
{
    std::string kept;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        std::string bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.pop_back();
        if (all || worth_showing(bare)) kept += line;
        at = end;
    }
    if (!kept.empty()) send(fd, kept);
}

// The host's output on its way to the panel, passed on a whole line at a time.
struct side_relay {
    int from = -1;  // -1: the host's output has ended
    std::string pending;

    // Passes on what has come, waiting up to `ms` for it.
    void pump(int to, bool all, int ms)
    {
        if (from < 0) return;
        pollfd p = {from, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return;
        char chunk[4096];
        const ssize_t n = read(from, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) return;
        if (n > 0) pending.append(chunk, static_cast<std::size_t>(n));
        const std::size_t whole = n > 0 ? pending.rfind('\n') : pending.size() - 1;
        if (whole != std::string::npos && !pending.empty()) {
            send_lines(to, pending.substr(0, whole + 1), all);
            pending.erase(0, whole + 1);
        }
        if (n <= 0) {
            close(from);
            from = -1;
        }
    }
};

// Waits for the host to end, after asking it to; ends it if it will not.
int stop_host(pid_t host_pid, int to_host)
{
    send(to_host, "quit\n");
    close(to_host);
    int status = wait_for(host_pid, 5000);
    if (status < 0) {
        kill(host_pid, SIGTERM);
        status = wait_for(host_pid, 5000);
    }
    if (status < 0) {
        kill(host_pid, SIGKILL);
        status = wait_for(host_pid, -1);
    }
    return status;
}

// Runs the panel and the host in the laid-out folder `root` until the panel
// ends. Its exit status, or 1 when the host ended badly.
int run_session(const options& o, const plan& p, const std::string& root, const std::string& panel,
                const std::string& host, watched_file& watched)
{
    std::vector<std::string> panel_args = {panel, "--title", "vorkel-try " + o.file};
    if (!o.keymap.empty()) panel_args.insert(panel_args.end(), {"--keymap", absolute(o.keymap)});
    if (o.caps.find_first_not_of('0') != std::string::npos)
        panel_args.insert(panel_args.end(), {"--caps", o.caps});
    for (int slot : p.ports) {
        const std::string base = panel_path(root, slot);
        panel_args.insert(panel_args.end(), {"--link", base, "--labels", base + ".labels"});
        if (o.keymap.empty()) panel_args.insert(panel_args.end(), {"--keymap", base + ".keys"});
    }

    // Without a terminal the panel would run standard input as its script,
    // read to its end before it runs. It is read here instead, so that an
    // empty one is known before anything starts, whatever the timing.
    std::string script = o.script;
    if (script.empty() && !isatty(0)) {
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(0, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        if (text.find_first_not_of(" \t\r\n") == std::string::npos)
            return fail(
                "nothing to run: the panels need a terminal, and without a terminal it runs "
                "standard input as its script, which is empty: give a script with --script FILE "
                "(its lines: see vorkel-panel --help), or run vorkel-try in a terminal");
        script = root + "/stdin-script.txt";
        if (!write_text(script, text)) return fail("cannot write " + script);
    }

    // The simulator side: our notes and the host's output, on one pipe that
    // the panel reads.
    int side[2], to_host[2], host_out[2];
    if (pipe(side) != 0 || pipe(to_host) != 0 || pipe(host_out) != 0)
        return fail(std::string("cannot make a pipe: ") + strerror(errno));
    panel_args.insert(panel_args.end(), {"--side", "/dev/fd/" + std::to_string(side[0]),
                                         "--sim-input", "/dev/fd/" + std::to_string(to_host[1])});
    if (!script.empty()) panel_args.insert(panel_args.end(), {"--script", script});

    // Ctrl-C reaches the panel and the host as well; each ends cleanly, and
    // we stay to tidy up after them. A stop asked of us alone is passed on.
    signal(SIGINT, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    const pid_t panel_pid =
        start(panel_args, -1, -1, -1, {side[1], to_host[0], host_out[0], host_out[1]});
    close(side[0]);
    panel_to_stop = panel_pid;
    struct sigaction stop = {};
    stop.sa_handler = pass_stop_on;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGHUP, &stop, nullptr);

    // The plug-in opens its ports when it is enabled: the panels' lines must
    // be there first.
    bool ready = false;
    int panel_status = -1;  // set when the panel has ended before it was ready
    for (int i = 0; i < 500 && !ready && panel_status < 0; ++i) {
        ready = true;
        for (int slot : p.ports) {
            struct stat st;
            ready = ready && lstat(panel_path(root, slot).c_str(), &st) == 0;
        }
        if (!ready) panel_status = wait_for(panel_pid, 20);
    }
    if (!ready) {
        panel_to_stop = -1;  // ended here, or about to be: a stop has nothing to pass on
        close(side[1]);
        close(to_host[0]);
        close(to_host[1]);
        close(host_out[0]);
        close(host_out[1]);
        if (panel_status < 0) {
            kill(panel_pid, SIGTERM);
            wait_for(panel_pid, -1);
            return fail("the virtual panel did not start");
        }
        return fail("the virtual panel ended at once (its message above says why)");
    }

    std::string intro = "vorkel-try: " + o.file + " with " + std::to_string(p.ports.size()) +
                        " panel" + (p.ports.size() == 1 ? "" : "s") + ", in " + root + "\n";
    if (!o.extra_datarefs.empty())
        intro += "vorkel-try: start values and rules from " + o.extra_datarefs + "\n";
    for (const std::string& n : p.notes) intro += "vorkel-try: " + n + "\n";
    // The panel draws its screen only when both ends are a terminal: with
    // the output going elsewhere it waits for a script typed in.
    if (o.script.empty() && isatty(0) && !isatty(1))
        intro +=
            "vorkel-try: no terminal for the screen: type script lines (press 1, release 1, "
            "refresh, ...) and end them with Ctrl-D, or give --script FILE\n";
    send_lines(side[1], intro, o.all_lines);

    // The extra file is the host's to read, so that its messages name its lines.
    std::vector<std::string> host_args = {host, "--root", root, "--datarefs",
                                          root + "/datarefs.txt"};
    if (!o.extra_datarefs.empty())
        host_args.insert(host_args.end(), {"--datarefs", absolute(o.extra_datarefs)});
    host_args.push_back(root + "/Resources/plugins/vorkel/64/lin.xpl");
    const pid_t host_pid =
        start(host_args, to_host[0], host_out[1], host_out[1], {side[1], to_host[1], host_out[0]});
    close(to_host[0]);
    close(host_out[1]);
    side_relay relay;
    relay.from = host_out[0];
    // The plane-loaded message makes the plug-in read the file for the
    // aircraft and find its datarefs, as when a flight starts.
    // An aircraft's file is the aircraft's, read after the common file.
    send(to_host[1], watched.place.aircraft.empty() ? "plane-loaded\n"
                                                    : "plane-loaded " + watched.place.aircraft + "\n");

    // While the panel runs, the host's lines are passed on and each save of
    // the user's file is copied in. Our end of the side stays open for the
    // notes until the host ends, so that the panel then sees the side end.
    int status, host_status = -1;
    for (;;) {
        if (relay.from >= 0)
            relay.pump(side[1], o.all_lines, 200);
        else
            poll(nullptr, 0, 200);
        if ((status = wait_for(panel_pid, 0)) >= 0) break;
        if (side[1] >= 0 && relay.from < 0 && (host_status = wait_for(host_pid, 0)) >= 0) {
            close(side[1]);
            side[1] = -1;
        }
        file_stamp now;
        if (side[1] < 0 || !stamp_of(o.file, now) || now == watched.copied) continue;
        watched.copied = now;
        send_lines(side[1], take_saved_file(o, p, root, watched, to_host[1]), o.all_lines);
    }
    if (relay.from >= 0) close(relay.from);
    panel_to_stop = -1;  // reaped: a later stop must not reach a process reusing its number
    if (side[1] >= 0) close(side[1]);
    if (host_status < 0)
        host_status = stop_host(host_pid, to_host[1]);
    else
        close(to_host[1]);
    // The host ending badly (a crash, a file it refused) fails the run even
    // when the panel saw all it expected.
    if (host_status != 0) {
        fprintf(stderr, "vorkel-try: vorkel-host ended with status %d\n", host_status);
        if (status == 0) status = 1;
    }
    return status;
}


// `word` as a shell reads it back: quoted when it holds more than plain
// path characters.
std::string shell_word(const std::string& word)
{
    if (!word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                "0123456789._-/+=:,@") == std::string::npos)
        return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A stop asked of a run without panels: Ctrl-C, or a signal.
volatile sig_atomic_t apart_stop = 0;

void on_apart_stop(int)
{
    apart_stop = 1;
}

// Runs the host alone in the laid-out folder `root`, for a cockpit whose
// boards each have a panel in a terminal of its own: its lines (as the
// screen would show them) go to ROOT/host.log, which each panel follows, and
// it reads its commands from the named pipe ROOT/to-host, which each panel's
// menu key and the user can write. It prints the panels' commands and runs
// until a stop or the host's end; 0 unless the host ended badly.
int run_apart(const options& o, const plan& p, const std::string& root, const std::string& panel,
              const std::string& host, watched_file& watched)
{
    const std::string log = root + "/host.log", input = root + "/to-host";
    if (mkfifo(input.c_str(), 0600) != 0)
        return fail("cannot make the named pipe " + input + ": " + strerror(errno));
    // Opened for reading and writing, the pipe never ends for the host when
    // a panel that wrote to it quits, and opening it never waits.
    const int to_host = open(input.c_str(), O_RDWR | O_CLOEXEC);
    const int side = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    int host_out[2] = {-1, -1};
    if (to_host < 0 || side < 0 || pipe2(host_out, O_CLOEXEC) != 0) {
        const std::string why = strerror(errno);
        if (to_host >= 0) close(to_host);
        if (side >= 0) close(side);
        return fail("cannot open " + input + " and " + log + ": " + why);
    }

    std::string intro = "vorkel-try: " + o.file + " with " + std::to_string(p.ports.size()) +
                        " board" + (p.ports.size() == 1 ? "" : "s") + " apart, in " + root + "\n";
    if (!o.extra_datarefs.empty())
        intro += "vorkel-try: start values and rules from " + o.extra_datarefs + "\n";
    for (const std::string& n : p.notes) intro += "vorkel-try: " + n + "\n";
    send_lines(side, intro, o.all_lines);

    std::string told = "vorkel-try: " + o.file + ": the simulator runs in " + root +
                       "; its lines go to " + log + ", its commands come from " + input +
                       " (echo 'plane-loaded' >" + input + ")\n" +
                       "vorkel-try: run each board's panel in a terminal of its own:\n";
    for (int slot : p.ports) {
        const std::string base = panel_path(root, slot);
        std::vector<std::string> args = {absolute(panel), "--title", "vorkel-try port_" + std::to_string(slot),
                                         "--link", base, "--labels", base + ".labels",
                                         "--keymap", o.keymap.empty() ? base + ".keys" : absolute(o.keymap)};
        if (o.caps.find_first_not_of('0') != std::string::npos)
            args.insert(args.end(), {"--caps", o.caps});
        args.insert(args.end(), {"--side", log, "--sim-input", input});
        std::string line = " ";
        for (const std::string& a : args) line += " " + shell_word(a);
        told += line + "\n";
    }
    told += "vorkel-try: Ctrl-C ends the simulator; quit the panels first (q)\n";
    fputs(told.c_str(), stdout);
    fflush(stdout);

    struct sigaction stop = {};
    stop.sa_handler = on_apart_stop;
    sigemptyset(&stop.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> host_args = {host, "--root", root, "--datarefs",
                                          root + "/datarefs.txt"};
    if (!o.extra_datarefs.empty())
        host_args.insert(host_args.end(), {"--datarefs", absolute(o.extra_datarefs)});
    host_args.push_back(root + "/Resources/plugins/vorkel/64/lin.xpl");
    const pid_t host_pid = start(host_args, to_host, host_out[1], host_out[1], {});
    close(host_out[1]);
    side_relay relay;
    relay.from = host_out[0];
    send(to_host, watched.place.aircraft.empty() ? "plane-loaded\n"
                                                 : "plane-loaded " + watched.place.aircraft + "\n");

    int host_status = -1;
    while (!apart_stop) {
        if (relay.from >= 0)
            relay.pump(side, o.all_lines, 200);
        else
            poll(nullptr, 0, 200);
        if (relay.from < 0 && (host_status = wait_for(host_pid, 0)) >= 0) break;
        file_stamp now;
        if (!stamp_of(o.file, now) || now == watched.copied) continue;
        watched.copied = now;
        send_lines(side, take_saved_file(o, p, root, watched, to_host), o.all_lines);
    }
    if (host_status < 0) host_status = stop_host(host_pid, to_host);
    else close(to_host);
    if (relay.from >= 0) {
        relay.pump(side, o.all_lines, 0);
        if (relay.from >= 0) close(relay.from);
    }
    close(side);
    if (host_status != 0) {
        fprintf(stderr, "vorkel-try: vorkel-host ended with status %d\n", host_status);
        return 1;
    }
    return 0;
}
}  // namespace

int main(int argc, char** argv)
{
    options o;
    const int done = read_options(argc, argv, o);
    if (done >= 0) return done;

    // The tools and the plug-in: installed side by side (bin/ and
    // Resources/plugins/ of one prefix), or in the build tree.
    const std::string here = self_folder();
    const std::string host =
        first_file({here + "/vorkel-host", here + "/../vorkel-host/vorkel-host"});
    const std::string panel =
        first_file({here + "/vorkel-panel", here + "/../vorkel-panel/vorkel-panel"});
    if (o.plugin.empty())
        o.plugin = first_file(
            {here + "/../Resources/plugins/vorkel/64/lin.xpl", here + "/../../vorkel/64/lin.xpl"});
    if (host.empty() || panel.empty())
        return fail("vorkel-host and vorkel-panel are not beside " + here);
    if (o.plugin.empty() || !is_file(o.plugin))
        return fail("no plug-in binary found (give one with --plugin)");

    // The file as the plug-in reads it.
    file_stamp first_read;
    stamp_of(o.file, first_read);
    gathered g, gc;
    std::string why;
    placement place;
    place.common = find_common(o);
    if (!read_file(o.file, place.common, g, gc, why))
        return fail("cannot read " + o.file + ": " + why);
    if (!o.common.empty() && !place.common.path.empty() && !place.common.read)
        return fail("cannot read the common file " + o.common + ": " + place.common.problem);
    if (place.common.read) place.aircraft = aircraft_folder_for(o.file);
    plan p;
    plan_from_tables(p, g);
    const std::string common_line = common_note(place.common, g);
    if (!common_line.empty()) p.notes.insert(p.notes.begin(), common_line);
    if (p.ports.empty() && place.common.path.empty() && !place.common.read)
        return fail(o.file +
                    " names no port in [serial]: an aircraft's file takes its ports from the "
                    "common file, Resources/plugins/vorkel.ini, and no X-Plane folder holds it: "
                    "run it where it lies in the X-Plane folder, or give --common FILE or "
                    "--xplane DIR");
    if (p.ports.empty() && !place.common.read)
        return fail(o.file + " names no port in [serial], and the common file " +
                    place.common.path + " that would name them cannot be read (" +
                    place.common.problem + "): there is no panel to show");
    if (p.ports.empty())
        return fail(o.file + " and the common file " + place.common.path +
                    " name no port in [serial]: there is no panel to show");
    std::vector<placement> others;
    if (!o.others.empty() && !add_aircraft(o, place, p, others, why)) return fail(why);
    xplane_lists xp;
    offered_names offered;
    std::string error;
    if (!read_xplane(o.xplane, xp, p, error)) return fail(error);
    const std::string table =
        "# made by vorkel-try from " + o.file + "\n" + host_lines(p, xp, offered, p.notes);

    // The throw-away X-Plane folder. Its path goes into [serial], so it must
    // be short: a port name holds 79 characters.
    char pattern[] = "/tmp/vorkel-try-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return fail(std::string("cannot make a folder in /tmp: ") + strerror(errno));
    const std::string root = pattern;
    const std::string plugins = root + "/Resources/plugins";
    std::error_code ec;
    std::filesystem::create_directories(plugins + "/vorkel/64", ec);
    bool laid_out =
        !ec && symlink(absolute(o.plugin).c_str(), (plugins + "/vorkel/64/lin.xpl").c_str()) == 0 &&
        copy_in(o.file, root, place, g, why) && write_text(root + "/datarefs.txt", table);
    for (std::size_t i = 0; i < others.size(); ++i) {
        gathered gk;
        laid_out = laid_out && copy_in(o.others[i], root, others[i], gk, why);
    }
    for (int slot : p.ports) {
        const std::string base = panel_path(root, slot);
        laid_out = laid_out &&
                   write_text(base + ".keys",
                              p.keymaps[slot] + "m menu Re-register all\nr refresh\nq quit\n") &&
                   write_text(base + ".labels", p.labels[slot]);
    }

    watched_file watched{xp, offered, first_read, place};
    const int status = !laid_out ? fail("cannot lay out " + root + (why.empty() ? "" : ": " + why))
                       : o.apart ? run_apart(o, p, root, panel, host, watched)
                                 : run_session(o, p, root, panel, host, watched);
    if (o.keep) {
        fprintf(stderr, "vorkel-try: the X-Plane folder is kept: %s\n", root.c_str());
    } else {
        std::filesystem::remove_all(root, ec);
        if (ec)
            fprintf(stderr, "vorkel-try: could not remove %s: %s\n", root.c_str(),
                    ec.message().c_str());
    }
    return status;
}
