// Fixture of the simulator-side tests: a fresh working folder, zero tables,
// an empty in-memory simulator, logging on, and helpers that build binding
// entries and render what the simulator was asked to do.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config.h"
#include "logger.h"
#include "memsim.h"
#include "serial.h"
#include "simside.h"
#include "test_support.h"

class SimSide : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_all();
        snprintf(config.log, sizeof config.log, "on");
    }
    void TearDown() override { reset_all(); }

    static void reset_all()
    {
        reset_tables();
        memsim::reset();
        dirty_hack_cmd1 = nullptr;
        dirty_hack_cmd2 = nullptr;
        cntr = 0;
        set_pipes_off();
        pipes_create();
    }

    // Messages of the log file, without their time stamps.
    static std::vector<std::string> log_lines()
    {
        std::vector<std::string> lines;
        const std::string text = read_file(LOG_FILE_PATH);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            const size_t space = line.find(' ');
            lines.push_back(space == std::string::npos ? line : line.substr(space + 1));
            start = end + 1;
        }
        return lines;
    }

    static int log_count(const std::string& message)
    {
        int n = 0;
        for (const std::string& line : log_lines()) n += line == message;
        return n;
    }

    // The calls that act on the simulator, one short text each, joined by
    // "; ": "begin c", "end c", "once c", "seti d=1", "setvi a[2]=1",
    // "setf f=0.5", "setvf af[0]=0.5". Look-ups and other calls are left out.
    static std::string actions()
    {
        std::string out;
        char text[160];
        for (const memsim::call& c : memsim::calls()) {
            text[0] = '\0';
            switch (c.kind) {
            case memsim::call_kind::command_begin:
                snprintf(text, sizeof text, "begin %s", c.name.c_str());
                break;
            case memsim::call_kind::command_end:
                snprintf(text, sizeof text, "end %s", c.name.c_str());
                break;
            case memsim::call_kind::command_once:
                snprintf(text, sizeof text, "once %s", c.name.c_str());
                break;
            case memsim::call_kind::set_int:
                snprintf(text, sizeof text, "seti %s=%d", c.name.c_str(), c.ints.at(0));
                break;
            case memsim::call_kind::set_float:
                snprintf(text, sizeof text, "setf %s=%g", c.name.c_str(), c.floats.at(0));
                break;
            case memsim::call_kind::set_int_array:
                snprintf(text, sizeof text, "setvi %s[%d]=%d", c.name.c_str(), c.offset,
                         c.ints.size() == 1 ? c.ints[0] : -999999);
                break;
            case memsim::call_kind::set_float_array:
                snprintf(text, sizeof text, "setvf %s[%d]=%g", c.name.c_str(), c.offset,
                         c.floats.size() == 1 ? c.floats[0] : -999999.0f);
                break;
            default:
                break;
            }
            if (text[0] == '\0') continue;
            if (!out.empty()) out += "; ";
            out += text;
        }
        return out;
    }

    static int lookups()
    {
        int n = 0;
        for (const memsim::call& c : memsim::calls())
            n += c.kind == memsim::call_kind::find_dataref ||
                 c.kind == memsim::call_kind::find_command;
        return n;
    }

    scoped_workdir dir_;
};

// Binding entries as the loader would leave them, with the names given.
inline key_item make_entry(int32_t mode, int32_t code, const char* name, const char* name1 = "")
{
    key_item e;
    memset(static_cast<void*>(&e), 0, sizeof e);
    e.mode = mode;
    e.code = code;
    snprintf(e.name, sizeof e.name, "%s", name);
    snprintf(e.name1, sizeof e.name1, "%s", name1);
    return e;
}

// Puts the entries at the start of the binding table, in order.
inline void set_table(const std::vector<key_item>& entries)
{
    memset(static_cast<void*>(key_config), 0, sizeof key_config);
    for (size_t i = 0; i < entries.size(); ++i) key_config[i] = entries[i];
}
