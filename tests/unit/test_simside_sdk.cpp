// The in-memory simulator the simulator-side tests and the host stand on.
#include <string>
#include <thread>

#include "test_simside_fixture.h"

namespace {

using Sdk = SimSide;

void* menu_ref_seen = nullptr;
void* item_ref_seen = nullptr;
// Keeps the two references it is called with, so a test can tell the one given to XPLMCreateMenu
// from the one given to XPLMAppendMenuItem.
void on_menu(void* menu_ref, void* item_ref)
{
    menu_ref_seen = menu_ref;
    item_ref_seen = item_ref;
}

TEST_F(Sdk, MenusAreBuiltAndPicked)
{
    // Only the addresses of these two matter; they serve as distinct references.
    int tag = 0;
    int marker = 0;
    const int item = XPLMAppendMenuItem(XPLMFindPluginsMenu(), "Hub", nullptr, 1);
    XPLMMenuID sub = XPLMCreateMenu("Hub", XPLMFindPluginsMenu(), item, on_menu, &tag);
    EXPECT_EQ(XPLMAppendMenuItem(sub, "Re-register all", &marker, 1), 0);
    EXPECT_EQ(memsim::find_menu("Hub"), sub);
    EXPECT_EQ(memsim::menu_items(sub), std::vector<std::string>{"Re-register all"});
    // Picking calls the menu's handler before it returns, so both references can be checked at
    // once.
    EXPECT_TRUE(memsim::pick_menu_item(sub, 0));
    EXPECT_EQ(menu_ref_seen, &tag);
    EXPECT_EQ(item_ref_seen, &marker);
    // The menu has one item, so index 1 is past its end and no handler runs.
    EXPECT_FALSE(memsim::pick_menu_item(sub, 1));
    EXPECT_FALSE(memsim::pick_menu_item(memsim::plugins_menu(), 0));  // no handler there

    const std::vector<memsim::call>& log = memsim::calls();
    // The five are find, append, find, create and append: each XPLMFindPluginsMenu() used as an
    // argument is logged ahead of the call it serves. The memsim helpers add nothing.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[1].kind, memsim::call_kind::append_menu_item);
    EXPECT_EQ(log[1].name, "Hub");
    EXPECT_EQ(log[1].flag, 1);
    EXPECT_EQ(log[3].kind, memsim::call_kind::create_menu);
    EXPECT_EQ(log[3].offset, item);
    // For a created menu, item_ref holds the menu's own reference.
    EXPECT_EQ(log[3].item_ref, &tag);
}

// Item texts and checks change in place, each change logged with the item
// as it left it; an index past the items changes nothing.
TEST_F(Sdk, MenuItemsAreRenamedCheckedAndRemoved)
{
    XPLMMenuID sub = XPLMCreateMenu("Hub", XPLMFindPluginsMenu(), 0, on_menu, nullptr);
    XPLMAppendMenuItem(sub, "Re-register all", nullptr, 1);
    XPLMAppendMenuItem(sub, "Port 0", nullptr, 1);
    XPLMAppendMenuItem(sub, "Port 1", nullptr, 1);
    // The building of the menu is dropped, so index 0 below is the first rename.
    memsim::clear_calls();

    XPLMSetMenuItemName(sub, 1, "Port 0: /dev/ttyACM0 connected", 0);
    XPLMCheckMenuItem(sub, 1, xplm_Menu_Checked);
    XPLMCheckMenuItem(sub, 2, xplm_Menu_Unchecked);
    XPLMSetMenuItemName(sub, 7, "nowhere", 0);
    XPLMCheckMenuItem(sub, -1, xplm_Menu_Checked);
    EXPECT_EQ(
        memsim::menu_items(sub),
        (std::vector<std::string>{"Re-register all", "Port 0: /dev/ttyACM0 connected", "Port 1"}));
    // Item 0 was never checked or unchecked and stays at NoCheck, which is distinct from
    // Unchecked.
    EXPECT_EQ(memsim::menu_checks(sub),
              (std::vector<int>{xplm_Menu_NoCheck, xplm_Menu_Checked, xplm_Menu_Unchecked}));

    // Checks must move together with their texts, or the port's check would end up on another
    // item.
    XPLMRemoveMenuItem(sub, 0);  // the later items move up
    EXPECT_EQ(memsim::menu_items(sub),
              (std::vector<std::string>{"Port 0: /dev/ttyACM0 connected", "Port 1"}));
    EXPECT_EQ(memsim::menu_checks(sub), (std::vector<int>{xplm_Menu_Checked, xplm_Menu_Unchecked}));
    // Two items are left, so index 2 is past the end: the call is logged but removes nothing.
    XPLMRemoveMenuItem(sub, 2);
    XPLMClearAllMenuItems(sub);
    EXPECT_TRUE(memsim::menu_items(sub).empty());
    // An item appended after the menu was emptied starts with no check, whatever the earlier item
    // 0 had.
    XPLMAppendMenuItem(sub, "Again", nullptr, 1);
    EXPECT_EQ(memsim::menu_checks(sub), std::vector<int>{xplm_Menu_NoCheck});

    std::vector<std::string> lines;
    for (const memsim::call& c : memsim::calls()) lines.push_back(memsim::describe_menu(c));
    // There is one line for each of the nine calls. Each describes the item as it was just after
    // that call, so the first line has no mark although the item is checked by the second. An
    // index without an item gives an empty text.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "menu \"Hub\" item 1: Port 0: /dev/ttyACM0 connected",
                         "menu \"Hub\" item 1: [x] Port 0: /dev/ttyACM0 connected",
                         "menu \"Hub\" item 2: [ ] Port 1",
                         "menu \"Hub\" item 7: ",
                         "menu \"Hub\" item -1: ",
                         "menu \"Hub\" item 0 removed",
                         "menu \"Hub\" item 2 removed",
                         "menu \"Hub\" emptied",
                         "menu \"Hub\" item 0: Again",
                     }));
    EXPECT_EQ(memsim::calls()[0].kind, memsim::call_kind::set_menu_item_name);
    EXPECT_EQ(memsim::calls()[5].name, "Re-register all");  // what was removed
    EXPECT_EQ(memsim::calls()[6].name, "");                 // nothing was
    EXPECT_EQ(memsim::describe(memsim::calls()[1]), "");    // no simulator action
}

