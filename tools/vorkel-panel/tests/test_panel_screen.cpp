// The live screen as a person sees it, in a real terminal: tmux runs the panel
// and capture-pane gives back what is on the screen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "files.h"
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

// A tmux server of its own, whose socket lies in a folder of its own: the
// server does not remove its socket when it is killed, the folder goes.
class tmux_session {
public:
    explicit tmux_session(const std::string& command, int cols = 100, int rows = 32)
        : folder_("vorkel-tmux"), tmux_("tmux -S " + folder_.path() + "/socket -f /dev/null ")
    {
        started_ = std::system((tmux_ + "new-session -d -s panel -x " + std::to_string(cols) +
                                " -y " + std::to_string(rows) + " '" + command + "'")
                                   .c_str()) == 0;
    }
    ~tmux_session() { run(tmux_ + "kill-server 2>/dev/null"); }
    bool started() const { return started_; }
    std::string screen() const { return run(tmux_ + "capture-pane -p -t panel 2>/dev/null"); }
    void keys(const std::string& k) const { run(tmux_ + "send-keys -t panel " + k); }

    // Waits until the screen shows `text`; the screen last seen otherwise.
    bool shows(const std::string& text, std::string& seen) const
    {
        return shows_all({text}, seen);
    }

    // Waits until one screen shows every one of `texts`: a screen caught
    // while it is redrawn may show part of the old one.
    bool shows_all(const std::vector<std::string>& texts, std::string& seen) const
    {
        long long end = now_ms() + DEADLINE_MS;
        do {
            seen = screen();
            bool all = true;
            for (const std::string& text : texts) all = all && seen.find(text) != std::string::npos;
            if (all) return true;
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
    temp_folder folder_;
    std::string tmux_;
    bool started_ = false;
};

bool wait_for_file(const std::string& path)
{
    struct stat st;
    return wait_until([&] { return lstat(path.c_str(), &st) == 0; }, DEADLINE_MS);
}

// Every test here needs tmux; without it they are skipped, not failed.
class PanelScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "tmux is not installed";
    }
};

}  // namespace

