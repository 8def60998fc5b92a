// The live screen: each panel's display modules and lamps, the keys of the
// panel that has the keyboard, and the simulator side's latest lines, redrawn
// as frames come, with the keyboard turned into key frames. Everything fits
// 80 columns; a wider terminal puts the keys and the simulator side to the
// right. Rows go first to the keys of the panel in focus and a few of the
// simulator side's lines, then to that panel, then to the others, which keep
// at least their head line. What a short screen has no rows for is named on
// its last row, and F2 shows the simulator side in place of the panels (and
// back).
#include <curses.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>

#include "panel_run.h"

namespace panel {

namespace {

enum colour { DIGITS = 1, LAMP_ON = 2, TITLE = 3 };

constexpr int SIDE_BY_SIDE_COLS = 120;  // from here the keys and the side go to the right
constexpr int PANEL_WIDTH = 62;         // the panels' part when side by side
constexpr int KEY_GAP = 2;              // between two columns of keys
constexpr int SIDE_MIN_ROWS = 6;        // the side's head and its latest lines, kept below the keys

constexpr int SIDE_VIEW_KEY = KEY_F(2);

struct screen_state {
    std::string title;
    std::size_t current = 0;  // the panel the keyboard acts on
    std::string sent;         // its latest key frames sent, newest last
    std::string note;
    bool side_view = false;  // the simulator side in place of the panels
};

// The rows a drawing may use, and what it had no rows for.
struct rows_left {
    int bottom;  // the first row not to use
    std::vector<std::string> hidden;
    void hide(const std::string& what) { hidden.push_back(what); }
};

const char* action_name(key_action action)
{
    switch (action) {
    case key_action::tap:
        return "tap";
    case key_action::up:
        return "up";
    case key_action::down:
        return "down";
    case key_action::step:
        return "step";
    case key_action::analog_down:
        return "analog-down";
    case key_action::analog_up:
        return "analog-up";
    case key_action::refresh:
        return "refresh";
    case key_action::menu:
        return "menu";
    case key_action::quit:
        return "quit";
    }
    return "";
}

// The first row a drawing may not write: the end of the part of the screen
// it was given.
int clip_bottom = 0;

// Writes `text` at (row, col), cut at column `right`.
void put(int row, int col, const std::string& text, attr_t attr = A_NORMAL, int right = -1)
{
    if (right < 0 || right > COLS) right = COLS;
    if (row >= LINES || row >= clip_bottom || col >= right) return;
    attron(attr);
    mvaddnstr(row, col, text.c_str(), right - col);
    attroff(attr);
}

// A module's digits, a lit point written "." after its digit.
std::string shown_module(const panel_state& st, int address)
{
    std::string text = st.display_count > 0 ? display_module_shown(st.display, address)
                                            : std::string(DISPLAY_POSITIONS, ' ');
    for (char& ch : text)
        if (ch < 0x20 || ch > 0x7E) ch = '?';
    return text;
}

char shown_lamp(const panel_state& st, int position)
{
    char state = st.lamp_count > 0 ? lamp_state(st.lamps, position) : ' ';
    return state == '1' ? '*' : state == '0' ? '.' : state == ' ' ? ' ' : '?';
}

// The columns a module takes beyond its eight digits: one per lit point.
int points_width(const panel_state& st, int address)
{
    return static_cast<int>(shown_module(st, address).size()) - DISPLAY_POSITIONS;
}

void put_module(int row, int col, const panel_state& st, int address, int right)
{
    char head[8];
    std::snprintf(head, sizeof head, "%3d [", address);
    put(row, col, head, A_NORMAL, right);
    const std::string digits = shown_module(st, address);
    put(row, col + 5, digits, A_BOLD | COLOR_PAIR(DIGITS), right);
    put(row, col + 5 + static_cast<int>(digits.size()), "]", A_NORMAL, right);
}

void put_lamp(int row, int col, const panel_state& st, int position, int right)
{
    char shown = shown_lamp(st, position);
    put(row, col, std::string(1, shown), shown == '*' ? A_BOLD | COLOR_PAIR(LAMP_ON) : A_NORMAL,
        right);
}

constexpr int GRID_ROWS = 8;  // what draw_grid draws

// Every module and lamp, without names. Returns the next free row.
int draw_grid(int row, const panel_state& st, int right)
{
    put(row++, 0, "Displays: module address [positions 0-7]", A_BOLD, right);
    // Columns as wide as the module with the most points needs.
    int width = 15;
    for (int address = 0; address < DISPLAY_MODULES; ++address)
        width = std::max(width, 15 + points_width(st, address));
    for (int address = DISPLAY_MODULES - 1; address >= 0; --address) {
        int slot = DISPLAY_MODULES - 1 - address;
        put_module(row + slot / 4, (slot % 4) * width, st, address, right);
    }
    row += 4;
    put(row++, 0, "Lamps: first position [8 lamps]  * on  . off  blank unbound", A_BOLD, right);
    for (int group = 0; group < LAMP_COUNT / 8; ++group) {
        int r = row + group / 4, c = (group % 4) * 15;
        char head[8];
        std::snprintf(head, sizeof head, "%3d [", group * 8);
        put(r, c, head, A_NORMAL, right);
        for (int i = 0; i < 8; ++i) put_lamp(r, c + 5 + i, st, group * 8 + i, right);
        put(r, c + 13, "]", A_NORMAL, right);
    }
    return row + 2;
}

// The named lamps' cells: as wide as the longest name needs, as many to a
// row as fit.
void lamp_cells(const panel_labels& labels, int right, int& width, int& cells)
{
    width = 20;
    for (const std::string& label : labels.lamp)
        width = std::max(width, static_cast<int>(label.size()) + 6);
    width = std::max(1, std::min(width, right - 2));
    cells = std::max(1, (right - 2) / width);
}

// The rows draw_labelled takes.
int labelled_rows(const panel_unit& unit, int right)
{
    int modules = 0, lamps = 0, width, cells;
    for (const std::string& label : unit.labels.display) modules += label.empty() ? 0 : 1;
    for (const std::string& label : unit.labels.lamp) lamps += label.empty() ? 0 : 1;
    if (modules + lamps == 0) return 1;
    lamp_cells(unit.labels, right, width, cells);
    return modules + (lamps + cells - 1) / cells;
}

// The named modules, one a line, and the named lamps in cells.
int draw_labelled(int row, const panel_unit& unit, int right)
{
    if (!unit.labels.any) {
        put(row, 2, "no display or lamp named", A_NORMAL, right);
        return row + 1;
    }
    for (int address = DISPLAY_MODULES - 1; address >= 0; --address) {
        if (unit.labels.display[address].empty()) continue;
        put_module(row, 2, unit.state, address, right);
        put(row++, 17 + points_width(unit.state, address), unit.labels.display[address], A_NORMAL,
            right);
    }
    int width, cells, n = 0;
    lamp_cells(unit.labels, right, width, cells);
    for (int position = 0; position < LAMP_COUNT; ++position) {
        if (unit.labels.lamp[position].empty()) continue;
        int r = row + n / cells, c = 2 + (n % cells) * width;
        char head[8];
        std::snprintf(head, sizeof head, "%2d ", position);
        put(r, c, head, A_NORMAL, right);
        put_lamp(r, c + 3, unit.state, position, right);
        put(r, c + 5, unit.labels.lamp[position], A_NORMAL, std::min(right, c + width - 1));
        ++n;
    }
    return row + (n + cells - 1) / cells;
}

// The simulator side's latest lines from row `top` down, from column `left`.
void draw_side(int top, int left, const side_feed& side, rows_left& rows)
{
    if (top >= rows.bottom) {
        rows.hide("the simulator side (F2 shows it)");
        return;
    }
    put(top, left, side.fd >= 0 ? "In the simulator:" : "In the simulator (ended):", A_BOLD);
    // A long line (a dataref's whole name in a "not found") wraps onto
    // indented rows rather than losing its end at the edge.
    const std::size_t room = static_cast<std::size_t>(std::max(rows.bottom - top - 1, 0));
    const std::size_t wrap = static_cast<std::size_t>(std::max(COLS - left, 3));
    if (room == 0 && !side.lines.empty()) rows.hide("the simulator side's lines (F2 shows them)");
    std::vector<std::string> shown;
    for (std::size_t i = side.lines.size() > room ? side.lines.size() - room : 0;
         i < side.lines.size(); ++i) {
        const std::string& line = side.lines[i];
        shown.push_back(line.substr(0, wrap));
        for (std::size_t at = wrap; at < line.size(); at += wrap - 2)
            shown.push_back("  " + line.substr(at, wrap - 2));
    }
    const std::size_t first = shown.size() > room ? shown.size() - room : 0;
    for (std::size_t i = first; i < shown.size(); ++i)
        put(top + 1 + static_cast<int>(i - first), left, shown[i]);
}

bool labelled(const panel_unit& unit)
{
    return unit.labels.any || unit.labels.from_file;
}

// The rows a panel takes when shown whole.
int whole_rows(const panel_unit& unit, int right)
{
    return 2 + (unit.state.key_count > 0 ? 1 : 0) +
           (labelled(unit) ? labelled_rows(unit, right) : GRID_ROWS);
}

// The rows each panel gets of `room`: every one its head line, the one in
// focus then all it needs (or what there is), and the others, in their
// order, all theirs where it fits.
std::vector<int> panel_rows(const std::vector<panel_unit>& units, std::size_t current, int right,
                            int room)
{
    std::vector<int> rows(units.size(), 1);
    int left = room - static_cast<int>(units.size());
    const int more = std::max(0, std::min(whole_rows(units[current], right) - 1, left));
    rows[current] += more;
    left -= more;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const int rest = whole_rows(units[i], right) - 1;
        if (i == current || rest > left) continue;
        rows[i] += rest;
        left -= rest;
    }
    return rows;
}

// The panels from `row` down, each in the rows `rows` gives it: whole, cut,
// or its head line alone, with its frame counts. Returns the next free row.
int draw_units(int row, const screen_state& s, const std::vector<panel_unit>& units,
               const std::vector<int>& rows, int right, rows_left& left)
{
    std::vector<std::string> heads_only;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const panel_unit& unit = units[i];
        const panel_state& st = unit.state;
        const std::string name = units.size() > 1 ? "panel " + unit.name : "the panel";
        if (row >= left.bottom) {
            left.hide(name);
            row += rows[i];
            continue;
        }
        clip_bottom = std::min(row + rows[i], left.bottom);
        std::string head = units.size() > 1 ? unit.name + ": " : std::string();
        head += "device " + unit.line.device;
        const attr_t focus = units.size() > 1 && i == s.current ? A_REVERSE : A_NORMAL;
        std::string counts = "display " + std::to_string(st.display_count) + ", lamps " +
                             std::to_string(st.lamp_count) + ", bad " +
                             std::to_string(st.bad_count);
        if (st.refresh_count > 0)
            counts += ", refresh requests " + std::to_string(st.refresh_count);
        const bool whole = rows[i] > 1 || units.size() == 1;
        if (!whole) {
            put(row, 0, head, A_BOLD | focus, right);
            put(row, static_cast<int>(head.size()), "  frames: " + counts, A_NORMAL, right);
            heads_only.push_back(unit.name);
            row += rows[i];
            continue;
        }
        if (!unit.line.alias.empty()) head += " (also " + unit.line.alias + ")";
        int r = row;
        put(r++, 0, head, A_BOLD | focus, right);
        put(r++, 0, "  frames received: " + counts, A_NORMAL, right);
        if (st.key_count > 0) put(r++, 0, "  from the panel: " + format_frame(st.key), A_NORMAL, right);
        r = labelled(unit) ? draw_labelled(r, unit, right) : draw_grid(r, st, right);
        if (r > std::min(row + rows[i], left.bottom)) left.hide("part of " + name);
        row += rows[i];
    }
    clip_bottom = left.bottom;
    if (!heads_only.empty()) {
        std::string names;
        for (const std::string& n : heads_only) names += (names.empty() ? "" : ", ") + n;
        left.hide("the outputs of " + names + " (Tab shows them)");
    }
    return row;
}

