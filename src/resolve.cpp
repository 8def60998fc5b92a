#include "resolve.h"

#include <cstdio>

#include "fixed_texts.h"
#include "logger.h"

// A name that does not resolve is logged by the first pass after the load
// only: the dispatch may run many passes, and the answer rarely changes.
static int first_miss(key_item* e, int32_t bit)
{
    if ((e->misses_logged & bit) != 0) return 0;
    e->misses_logged |= bit;
    return 1;
}

static XPLMDataRef find_dataref(simulator& sim, key_item* e, int32_t* resolved)
{
    XPLMDataRef ref = sim.find_dataref(e->name);
    if (ref != nullptr)
        ++*resolved;
    else if (first_miss(e, 1))
        log_write(FIXED_DATAREF_NOT_FOUND, e->name);
    return ref;
}

constexpr int32_t CHECKED_BIT = 4;  // misses_logged: the found dataref was checked this load

// The xplmType_ bits as words, "float/double".
static void type_words(int bits, char* out, size_t size)
{
    static const struct {
        int bit;
        const char* word;
    } words[] = {{xplmType_Int, "int"},
                 {xplmType_Float, "float"},
                 {xplmType_Double, "double"},
                 {xplmType_FloatArray, "float array"},
                 {xplmType_IntArray, "int array"},
                 {xplmType_Data, "data"}};
    size_t used = 0;
    out[0] = '\0';
    for (const auto& w : words) {
        if ((bits & w.bit) == 0) continue;
        const int n = snprintf(out + used, size - used, "%s%s", used == 0 ? "" : "/", w.word);
        if (n < 0 || static_cast<size_t>(n) >= size - used) return;
        used += static_cast<size_t>(n);
    }
}

// The type the entry reads or writes: an array's when it has an index (no
// type is an array of doubles).
static int entry_type(const key_item* e)
{
    if (e->type == TYPE_DOUBLE) return e->index != 0 ? xplmType_Unknown : xplmType_Double;
    if (e->index != 0) return e->type == TYPE_FLOAT ? xplmType_FloatArray : xplmType_IntArray;
    return e->type == TYPE_FLOAT ? xplmType_Float : xplmType_Int;
}

constexpr int ARRAY_TYPES = xplmType_FloatArray | xplmType_IntArray;

// Why the dataref does not have the entry's type, into `out`; "" when it has
// it, or when the simulator does not tell its types.
static void type_mismatch(const key_item* e, int has, char* out, size_t size)
{
    out[0] = '\0';
    const int wanted = entry_type(e);
    if (has == xplmType_Unknown || (has & wanted) != 0) return;
    char have[64], want[16];
    type_words(has, have, sizeof have);
    type_words(wanted, want, sizeof want);
    if (e->type == TYPE_DOUBLE && e->index != 0)
        snprintf(out, size, "a double has no elements, and the entry has an index");
    else if (e->index != 0 && (has & ARRAY_TYPES) == 0)
        snprintf(out, size, "it is %s, not an array, and the entry has an index", have);
    else if (e->index == 0 && (has & ~ARRAY_TYPES) == 0)
        snprintf(out, size, "it is %s, and the entry has no index", have);
    else
        snprintf(out, size, "it is %s, not %s", have, want);
}

static long long file_index(const key_item* e)
{
    return index_in_file(e->index);
}

// The size of the array the entry reads or writes, as its type asks it; 0
// for none.
static int32_t array_size(simulator& sim, const key_item* e, XPLMDataRef ref)
{
    return element_count(sim, ref, e->type == TYPE_FLOAT);
}

// A key's write the simulator may refuse, told once per load; the write is
// still made (the simulator decides), but for an index that names no element.
static void check_write(simulator& sim, const key_item* e, XPLMDataRef ref)
{
    if (e->index < 0) {
        diag_write("[%s] on port %d: no write is made to %s: index %lld names no element",
                   e->section, e->port, e->name, file_index(e));
        return;
    }
    char mismatch[128];
    type_mismatch(e, sim.dataref_types(ref), mismatch, sizeof mismatch);
    if (mismatch[0] == '\0' && e->index > 0) {
        const int32_t size = array_size(sim, e, ref);
        if (e->index - 1 >= size)
            snprintf(mismatch, sizeof mismatch, "it has %d elements, index %lld is not one of them",
                     size, file_index(e));
    }
    const bool writable = sim.can_write(ref) != 0;
    if (writable && mismatch[0] == '\0') return;
    diag_write("[%s] on port %d: the simulator may refuse the writes to %s: %s%s%s", e->section,
               e->port, e->name, writable ? "" : "plug-ins may not write it",
               !writable && mismatch[0] != '\0' ? "; " : "", mismatch);
}

// A polled entry with an index: the array's size, asked once per load. An
// index the array does not have, or an array of another type, is told, and
// the entry then shows nothing (its size stays 0).
static void check_element(simulator& sim, key_item* e, XPLMDataRef ref)
{
    e->array_size = 0;
    if (e->index < 0) {
        diag_write("[%s] on port %d: %s index %lld names no element: the entry shows nothing",
                   e->section, e->port, e->name, file_index(e));
        return;
    }
    char mismatch[128];
    type_mismatch(e, sim.dataref_types(ref), mismatch, sizeof mismatch);
    if (mismatch[0] != '\0') {
        diag_write(
            "[%s] on port %d: %s cannot be read as the entry reads it: %s; the entry "
            "shows nothing",
            e->section, e->port, e->name, mismatch);
        return;
    }
    e->array_size = array_size(sim, e, ref);
    if (e->index - 1 >= e->array_size)
        diag_write(
            "[%s] on port %d: %s has %d elements, index %lld is not one of them: the "
            "entry shows nothing",
            e->section, e->port, e->name, e->array_size, file_index(e));
}

