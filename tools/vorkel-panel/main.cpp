// vorkel-panel: a virtual panel for the plug-in's serial protocol.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "panel_keymap.h"
#include "panel_link.h"
#include "panel_run.h"

namespace {

const char USAGE[] =
    "usage: vorkel-panel [--device PATH | --link PATH] [--keymap FILE] [--script FILE|-]\n"
    "\n"
    "A virtual panel. Without --device it makes a pseudo-terminal and prints its\n"
    "path, the name to put into [serial] of vorkel.ini.\n"
    "  --device PATH   talk over an existing serial device instead\n"
    "  --link PATH     also make a symbolic link PATH to the pseudo-terminal\n"
    "  --keymap FILE   the keyboard keys of the live screen (see the README)\n"
    "  --script FILE   run a script (\"-\": standard input) instead of the live\n"
    "                  screen and print every frame received as a line of text;\n"
    "                  without a terminal on standard input, the script is read\n"
    "                  from there\n"
    "Script lines (key numbers decimal, as in [KeyN]): press N, release N,\n"
    "step N [up|down], refresh, wait MS, timeout MS, expect display A TEXT,\n"
    "expect lamp P on|off|unbound.\n";

int usage_error(const char* message)
{
    std::fprintf(stderr, "vorkel-panel: %s\n%s", message, USAGE);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string device, alias, keymap_file, script;
    bool have_script = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (i + 1 >= argc) return usage_error(("unknown option or missing value: " + arg).c_str());
        std::string value = argv[++i];
        if (arg == "--device") device = value;
        else if (arg == "--link") alias = value;
        else if (arg == "--keymap") keymap_file = value;
        else if (arg == "--script") script = value, have_script = true;
        else return usage_error(("unknown option: " + arg).c_str());
    }
    if (!device.empty() && !alias.empty()) return usage_error("--link goes with the pseudo-terminal, not --device");
    if (!have_script && !isatty(0)) script = "-", have_script = true;

    std::vector<panel::key_binding> map = panel::default_key_map();
    std::string error;
    if (!keymap_file.empty()) {
        std::ifstream in(keymap_file);
        if (!in) {
            std::fprintf(stderr, "vorkel-panel: cannot read the key map %s\n", keymap_file.c_str());
            return 2;
        }
        if (!panel::read_key_map(in, map, error)) {
            std::fprintf(stderr, "vorkel-panel: key map %s, %s\n", keymap_file.c_str(), error.c_str());
            return 2;
        }
    }

    int script_fd = 0;
    if (have_script && script != "-") {
        script_fd = open(script.c_str(), O_RDONLY);
        if (script_fd < 0) {
            std::fprintf(stderr, "vorkel-panel: cannot read the script %s: %s\n", script.c_str(), std::strerror(errno));
            return 2;
        }
    }

    panel::link line;
    bool opened = device.empty() ? panel::link_open_pty(line, alias, error) : panel::link_open_device(line, device, error);
    if (!opened) {
        std::fprintf(stderr, "vorkel-panel: %s\n", error.c_str());
        return 1;
    }
    panel::catch_stop_signals();

    int result;
    if (have_script) {
        std::printf("device %s\n", line.device.c_str());
        std::fflush(stdout);
        result = panel::run_script(line, script_fd);
    } else {
        result = panel::run_screen(line, map);
    }
    panel::link_close(line);
    if (script_fd > 0) close(script_fd);
    return result;
}
