#include "reload.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>

#include "fixed_texts.h"
#include "logger.h"
#include "port.h"

constexpr int AIRCRAFT_FILE_SIZE = 256;
constexpr int AIRCRAFT_PATH_SIZE = 512;

// The folder of the aircraft's model file, with its trailing separator. A path
// that ends with the file name is cut where that final occurrence begins, so a
// folder whose name contains the file name does not shorten it.
static void aircraft_folder(const char* file_name, const char* path, char* folder)
{
    const size_t name_length = strlen(file_name);
    const size_t path_length = strlen(path);
    size_t cut = path_length;
    if (name_length != 0 && name_length <= path_length &&
        strcmp(path + path_length - name_length, file_name) == 0) {
        cut = path_length - name_length;
    } else if (const char* found = strstr(path, file_name)) {
        cut = static_cast<size_t>(found - path);
    }
    memcpy(folder, path, cut);
    folder[cut] = '\0';
}

// The user's aircraft: its model file name, and its folder.
static void ask_aircraft(simulator& sim, char* file_name, char* folder)
{
    char path[AIRCRAFT_PATH_SIZE] = {};
    file_name[0] = '\0';
    sim.user_aircraft(file_name, path);
    // The simulator's texts are trusted only as far as the buffers reach.
    file_name[AIRCRAFT_FILE_SIZE - 1] = '\0';
    path[AIRCRAFT_PATH_SIZE - 1] = '\0';
    aircraft_folder(file_name, path, folder);
}

// Whether `folder` holds a vorkel.ini that can be read; looks without logging.
static int config_readable(const char* folder)
{
    char path[AIRCRAFT_PATH_SIZE + 16];
    snprintf(path, sizeof path, "%svorkel.ini", folder);
    // As the loader opens it: a pipe or device there never holds us up.
    int32_t kind;
    int64_t size;
    int error;
    FILE* file = file_open_regular(path, &kind, &size, &error);
    if (file == nullptr) return 0;
    fclose(file);
    return 1;
}

void report_no_config(const char* aircraft)
{
    if (aircraft != nullptr)
        diag_write("no vorkel.ini found: looked for %svorkel.ini and %svorkel.ini", aircraft,
                   COMMON_CONFIG_FOLDER);
    else
        diag_write("no vorkel.ini found: looked for %svorkel.ini", COMMON_CONFIG_FOLDER);
    if (config_readable(PLUGIN_OWN_FOLDER))
        diag_write("%svorkel.ini is not read: the file belongs in %s", PLUGIN_OWN_FOLDER,
                   COMMON_CONFIG_FOLDER);
}

// One file read into `cfg`, named in `load` when it was. `keep`: a file
// that cannot be read leaves the table as it was; the aircraft's file (kept
// so) may also take the common file's boards.
static int load(configuration* cfg, load_summary* summary, const char* folder, bool keep)
{
    const int loaded = keep ? load_aircraft_config_or_keep(cfg, folder) : load_config(cfg, folder);
    if (loaded == 1) {
        summary->found = true;
        snprintf(summary->file, sizeof summary->file, "%svorkel.ini", folder);
    }
    return loaded;
}

void note_no_config(load_summary* load)
{
    ++load->generation;
    load->found = false;
    load->file[0] = '\0';
    load->bindings = 0;
    load->ports = 0;
    load->not_found = 0;
}

constexpr int NAMES_TOLD = 10;

// The names of the entry that the resolution did not find, into `names`
// (two at most); returns how many.
static int missing_names(const key_item* e, const char** names)
{
    int n = 0;
    switch (e->mode) {
    case MODE_DATAREF_POLL:
    case MODE_LOOP:
    case MODE_DATAREF:
    case MODE_SELECTOR:
        if (e->dataref_ref == nullptr) names[n++] = e->name;
        break;
    case MODE_SELECTOR_COMMAND:
        if (e->name[0] != '\0' && e->command_ref == nullptr) names[n++] = e->name;
        if (e->command1_ref == nullptr) names[n++] = e->name1;
        break;
    case MODE_COMMAND_TOGGLE:
        if (e->command_ref == nullptr) names[n++] = e->name;
        if (e->command1_ref == nullptr) names[n++] = e->name1;
        break;
    case MODE_COMMAND:
        if (e->command_ref == nullptr) names[n++] = e->name;
        break;
    default:
        break;
    }
    return n;
}

// The names a report has counted, by hash, open addressing: twice as many
// slots as a table has names. The main thread's only, as the reports are.
constexpr size_t SEEN_SLOTS = 4 * KEY_CONFIG_SIZE;
static_assert((SEEN_SLOTS & (SEEN_SLOTS - 1)) == 0, "a power of two");
static const char* seen_names[SEEN_SLOTS];

// True the first time a report meets `name`.
static bool first_sighting(const char* name)
{
    size_t at = std::hash<std::string_view>{}(name) & (SEEN_SLOTS - 1);
    while (seen_names[at] != nullptr) {
        if (strcmp(seen_names[at], name) == 0) return false;
        at = (at + 1) & (SEEN_SLOTS - 1);
    }
    seen_names[at] = name;
    return true;
}

