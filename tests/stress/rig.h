// The real plug-in, loaded as the simulator loads it, and its panels on
// pseudo-terminals behind links (as /dev/serial/by-id names are), all played
// from the test's own thread: it runs the frames, drains what the plug-in
// sends and writes the panels' key frames, one step after another.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "frames.h"
#include "plugin_host.h"

#include <deque>

// Bytes queued for a panel to send, written as its line takes them: a key
// frame is counted sent once its last byte is written.
struct queued_bytes {
    std::string bytes;
    int key = -1;  // a key frame's key number, else -1
    int kind = 0;  // its first digit: 8 press, 4 release, 1 or 2 a step
};

struct rig_panel {
    int master = -1;
    std::string link;       // the name vorkel.ini gives the port
    frame_checker checker;  // what the plug-in sent since the panel was plugged in
    std::deque<queued_bytes> out;
    size_t written = 0;           // of out.front()
    long presses_sent[256] = {};  // per key, every press written whole
};

class rig {
public:
    // `folder`: the test's working folder, where the links go.
    rig(const std::string& folder, int panels);
    ~rig();
    rig(const rig&) = delete;
    rig& operator=(const rig&) = delete;

    bool ok() const { return ok_; }
    int panels() const { return static_cast<int>(panels_.size()); }
    rig_panel& panel(int p) { return panels_[static_cast<size_t>(p)]; }

    // A new pseudo-terminal behind panel p's link, put in place in one step
    // as udev does; the old one, if any, is closed (pulled out).
    bool plug(int p);
    void unplug(int p);
    // Writes all of `bytes` to the panel; false when the line took them not.
    bool send(int p, const std::string& bytes);
    // Queues a key frame of `kind` (8 press, 4 release, 1 or 2 a step) for
    // `key`, or other bytes with key -1; pump() writes them as the line takes
    // them, so that a panel whose line is full holds nothing up.
    void queue(int p, int kind, int key);
    void queue_bytes(int p, const std::string& bytes);
    void pump();
    // Whether panel p has bytes queued and not written yet.
    bool sending(int p) const { return !panels_[static_cast<size_t>(p)].out.empty(); }
    // Key frames every panel has written whole, in all.
    long key_frames_sent() const { return key_frames_sent_; }
    long presses_sent(int p, int key) const
    {
        return panels_[static_cast<size_t>(p)].presses_sent[key];
    }
    // Frames panel p has received whole since it was plugged in.
    long frames(int p) const { return panels_[static_cast<size_t>(p)].checker.frames(); }

    // The plug-in: loaded, started and enabled; and its entry points.
    bool load(const char* path, std::string* error);
    void enable();
    void disable();
    bool enabled() const { return enabled_; }
    void pick_menu_item(int item);
    void plane_loaded();

    // One frame of the simulator at 60 a second: the flight loop, then what
    // every panel received is taken, then the rest of the frame's time slept.
    void frame();
    // Frames until `done` holds or `deadline_ms` pass; whether it held.
    template <class F>
    bool fly_until(F done, int deadline_ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            frame();
        }
        return true;
    }
    // Takes what the panels received, without a frame.
    void drain();
    // How long the test's thread woke later than its frames were due, in
    // all, since it was last asked with `restart`.
    long overslept_ms(bool restart = false);

private:
    bool ok_ = false;
    std::string folder_;
    std::vector<rig_panel> panels_;
    plugin_binary plugin_;
    bool loaded_ = false, started_ = false, enabled_ = false;
    std::string name_;  // as XPluginStart gave it: the title of its menu
    std::chrono::steady_clock::time_point next_frame_;
    std::chrono::microseconds overslept_{0};
    long key_frames_sent_ = 0;
};

// Another process that keeps every core busy until it is stopped (or the
// test process ends). Made while the plug-in has no port open: the child
// closes the files it inherits, but a lock the plug-in took is the open
// file's, and would be held a moment longer.
class core_load {
public:
    core_load();
    ~core_load();
    core_load(const core_load&) = delete;
    core_load& operator=(const core_load&) = delete;
    int threads() const { return threads_; }

private:
    pid_t child_ = -1;
    int threads_ = 0;
};

// A number from the environment variable `name`, or `fallback` without one.
double env_number(const char* name, double fallback);
