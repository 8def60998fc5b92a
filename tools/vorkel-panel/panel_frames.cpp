/*
 * Turns the byte stream from a panel link into typed frames, and builds the short frames a panel
 * sends. Bytes enter through the decoder's feed, which buffers them, cuts out runs from "{" to "}"
 * and hands each run to classify; bytes that fit no frame come out as bad frames instead of
 * vanishing. The accessors then read a decoded frame by module address, position or lamp, and
 * format_frame combines them into one log line. The decoder's pending buffer is the only state
 * kept between calls, so each byte stream needs a decoder of its own.
 */
#include "panel_frames.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace panel {

namespace {

// The three heads are each HEAD_SIZE characters long, and every payload offset below counts on
// that.
const char DISPLAY_HEAD[] = "{7SG";
const char POINTS_HEAD[] = "{7SP";
const char LAMP_HEAD[] = "{LED";
constexpr std::size_t HEAD_SIZE = 4;
constexpr std::size_t KEY_FRAME_SIZE = 5;  // "{", three hex digits, "}"

// Leaves the points clear and with_points false; classify_points sets them afterwards.
frame make_frame(frame_kind kind, std::string payload)
{
    frame f;
    f.kind = kind;
    f.payload = std::move(payload);
    return f;
}

// A run from "{" to "}" inclusive: a display frame, a lamp frame or neither.
// Two upper-case hex digits, as the frame with points writes them; -1 else.
int hex_byte(char high, char low)
{
    const char digits[] = "0123456789ABCDEF";
    // strchr also finds the terminating zero, so without this guard a NUL byte would count as a
    // digit of value 16.
    const char* h = high == '\0' ? nullptr : std::strchr(digits, high);
    const char* l = low == '\0' ? nullptr : std::strchr(digits, low);
    if (h == nullptr || l == nullptr) return -1;
    return static_cast<int>((h - digits) * 16 + (l - digits));
}

// "{7SP", the payload and the points, or a bad frame when a point digit is
// not one.
frame classify_points(const std::string& run)
{
    constexpr std::size_t payload = DISPLAY_FRAME_SIZE - HEAD_SIZE - 1;
    frame f = make_frame(frame_kind::display, run.substr(HEAD_SIZE, payload));
    f.with_points = true;
    for (std::size_t m = 0; m < DISPLAY_MODULES; ++m) {
        // The digit pairs start right after the payload: module 15's at 4 + 128 = 132, module 0's
        // at 162, and the closing brace is at 164.
        const std::size_t at = HEAD_SIZE + payload + 2 * m;
        int mask = hex_byte(run[at], run[at + 1]);
        // One wrong digit, lower case included, turns the whole run into a bad frame, so no
        // half-filled points get out.
        if (mask < 0) return make_frame(frame_kind::bad, run);
        f.points[m] = static_cast<unsigned char>(mask);
    }
    return f;
}

// Expects what feed passes: a run that starts with "{", ends with "}" and has no brace between.
// Each form is tested by its exact length as well as its head, so a display frame one character
// short ends up bad rather than shifted.
frame classify(const std::string& run)
{
    if (run.size() == POINTS_FRAME_SIZE && run.compare(0, HEAD_SIZE, POINTS_HEAD) == 0)
        return classify_points(run);
    if (run == SWITCH_REQUEST) return make_frame(frame_kind::switch_request, run);
    if (run.size() == DISPLAY_FRAME_SIZE && run.compare(0, HEAD_SIZE, DISPLAY_HEAD) == 0)
        return make_frame(frame_kind::display,
                          run.substr(HEAD_SIZE, DISPLAY_FRAME_SIZE - HEAD_SIZE - 1));
    if (run.size() == LAMP_FRAME_SIZE && run.compare(0, HEAD_SIZE, LAMP_HEAD) == 0)
        return make_frame(frame_kind::lamps,
                          run.substr(HEAD_SIZE, LAMP_FRAME_SIZE - HEAD_SIZE - 1));
    // Checked by form only: any three hex digits pass, in either case, even with a kind that
    // key_kind_name does not know.
    if (run.size() == KEY_FRAME_SIZE && std::isxdigit(static_cast<unsigned char>(run[1])) &&
        std::isxdigit(static_cast<unsigned char>(run[2])) &&
        std::isxdigit(static_cast<unsigned char>(run[3])))
        return make_frame(frame_kind::key, run.substr(1, 3));
    return make_frame(frame_kind::bad, run);
}

// Escapes the quote and the backslash too, so the quoted text in a "bad" line has one reading: a
// newline becomes \x0A, a backslash \x5C. Going through unsigned char keeps a byte such as 0xFF at
// two hex digits, which esc has room for.
std::string printable(const std::string& bytes)
{
    std::string text;
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            text += static_cast<char>(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            text += esc;
        }
    }
    return text;
}

}  // namespace

