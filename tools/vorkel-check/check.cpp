/*
 * Loads a configuration file through the plug-in's own loader and reports what the loader drops,
 * misreads or leaves without effect. check_file runs it all: on_piece and on_line watch the load
 * and note in `g` which line set what, then the finished table is checked entry by entry, and the
 * settings and serial ports after it. Last, the warnings are marked, merged and sorted by line.
 * The loaded configuration, `g` and two static tables in check_file are shared by all checks, so
 * checks must run one at a time, and what the loaded_ functions return describes the latest one.
 */
#include "check.h"

#include <sys/stat.h>
#include <unistd.h>
#if !defined(_WIN32)
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "config.h"
#include "dispatch.h"
#include "logger.h"
#include "net_address.h"
#include "numbers.h"
#include "outputs.h"
#include "polling.h"
#include "port.h"
#include "xplane_folder.h"

// What the loader made of the file being checked: read only here. A tool's
// own configuration, so the plug-in's log is left alone.
static configuration& loaded(void)
{
    // Made at the first call and kept between checks; check_file resets it before each load.
    static configuration checked;
    return checked;
}

const key_item& loaded_entry(int index)
{
    // The index is not checked: callers stay below the number of entries made. The reference
    // points into the shared configuration, whose contents the next check replaces.
    return loaded().table.entries[index];
}

const config_struct& loaded_settings(void)
{
    return loaded().config;
}

const char* loaded_port_name(int slot)
{
    return loaded().port_names[slot];
}

namespace {

// Entries the load made from the file checked, whatever their modes; the
// common file's follow them.
int own_count(void)
{
    // When the common file was asked for, its entries start at common_first, so that is also the
    // number of the file's own. Otherwise all the entries made are the file's.
    return loaded().common_asked ? loaded().common_first : loaded().table_made;
}

// The device port: while the loader reads, the one its lines fall under;
// after the load, the one the file ends with, which the next read starts from.
int32_t device_port(void)
{
    return loaded().device_port;
}

// The modem lines (PORT_RAISE_ bits) a slot raises while its port is open.
int32_t loaded_port_lines(int slot)
{
    return loaded().port_lines[slot];
}

bool same_letters(const char* a, const char* b)
{
    // Stops at the first difference or at the end of either text. The casts are needed because
    // tolower takes no negative values, which bytes above 127 can be as plain char.
    for (; *a && *b; ++a, ++b)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b)))
            return false;
    // Equal here only when both texts ended together: "on" against "one" compares the end with "e"
    // and fails.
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
    // A number of -1 marks the end of these tables, so it can't be the number of a word.
    for (; table->number != -1; ++table) words.push_back(table->text);
    return words;
}

// The words of `table` as a sentence names them: "a", "b" or "c".
std::string word_list(const vocab_item* table)
{
    const std::vector<std::string> words = vocabulary(table);
    std::string list;
    for (size_t n = 0; n < words.size(); ++n) {
        // The separator goes before each word but the first, and the last word gets "or": two
        // words give "a" or "b" without a comma.
        if (n != 0) list += n + 1 == words.size() ? " or " : ", ";
        list += "\"" + words[n] + "\"";
    }
    return list;
}

std::vector<std::string> setting_names(const char* section)
{
    // The settings lie in two tables that end differently: init_struct with a max_len of -1,
    // other_settings with a null section. A loop written for one would run past the end of the
    // other.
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
    // A section has a row for each of its settings, so names already listed are skipped; the first
    // appearance sets the order.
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
    // Case is tried first because it can change many letters at once: "DATAREF" is seven letters
    // away from "dataref", far beyond the one letter that closest_name may bridge here.
    for (const std::string& w : words)
        if (same_letters(text, w.c_str())) near = w;
    if (near.empty()) near = closest_name(text, words, 1);
    return suggestion(near);
}

// A section name that is a binding section's but for the case of its head.
std::string binding_head_fix(const char* section)
{
    for (const char* head : binding_heads) {
        const size_t length = strlen(head);
        if (strlen(section) < length) continue;
        const std::string start(section, length);
        // Only a head that differs in case is mended, and the rest of the name is kept: with the
        // head "Key", "key12" suggests "Key12". The exact head gives nothing.
        if (start != head && same_letters(start.c_str(), head))
            return suggestion(head + std::string(section + length));
    }
    return "";
}

// A value whose meaning depends on the entry's type. on_line collects these and check_file judges
// them after the load, because a later "type" line can still change how the value should have been
// read.
struct typed_read {
    int entry;
    int key;
    int line;
    // The entry's type when the value was read, which may differ from its final type.
    int32_t type;
    std::string value;
    bool continuation;
};

// Where an entry came from in the file. The tracks are numbered as the loaded table is, so entry i
// of one belongs to entry i of the other.
struct entry_track {
    int line;
    std::string section;
    // The stretch holding the entry's "mode" line; a field line from another stretch shows that a
    // section lacks its own "mode".
    int run;
    // The device port in force at the "mode" line, kept because later [device] lines can change
    // it.
    int32_t device_port;
    // Indexed as binding_keys is: the latest line that gave the key, 0 when the file does not give
    // it. This tells a key set to 0 from one left out.
    int field_line[BINDING_KEY_COUNT];
    // Set by known types only; an unknown word leaves the earlier line in place.
    int type_line;
    int name_line;  // the latest line that set `name` (dataref, array, command, command_0)
    bool name_cut, name1_cut;  // the loader kept only the start of name, name1
};

// What the observers gather while the loader reads the file.
struct gathering {
    check_result* result;
    std::vector<entry_track> entries;
    std::vector<typed_read> reads;
    std::string section;
    // False from a section head until the next line that names something, which makes on_line
    // begin a new stretch there.
    bool in_section;
    bool named;          // a name line was read since the latest section head
    int run;             // numbers the stretches of lines of one section, one per head
    bool run_warned;     // the current stretch was told it has no "mode" line
    int last_name_line;  // the latest line that named its own name
    // Keeps a line cut into several pieces from being reported more than once.
    int last_cut_line;
    int dropped_warning;                   // index of the table-full warning; -1: none yet
    int dropped;                           // "mode" lines that found the table full
    int first_device_line;                 // the first [device] port line; 0: none
    int warn_entry;                        // the entry the warnings being given concern; -1: none
    std::string whole_line;                // the pieces of the line being read so far
    std::map<int, std::string> cut_lines;  // lines the parser cut, whole
};

// The observers reach this directly and ignore their user pointer. check_file replaces it whole at
// the start of each check.
gathering g;

void warn(int line, const char* kind, const char* format, ...) CHECK_PRINTF(3, 4);

// Files the warning under g.warn_entry, so that must be set before the call; mark_after_end relies
// on it later. Text beyond 1023 bytes is cut.
void warn(int line, const char* kind, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g.result->warnings.push_back({line, kind, text, g.warn_entry, 0});
}

void error_at(int line, const char* kind, const char* format, ...) CHECK_PRINTF(3, 4);

// Builds the same record as warn, with its last member set as well. check_status makes no
// difference between the two: either gives status 1.
void error_at(int line, const char* kind, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g.result->warnings.push_back({line, kind, text, g.warn_entry, 0, true});
}

void warn_unnamed(int port, int line, const char* format, ...) CHECK_PRINTF(3, 4);

// A "port-not-named" warning: what uses port `port`, which no slot names.
void warn_unnamed(int port, int line, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    check_warning w{line, "port-not-named", text, g.warn_entry, 0};
    // The port number travels with the warning so that gather_unnamed_ports can pick these out and
    // fold them into one.
    w.port = port;
    g.result->warnings.push_back(w);
}

bool is_blank(char c)
{
    // isspace counts a CR as a blank too. The cast keeps bytes above 127 from reaching it as
    // negative numbers.
    return isspace(static_cast<unsigned char>(c)) != 0;
}

const char* type_name(int32_t type)
{
    return type == TYPE_DOUBLE ? "double" : type == TYPE_FLOAT ? "float" : "int";
}

// A number written in hex ("0x1F", after any blanks and signs), which the
// loader reads as its leading 0: 1 with its value.
bool hex_number(const char* text, long* value)
{
    while (is_blank(*text) || *text == '+' || *text == '-') ++text;
    // Only the prefix is tested here; the value then comes from strtol with base 16, so "0x1F"
    // gives 31.
    if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    *value = strtol(text, nullptr, 16);
    return true;
}

// A value that the loader reads as a number, checked for what it silently drops.
void check_number(int line, const char* name, const char* value, bool real)
{
    // The loader's own readers tell where they stopped, and that place decides the outcome: at the
    // start there was no number, at the end (blanks aside) all is well, anywhere else the rest was
    // dropped. "12abc" shows as 12 with "abc" ignored.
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
    // Hex comes first because "0x1F" stops at the "x" and would otherwise get only the general
    // advice. For a real number "0,5" stops at the comma, and the two halves are joined again as
    // "0.5"; a whole-number key is told that fractions are not taken.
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
    // Passes over semicolons that follow a blank and stops at the first one glued to the character
    // before it, or at one that begins the value. "5;note" is reported with "5 ;note" as the way
    // to write it.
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
    // `k` is a place in binding_keys, as find_binding_key gives it, and must not be negative.
    switch (binding_keys[k].value) {
    case VALUE_INT:
    case VALUE_REAL:
    case VALUE_BY_TYPE:
    case VALUE_INDEX:
        return true;
    default:
        return false;
    }
}

// Whether a binding key sets the entry's second name (command_1) rather than its first.
bool sets_name1(int k)
{
    // Decided by the member the key's text goes to, so the names of the keys need not be repeated
    // here. It also picks which of the two cut flags a line changes.
    return binding_keys[k].text_field == &key_item::name1;
}

// Whether the parser takes this piece for a section head: a "[" first, not
// indented behind a name line (that makes it a further value of the name),
// and a "]" before any comment.
bool is_section_head(const char* text, int32_t line, int32_t continued)
{
    const char* start = text;
    // A UTF-8 byte order mark can stand only at the very start of the file; it is skipped so that
    // a head on the first line is still seen.
    if (line == 1 && !continued && strncmp(start, "\xEF\xBB\xBF", 3) == 0) start += 3;
    const bool indented = is_blank(*start);
    while (is_blank(*start)) ++start;
    // The same indented "[x]" is a head when no name has been read since the last head, and a
    // value when one has.
    if (*start != '[' || (indented && g.named)) return false;
    for (const char* c = start + 1; *c; ++c) {
        if (*c == ']') return true;
        // A ";" after a blank begins a comment, so in "[Key ;1]" the bracket comes too late.
        // Looking one character back is possible because the scan starts after the "[".
        if (*c == ';' && is_blank(c[-1])) return false;
    }
    return false;
}

