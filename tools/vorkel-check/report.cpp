#include <cstring>

#include "check.h"

namespace {

const char* const setting_names[] = {"log", "keyinfo", "reload_key", "indication"};

const char* setting_value(const check_result& r, int i)
{
    switch (i) {
    case 0: return r.log.c_str();
    case 1: return config.keyinfo;
    case 2: return config.reload_key;
    default: return config.indication;
    }
}

// The reload key as the dispatcher compares it: port and key number.
void reload_key_text(char* out, size_t size)
{
    const int32_t code = config.reload_key_code;
    int32_t p, n;
    if (config.reload_key[0] == '\0')
        snprintf(out, size, "none");
    else if (key_of_code(code, &p, &n))
        snprintf(out, size, "%d: port %d key %d", code, p, n);
    else
        snprintf(out, size, "%d: matches no key", code);
}

}  // namespace

void print_text(const check_result& r, FILE* out)
{
    if (!r.loaded) {
        fprintf(out, "%s: cannot be read: %s\n", r.path.c_str(), r.problem.c_str());
        return;
    }
    fprintf(out, "%s\n\nsettings\n", r.path.c_str());
    for (int i = 0; i < 4; ++i) {
        if (r.setting_line[i] == 0)
            fprintf(out, "  %-11s (not set)\n", setting_names[i]);
        else
            fprintf(out, "  %-11s \"%s\"  (line %d)\n", setting_names[i], setting_value(r, i),
                    r.setting_line[i]);
    }
    char reload[64];
    reload_key_text(reload, sizeof reload);
    fprintf(out, "  reload key  %s\n\nserial ports\n", reload);
    bool any = false;
    for (int i = 0; i < SERIAL_PORTS; ++i) {
        if (sws[i].name[0] == '\0') continue;
        fprintf(out, "  slot %d  %s  (line %d)\n", i, sws[i].name, r.serial_line[i]);
        any = true;
    }
    if (!any) fprintf(out, "  none\n");

    size_t used = 0;
    while (used < r.entries.size() && r.entries[used].used) ++used;
    fprintf(out, "\nbinding table: %zu entries, %zu in use\n", r.entries.size(), used);
    for (const check_entry& e : r.entries) {
        const key_item& item = key_config[e.index];
        const char* note = e.used ? ""
                           : static_cast<size_t>(e.index) == used ? "  (ends the table)"
                                                                  : "  (never used)";
        fprintf(out, "  %4d  line %-4d [%s]  %s%s\n", e.index, e.line, e.section.c_str(),
                mode_text(item.mode), note);
        for (const check_field& f : e.fields)
            fprintf(out, "          %-10s %s\n", f.name.c_str(), f.text.c_str());
    }

    fprintf(out, "\n");
    for (const check_warning& w : r.warnings)
        fprintf(out, "%s:%d: warning: %s [%s]\n", r.path.c_str(), w.line, w.message.c_str(),
                w.kind.c_str());
    fprintf(out, "%zu warning%s\n", r.warnings.size(), r.warnings.size() == 1 ? "" : "s");
}

void print_json(const check_result& r, FILE* out)
{
    fprintf(out, "{\n  \"file\": %s,\n  \"status\": %d", json_string(r.path.c_str()).c_str(),
            check_status(r));
    if (!r.loaded) {
        fprintf(out, ",\n  \"error\": \"cannot be read\",\n  \"reason\": %s\n}\n",
                json_string(r.problem.c_str()).c_str());
        return;
    }
    fprintf(out, ",\n  \"settings\": {");
    for (int i = 0; i < 4; ++i) {
        fprintf(out, "%s\n    \"%s\": ", i ? "," : "", setting_names[i]);
        if (r.setting_line[i] == 0)
            fprintf(out, "null");
        else
            fprintf(out, "{\"value\": %s, \"line\": %d}", json_string(setting_value(r, i)).c_str(),
                    r.setting_line[i]);
    }
    const int32_t code = config.reload_key_code;
    int32_t key_port, key_number;
    fprintf(out, ",\n    \"reload_key_code\": ");
    if (config.reload_key[0] == '\0')
        fprintf(out, "null");
    else if (key_of_code(code, &key_port, &key_number))
        fprintf(out, "{\"code\": %d, \"port\": %d, \"number\": %d}", code, key_port,
                key_number);
    else
        fprintf(out, "{\"code\": %d, \"port\": null, \"number\": null}", code);
    fprintf(out, "\n  },\n  \"serial\": [");
    bool first = true;
    for (int i = 0; i < SERIAL_PORTS; ++i) {
        if (sws[i].name[0] == '\0') continue;
        fprintf(out, "%s\n    {\"slot\": %d, \"name\": %s, \"line\": %d}", first ? "" : ",", i,
                json_string(sws[i].name).c_str(), r.serial_line[i]);
        first = false;
    }
    fprintf(out, "\n  ],\n  \"entries\": [");
    for (size_t n = 0; n < r.entries.size(); ++n) {
        const check_entry& e = r.entries[n];
        const key_item& item = key_config[e.index];
        fprintf(out, "%s\n    {\"index\": %d, \"line\": %d, \"section\": %s, \"used\": %s, "
                     "\"code\": %d, \"mode\": %d, \"mode_name\": \"%s\"",
                n ? "," : "", e.index, e.line, json_string(e.section.c_str()).c_str(),
                e.used ? "true" : "false", item.code, item.mode, mode_text(item.mode));
        for (const check_field& f : e.fields)
            fprintf(out, ", %s: %s", json_string(f.name.c_str()).c_str(), f.json.c_str());
        fprintf(out, "}");
    }
    fprintf(out, "\n  ],\n  \"warnings\": [");
    for (size_t n = 0; n < r.warnings.size(); ++n) {
        const check_warning& w = r.warnings[n];
        fprintf(out, "%s\n    {\"line\": %d, \"kind\": %s, \"message\": %s}", n ? "," : "", w.line,
                json_string(w.kind.c_str()).c_str(), json_string(w.message.c_str()).c_str());
    }
    fprintf(out, "\n  ]\n}\n");
}
