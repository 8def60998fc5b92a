// Panels as a cockpit sees them, over pseudo-terminals with the plug-in's own
// entry points: how long a changed dataref takes to show on the panel's
// display (flight loops at 60 Hz), how long a panel that appears at its
// port's path waits for its first frame, and how long a disable takes with
// eight panels idle, with eight panels that stopped reading and with eight
// ports that are not there. A busy cockpit (2048 polled values changing every
// frame, eight panels sending keys) gives the main thread's frame times and
// the frames each panel gets of either kind, and, flown for a minute with
// the log and the key log on, how many of its frames pass a millisecond; eight idle workers are set
// against eight bare threads that each wait out 100 ms reads on an idle line.
// The figures are printed at the end as rows of the bench table.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core.h"
#include "files.h"
#include "frames.h"
#include "logger.h"
#include "memsim.h"
#include "plugin.h"
#include "polling.h"
#include "pty.h"
#include "spread.h"
#include "wire.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr auto FRAME_TIME = std::chrono::microseconds(16667);  // 60 Hz
constexpr int PANELS = 8;

spread change_ms, appear_ms, disable_idle_ms, disable_stalled_ms, disable_retrying_ms;
spread busy_frame_us, busy_display_fps, busy_lamp_fps;
// The busy cockpit's frames with the key log on: their spread, how many, and
// how many passed 1 ms.
spread keyinfo_frame_us;
size_t keyinfo_frames = 0, keyinfo_frames_over_1ms = 0;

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

// --- a busy cockpit -----------------------------------------------------------

constexpr int POLLED = 2048;
constexpr auto KEY_SPACING = std::chrono::milliseconds(5);  // 200 key events a second

// Counts the whole frames of either kind in a panel's stream, whatever
// pieces it comes in, and keeps the latest of each.
struct frame_counter {
    std::string pending;  // from the latest "{" on, while its frame is not whole
    std::atomic<long> displays{0}, lamps{0};
    std::string last_display, last_lamps;  // the reader's own until it has ended
    void feed(const char* bytes, size_t n)
    {
        pending.append(bytes, n);
        for (size_t at; (at = pending.find('{')) != std::string::npos;) {
            if (pending.size() - at < 4) return;
            const size_t size = frame_size(pending.substr(at, 4));
            if (size == 0) {
                pending.erase(0, at + 1);
                continue;
            }
            if (pending.size() - at < size) return;
            if (size == DISPLAY_FRAME_SIZE) {
                last_display = pending.substr(at, size);
                displays.fetch_add(1, std::memory_order_relaxed);
            } else {
                last_lamps = pending.substr(at, size);
                lamps.fetch_add(1, std::memory_order_relaxed);
            }
            pending.erase(0, at + size);
        }
        pending.clear();
    }
    // Whether the latest frames show something in every place.
    bool all_shown() const
    {
        const auto filled = [](const std::string& frame) {
            return !frame.empty() && frame.find(' ') == std::string::npos;
        };
        return filled(last_display) && filled(last_lamps);
    }
};

// Reads every panel's stream and counts its frames until `run` is cleared.
void read_panels(pty* panels, frame_counter* counts, const std::atomic<bool>* run)
{
    struct pollfd fds[PANELS];
    for (int p = 0; p < PANELS; ++p) fds[p] = {panels[p].master, POLLIN, 0};
    char buf[4096];
    while (run->load()) {
        if (poll(fds, PANELS, 20) <= 0) continue;
        for (int p = 0; p < PANELS; ++p) {
            if ((fds[p].revents & POLLIN) == 0) continue;
            ssize_t n;
            while ((n = read(panels[p].master, buf, sizeof buf)) > 0)
                counts[p].feed(buf, static_cast<size_t>(n));
        }
    }
}

// Every panel presses and releases keys 0x10 to 0x1F in turn, one key event
// per KEY_SPACING, until `run` is cleared.
void press_keys(pty* panels, const std::atomic<bool>* run)
{
    auto next = clock_type::now();
    for (unsigned n = 0; run->load(); ++n) {
        char frame[8];
        snprintf(frame, sizeof frame, "{%c%02X}", n % 2 == 0 ? '8' : '4', 0x10 + n / 2 % 16);
        for (int p = 0; p < PANELS; ++p)
            if (write(panels[p].master, frame, 5) != 5) {
                // A full line drops the event; the worker reads far faster.
            }
        next += KEY_SPACING;
        std::this_thread::sleep_until(next);
    }
}

// Per panel, entries 0-127 of its 256 are single digits filling the 16
// display modules and entries 128-255 lamps, two on each place.
bool busy_lamp(int entry)
{
    return entry % 256 >= 128;
}

