#include "config.h"

#include <locale.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ini.h>

#include "logger.h"

key_item key_config[KEY_CONFIG_SIZE];
// No reload key until a file names one: a zero here would make key 0 of port 0 reload.
config_struct config = {"", "", "", -1, ""};
std::atomic<int32_t> output_data[OUTPUT_DATA_SIZE];
serial_worker sws[SERIAL_PORTS];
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
    {"mode", 0},     {"command", 0},   {"dataref", 0},   {"array", 0},     {"type", 0},
    {"devadr", 0},   {"mask", 0},      {"pos", 0},       {"port", 0},      {"len", 0},
    {"factor", 0},   {"offset", 0},    {"opt", 0},       {"min", 1},       {"max", 1},
    {"increment", 1}, {"index", 0},    {"digits_number", 0}, {"command_0", 0},
    {"command_1", 0}, {"0", 1},        {"1", 1},
};

// A load fills these first and copies them into the shared tables in one
// step under table_guard, so workers never see a table being built.
static key_item loading[KEY_CONFIG_SIZE];
static char loading_names[SERIAL_PORTS][NAME_SIZE];
static bool loading_name_given[SERIAL_PORTS];

constexpr int PATH_SIZE = 280;

void (*config_piece_observer)(const char*, int32_t, int32_t) = nullptr;
void (*config_line_observer)(const config_line*) = nullptr;

// Where the parse stands in the file, kept by read_piece.
static struct {
    const char* buffer;  // the parser's line buffer and its size
    size_t size;
    int32_t line;        // line of the file that the latest piece belongs to
    int32_t continued;   // 1: that piece is not the start of its line
    bool line_ended;     // the latest piece ended its line
} source;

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

