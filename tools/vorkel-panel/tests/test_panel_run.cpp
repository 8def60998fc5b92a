// The panel program in script mode, with the test playing the plug-in's side
// of a real pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <termios.h>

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
    temp_folder dir;
    ASSERT_FALSE(dir.path().empty());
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
    write_all(pty.master, "junk{812}" + l);

    EXPECT_EQ(panel.wait_exit(), 0);
    read_rest(panel.out, out, 2000);
    EXPECT_EQ(out, "device " + pty.device +
                       "\n"
                       "sent {812} press key 18\n"
                       "sent {412} release key 18\n"
                       "sent {214} step down key 20\n"
                       "sent {114} step up key 20\n"
                       "sent ! refresh\n"
                       "display 15=[   12500] 14=[        ] 13=[        ] 12=[        ] 11=[       "
                       " ] 10=[        ] "
                       "9=[        ] 8=[        ] 7=[        ] 6=[        ] 5=[        ] 4=[       "
                       " ] 3=[        ] "
                       "2=[        ] 1=[        ] 0=[        ]\n"
                       "ok: expect display 15 12500\n"
                       "bad 4 bytes: \"junk\"\n"
                       "key {812}: press, [Key18]\n"
                       "lamps on=3 off=4\n"
                       "ok: expect lamp 3 on\n");
}

// An expect that the frames never meet fails the run; a script line the
// panel cannot read stops it before anything is sent.
TEST(PanelRun, ScriptFailures)
{
    {
        pty_pair pty;
        temp_folder dir;
        ASSERT_FALSE(dir.path().empty());
        // Long enough for the lamp frame to arrive on a busy machine; the
        // expect still fails, since the lamp stays off.
        std::string script = dir.write("s", "timeout 3000\nexpect lamp 3 on\npress 1\n");
        panel_child panel({"--device", pty.device, "--script", script});
        std::string out;
        ASSERT_TRUE(read_until(panel.out, out, contains("\n")));
        std::string l = blank_lamps();
        put_lamp(l, 3, '0');
        write_all(pty.master, l);
        EXPECT_EQ(panel.wait_exit(), 1);
        read_rest(panel.out, out, 2000);
        EXPECT_NE(out.find("lamps on=none off=3\nFAILED: expect lamp 3 on\n"), std::string::npos)
            << out;
        EXPECT_EQ(out.find("sent"), std::string::npos) << "the script stopped at the failed expect";
    }
    {
        pty_pair pty;
        temp_folder dir;
        ASSERT_FALSE(dir.path().empty());
        std::string script = dir.write("s", "press 300\n");
        panel_child panel({"--device", pty.device, "--script", script});
        EXPECT_EQ(panel.wait_exit(), 2);
    }
}

