// vorkel-panel: a virtual panel for the plug-in's serial protocol.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "panel_keymap.h"
#include "panel_labels.h"
#include "panel_link.h"
#include "panel_run.h"
#include "vorkel_version.h"

namespace {

// Parses the command line into one option record per panel, with separate defaults for all panels,
// and turns these into panel units with key map, labels and capabilities. It opens the script,
// side and simulator files first and then each panel's line, as a pseudo-terminal or a device.
// Control then passes to the script runner or the live screen, which share the units and the side
// feed. Bad arguments and files that cannot be opened or read end with status 2 before a line is
// opened; a line that fails gives 1.
const char USAGE[] =
    "usage: vorkel-panel [PANEL...] [--keymap FILE] [--labels FILE] [--caps HEX]\n"
    "                    [--side FILE] [--sim-input FILE] [--title TEXT]\n"
    "                    [--script FILE|-]\n"
    "       vorkel-panel --help | --version\n"
    "\n"
    "A virtual panel. Without a PANEL option it makes a pseudo-terminal and prints\n"
    "its path, the name to put into [serial] of vorkel.ini. Each PANEL option adds\n"
    "a panel (Tab moves the keyboard to the next one):\n"
    "  --link PATH     a pseudo-terminal with a symbolic link PATH to it\n"
    "  --device PATH   an existing serial device, such as a real panel: its key\n"
    "                  frames show which [KeyN] each control sends\n"
    "--keymap, --labels and --caps after a PANEL option are that panel's, before\n"
    "any they are every panel's:\n"
    "  --keymap FILE   the keyboard keys of the live screen (see vorkel-panel in\n"
    "                  README.txt, in the plug-in's folder vorkel/)\n"
    "  --labels FILE   names of displays and lamps: display A TEXT, lamp P TEXT\n"
    "  --caps HEX      what the panel understands, as a board says it: the frame\n"
    "                  {CAPhh} and \"!\" each time the plug-in opens the port (01\n"
    "                  decimal points, 02 the switch request, 03 both)\n"
    "  --sim-input FILE  write the simulator side's commands to FILE: the menu\n"
    "                  key's \"menu\" and a script's sim lines\n"
    "  --side FILE     show the lines read from FILE beside the panels (what the\n"
    "                  plug-in does in the simulator), a file followed as it\n"
    "                  grows, a pipe until it ends; F2 shows them in place of\n"
    "                  the panels, and back, and a screen too short for all says\n"
    "                  on its last row what it does not show\n"
    "  --title TEXT    the screen's title line\n"
    "  --script FILE   run a script (\"-\": standard input) instead of the live\n"
    "                  screen and print every frame received as a line of text;\n"
    "                  without a terminal on standard input and output, the\n"
    "                  script is read from standard input\n"
    "Script lines (key numbers decimal, as in [KeyN]): press N, release N,\n"
    "step N [up|down], analog N VALUE (input N, as in [AnalogN], at 0-4095),\n"
    "refresh, wait MS, timeout MS, expect display A|A:P-Q|[NAME] TEXT, expect\n"
    "lamp P on|off|unbound, expect sim TEXT (a line after the last action),\n"
    "expect sim-seen TEXT (any line since the start), sim TEXT, panel NAME.\n";

// Returns the exit status instead of exiting, so that main can report and leave in one statement.
int usage_error(const std::string& message)
{
    std::fprintf(stderr, "vorkel-panel: %s (see --help)\n", message.c_str());
    return 2;
}

// An empty string means the option was not given, and main then falls back to the value for every
// panel.
struct panel_option {
    std::string link, device;  // one of them, or neither for a bare pseudo-terminal
    std::string keymap, labels;
    std::string caps;
};

// One to eight hex digits, as the capability frame carries them.
bool read_caps(const std::string& text, unsigned& mask)
{
    // The digit test also refuses what stoul would take, such as a sign, leading blanks or the x
    // of "0x3". With 1 to 8 digits left, the value fits 32 bits and stoul has nothing to throw on:
    // "03" gives 3, "ffffffff" the largest mask.
    if (text.empty() || text.size() > 8 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    mask = static_cast<unsigned>(std::stoul(text, nullptr, 16));
    return true;
}

// Reads `file` with `read` into `into`; says why not on standard error,
// naming the file as `what` ("key map", "labels").
template <typename T>
bool load_file(const std::string& file, const char* what,
               bool (*read)(std::istream&, T&, std::string&), T& into)
{
    // T is deduced from both the reader and the target, so a reader cannot be paired with the
    // wrong kind of object. A file that does not open is reported here; one that opens but does
    // not parse is reported with the reader's own words.
    std::ifstream in(file);
    std::string error;
    if (!in) {
        std::fprintf(stderr, "vorkel-panel: cannot read the %s %s\n", what, file.c_str());
        return false;
    }
    if (!read(in, into, error)) {
        std::fprintf(stderr, "vorkel-panel: %s %s, %s\n", what, file.c_str(), error.c_str());
        return false;
    }
    return true;
}

bool load_keymap(const std::string& file, std::vector<panel::key_binding>& map)
{
    return load_file(file, "key map", panel::read_key_map, map);
}

bool load_labels(const std::string& file, panel::panel_labels& labels)
{
    return load_file(file, "labels", panel::read_labels, labels);
}

// "/tmp/left" gives "left", a path without a slash comes back whole, and one that ends in a slash
// gives an empty string.
std::string base_name(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<panel_option> options;
    std::string keymap_all, labels_all, caps_all, side_file, sim_input, script, title;
    bool have_script = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("vorkel-panel %s\n", VORKEL_VERSION);
            return 0;
        }
        // Names are checked before the value is looked for, so an unknown word at the end is
        // called unknown and not short of a value. The last else below relies on this check: only
        // --script can reach it, so a new option needs a place in both.
        if (arg != "--device" && arg != "--link" && arg != "--keymap" && arg != "--labels" && arg != "--caps" &&
            arg != "--side" && arg != "--sim-input" && arg != "--title" && arg != "--script")
            return usage_error("unknown option: " + arg);
        if (i + 1 >= argc) return usage_error(arg + " needs a value");
        // The next argument is taken whatever it looks like: "--title --help" sets the title to
        // "--help".
        std::string value = argv[++i];
        if (arg == "--device" || arg == "--link") {
            // From here on, options.back() is the panel that --keymap, --labels and --caps apply
            // to. With "--caps 01 --link a --caps 03 --link b", caps_all is 01, a has its own 03,
            // and b has none and so gets 01.
            options.push_back(panel_option());
            (arg == "--device" ? options.back().device : options.back().link) = value;
        } else if (arg == "--keymap") {
            (options.empty() ? keymap_all : options.back().keymap) = value;
        } else if (arg == "--labels") {
            (options.empty() ? labels_all : options.back().labels) = value;
        } else if (arg == "--caps") {
            // Decoded only to check it now; the text is what is kept, so that empty can still mean
            // not given.
            unsigned mask;
            if (!read_caps(value, mask))
                return usage_error("--caps takes 1 to 8 hex digits, not " + value);
            (options.empty() ? caps_all : options.back().caps) = value;
        } else if (arg == "--side") {
            side_file = value;
        } else if (arg == "--sim-input") {
            sim_input = value;
        } else if (arg == "--title") {
            title = value;
        } else {
            script = value, have_script = true;
        }
    }
    if (options.empty()) options.push_back(panel_option());
    // The live screen needs a terminal both ways: with output into a pipe
    // (make demo | tee) it would fill the pipe with screen codes.
    if (!have_script && !(isatty(0) && isatty(1))) script = "-", have_script = true;

