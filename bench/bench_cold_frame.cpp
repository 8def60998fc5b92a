// What a polling frame of a full cockpit costs with the caches cold, beside a
// bare loop that makes the same simulator calls and renders the same
// characters into the same mailboxes, with no plug-in logic around them.
//
// The table is full: eight panels, each with 128 one-digit displays (every
// place of its 16 modules), 120 lamps (56 of its 64 places shown by two
// entries, the later one winning) and 8 keys; 1984 polled values in all, each
// on a dataref of its own, half of them int and half float. With "changing"
// every value changes from one polling frame to the next; with "steady" none
// does.
//
// Caches cold: in the simulator the rest of a frame (the scene, other
// plug-ins) runs between two of ours and leaves little of our data in the
// caches. Here, before each timed frame, an untimed pass reads a buffer twice
// the size of the last-level cache, a line at a time, so that the frame finds
// neither the plug-in's state nor the simulator's datarefs (nor the bare
// loop's own arrays) in any cache, nor their pages in the TLB. The plug-in's
// frame and the bare loop take turns, each after its own eviction, so both
// meet the same machine. The figures are printed at the end as rows of the
// bench table, from the medians of every frame of every repetition.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "config.h"
#include "core.h"
#include "memsim.h"
#include "plugin.h"
#include "serial.h"
#include "spread.h"
#include "wire.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int PORTS = SERIAL_PORTS;
constexpr int DIGITS = 128;                   // per panel: every place of its 16 modules
constexpr int LAMP_ENTRIES = 120;             // per panel, on its 64 places
constexpr int POLLED_PER_PORT = DIGITS + LAMP_ENTRIES;
constexpr int KEYS_PER_PORT = 8;
constexpr int POLLED = PORTS * POLLED_PER_PORT;  // 1984

// --- evicting the caches ---------------------------------------------------------

// The last-level cache's size, as the system tells it; 32 MB when it does not.
size_t last_level_cache_bytes(void)
{
    for (int index = 4; index >= 0; --index) {
        std::ifstream file("/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) +
                           "/size");
        std::string size;
        if (!(file >> size) || size.empty()) continue;
        size_t bytes = strtoull(size.c_str(), nullptr, 10);
        const char unit = size.back();
        if (unit == 'K') bytes <<= 10;
        if (unit == 'M') bytes <<= 20;
        if (bytes > 0) return bytes;
    }
    const long reported = sysconf(_SC_LEVEL3_CACHE_SIZE);
    return reported > 0 ? static_cast<size_t>(reported) : size_t{32} << 20;
}

// Reads a buffer twice the last-level cache's size, one byte of each line.
void evict_caches(void)
{
    static std::vector<unsigned char> buffer(2 * last_level_cache_bytes(), 1);
    unsigned sum = 0;
    for (size_t at = 0; at < buffer.size(); at += 64) sum += buffer[at];
    benchmark::DoNotOptimize(sum);
}

// --- the table -------------------------------------------------------------------

// One polled value as the bare loop knows it: its dataref, how it is read
// and where it shows.
struct bare_item {
    XPLMDataRef ref;
    bool is_float;
    bool lamp;
    int port;
    int place;  // the display payload's character, or the lamp's position
    int last;   // the value last shown
};
bare_item bare_items[POLLED];
port_payload bare_payloads[PORTS];

// Entry n of port p: a digit (n < 128) on module n / 8, place n % 8, or a lamp
// on place (n - 128) % 64; even entries read an int dataref, odd ones a float.
// Float digits are scaled by 10 from values k / 10 + 0.05, float lamps lit
// above 0.5, int lamps by their lowest bit.
void set_up_table(void)
{
    memsim::reset();
    memsim::set_recording(false);
    core_reset(&plugin_core());
    binding_table& table = plugin_core().cfg.table;
    int e_at = 0;
    for (int p = 0; p < PORTS; ++p) {
        for (int n = 0; n < POLLED_PER_PORT; ++n) {
            const int i = p * POLLED_PER_PORT + n;
            key_item* e = &table.entries[e_at++];
            e->mode = MODE_DATAREF_POLL;
            e->code = i;
            e->port = p;
            e->type = n % 2 == 0 ? TYPE_INT : TYPE_FLOAT;
            snprintf(e->name, sizeof e->name, "bench/cold/%d", i);
            bare_item& b = bare_items[i];
            b.is_float = e->type == TYPE_FLOAT;
            b.port = p;
            b.last = -1;
            if (n < DIGITS) {
                e->devadr = n / MODULE_DIGITS;
                e->pos = n % MODULE_DIGITS;
                e->len = 1;
                if (b.is_float) e->factor = 10.0f;
                b.place = module_group(e->devadr) * MODULE_DIGITS + e->pos;
            } else {
                e->pos = (n - DIGITS) % LAMPS;
                if (!b.is_float) e->mask = 1;
                b.lamp = true;
                b.place = e->pos;
            }
            b.ref = b.is_float ? memsim::add_float(e->name, 0.05f) : memsim::add_int(e->name, 0);
        }
        for (int k = 0; k < KEYS_PER_PORT; ++k) {
            key_item* e = &table.entries[e_at++];
            e->mode = MODE_COMMAND;
            e->code = key_conversion(0x10 + k, p);
            snprintf(e->name, sizeof e->name, "bench/cold/key/%d/%d", p, k);
            memsim::add_command(e->name);
        }
    }
    table.end = e_at;
    core_table_loaded(&plugin_core());
    reload_datarefs(plugin_core().sim, &table, &plugin_core().fixed);
    for (port_payload& payload : bare_payloads) {
        memset(payload.display, ' ', sizeof payload.display);
        memset(payload.points, 0, sizeof payload.points);
        memset(payload.lamps, ' ', sizeof payload.lamps);
    }
}

