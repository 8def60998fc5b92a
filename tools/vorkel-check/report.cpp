/*
 * Writes the outcome of a check, and the list of serial devices, to a stream as plain text or as
 * JSON. Text goes out through line(), which escapes it; JSON goes straight to fprintf, with
 * strings from files and devices quoted by json_string. A check_result holds line numbers,
 * warnings and entry fields, while setting values, port names and binding modes are read from the
 * loaded configuration. So a result must be printed while its own file is still the one loaded.
 * When the file could not be read, the printers give the reason and stop before touching that
 * shared state.
 */
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "check.h"

namespace {

// What the file set a row of init_struct to.
const char* setting_value(int i)
{
    // `i` is a row of init_struct below SETTING_COUNT; the callers use the same number for the
    // result's setting_line, so rows and lines must stay in step.
    return setting_field(&loaded_settings(), &init_struct[i]);
}

// The reload key as the dispatcher compares it: port and key number.
void reload_key_text(char* out, size_t size)
{
    const config_struct& settings = loaded_settings();
    const int32_t code = settings.reload_key_code;
    int32_t p, n;
    // An empty key text means no key, whatever the code holds. p and n are read only after
    // key_of_code has succeeded. print_json makes the same three-way choice, so a change here
    // belongs there too.
    if (settings.reload_key[0] == '\0' || code == -1)
        snprintf(out, size, "none");
    else if (key_of_code(code, &p, &n))
        snprintf(out, size, "%d: port %d key %d", code, p, n);
    else
        snprintf(out, size, "%d: matches no key", code);
}

// 2 and 3 are places in the parameter list: the format is the second, its values start at the
// third. They must follow any change of the parameters.
void line(FILE* out, const char* format, ...) CHECK_PRINTF(2, 3);

// One line of the text report; whatever the file put into it is shown
// escaped, never as terminal commands.
void line(FILE* out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    // Measuring the length uses up `args`, so the second pass needs a copy taken before the first.
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // The size counts the terminator, which lands on the string's own: "abc" measures 3 and is
    // written with room for 4. A negative length, vsnprintf's failure, leaves the text empty and
    // prints a blank line.
    if (length > 0) vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    // The line end is added after the escaping, outside the shown text. That is why callers print
    // one line per call and make a blank one with an empty "%s".
    fprintf(out, "%s\n", shown_text(text).c_str());
}

std::string usb_identity(const serial_device& d)
{
    // The vendor id alone decides whether a device counts as USB; the product id is not tested.
    if (d.vendor_id.empty()) return "not USB";
    std::string text = "USB " + d.vendor_id + ":" + d.product_id;
    // The space goes in only between two names: with the product empty, "wch.cn" gives "(wch.cn)",
    // and with both empty the brackets are dropped.
    const std::string names =
        d.vendor + (d.vendor.empty() || d.product.empty() ? "" : " ") + d.product;
    return names.empty() ? text : text + " (" + names + ")";
}

// What the board's USB identity tells of its DTR line, for the listing.
const char* board_note(const serial_device& d)
{
    // A board of neither kind gives null, which must be tested for before it goes to a "%s".
    switch (board_kind_of(d.vendor_id, d.product_id)) {
    case BOARD_NATIVE_USB:
        return "a board with USB of its own: such boards usually send nothing until DTR is on; "
               "add \"dtr_N = on\" under [serial], N its port's slot";
    case BOARD_SERIAL_CHIP:
        return "a board behind a USB-serial chip: raising DTR resets it, so leave dtr_N off";
    default:
        return nullptr;
    }
}

// The fixed words for the "board" member of the JSON. They are written there without json_string,
// so they must hold nothing that needs escaping; null leaves the member out.
const char* board_word(const serial_device& d)
{
    switch (board_kind_of(d.vendor_id, d.product_id)) {
    case BOARD_NATIVE_USB:
        return "native-usb";
    case BOARD_SERIAL_CHIP:
        return "usb-serial-chip";
    default:
        return nullptr;
    }
}

void print_warning(const check_result& r, const check_warning& w, FILE* out)
{
    // Has the path:line: form of compiler messages, which many editors can jump from.
    line(out, "%s:%d: %s: %s [%s]", r.path.c_str(), w.line, w.error ? "error" : "warning",
         w.message.c_str(), w.kind.c_str());
}

// "2 warnings", or with errors among them "1 error and 1 warning".
std::string count_text(const check_result& r)
{
    const size_t errors = static_cast<size_t>(std::count_if(
        r.warnings.begin(), r.warnings.end(), [](const check_warning& w) { return w.error; }));
    // Errors are kept in the same list as warnings and are taken off here: three items with one
    // error give "1 error and 2 warnings", and a lone error gives "1 error and 0 warnings".
    const size_t warnings = r.warnings.size() - errors;
    std::string text = std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
    if (errors == 0) return text;
    return std::to_string(errors) + (errors == 1 ? " error and " : " errors and ") + text;
}

void print_count(const check_result& r, FILE* out)
{
    line(out, "%s", count_text(r).c_str());
}

// The warnings at a glance, before the report: how many of each kind.
void print_summary(const check_result& r, FILE* out)
{
    if (r.warnings.empty()) {
        line(out, "no warnings");
        return;
    }
    std::vector<std::pair<std::string, int>> kinds;  // in the order they first appear
    int after_end = 0, end_line = 0;
    for (const check_warning& w : r.warnings) {
        // A plain search keeps the order of first appearance, where a map would sort by name.
        // Kinds a, b, a become "2 a, 1 b".
        auto found =
            std::find_if(kinds.begin(), kinds.end(),
                         [&](const std::pair<std::string, int>& k) { return k.first == w.kind; });
        if (found == kinds.end())
            kinds.emplace_back(w.kind, 1);
        else
            ++found->second;
        // Zero means the warning does not lie past the table's end. Otherwise it is the line of
        // that end, and the last one seen is the one shown.
        if (w.after_end != 0) {
            ++after_end;
            end_line = w.after_end;
        }
    }
    std::string text;
    for (const auto& k : kinds)
        text += (text.empty() ? "" : ", ") + std::to_string(k.second) + " " + k.first;
    line(out, "%s, listed at the end: %s", count_text(r).c_str(), text.c_str());
    if (after_end != 0)
        line(out, "(%d of them after the table's end at line %d: not used until it is mended)",
             after_end, end_line);
}

// One line on what the plug-in takes from the common file for this file;
// empty when it takes nothing, or when a warning says what it needs.
std::string common_text(const check_result& r)
{
    const common_part& c = r.common;
    // The common file has nothing to take from itself.
    if (c.is_common) return "";
    const bool told = std::any_of(r.warnings.begin(), r.warnings.end(), [](const check_warning& w) {
        return w.kind == "ports-from-common";
    });
    if (told) return "";
    // With no common file found, the reader is told only if this file asked for its bindings.
    if (c.path.empty()) {
        if (!c.asked) return "";
        return "read alone: with common_boards = on the plug-in adds the common file's "
               "bindings for the ports this file binds nothing on, and no X-Plane folder holds "
               "this file to find it in: check the file where it lies in the X-Plane folder, or "
               "give --xplane DIR or --common FILE";
    }
    // A path without `read` means the file was found but could not be read, so the counts below
    // would say nothing.
    if (!c.read)
        return "read alone, as the plug-in reads it while its common file " + c.path +
               " cannot be read (" + c.problem + ")";
    std::string text = "read after the common file " + c.path + ", as the plug-in reads an aircraft's file: ";
    // `ports` and `boards` are sets of bits, one per port slot, while `bindings` and `left_out`
    // are plain counts.
    text += c.ports != 0 ? ports_text(c.ports) + " named there" : "no port named there";
    if (!c.asked) return text;
    text += "; common_boards = on: ";
    if (c.boards == 0)
        text += "it binds no port this file leaves free";
    else
        text += "its " + std::to_string(c.bindings) + " binding" + (c.bindings == 1 ? "" : "s") +
                " for " + ports_text(c.boards) + " kept";
    // The 2048 is fixed in the text; a change of the table's size must be carried over by hand.
    if (c.left_out > 0)
        text += ", " + std::to_string(c.left_out) + " more left out: the table holds 2048";
    return text;
}

// A line of the file, or null for what the common file gave.
std::string json_line(int number)
{
    return number == 0 ? "null" : std::to_string(number);
}

// Bit i stands for slot i. The brackets alone turn port_list's text into an array, so its format
// matters to the JSON.
std::string json_ports(int bits)
{
    return "[" + port_list(bits) + "]";
}

// Starts with a comma, so another member of the object must already be written; print_json calls
// it after "status".
void print_common_json(const common_part& c, FILE* out)
{
    fprintf(out, ",\n  \"common_file\": {\"path\": %s, \"how\": %s, \"is_common\": %s, "
            "\"read\": %s",
            c.path.empty() ? "null" : json_string(c.path.c_str()).c_str(),
            c.how.empty() ? "null" : json_string(c.how.c_str()).c_str(),
            c.is_common ? "true" : "false", c.read ? "true" : "false");
    // The reason appears only for a file that was found but not read; with no path there is
    // nothing to explain.
    if (!c.path.empty() && !c.read)
        fprintf(out, ", \"reason\": %s", json_string(c.problem.c_str()).c_str());
    fprintf(out, ", \"ports\": %s, \"common_boards\": %s", json_ports(c.ports).c_str(),
            c.asked ? "true" : "false");
    // Left out unless common_boards is on, so a reader of the JSON must not count on these three
    // members.
    if (c.asked)
        fprintf(out, ", \"boards\": %s, \"bindings\": %d, \"left_out\": %d",
                json_ports(c.boards).c_str(), c.bindings, c.left_out);
    fprintf(out, "}");
}

// Prints nothing at all when common_text has nothing to tell.
void print_common(const check_result& r, FILE* out)
{
    const std::string text = common_text(r);
    if (!text.empty()) line(out, "%s: %s", r.path.c_str(), text.c_str());
}

}  // namespace

