// vorkel-check: reads a vorkel.ini with the plug-in's own loader and explains
// what the plug-in will make of it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "config.h"

struct check_warning {
    int line;
    std::string kind;  // a stable word for scripts, such as "unknown-mode"
    std::string message;
};

// One field worth showing for an entry: its name, as text and as JSON.
struct check_field {
    std::string name;
    std::string text;
    std::string json;
};

struct check_entry {
    int index;
    int line;  // the entry's "mode" line
    std::string section;
    bool used;  // false behind the first mode-0 entry
    std::vector<check_field> fields;
};

struct check_result {
    std::string path;
    bool loaded;
    std::string problem;  // why it could not be read ("a named pipe, not a file"); empty when loaded
    int setting_line[4];  // line that last set log, keyinfo, reload_key, indication; 0: none
    std::string log;      // the file's log setting (the checker keeps the log itself off)
    int serial_line[SERIAL_PORTS];
    std::vector<check_entry> entries;
    std::vector<check_warning> warnings;  // in line order
};

// Loads `path` (a file, or a folder holding vorkel.ini) and fills `result`.
void check_file(const char* path, check_result* result);

// 0: nothing to warn about, 1: warnings, 2: the file could not be read.
int check_status(const check_result& result);

// A text as a JSON string. Bytes that are not UTF-8 become the characters
// of the same numbers, so the document stays valid whatever the file holds.
std::string json_string(const char* text);

// The mode's name as the loader knows it ("datarefPoll" for 1).
const char* mode_text(int32_t mode);

void print_text(const check_result& result, FILE* out);
void print_json(const check_result& result, FILE* out);