// A write to a dataref that is not writable, or of a type it does not have,
// is logged as made, marked refused, and changes nothing; the simulator's own
// setters still write. The answers to the two questions are logged too.
TEST_F(Sdk, RefusedWritesAreMarkedAndChangeNothing)
{
    XPLMDataRef ro = memsim::add_int("sim/ro", 3);
    XPLMDataRef f = memsim::add_float("sim/f", 0.5f);
    XPLMDataRef a = memsim::add_float_array("sim/a", 4);
    memsim::set_writable("sim/ro", false);
    EXPECT_EQ(XPLMCanWriteDataRef(ro), 0);
    EXPECT_EQ(XPLMCanWriteDataRef(f), 1);
    EXPECT_EQ(XPLMCanWriteDataRef(nullptr), 0);
    EXPECT_EQ(XPLMGetDataRefTypes(ro), xplmType_Int);
    EXPECT_EQ(XPLMGetDataRefTypes(f), xplmType_Float);
    EXPECT_EQ(XPLMGetDataRefTypes(a), xplmType_FloatArray);
    EXPECT_EQ(XPLMGetDataRefTypes(memsim::add_int_array("sim/ia", 2)), xplmType_IntArray);
    EXPECT_EQ(XPLMGetDataRefTypes(nullptr), xplmType_Unknown);
    // The questions above were logged too; clearing them makes log[0] the first write.
    memsim::clear_calls();

    // Five writes follow, each with one outcome: read-only, int to a float, int array to a float
    // array, accepted, and no dataref. Their order matches the indexes checked below.
    XPLMSetDatai(ro, 9);
    XPLMSetDatai(f, 1);
    int one = 1;
    XPLMSetDatavi(a, &one, 0, 1);
    float half = 0.5f;
    XPLMSetDatavf(a, &half, 3, 1);
    XPLMSetDataf(nullptr, 1.0f);
    EXPECT_EQ(memsim::get_int("sim/ro"), 3);
    EXPECT_EQ(memsim::get_float("sim/f"), 0.5f);
    EXPECT_EQ(memsim::get_float_element("sim/a", 3), 0.5f);
    // This reference is used again after the later clear_calls(), so calls() has to give the same
    // vector each time.
    const std::vector<memsim::call>& log = memsim::calls();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].refused, "not writable");
    // The description tells what was asked for; only the refused field tells that it had no
    // effect.
    EXPECT_EQ(memsim::describe(log[0]), "set sim/ro = 9");
    // A refusal for a wrong type names the type the dataref has, with the length for an array.
    EXPECT_EQ(log[1].refused, "sim/f is float");
    EXPECT_EQ(log[2].refused, "sim/a is float[4]");
    EXPECT_EQ(log[3].refused, "");
    EXPECT_EQ(log[4].refused, "no such dataref");

    // The test's own setter stands for the simulator and ignores the writable mark.
    memsim::set_int("sim/ro", 4);
    EXPECT_EQ(memsim::get_int("sim/ro"), 4);
    memsim::set_writable("sim/ro", true);
    XPLMSetDatai(ro, 5);
    EXPECT_EQ(memsim::get_int("sim/ro"), 5);

    // set_writable() is not logged, so the two questions are the only calls, and flag holds the
    // answer each got.
    memsim::clear_calls();
    memsim::set_writable("sim/ro", false);
    XPLMCanWriteDataRef(ro);
    XPLMGetDataRefTypes(a);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].kind, memsim::call_kind::can_write_dataref);
    EXPECT_EQ(log[0].name, "sim/ro");
    EXPECT_EQ(log[0].flag, 0);
    EXPECT_EQ(log[1].kind, memsim::call_kind::get_dataref_types);
    EXPECT_EQ(log[1].flag, xplmType_FloatArray);
}