// Sees the raw text of the file, piece by piece. It keeps the stretch state for on_line, joins the
// pieces of cut lines for check_port_name_length, and reports the cut once.
void on_piece(void* /*user*/, const char* text, int32_t line, int32_t continued)
{
    // A head starts a stretch of its own, even one of the section just read.
    if (is_section_head(text, line, continued)) {
        g.in_section = false;
        g.named = false;
    }
    if (!continued) g.whole_line.clear();
    g.whole_line += text;
    // Stored again at each further piece, so after the last one the map holds the whole line.
    if (continued) g.cut_lines[line] = g.whole_line;
    if (!continued || line == g.last_cut_line) return;
    // A further piece made of nothing but blanks loses nothing worth telling, so only a visible
    // character brings the warning.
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

// A settings value that the plug-in reads as off although it looks meant as on.
void check_switch(int line, const char* name, const char* value, int (*switch_on)(const char*),
                  bool upper_too)
{
    if (line == 0 || switch_on(value)) return;
    static const char* const meant_on[] = {"on", "yes", "true", "1"};
    // Only words that look like "on" are reported: "Yes" or "1" gets a warning, "off" or any other
    // text stays quiet.
    for (const char* word : meant_on) {
        if (same_letters(value, word)) {
            warn(line, "setting-off", "%s \"%s\" leaves it off: only %s switches it on", name,
                 value, upper_too ? "\"on\" or \"ON\"" : "\"on\"");
            return;
        }
    }
}

// A dataref or command name longer than the entry keeps is looked up cut.
void check_name_length(const config_line* l, int k, entry_track* t)
{
    // One byte of the field goes to the terminating zero.
    const size_t kept = sizeof l->item->name - 1;
    const size_t length = strlen(l->value);
    // A name that is cut gets this warning alone: the flag set below makes check_names skip the
    // lookup, which would only report the shortened name as unknown.
    if (length <= kept) return;
    warn(l->line, "name-cut",
         "\"%s\" is %zu characters long: the plug-in keeps only its first %zu, \"%.*s\", and "
         "looks that name up instead",
         l->value, length, kept, static_cast<int>(kept), l->value);
    (sets_name1(k) ? t->name1_cut : t->name_cut) = true;
}

// Called for each name and value line of the checked file. It first settles which stretch the line
// belongs to, then handles settings and serial lines, and last binding lines, where it fills the
// entry's track. Checks that need the finished entry wait for check_file.
void on_line(void* /*user*/, const config_line* l)
{
    // Settings lines get -1, so their warnings are never marked as lying behind the table's end.
    g.warn_entry = l->binding ? l->entry : -1;
    g.named = true;
    // A new stretch begins after a head, even one repeating the section's name, or when the name
    // changes. The counter is raised before use, so stretches count from 1.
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

    // A continuation leaves last_name_line alone, so several indented lines in a row all point
    // back to the line that holds the name.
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
        // setting_line is numbered by the rows of init_struct, and a repeated setting keeps its
        // latest line. check_file relies on the first three rows being log, keyinfo and
        // reload_key.
        g.result->setting_line[row_number] = l->line;
        // The checker's loads leave the plug-in's log alone; the value is shown.
        if (row->field == offsetof(config_struct, log))
            g.result->log = setting_field(&loaded().config, row);
    }
    const int32_t slot = serial_slot_of_line(l->section, l->name);
    if (slot >= 0) g.result->serial_line[slot] = l->line;
    bool rts;
    const int32_t modem_slot = modem_line_slot(l->section, l->name, &rts);
    // Only the line is noted here; whether the modem line ends up on is taken from the loaded
    // configuration after the load.
    if (modem_slot >= 0 && !l->continuation) {
        (rts ? g.result->rts : g.result->dtr)[modem_slot].line = l->line;
        check_switch(l->line, l->name, l->value, modem_line_on, false);
    }
    if (is_settings_section(l->section) && !l->continuation &&
        !is_setting_name(l->section, l->name))
        warn(l->line, "unknown-name", "[%s] knows no name \"%s\": the line is ignored%s",
             l->section, l->name, did_you_mean(l->name, setting_names(l->section)).c_str());
    if (!l->continuation && (l->binding || is_settings_section(l->section))) {
        check_glued_comment(l->line, l->value);
        if (is_device_port_line(l->section, l->name)) {
            check_number(l->line, l->name, l->value, false);
            // Kept for the carried-port check in check_file, which looks at entries standing above
            // this line.
            if (g.first_device_line == 0) g.first_device_line = l->line;
        }
    }

    if (!l->binding) return;

    if (strcmp(l->name, "mode") == 0) {
        if (l->entry < 0) {
            // How many lines find the table full is known only after the load, so an empty warning
            // holds the place at the first such line, and check_file writes its text through the
            // index kept here.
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
        // Must be read now: by the end of the load the port is the one the file ends with.
        t.device_port = device_port();
        if (find_key(modes, l->value) < 0)
            warn(l->line, "unknown-mode",
                 "unknown mode \"%s\": the entry gets mode 0 and ends the table%s", l->value,
                 did_you_mean(l->value, vocabulary(modes)).c_str());
        return;
    }

    if (l->entry < 0) {
        // With the table full, the "mode" line has already been reported; its fields would only
        // repeat that.
        if (!l->table_full && !l->continuation)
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
    // The line's entry was made in an earlier stretch, so this section has had no "mode" of its
    // own. One warning covers the whole stretch, however many lines follow.
    if (t.run != g.run && !g.run_warned) {
        g.run_warned = true;
        warn(l->line, "no-mode-line",
             "section [%s] has no \"mode\" line before this one: its lines change entry %d "
             "of [%s] (line %d)",
             l->section, l->entry, t.section.c_str(), t.line);
    }
    t.field_line[k] = l->line;
    const binding_key_item& key = binding_keys[k];
    // A name line replaces the one before, so the cut flag is cleared first; a short name after an
    // overlong one is then looked up as usual.
    if (key.value == VALUE_NAME) {
        if (!sets_name1(k)) t.name_line = l->line;
        (sets_name1(k) ? t.name1_cut : t.name_cut) = false;
        check_name_length(l, k, &t);
    }
    // The entry's type is read from the item itself, which shows what it still has after an
    // unknown word.
    if (key.value == VALUE_TYPE) {
        if (find_key(types, l->value) < 0)
            warn(l->line, "unknown-type", "unknown type \"%s\": the entry stays of type %s%s",
                 l->value, type_name(l->item->type),
                 did_you_mean(l->value, vocabulary(types)).c_str());
        else
            t.type_line = l->line;
    }
    if (key.value == VALUE_CURVE || key.value == VALUE_AT_END) {
        const vocab_item* words = key.value == VALUE_CURVE ? curves : loop_ends;
        if (find_key(words, l->value) < 0)
            warn(l->line, "unknown-word", "unknown %s \"%s\": the entry keeps %s%s", l->name,
                 l->value, key.value == VALUE_CURVE ? "its curve" : "what it does at its ends",
                 did_you_mean(l->value, vocabulary(words)).c_str());
    }
    // Continuations are left out, as they already have a warning of their own.
    if (key.value == VALUE_WORD && !l->continuation) {
        const vocab_item* words = words_of_key(k);
        if (find_key(words, l->value) < 0)
            warn(l->line, "unknown-word", "\"%s\" takes one of %s, not \"%s\": the line is ignored%s",
                 l->name, word_list(words).c_str(), l->value,
                 did_you_mean(l->value, vocabulary(words)).c_str());
    }
    // A value read by type is checked once the entry's type is known.
    if (!l->continuation && is_number_key(k) && key.value != VALUE_BY_TYPE)
        check_number(l->line, l->name, l->value, key.value == VALUE_REAL);
    // The type is recorded as it stands at this line. With "max" above "type = float", an entry
    // that was int until then records int, and check_file finds the mismatch.
    if (key.value == VALUE_BY_TYPE)
        g.reads.push_back({l->entry, k, l->line, l->item->type, l->value, l->continuation != 0});
}

void add_text(check_entry* e, const char* name, const char* value)
{
    // A field has its name, the text for people and the JSON form. An empty value reads "(none)"
    // to people but stays an empty string in JSON.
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
    // Nine significant digits are enough to tell any two floats apart.
    snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    // JSON has no infinity or NaN, so such values are written there as strings.
    e->fields.push_back({name, text, std::isfinite(value) ? text : json_string(text)});
}

// What a key's fast steps count as, when its entry gives a fast_rate.
void add_fast(check_entry* e, const key_item& item)
{
    if (item.fast_rate <= 0) return;
    add_int(e, "fast_rate", item.fast_rate);
    // Shows what a fast step really counts, which need not be the factor written in the file;
    // check_fast_steps quotes the same figure.
    add_int(e, "fast_factor", steps_counted(&item, 0));
}

void add_by_type(check_entry* e, const key_item& item, const char* name, int32_t i, float f)
{
    if (item.type != TYPE_INT)
        add_real(e, name, f);
    else
        add_int(e, name, i);
}

// The formatting lines of a display, those the file gives.
void add_format(const key_item& item, check_entry* e)
{
    if (entry_gives(&item, "decimals")) add_int(e, "decimals", item.decimals);
    // Turns the stored number back into the file's word by searching the table. A line the file
    // does not give adds no field, and neither does a number without a word.
    const auto add_word = [&](const char* name, const vocab_item* words, int32_t number) {
        if (!entry_gives(&item, name)) return;
        for (; words->number != -1; ++words)
            if (words->number == number) add_text(e, name, words->text);
    };
    add_word("rounding", roundings, item.rounding);
    add_word("leading_zero", leading_zeros, item.bare_point);
    add_word("nothing", nothing_shows, item.nothing);
}

// A comparison as the file writes it: "== 2", "in 0.01..0.99".
std::string comparison_text(int32_t compare, double low, double high)
{
    char text[80];
    // Only "in" has two ends; the other comparisons use `low` alone and ignore `high`.
    if (compare == COMPARE_IN)
        snprintf(text, sizeof text, "in %.9g..%.9g", low, high);
    else
        snprintf(text, sizeof text, "%s %.9g", compare_text(compare), low);
    return text;
}

// A polled entry's conditions, a lamp's "on" and "blink".
void add_output_lines(const key_item& item, check_entry* e)
{
    // A negative count stands for a condition that could not be read, and the loop below then has
    // nothing to go through.
    if (item.condition_count < 0)
        add_text(e, "if", "a line that could not be read: the entry never shows");
    for (int32_t n = 0; n < item.condition_count; ++n) {
        const condition_item& c = item.conditions[n];
        std::string text = c.name;
        // Stored indexes count from 1, with 0 for none, while the file counts from 0: a stored 3
        // is written "[2]".
        if (c.index != 0) text += "[" + std::to_string(index_in_file(c.index)) + "]";
        text += " " + comparison_text(c.compare, c.low, c.high);
        add_text(e, "if", text.c_str());
    }
    // A length of 0 makes the entry a lamp; "on" and "blink" concern lamps only.
    if (item.len != 0) return;
    // lamp_on has three states: above 0 a comparison was read, 0 there is no such line, below 0
    // the line could not be read.
    if (item.lamp_on > 0)
        add_text(e, "on", comparison_text(item.lamp_compare, item.lamp_low, item.lamp_high).c_str());
    else if (item.lamp_on < 0)
        add_text(e, "on", "a line that could not be read: the lamp stays off");
    if (entry_gives(&item, "blink")) add_int(e, "blink", item.blink);
}

// Lists what the loaded entry holds, in an order set by its mode, so that a reader sees what the
// plug-in will use and not what the file says. An entry of mode 0 gets at most its label and key.
void describe(const key_item& item, const entry_track& t, check_entry* e)
{
    if (item.label[0] != '\0') add_text(e, "label", item.label);
    int32_t p, n;
    if (is_key_section(t.section.c_str())) {
        // Fails when the code stands for no port and key; the field then says so, with null in
        // JSON, in place of wrong numbers.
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
    // The file's `index`: the element of an array dataref the entry reads or
    // writes; none for the whole dataref.
    const auto add_index = [&]() {
        if (item.index == 0)
            e->fields.push_back({"index", "none (the whole dataref)", "null"});
        else
            add_int(e, "index", index_in_file(item.index));
    };
    switch (item.mode) {
    case MODE_DATAREF_POLL:
        add_text(e, "dataref", item.name);
        add_index();
        add_text(e, "type", type_name(item.type));
        add_int(e, "port", item.port);
        if (item.len != 0) {
            add_text(e, "shows", "display");
            add_int(e, "devadr", item.devadr);
            add_int(e, "pos", item.pos);
            add_int(e, "len", item.len);
            add_int(e, "opt", item.opt);
            add_format(item, e);
        } else {
            add_text(e, "shows", "lamp");
            add_int(e, "pos", item.pos);
        }
        // Only the numbers the rule uses are shown: a masked entry hides factor and offset, and an
        // entry lit above 0.5 shows none of the three.
        if (poll_rule(&item) == POLL_MASK) {
            add_int(e, "mask", item.mask);
        } else if (poll_rule(&item) == POLL_SCALED || poll_rule(&item) == POLL_COMPARE) {
            // The factor as the plug-in applies it, which may differ from the stored one.
            add_real(e, "factor", factor_in_use(&item));
            add_real(e, "offset", item.offset);
        }
        add_output_lines(item, e);
        break;
    case MODE_LOOP:
    case MODE_DATAREF:
    case MODE_SELECTOR:
        add_text(e, "dataref", item.name);
        add_index();
        add_text(e, "type", type_name(item.type));
        if (item.mode == MODE_LOOP) {
            add_by_type(e, item, "min", item.min_i, item.min_f);
            add_by_type(e, item, "max", item.max_i, item.max_f);
            add_by_type(e, item, "increment", item.increment_i, item.increment_f);
            // Relies on the order of loop_ends, where row 0 wraps and row 1 stops; any number but
            // AT_END_STOP is shown as row 0.
            add_text(e, "at_end", loop_ends[item.at_end == AT_END_STOP ? 1 : 0].text);
            add_fast(e, item);
        } else {
            // A selector's "0" value is optional, so it appears only when the file gives it. A
            // plain dataref key shows both values regardless.
            if (item.mode != MODE_SELECTOR || entry_gives(&item, "0"))
                add_by_type(e, item, "0", item.value0_i, item.value0_f);
            add_by_type(e, item, "1", item.value1_i, item.value1_f);
        }
        if (item.mode == MODE_SELECTOR) add_int(e, "group", item.group);
        break;
    case MODE_ANALOG:
        if (key_of_code(item.code, &p, &n)) {
            char text[40];
            snprintf(text, sizeof text, "port %d input %d", p, n);
            char json[48];
            snprintf(json, sizeof json, "{\"port\": %d, \"number\": %d}", p, n);
            e->fields.push_back({"input", text, json});
        }
        add_text(e, "dataref", item.name);
        add_text(e, "type", type_name(item.type));
        add_index();
        add_by_type(e, item, "min", item.min_i, item.min_f);
        add_by_type(e, item, "max", item.max_i, item.max_f);
        add_int(e, "raw_min", item.raw_min);
        add_int(e, "raw_max", item.raw_max);
        add_int(e, "dead_zone", item.dead_zone);
        add_int(e, "center_dead_zone", item.center_dead_zone);
        // Uses the curve's number as a row of the table, so the rows of curves must stay in the
        // order of their numbers.
        add_text(e, "curve", curves[item.curve].text);
        // A negative step means there is none.
        if (item.step >= 0) add_real(e, "step", item.step);
        break;
    case MODE_COMMAND:
        add_text(e, "command", item.name);
        add_fast(e, item);
        break;
    case MODE_COMMAND_TOGGLE:
        add_text(e, "command_0", item.name);
        add_text(e, "command_1", item.name1);
        add_fast(e, item);
        break;
    case MODE_SELECTOR_COMMAND:
        if (item.name[0] != '\0') add_text(e, "command_0", item.name);
        add_text(e, "command_1", item.name1);
        add_int(e, "group", item.group);
        break;
    default:
        break;
    }
}

int field_line(const entry_track& t, const char* name)
{
    // `name` must be a known binding key, because a failed lookup would index in front of the
    // array. When the file does not give the key, the warning falls back to the entry's "mode"
    // line.
    const int line = t.field_line[find_binding_key(name)];
    return line != 0 ? line : t.line;
}

// What the polled entries before the one being checked fill on each port's
// panel.
struct panel_layout {
    struct display {
        int entry;
        // Counted through the modules without a break, which lets displays on different modules be
        // compared as plain intervals.
        int64_t start;  // in the display frame's payload
        int len;
    };
    std::vector<display> displays[SERIAL_PORTS];
    // The latest entry whose lamp took the place, -1 while it is free.
    int lamp_owner[SERIAL_PORTS][LAMPS];
};

// The module, counted as devadr is, whose digits hold place `at` of the
// display frame's payload (module 15 comes first).
int64_t module_of(int64_t at)
{
    // The payload runs from the highest module down, so the first MODULE_DIGITS places belong to
    // module DISPLAY_MODULES - 1 and the next ones to the module below it.
    return DISPLAY_MODULES - 1 - at / MODULE_DIGITS;
}

// A display that fits the frame: whether it stays on its own module, and
// which digits it overwrites of an earlier display of its port.
void check_display_layout(int i, const key_item& item, const entry_track& t, int64_t start,
                          panel_layout* layout)
{
    const int64_t module = module_of(start);
    // The last digit is at start + len - 1; without the - 1 a display that exactly fills its
    // module would seem to reach the next one.
    const int64_t last_module = module_of(start + item.len - 1);
    // A pos outside the module still lands within the frame, only on another module. That is told
    // first, and the question of running over the module's end is then not asked.
    if (item.pos < 0 || item.pos >= MODULE_DIGITS)
        warn(field_line(t, "pos"), "display-past-module",
             "entry %d: pos %d is outside a module's 0-%d: the display is drawn on module %lld "
             "from its pos %lld, not on module %d",
             i, item.pos, MODULE_DIGITS - 1, static_cast<long long>(module),
             static_cast<long long>(start % MODULE_DIGITS), item.devadr);
    else if (last_module != module) {
        // The digits beyond the end of the first module. With M digits to a module, a display at
        // place M - 2 with len 5 ends at M + 3, so 3 digits are over.
        const int64_t over = start + item.len - (start / MODULE_DIGITS + 1) * MODULE_DIGITS;
        warn(field_line(t, "len"), "display-past-module",
             "entry %d: pos %d with len %d runs past module %d's %d digits: its last %lld "
             "digit%s land%s on module %lld",
             i, item.pos, item.len, item.devadr, MODULE_DIGITS, static_cast<long long>(over),
             over == 1 ? "" : "s", over == 1 ? "s" : "", static_cast<long long>(last_module));
    }
    std::vector<panel_layout::display>& placed = layout->displays[item.port];
    for (const panel_layout::display& other : placed) {
        // The shared digits run from the later start to the earlier end. Displays at 2 with len 5
        // and at 4 with len 6 share places 4 to 6: first is 4, end is 7, three digits. With first
        // not below end they share none.
        const int64_t first = std::max(start, other.start);
        const int64_t end = std::min(start + item.len, other.start + other.len);
        // A later entry with conditions is drawn only while they hold and
        // leaves the digits to the earlier one otherwise: two such entries
        // pick what one window shows.
        if (first >= end || item.condition_count != 0) continue;
        warn(t.line, "shared-digits",
             "entry %d (devadr %d, pos %d, len %d) fills %lld digit%s from pos %lld of module "
             "%lld on port %d that entry %d (line %d) fills too: the later entry's digits "
             "overwrite the other's there",
             i, item.devadr, item.pos, item.len, static_cast<long long>(end - first),
             end - first == 1 ? "" : "s", static_cast<long long>(first % MODULE_DIGITS),
             static_cast<long long>(module_of(first)), item.port, other.entry,
             g.entries[static_cast<size_t>(other.entry)].line);
    }
    // Placed even when it overlaps, so that later entries are compared with this one as well.
    placed.push_back({i, start, item.len});
}

// Lines of a polled entry that change nothing: factor and offset where the
// value is tested bit by bit or against 0.5, "blink" on a display, and a
// blink shorter than the plug-in blinks.
void check_output_lines(int i, const key_item& item, const entry_track& t)
{
    // The rule is the plug-in's own choice of how the value is judged, so these warnings follow
    // what it does with the entry and not merely which lines are there.
    const int32_t rule = poll_rule(&item);
    if (rule == POLL_MASK || rule == POLL_ABOVE_HALF) {
        const char* why = rule == POLL_MASK ? (item.len != 0 ? "a display with a mask shows 1 or 0"
                                                             : "a lamp with a mask lights while a bit of it is set")
                                            : "a lamp without an \"on\" line lights above 0.5 of its own value";
        for (const char* name : {"factor", "offset"})
            if (entry_gives(&item, name))
                warn(field_line(t, name), "no-effect",
                     "entry %d: \"%s\" changes nothing: %s; give the lamp an \"on\" line "
                     "(such as \"on = > 0.5\") to compare the scaled value",
                     i, name, why);
    }
    // A blink of 0 or less passes quietly; only a positive time below the shortest one is told
    // what it becomes.
    if (!entry_gives(&item, "blink")) return;
    if (item.len != 0)
        warn(field_line(t, "blink"), "no-effect",
             "entry %d: \"blink\" changes nothing on a display: only lamps blink", i);
    else if (item.blink > 0 && item.blink < BLINK_SHORTEST_MS)
        warn(field_line(t, "blink"), "blink-short",
             "entry %d: blink %d is below %d ms: the lamp blinks every %d ms", i, item.blink,
             BLINK_SHORTEST_MS, BLINK_SHORTEST_MS);
}

void check_polled(int i, const key_item& item, const entry_track& t, int* slot_owner,
                  panel_layout* layout)
{
    // These two conditions guard the arrays below: port indexes the panels and the port names,
    // code indexes slot_owner. Neither may be used as an index before its test.
    const bool on_port = item.port >= 0 && item.port < SERIAL_PORTS;
    const bool slot = is_output_slot(item.code) == 1;
    const bool drawn = on_port && slot;  // as the panel's frames are made
    if (!slot)
        warn(t.line, item.len != 0 ? "display-outside-frame" : "lamp-outside-frame",
             "entry %d: code %d is no output_data slot (0-%d): it is never polled nor drawn", i,
             item.code, OUTPUT_DATA_SIZE - 1);
    int64_t start;
    if (item.len == 0) {
        // A lamp that does not fit must not reach lamp_owner, since pos is the index there.
        if (!lamp_fits(&item)) {
            warn(field_line(t, "pos"), "lamp-outside-frame",
                 "entry %d: lamp pos %d is outside 0-%d: the lamp is never drawn", i, item.pos,
                 LAMPS - 1);
        } else if (drawn) {
            int& owner = layout->lamp_owner[item.port][item.pos];
            if (owner >= 0)
                warn(field_line(t, "pos"), "shared-lamp",
                     "entry %d's lamp is at pos %d of port %d, as entry %d's (line %d) is: the "
                     "later one wins",
                     i, item.pos, item.port, owner, g.entries[static_cast<size_t>(owner)].line);
            // The newest lamp takes over the place, so a third lamp there is compared with the
            // second, the one it really replaces.
            owner = i;
        }
    } else {
        // `start` is used only when the display fits; the other results each name the line that
        // puts it outside the frame.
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
        case DISPLAY_FITS:
            if (drawn) check_display_layout(i, item, t, start, layout);
            break;
        default:
            break;
        }
    }
    static const char* const format_lines[] = {"decimals", "rounding", "leading_zero", "nothing"};
    for (const char* name : format_lines) {
        if (!entry_gives(&item, name)) continue;
        // Lamps and masked displays ignore most formatting. "nothing" is excepted for masked
        // displays and brings no warning there.
        if (item.len == 0)
            warn(field_line(t, name), "format-on-lamp",
                 "entry %d: \"%s\" formats a display's digits: a lamp has none, the line does "
                 "nothing",
                 i, name);
        else if (poll_rule(&item) == POLL_MASK && strcmp(name, "nothing") != 0)
            warn(field_line(t, name), "format-on-mask",
                 "entry %d: \"%s\" does nothing on an int display with a mask: it shows 1 or 0",
                 i, name);
    }
    if (item.len != 0 && entry_gives(&item, "decimals")) {
        // The two differ when the number is out of range, and only then is the range reported; the
        // next test can count on decimals the plug-in really uses.
        if (item.decimals != decimals_in_use(&item))
            warn(field_line(t, "decimals"), "decimals-outside",
                 "entry %d: decimals %d is outside 0-%d: the display shows its value with no "
                 "point",
                 i, item.decimals, MAX_DECIMALS);
        else if (item.decimals >= item.len)
            warn(field_line(t, "decimals"), "point-not-shown",
                 "entry %d: %d decimals in %d digits leave no digit before the point: it is "
                 "never lit, and the value's first digits are cut",
                 i, item.decimals, item.len);
    }
    // A mask has its effect only under the mask rule; the message takes its wording from the rule
    // that applies in its place.
    if (item.mask != 0 && poll_rule(&item) != POLL_MASK)
        warn(field_line(t, "mask"), "mask-on-float",
             "entry %d: mask %d is ignored on a float dataref: %s; remove the mask or make the "
             "entry \"type = int\"",
             i, item.mask,
             poll_rule(&item) == POLL_ABOVE_HALF ? "the lamp is on while the value is above 0.5"
                                                 : "the display shows the scaled value");
    // The range is tested first because loaded_port_name does not check its slot. An impossible
    // port gets a plain warning, a possible but unnamed one carries its number for
    // gather_unnamed_ports.
    if (!on_port)
        warn(field_line(t, "port"), "port-not-named",
             "entry %d: port %d has no serial slot (0-7): nothing draws it", i, item.port);
    else if (loaded_port_name(item.port)[0] == '\0')
        warn_unnamed(item.port, field_line(t, "port"),
                     "entry %d: no [serial] slot names port %d: nothing draws it", i, item.port);
    if (slot) {
        // Here the first entry keeps the slot, unlike the lamp places above, so each later entry
        // on the same slot is compared with the first.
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
    // Skips the three letters of "Key"; the caller has made sure that the section is a key
    // section.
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
    // "Key0x1F" is read as key 0; the message gives [Key31], the decimal form of the number meant.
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
        // The code alone does not tell which half is out of range, so the section's number is read
        // again. If that is within 0-255, the device port must be the cause.
        const int32_t number = read_int(t.section.c_str() + 3);
        if (number < 0 || number > 255)
            warn(t.line, "key-never-matches",
                 "entry %d: key number %d of [%s] is outside 0-255: no key event can match it", i,
                 number, t.section.c_str());
        else
            warn(t.line, "key-never-matches",
                 "entry %d: device port %d is outside 0-7: no key event can match it", i,
                 t.device_port);
    } else if (loaded_port_name(p)[0] == '\0') {
        warn_unnamed(p, t.line, "entry %d: no [serial] slot names port %d: no panel sends this key",
                     i, p);
    }
}

void check_fields(int i, const key_item& item, const entry_track& t)
{
    // Everything an entry lacks is gathered here and told in one warning at its "mode" line.
    char missing[160] = "";
    auto need = [&](bool present, const char* what) {
        if (present) return;
        if (missing[0]) strncat(missing, ", ", sizeof missing - strlen(missing) - 1);
        // strncat adds its zero after the counted characters, so the room left is the size less
        // what is there, less one.
        strncat(missing, what, sizeof missing - strlen(missing) - 1);
    };
    // Asks for the line and not the value, because 0 is a proper value for "1", "max" or
    // "increment" and could not be told from a missing line.
    const auto given = [&](const char* name) { return t.field_line[find_binding_key(name)] != 0; };
    switch (item.mode) {
    case MODE_DATAREF_POLL:
    case MODE_DATAREF:
        need(item.name[0] != '\0', "a dataref");
        if (item.mode == MODE_DATAREF) need(given("1"), "its \"1\" value");
        break;
    case MODE_LOOP:
        need(item.name[0] != '\0', "a dataref");
        // An int loop may get its upper end from "digits_number" instead, so either line is enough
        // there.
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
    case MODE_SELECTOR:
        need(item.name[0] != '\0', "a dataref");
        need(given("1"), "its \"1\" value");
        need(item.group >= 1 && item.group <= 255, "a \"group\" of 1-255");
        break;
    case MODE_SELECTOR_COMMAND:
        // Only the "on" command is needed: command_0 is optional for a selector, and describe
        // leaves it out when it is empty.
        need(item.name1[0] != '\0', "\"command_1\"");
        need(item.group >= 1 && item.group <= 255, "a \"group\" of 1-255");
        break;
    case MODE_ANALOG:
        need(item.name[0] != '\0', "a dataref");
        need(is_analog_section(t.section.c_str()) != 0, "an [AnalogN] section to be in");
        break;
    default:
        break;
    }
    if (missing[0])
        warn(t.line, "missing-field", "entry %d (%s) is missing %s", i, mode_text(item.mode),
             missing);
}

// What the steps of a key count as: a fast_factor needs a fast_rate, and
// both, and at_end, act on the modes whose steps they multiply only.
void check_fast_steps(int i, const key_item& item, const entry_track& t)
{
    // Gives 0 for a line that is not there, without field_line's fallback to the "mode" line,
    // because the tests below depend on knowing which lines the file has.
    const auto line_of = [&](const char* name) {
        return t.field_line[find_binding_key(name)];
    };
    const bool stepped = item.mode == MODE_LOOP || item.mode == MODE_COMMAND ||
                         item.mode == MODE_COMMAND_TOGGLE;
    for (const char* name : {"fast_rate", "fast_factor", "at_end"}) {
        const int line = line_of(name);
        // The first letter is enough to tell "at_end" from the two fast_ names. at_end needs a
        // loop; the others act on all three stepping modes.
        const bool acts = name[0] == 'a' ? item.mode == MODE_LOOP : stepped;
        if (line != 0 && !acts)
            warn(line, "fast-step", "entry %d: \"%s\" does nothing on a %s entry; it acts on %s",
                 i, name, mode_text(item.mode),
                 name[0] == 'a' ? "loop keys" : "the steps of loop, command and command-toggle keys");
    }
    // On other modes the loop above has already said that these lines do nothing, so their numbers
    // no longer matter.
    if (!stepped) return;
    if (line_of("fast_rate") != 0 && item.fast_rate <= 0)
        warn(line_of("fast_rate"), "fast-step",
             "entry %d: fast_rate %d is not above 0, so every step counts one; give the steps a "
             "second above which a step counts more, such as 20",
             i, item.fast_rate);
    const int factor_line = line_of("fast_factor");
    if (factor_line == 0) return;
    if (item.fast_rate <= 0)
        warn(factor_line, "fast-step",
             "entry %d: fast_factor without a fast_rate does nothing: give \"fast_rate\", the "
             "steps a second above which a step counts %d",
             i, item.fast_factor);
    else if (item.fast_factor < 1 || item.fast_factor > FAST_FACTOR_MAX)
        warn(factor_line, "fast-step",
             "entry %d: fast_factor %d is outside 1-%d: a fast step counts %d", i,
             item.fast_factor, FAST_FACTOR_MAX, steps_counted(&item, 0));
}

void check_reload_key(const check_result& r)
{
    const config_struct& settings = loaded_settings();
    // Row 2 of init_struct is reload_key; a line of 0 means that this file does not set it, though
    // the common file may have.
    const int line = r.setting_line[2];
    if (line == 0 || settings.reload_key[0] == '\0') return;
    int32_t p, n;
    // Tested before the number itself, since a text without one leaves the key as it was and does
    // not read as key 0.
    if (!has_number(settings.reload_key)) {
        warn(line, "reload-key",
             "reload_key \"%s\" does not begin with a number, so this file sets no reload "
             "key: the plug-in keeps the one an earlier file set, or has none; write "
             "port * 256 + key number, such as 31",
             settings.reload_key);
        return;
    }
    check_number(line, "reload_key", settings.reload_key, false);
    // The code is port * 256 + key: 258 is key 2 of port 1. It is refused when no slot and key
    // make it up.
    if (!key_of_code(settings.reload_key_code, &p, &n))
        warn(line, "reload-key",
             "reload key %d is outside 0-%d (port * 256 + key number): no key event can "
             "match it",
             settings.reload_key_code, SERIAL_PORTS * 256 - 1);
    else if (loaded_port_name(p)[0] == '\0')
        warn_unnamed(p, line, "reload key %d is key %d of port %d, which no [serial] slot names",
                     settings.reload_key_code, n, p);
}

void check_loop_range(int i, const key_item& item, const entry_track& t)
{
    const bool real = item.type != TYPE_INT;
    // Equal ends pass without a warning. Written with the negated test, a NaN among the real
    // numbers compares false and is left alone too.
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

// The names of X-Plane's lists and of the lists given with --names, for "did
// you mean".
struct known_names {
    std::vector<std::string> datarefs, commands;
};

// Whether X-Plane owns a name: its first part is "sim". Other names are an
// aircraft's or a plug-in's, which X-Plane's lists do not hold.
bool xplane_name(const char* name)
{
    // The slash is part of the test, so a name such as "simple/gear" is not taken for one of
    // X-Plane's.
    return strncmp(name, "sim/", 4) == 0;
}

// A name an entry uses as a dataref (`command` false) or as a command: 1 when
// a list holds it as that kind, so that what the lists say of it applies; 0
// when it is told here as missing, or known from --names only, or not
// checked for want of a list.
int check_name_exists(int i, bool command, const char* name, int line, const xplane_lists& lists,
                      const known_names& known)
{
    // The order matters: an empty name is left to check_fields, a match of the right kind settles
    // it, then names from --names are accepted, and only after that is the other kind tried. What
    // remains is unknown, and the wording depends on who would own the name.
    const bool have = command ? lists.have_commands : lists.have_datarefs;
    if (name[0] == '\0') return 0;
    if (command ? lists.commands.count(name) != 0 : lists.datarefs.count(name) != 0) return 1;
    if (lists.added.count(name) != 0) return 0;
    // A name that exists as the other kind is a mistake in the mode rather than in spelling, so
    // the message shows how to write the entry and suggests no other name.
    if (command && lists.datarefs.count(name) != 0) {
        warn(line, "dataref-as-command",
             "entry %d: \"%s\" is a dataref, not a command: a key sets it with \"mode = "
             "dataref\" and its \"0\" and \"1\" values, or steps it with \"mode = loop\"",
             i, name);
        return 0;
    }
    if (!command && lists.commands.count(name) != 0) {
        warn(line, "command-as-dataref",
             "entry %d: \"%s\" is a command, not a dataref: a key fires it with \"mode = "
             "command\" and \"command = %s\"",
             i, name, name);
        return 0;
    }
    const char* kind = command ? "command" : "dataref";
    const std::vector<std::string>& names = command ? known.commands : known.datarefs;
    const std::string near = suggestion(closest_name(name, names, typo_limit(name)));
    if (xplane_name(name)) {
        // Without X-Plane's list of this kind nothing can be said about one of its names, so it
        // passes.
        if (have)
            warn(line, command ? "unknown-command" : "unknown-dataref",
                 "entry %d: X-Plane has no %s \"%s\"%s", i, kind, name, near.c_str());
    } else if (lists.have_added) {
        warn(line, command ? "unlisted-command" : "unlisted-dataref",
             "entry %d: %s \"%s\" is in none of the lists given with --names%s%s", i, kind, name,
             have ? " nor in X-Plane's" : "", near.c_str());
    } else if (have) {
        // A suggestion ends with its own "?". Without one, a ":" joins the advice on --names to
        // the sentence.
        warn(line, command ? "unlisted-command" : "unlisted-dataref",
             "entry %d: %s \"%s\" is not in X-Plane's lists%s%s if an aircraft or plug-in adds "
             "it, give its list with --names FILE",
             i, kind, name, near.c_str(), near.empty() ? ":" : "");
    }
    return 0;
}

// What X-Plane's list, or an add-on's DataRefs.txt, tells of `name`; null
// when neither types it.
const dataref_info* listed_dataref(const xplane_lists& lists, const char* name)
{
    // X-Plane's own list goes first when both hold the name. The pointer leads into the lists and
    // lasts as long as they do.
    auto x = lists.datarefs.find(name);
    if (x != lists.datarefs.end()) return &x->second;
    x = lists.added_datarefs.find(name);
    return x != lists.added_datarefs.end() ? &x->second : nullptr;
}

// Each condition's dataref, as the lists tell it: one that is not there, no
// number, or without the element named never holds, and the entry never shows.
void check_conditions(int i, const key_item& item, const entry_track& t, const xplane_lists& lists)
{
    // Only the latest line of each key is kept, so all conditions of an entry are reported at its
    // last "if" line.
    const int line = field_line(t, "if");
    for (int32_t n = 0; n < item.condition_count; ++n) {
        const condition_item& c = item.conditions[n];
        const dataref_info* d = listed_dataref(lists, c.name);
        if (d == nullptr) {
            // A name known from --names without a type is passed over, since there is nothing to
            // compare; so is any name when there is no X-Plane list.
            if (lists.have_datarefs && lists.added.count(c.name) == 0)
                warn(line, "condition-dataref",
                     "entry %d: the condition on \"%s\" names a dataref X-Plane does not have "
                     "(nor a list given with --names): it never holds, and the entry never shows",
                     i, c.name);
            continue;
        }
        const bool number = d->base == "int" || d->base == "float" || d->base == "double";
        if (!number)
            warn(line, "condition-dataref",
                 "entry %d: the condition on \"%s\" reads a %s, which is no number: it never "
                 "holds, and the entry never shows",
                 i, c.name, d->type.c_str());
        else if (c.index != 0 && (d->size == 0 || c.index > d->size))
            warn(line, "condition-dataref",
                 "entry %d: the condition on \"%s\" names element %lld, and it is %s: it never "
                 "holds, and the entry never shows",
                 i, c.name, index_in_file(c.index), d->type.c_str());
        else if (c.index == 0 && d->size > 0)
            warn(line, "condition-dataref",
                 "entry %d: the condition on \"%s\" reads an array (%s) as a whole: name its "
                 "element as %s[0] to %s[%d]",
                 i, c.name, d->type.c_str(), c.name, c.name, d->size - 1);
    }
}

// An int lamp with neither a mask nor an "on" line lights on odd values:
// right for a dataref of 0 and 1 (its units "boolean"), wrong for an enum
// (a mode of 0/1/2 whose 2 never lights it) or a count.
void check_lamp_values(int i, const key_item& item, const entry_track& t, const dataref_info& d)
{
    // A mask or any "on" line, even one that could not be read, means that the odd-value rule does
    // not decide this lamp.
    if (item.len != 0 || item.type != TYPE_INT || item.mask != 0 || item.lamp_on != 0) return;
    if (d.base != "int") return;
    const std::string& units = d.units;
    if (units.empty() || units == "???" || same_letters(units.c_str(), "boolean") ||
        same_letters(units.c_str(), "bool") || units == "0/1")
        return;
    if (same_letters(units.c_str(), "enum"))
        warn(t.name_line != 0 ? t.name_line : t.line, "lamp-enum",
             "entry %d: \"%s\" is an enum: an int lamp without a mask or an \"on\" line "
             "lights on its odd values only (1, 3, ...); light it on the value meant, such as "
             "\"on = 2\"",
             i, item.name);
    else
        warn(t.name_line != 0 ? t.name_line : t.line, "lamp-enum",
             "entry %d: \"%s\" counts in %s, not 0 and 1: an int lamp without a mask or an "
             "\"on\" line lights on its odd values only; give it an \"on\" line, such as "
             "\"on = > 0\"",
             i, item.name, units.c_str());
}

// What the lists say of the names an entry uses.
void check_names(int i, const key_item& item, const entry_track& t, const xplane_lists& lists,
                 const known_names& known)
{
    const int name_line = t.name_line != 0 ? t.name_line : t.line;
    const bool selector_command = item.mode == MODE_SELECTOR_COMMAND;
    // The cut flags keep a shortened name out of the lookup. An empty first command is no mistake
    // for a selector, so it is passed over there.
    if ((item.mode == MODE_COMMAND || item.mode == MODE_COMMAND_TOGGLE ||
         (selector_command && item.name[0] != '\0')) &&
        !t.name_cut)
        check_name_exists(i, true, item.name, name_line, lists, known);
    if ((item.mode == MODE_COMMAND_TOGGLE || selector_command) && !t.name1_cut)
        check_name_exists(i, true, item.name1, field_line(t, "command_1"), lists, known);
    if (item.mode != MODE_DATAREF_POLL && item.mode != MODE_LOOP && item.mode != MODE_DATAREF &&
        item.mode != MODE_SELECTOR && item.mode != MODE_ANALOG)
        return;
    // The conditions have names of their own, so they are checked before a cut main name ends the
    // work.
    if (item.mode == MODE_DATAREF_POLL) check_conditions(i, item, t, lists);
    if (t.name_cut) return;
    // X-Plane's list, or else an add-on's DataRefs.txt, tells the type.
    const dataref_info* listed = nullptr;
    // A result of 1 means that the name is in X-Plane's datarefs, so this find can't fail. A name
    // from --names gives 0 and is looked up in the second table.
    if (check_name_exists(i, false, item.name, name_line, lists, known) == 1)
        listed = &lists.datarefs.find(item.name)->second;
    else if (lists.added_datarefs.count(item.name) != 0)
        listed = &lists.added_datarefs.find(item.name)->second;
    if (listed == nullptr) return;
    const dataref_info& d = *listed;
    // With an unreadable type, questions of element, lamp values or writing make no sense, so the
    // checks end here.
    if (d.base != "int" && d.base != "float" && d.base != "double") {
        warn(name_line, "dataref-unreadable",
             "entry %d: \"%s\" is of type %s, which the plug-in's int, float and double reads "
             "cannot show or set",
             i, item.name, d.type.c_str());
        return;
    }
    const int32_t type = d.base == "double" ? TYPE_DOUBLE : d.base == "float" ? TYPE_FLOAT : TYPE_INT;
    // Points at the "type" line when there is one to change, or else at the name the type should
    // be added to.
    if (type != item.type)
        warn(t.type_line != 0 ? t.type_line : name_line, "dataref-type",
             "entry %d: \"%s\" is %s, but the entry reads it as %s: write \"type = %s\"", i,
             item.name, d.type.c_str(), type_name(item.type), type_name(type));
    // Polled entries and keys alike take one element of an array.
    if (d.size > 0 && item.index == 0) {
        warn(name_line, "dataref-array",
             "entry %d: \"%s\" is an array (%s): name its element with \"index = 0\" to "
             "\"index = %d\"",
             i, item.name, d.type.c_str(), d.size - 1);
    } else if (d.size > 0 && (item.index < 1 || item.index > d.size)) {
        warn(field_line(t, "index"), "dataref-array",
             "entry %d: index %lld is outside \"%s\" (%s): use 0 to %d", i,
             index_in_file(item.index), item.name, d.type.c_str(), d.size - 1);
    } else if (d.size == 0 && item.index != 0) {
        warn(field_line(t, "index"), "dataref-array",
             "entry %d: \"%s\" is a single value, not an array: remove its \"index\" line", i,
             item.name);
    }
    if (item.mode == MODE_DATAREF_POLL) check_lamp_values(i, item, t, d);
    // Polled entries only read, so a dataref that can't be written matters to the key and analog
    // modes alone.
    if (item.mode != MODE_DATAREF_POLL && !d.writable)
        warn(name_line, "not-writable",
             "entry %d: %s plug-ins write \"%s\": this %s entry changes nothing", i,
             lists.datarefs.count(item.name) != 0 ? "X-Plane does not let"
                                                  : "its list (--names) does not let",
             item.name, mode_text(item.mode));
}

#if !defined(_WIN32)
// Why the plug-in refuses a port path as a terminal of the simulator's own;
// null for any other path.
const char* own_terminal(const char* path)
{
    // Judges the path by its text only; links are left to own_terminal_device.
    if (strcmp(path, "/dev/tty") == 0) return "the terminal the simulator runs in";
    if (strcmp(path, "/dev/console") == 0) return "the system console";
    if (strcmp(path, "/dev/ptmx") == 0 || strcmp(path, "/dev/pts/ptmx") == 0)
        return "the pseudo-terminal master";
    // Digits must fill the rest of the name: "/dev/tty3" is a virtual console, while
    // "/dev/ttyACM0" and "/dev/ttyS0" are not.
    if (strncmp(path, "/dev/tty", 8) == 0 && path[8] != '\0' &&
        strspn(path + 8, "0123456789") == strlen(path + 8))
        return "a virtual console";
    return nullptr;
}

// The same for the device a path leads to, through links: the terminals by
// their device numbers.
const char* own_terminal_device(const char* path)
{
    struct stat info;
    // stat follows links, so a link to a terminal shows the terminal's numbers. A path that does
    // not exist gives null here and is reported as missing later.
    if (stat(path, &info) != 0 || !S_ISCHR(info.st_mode)) return nullptr;
    const unsigned major_number = major(info.st_rdev), minor_number = minor(info.st_rdev);
    // These are Linux's fixed device numbers: major 5 holds the controlling terminal, the console
    // and the pseudo-terminal master, major 4 the virtual consoles up to minor 63. The serial
    // ports ttyS start at 64 and are let through. Each match borrows its wording from
    // own_terminal.
    if (major_number == 5 && minor_number == 0) return own_terminal("/dev/tty");
    if (major_number == 5 && minor_number == 1) return own_terminal("/dev/console");
    if (major_number == 5 && minor_number == 2) return own_terminal("/dev/ptmx");
    if (major_number == 4 && minor_number < 64) return own_terminal("/dev/tty1");
    return nullptr;
}

// A port name as Windows writes it: COM and a number, alone or after \\.\.
bool windows_port_name(const char* name)
{
    if (strncmp(name, "\\\\.\\", 4) == 0) name += 4;
    // strnlen keeps the copy within names shorter than three letters. Once "com" has matched,
    // name[3] is within the text, at worst its ending zero.
    if (!same_letters(std::string(name, strnlen(name, 3)).c_str(), "com")) return false;
    // At least one digit and nothing else must follow: "COM3" and "com12" pass, "COM" and "COM3x"
    // do not.
    return name[3] != '\0' && strspn(name + 3, "0123456789") == strlen(name + 3);
}
#endif

// A name of the other system's form: this checker's system cannot open it.
bool other_system_name(const char* name)
{
#if defined(_WIN32)
    return strncmp(name, "/dev/", 5) == 0;
#else
    return windows_port_name(name);
#endif
}

// The listed device that a port path names, directly or through a link.
const serial_device* device_of(const char* path, const std::vector<serial_device>& devices)
{
    // port_same does the comparing, so a name given through a by-id link finds the device listed
    // under its plain node.
    for (const serial_device& d : devices)
        if (port_same(path, d.node.c_str())) return &d;
    return nullptr;
}

// What the board behind a named port needs of its DTR line.
void check_board(int i, int line, const char* path, const check_result& r,
                 const std::vector<serial_device>& devices)
{
    const serial_device* d = device_of(path, devices);
    if (d == nullptr) return;
    // Boards of neither kind bring no warning. r.dtr must already hold the loaded state, which
    // check_file copies before the serial names are checked.
    const int kind = board_kind_of(d->vendor_id, d->product_id);
    const std::string usb = d->vendor_id + ":" + d->product_id;
    if (kind == BOARD_NATIVE_USB && !r.dtr[i].on)
        warn(line, "port-dtr-off",
             "port_%d: %s is a board with USB of its own (USB %s), and such boards usually send "
             "nothing until DTR is on: add \"dtr_%d = on\" under [serial]",
             i, path, usb.c_str(), i);
    else if (kind == BOARD_SERIAL_CHIP && r.dtr[i].on)
        warn(r.dtr[i].line, "port-dtr-resets",
             "port_%d: %s is a board behind a USB-serial chip (USB %s): raising DTR resets it "
             "each time the port opens; remove \"dtr_%d = on\" unless the board is made for it",
             i, path, usb.c_str(), i);
}

// The value of a name and value line of the file as the parser reads it:
// after the first "=" or ":", without an inline comment and the blanks
// around it.
std::string line_value(const std::string& line)
{
    // "port_0 = /dev/ttyACM0 ; left" gives "/dev/ttyACM0": the separator is the first "=" or ":",
    // the comment begins at the ";" after a blank, and the blanks at both ends go.
    const size_t separator = line.find_first_of("=:");
    if (separator == std::string::npos) return "";
    size_t first = separator + 1, last = line.size();
    // Setting `last` also ends the loop, so the first comment counts. Asking for c above first
    // keeps the look back within the value.
    for (size_t c = first; c < last; ++c)
        if (line[c] == ';' && c > first && is_blank(line[c - 1])) last = c;
    while (first < last && is_blank(line[first])) ++first;
    while (last > first && is_blank(line[last - 1])) --last;
    return line.substr(first, last - first);
}

// A port line longer than the parser reads: the plug-in opens the start of
// the name.
void check_port_name_length(int i, int line)
{
    // on_piece stored only the lines that were cut, so a line that is not in the map has its whole
    // name. The length told is that of the full name, the name shown is the cut one in use.
    const auto cut = g.cut_lines.find(line);
    if (cut == g.cut_lines.end()) return;
    warn(line, "port-name-cut",
         "port_%d's name is %zu bytes long, but the parser cuts the line at 199 characters, so "
         "the plug-in opens \"%s\"; use a shorter name for the device, such as its "
         "/dev/ttyACM or /dev/ttyUSB name",
         i, line_value(cut->second).size(), loaded_port_name(i));
}

// Where a slot's name comes from: "line N", or the common file.
std::string slot_source(const check_result& r, int slot)
{
    // Each bit of common.ports stands for one slot; a slot the common file named has no line in
    // this file to point to.
    if ((r.common.ports & 1 << slot) != 0) return r.common.path;
    return "line " + std::to_string(r.serial_line[slot]);
}

// A [serial] slot that names a network address: its form, a server port
// named twice, lines a raw port cannot set, and whether its host is found.
void check_network_name(int i, int line, const check_result& r, const check_options& options)
{
    const char* name = loaded_port_name(i);
    net_address address;
    const char* why;
    // A malformed address ends the checks of this slot, because the ones below use its parsed
    // parts.
    if (net_address_parse(name, &address, &why) != 1) {
        error_at(line, "port-address",
                 "port_%d \"%s\" is not an address the plug-in can connect to: %s", i, name, why);
        return;
    }
    // Only the earliest slot with the same server is named, so a port repeated three times still
    // gives one warning for each later slot.
    for (int earlier = 0; earlier < i; ++earlier) {
        const char* other = loaded_port_name(earlier);
        if (other[0] == '\0' || !port_same(other, name)) continue;
        warn(line, "shared-port",
             "port_%d names the same server port as port_%d (%s), %s port %d: the plug-in "
             "connects to it for port_%d only and port_%d's panel gets nothing; name each once",
             i, earlier, slot_source(r, earlier).c_str(), address.host,
             static_cast<int>(address.port),
             earlier, i);
        break;
    }
    // Points at the DTR line when both are on, as one warning covers the two.
    if (address.kind == NET_TCP && (r.dtr[i].on || r.rts[i].on))
        warn(r.dtr[i].on ? r.dtr[i].line : r.rts[i].line, "port-lines-raw",
             "port_%d is a raw TCP port, whose server sets the serial line itself: dtr_%d and "
             "rts_%d change nothing there; name it rfc2217:// to have them set from here",
             i, i, i);
    // Looking up a host depends on the computer and network the check runs on, so it can be
    // switched off, and an address written in numbers needs no lookup.
    if (!options.network) return;
    if (address.literal || host_found(address.host)) return;
    if (net_host_reserved_invalid(address.host))
        warn(line, "port-host-unknown",
             "port_%d: the host \"%s\" is under .invalid, which no host ever is: the plug-in "
             "never finds it",
             i, address.host);
    else
        warn(line, "port-host-unknown",
             "port_%d: no address is found for the host \"%s\" from this computer: is the name "
             "right, and is this computer on the panel's network? (--no-network leaves this "
             "out)",
             i, address.host);
}

// The [serial] slots: names that cannot work as written, or that name one
// device twice.
void check_serial_names(const check_result& r, const check_options& options)
{
    // Goes from what the text of a name shows to what this computer has, and leaves a slot early
    // when a finding makes the later questions pointless.
    for (int i = 0; i < SERIAL_PORTS; ++i) {
        const char* name = loaded_port_name(i);
        if (name[0] == '\0') continue;
        // A name the common file gives is told when that file is checked.
        if ((r.common.ports & 1 << i) != 0) continue;
        const int line = r.serial_line[i];
        // The path the plug-in would open; for a bare name it is the one in /dev, and the checks
        // of the device below use it rather than the name.
        char path[PORT_PATH_SIZE];
        port_path(name, path, sizeof path);
        // Comes before the split into network and device names, so an address that was cut is told
        // as well.
        check_port_name_length(i, line);
        if (port_is_network(name)) {
            check_network_name(i, line, r, options);
            continue;
        }
        // Only a name with a slash inside but none in front is relative; a bare "ttyACM0" is
        // opened in /dev. "dev/ttyACM0" only lacks its first slash, other names get "/dev/" put in
        // front.
        if (strchr(name, '/') != nullptr && name[0] != '/')
            warn(line, "port-relative",
                 "port_%d \"%s\" is a relative path, opened from X-Plane's working folder: "
                 "write it whole, such as \"%s%s\"",
                 i, name, strncmp(name, "dev/", 4) == 0 ? "/" : "/dev/", name);
#if !defined(_WIN32)
        const char* terminal = own_terminal(path);
        // Following links means looking at this computer's devices, so it is done only when the
        // ports are to be checked, and only if the text of the path told nothing.
        const bool linked = terminal == nullptr && options.ports;
        if (linked) terminal = own_terminal_device(path);
        if (terminal != nullptr) {
            warn(line, "port-own-terminal",
                 "port_%d: %s %s %s, not a panel: the plug-in refuses it; name the panel's "
                 "serial device (vorkel-check --ports lists them)",
                 i, path, linked ? "leads to" : "is", terminal);
            continue;
        }
#endif
        for (int earlier = 0; earlier < i; ++earlier) {
            const char* other = loaded_port_name(earlier);
            if (other[0] == '\0' || !port_same(other, name)) continue;
            // A bare name is opened in /dev: ttyACM0 and /dev/ttyACM0 are one
            // path, not a link.
            char other_path[PORT_PATH_SIZE];
            port_path(other, other_path, sizeof other_path);
            // Three ways to name one device need three explanations: the same text, a bare name
            // beside its full path, or two paths that a link brings together.
            const bool same_name = strcmp(other, name) == 0;
            const bool short_form = !same_name && strcmp(other_path, path) == 0;
            std::string how = same_name ? "by the same name" : "through a link";
            // The short form is whichever of the two names has no slash.
            if (short_form)
                how = std::string("since \"") + (strchr(name, '/') != nullptr ? other : name) +
                      "\" is short for \"" + path + "\"";
            warn(line, "shared-port",
                 "port_%d names the same device as port_%d (%s), %s: the plug-in opens it "
                 "for port_%d only and port_%d's panel gets nothing; name each device once",
                 i, earlier, slot_source(r, earlier).c_str(), how.c_str(), earlier, i);
            break;
        }
        // What follows asks this computer about its devices, which says nothing when a file meant
        // for another computer is checked.
        if (!options.ports) continue;
#if !defined(_WIN32)
        struct stat info;
#endif
        // Tried before the test for a missing device: a name of the other system is missing here
        // as well, and "is the panel plugged in?" would mislead.
        if (other_system_name(name)) {
#if defined(_WIN32)
            warn(line, "port-other-system",
                 "port_%d \"%s\" is a Linux device name, which Windows has not: name the "
                 "panel's COM port, such as COM3 (vorkel-check --ports lists them)",
                 i, name);
#else
            warn(line, "port-other-system",
                 "port_%d \"%s\" is a Windows port name: on Linux the plug-in opens %s, which is "
                 "no such port; name the panel's device here, such as /dev/ttyACM0 or its "
                 "/dev/serial/by-id/ name (vorkel-check --ports lists them)",
                 i, name, path);
#endif
#if defined(_WIN32)
        } else if (!port_present(path)) {
#else
        } else if (stat(path, &info) != 0) {
#endif
            warn(line, "port-missing",
                 "port_%d: %s does not exist here: is the panel plugged in? vorkel-check --ports "
                 "lists the serial devices there are",
                 i, path);
#if !defined(_WIN32)
        } else if (access(path, R_OK | W_OK) != 0) {
            // `info` was filled by the stat in the condition before, which has to succeed to get
            // here; access_hint explains the refusal from it.
            warn(line, "port-access", "port_%d: this user may not open %s: %s", i, path,
                 access_hint(info).c_str());
#endif
        }
        // The devices are optional: without a list of them nothing is known of the board behind a
        // port.
        if (options.devices != nullptr) check_board(i, line, path, r, *options.devices);
    }
}

// A file whose lines end with a lone CR is read as one long line. A stray CR
// or two in a file of LF lines is no such file.
void check_line_ends(const std::string& path)
{
    // Opened as binary, since text mode on Windows would turn CR LF into LF before it can be
    // counted.
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return;
    int line = 1, first_lone_line = 0, c, previous = EOF;
    long lone_crs = 0, lfs = 0;
    while ((c = getc(file)) != EOF) {
        // A CR counts as lone once the character after it is known not to be LF, so this looks one
        // character back. A CR at the very end of the file has no successor and is counted after
        // the loop.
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
    // Three lone CRs among 200 LFs pass; lone CRs without any LF, or more of them than LFs, bring
    // the warning.
    if (lone_crs > 0 && (lfs == 0 || lone_crs > lfs))
        warn(first_lone_line, "cr-line-ends",
             "the lines end with a CR alone (an old Mac's line ends): the parser reads them as "
             "one long line and the plug-in sees next to nothing; save the file with LF or "
             "CR LF line ends");
}

// The warnings of entries behind the table's end are marked as such: they
// tell what the file would do once the end is mended.
void mark_after_end(int end, int count, check_result* result)
{
    // Covers both a table with no entry of mode 0, where `end` equals `count`, and one whose last
    // entry is the end: nothing lies behind either.
    if (end >= count - 1) return;
    const int end_line = g.entries[static_cast<size_t>(end)].line;
    const std::string note =
        " (after the table's end at line " + std::to_string(end_line) + ": not used)";
    for (check_warning& w : result->warnings) {
        // Warnings about the whole file carry -1 and fall under this test too, as does the one on
        // the ending entry itself.
        if (w.entry <= end) continue;
        w.after_end = end_line;
        w.message += note;
    }
}

// The common file the plug-in reads before `path`: the one given, that of
// the X-Plane folder the file lies in, or that of --xplane DIR when it is
// there. None for the common file itself, which the plug-in reads alone.
void find_common(const std::string& path, const check_options& options, common_part* common)
{
    const file_place place = place_of(path);
    common->is_common = place.is_common;
    // A file given by the caller beats one found from the folder, and that beats --xplane. Giving
    // the checked file itself means it is the common file, so nothing is read before it.
    if (!options.common.empty()) {
        if (same_file(options.common, path)) {
            common->is_common = true;
            return;
        }
        common->path = options.common;
        common->how = "given";
    } else if (place.is_common) {
        return;
    } else if (!place.common.empty()) {
        common->path = place.common;
        common->how = "found";
    } else if (!options.xplane.empty()) {
        const std::string in_xplane = options.xplane + "/Resources/plugins/vorkel.ini";
        struct stat info;
        // A missing file under --xplane is passed over in silence, whereas a given or found one
        // keeps its path, so that check_file can say why it could not be read.
        if (stat(in_xplane.c_str(), &info) != 0 || same_file(in_xplane, path)) return;
        common->path = in_xplane;
        common->how = "xplane";
    }
}

// What the load took from the common file.
void note_common(const check_result& r, common_part* common)
{
    const configuration& c = loaded();
    common->asked = c.asks_common;
    // A slot that has a name but no line in the checked file got it from the common file.
    for (int i = 0; i < SERIAL_PORTS; ++i)
        if (r.serial_line[i] == 0 && c.port_names[i][0] != '\0') common->ports |= 1 << i;
    // Without a common file that was read, no name may be credited to it.
    if (!common->read) common->ports = 0;
    if (!c.common_asked) return;
    common->boards = c.common_boards;
    // The common file's entries follow the file's own, from common_first to the end of the table.
    common->bindings = c.table_made - c.common_first;
    common->left_out = c.common_left_out;
}

// A file that names no port at all, read without a common file that does:
// the ports its bindings use are an aircraft file's, which it takes from the
// common file. Their warnings are told once, with what to give.
void gather_unnamed_ports(check_result* r)
{
    const common_part& common = r->common;
    // Runs only when no slot has a name from either file; a file that names even one port keeps
    // its separate warnings, as does the common file itself.
    if (common.is_common || common.ports != 0) return;
    for (int i = 0; i < SERIAL_PORTS; ++i)
        if (r->serial_line[i] != 0 || loaded_port_name(i)[0] != '\0') return;
    int bindings = 0, first = 0, ports = 0;
    std::vector<check_warning> kept;
    for (check_warning& w : r->warnings) {
        // Warnings that carry no port number are kept one by one, because no common file would
        // mend a port outside the slots.
        if (w.kind != "port-not-named" || w.port < 0) {
            kept.push_back(w);
            continue;
        }
        ++bindings;
        // The one warning that replaces them stands at the lowest line among them, and its ports
        // are collected as bits for ports_text.
        if (first == 0 || w.line < first) first = w.line;
        ports |= 1 << w.port;
    }
    if (bindings == 0) return;
    std::string where;
    if (common.path.empty())
        where = "no X-Plane folder holds this file, so its common file is unknown: check the "
                "file where it lies in the X-Plane folder, or give --xplane DIR or --common FILE";
    else
        where = common.path + " cannot be read (" + common.problem +
                "), so the plug-in has no panel for them: put the common file there, or name "
                "the ports here";
    char text[640];
    snprintf(text, sizeof text,
             "no [serial] slot names %s, which %d binding%s use%s: an aircraft's file takes "
             "its ports%s from the common file, Resources/plugins/vorkel.ini; %s",
             ports_text(ports).c_str(), bindings, bindings == 1 ? "" : "s",
             bindings == 1 ? "s" : "",
             common.asked ? " (and, with common_boards = on, the boards it binds nothing on)" : "",
             where.c_str());
    // Added at the end of the list; the sort in check_file moves it to its line.
    kept.push_back({first, "ports-from-common", text, -1, 0});
    r->warnings = kept;
}

}  // namespace

std::string port_list(int bits)
{
    std::string text;
    // Bits 0 and 2 set, the value 5, give "0, 2"; no bits give an empty text.
    for (int i = 0; i < SERIAL_PORTS; ++i)
        if ((bits & 1 << i) != 0) text += (text.empty() ? "" : ", ") + std::to_string(i);
    return text;
}

std::string ports_text(int bits)
{
    // Clearing the lowest set bit leaves 0 only when there was just one: 8 & 7 is 0, while 6 & 5
    // is 4.
    const bool one = bits != 0 && (bits & (bits - 1)) == 0;
    return (one ? "port " : "ports ") + port_list(bits);
}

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
        // A length of 0 marks a byte that starts no valid UTF-8 sequence. Such a byte is escaped
        // alone and the scan goes on with the next one, while valid sequences are copied whole.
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

// The order is fixed: reset, find and read the common file, read the file with the observers, then
// check. Several checks only work after the load, and marking, merging and sorting come last
// because they need all the warnings.
void check_file(const char* argument, const check_options& options, check_result* result)
{
    std::string path = argument;
    struct stat info;
    // A folder stands for the vorkel.ini in it. If stat fails, the path stays as given and the
    // load reports the problem.
    if (stat(argument, &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR) {
        if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
        path += "vorkel.ini";
    }
    *result = check_result();
    result->path = path;

    g = gathering();
    g.result = result;
    // One track for each place of the table, so any entry number the loader gives on_line is a
    // valid index.
    g.entries.assign(KEY_CONFIG_SIZE, entry_track());
    // 0 would be the first warning and the first entry, so "none" has to be set by hand.
    g.dropped_warning = -1;
    g.warn_entry = -1;
    // The configuration outlives a check; without this, port names and settings of the file
    // checked before would seem to belong to this one.
    configuration_reset(&loaded(), false);
    common_part& common = result->common;
    find_common(path, options, &common);
    // The plug-in reads the common file when it starts: an aircraft's file
    // keeps the port names, settings and device port it leaves as they are.
    if (!common.path.empty()) {
        // Read without an observer, so the lines recorded in `g` and in the result are those of
        // the checked file alone.
        common.read = load_config_file(&loaded(), common.path.c_str(), nullptr) == 1;
        if (!common.read) common.problem = loaded().problem;
    }
    const config_observer observer = {&g, on_piece, on_line};
    result->loaded = load_config_sharing(&loaded(), path.c_str(),
                                         common.read ? common.path.c_str() : nullptr,
                                         &observer) == 1;
    g.warn_entry = -1;
    // Warnings from a load that failed part of the way would describe a table that is not there,
    // so only the problem is left.
    if (!result->loaded) {
        result->problem = loaded().problem;
        result->warnings.clear();
        return;
    }
    // Must come before the serial checks and gather_unnamed_ports, both of which ask which slots
    // the common file named.
    note_common(*result, &common);

    for (int i = 0; i < SERIAL_PORTS; ++i) {
        result->dtr[i].on = (loaded_port_lines(i) & PORT_RAISE_DTR) != 0;
        result->rts[i].on = (loaded_port_lines(i) & PORT_RAISE_RTS) != 0;
    }

    // Fills in the text left open by on_line. The index still holds because warnings have only
    // been added at the end so far; the sort comes later. The count leaves out the line the
    // warning stands at.
    if (g.dropped_warning >= 0)
        result->warnings[static_cast<size_t>(g.dropped_warning)].message =
            "the table holds 2048 entries: this \"mode\" line and the " +
            std::to_string(g.dropped - 1) + " after it make no entry";

    const int count = own_count();
    // The number of the first entry of mode 0, or `count` when there is none; the entries below it
    // are the ones in use.
    int end = 0;
    while (end < count && loaded_entry(end).mode != MODE_NOP) ++end;
    // An entry of mode 0 that comes last cuts nothing off and is not reported. With 10 entries and
    // the end at 6, entries 7 to 9 are lost, and behind is 3.
    if (end < count - 1) {
        const entry_track& t = g.entries[static_cast<size_t>(end)];
        const int behind = count - 1 - end;
        g.warn_entry = end;
        warn(t.line, "table-end",
             "entry %d has mode 0 and ends the table: the %d %s behind it, from line %d on, "
             "%s never used",
             end, behind, behind == 1 ? "entry" : "entries",
             g.entries[static_cast<size_t>(end) + 1].line, behind == 1 ? "is" : "are");
    }

    // The device port is not reset by a load: sections above the first
    // [device] port line take the port the previous read ended with, and
    // the plug-in reads the same file again at every aircraft load.
    const int32_t final_port = device_port();
    for (int i = 0; i < end && g.first_device_line > 0; ++i) {
        const entry_track& t = g.entries[static_cast<size_t>(i)];
        // Entries are in the order of their lines, so the first one below the [device] line ends
        // the search. One warning is enough, as a single line at the top mends them all.
        if (t.line > g.first_device_line) break;
        if (t.device_port == final_port) continue;
        g.warn_entry = i;
        warn(t.line, "device-port-carried",
             "[%s] stands above the first [device] port line (line %d): the first read gives "
             "it port %d, but every later read (each aircraft load or reload) gives it port "
             "%d, the device port this file ends with; put [device] and port = %d above it",
             t.section.c_str(), g.first_device_line, t.device_port, final_port, t.device_port);
        break;
    }

    for (const typed_read& read : g.reads) {
        const key_item& item = loaded_entry(read.entry);
        g.warn_entry = read.entry;
        // A double's numbers are read as a float's are.
        if ((item.type == TYPE_INT) == (read.type == TYPE_INT)) {
            if (!read.continuation)
                check_number(read.line, binding_keys[read.key].name, read.value.c_str(),
                             read.type != TYPE_INT);
            continue;
        }
        const entry_track& t = g.entries[static_cast<size_t>(read.entry)];
        warn(read.line, "type-after-value",
             "\"%s\" was read as %s, but the \"type\" line %d makes entry %d %s: the value "
             "it uses stays 0",
             binding_keys[read.key].name, type_name(read.type), t.type_line, read.entry,
             type_name(item.type));
    }

    known_names known;
    // These lists serve the suggestions only. Names from --names go into both kinds because a
    // plain list does not tell which is which.
    if (options.lists != nullptr) {
        for (const auto& d : options.lists->datarefs) known.datarefs.push_back(d.first);
        known.commands.assign(options.lists->commands.begin(), options.lists->commands.end());
        known.datarefs.insert(known.datarefs.end(), options.lists->added.begin(),
                              options.lists->added.end());
        known.commands.insert(known.commands.end(), options.lists->added.begin(),
                              options.lists->added.end());
    }
    // Entries behind the table's end are checked as if it were mended, each
    // alone and with the entries around it; an entry of mode 0 takes part in
    // nothing.
    static int slot_owner[OUTPUT_DATA_SIZE];
    // Static storage keeps its contents between calls, so both tables are emptied here; entries of
    // the last file would otherwise seem to share slots and lamps with this one.
    std::fill(slot_owner, slot_owner + OUTPUT_DATA_SIZE, -1);
    static panel_layout layout;
    for (auto& placed : layout.displays) placed.clear();
    std::fill(&layout.lamp_owner[0][0], &layout.lamp_owner[0][0] + SERIAL_PORTS * LAMPS, -1);
    // The value stored is the number of an entry, through which the stretch and its line are
    // found.
    std::map<int32_t, int> key_run;  // the section stretch that first bound each key code
    int last_run = 0;
    for (int i = 0; i < count; ++i) {
        const key_item& item = loaded_entry(i);
        const entry_track& t = g.entries[static_cast<size_t>(i)];
        const bool key_section = is_key_section(t.section.c_str());
        // Stretches count from 1, so the starting 0 makes the first entry the first of its
        // stretch. Warnings about a section are tied to this and come once for it, not once for
        // each entry.
        const bool first_of_run = t.run != last_run;
        last_run = t.run;
        g.warn_entry = i;
        if (item.mode != MODE_NOP) {
            if (key_section && first_of_run) check_key_number(t);
            if (key_section) {
                // emplace keeps the entry that was there first and gives it back either way, so a
                // second section is compared with the first one to bind the key.
                const auto bound = key_run.emplace(item.code, i);
                const entry_track& first = g.entries[static_cast<size_t>(bound.first->second)];
                // Several entries under one head are the normal way to give a key more than one
                // action, so only a different stretch is reported.
                if (!bound.second && first.run != t.run && first_of_run)
                    warn(t.line, "same-key",
                         "[%s] binds the same key as [%s] (line %d): both sections act on "
                         "each press; put the key's entries in one section",
                         t.section.c_str(), first.section.c_str(), first.line);
            }
            if (item.mode == MODE_DATAREF_POLL) {
                check_polled(i, item, t, slot_owner, &layout);
                check_output_lines(i, item, t);
            }
            else if (key_section)
                check_key(i, item, t);
            if (item.mode == MODE_LOOP) check_loop_range(i, item, t);
            check_fast_steps(i, item, t);
            check_fields(i, item, t);
            if (options.lists != nullptr) check_names(i, item, t, *options.lists, known);
        }
        // Every entry is listed, those of mode 0 and those behind the end included; `used` tells
        // them apart.
        check_entry e;
        e.index = i;
        e.line = t.line;
        e.section = t.section;
        e.used = i < end;
        describe(item, t, &e);
        result->entries.push_back(e);
    }
    g.warn_entry = -1;

    const config_struct& settings = loaded_settings();
    // Rows 0 and 1 of init_struct. The log value comes from the copy on_line made, as the loaded
    // setting need not show it; a line of 0 keeps both checks quiet.
    check_switch(result->setting_line[0], "log", result->log.c_str(), log_switch_on, true);
    check_switch(result->setting_line[1], "keyinfo", settings.keyinfo, keyinfo_switch_on, false);
    check_reload_key(*result);
    check_serial_names(*result, options);
    check_line_ends(path);
    // Needs the entry numbers set during the checks, and goes before the merged warning on ports,
    // which belongs to no entry.
    mark_after_end(end, count, result);
    gather_unnamed_ports(result);

    // Warnings of one line keep the order in which they were found, which a plain sort would not
    // promise.
    std::stable_sort(
        result->warnings.begin(), result->warnings.end(),
        [](const check_warning& a, const check_warning& b) { return a.line < b.line; });
}

int check_status(const check_result& result)
{
    // 2 means the file could not be loaded, 1 that there is at least one warning, 0 that there is
    // none.
    if (!result.loaded) return 2;
    return result.warnings.empty() ? 0 : 1;
}
