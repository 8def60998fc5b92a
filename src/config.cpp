#include "config.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fixed_texts.h"
#include "ini_reader.h"
#include "logger.h"
#include "numbers.h"
#include "port.h"

void configuration_reset(configuration* c, bool drives_log)
{
    memset(static_cast<void*>(c), 0, sizeof *c);
    // No reload key until a file names one: a zero here would make key 0 of port 0 reload.
    c->config.reload_key_code = -1;
    c->cfg_item = -1;
    c->ind_item = -1;
    c->drives_log = drives_log;
}

constexpr int PATH_SIZE = 280;

constexpr int PIECE_SIZE = INI_PIECE_LENGTH + 1;

// The load under way, as the reader hands it its pieces and lines.
struct line_source {
    configuration* c;
    const config_observer* observer;
    int32_t line;              // line of the file that the latest piece belongs to
    int32_t continued;         // 1: that piece is not the start of its line
    bool line_ended;           // the latest piece ended its line
    char trimmed[PIECE_SIZE];  // that piece without its leading and trailing blanks
};

// Copies `value` into a field of `size` bytes, cut to size - 1 characters.
static void copy_text(char* field, int size, const char* value)
{
    snprintf(field, static_cast<size_t>(size), "%s", value);
}

static void store_setting(configuration* c, const init_item* row, const char* value)
{
    const auto index = static_cast<size_t>(row - init_struct);
    if (c->reading_common && c->setting_given[index]) return;
    if (!c->reading_common) c->setting_given[index] = true;
    char* field = setting_field(&c->config, row);
    copy_text(field, row->max_len, value);
    // The logger reads its switch on every thread; it takes a copy.
    if (c->drives_log && row->field == offsetof(config_struct, log)) log_use_setting(field);
}

// Whether a complete entry of the common file belongs in the merged table:
// it is on no board the load's own file defines. An entry of unknown mode
// stays, to end the table as it ends the common file's.
static bool common_entry_kept(const configuration* c, const key_item* e)
{
    const int32_t board = board_of_entry(e);
    return board < 0 || (c->own_boards & (1 << board)) == 0;
}

// Judges the common file's latest entry once its lines are all read: one
// that is left out frees its place for the next.
static void settle_common_entry(configuration* c)
{
    if (c->spare_used) {
        if (common_entry_kept(c, &c->spare)) ++c->common_left_out;
        c->spare_used = false;
        return;
    }
    if (c->cfg_item < c->common_first || c->cfg_item >= KEY_CONFIG_SIZE) return;
    key_item* e = &c->loading.entries[c->cfg_item];
    if (common_entry_kept(c, e)) {
        const int32_t board = board_of_entry(e);
        if (board >= 0) c->common_boards |= 1 << board;
        return;
    }
    memset(static_cast<void*>(e), 0, sizeof *e);
    --c->cfg_item;
}

// The entry that the binding lines read now change; null when none.
static key_item* current_entry(configuration* c)
{
    if (c->spare_used) return &c->spare;
    if (c->cfg_item < 0 || c->cfg_item >= KEY_CONFIG_SIZE) return nullptr;
    // The common file's lines before its first "mode" line change nothing.
    if (c->reading_common && c->cfg_item < c->common_first) return nullptr;
    return &c->loading.entries[c->cfg_item];
}

static void new_entry(configuration* c, int32_t code, const char* section, const char* value)
{
    if (c->reading_common) settle_common_entry(c);
    key_item* e;
    if (c->cfg_item >= KEY_CONFIG_SIZE - 1) {
        c->cfg_item = KEY_CONFIG_SIZE;  // table full: this entry and its lines are dropped
        if (!c->reading_common) return;
        memset(static_cast<void*>(&c->spare), 0, sizeof c->spare);
        c->spare_used = true;
        e = &c->spare;
    } else {
        e = &c->loading.entries[++c->cfg_item];
        c->loading_made = std::max(c->loading_made, c->cfg_item + 1);
    }
    e->code = code;
    copy_text(e->section, sizeof e->section, section);
    const int32_t mode = find_key(modes, value);
    if (mode >= 0) {
        e->mode = mode;
        e->port = c->device_port;
        if (mode == MODE_ANALOG) {
            // A lever's full 12-bit travel onto 0 to 1, unless the file says otherwise.
            e->raw_max = ANALOG_RAW_MAX;
            e->max_i = 1;
            e->max_f = 1.0f;
            e->step = -1.0f;
        }
    } else {
        log_write(FIXED_UNKNOWN_MODE, value);
    }
}

