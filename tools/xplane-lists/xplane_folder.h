// Where a vorkel.ini stands: inside an X-Plane folder, as an aircraft's file
// or as the common file, or alone. The tools read an aircraft's file after
// the common file, as the plug-in does.
#pragma once

#include <string>

struct file_place {
    // The X-Plane folder the file lies in (the nearest folder above it with
    // a Resources/plugins folder); empty when none is.
    std::string xplane;
    // That folder's common file, Resources/plugins/vorkel.ini, whether or
    // not it is there; empty when no X-Plane folder was found.
    std::string common;
    // The file is that common file itself.
    bool is_common = false;
};

// The place of the vorkel.ini at `file`.
file_place place_of(const std::string& file);

// Whether `a` and `b` name one file (through links too); false when either
// is not there.
bool same_file(const std::string& a, const std::string& b);
