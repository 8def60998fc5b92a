/*
 * Plays a set of serial panels on pseudo-terminals against the loaded plug-in, one simulator frame
 * at a time. Queued frames wait per panel until the pump writes them, and the drain feeds what
 * comes back to that panel's checker. Loading comes before enabling, and the flags kept for each
 * stage let the destructor undo just the stages reached. A separate helper forks a process that
 * burns processor time for as long as its object lives.
 */
#include "rig.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "memsim.h"
#include "pty.h"
#include "xplm.h"

rig::rig(const std::string& folder, int panels)
    : folder_(folder), panels_(static_cast<size_t>(panels))
{
    ok_ = true;
    for (int p = 0; p < panels; ++p) {
        panels_[static_cast<size_t>(p)].link = folder + "/panel" + std::to_string(p);
        // plug() stands first so that the remaining panels are still set up after one fails.
        ok_ = plug(p) && ok_;
    }
    next_frame_ = std::chrono::steady_clock::now();
}

rig::~rig()
{
    // The workers end before the binary goes.
    if (enabled_) disable();
    // A plug-in whose start failed is unloaded without being stopped.
    if (started_) plugin_.stop();
    if (loaded_) plugin_unload(&plugin_);
    for (rig_panel& panel : panels_)
        if (panel.master >= 0) close(panel.master);
}

bool rig::plug(int p)
{
    rig_panel& panel = panels_[static_cast<size_t>(p)];
    std::string path;
    // Non-blocking, since drain() reads until nothing is left and pump() writes until the line is
    // full: either would otherwise hang the test's thread.
    const int master = pty_open(&path, O_NONBLOCK);
    if (master < 0) return false;
    const std::string fresh = panel.link + ".new";
    unlink(fresh.c_str());
    // rename() replaces the link in one step, so a worker opening it finds the old line or the new
    // one, never a missing name.
    if (symlink(path.c_str(), fresh.c_str()) != 0 ||
        rename(fresh.c_str(), panel.link.c_str()) != 0) {
        close(master);
        return false;
    }
    if (panel.master >= 0) close(panel.master);
    panel.master = master;
    panel.checker = frame_checker();
    panel.out.clear();  // a board plugged in anew has nothing left to send
    panel.written = 0;
    return true;
}

void rig::unplug(int p)
{
    rig_panel& panel = panels_[static_cast<size_t>(p)];
    unlink(panel.link.c_str());
    if (panel.master >= 0) close(panel.master);
    panel.master = -1;
}

// Bypasses the queue: these bytes go ahead of anything still waiting there and enter no count.
bool rig::send(int p, const std::string& bytes)
{
    const rig_panel& panel = panels_[static_cast<size_t>(p)];
    return panel.master >= 0 && write_all(panel.master, bytes);
}

bool rig::load(const char* path, std::string* error)
{
    if (!plugin_load(path, &plugin_, error)) return false;
    loaded_ = true;
    char name[256], signature[256], description[256];
    started_ = plugin_.start(name, signature, description) == 1;
    name_ = name;
    if (!started_) *error = "XPluginStart failed";
    return started_;
}

void rig::enable()
{
    if (!enabled_) plugin_.enable();
    enabled_ = true;
}

void rig::disable()
{
    if (enabled_) plugin_.disable();
    enabled_ = false;
}

void rig::pick_menu_item(int item)
{
    memsim::pick_menu_item(memsim::find_menu(name_), item);
}

void rig::plane_loaded()
{
    plugin_.receive_message(0, XPLM_MSG_PLANE_LOADED, nullptr);
}

void rig::queue(int p, int kind, int key)
{
    char frame[8];
    // Kind 8 and key 0x1F give "{81F}". Keys stay within 0 to 255, the range presses_sent is
    // indexed by.
    snprintf(frame, sizeof frame, "{%X%02X}", kind, key);
    queued_bytes q;
    q.bytes = frame;
    q.key = key;
    q.kind = kind;
    panels_[static_cast<size_t>(p)].out.push_back(q);
}

