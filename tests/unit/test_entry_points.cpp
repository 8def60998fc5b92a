// The entry points' own decisions: which messages are logged, which one
// reloads, and that start clears the old log after its first load.
#include <string>
#include <vector>

#include "test_simside_fixture.h"

namespace {

using EntryPoints = SimSide;

TEST_F(EntryPoints, MessagesLoggedAndThePlaneLoadedReload)
{
    write_file("Resources/plugins/vorkel.ini", "[Key1]\nmode=command\ncommand=c\n");
    struct {
        int from, message;
        intptr_t param;
        const char* logged;  // "" for nothing; the names are fixed texts
        bool reloads;
    } cases[] = {
        {0, 100, 0, "", false},
        {0, 101, 0, "XPLM_MSG_PLANE_CRASHED", false},
        {0, 102, 0, "XPLM_MSG_PLANE_LOADED", true},
        {7, 102, 0, "XPLM_MSG_PLANE_LOADED", false},  // not from the simulator
        {0, 102, 1, "XPLM_MSG_PLANE_LOADED", false},  // not the user's aircraft
        {0, 103, 0, "XPLM_MSG_AIRPORT_LOADED", false},
        {0, 104, 0, "XPLM_MSG_SCENERY_LOADED", false},
        {0, 105, 0, "XPLM_MSG_AIRPLANE_COUNT_CHANGED", false},
        {0, 106, 0, "XPLM_MSG_PLANE_UNLOADED", false},
        {0, 107, 0, "XPLM_MSG_WILL_WRITE_PREFS", false},
        {0, 108, 0, "XPLM_MSG_LIVERY_LOADED", false},
        {0, 109, 0, "", false},
        {0, -1, 0, "", false},
    };
    for (const auto& c : cases) {
        log_remove();
        XPluginReceiveMessage(c.from, c.message, reinterpret_cast<void*>(c.param));
        std::vector<std::string> expected;
        if (c.logged[0] != '\0') expected.push_back(c.logged);
        if (c.reloads) {
            // The message's own line comes before any line of the reload, whose
            // lines are fixed texts but for the load's last one.
            expected.insert(
                expected.end(),
                {"Will start XPLMGetNthAircraftModel()",
                 "Aircraft path: ", "Aircraft file name: ", "could not load config file vorkel.ini",
                 "reload_datarefs()", "Could not found command: c", "Total loaded keys: 0 of 1",
                 "vorkel: read Resources/plugins/vorkel.ini: 1 binding, 0 ports; 1 name not found: "
                 "c"});
        }
        EXPECT_EQ(log_messages(), expected) << "message " << c.message << " from " << c.from;
    }
}

TEST_F(EntryPoints, StartClearsTheOldLogAfterItsFirstLoad)
{
    write_file(LOG_FILE_PATH, "01.01.2026-00:00:00 a line of the last run\n");
    // The unknown mode is logged during the first load, into the old file.
    write_file("Resources/plugins/vorkel.ini", "[mode]\nlog = on\n[Key1]\nmode = bogus\n");
    log_use_setting("");
    char name[256], signature[256], description[256];
    ASSERT_EQ(XPluginStart(name, signature, description), 1);
    XPluginStop();  // the log writer has written every line by the time it returns
    const std::vector<std::string> lines = log_messages();
    ASSERT_FALSE(lines.empty());
    // Fixed texts.
    EXPECT_EQ(lines[0], "Plugin start....");
    EXPECT_EQ(lines.back(), "Plugin stopped");
}

}  // namespace
