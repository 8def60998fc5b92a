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
    std::atomic<int> create_file{0};       // CreateFileA calls

    // The last state given to SetCommState and the last time-outs given to
    // SetCommTimeouts.
    std::mutex guard;
    DCB applied{};
    COMMTIMEOUTS timeouts{};

    // The next this many opens are refused with ERROR_ACCESS_DENIED, as
    // Windows does for a while after a USB serial device was unplugged.
    std::atomic<int> deny_opens{0};
    // The next this many thread starts fail with ERROR_NOT_ENOUGH_MEMORY, as
    // CreateThread does when the process has no room for another thread.
    std::atomic<int> refuse_threads{0};
    // While not 0, every ReadFile and WriteFile fails with this error number,
    // as on a port whose device has gone.
    std::atomic<DWORD> io_error{0};

    // While set, ReadFile and WriteFile fail as they do on a port whose
    // abort-on-error setting is on after a framing error: every call ends in
    // ERROR_OPERATION_ABORTED until ClearCommError has reported CE_FRAME.
    std::atomic<bool> framing_error{false};
};

extern port_seam_record port_seam;

#endif
