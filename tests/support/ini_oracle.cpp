/*
 * Runs the same text through two INI readers with one shared handler, then compares what they
 * reported. Each run collects its handler calls in an ini_run, passed to the reader as the user
 * pointer, and the reader's result is added at the end. The comparison and the printed form both
 * work on finished runs.
 */
#include "ini_oracle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <ini.h>

#include "ini_reader.h"

namespace {

// Copies the three strings into the run, so the calls outlive the reader's buffers. Returning 0 is
// how a handler tells inih that it refuses the line.
int record(void* user, const char* section, const char* name, const char* value)
{
    static_cast<ini_run*>(user)->calls.push_back({section, name, value});
    return value[0] == '!' ? 0 : 1;
}

std::string shown(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // The backslash is escaped too, as \x5C, so that a text holding the characters \x09 cannot
        // be mistaken for a tab.
        if (u >= 0x20 && u < 0x7F && c != '\\') {
            out += c;
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        }
    }
    return out;
}

std::string shown(const ini_call& c)
{
    return "[" + shown(c.section) + "] \"" + shown(c.name) + "\" = \"" + shown(c.value) + "\"";
}

}  // namespace

ini_run run_ini_reader(const std::string& text)
{
    ini_run run;
    run.result = ini_read(text.data(), text.size(), record, &run);
    return run;
}

ini_run run_inih(const std::string& text)
{
    ini_run run;
    // fmemopen takes a writable buffer even to read, and a real one even for no bytes.
    std::string bytes = text + '\0';
    // The size leaves out the zero byte added above, so inih does not see it.
    FILE* stream = fmemopen(&bytes[0], text.size(), "r");
    if (stream == nullptr) abort();
    run.result = ini_parse_file(stream, record, &run);
    fclose(stream);
    return run;
}

std::string describe(const ini_run& run)
{
    std::string out;
    for (const ini_call& c : run.calls) out += shown(c) + "\n";
    return out + "result " + std::to_string(run.result) + "\n";
}

std::string first_difference(const ini_run& ours, const ini_run& oracle)
{
    // Calls are compared pairwise as far as both runs go, and the counts only after that. With
    // three equal calls and two more from inih, the answer is "ours made 3 calls, inih 5".
    const size_t common = std::min(ours.calls.size(), oracle.calls.size());
    for (size_t i = 0; i < common; ++i)
        if (!(ours.calls[i] == oracle.calls[i]))
            return "call " + std::to_string(i + 1) + ": ours " + shown(ours.calls[i]) + ", inih " +
                   shown(oracle.calls[i]);
    if (ours.calls.size() != oracle.calls.size())
        return "ours made " + std::to_string(ours.calls.size()) + " calls, inih " +
               std::to_string(oracle.calls.size());
    if (ours.result != oracle.result)
        return "result: ours " + std::to_string(ours.result) + ", inih " +
               std::to_string(oracle.result);
    return "";
}
