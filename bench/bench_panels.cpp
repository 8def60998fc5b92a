// Panels as a cockpit sees them, over pseudo-terminals with the plug-in's own
// entry points: how long a changed dataref takes to show on the panel's
// display (flight loops at 60 Hz), how long a panel that appears at its
// port's path waits for its first frame, and how long a disable takes with
// eight panels idle, with eight panels that stopped reading and with eight
// ports that are not there. The figures
// are printed at the end as rows of the bench table.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "memsim.h"
#include "pty.h"
#include "simside.h"
#include "spread.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr auto FRAME_TIME = std::chrono::microseconds(16667);  // 60 Hz
constexpr int PANELS = 8;

spread change_ms, appear_ms, disable_idle_ms, disable_stalled_ms, disable_retrying_ms;

double ms_between(clock_type::time_point a, clock_type::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// A folder laid out like the simulator's, worked in for the whole run.
const std::string& scratch_folder(void)
{
    static scoped_workdir folder;  // removed at exit
    return folder.path();
}

void write_config(const std::string& text)
{
    write_file("Resources/plugins/vorkel.ini", text);
}

// The panel's side of a pseudo-terminal.
struct pty {
    int master = -1;
    std::string slave;
    bool open()
    {
        master = pty_open(&slave, O_NONBLOCK);
        return master >= 0;
    }
    void close_master()
    {
        if (master >= 0) close(master);
        master = -1;
    }
    // What has come, waiting up to `ms` for the first byte.
    std::string read_some(int ms)
    {
        std::string got;
        struct pollfd p = {master, POLLIN, 0};
        while (poll(&p, 1, ms) == 1 && (p.revents & POLLIN)) {
            char buf[4096];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
            ms = 0;
        }
        return got;
    }
};

void start_plugin(void)
{
    char name[256], signature[256], description[256];
    XPluginStart(name, signature, description);
}

void add_simulator(void)
{
    memsim::reset();
    memsim::set_recording(false);
    memsim::add_command("sim/instruments/panel_bright_up");
    memsim::add_command("sim/instruments/panel_bright_down");
    memsim::add_int("bench/value", 0);
}

// Flies at 60 Hz for `ms`.
void fly_for(int ms)
{
    const auto end = clock_type::now() + std::chrono::milliseconds(ms);
    auto next = clock_type::now();
    while (clock_type::now() < end) {
        memsim::run_flight_loop(1.0f / 60);
        next += FRAME_TIME;
        std::this_thread::sleep_until(next);
    }
}

// A changed dataref, at a random moment between two flight loops, until the
// panel's display shows it. Changes come 150 ms apart, beyond the spacing of
// change frames.
void BM_ChangeToDisplay(benchmark::State& state)
{
    scratch_folder();
    add_simulator();
    pty panel;
    if (!panel.open()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    write_config(
        "[serial]\nport_0 = " + panel.slave +
        "\n[IND1]\nmode = datarefPoll\ndataref = bench/value\ndevadr = 15\npos = 0\nlen = 6\n");
    start_plugin();
    XPluginEnable();

    constexpr int SAMPLES = 100;
    std::vector<clock_type::time_point> changed(SAMPLES + 1), shown(SAMPLES + 1);
    std::vector<bool> seen(SAMPLES + 1, false);
    std::mutex guard;
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        std::string pending;
        while (reading) {
            pending += panel.read_some(5);
            for (size_t at;
                 (at = pending.find("{7SG")) != std::string::npos && pending.size() >= at + 133;) {
                const int value = atoi(pending.substr(at + 4, 6).c_str());
                pending.erase(0, at + 133);
                std::lock_guard<std::mutex> lock(guard);
                if (value > 0 && value <= SAMPLES && !seen[static_cast<size_t>(value)]) {
                    seen[static_cast<size_t>(value)] = true;
                    shown[static_cast<size_t>(value)] = clock_type::now();
                }
            }
            if (pending.size() > 4096) pending.erase(0, pending.size() - 4096);
        }
    });

    std::mt19937 random(7);
    std::uniform_int_distribution<int> offset_us(0, 16000);
    fly_for(800);  // the worker is open and has sent its first frame
    for (auto _ : state) {
        auto next = clock_type::now();
        for (int value = 1; value <= SAMPLES; ++value) {
            std::this_thread::sleep_for(std::chrono::microseconds(offset_us(random)));
            {
                std::lock_guard<std::mutex> lock(guard);
                changed[static_cast<size_t>(value)] = clock_type::now();
            }
            memsim::set_int("bench/value", value);
            next = clock_type::now();
            for (int frame = 0; frame < 9; ++frame) {
                memsim::run_flight_loop(1.0f / 60);
                next += FRAME_TIME;
                std::this_thread::sleep_until(next);
            }
        }
    }
    fly_for(300);
    reading = false;
    reader.join();
    XPluginDisable();
    XPluginStop();
    panel.close_master();

    std::vector<double> ms;
    for (int v = 1; v <= SAMPLES; ++v)
        if (seen[static_cast<size_t>(v)])
            ms.push_back(
                ms_between(changed[static_cast<size_t>(v)], shown[static_cast<size_t>(v)]));
    change_ms = spread_of(ms);
    state.counters["shown"] = static_cast<double>(ms.size());
}
BENCHMARK(BM_ChangeToDisplay)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