// One more "if" line for the entry. A line that cannot be read, or one past
// the last an entry may have, is told, and the entry then never shows: shown
// without it, it could show the wrong source where entries share digits.
static void add_condition(key_item* e, const char* value)
{
    if (e->condition_count < 0) return;
    char why[96];
    if (e->condition_count == CONDITIONS_PER_ENTRY) {
        snprintf(why, sizeof why, "an entry has at most %d", CONDITIONS_PER_ENTRY);
    } else if (read_condition(value, &e->conditions[e->condition_count], why, sizeof why)) {
        ++e->condition_count;
        return;
    }
    diag_write("[%s]: the condition \"%s\" is not understood: %s; the entry shows nothing",
               e->section, value, why);
    e->condition_count = -1;
}

static void set_binding_key(key_item* e, int32_t row, const char* value)
{
    const binding_key_item& key = binding_keys[row];
    switch (key.value) {
    case VALUE_NAME:
    case VALUE_LABEL:
        copy_text(e->*key.text_field, NAME_SIZE, value);
        break;
    case VALUE_TYPE: {
        const int32_t type = find_key(types, value);
        if (type >= 0)
            e->*key.int_field = type;
        else
            log_write(FIXED_UNKNOWN_TYPE, value);
        break;
    }
    case VALUE_INT:
        e->*key.int_field = read_int(value);
        break;
    case VALUE_REAL:
        e->*key.float_field = read_real(value);
        break;
    case VALUE_BY_TYPE:
        // The value follows the entry's type at this moment: int or real.
        if (e->type != TYPE_INT)
            e->*key.float_field = read_real(value);
        else
            e->*key.int_field = read_int(value);
        break;
    case VALUE_CURVE: {
        const int32_t curve = find_key(curves, value);
        if (curve >= 0)
            e->*key.int_field = curve;
        else
            log_write("unknown curve %s: the entry keeps its curve", value);
        break;
    }
    case VALUE_AT_END: {
        const int32_t end = find_key(loop_ends, value);
        if (end >= 0)
            e->*key.int_field = end;
        else
            log_write("unknown at_end %s: the loop keeps what it does at its ends", value);
        break;
    }
    case VALUE_INDEX: {
        const int32_t number = read_int(value);
        e->*key.int_field = number < 0 ? number : number == INT32_MAX ? INT32_MAX : number + 1;
        break;
    }
    case VALUE_CONDITION:
        add_condition(e, value);
        break;
    case VALUE_LAMP_ON: {
        char why[96];
        if (!read_lamp_on(value, e, why, sizeof why)) {
            diag_write("[%s]: \"on = %s\" is not understood: %s; the lamp stays off", e->section,
                       value, why);
            e->lamp_on = -1;
        }
        break;
    }
    case VALUE_WORD: {
        const int32_t word = find_key(words_of_key(row), value);
        if (word >= 0)
            e->*key.int_field = word;
        else
            log_write("Error! Unknown %s: %s", key.name, value);
        break;
    }
    default:
        break;  // a "mode" line makes a new entry instead
    }
}

static void store_setting_line(configuration* c, const setting_line_item* row, const char* value)
{
    const int32_t slot = row->slot;
    switch (row->kind) {
    case SETTING_DEVICE_PORT:
        c->device_port = read_int(value);
        break;
    case SETTING_PORT_NAME: {
        if (c->reading_common && c->own_name_given[slot]) break;
        copy_text(c->loading_names[slot], PORT_NAME_SIZE, value);
        const size_t length = strlen(value);
        c->loading_name_length[slot] =
            length < static_cast<size_t>(INT32_MAX) ? static_cast<int32_t>(length) : INT32_MAX;
        c->loading_name_given[slot] = true;
        break;
    }
    case SETTING_DTR:
    case SETTING_RTS: {
        const int32_t bit = row->kind == SETTING_RTS ? PORT_RAISE_RTS : PORT_RAISE_DTR;
        if (c->reading_common && (c->own_lines_given[slot] & bit) != 0) break;
        int32_t& lines = c->loading_lines[slot];
        lines = modem_line_on(value) ? lines | bit : lines & ~bit;
        c->loading_lines_given[slot] |= bit;
        break;
    }
    case SETTING_COMMON_BOARDS:
        // Only the load's own file asks; the common file's line means nothing.
        if (!c->reading_common) c->asks_common = common_boards_on(value) == 1;
        break;
    default:
        break;
    }
}

