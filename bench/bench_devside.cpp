// Cost of rendering the panels' payloads on the main thread over a full
// binding table: all of them at a load, and after a poll that changed every
// value.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "outputs.h"
#include "run_times.h"

namespace {

binding_table table;
int32_t slots[OUTPUT_DATA_SIZE];
output_plan plan;
poll_changes changes;

// 2048 polled entries over the eight ports, displays (len 4) and lamps.
void fill_table()
{
    memset(static_cast<void*>(&table), 0, sizeof table);
    for (int i = 0; i < KEY_CONFIG_SIZE; ++i) {
        key_item* e = &table.entries[i];
        e->mode = MODE_DATAREF_POLL;
        e->code = i;
        e->port = i % SERIAL_PORTS;
        e->len = i % 2 == 0 ? 4 : 0;
        e->devadr = i % 16;
        e->pos = e->len != 0 ? i % 5 : i % 64;
        e->opt = i % 3 == 0;
        slots[i] = i * 37 - 20000;
    }
    table.end = KEY_CONFIG_SIZE;
}

void BM_PlanAndRender2048(benchmark::State& state)
{
    fill_table();
    for (auto _ : state) {
        outputs_plan(&plan, &table, slots);
        benchmark::DoNotOptimize(plan.payloads[0].display[0]);
    }
}
BENCHMARK(BM_PlanAndRender2048);

void BM_RenderEveryValueChanged2048(benchmark::State& state)
{
    fill_table();
    outputs_plan(&plan, &table, slots);
    int32_t changed[SERIAL_PORTS];
    int32_t round = 0;
    for (auto _ : state) {
        ++round;
        for (int i = 0; i < KEY_CONFIG_SIZE; ++i) {
            slots[i] = i * 37 + round;
            poll_change_slot(&changes, i);
        }
        outputs_update(&plan, &table, slots, &changes, changed);
        benchmark::DoNotOptimize(changed[0]);
    }
}
BENCHMARK(BM_RenderEveryValueChanged2048);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    run_times_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double plan_us = reporter.time_of("BM_PlanAndRender2048") / 1000.0;  // from ns
    const double update_us = reporter.time_of("BM_RenderEveryValueChanged2048") / 1000.0;
    // Rows of the bench table: figure | value | baseline | ratio.
    printf("row: render every payload of 2048 entries (a load) | %.1f us | |\n", plan_us);
    printf("row: render after a poll changing all 2048 values | %.1f us | |\n", update_us);
    return 0;
}