// 2048 polled entries, 256 on each panel, in sections [Key0] to [Key255]
// under [device] port = P: entry P * 256 + N has that code and so that slot.
// (LED and IND sections number their slots by their lines, which would run
// past the 2048 slots.) The keys the panels send are bound to these entries
// only, which do nothing for a key. With `keyinfo`, the log and the key log are on.
std::string busy_config(pty* panels, bool keyinfo)
{
    std::ostringstream text;
    if (keyinfo) text << "[mode]\nlog = on\n[debug]\nkeyinfo = on\n";
    text << "[serial]\n";
    for (int p = 0; p < PANELS; ++p) text << "port_" << p << " = " << panels[p].slave << "\n";
    for (int p = 0; p < PANELS; ++p) {
        text << "[device]\nport = " << p << "\n";
        for (int n = 0; n < 256; ++n) {
            const int i = p * 256 + n;
            text << "[Key" << n << "]\nmode = datarefPoll\ndataref = bench/poll/" << i << "\n";
            if (busy_lamp(i))
                text << "pos = " << (n - 128) % 64 << "\n";
            else
                text << "devadr = " << n / 8 << "\npos = " << n % 8 << "\nlen = 1\n";
        }
    }
    return text.str();
}

// Flies at 60 Hz until every panel has had its first frame, for 5 seconds at most.
bool until_every_panel_served(const frame_counter* counts)
{
    const auto give_up = clock_type::now() + std::chrono::seconds(5);
    auto next = clock_type::now();
    for (;;) {
        bool all = true;
        for (int p = 0; p < PANELS; ++p)
            all = all && counts[p].displays.load() + counts[p].lamps.load() > 0;
        if (all) return true;
        if (clock_type::now() > give_up) return false;
        memsim::run_flight_loop(1.0f / 60);
        next += FRAME_TIME;
        std::this_thread::sleep_until(next);
    }
}

// Flies at 60 Hz for six seconds with the polled values changing (every
// digit every frame; every lamp every second frame, so that a poll every
// second frame sees each lamp change too) and every panel sending 200 key
// events a second. Times each flight loop on the main thread and counts each
// panel's frames of either kind. With the argument 1, the log and the key log
// are on (a line for each of the 1600 key events a second) and it flies for
// 60 seconds, counting the frames that pass 1 ms.
void BM_BusyCockpit(benchmark::State& state)
{
    const bool keyinfo = state.range(0) != 0;
    scratch_folder();
    add_simulator();
    XPLMDataRef refs[POLLED];
    for (int i = 0; i < POLLED; ++i) refs[i] = memsim::add_int("bench/poll/" + std::to_string(i));
    pty panels[PANELS];
    for (pty& p : panels)
        if (!p.open()) {
            state.SkipWithError("no pseudo-terminal");
            return;
        }
    write_config(busy_config(panels, keyinfo));
    start_plugin();
    XPluginEnable();

    frame_counter counts[PANELS];
    std::atomic<bool> reading{true}, keying{true};
    std::thread reader(read_panels, panels, counts, &reading);
    std::thread keys;
    std::vector<double> us;
    std::vector<double> display_fps, lamp_fps;
    int frame = 0;
    const auto set_values = [&] {
        ++frame;
        for (int i = 0; i < POLLED; ++i)
            XPLMSetDatai(refs[i], busy_lamp(i) ? (frame / 2 + i) % 2 : (frame + i) % 10);
    };
    for (auto _ : state) {
        if (!until_every_panel_served(counts)) {
            state.SkipWithError("a panel had no frame");
            break;
        }
        keys = std::thread(press_keys, panels, &keying);
        auto next = clock_type::now();
        const auto fly = [&](int ms, bool timed) {
            const auto end = clock_type::now() + std::chrono::milliseconds(ms);
            while (clock_type::now() < end) {
                set_values();
                const auto start = clock_type::now();
                memsim::run_flight_loop(1.0f / 60);
                if (timed)
                    us.push_back(
                        std::chrono::duration<double, std::micro>(clock_type::now() - start)
                            .count());
                next += FRAME_TIME;
                std::this_thread::sleep_until(next);
            }
        };
        fly(1000, false);  // the change frames and the keys settle into their pace
        long displays[PANELS], lamps[PANELS];
        for (int p = 0; p < PANELS; ++p) {
            displays[p] = counts[p].displays.load();
            lamps[p] = counts[p].lamps.load();
        }
        const auto start = clock_type::now();
        fly(keyinfo ? 60000 : 6000, true);
        const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        for (int p = 0; p < PANELS; ++p) {
            display_fps.push_back(static_cast<double>(counts[p].displays.load() - displays[p]) /
                                  seconds);
            lamp_fps.push_back(static_cast<double>(counts[p].lamps.load() - lamps[p]) / seconds);
        }
    }
    keying = false;
    if (keys.joinable()) keys.join();
    XPluginDisable();
    XPluginStop();
    reading = false;
    reader.join();
    for (pty& p : panels) p.close_master();
    for (const frame_counter& c : counts)
        if (!c.all_shown()) state.SkipWithError("a panel does not show all its entries");

    if (keyinfo) {
        if (read_file(LOG_FILE_PATH).find(" Key016 begin\n") == std::string::npos)
            state.SkipWithError("the key log has no line of a key event");
        keyinfo_frame_us = spread_of(us);
        keyinfo_frames = us.size();
        keyinfo_frames_over_1ms = 0;
        for (double t : us)
            if (t > 1000.0) ++keyinfo_frames_over_1ms;
        state.counters["frames_over_1ms"] = static_cast<double>(keyinfo_frames_over_1ms);
        return;
    }
    busy_frame_us = spread_of(us);
    busy_display_fps = spread_of(display_fps);
    busy_lamp_fps = spread_of(lamp_fps);
    state.counters["frame_median_us"] = busy_frame_us.median;
    state.counters["frame_longest_us"] = busy_frame_us.longest;
    state.counters["display_fps"] = busy_display_fps.median;
    state.counters["lamp_fps"] = busy_lamp_fps.median;
}
BENCHMARK(BM_BusyCockpit)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);