void print_warnings(const check_result& r, FILE* out)
{
    if (!r.loaded) {
        line(out, "%s: cannot be read: %s", r.path.c_str(), r.problem.c_str());
        return;
    }
    print_common(r, out);
    for (const check_warning& w : r.warnings) print_warning(r, w, out);
    print_count(r, out);
}

void print_ports(const std::vector<serial_device>& devices, FILE* out)
{
    line(out, "serial devices");
    if (devices.empty()) {
        line(out, "  none found. Check that:");
        line(out,
             "  - the panel is plugged in, with a cable that carries data (some carry "
             "power only)");
#if defined(_WIN32)
        line(out,
             "  - the Device Manager shows it under \"Ports (COM & LPT)\" (a board under "
             "\"Other devices\" needs its driver, such as CH340's)");
#else
        line(out,
             "  - the system saw it: \"sudo dmesg | tail\" right after plugging it in "
             "names a ttyACM or ttyUSB device");
        line(out,
             "  - its driver is there: a board with USB of its own needs cdc_acm "
             "(\"lsmod | grep cdc_acm\", \"sudo modprobe cdc_acm\"); CH340, FTDI and "
             "CP210x chips need ch341, ftdi_sio or cp210x");
        line(out, "  - USB sees it at all: \"lsusb\" lists it while it is plugged in");
#endif
    }
    for (const serial_device& d : devices) {
        line(out, "  %s  %s  driver %s", d.node.c_str(), usb_identity(d).c_str(),
             d.driver.empty() ? "(none)" : d.driver.c_str());
        if (board_note(d) != nullptr) line(out, "      %s", board_note(d));
        // Without a hint the line ends after "open it", with no colon.
        if (!d.may_open)
            line(out, "      you may not open it%s%s", d.access_hint.empty() ? "" : ": ",
                 d.access_hint.c_str());
        for (const std::string& link : d.by_id) line(out, "      %s", link.c_str());
    }
    for (size_t n = 0; n < devices.size(); ++n) {
        const std::string served = ser2net_line(devices[n], static_cast<int>(n));
        if (served.empty()) continue;
        if (n == 0) {
            line(out, "%s", "");
            line(out,
                 "to serve them over the network, one line each in ser2net's /etc/ser2net.yaml "
                 "(then on the simulator's computer port_N = rfc2217://%s:PORT):",
                 this_host_name().c_str());
        }
        line(out, "  %s", served.c_str());
    }
    line(out, "%s", "");
}