// Gives one line its meaning. 1 when the line reached the binding keys.
static int handle_line(configuration* c, const char* section, const char* name, const char* value)
{
    for (const init_item* row = init_struct; row->max_len != -1; ++row)
        if (strcmp(row->section, section) == 0 && strcmp(row->key, name) == 0)
            store_setting(c, row, value);

    const setting_line_item* setting = find_setting_line(section, name);
    if (setting != nullptr) store_setting_line(c, setting, value);

    int32_t code;
    if (is_key_section(section)) {
        code = key_conversion(read_int(section + strlen(KEY_HEAD)), c->device_port);
    } else if (is_analog_section(section)) {
        code = key_conversion(read_int(section + strlen(ANALOG_SECTION_HEAD)), c->device_port);
    } else if (is_indicator_section(section)) {
        if (c->ind_item < INT32_MAX) ++c->ind_item;
        code = c->ind_item;
    } else {
        return 0;
    }

    const int32_t key = find_binding_key(name);
    if (key < 0) return 1;  // a name binding sections do not know
    if (binding_keys[key].value == VALUE_MODE) {
        new_entry(c, code, section, value);
    } else if (key_item* e = current_entry(c)) {
        set_binding_key(e, key, value);
        e->given |= uint64_t{1} << key;
    }
    return 1;
}

static void report_line(const line_source* source, const char* section, const char* name,
                        const char* value, int binding)
{
    const configuration* c = source->c;
    config_line report;
    report.line = source->line;
    // A continuation's value is its whole line; a name and value line's value
    // is only what follows its separator, so it is always shorter.
    report.continuation = strcmp(value, source->trimmed) == 0 ? 1 : 0;
    report.section = section;
    report.name = name;
    report.value = value;
    report.binding = binding;
    const bool current = binding && c->cfg_item >= 0 && c->cfg_item < KEY_CONFIG_SIZE;
    report.entry = current ? c->cfg_item : -1;
    report.item = current ? &c->loading.entries[c->cfg_item] : nullptr;
    report.table_full = binding && c->cfg_item >= KEY_CONFIG_SIZE ? 1 : 0;
    source->observer->line(source->observer->user, &report);
}

int config_cb(void* user, const char* section, const char* name, const char* value)
{
    const line_source* source = static_cast<const line_source*>(user);
    const int binding = handle_line(source->c, section, name, value);
    if (source->observer != nullptr && source->observer->line != nullptr)
        report_line(source, section, name, value, binding);
    return 1;
}

// Where the table ends for every reader: its first entry of mode 0.
static int32_t table_end(const binding_table* t)
{
    int32_t end = 0;
    while (end < KEY_CONFIG_SIZE && t->entries[end].mode != MODE_NOP) ++end;
    return end;
}

// Puts what this load built in place: the whole table, and the port names it
// gave. The next poll redraws every panel, since the new table may place or
// drop what it shows.
static void publish_load(configuration* c)
{
    // Only the entries either load made are touched: the rest stay zero.
    const int32_t made = c->cfg_item < 0 ? 0 : std::min(c->cfg_item + 1, KEY_CONFIG_SIZE);
    const int32_t kept = std::max(made, c->table_made);
    memcpy(static_cast<void*>(c->table.entries), c->loading.entries,
           sizeof(key_item) * static_cast<size_t>(kept));
    c->table_made = made;
    c->table.end = table_end(&c->table);
    for (int i = 0; i < SERIAL_PORTS; ++i) {
        if (!c->loading_name_given[i]) continue;
        memcpy(c->port_names[i], c->loading_names[i], PORT_NAME_SIZE);
        c->port_name_length[i] = c->loading_name_length[i];
    }
    for (int i = 0; i < SERIAL_PORTS; ++i) {
        const int32_t given = c->loading_lines_given[i];
        c->port_lines[i] = (c->port_lines[i] & ~given) | (c->loading_lines[i] & given);
    }
    c->table_replaced = true;
}