// The keys of a panel laid out in columns, row by row: as many columns as
// fit in `right`, each as wide as its longest binding.
struct key_columns {
    std::vector<std::string> texts;
    std::vector<int> at;  // by column: its first column on the screen
    int rows = 0;
};

key_columns lay_out_keys(const panel_unit& unit, int right)
{
    key_columns k;
    for (const key_binding& b : unit.map) {
        std::string text = b.ch == ' ' ? std::string("space") : std::string(1, b.ch);
        text += " " + std::string(action_name(b.action));
        if (b.action == key_action::tap || b.action == key_action::up ||
            b.action == key_action::down || b.action == key_action::step)
            text += " Key" + std::to_string(b.key);
        if (b.action == key_action::analog_down || b.action == key_action::analog_up)
            text += " Analog" + std::to_string(b.key);
        if (!b.label.empty()) text += " " + b.label;
        k.texts.push_back(text);
    }
    const int n = static_cast<int>(k.texts.size());
    for (int columns = std::max(n, 1); columns >= 1; --columns) {
        k.at.assign(1, 0);
        int end = 0;
        for (int c = 0; c < columns; ++c) {
            int width = 0;
            for (int i = c; i < n; i += columns)
                width = std::max(width, static_cast<int>(k.texts[static_cast<std::size_t>(i)].size()));
            end = k.at.back() + width;
            k.at.push_back(end + KEY_GAP);
        }
        k.at.pop_back();
        k.rows = (n + columns - 1) / columns;
        if (end <= right || columns == 1) break;
    }
    return k;
}

