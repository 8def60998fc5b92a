// vorkel-check on Windows: its listing of COM ports made from what the device
// installer reports (which Wine does not fill, so from records here), and
// the program itself run on Windows paths and COM ports under Wine.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <vector>

#include "files.h"
#include "panel_host.h"
#include "ports_win32.h"
#include "run_program.h"

namespace {

// The records come unsorted and the listing is expected by port number, so COM10 stands last,
// where a sort by text would put it before COM3. Of the six records LPT1 drops out, which leaves
// five.
TEST(CheckPortsWin32, TheListingTakesComPortsWithTheirUsbIds)
{
    const std::vector<port_record> records = {
        {"COM10", "USB-SERIAL CH340 (COM10)", "wch.cn", "USB\\VID_1A86&PID_7523&REV_0264",
         "CH341SER_A64"},
        {"LPT1", "Printer Port (LPT1)", "(Standard port types)", "ACPI\\PNP0400", "Parport"},
        {"COM3", "Arduino Uno (COM3)", "Arduino LLC", "USB\\VID_2341&PID_0043&REV_0001", "usbser"},
        {"COM1", "Communications Port (COM1)", "(Standard port types)", "ACPI\\PNP0501", "Serial"},
        {"COM4", "USB Serial Port (COM4)", "FTDI", "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000",
         "FTDIBUS"},
        {"COM5", "Odd (COM5)", "", "USB\\VID_12&PID_0043", "usbser"},  // no four hex digits
    };
    const std::vector<serial_device> devices = serial_devices_of(records);
    // This has to stop the test on a wrong count, since the loop below indexes want by the number
    // of devices and would run past its five rows.
    ASSERT_EQ(devices.size(), 5u);
    // Ids are expected in lower case (VID_1A86 gives 1a86) and from the FTDIBUS form as well,
    // where a plus sign parts them. COM5 has a vendor id of two digits and so loses both ids,
    // though its PID_0043 is well formed; the port itself stays listed.
    const struct {
        const char *node, *vendor_id, *product_id, *product, *driver;
    } want[] = {
        {"COM1", "", "", "Communications Port (COM1)", "Serial"},
        {"COM3", "2341", "0043", "Arduino Uno (COM3)", "usbser"},
        {"COM4", "0403", "6001", "USB Serial Port (COM4)", "FTDIBUS"},
        {"COM5", "", "", "Odd (COM5)", "usbser"},
        {"COM10", "1a86", "7523", "USB-SERIAL CH340 (COM10)", "CH341SER_A64"},
    };
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(want[i].node);
        EXPECT_EQ(devices[i].node, want[i].node);
        EXPECT_EQ(devices[i].vendor_id, want[i].vendor_id);
        EXPECT_EQ(devices[i].product_id, want[i].product_id);
        EXPECT_EQ(devices[i].product, want[i].product);
        EXPECT_EQ(devices[i].driver, want[i].driver);
        EXPECT_TRUE(devices[i].may_open);
    }
    EXPECT_EQ(board_kind_of(devices[1].vendor_id, devices[1].product_id), BOARD_SERIAL_CHIP);
}

// The result is the program's exit status, or -1 when it did not start, so a test that expects 0
// or 1 also shows that it ran.
int run_check(const std::string& arguments, std::string* out)
{
    return run_program(VORKEL_CHECK_PATH, arguments, "", out);
}

TEST(CheckWin32, ChecksNamesAgainstAWindowsXPlaneFolderAndThePortsThere)
{
    ASSERT_TRUE(panel_host::connect());
    ASSERT_TRUE(panel_host::plug(101));
    // X-Plane's lists in a folder named as on Windows, with a blank in it.
    const std::string lists = VORKEL_CHECK_FIXTURES "/xplane/Resources/plugins/";
    // The folder may be left from an earlier run, so one that exists is accepted. The two folders
    // below it go unchecked, because the copies fail if either is missing.
    ASSERT_TRUE(CreateDirectoryA("C:\\X-Plane 12", nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    CreateDirectoryA("C:\\X-Plane 12\\Resources", nullptr);
    CreateDirectoryA("C:\\X-Plane 12\\Resources\\plugins", nullptr);
    for (const char* list : {"DataRefs.txt", "Commands.txt"})
        ASSERT_TRUE(CopyFileA(windows_path(lists + list).c_str(),
                              (std::string("C:\\X-Plane 12\\Resources\\plugins\\") + list).c_str(),
                              FALSE));
    temp_folder dir;
    // One port and one command are there and the other of each is not, so the output must name
    // COM199 and the landing light but stay silent on COM101 and the taxi lights.
    const std::string ini = dir.write("vorkel.ini",
                                      "[serial]\nport_0 = COM101\nport_1 = COM199\n"
                                      "[Key1]\nmode = command\n"
                                      "command = sim/lights/landing_light_toggle\n"
                                      "[Key2]\nmode = command\n"
                                      "command = sim/lights/taxi_lights_toggle\n");
    std::string out;
    // Both paths are quoted because the folder's name holds a blank, which would otherwise split
    // the argument.
    EXPECT_EQ(run_check("-q --ports --xplane \"C:\\X-Plane 12\" \"" + ini + "\"", &out), 1);
    EXPECT_NE(out.find("sim/lights/landing_light_toggle"), std::string::npos) << out;
    EXPECT_EQ(out.find("taxi_lights_toggle"), std::string::npos) << out;
    EXPECT_NE(out.find("port_1: \\\\.\\COM199 does not exist here"), std::string::npos) << out;
    EXPECT_EQ(out.find("COM101"), std::string::npos) << out;  // plugged in, so there
    panel_host::unplug(101);

    // Wine's device installer knows no COM ports: the listing runs and is empty.
    EXPECT_EQ(run_check("--json --ports", &out), 0) << out;
    EXPECT_NE(out.find("\"ports\": []"), std::string::npos) << out;
}

}  // namespace