// The panel's own pseudo-terminal: the plug-in opens the device the panel
// names (here by the link it was asked to make), frames show up while the
// script is still coming in on standard input, and the script runs once it
// is whole.
TEST(PanelRun, OwnPseudoTerminalWithStdinScript)
{
    temp_folder dir;
    ASSERT_FALSE(dir.path().empty());
    std::string alias = dir.path() + "/panel0";
    panel_child panel({"--link", alias});  // standard input is a pipe: script mode

    std::string out;
    ASSERT_TRUE(read_until(panel.out, out, contains("\n"))) << out;
    ASSERT_EQ(out.rfind("device /dev/", 0), 0u) << out;
    struct stat st;
    ASSERT_EQ(lstat(alias.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    int plugin = open(alias.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(plugin, 0);
    tcflush(plugin, TCIFLUSH);  // as the plug-in opens a port: a panel without --caps says nothing
    write_all(panel.in, "press 1\n");
    std::string d = blank_display();
    put_display(d, 0, 2, "042");
    write_all(plugin, d);
    ASSERT_TRUE(read_until(panel.out, out, contains("0=[  042   ]\n"))) << out;

    // The plug-in closing its port (a disable) does not take the line down.
    close(plugin);
    plugin = open(alias.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(plugin, 0);
    tcflush(plugin, TCIFLUSH);
    write_all(panel.in, "release 1\n");
    panel.close_input();
    std::string keys;
    ASSERT_TRUE(read_until(plugin, keys, contains("{401}"))) << keys;
    EXPECT_EQ(keys, "{801}{401}");

    EXPECT_EQ(panel.wait_exit(), 0);
    EXPECT_NE(lstat(alias.c_str(), &st), 0) << "the link goes with the panel";
    close(plugin);
}

// A panel with --caps speaks as such a board: its capability frame and "!"
// each time the plug-in opens the port, every switch's position again on
// the switch request, and a display frame's points shown after their
// digits, where a script expects them.
TEST(PanelRun, CapabilitiesAtEachOpenAndSwitchesOnRequest)
{
    temp_folder dir;
    ASSERT_FALSE(dir.path().empty());
    std::string alias = dir.path() + "/panel0";
    panel_child panel({"--link", alias, "--caps", "03"});
    std::string out;
    ASSERT_TRUE(read_until(panel.out, out, contains("\n"))) << out;

    // The plug-in opens a port and drops what came before.
    auto open_port = [&] {
        int fd = open(alias.c_str(), O_RDWR | O_NOCTTY);
        if (fd >= 0) tcflush(fd, TCIFLUSH);
        return fd;
    };
    int plugin = open_port();
    ASSERT_GE(plugin, 0);
    std::string got;
    ASSERT_TRUE(read_until(plugin, got, contains("!"))) << got;
    EXPECT_EQ(got, "{CAP03}!");
    close(plugin);
    plugin = open_port();
    ASSERT_GE(plugin, 0);
    got.clear();
    ASSERT_TRUE(read_until(plugin, got, contains("!"))) << got;
    EXPECT_EQ(got, "{CAP03}!") << "said again at each open";

    // Key 5 a switch left on, key 6 one turned on and off again.
    write_all(panel.in, "press 5\npress 6\nrelease 6\nexpect display 0 12.50\n");
    panel.close_input();
    got.clear();
    ASSERT_TRUE(read_until(plugin, got, contains("{406}"))) << got;
    EXPECT_EQ(got, "{805}{806}{406}");
    got.clear();
    write_all(plugin, "{SYN}");
    ASSERT_TRUE(read_until(plugin, got, contains("{406}"))) << got;
    EXPECT_EQ(got, "{805}{406}");

    std::string d = blank_display();
    put_display(d, 0, 0, " 1250");
    std::string points(32, '0');
    points.replace(30, 2, "20");  // address 0: the point after position 2
    write_all(plugin, "{7SP" + d.substr(4, 128) + points + "}");
    EXPECT_EQ(panel.wait_exit(), 0);
    read_rest(panel.out, out, 2000);
    EXPECT_NE(out.find("sent {CAP03}! as a board does\n"), std::string::npos) << out;
    EXPECT_NE(out.find("switch request {SYN}\nsent {805}{406} as a board does\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" 0=[ 12.50   ]\nok: expect display 0 12.50\n"), std::string::npos)
        << out;
    close(plugin);
}

// "expect open" waits for the plug-in's open of the panel's port, not for a
// frame or a line that may come from elsewhere: keys pressed after it reach
// the port the plug-in holds.
TEST(PanelRun, ExpectOpenWaitsForThePluginsOpen)
{
    temp_folder dir;
    ASSERT_FALSE(dir.path().empty());
    std::string alias = dir.path() + "/panel0";
    panel_child panel({"--link", alias});
    std::string out;
    ASSERT_TRUE(read_until(panel.out, out, contains("\n"))) << out;
    write_all(panel.in, "timeout 60000\nexpect open\npress 1\n");
    panel.close_input();

    // Opened without the flush a port's set-up makes, the line is no open
    // of the plug-in's: the press waits.
    int reader = open(alias.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string got;
    read_rest(reader, got, 300);
    EXPECT_EQ(got, "");
    tcflush(reader, TCIFLUSH);
    ASSERT_TRUE(read_until(reader, got, contains("{801}"))) << got;
    EXPECT_EQ(panel.wait_exit(), 0);
    read_rest(panel.out, out, 2000);
    EXPECT_NE(out.find("ok: expect open\n"), std::string::npos) << out;
    close(reader);
}

// A script is checked whole before anything is sent, and whatever ends it, a
// key it pressed is released: a held key would keep a command running.
TEST(PanelRun, ScriptNeverLeavesKeysHeld)
{
    struct case_t {
        const char* script;
        int status;
        const char* keys;  // what reaches the plug-in's side
    } cases[] = {
        {"press 5\nwait 10\nrelease 5\nbogus\n", 2, ""},
        {"press 5\npress 6\ntimeout 100\nexpect lamp 1 on\nrelease 5\n", 1, "{805}{806}{405}{406}"},
        {"press 7\nstep 9 down\n", 0, "{807}{209}{407}"},
    };
    for (const case_t& c : cases) {
        pty_pair pty;
        temp_folder dir;
        ASSERT_FALSE(dir.path().empty());
        panel_child panel({"--device", pty.device, "--script", dir.write("s", c.script)});
        EXPECT_EQ(panel.wait_exit(), c.status) << c.script;
        std::string keys;
        read_rest(pty.master, keys, 300);
        EXPECT_EQ(keys, c.keys) << c.script;
    }
}

// Several panels at once, each on its own line, with the simulator side's
// lines beside them: a script picks the panel by name and can wait for a
// line of the side.
TEST(PanelRun, SeveralPanelsAndTheSimulatorSide)
{
    temp_folder dir;
    ASSERT_FALSE(dir.path().empty());
    std::string side = dir.write("side", "command begin sim/a\nset sim/b = 1\n");
    std::string to_sim = dir.write("to-sim", "");
    std::string script = dir.write("s",
                                   "expect sim set sim/b = 1\n"
                                   "sim menu\n"
                                   "panel port_3\n"
                                   "press 2\n"
                                   "release 2\n"
                                   "panel port_0\n"
                                   "step 4\n"
                                   "expect lamp 0 on\n");
    panel_child panel({"--link", dir.path() + "/port_0", "--link", dir.path() + "/port_3", "--side",
                       side, "--sim-input", to_sim, "--script", script});
    std::string out;
    ASSERT_TRUE(read_until(panel.out, out, contains("port_3: device"))) << out;
    int port0 = open((dir.path() + "/port_0").c_str(), O_RDWR | O_NOCTTY);
    int port3 = open((dir.path() + "/port_3").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(port0, 0);
    ASSERT_GE(port3, 0);
    std::string keys0, keys3;
    ASSERT_TRUE(read_until(port3, keys3, contains("{402}"))) << keys3;
    ASSERT_TRUE(read_until(port0, keys0, contains("}"))) << keys0;
    EXPECT_EQ(keys3, "{802}{402}");
    EXPECT_EQ(keys0, "{104}");
    std::string l = blank_lamps();
    put_lamp(l, 0, '1');
    write_all(port3, l);  // the other panel's lamp does not meet the expect
    write_all(port0, l);
    EXPECT_EQ(panel.wait_exit(), 0);
    read_rest(panel.out, out, 500);
    EXPECT_NE(out.find("sim: set sim/b = 1\nok: expect sim set sim/b = 1\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("port_3: lamps on=0 off=none\n"), std::string::npos) << out;
    EXPECT_NE(out.find("port_0: lamps on=0 off=none\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ok: expect lamp 0 on\n"), std::string::npos) << out;
    EXPECT_EQ(read_file(to_sim), "menu\n");
    close(port0);
    close(port3);

    // A panel the script names must be there, expect sim needs a side and
    // sim a simulator side's input.
    for (const char* bad : {"panel port_9\n", "expect sim x\n", "sim menu\n"}) {
        panel_child p({"--link", dir.path() + "/port_0", "--script", dir.write("bad", bad)});
        EXPECT_EQ(p.wait_exit(), 2) << bad;
    }
}

// The link never replaces a file that is not a link.
TEST(PanelRun, LinkLeavesFilesAlone)
{
    temp_folder dir;
    ASSERT_FALSE(dir.path().empty());
    std::string file = dir.write("ini", "keep");
    panel_child panel({"--link", file});
    EXPECT_EQ(panel.wait_exit(), 1);
    EXPECT_EQ(read_file(file), "keep");
}

// An expect sim waits for a line after the script's last action: a line the
// simulator side printed before it (the same line at start-up, a first
// press) does not tell that the action did anything. The side here is a
// named pipe the test writes, each line only once the panel has sent what
// comes before it.
TEST(PanelRun, ExpectSimWaitsForALineAfterTheAction)
{
    const struct {
        bool line_again;  // the side prints the line again after the press
        int status;
    } cases[] = {{true, 0}, {false, 1}};
    for (const auto& c : cases) {
        pty_pair pty;
        temp_folder dir;
        ASSERT_FALSE(dir.path().empty());
        const std::string fifo = dir.path() + "/side";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        int side = open(fifo.c_str(), O_RDWR);  // a writer from the start: the side never ends
        ASSERT_GE(side, 0);
        write_all(side, "vorkel: read vorkel.ini\n");
        std::string script = dir.write("s",
                                       "expect sim vorkel: read vorkel.ini\n"
                                       "press 9\n"
                                       "release 9\n"
                                       "timeout 1500\n"
                                       "expect sim vorkel: read vorkel.ini\n"
                                       "expect sim-seen vorkel: read vorkel.ini\n");
        panel_child panel({"--device", pty.device, "--side", fifo, "--script", script}, true);
        std::string out;
        ASSERT_TRUE(read_until(panel.out, out, contains("sent {409} release key 9\n"))) << out;
        if (c.line_again) write_all(side, "vorkel: read vorkel.ini\n");
        EXPECT_EQ(panel.wait_exit(), c.status) << out;
        read_rest(panel.out, out, 500);
        if (c.line_again) {
            EXPECT_NE(out.find("ok: expect sim-seen vorkel: read vorkel.ini\n"), std::string::npos)
                << out;
        } else {
            EXPECT_NE(out.find("FAILED: expect sim vorkel: read vorkel.ini\n"), std::string::npos)
                << out;
        }
        close(side);
    }
}

// A display expect may name one entry (by the labels' name) or a range of
// digits, so that a module shared by two entries is checked one at a time;
// a failure says which panel and what it showed.
TEST(PanelRun, ExpectOneEntryBesideItsNeighbour)
{
    pty_pair pty;
    temp_folder dir;
    ASSERT_FALSE(dir.path().empty());
    std::string labels = dir.write("labels",
                                   "display 1:0-2 [IND2] course\n"
                                   "display 1:5-7 [IND3] IAS\n");
    std::string script = dir.write("s",
                                   "expect display [IND3] 250\n"
                                   "expect display 1:0-2 090\n"
                                   "timeout 1000\n"
                                   "expect display [IND2] 250\n");
    panel_child panel({"--device", pty.device, "--labels", labels, "--script", script}, true);
    std::string out;
    ASSERT_TRUE(read_until(panel.out, out, contains("device " + pty.device + "\n"))) << out;
    std::string d = blank_display();
    put_display(d, 1, 0, "090");
    put_display(d, 1, 5, "250");
    write_all(pty.master, d);
    EXPECT_EQ(panel.wait_exit(), 1) << out;
    read_rest(panel.out, out, 500);
    EXPECT_NE(out.find("ok: expect display [IND3] 250\nok: expect display 1:0-2 090\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("vorkel-panel: " + pty.device +
                       ": not shown within 1000 ms: expect display [IND2] 250 (it shows \"090\")"),
              std::string::npos)
        << out;

    // An entry the labels do not name is an error of the script.
    panel_child unknown({"--device", pty.device, "--labels", labels, "--script",
                         dir.write("bad", "expect display [IND9] 1\n")},
                        true);
    EXPECT_EQ(unknown.wait_exit(), 2);
    std::string why;
    read_rest(unknown.out, why, 500);
    EXPECT_NE(why.find("no display entry [IND9]"), std::string::npos) << why;
}

// A step goes where the key map file steps its key: a direction against it
// is refused before anything is sent, and a step without one takes the key's;
// a key the map steps neither way takes both.
TEST(PanelRun, StepAgainstTheKeyMapIsRefused)
{
    temp_folder dir;
    ASSERT_FALSE(dir.path().empty());
    std::string keys =
        dir.write("keys", ". up 20 heading +\n, down 21 heading -\ns step 22 course knob\n");
    const struct {
        const char* script;
        int status;
        const char* sent;
    } cases[] = {
        {"step 20 up\nstep 21\nstep 21 down\nstep 5 down\n", 0, "{114}{215}{215}{205}"},
        {"press 1\nstep 21 up\n", 2, ""},
        {"step 22 up\nstep 22 down\nstep 22\n", 0, "{116}{216}{116}"},
        {"analog 3 4095\nanalog 10 0\n", 0, "{A03FFF}{A0A000}"},
    };
    for (const auto& c : cases) {
        pty_pair pty;
        panel_child panel(
            {"--device", pty.device, "--keymap", keys, "--script", dir.write("s", c.script)},
            true);
        EXPECT_EQ(panel.wait_exit(), c.status) << c.script;
        std::string sent, out;
        read_rest(pty.master, sent, 300);
        EXPECT_EQ(sent, c.sent) << c.script;
        read_rest(panel.out, out, 300);
        if (c.status == 2) {
            EXPECT_NE(out.find("script line 2: " + pty.device +
                               ": step 21 up: the key map steps key 21 down (heading -)"),
                      std::string::npos)
                << out;
        }
    }
}

// The simulator side as a file that grows, as vorkel-host's output sent to a
// file: empty at the start, it is no "needs --side"; lines written later are
// read as they come, a line cut in two once it is whole, and a file written
// anew from its start is read from there.
TEST(PanelRun, SideFileIsFollowedAsItGrows)
{
    pty_pair pty;
    temp_folder dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string side = dir.write("side", "");
    std::string script = dir.write("s",
                                   "expect sim command begin sim/a\n"
                                   "expect sim command end sim/a\n"
                                   "press 1\n"
                                   "expect sim vorkel: read vorkel.ini\n");
    panel_child panel({"--device", pty.device, "--side", side, "--script", script}, true);
    std::string out;
    ASSERT_TRUE(read_until(panel.out, out, contains("device " + pty.device + "\n"))) << out;
    {
        std::ofstream grow(side, std::ios::app);
        grow << "command begin sim/a\ncommand end" << std::flush;
    }
    ASSERT_TRUE(read_until(panel.out, out, contains("ok: expect sim command begin sim/a\n")))
        << out;
    EXPECT_EQ(out.find("sim: command end"), std::string::npos) << "half a line is not a line";
    {
        std::ofstream grow(side, std::ios::app);
        grow << " sim/a\n";
    }
    ASSERT_TRUE(read_until(panel.out, out, contains("sent {801} press key 1\n"))) << out;
    {
        std::ofstream anew(side, std::ios::trunc);
        anew << "vorkel: read vorkel.ini\n";
    }
    EXPECT_EQ(panel.wait_exit(), 0) << out;
    read_rest(panel.out, out, 500);
    EXPECT_NE(out.find("sim: command end sim/a\nok: expect sim command end sim/a\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ok: expect sim vorkel: read vorkel.ini\n"), std::string::npos) << out;
}
