#include <cstdarg>
#include <cstring>
#include <string>

#include "check.h"

namespace {

const char* const setting_names[] = {"log", "keyinfo", "reload_key", "indication"};

const char* setting_value(const check_result& r, int i)
{
    switch (i) {
    case 0:
        return r.log.c_str();
    case 1:
        return config.keyinfo;
    case 2:
        return config.reload_key;
    default:
        return config.indication;
    }
}

// The reload key as the dispatcher compares it: port and key number.
void reload_key_text(char* out, size_t size)
{
    const int32_t code = config.reload_key_code;
    int32_t p, n;
    if (config.reload_key[0] == '\0' || code == -1)
        snprintf(out, size, "none");
    else if (key_of_code(code, &p, &n))
        snprintf(out, size, "%d: port %d key %d", code, p, n);
    else
        snprintf(out, size, "%d: matches no key", code);
}

#if defined(__GNUC__)
void line(FILE* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
#endif

// One line of the text report; whatever the file put into it is shown
// escaped, never as terminal commands.
void line(FILE* out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    fprintf(out, "%s\n", shown_text(text).c_str());
}

std::string usb_identity(const serial_device& d)
{
    if (d.vendor_id.empty()) return "not USB";
    std::string text = "USB " + d.vendor_id + ":" + d.product_id;
    const std::string names =
        d.vendor + (d.vendor.empty() || d.product.empty() ? "" : " ") + d.product;
    return names.empty() ? text : text + " (" + names + ")";
}

}  // namespace

void print_ports(const std::vector<serial_device>& devices, FILE* out)
{
    line(out, "serial devices");
    if (devices.empty()) line(out, "  none found");
    for (const serial_device& d : devices) {
        line(out, "  %s  %s  driver %s", d.node.c_str(), usb_identity(d).c_str(),
             d.driver.empty() ? "(none)" : d.driver.c_str());
        if (!d.may_open)
            line(out, "      you may not open it%s%s", d.access_hint.empty() ? "" : ": ",
                 d.access_hint.c_str());
        for (const std::string& link : d.by_id) line(out, "      %s", link.c_str());
    }
    line(out, "%s", "");
}

void print_ports_json(const std::vector<serial_device>& devices, FILE* out)
{
    fprintf(out, "[");
    for (size_t n = 0; n < devices.size(); ++n) {
        const serial_device& d = devices[n];
        fprintf(out, "%s\n    {\"node\": %s, \"by_id\": [", n ? "," : "",
                json_string(d.node.c_str()).c_str());
        for (size_t i = 0; i < d.by_id.size(); ++i)
            fprintf(out, "%s%s", i ? ", " : "", json_string(d.by_id[i].c_str()).c_str());
        fprintf(out,
                "], \"vendor_id\": %s, \"product_id\": %s, \"vendor\": %s, \"product\": %s, "
                "\"driver\": %s, \"may_open\": %s}",
                json_string(d.vendor_id.c_str()).c_str(), json_string(d.product_id.c_str()).c_str(),
                json_string(d.vendor.c_str()).c_str(), json_string(d.product.c_str()).c_str(),
                json_string(d.driver.c_str()).c_str(), d.may_open ? "true" : "false");
    }
    fprintf(out, "%s]", devices.empty() ? "" : "\n  ");
}

void print_text(const check_result& r, FILE* out)
{
    if (!r.loaded) {
        line(out, "%s: cannot be read: %s", r.path.c_str(), r.problem.c_str());
        return;
    }
    line(out, "%s", r.path.c_str());
    line(out, "%s", "");
    line(out, "settings");
    for (int i = 0; i < 4; ++i) {
        if (r.setting_line[i] == 0)
            line(out, "  %-11s (not set)", setting_names[i]);
        else
            line(out, "  %-11s \"%s\"  (line %d)", setting_names[i], setting_value(r, i),
                 r.setting_line[i]);
    }
    char reload[64];
    reload_key_text(reload, sizeof reload);
    line(out, "  reload key  %s", reload);
    line(out, "%s", "");
    line(out, "serial ports");
    bool any = false;
    for (int i = 0; i < SERIAL_PORTS; ++i) {
        if (sws[i].name[0] == '\0') continue;
        line(out, "  slot %d  %s  (line %d)", i, sws[i].name, r.serial_line[i]);
        any = true;
    }
    if (!any) line(out, "  none");

    size_t used = 0;
    while (used < r.entries.size() && r.entries[used].used) ++used;
    line(out, "%s", "");
    line(out, "binding table: %zu entries, %zu in use", r.entries.size(), used);
    for (const check_entry& e : r.entries) {
        const key_item& item = key_config[e.index];
        const char* note = e.used                                 ? ""
                           : static_cast<size_t>(e.index) == used ? "  (ends the table)"
                                                                  : "  (never used)";
        line(out, "  %4d  line %-4d [%s]  %s%s", e.index, e.line, e.section.c_str(),
             mode_text(item.mode), note);
        for (const check_field& f : e.fields)
            line(out, "          %-10s %s", f.name.c_str(), f.text.c_str());
    }

    line(out, "%s", "");
    for (const check_warning& w : r.warnings)
        line(out, "%s:%d: warning: %s [%s]", r.path.c_str(), w.line, w.message.c_str(),
             w.kind.c_str());
    line(out, "%zu warning%s", r.warnings.size(), r.warnings.size() == 1 ? "" : "s");
}

void print_json(const check_result& r, const std::vector<serial_device>* devices, FILE* out)
{
    fprintf(out, "{\n  \"file\": %s,\n  \"status\": %d", json_string(r.path.c_str()).c_str(),
            check_status(r));
    if (devices != nullptr) {
        fprintf(out, ",\n  \"ports\": ");
        print_ports_json(*devices, out);
    }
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
    if (config.reload_key[0] == '\0' || code == -1)
        fprintf(out, "null");
    else if (key_of_code(code, &key_port, &key_number))
        fprintf(out, "{\"code\": %d, \"port\": %d, \"number\": %d}", code, key_port, key_number);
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
        fprintf(out,
                "%s\n    {\"index\": %d, \"line\": %d, \"section\": %s, \"used\": %s, "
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
