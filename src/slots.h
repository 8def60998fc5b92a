// How many panels the plug-in serves, and how long a panel's port name may be.
#pragma once

constexpr int SERIAL_PORTS = 8;      // port slots 0-7, one worker each
constexpr int PORT_NAME_SIZE = 256;  // a port name of up to 255 bytes
