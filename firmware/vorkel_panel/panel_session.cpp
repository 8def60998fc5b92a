/*
 * Tracks a line session to decide what the board sends; `update` must open the session before
 * `positions_due` can answer true.
 */
#include "panel_session.h"

bool line_session::update(bool listens)
{
    const bool starts = listens && !up;
    up = listens ? 1 : 0;
    if (starts) {
        told = 0;
        ++sessions;
    }
    return starts;
}

bool line_session::positions_due(frame_result got)
{
    if (!up) return false;
    const bool first = !told && (got == FRAME_DISPLAY || got == FRAME_LAMPS);
    if (!first && got != FRAME_SYNC) return false;
    // A switch request also counts as telling, so the next whole frame asks for nothing.
    told = 1;
    return true;
}

uint8_t switch_report(uint8_t* pressed_told, bool toggle, int8_t change, bool line_up)
{
    if (change == 0 || !line_up) return 0;
    if (change > 0) {
        *pressed_told = 1;
        return KEY_PRESS;
    }
    const bool told = *pressed_told != 0;
    *pressed_told = 0;
    return toggle || told ? KEY_RELEASE : 0;
}
