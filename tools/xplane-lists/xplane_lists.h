// X-Plane's own lists of datarefs and commands (Resources/plugins/DataRefs.txt
// and Commands.txt), as vorkel-check and vorkel-try read them.
#pragma once

#include <map>
#include <set>
#include <string>

// What X-Plane's own lists say: its DataRefs.txt and Commands.txt.
struct dataref_info {
    std::string type;  // as the list writes it: "int", "float[16]", "byte[40]" ...
    std::string base;  // the type without its size: "int", "float", "double", "byte" ...
    int size;          // elements of an array dataref; 0 for a single value
    bool writable;
    std::string units;  // the list's units column: "enum", "boolean", "feet" ...; may be empty
};
struct xplane_lists {
    bool have_datarefs = false;
    bool have_commands = false;
    std::map<std::string, dataref_info> datarefs;
    std::set<std::string> commands;
    // Names an aircraft's or another plug-in's own lists add: known to
    // exist, of a kind and type those lists need not tell.
    bool have_added = false;
    std::set<std::string> added;
    // The datarefs of those lists given in DataRefs.txt's layout, with the
    // type, size and writability each line tells.
    std::map<std::string, dataref_info> added_datarefs;
};

// Reads a DataRefs.txt or a Commands.txt into `lists`. 1 when read; 0 with
// `error` set when the file cannot be read or is not in the list's format.
int read_datarefs(const char* path, xplane_lists* lists, std::string* error);
int read_commands(const char* path, xplane_lists* lists, std::string* error);

// Adds the names of an add-on's list to `lists->added`: the first word of
// each line, so that a plain list (one name a line), a Commands.txt and a
// DataRefs.txt (whose first line, a format number, is no name) all read.
// Blank lines and lines starting with "#" or ";" are skipped. In a list laid
// out as DataRefs.txt (a first line that is a format number), each line of a
// name, a type and "y" or "n" also gives that dataref's type in
// `lists->added_datarefs`. 1 when read; 0 with `error` set when the file
// cannot be read.
int read_names(const char* path, xplane_lists* lists, std::string* error);
