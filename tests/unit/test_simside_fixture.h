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
#include "core.h"
#include "log_text.h"
#include "logger.h"
#include "memsim.h"
#include "plugin.h"
#include "polling.h"
#include "reload.h"
#include "test_support.h"

// The simulator side's steps on the plug-in's own state, under short names.
inline void reload_datarefs()
{
    reload_datarefs(the_core().sim, &cfg().table, &the_core().fixed);
}

inline void poll_dataref()
{
    poll_dataref(the_core().sim, &the_core().polled, &cfg().table, the_core().slots,
                 &the_core().changes);
}

inline void re_register_all()
{
    core_reload(&the_core());
}

// A key event as a panel's worker makes it from `code`: kind in bits 12-15,
// port in bits 8-11, key number in bits 0-7; bit 16 makes it a loss of that port.
inline key_event event_of(int32_t code)
{
    key_event e;
    e.port = static_cast<uint8_t>((code >> 8) & 0xF);
    e.key = static_cast<uint8_t>(code & 0xFF);
    e.kind = static_cast<uint8_t>((code >> 12) & 0xF);
    if ((code & PORT_LOST_EVENT) != 0) e.kind = KIND_PORT_LOST;
    return e;
}

inline void on_input_event(int32_t code)
{
    core_event(&the_core(), event_of(code));
}

inline void pass_to_sim(int32_t code, int32_t state)
{
    the_core().dispatch.dispatch_key(event_of(code), state);
}

inline int put_event(int32_t code)
{
    return ring_put(&the_core().ring, event_of(code));
}

// What the workers were handed: the kinds marked changed in port `port`'s
// mailbox since the last look.
inline int32_t box_changes(int32_t port)
{
    return the_core().workers.slots[port].box.changed.exchange(0);
}

// One frame of the simulator's flight loop.
inline void frame()
{
    core_frame(&the_core());
}

class SimSide : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_all();
        logging_on();
    }
    void TearDown() override { reset_all(); }

    static void reset_all()
    {
        reset_tables();
        memsim::reset();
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
        case memsim::call_kind::set_double:
            return type == memsim::data_type::double_value;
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

// Puts the entries at the start of the binding table, in order, as a load
// would: the table ends at its first entry of mode 0.
inline void set_table(const std::vector<key_item>& entries)
{
    binding_table& t = cfg().table;
    memset(static_cast<void*>(&t), 0, sizeof t);
    for (size_t i = 0; i < entries.size(); ++i) t.entries[i] = entries[i];
    t.end = 0;
    while (t.end < KEY_CONFIG_SIZE && t.entries[t.end].mode != MODE_NOP) ++t.end;
    cfg().table_made = static_cast<int32_t>(entries.size());
    core_table_loaded(&the_core());
}
