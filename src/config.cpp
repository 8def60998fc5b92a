#include "config.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ini_reader.h"
#include "logger.h"

key_item key_config[KEY_CONFIG_SIZE];
// No reload key until a file names one: a zero here would make key 0 of port 0 reload.
config_struct config = {"", "", "", -1, ""};
std::atomic<int32_t> output_data[OUTPUT_DATA_SIZE];
serial_worker sws[SERIAL_PORTS];
bool table_replaced = false;
std::mutex table_guard;
std::mutex log_guard;

int32_t cfg_item = -1;
int32_t ind_item = -1;
int32_t port = 0;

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
    {"mode", "log", config.log, sizeof config.log},
    {"debug", "keyinfo", config.keyinfo, sizeof config.keyinfo},
    {"operation", "reload_key", config.reload_key, sizeof config.reload_key},
    {"operation", "indication", config.indication, sizeof config.indication},
    {"", "", nullptr, -1},
};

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
    {nullptr, nullptr},
};

// A load fills these first and copies them into the shared tables in one
// step under table_guard, so workers never see a table being built.
static key_item loading[KEY_CONFIG_SIZE];
static char loading_names[SERIAL_PORTS][NAME_SIZE];
static bool loading_name_given[SERIAL_PORTS];

constexpr int PATH_SIZE = 280;

constexpr int PIECE_SIZE = INI_PIECE_LENGTH + 1;