// The rows draw_keys takes.
int key_rows(const panel_unit& unit, const screen_state& s, int right)
{
    return 2 + lay_out_keys(unit, right).rows + (s.note.empty() ? 0 : 1);
}

// The keys of the panel in focus from `row` down, from column `left`, within
// `right`, and what it holds and sent. Returns the next free row.
int draw_keys(int row, int left, const screen_state& s, const std::vector<panel_unit>& units,
              int right, rows_left& rows)
{
    const panel_unit& unit = units[s.current];
    const std::string help =
        units.size() > 1 ? " (Tab: next panel; Shift+letter holds until hit again)"
                         : " (numbers as in [KeyN]; Shift+letter holds until hit again)";
    put(row++, left, (units.size() > 1 ? "Keys of " + unit.name : std::string("Keys")) + help,
        A_BOLD, right);
    const key_columns k = lay_out_keys(unit, right - left);
    const int columns = static_cast<int>(k.at.size());
    int keys_hidden = 0;
    for (std::size_t i = 0; i < k.texts.size(); ++i) {
        const int column = static_cast<int>(i) % columns;
        const int c = left + k.at[static_cast<std::size_t>(column)];
        const int r = row + static_cast<int>(i) / columns;
        if (r >= rows.bottom) ++keys_hidden;
        const int end = column + 1 < columns ? left + k.at[static_cast<std::size_t>(column) + 1]
                                             : right;
        put(r, c, k.texts[i], A_NORMAL, std::min(right, end - 1));
    }
    if (row - 1 >= rows.bottom)
        rows.hide("the keys");
    else if (keys_hidden > 0)
        rows.hide(std::to_string(keys_hidden) + " of " + std::to_string(k.texts.size()) + " keys");
    row += k.rows;

    std::string held = "held:";
    for (int key : unit.held) held += " Key" + std::to_string(key);
    held += "   sent: " + s.sent;
    if (row >= rows.bottom && (!unit.held.empty() || !s.sent.empty()))
        rows.hide("the keys held and sent");
    put(row++, left, held, A_NORMAL, right);
    if (!s.note.empty()) {
        if (row >= rows.bottom) rows.hide("a note");
        put(row++, left, s.note, A_NORMAL, right);
    }
    return row;
}

