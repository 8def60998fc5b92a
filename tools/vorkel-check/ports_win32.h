// The COM ports of a Windows computer, as its device installer (SetupAPI)
// knows them.
#pragma once

#include <string>
#include <vector>

#include "check.h"

// What the device installer tells of one device of the "Ports (COM & LPT)"
// class, in UTF-8.
struct port_record {
    std::string port_name;      // "COM3", from the device's registry key; LPT1 for a printer port
    std::string friendly_name;  // "USB Serial Device (COM3)", as the Device Manager shows it
    std::string manufacturer;   // "Microsoft", "wch.cn", ...
    std::string hardware_id;    // the first of its hardware ids: "USB\VID_2341&PID_0043&REV_0001"
    std::string service;        // the driver: "usbser", "CH341SER_A64", "FTDIBUS", ...
};

// The listing made of those records: the COM ports only, sorted by number,
// each with its USB vendor and product ids when its hardware id has them.
std::vector<serial_device> serial_devices_of(const std::vector<port_record>& records);
