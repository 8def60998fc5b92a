#include "config.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ini_reader.h"
#include "logger.h"
#include "numbers.h"
#include "port.h"

const vocab_item modes[] = {
    {"nop", MODE_NOP},
    {"datarefPoll", MODE_DATAREF_POLL},
    {"dataref-poll", MODE_DATAREF_POLL},
    {"loop", MODE_LOOP},
    {"dataref", MODE_DATAREF},
    {"command", MODE_COMMAND},
    {"command-toggle", MODE_COMMAND_TOGGLE},
    {"", -1},
};

const vocab_item types[] = {
    {"int", TYPE_INT},
    {"float", TYPE_FLOAT},
    {"", -1},
};

const init_item init_struct[] = {
    {"mode", "log", offsetof(config_struct, log), sizeof config_struct::log},
    {"debug", "keyinfo", offsetof(config_struct, keyinfo), sizeof config_struct::keyinfo},
    {"operation", "reload_key", offsetof(config_struct, reload_key),
     sizeof config_struct::reload_key},
    {"operation", "indication", offsetof(config_struct, indication),
     sizeof config_struct::indication},
    {"", "", 0, -1},
};

char* setting_field(config_struct* settings, const init_item* row)
{
    return reinterpret_cast<char*>(settings) + row->field;
}

void configuration_reset(configuration* c, bool drives_log)
{
    memset(static_cast<void*>(c), 0, sizeof *c);
    // No reload key until a file names one: a zero here would make key 0 of port 0 reload.
    c->config.reload_key_code = -1;
    c->cfg_item = -1;
    c->ind_item = -1;
    c->drives_log = drives_log;
}

const binding_key_item binding_keys[BINDING_KEY_COUNT] = {
    {"mode", 0, nullptr, nullptr},
    {"command", 0, nullptr, nullptr},
    {"dataref", 0, nullptr, nullptr},
    {"array", 0, nullptr, nullptr},
    {"type", 0, nullptr, nullptr},
    {"devadr", 0, nullptr, nullptr},
    {"mask", 0, nullptr, nullptr},
    {"pos", 0, nullptr, nullptr},
    {"port", 0, nullptr, nullptr},
    {"len", 0, nullptr, nullptr},
    {"factor", 0, nullptr, nullptr},
    {"offset", 0, nullptr, nullptr},
    {"opt", 0, nullptr, nullptr},
    {"min", 1, &key_item::min_i, &key_item::min_f},
    {"max", 1, &key_item::max_i, &key_item::max_f},
    {"increment", 1, &key_item::increment_i, &key_item::increment_f},
    {"index", 0, nullptr, nullptr},
    {"digits_number", 0, nullptr, nullptr},
    {"command_0", 0, nullptr, nullptr},
    {"command_1", 0, nullptr, nullptr},
    {"0", 1, &key_item::value0_i, &key_item::value0_f},
    {"1", 1, &key_item::value1_i, &key_item::value1_f},
};

static const char DEVICE_SECTION[] = "device";
static const char SERIAL_SECTION[] = "serial";

const setting_line_item other_settings[] = {
    {DEVICE_SECTION, "port"},   {SERIAL_SECTION, "port_0"}, {SERIAL_SECTION, "port_1"},
    {SERIAL_SECTION, "port_2"}, {SERIAL_SECTION, "port_3"}, {SERIAL_SECTION, "port_4"},
    {SERIAL_SECTION, "port_5"}, {SERIAL_SECTION, "port_6"}, {SERIAL_SECTION, "port_7"},
    {SERIAL_SECTION, "dtr_0"},  {SERIAL_SECTION, "dtr_1"},  {SERIAL_SECTION, "dtr_2"},
    {SERIAL_SECTION, "dtr_3"},  {SERIAL_SECTION, "dtr_4"},  {SERIAL_SECTION, "dtr_5"},
    {SERIAL_SECTION, "dtr_6"},  {SERIAL_SECTION, "dtr_7"},  {SERIAL_SECTION, "rts_0"},
    {SERIAL_SECTION, "rts_1"},  {SERIAL_SECTION, "rts_2"},  {SERIAL_SECTION, "rts_3"},
    {SERIAL_SECTION, "rts_4"},  {SERIAL_SECTION, "rts_5"},  {SERIAL_SECTION, "rts_6"},
    {SERIAL_SECTION, "rts_7"},  {nullptr, nullptr},
};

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

