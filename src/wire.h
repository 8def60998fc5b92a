// The layout of the frames the plug-in sends to a panel. Written once here;
// the panel decoder in tools/vorkel-panel reads frames on its own, as an
// independent check of this layout.
#pragma once

#include "fixed_texts.h"

constexpr int DISPLAY_MODULES = 16;  // display addresses 0-15
constexpr int MODULE_DIGITS = 8;
constexpr int DISPLAY_PAYLOAD = DISPLAY_MODULES * MODULE_DIGITS;
constexpr int LAMPS = 64;
constexpr int MAX_DISPLAY_LEN = 9;

// A frame is its head, its payload and "}". In the display payload the
// module with address 15 comes first, address 0 last, 8 characters each.
constexpr int FRAME_HEAD_SIZE = 4;
constexpr char DISPLAY_HEAD[] = FIXED_DISPLAY_HEAD;
constexpr char LAMP_HEAD[] = FIXED_LAMP_HEAD;
static_assert(sizeof DISPLAY_HEAD == FRAME_HEAD_SIZE + 1 && sizeof LAMP_HEAD == FRAME_HEAD_SIZE + 1,
              "a head is 4 bytes");
constexpr char FRAME_END = '}';
constexpr int DISPLAY_FRAME_SIZE = FRAME_HEAD_SIZE + DISPLAY_PAYLOAD + 1;  // 133
constexpr int LAMP_FRAME_SIZE = FRAME_HEAD_SIZE + LAMPS + 1;               // 69

// The two kinds of frame, as bits where a set of kinds is meant.
enum { FRAME_DISPLAY = 1, FRAME_LAMPS = 2 };

// The payload group (8 characters) of display module `address`.
constexpr int module_group(int address)
{
    return DISPLAY_MODULES - 1 - address;
}