// Writes a bare array with no line end after it, so that print_json can place it as the value of
// "ports".
void print_ports_json(const std::vector<serial_device>& devices, FILE* out)
{
    fprintf(out, "[");
    for (size_t n = 0; n < devices.size(); ++n) {
        const serial_device& d = devices[n];
        // The comma comes before each element but the first, so none trails at the end.
        fprintf(out, "%s\n    {\"node\": %s, \"by_id\": [", n ? "," : "",
                json_string(d.node.c_str()).c_str());
        for (size_t i = 0; i < d.by_id.size(); ++i)
            fprintf(out, "%s%s", i ? ", " : "", json_string(d.by_id[i].c_str()).c_str());
        fprintf(out,
                "], \"vendor_id\": %s, \"product_id\": %s, \"vendor\": %s, \"product\": %s, "
                "\"driver\": %s, \"may_open\": %s",
                json_string(d.vendor_id.c_str()).c_str(), json_string(d.product_id.c_str()).c_str(),
                json_string(d.vendor.c_str()).c_str(), json_string(d.product.c_str()).c_str(),
                json_string(d.driver.c_str()).c_str(), d.may_open ? "true" : "false");
        if (board_word(d) != nullptr) fprintf(out, ", \"board\": \"%s\"", board_word(d));
        // `n` is the device's place in the whole list, the same number print_ports passes, so both
        // outputs carry the same line for a device.
        const std::string served = ser2net_line(d, static_cast<int>(n));
        if (!served.empty()) fprintf(out, ", \"ser2net\": %s", json_string(served.c_str()).c_str());
        fprintf(out, "}");
    }
    // An empty list closes at once as "[]".
    fprintf(out, "%s]", devices.empty() ? "" : "\n  ");
}

