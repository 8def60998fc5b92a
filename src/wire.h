// The layout of the frames the plug-in sends to a panel. Written once here;
// the panel decoder in tools/vorkel-panel reads frames on its own, as an
// independent check of this layout.
#pragma once

#include <cstdint>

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

// The display frame with points, for a board that asked for it: the display
// payload, then each module's points as two upper-case hex digits, in the
// payload's order (address 15 first), then "}".
constexpr char POINTS_DISPLAY_HEAD[] = FIXED_POINTS_DISPLAY_HEAD;
static_assert(sizeof POINTS_DISPLAY_HEAD == FRAME_HEAD_SIZE + 1, "a head is 4 bytes");
constexpr int POINTS_DIGITS = 2 * DISPLAY_MODULES;
constexpr int POINTS_DISPLAY_FRAME_SIZE =
    FRAME_HEAD_SIZE + DISPLAY_PAYLOAD + POINTS_DIGITS + 1;  // 165
constexpr char SWITCH_REQUEST[] = FIXED_SWITCH_REQUEST;
constexpr int SWITCH_REQUEST_SIZE = sizeof SWITCH_REQUEST - 1;  // 5

// The capability frame a board sends: "{CAP", 1 to 8 hex digits of these
// bits, "}". Bits the plug-in does not know are ignored.
constexpr char CAPABILITY_HEAD[] = FIXED_CAPABILITY_HEAD;
constexpr int CAPABILITY_HEAD_SIZE = sizeof CAPABILITY_HEAD - 1;
constexpr int CAPABILITY_DIGITS_MAX = 8;
enum : uint32_t {
    CAP_POINTS = 0x01,  // takes "{7SP" frames in place of "{7SG"
    CAP_RESEND = 0x02,  // answers "{SYN}" with every toggle switch's position
};

// The two kinds of frame, as bits where a set of kinds is meant.
enum { FRAME_DISPLAY = 1, FRAME_LAMPS = 2 };

// What one port's frames carry. `points` holds each display module's decimal
// points, in the display payload's order (points[g] belongs to group g, the
// module with address 15 - g): bit 7 (0x80) lights the point after position
// 0, the leftmost digit, down to bit 0 for position 7. A point belongs to
// the digit it follows (the MAX7219's DP segment of that digit). Only boards
// that asked for points (CAP_POINTS) are sent them.
struct port_payload {
    char display[DISPLAY_PAYLOAD];
    uint8_t points[DISPLAY_MODULES];
    char lamps[LAMPS];
};

// The payload group (8 characters) of display module `address`.
constexpr int module_group(int address)
{
    return DISPLAY_MODULES - 1 - address;
}