void rig::queue_bytes(int p, const std::string& bytes)
{
    queued_bytes q;
    q.bytes = bytes;
    panels_[static_cast<size_t>(p)].out.push_back(q);
}

void rig::pump()
{
    for (rig_panel& panel : panels_) {
        while (!panel.out.empty()) {
            queued_bytes& q = panel.out.front();
            if (panel.master < 0) {  // unplugged: what it would send goes nowhere
                panel.out.pop_front();
                panel.written = 0;
                continue;
            }
            const ssize_t n =
                write(panel.master, q.bytes.data() + panel.written, q.bytes.size() - panel.written);
            if (n <= 0) break;  // the line is full, or hung up
            panel.written += static_cast<size_t>(n);
            // A partly written entry stays in front: if 3 of 5 bytes went, the next pump() starts
            // at offset 3 with the 2 left.
            if (panel.written < q.bytes.size()) break;
            if (q.key >= 0) ++key_frames_sent_;
            if (q.key >= 0 && q.kind == 8) ++panel.presses_sent[q.key];
            panel.out.pop_front();
            panel.written = 0;
        }
    }
}

void rig::drain()
{
    for (rig_panel& panel : panels_) {
        if (panel.master < 0) continue;
        char buf[4096];
        ssize_t n;
        // EIO while no worker holds the line open, EAGAIN once it is empty.
        while ((n = read(panel.master, buf, sizeof buf)) > 0)
            panel.checker.feed(buf, static_cast<size_t>(n));
    }
}

long rig::overslept_ms(bool restart)
{
    // Whole milliseconds, rounded down: 1999 microseconds give 1, and a restart drops the rest
    // too.
    const long overslept = static_cast<long>(overslept_.count() / 1000);
    if (restart) overslept_ = std::chrono::microseconds(0);
    return overslept;
}

void rig::frame()
{
    memsim::run_flight_loop(1.0f / 60);
    pump();
    drain();
    // Stepped from the last due time, not from now, so the work done within a frame doesn't
    // lengthen it.
    next_frame_ += std::chrono::microseconds(16667);
    const auto after = std::chrono::steady_clock::now();
    if (next_frame_ < after)
        next_frame_ = after;  // late: the next frame comes at once, not a burst
    std::this_thread::sleep_until(next_frame_);
    // A busy machine wakes the test late: the frames' own delay, not the plug-in's.
    const auto woke = std::chrono::steady_clock::now();
    if (woke > next_frame_)
        overslept_ += std::chrono::duration_cast<std::chrono::microseconds>(woke - next_frame_);
}

core_load::core_load()
{
    threads_ = static_cast<int>(std::thread::hardware_concurrency());
    // hardware_concurrency() may return 0 when the count is unknown.
    if (threads_ < 1) threads_ = 1;
    const pid_t parent = getpid();
    child_ = fork();
    // The parent leaves here, also with -1 when the fork failed; the child never returns from this
    // constructor.
    if (child_ != 0) return;
    // The child ends with the test, however the test ends, and holds none of
    // its files: an inherited panel line would stay open (and locked) after
    // the test closed it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Had the parent died before prctl() took effect, no signal would ever come.
    if (getppid() != parent) _exit(0);
    for (int fd = 3, last = static_cast<int>(sysconf(_SC_OPEN_MAX)); fd < last && fd < 65536; ++fd)
        close(fd);
    // Starts at 1 because the child's own thread spins as well.
    for (int i = 1; i < threads_; ++i)
        std::thread([] {
            for (volatile unsigned long spin = 0;; spin = spin + 1) {
            }
        }).detach();
    for (volatile unsigned long spin = 0;; spin = spin + 1) {
    }
}

core_load::~core_load()
{
    // After a failed fork, kill(-1) would signal every process the user may signal.
    if (child_ <= 0) return;
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
}

double env_number(const char* name, double fallback)
{
    const char* text = getenv(name);
    // Unset, unreadable, zero and negative values all give the fallback.
    const double value = text != nullptr ? atof(text) : 0;
    return value > 0 ? value : fallback;
}