// atoi's syntax. Sets *had_digits when at least one digit was read.
static int32_t parse_int(const char* text, bool* had_digits)
{
    while (is_blank(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = (*text++ == '-');
    int64_t value = 0;
    *had_digits = false;
    for (; *text >= '0' && *text <= '9'; ++text) {
        *had_digits = true;
        if (value <= INT64_C(0x100000000)) value = value * 10 + (*text - '0');
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t read_int(const char* text)
{
    bool had_digits;
    return parse_int(text, &had_digits);
}

#if defined(_WIN32)
static double strtod_c(const char* text)
{
    static _locale_t c_locale = _create_locale(LC_NUMERIC, "C");
    return _strtod_l(text, nullptr, c_locale);
}
#else
static double strtod_c(const char* text)
{
    static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    return strtod_l(text, nullptr, c_locale);
}
#endif

float read_real(const char* text)
{
    const double d = strtod_c(text);
    // A double beyond the float range has no float value; IEEE gives infinity.
    if (d > FLT_MAX) return HUGE_VALF;
    if (d < -FLT_MAX) return -HUGE_VALF;
    return static_cast<float>(d);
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

// Reads a value that follows the entry's type: int or real.
static void set_by_type(const key_item* e, int32_t* int_field, float* float_field,
                        const char* value)
{
    if (e->type == TYPE_FLOAT)
        *float_field = read_real(value);
    else
        *int_field = read_int(value);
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
    case BK_DEVADR: e->devadr = read_int(value); break;
    case BK_MASK: e->mask = read_int(value); break;
    case BK_POS: e->pos = read_int(value); break;
    case BK_PORT: e->port = read_int(value); break;
    case BK_LEN: e->len = read_int(value); break;
    case BK_FACTOR: e->factor = read_real(value); break;
    case BK_OFFSET: e->offset = read_real(value); break;
    case BK_OPT: e->opt = read_int(value); break;
    case BK_MIN: set_by_type(e, &e->min_i, &e->min_f, value); break;
    case BK_MAX: set_by_type(e, &e->max_i, &e->max_f, value); break;
    case BK_INCREMENT: set_by_type(e, &e->increment_i, &e->increment_f, value); break;
    case BK_INDEX: {
        const int32_t number = read_int(value);
        e->index = number == INT32_MAX ? INT32_MAX : number + 1;
        break;
    }
    case BK_DIGITS_NUMBER: e->max_i = read_int(value); break;
    case BK_VALUE_0: set_by_type(e, &e->value0_i, &e->value0_f, value); break;
    case BK_VALUE_1: set_by_type(e, &e->value1_i, &e->value1_f, value); break;
    default: break;  // names binding sections do not know
    }
}

// Gives one line its meaning. 1 when the line reached the binding keys.
static int handle_line(const char* section, const char* name, const char* value)
{
    for (const init_item* row = init_struct; row->max_len != -1; ++row)
        if (strcmp(row->section, section) == 0 && strcmp(row->key, name) == 0)
            store_setting(row, value);

    if (strcmp(section, "device") == 0 && strcmp(name, "port") == 0) port = read_int(value);

    if (strcmp(section, "serial") == 0) {
        const int32_t slot = serial_slot_of(name);
        if (slot >= 0) {
            copy_text(loading_names[slot], NAME_SIZE, value);
            loading_name_given[slot] = true;
        }
    }

    int32_t code;
    if (starts_with(section, "Key")) {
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

// The parser hands ordinary lines' names from its line buffer and a
// continuation's name from a copy of its own: that tells the two apart.
static int32_t name_in_piece(const char* name)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(name);
    const uintptr_t start = reinterpret_cast<uintptr_t>(source.buffer);
    return at >= start && at - start < source.size ? 1 : 0;
}

static void report_line(const char* section, const char* name, const char* value, int binding)
{
    config_line report;
    report.line = source.line;
    report.continuation = 1 - name_in_piece(name);
    report.section = section;
    report.name = name;
    report.value = value;
    report.binding = binding;
    const bool current = binding && cfg_item >= 0 && cfg_item < KEY_CONFIG_SIZE;
    report.entry = current ? cfg_item : -1;
    report.item = current ? &loading[cfg_item] : nullptr;
    config_line_observer(&report);
}

int config_cb(void* /*user*/, const char* section, const char* name, const char* value)
{
    const int binding = handle_line(section, name, value);
    if (config_line_observer != nullptr) report_line(section, name, value, binding);
    return 1;
}

// Publishes what this load built: the whole table, and the port names it gave.
static void publish_load(void)
{
    std::lock_guard<std::mutex> lock(table_guard);
    memcpy(key_config, loading, sizeof key_config);
    for (int i = 0; i < SERIAL_PORTS; ++i)
        if (loading_name_given[i]) memcpy(sws[i].name, loading_names[i], NAME_SIZE);
}

// fgets, as the parser reads a file by itself, but counting the file's lines.
static char* read_piece(char* str, int num, void* stream)
{
    FILE* file = static_cast<FILE*>(stream);
    if (num < 2) return nullptr;
    int length = 0;
    int c = EOF;
    while (length < num - 1 && (c = getc(file)) != EOF) {
        str[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    if (length == 0 || ferror(file)) return nullptr;
    str[length] = '\0';

    source.continued = source.line_ended ? 0 : 1;
    if (source.line_ended) ++source.line;
    source.line_ended = c == '\n';
    source.buffer = str;
    source.size = static_cast<size_t>(num);
    if (config_piece_observer != nullptr)
        config_piece_observer(str, source.line, source.continued);
    return str;
}

static void begin_load(void)
{
    memset(loading, 0, sizeof loading);
    memset(loading_name_given, 0, sizeof loading_name_given);
    cfg_item = -1;
    ind_item = -1;
}

// Loads the file at `path`; a null `path` loads as a file that cannot be
// opened. `shown` is the path the log names. A file that cannot be opened
// empties the shared table, unless `keep` is set: then it stays as it was.
static int load_path(const char* path, const char* shown, bool keep)
{
    begin_load();
    // What ini_parse does with a path, through a reader that counts lines.
    FILE* file = path != nullptr ? fopen(path, "r") : nullptr;
    int parsed = -1;
    if (file != nullptr) {
        source.line = 0;
        source.line_ended = true;
        parsed = ini_parse_stream(read_piece, file, config_cb, nullptr);
        fclose(file);
    }
    if (parsed >= 0 || !keep) publish_load();
    if (parsed < 0) {
        log_write("could not load config file %s", shown);
        return 0;
    }

    if (config.reload_key[0] == '\0') {
        config.reload_key_code = -1;
    } else {
        bool had_digits;
        const int32_t number = parse_int(config.reload_key, &had_digits);
        if (had_digits) config.reload_key_code = number;
    }
    return 1;
}

int load_config_file(const char* path)
{
    return load_path(path, path, false);
}

static int load_folder(const char* folder, bool keep)
{
    char path[PATH_SIZE];
    const int length = snprintf(path, sizeof path, "%svorkel.ini", folder);
    // A path that does not fit is not opened: it loads as a missing file.
    const bool fits = length >= 0 && length < PATH_SIZE;
    return load_path(fits ? path : nullptr, path, keep);
}

int load_config(const char* folder)
{
    return load_folder(folder, false);
}

int load_config_or_keep(const char* folder)
{
    return load_folder(folder, true);
}