// The rows kept for the side below the keys: its head and its latest lines,
// as many as it has up to SIDE_MIN_ROWS in all.
int side_rows(const side_feed& side)
{
    const std::size_t wrap = static_cast<std::size_t>(std::max(COLS, 3));
    int rows = 1;
    for (std::size_t i = side.lines.size(); i > 0 && rows < SIDE_MIN_ROWS; --i) {
        const std::size_t size = side.lines[i - 1].size();
        rows += size <= wrap ? 1 : 1 + static_cast<int>((size - wrap + wrap - 3) / (wrap - 2));
    }
    return std::min(rows, SIDE_MIN_ROWS);
}

// The panels, the keys of the one in focus and the simulator side: below
// each other, or on a wide screen the panels on the left and the keys above
// the side on the right.
void draw_panels(const screen_state& s, const std::vector<panel_unit>& units, const side_feed& side,
                 rows_left& rows)
{
    const bool has_side = side.fd >= 0 || !side.lines.empty();
    if (COLS >= SIDE_BY_SIDE_COLS) {
        const int left = PANEL_WIDTH + 2;
        draw_units(1, s, units, panel_rows(units, s.current, PANEL_WIDTH, rows.bottom - 1),
                   PANEL_WIDTH, rows);
        const int row = draw_keys(0, left, s, units, COLS, rows);
        if (has_side) draw_side(row + 1, left, side, rows);
        return;
    }
    // Below the panels: a blank row, the keys, and a blank row before the side.
    const int below = 1 + key_rows(units[s.current], s, COLS) + (has_side ? 1 + side_rows(side) : 0);
    int row = draw_units(1, s, units, panel_rows(units, s.current, COLS, rows.bottom - 1 - below),
                         COLS, rows);
    row = draw_keys(row + 1, 0, s, units, COLS, rows);
    if (has_side) draw_side(row + 1, 0, side, rows);
}

