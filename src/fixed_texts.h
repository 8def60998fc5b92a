// Texts that users' tools and scripts match exactly, in one place: lines of
// vorkel.log, the plug-in's identity and menu, the heads of the frames a
// panel reads. Each is fixed: it is written as it stands here and kept so,
// odd spellings and all ("Could not found dataref"; the Windows handle names
// in "CloseHandle(sws->serial_handle)", which every system writes). Saying
// something new or clearer takes a new text of its own, never a change to
// one of these; the tests that pin a text say that it is fixed.
//
// A text used as a format is a macro, so that it stays a string literal and
// the compiler checks it against its arguments where it is written. The
// version in two of them is the project's own (CMakeLists.txt), today 0.6.0.
#pragma once

#include "vorkel_version.h"

// --- the plug-in's identity and menu -----------------------------------------

#define FIXED_PLUGIN_NAME "Orvane USB I/O hub"  // also the menu's item and its title
#define FIXED_PLUGIN_SIGNATURE "USB_CDC_HUB-0XFFF"
#define FIXED_PLUGIN_DESCRIPTION \
    "USB CDC I/O hub plugin rev." VORKEL_VERSION " for X-Plane by quillfen"
#define FIXED_MENU_REREGISTER "Re-register all"

// --- the simulator's calls ---------------------------------------------------

#define FIXED_PLUGIN_START "Plugin start...."
#define FIXED_ENABLE_START "XPluginEnable(): start serial"
#define FIXED_DISABLE_STOP "XPluginDisable(): stop serial"
#define FIXED_DISABLE_CLOSED "XPluginDisable(): serial closed"
#define FIXED_PLUGIN_DISABLED "Plugin disabled"
#define FIXED_STOP_UNREGISTER "XPluginStop(): unregister callback"
#define FIXED_PLUGIN_STOPPED "Plugin stopped"
#define FIXED_MENU_PICKED "menu_CB(): re_register_all()"

// The simulator's messages 101 (XPLM_MSG_PLANE_CRASHED) to 108, one line each.
inline constexpr const char* FIXED_MESSAGE_NAMES[] = {
    "XPLM_MSG_PLANE_CRASHED",    "XPLM_MSG_PLANE_LOADED",           "XPLM_MSG_AIRPORT_LOADED",
    "XPLM_MSG_SCENERY_LOADED",   "XPLM_MSG_AIRPLANE_COUNT_CHANGED", "XPLM_MSG_PLANE_UNLOADED",
    "XPLM_MSG_WILL_WRITE_PREFS", "XPLM_MSG_LIVERY_LOADED",
};

// --- the loader --------------------------------------------------------------

#define FIXED_UNKNOWN_MODE "Error! Unknown mode: %s"
#define FIXED_UNKNOWN_TYPE "Error! Unknown type: %s"
#define FIXED_CONFIG_NOT_LOADED "could not load config file %s"

// --- the event ring ----------------------------------------------------------

#define FIXED_RING_DESTROYED "Mutex semaphore handle closed"

// --- the resolution of the file's names --------------------------------------

#define FIXED_RESOLVE_START "reload_datarefs()"
#define FIXED_DATAREF_NOT_FOUND "Could not found dataref: %s"
#define FIXED_COMMAND_NOT_FOUND "Could not found command: %s"
#define FIXED_RESOLVE_TOTAL "Total loaded keys: %d of %d"  // names found, entries looked at

// --- the reload for the user's aircraft --------------------------------------

#define FIXED_AIRCRAFT_ASKED "Will start XPLMGetNthAircraftModel()"
#define FIXED_AIRCRAFT_PATH "Aircraft path: %s"
#define FIXED_AIRCRAFT_FILE "Aircraft file name: %s"
#define FIXED_NO_CONFIG_STOPPED "re_register_all(): ini file not found, stopped"

// --- the dispatch of key events ----------------------------------------------

#define FIXED_RELOAD_KEY "Reload key %04d has been pressed. Going to reload config)"

// The key log (keyinfo = on): port, key number and the key state's name.
#define FIXED_KEY_EVENT "Port: %d Key%03d %s"
#define FIXED_STATE_ONCE "once"
#define FIXED_STATE_END "end"
#define FIXED_STATE_BEGIN "begin"

// --- the ports and their workers ---------------------------------------------

#define FIXED_WORKERS_START "USB CDC I/O Hub for X-Plane rev." VORKEL_VERSION
#define FIXED_WORKER_STARTED "Thread for serial port %d/%s started"  // slot, port name
#define FIXED_WORKER_STOPPED "Thread for serial port %s stopped"
#define FIXED_STOP_BEGUN "serial_stop():"
#define FIXED_THREAD_CLOSED "CloseHandle(sws->serial_thread_handle): %s is successful"
#define FIXED_THREAD_CLOSE_FAILED "CloseHandle(sws->serial_thread_handle): %d"  // the error number
#define FIXED_PORT_CLOSED "CloseHandle(sws->serial_handle): %s is successful"
#define FIXED_PORT_CLOSE_FAILED "CloseHandle(sws->serial_handle): %d"
#define FIXED_STOP_HANDLES_CLOSED "serial_stop(): the serial handles closed"
#define FIXED_STOP_SERIALS_CLOSED "serial_stop(): the serials closed"

// --- the frames a panel reads ------------------------------------------------

#define FIXED_DISPLAY_HEAD "{7SG"
#define FIXED_LAMP_HEAD "{LED"
// For boards that say they understand them (the capability frame):
#define FIXED_POINTS_DISPLAY_HEAD "{7SP"  // a display frame with its decimal points
#define FIXED_SWITCH_REQUEST "{SYN}"      // send every toggle switch's position again

// --- the frames a panel sends, besides key frames and "!" --------------------

#define FIXED_CAPABILITY_HEAD "CAP"  // after "{": what the board understands, in hex

// --- the log file ------------------------------------------------------------

#define FIXED_LOG_TIMESTAMP "%d.%m.%Y-%H:%M:%S "  // what strftime makes of the local time