void print_text(const check_result& r, FILE* out)
{
    if (!r.loaded) {
        line(out, "%s: cannot be read: %s", r.path.c_str(), r.problem.c_str());
        return;
    }
    line(out, "%s", r.path.c_str());
    print_common(r, out);
    print_summary(r, out);
    line(out, "%s", "");
    line(out, "settings");
    for (int i = 0; i < SETTING_COUNT; ++i) {
        // A value with no line of its own is credited to the common file only if that was read and
        // the value is not empty; otherwise it counts as not set. An empty value that has a line
        // is still shown, as "". print_json tests the same cases in the same order.
        if (r.setting_line[i] == 0 && r.common.read && setting_value(i)[0] != '\0')
            line(out, "  %-11s \"%s\"  (common file)", init_struct[i].key, setting_value(i));
        else if (r.setting_line[i] == 0)
            line(out, "  %-11s (not set)", init_struct[i].key);
        else
            line(out, "  %-11s \"%s\"  (line %d)", init_struct[i].key, setting_value(i),
                 r.setting_line[i]);
    }
    // Ample: three numbers of 11 characters and the words between them take 45.
    char reload[64];
    reload_key_text(reload, sizeof reload);
    // The two spaces after the 10 letters line the value up with the "%-11s " column above.
    line(out, "  reload key  %s", reload);
    line(out, "%s", "");
    line(out, "serial ports");
    bool any = false;
    for (int i = 0; i < SERIAL_PORTS; ++i) {
        if (loaded_port_name(i)[0] == '\0') continue;
        std::string lines;
        auto at = [](int number) {
            return number == 0 ? std::string("common file") : "line " + std::to_string(number);
        };
        if (r.dtr[i].on) lines += "  DTR on (" + at(r.dtr[i].line) + ")";
        if (r.rts[i].on) lines += "  RTS on (" + at(r.rts[i].line) + ")";
        // The shift binds tighter than the &, so slot 3 tests the bit of value 8.
        const std::string from = (r.common.ports & 1 << i) != 0
                                     ? std::string("common file")
                                     : "line " + std::to_string(r.serial_line[i]);
        line(out, "  slot %d  %s  (%s)%s", i, loaded_port_name(i), from.c_str(), lines.c_str());
        any = true;
    }
    if (!any) line(out, "  none");

    // Counts the entries in use up to the first unused one. With two in use out of four, entry 2
    // is noted as ending the table and entry 3 as never used. The comparison takes an entry's
    // index to be its place in r.entries.
    size_t used = 0;
    while (used < r.entries.size() && r.entries[used].used) ++used;
    line(out, "%s", "");
    line(out, "binding table: %zu entries, %zu in use", r.entries.size(), used);
    for (const check_entry& e : r.entries) {
        // The mode comes from the loaded table, the fields below from the result; e.index ties the
        // two together.
        const key_item& item = loaded_entry(e.index);
        const char* note = e.used                                 ? ""
                           : static_cast<size_t>(e.index) == used ? "  (ends the table)"
                                                                  : "  (never used)";
        line(out, "  entry %-4d line %-4d [%s]  %s%s", e.index, e.line, e.section.c_str(),
             mode_text(item.mode), note);
        for (const check_field& f : e.fields)
            line(out, "            %-10s %s", f.name.c_str(), f.text.c_str());
    }

    line(out, "%s", "");
    for (const check_warning& w : r.warnings) print_warning(r, w, out);
    print_count(r, out);
}

