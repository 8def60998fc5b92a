// The configuration loader on arbitrary file contents, read from memory,
// followed by what the plug-in does with the table it made: a resolution
// pass, a poll, a key event for each entry, and both frames for every port.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "devside.h"
#include "files.h"
#include "fuzz_support.h"
#include "memsim.h"
#include "serial.h"
#include "simside.h"

namespace {

std::string folder;
int master = -1;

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
    folder = work.path() + "/";
    // Inside that folder there is no Resources/plugins/: nothing is logged,
    // and a reload the file triggers finds no common file.
    if (chdir(work.path().c_str()) != 0) abort();
    // The frames go through a named pipe: what matters here is what they
    // hold, and a pseudo-terminal would make every run wait for its line
    // discipline (fuzz_frames sends them over one).
    if (mkfifo("frames", 0600) != 0) abort();
    sws[0].serial_handle = port_open((folder + "frames").c_str());
    master = open("frames", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (sws[0].serial_handle == HANDLE_NONE || master < 0) abort();
    pipes_create();
    set_pipes_on();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    offer_simulator();
    if (load_config_text(reinterpret_cast<const char*>(data), size, nullptr) != 1) abort();
    reload_datarefs();
    poll_dataref();

    for (int i = 0; i < 32 && i < KEY_CONFIG_SIZE && key_config[i].mode != MODE_NOP; ++i) {
        const int32_t key = key_config[i].code & 0xFFF;
        on_input_event(0x8000 | key);
        on_input_event(0x4000 | key);
        on_input_event(0x1000 | key);
    }
    for (int32_t p = 0; p < SERIAL_PORTS; ++p) {
        sws[0].port = p;
        display_update(&sws[0]);
        frame_expect(master, DISPLAY_FRAME_SIZE);
        lamps_update(&sws[0]);
        frame_expect(master, LAMP_FRAME_SIZE);
    }
    return 0;
}
