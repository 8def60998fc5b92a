#include "resolve.h"

#include "logger.h"
#include "main_thread.h"

// A name that does not resolve is logged by the first pass after the load
// only: the dispatch may run many passes, and the answer rarely changes.
static int first_miss(key_item* e, int32_t bit)
{
    if ((e->misses_logged & bit) != 0) return 0;
    e->misses_logged |= bit;
    return 1;
}

static XPLMDataRef find_dataref(key_item* e, int32_t* resolved)
{
    XPLMDataRef ref = XPLMFindDataRef(e->name);
    if (ref != nullptr)
        ++*resolved;
    else if (first_miss(e, 1))
        log_write("Could not found dataref: %s", e->name);
    return ref;
}

static XPLMCommandRef find_command(key_item* e, const char* name, int32_t bit, int32_t* resolved)
{
    XPLMCommandRef ref = XPLMFindCommand(name);
    if (ref != nullptr)
        ++*resolved;
    else if (first_miss(e, bit))
        log_write("Could not found command: %s", name);
    return ref;
}

void reload_datarefs(binding_table* table, fixed_commands* fixed)
{
    main_thread_check("reload_datarefs");
    fixed->up = XPLMFindCommand(FIXED_COMMAND_UP);
    fixed->down = XPLMFindCommand(FIXED_COMMAND_DOWN);
    log_write("reload_datarefs()");

    int32_t resolved = 0;
    int32_t scanned = 0;
    for (int32_t i = 0; i < table->end; ++i) {
        key_item* e = &table->entries[i];
        ++scanned;
        switch (e->mode) {
        case MODE_DATAREF_POLL:
        case MODE_LOOP:
        case MODE_DATAREF:
            e->dataref_ref = find_dataref(e, &resolved);
            break;
        case MODE_COMMAND:
            e->command_ref = find_command(e, e->name, 1, &resolved);
            break;
        case MODE_COMMAND_TOGGLE:
            e->command_ref = find_command(e, e->name, 1, &resolved);
            e->command1_ref = find_command(e, e->name1, 2, &resolved);
            break;
        default:
            break;
        }
    }
    log_write("Total loaded keys: %d of %d", resolved, scanned);
}
