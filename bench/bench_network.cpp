// Panels on the network against the same panel on a local pseudo-terminal:
// how long a key takes to become its command, and a changed dataref to show
// on the panel's display, when ser2net serves the panel over the loopback
// in RFC 2217 and in raw TCP. The main thread runs its flight loops back to
// back here, so the figures are the link's and the worker's, not a frame's
// wait. The figures are printed at the end as rows of the bench table.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "memsim.h"
#include "net_server.h"
#include "plugin.h"
#include "pty.h"
#include "spread.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int SAMPLES = 100;

enum link_kind { LOCAL, RFC2217, RAW, LINK_KINDS };
const char* const link_names[LINK_KINDS] = {"a pseudo-terminal", "RFC 2217 (ser2net, loopback)",
                                            "raw TCP (ser2net, loopback)"};
spread key_ms[LINK_KINDS], display_ms[LINK_KINDS];
bool measured[LINK_KINDS];

double ms_between(clock_type::time_point a, clock_type::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

const std::string& scratch_folder(void)
{
    static scoped_workdir folder;  // removed at exit
    return folder.path();
}

// Runs flight loops back to back until `done` holds or `ms` pass.
template <typename F>
bool fly_until(F done, int ms)
{
    const auto end = clock_type::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (clock_type::now() > end) return false;
        memsim::run_flight_loop(1.0f / 60);
    }
    return true;
}

void fly_for(int ms)
{
    fly_until([] { return false; }, ms);
}

// One panel on `kind` of link: keys sent at random moments until their
// command begins, then values changed until the display shows them.
void measure(link_kind kind, benchmark::State& state)
{
    scratch_folder();
    memsim::reset();
    memsim::set_recording(false);
    memsim::add_command("sim/instruments/panel_bright_up");
    memsim::add_command("sim/instruments/panel_bright_down");
    memsim::add_command("bench/key");
    memsim::add_int("bench/value", 0);
    std::string slave;
    const int master = pty_open(&slave, O_NONBLOCK);
    if (master < 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    std::unique_ptr<ser2net_server> server;
    std::string name = slave;
    if (kind != LOCAL) {
        if (!ser2net_server::available()) {
            close(master);
            state.SkipWithError("ser2net is not installed");
            return;
        }
        server = std::make_unique<ser2net_server>(
            std::vector<ser2net_server::line>{{slave, kind == RFC2217}}, scratch_folder());
        if (!server->start()) {
            close(master);
            state.SkipWithError(server->why().c_str());
            return;
        }
        name = server->url(0);
    }
    write_file("Resources/plugins/vorkel.ini",
               "[serial]\nport_0 = " + name +
                   "\n[Key1]\nmode = command\ncommand = bench/key\n"
                   "[IND1]\nmode = datarefPoll\ndataref = bench/value\ndevadr = 15\npos = 0\n"
                   "len = 6\n");
    char plugin_name[256], signature[256], description[256];
    XPluginStart(plugin_name, signature, description);
    XPluginEnable();

    // The panel's reader: when each value first shows on the display.
    std::vector<clock_type::time_point> shown(SAMPLES + 1);
    std::vector<bool> seen(SAMPLES + 1, false);
    std::atomic<bool> first_frame{false};
    std::mutex guard;
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        std::string pending;
        while (reading) {
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 5) == 1 && (p.revents & POLLIN)) {
                char buf[4096];
                const ssize_t n = read(master, buf, sizeof buf);
                if (n > 0) pending.append(buf, static_cast<size_t>(n));
            }
            for (size_t at;
                 (at = pending.find("{7SG")) != std::string::npos && pending.size() >= at + 133;) {
                first_frame = true;
                const int value = atoi(pending.substr(at + 4, 6).c_str());
                pending.erase(0, at + 133);
                std::lock_guard<std::mutex> lock(guard);
                if (value > 0 && value <= SAMPLES && !seen[static_cast<size_t>(value)]) {
                    seen[static_cast<size_t>(value)] = true;
                    shown[static_cast<size_t>(value)] = clock_type::now();
                }
            }
            if (pending.size() > 8192) pending.erase(0, pending.size() - 8192);
        }
    });

    std::vector<double> keys, values;
    std::mt19937 random(35);
    std::uniform_int_distribution<int> offset_us(0, 20000);
    // The worker has connected and sent its first frame.
    fly_until([&] { return first_frame.load(); }, 20000);
    for (auto _ : state) {
        for (int i = 1; i <= SAMPLES; ++i) {
            fly_for(offset_us(random) / 1000 + 20);
            const long before = memsim::command_begin_count("bench/key");
            const auto sent = clock_type::now();
            write_all(master, "{801}");
            if (fly_until([&] { return memsim::command_begin_count("bench/key") > before; }, 5000))
                keys.push_back(ms_between(sent, clock_type::now()));
            write_all(master, "{401}");
        }
        for (int value = 1; value <= SAMPLES; ++value) {
            fly_for(offset_us(random) / 1000 + 60);  // beyond the spacing of change frames
            const auto changed = clock_type::now();
            memsim::set_int("bench/value", value);
            fly_until(
                [&] {
                    std::lock_guard<std::mutex> lock(guard);
                    return seen[static_cast<size_t>(value)];
                },
                5000);
            std::lock_guard<std::mutex> lock(guard);
            if (seen[static_cast<size_t>(value)])
                values.push_back(ms_between(changed, shown[static_cast<size_t>(value)]));
        }
    }
    reading = false;
    reader.join();
    XPluginDisable();
    XPluginStop();
    server.reset();
    close(master);
    key_ms[kind] = spread_of(keys);
    display_ms[kind] = spread_of(values);
    measured[kind] = !keys.empty() && !values.empty();
    state.counters["keys"] = static_cast<double>(keys.size());
    state.counters["values"] = static_cast<double>(values.size());
}

void BM_LocalPanel(benchmark::State& state)
{
    measure(LOCAL, state);
}
void BM_Rfc2217Panel(benchmark::State& state)
{
    measure(RFC2217, state);
}
void BM_RawTcpPanel(benchmark::State& state)
{
    measure(RAW, state);
}
BENCHMARK(BM_LocalPanel)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rfc2217Panel)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawTcpPanel)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

// The rows: each link's medians; a network link's beside the local panel's,
// and how much more it takes.
void print_row(const char* what, int k, const spread* figures)
{
    char baseline[32] = "", extra[32] = "";
    if (k != LOCAL) {
        snprintf(baseline, sizeof baseline, "%.2f ms", figures[LOCAL].median);
        snprintf(extra, sizeof extra, "%+.2f ms", figures[k].median - figures[LOCAL].median);
    }
    printf("row: %s over %s, median | %.2f ms | %s | %s\n", what, link_names[k],
           figures[k].median, baseline, extra);
}

void print_rows(void)
{
    for (int k = 0; k < LINK_KINDS; ++k) {
        if (!measured[k] || (k != LOCAL && !measured[LOCAL])) continue;
        print_row("key to command", k, key_ms);
        print_row("value to display", k, display_ms);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_rows();
    return 0;
}
