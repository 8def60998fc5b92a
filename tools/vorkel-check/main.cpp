// vorkel-check [options] FILE_OR_FOLDER, or vorkel-check --ports
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "vorkel_version.h"

namespace {

// Goes to stdout with status 0 for --help, and to stderr with status 2 when there is neither a
// file nor --ports. main matches the options by hand, so a new option has to be added both there
// and here.
const char usage[] =
    "usage: vorkel-check [--json | -q] [--xplane DIR | --datarefs FILE --commands FILE]\n"
    "                    [--names FILE]... [--common FILE] [--ports] [--no-network]\n"
    "                    FILE_OR_FOLDER\n"
    "       vorkel-check [--json] --ports\n"
    "\n"
    "Reads a vorkel.ini (or FOLDER/vorkel.ini) as the plug-in does and explains it.\n"
    "\n"
    "  --json             one JSON document instead of the text report\n"
    "  -q, --warnings     only the warnings, each with its line\n"
    "  --xplane DIR       check dataref and command names against the lists of the\n"
    "                     X-Plane installed in DIR (DIR/Resources/plugins/DataRefs.txt\n"
    "                     and Commands.txt)\n"
    "  --datarefs FILE    check dataref names against this DataRefs.txt\n"
    "  --commands FILE    check command names against this Commands.txt\n"
    "  --names FILE       names an aircraft or plug-in adds, one a line (or its own\n"
    "                     DataRefs.txt): they are known to exist; may be given again\n"
    "  --common FILE      read FILE_OR_FOLDER as an aircraft's file after this common\n"
    "                     file, as the plug-in reads it after Resources/plugins/vorkel.ini\n"
    "                     (without it: the common file of the X-Plane folder the file\n"
    "                     lies in, else that of --xplane DIR)\n"
    "  --ports            list this computer's serial devices, each with the line of\n"
    "                     ser2net's configuration that serves it over the network;\n"
    "                     with a file, also check that each port it names is there and\n"
    "                     that you may open it\n"
    "  --no-network       do not look up the hosts of network ports (rfc2217://,\n"
    "                     tcp://): only check how they are written\n"
    "  -h, --help         this text\n"
    "  --version          the version of vorkel-check\n"
    "\n"
    "Exit status: 0 nothing to warn about, 1 warnings or errors, 2 the file or a list\n"
    "cannot be read, or the command line is wrong.\n";

// A null `argument` drops the blank before it as well as the text. The returned 2 is the exit
// status, so main can return the call directly.
int command_line_error(const char* text, const char* argument)
{
    fprintf(stderr, "vorkel-check: %s%s%s\n(vorkel-check --help tells the options)\n", text,
            argument != nullptr ? " " : "", argument != nullptr ? argument : "");
    return 2;
}

// A list that cannot be read: the command line was right, so no pointer to --help.
int list_error(const std::string& text)
{
    fprintf(stderr, "vorkel-check: %s\n", text.c_str());
    return 2;
}

}  // namespace