// The text being parsed, as the reader hands it out in pieces.
struct line_source {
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

static int is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int32_t read_int_end(const char* text, const char** end)
{
    // atoi's syntax: blanks, a sign, digits up to the first other character.
    const char* at = text;
    while (is_blank(*at)) ++at;
    bool negative = false;
    if (*at == '+' || *at == '-') negative = (*at++ == '-');
    int64_t value = 0;
    const char* digits = at;
    for (; *at >= '0' && *at <= '9'; ++at)
        if (value <= INT64_C(0x100000000)) value = value * 10 + (*at - '0');
    *end = at != digits ? at : text;
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t read_int(const char* text)
{
    const char* end;
    return read_int_end(text, &end);
}

float read_real_end(const char* text, const char** end)
{
    char* stop;
    const double d = strtod_c(text, &stop);
    *end = stop;
    // A double beyond the float range has no float value; IEEE gives infinity.
    if (d > FLT_MAX) return HUGE_VALF;
    if (d < -FLT_MAX) return -HUGE_VALF;
    return static_cast<float>(d);
}

float read_real(const char* text)
{
    const char* end;
    return read_real_end(text, &end);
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

static void store_setting(const init_item* row, const char* value)
{
    // log_write reads the log switch on every thread; the other settings are
    // the main thread's alone.
    std::unique_lock<std::mutex> lock(log_guard, std::defer_lock);
    if (row->field == config.log) lock.lock();
    copy_text(row->field, row->max_len, value);
}

static void new_entry(int32_t code, const char* value)
{
    if (cfg_item >= KEY_CONFIG_SIZE - 1) {
        cfg_item = KEY_CONFIG_SIZE;  // table full: this entry and its lines are dropped
        return;
    }
    key_item* e = &loading[++cfg_item];
    e->code = code;
    const int32_t mode = find_key(modes, value);
    if (mode >= 0) {
        e->mode = mode;
        e->port = port;
    } else {
        log_write("Error! Unknown mode: %s", value);
    }
}

static void set_binding_key(int32_t key, const char* value)
{
    key_item* e = &loading[cfg_item];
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
static int handle_line(const char* section, const char* name, const char* value)
{
    for (const init_item* row = init_struct; row->max_len != -1; ++row)
        if (strcmp(row->section, section) == 0 && strcmp(row->key, name) == 0)
            store_setting(row, value);

    if (is_device_port_line(section, name)) port = read_int(value);

    const int32_t slot = serial_slot_of_line(section, name);
    if (slot >= 0) {
        copy_text(loading_names[slot], NAME_SIZE, value);
        loading_name_given[slot] = true;
    }

    int32_t code;
    if (is_key_section(section)) {
        code = key_conversion(read_int(section + 3), port);
    } else if (starts_with(section, "LED") || starts_with(section, "IND")) {
        if (ind_item < INT32_MAX) ++ind_item;
        code = ind_item;
    } else {
        return 0;
    }

    const int32_t key = find_binding_key(name);
    if (key == BK_MODE)
        new_entry(code, value);
    else if (cfg_item >= 0 && cfg_item < KEY_CONFIG_SIZE)
        set_binding_key(key, value);
    return 1;
}

static void report_line(const line_source* source, const char* section, const char* name,
                        const char* value, int binding)
{
    config_line report;
    report.line = source->line;
    // A continuation's value is its whole line; a name and value line's value
    // is only what follows its separator, so it is always shorter.
    report.continuation = strcmp(value, source->trimmed) == 0 ? 1 : 0;
    report.section = section;
    report.name = name;
    report.value = value;
    report.binding = binding;
    const bool current = binding && cfg_item >= 0 && cfg_item < KEY_CONFIG_SIZE;
    report.entry = current ? cfg_item : -1;
    report.item = current ? &loading[cfg_item] : nullptr;
    source->observer->line(&report);
}

int config_cb(void* user, const char* section, const char* name, const char* value)
{
    const int binding = handle_line(section, name, value);
    const line_source* source = static_cast<const line_source*>(user);
    if (source != nullptr && source->observer != nullptr && source->observer->line != nullptr)
        report_line(source, section, name, value, binding);
    return 1;
}

// Publishes what this load built: the whole table, and the port names it gave.
// The next poll redraws every panel, since the new table may place or drop
// what it shows.
static void publish_load(void)
{
    {
        std::lock_guard<std::mutex> lock(table_guard);
        memcpy(key_config, loading, sizeof key_config);
        for (int i = 0; i < SERIAL_PORTS; ++i)
            if (loading_name_given[i]) memcpy(sws[i].name, loading_names[i], NAME_SIZE);
    }
    table_replaced = true;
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
        source->observer->piece(str, source->line, source->continued);
}

static void begin_load(void)
{
    memset(loading, 0, sizeof loading);
    memset(loading_name_given, 0, sizeof loading_name_given);
    cfg_item = -1;
    ind_item = -1;
}

static char problem[160];

const char* load_problem(void)
{
    return problem;
}

// Notes why the file at `path` could not be read; 1 when it can be.
static int check_file(int32_t kind, int64_t size, int error, const char* shown)
{
    switch (kind) {
    case FILE_REGULAR:
        if (size <= CONFIG_FILE_LIMIT) return 1;
        snprintf(problem, sizeof problem,
                 "%lld bytes, more than the 1 MiB a configuration file may have",
                 static_cast<long long>(size));
        log_write("config file %s is %lld bytes, more than 1 MiB: not read", shown,
                  static_cast<long long>(size));
        return 0;
    case FILE_MISSING:
        snprintf(problem, sizeof problem, "open failed: %s", strerror(error));
        return 0;
    case FILE_DIRECTORY:
        snprintf(problem, sizeof problem, "a directory, not a file");
        return 0;
    case FILE_PIPE:
        snprintf(problem, sizeof problem, "a named pipe, not a file");
        return 0;
    case FILE_DEVICE:
        snprintf(problem, sizeof problem, "a device, not a file");
        return 0;
    case FILE_SOCKET:
        snprintf(problem, sizeof problem, "a socket, not a file");
        return 0;
    default:
        snprintf(problem, sizeof problem, "not a regular file");
        return 0;
    }
}

// Parses `length` bytes of a file's text into the tables of a load begun, and
// publishes them.
static int load_text(const char* text, size_t length, const config_observer* observer)
{
    static line_source source;
    source.observer = observer;
    source.line = 0;
    source.continued = 0;
    source.line_ended = true;
    source.trimmed[0] = '\0';
    ini_read(text, length, config_cb, &source, note_piece);
    publish_load();

    if (config.reload_key[0] == '\0') {
        config.reload_key_code = -1;
    } else {
        const char* end;
        const int32_t number = read_int_end(config.reload_key, &end);
        if (end != config.reload_key) config.reload_key_code = number;
    }
    return 1;
}

// Loads the file at `path`; a null `path` loads as a file that cannot be
// opened. `shown` is the path the log names. A file that cannot be read
// empties the shared table, unless `keep` is set: then it stays as it was.
static int load_path(const char* path, const char* shown, bool keep,
                     const config_observer* observer)
{
    begin_load();
    problem[0] = '\0';
    // The whole file is read before any of it is parsed: a read that fails
    // part way leaves everything as a missing file does. The file is known to
    // be regular and was opened without waiting.
    int32_t kind = FILE_MISSING;
    int64_t size = 0;
    int error = ENAMETOOLONG;
    FILE* file = path != nullptr ? file_open_regular(path, &kind, &size, &error) : nullptr;
    bool read = false;
    // One byte more than a file may have: a file that grows while it is read,
    // or that was smaller when looked at, fails like one too big from the start.
    static char text[CONFIG_FILE_LIMIT + 1];
    size_t length = 0;
    if (check_file(kind, size, error, shown) && file != nullptr) {
        errno = 0;
        length = fread(text, 1, sizeof text, file);
        if (ferror(file))
            snprintf(problem, sizeof problem, "read failed: %s",
                     strerror(errno != 0 ? errno : EIO));
        else if (length > CONFIG_FILE_LIMIT)
            snprintf(problem, sizeof problem,
                     "grew past the 1 MiB a configuration file may have while it was read");
        else
            read = true;
    }
    if (file != nullptr) fclose(file);
    if (!read) {
        if (!keep) publish_load();
        log_write("could not load config file %s", shown);
        return 0;
    }
    return load_text(text, length, observer);
}

int load_config_file(const char* path, const config_observer* observer)
{
    return load_path(path, path, false, observer);
}

int load_config_text(const char* text, size_t length, const config_observer* observer)
{
    begin_load();
    problem[0] = '\0';
    return load_text(text, length, observer);
}

static int load_folder(const char* folder, bool keep)
{
    char path[PATH_SIZE];
    const int length = snprintf(path, sizeof path, "%svorkel.ini", folder);
    // A path that does not fit is not opened: it loads as a missing file.
    const bool fits = length >= 0 && length < PATH_SIZE;
    return load_path(fits ? path : nullptr, path, keep, nullptr);
}

int load_config(const char* folder)
{
    return load_folder(folder, false);
}

int load_config_or_keep(const char* folder)
{
    return load_folder(folder, true);
}
