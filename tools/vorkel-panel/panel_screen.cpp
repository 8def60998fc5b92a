// The live screen: the display modules, the lamps and the key map, redrawn as
// frames come, with the keyboard turned into key frames.
#include <curses.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "panel_run.h"

namespace panel {

namespace {

enum colour { DIGITS = 1, LAMP_ON = 2, TITLE = 3 };

struct screen_state {
    panel_state panel;
    std::set<int> held;  // key numbers pressed and not yet released
    std::string sent;    // the latest key frames sent, newest last
    std::string note;
};

const char* action_name(key_action action)
{
    switch (action) {
    case key_action::tap: return "tap";
    case key_action::up: return "up";
    case key_action::down: return "down";
    case key_action::refresh: return "refresh";
    case key_action::quit: return "quit";
    }
    return "";
}

void put(int row, int col, const std::string& text, attr_t attr = A_NORMAL)
{
    if (row >= LINES || col >= COLS) return;
    attron(attr);
    mvaddnstr(row, col, text.c_str(), COLS - col);
    attroff(attr);
}

void draw(const screen_state& s, const link& l, const std::vector<key_binding>& map)
{
    erase();
    int row = 0;
    std::string where = "device " + l.device;
    if (!l.alias.empty()) where += " (also " + l.alias + ")";
    put(row++, 0, "vorkel-panel   " + where + "   - the name for [serial] in vorkel.ini", A_BOLD | COLOR_PAIR(TITLE));
    std::string counts = "frames received: display " + std::to_string(s.panel.display_count) + ", lamps " +
                         std::to_string(s.panel.lamp_count) + ", bad " + std::to_string(s.panel.bad_count);
    if (!s.note.empty()) counts += "   " + s.note;
    put(row++, 0, counts);
    ++row;

    put(row++, 0, "Displays: module address [positions 0-7]", A_BOLD);
    for (int address = DISPLAY_MODULES - 1; address >= 0; --address) {
        int slot = DISPLAY_MODULES - 1 - address;
        int r = row + slot / 4, c = (slot % 4) * 15;
        std::string text = s.panel.display_count > 0 ? display_module_text(s.panel.display, address)
                                                     : std::string(DISPLAY_POSITIONS, ' ');
        for (char& ch : text)
            if (ch < 0x20 || ch > 0x7E) ch = '?';
        char head[8];
        std::snprintf(head, sizeof head, "%3d [", address);
        put(r, c, head);
        put(r, c + 5, text, A_BOLD | COLOR_PAIR(DIGITS));
        put(r, c + 13, "]");
    }
    row += 5;

    put(row++, 0, "Lamps: first position [8 lamps]   * on   . off   blank unbound", A_BOLD);
    for (int group = 0; group < LAMP_COUNT / 8; ++group) {
        int r = row + group / 4, c = (group % 4) * 15;
        char head[8];
        std::snprintf(head, sizeof head, "%3d [", group * 8);
        put(r, c, head);
        for (int i = 0; i < 8; ++i) {
            char state = s.panel.lamp_count > 0 ? lamp_state(s.panel.lamps, group * 8 + i) : ' ';
            const char* shown = state == '1' ? "*" : state == '0' ? "." : state == ' ' ? " " : "?";
            put(r, c + 5 + i, shown, state == '1' ? A_BOLD | COLOR_PAIR(LAMP_ON) : A_NORMAL);
        }
        put(r, c + 13, "]");
    }
    row += 3;

    put(row++, 0, "Keys (key numbers decimal, as in [KeyN]; Shift+letter holds a key until hit again)", A_BOLD);
    int columns = std::max(1, COLS / 26);
    for (std::size_t i = 0; i < map.size(); ++i) {
        const key_binding& b = map[i];
        std::string text = b.ch == ' ' ? std::string("space") : std::string(1, b.ch);
        text += " " + std::string(action_name(b.action));
        if (b.action == key_action::tap || b.action == key_action::up || b.action == key_action::down)
            text += " Key" + std::to_string(b.key);
        if (!b.label.empty()) text += " " + b.label;
        if (text.size() > 25) text.resize(25);
        put(row + static_cast<int>(i) / columns, static_cast<int>(i) % columns * 26, text);
    }
    row += (static_cast<int>(map.size()) + columns - 1) / columns + 1;

    std::string held = "held:";
    for (int key : s.held) held += " Key" + std::to_string(key);
    put(row++, 0, held);
    put(row++, 0, "sent: " + s.sent);
    refresh();
}

void send(link& l, screen_state& s, const std::string& bytes)
{
    if (!link_write(l, bytes)) {
        s.note = "could not send " + bytes;
        return;
    }
    s.sent += bytes;
    if (s.sent.size() > 60) s.sent.erase(0, s.sent.size() - 60);
}

// One keyboard key; false when it asks to quit.
bool on_key(link& l, screen_state& s, const std::vector<key_binding>& map, int ch)
{
    if (ch == KEY_RESIZE) return true;
    bool hold = false;
    const key_binding* b = find_binding(map, ch, hold);
    if (b == nullptr) return true;
    switch (b->action) {
    case key_action::tap:
        if (s.held.erase(b->key) > 0) {
            send(l, s, key_frame(KIND_RELEASE, b->key));
        } else if (hold) {
            s.held.insert(b->key);
            send(l, s, key_frame(KIND_PRESS, b->key));
        } else {
            send(l, s, key_frame(KIND_PRESS, b->key) + key_frame(KIND_RELEASE, b->key));
        }
        break;
    case key_action::up: send(l, s, key_frame(KIND_STEP_UP, b->key)); break;
    case key_action::down: send(l, s, key_frame(KIND_STEP_DOWN, b->key)); break;
    case key_action::refresh: send(l, s, std::string(1, REFRESH_REQUEST)); break;
    case key_action::quit: return false;
    }
    return true;
}

}  // namespace

int run_screen(link& l, const std::vector<key_binding>& map)
{
    initscr();
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    curs_set(0);
    if (has_colors()) {
        start_color();
        use_default_colors();
        init_pair(DIGITS, COLOR_RED, -1);
        init_pair(LAMP_ON, COLOR_GREEN, -1);
        init_pair(TITLE, COLOR_CYAN, -1);
    }

    screen_state s;
    frame_decoder decoder;
    int result = 0;
    bool running = true;
    while (running && !stop_requested()) {
        draw(s, l, map);
        pollfd p[2] = {{l.fd, POLLIN, 0}, {0, POLLIN, 0}};
        // A resize interrupts the wait; getch() below then reports it.
        if (poll(p, 2, -1) > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            std::vector<frame> got;
            if (!receive(l, decoder, s.panel, got)) {
                result = 1;
                break;
            }
        }
        int ch;
        while (running && (ch = getch()) != ERR) running = on_key(l, s, map, ch);
    }
    // A key left held would keep its command running in the simulator.
    for (int key : s.held) link_write(l, key_frame(KIND_RELEASE, key));
    endwin();
    if (result != 0) std::fprintf(stderr, "vorkel-panel: lost the line to %s\n", l.device.c_str());
    return result;
}

}  // namespace panel
