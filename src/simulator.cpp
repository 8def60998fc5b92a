/*
 * Carries the plug-in's calls to the X-Plane SDK. xplm_simulator hands out one shared object whose
 * methods name the SDK function to the thread check and then pass their arguments straight on, so
 * results and buffers are the SDK's own. Batches of reads share one loop, read_elements: the base
 * class runs it through its virtual reads, while the SDK object checks the thread once and runs it
 * on plain SDK calls.
 */
#include "simulator.h"

#include "main_thread.h"

namespace {

// Each read of a batch, as element_get makes it on `sim`.
template <typename Sim>
void read_elements(Sim& sim, const element_read* reads, int32_t count, element_value* values,
                   bool* found)
{
    // The reads are independent: one that fails sets its own found[k] to false, leaves values[k]
    // alone, and the loop goes on. A count of 0 or less touches neither array.
    for (int32_t k = 0; k < count; ++k) {
        const element_read& r = reads[k];
        // The type of the pointer passed picks the element_get overload, so each case must name
        // the union member that belongs to its type. A float read with index 3, for example, asks
        // get_floats for one element at offset 2 and is found only if exactly 1 comes back.
        switch (r.type) {
        case READ_FLOAT:
            found[k] = element_get(sim, r.ref, r.index, &values[k].float_value);
            break;
        case READ_DOUBLE:
            // For a double, an index other than 0 gives false without any call to `sim`.
            found[k] = element_get(sim, r.ref, r.index, &values[k].double_value);
            break;
        // READ_INT comes here, and so does a type that is none of the READ_ values.
        default:
            found[k] = element_get(sim, r.ref, r.index, &values[k].int_value);
            break;
        }
    }
}

// The SDK's reads as such, for a batch whose caller has been checked once.
struct sdk_reads {
    // These names and signatures must match the reads element_get calls on `sim`, as the template
    // binds to them at compile time. They are not virtual and do not check the thread, so the
    // caller has to do that first.
    int get_int(XPLMDataRef ref) { return XPLMGetDatai(ref); }
    float get_float(XPLMDataRef ref) { return XPLMGetDataf(ref); }
    double get_double(XPLMDataRef ref) { return XPLMGetDatad(ref); }
    int get_ints(XPLMDataRef ref, int* values, int offset, int count)
    {
        return XPLMGetDatavi(ref, values, offset, count);
    }
    int get_floats(XPLMDataRef ref, float* values, int offset, int count)
    {
        return XPLMGetDatavf(ref, values, offset, count);
    }
};

// Every call is the SDK function of its name, after the check that only the
// main thread calls the simulator.
class xplm_calls final : public simulator {
public:
    void enable_feature(const char* feature, int enable) override
    {
        // The check comes before the SDK call here and in each method below, with the SDK
        // function's name as its text. A new method needs the same pair in the same order.
        main_thread_check("XPLMEnableFeature");
        XPLMEnableFeature(feature, enable);
    }
    void system_path(char* path) override
    {
        main_thread_check("XPLMGetSystemPath");
        // No buffer size is passed on, so the caller's array must have the full size the interface
        // asks for.
        XPLMGetSystemPath(path);
    }
    void register_flight_loop(XPLMFlightLoop_f loop, float interval, void* refcon) override
    {
        main_thread_check("XPLMRegisterFlightLoopCallback");
        XPLMRegisterFlightLoopCallback(loop, interval, refcon);
    }
    void unregister_flight_loop(XPLMFlightLoop_f loop, void* refcon) override
    {
        main_thread_check("XPLMUnregisterFlightLoopCallback");
        // The SDK finds the callback by function and refcon together, so both must be those it was
        // registered with.
        XPLMUnregisterFlightLoopCallback(loop, refcon);
    }

    XPLMMenuID plugins_menu() override
    {
        main_thread_check("XPLMFindPluginsMenu");
        return XPLMFindPluginsMenu();
    }
    int append_menu_item(XPLMMenuID menu, const char* name, void* item_ref, int flag) override
    {
        main_thread_check("XPLMAppendMenuItem");
        return XPLMAppendMenuItem(menu, name, item_ref, flag);
    }
    XPLMMenuID create_menu(const char* name, XPLMMenuID parent, int parent_item,
                           XPLMMenuHandler_f handler, void* menu_ref) override
    {
        main_thread_check("XPLMCreateMenu");
        return XPLMCreateMenu(name, parent, parent_item, handler, menu_ref);
    }
    void set_menu_item_name(XPLMMenuID menu, int index, const char* name) override
    {
        main_thread_check("XPLMSetMenuItemName");
        // The final 0 is the SDK's force-English flag, which the interface does not offer.
        XPLMSetMenuItemName(menu, index, name, 0);
    }
    void check_menu_item(XPLMMenuID menu, int index, XPLMMenuCheck check) override
    {
        main_thread_check("XPLMCheckMenuItem");
        XPLMCheckMenuItem(menu, index, check);
    }
    void remove_menu_item(XPLMMenuID menu, int index) override
    {
        main_thread_check("XPLMRemoveMenuItem");
        XPLMRemoveMenuItem(menu, index);
    }