TEST_F(Sdk, ArraysHandlesAndResetAreSafe)
{
    XPLMDataRef a = memsim::add_int_array("a", 3);
    XPLMDataRef f = memsim::add_float("f", 2.5f);
    XPLMCommandRef c = memsim::add_command("c");
    int in[2] = {7, 8};
    // Writing two values from index 2 of a three-element array stores 7 in the last element and
    // drops 8.
    XPLMSetDatavi(a, in, 2, 2);  // the element past the end is dropped
    EXPECT_EQ(memsim::get_int_element("a", 2), 7);
    int out[4] = {-1, -1, -1, -1};
    // From index 1 only two elements remain, so 2 is returned although 4 were asked for, and
    // out[2] keeps its -1.
    EXPECT_EQ(XPLMGetDatavi(a, out, 1, 4), 2);
    EXPECT_EQ(out[1], 7);
    EXPECT_EQ(out[2], -1);
    // A null buffer asks for the array's length instead of copying.
    EXPECT_EQ(XPLMGetDatavi(a, nullptr, 0, 0), 3);
    // A negative offset copies nothing.
    EXPECT_EQ(XPLMGetDatavi(a, out, -1, 1), 0);

    EXPECT_EQ(XPLMGetDatai(f), 0);     // wrong type reads 0
    EXPECT_EQ(XPLMGetDataf(c), 0.0f);  // a command is no dataref
    // A dataref's handle is not a command either, so nothing is run or counted.
    XPLMCommandOnce(f);
    EXPECT_EQ(memsim::command_once_count("c"), 0);

    memsim::reset();
    EXPECT_TRUE(memsim::calls().empty());
    EXPECT_EQ(XPLMGetDataf(f), 0.0f);  // handles from before the reset are unknown
    EXPECT_EQ(XPLMFindDataRef("f"), nullptr);
}

TEST_F(Sdk, AircraftTextsAreCutToTheirBuffers)
{
    // Both texts are longer than the buffers below, 300 against 256 and 600 against 512.
    const std::string name(300, 'n');
    const std::string path(600, 'p');
    memsim::set_aircraft(name, path);
    // The call receives only pointers, so these sizes are an agreement between caller and
    // simulator. Each text is cut to one character less, 255 and 511, to leave room for the
    // terminating zero.
    char file_out[256];
    char path_out[512];
    XPLMGetNthAircraftModel(0, file_out, path_out);
    EXPECT_EQ(std::string(file_out), name.substr(0, 255));
    EXPECT_EQ(std::string(path_out), path.substr(0, 511));
    // Only aircraft 0 has been set, so index 1 must overwrite the earlier name with an empty one.
    XPLMGetNthAircraftModel(1, file_out, path_out);
    EXPECT_STREQ(file_out, "");
}

TEST_F(Sdk, CallsFromAnotherThreadAreCounted)
{
    memsim::add_int("sim/i", 1);
    // A call from the test's own thread must not be counted.
    XPLMFindDataRef("sim/i");
    EXPECT_EQ(memsim::foreign_thread_calls(), 0);
    std::thread worker([] { XPLMFindDataRef("sim/i"); });
    // The join makes sure the worker's call is finished before the count is read.
    worker.join();
    EXPECT_EQ(memsim::foreign_thread_calls(), 1);
    memsim::reset();
    EXPECT_EQ(memsim::foreign_thread_calls(), 0);
}

}  // namespace