// A new pseudo-terminal linked at the port's path, until its first whole
// frame. Between tries the panel is unplugged and its link removed.
void BM_NewPanelToFirstFrame(benchmark::State& state)
{
    const std::string link = scratch_folder() + "/by-id-panel";
    unlink(link.c_str());
    add_simulator();
    write_config("[serial]\nport_0 = " + link + "\n");
    start_plugin();
    XPluginEnable();
    fly_for(100);

    std::vector<double> ms;
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i) {
            pty panel;
            if (!panel.open()) break;
            // The worker is somewhere in its wait between tries.
            fly_for(100 + 97 * i % 900);
            const auto start = clock_type::now();
            if (symlink(panel.slave.c_str(), link.c_str()) != 0) break;
            std::string got;
            const auto give_up = start + std::chrono::seconds(5);
            while (got.find('}') == std::string::npos && clock_type::now() < give_up)
                got += panel.read_some(2);
            if (got.find('}') != std::string::npos)
                ms.push_back(ms_between(start, clock_type::now()));
            unlink(link.c_str());
            panel.close_master();
            fly_for(200);  // the worker notices the loss
        }
    }
    XPluginDisable();
    XPluginStop();
    appear_ms = spread_of(ms);
}
BENCHMARK(BM_NewPanelToFirstFrame)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

// Disable with eight open panels, ten times: idle, or each with a frame
// stuck in a line the panel no longer reads.
void disable_eight(bool stalled, spread* out)
{
    scratch_folder();
    add_simulator();
    pty panels[PANELS];
    std::string config = "[serial]\n";
    for (int p = 0; p < PANELS; ++p) {
        if (!panels[p].open()) return;
        config += "port_" + std::to_string(p) + " = " + panels[p].slave + "\n";
    }
    write_config(config);
    start_plugin();
    std::vector<double> ms;
    for (int rep = 0; rep < 10; ++rep) {
        XPluginEnable();
        // Every worker has its port once its panel has had a frame.
        for (pty& p : panels) {
            const auto give_up = clock_type::now() + std::chrono::seconds(5);
            while (p.read_some(20).empty() && clock_type::now() < give_up) {
            }
        }
        if (stalled) {
            // Requests until every line is full: each worker is writing a
            // frame its panel will not take.
            for (int i = 0; i < 400; ++i)
                for (pty& p : panels)
                    if (write(p.master, "!", 1) != 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        const auto start = clock_type::now();
        XPluginDisable();
        ms.push_back(ms_between(start, clock_type::now()));
        for (pty& p : panels) p.read_some(0);  // what the stalled lines held
    }
    XPluginStop();
    for (pty& p : panels) p.close_master();
    *out = spread_of(ms);
}

void BM_DisableEightIdle(benchmark::State& state)
{
    for (auto _ : state) disable_eight(false, &disable_idle_ms);
}
BENCHMARK(BM_DisableEightIdle)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

void BM_DisableEightStalled(benchmark::State& state)
{
    for (auto _ : state) disable_eight(true, &disable_stalled_ms);
}
BENCHMARK(BM_DisableEightStalled)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

// Disable with eight ports that do not exist: every worker waits to try again.
void BM_DisableEightRetrying(benchmark::State& state)
{
    scratch_folder();
    add_simulator();
    std::string config = "[serial]\n";
    for (int p = 0; p < PANELS; ++p)
        config += "port_" + std::to_string(p) + " = ttyVORKEL_ABSENT" + std::to_string(p) + "\n";
    write_config(config);
    start_plugin();
    std::vector<double> ms;
    for (auto _ : state) {
        for (int rep = 0; rep < 10; ++rep) {
            XPluginEnable();
            fly_for(150 + 61 * rep % 700);  // somewhere in the wait
            const auto start = clock_type::now();
            XPluginDisable();
            ms.push_back(ms_between(start, clock_type::now()));
        }
    }
    XPluginStop();
    disable_retrying_ms = spread_of(ms);
}
BENCHMARK(BM_DisableEightRetrying)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Rows of the bench table: figure | value | baseline | ratio.
    printf("row: dataref change to display frame, median | %.1f ms | |\n", change_ms.median);
    printf("row: dataref change to display frame, p99 | %.1f ms | |\n", change_ms.p99);
    printf("row: new panel at its path to first frame, median | %.0f ms | |\n", appear_ms.median);
    printf("row: new panel at its path to first frame, longest | %.0f ms | |\n", appear_ms.longest);
    printf("row: disable, 8 idle panels, median | %.1f ms | |\n", disable_idle_ms.median);
    printf("row: disable, 8 idle panels, longest of 10 | %.1f ms | |\n", disable_idle_ms.longest);
    printf("row: disable, 8 stalled panels, median | %.1f ms | |\n", disable_stalled_ms.median);
    printf("row: disable, 8 stalled panels, longest of 10 | %.1f ms | |\n",
           disable_stalled_ms.longest);
    printf("row: disable, 8 ports waiting to retry, median | %.1f ms | |\n",
           disable_retrying_ms.median);
    printf("row: disable, 8 ports waiting to retry, longest of 10 | %.1f ms | |\n",
           disable_retrying_ms.longest);
    return 0;
}
