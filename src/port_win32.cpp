// The port layer on Windows: COM ports through the Win32 file calls, and
// Win32 threads.
//
// A port handle and a thread handle are the Win32 handle values themselves:
// INVALID_HANDLE_VALUE is HANDLE_NONE and the null handle is HANDLE_NULL, and
// neither names a real port or thread. INVALID_HANDLE_VALUE is also the
// pseudo handle of the current process, so it is refused here and never
// reaches CloseHandle.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <climits>
#include <cstdio>
#include <mutex>

#include "port.h"

// "\\.\" and a name of up to 27 characters: longer names do not fit the
// device path and fail to open.
constexpr int DEVICE_PATH_SIZE = 32;

// A read returns after 50 ms of silence once a byte has come, and after
// 100 ms at the latest. A write waits at most 100 ms for the port to take
// bytes and reports how many it took; the worker's write loop goes on while
// its run flag is set, so a panel that is merely slow still gets whole
// frames, and only a stop can cut a frame short.
constexpr DWORD READ_INTERVAL_MS = 50;
constexpr DWORD READ_TOTAL_MS = 100;
constexpr DWORD WRITE_TOTAL_MS = 100;

static HANDLE handle_of(os_handle h)
{
    return reinterpret_cast<HANDLE>(h);
}

static bool is_real(os_handle h)
{
    return h != HANDLE_NULL && h != HANDLE_NONE;
}

os_handle port_open(const char* name)
{
    char path[DEVICE_PATH_SIZE];
    const int n = snprintf(path, sizeof path, "\\\\.\\%s", name);
    if (n < 0 || n >= DEVICE_PATH_SIZE) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return HANDLE_NONE;
    }
    const HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return HANDLE_NONE;
    return reinterpret_cast<os_handle>(h);
}

int port_setup(os_handle port, int baud)
{
    if (!is_real(port) || baud <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const HANDLE h = handle_of(port);
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) return 0;

    // Only the line settings change; flow control by XON/XOFF, the special
    // characters and the error handling stay as the port has them.
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    if (!SetCommState(h, &dcb)) return 0;
    // Applied a second time, as some USB serial drivers need; only the first
    // result counts.
    SetCommState(h, &dcb);

    COMMTIMEOUTS timeouts;
    timeouts.ReadIntervalTimeout = READ_INTERVAL_MS;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = READ_TOTAL_MS;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = WRITE_TOTAL_MS;
    return SetCommTimeouts(h, &timeouts) ? 1 : 0;
}

int port_read(os_handle port, char* buf, int count)
{
    if (!is_real(port) || count <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    DWORD got = 0;
    if (!ReadFile(handle_of(port), buf, static_cast<DWORD>(count), &got, nullptr)) return -1;
    return static_cast<int>(got);
}

int port_write(os_handle port, const char* bytes, unsigned count)
{
    if (!is_real(port)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    if (count == 0) return 0;
    // The result is an int: larger blocks go in pieces, as any partial write.
    const DWORD chunk = count > static_cast<unsigned>(INT_MAX) ? static_cast<DWORD>(INT_MAX) : count;
    DWORD taken = 0;
    if (!WriteFile(handle_of(port), bytes, chunk, &taken, nullptr)) {
        // A write that timed out with part of the block taken still counts.
        return taken > 0 ? static_cast<int>(taken) : -1;
    }
    return static_cast<int>(taken);
}

int port_close(os_handle port)
{
    if (port == HANDLE_NONE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return CloseHandle(handle_of(port)) ? 1 : 0;
}

// --- threads ---------------------------------------------------------------
//
// A thread starts in a trampoline that takes its function and argument from
// a slot of a static table; the slot is free again once the new thread has
// copied them, so any number of threads can be started over time.

constexpr int START_SLOTS = 16;

struct start_slot {
    thread_main fn;
    void* arg;
    bool busy;
};

static start_slot start_slots[START_SLOTS];
static std::mutex start_guard;

static DWORD WINAPI thread_entry(LPVOID param)
{
    start_slot* slot = static_cast<start_slot*>(param);
    thread_main fn;
    void* arg;
    {
        std::lock_guard<std::mutex> lock(start_guard);
        fn = slot->fn;
        arg = slot->arg;
        slot->busy = false;
    }
    return static_cast<DWORD>(fn(arg));
}

os_handle thread_start(thread_main fn, void* arg)
{
    std::lock_guard<std::mutex> lock(start_guard);
    for (start_slot& slot : start_slots) {
        if (slot.busy) continue;
        slot.fn = fn;
        slot.arg = arg;
        const HANDLE h = CreateThread(nullptr, 0, thread_entry, &slot, 0, nullptr);
        if (h == nullptr) return HANDLE_NULL;
        slot.busy = true;  // the new thread blocks on the lock until this is set
        return reinterpret_cast<os_handle>(h);
    }
    SetLastError(ERROR_TOO_MANY_TCBS);
    return HANDLE_NULL;
}

void thread_wait(os_handle thread)
{
    if (!is_real(thread)) return;
    WaitForSingleObject(handle_of(thread), INFINITE);
}

int thread_close(os_handle thread)
{
    if (thread == HANDLE_NONE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return CloseHandle(handle_of(thread)) ? 1 : 0;
}

int last_error(void)
{
    return static_cast<int>(GetLastError());
}
