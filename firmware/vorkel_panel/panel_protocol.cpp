/*
 * Decodes the plug-in's frames with a state machine fed one byte at a time, and encodes the
 * board's replies. A frame passes from its head letters through the payload and, for one kind, the
 * points digits to the closing brace; the fields that others read change only when that brace
 * arrives. Head letters and payload share `scratch`, and `fill` counts payload characters and then
 * points digits, so it must be zero when either stage begins. The encoders write fixed-size frames
 * with no terminating zero.
 */
#include "panel_protocol.h"

#include <string.h>

namespace {

// Reader states; a payload state's number of bytes is its frame's size.
enum : uint8_t { OUTSIDE, HEAD1, HEAD2, HEAD3, OTHER_FRAME, PAYLOAD, POINTS, CLOSE };

enum : uint8_t { KIND_DISPLAY = 1, KIND_POINTS, KIND_LAMPS, KIND_SYNC };

// Head letters after "{": "7SG" a display frame, "7SP" one with points,
// "LED" lamps, "SYN" the switch request.
struct head {
    char letters[4];
    uint8_t kind;
};
const head HEADS[] = {
    {"7SG", KIND_DISPLAY}, {"7SP", KIND_POINTS}, {"LED", KIND_LAMPS}, {"SYN", KIND_SYNC}};

const char HEX[] = "0123456789ABCDEF";

// The value of a hex digit, either case; 0xFF for any other byte.
uint8_t hex_value(uint8_t c)
{
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return 0xFF;
}

}  // namespace

frame_result frame_reader::feed(uint8_t byte)
{
    // Only a frame whose head was recognised counts as dropped; one still in its head, or of
    // another kind, is abandoned silently.
    const bool in_frame = state == PAYLOAD || state == POINTS || state == CLOSE;
    if (byte == '{') {
        state = HEAD1;
        fill = 0;
        if (!in_frame) return FRAME_NONE;
        ++dropped;
        return FRAME_DROPPED;
    }
    switch (state) {
    case HEAD1:
    case HEAD2:
    case HEAD3: {
        if (byte == '}') {
            state = OUTSIDE;
            return FRAME_NONE;
        }
        const uint8_t at = static_cast<uint8_t>(state - HEAD1);
        scratch[at] = static_cast<char>(byte);
        if (state != HEAD3) {
            ++state;
            return FRAME_NONE;
        }
        state = OTHER_FRAME;  // not ours to read: answered by nothing
        for (const head& h : HEADS)
            if (memcmp(scratch, h.letters, 3) == 0) {
                kind = h.kind;
                state = kind == KIND_SYNC ? CLOSE : PAYLOAD;
            }
        return FRAME_NONE;
    }
    case PAYLOAD: {
        const uint8_t size = kind == KIND_LAMPS ? LAMP_COUNT : DISPLAY_CHARS;
        if (byte < 0x20 || byte > 0x7E || byte == '}') break;  // cut short or garbled
        scratch[fill++] = static_cast<char>(byte);
        if (fill == size) {
            // Clearing `fill` lets the points digits count from zero after the 128 characters.
            state = kind == KIND_POINTS ? POINTS : CLOSE;
            fill = 0;
        }
        return FRAME_NONE;
    }
    case POINTS: {
        const uint8_t digit = hex_value(byte);
        if (digit == 0xFF) break;  // cut short or garbled
        uint8_t& points_of = scratch_points[fill / 2];
        // The high digit comes first and overwrites the whole byte, so nothing from an earlier
        // frame survives: "A5" gives 0xA0, then 0xA5.
        points_of = fill % 2 == 0 ? static_cast<uint8_t>(digit << 4)
                                  : static_cast<uint8_t>(points_of | digit);
        if (++fill == 2 * DISPLAY_MODULES) state = CLOSE;
        return FRAME_NONE;
    }
    case CLOSE: {
        if (byte != '}') break;  // too long
        state = OUTSIDE;
        if (kind == KIND_SYNC) return FRAME_SYNC;
        if (kind == KIND_LAMPS) {
            // The comparison must come before the copy, which would make both sides equal. The
            // counter below rises even when nothing changed.
            changed = memcmp(lamps, scratch, LAMP_COUNT) != 0 ? 1 : 0;
            memcpy(lamps, scratch, LAMP_COUNT);
            ++lamps_shown;
            return FRAME_LAMPS;
        }
        // A display frame without points shows none.
        if (kind == KIND_DISPLAY) memset(scratch_points, 0, sizeof scratch_points);
        changed = memcmp(display, scratch, DISPLAY_CHARS) != 0 ||
                          memcmp(points, scratch_points, sizeof points) != 0
                      ? 1
                      : 0;
        memcpy(display, scratch, DISPLAY_CHARS);
        memcpy(points, scratch_points, sizeof points);
        ++displays_shown;
        return FRAME_DISPLAY;
    }
    default:  // outside a frame, or in one of another kind
        if (byte == '}') state = OUTSIDE;
        return FRAME_NONE;
    }
    // Reached only by a break above. Later bytes are ignored until the next "{".
    state = OUTSIDE;
    ++dropped;
    return FRAME_DROPPED;
}

void key_frame(char* out, uint8_t kind, uint8_t key)
{
    // Kind 0x8 with key 0x2A gives "{82A}".
    out[0] = '{';
    out[1] = HEX[kind & 0xF];
    out[2] = HEX[key >> 4];
    out[3] = HEX[key & 0xF];
    out[4] = '}';
}

void analog_frame(char* out, uint8_t input, uint16_t value)
{
    // Three hex digits hold no more, and a larger value would index past the end of HEX below.
    // Input 3 with value 0x1234 gives "{A03FFF}".
    if (value > 0xFFF) value = 0xFFF;
    out[0] = '{';
    out[1] = 'A';
    out[2] = HEX[input >> 4];
    out[3] = HEX[input & 0xF];
    out[4] = HEX[value >> 8];
    out[5] = HEX[(value >> 4) & 0xF];
    out[6] = HEX[value & 0xF];
    out[7] = '}';
}

void capability_frame(char* out, uint8_t capabilities)
{
    // Four bytes leave out the literal's terminating zero; capabilities 0x03 give "{CAP03}".
    memcpy(out, "{CAP", 4);
    out[4] = HEX[capabilities >> 4];
    out[5] = HEX[capabilities & 0xF];
    out[6] = '}';
}
