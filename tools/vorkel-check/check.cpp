#include "check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "devside.h"
#include "logger.h"
#include "port.h"
#include "simside.h"

namespace {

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

// The words the plug-in knows in one place, for "did you mean".
std::vector<std::string> vocabulary(const vocab_item* table)
{
    std::vector<std::string> words;
    for (; table->number != -1; ++table) words.push_back(table->text);
    return words;
}

std::vector<std::string> setting_names(const char* section)
{
    std::vector<std::string> words;
    for (const init_item* row = init_struct; row->max_len != -1; ++row)
        if (strcmp(row->section, section) == 0) words.push_back(row->key);
    for (const setting_line_item* row = other_settings; row->section != nullptr; ++row)
        if (strcmp(row->section, section) == 0) words.push_back(row->name);
    return words;
}

std::vector<std::string> binding_names(void)
{
    std::vector<std::string> words;
    for (const binding_key_item& k : binding_keys) words.push_back(k.name);
    return words;
}

std::vector<std::string> section_names(void)
{
    std::vector<std::string> words;
    auto add = [&](const char* section) {
        if (std::find(words.begin(), words.end(), section) == words.end()) words.push_back(section);
    };
    for (const init_item* row = init_struct; row->max_len != -1; ++row) add(row->section);
    for (const setting_line_item* row = other_settings; row->section != nullptr; ++row)
        add(row->section);
    return words;
}

// ": did you mean "X"?" for a name found near a mistaken one; empty for none.
std::string suggestion(const std::string& near)
{
    return near.empty() ? "" : ": did you mean \"" + near + "\"?";
}

// The suggestion of a known word that differs from `text` only in case or
// by one letter.
std::string did_you_mean(const char* text, const std::vector<std::string>& words)
{
    std::string near;
    for (const std::string& w : words)
        if (same_letters(text, w.c_str())) near = w;
    if (near.empty()) near = closest_name(text, words, 1);
    return suggestion(near);
}

// A section name that is a binding section's but for the case of its head.
std::string binding_head_fix(const char* section)
{
    static const char* const heads[] = {"Key", "LED", "IND"};
    if (strlen(section) < 3) return "";
    const std::string start(section, 3);
    for (const char* head : heads)
        if (start != head && same_letters(start.c_str(), head))
            return suggestion(head + std::string(section + 3));
    return "";
}

struct typed_read {
    int entry;
    int key;
    int line;
    int32_t type;
    std::string value;
    bool continuation;
};

struct entry_track {
    int line;
    std::string section;
    int run;
    int32_t device_port;
    int field_line[BINDING_KEY_COUNT];
    int type_line;
    int name_line;  // the latest line that set `name` (dataref, array, command, command_0)
};

// What the observers gather while the loader reads the file.
struct gathering {
    check_result* result;
    std::vector<entry_track> entries;
    std::vector<typed_read> reads;
    std::string section;
    bool in_section;
    bool named;          // a name line was read since the latest section head
    int run;             // numbers the stretches of lines of one section, one per head
    bool run_warned;     // the current stretch was told it has no "mode" line
    int last_name_line;  // the latest line that named its own name
    int last_cut_line;
    int dropped_warning;    // index of the table-full warning; -1: none yet
    int dropped;            // "mode" lines that found the table full
    int first_device_line;  // the first [device] port line; 0: none
};

gathering g;

#if defined(__GNUC__)
void warn(int line, const char* kind, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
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

bool is_blank(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

const char* type_name(int32_t type)
{
    return type == TYPE_FLOAT ? "float" : "int";
}

// A number written in hex ("0x1F", after any blanks and signs), which the
// loader reads as its leading 0: 1 with its value.
bool hex_number(const char* text, long* value)
{
    while (is_blank(*text) || *text == '+' || *text == '-') ++text;
    if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    *value = strtol(text, nullptr, 16);
    return true;
}

// A value that the loader reads as a number, checked for what it silently drops.
void check_number(int line, const char* name, const char* value, bool real)
{
    const char* end;
    char shown[32];
    if (real)
        snprintf(shown, sizeof shown, "%g", static_cast<double>(read_real_end(value, &end)));
    else
        snprintf(shown, sizeof shown, "%d", read_int_end(value, &end));
    if (end == value) {
        warn(line, "not-a-number",
             "\"%s\" is given \"%s\", which is no number: it reads as 0; "
             "write %s",
             name, value, real ? "a number such as 0.5" : "a whole number");
        return;
    }
    const char* rest = end;
    while (is_blank(*rest)) ++rest;
    if (*rest == '\0') return;
    char fix[80];
    long hex;
    if (!real && hex_number(value, &hex))
        snprintf(fix, sizeof fix, "numbers are decimal: write %ld", hex);
    else if (real && *rest == ',')
        snprintf(fix, sizeof fix, "write the fraction with a point: %.*s.%s",
                 static_cast<int>(rest - value), value, rest + 1);
    else if (!real && (*rest == '.' || *rest == ','))
        snprintf(fix, sizeof fix, "\"%s\" takes whole numbers only", name);
    else
        snprintf(fix, sizeof fix, "write the number alone");
    warn(line, "number-junk", "\"%s = %s\" reads as %s: \"%s\" after the number is ignored; %s",
         name, value, shown, rest, fix);
}

// "x; note" keeps "; note" in the value: only a ";" after a blank starts a comment.
void check_glued_comment(int line, const char* value)
{
    const char* semicolon = strchr(value, ';');
    while (semicolon != nullptr && semicolon != value && is_blank(semicolon[-1]))
        semicolon = strchr(semicolon + 1, ';');
    if (semicolon == nullptr) return;
    warn(line, "glued-comment",
         "\"%s\" is all the value: a \";\" starts a comment only after a blank; write "
         "\"%.*s ;%s\" if a comment is meant",
         value, static_cast<int>(semicolon - value), value, semicolon + 1);
}

bool is_number_key(int k)
{
    switch (k) {
    case BK_MODE:
    case BK_COMMAND:
    case BK_DATAREF:
    case BK_ARRAY:
    case BK_TYPE:
    case BK_COMMAND_0:
    case BK_COMMAND_1:
        return false;
    default:
        return true;
    }
}

// Whether the parser takes this piece for a section head: a "[" first, not
// indented behind a name line (that makes it a further value of the name),
// and a "]" before any comment.
bool is_section_head(const char* text, int32_t line, int32_t continued)
{
    const char* start = text;
    if (line == 1 && !continued && strncmp(start, "\xEF\xBB\xBF", 3) == 0) start += 3;
    const bool indented = is_blank(*start);
    while (is_blank(*start)) ++start;
    if (*start != '[' || (indented && g.named)) return false;
    for (const char* c = start + 1; *c; ++c) {
        if (*c == ']') return true;
        if (*c == ';' && is_blank(c[-1])) return false;
    }
    return false;
}

void on_piece(const char* text, int32_t line, int32_t continued)
{
    // A head starts a stretch of its own, even one of the section just read.
    if (is_section_head(text, line, continued)) {
        g.in_section = false;
        g.named = false;
    }
    if (!continued || line == g.last_cut_line) return;
    for (const char* c = text; *c; ++c) {
        if (!is_blank(*c)) {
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
    g.named = true;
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
                     "section [%s] is not one the plug-in knows: its lines are ignored%s",
                     l->section,
                     (did_you_mean(l->section, section_names()) + binding_head_fix(l->section))
                         .c_str());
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
    const int32_t slot = serial_slot_of_line(l->section, l->name);
    if (slot >= 0) g.result->serial_line[slot] = l->line;
    if (is_settings_section(l->section) && !l->continuation &&
        !is_setting_name(l->section, l->name))
        warn(l->line, "unknown-name", "[%s] knows no name \"%s\": the line is ignored%s",
             l->section, l->name, did_you_mean(l->name, setting_names(l->section)).c_str());
    if (!l->continuation && (l->binding || is_settings_section(l->section))) {
        check_glued_comment(l->line, l->value);
        if (is_device_port_line(l->section, l->name)) {
            check_number(l->line, l->name, l->value, false);
            if (g.first_device_line == 0) g.first_device_line = l->line;
        }
    }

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
                 "unknown mode \"%s\": the entry gets mode 0 and ends the table%s", l->value,
                 did_you_mean(l->value, vocabulary(modes)).c_str());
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
            warn(l->line, "unknown-name", "\"%s\" is not a binding key: the line is ignored%s",
                 l->name, did_you_mean(l->name, binding_names()).c_str());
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
    if (k == BK_DATAREF || k == BK_ARRAY || k == BK_COMMAND || k == BK_COMMAND_0)
        t.name_line = l->line;
    if (k == BK_TYPE) {
        if (find_key(types, l->value) < 0)
            warn(l->line, "unknown-type", "unknown type \"%s\": the entry stays of type %s%s",
                 l->value, type_name(l->item->type),
                 did_you_mean(l->value, vocabulary(types)).c_str());
        else
            t.type_line = l->line;
    }
    // A value read by type is checked once the entry's type is known.
    if (!l->continuation && is_number_key(k) && !binding_keys[k].by_type)
        check_number(l->line, l->name, l->value, k == BK_FACTOR || k == BK_OFFSET);
    if (binding_keys[k].by_type)
        g.reads.push_back({l->entry, k, l->line, l->item->type, l->value, l->continuation != 0});
}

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
    if (is_key_section(t.section.c_str())) {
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
    if (item.mode == MODE_DATAREF_POLL || !is_key_section(t.section.c_str())) {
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
        if (poll_rule(&item) == POLL_MASK) {
            add_int(e, "mask", item.mask);
        } else if (poll_rule(&item) == POLL_SCALED) {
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
             "entry %d: code %d is no output_data slot (0-%d): it is never polled nor drawn", i,
             item.code, OUTPUT_DATA_SIZE - 1);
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
                 "entry %d: devadr %d is outside 0-%d: the display is never drawn", i, item.devadr,
                 DISPLAY_MODULES - 1);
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
    if (item.mask != 0 && poll_rule(&item) != POLL_MASK)
        warn(field_line(t, "mask"), "mask-on-float",
             "entry %d: mask %d is ignored on a float dataref: %s; remove the mask or make the "
             "entry \"type = int\"",
             i, item.mask,
             poll_rule(&item) == POLL_ABOVE_HALF ? "the lamp is on while the value is above 0.5"
                                                 : "the display shows the scaled value");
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

// The key number of a Key section, read up to its first other character.
void check_key_number(const entry_track& t)
{
    const char* number = t.section.c_str() + 3;
    const char* end;
    const int32_t value = read_int_end(number, &end);
    if (end == number) {
        warn(t.line, "key-no-number",
             "section [%s] has no decimal key number after \"Key\": its entries are read as "
             "key 0",
             t.section.c_str());
        return;
    }
    // Letters or a point glued to the number: a hex number or a typo, not a label.
    if (!isalnum(static_cast<unsigned char>(*end)) && *end != '.' && *end != ',') return;
    long hex;
    if (hex_number(number, &hex))
        warn(t.line, "number-junk",
             "section [%s] is key %d: key numbers are decimal, so write [Key%ld]",
             t.section.c_str(), value, hex);
    else
        warn(t.line, "number-junk",
             "section [%s] is key %d: \"%s\" after the number is ignored; write the key "
             "number alone, in decimal",
             t.section.c_str(), value, end);
}

void check_key(int i, const key_item& item, const entry_track& t)
{
    int32_t p, n;
    if (!key_of_code(item.code, &p, &n)) {
        const int32_t number = read_int(t.section.c_str() + 3);
        if (number < 0 || number > 255)
            warn(t.line, "key-never-matches",
                 "entry %d: key number %d of [%s] is outside 0-255: no key event can match it", i,
                 number, t.section.c_str());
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
void check_switch(int line, const char* name, const char* value, int (*switch_on)(const char*),
                  bool upper_too)
{
    if (line == 0 || switch_on(value)) return;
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
    if (!has_number(config.reload_key)) {
        warn(line, "reload-key",
             "reload_key \"%s\" does not begin with a number, so this file sets no reload "
             "key: the plug-in keeps the one an earlier file set, or has none; write "
             "port * 256 + key number, such as 31",
             config.reload_key);
        return;
    }
    check_number(line, "reload_key", config.reload_key, false);
    if (!key_of_code(config.reload_key_code, &p, &n))
        warn(line, "reload-key",
             "reload key %d is outside 0-%d (port * 256 + key number): no key event can "
             "match it",
             config.reload_key_code, SERIAL_PORTS * 256 - 1);
    else if (sws[p].name[0] == '\0')
        warn(line, "port-not-named",
             "reload key %d is key %d of port %d, which no [serial] slot names",
             config.reload_key_code, n, p);
}

void check_loop_range(int i, const key_item& item, const entry_track& t)
{
    const bool real = item.type == TYPE_FLOAT;
    if (real ? !(item.min_f > item.max_f) : item.min_i <= item.max_i) return;
    char min_text[32], max_text[32];
    if (real) {
        snprintf(min_text, sizeof min_text, "%g", static_cast<double>(item.min_f));
        snprintf(max_text, sizeof max_text, "%g", static_cast<double>(item.max_f));
    } else {
        snprintf(min_text, sizeof min_text, "%d", item.min_i);
        snprintf(max_text, sizeof max_text, "%d", item.max_i);
    }
    warn(field_line(t, "min"), "min-above-max",
         "entry %d: min %s is above max %s, so the loop has no range to step through; swap "
         "them",
         i, min_text, max_text);
}

// What X-Plane's lists say of the names an entry uses.
void check_names(int i, const key_item& item, const entry_track& t, const xplane_lists& lists,
                 const std::vector<std::string>& dataref_names,
                 const std::vector<std::string>& command_names)
{
    const int name_line = t.name_line != 0 ? t.name_line : t.line;
    auto command = [&](const char* name, int line) {
        if (!lists.have_commands || name[0] == '\0' || lists.commands.count(name)) return;
        warn(line, "unknown-command", "entry %d: X-Plane has no command \"%s\"%s", i, name,
             suggestion(closest_name(name, command_names, typo_limit(name))).c_str());
    };
    if (item.mode == MODE_COMMAND || item.mode == MODE_COMMAND_TOGGLE)
        command(item.name, name_line);
    if (item.mode == MODE_COMMAND_TOGGLE) command(item.name1, field_line(t, "command_1"));
    if (item.mode != MODE_DATAREF_POLL && item.mode != MODE_LOOP && item.mode != MODE_DATAREF)
        return;
    if (!lists.have_datarefs || item.name[0] == '\0') return;

    const auto found = lists.datarefs.find(item.name);
    if (found == lists.datarefs.end()) {
        warn(name_line, "unknown-dataref", "entry %d: X-Plane has no dataref \"%s\"%s", i,
             item.name,
             suggestion(closest_name(item.name, dataref_names, typo_limit(item.name))).c_str());
        return;
    }
    const dataref_info& d = found->second;
    if (d.base != "int" && d.base != "float") {
        warn(name_line, "dataref-unreadable",
             "entry %d: \"%s\" is of type %s, which the plug-in's int and float reads cannot "
             "show or set",
             i, item.name, d.type.c_str());
        return;
    }
    const int32_t type = d.base == "float" ? TYPE_FLOAT : TYPE_INT;
    if (type != item.type)
        warn(t.type_line != 0 ? t.type_line : name_line, "dataref-type",
             "entry %d: \"%s\" is %s, but the entry reads it as %s: write \"type = %s\"", i,
             item.name, d.type.c_str(), type_name(item.type), type_name(type));
    if (item.mode == MODE_DATAREF_POLL) {
        if (d.size > 0)
            warn(name_line, "dataref-array",
                 "entry %d: \"%s\" is an array (%s) and a polled entry reads a single value: "
                 "the panel shows nothing useful",
                 i, item.name, d.type.c_str());
    } else if (d.size > 0 && item.index == 0) {
        warn(name_line, "dataref-array",
             "entry %d: \"%s\" is an array (%s): name its element with \"index = 0\" to "
             "\"index = %d\"",
             i, item.name, d.type.c_str(), d.size - 1);
    } else if (d.size > 0 && (item.index < 1 || item.index > d.size)) {
        warn(field_line(t, "index"), "dataref-array",
             "entry %d: index %lld is outside \"%s\" (%s): use 0 to %d", i,
             static_cast<long long>(item.index) - 1, item.name, d.type.c_str(), d.size - 1);
    } else if (d.size == 0 && item.index != 0) {
        warn(field_line(t, "index"), "dataref-array",
             "entry %d: \"%s\" is a single value, not an array: remove its \"index\" line", i,
             item.name);
    }
    if (item.mode != MODE_DATAREF_POLL && !d.writable)
        warn(name_line, "not-writable",
             "entry %d: X-Plane does not let plug-ins write \"%s\": this %s entry changes "
             "nothing",
             i, item.name, mode_text(item.mode));
}

// The [serial] slots: names that cannot work as written, or that name one
// device twice.
void check_serial_names(const check_result& r, bool ports)
{
    for (int i = 0; i < SERIAL_PORTS; ++i) {
        const char* name = sws[i].name;
        if (name[0] == '\0') continue;
        const int line = r.serial_line[i];
        char path[NAME_SIZE + 8];
        port_path(name, path, sizeof path);
        if (strchr(name, '/') != nullptr && name[0] != '/')
            warn(line, "port-relative",
                 "port_%d \"%s\" is a relative path, opened from X-Plane's working folder: "
                 "write it whole, such as \"%s%s\"",
                 i, name, strncmp(name, "dev/", 4) == 0 ? "/" : "/dev/", name);
        for (int earlier = 0; earlier < i; ++earlier) {
            const char* other = sws[earlier].name;
            if (other[0] == '\0' || !port_same(other, name)) continue;
            // A bare name is opened in /dev: ttyACM0 and /dev/ttyACM0 are one
            // path, not a link.
            char other_path[NAME_SIZE + 8];
            port_path(other, other_path, sizeof other_path);
            const bool same_name = strcmp(other, name) == 0;
            const bool short_form = !same_name && strcmp(other_path, path) == 0;
            std::string how = same_name ? "by the same name" : "through a link";
            if (short_form)
                how = std::string("since \"") + (strchr(name, '/') != nullptr ? other : name) +
                      "\" is short for \"" + path + "\"";
            warn(line, "shared-port",
                 "port_%d names the same device as port_%d (line %d), %s: the plug-in opens it "
                 "for port_%d only and port_%d's panel gets nothing; name each device once",
                 i, earlier, r.serial_line[earlier], how.c_str(), earlier, i);
            break;
        }
        if (!ports) continue;
        struct stat info;
        if (stat(path, &info) != 0) {
            warn(line, "port-missing",
                 "port_%d: %s does not exist here: is the panel plugged in? vorkel-check --ports "
                 "lists the serial devices there are",
                 i, path);
        } else if (access(path, R_OK | W_OK) != 0) {
            warn(line, "port-access", "port_%d: this user may not open %s: %s", i, path,
                 access_hint(info).c_str());
        }
    }
}

// A file whose lines end with a lone CR is read as one long line. A stray CR
// or two in a file of LF lines is no such file.
void check_line_ends(const std::string& path)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return;
    int line = 1, first_lone_line = 0, c, previous = EOF;
    long lone_crs = 0, lfs = 0;
    while ((c = getc(file)) != EOF) {
        if (previous == '\r' && c != '\n') {
            ++lone_crs;
            if (first_lone_line == 0) first_lone_line = line;
        }
        if (c == '\n') {
            ++lfs;
            ++line;
        }
        previous = c;
    }
    if (previous == '\r') {
        ++lone_crs;
        if (first_lone_line == 0) first_lone_line = line;
    }
    fclose(file);
    if (lone_crs > 0 && (lfs == 0 || lone_crs > lfs))
        warn(first_lone_line, "cr-line-ends",
             "the lines end with a CR alone (an old Mac's line ends): the parser reads them as "
             "one long line and the plug-in sees next to nothing; save the file with LF or "
             "CR LF line ends");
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
        const int length = utf8_length(s);
        char escaped[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || length == 0) {
            // Not valid UTF-8: the character of the byte's number.
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out.append(reinterpret_cast<const char*>(s), static_cast<size_t>(length));
            s += length;
            continue;
        }
        ++s;
    }
    return out + "\"";
}

void check_file(const char* argument, const check_options& options, check_result* result)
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

    // The device port is not reset by a load: sections above the first
    // [device] port line take the port the previous read ended with, and
    // the plug-in reads the same file again at every aircraft load.
    for (int i = 0; i < end && g.first_device_line > 0; ++i) {
        const entry_track& t = g.entries[static_cast<size_t>(i)];
        if (t.line > g.first_device_line) break;
        if (t.device_port == port) continue;
        warn(t.line, "device-port-carried",
             "[%s] stands above the first [device] port line (line %d): the first read gives "
             "it port %d, but every later read (each aircraft load or reload) gives it port "
             "%d, the device port this file ends with; put [device] and port = %d above it",
             t.section.c_str(), g.first_device_line, t.device_port, port, t.device_port);
        break;
    }

    for (const typed_read& read : g.reads) {
        const key_item& item = key_config[read.entry];
        if (read.entry >= end) continue;
        if (item.type == read.type) {
            if (!read.continuation)
                check_number(read.line, binding_keys[read.key].name, read.value.c_str(),
                             read.type == TYPE_FLOAT);
            continue;
        }
        const entry_track& t = g.entries[static_cast<size_t>(read.entry)];
        warn(read.line, "type-after-value",
             "\"%s\" was read as %s, but the \"type\" line %d makes entry %d %s: the value "
             "it uses stays 0",
             binding_keys[read.key].name, type_name(read.type), t.type_line, read.entry,
             type_name(item.type));
    }

    std::vector<std::string> dataref_names, command_names;
    if (options.lists != nullptr) {
        for (const auto& d : options.lists->datarefs) dataref_names.push_back(d.first);
        command_names.assign(options.lists->commands.begin(), options.lists->commands.end());
    }
    static int slot_owner[OUTPUT_DATA_SIZE];
    std::fill(slot_owner, slot_owner + OUTPUT_DATA_SIZE, -1);
    std::map<int32_t, int> key_run;  // the section stretch that first bound each key code
    int last_run = 0;
    for (int i = 0; i < count; ++i) {
        const key_item& item = key_config[i];
        const entry_track& t = g.entries[static_cast<size_t>(i)];
        const bool key_section = is_key_section(t.section.c_str());
        const bool first_of_run = t.run != last_run;
        last_run = t.run;
        if (i < end) {
            if (key_section && first_of_run) check_key_number(t);
            if (key_section) {
                const auto bound = key_run.emplace(item.code, i);
                const entry_track& first = g.entries[static_cast<size_t>(bound.first->second)];
                if (!bound.second && first.run != t.run && first_of_run)
                    warn(t.line, "same-key",
                         "[%s] binds the same key as [%s] (line %d): both sections act on "
                         "each press; put the key's entries in one section",
                         t.section.c_str(), first.section.c_str(), first.line);
            }
            if (item.mode == MODE_DATAREF_POLL)
                check_polled(i, item, t, slot_owner);
            else if (key_section)
                check_key(i, item, t);
            if (item.mode == MODE_LOOP) check_loop_range(i, item, t);
            check_fields(i, item, t);
            if (options.lists != nullptr)
                check_names(i, item, t, *options.lists, dataref_names, command_names);
        }
        check_entry e;
        e.index = i;
        e.line = t.line;
        e.section = t.section;
        e.used = i < end;
        describe(item, t, &e);
        result->entries.push_back(e);
    }

    check_switch(result->setting_line[0], "log", result->log.c_str(), log_switch_on, true);
    check_switch(result->setting_line[1], "keyinfo", config.keyinfo, keyinfo_switch_on, false);
    check_reload_key(*result);
    check_serial_names(*result, options.ports);
    check_line_ends(path);

    std::stable_sort(
        result->warnings.begin(), result->warnings.end(),
        [](const check_warning& a, const check_warning& b) { return a.line < b.line; });
}

int check_status(const check_result& result)
{
    if (!result.loaded) return 2;
    return result.warnings.empty() ? 0 : 1;
}