int32_t find_key(const vocab_item* table, const char* text)
{
    for (; table->number != -1; ++table)
        if (strcmp(table->text, text) == 0) return table->number;
    return -1;
}

int32_t find_binding_key(const char* name)
{
    for (int32_t k = 0; k < BINDING_KEY_COUNT; ++k)
        if (strcmp(binding_keys[k].name, name) == 0) return k;
    return -1;
}

int32_t serial_slot_of(const char* name)
{
    // Exactly "port_" and one digit 0-7.
    if (strncmp(name, "port_", 5) != 0 || name[5] < '0' || name[5] > '7' || name[6] != '\0')
        return -1;
    return name[5] - '0';
}

int is_key_section(const char* section)
{
    return strncmp(section, "Key", 3) == 0 ? 1 : 0;
}

int is_device_port_line(const char* section, const char* name)
{
    return strcmp(section, DEVICE_SECTION) == 0 && strcmp(name, "port") == 0 ? 1 : 0;
}

int32_t serial_slot_of_line(const char* section, const char* name)
{
    return strcmp(section, SERIAL_SECTION) == 0 ? serial_slot_of(name) : -1;
}

int32_t modem_line_slot(const char* section, const char* name, bool* rts)
{
    if (strcmp(section, SERIAL_SECTION) != 0) return -1;
    *rts = strncmp(name, "rts_", 4) == 0;
    if (!*rts && strncmp(name, "dtr_", 4) != 0) return -1;
    if (name[4] < '0' || name[4] > '7' || name[5] != '\0') return -1;
    return name[4] - '0';
}

int modem_line_on(const char* value)
{
    return strcmp(value, "on") == 0 ? 1 : 0;
}

int is_settings_section(const char* section)
{
    for (const init_item* row = init_struct; row->max_len != -1; ++row)
        if (strcmp(row->section, section) == 0) return 1;
    for (const setting_line_item* row = other_settings; row->section != nullptr; ++row)
        if (strcmp(row->section, section) == 0) return 1;
    return 0;
}

int is_setting_name(const char* section, const char* name)
{
    for (const init_item* row = init_struct; row->max_len != -1; ++row)
        if (strcmp(row->section, section) == 0 && strcmp(row->key, name) == 0) return 1;
    for (const setting_line_item* row = other_settings; row->section != nullptr; ++row)
        if (strcmp(row->section, section) == 0 && strcmp(row->name, name) == 0) return 1;
    return 0;
}

int key_of_code(int32_t code, int32_t* port_number, int32_t* number)
{
    // The dispatcher compares a code with an event's port and key number, and
    // events come from worker slots 0-7 only.
    if (code < 0 || code >= SERIAL_PORTS * 256) return 0;
    *port_number = code >> 8;
    *number = code & 0xFF;
    return 1;
}

int is_output_slot(int32_t code)
{
    return code >= 0 && code < OUTPUT_DATA_SIZE ? 1 : 0;
}

float factor_in_use(const key_item* e)
{
    return e->factor == 0.0f ? 1.0f : e->factor;
}

int32_t key_conversion(int32_t number, int32_t port_number)
{
    // Unsigned arithmetic: negative numbers and ports work on their bits.
    const uint32_t n = static_cast<uint32_t>(number);
    const uint32_t p = static_cast<uint32_t>(port_number);
    return static_cast<int32_t>((n & 0xFFu) | (p << 8) | ((n << 4) & 0xF000u));
}