void draw(const screen_state& s, const std::vector<panel_unit>& units, const side_feed& side)
{
    const bool has_side = side.fd >= 0 || !side.lines.empty();
    const bool side_view = s.side_view && has_side;
    std::string title = s.title.empty() ? std::string("vorkel-panel") : s.title;
    if (units.size() > 1) title += "   Tab: next panel";
    bool own_line = false;
    for (const panel_unit& unit : units) own_line = own_line || unit.line.keep_fd >= 0;
    if (own_line && s.title.empty()) title += "   [serial] of vorkel.ini takes the device below";
    const int right = !side_view && COLS >= SIDE_BY_SIDE_COLS ? PANEL_WIDTH : COLS;

    // Drawn once on the whole screen; when something has no rows, again
    // without the last row, which then names what is not shown.
    std::string status;
    for (int pass = 0; pass < 2; ++pass) {
        erase();
        rows_left rows{pass == 0 ? LINES : LINES - 1, {}};
        clip_bottom = rows.bottom;
        put(0, 0, title, A_BOLD | COLOR_PAIR(TITLE), right);
        if (side_view)
            draw_side(1, 0, side, rows);
        else
            draw_panels(s, units, side, rows);
        if (side_view) {
            status = "The simulator side, in place of the panels; F2: the panels";
        } else if (!rows.hidden.empty()) {
            status = "Not shown, for want of rows: ";
            for (std::size_t i = 0; i < rows.hidden.size(); ++i)
                status += (i > 0 ? ", " : "") + rows.hidden[i];
        }
        if (status.empty() || pass == 1) break;
    }
    clip_bottom = LINES;
    if (!status.empty()) {
        move(LINES - 1, 0);
        clrtoeol();
        put(LINES - 1, 0, status, A_REVERSE);
    }
    refresh();
}

