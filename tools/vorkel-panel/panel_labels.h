// Names for a panel's display modules and lamps, so that the screen says what
// each one shows. A labels file has one line per module or lamp:
//
//   display 1 heading (IND2)
//   lamp 0 gear down (LED1)
//
// A module or lamp named twice gets both names, joined by ", ". Blank lines
// and lines starting with "#" are skipped.
#pragma once

#include <istream>
#include <string>

#include "panel_frames.h"

namespace panel {

struct panel_labels {
    std::string display[DISPLAY_MODULES];  // by module address
    std::string lamp[LAMP_COUNT];          // by lamp position
    bool any = false;
};

// False with "line N: ..." in `error` at the first line it cannot read;
// `labels` is then left alone.
bool read_labels(std::istream& in, panel_labels& labels, std::string& error);

}  // namespace panel
