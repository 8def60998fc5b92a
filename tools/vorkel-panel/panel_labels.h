// Names for a panel's display modules and lamps, so that the screen says what
// each one shows. A labels file has one line per module or lamp:
//
//   display 1 heading (IND2)
//   lamp 0 gear down (LED1)
//   display 1:5-7 [IND3] IAS
//
// The third form names the digits one entry shows, positions 5 to 7 of
// module 1 (0 is a module's leftmost; a range may run on into the modules of
// lower addresses, as the plug-in lays them out), so that a script can ask
// for that entry alone ("expect display [IND3] 250"); the module's label is
// the text after the entry's name, or the name when none follows. A module
// or lamp named twice gets both names, joined by ", ". Blank lines and lines
// starting with "#" are skipped.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "panel_frames.h"

namespace panel {

// Digits of the display payload: `length` characters from `start`, counted
// from the payload's first (module 15's leftmost).
struct display_place {
    int start = 0;
    int length = 0;
};

struct display_entry {
    std::string name;  // "[IND3]"
    display_place place;
};

struct panel_labels {
    std::string display[DISPLAY_MODULES];  // by module address
    std::string lamp[LAMP_COUNT];          // by lamp position
    std::vector<display_entry> entries;
    bool any = false;
    bool from_file = false;  // read from a file, which names all there is to show
};

// Reads "A" (a whole module 0-15) or "A:P-Q" (its positions P to Q) into
// `address` and `place`; false for anything else or a range past the payload.
bool read_display_place(const std::string& word, int& address, display_place& place);

// The entry called `name`, or nullptr.
const display_entry* find_entry(const panel_labels& labels, const std::string& name);

// False with "line N: ..." in `error` at the first line it cannot read;
// `labels` is then left alone.
bool read_labels(std::istream& in, panel_labels& labels, std::string& error);

}  // namespace panel
