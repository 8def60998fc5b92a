// Cost of composing the panels' frames over a full binding table, and how long
// the main thread waits for the table guard while eight workers compose
// frames without pause. The guard wait should stay in microseconds.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "config.h"
#include "devside.h"
#include "spread.h"

namespace {

// The figures of the latest run, printed as rows of the bench table at the end.
double display_frame_us = 0, lamp_frame_us = 0;
spread guard_us[SERIAL_PORTS + 1];

// 2048 polled entries on port 0: displays (len 4) or lamps (len 0).
void fill_table(int32_t len)
{
    memset(static_cast<void*>(key_config), 0, sizeof key_config);
    for (int i = 0; i < KEY_CONFIG_SIZE; ++i) {
        key_item* e = &key_config[i];
        e->mode = MODE_DATAREF_POLL;
        e->code = i;
        e->port = 0;
        e->len = len;
        e->devadr = i % 16;
        e->pos = len != 0 ? i % 5 : i % 64;
        e->opt = i % 2;
        output_data[i].store(i * 37 - 20000);
    }
}

// The worker's port is closed, so each write is dropped at once and only the
// composing is measured.
serial_worker* idle_worker(int slot)
{
    serial_worker* sw = &sws[slot];
    sw->serial_handle = HANDLE_NONE;
    sw->port = 0;
    sw->opened.store(1);
    return sw;
}

// A worker spaces frames composed back to back to let others at the table, so
// each frame is timed alone, after a pause longer than that spacing.
// Returns the frame's time in microseconds.
double timed(benchmark::State& state, void (*update)(serial_worker*), serial_worker* sw)
{
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto start = std::chrono::steady_clock::now();
    update(sw);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    return seconds * 1e6;
}

void BM_DisplayFrame2048(benchmark::State& state)
{
    fill_table(4);
    serial_worker* sw = idle_worker(0);
    double total_us = 0;
    for (auto _ : state) total_us += timed(state, display_update, sw);
    state.SetItemsProcessed(state.iterations() * KEY_CONFIG_SIZE);
    display_frame_us = total_us / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DisplayFrame2048)->UseManualTime()->Iterations(5000);

void BM_LampFrame2048(benchmark::State& state)
{
    fill_table(0);
    serial_worker* sw = idle_worker(0);
    double total_us = 0;
    for (auto _ : state) total_us += timed(state, lamps_update, sw);
    state.SetItemsProcessed(state.iterations() * KEY_CONFIG_SIZE);
    lamp_frame_us = total_us / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LampFrame2048)->UseManualTime()->Iterations(5000);

// Workers (one, then eight) compose display and lamp frames in a loop over a
// table of 1024 displays and 1024 lamps, writing each to a port that takes it
// at once; the main thread takes the guard as a load or the log would and
// records every wait.
void BM_GuardWait(benchmark::State& state)
{
    fill_table(4);
    for (int i = 1; i < KEY_CONFIG_SIZE; i += 2) key_config[i].len = 0;
    const int count = static_cast<int>(state.range(0));
    std::atomic<bool> run{true};
    std::vector<std::thread> workers;
    for (int w = 0; w < count; ++w) {
        serial_worker* sw = idle_worker(w);
        sw->serial_handle = port_open("/dev/null");
        workers.emplace_back([sw, &run] {
            while (run.load(std::memory_order_relaxed)) lamps_and_displays_update(sw);
        });
    }

    using clock_type = std::chrono::steady_clock;
    std::vector<double> waits;
    waits.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = clock_type::now();
        table_guard.lock();
        const auto got = clock_type::now();
        table_guard.unlock();
        waits.push_back(std::chrono::duration<double, std::micro>(got - start).count());
        std::this_thread::sleep_for(
            std::chrono::microseconds(50));  // the main thread has other work
    }
    run.store(false);
    for (std::thread& t : workers) t.join();
    for (int w = 0; w < count; ++w) port_close(sws[w].serial_handle);

    const spread w = guard_us[count] = spread_of(waits);
    state.counters["wait_median_us"] = w.median;
    state.counters["wait_p99_us"] = w.p99;
    state.counters["wait_max_us"] = w.longest;
    printf(
        "guard wait with %d workers composing: median %.2f us, p99 %.2f us, longest %.2f us (%zu "
        "takes)\n",
        count, w.median, w.p99, w.longest, waits.size());
}
BENCHMARK(BM_GuardWait)->Arg(1)->Arg(SERIAL_PORTS)->Iterations(2000)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Rows of the bench table: figure | value | baseline | ratio.
    printf("row: display frame over 2048 entries | %.1f us | |\n", display_frame_us);
    printf("row: lamp frame over 2048 entries | %.1f us | |\n", lamp_frame_us);
    const int counts[] = {1, SERIAL_PORTS};
    for (int count : counts) {
        printf("row: guard wait, %d composing, median | %.2f us | |\n", count,
               guard_us[count].median);
        printf("row: guard wait, %d composing, p99 | %.2f us | |\n", count, guard_us[count].p99);
        printf("row: guard wait, %d composing, longest | %.2f us | |\n", count,
               guard_us[count].longest);
    }
    return 0;
}
