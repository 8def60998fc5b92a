// What the Win32 port layer tells the workers about names: the device path
// it opens, whether two names are one port, and why an open failed.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "port.h"
#include "serial.h"

namespace {

TEST(PortNamesWin32, OnePortUnderItsSpellings)
{
    const struct {
        const char *a, *b;
        int same;
    } cases[] = {
        {"COM3", "COM3", 1},        {"COM3", "com3", 1},
        {"COM3", "\\\\.\\COM3", 1}, {"\\\\?\\com3", "\\\\.\\COM3", 1},
        {"COM3", "//./COM3", 1},    {"COM3:", "COM3", 1},
        {"COM3", "COM31", 0},       {"COM3", "COM4", 0},
        {"COM3", "COM3::", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        EXPECT_EQ(port_same(c.a, c.b), c.same);
        EXPECT_EQ(port_same(c.b, c.a), c.same);
    }
}

TEST(PortNamesWin32, ThePrefixGoesOnlyBeforeABareName)
{
    const struct {
        const char *name, *path;
    } cases[] = {
        {"COM7", "\\\\.\\COM7"},
        {"COM7:", "\\\\.\\COM7"},  // the DOS-style colon is no part of the device's name
        {"\\\\.\\COM7", "\\\\.\\COM7"},
        {"\\\\?\\COM10", "\\\\?\\COM10"},
        {"//./COM7", "//./COM7"},
        {"\\\\.\\COM7:", "\\\\.\\COM7"},
        {"\\\\x\\COM7", "\\\\.\\\\\\x\\COM7"},  // not the device namespace: a bare name
    };
    for (const auto& c : cases) {
        char path[64];
        port_path(c.name, path, sizeof path);
        EXPECT_STREQ(path, c.path) << c.name;
    }
}

TEST(PortNamesWin32, CausesOfAFailedOpen)
{
    // A COM port that is not there, and a device that opens but has no line
    // settings.
    serial_worker sw{};
    int cause = -1, detail = 0;
    EXPECT_EQ(serial_open_checked(&sw, "COM199", 115200, &cause, &detail), 0);
    EXPECT_EQ(cause, PORT_MISSING) << "error " << detail;
    EXPECT_EQ(sw.serial_handle, HANDLE_NONE);
    EXPECT_EQ(serial_open_checked(&sw, "NUL", 115200, &cause, &detail), 0);
    EXPECT_EQ(cause, PORT_NOT_SERIAL) << "error " << detail;
    EXPECT_EQ(sw.serial_handle, HANDLE_NONE);
}

}  // namespace