    // The file for every panel is read into the defaults before they are copied into the units, so
    // this must stay ahead of the loop below.
    std::vector<panel::key_binding> default_map = panel::default_key_map();
    panel::panel_labels default_labels;
    if (!keymap_all.empty() && !load_keymap(keymap_all, default_map)) return 2;
    if (!labels_all.empty() && !load_labels(labels_all, default_labels)) return 2;

    // Units and options run in step: the same index is the same panel in both, here and when the
    // lines are opened.
    std::vector<panel::panel_unit> units(options.size());
    for (std::size_t i = 0; i < options.size(); ++i) {
        units[i].map = default_map;
        units[i].map_from_file = !keymap_all.empty() || !options[i].keymap.empty();
        units[i].labels = default_labels;
        // The panel's own file is read into its copy, so other panels keep their bindings.
        if (!options[i].keymap.empty() && !load_keymap(options[i].keymap, units[i].map)) return 2;
        if (!options[i].labels.empty() && !load_labels(options[i].labels, units[i].labels))
            return 2;
        // A panel's own mask replaces the general one; the two are not combined.
        const std::string& caps = options[i].caps.empty() ? caps_all : options[i].caps;
        // The result can be ignored, since the text passed the same check during parsing. Without
        // --caps the unit keeps its initial capabilities.
        if (!caps.empty()) read_caps(caps, units[i].capabilities);
    }

