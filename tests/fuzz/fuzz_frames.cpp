// The renderer of the display and lamp payloads on arbitrary entries and
// values. Each 36 bytes of input make one entry: its fields and its slot's
// value; the rest change slots. Both ways of rendering must agree.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "outputs.h"

namespace {

int32_t take(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return static_cast<int32_t>(v);
}

binding_table table;
int32_t slots[OUTPUT_DATA_SIZE];
output_plan plan;
poll_changes changes;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t ENTRY = 36;
    memset(static_cast<void*>(&table), 0, sizeof table);
    size_t n = 0;
    for (; n < KEY_CONFIG_SIZE && (n + 1) * ENTRY <= size; ++n) {
        const uint8_t* p = data + n * ENTRY;
        key_item& e = table.entries[n];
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
        if (is_output_slot(e.code)) slots[e.code] = value;
    }
    table.end = 0;
    while (table.end < KEY_CONFIG_SIZE && table.entries[table.end].mode != MODE_NOP) ++table.end;

    outputs_plan(&plan, &table, slots);
    // The bytes behind the entries change slots, four bytes a slot number and four its value.
    for (size_t at = n * ENTRY; at + 8 <= size; at += 8) {
        const int32_t slot =
            static_cast<int32_t>(static_cast<uint32_t>(take(data + at)) % OUTPUT_DATA_SIZE);
        slots[slot] = take(data + at + 4);
        poll_change_slot(&changes, slot);
        int32_t changed[SERIAL_PORTS];
        outputs_update(&plan, &table, slots, &changes, changed);
    }
    for (int32_t p = 0; p < SERIAL_PORTS; ++p) {
        port_payload whole;
        render_payload(&table, slots, plan.clock_ms, p, &whole);
        if (memcmp(&whole, &plan.payloads[p], sizeof whole) != 0) abort();
        payload_expect(whole);
    }
    return 0;
}
