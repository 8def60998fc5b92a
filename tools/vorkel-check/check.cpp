#include "check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "devside.h"

namespace {

bool starts_with(const std::string& text, const char* prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

bool same_letters(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// Whether a text begins with a number as the loader reads integers.
bool has_number(const char* text)
{
    const char* end;
    read_int_end(text, &end);
    return end != text;
}

struct typed_read {
    int entry;
    int key;
    int line;
    int32_t type;
};

struct entry_track {
    int line;
    std::string section;
    int run;
    int32_t device_port;
    int field_line[BINDING_KEY_COUNT];
    int type_line;
};

// What the observers gather while the loader reads the file.
struct gathering {
    check_result* result;
    std::vector<entry_track> entries;
    std::vector<typed_read> reads;
    std::string section;
    bool in_section;
    int run;                 // numbers the stretches of lines of one section
    bool run_warned;         // the current stretch was told it has no "mode" line
    int last_name_line;      // the latest line that named its own name
    int last_cut_line;
    int dropped_warning;     // index of the table-full warning; -1: none yet
    int dropped;             // "mode" lines that found the table full
};

gathering g;

#if defined(__GNUC__)
void warn(int line, const char* kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
#endif

void warn(int line, const char* kind, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g.result->warnings.push_back({line, kind, text});
}

void on_piece(const char* text, int32_t line, int32_t continued)
{
    if (!continued || line == g.last_cut_line) return;
    for (const char* c = text; *c; ++c) {
        if (!isspace(static_cast<unsigned char>(*c))) {
            warn(line, "line-cut",
                 "the line is longer than 199 characters: the parser cuts it there and "
                 "reads the rest as a line of its own");
            g.last_cut_line = line;
            return;
        }
    }
}

void on_line(const config_line* l)
{
    if (!g.in_section || g.section != l->section) {
        g.in_section = true;
        g.section = l->section;
        ++g.run;
        g.run_warned = false;
        if (!l->binding && !is_settings_section(l->section)) {
            if (l->section[0] == '\0')
                warn(l->line, "unknown-section",
                     "lines before the first section header are ignored");
            else
                warn(l->line, "unknown-section",
                     "section [%s] is not one the plug-in knows: its lines are ignored",
                     l->section);
        }
    }

    if (l->continuation)
        warn(l->line, "continuation",
             "this indented line is read as a further value of \"%s\" (line %d), "
             "\"%s\", not as a line of its own",
             l->name, g.last_name_line, l->value);
    else
        g.last_name_line = l->line;

    int row_number = 0;
    for (const init_item* row = init_struct; row->max_len != -1; ++row, ++row_number) {
        if (strcmp(row->section, l->section) != 0 || strcmp(row->key, l->name) != 0) continue;
        g.result->setting_line[row_number] = l->line;
        if (row->field == config.log) {
            // The plug-in's log file is not the checker's to write.
            std::lock_guard<std::mutex> lock(log_guard);
            g.result->log = config.log;
            config.log[0] = '\0';
        }
    }
    if (strcmp(l->section, "serial") == 0 && serial_slot_of(l->name) >= 0)
        g.result->serial_line[serial_slot_of(l->name)] = l->line;
    if (is_settings_section(l->section) && !l->continuation &&
        !is_setting_name(l->section, l->name))
        warn(l->line, "unknown-name", "[%s] knows no name \"%s\": the line is ignored",
             l->section, l->name);

    if (!l->binding) return;

    if (strcmp(l->name, "mode") == 0) {
        if (l->entry < 0) {
            if (g.dropped_warning < 0) {
                g.dropped_warning = static_cast<int>(g.result->warnings.size());
                warn(l->line, "table-full", "%s", "");
            }
            ++g.dropped;
            return;
        }
        entry_track& t = g.entries[static_cast<size_t>(l->entry)];
        t.line = l->line;
        t.section = l->section;
        t.run = g.run;
        t.device_port = port;
        if (find_key(modes, l->value) < 0)
            warn(l->line, "unknown-mode",
                 "unknown mode \"%s\": the entry gets mode 0 and ends the table", l->value);
        return;
    }

    if (l->entry < 0) {
        if (cfg_item < 0 && !l->continuation)
            warn(l->line, "before-first-mode",
                 "\"%s\" stands before the file's first \"mode\" line: ignored", l->name);
        return;
    }
    const int k = find_binding_key(l->name);
    if (k < 0) {
        if (!l->continuation)
            warn(l->line, "unknown-name", "\"%s\" is not a binding key: the line is ignored",
                 l->name);
        return;
    }
    entry_track& t = g.entries[static_cast<size_t>(l->entry)];
    if (t.run != g.run && !g.run_warned) {
        g.run_warned = true;
        warn(l->line, "no-mode-line",
             "section [%s] has no \"mode\" line before this one: its lines change entry %d "
             "of [%s] (line %d)",
             l->section, l->entry, t.section.c_str(), t.line);
    }
    t.field_line[k] = l->line;
    if (k == BK_TYPE) {
        if (find_key(types, l->value) < 0)
            warn(l->line, "unknown-type",
                 "unknown type \"%s\": the entry stays of type %s", l->value,
                 l->item->type == TYPE_FLOAT ? "float" : "int");
        else
            t.type_line = l->line;
    }
    if (binding_keys[k].by_type) g.reads.push_back({l->entry, k, l->line, l->item->type});
}

const char* type_name(int32_t type) { return type == TYPE_FLOAT ? "float" : "int"; }

void add_text(check_entry* e, const char* name, const char* value)
{
    e->fields.push_back({name, value[0] ? value : "(none)", json_string(value)});
}

void add_int(check_entry* e, const char* name, long long value)
{
    char text[32];
    snprintf(text, sizeof text, "%lld", value);
    e->fields.push_back({name, text, text});
}

void add_real(check_entry* e, const char* name, float value)
{
    char text[32];
    snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    e->fields.push_back({name, text, std::isfinite(value) ? text : json_string(text)});
}

void add_by_type(check_entry* e, const key_item& item, const char* name, int32_t i, float f)
{
    if (item.type == TYPE_FLOAT)
        add_real(e, name, f);
    else
        add_int(e, name, i);
}

void describe(const key_item& item, const entry_track& t, check_entry* e)
{
    int32_t p, n;
    if (starts_with(t.section, "Key")) {
        if (key_of_code(item.code, &p, &n)) {
            char text[40];
            snprintf(text, sizeof text, "port %d key %d", p, n);
            char json[48];
            snprintf(json, sizeof json, "{\"port\": %d, \"number\": %d}", p, n);
            e->fields.push_back({"key", text, json});
        } else {
            e->fields.push_back({"key", "none", "null"});
        }
    }
    if (item.mode == MODE_DATAREF_POLL || !starts_with(t.section, "Key")) {
        if (is_output_slot(item.code))
            add_int(e, "slot", item.code);
        else
            e->fields.push_back({"slot", "none", "null"});
    }
    switch (item.mode) {
    case MODE_DATAREF_POLL:
        add_text(e, "dataref", item.name);
        add_text(e, "type", type_name(item.type));
        add_int(e, "port", item.port);
        if (item.len != 0) {
            add_text(e, "shows", "display");
            add_int(e, "devadr", item.devadr);
            add_int(e, "pos", item.pos);
            add_int(e, "len", item.len);
            add_int(e, "opt", item.opt);
        } else {
            add_text(e, "shows", "lamp");
            add_int(e, "pos", item.pos);
        }
        if (item.type == TYPE_INT && item.mask != 0) {
            add_int(e, "mask", item.mask);
        } else if (item.type == TYPE_INT || item.len != 0) {
            add_real(e, "factor", factor_in_use(&item));
            add_real(e, "offset", item.offset);
        }
        break;
    case MODE_LOOP:
    case MODE_DATAREF:
        add_text(e, "dataref", item.name);
        add_text(e, "type", type_name(item.type));
        if (item.index == 0)
            e->fields.push_back({"element", "whole dataref", "null"});
        else
            add_int(e, "element", static_cast<long long>(item.index) - 1);
        if (item.mode == MODE_LOOP) {
            add_by_type(e, item, "min", item.min_i, item.min_f);
            add_by_type(e, item, "max", item.max_i, item.max_f);
            add_by_type(e, item, "increment", item.increment_i, item.increment_f);
        } else {
            add_by_type(e, item, "0", item.value0_i, item.value0_f);
            add_by_type(e, item, "1", item.value1_i, item.value1_f);
        }
        break;
    case MODE_COMMAND:
        add_text(e, "command", item.name);
        break;
    case MODE_COMMAND_TOGGLE:
        add_text(e, "command_0", item.name);
        add_text(e, "command_1", item.name1);
        break;
    default:
        break;
    }
}

int field_line(const entry_track& t, const char* name)
{
    const int line = t.field_line[find_binding_key(name)];
    return line != 0 ? line : t.line;
}

void check_polled(int i, const key_item& item, const entry_track& t, int* slot_owner)
{
    const bool slot = is_output_slot(item.code) == 1;
    if (!slot)
        warn(t.line, item.len != 0 ? "display-outside-frame" : "lamp-outside-frame",
             "entry %d: code %d is no output_data slot (0-%d): it is never polled nor drawn",
             i, item.code, OUTPUT_DATA_SIZE - 1);
    int64_t start;
    if (item.len == 0) {
        if (!lamp_fits(&item))
            warn(field_line(t, "pos"), "lamp-outside-frame",
                 "entry %d: lamp pos %d is outside 0-%d: the lamp is never drawn", i, item.pos,
                 LAMPS - 1);
    } else {
        switch (display_place(&item, &start)) {
        case DISPLAY_BAD_DEVADR:
            warn(field_line(t, "devadr"), "display-outside-frame",
                 "entry %d: devadr %d is outside 0-%d: the display is never drawn", i,
                 item.devadr, DISPLAY_MODULES - 1);
            break;
        case DISPLAY_BAD_LEN:
            warn(field_line(t, "len"), "display-outside-frame",
                 "entry %d: len %d is outside 1-%d: the display is never drawn", i, item.len,
                 MAX_DISPLAY_LEN);
            break;
        case DISPLAY_OFF_FRAME:
            warn(field_line(t, "pos"), "display-outside-frame",
                 "entry %d: pos %d with len %d runs off the display frame (devadr %d): "
                 "the display is never drawn",
                 i, item.pos, item.len, item.devadr);
            break;
        default:
            break;
        }
    }
    if (item.port < 0 || item.port >= SERIAL_PORTS)
        warn(field_line(t, "port"), "port-not-named",
             "entry %d: port %d has no serial slot (0-7): nothing draws it", i, item.port);
    else if (sws[item.port].name[0] == '\0')
        warn(field_line(t, "port"), "port-not-named",
             "entry %d: no [serial] slot names port %d: nothing draws it", i, item.port);
    if (slot) {
        int& owner = slot_owner[item.code];
        if (owner >= 0)
            warn(t.line, "shared-slot",
                 "entry %d writes output_data slot %d, as entry %d (line %d) does: "
                 "the later poll wins",
                 i, item.code, owner, g.entries[static_cast<size_t>(owner)].line);
        else
            owner = i;
    }
}

void check_key(int i, const key_item& item, const entry_track& t)
{
    int32_t p, n;
    if (!key_of_code(item.code, &p, &n)) {
        const int32_t number = read_int(t.section.c_str() + 3);
        if (number < 0 || number > 255)
            warn(t.line, "key-never-matches",
                 "entry %d: key number %d of [%s] is outside 0-255: no key event can match it",
                 i, number, t.section.c_str());
        else
            warn(t.line, "key-never-matches",
                 "entry %d: device port %d is outside 0-7: no key event can match it", i,
                 t.device_port);
    } else if (sws[p].name[0] == '\0') {
        warn(t.line, "port-not-named",
             "entry %d: no [serial] slot names port %d: no panel sends this key", i, p);
    }
}

void check_fields(int i, const key_item& item, const entry_track& t)
{
    char missing[160] = "";
    auto need = [&](bool present, const char* what) {
        if (present) return;
        if (missing[0]) strncat(missing, ", ", sizeof missing - strlen(missing) - 1);
        strncat(missing, what, sizeof missing - strlen(missing) - 1);
    };
    const auto given = [&](const char* name) { return t.field_line[find_binding_key(name)] != 0; };
    switch (item.mode) {
    case MODE_DATAREF_POLL:
    case MODE_DATAREF:
        need(item.name[0] != '\0', "a dataref");
        if (item.mode == MODE_DATAREF) need(given("1"), "its \"1\" value");
        break;
    case MODE_LOOP:
        need(item.name[0] != '\0', "a dataref");
        need(given("max") || (item.type == TYPE_INT && given("digits_number")), "\"max\"");
        need(given("increment"), "\"increment\"");
        break;
    case MODE_COMMAND:
        need(item.name[0] != '\0', "a command");
        break;
    case MODE_COMMAND_TOGGLE:
        need(item.name[0] != '\0', "\"command_0\"");
        need(item.name1[0] != '\0', "\"command_1\"");
        break;
    default:
        break;
    }
    if (missing[0])
        warn(t.line, "missing-field", "entry %d (%s) is missing %s", i, mode_text(item.mode),
             missing);
}

// A settings value that the plug-in reads as off although it looks meant as on.
void check_switch(int line, const char* name, const char* value, bool upper_too)
{
    if (line == 0) return;
    if (strcmp(value, "on") == 0 || (upper_too && strcmp(value, "ON") == 0)) return;
    static const char* const meant_on[] = {"on", "yes", "true", "1"};
    for (const char* word : meant_on) {
        if (same_letters(value, word)) {
            warn(line, "setting-off", "%s \"%s\" leaves it off: only %s switches it on", name,
                 value, upper_too ? "\"on\" or \"ON\"" : "\"on\"");
            return;
        }
    }
}

void check_reload_key(const check_result& r)
{
    const int line = r.setting_line[2];
    if (line == 0 || config.reload_key[0] == '\0') return;
    int32_t p, n;
    if (!has_number(config.reload_key))
        warn(line, "reload-key",
             "reload_key \"%s\" does not begin with a number: the reload key stays as an "
             "earlier load set it (right after start, key 0 of port 0)",
             config.reload_key);
    else if (!key_of_code(config.reload_key_code, &p, &n))
        warn(line, "reload-key",
             "reload key %d is outside 0-%d (port * 256 + key number): no key event can "
             "match it",
             config.reload_key_code, SERIAL_PORTS * 256 - 1);
    else if (sws[p].name[0] == '\0')
        warn(line, "port-not-named",
             "reload key %d is key %d of port %d, which no [serial] slot names", config.reload_key_code,
             n, p);
}

}  // namespace

const char* mode_text(int32_t mode)
{
    for (const vocab_item* m = modes; m->number != -1; ++m)
        if (m->number == mode) return m->text;
    return "?";
}

std::string json_string(const char* text)
{
    std::string out = "\"";
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        const unsigned char c = *s;
        // Valid UTF-8 goes through; any other byte is given as the character
        // of the same number, so the document stays valid.
        int follow = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : 0;
        if (c >= 0x80 && follow > 0) {
            bool valid = true;
            for (int i = 1; i <= follow; ++i)
                if ((s[i] & 0xC0) != 0x80) valid = false;
            if (valid) {
                out.append(reinterpret_cast<const char*>(s), static_cast<size_t>(follow) + 1);
                s += follow + 1;
                continue;
            }
        }
        char escaped[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x80) {
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
        ++s;
    }
    return out + "\"";
}

void check_file(const char* argument, check_result* result)
{
    std::string path = argument;
    struct stat info;
    if (stat(argument, &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR) {
        if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
        path += "vorkel.ini";
    }
    *result = check_result();
    result->path = path;

    g = gathering();
    g.result = result;
    g.entries.assign(KEY_CONFIG_SIZE, entry_track());
    g.dropped_warning = -1;
    const config_observer observer = {on_piece, on_line};
    result->loaded = load_config_file(path.c_str(), &observer) == 1;
    if (!result->loaded) {
        result->problem = load_problem();
        result->warnings.clear();
        return;
    }

    if (g.dropped_warning >= 0)
        result->warnings[static_cast<size_t>(g.dropped_warning)].message =
            "the table holds 2048 entries: this \"mode\" line and the " +
            std::to_string(g.dropped - 1) + " after it make no entry";

    const int count = std::min(cfg_item + 1, KEY_CONFIG_SIZE);
    int end = 0;
    while (end < count && key_config[end].mode != MODE_NOP) ++end;
    if (end < count - 1) {
        const entry_track& t = g.entries[static_cast<size_t>(end)];
        const int behind = count - 1 - end;
        warn(t.line, "table-end",
             "entry %d has mode 0 and ends the table: the %d %s behind it, from line %d on, "
             "%s never used",
             end, behind, behind == 1 ? "entry" : "entries",
             g.entries[static_cast<size_t>(end) + 1].line, behind == 1 ? "is" : "are");
    }

    for (const typed_read& read : g.reads) {
        const key_item& item = key_config[read.entry];
        if (read.entry >= end || item.type == read.type) continue;
        const entry_track& t = g.entries[static_cast<size_t>(read.entry)];
        warn(read.line, "type-after-value",
             "\"%s\" was read as %s, but the \"type\" line %d makes entry %d %s: the value "
             "it uses stays 0",
             binding_keys[read.key].name, type_name(read.type), t.type_line, read.entry,
             type_name(item.type));
    }

    static int slot_owner[OUTPUT_DATA_SIZE];
    std::fill(slot_owner, slot_owner + OUTPUT_DATA_SIZE, -1);
    for (int i = 0; i < count; ++i) {
        const key_item& item = key_config[i];
        const entry_track& t = g.entries[static_cast<size_t>(i)];
        if (i < end) {
            if (starts_with(t.section, "Key") && !has_number(t.section.c_str() + 3))
                warn(t.line, "key-no-number",
                     "section [%s] has no decimal key number after \"Key\": its entries are "
                     "read as key 0",
                     t.section.c_str());
            if (item.mode == MODE_DATAREF_POLL)
                check_polled(i, item, t, slot_owner);
            else if (starts_with(t.section, "Key"))
                check_key(i, item, t);
            check_fields(i, item, t);
        }
        check_entry e;
        e.index = i;
        e.line = t.line;
        e.section = t.section;
        e.used = i < end;
        describe(item, t, &e);
        result->entries.push_back(e);
    }

    check_switch(result->setting_line[0], "log", result->log.c_str(), true);
    check_switch(result->setting_line[1], "keyinfo", config.keyinfo, false);
    check_reload_key(*result);

    std::stable_sort(result->warnings.begin(), result->warnings.end(),
                     [](const check_warning& a, const check_warning& b) { return a.line < b.line; });
}

int check_status(const check_result& result)
{
    if (!result.loaded) return 2;
    return result.warnings.empty() ? 0 : 1;
}