    // Descriptor 0 is standard input, which is what "-" means, so only a named file is opened.
    int script_fd = 0;
    if (have_script && script != "-") {
        script_fd = open(script.c_str(), O_RDONLY);
        if (script_fd < 0) {
            std::fprintf(stderr, "vorkel-panel: cannot read the script %s: %s\n", script.c_str(),
                         std::strerror(errno));
            return 2;
        }
    }
    panel::side_feed side;
    if (!side_file.empty()) {
        // With O_NONBLOCK, opening a named pipe returns at once instead of waiting for a writer.
        side.fd = open(side_file.c_str(), O_RDONLY | O_NONBLOCK);
        if (side.fd < 0) {
            std::fprintf(stderr, "vorkel-panel: cannot read %s: %s\n", side_file.c_str(),
                         std::strerror(errno));
            return 2;
        }
        // A file is followed as it grows; a pipe ends when its writers have gone.
        struct stat st;
        side.follow = fstat(side.fd, &st) == 0 && S_ISREG(st.st_mode);
    }

    if (!sim_input.empty()) {
        // Without O_CREAT the file or pipe must already exist, and opening a named pipe waits here
        // until some process has it open for reading.
        side.to_sim = open(sim_input.c_str(), O_WRONLY | O_CLOEXEC);
        if (side.to_sim < 0) {
            std::fprintf(stderr, "vorkel-panel: cannot write %s: %s\n", sim_input.c_str(),
                         std::strerror(errno));
            return 2;
        }
        // A simulator side that has gone is told by the write, not a signal.
        signal(SIGPIPE, SIG_IGN);
    }

    int result = 0;
    // Counts the lines that need closing, not the panels that are ready: after a failed open it
    // stays at that panel's index.
    std::size_t opened = 0;
    for (; opened < units.size(); ++opened) {
        const panel_option& o = options[opened];
        panel::panel_unit& unit = units[opened];
        std::string error;
        bool ok = o.device.empty() ? panel::link_open_pty(unit.line, o.link, error)
                                   : panel::link_open_device(unit.line, o.device, error);
        if (!ok) {
            std::fprintf(stderr, "vorkel-panel: %s\n", error.c_str());
            result = 1;
            break;
        }
        // A device is up once open; a pseudo-terminal when the plug-in opens it.
        std::string greeting;
        if (!o.device.empty() && !panel::greet(unit, greeting)) {
            std::fprintf(stderr, "vorkel-panel: cannot send to %s\n", o.device.c_str());
            result = 1;
            // This line did open, though the greeting failed, so it is counted here; break skips
            // the loop's own increment and the line would otherwise stay open.
            ++opened;
            break;
        }
        unit.name = !o.device.empty() ? o.device
                    : !o.link.empty() ? base_name(o.link)
                                      : std::string("panel");
    }
    if (result == 0) {
        panel::catch_stop_signals();
        if (have_script) {
            for (const panel::panel_unit& unit : units) {
                // The name goes in front only when there are several panels to tell apart, as in
                // "left: device ..." for a link /tmp/left.
                if (units.size() > 1) std::printf("%s: ", unit.name.c_str());
                std::printf("device %s\n", unit.line.device.c_str());
            }
            // Into a pipe, standard output is buffered; without the flush, a program waiting for
            // the device path might not see it before the script runs.
            std::fflush(stdout);
            result = panel::run_script(units, side, script_fd);
        } else {
            result = panel::run_screen(units, side, title);
        }
    }
    for (std::size_t i = 0; i < opened; ++i) panel::link_close(units[i].line);
    // Greater than 0, not at least 0 as below, so that standard input is left open.
    if (script_fd > 0) close(script_fd);
    if (side.fd >= 0) close(side.fd);
    if (side.to_sim >= 0) close(side.to_sim);
    return result;
}
