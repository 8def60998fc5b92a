// What conditions cost a polling frame: a full table of 2048 polled entries
// with one "if" line each, beside the same table without them. The
// conditions all compare one shared dataref, or each its own (2048 more
// reads a poll); they hold, so that the three tables show the same. With
// "changing" every value changes from one polling frame to the next; with
// "steady" none does, and such a frame must draw nothing again. The three
// tables take turns frame by frame, so that all meet the same machine; the
// figures are printed at the end as rows of the bench table, from the
// medians of every frame of every repetition.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "config.h"
#include "core.h"
#include "memsim.h"
#include "plugin.h"
#include "polling.h"
#include "spread.h"
#include "wire.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int PORTS = SERIAL_PORTS;
constexpr int DIGITS = 128;  // per panel: every place of its 16 modules
constexpr int LAMP_ENTRIES = KEY_CONFIG_SIZE / PORTS - DIGITS;  // two on each of 64 places
constexpr int ENTRIES = KEY_CONFIG_SIZE;

enum { NO_CONDITIONS, SHARED_CONDITION, OWN_CONDITIONS, CASES };
const char* const case_names[CASES] = {"without conditions", "one condition each, one shared dataref",
                                       "one condition each, 2048 datarefs"};

// The value datarefs, shared by the three tables.
XPLMDataRef values[ENTRIES];

// A core's table: entry n of port p is a digit (n < 128) on module n / 8,
// place n % 8, or a lamp on place (n - 128) % 64 lit by its lowest bit; each
// reads an int dataref of its own.
void set_up(core* c, int kind)
{
    core_reset(c);
    binding_table& table = c->cfg.table;
    for (int i = 0; i < ENTRIES; ++i) {
        const int p = i / (DIGITS + LAMP_ENTRIES), n = i % (DIGITS + LAMP_ENTRIES);
        key_item* e = &table.entries[i];
        e->mode = MODE_DATAREF_POLL;
        e->code = i;
        e->port = p;
        e->type = TYPE_INT;
        snprintf(e->name, sizeof e->name, "bench/value/%d", i);
        if (n < DIGITS) {
            e->devadr = n / MODULE_DIGITS;
            e->pos = n % MODULE_DIGITS;
            e->len = 1;
        } else {
            e->pos = (n - DIGITS) % LAMPS;
            e->mask = 1;
        }
        if (kind == NO_CONDITIONS) continue;
        condition_item& cond = e->conditions[0];
        e->condition_count = 1;
        if (kind == SHARED_CONDITION)
            snprintf(cond.name, sizeof cond.name, "bench/condition");
        else
            snprintf(cond.name, sizeof cond.name, "bench/condition/%d", i);
        cond.compare = COMPARE_EQ;
        cond.low = cond.high = 1.0;
    }
    table.end = ENTRIES;
    core_table_loaded(c);
    reload_datarefs(c->sim, &table, &c->fixed);
}

void set_values(int frame)
{
    for (int i = 0; i < ENTRIES; ++i) XPLMSetDatai(values[i], (frame + i) % 10);
}

double time_us(core* c)
{
    const auto start = clock_type::now();
    core_poll(c);
    return std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
}

// Every frame of every repetition, per case and per kind of frame.
std::vector<double> frame_us[CASES][2];
// Steady frames that drew something again, of all of them.
long steady_drawn = 0, steady_frames = 0;

// A steady frame's poll changes nothing, and its render then draws nothing.
bool steady_frame_draws_nothing(core* c)
{
    poll_dataref(c->sim, &c->polled, &c->cfg.table, c->slots, &c->changes);
    const bool changed_nothing =
        c->changes.slot_count == 0 && !c->changes.many_slots && c->changes.entry_count == 0;
    int32_t changed[SERIAL_PORTS];
    outputs_update(&c->outputs, &c->cfg.table, c->slots, &c->changes, changed);
    for (int32_t kinds : changed)
        if (kinds != 0) return false;
    return changed_nothing;
}

void BM_ConditionFrame(benchmark::State& state)
{
    const bool changing = state.range(0) != 0;
    static std::unique_ptr<core> cores[CASES];
    memsim::reset();
    memsim::set_recording(false);
    for (int i = 0; i < ENTRIES; ++i) {
        char name[NAME_SIZE];
        snprintf(name, sizeof name, "bench/value/%d", i);
        values[i] = memsim::add_int(name, 0);
        snprintf(name, sizeof name, "bench/condition/%d", i);
        memsim::add_int(name, 1);
    }
    memsim::add_int("bench/condition", 1);
    for (int k = 0; k < CASES; ++k) {
        if (!cores[k]) cores[k].reset(new core());
        set_up(cores[k].get(), k);
    }
    set_values(0);
    for (auto& c : cores) core_poll(c.get());  // the first poll, which redraws every panel
    int frame = 0;
    for (auto _ : state) {
        if (changing) set_values(++frame);
        double us[CASES];
        for (int turn = 0; turn < CASES; ++turn) {
            const int k = (turn + frame) % CASES;
            us[k] = time_us(cores[k].get());
        }
        state.SetIterationTime(us[OWN_CONDITIONS] * 1e-6);
        for (int k = 0; k < CASES; ++k) frame_us[k][changing].push_back(us[k]);
        if (!changing) {
            ++frame;
            for (auto& c : cores) {
                ++steady_frames;
                if (!steady_frame_draws_nothing(c.get())) ++steady_drawn;
            }
        }
    }
    // The three showed the same on every panel.
    for (int k = 1; k < CASES; ++k)
        for (int p = 0; p < PORTS; ++p)
            if (memcmp(&cores[k]->outputs.payloads[p], &cores[0]->outputs.payloads[p],
                       sizeof(port_payload)) != 0)
                state.SkipWithError("a table with conditions shows other payloads");
    if (steady_drawn != 0) state.SkipWithError("a steady frame drew something again");
}
BENCHMARK(BM_ConditionFrame)->Arg(1)->Arg(0)->UseManualTime()->Iterations(2000);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Rows of the bench table: figure | with conditions | without | ratio.
    const char* const frames[] = {"steady", "changing"};
    for (int changing = 1; changing >= 0; --changing) {
        const double without = spread_of(frame_us[NO_CONDITIONS][changing]).median;
        for (int k = SHARED_CONDITION; k < CASES; ++k) {
            const double with = spread_of(frame_us[k][changing]).median;
            if (without > 0.0)
                printf("row: polling frame, %d %s values, %s, median | %.1f us | %.1f us | "
                       "%.2f\n",
                       ENTRIES, frames[changing], case_names[k], with, without, with / without);
        }
    }
    printf("row: steady polling frames that drew anything again | %ld of %ld | |\n", steady_drawn,
           steady_frames);
    return 0;
}