// Copies `value` into a field of `size` bytes, cut to size - 1 characters.
static void copy_text(char* field, int size, const char* value)
{
    snprintf(field, static_cast<size_t>(size), "%s", value);
}

static int starts_with(const char* text, const char* prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

static void store_setting(configuration* c, const init_item* row, const char* value)
{
    char* field = setting_field(&c->config, row);
    copy_text(field, row->max_len, value);
    // The logger reads its switch on every thread; it takes a copy.
    if (c->drives_log && row->field == offsetof(config_struct, log)) log_use_setting(field);
}

static void new_entry(configuration* c, int32_t code, const char* section, const char* value)
{
    if (c->cfg_item >= KEY_CONFIG_SIZE - 1) {
        c->cfg_item = KEY_CONFIG_SIZE;  // table full: this entry and its lines are dropped
        return;
    }
    key_item* e = &c->loading.entries[++c->cfg_item];
    c->loading_made = std::max(c->loading_made, c->cfg_item + 1);
    e->code = code;
    copy_text(e->section, sizeof e->section, section);
    const int32_t mode = find_key(modes, value);
    if (mode >= 0) {
        e->mode = mode;
        e->port = c->device_port;
    } else {
        log_write("Error! Unknown mode: %s", value);
    }
}

static void set_binding_key(key_item* e, int32_t key, const char* value)
{
    if (key >= 0 && binding_keys[key].by_type) {
        // The value follows the entry's type at this moment: int or real.
        if (e->type == TYPE_FLOAT)
            e->*binding_keys[key].float_field = read_real(value);
        else
            e->*binding_keys[key].int_field = read_int(value);
        return;
    }
    switch (key) {
    case BK_COMMAND:
    case BK_DATAREF:
    case BK_ARRAY:
    case BK_COMMAND_0:
        copy_text(e->name, sizeof e->name, value);
        break;
    case BK_COMMAND_1:
        copy_text(e->name1, sizeof e->name1, value);
        break;
    case BK_TYPE: {
        const int32_t type = find_key(types, value);
        if (type >= 0)
            e->type = type;
        else
            log_write("Error! Unknown type: %s", value);
        break;
    }
    case BK_DEVADR:
        e->devadr = read_int(value);
        break;
    case BK_MASK:
        e->mask = read_int(value);
        break;
    case BK_POS:
        e->pos = read_int(value);
        break;
    case BK_PORT:
        e->port = read_int(value);
        break;
    case BK_LEN:
        e->len = read_int(value);
        break;
    case BK_FACTOR:
        e->factor = read_real(value);
        break;
    case BK_OFFSET:
        e->offset = read_real(value);
        break;
    case BK_OPT:
        e->opt = read_int(value);
        break;
    case BK_INDEX: {
        const int32_t number = read_int(value);
        e->index = number == INT32_MAX ? INT32_MAX : number + 1;
        break;
    }
    case BK_DIGITS_NUMBER:
        e->max_i = read_int(value);
        break;
    default:
        break;  // names binding sections do not know
    }
}

// Gives one line its meaning. 1 when the line reached the binding keys.
static int handle_line(configuration* c, const char* section, const char* name, const char* value)
{
    for (const init_item* row = init_struct; row->max_len != -1; ++row)
        if (strcmp(row->section, section) == 0 && strcmp(row->key, name) == 0)
            store_setting(c, row, value);

    if (is_device_port_line(section, name)) c->device_port = read_int(value);

    bool rts = false;
    const int32_t line_slot = modem_line_slot(section, name, &rts);
    if (line_slot >= 0) {
        const int32_t bit = rts ? PORT_RAISE_RTS : PORT_RAISE_DTR;
        int32_t& lines = c->loading_lines[line_slot];
        lines = modem_line_on(value) ? lines | bit : lines & ~bit;
        c->loading_lines_given[line_slot] |= bit;
    }

    const int32_t slot = serial_slot_of_line(section, name);
    if (slot >= 0) {
        copy_text(c->loading_names[slot], PORT_NAME_SIZE, value);
        const size_t length = strlen(value);
        c->loading_name_length[slot] =
            length < static_cast<size_t>(INT32_MAX) ? static_cast<int32_t>(length) : INT32_MAX;
        c->loading_name_given[slot] = true;
    }

    int32_t code;
    if (is_key_section(section)) {
        code = key_conversion(read_int(section + 3), c->device_port);
    } else if (starts_with(section, "LED") || starts_with(section, "IND")) {
        if (c->ind_item < INT32_MAX) ++c->ind_item;
        code = c->ind_item;
    } else {
        return 0;
    }

    const int32_t key = find_binding_key(name);
    if (key == BK_MODE)
        new_entry(c, code, section, value);
    else if (c->cfg_item >= 0 && c->cfg_item < KEY_CONFIG_SIZE)
        set_binding_key(&c->loading.entries[c->cfg_item], key, value);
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
}

// Notes why the file could not be read; 1 when it can be.
static int check_file(configuration* c, int32_t kind, int64_t size, int error, const char* shown)
{
    char* problem = c->problem;
    const size_t room = sizeof c->problem;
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

// Parses `length` bytes of a file's text into the tables of a load begun, and
// puts them in place.
static int load_text(configuration* c, const char* text, size_t length,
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
                     const config_observer* observer)
{
    begin_load(c);
    c->problem[0] = '\0';
    // The whole file is read before any of it is parsed: a read that fails
    // part way leaves everything as a missing file does. The file is known to
    // be regular and was opened without waiting.
    int32_t kind = FILE_MISSING;
    int64_t size = 0;
    int error = ENAMETOOLONG;
    FILE* file = path != nullptr ? file_open_regular(path, &kind, &size, &error) : nullptr;
    bool read = false;
    // One byte more than a file may have: a file that grows while it is read,
    // or that was smaller when looked at, fails like one too big from the
    // start. Loads run on one thread at a time: the main thread, or a tool's.
    static char text[CONFIG_FILE_LIMIT + 1];
    size_t length = 0;
    if (check_file(c, kind, size, error, shown) && file != nullptr) {
        errno = 0;
        length = fread(text, 1, sizeof text, file);
        if (ferror(file))
            snprintf(c->problem, sizeof c->problem, "read failed: %s",
                     strerror(errno != 0 ? errno : EIO));
        else if (length > CONFIG_FILE_LIMIT)
            snprintf(c->problem, sizeof c->problem,
                     "grew past the 1 MiB a configuration file may have while it was read");
        else
            read = true;
    }
    if (file != nullptr) fclose(file);
    if (!read) {
        if (!keep) publish_load(c);
        log_write("could not load config file %s", shown);
        return 0;
    }
    return load_text(c, text, length, observer);
}

int load_config_file(configuration* c, const char* path, const config_observer* observer)
{
    return load_path(c, path, path, false, observer);
}

int load_config_text(configuration* c, const char* text, size_t length,
                     const config_observer* observer)
{
    begin_load(c);
    c->problem[0] = '\0';
    return load_text(c, text, length, observer);
}

static int load_folder(configuration* c, const char* folder, bool keep)
{
    char path[PATH_SIZE];
    const int length = snprintf(path, sizeof path, "%svorkel.ini", folder);
    // A path that does not fit is not opened: it loads as a missing file.
    const bool fits = length >= 0 && length < PATH_SIZE;
    return load_path(c, fits ? path : nullptr, path, keep, nullptr);
}

int load_config(configuration* c, const char* folder)
{
    return load_folder(c, folder, false);
}

int load_config_or_keep(configuration* c, const char* folder)
{
    return load_folder(c, folder, true);
}
