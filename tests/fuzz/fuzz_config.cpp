// The configuration loader on arbitrary file contents, read from memory,
// followed by what the plug-in does with the table it made: a resolution
// pass, a poll and the payloads it renders, and key events for the entries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core.h"
#include "files.h"
#include "fuzz_support.h"
#include "memsim.h"
#include "polling.h"

namespace {

void offer_simulator()
{
    memsim::reset();
    memsim::set_recording(false);
    memsim::add_int("i", 7);
    memsim::add_float("f", 12.75f);
    memsim::add_int_array("ia", 4);
    memsim::add_float_array("fa", 4);
    memsim::add_command("c");
    memsim::add_command("sim/instruments/panel_bright_up");
    memsim::add_command("sim/instruments/panel_bright_down");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Removed at exit with what is in it.
    static temp_folder work("vorkel-fuzz");
    if (work.path().empty()) abort();
    // Inside that folder there is no Resources/plugins/: nothing is logged,
    // and a reload the file triggers finds no common file.
    if (chdir(work.path().c_str()) != 0) abort();
    ring_on(&plugin_core().ring);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    core* c = &plugin_core();
    offer_simulator();
    if (load_config_text(&c->cfg, reinterpret_cast<const char*>(data), size, nullptr) != 1) abort();
    core_table_loaded(c);
    reload_datarefs(c->sim, &c->cfg.table, &c->fixed);
    core_poll(c);

    for (int i = 0; i < 32 && i < c->cfg.table.end; ++i) {
        const int32_t key = c->cfg.table.entries[i].code & 0xFFF;
        key_event e;
        e.port = static_cast<uint8_t>(key >> 8);
        e.key = static_cast<uint8_t>(key & 0xFF);
        const uint8_t kinds[] = {KIND_PRESS, KIND_RELEASE, KIND_STEP_UP};
        for (uint8_t kind : kinds) {
            e.kind = kind;
            core_event(c, e);
        }
    }
    for (int32_t p = 0; p < SERIAL_PORTS; ++p) payload_expect(c->outputs.payloads[p]);
    return 0;
}