// Counts the file's lines as the reader hands out its pieces.
static void note_piece(void* user, const char* str, size_t length)
{
    line_source* source = static_cast<line_source*>(user);
    source->continued = source->line_ended ? 0 : 1;
    if (source->line_ended) ++source->line;
    source->line_ended = str[length - 1] == '\n';
    // The piece as the parser trims it, to tell its continuation lines. The
    // parser sees the piece up to its first zero byte.
    const int text_length = static_cast<int>(strlen(str));
    int first = 0;
    while (first < text_length && is_blank(str[first])) ++first;
    int last = text_length;
    while (last > first && is_blank(str[last - 1])) --last;
    const int kept = last - first < PIECE_SIZE ? last - first : PIECE_SIZE - 1;
    memcpy(source->trimmed, str + first, static_cast<size_t>(kept));
    source->trimmed[kept] = '\0';
    if (source->observer != nullptr && source->observer->piece != nullptr)
        source->observer->piece(source->observer->user, str, source->line, source->continued);
}

static void begin_load(configuration* c)
{
    // The earlier load's entries are cleared; the rest were never written.
    const int32_t made = c->cfg_item < 0 ? 0 : std::min(c->cfg_item + 1, KEY_CONFIG_SIZE);
    memset(static_cast<void*>(c->loading.entries), 0,
           sizeof(key_item) * static_cast<size_t>(std::max(made, c->loading_made)));
    c->loading_made = 0;
    memset(c->loading_name_given, 0, sizeof c->loading_name_given);
    memset(c->loading_lines, 0, sizeof c->loading_lines);
    memset(c->loading_lines_given, 0, sizeof c->loading_lines_given);
    c->cfg_item = -1;
    c->ind_item = -1;
    c->reading_common = false;
    c->asks_common = false;
    c->common_first = 0;
    c->own_boards = 0;
    c->load_device_port = c->device_port;
    memset(c->setting_given, 0, sizeof c->setting_given);
    c->spare_used = false;
    c->common_asked = false;
    c->common_read = false;
    c->common_boards = 0;
    c->common_left_out = 0;
    c->common_problem[0] = '\0';
}

// Notes why the file could not be read; 1 when it can be.
static int check_file(char* problem, size_t room, int32_t kind, int64_t size, int error,
                      const char* shown)
{
    switch (kind) {
    case FILE_REGULAR:
        if (size <= CONFIG_FILE_LIMIT) return 1;
        snprintf(problem, room, "%lld bytes, more than the 1 MiB a configuration file may have",
                 static_cast<long long>(size));
        log_write("config file %s is %lld bytes, more than 1 MiB: not read", shown,
                  static_cast<long long>(size));
        return 0;
    case FILE_MISSING:
        snprintf(problem, room, "open failed: %s", strerror(error));
        return 0;
    case FILE_DIRECTORY:
        snprintf(problem, room, "a directory, not a file");
        return 0;
    case FILE_PIPE:
        snprintf(problem, room, "a named pipe, not a file");
        return 0;
    case FILE_DEVICE:
        snprintf(problem, room, "a device, not a file");
        return 0;
    case FILE_SOCKET:
        snprintf(problem, room, "a socket, not a file");
        return 0;
    default:
        snprintf(problem, room, "not a regular file");
        return 0;
    }
}

// One byte more than a file may have: a file that grows while it is read, or
// that was smaller when looked at, fails like one too big from the start.
// Loads run on one thread at a time: the main thread, or a tool's.
static char file_text[CONFIG_FILE_LIMIT + 1];

// Reads the whole file at `path` (null: as a file that cannot be opened) into
// file_text before any of it is parsed: a read that fails part way leaves
// everything as a missing file does. The file is known to be regular and was
// opened without waiting. 1 with `length` set; 0 with `problem` set.
static int read_file(const char* path, const char* shown, char* problem, size_t room,
                     size_t* length)
{
    problem[0] = '\0';
    int32_t kind = FILE_MISSING;
    int64_t size = 0;
    int error = ENAMETOOLONG;
    FILE* file = path != nullptr ? file_open_regular(path, &kind, &size, &error) : nullptr;
    bool read = false;
    if (check_file(problem, room, kind, size, error, shown) && file != nullptr) {
        errno = 0;
        *length = fread(file_text, 1, sizeof file_text, file);
        if (ferror(file))
            snprintf(problem, room, "read failed: %s", strerror(errno != 0 ? errno : EIO));
        else if (*length > CONFIG_FILE_LIMIT)
            snprintf(problem, room,
                     "grew past the 1 MiB a configuration file may have while it was read");
        else
            read = true;
    }
    if (file != nullptr) fclose(file);
    if (!read) log_write(FIXED_CONFIG_NOT_LOADED, shown);
    return read ? 1 : 0;
}