    void user_aircraft(char* file_name, char* path) override
    {
        main_thread_check("XPLMGetNthAircraftModel");
        // Aircraft 0 is the user's own.
        XPLMGetNthAircraftModel(0, file_name, path);
    }

    XPLMDataRef find_dataref(const char* name) override
    {
        main_thread_check("XPLMFindDataRef");
        return XPLMFindDataRef(name);
    }
    XPLMCommandRef find_command(const char* name) override
    {
        main_thread_check("XPLMFindCommand");
        return XPLMFindCommand(name);
    }
    XPLMDataTypeID dataref_types(XPLMDataRef ref) override
    {
        main_thread_check("XPLMGetDataRefTypes");
        return XPLMGetDataRefTypes(ref);
    }
    int can_write(XPLMDataRef ref) override
    {
        main_thread_check("XPLMCanWriteDataRef");
        return XPLMCanWriteDataRef(ref);
    }

    void command_once(XPLMCommandRef command) override
    {
        main_thread_check("XPLMCommandOnce");
        XPLMCommandOnce(command);
    }
    void command_begin(XPLMCommandRef command) override
    {
        main_thread_check("XPLMCommandBegin");
        // Each begin needs a matching command_end, or the simulator goes on holding the command;
        // nothing here keeps count of them.
        XPLMCommandBegin(command);
    }
    void command_end(XPLMCommandRef command) override
    {
        main_thread_check("XPLMCommandEnd");
        XPLMCommandEnd(command);
    }

    int get_int(XPLMDataRef ref) override
    {
        main_thread_check("XPLMGetDatai");
        return XPLMGetDatai(ref);
    }
    float get_float(XPLMDataRef ref) override
    {
        main_thread_check("XPLMGetDataf");
        return XPLMGetDataf(ref);
    }
    void set_int(XPLMDataRef ref, int value) override
    {
        main_thread_check("XPLMSetDatai");
        XPLMSetDatai(ref, value);
    }
    void set_float(XPLMDataRef ref, float value) override
    {
        main_thread_check("XPLMSetDataf");
        XPLMSetDataf(ref, value);
    }
    double get_double(XPLMDataRef ref) override
    {
        main_thread_check("XPLMGetDatad");
        return XPLMGetDatad(ref);
    }
    void set_double(XPLMDataRef ref, double value) override
    {
        main_thread_check("XPLMSetDatad");
        XPLMSetDatad(ref, value);
    }
    int get_ints(XPLMDataRef ref, int* values, int offset, int count) override
    {
        main_thread_check("XPLMGetDatavi");
        // Null `values` goes through unchanged, which element_count relies on to learn an array's
        // size.
        return XPLMGetDatavi(ref, values, offset, count);
    }
    int get_floats(XPLMDataRef ref, float* values, int offset, int count) override
    {
        main_thread_check("XPLMGetDatavf");
        return XPLMGetDatavf(ref, values, offset, count);
    }
    void set_ints(XPLMDataRef ref, int* values, int offset, int count) override
    {
        main_thread_check("XPLMSetDatavi");
        XPLMSetDatavi(ref, values, offset, count);
    }
    void set_floats(XPLMDataRef ref, float* values, int offset, int count) override
    {
        main_thread_check("XPLMSetDatavf");
        XPLMSetDatavf(ref, values, offset, count);
    }
    void get_elements(const element_read* reads, int32_t count, element_value* values,
                      bool* found) override
    {
        // One check covers the whole batch. The text is the common start of the names of the five
        // read functions, since a batch may use any of them.
        main_thread_check("XPLMGetData");
        // element_get takes its reader by non-const reference, so a named object is needed; it
        // holds no data.
        sdk_reads sdk;
        read_elements(sdk, reads, count, values, found);
    }

    void debug_string(const char* text) override
    {
        main_thread_check("XPLMDebugString");
        XPLMDebugString(text);
    }
};

}  // namespace

simulator& xplm_simulator(void)
{
    // Built at the first call and kept until the program ends, so the reference handed out stays
    // valid and callers must not delete it.
    static xplm_calls calls;
    return calls;
}

// The fallback for a simulator that does not override the batch: each read becomes a virtual call
// on this object, so a fake that supplies only the single reads still answers batches with its own
// values.
void simulator::get_elements(const element_read* reads, int32_t count, element_value* values,
                             bool* found)
{
    read_elements(*this, reads, count, values, found);
}

int32_t element_count(simulator& sim, XPLMDataRef ref, bool floats)
{
    // Null values with a count of 0 ask for the size and copy nothing. An array of 8 floats gives
    // 8 when `floats` is true and 0 when it is false; a negative answer is turned into 0 as well.
    const int size = floats ? sim.get_floats(ref, nullptr, 0, 0) : sim.get_ints(ref, nullptr, 0, 0);
    return size > 0 ? size : 0;
}