void send(panel_unit& unit, screen_state& s, const std::string& bytes)
{
    if (!link_write(unit.line, bytes)) {
        s.note = "could not send " + bytes;
        return;
    }
    s.sent += bytes;
    if (s.sent.size() > 40) s.sent.erase(0, s.sent.size() - 40);
}

// One keyboard key; false when it asks to quit.
bool on_key(std::vector<panel_unit>& units, const side_feed& side, screen_state& s, int ch)
{
    if (ch == KEY_RESIZE) return true;
    if (ch == SIDE_VIEW_KEY) {
        s.side_view = !s.side_view;
        return true;
    }
    if ((ch == '\t' || ch == KEY_BTAB) && units.size() > 1) {
        s.current = (s.current + (ch == '\t' ? 1 : units.size() - 1)) % units.size();
        s.sent.clear();
        return true;
    }
    panel_unit& unit = units[s.current];
    bool hold = false;
    const key_binding* b = find_binding(unit.map, ch, hold);
    if (b == nullptr) return true;
    switch (b->action) {
    case key_action::tap:
        if (unit.held.erase(b->key) > 0) {
            send(unit, s, key_frame(KIND_RELEASE, b->key));
        } else if (hold) {
            unit.held.insert(b->key);
            unit.switches.insert(b->key);
            send(unit, s, key_frame(KIND_PRESS, b->key));
        } else {
            send(unit, s, key_frame(KIND_PRESS, b->key) + key_frame(KIND_RELEASE, b->key));
        }
        break;
    case key_action::up:
    case key_action::step:
        send(unit, s, key_frame(KIND_STEP_UP, b->key));
        break;
    case key_action::down:
        send(unit, s, key_frame(KIND_STEP_DOWN, b->key));
        break;
    case key_action::analog_down:
    case key_action::analog_up: {
        int& value = unit.analog[b->key];
        const int moved = value + (b->action == key_action::analog_up ? b->step : -b->step);
        value = std::min(std::max(moved, 0), ANALOG_VALUE_MAX);
        send(unit, s, analog_frame(b->key, value));
        break;
    }
    case key_action::refresh:
        send(unit, s, std::string(1, REFRESH_REQUEST));
        break;
    case key_action::menu:
        s.note = send_to_sim(side, "menu") ? "picked the plug-in's menu item"
                                           : "no simulator side takes the menu (see --sim-input)";
        break;
    case key_action::quit:
        return false;
    }
    return true;
}

}  // namespace

int run_screen(std::vector<panel_unit>& units, side_feed& side, const std::string& title)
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
    s.title = screen_safe(title);
    const panel_unit* lost = nullptr;
    bool running = true;
    while (running && lost == nullptr && !stop_requested()) {
        draw(s, units, side);
        std::vector<pollfd> p;
        for (const panel_unit& unit : units) p.push_back({unit.line.fd, POLLIN, 0});
        p.push_back({side_poll_fd(side), POLLIN, 0});
        p.push_back({0, POLLIN, 0});
        // A resize interrupts the wait; getch() below then reports it.
        const int n = poll(p.data(), static_cast<nfds_t>(p.size()), side_wait_ms(side, -1));
        if (n > 0 || side.follow) {
            for (std::size_t i = 0; i < units.size(); ++i) {
                if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                std::vector<frame> got;
                std::string answered;  // as a board answers, not keys of the keyboard
                if (!receive(units[i], got, answered)) lost = &units[i];
            }
            if (side_may_have_lines(side, p[units.size()].revents)) take_side(side);
        }
        int ch;
        while (running && (ch = getch()) != ERR) running = on_key(units, side, s, ch);
    }
    for (panel_unit& unit : units) release_held(unit);
    endwin();
    if (lost != nullptr)
        std::fprintf(stderr, "vorkel-panel: lost the line to %s\n", lost->line.device.c_str());
    return lost != nullptr ? 1 : 0;
}

}  // namespace panel