// Appends to out and never clears it. The chunks may split a frame anywhere: an unfinished run
// stays in pending_ for the next call, and one chunk may yield many frames.
void frame_decoder::feed(const char* data, std::size_t count, std::vector<frame>& out)
{
    pending_.append(data, count);
    for (;;) {
        std::size_t start = pending_.find('{');
        if (start != 0) {
            // Bytes outside any frame are reported at once rather than held back.
            std::size_t junk = start == std::string::npos ? pending_.size() : start;
            // A panel asks for a refresh with a "!" of its own between frames.
            std::size_t from = 0;
            // With "ab!c{" pending, this gives bad "ab", a refresh, and then bad "c" from the
            // check after the loop, so the order of arrival is kept.
            for (std::size_t i = 0; i < junk; ++i) {
                if (pending_[i] != REFRESH_REQUEST) continue;
                if (i > from)
                    out.push_back(make_frame(frame_kind::bad, pending_.substr(from, i - from)));
                out.push_back(make_frame(frame_kind::refresh, std::string(1, REFRESH_REQUEST)));
                from = i + 1;
            }
            if (junk > from)
                out.push_back(make_frame(frame_kind::bad, pending_.substr(from, junk - from)));
            pending_.erase(0, junk);
            if (pending_.empty()) return;
        }
        // pending_ now starts with "{", so the search for the next brace begins after it.
        std::size_t brace = pending_.find_first_of("{}", 1);
        if (brace == std::string::npos) {
            // No end in sight: wait for more, unless the run is already longer
            // than any frame can be.
            if (pending_.size() >= POINTS_FRAME_SIZE) {
                out.push_back(make_frame(frame_kind::bad, pending_));
                pending_.clear();
            }
            return;
        }
        // A new "{" cuts off the run before it: "{7SG12{812}" gives bad "{7SG12" and then, on the
        // next pass, key 812.
        if (pending_[brace] == '{') {
            out.push_back(make_frame(frame_kind::bad, pending_.substr(0, brace)));
            pending_.erase(0, brace);
            continue;
        }
        out.push_back(classify(pending_.substr(0, brace + 1)));
        pending_.erase(0, brace + 1);
    }
}

std::string display_module_text(const frame& display, int address)
{
    if (display.kind != frame_kind::display || address < 0 || address >= DISPLAY_MODULES)
        return std::string();
    // Module 15 comes first, so address 15 starts at 0, address 1 at 112 and address 0 at 120.
    // This relies on the 128-character payload that classify guarantees; a hand-built shorter one
    // can make substr throw.
    return display.payload.substr(
        static_cast<std::size_t>(DISPLAY_MODULES - 1 - address) * DISPLAY_POSITIONS,
        DISPLAY_POSITIONS);
}

bool point_lit(const frame& display, int address, int position)
{
    if (display.kind != frame_kind::display || address < 0 || address >= DISPLAY_MODULES ||
        position < 0 || position >= DISPLAY_POSITIONS)
        return false;
    const unsigned mask = display.points[static_cast<std::size_t>(DISPLAY_MODULES - 1 - address)];
    // Position 0 is bit 7 and position 7 is bit 0; a mask of 0x20 lights the point after position
    // 2.
    return (mask & (0x80u >> position)) != 0;
}

// The result has 8 to 16 characters, so an index into it is no display position. For a frame of
// another kind the digits are empty and so is the result.
std::string display_module_shown(const frame& display, int address)
{
    const std::string digits = display_module_text(display, address);
    std::string shown;
    for (std::size_t p = 0; p < digits.size(); ++p) {
        shown += digits[p];
        if (point_lit(display, address, static_cast<int>(p))) shown += '.';
    }
    return shown;
}

char lamp_state(const frame& lamps, int position)
{
    // A blank thus means either an unbound lamp or a wrong frame kind or position; a caller that
    // needs to tell them apart must check first.
    if (lamps.kind != frame_kind::lamps || position < 0 || position >= LAMP_COUNT) return ' ';
    return lamps.payload[static_cast<std::size_t>(position)];
}