// Appends to `line` (of `size` bytes, `used` of them filled) what `format` makes.
static void append(char* line, size_t size, size_t* used, const char* format, ...)
    LOG_FORMAT_CHECK_AT(4, 5);
static void append(char* line, size_t size, size_t* used, const char* format, ...)
{
    if (*used >= size - 1) return;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(line + *used, size - *used, format, args);
    va_end(args);
    if (n > 0)
        *used += static_cast<size_t>(n) < size - *used ? static_cast<size_t>(n) : size - *used - 1;
}

static const char* plural(int32_t n)
{
    return n == 1 ? "" : "s";
}

// What a load that asked for the common boards took from the common file.
static void append_common(const configuration* cfg, char* line, size_t size, size_t* used)
{
    if (!cfg->common_asked) return;
    if (!cfg->common_read) {
        append(line, size, used, ", without %s (%s)", COMMON_CONFIG_FILE, cfg->common_problem);
        return;
    }
    append(line, size, used, ", with %s for ", COMMON_CONFIG_FILE);
    int32_t boards = 0;
    for (int32_t p = 0; p < SERIAL_PORTS; ++p) boards += (cfg->common_boards >> p) & 1;
    if (boards == 0) append(line, size, used, "no port");
    int32_t told = 0;
    for (int32_t p = 0; p < SERIAL_PORTS; ++p) {
        if ((cfg->common_boards & (1 << p)) == 0) continue;
        append(line, size, used, "%s%d", told > 0 ? ", " : boards == 1 ? "port " : "ports ", p);
        ++told;
    }
    if (cfg->common_left_out > 0)
        append(line, size, used, " (%d of its bindings left out: the table holds %d)",
               cfg->common_left_out, KEY_CONFIG_SIZE);
}

void report_load(const configuration* cfg, load_summary* s)
{
    const binding_table* t = &cfg->table;
    ++s->generation;
    s->found = true;
    s->bindings = t->end;
    s->ports = 0;
    for (int32_t p = 0; p < SERIAL_PORTS; ++p) s->ports += cfg->port_names[p][0] != '\0';

    const char* told[NAMES_TOLD];
    int32_t count = 0;
    memset(seen_names, 0, sizeof seen_names);
    for (int32_t i = 0; i < t->end; ++i) {
        const char* names[2];
        const int n = missing_names(&t->entries[i], names);
        for (int k = 0; k < n; ++k) {
            if (!first_sighting(names[k])) continue;
            if (count < NAMES_TOLD) told[count] = names[k];
            ++count;
        }
    }
    s->not_found = count;

    char line[1280];
    size_t used = 0;
    append(line, sizeof line, &used, "read %s", s->file);
    append_common(cfg, line, sizeof line, &used);
    append(line, sizeof line, &used, ": %d binding%s, %d port%s; ", s->bindings,
           plural(s->bindings), s->ports, plural(s->ports));
    if (count == 0) {
        append(line, sizeof line, &used, "every name found");
    } else {
        append(line, sizeof line, &used, "%d name%s not found: ", count, plural(count));
        for (int32_t k = 0; k < count && k < NAMES_TOLD; ++k)
            append(line, sizeof line, &used, "%s%s", k == 0 ? "" : ", ", told[k]);
        if (count > NAMES_TOLD)
            append(line, sizeof line, &used, " and %d more", count - NAMES_TOLD);
    }
    diag_write("%s", line);
}

int load_for_aircraft(simulator& sim, configuration* cfg, load_summary* summary)
{
    log_write(FIXED_AIRCRAFT_ASKED);
    char file_name[AIRCRAFT_FILE_SIZE];
    char folder[AIRCRAFT_PATH_SIZE];
    ask_aircraft(sim, file_name, folder);
    log_write(FIXED_AIRCRAFT_PATH, folder);
    log_write(FIXED_AIRCRAFT_FILE, file_name);

    // A folder too long for the loader fails like a folder without the file.
    // The first attempt keeps the table when it fails, so the panels go on
    // with the old table until the common file replaces it.
    if (load(cfg, summary, folder, true) == 1 ||
        load(cfg, summary, COMMON_CONFIG_FOLDER, false) == 1)
        return 1;
    // The table is empty now: every key stays inert and every frame blank
    // until a later reload finds a file. The simulator carries on.
    log_write(FIXED_NO_CONFIG_STOPPED);
    report_no_config(folder);
    note_no_config(summary);
    return 0;
}

void load_for_enable(simulator& sim, configuration* cfg, load_summary* summary)
{
    char file_name[AIRCRAFT_FILE_SIZE];
    char folder[AIRCRAFT_PATH_SIZE];
    ask_aircraft(sim, file_name, folder);
    if (config_readable(folder) && load(cfg, summary, folder, true) == 1) return;
    if (load(cfg, summary, COMMON_CONFIG_FOLDER, false) == 0) {
        report_no_config(folder);
        note_no_config(summary);
    }
}
