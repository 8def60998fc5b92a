// What the Windows port layer's own test build (VORKEL_PORT_SEAM) records of
// the Win32 calls it makes, and a line error it can be made to meet. Wine
// shows neither a share mode nor the abort-on-error state of a port, so the
// tests check the calls instead. The plug-in is built without any of this.
#pragma once

#ifdef VORKEL_PORT_SEAM

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <mutex>

struct port_seam_record {
    std::atomic<int> close_handle{0};      // CloseHandle calls, ports and threads
    std::atomic<int> clear_comm_error{0};  // ClearCommError calls
    std::atomic<int> purge_comm{0};        // PurgeComm calls
    std::atomic<DWORD> purge_flags{0};     // what the last PurgeComm cleared
    std::atomic<DWORD> share_mode{~0ul};   // of the last CreateFileA

    // The last state given to SetCommState.
    std::mutex guard;
    DCB applied{};

    // While set, ReadFile and WriteFile fail as they do on a port whose
    // abort-on-error setting is on after a framing error: every call ends in
    // ERROR_OPERATION_ABORTED until ClearCommError has reported CE_FRAME.
    std::atomic<bool> framing_error{false};
};

extern port_seam_record port_seam;

#endif
