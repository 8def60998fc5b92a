// Two encoders turned at 1000 detents a second each for 10 s, on panels that
// read the plug-in's frames no faster than a 115200-baud line carries them:
// each step is applied within two simulator frames of the plug-in taking it
// in, at 30 and at 60 frames a second. Counted in frames, not milliseconds:
// the test waits for the workers to take each frame's steps in and sleep
// again, however long a busy machine makes that.
#include <gtest/gtest.h>
#include <poll.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "files.h"
#include "memsim.h"
#include "plugin_host.h"
#include "plugin_under_test.h"
#include "pty.h"
#include "wait.h"

namespace {

constexpr int STEPS_PER_SECOND = 1000;
constexpr int SECONDS = 10;
constexpr int LINE_BYTES_PER_SECOND = 11520;  // 115200 baud, 10 bits a byte

const char* const ENCODERS[2] = {"sim/test/heading", "sim/test/course"};

// Bytes the panel's side has written that the plug-in has not read yet:
// those on their way to the device side and those waiting there, as the
// test's own descriptor of the device side sees them (it reads nothing).
int unread_by_the_plugin(int master, int device)
{
    int queued = 0, waiting = 0;
    if (ioctl(master, TIOCOUTQ, &queued) != 0 || ioctl(device, FIONREAD, &waiting) != 0) return -1;
    return queued + waiting;
}

// Whether every other thread of this process (the plug-in's workers among
// them) is asleep: a worker that has read a frame's steps has put them all
// into the ring once it sleeps again, however late a busy machine let it run.
bool others_asleep()
{
    const std::string self = std::to_string(syscall(SYS_gettid));
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    bool asleep = true;
    while (const dirent* t = readdir(tasks)) {
        if (t->d_name[0] == '.' || self == t->d_name) continue;
        std::ifstream stat(std::string("/proc/self/task/") + t->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t name_end = text.rfind(')');
        // A thread that ended between the listing and the read is no matter;
        // one in an uninterruptible wait (a page fault, a line's lock) is
        // still at work.
        if (name_end != std::string::npos && name_end + 2 < text.size() &&
            text[name_end + 2] != 'S')
            asleep = false;
    }
    closedir(tasks);
    return asleep;
}

// Takes what the line brings in one frame at 115200 baud, as a panel does.
long take_at_line_speed(int master, int fps)
{
    char buf[LINE_BYTES_PER_SECOND];
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 0) != 1 || (p.revents & POLLIN) == 0) return 0;
    const ssize_t n = read(master, buf, static_cast<size_t>(LINE_BYTES_PER_SECOND / fps));
    return n > 0 ? n : 0;
}

class FastEncoders : public ::testing::TestWithParam<int> {};

TEST_P(FastEncoders, EveryStepIsAppliedWithinTwoFrames)
{
    const int fps = GetParam();
    scoped_workdir dir;
    pty_panel panels[2];
    memsim::reset();
    memsim::add_command("sim/instruments/panel_bright_up");
    memsim::add_command("sim/instruments/panel_bright_down");
    std::string ini = "[serial]\n";
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(panels[i].ok());
        memsim::add_float(ENCODERS[i], 0.0f);
        ini += "port_" + std::to_string(i) + " = " + panels[i].slave_path() + "\n";
    }
    for (int i = 0; i < 2; ++i)
        ini += "[device]\nport = " + std::to_string(i) + "\n[Key16]\nmode = loop\ndataref = " +
               ENCODERS[i] + "\ntype = float\nmin = 0\nmax = 1000000\nincrement = 1\n";
    write_file("Resources/plugins/vorkel.ini", ini);
    plugin_binary plugin;
    std::string error;
    ASSERT_TRUE(plugin_load(plugin_under_test(), &plugin, &error)) << error;
    char title[256], signature[256], description[256];
    ASSERT_EQ(plugin.start(title, signature, description), 1);
    ASSERT_EQ(plugin.enable(), 1);
    // Each worker's first frame shows its port is open and set up.
    for (pty_panel& panel : panels) ASSERT_FALSE(panel.receive(1, 10000).empty());
    int devices[2];
    for (int i = 0; i < 2; ++i) {
        devices[i] = open(panels[i].device_path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(devices[i], 0) << panels[i].device_path();
    }

    const int frames = SECONDS * fps;
    long arrived = 0;   // steps per encoder the plug-in has taken in so far
    long previous = 0;  // those it had taken in before the last frame
    long panel_bytes = 0;
    int late = 0, first_late = -1;
    auto next = std::chrono::steady_clock::now();
    for (int frame = 0; frame < frames; ++frame) {
        // The steps due by this frame: 1000 a second, in whole steps.
        const long due = static_cast<long>(frame + 1) * STEPS_PER_SECOND / fps;
        std::string steps;
        for (long s = arrived; s < due; ++s) steps += "{110}";
        for (pty_panel& panel : panels) panel.send(steps);
        arrived = due;
        // The plug-in takes them in while the panels read its frames at line
        // speed; a worker that stalls on its frames stalls here.
        for (pty_panel& panel : panels) panel_bytes += take_at_line_speed(panel.master(), fps);
        ASSERT_TRUE(wait_until(
            [&] {
                // All read, and still so a moment later: bytes the system had
                // not yet handed to the device side are not taken for read.
                for (int check = 0; check < 3; ++check) {
                    if (check > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    if (unread_by_the_plugin(panels[0].master(), devices[0]) != 0 ||
                        unread_by_the_plugin(panels[1].master(), devices[1]) != 0 ||
                        !others_asleep())
                        return false;
                }
                return true;
            },
            10000))
            << "the plug-in stopped reading the panels at frame " << frame;

        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(1000000 / fps);
        memsim::run_flight_loop(1.0f / static_cast<float>(fps));
        // What arrived before the frame before this one is applied by now.
        for (const char* name : ENCODERS) {
            if (memsim::get_float(name) < static_cast<float>(previous)) {
                if (first_late < 0) first_late = frame;
                ++late;
            }
        }
        previous = arrived;
    }
    // The last steps reach the simulator in the next two frames.
    for (int frame = 0; frame < 2; ++frame) memsim::run_flight_loop(1.0f / static_cast<float>(fps));
    plugin.disable();
    plugin.stop();
    plugin_unload(&plugin);
    for (int device : devices) close(device);

    EXPECT_EQ(late, 0) << "frames that found steps of two frames before still unapplied, the first "
                       << first_late;
    for (const char* name : ENCODERS)
        EXPECT_EQ(memsim::get_float(name), static_cast<float>(arrived)) << name << ": every step";
    // A spinning knob brings no flood of frames: the quiet cadence, about one
    // frame of about 200 bytes every 2 s, and not 115200 baud's worth.
    EXPECT_LT(panel_bytes, 2L * LINE_BYTES_PER_SECOND * SECONDS / 10) << panel_bytes;
}

INSTANTIATE_TEST_SUITE_P(FramesPerSecond, FastEncoders, ::testing::Values(30, 60));

}  // namespace
