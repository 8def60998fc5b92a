// The menu's status items: what they show for each port state and load, and
// that the simulator is asked for an item only when what it shows changed.
#include <string>
#include <vector>

#include "test_simside_fixture.h"

namespace {

class StatusMenu : public SimSide {
protected:
    void SetUp() override
    {
        SimSide::SetUp();
        // As the plug-in's start builds it.
        the_core().menu = XPLMCreateMenu("vorkel", XPLMFindPluginsMenu(), 0, nullptr, nullptr);
        XPLMAppendMenuItem(the_core().menu, "Re-register all", nullptr, 1);
        memsim::add_command("c");
    }

    static void name_port(int32_t slot, const char* name)
    {
        snprintf(cfg().port_names[slot], PORT_NAME_SIZE, "%s", name);
    }

    static void set_state(int32_t slot, int32_t state)
    {
        the_core().workers.slots[slot].state.store(state);
    }

    // The items, one line each, "[x] " or "[ ] " before a checked or unchecked one.
    static std::string shown()
    {
        const std::vector<std::string> items = memsim::menu_items(the_core().menu);
        const std::vector<int> checks = memsim::menu_checks(the_core().menu);
        std::string out;
        for (size_t i = 0; i < items.size(); ++i)
            out += std::string(checks[i] == xplm_Menu_Checked     ? "[x] "
                               : checks[i] == xplm_Menu_Unchecked ? "[ ] "
                                                                  : "") +
                   items[i] + "\n";
        return out;
    }

    // The menu calls of one update, as memsim describes them.
    static std::vector<std::string> update()
    {
        memsim::clear_calls();
        core_menu_update(&the_core());
        std::vector<std::string> out;
        for (const memsim::call& c : memsim::calls()) {
            const std::string line = memsim::describe_menu(c);
            if (!line.empty()) out.push_back(line);
        }
        return out;
    }
};

TEST_F(StatusMenu, EachStateHasItsTextAndOnlyConnectedIsChecked)
{
    name_port(2, "/dev/ttyACM0");
    struct {
        int32_t state;
        const char* line;
    } cases[] = {
        {PORT_STATE_NONE, "[ ] Port 2: /dev/ttyACM0 closed"},
        {PORT_STATE_MISSING, "[ ] Port 2: /dev/ttyACM0 not found"},
        {PORT_STATE_DENIED, "[ ] Port 2: /dev/ttyACM0 no permission"},
        {PORT_STATE_BUSY, "[ ] Port 2: /dev/ttyACM0 busy"},
        {PORT_STATE_CONNECTED, "[x] Port 2: /dev/ttyACM0 connected"},
        {PORT_STATE_LOST, "[ ] Port 2: /dev/ttyACM0 lost, trying again"},
        {PORT_STATE_FAILED, "[ ] Port 2: /dev/ttyACM0 cannot be opened"},
        {PORT_STATE_CONNECTING, "[ ] Port 2: /dev/ttyACM0 connecting"},
        {PORT_STATE_REFUSED, "[ ] Port 2: /dev/ttyACM0 refused"},
        {PORT_STATE_HOST_NOT_FOUND, "[ ] Port 2: /dev/ttyACM0 host not found"},
        {PORT_STATE_NO_ANSWER, "[ ] Port 2: /dev/ttyACM0 no answer"},
        {PORT_STATE_UNREACHABLE, "[ ] Port 2: /dev/ttyACM0 unreachable"},
        {PORT_STATE_BAD_ADDRESS, "[ ] Port 2: /dev/ttyACM0 not a valid address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        set_state(2, c.state);
        update();
        EXPECT_EQ(shown(),
                  "Re-register all\n" + std::string(c.line) + "\nvorkel.ini not read yet\n");
        EXPECT_TRUE(update().empty());  // nothing changed since
    }
}

TEST_F(StatusMenu, AnItemIsAskedForOnlyWhenWhatItShowsChanged)
{
    name_port(0, "/dev/ttyACM0");
    name_port(5, "COM\x1b[2J");  // shown escaped
    write_file("Resources/plugins/vorkel.ini",
               "[serial]\nport_0 = /dev/ttyACM0\nport_5 = COM\x1b[2J\n"
               "[Key1]\nmode = command\ncommand = c\n[Key2]\nmode = command\ncommand = d\n");
    re_register_all();
    EXPECT_EQ(update().size(), 5u);  // three appended, two of them checked
    EXPECT_EQ(shown(),
              "Re-register all\n[ ] Port 0: /dev/ttyACM0 closed\n[ ] Port 5: COM\\x1B[2J closed\n"
              "Resources/plugins/vorkel.ini: 2 bindings, 1 name not found\n");
    EXPECT_TRUE(update().empty());

    set_state(5, PORT_STATE_CONNECTED);
    EXPECT_EQ(update(), (std::vector<std::string>{
                            "menu \"vorkel\" item 2: [ ] Port 5: COM\\x1B[2J connected",
                            "menu \"vorkel\" item 2: [x] Port 5: COM\\x1B[2J connected"}));
    EXPECT_TRUE(update().empty());

    // A reload that names other ports makes the status items again; the
    // first item stays as it is.
    write_file("Resources/plugins/vorkel.ini",
               "[serial]\nport_0 =\nport_5 =\nport_7 = /dev/ttyUSB1\n"
               "[Key1]\nmode = command\ncommand = c\n");
    re_register_all();
    update();
    EXPECT_EQ(shown(),
              "Re-register all\n[ ] Port 7: /dev/ttyUSB1 closed\n"
              "Resources/plugins/vorkel.ini: 1 binding, 0 names not found\n");

    // A reload of the same ports changes only the file item.
    write_file("Resources/plugins/vorkel.ini", "[serial]\nport_7 = /dev/ttyUSB1\n");
    re_register_all();
    EXPECT_EQ(update(), (std::vector<std::string>{
                            "menu \"vorkel\" item 2: Resources/plugins/vorkel.ini: 0 bindings, 0 "
                            "names not found"}));

    // While the workers run they serve the ports they were started with;
    // the items show those until the next enable.
    status_menu_serve(&the_core().status, cfg().port_names);
    write_file("Resources/plugins/vorkel.ini", "[serial]\nport_7 = /dev/ttyUSB2\n");
    re_register_all();
    update();
    EXPECT_EQ(shown(),
              "Re-register all\n[ ] Port 7: /dev/ttyUSB1 closed\n"
              "Resources/plugins/vorkel.ini: 0 bindings, 0 names not found\n");
    status_menu_serve(&the_core().status, nullptr);
    EXPECT_EQ(
        update(),
        (std::vector<std::string>{"menu \"vorkel\" item 1: [ ] Port 7: /dev/ttyUSB2 closed"}));

    remove("Resources/plugins/vorkel.ini");
    re_register_all();
    update();
    EXPECT_EQ(shown(), "Re-register all\n[ ] Port 7: /dev/ttyUSB2 closed\nNo vorkel.ini found\n");
}

}  // namespace