int key_frame_kind(const frame& key)
{
    // For payload "812" the first digit gives kind 8 and the other two give 0x12 = 18. The 0
    // returned for other frames is also a value a real key frame can carry, so check the frame's
    // kind first.
    return key.kind == frame_kind::key
               ? static_cast<int>(std::strtol(key.payload.substr(0, 1).c_str(), nullptr, 16))
               : 0;
}

int key_frame_number(const frame& key)
{
    return key.kind == frame_kind::key
               ? static_cast<int>(std::strtol(key.payload.substr(1, 2).c_str(), nullptr, 16))
               : 0;
}

const char* key_kind_name(int kind)
{
    switch (kind) {
    case KIND_PRESS:
        return "press";
    case KIND_RELEASE:
        return "release";
    case KIND_STEP_UP:
        return "step up";
    case KIND_STEP_DOWN:
        return "step down";
    }
    return nullptr;
}

std::string describe_key(const frame& key)
{
    // Kinds are compared as whole values, not as bits, so kind 3 is reported by number and not as
    // two steps.
    int kind = key_frame_kind(key);
    const char* name = key_kind_name(kind);
    std::string what =
        name != nullptr ? name : "kind " + std::to_string(kind) + " (ignored by the plug-in)";
    return what + ", [Key" + std::to_string(key_frame_number(key)) + "]";
}

std::string format_frame(const frame& f)
{
    std::string line;
    switch (f.kind) {
    case frame_kind::display:
        line = "display";
        for (int address = DISPLAY_MODULES - 1; address >= 0; --address)
            line += " " + std::to_string(address) + "=[" +
                    printable(display_module_shown(f, address)) + "]";
        break;
    case frame_kind::lamps: {
        std::string on, off, other;
        for (int p = 0; p < LAMP_COUNT; ++p) {
            char state = lamp_state(f, p);
            // Unbound lamps are left out of the line; a character other than '0', '1' or a blank
            // is listed with its position, as in "5:X".
            std::string* list = state == '1'   ? &on
                                : state == '0' ? &off
                                : state == ' ' ? nullptr
                                               : &other;
            if (list == nullptr) continue;
            if (!list->empty()) *list += ",";
            *list += std::to_string(p);
            if (list == &other) *list += ":" + printable(std::string(1, state));
        }
        line = "lamps on=" + (on.empty() ? std::string("none") : on) +
               " off=" + (off.empty() ? std::string("none") : off);
        if (!other.empty()) line += " other=" + other;
        break;
    }
    case frame_kind::key:
        line = "key {" + printable(f.payload) + "}: " + describe_key(f);
        break;
    case frame_kind::refresh:
        line = "refresh request !";
        break;
    case frame_kind::switch_request:
        line = "switch request {SYN}";
        break;
    case frame_kind::bad:
        line =
            "bad " + std::to_string(f.payload.size()) + " bytes: \"" + printable(f.payload) + "\"";
        break;
    }
    return line;
}

std::string screen_safe(std::string text)
{
    // Replaces byte for byte, so the length stays the same; bytes from 0x80 up pass unchanged,
    // which keeps UTF-8 text whole.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}

std::string analog_frame(int input, int value)
{
    // The limits keep the digit counts fixed at two and three: input 3 at 409 gives "{A03199}".
    // The decoder above has no kind for this frame and would report it as bad.
    if (input < 0 || input > 255 || value < 0 || value > ANALOG_VALUE_MAX) return std::string();
    char text[12];
    std::snprintf(text, sizeof text, "{A%02X%03X}", static_cast<unsigned>(input),
                  static_cast<unsigned>(value));
    return text;
}

std::string capability_frame(unsigned mask)
{
    char text[16];
    // Two digits are a minimum, so a mask above 0xFF makes the frame longer; text still holds all
    // eight digits of a 32-bit mask.
    std::snprintf(text, sizeof text, "{CAP%02X}", mask);
    return text;
}

std::string key_frame(int kind, int key)
{
    // Beyond these limits the hex fields would widen and the frame would lose its five-character
    // form. Kind 8 with key 18 gives "{812}", which classify reads back as the same key.
    if (kind < 0 || kind > 15 || key < 0 || key > 255) return std::string();
    char text[8];
    std::snprintf(text, sizeof text, "{%X%02X}", static_cast<unsigned>(kind),
                  static_cast<unsigned>(key));
    return text;
}

}  // namespace panel
