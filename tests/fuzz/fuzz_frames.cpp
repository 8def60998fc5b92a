// The display and lamp frame builders on arbitrary entries and values.
// Each 36 bytes of input make one entry: its fields and its slot's value.
#include <cstdint>
#include <cstring>

#include "devside.h"
#include "fuzz_support.h"

namespace {
int master = -1;

int32_t take(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return static_cast<int32_t>(v);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    master = frame_sink_open(&sws[0]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t ENTRY = 36;
    memset(static_cast<void*>(key_config), 0, sizeof key_config);
    size_t n = 0;
    for (; n < KEY_CONFIG_SIZE && (n + 1) * ENTRY <= size; ++n) {
        const uint8_t* p = data + n * ENTRY;
        key_item& e = key_config[n];
        // Mostly polled entries, so that the table is not ended at once.
        e.mode = p[0] < 200 ? MODE_DATAREF_POLL : take(p);
        e.port = p[1] < 240 ? p[1] % 2 : take(p + 4);
        e.code = take(p + 8);
        if (p[2] < 200) e.code &= 0x7FF;
        e.devadr = take(p + 12);
        if (p[3] < 200) e.devadr &= 0xF;
        e.pos = take(p + 16);
        if (p[3] & 1) e.pos &= 0x7F;
        e.len = take(p + 20);
        if (p[3] & 2) e.len &= 0xF;
        e.opt = take(p + 24);
        const int32_t value = take(p + 28);
        if (e.code >= 0 && e.code < OUTPUT_DATA_SIZE) output_data[e.code].store(value);
    }
    sws[0].port = 0;
    display_update(&sws[0]);
    frame_expect(master, DISPLAY_FRAME_SIZE);
    lamps_update(&sws[0]);
    frame_expect(master, LAMP_FRAME_SIZE);
    return 0;
}