// Writes one whole JSON object. Null `devices` leaves "ports" out, while an empty list gives an
// empty array.
void print_json(const check_result& r, const std::vector<serial_device>* devices, FILE* out)
{
    fprintf(out, "{\n  \"file\": %s,\n  \"status\": %d", json_string(r.path.c_str()).c_str(),
            check_status(r));
    if (devices != nullptr) {
        fprintf(out, ",\n  \"ports\": ");
        print_ports_json(*devices, out);
    }
    // File, status and ports are already out, so an unreadable file still gets them; this branch
    // has to close the object itself.
    if (!r.loaded) {
        fprintf(out, ",\n  \"error\": \"cannot be read\",\n  \"reason\": %s\n}\n",
                json_string(r.problem.c_str()).c_str());
        return;
    }
    print_common_json(r.common, out);
    fprintf(out, ",\n  \"settings\": {");
    for (int i = 0; i < SETTING_COUNT; ++i) {
        // Keys go in unescaped, so the names in init_struct must need no quoting.
        fprintf(out, "%s\n    \"%s\": ", i ? "," : "", init_struct[i].key);
        if (r.setting_line[i] == 0 && r.common.read && setting_value(i)[0] != '\0')
            fprintf(out, "{\"value\": %s, \"line\": null, \"common_file\": true}",
                    json_string(setting_value(i)).c_str());
        else if (r.setting_line[i] == 0)
            fprintf(out, "null");
        else
            fprintf(out, "{\"value\": %s, \"line\": %d}", json_string(setting_value(i)).c_str(),
                    r.setting_line[i]);
    }
    const config_struct& settings = loaded_settings();
    const int32_t code = settings.reload_key_code;
    int32_t key_port, key_number;
    // Still inside "settings", after its last row. Null means no reload key, while a code that
    // matches no key keeps its number with port and number null.
    fprintf(out, ",\n    \"reload_key_code\": ");
    if (settings.reload_key[0] == '\0' || code == -1)
        fprintf(out, "null");
    else if (key_of_code(code, &key_port, &key_number))
        fprintf(out, "{\"code\": %d, \"port\": %d, \"number\": %d}", code, key_port, key_number);
    else
        fprintf(out, "{\"code\": %d, \"port\": null, \"number\": null}", code);
    fprintf(out, "\n  },\n  \"serial\": [");
    // Slots without a name are skipped, so the index cannot decide the comma: with only slots 2
    // and 5 named, 2 gets none and 5 does.
    bool first = true;
    for (int i = 0; i < SERIAL_PORTS; ++i) {
        if (loaded_port_name(i)[0] == '\0') continue;
        const bool from_common = (r.common.ports & 1 << i) != 0;
        fprintf(out, "%s\n    {\"slot\": %d, \"name\": %s, \"line\": %s", first ? "" : ",", i,
                json_string(loaded_port_name(i)).c_str(), json_line(r.serial_line[i]).c_str());
        if (from_common) fprintf(out, ", \"common_file\": true");
        // Written only when on; a missing "dtr" or "rts" means the file did not turn that line on.
        if (r.dtr[i].on)
            fprintf(out, ", \"dtr\": {\"on\": true, \"line\": %s}", json_line(r.dtr[i].line).c_str());
        if (r.rts[i].on)
            fprintf(out, ", \"rts\": {\"on\": true, \"line\": %s}", json_line(r.rts[i].line).c_str());
        fprintf(out, "}");
        first = false;
    }
    fprintf(out, "\n  ],\n  \"entries\": [");
    for (size_t n = 0; n < r.entries.size(); ++n) {
        const check_entry& e = r.entries[n];
        const key_item& item = loaded_entry(e.index);
        fprintf(out, "%s\n    {\"entry\": %d, \"line\": %d, \"section\": %s, \"used\": %s",
                n ? "," : "", e.index, e.line, json_string(e.section.c_str()).c_str(),
                e.used ? "true" : "false");
        // A key's code is the port and key number it matches; an output's is
        // a place of the plug-in's own, which the builder never writes.
        if (is_key_section(e.section.c_str())) fprintf(out, ", \"code\": %d", item.code);
        fprintf(out, ", \"mode\": %d, \"mode_name\": \"%s\"", item.mode, mode_text(item.mode));
        // f.json is written as it stands, so it must already be valid JSON; only the name is
        // quoted here.
        for (const check_field& f : e.fields)
            fprintf(out, ", %s: %s", json_string(f.name.c_str()).c_str(), f.json.c_str());
        fprintf(out, "}");
    }
    fprintf(out, "\n  ],\n  \"warnings\": [");
    for (size_t n = 0; n < r.warnings.size(); ++n) {
        const check_warning& w = r.warnings[n];
        fprintf(out, "%s\n    {\"line\": %d, \"kind\": %s, \"severity\": \"%s\", \"message\": %s",
                n ? "," : "", w.line, json_string(w.kind.c_str()).c_str(),
                w.error ? "error" : "warning", json_string(w.message.c_str()).c_str());
        // Present only for warnings past the table's end, with the line of that end as its value.
        if (w.after_end != 0) fprintf(out, ", \"after_table_end\": %d", w.after_end);
        fprintf(out, "}");
    }
    fprintf(out, "\n  ]\n}\n");
}