// --- idle workers ---------------------------------------------------------------

// What a set of threads used over a stretch of time: wake-ups (voluntary
// context switches) a second, each, and CPU time in percent of one core, all.
struct thread_use {
    double wakes_per_second = 0, cpu_percent = 0;
};
thread_use idle_plugin, idle_bare;

// The ids of this process's threads.
std::set<long> thread_ids(void)
{
    std::set<long> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ids.insert(atol(entry->d_name));
        closedir(dir);
    }
    return ids;
}

// The voluntary context switches of thread `id` and the nanoseconds it has
// run, from the system's records of the thread.
void thread_counts(long id, double* wakes, double* cpu_ns)
{
    const std::string task = "/proc/self/task/" + std::to_string(id);
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 24, "voluntary_ctxt_switches:") == 0) *wakes = atof(line.c_str() + 24);
    std::ifstream schedstat(task + "/schedstat");
    if (schedstat >> *cpu_ns) return;
    // Without scheduler records: user and system time, in clock ticks.
    std::ifstream stat(task + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int k = 3; fields >> field && k <= 15; ++k)
        if (k >= 14) ticks += atof(field.c_str());
    *cpu_ns = ticks * 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The use of the threads `ids` while the main thread flies at 60 Hz for `ms`,
// calling `each_frame` after each flight loop.
template <class F>
thread_use use_while_flying(const std::vector<long>& ids, int ms, F each_frame)
{
    std::vector<double> wakes0(ids.size()), cpu0(ids.size());
    for (size_t k = 0; k < ids.size(); ++k) thread_counts(ids[k], &wakes0[k], &cpu0[k]);
    const auto start = clock_type::now();
    auto next = start;
    while (clock_type::now() < start + std::chrono::milliseconds(ms)) {
        memsim::run_flight_loop(1.0f / 60);
        each_frame();
        next += FRAME_TIME;
        std::this_thread::sleep_until(next);
    }
    double wakes = 0, cpu_ns = 0;
    for (size_t k = 0; k < ids.size(); ++k) {
        double w = wakes0[k], c = cpu0[k];
        thread_counts(ids[k], &w, &c);
        wakes += w - wakes0[k];
        cpu_ns += c - cpu0[k];
    }
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    thread_use use;
    use.wakes_per_second = wakes / static_cast<double>(ids.size()) / seconds;
    use.cpu_percent = cpu_ns / (seconds * 1e9) * 100;
    return use;
}

// The threads started since `before`.
std::vector<long> new_threads(const std::set<long>& before)
{
    std::vector<long> ids;
    for (long id : thread_ids())
        if (before.count(id) == 0) ids.push_back(id);
    return ids;
}

constexpr int IDLE_MS = 4000;