// The values of frame `frame`: digits 0-9 and lamps 0 or 1, each item its own.
void set_values(int frame)
{
    for (int i = 0; i < POLLED; ++i) {
        const bare_item& b = bare_items[i];
        const int value = b.lamp ? (frame + i) % 2 : (frame + i) % 10;
        const float f = static_cast<float>(value);
        if (b.is_float)
            XPLMSetDataf(b.ref, b.lamp ? f : f / 10.0f + 0.05f);
        else
            XPLMSetDatai(b.ref, value);
    }
}

// --- the two frames ----------------------------------------------------------------

// The plug-in's polling frame.
__attribute__((noinline)) void plugin_frame(void)
{
    plugin_core().cntr = 1;  // the next call is a polling one
    main_callback(0.0f, 0.0f, 0, &plugin_core());
}

// Each value read and, where it changed, its character rendered; then every
// panel that changed handed its payloads.
__attribute__((noinline)) void bare_frame(void)
{
    int32_t kinds[PORTS] = {};
    for (bare_item& b : bare_items) {
        int value;
        if (b.is_float) {
            const float f = XPLMGetDataf(b.ref);
            value = b.lamp ? (f > 0.5f ? 1 : 0) : static_cast<int>(f * 10.0f);
        } else {
            value = XPLMGetDatai(b.ref) & (b.lamp ? 1 : ~0);
        }
        if (value == b.last) continue;
        b.last = value;
        port_payload& out = bare_payloads[b.port];
        if (b.lamp) {
            out.lamps[b.place] = static_cast<char>('0' + value);
            kinds[b.port] |= FRAME_LAMPS;
        } else {
            out.display[b.place] = static_cast<char>('0' + value);
            kinds[b.port] |= FRAME_DISPLAY;
        }
    }
    for (int p = 0; p < PORTS; ++p)
        if (kinds[p] != 0)
            box_put(&plugin_core().workers.slots[p], &bare_payloads[p], kinds[p]);
}

double time_us(void (*frame)(void))
{
    evict_caches();
    const auto start = clock_type::now();
    frame();
    return std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
}

// Every frame of every repetition, per case: the plug-in's and the bare loop's.
std::vector<double> plugin_us[2], bare_us[2];

// Both frames take turns, in either order by turns; with `changing`, the
// values change before each pair.
void BM_ColdFrame(benchmark::State& state)
{
    const bool changing = state.range(0) != 0;
    set_up_table();
    set_values(0);
    plugin_frame();  // the first poll of the table, which redraws every panel
    bare_frame();
    int frame = 0;
    for (auto _ : state) {
        if (changing) set_values(++frame);
        double plugin, bare;
        if (frame % 2 == 0) {
            plugin = time_us(plugin_frame);
            bare = time_us(bare_frame);
        } else {
            bare = time_us(bare_frame);
            plugin = time_us(plugin_frame);
        }
        state.SetIterationTime(plugin * 1e-6);
        plugin_us[changing].push_back(plugin);
        bare_us[changing].push_back(bare);
        if (!changing) ++frame;
    }
    // The two rendered the same panels.
    for (int p = 0; p < PORTS; ++p)
        if (memcmp(&plugin_core().outputs.payloads[p], &bare_payloads[p], sizeof bare_payloads[p]))
            state.SkipWithError("the bare loop's payloads differ from the plug-in's");
}
BENCHMARK(BM_ColdFrame)->Arg(1)->Arg(0)->UseManualTime()->Iterations(200);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Rows of the bench table: figure | plug-in | baseline | ratio.
    const char* const cases[] = {"steady", "changing"};
    for (int changing = 1; changing >= 0; --changing) {
        const double p = spread_of(plugin_us[changing]).median;
        const double b = spread_of(bare_us[changing]).median;
        if (b > 0.0)
            printf("row: polling frame, caches cold, %d %s values, median | %.1f us | %.1f us | "
                   "%.2f\n",
                   POLLED, cases[changing], p, b, p / b);
    }
    return 0;
}