TEST_F(PanelScreen, ShowsFramesAndSendsKeys)
{
    temp_folder dir;
    ASSERT_FALSE(dir.path().empty());
    std::string alias = dir.path() + "/panel0";
    std::string keymap = dir.write(
        "keys", "a tap 18 AP engage\n. up 20 heading\n, down 20 heading\nr refresh\nq quit\n");

    {
        tmux_session tmux(std::string(VORKEL_PANEL_PROGRAM) + " --link " + alias + " --keymap " +
                          keymap);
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

// At 80 columns two panels with labels and the simulator side fit: the title,
// the key help and every label are whole, the side's lines show below, and
// Tab moves the keyboard to the other panel.
TEST_F(PanelScreen, TwoLabelledPanelsAndTheSideIn80Columns)
{
    temp_folder dir;
    ASSERT_FALSE(dir.path().empty());
    std::string a = dir.path() + "/port_0", b = dir.path() + "/port_1";
    std::string labels = dir.write(
        "labels", "display 1 heading (IND2)\nlamp 0 gear (LED1)\nlamp 1 autopilot (LED2)\n");
    std::string keymap = dir.write("keys", "g tap 2 gear\nq quit\n");
    std::string side = dir.write("side", "not found: dataref sim/typo\nset sim/x = 1\n");
    {
        tmux_session tmux(std::string(VORKEL_PANEL_PROGRAM) + " --keymap " + keymap + " --link " +
                              a + " --labels " + labels + " --link " + b + " --side " + side,
                          80, 24);
        ASSERT_TRUE(tmux.started());
        ASSERT_TRUE(wait_for_file(b));
        int plugin_a = open(a.c_str(), O_RDWR | O_NOCTTY);
        int plugin_b = open(b.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(plugin_a, 0);
        ASSERT_GE(plugin_b, 0);
        std::string d = blank_display();
        put_display(d, 1, 0, "090");
        std::string l = blank_lamps();
        put_lamp(l, 0, '1');
        put_lamp(l, 1, '0');
        write_all(plugin_a, d + l);

        std::string seen;
        ASSERT_TRUE(tmux.shows_all(
            {"   1 [090     ] heading (IND2)", "Displays: module address", "set sim/x = 1"}, seen))
            << seen;
        EXPECT_NE(seen.find(" 0 * gear (LED1)"), std::string::npos) << seen;
        EXPECT_NE(seen.find(" 1 . autopilot (LED2)"), std::string::npos) << seen;
        EXPECT_NE(seen.find("Tab: next panel"), std::string::npos) << seen;
        EXPECT_NE(
            seen.find("Keys of port_0 (Tab: next panel; Shift+letter holds until hit again)"),
            std::string::npos)
            << seen;
        EXPECT_NE(seen.find("not found: dataref sim/typo"), std::string::npos) << seen;
        EXPECT_NE(seen.find("set sim/x = 1"), std::string::npos) << seen;
        EXPECT_NE(seen.find("Displays: module address"), std::string::npos)
            << "the unlabelled panel: " << seen;

        tmux.keys("Tab g");
        std::string keys;
        ASSERT_TRUE(read_until(plugin_b, keys, contains("{402}"))) << keys;
        EXPECT_EQ(keys, "{802}{402}");
        EXPECT_TRUE(tmux.shows("Keys of port_1", seen)) << seen;
        tmux.keys("q");
        EXPECT_TRUE(tmux.ended());
        close(plugin_a);
        close(plugin_b);
    }
}

// Two unlabelled panels do not both fit 80x24: the one in focus is shown
// whole, the other by its head line, which the last row says; the keys and
// the simulator side keep their rows; Tab shows the other whole. F2 shows
// the simulator side in place of the panels, and back, with the keyboard
// still acting on the panel and the menu key on the simulator side.
TEST_F(PanelScreen, AShortScreenSaysWhatItHides)
{
    temp_folder dir;
    ASSERT_FALSE(dir.path().empty());
    std::string a = dir.path() + "/port_0", b = dir.path() + "/port_1";
    std::string keymap = dir.write("keys", "a tap 1 one\nb tap 2 two\nm menu\nq quit\n");
    std::string side = dir.write("side", "not found: dataref sim/typo\nset sim/x = 1\n");
    std::string to_sim = dir.write("to-sim", "");
    tmux_session tmux(std::string(VORKEL_PANEL_PROGRAM) + " --keymap " + keymap + " --link " + a +
                          " --link " + b + " --side " + side + " --sim-input " + to_sim,
                      80, 24);
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(wait_for_file(b));
    int plugin = open(a.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(plugin, 0);
    std::string seen;
    ASSERT_TRUE(tmux.shows_all(
        {"Not shown, for want of rows: the outputs of port_1 (Tab shows them)\n",
         "\nport_1: device /dev/", "Keys of port_0",
         "a tap Key1 one  b tap Key2 two  m menu  q quit",
         "In the simulator:\nnot found: dataref sim/typo\nset sim/x = 1\n"},
        seen))
        << seen;
    EXPECT_EQ(seen.find("Displays:"), seen.rfind("Displays:")) << "one panel's grid: " << seen;

    tmux.keys("Tab");
    ASSERT_TRUE(
        tmux.shows("Not shown, for want of rows: the outputs of port_0 (Tab shows them)\n", seen))
        << seen;
    EXPECT_NE(seen.find("Keys of port_1"), std::string::npos) << seen;
    tmux.keys("BTab");
    ASSERT_TRUE(tmux.shows("Keys of port_0", seen)) << seen;

    tmux.keys("F2");
    ASSERT_TRUE(tmux.shows("The simulator side, in place of the panels; F2: the panels", seen))
        << seen;
    EXPECT_NE(seen.find("not found: dataref sim/typo\nset sim/x = 1\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("Displays:"), std::string::npos) << seen;
    tmux.keys("a");
    std::string keys;
    ASSERT_TRUE(read_until(plugin, keys, contains("{401}"))) << keys;
    EXPECT_EQ(keys, "{801}{401}");
    tmux.keys("m");
    EXPECT_TRUE(wait_until([&] { return read_file(to_sim) == "menu\n"; }, DEADLINE_MS))
        << read_file(to_sim);

    tmux.keys("F2");
    ASSERT_TRUE(tmux.shows("Not shown, for want of rows:", seen)) << seen;
    EXPECT_NE(seen.find("Displays:"), std::string::npos) << seen;
    tmux.keys("q");
    EXPECT_TRUE(tmux.ended());
    close(plugin);
}

// Side by side, the simulator side has 56 columns at 120: a line longer than
// that (a missing dataref's whole name) goes on, indented, on the next row.
TEST_F(PanelScreen, LongSideLinesWrapBesideThePanel)
{
    temp_folder dir;
    ASSERT_FALSE(dir.path().empty());
    std::string alias = dir.path() + "/panel0";
    const std::string head = "not found: dataref sim/cockpit/switches/gear_handle_stat";
    std::string side = dir.write("side", head + "us_of_the_end\nset sim/x = 1\n");
    tmux_session tmux(std::string(VORKEL_PANEL_PROGRAM) + " --link " + alias + " --side " + side,
                      120, 30);
    ASSERT_TRUE(tmux.started());
    std::string seen;
    ASSERT_TRUE(tmux.shows("set sim/x = 1", seen)) << seen;
    EXPECT_NE(seen.find(head + "\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("  us_of_the_end\n"), std::string::npos) << seen;
    tmux.keys("q");
    EXPECT_TRUE(tmux.ended());
}

// With its output going into a pipe (make demo | tee) the panel draws no
// screen: it runs the script from its standard input and prints lines.
TEST_F(PanelScreen, NoScreenIntoAPipe)
{
    temp_folder dir;
    ASSERT_FALSE(dir.path().empty());
    std::string alias = dir.path() + "/panel0", out = dir.path() + "/out";
    tmux_session tmux(std::string(VORKEL_PANEL_PROGRAM) + " --link " + alias + " | cat > " + out,
                      80, 24);
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(wait_for_file(alias));
    int plugin = open(alias.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(plugin, 0);
    write_all(plugin, blank_lamps());
    // The script's end ends the panel: the frame must have reached it first.
    ASSERT_TRUE(wait_until(
        [&] { return read_file(out).find("lamps on=none off=none\n") != std::string::npos; },
        DEADLINE_MS))
        << read_file(out);
    tmux.keys("'press 3' Enter C-d");
    std::string keys;
    ASSERT_TRUE(read_until(plugin, keys, contains("{403}"))) << keys;
    EXPECT_EQ(keys, "{803}{403}") << "the script ran, and let go of its key";
    EXPECT_TRUE(tmux.ended());
    close(plugin);
    const std::string text = read_file(out);
    EXPECT_EQ(text.rfind("device /dev/", 0), 0u) << text;
    EXPECT_NE(text.find("lamps on=none off=none\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no terminal codes in the pipe: " << text;
}