// The first time in a load that the entry's dataref is found, what the
// simulator says about it is checked against the entry.
static void check_found(simulator& sim, key_item* e, XPLMDataRef ref)
{
    if (ref == nullptr || (e->misses_logged & CHECKED_BIT) != 0) return;
    e->misses_logged |= CHECKED_BIT;
    if (e->mode == MODE_DATAREF_POLL) {
        if (e->index != 0) check_element(sim, e, ref);
    } else {
        check_write(sim, e, ref);
    }
}

// How a condition reads its dataref, from the types the simulator tells:
// an int where it has one, else a float, else a double; an array's element
// with an index.
// -1 with why in `why` when it has no such type.
static int32_t condition_type(const condition_item& c, int has, char* why, size_t size)
{
    why[0] = '\0';
    if (has == xplmType_Unknown) return TYPE_FLOAT;
    const int as_int = c.index != 0 ? xplmType_IntArray : xplmType_Int;
    const int as_float = c.index != 0 ? xplmType_FloatArray : xplmType_Float;
    if ((has & as_int) != 0) return TYPE_INT;
    if ((has & as_float) != 0) return TYPE_FLOAT;
    if (c.index == 0 && (has & xplmType_Double) != 0) return TYPE_DOUBLE;
    char have[64];
    type_words(has, have, sizeof have);
    if (c.index != 0)
        snprintf(why, size, "it is %s, not an int or float array, and the condition names an element",
                 have);
    else
        snprintf(why, size, "it is %s, not an int, a float or a double", have);
    return -1;
}

// A polled entry's conditions: each one's dataref found and checked once per
// load, as the entry's own. One that cannot be read never holds, so the
// entry shows nothing.
static void resolve_conditions(simulator& sim, key_item* e, int32_t* resolved)
{
    for (int32_t n = 0; n < e->condition_count; ++n) {
        condition_item& c = e->conditions[n];
        c.ref = sim.find_dataref(c.name);
        c.readable = false;
        if (c.ref == nullptr) {
            if ((c.told & 1) == 0) log_write(FIXED_DATAREF_NOT_FOUND, c.name);
            c.told |= 1;
            continue;
        }
        ++*resolved;
        const bool tell = (c.told & CHECKED_BIT) == 0;
        c.told |= CHECKED_BIT;
        char why[192];
        const int32_t type = condition_type(c, sim.dataref_types(c.ref), why, sizeof why);
        if (type < 0) {
            if (tell)
                diag_write("[%s] on port %d: the condition on %s cannot be read: %s; the entry "
                           "shows nothing",
                           e->section, e->port, c.name, why);
            continue;
        }
        c.type = type;
        if (c.index != 0) {
            const int32_t size = element_count(sim, c.ref, type == TYPE_FLOAT);
            if (c.index - 1 >= size) {
                if (tell)
                    diag_write("[%s] on port %d: the condition on %s names element %lld, and it "
                               "has %d: the entry shows nothing",
                               e->section, e->port, c.name, index_in_file(c.index), size);
                continue;
            }
        }
        c.readable = true;
    }
}

static XPLMCommandRef find_command(simulator& sim, key_item* e, const char* name, int32_t bit,
                                   int32_t* resolved)
{
    XPLMCommandRef ref = sim.find_command(name);
    if (ref != nullptr)
        ++*resolved;
    else if (first_miss(e, bit))
        log_write(FIXED_COMMAND_NOT_FOUND, name);
    return ref;
}

void reload_datarefs(simulator& sim, binding_table* table, fixed_commands* fixed)
{
    fixed->up = sim.find_command(FIXED_COMMAND_UP);
    fixed->down = sim.find_command(FIXED_COMMAND_DOWN);
    log_write(FIXED_RESOLVE_START);

    int32_t resolved = 0;
    int32_t scanned = 0;
    for (int32_t i = 0; i < table->end; ++i) {
        key_item* e = &table->entries[i];
        ++scanned;
        switch (e->mode) {
        case MODE_DATAREF_POLL:
        case MODE_LOOP:
        case MODE_DATAREF:
        case MODE_SELECTOR:
        case MODE_ANALOG:
            e->dataref_ref = find_dataref(sim, e, &resolved);
            check_found(sim, e, e->dataref_ref);
            if (e->mode == MODE_DATAREF_POLL) resolve_conditions(sim, e, &resolved);
            break;
        case MODE_COMMAND:
            e->command_ref = find_command(sim, e, e->name, 1, &resolved);
            break;
        case MODE_COMMAND_TOGGLE:
            e->command_ref = find_command(sim, e, e->name, 1, &resolved);
            e->command1_ref = find_command(sim, e, e->name1, 2, &resolved);
            break;
        case MODE_SELECTOR_COMMAND:
            // command_0, the command of no contact closed, may be left out.
            if (e->name[0] != '\0') e->command_ref = find_command(sim, e, e->name, 1, &resolved);
            e->command1_ref = find_command(sim, e, e->name1, 2, &resolved);
            break;
        default:
            break;
        }
    }
    ++table->resolutions;
    log_write(FIXED_RESOLVE_TOTAL, resolved, scanned);
}