static void parse_text(configuration* c, const char* text, size_t length,
                       const config_observer* observer)
{
    line_source source;
    source.c = c;
    source.observer = observer;
    source.line = 0;
    source.continued = 0;
    source.line_ended = true;
    source.trimmed[0] = '\0';
    ini_read(text, length, config_cb, &source, note_piece);
}

// After the load's own file: the common file's bindings for the boards that
// file leaves alone, with the settings it does not give.
static void read_common(configuration* c, const char* common_path)
{
    c->common_asked = true;
    c->common_first = c->cfg_item < 0 ? 0 : std::min(c->cfg_item + 1, KEY_CONFIG_SIZE);
    for (int32_t i = 0; i < c->common_first; ++i) {
        const int32_t board = board_of_entry(&c->loading.entries[i]);
        if (board >= 0) c->own_boards |= 1 << board;
    }
    size_t length = 0;
    if (read_file(common_path, common_path, c->common_problem, sizeof c->common_problem,
                  &length) == 0)
        return;
    memcpy(c->own_name_given, c->loading_name_given, sizeof c->own_name_given);
    memcpy(c->own_lines_given, c->loading_lines_given, sizeof c->own_lines_given);
    const int32_t own_device_port = c->device_port;
    c->device_port = c->load_device_port;
    c->reading_common = true;
    parse_text(c, file_text, length, nullptr);
    settle_common_entry(c);
    c->reading_common = false;
    c->device_port = own_device_port;
    c->common_read = true;
    if (c->common_left_out > 0)
        log_write("the table holds %d bindings: %d of %s left out", KEY_CONFIG_SIZE,
                  c->common_left_out, common_path);
}

// Parses `length` bytes of a file's text into the tables of a load begun
// (and the common file after it, when it asks and `common_path` is given),
// and puts them in place.
static int load_text(configuration* c, const char* text, size_t length, const char* common_path,
                     const config_observer* observer)
{
    parse_text(c, text, length, observer);
    if (c->asks_common && common_path != nullptr) read_common(c, common_path);
    publish_load(c);

    config_struct* s = &c->config;
    if (s->reload_key[0] == '\0') {
        s->reload_key_code = -1;
    } else {
        const char* end;
        const int32_t number = read_int_end(s->reload_key, &end);
        if (end != s->reload_key) s->reload_key_code = number;
    }
    return 1;
}

// Loads the file at `path`; a null `path` loads as a file that cannot be
// opened. `shown` is the path the log names. A file that cannot be read
// empties the table, unless `keep` is set: then it stays as it was.
static int load_path(configuration* c, const char* path, const char* shown, bool keep,
                     const char* common_path, const config_observer* observer)
{
    begin_load(c);
    size_t length = 0;
    if (read_file(path, shown, c->problem, sizeof c->problem, &length) == 0) {
        if (!keep) publish_load(c);
        return 0;
    }
    return load_text(c, file_text, length, common_path, observer);
}

int load_config_file(configuration* c, const char* path, const config_observer* observer)
{
    return load_path(c, path, path, false, nullptr, observer);
}

int load_config_sharing(configuration* c, const char* path, const char* common_path,
                        const config_observer* observer)
{
    return load_path(c, path, path, false, common_path, observer);
}

int load_config_text(configuration* c, const char* text, size_t length,
                     const config_observer* observer)
{
    return load_config_text_sharing(c, text, length, nullptr, observer);
}

int load_config_text_sharing(configuration* c, const char* text, size_t length,
                             const char* common_path, const config_observer* observer)
{
    begin_load(c);
    c->problem[0] = '\0';
    return load_text(c, text, length, common_path, observer);
}

static int load_folder(configuration* c, const char* folder, bool keep, const char* common_path)
{
    char path[PATH_SIZE];
    const int length = snprintf(path, sizeof path, "%svorkel.ini", folder);
    // A path that does not fit is not opened: it loads as a missing file.
    const bool fits = length >= 0 && length < PATH_SIZE;
    return load_path(c, fits ? path : nullptr, path, keep, common_path, nullptr);
}

int load_config(configuration* c, const char* folder)
{
    return load_folder(c, folder, false, nullptr);
}

int load_config_or_keep(configuration* c, const char* folder)
{
    return load_folder(c, folder, true, nullptr);
}

int load_aircraft_config_or_keep(configuration* c, const char* folder)
{
    return load_folder(c, folder, true, COMMON_CONFIG_FILE);
}
