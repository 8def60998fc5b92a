#include "reload.h"

#include <cstdio>
#include <cstring>

#include "core.h"
#include "logger.h"
#include "main_thread.h"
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
static void ask_aircraft(char* file_name, char* folder)
{
    main_thread_check("ask_aircraft");
    char path[AIRCRAFT_PATH_SIZE] = {};
    file_name[0] = '\0';
    XPLMGetNthAircraftModel(0, file_name, path);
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

// A load as the plug-in makes it: the new table indexed and laid out for
// the panels. `keep`: a file that cannot be read leaves the table as it was.
static int load(core* c, const char* folder, bool keep)
{
    const int loaded = keep ? load_config_or_keep(&c->cfg, folder) : load_config(&c->cfg, folder);
    core_table_loaded(c);
    return loaded;
}

void re_register_all(core* c)
{
    c->dispatch.end_begun(EVERY_PORT);  // the load replaces the entries that began them
    log_write("Will start XPLMGetNthAircraftModel()");
    char file_name[AIRCRAFT_FILE_SIZE];
    char folder[AIRCRAFT_PATH_SIZE];
    ask_aircraft(file_name, folder);
    log_write("Aircraft path: %s", folder);
    log_write("Aircraft file name: %s", file_name);

    // A folder too long for the loader fails like a folder without the file.
    // The first attempt keeps the table when it fails, so the panels go on
    // with the old table until the common file replaces it.
    if (load(c, folder, true) == 0 && load(c, COMMON_CONFIG_FOLDER, false) == 0) {
        // The table is empty now: every key stays inert and every frame blank
        // until a later reload finds a file. The simulator carries on.
        log_write("re_register_all(): ini file not found, stopped");
        report_no_config(folder);
        return;
    }
    reload_datarefs(&c->cfg.table, &c->fixed);
}

void load_for_enable(core* c)
{
    char file_name[AIRCRAFT_FILE_SIZE];
    char folder[AIRCRAFT_PATH_SIZE];
    ask_aircraft(file_name, folder);
    if (config_readable(folder) && load(c, folder, true) == 1) return;
    if (load(c, COMMON_CONFIG_FOLDER, false) == 0) report_no_config(folder);
}
