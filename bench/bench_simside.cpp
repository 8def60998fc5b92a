// Cost of the simulator side per binding entry, beside a loop that makes the
// same calls into the in-memory simulator with no plug-in logic around them;
// and what one key event costs that matches one entry of tables of 10, 500
// and 2048, beside a direct look-up of its command by key code.
// The figure that matters, plug-in time / baseline time, is printed at the end
// as rows of the bench table (with --benchmark_repetitions=N, from the medians).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "config.h"
#include "core.h"
#include "memsim.h"
#include "plugin.h"
#include "polling.h"
#include "run_times.h"
#include "serial.h"
#include "spread.h"

namespace {

constexpr int ENTRIES = KEY_CONFIG_SIZE;
constexpr int32_t KEY = 0x112;

XPLMDataRef poll_refs[ENTRIES];
int32_t baseline_slots[ENTRIES];

// 2048 resolved polled entries, each on its own int dataref and slot.
void set_up_poll(void)
{
    memsim::reset();
    memsim::set_recording(false);
    core_reset(&plugin_core());
    for (int i = 0; i < ENTRIES; ++i) {
        key_item* e = &plugin_core().cfg.table.entries[i];
        e->mode = MODE_DATAREF_POLL;
        e->code = i;
        e->type = TYPE_INT;
        e->factor = 1.0f;
        e->len = 4;
        snprintf(e->name, sizeof e->name, "bench/poll/%d", i);
        poll_refs[i] = memsim::add_int(e->name, i * 3);
    }
    plugin_core().cfg.table.end = ENTRIES;
    core_table_loaded(&plugin_core());
    reload_datarefs(plugin_core().sim, &plugin_core().cfg.table, &plugin_core().fixed);
}

void BM_poll_plugin(benchmark::State& state)
{
    set_up_poll();
    for (auto _ : state) {
        plugin_core().cntr = 1;  // the next call is a polling one
        benchmark::DoNotOptimize(main_callback(0.0f, 0.0f, 0, &plugin_core()));
    }
    state.counters["ns_per_entry"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * ENTRIES,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_poll_baseline(benchmark::State& state)
{
    set_up_poll();
    for (auto _ : state) {
        for (int i = 0; i < ENTRIES; ++i) baseline_slots[i] = XPLMGetDatai(poll_refs[i]);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_entry"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * ENTRIES,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// 2048 entries on one key, four kinds taking turns: a command fired once, an
// int write, an int loop step (read and write) and a float array element write.
enum { KIND_COMMAND, KIND_WRITE, KIND_LOOP, KIND_ELEMENT };
struct baseline_op {
    int kind;
    void* ref;
};
baseline_op dispatch_ops[ENTRIES];

void set_up_dispatch(void)
{
    memsim::reset();
    memsim::set_recording(false);
    core_reset(&plugin_core());
    plugin_core().cfg.config.reload_key_code = -1;
    for (int i = 0; i < ENTRIES; ++i) {
        key_item* e = &plugin_core().cfg.table.entries[i];
        e->code = KEY;
        snprintf(e->name, sizeof e->name, "bench/key/%d", i);
        dispatch_ops[i].kind = i % 4;
        switch (i % 4) {
        case KIND_COMMAND:
            e->mode = MODE_COMMAND;
            dispatch_ops[i].ref = memsim::add_command(e->name);
            break;
        case KIND_WRITE:
            e->mode = MODE_DATAREF;
            e->value1_i = 1;
            dispatch_ops[i].ref = memsim::add_int(e->name);
            break;
        case KIND_LOOP:
            e->mode = MODE_LOOP;
            e->min_i = 0;
            e->max_i = 1000000;
            e->increment_i = 1;
            dispatch_ops[i].ref = memsim::add_int(e->name);
            break;
        default:
            e->mode = MODE_DATAREF;
            e->type = TYPE_FLOAT;
            e->index = 2;
            e->value1_f = 0.5f;
            dispatch_ops[i].ref = memsim::add_float_array(e->name, 4);
            break;
        }
    }
    plugin_core().cfg.table.end = ENTRIES;
    core_table_loaded(&plugin_core());
    reload_datarefs(plugin_core().sim, &plugin_core().cfg.table, &plugin_core().fixed);
}

void BM_dispatch_plugin(benchmark::State& state)
{
    set_up_dispatch();
    const key_event step = {1, 0x12, KIND_STEP_UP, 0};
    for (auto _ : state) plugin_core().dispatch.dispatch_key(step, KEY_ONCE);
    state.counters["ns_per_entry"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * ENTRIES,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_dispatch_baseline(benchmark::State& state)
{
    set_up_dispatch();
    for (auto _ : state) {
        for (const baseline_op& op : dispatch_ops) {
            switch (op.kind) {
            case KIND_COMMAND:
                XPLMCommandOnce(op.ref);
                break;
            case KIND_WRITE:
                XPLMSetDatai(op.ref, 1);
                break;
            case KIND_LOOP: {
                const int value = XPLMGetDatai(op.ref) + 1;
                XPLMSetDatai(op.ref, value > 1000000 ? 0 : value);
                break;
            }
            default: {
                float value = 0.5f;
                XPLMSetDatavf(op.ref, &value, 1, 1);
                break;
            }
            }
        }
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_entry"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * ENTRIES,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// `entries` command entries, one of them on KEY (in the middle of the table),
// the others on keys of another port; `direct` holds each key code's command.
XPLMCommandRef direct[4096];

void set_up_one_event(int entries)
{
    memsim::reset();
    memsim::set_recording(false);
    core_reset(&plugin_core());
    for (XPLMCommandRef& ref : direct) ref = nullptr;
    for (int i = 0; i < entries; ++i) {
        key_item* e = &plugin_core().cfg.table.entries[i];
        e->mode = MODE_COMMAND;
        e->code = i == entries / 2 ? KEY : 0x200 + i % 256;
        snprintf(e->name, sizeof e->name, "bench/one/%d", i);
        direct[e->code] = memsim::add_command(e->name);
    }
    plugin_core().cfg.table.end = entries;
    core_table_loaded(&plugin_core());
    reload_datarefs(plugin_core().sim, &plugin_core().cfg.table, &plugin_core().fixed);
}

// The plug-in's dispatch of one event and the direct look-up take turns in
// batches, so that both meet the same machine: on a shared one the speed of
// a core changes from moment to moment. Per table size, each batch's time per
// event, of all repetitions.
constexpr int BATCH = 200;
std::map<int, std::vector<double>> one_event_ns, direct_ns;

void BM_one_event(benchmark::State& state)
{
    const int entries = static_cast<int>(state.range(0));
    set_up_one_event(entries);
    const key_event step = {1, 0x12, KIND_STEP_UP, 0};
    dispatcher& dispatch = plugin_core().dispatch;
    int32_t event_code = 0x1000 | KEY;
    using clock_type = std::chrono::steady_clock;
    const auto ns_each = [](clock_type::duration d) {
        return std::chrono::duration<double, std::nano>(d).count() / BATCH;
    };
    for (auto _ : state) {
        const auto start = clock_type::now();
        for (int i = 0; i < BATCH; ++i) dispatch.dispatch_key(step, KEY_ONCE);
        const auto between = clock_type::now();
        for (int i = 0; i < BATCH; ++i) {
            benchmark::DoNotOptimize(event_code);
            XPLMCommandOnce(direct[event_code & 0xFFF]);
        }
        const auto end = clock_type::now();
        state.SetIterationTime(std::chrono::duration<double>(between - start).count());
        one_event_ns[entries].push_back(ns_each(between - start));
        direct_ns[entries].push_back(ns_each(end - between));
    }
}

const int one_event_sizes[] = {10, 500, ENTRIES};

BENCHMARK(BM_one_event)->Arg(10)->Arg(500)->Arg(ENTRIES)->UseManualTime()->Iterations(20000);
BENCHMARK(BM_poll_plugin);
BENCHMARK(BM_poll_baseline);
BENCHMARK(BM_dispatch_plugin);
BENCHMARK(BM_dispatch_baseline);

// Prints as usual and keeps each benchmark's time for the ratios.
class ratio_reporter : public run_times_reporter {
public:
    void print_ratio(const char* label, const char* plugin, const char* baseline) const
    {
        const double p = time_of(plugin), b = time_of(baseline);
        if (p <= 0.0 || b <= 0.0) return;
        // One row of the bench table: figure | plug-in | baseline | ratio.
        printf("row: %s, per entry | %.2f ns | %.2f ns | %.2f\n", label, p / ENTRIES, b / ENTRIES,
               p / b);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("poll", "BM_poll_plugin", "BM_poll_baseline");
    reporter.print_ratio("dispatch", "BM_dispatch_plugin", "BM_dispatch_baseline");
    for (int entries : one_event_sizes) {
        const double p = spread_of(one_event_ns[entries]).median;
        const double b = spread_of(direct_ns[entries]).median;
        if (b > 0.0)
            printf("row: one key event, 1 of %d entries matching | %.1f ns | %.1f ns | %.2f\n",
                   entries, p, b, p / b);
    }
    benchmark::Shutdown();
    return 0;
}