// The arguments are parsed in full before the options are checked against one another. Then the
// name lists are loaded, the devices are listed if asked for, and only then is the file checked
// and reported in one of three forms. A list that cannot be read therefore ends the run before
// anything is reported, even when only --ports was asked for.
int main(int argc, char** argv)
{
    bool json = false, ports = false, quiet = false, network = true;
    const char* path = nullptr;
    std::string xplane, datarefs, commands, common;
    std::vector<std::string> names;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool takes_value = strcmp(a, "--xplane") == 0 || strcmp(a, "--datarefs") == 0 ||
                                 strcmp(a, "--commands") == 0 || strcmp(a, "--names") == 0 ||
                                 strcmp(a, "--common") == 0;
        if (!options_end && takes_value) {
            // The next argument is taken as the value whatever it looks like, so "--names --json"
            // reads a file called "--json". Only the end of the command line counts as a missing
            // value.
            if (i + 1 >= argc) return command_line_error("a value is missing after", a);
            // The letter after the two dashes picks the target: n, x or d, and c for what is left.
            // --common shares its c with --commands, so it has to be compared in full before the
            // last branch. Only --names collects its values; for the others the last one given
            // wins.
            if (a[2] == 'n')
                names.push_back(argv[++i]);
            else if (strcmp(a, "--common") == 0)
                common = argv[++i];
            else
                (a[2] == 'x' ? xplane : a[2] == 'd' ? datarefs : commands) = argv[++i];
        } else if (!options_end && strcmp(a, "--json") == 0) {
            json = true;
        } else if (!options_end && (strcmp(a, "--warnings") == 0 || strcmp(a, "-q") == 0)) {
            quiet = true;
        } else if (!options_end && strcmp(a, "--ports") == 0) {
            ports = true;
        } else if (!options_end && strcmp(a, "--no-network") == 0) {
            network = false;
        } else if (!options_end && (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0)) {
            // Acts as soon as it is reached: later arguments are not looked at, but a mistake
            // before it is still reported first.
            fputs(usage, stdout);
            return 0;
        } else if (!options_end && strcmp(a, "--version") == 0) {
            printf("vorkel-check %s\n", VORKEL_VERSION);
            return 0;
        } else if (!options_end && strcmp(a, "--") == 0) {
            // From here on each argument is a file name, so a file whose name starts with a dash
            // can be given.
            options_end = true;
        } else if (!options_end && a[0] == '-' && a[1] != '\0') {
            // A lone "-" does not get here, because its second character is the terminator; it is
            // taken as the file name.
            return command_line_error("unknown option", a);
        } else if (path == nullptr) {
            path = a;
        } else {
            return command_line_error("more than one file given:", a);
        }
    }
    if (path == nullptr && !ports) {
        fputs(usage, stderr);
        return 2;
    }
    if (json && quiet)
        return command_line_error("--json and --warnings ask for two reports: give one", nullptr);
    if (!xplane.empty() && (!datarefs.empty() || !commands.empty()))
        return command_line_error("--xplane names both lists: give it or --datarefs and --commands",
                                  nullptr);
    // Has to follow the conflict check above, which could not tell these derived paths from ones
    // the user gave. Both files then have to be readable, or the run ends with status 2.
    if (!xplane.empty()) {
        datarefs = xplane + "/Resources/plugins/DataRefs.txt";
        commands = xplane + "/Resources/plugins/Commands.txt";
    }

    static xplane_lists lists;
    std::string error;
    if (!datarefs.empty() && !read_datarefs(datarefs.c_str(), &lists, &error))
        return list_error(error);
    if (!commands.empty() && !read_commands(commands.c_str(), &lists, &error))
        return list_error(error);
    // Added after X-Plane's own lists, into the same object; the first file that fails ends the
    // run.
    for (const std::string& list : names)
        if (!read_names(list.c_str(), &lists, &error)) return list_error(error);

    std::vector<serial_device> devices;
    bool listed = false;
    if (ports) {
        // A failure here is not fatal: it is told on stderr, and a file given as well is still
        // checked, without devices.
        listed = list_serial_devices(&devices, &error) == 1;
        if (!listed) fprintf(stderr, "vorkel-check: %s\n", error.c_str());
    }
    if (path == nullptr) {
        // After a failed listing this still prints, with `devices` left empty, so stdout holds a
        // whole JSON document while the status is 2.
        if (json) {
            printf("{\n  \"ports\": ");
            print_ports_json(devices, stdout);
            printf("\n}\n");
        } else
            print_ports(devices, stdout);
        return listed ? 0 : 2;
    }

    check_options options;
    // Null means that no list was read at all, which differs from a list that was read and held
    // nothing: read_commands sets have_commands for an empty file too.
    options.lists =
        lists.have_datarefs || lists.have_commands || lists.have_added ? &lists : nullptr;
    options.ports = ports;
    options.network = network;
    // Also null when the listing failed; options.ports stays true then, which tells that case from
    // --ports not being given.
    options.devices = ports && listed ? &devices : nullptr;
    options.common = common;
    options.xplane = xplane;
    static check_result result;
    check_file(path, options, &result);
    // Only a common file named by the user ends the run when it cannot be read. The test comes
    // before any report, so stdout stays empty in that case.
    if (result.common.how == "given" && !result.common.read)
        return list_error("cannot read the common file " + common + ": " + result.common.problem);
    if (json) {
        print_json(result, options.devices, stdout);
    } else if (quiet) {
        print_warnings(result, stdout);
    } else {
        // Skipped after a failed listing, whose message is already on stderr.
        if (ports && listed) print_ports(devices, stdout);
        print_text(result, stdout);
    }
    // `listed` plays no part here, unlike in the run without a file.
    return check_status(result);
}
