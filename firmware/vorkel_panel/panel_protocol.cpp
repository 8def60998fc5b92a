#include "panel_protocol.h"

#include <string.h>

namespace {

// Reader states; a payload state's number of bytes is its frame's size.
enum : uint8_t { OUTSIDE, HEAD1, HEAD2, HEAD3, OTHER_FRAME, PAYLOAD, CLOSE };

constexpr uint8_t KIND_DISPLAY = 1, KIND_LAMPS = 2;

// Head letters after "{": "7SG" for a display frame, "LED" for lamps.
const char DISPLAY_HEAD[] = "7SG";
const char LAMPS_HEAD[] = "LED";

}  // namespace

frame_result frame_reader::feed(uint8_t byte)
{
    const bool in_frame = state == PAYLOAD || state == CLOSE;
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
        if (memcmp(scratch, DISPLAY_HEAD, 3) == 0) {
            kind = KIND_DISPLAY;
        } else if (memcmp(scratch, LAMPS_HEAD, 3) == 0) {
            kind = KIND_LAMPS;
        } else {
            state = OTHER_FRAME;  // not ours to read: answered by nothing
            return FRAME_NONE;
        }
        state = PAYLOAD;
        return FRAME_NONE;
    }
    case PAYLOAD: {
        const uint8_t size = kind == KIND_DISPLAY ? DISPLAY_CHARS : LAMP_COUNT;
        if (byte < 0x20 || byte > 0x7E || byte == '}') break;  // cut short or garbled
        scratch[fill++] = static_cast<char>(byte);
        if (fill == size) state = CLOSE;
        return FRAME_NONE;
    }
    case CLOSE: {
        if (byte != '}') break;  // too long
        state = OUTSIDE;
        char* shown = kind == KIND_DISPLAY ? display : lamps;
        changed = memcmp(shown, scratch, fill) != 0 ? 1 : 0;
        memcpy(shown, scratch, fill);
        if (kind == KIND_DISPLAY) {
            ++displays_shown;
            return FRAME_DISPLAY;
        }
        ++lamps_shown;
        return FRAME_LAMPS;
    }
    default:  // outside a frame, or in one of another kind
        if (byte == '}') state = OUTSIDE;
        return FRAME_NONE;
    }
    state = OUTSIDE;
    ++dropped;
    return FRAME_DROPPED;
}

void key_frame(char* out, uint8_t kind, uint8_t key)
{
    static const char HEX[] = "0123456789ABCDEF";
    out[0] = '{';
    out[1] = HEX[kind & 0xF];
    out[2] = HEX[key >> 4];
    out[3] = HEX[key & 0xF];
    out[4] = '}';
}