// A bare worker: waits out 100 ms reads on its idle line until stopped.
void bare_worker(const std::string& path, const std::atomic<bool>* run, std::atomic<int>* ready)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ready->fetch_add(1);
    while (run->load()) {
        struct pollfd p = {fd, POLLIN, 0};
        char buf[256];
        if (poll(&p, 1, 100) > 0 && read(fd, buf, sizeof buf) <= 0) {
            // a line that hung up: the stretch is over anyway
        }
    }
    if (fd >= 0) close(fd);
}

// Eight bare workers, then eight of the plug-in's workers on idle panels
// showing values that do not change, each for IDLE_MS.
void BM_IdleWorkers(benchmark::State& state)
{
    scratch_folder();
    for (auto _ : state) {
        pty panels[PANELS];
        for (pty& p : panels)
            if (!p.open()) {
                state.SkipWithError("no pseudo-terminal");
                return;
            }
        const auto drain_all = [&panels] {
            for (pty& p : panels) p.read_some(0);
        };
        {
            std::set<long> before = thread_ids();
            std::atomic<bool> run{true};
            std::atomic<int> ready{0};
            std::vector<std::thread> bare;
            for (pty& p : panels) bare.emplace_back(bare_worker, p.slave, &run, &ready);
            while (ready.load() < PANELS) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const std::vector<long> ids = new_threads(before);
            idle_bare = use_while_flying(ids, IDLE_MS, drain_all);
            run = false;
            for (std::thread& t : bare) t.join();
        }

        add_simulator();
        std::string config = "[serial]\n";
        for (int p = 0; p < PANELS; ++p)
            config += "port_" + std::to_string(p) + " = " + panels[p].slave + "\n";
        for (int p = 0; p < PANELS; ++p) {
            const std::string n = std::to_string(p);
            memsim::add_int("bench/idle/" + n, 40 + p);
            config += "[IND" + n + "]\nmode = datarefPoll\ndataref = bench/idle/" + n +
                      "\nport = " + n + "\ndevadr = 0\npos = 0\nlen = 4\n[LED" + n +
                      "]\nmode = datarefPoll\ndataref = bench/idle/" + n + "\nport = " + n +
                      "\npos = 0\n";
        }
        write_config(config);
        start_plugin();
        const std::set<long> before = thread_ids();
        XPluginEnable();
        // Every worker has its port once its panel has had a frame.
        for (pty& p : panels) {
            const auto give_up = clock_type::now() + std::chrono::seconds(5);
            while (p.read_some(20).empty() && clock_type::now() < give_up)
                memsim::run_flight_loop(1.0f / 60);
        }
        const std::vector<long> ids = new_threads(before);
        if (ids.size() == PANELS)
            idle_plugin = use_while_flying(ids, IDLE_MS, drain_all);
        else
            state.SkipWithError("the enable did not start one thread per panel");
        XPluginDisable();
        XPluginStop();
        for (pty& p : panels) p.close_master();
    }
    state.counters["wakes_per_s"] = idle_plugin.wakes_per_second;
    state.counters["bare_wakes_per_s"] = idle_bare.wakes_per_second;
}
BENCHMARK(BM_IdleWorkers)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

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
    printf("row: main thread frame, 2048 changing, 8 panels keying, median | %.1f us | |\n",
           busy_frame_us.median);
    printf("row: main thread frame, 2048 changing, 8 panels keying, p99 | %.1f us | |\n",
           busy_frame_us.p99);
    printf("row: main thread frame, 2048 changing, 8 panels keying, longest | %.1f us | |\n",
           busy_frame_us.longest);
    printf("row: display frames a second per panel, busy, median of 8 | %.1f | |\n",
           busy_display_fps.median);
    printf("row: lamp frames a second per panel, busy, median of 8 | %.1f | |\n",
           busy_lamp_fps.median);
    printf("row: main thread frame, busy, key log on, median | %.1f us | |\n",
           keyinfo_frame_us.median);
    printf("row: main thread frame, busy, key log on, p99 | %.1f us | |\n", keyinfo_frame_us.p99);
    printf("row: main thread frames past 1 ms, busy, key log on | %zu of %zu | |\n",
           keyinfo_frames_over_1ms, keyinfo_frames);
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    printf("row: 8 idle workers, wake-ups a second each | %.1f | %.1f | %.2f\n",
           idle_plugin.wakes_per_second, idle_bare.wakes_per_second,
           ratio(idle_plugin.wakes_per_second, idle_bare.wakes_per_second));
    printf("row: 8 idle workers, CPU of one core | %.2f %% | %.2f %% | %.2f\n",
           idle_plugin.cpu_percent, idle_bare.cpu_percent,
           ratio(idle_plugin.cpu_percent, idle_bare.cpu_percent));
    return 0;
}
