// The reload for the user's aircraft.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "test_simside_fixture.h"
#include "wait.h"

namespace {

// Each test puts config files and an aircraft path in place, runs re_register_all() and checks
// what came of it. The reload asks the simulator for the aircraft's path, cuts the folder out of
// it, tries vorkel.ini there and then the common file. The fixture works on relative paths, so the
// tests share one working folder, and cases run in a loop have to clear away what the previous
// case left. Results are read from three places: the binding table, the plugin's own log and the
// simulator's log.
class Reload : public SimSide {
protected:
    void SetUp() override
    {
        SimSide::SetUp();
        // Both names are registered so that either file's binding can resolve; the table then
        // shows which file was read.
        memsim::add_command("from/aircraft");
        memsim::add_command("from/common");
        mkdir("craft", 0755);
    }
    static void write_common()
    {
        write_file(std::string(COMMON_CONFIG_FOLDER) + "vorkel.ini",
                   "[Key1]\nmode = command\ncommand = from/common\n");
    }
};

// Binds the same key as the common file but to another command, so the name in entry 0 identifies
// the file that served.
const char* const aircraft_ini = "[Key1]\nmode = command\ncommand = from/aircraft\n";

TEST_F(Reload, AircraftFolderFileWins)
{
    write_common();
    write_file("craft/vorkel.ini", aircraft_ini);
    memsim::set_aircraft("C172.acf", "craft/C172.acf");

    re_register_all();

    EXPECT_STREQ(cfg().table.entries[0].name, "from/aircraft");
    EXPECT_EQ(cfg().table.entries[0].command_ref, XPLMFindCommand("from/aircraft"));
    // The file holds one binding, so the entry after it must be inert.
    EXPECT_EQ(cfg().table.entries[1].mode, MODE_NOP);
    // Fixed texts, then the load's line for the simulator's log.
    const std::vector<std::string> expected = {
        "Will start XPLMGetNthAircraftModel()",
        "Aircraft path: craft/",
        "Aircraft file name: C172.acf",
        "reload_datarefs()",
        "Total loaded keys: 1 of 1",
        "vorkel: read craft/vorkel.ini: 1 binding, 0 ports; every name found"};
    // The whole list is compared, so an extra, missing or reordered line fails too.
    EXPECT_EQ(log_messages(), expected);
    ASSERT_FALSE(memsim::calls().empty());
    EXPECT_EQ(memsim::calls()[0].kind, memsim::call_kind::get_aircraft);
    // Index 0 is the user's own aircraft in XPLMGetNthAircraftModel().
    EXPECT_EQ(memsim::calls()[0].offset, 0);
}

// The simulator's log alone tells what the load did, with vorkel.log off;
// vorkel.log, when on, keeps its own lines beside it.
TEST_F(Reload, TheLoadTellsTheSimulatorsLogWhatItMadeAndWhatWasNotFound)
{
    // Twelve keys, Key20, Key21 and LED1 make 15 bindings. The missing names are gone/0 to gone/11
    // and the dataref, 13 in all, of which ten are listed and "3 more" counted. Only Key21
    // resolves, hence "1 of 15" below.
    std::string body = "[serial]\nport_0 = /dev/ttyACM0\nport_3 = /dev/ttyACM1\n";
    for (int i = 0; i < 12; ++i)
        body += "[Key" + std::to_string(i) + "]\nmode = command\ncommand = gone/" +
                std::to_string(i) + "\n";
    body += "[Key20]\nmode = command\ncommand = gone/3\n";  // one name, counted once
    body += "[Key21]\nmode = command\ncommand = from/common\n";
    // The name holds a raw escape byte, which could drive a terminal showing the log; the log is
    // expected to spell it out as \x1B.
    body += "[LED1]\nmode = datarefPoll\ndataref = gone/\x1b[2J\n";
    const std::string told =
        "vorkel: read Resources/plugins/vorkel.ini: 15 bindings, 2 ports; 13 names not found: "
        "gone/0, gone/1, gone/2, gone/3, gone/4, gone/5, gone/6, gone/7, gone/8, gone/9 and 3 "
        "more\n";
    for (const char* log : {"off", "on"}) {
        SCOPED_TRACE(log);
        // The log switch comes ahead of the body, so it is already in force when the bindings are
        // read.
        write_file(std::string(COMMON_CONFIG_FOLDER) + "vorkel.ini",
                   std::string("[mode]\nlog = ") + log + "\n" + body);
        remove("Resources/plugins/vorkel.log");
        // The simulator's log keeps growing over both passes, so only the text added after this
        // point is compared.
        const size_t before = memsim::debug_log().size();
        re_register_all();
        EXPECT_EQ(memsim::debug_log().substr(before), told);
        EXPECT_EQ(the_core().load.not_found, 13);
        if (std::string(log) == "off") {
            EXPECT_EQ(occurrences(read_log(), "Total loaded keys"), 0u);  // off from its line on
        } else {
            EXPECT_EQ(log_count("Could not found command: gone/3"), 2);  // one line an entry
            EXPECT_EQ(log_count("Could not found dataref: gone/\\x1B[2J"), 1);
            EXPECT_EQ(log_count("Total loaded keys: 1 of 15"), 1);
            // The newline is cut off because the text is looked for within a line of the log.
            EXPECT_EQ(log_count(told.substr(0, told.size() - 1)), 1);
        }
    }
}

TEST_F(Reload, FallsBackToTheCommonFile)
{
    write_common();
    memsim::set_aircraft("C172.acf", "craft/C172.acf");

    re_register_all();

    EXPECT_STREQ(cfg().table.entries[0].name, "from/common");
    EXPECT_NE(cfg().table.entries[0].command_ref, nullptr);
    EXPECT_EQ(log_count("could not load config file craft/vorkel.ini"), 1);  // fixed texts
    EXPECT_EQ(log_count("reload_datarefs()"), 1);
}

// The simulator's log names both files of a shared load, and the boards the
// common one served; a common file that cannot be read is told there too.
TEST_F(Reload, TheLoadLineNamesTheCommonFileAndItsBoards)
{
    // The first Key1 stands before any [device] and so belongs to port 0; the other two belong to
    // ports 1 and 2.
    const std::string common = "[serial]\nport_0 = /dev/ttyACM0\nport_1 = /dev/ttyACM1\n"
                               "[Key1]\nmode = command\ncommand = from/common\n"
                               "[device]\nport = 1\n[Key1]\nmode = command\ncommand = from/common\n"
                               "[device]\nport = 2\n[Key1]\nmode = command\ncommand = from/common\n";
    // The aircraft takes port 2 for itself, leaving ports 0 and 1 to the common file: one binding
    // of its own and two shared make 3.
    const std::string own = "[operation]\ncommon_boards = on\n[device]\nport = 2\n"
                            "[Key1]\nmode = command\ncommand = from/aircraft\n";
    memsim::set_aircraft("C172.acf", "craft/C172.acf");
    const struct {
        std::string common, own, told;
    } cases[] = {
        {common, own,
         "vorkel: read craft/vorkel.ini, with Resources/plugins/vorkel.ini for ports 0, 1: 3 "
         "bindings, 2 ports; every name found\n"},
        {common, "[operation]\ncommon_boards = on\n[Key1]\nmode = command\ncommand = from/aircraft\n",
         "vorkel: read craft/vorkel.ini, with Resources/plugins/vorkel.ini for ports 1, 2: 3 "
         "bindings, 2 ports; every name found\n"},
        {"", own,
         "vorkel: read craft/vorkel.ini, without Resources/plugins/vorkel.ini (open failed: No "
         "such file or directory): 1 binding, 0 ports; every name found\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        reset_tables();
        // An empty common text stands for no file at all, so the previous case's file has to go
        // first.
        remove((std::string(COMMON_CONFIG_FOLDER) + "vorkel.ini").c_str());
        if (!c.common.empty()) write_file(std::string(COMMON_CONFIG_FOLDER) + "vorkel.ini", c.common);
        write_file("craft/vorkel.ini", c.own);
        const size_t before = memsim::debug_log().size();
        re_register_all();
        EXPECT_EQ(memsim::debug_log().substr(before), c.told);
        // The aircraft's own binding comes first in the table, even when its port is higher than
        // the shared ones.
        EXPECT_STREQ(cfg().table.entries[0].name, "from/aircraft");
    }
}

TEST_F(Reload, AircraftFolderTooLongForTheLoaderFallsBack)
{
    write_common();
    // The folder is 302 characters long before the file name is added.
    const std::string folder = "/" + std::string(300, 'x') + "/";
    memsim::set_aircraft("C172.acf", folder + "C172.acf");

    re_register_all();

    EXPECT_STREQ(cfg().table.entries[0].name, "from/common");
    EXPECT_EQ(log_count("Aircraft path: " + folder), 1);
    int refused = 0;
    // rfind() with position 0 tests whether the line starts with the text, and each match adds
    // one.
    for (const std::string& line : log_messages())
        refused += line.rfind("could not load config file /xxx", 0) == 0;
    EXPECT_EQ(refused, 1);
}

TEST_F(Reload, NoFileAnywhereKeepsRunningWithAnEmptyTable)
{
    // Starts from a live binding, so an inert entry afterwards is the work of the reload.
    set_table({make_entry(MODE_COMMAND, 1, "from/common")});
    memsim::set_aircraft("C172.acf", "craft/C172.acf");
    ring_on(&the_core().ring);
    // 0x8001 is a press (0x8000) of key code 1, the code bound above.
    ASSERT_EQ(put_event(0x8001), 1);

    re_register_all();  // returns: the simulator process goes on

    EXPECT_EQ(cfg().table.entries[0].mode, MODE_NOP);
    EXPECT_EQ(log_count("re_register_all(): ini file not found, stopped"), 1);  // a fixed text
    EXPECT_EQ(log_count("reload_datarefs()"), 0);
    // Without a file the reload stops before it looks up any name.
    EXPECT_EQ(lookups(), 0);
    int32_t queued = 0;  // the ring is left as it was
    EXPECT_EQ(take_event(&queued), 1);
    EXPECT_EQ(queued, 0x8001);

    on_input_event(0x8001);  // every key is inert
    EXPECT_EQ(actions(), "");

    write_common();  // a later reload that finds a file brings the keys back
    re_register_all();
    on_input_event(0x8001);
    EXPECT_EQ(actions(), "command begin from/common");
}

TEST_F(Reload, AircraftFolderFromPathAndFileName)
{
    // The file name is cut where the path ends in it, so "/sim/C172.acf.d/C172.acf" keeps its
    // folder although the name also occurs earlier. A name not in the path leaves the whole path,
    // and an empty name gives an empty folder.
    struct {
        const char* file_name;
        const char* path;
        const char* folder;
    } cases[] = {
        {"C172.acf", "/sim/Aircraft/C172/C172.acf", "/sim/Aircraft/C172/"},
        {"C172.acf", "/sim/C172.acf.d/C172.acf", "/sim/C172.acf.d/"},
        {"C172.acf", "C:\\sim\\C172.acf.d\\C172.acf", "C:\\sim\\C172.acf.d\\"},
        {"C172.acf", "C172.acf", ""},
        {"C172.acf", "/sim/C172.acf/other.acf", "/sim/"},  // not at the end: first occurrence
        {"B737.acf", "/sim/Aircraft/C172/C172.acf", "/sim/Aircraft/C172/C172.acf"},
        {"", "/sim/Aircraft/C172/C172.acf", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        log_remove();
        memsim::set_aircraft(c.file_name, c.path);
        re_register_all();
        const std::vector<std::string> lines = log_messages();
        // Stops the test here if lines are missing, since the next checks index into the list.
        ASSERT_GE(lines.size(), 3u);
        // Fixed texts.
        EXPECT_EQ(lines[1], std::string("Aircraft path: ") + c.folder);
        EXPECT_EQ(lines[2], std::string("Aircraft file name: ") + c.file_name);
    }
}

TEST_F(Reload, EmptyFileNameReadsTheWorkingFolder)
{
    // The common file is there too, so falling back to it would show as from/common.
    write_common();
    write_file("vorkel.ini", aircraft_ini);
    memsim::set_aircraft("", "/anything/C172.acf");
    re_register_all();
    EXPECT_STREQ(cfg().table.entries[0].name, "from/aircraft");
}

TEST_F(Reload, OutputDataSurvives)
{
    write_common();
    memsim::set_aircraft("C172.acf", "craft/C172.acf");
    // Output values live outside the binding table, and a reload must leave them alone.
    the_core().slots[5] = 99;
    re_register_all();
    EXPECT_EQ(the_core().slots[5], 99);
}

// Things other than a regular file of sensible size, put where a vorkel.ini
// is looked for. Each loads as a missing file, at once.
struct odd_file {
    const char* label;
    // Needs a free path, since mkfifo(), symlink() and mkdir() fail on an existing one. A failed
    // ASSERT inside leaves only this function, not the calling test.
    void (*make)(const std::string& path);
    const char* extra_line;  // logged before "could not load config file", or ""
};

// Opening a pipe for reading can wait for a writer, /dev/zero never ends, and /proc/self/mem opens
// but fails when read from its start.
const odd_file odd_files[] = {
    {"named pipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, ""},
    {"link to /dev/zero",
     [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }, ""},
    {"directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }, ""},
    {"file whose reading fails",
     [](const std::string& p) { ASSERT_EQ(symlink("/proc/self/mem", p.c_str()), 0); }, ""},
    {"2 MiB file",
     [](const std::string& p) {
         // The file begins with a valid binding, so reading even its first part would show in the
         // table.
         write_file(p, "[Key1]\nmode = command\ncommand = from/aircraft\n");
         // Stretches the file with zero bytes to 2 << 20 = 2097152 bytes, the size named in the
         // expected line.
         ASSERT_EQ(truncate(p.c_str(), 2 << 20), 0);
     },
     " is 2097152 bytes, more than 1 MiB: not read"},
};

// Runs `reload` with a watchdog and a generous deadline: a loader that
// blocks would otherwise hang the whole run.
void expect_returns(void (*reload)(void))
{
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        if (wait_until([&] { return done.load(); }, 10000)) return;
        fprintf(stderr, "the reload did not return\n");
        // A thread stuck in a blocking call can't be made to return, so the whole process is
        // ended.
        std::abort();
    });
    reload();
    // Must come before the join, or the watchdog would wait out its deadline and abort.
    done.store(true);
    // The watchdog refers to the local flag, so it has to finish before this function returns.
    watchdog.join();
}

TEST_F(Reload, OddAircraftFileLoadsAsMissingAndTheCommonFileServes)
{
    for (const odd_file& odd : odd_files) {
        SCOPED_TRACE(odd.label);
        reset_all();
        logging_on();
        // The reset comes first, so the command is registered anew for each case.
        memsim::add_command("from/common");
        // Removes whatever kind of thing the last case made; for a link, rm takes the link and not
        // its target.
        ASSERT_EQ(system("rm -rf craft && mkdir craft"), 0);
        write_common();
        odd.make("craft/vorkel.ini");
        memsim::set_aircraft("C172.acf", "craft/C172.acf");
        log_remove();
        expect_returns(re_register_all);
        EXPECT_STREQ(cfg().table.entries[0].name, "from/common");
        if (odd.extra_line[0] != '\0') {
            EXPECT_EQ(log_count(std::string("config file craft/vorkel.ini") + odd.extra_line), 1);
        }
        EXPECT_EQ(log_count("could not load config file craft/vorkel.ini"), 1);
    }
}

TEST_F(Reload, OddCommonFileLeavesTheTableEmpty)
{
    for (const odd_file& odd : odd_files) {
        SCOPED_TRACE(odd.label);
        reset_all();
        logging_on();
        ASSERT_EQ(system("rm -rf craft Resources/plugins/vorkel.ini && mkdir craft"), 0);
        // A valid file under another name must not be picked up in place of vorkel.ini.
        write_file("craft/other.ini", aircraft_ini);  // the aircraft has no vorkel.ini
        odd.make(std::string(COMMON_CONFIG_FOLDER) + "vorkel.ini");
        set_table({make_entry(MODE_COMMAND, 1, "from/aircraft")});
        memsim::set_aircraft("C172.acf", "craft/C172.acf");
        log_remove();
        expect_returns(re_register_all);
        EXPECT_EQ(cfg().table.entries[0].mode, MODE_NOP);
        EXPECT_EQ(log_count("could not load config file Resources/plugins/vorkel.ini"), 1);
        EXPECT_EQ(log_count("re_register_all(): ini file not found, stopped"), 1);
        // The failed load also leaves a text in the configuration's problem field.
        EXPECT_STRNE(cfg().problem, "");
    }
}

}  // namespace
