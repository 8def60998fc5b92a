// What a key event costs the simulator's frame when the key's names do not
// resolve, with the log on and off, beside a frame without a key event; what
// the key log's lines cost a frame of many key events; and how many frames a
// burst of encoder steps takes from the wire to the simulator. The figures are printed at the end as rows of the bench table.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "core.h"
#include "devside.h"
#include "files.h"
#include "logger.h"
#include "memsim.h"
#include "plugin.h"
#include "polling.h"
#include "pty.h"
#include "serial.h"
#include "spread.h"
#include "tables.h"

namespace {

constexpr int32_t KEY = 0x112;                             // port 1, key 0x12
constexpr int KEY_ENTRIES = 11;                            // of the 2048, the ones on KEY
constexpr key_event step_event = {1, 0x12, KIND_STEP_UP, 0};  // a step of KEY

using clock_type = std::chrono::steady_clock;

// The figures of the latest run.
spread key_log_on, key_log_off, idle_log_on, burst_frames;
double burst_steps_least = 0;
int burst_runs = 0;

// A folder laid out like the simulator's, worked in for the whole run, so the
// log lands in a throw-away place.
void enter_scratch_folder(void)
{
    static scoped_workdir folder;  // removed at exit
}

// 2048 command entries whose names the simulator does not know, 11 of them on
// KEY, the rest spread over other keys.
void set_up_unresolved(bool log_on)
{
    enter_scratch_folder();
    memsim::reset();
    memsim::set_recording(false);
    reset_tables();
    log_use_setting(log_on ? "on" : "");
    for (int i = 0; i < KEY_CONFIG_SIZE; ++i) {
        key_item* e = &plugin_core().cfg.table.entries[i];
        e->mode = MODE_COMMAND;
        e->code = i % (KEY_CONFIG_SIZE / KEY_ENTRIES) == 0 ? KEY : 0x200 + i % 200;
        snprintf(e->name, sizeof e->name, "bench/missing/%d", i);
    }
    plugin_core().cfg.table.end = KEY_CONFIG_SIZE;
    core_table_loaded(&plugin_core());
    log_remove();
    ring_create(&plugin_core().ring);
    ring_on(&plugin_core().ring);
}

// Times frames one by one; with `key_event`, a step of KEY waits in the ring
// before each.
void time_frames(benchmark::State& state, bool log_on, bool key_event, spread* out)
{
    set_up_unresolved(log_on);
    std::vector<double> us;
    for (auto _ : state) {
        if (key_event) ring_put(&plugin_core().ring, step_event);
        const auto start = clock_type::now();
        main_callback(0.0f, 0.0f, 0, &plugin_core());
        const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        state.SetIterationTime(seconds);
        us.push_back(seconds * 1e6);
    }
    ring_off(&plugin_core().ring);
    *out = spread_of(us);
    state.counters["median_us"] = out->median;
    state.counters["p99_us"] = out->p99;
}

void BM_KeyFrameUnresolvedLogOn(benchmark::State& state)
{
    time_frames(state, true, true, &key_log_on);
}
BENCHMARK(BM_KeyFrameUnresolvedLogOn)->UseManualTime()->Iterations(200);

void BM_KeyFrameUnresolvedLogOff(benchmark::State& state)
{
    time_frames(state, false, true, &key_log_off);
}
BENCHMARK(BM_KeyFrameUnresolvedLogOff)->UseManualTime()->Iterations(200);

void BM_IdleFrameLogOn(benchmark::State& state)
{
    time_frames(state, true, false, &idle_log_on);
}
BENCHMARK(BM_IdleFrameLogOn)->UseManualTime()->Iterations(2000);

// A frame that takes KEY_LOG_EVENTS key events of a key whose one entry is a
// polled one (which does nothing for a key), with the log on and the key log
// on or off: what the key log's lines cost the frame. 32 events are about
// what eight panels sending 200 key events a second each bring one frame.
constexpr int KEY_LOG_EVENTS = 32;
spread key_log_frame[2];

void BM_KeyLogFrame(benchmark::State& state)
{
    const bool keyinfo = state.range(0) != 0;
    enter_scratch_folder();
    memsim::reset();
    memsim::set_recording(false);
    reset_tables();
    log_use_setting("on");
    snprintf(plugin_core().cfg.config.keyinfo, sizeof plugin_core().cfg.config.keyinfo, "%s",
             keyinfo ? "on" : "");
    key_item* e = &plugin_core().cfg.table.entries[0];
    e->mode = MODE_DATAREF_POLL;
    e->code = KEY;
    plugin_core().cfg.table.end = 1;
    core_table_loaded(&plugin_core());
    log_remove();
    ring_create(&plugin_core().ring);
    ring_on(&plugin_core().ring);
    std::vector<double> us;
    for (auto _ : state) {
        for (int i = 0; i < KEY_LOG_EVENTS; ++i) ring_put(&plugin_core().ring, step_event);
        plugin_core().cntr = 0;  // no poll in this frame
        const auto start = clock_type::now();
        main_callback(0.0f, 0.0f, 0, &plugin_core());
        const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        state.SetIterationTime(seconds);
        us.push_back(seconds * 1e6);
    }
    ring_off(&plugin_core().ring);
    key_log_frame[keyinfo] = spread_of(us);
}
BENCHMARK(BM_KeyLogFrame)->Arg(1)->Arg(0)->UseManualTime()->Iterations(2000);

// Reads whatever the worker has sent the panel, so its writes never wait.
void drain(int master)
{
    char buf[512];
    struct pollfd p = {master, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0 && read(master, buf, sizeof buf) > 0) {
    }
}

// A real worker on a pseudo-terminal; 64 steps of one encoder in one write,
// then frames at 60 per second until all 64 have stepped the dataref or two
// seconds have passed. Counts the frames from the write to the last step.
void BM_BurstOf64Steps(benchmark::State& state)
{
    enter_scratch_folder();
    memsim::reset();
    memsim::set_recording(false);
    reset_tables();
    key_item* e = &plugin_core().cfg.table.entries[0];
    e->mode = MODE_LOOP;
    e->code = 0x010;  // frames {110}: a step of key 0x10 on port 0
    e->min_i = 0;
    e->max_i = INT_MAX;
    e->increment_i = 1;
    strcpy(e->name, "bench/steps");
    memsim::add_int(e->name, 0);
    plugin_core().cfg.table.end = 1;
    core_table_loaded(&plugin_core());
    reload_datarefs(plugin_core().sim, &plugin_core().cfg.table, &plugin_core().fixed);

    std::string device;
    const int master = pty_open(&device);
    if (master < 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    snprintf(plugin_core().cfg.port_names[0], PORT_NAME_SIZE, "%s", device.c_str());
    ring_create(&plugin_core().ring);
    start_workers(&plugin_core().workers, plugin_core().cfg.port_names,
                  plugin_core().cfg.port_lines);
    ring_on(&plugin_core().ring);
    // The worker's first frame to the panel shows that the port is open.
    struct pollfd p = {master, POLLIN, 0};
    poll(&p, 1, 5000);

    std::string burst;
    for (int i = 0; i < 64; ++i) burst += "{110}";
    const auto frame_time = std::chrono::microseconds(16667);
    std::vector<double> frames;
    double least_steps = 64;
    for (auto _ : state) {
        drain(master);
        const int before = memsim::get_int("bench/steps");
        if (write(master, burst.data(), burst.size()) != static_cast<ssize_t>(burst.size())) {
            state.SkipWithError("short write");
            break;
        }
        int frame = 0, stepped = 0;
        for (; frame < 120 && stepped < 64; ++frame) {
            const auto next = clock_type::now() + frame_time;
            main_callback(0.0f, 0.0f, 0, &plugin_core());
            stepped = memsim::get_int("bench/steps") - before;
            drain(master);
            std::this_thread::sleep_until(next);
        }
        frames.push_back(frame);
        least_steps = std::min(least_steps, static_cast<double>(stepped));
        // What the ring still holds of a burst that did not arrive whole.
        for (int i = 0; i < 10; ++i) main_callback(0.0f, 0.0f, 0, &plugin_core());
    }
    serial_stop(&plugin_core().workers, plugin_core().cfg.port_names);
    ring_off(&plugin_core().ring);
    close(master);

    burst_frames = spread_of(frames);
    burst_steps_least = least_steps;
    burst_runs = static_cast<int>(frames.size());
    state.counters["frames_median"] = burst_frames.median;
    state.counters["steps_least"] = least_steps;
}
BENCHMARK(BM_BurstOf64Steps)->Iterations(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    log_start();  // as the plug-in runs from its start on
    benchmark::RunSpecifiedBenchmarks();
    log_stop();
    benchmark::Shutdown();
    // Rows of the bench table: figure | value | baseline | ratio.
    printf("row: key frame, 2048 unresolved, log on, median | %.1f us | |\n", key_log_on.median);
    printf("row: key frame, 2048 unresolved, log on, p99 | %.1f us | |\n", key_log_on.p99);
    printf("row: key frame, 2048 unresolved, log off, median | %.1f us | |\n", key_log_off.median);
    printf("row: key frame, 2048 unresolved, log off, p99 | %.1f us | |\n", key_log_off.p99);
    printf("row: frame without key event, log on, median | %.1f us | |\n", idle_log_on.median);
    printf("row: frame without key event, log on, p99 | %.1f us | |\n", idle_log_on.p99);
    printf("row: frame of %d key events, key log on, median | %.1f us | %.1f us | %.2f\n",
           KEY_LOG_EVENTS, key_log_frame[1].median, key_log_frame[0].median,
           key_log_frame[0].median > 0 ? key_log_frame[1].median / key_log_frame[0].median : 0.0);
    printf("row: frame of %d key events, key log on, p99 | %.1f us | %.1f us | |\n", KEY_LOG_EVENTS,
           key_log_frame[1].p99, key_log_frame[0].p99);
    printf("row: burst of 64 steps, frames to the last, median | %.0f frames | |\n",
           burst_frames.median);
    printf("row: burst of 64 steps, frames to the last, longest | %.0f frames | |\n",
           burst_frames.longest);
    printf("row: burst of 64 steps, fewest that arrived | %.0f of 64 | |\n", burst_steps_least);
    return 0;
}
