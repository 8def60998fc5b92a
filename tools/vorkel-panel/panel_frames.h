// The panel's side of the wire: frames from the plug-in decoded, key frames
// and the refresh request encoded, and decoded frames written as one text line.
// A real panel's own key frames decode too, so that a panel on a serial
// device shows which [KeyN] each of its controls sends.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace panel {

// The layout below is written here again on purpose, from the wire protocol
// and not from the plug-in's own constants: the panel is an independent
// reading of the frames, as a board's firmware is, so that the end-to-end
// runs of the plug-in against it catch a layout the plug-in gets wrong.
constexpr int DISPLAY_MODULES = 16;   // addresses 0-15
constexpr int DISPLAY_POSITIONS = 8;  // characters per module, 0 leftmost
constexpr int LAMP_COUNT = 64;
constexpr std::size_t DISPLAY_FRAME_SIZE = 133;  // "{7SG", 128 characters, "}"
constexpr std::size_t LAMP_FRAME_SIZE = 69;      // "{LED", 64 characters, "}"
// "{7SP", the display payload, two upper-case hex digits of points per
// module in the payload's order, "}"; only to a board that asked for points.
constexpr std::size_t POINTS_FRAME_SIZE = 165;
constexpr char REFRESH_REQUEST = '!';
constexpr char SWITCH_REQUEST[] = "{SYN}";  // to a board that resends its switches
constexpr unsigned CAPABILITY_POINTS = 0x01;
constexpr unsigned CAPABILITY_RESEND = 0x02;

// Step events come in two kinds; the panel sends kind 1 for a turn up and
// kind 2 for a turn down.
enum key_kind { KIND_STEP_UP = 1, KIND_STEP_DOWN = 2, KIND_RELEASE = 4, KIND_PRESS = 8 };

enum class frame_kind { display, lamps, key, refresh, switch_request, bad };

struct frame {
    frame_kind kind = frame_kind::bad;
    // display: the 128 payload characters, module 15 first; lamps: the 64
    // payload characters; key: the three hex digits; refresh: "!", a panel's
    // refresh request; switch_request: "{SYN}"; bad: the bytes that were
    // dropped.
    std::string payload;
    // display: each module's points, module 15 first, bit 7 the point after
    // its leftmost digit; all clear in a frame without points.
    std::array<unsigned char, DISPLAY_MODULES> points{};
    bool with_points = false;  // display: it came as a frame with points
};

// Splits the received byte stream into frames. A frame runs from "{" to the
// next "}"; the payload of a sound frame never holds a brace, so a "{" before
// the closing brace means the frame before it was cut short. Whatever is not
// a complete display, lamp or key frame, nor a "!" between frames, comes out
// as a bad frame, and the decoder picks up again at the next "{".
class frame_decoder {
public:
    void feed(const char* data, std::size_t count, std::vector<frame>& out);

private:
    std::string pending_;
};

// The eight characters of display module `address` (0-15) in a display frame.
std::string display_module_text(const frame& display, int address);

// Whether the point after position `position` (0 leftmost) of module
// `address` is lit.
bool point_lit(const frame& display, int address, int position);

// The same eight characters with a "." after each one whose point is lit:
// " 12.50   " for 1250 with the point of position 2. A point takes no digit
// place of its own, as on the display itself.
std::string display_module_shown(const frame& display, int address);

// Lamp `position` (0-63) of a lamp frame: '0' off, '1' on, ' ' unbound, or
// whatever other character the frame carried there.
char lamp_state(const frame& lamps, int position);

// The event kind (0-15) and key number (0-255) of a key frame.
int key_frame_kind(const frame& key);
int key_frame_number(const frame& key);

// "press", "release", "step up" or "step down"; null for any other kind.
const char* key_kind_name(int kind);

// What a key frame does, for a person: "press, [Key18]", "step up, [Key20]".
std::string describe_key(const frame& key);

// One line of text, without a newline: "display 15=[   12500] ... 0=[  042   ]"
// (lit points written after their digits: "0=[ 12.50   ]"),
// "lamps on=3,5 off=0", "key {812}: press, [Key18]", "refresh request !",
// "switch request {SYN}" or "bad 7 bytes: ...".
std::string format_frame(const frame& f);

// Text from a file or a feed made fit for the screen: control characters
// and DEL become "?", so nothing in it steers the terminal.
std::string screen_safe(std::string text);

// The capability frame saying the board understands `mask`: "{CAP03}".
std::string capability_frame(unsigned mask);

// The key frame of `kind` (0-15) and key number `key` (0-255): "{" the kind
// as one hex digit, the key number as two, "}". Empty when out of range.
std::string key_frame(int kind, int key);
// The highest value an analog frame carries: 12 bits.
constexpr int ANALOG_VALUE_MAX = 4095;

// The analog frame "{Annvvv}" for input 0-255 at value 0-4095; empty otherwise.
std::string analog_frame(int input, int value);

}  // namespace panel
