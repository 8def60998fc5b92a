// The live screen as a person sees it, in a real terminal: tmux runs the panel
// and capture-pane gives back what is on the screen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "panel_test_support.h"

using namespace panel_test;

namespace {

std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char chunk[512];
    std::size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
    pclose(p);
    return out;
}

class tmux_session {
public:
    explicit tmux_session(const std::string& command)
        : tmux_("tmux -L vorkel-panel-test-" + std::to_string(getpid()) + " -f /dev/null ")
    {
        started_ = std::system((tmux_ + "new-session -d -s panel -x 100 -y 32 '" + command + "'").c_str()) == 0;
    }
    ~tmux_session()
    {
        run(tmux_ + "kill-server 2>/dev/null");
    }
    bool started() const { return started_; }
    std::string screen() const { return run(tmux_ + "capture-pane -p -t panel 2>/dev/null"); }
    void keys(const std::string& k) const { run(tmux_ + "send-keys -t panel " + k); }

    // Waits until the screen shows `text`; the screen last seen otherwise.
    bool shows(const std::string& text, std::string& seen) const
    {
        long long end = now_ms() + DEADLINE_MS;
        do {
            seen = screen();
            if (seen.find(text) != std::string::npos) return true;
            pollfd none = {-1, 0, 0};
            poll(&none, 0, 50);
        } while (now_ms() < end);
        return false;
    }

    bool ended() const
    {
        long long end = now_ms() + DEADLINE_MS;
        do {
            if (std::system((tmux_ + "has-session -t panel 2>/dev/null").c_str()) != 0) return true;
            pollfd none = {-1, 0, 0};
            poll(&none, 0, 50);
        } while (now_ms() < end);
        return false;
    }

private:
    std::string tmux_;
    bool started_ = false;
};

bool wait_for_file(const std::string& path)
{
    long long end = now_ms() + DEADLINE_MS;
    struct stat st;
    while (lstat(path.c_str(), &st) != 0) {
        if (now_ms() >= end) return false;
        pollfd none = {-1, 0, 0};
        poll(&none, 0, 20);
    }
    return true;
}

}  // namespace

TEST(PanelScreen, ShowsFramesAndSendsKeys)
{
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";

    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string alias = dir.path + "/panel0";
    std::string keymap = dir.write("keys", "a tap 18 AP engage\n. up 20 heading\n, down 20 heading\nr refresh\nq quit\n");

    {
        tmux_session tmux(std::string(VORKEL_PANEL_PROGRAM) + " --link " + alias + " --keymap " + keymap);
        ASSERT_TRUE(tmux.started());
        ASSERT_TRUE(wait_for_file(alias));
        int plugin = open(alias.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(plugin, 0);

        std::string d = blank_display();
        put_display(d, 15, 3, "12500");
        put_display(d, 13, 0, "-1200");
        std::string l = blank_lamps();
        put_lamp(l, 0, '1');
        put_lamp(l, 1, '0');
        put_lamp(l, 2, '1');
        write_all(plugin, d + l);

        std::string seen;
        ASSERT_TRUE(tmux.shows("lamps 1, bad 0", seen)) << seen;
        EXPECT_NE(seen.find("device /dev/"), std::string::npos) << seen;
        EXPECT_NE(seen.find(" 15 [   12500]"), std::string::npos) << seen;
        EXPECT_NE(seen.find(" 13 [-1200   ]"), std::string::npos) << seen;
        EXPECT_NE(seen.find("  0 [*.*     ]"), std::string::npos) << seen;
        EXPECT_NE(seen.find("a tap Key18 AP engage"), std::string::npos) << seen;
        EXPECT_NE(seen.find(". up Key20 heading"), std::string::npos) << seen;

        std::string keys;
        tmux.keys("a");
        ASSERT_TRUE(read_until(plugin, keys, contains("{412}"))) << keys;
        EXPECT_EQ(keys, "{812}{412}");

        // Shift holds the key until it is hit again.
        keys.clear();
        tmux.keys("A");
        ASSERT_TRUE(read_until(plugin, keys, contains("}"))) << keys;
        EXPECT_EQ(keys, "{812}");
        EXPECT_TRUE(tmux.shows("held: Key18", seen)) << seen;

        keys.clear();
        tmux.keys(", . r");
        ASSERT_TRUE(read_until(plugin, keys, contains("!"))) << keys;
        EXPECT_EQ(keys, "{214}{114}!");

        // Quitting lets go of the held key, so no command is left running.
        keys.clear();
        tmux.keys("q");
        ASSERT_TRUE(read_until(plugin, keys, contains("}"))) << keys;
        EXPECT_EQ(keys, "{412}");
        EXPECT_TRUE(tmux.ended());
        close(plugin);
    }
    struct stat st;
    EXPECT_NE(lstat(alias.c_str(), &st), 0);
}
