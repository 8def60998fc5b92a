// The panel program in script mode, with the test playing the plug-in's side
// of a real pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "panel_test_support.h"

using namespace panel_test;

// The panel on an existing device: its keys reach the line as key frames,
// and the frames the plug-in sends come out decoded, in order.
TEST(PanelRun, ScriptOverDevice)
{
    pty_pair pty;
    ASSERT_FALSE(pty.device.empty());
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string script = dir.write("tour",
                                   "press 18\n"
                                   "release 18\n"
                                   "step 20 down\n"
                                   "step 20\n"
                                   "refresh\n"
                                   "expect display 15 12500\n"
                                   "expect lamp 3 on\n");
    panel_child panel({"--device", pty.device, "--script", script});

    std::string out;
    ASSERT_TRUE(read_until(panel.out, out, contains("device " + pty.device + "\n"))) << out;
    std::string keys;
    ASSERT_TRUE(read_until(pty.master, keys, contains("!"))) << keys;
    EXPECT_EQ(keys, "{812}{412}{214}{114}!");

    std::string d = blank_display();
    put_display(d, 15, 3, "12500");
    std::string l = blank_lamps();
    put_lamp(l, 3, '1');
    put_lamp(l, 4, '0');
    write_all(pty.master, d);
    ASSERT_TRUE(read_until(panel.out, out, contains("ok: expect display 15 12500\n"))) << out;
    write_all(pty.master, "junk" + l);

    EXPECT_EQ(panel.wait_exit(), 0);
    read_until(panel.out, out, [](const std::string&) { return false; }, 2000);
    EXPECT_EQ(out,
              "device " + pty.device + "\n"
              "sent {812} press key 18\n"
              "sent {412} release key 18\n"
              "sent {214} step down key 20\n"
              "sent {114} step up key 20\n"
              "sent ! refresh\n"
              "display 15=[   12500] 14=[        ] 13=[        ] 12=[        ] 11=[        ] 10=[        ] "
              "9=[        ] 8=[        ] 7=[        ] 6=[        ] 5=[        ] 4=[        ] 3=[        ] "
              "2=[        ] 1=[        ] 0=[        ]\n"
              "ok: expect display 15 12500\n"
              "bad 4 bytes: \"junk\"\n"
              "lamps on=3 off=4\n"
              "ok: expect lamp 3 on\n");
}

// An expect that the frames never meet fails the run; a script line the
// panel cannot read stops it before anything is sent.
TEST(PanelRun, ScriptFailures)
{
    {
        pty_pair pty;
        temp_dir dir;
        ASSERT_FALSE(dir.path.empty());
        std::string script = dir.write("s", "timeout 300\nexpect lamp 3 on\npress 1\n");
        panel_child panel({"--device", pty.device, "--script", script});
        std::string out;
        ASSERT_TRUE(read_until(panel.out, out, contains("\n")));
        std::string l = blank_lamps();
        put_lamp(l, 3, '0');
        write_all(pty.master, l);
        EXPECT_EQ(panel.wait_exit(), 1);
        read_until(panel.out, out, [](const std::string&) { return false; }, 2000);
        EXPECT_NE(out.find("lamps on=none off=3\nFAILED: expect lamp 3 on\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("sent"), std::string::npos) << "the script stopped at the failed expect";
    }
    {
        pty_pair pty;
        temp_dir dir;
        ASSERT_FALSE(dir.path.empty());
        std::string script = dir.write("s", "press 300\n");
        panel_child panel({"--device", pty.device, "--script", script});
        EXPECT_EQ(panel.wait_exit(), 2);
    }
}

// The panel's own pseudo-terminal: the plug-in opens the device the panel
// names (here by the link it was asked to make), the script comes from
// standard input as it is typed, and frames show up while it waits for more.
TEST(PanelRun, OwnPseudoTerminalWithStdinScript)
{
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string alias = dir.path + "/panel0";
    panel_child panel({"--link", alias});  // standard input is a pipe: script mode

    std::string out;
    ASSERT_TRUE(read_until(panel.out, out, contains("\n"))) << out;
    ASSERT_EQ(out.rfind("device /dev/", 0), 0u) << out;
    struct stat st;
    ASSERT_EQ(lstat(alias.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    int plugin = open(alias.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(plugin, 0);
    std::string d = blank_display();
    put_display(d, 0, 2, "042");
    write_all(plugin, d);
    ASSERT_TRUE(read_until(panel.out, out, contains("0=[  042   ]\n"))) << out;

    write_all(panel.in, "press 1\n");
    std::string keys;
    ASSERT_TRUE(read_until(plugin, keys, contains("}"))) << keys;
    EXPECT_EQ(keys, "{801}");

    // The plug-in closing its port (a disable) does not take the line down.
    close(plugin);
    plugin = open(alias.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(plugin, 0);
    write_all(panel.in, "release 1\n");
    keys.clear();
    ASSERT_TRUE(read_until(plugin, keys, contains("}"))) << keys;
    EXPECT_EQ(keys, "{401}");

    panel.close_input();
    EXPECT_EQ(panel.wait_exit(), 0);
    EXPECT_NE(lstat(alias.c_str(), &st), 0) << "the link goes with the panel";
    close(plugin);
}

// The link never replaces a file that is not a link.
TEST(PanelRun, LinkLeavesFilesAlone)
{
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string file = dir.write("ini", "keep");
    panel_child panel({"--link", file});
    EXPECT_EQ(panel.wait_exit(), 1);
    std::ifstream in(file);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "keep");
}
