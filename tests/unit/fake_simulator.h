// A simulator of a few datarefs and commands held by the test, for the unit
// tests that hand a module a simulator of their own: it does what memsim
// cannot (an array that shrinks while its handle stays), and it tells every
// dataref and command call it gets, reads included, as a line of text. The
// menu, start and log calls do nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simulator.h"

class fake_simulator final : public simulator {
public:
    // A dataref: an array of `values`, or a single value, values[0]. Int
    // values are kept in floats, exactly for every value a test uses.
    struct dataref {
        std::string name;
        bool floats;
        bool array;
        std::vector<float> values;
    };

    // Handles stay for the fake's life.
    XPLMDataRef add(const std::string& name, bool floats, bool array, std::vector<float> values)
    {
        datarefs_.push_back(dataref{name, floats, array, std::move(values)});
        return handle(datarefs_.size());
    }
    XPLMCommandRef add_command(const std::string& name)
    {
        commands_.push_back(name);
        return handle(COMMANDS + commands_.size());
    }
    dataref& at(XPLMDataRef ref) { return datarefs_[index(ref) - 1]; }

    // The calls since the last look, oldest first.
    std::vector<std::string> take_calls() { return std::move(calls_); }

    void enable_feature(const char*, int) override {}
    void system_path(char* path) override { path[0] = '\0'; }
    void register_flight_loop(XPLMFlightLoop_f, float, void*) override {}
    void unregister_flight_loop(XPLMFlightLoop_f, void*) override {}
    XPLMMenuID plugins_menu() override { return nullptr; }
    int append_menu_item(XPLMMenuID, const char*, void*, int) override { return 0; }
    XPLMMenuID create_menu(const char*, XPLMMenuID, int, XPLMMenuHandler_f, void*) override
    {
        return nullptr;
    }
    void set_menu_item_name(XPLMMenuID, int, const char*) override {}
    void check_menu_item(XPLMMenuID, int, XPLMMenuCheck) override {}
    void remove_menu_item(XPLMMenuID, int) override {}
    void user_aircraft(char* file_name, char* path) override { file_name[0] = path[0] = '\0'; }
    void debug_string(const char*) override {}

    XPLMDataRef find_dataref(const char* name) override
    {
        for (size_t i = 0; i < datarefs_.size(); ++i)
            if (datarefs_[i].name == name) return handle(i + 1);
        return nullptr;
    }
    XPLMCommandRef find_command(const char* name) override
    {
        for (size_t i = 0; i < commands_.size(); ++i)
            if (commands_[i] == name) return handle(COMMANDS + i + 1);
        return nullptr;
    }
    XPLMDataTypeID dataref_types(XPLMDataRef ref) override
    {
        const dataref& d = at(ref);
        if (d.array) return d.floats ? xplmType_FloatArray : xplmType_IntArray;
        return d.floats ? xplmType_Float : xplmType_Int;
    }
    int can_write(XPLMDataRef) override { return 1; }

    void command_once(XPLMCommandRef c) override { say("command once " + command(c)); }
    void command_begin(XPLMCommandRef c) override { say("command begin " + command(c)); }
    void command_end(XPLMCommandRef c) override { say("command end " + command(c)); }

    int get_int(XPLMDataRef ref) override
    {
        say("get " + at(ref).name);
        return single(ref, false) ? static_cast<int>(at(ref).values[0]) : 0;
    }
    float get_float(XPLMDataRef ref) override
    {
        say("get " + at(ref).name);
        return single(ref, true) ? at(ref).values[0] : 0.0f;
    }
    void set_int(XPLMDataRef ref, int value) override
    {
        say("set " + at(ref).name + " = " + std::to_string(value));
        if (single(ref, false)) at(ref).values[0] = static_cast<float>(value);
    }
    void set_float(XPLMDataRef ref, float value) override
    {
        say("set " + at(ref).name + " = " + number(value));
        if (single(ref, true)) at(ref).values[0] = value;
    }
    // The fake holds no doubles: its datarefs are not of that type.
    double get_double(XPLMDataRef ref) override
    {
        say("get " + at(ref).name);
        return 0.0;
    }
    void set_double(XPLMDataRef ref, double value) override
    {
        say("set " + at(ref).name + " = " + number(static_cast<float>(value)));
    }
    int get_ints(XPLMDataRef ref, int* values, int offset, int count) override
    {
        float element = 0.0f;
        const int n = read(ref, false, values == nullptr, offset, count, &element);
        if (n == 1 && values != nullptr) values[0] = static_cast<int>(element);
        return n;
    }
    int get_floats(XPLMDataRef ref, float* values, int offset, int count) override
    {
        return read(ref, true, values == nullptr, offset, count, values);
    }
    void set_ints(XPLMDataRef ref, int* values, int offset, int count) override
    {
        write(ref, false, offset, count, static_cast<float>(values[0]));
    }
    void set_floats(XPLMDataRef ref, float* values, int offset, int count) override
    {
        write(ref, true, offset, count, values[0]);
    }

private:
    static constexpr size_t COMMANDS = 1 << 16;  // command handles above the datarefs'

    static void* handle(size_t n) { return reinterpret_cast<void*>(n); }
    static size_t index(const void* ref) { return reinterpret_cast<uintptr_t>(ref); }
    std::string command(XPLMCommandRef c) const { return commands_[index(c) - COMMANDS - 1]; }
    static std::string number(float v)
    {
        std::string text = std::to_string(v);
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
        return text;
    }
    void say(const std::string& line) { calls_.push_back(line); }
    bool single(XPLMDataRef ref, bool floats) { return !at(ref).array && at(ref).floats == floats; }
    bool has(const dataref& d, bool floats, int offset) const
    {
        return d.array && d.floats == floats && offset >= 0 &&
               offset < static_cast<int>(d.values.size());
    }

    // As the SDK reads: the array's size when asked for it, else the one
    // element at `offset` when there is one (the tests read one at a time).
    int read(XPLMDataRef ref, bool floats, bool size, int offset, int count, float* out)
    {
        const dataref& d = at(ref);
        if (size) return d.array && d.floats == floats ? static_cast<int>(d.values.size()) : 0;
        say("get " + d.name + "[" + std::to_string(offset) + "]");
        if (count != 1 || !has(d, floats, offset)) return 0;
        *out = d.values[static_cast<size_t>(offset)];
        return 1;
    }
    void write(XPLMDataRef ref, bool floats, int offset, int count, float value)
    {
        dataref& d = at(ref);
        say("set " + d.name + "[" + std::to_string(offset) + "] = " + number(value));
        if (count == 1 && has(d, floats, offset)) d.values[static_cast<size_t>(offset)] = value;
    }

    std::vector<dataref> datarefs_;
    std::vector<std::string> commands_;
    std::vector<std::string> calls_;
};
