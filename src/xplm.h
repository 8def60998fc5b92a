// The simulator's plug-in interface, as far as this plug-in uses it.
//
// The simulator process provides every function declared here; the plug-in
// defines none of them. Handles are opaque and null means "not found".
// Tests and the host program link an in-memory implementation instead.
#pragma once

#if defined(_WIN32)
#define PLUGIN_API extern "C" __declspec(dllexport)
#else
#define PLUGIN_API extern "C" __attribute__((visibility("default")))
#endif

extern "C" {

typedef void* XPLMDataRef;
typedef void* XPLMCommandRef;
typedef void* XPLMMenuID;
typedef float (*XPLMFlightLoop_f)(float sinceLastCall, float sinceLastFlightLoop, int counter,
                                  void* refcon);
typedef void (*XPLMMenuHandler_f)(void* menuRef, void* itemRef);

// The types a dataref can be read and written as, one bit each; a dataref may
// have several.
typedef int XPLMDataTypeID;
enum {
    xplmType_Unknown = 0,
    xplmType_Int = 1,
    xplmType_Float = 2,
    xplmType_Double = 4,
    xplmType_FloatArray = 8,
    xplmType_IntArray = 16,
    xplmType_Data = 32,
};

// The mark beside a menu item.
typedef int XPLMMenuCheck;
enum {
    xplm_Menu_NoCheck = 0,
    xplm_Menu_Unchecked = 1,
    xplm_Menu_Checked = 2,
};

void XPLMRegisterFlightLoopCallback(XPLMFlightLoop_f cb, float interval, void* refcon);
void XPLMUnregisterFlightLoopCallback(XPLMFlightLoop_f cb, void* refcon);
XPLMMenuID XPLMFindPluginsMenu(void);
int XPLMAppendMenuItem(XPLMMenuID menu, const char* name, void* itemRef, int flag);
XPLMMenuID XPLMCreateMenu(const char* name, XPLMMenuID parent, int parentItem,
                          XPLMMenuHandler_f handler, void* menuRef);
// The last argument is ignored by the simulator.
void XPLMSetMenuItemName(XPLMMenuID menu, int index, const char* name, int ignored);
void XPLMCheckMenuItem(XPLMMenuID menu, int index, XPLMMenuCheck check);
// Later items move up by one.
void XPLMRemoveMenuItem(XPLMMenuID menu, int index);
void XPLMClearAllMenuItems(XPLMMenuID menu);
// outFileName must hold 256 bytes, outPath 512.
void XPLMGetNthAircraftModel(int index, char* outFileName, char* outPath);
XPLMDataRef XPLMFindDataRef(const char* name);
// 1 when plug-ins may write the dataref; a write to one that is not writable
// does nothing.
int XPLMCanWriteDataRef(XPLMDataRef ref);
// The xplmType_ bits the dataref can be read and written as; a read or write
// of another type does nothing.
XPLMDataTypeID XPLMGetDataRefTypes(XPLMDataRef ref);
XPLMCommandRef XPLMFindCommand(const char* name);
void XPLMCommandOnce(XPLMCommandRef cmd);
void XPLMCommandBegin(XPLMCommandRef cmd);
void XPLMCommandEnd(XPLMCommandRef cmd);
int XPLMGetDatai(XPLMDataRef ref);
void XPLMSetDatai(XPLMDataRef ref, int value);
float XPLMGetDataf(XPLMDataRef ref);
void XPLMSetDataf(XPLMDataRef ref, float value);
double XPLMGetDatad(XPLMDataRef inDataRef);
void XPLMSetDatad(XPLMDataRef inDataRef, double inValue);
int XPLMGetDatavi(XPLMDataRef ref, int* out, int offset, int max);
void XPLMSetDatavi(XPLMDataRef ref, int* in, int offset, int count);
int XPLMGetDatavf(XPLMDataRef ref, float* out, int offset, int max);
void XPLMSetDatavf(XPLMDataRef ref, float* in, int offset, int count);
// Appends text to the simulator's own log (Log.txt) as it is: lines end with \n.
void XPLMDebugString(const char* text);
// Switches an optional behaviour of the SDK on or off by its name, e.g.
// "XPLM_USE_NATIVE_PATHS": every path in the system's own form, in UTF-8.
void XPLMEnableFeature(const char* inFeature, int inEnable);
// The simulator's folder, a full path with its trailing separator;
// outSystemPath must hold 512 bytes.
void XPLMGetSystemPath(char* outSystemPath);

}  // extern "C"

// Message numbers the simulator sends to XPluginReceiveMessage.
enum {
    XPLM_MSG_PLANE_CRASHED = 101,
    XPLM_MSG_PLANE_LOADED = 102,
    XPLM_MSG_AIRPORT_LOADED = 103,
    XPLM_MSG_SCENERY_LOADED = 104,
    XPLM_MSG_AIRPLANE_COUNT_CHANGED = 105,
    XPLM_MSG_PLANE_UNLOADED = 106,
    XPLM_MSG_WILL_WRITE_PREFS = 107,
    XPLM_MSG_LIVERY_LOADED = 108,
};
