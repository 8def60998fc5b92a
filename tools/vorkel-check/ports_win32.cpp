// The COM ports of this computer, through the device installer (SetupAPI):
// the ports the Device Manager shows under "Ports (COM & LPT)".
#include "ports_win32.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// Defines the class GUIDs here rather than declaring them.
#include <initguid.h>
//
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

std::string utf8_of(const wchar_t* text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

// A text property of the device; for a list of texts (the hardware ids),
// the first.
std::string property_of(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property)
{
    wchar_t text[512] = L"";
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, device, property, &type,
                                           reinterpret_cast<BYTE*>(text),
                                           sizeof text - 2 * sizeof(wchar_t), nullptr))
        return std::string();
    if (type != REG_SZ && type != REG_MULTI_SZ) return std::string();
    return utf8_of(text);
}

// The "PortName" value of the device's own registry key.
std::string port_name_of(HDEVINFO set, SP_DEVINFO_DATA* device)
{
    const HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return std::string();
    wchar_t name[64] = L"";
    DWORD type = 0, size = sizeof name - sizeof(wchar_t);
    const LONG status =
        RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? utf8_of(name) : std::string();
}

// The four hex digits after `tag` ("VID_", "PID_") in a hardware id, in
// lower case as Linux writes them; empty when it has none.
std::string id_after(const std::string& hardware_id, const char* tag)
{
    std::string upper = hardware_id;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    const size_t at = upper.find(tag);
    if (at == std::string::npos || at + strlen(tag) + 4 > upper.size()) return std::string();
    std::string id = hardware_id.substr(at + strlen(tag), 4);
    for (char& c : id) {
        if (!isxdigit(static_cast<unsigned char>(c))) return std::string();
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return id;
}

// COM and its number, or -1 for any other name (a printer port).
long com_number(const std::string& name)
{
    if (name.size() < 4 || strncmp(name.c_str(), "COM", 3) != 0 ||
        strspn(name.c_str() + 3, "0123456789") != name.size() - 3)
        return -1;
    return strtol(name.c_str() + 3, nullptr, 10);
}

}  // namespace

std::vector<serial_device> serial_devices_of(const std::vector<port_record>& records)
{
    std::vector<serial_device> devices;
    for (const port_record& r : records) {
        if (com_number(r.port_name) < 0) continue;
        serial_device d;
        d.node = r.port_name;
        d.product = r.friendly_name;
        d.vendor = r.manufacturer;
        d.driver = r.service;
        d.vendor_id = id_after(r.hardware_id, "VID_");
        d.product_id = id_after(r.hardware_id, "PID_");
        if (d.vendor_id.empty() || d.product_id.empty()) d.vendor_id = d.product_id = "";
        // Windows gives a COM port no owner or group: anyone may open it.
        d.may_open = true;
        devices.push_back(d);
    }
    std::sort(devices.begin(), devices.end(), [](const serial_device& a, const serial_device& b) {
        return com_number(a.node) < com_number(b.node);
    });
    return devices;
}

int list_serial_devices(std::vector<serial_device>* devices, std::string* error)
{
    devices->clear();
    const HDEVINFO set =
        SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        *error = "the device installer cannot list the ports (error " +
                 std::to_string(GetLastError()) + ")";
        return 0;
    }
    std::vector<port_record> records;
    SP_DEVINFO_DATA device;
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        port_record r;
        r.port_name = port_name_of(set, &device);
        r.friendly_name = property_of(set, &device, SPDRP_FRIENDLYNAME);
        r.manufacturer = property_of(set, &device, SPDRP_MFG);
        r.hardware_id = property_of(set, &device, SPDRP_HARDWAREID);
        r.service = property_of(set, &device, SPDRP_SERVICE);
        records.push_back(r);
    }
    SetupDiDestroyDeviceInfoList(set);
    *devices = serial_devices_of(records);
    return 1;
}

bool port_present(const char* path)
{
    // The DOS device name, without the device namespace's prefix.
    const char* name = path;
    if ((name[0] == '\\' || name[0] == '/') && (name[1] == '\\' || name[1] == '/') &&
        (name[2] == '.' || name[2] == '?') && (name[3] == '\\' || name[3] == '/'))
        name += 4;
    char target[1024];
    if (QueryDosDeviceA(name, target, sizeof target) != 0) return true;
    // Not every system keeps a DOS name for each port (Wine does not): then
    // an open without read or write access asks the device itself. A port
    // another program holds refuses it, but is there.
    const HANDLE h =
        CreateFileA(path, 0, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return true;
    }
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}
