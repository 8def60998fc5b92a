// Fixture of the simulator-side tests: a fresh working folder, zero tables,
// an empty in-memory simulator, logging on, and helpers that build binding
// entries and show what the simulator was asked to do.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config.h"
#include "log_text.h"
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

    static int log_count(const std::string& message)
    {
        int n = 0;
        for (const std::string& line : log_messages()) n += line == message;
        return n;
    }

    // The calls that act on the simulator, one line each as memsim describes
    // them, joined by "; ": "command begin c; set d = 1; set af[0] = 0.5".
    // Look-ups and other calls are left out. A write whose call does not fit
    // the dataref's type fails the test, since the text does not show it.
    static std::string actions()
    {
        std::string out;
        for (const memsim::call& c : memsim::calls()) {
            const std::string line = memsim::describe(c);
            if (line.empty()) continue;
            memsim::data_type type;
            if (memsim::type_of(c.name, &type)) {
                EXPECT_TRUE(call_fits(c.kind, type)) << line;
            }
            if (!out.empty()) out += "; ";
            out += line;
        }
        return out;
    }

    static bool call_fits(memsim::call_kind kind, memsim::data_type type)
    {
        switch (kind) {
        case memsim::call_kind::set_int:
            return type == memsim::data_type::int_value;
        case memsim::call_kind::set_float:
            return type == memsim::data_type::float_value;
        case memsim::call_kind::set_int_array:
            return type == memsim::data_type::int_array;
        case memsim::call_kind::set_float_array:
            return type == memsim::data_type::float_array;
        default:
            return true;
        }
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
