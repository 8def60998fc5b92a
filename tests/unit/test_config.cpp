/*
 * Checks how vorkel.ini text becomes the plug-in's configuration, and the number readers and word
 * lookups that loading rests on. A Loader test writes a file into a private working folder, loads
 * it into the one shared state behind cfg(), and compares table entries, settings and log text.
 * Because settings, port names and the device port outlive a load, the fixture resets that state
 * around each test, and loops over independent cases reset it again themselves. Sharing builds on
 * Loader with a common file and an aircraft's file, and checks which bindings and settings of each
 * end up in the table.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "config.h"
#include "logger.h"
#include "numbers.h"
#include "port.h"
#include "test_support.h"

namespace {

// dir_ is built before SetUp() and destroyed after TearDown(), so both resets run inside the
// private folder and no test sees another's files or log.
class Loader : public ::testing::Test {
protected:
    void SetUp() override { reset_tables(); }
    void TearDown() override { reset_tables(); }
    // Logging on for the test's own loads, so messages can be checked.
    static std::string log_with(const std::string& body)
    {
        // The log line comes first so that logging is already on when `body` is read. `body` has
        // to open a section of its own, or its first lines would belong to [mode].
        load_text("[mode]\nlog = on\n" + body);
        return read_file(LOG_FILE_PATH);
    }
    scoped_workdir dir_;
};

int entries()
{
    // The table ends at its first MODE_NOP entry, so entries loaded behind an unknown mode are not
    // counted here; cfg_item + 1 counts those too. The bound is tested before the index, which
    // matters when the table is full and has no end mark.
    int n = 0;
    while (n < KEY_CONFIG_SIZE && cfg().table.entries[n].mode != MODE_NOP) ++n;
    return n;
}

// The order of the lines matters: [device] stands before the sections whose codes take its port,
// and each type line stands before the values that are read by it.
const char* worked_example =
    "[mode]\n"
    "log = on\n"
    "[operation]\n"
    "reload_key = 31\n"
    "[serial]\n"
    "port_0 = COM3\n"
    "port_1 = COM4\n"
    "[device]\n"
    "port = 1\n"
    "[Key18]\n"
    "mode = command\n"
    "command = sim/autopilot/heading_up\n"
    "[Key19]\n"
    "mode = loop\n"
    "dataref = sim/cockpit/radios/nav_mode\n"
    "type = int\n"
    "min = 0\n"
    "max = 3\n"
    "increment = 1\n"
    "[Key20]\n"
    "mode = dataref\n"
    "dataref = sim/cockpit/switches/gear_array\n"
    "index = 2\n"
    "1 = 1\n"
    "0 = 0\n"
    "[LED1]\n"
    "mode = datarefPoll\n"
    "dataref = sim/cockpit/warnings/annunciators\n"
    "mask = 4\n"
    "pos = 7\n"
    "[IND1]\n"
    "mode = dataref-poll\n"
    "dataref = sim/cockpit/autopilot/altitude\n"
    "type = float\n"
    "len = 3\n"
    "devadr = 0\n"
    "pos = 2\n"
    "factor = 10\n"
    "opt = 1\n";

TEST_F(Loader, WorkedExampleFieldByField)
{
    ASSERT_EQ(load_text(worked_example), 1);

    EXPECT_STREQ(cfg().config.log, "on");
    EXPECT_STREQ(cfg().config.reload_key, "31");
    EXPECT_EQ(cfg().config.reload_key_code, 31);
    EXPECT_STREQ(cfg().port_names[0], "COM3");
    EXPECT_STREQ(cfg().port_names[1], "COM4");
    EXPECT_EQ(cfg().device_port, 1);
    ASSERT_EQ(entries(), 5);

    const key_item& k18 = cfg().table.entries[0];
    // A key's code is the device port times 256 plus the key number: 1 * 256 + 18 = 274. Key19 and
    // Key20 follow as 275 and 276.
    EXPECT_EQ(k18.code, 274);
    EXPECT_EQ(k18.mode, MODE_COMMAND);
    EXPECT_EQ(k18.port, 1);
    EXPECT_STREQ(k18.name, "sim/autopilot/heading_up");

    const key_item& k19 = cfg().table.entries[1];
    EXPECT_EQ(k19.code, 275);
    EXPECT_EQ(k19.mode, MODE_LOOP);
    EXPECT_EQ(k19.port, 1);
    EXPECT_STREQ(k19.name, "sim/cockpit/radios/nav_mode");
    EXPECT_EQ(k19.type, TYPE_INT);
    EXPECT_EQ(k19.min_i, 0);
    EXPECT_EQ(k19.max_i, 3);
    EXPECT_EQ(k19.increment_i, 1);

    const key_item& k20 = cfg().table.entries[2];
    EXPECT_EQ(k20.code, 276);
    EXPECT_EQ(k20.mode, MODE_DATAREF);
    EXPECT_STREQ(k20.name, "sim/cockpit/switches/gear_array");
    // A given index is stored one higher, 2 as 3, so that 0 is left to mean an entry without an
    // index line.
    EXPECT_EQ(k20.index, 3);
    EXPECT_EQ(k20.value1_i, 1);
    EXPECT_EQ(k20.value0_i, 0);

    const key_item& led = cfg().table.entries[3];
    // A display's code is not built from its section number but from a running count of LED and
    // IND lines that starts at 0. The LED section has four lines, counted 0 to 3, so the mode line
    // of the IND section gets 4.
    EXPECT_EQ(led.code, 0);
    EXPECT_EQ(led.mode, MODE_DATAREF_POLL);
    EXPECT_EQ(led.port, 1);
    EXPECT_STREQ(led.name, "sim/cockpit/warnings/annunciators");
    EXPECT_EQ(led.mask, 4);
    EXPECT_EQ(led.pos, 7);
    EXPECT_EQ(led.len, 0);

    const key_item& ind = cfg().table.entries[4];
    EXPECT_EQ(ind.code, 4);
    EXPECT_EQ(ind.mode, MODE_DATAREF_POLL);
    EXPECT_EQ(ind.port, 1);
    EXPECT_EQ(ind.type, TYPE_FLOAT);
    EXPECT_EQ(ind.len, 3);
    EXPECT_EQ(ind.devadr, 0);
    EXPECT_EQ(ind.pos, 2);
    EXPECT_EQ(ind.factor, 10.0f);
    EXPECT_EQ(ind.opt, 1);
    // The count holds the number of the latest line: 4 LED lines and 8 IND lines make 12, numbered
    // 0 to 11.
    EXPECT_EQ(cfg().ind_item, 11);  // every LED/IND line counted
    for (int i = 0; i < 5; ++i) {
        // A load fills in names and numbers and leaves the simulator handles null.
        EXPECT_EQ(cfg().table.entries[i].command_ref, nullptr);
        EXPECT_EQ(cfg().table.entries[i].dataref_ref, nullptr);
    }
}

// `codes` lists the expected code of each entry in table order, including entries whose mode was
// unknown.
struct code_case {
    const char* file;
    std::vector<int32_t> codes;
};

TEST_F(Loader, ASelectorsContactsAndWhatTheFileGave)
{
    ASSERT_EQ(load_text("[device]\nport = 1\n"
                        "[Key32]\nmode = selector\ngroup = 4\ndataref = d\n1 = 2\n0 = 1\n"
                        "[Key33]\nmode = selector-command\ngroup = 4\ncommand_1 = c\n"),
              1);
    ASSERT_EQ(entries(), 2);
    const key_item& up = cfg().table.entries[0];
    EXPECT_EQ(up.mode, MODE_SELECTOR);
    EXPECT_EQ(up.group, 4);
    // The group is joined with the port, 1 << 8 | 4 = 0x104, so the same group number on another
    // board is another selector.
    EXPECT_EQ(selector_group_of(&up), 0x104);
    EXPECT_EQ(up.value1_i, 2);
    EXPECT_TRUE(entry_gives(&up, "0"));
    const key_item& dn = cfg().table.entries[1];
    EXPECT_EQ(dn.mode, MODE_SELECTOR_COMMAND);
    EXPECT_STREQ(dn.name1, "c");
    // entry_gives() tells whether the section had that line, which a field left at zero cannot
    // show. This contact has command_1 but neither "0" nor command_0.
    EXPECT_FALSE(entry_gives(&dn, "0"));
    EXPECT_FALSE(entry_gives(&dn, "command_0"));
    EXPECT_TRUE(entry_gives(&dn, "group"));
}

TEST_F(Loader, EntryCodes)
{
    // The low byte of the key number stays in place, its bits 8 to 11 move up to bits 12 to 15,
    // and the port takes bits 8 to 11. Key300 is 0x12C, so with port 0 it becomes 0x102C; Key-1
    // has all bits set and becomes 0xF0FF. A section without a number reads as key 0, and text
    // after the number is ignored.
    const code_case cases[] = {
        {"[Key18]\nmode=command\n", {18}},
        {"[device]\nport=1\n[Key18]\nmode=command\n", {274}},
        {"[Key300]\nmode=command\n", {0x102C}},  // kind nibble set: matches no key event
        {"[Key-1]\nmode=command\n", {static_cast<int32_t>(0xF0FF)}},
        {"[Key]\nmode=command\n", {0}},
        {"[Key 7 extra]\nmode=command\n", {7}},
        // LED then IND: the counter advances on every line of both.
        {"[LED1]\nmode=datarefPoll\ndataref=a\npos=1\n[IND1]\nmode=datarefPoll\n", {0, 3}},
        // A continuation line counts too, and makes an entry of its own.
        {"[LED1]\nmode=datarefPoll\n  more\n[IND2]\nmode=datarefPoll\n", {0, 1, 2}},
        // Two mode lines in one section share the code.
        {"[Key5]\nmode=command\nmode=dataref\n", {5, 5}},
        // A second [device] section moves later sections.
        {"[device]\nport=1\n[Key1]\nmode=command\n[device]\nport=2\n[Key1]\nmode=command\n",
         {257, 513}},
    };
    for (const code_case& c : cases) {
        // The device port survives a load, so without this reset the port 1 of the second case
        // would still be added to the codes of the third.
        reset_tables();
        ASSERT_EQ(load_text(c.file), 1);
        // cfg_item is the index of the latest entry. entries() would not do here: in the
        // continuation case "more" is an unknown mode, and counting would stop after the first of
        // three entries.
        ASSERT_EQ(cfg().cfg_item + 1, static_cast<int32_t>(c.codes.size())) << c.file;
        for (size_t i = 0; i < c.codes.size(); ++i)
            EXPECT_EQ(cfg().table.entries[i].code, c.codes[i]) << c.file << " entry " << i;
    }
}

TEST_F(Loader, EntryPortFollowsDeviceAndPortLine)
{
    load_text("[device]\nport=2\n[Key1]\nmode=command\nport=5\n");
    EXPECT_EQ(cfg().table.entries[0].code, 513);  // the code keeps the device port
    EXPECT_EQ(cfg().table.entries[0].port, 5);
    EXPECT_EQ(cfg().device_port, 2);
}

TEST_F(Loader, UnknownModeEndsTableAndIsLogged)
{
    const std::string log = log_with(
        "[Key1]\nmode=command\ncommand=a\n"
        "[Key2]\nmode=Command\ncommand=b\n"
        "[Key3]\nmode=command\ncommand=c\n"
        "[Key4]\nmode=nop\n");
    // A fixed text.
    EXPECT_NE(log.find("Error! Unknown mode: Command\n"), std::string::npos) << log;
    // "Command" differs from "command" in case alone and is still unknown. Its entry stays
    // MODE_NOP and so ends the table after Key1, although Key3 and Key4 are stored behind it.
    EXPECT_EQ(entries(), 1);
    EXPECT_EQ(cfg().cfg_item, 3);  // the entries behind are loaded all the same
    EXPECT_EQ(cfg().table.entries[1].mode, MODE_NOP);
    EXPECT_EQ(cfg().table.entries[1].port, 0);
    // Lines after the unknown mode still go into its own entry, so Key1 keeps its command.
    EXPECT_STREQ(cfg().table.entries[1].name, "b");
    EXPECT_STREQ(cfg().table.entries[2].name, "c");
}

// The parser hands an indented line over as one more value of the name before it. Here "command =
// x" arrives as a second mode line: it opens entry 1 with the section's code, and its text is not
// a known mode.
TEST_F(Loader, IndentedLineContinuesModeLine)
{
    const std::string log = log_with("[Key1]\nmode = command\n  command = x\n");
    EXPECT_EQ(cfg().cfg_item, 1);
    EXPECT_EQ(cfg().table.entries[1].code, 1);
    EXPECT_EQ(cfg().table.entries[1].mode, MODE_NOP);
    // A fixed text.
    EXPECT_NE(log.find("Error! Unknown mode: command = x\n"), std::string::npos) << log;
}

TEST_F(Loader, TypeMustPrecedeValuesReadByType)
{
    load_text(
        "[Key1]\nmode=loop\nmin=5\ntype=float\nmax=2.5\nincrement=0.25\n1=1.5\n0=-0.5\n"
        "digits_number=7\n");
    // An entry begins as an int, so min=5, which stands before the type line, lands in min_i. The
    // values after type=float go to the float fields, and min_f stays 0.
    const key_item& e = cfg().table.entries[0];
    EXPECT_EQ(e.min_i, 5);
    EXPECT_EQ(e.min_f, 0.0f);
    EXPECT_EQ(e.max_f, 2.5f);
    EXPECT_EQ(e.increment_f, 0.25f);
    EXPECT_EQ(e.value1_f, 1.5f);
    EXPECT_EQ(e.value0_f, -0.5f);
    EXPECT_EQ(e.max_i, 7);  // digits_number ignores the type
}

TEST_F(Loader, UnknownTypeKeepsTypeAndIsLogged)
{
    // The second type line is refused without undoing the first, so the entry stays a float.
    const std::string log = log_with("[Key1]\nmode=loop\ntype=float\ntype=string\n");
    EXPECT_EQ(cfg().table.entries[0].type, TYPE_FLOAT);
    // A fixed text.
    EXPECT_NE(log.find("Error! Unknown type: string\n"), std::string::npos) << log;
}

TEST_F(Loader, TextKeysAndIndex)
{
    load_text(
        "[Key1]\nmode=command-toggle\ncommand_0=off/cmd\ncommand_1=on/cmd\n"
        "[Key2]\nmode=dataref\narray=some/array\nindex=0\n"
        "[Key3]\nmode=dataref\ndataref=x\nindex=2147483647\n"
        "[Key4]\nmode=dataref\ndataref=x\nindex=-1\n"
        "[Key5]\nmode=dataref\ndataref=x\nindex=-2147483649\n"
        "[Key6]\nmode=dataref\ndataref=x\n");
    // command_0 shares the `name` field with command, dataref and array, while command_1 has name1
    // to itself.
    EXPECT_STREQ(cfg().table.entries[0].name, "off/cmd");
    EXPECT_STREQ(cfg().table.entries[0].name1, "on/cmd");
    EXPECT_STREQ(cfg().table.entries[1].name, "some/array");
    EXPECT_EQ(cfg().table.entries[1].index, 1);
    EXPECT_EQ(cfg().table.entries[2].index, INT32_MAX);  // saturates instead of overflowing
    // A negative index is kept as it is: never 0, which only an entry
    // without the line has.
    EXPECT_EQ(cfg().table.entries[3].index, -1);
    // The text is below the int range and is already limited to INT32_MIN when it is read; being
    // negative, it is then stored without the added 1.
    EXPECT_EQ(cfg().table.entries[4].index, INT32_MIN);
    EXPECT_EQ(cfg().table.entries[5].index, 0);
}

TEST_F(Loader, KeysBeforeFirstModeAndUnknownNamesAreIgnored)
{
    // No entry exists until a mode line makes one, so the lines of Key1 have nowhere to go. Key2
    // then becomes entry 0, and its empty name and zero pos show that nothing of Key1 was kept for
    // it.
    load_text("[Key1]\ncommand=lost\npos=3\n[Key2]\nmode=command\nbogus=1\n");
    EXPECT_EQ(cfg().cfg_item, 0);
    EXPECT_STREQ(cfg().table.entries[0].name, "");
    EXPECT_EQ(cfg().table.entries[0].pos, 0);
}

TEST_F(Loader, SectionWithoutModeChangesLatestEntry)
{
    // A section header makes no entry by itself. Without a mode line in Key2, its command goes to
    // the latest entry, which is Key1's.
    load_text("[Key1]\nmode=command\n[Key2]\ncommand=late\n");
    EXPECT_EQ(cfg().cfg_item, 0);
    EXPECT_STREQ(cfg().table.entries[0].name, "late");
}

TEST_F(Loader, SettingsAndPortNamesCarryOverTableDoesNot)
{
    load_text(
        "[mode]\nlog=on\n[debug]\nkeyinfo=on\n[operation]\nreload_key=274\nindication=x\n"
        "[serial]\nport_0=ttyACM0\nport_3=ttyACM3\n[device]\nport=2\n[Key1]\nmode=command\n");
    ASSERT_EQ(entries(), 1);
    // Loaded on top of the first file without a reset: what this file does not mention has to be
    // as the first one left it, while the table starts anew with Key9 as its single entry.
    load_text("[serial]\nport_3=\n[Key9]\nmode=command\n");
    EXPECT_STREQ(cfg().config.log, "on");
    EXPECT_STREQ(cfg().config.keyinfo, "on");
    EXPECT_EQ(cfg().config.reload_key_code, 274);
    EXPECT_STREQ(cfg().config.indication, "x");
    EXPECT_STREQ(cfg().port_names[0], "ttyACM0");
    EXPECT_STREQ(cfg().port_names[3], "");                // an empty value empties the name
    EXPECT_EQ(cfg().table.entries[0].code, 2 * 256 + 9);  // device port carried over too
    EXPECT_EQ(entries(), 1);
}

TEST_F(Loader, ReloadKeyCode)
{
    // `before` is 5 in each case, so that a value left alone (5) can be told from one that was
    // emptied (-1) or misread as 0.
    struct {
        const char* value;
        int32_t before;
        int32_t after;
    } cases[] = {
        {"31", 5, 31},
        {"  -7 keys", 5, -7},
        {"+0274", 5, 274},
        {"abc", 5, 5},  // not a number: left as it was
        {"", 5, -1},    // empty: no reload key
        {"99999999999", 5, INT32_MAX},
    };
    for (const auto& c : cases) {
        reset_tables();
        // This has to follow the reset, which puts the code back to -1.
        cfg().config.reload_key_code = c.before;
        load_text(std::string("[operation]\nreload_key = ") + c.value + "\n");
        EXPECT_EQ(cfg().config.reload_key_code, c.after) << "'" << c.value << "'";
    }
    reset_tables();
    load_text("[operation]\nreload_key=12\n");
    load_text("[Key1]\nmode=command\n");  // a file without the key keeps the earlier one
    EXPECT_EQ(cfg().config.reload_key_code, 12);
}

TEST_F(Loader, MissingFileEmptiesTableKeepsSettings)
{
    load_text("[mode]\nlog=on\n[serial]\nport_1=ttyUSB1\n[Key1]\nmode=command\n");
    ASSERT_EQ(entries(), 1);
    // The table is emptied even though there is no file to fill it. Logging is still on from the
    // first load, which is why the failure shows in the log below.
    EXPECT_EQ(load_config(&cfg(), "no/such/folder/"), 0);
    EXPECT_EQ(entries(), 0);
    EXPECT_EQ(cfg().table.entries[0].code, 0);
    EXPECT_STREQ(cfg().port_names[1], "ttyUSB1");
    EXPECT_NE(  // a fixed text
        read_file(LOG_FILE_PATH).find("could not load config file no/such/folder/vorkel.ini\n"),
        std::string::npos);
}

TEST_F(Loader, ALoadThatReplacesTheTableSaysSo)
{
    load_text("[Key1]\nmode=command\n");
    EXPECT_TRUE(cfg().table_replaced);
    // The test clears the flag by hand between loads, so that a true value afterwards can come
    // from the next load alone.
    cfg().table_replaced = false;
    EXPECT_EQ(load_config(&cfg(), "no/such/folder/"), 0);  // the emptied table is shown too
    EXPECT_TRUE(cfg().table_replaced);
    cfg().table_replaced = false;
    EXPECT_EQ(load_config_or_keep(&cfg(), "no/such/folder/"),
              0);  // the table stays: nothing to redraw
    EXPECT_FALSE(cfg().table_replaced);
}

TEST_F(Loader, FolderTooLongOpensNothing)
{
    load_text("[mode]\nlog=on\n[Key1]\nmode=command\n");
    // 18 + 260 + 1 makes a folder of 279 characters. With the 10 of "vorkel.ini" the path needs
    // 289, more than its buffer holds.
    const std::string folder = "Resources/plugins/" + std::string(260, 'x') + "/";
    EXPECT_EQ(load_config(&cfg(), folder.c_str()), 0);
    EXPECT_EQ(entries(), 0);
    const std::string log = read_file(LOG_FILE_PATH);
    // A fixed text.
    const size_t at = log.find("could not load config file Resources/plugins/xxx");
    ASSERT_NE(at, std::string::npos);
    const size_t end = log.find('\n', at);
    // 27 is the length of the message up to the path. The 280-byte buffer keeps 279 characters and
    // the ending zero, so the logged path is just the folder with the file name cut off.
    EXPECT_EQ(end - at, 27u + 279u);  // the path cut to its 280-byte buffer
}

TEST_F(Loader, FolderOfExactly269CharactersLoads)
{
    // 200 + 1 + 67 + 1 = 269 characters, and "vorkel.ini" makes 279, the longest path that fits
    // 280 bytes with its ending zero. Two nested folders are used because common file systems
    // limit a single name to 255 bytes.
    const std::string outer(200, 'f');
    const std::string folder = outer + "/" + std::string(67, 'g') + "/";
    ASSERT_EQ(folder.size(), 269u);
    ASSERT_EQ(mkdir(outer.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    write_file(folder + "vorkel.ini", "[Key2]\nmode=command\n");
    EXPECT_EQ(load_config(&cfg(), folder.c_str()), 1);
    EXPECT_EQ(entries(), 1);
}

TEST_F(Loader, MoreThan2048ModeLines)
{
    std::string text;
    // Ten sections more than the table holds. The remainder by 256 keeps the key numbers within a
    // byte, and the numbered commands show which section an entry came from.
    for (int i = 0; i < KEY_CONFIG_SIZE + 10; ++i)
        text += "[Key" + std::to_string(i % 256) + "]\nmode=command\ncommand=c" +
                std::to_string(i) + "\n";
    ASSERT_EQ(load_text(text), 1);
    EXPECT_EQ(entries(), KEY_CONFIG_SIZE);
    // The command lines of the ten extra sections must not fall back on the latest entry, as lines
    // of a section without a mode line do; the last name would then be c2057.
    EXPECT_STREQ(cfg().table.entries[KEY_CONFIG_SIZE - 1].name,
                 "c2047");  // later lines changed nothing
}

// [serial] dtr_N and rts_N raise a port's modem lines; like the names, a
// file that does not set them keeps what an earlier load set.
TEST_F(Loader, ModemLinesOfThePorts)
{
    // The ports are numbered 0 to 7, so dtr_8 names none of them and has to leave the eight
    // settings alone.
    load_text("[serial]\ndtr_0 = on\nrts_3 = on\ndtr_3 = on\nrts_5 = On\ndtr_8 = on\n");
    EXPECT_EQ(cfg().port_lines[0], PORT_RAISE_DTR);
    EXPECT_EQ(cfg().port_lines[3], PORT_RAISE_DTR | PORT_RAISE_RTS);
    EXPECT_EQ(cfg().port_lines[5], 0);  // only "on" raises a line
    for (int i : {1, 2, 4, 6, 7}) EXPECT_EQ(cfg().port_lines[i], 0) << i;
    // "off" lowers the one line it names: port 3 keeps its DTR, and port 0, which is not
    // mentioned, keeps its setting.
    load_text("[serial]\nrts_3 = off\n");
    EXPECT_EQ(cfg().port_lines[0], PORT_RAISE_DTR);
    EXPECT_EQ(cfg().port_lines[3], PORT_RAISE_DTR);
}

TEST_F(Loader, TextsAreCutToTheirFields)
{
    const std::string long_name(120, 'n');
    // A port name is cut at 255 bytes, and keeps its length to tell of it.
    const std::string long_port = "/dev/" + std::string(180, 'p') + std::string(120, 'q');
    // "port_3 = " is 9 characters, so 190 more make a line of 199, the longest that the parser
    // takes in one piece.
    write_file("Resources/plugins/vorkel.ini",
               "[debug]\nkeyinfo=" + long_name + "\n[serial]\nport_2=" + long_name +
                   "\nport_3 = " + long_port.substr(0, 190) +
                   "\n[Key1]\nmode=command\ncommand=" + long_name + "\n");
    load_config(&cfg(), "Resources/plugins/");
    // A text is cut to one byte less than its field, which leaves room for the ending zero: 49
    // here and 79 for an entry's name. The port name of 120 characters fits and stays whole.
    EXPECT_EQ(strlen(cfg().config.keyinfo), 49u);
    EXPECT_STREQ(cfg().port_names[2], long_name.c_str());
    EXPECT_EQ(cfg().port_name_length[3], 190);
    EXPECT_EQ(strlen(cfg().table.entries[0].name), 79u);
}

// The parser dialect the loader relies on; a different inih build shows here.
struct dialect_case {
    const char* what;
    std::string file;
    std::string name;  // expected name of entry 0 ("-" for no entry)
    int entries;
};

TEST_F(Loader, ParserDialect)
{
    const std::string long_value(250, 'v');
    // A semicolon starts a comment just where whitespace stands before it. Whichever of "=" and
    // ":" comes first splits the line. Indentation is looked at before a bracket, so an indented
    // "[Key2]" is a value and not a header. "[ Key5 ]" keeps its leading space, does not count as
    // a Key section, and gives no entry.
    const dialect_case cases[] = {
        {"inline comment after whitespace", "[Key1]\nmode=command\ncommand = abc ;note\n", "abc",
         1},
        {"semicolon without whitespace", "[Key1]\nmode=command\ncommand = abc;note\n", "abc;note",
         1},
        {"semicolon first in value", "[Key1]\nmode=command\ncommand=;x\n", ";x", 1},
        {"colon separator", "[Key1]\nmode: command\ncommand: a:b\n", "a:b", 1},
        {"equals before colon", "[Key1]\nmode=command\ncommand=a:b=c\n", "a:b=c", 1},
        {"byte order mark", "\xEF\xBB\xBF[Key1]\nmode=command\ncommand=bom\n", "bom", 1},
        {"comments and blank lines", "; c\n# c\n\n[Key1]\n# mode=dataref\nmode=command\n", "", 1},
        {"error lines skipped", "[Key1\n[Key1]\nmode=command\njunk line\ncommand=ok\n", "ok", 1},
        {"header text after bracket", "[Key1] trailing\nmode=command\ncommand=x\n", "x", 1},
        {"header with leading space ignored", "[ Key5 ]\nmode=command\n", "-", 0},
        {"header cut at first bracket", "[Key1]]\nmode=command\ncommand=y\n", "y", 1},
        {"indented bracket continues", "[Key1]\nmode=command\ncommand=a\n  [Key2]\n", "[Key2]", 1},
        {"only error lines", "junk\nmore junk\n[broken\n", "-", 0},
        {"CRLF line ends", "[Key1]\r\nmode=command\r\ncommand=crlf\r\n", "crlf", 1},
        // The first piece holds "command=" and 191 v's; the rest is an error line.
        {"199-character pieces", "[Key1]\nmode=command\ncommand=" + long_value + "\n",
         std::string(79, 'v'), 1},
    };
    for (const dialect_case& c : cases) {
        reset_tables();
        // The load returns 1 even for a file made of error lines alone: the result tells that the
        // file was read, not that its lines were good.
        ASSERT_EQ(load_text(c.file), 1) << c.what;
        EXPECT_EQ(entries(), c.entries) << c.what;
        if (c.name != "-") {
            EXPECT_EQ(cfg().table.entries[0].name, c.name) << c.what;
        }
    }
}

TEST_F(Loader, LongLineRestIsALineOfItsOwn)
{
    // The rest of a 230-character line is parsed as "mode=dataref" of its own.
    const std::string first = "command=" + std::string(199 - 8, 'c');
    // `first` is exactly 199 characters, 8 for "command=" and 191 c's, so the piece ends right
    // before the 12 characters of "mode=dataref". Being a mode line, that rest opens entry 1.
    load_text("[Key1]\nmode=command\n" + first + "mode=dataref\n");
    EXPECT_EQ(cfg().cfg_item, 1);
    EXPECT_EQ(cfg().table.entries[1].mode, MODE_DATAREF);
}

TEST_F(Loader, ContinuationRepeatsPreviousName)
{
    load_text("[Key1]\nmode=command\ncommand=first\n   second ;kept\n");
    EXPECT_STREQ(cfg().table.entries[0].name,
                 "second ;kept");  // no inline comment in a continuation
}

TEST(Numbers, ReadIntLikeAtoiWithoutOverflow)
{
    // Digits are read in base 10, so "0x10" stops at the x and gives 0. A sign has to touch its
    // digits, which makes "- 5" 0 as well. Values out of range stop at the nearest limit.
    struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"12", 12},
        {"  -12", -12},
        {"+7", 7},
        {"12abc", 12},
        {"0x10", 0},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-99999999999999999999", INT32_MIN},
        {"\t\n 3", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(read_int(c.text), c.value) << "'" << c.text << "'";
}

TEST(Numbers, ReadRealLikeAtofInCLocale)
{
    const char* texts[] = {"0.25", "10",     "-1.5e2", "1e",    ".5",  "12abc", "abc",
                           "",     "  3.75", "0x10",   "1e-50", "inf", "nan"};
    for (const char* t : texts) {
        // atof() follows the process locale, so this comparison relies on the decimal point of the
        // C locale; ReadRealIgnoresProcessLocale therefore puts that locale back when it ends.
        const float expect = static_cast<float>(atof(t));
        const float got = read_real(t);
        // A NaN is not equal to itself, so it needs a check of its own.
        if (std::isnan(expect))
            EXPECT_TRUE(std::isnan(got)) << t;
        else
            EXPECT_EQ(got, expect) << t;
    }
    EXPECT_EQ(read_real("1e300"), HUGE_VALF);  // beyond float: infinity, not undefined
    EXPECT_EQ(read_real("-1e300"), -HUGE_VALF);
}

// Where a number's text ends is what tells "12abc" from "12" and "abc" from "0".
TEST(Numbers, ReadersTellWhereTheNumberEnds)
{
    // Where no number is found the end is the start of the text, even after spaces or a sign: "
    // +" gives 0, not 3. The two readers part at "0x12", where the integer stops after the 0 and
    // the real takes the hex number whole, and at "1e5", where the integer stops before the
    // exponent.
    struct {
        const char* text;
        long int_end;
        long real_end;
    } cases[] = {
        {"12", 2, 2},  {"12abc", 2, 2}, {"  -7 x", 4, 4}, {"0x12", 1, 4},
        {"0,5", 1, 1}, {"1.5.0", 1, 3}, {"yes", 0, 0},    {"", 0, 0},
        {"-", 0, 0},   {"  +", 0, 0},   {"1e5", 1, 3},    {".5", 0, 2},
    };
    for (const auto& c : cases) {
        const char* end;
        read_int_end(c.text, &end);
        EXPECT_EQ(end - c.text, c.int_end) << "int '" << c.text << "'";
        read_real_end(c.text, &end);
        EXPECT_EQ(end - c.text, c.real_end) << "real '" << c.text << "'";
    }
}

TEST(Numbers, ReadRealIgnoresProcessLocale)
{
    // Only a locale whose decimal point is a comma shows a reader that
    // follows the process locale.
    const char* comma_locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
    const char* chosen = nullptr;
    for (const char* name : comma_locales)
        if (setlocale(LC_NUMERIC, name) != nullptr &&
            strcmp(localeconv()->decimal_point, ",") == 0) {
            chosen = name;
            break;
        }
    if (chosen == nullptr) {
        // A locale that was found but has no decimal comma may still be set from the loop, so the
        // skip has to restore "C" too.
        setlocale(LC_NUMERIC, "C");
        GTEST_SKIP() << "no locale with a decimal comma";
    }
    EXPECT_EQ(read_real("0.25"), 0.25f) << chosen;
    EXPECT_EQ(read_real("-12.5e1"), -125.0f) << chosen;
    setlocale(LC_NUMERIC, "C");
}

// The common file of a cockpit of four boards: the gear (port 0), engines
// (1), overhead (2) and the autopilot (3), with their ports and settings.
const char* const common_four_boards =
    "[mode]\nlog = on\n"
    "[operation]\nreload_key = 7\n"
    "[serial]\nport_0 = /dev/gear\nport_1 = /dev/engines\nport_2 = /dev/overhead\n"
    "port_3 = /dev/autopilot\ndtr_1 = on\n"
    "[device]\nport = 0\n[Key1]\nmode = command\ncommand = gear/down\n"
    "[device]\nport = 1\n[Key2]\nmode = command\ncommand = engine/start\n"
    "[device]\nport = 2\n[Key3]\nmode = command\ncommand = overhead/light\n"
    "[LED1]\nmode = datarefPoll\ndataref = overhead/lamp\npos = 4\n"
    "[device]\nport = 3\n[Key4]\nmode = command\ncommand = common/ap\n"
    "[IND1]\nmode = datarefPoll\ndataref = common/course\nport = 3\nlen = 3\n";

// The common file lies where the simulator's plug-in folder has it, and the aircraft's file in
// "craft". Loader::SetUp() runs first, so each test starts from reset tables with both places
// ready.
class Sharing : public Loader {
protected:
    void SetUp() override
    {
        Loader::SetUp();
        write_file(COMMON_CONFIG_FILE, common_four_boards);
        mkdir("craft", 0755);
    }
    static int load_aircraft(const std::string& text)
    {
        write_file("craft/vorkel.ini", text);
        return load_aircraft_config_or_keep(&cfg(), "craft/");
    }
    static std::vector<std::string> names()
    {
        // One text per entry, in table order, as section, name and board: "Key4 craft/ap @3".
        // Comparing whole lists checks the order and the absence of further entries together.
        std::vector<std::string> out;
        for (int i = 0; i < entries(); ++i)
            out.push_back(std::string(cfg().table.entries[i].section) + " " +
                          cfg().table.entries[i].name + " @" +
                          std::to_string(board_of_entry(&cfg().table.entries[i])));
        return out;
    }
};

// The aircraft's own autopilot board (port 3) on the key and the display;
// the three other boards come from the common file, after its own entries.
const char* const own_autopilot =
    "[operation]\ncommon_boards = on\n"
    "[device]\nport = 3\n[Key4]\nmode = command\ncommand = craft/ap\n"
    "[IND1]\nmode = datarefPoll\ndataref = craft/course\nport = 3\nlen = 3\n";

TEST_F(Sharing, TheCommonFileServesTheBoardsTheAircraftsFileLeavesAlone)
{
    ASSERT_EQ(load_aircraft(own_autopilot), 1);
    // The aircraft's two entries come first, then the common file's in their own order. Its Key4
    // and IND1 are missing because board 3 belongs to the aircraft's file.
    const std::vector<std::string> expected = {
        "Key4 craft/ap @3",       "IND1 craft/course @3",  "Key1 gear/down @0",
        "Key2 engine/start @1",   "Key3 overhead/light @2", "LED1 overhead/lamp @2"};
    EXPECT_EQ(names(), expected);
    EXPECT_TRUE(cfg().common_asked);
    EXPECT_TRUE(cfg().common_read);
    // One bit for each board taken from the common file: boards 0, 1 and 2 give 1 + 2 + 4 = 7.
    EXPECT_EQ(cfg().common_boards, 0x7);
    // Ports and settings the aircraft's file does not give are the common file's.
    EXPECT_STREQ(cfg().port_names[1], "/dev/engines");
    EXPECT_STREQ(cfg().port_names[3], "/dev/autopilot");
    EXPECT_EQ(cfg().port_lines[1], PORT_RAISE_DTR);
    EXPECT_EQ(cfg().config.reload_key_code, 7);
    // Each display keeps a slot of its own.
    EXPECT_NE(cfg().table.entries[1].code, cfg().table.entries[5].code);
    // The device port after the load is the aircraft's file's.
    EXPECT_EQ(cfg().device_port, 3);
}

TEST_F(Sharing, TheAircraftsOwnSettingsAndPortsStand)
{
    ASSERT_EQ(load_aircraft(std::string(own_autopilot) +
                            "[operation]\nreload_key = 9\n"
                            "[serial]\nport_1 = /dev/my-engines\ndtr_1 = off\n"),
              1);
    EXPECT_STREQ(cfg().port_names[1], "/dev/my-engines");
    EXPECT_STREQ(cfg().port_names[0], "/dev/gear");
    // The common file raises DTR on port 1. An "off" in the aircraft's file counts as given and
    // wins, unlike a missing line, which would let the common "on" through.
    EXPECT_EQ(cfg().port_lines[1], 0);
    EXPECT_EQ(cfg().config.reload_key_code, 9);
}

TEST_F(Sharing, AFileWithoutTheLineReplacesTheCommonFileAsBefore)
{
    // Just the exact word "on" asks for the common file; a missing line, "off" and the upper-case
    // "ON" do not.
    for (const char* line : {"", "[operation]\ncommon_boards = off\n",
                             "[operation]\ncommon_boards = ON\n"}) {
        SCOPED_TRACE(line);
        ASSERT_EQ(load_aircraft(std::string(line) +
                                "[device]\nport = 3\n[Key4]\nmode = command\ncommand = craft/ap\n"),
                  1);
        EXPECT_EQ(names(), std::vector<std::string>{"Key4 craft/ap @3"});
        EXPECT_FALSE(cfg().common_asked);
    }
    // The common file's own line means nothing there.
    write_file(COMMON_CONFIG_FILE, std::string("[operation]\ncommon_boards = on\n") +
                                       "[Key1]\nmode = command\ncommand = common/only\n");
    ASSERT_EQ(load_config(&cfg(), COMMON_CONFIG_FOLDER), 1);
    EXPECT_EQ(entries(), 1);
}

TEST_F(Sharing, AMissingCommonFileLeavesTheAircraftsBoardsAndIsTold)
{
    remove(COMMON_CONFIG_FILE);
    // The load still succeeds, since the aircraft's own file was read; the lost common file shows
    // in common_read and common_problem.
    ASSERT_EQ(load_aircraft(own_autopilot), 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"Key4 craft/ap @3", "IND1 craft/course @3"}));
    EXPECT_TRUE(cfg().common_asked);
    EXPECT_FALSE(cfg().common_read);
    EXPECT_NE(std::string(cfg().common_problem).find("open failed"), std::string::npos);
}

// The common file's Key sections before its first [device] line take the
// device port the load began with, not the aircraft's last one; lines before
// its first "mode" line change none of the aircraft's entries.
TEST_F(Sharing, TheCommonFileIsReadAsItReadsAlone)
{
    write_file(COMMON_CONFIG_FILE,
               "[Key9]\ncommand = common/stray\n[Key1]\nmode = command\ncommand = common/one\n");
    // This first load leaves the device port at 0, and the aircraft's file then sets it to 3. Key1
    // has to come out on board 0, and the stray command must not replace the name of the latest
    // entry, craft/course.
    ASSERT_EQ(load_config(&cfg(), COMMON_CONFIG_FOLDER), 1);  // device port 0
    ASSERT_EQ(load_aircraft(own_autopilot), 1);
    const std::vector<std::string> expected = {"Key4 craft/ap @3", "IND1 craft/course @3",
                                               "Key1 common/one @0"};
    EXPECT_EQ(names(), expected);
}

// 2048 entries at most: the aircraft's own come first; the common file's on
// the aircraft's boards take no room; the rest that do not fit are counted.
TEST_F(Sharing, TheFullTableLeavesOutTheCommonFilesRestAndTellsIt)
{
    std::string own = "[mode]\nlog = on\n[operation]\ncommon_boards = on\n[device]\nport = 0\n";
    // The aircraft takes 2038 entries, all on board 0, which leaves room for 10. The 30 common
    // entries for board 0 are passed over without using that room; of the 25 for board 1 ten fit
    // and 15 are left out.
    for (int i = 0; i < KEY_CONFIG_SIZE - 10; ++i)
        own += "[Key1]\nmode = command\ncommand = craft/k\n";
    std::string common = "[device]\nport = 0\n";
    for (int i = 0; i < 30; ++i) common += "[Key2]\nmode = command\ncommand = common/gear\n";
    common += "[device]\nport = 1\n";
    for (int i = 0; i < 25; ++i) common += "[Key2]\nmode = command\ncommand = common/engine\n";
    write_file(COMMON_CONFIG_FILE, common);
    ASSERT_EQ(load_aircraft(own), 1);
    EXPECT_EQ(entries(), KEY_CONFIG_SIZE);
    // Entry 2038 is the first one after the aircraft's own; a common/gear here would mean that
    // board 0 had been taken from both files.
    EXPECT_STREQ(cfg().table.entries[KEY_CONFIG_SIZE - 10].name, "common/engine");
    EXPECT_EQ(cfg().common_left_out, 15);
    EXPECT_NE(read_file(LOG_FILE_PATH)
                  .find("the table holds 2048 bindings: 15 of Resources/plugins/vorkel.ini left out"),
              std::string::npos);
}

TEST(Vocabulary, FindKeyAndKeyConversion)
{
    // find_key() gives a word's place in its list, or -1 if it is not there. Both spellings of the
    // polling mode give 1, and upper and lower case are told apart.
    EXPECT_EQ(find_key(modes, "nop"), 0);
    EXPECT_EQ(find_key(modes, "datarefPoll"), 1);
    EXPECT_EQ(find_key(modes, "dataref-poll"), 1);
    EXPECT_EQ(find_key(modes, "command-toggle"), 5);
    EXPECT_EQ(find_key(modes, "Loop"), -1);
    EXPECT_EQ(find_key(modes, ""), -1);
    EXPECT_EQ(find_key(types, "float"), 1);
    EXPECT_EQ(find_key(types, "double"), 2);
    EXPECT_EQ(find_key(types, "Double"), -1);

    EXPECT_EQ(key_conversion(18, 1), 274);
    // 0x12 stays as the low byte, the 8 moves up to bits 12 to 15 and port 1 fills the gap:
    // 0x8112.
    EXPECT_EQ(key_conversion(0x812, 1), 0x8112);
    EXPECT_EQ(key_conversion(255, 7), 2047);
    EXPECT_EQ(key_conversion(-1, 0), static_cast<int32_t>(0xF0FF));
    // Bits of the key number above bit 11 are dropped, and INT32_MIN has just its top bit set, so
    // nothing remains.
    EXPECT_EQ(key_conversion(INT32_MIN, 0), 0);
}

}  // namespace
