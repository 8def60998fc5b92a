// Two encoders turned at 1000 detents a second each for 5 s, into the real
// plug-in in vorkel-host at 30 and at 60 simulator frames a second, with the
// panels reading the plug-in's frames at 115200 baud: how far the simulator
// side, as vorkel-host prints it, is behind the last detent, in seconds and
// in frames, and the bytes a second each panel received. The figures are
// printed at the end as rows of the bench table. VORKEL_PLUGIN_PATH in the
// environment runs another build of the plug-in, to compare.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "files.h"
#include "plugin_under_test.h"
#include "pty.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int STEPS_PER_SECOND = 1000;
constexpr int SECONDS = 5;
constexpr int LINE_BYTES_PER_SECOND = 11520;  // 115200 baud, 10 bits a byte
const char* const ENCODERS[2] = {"sim/test/heading", "sim/test/course"};

struct figures {
    double behind_s = -1;
    double panel_bytes_per_s = 0;
};
std::map<int, figures> by_rate;

// The host's printed lines, as they come: the latest value each encoder's
// dataref was set to.
struct host_reader {
    int fd;
    std::atomic<long> latest[2] = {{0}, {0}};
    std::atomic<bool> done{false};
    std::string pending;

    void run()
    {
        char buf[65536];
        for (;;) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            pending.append(buf, static_cast<size_t>(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                for (int i = 0; i < 2; ++i) {
                    const std::string head = std::string("set ") + ENCODERS[i] + " = ";
                    if (line.compare(0, head.size(), head) == 0)
                        latest[i] = std::atol(line.c_str() + head.size());
                }
            }
        }
        done = true;
    }
};

pid_t start_host(const std::string& root, const std::string& datarefs, int fps, int* to_host,
                 int* from_host)
{
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        const std::string rate = std::to_string(fps);
        execl(VORKEL_HOST_PROGRAM, VORKEL_HOST_PROGRAM, "-C", root.c_str(), "-d", datarefs.c_str(),
              "-r", rate.c_str(), plugin_under_test(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    *to_host = in[1];
    *from_host = out[0];
    return pid;
}

void BM_TwoEncodersInVorkelHost(benchmark::State& state)
{
    const int fps = static_cast<int>(state.range(0));
    temp_folder dir;
    pty_panel panels[2];
    std::string ini = "[serial]\n";
    for (int i = 0; i < 2; ++i)
        ini += "port_" + std::to_string(i) + " = " + panels[i].slave_path() + "\n";
    for (int i = 0; i < 2; ++i)
        ini += "[device]\nport = " + std::to_string(i) + "\n[Key16]\nmode = loop\ndataref = " +
               ENCODERS[i] + "\ntype = float\nmin = 0\nmax = 1000000\nincrement = 1\n";
    const std::string root = dir.path();
    mkdir((root + "/Resources").c_str(), 0755);
    mkdir((root + "/Resources/plugins").c_str(), 0755);
    const std::string datarefs =
        dir.write("datarefs.txt", std::string(ENCODERS[0]) + " float 0\n" + ENCODERS[1] +
                                      " float 0\nsim/instruments/panel_bright_up command\n"
                                      "sim/instruments/panel_bright_down command\n");
    dir.write("Resources/plugins/vorkel.ini", ini);

    for (auto _ : state) {
        int to_host = -1, from_host = -1;
        const pid_t host = start_host(root, datarefs, fps, &to_host, &from_host);
        if (host < 0) {
            state.SkipWithError("cannot start vorkel-host");
            return;
        }
        host_reader reader;
        reader.fd = from_host;
        std::thread reading([&] { reader.run(); });
        // Each worker's first frame shows its port is open.
        for (pty_panel& panel : panels) panel.receive(1, 10000);

        long panel_bytes = 0, sent = 0;
        char buf[LINE_BYTES_PER_SECOND];
        // What the line brings each panel in 10 ms.
        const auto take_from_the_line = [&] {
            for (pty_panel& panel : panels) {
                struct pollfd p = {panel.master(), POLLIN, 0};
                if (poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
                    const ssize_t n = read(panel.master(), buf, LINE_BYTES_PER_SECOND / 100);
                    if (n > 0) panel_bytes += n;
                }
            }
        };
        const auto start = clock_type::now();
        auto next = start;
        const auto tick = std::chrono::milliseconds(10);
        while (sent < static_cast<long>(STEPS_PER_SECOND) * SECONDS) {
            next += tick;
            const long due = std::min<long>(
                static_cast<long>(STEPS_PER_SECOND) * SECONDS,
                std::chrono::duration_cast<std::chrono::milliseconds>(next - start).count() *
                    STEPS_PER_SECOND / 1000);
            std::string steps;
            for (long s = sent; s < due; ++s) steps += "{110}";
            for (pty_panel& panel : panels) panel.send(steps);
            take_from_the_line();
            sent = due;
            std::this_thread::sleep_until(next);
        }
        const auto last_step = clock_type::now();
        const long bytes_while_turning = panel_bytes;
        while (clock_type::now() - last_step < std::chrono::seconds(60) &&
               (reader.latest[0] < sent || reader.latest[1] < sent) && !reader.done) {
            next += tick;
            take_from_the_line();
            std::this_thread::sleep_until(next);
        }
        const double behind =
            std::chrono::duration<double>(clock_type::now() - last_step).count();

        if (write(to_host, "quit\n", 5) != 5) kill(host, SIGTERM);
        close(to_host);
        reading.join();
        close(from_host);
        waitpid(host, nullptr, 0);
        if (reader.latest[0] < sent || reader.latest[1] < sent) {
            state.SkipWithError("vorkel-host never printed the last step");
            return;
        }
        figures& f = by_rate[fps];
        f.behind_s = behind;
        f.panel_bytes_per_s = static_cast<double>(bytes_while_turning) / 2 / SECONDS;
        state.counters["behind_s"] = behind;
    }
}
BENCHMARK(BM_TwoEncodersInVorkelHost)->Arg(30)->Arg(60)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Rows of the bench table: figure | value | baseline | ratio. Repeated
    // runs keep the last one's figures.
    for (const auto& r : by_rate) {
        printf("row: two encoders at 1000 steps/s each, %d fps, vorkel-host behind the last | "
               "%.1f frames | |\n",
               r.first, r.second.behind_s * r.first);
        printf("row: two encoders at 1000 steps/s each, %d fps, frames to each panel | "
               "%.0f bytes/s | |\n",
               r.first, r.second.panel_bytes_per_s);
    }
    return 0;
}
