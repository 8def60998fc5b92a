// What the board tells the host over one session of the line. A session
// starts when the host listens: at start on a board behind a USB-serial
// chip, when the host raises DTR (or RTS) on a board with USB of its own;
// it ends when the host lets both fall. Plain C++ with no library, so that
// it builds for the board and for the host's unit tests.
#pragma once

#include <stdint.h>

#include "panel_protocol.h"

struct line_session {
    uint8_t up;        // the host listens
    uint8_t told;      // the switches' positions were sent in this session
    uint8_t sessions;  // sessions started, wrapping (for tools)

    // Each pass, with whether the host listens now: true when a session
    // starts, and the board is to send its capabilities and "!".
    bool update(bool listens);
    // After each byte read: true when the switches' positions are to be
    // sent now: after the first whole frame of a session, and on every
    // switch request.
    bool positions_due(frame_result got);
};

// The key frame kind to send for a switch whose debounced state changed
// (`change` +1 closed or on, -1 open or off), or 0 for none. Nothing is sent
// while no session is up. A button's release is sent only when its press
// was, in this session, so a button held across a reconnect sends no lone
// release; `pressed_told` keeps that, and is cleared when a session starts.
uint8_t switch_report(uint8_t* pressed_told, bool toggle, int8_t change, bool line_up);
