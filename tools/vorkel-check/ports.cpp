// The serial devices of this computer, as the system's device database
// (udev) knows them; on Windows, the device installer (ports_win32.cpp).
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstring>

#include "check.h"
#include "net_address.h"

#if defined(VORKEL_HAVE_LIBUDEV)
#include <libudev.h>
#endif

namespace {

#if defined(VORKEL_HAVE_LIBUDEV)
std::string text_of(const char* text)
{
    return text != nullptr ? text : "";
}

// The device behind a tty: its parent, past the "port" device (subsystem
// serial-base) that newer kernels' serial core puts in between.
udev_device* hardware_of(udev_device* tty)
{
    udev_device* d = udev_device_get_parent(tty);
    while (d != nullptr) {
        const char* subsystem = udev_device_get_subsystem(d);
        if (subsystem == nullptr || strcmp(subsystem, "serial-base") != 0) return d;
        d = udev_device_get_parent(d);
    }
    return nullptr;
}

// A tty that a driver serves for a device, not one of the console's.
bool is_serial_device(udev_device* tty)
{
    udev_device* hardware = hardware_of(tty);
    if (hardware == nullptr) return false;  // a virtual terminal or a pseudo-terminal
    // The legacy 8250 driver makes ttyS0-ttyS31 whether a UART is there or not.
    const char* driver = udev_device_get_driver(hardware);
    return driver == nullptr || strcmp(driver, "serial8250") != 0;
}

void describe(udev_device* tty, serial_device* device)
{
    device->node = text_of(udev_device_get_devnode(tty));
    // The database's links of the node, separated by blanks.
    const std::string links = text_of(udev_device_get_property_value(tty, "DEVLINKS"));
    for (size_t start = 0; start < links.size();) {
        size_t end = links.find(' ', start);
        if (end == std::string::npos) end = links.size();
        const std::string name = links.substr(start, end - start);
        if (name.compare(0, 18, "/dev/serial/by-id/") == 0) device->by_id.push_back(name);
        start = end + 1;
    }
    std::sort(device->by_id.begin(), device->by_id.end());
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
    if (usb != nullptr) {
        device->vendor_id = text_of(udev_device_get_sysattr_value(usb, "idVendor"));
        device->product_id = text_of(udev_device_get_sysattr_value(usb, "idProduct"));
        device->vendor = text_of(udev_device_get_sysattr_value(usb, "manufacturer"));
        device->product = text_of(udev_device_get_sysattr_value(usb, "product"));
    }
    for (udev_device* d = hardware_of(tty); d != nullptr && device->driver.empty();
         d = udev_device_get_parent(d))
        device->driver = text_of(udev_device_get_driver(d));
}

#endif

}  // namespace

int board_kind_of(const std::string& vendor_id, const std::string& product_id)
{
    std::string vendor = vendor_id, product = product_id;
    for (char& c : vendor) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (char& c : product) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // Arduino's Uno and Mega 2560 talk through a 16U2 that acts as a USB-serial
    // chip; Arduino's other boards (Leonardo, Micro ...) have USB of their own.
    static const char* const arduino_chip_boards[] = {"0001", "0043", "0243", "0010",
                                                      "0042", "0210", "0242"};
    if (vendor == "2341" || vendor == "2a03") {
        for (const char* board : arduino_chip_boards)
            if (product == board) return BOARD_SERIAL_CHIP;
        return BOARD_NATIVE_USB;
    }
    // SparkFun, Adafruit, Raspberry Pi (RP2040), Teensy; STM32's virtual COM port.
    if (vendor == "1b4f" || vendor == "239a" || vendor == "2e8a" || vendor == "16c0" ||
        (vendor == "0483" && product == "5740"))
        return BOARD_NATIVE_USB;
    // CH340, FTDI, CP210x.
    if (vendor == "1a86" || vendor == "0403" || vendor == "10c4") return BOARD_SERIAL_CHIP;
    return BOARD_UNKNOWN;
}

bool host_found(const char* host)
{
    if (net_host_reserved_invalid(host)) return false;
#if defined(_WIN32)
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return false;
#endif
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0) return false;
    freeaddrinfo(found);
    return true;
}

#if defined(_WIN32)
std::string ser2net_line(const serial_device&, int)
{
    return "";  // ser2net serves Linux's serial devices
}

std::string this_host_name()
{
    return "THIS-COMPUTER";
}
#else
std::string ser2net_line(const serial_device& d, int index)
{
    // Its stable name where it has one: a USB device's node may change
    // from one plug-in to the next. "kickolduser": the plug-in's new
    // connection after a network fault takes the board from its old one,
    // which the server may not have seen end. "chardelay: false": a key
    // frame goes on at once rather than after ser2net's wait for more bytes
    // (a few milliseconds).
    const std::string device = d.by_id.empty() ? d.node : d.by_id.front();
    return "connection: &panel" + std::to_string(index) + " {accepter: \"telnet(rfc2217),tcp," +
           std::to_string(SER2NET_FIRST_PORT + index) + "\", connector: \"serialdev," + device +
           ",115200n81,local\", options: {kickolduser: true, chardelay: false}}";
}

std::string this_host_name()
{
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "THIS-COMPUTER";
    return host;
}

std::string access_hint(const struct stat& info)
{
    const group* grp = getgrgid(info.st_gid);
    const std::string group_name =
        grp != nullptr ? grp->gr_name : std::to_string(static_cast<unsigned long>(info.st_gid));
    // Joining root's group would hand out far more than the port.
    if (info.st_gid != 0 && (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP))
        return "add yourself to its group \"" + group_name + "\" (sudo usermod -aG " + group_name +
               " $USER) and log in again";
    std::string who = "only root";
    if (info.st_uid != 0) {
        const passwd* owner = getpwuid(info.st_uid);
        who += " and its owner \"" +
               (owner != nullptr ? std::string(owner->pw_name)
                                 : std::to_string(static_cast<unsigned long>(info.st_uid))) +
               "\"";
    }
    return who +
           " may open it: a udev rule must give the device a group that may read and write "
           "it, such as dialout, and you then join that group";
}

int list_serial_devices(std::vector<serial_device>* devices, std::string* error)
{
    devices->clear();
#if defined(VORKEL_HAVE_LIBUDEV)
    udev* context = udev_new();
    if (context == nullptr) {
        *error = "the device database (udev) cannot be read";
        return 0;
    }
    udev_enumerate* scan = udev_enumerate_new(context);
    udev_enumerate_add_match_subsystem(scan, "tty");
    udev_enumerate_scan_devices(scan);
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(scan); entry != nullptr;
         entry = udev_list_entry_get_next(entry)) {
        udev_device* tty = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (tty == nullptr) continue;
        if (is_serial_device(tty) && udev_device_get_devnode(tty) != nullptr) {
            serial_device device;
            describe(tty, &device);
            device.may_open = access(device.node.c_str(), R_OK | W_OK) == 0;
            struct stat info;
            if (!device.may_open && stat(device.node.c_str(), &info) == 0)
                device.access_hint = access_hint(info);
            devices->push_back(device);
        }
        udev_device_unref(tty);
    }
    udev_enumerate_unref(scan);
    udev_unref(context);
    std::sort(devices->begin(), devices->end(),
              [](const serial_device& a, const serial_device& b) { return a.node < b.node; });
    return 1;
#else
    *error =
        "this vorkel-check was built without libudev, so it cannot list serial devices "
        "(install libudev-dev and build it again)";
    return 0;
#endif
}
#endif
