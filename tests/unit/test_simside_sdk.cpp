// The in-memory simulator the simulator-side tests and the host stand on.
#include <string>
#include <thread>

#include "test_simside_fixture.h"

namespace {

using Sdk = SimSide;

void* menu_ref_seen = nullptr;
void* item_ref_seen = nullptr;
void on_menu(void* menu_ref, void* item_ref)
{
    menu_ref_seen = menu_ref;
    item_ref_seen = item_ref;
}

TEST_F(Sdk, MenusAreBuiltAndPicked)
{
    int tag = 0;
    int marker = 0;
    const int item = XPLMAppendMenuItem(XPLMFindPluginsMenu(), "Hub", nullptr, 1);
    XPLMMenuID sub = XPLMCreateMenu("Hub", XPLMFindPluginsMenu(), item, on_menu, &tag);
    EXPECT_EQ(XPLMAppendMenuItem(sub, "Re-register all", &marker, 1), 0);
    EXPECT_EQ(memsim::find_menu("Hub"), sub);
    EXPECT_EQ(memsim::menu_items(sub), std::vector<std::string>{"Re-register all"});
    EXPECT_TRUE(memsim::pick_menu_item(sub, 0));
    EXPECT_EQ(menu_ref_seen, &tag);
    EXPECT_EQ(item_ref_seen, &marker);
    EXPECT_FALSE(memsim::pick_menu_item(sub, 1));
    EXPECT_FALSE(memsim::pick_menu_item(memsim::plugins_menu(), 0));  // no handler there

    const std::vector<memsim::call>& log = memsim::calls();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[1].kind, memsim::call_kind::append_menu_item);
    EXPECT_EQ(log[1].name, "Hub");
    EXPECT_EQ(log[1].flag, 1);
    EXPECT_EQ(log[3].kind, memsim::call_kind::create_menu);
    EXPECT_EQ(log[3].offset, item);
    EXPECT_EQ(log[3].item_ref, &tag);
}

TEST_F(Sdk, ArraysHandlesAndResetAreSafe)
{
    XPLMDataRef a = memsim::add_int_array("a", 3);
    XPLMDataRef f = memsim::add_float("f", 2.5f);
    XPLMCommandRef c = memsim::add_command("c");
    int in[2] = {7, 8};
    XPLMSetDatavi(a, in, 2, 2);  // the element past the end is dropped
    EXPECT_EQ(memsim::get_int_element("a", 2), 7);
    int out[4] = {-1, -1, -1, -1};
    EXPECT_EQ(XPLMGetDatavi(a, out, 1, 4), 2);
    EXPECT_EQ(out[1], 7);
    EXPECT_EQ(out[2], -1);
    EXPECT_EQ(XPLMGetDatavi(a, nullptr, 0, 0), 3);
    EXPECT_EQ(XPLMGetDatavi(a, out, -1, 1), 0);

    EXPECT_EQ(XPLMGetDatai(f), 0);     // wrong type reads 0
    EXPECT_EQ(XPLMGetDataf(c), 0.0f);  // a command is no dataref
    XPLMCommandOnce(f);
    EXPECT_EQ(memsim::command_once_count("c"), 0);

    memsim::reset();
    EXPECT_TRUE(memsim::calls().empty());
    EXPECT_EQ(XPLMGetDataf(f), 0.0f);  // handles from before the reset are unknown
    EXPECT_EQ(XPLMFindDataRef("f"), nullptr);
}

TEST_F(Sdk, AircraftTextsAreCutToTheirBuffers)
{
    const std::string name(300, 'n');
    const std::string path(600, 'p');
    memsim::set_aircraft(name, path);
    char file_out[256];
    char path_out[512];
    XPLMGetNthAircraftModel(0, file_out, path_out);
    EXPECT_EQ(std::string(file_out), name.substr(0, 255));
    EXPECT_EQ(std::string(path_out), path.substr(0, 511));
    XPLMGetNthAircraftModel(1, file_out, path_out);
    EXPECT_STREQ(file_out, "");
}

TEST_F(Sdk, CallsFromAnotherThreadAreCounted)
{
    memsim::add_int("sim/i", 1);
    XPLMFindDataRef("sim/i");
    EXPECT_EQ(memsim::foreign_thread_calls(), 0);
    std::thread worker([] { XPLMFindDataRef("sim/i"); });
    worker.join();
    EXPECT_EQ(memsim::foreign_thread_calls(), 1);
    memsim::reset();
    EXPECT_EQ(memsim::foreign_thread_calls(), 0);
}

}  // namespace
