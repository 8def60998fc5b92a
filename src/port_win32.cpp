// The port layer on Windows: COM ports through the Win32 file calls, Win32
// threads, and for network ports the Winsock sockets beneath port_net.cpp.
//
// A port handle and a thread handle are the Win32 handle values themselves
// (a network port's handle is port_net.cpp's, above them all):
// INVALID_HANDLE_VALUE is HANDLE_NONE and the null handle is HANDLE_NULL, and
// neither names a real port or thread. Both are refused here and never reach
// CloseHandle: INVALID_HANDLE_VALUE is also the pseudo handle of the current
// process, and closing the null handle raises an exception under a debugger.
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <io.h>  // _chmod

#include <sys/stat.h>
#include <sys/types.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string_view>

#include "net_address.h"
#include "port.h"
#include "port_net.h"
#include "port_win32_seam.h"

// A read returns after 50 ms of silence once a byte has come, and after
// 100 ms at the latest. A write waits at most 100 ms for the port to take
// bytes and reports how many it took; the worker's write loop goes on while
// its run flag is set, so a panel that is merely slow still gets whole
// frames, and only a stop can cut a frame short.
constexpr DWORD READ_INTERVAL_MS = 50;
constexpr DWORD READ_TOTAL_MS = 100;
constexpr DWORD WRITE_TOTAL_MS = 100;

// --- the Win32 calls that the test build records ---------------------------

#ifdef VORKEL_PORT_SEAM
port_seam_record port_seam;
#endif

static HANDLE create_file(const char* path, DWORD share)
{
#ifdef VORKEL_PORT_SEAM
    port_seam.share_mode.store(share);
    port_seam.create_file.fetch_add(1);
    if (port_seam.deny_opens.load() > 0) {
        port_seam.deny_opens.fetch_sub(1);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
#endif
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

static BOOL set_comm_state(HANDLE h, DCB* dcb)
{
#ifdef VORKEL_PORT_SEAM
    {
        std::lock_guard<std::mutex> lock(port_seam.guard);
        port_seam.applied = *dcb;
    }
#endif
    return SetCommState(h, dcb);
}

static BOOL set_comm_timeouts(HANDLE h, COMMTIMEOUTS* timeouts)
{
#ifdef VORKEL_PORT_SEAM
    {
        std::lock_guard<std::mutex> lock(port_seam.guard);
        port_seam.timeouts = *timeouts;
    }
#endif
    return SetCommTimeouts(h, timeouts);
}

#ifdef VORKEL_PORT_SEAM
// Whether the seam fails this read or write, and with which error.
static bool seam_fails_io(DWORD* taken)
{
    const DWORD io_error = port_seam.io_error.load();
    if (io_error == 0 && !port_seam.framing_error.load()) return false;
    *taken = 0;
    SetLastError(io_error != 0 ? io_error : ERROR_OPERATION_ABORTED);
    return true;
}
#endif

static BOOL read_file(HANDLE h, char* buf, DWORD count, DWORD* got)
{
#ifdef VORKEL_PORT_SEAM
    if (seam_fails_io(got)) return FALSE;
#endif
    return ReadFile(h, buf, count, got, nullptr);
}

static BOOL write_file(HANDLE h, const char* bytes, DWORD count, DWORD* taken)
{
#ifdef VORKEL_PORT_SEAM
    if (seam_fails_io(taken)) return FALSE;
#endif
    return WriteFile(h, bytes, count, taken, nullptr);
}

static BOOL clear_comm_error(HANDLE h, DWORD* errors, COMSTAT* stat = nullptr)
{
    const BOOL cleared = ClearCommError(h, errors, stat);
#ifdef VORKEL_PORT_SEAM
    port_seam.clear_comm_error.fetch_add(1);
    if (cleared && port_seam.framing_error.exchange(false)) *errors |= CE_FRAME;
#endif
    return cleared;
}

static BOOL purge_comm(HANDLE h, DWORD flags)
{
#ifdef VORKEL_PORT_SEAM
    port_seam.purge_comm.fetch_add(1);
    port_seam.purge_flags.store(flags);
#endif
    return PurgeComm(h, flags);
}

static HANDLE create_thread(LPTHREAD_START_ROUTINE entry, void* param)
{
#ifdef VORKEL_PORT_SEAM
    if (port_seam.refuse_threads.load() > 0) {
        port_seam.refuse_threads.fetch_sub(1);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
#endif
    return CreateThread(nullptr, 0, entry, param, 0, nullptr);
}

static BOOL close_handle(HANDLE h)
{
#ifdef VORKEL_PORT_SEAM
    port_seam.close_handle.fetch_add(1);
#endif
    return CloseHandle(h);
}

// --- ports -------------------------------------------------------------------

static HANDLE handle_of(os_handle h)
{
    return reinterpret_cast<HANDLE>(h);
}

static bool is_real(os_handle h)
{
    return h != HANDLE_NULL && h != HANDLE_NONE;
}

// The line settings and time-outs each port had before its first setup,
// given back when it closes, so that another program finds the port as it
// left it. One entry per open port; a port beyond the table still works, it
// just keeps our settings.
constexpr int SAVED_PORTS = 16;

struct saved_port {
    HANDLE handle;  // nullptr: free
    DCB dcb;
    COMMTIMEOUTS timeouts;
};

static saved_port saved_ports[SAVED_PORTS];
static std::mutex saved_guard;

static void save_state(HANDLE h, const DCB& dcb, const COMMTIMEOUTS& timeouts)
{
    std::lock_guard<std::mutex> lock(saved_guard);
    saved_port* free_entry = nullptr;
    for (saved_port& s : saved_ports) {
        if (s.handle == h) return;  // set up before: the first state is the one to give back
        if (s.handle == nullptr && free_entry == nullptr) free_entry = &s;
    }
    if (free_entry == nullptr) return;
    free_entry->handle = h;
    free_entry->dcb = dcb;
    free_entry->timeouts = timeouts;
}

static void restore_state(HANDLE h)
{
    std::lock_guard<std::mutex> lock(saved_guard);
    for (saved_port& s : saved_ports) {
        if (s.handle != h) continue;
        // A port that has gone away refuses these; its close goes ahead.
        set_comm_timeouts(h, &s.timeouts);
        SetCommState(h, &s.dcb);
        s.handle = nullptr;
        return;
    }
}

// Whether `name` is in the device namespace already (\\.\, \\?\ or //./,
// either slash): such a name is opened as it is written.
static bool has_device_prefix(const char* name)
{
    return (name[0] == '\\' || name[0] == '/') && (name[1] == '\\' || name[1] == '/') &&
           (name[2] == '.' || name[2] == '?') && (name[3] == '\\' || name[3] == '/');
}

// The device path port_open opens for `name`: \\.\ in front of a bare name,
// and without the colon that DOS-style names (COM5:) end with. The length, or
// -1 when it does not fit `size`.
static int device_path(const char* name, char* path, size_t size)
{
    size_t length = strlen(name);
    if (length > 0 && name[length - 1] == ':') --length;
    const int n = snprintf(path, size, "%s%.*s", has_device_prefix(name) ? "" : "\\\\.\\",
                           static_cast<int>(length), name);
    return n >= 0 && static_cast<size_t>(n) < size ? n : -1;
}

// Windows refuses an open with ERROR_ACCESS_DENIED while another program has
// the port, but also for a moment after a USB serial device was unplugged and
// after this process closed the port: the worker tries again quietly for
// about a second before the refusal counts (PORT_HELD).

// The identity of a device path: its name after the four bytes of the
// prefix, in upper case, as Windows names devices case-insensitively.
static port_identity identity_of_path(const char* path)
{
    char name[PORT_PATH_SIZE];
    size_t length = 0;
    for (const char* c = path + 4; *c != '\0' && length < sizeof name; ++c)
        name[length++] = *c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 'a' + 'A') : *c;
    const port_identity identity = std::hash<std::string_view>()(std::string_view(name, length));
    return identity != PORT_NO_IDENTITY ? identity : 1;
}

// The identity of each open port, from the name it was opened under: no link
// leads to a COM port, so the name tells the device. A port beyond the table
// has none.
struct opened_port {
    HANDLE handle;  // nullptr: free
    port_identity identity;
};

static opened_port opened_ports[SAVED_PORTS];
static std::mutex opened_guard;

static void note_opened(HANDLE h, port_identity identity)
{
    std::lock_guard<std::mutex> lock(opened_guard);
    for (opened_port& o : opened_ports) {
        if (o.handle != nullptr) continue;
        o.handle = h;
        o.identity = identity;
        return;
    }
}

static void forget_opened(HANDLE h)
{
    std::lock_guard<std::mutex> lock(opened_guard);
    for (opened_port& o : opened_ports)
        if (o.handle == h) o.handle = nullptr;
}

os_handle port_open(const char* name)
{
    if (net_is_address(name)) return net_open(name);
    char path[PORT_PATH_SIZE];
    if (strlen(name) > PORT_NAME_MAX || device_path(name, path, sizeof path) < 0) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return HANDLE_NONE;
    }
    // A communications device is opened for exclusive use (share mode 0):
    // a second open of the same port, by another slot or another program,
    // fails instead of splitting the panel's bytes between two readers.
    HANDLE h = create_file(path, 0);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return HANDLE_NONE;
    note_opened(h, identity_of_path(path));
    return reinterpret_cast<os_handle>(h);
}

int port_setup(os_handle port, int baud, int lines)
{
    if (net_is_handle(port)) return net_setup(port, baud, lines);
    if (!is_real(port) || baud <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const HANDLE h = handle_of(port);
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    COMMTIMEOUTS theirs;
    if (!GetCommState(h, &dcb) || !GetCommTimeouts(h, &theirs)) return 0;
    save_state(h, dcb, theirs);

    // Every setting that decides which bytes pass is ours, whatever another
    // program left behind: binary mode (the only one Windows supports), no
    // parity check, no flow control by lines or by XON/XOFF (the panels send
    // any byte, 0x13 too), no byte replaced or dropped, and no line error
    // that ends every read and write until it is cleared. Only the limits
    // and characters of XON/XOFF, which are off, stay as the port has them.
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = lines & PORT_RAISE_DTR ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = lines & PORT_RAISE_RTS ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    if (!set_comm_state(h, &dcb)) return 0;
    // Applied a second time, as some USB serial drivers need; only the first
    // result counts.
    set_comm_state(h, &dcb);

    COMMTIMEOUTS timeouts;
    timeouts.ReadIntervalTimeout = READ_INTERVAL_MS;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = READ_TOTAL_MS;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = WRITE_TOTAL_MS;
    if (!set_comm_timeouts(h, &timeouts)) return 0;

    // Bytes and errors from before the open are not the panel's answer to
    // us: drop them. Drivers that cannot purge still carry bytes, which the
    // frame reader resynchronises on, so neither result fails the setup.
    purge_comm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    DWORD errors = 0;
    clear_comm_error(h, &errors);
    return 1;
}

// After a failed read or write: whether a line error (framing, parity,
// overrun, break) was what ended it. The error is cleared, so the call costs
// the bytes it carried and the port goes on; anything else is a lost port.
// The failure's own error number stays for the caller.
static bool cleared_line_error(HANDLE h)
{
    const DWORD failure = GetLastError();
    // A USB serial device that was unplugged refuses every call on its open
    // handle this way, whatever line error it also reports.
    if (failure == ERROR_ACCESS_DENIED) return false;
    DWORD errors = 0;
    const bool line_error = clear_comm_error(h, &errors) && errors != 0;
    SetLastError(failure);
    return line_error;
}

int port_wait_ready(os_handle port, os_handle wake, int timeout_ms, int* woken)
{
    *woken = 0;
    if (net_is_handle(port)) return net_wait_ready(port, wake, timeout_ms, woken);
    if (!is_real(port)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    return 1;
}

// --- waking a worker ----------------------------------------------------------
//
// A wake handle is an auto-reset event: signals before a wait set it once,
// and the wait that sees it resets it.

os_handle wake_create(void)
{
    const HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) return HANDLE_NONE;
    return reinterpret_cast<os_handle>(event);
}

void wake_signal(os_handle wake)
{
    if (is_real(wake)) SetEvent(handle_of(wake));
}

int wake_close(os_handle wake)
{
    if (!is_real(wake)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return close_handle(handle_of(wake)) ? 1 : 0;
}

// Takes a pending signal of `wake`, if there is one.
static bool take_signal(os_handle wake)
{
    return is_real(wake) && WaitForSingleObject(handle_of(wake), 0) == WAIT_OBJECT_0;
}

// Reads the bytes the driver holds already, up to `count`, without waiting:
// a read of no more than has come returns at once. Bytes read, 0 for none,
// -1 when the port failed.
static int read_waiting(HANDLE h, char* buf, int count)
{
    DWORD errors = 0;
    COMSTAT stat;
    ZeroMemory(&stat, sizeof stat);
    if (!clear_comm_error(h, &errors, &stat)) return -1;
    if (stat.cbInQue == 0) return 0;
    const DWORD want =
        stat.cbInQue < static_cast<DWORD>(count) ? stat.cbInQue : static_cast<DWORD>(count);
    DWORD got = 0;
    if (!read_file(h, buf, want, &got)) return cleared_line_error(h) ? 0 : -1;
    return static_cast<int>(got);
}

// The port is opened for synchronous I/O, so the wait is a loop of one-byte
// reads under the port's read time-out: such a read returns as soon as a byte
// comes, so a key frame waits for nothing, and the driver's queue is asked
// for the rest of what came. The wake event is looked at between reads: a
// worker on this system sees a stop or a new payload within one read's
// time-out (READ_TOTAL_MS, 100 ms) at worst. A wait shorter than that sets a
// shorter time-out for its one read and puts the port's own back after it.
int port_wait_read(os_handle port, os_handle wake, char* buf, int count, int timeout_ms, int* woken)
{
    *woken = 0;
    if (net_is_handle(port)) return net_wait_read(port, wake, buf, count, timeout_ms, woken);
    if (!is_real(port) || count <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const HANDLE h = handle_of(port);
    const ULONGLONG deadline =
        GetTickCount64() + static_cast<ULONGLONG>(timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
        const int waiting = read_waiting(h, buf, count);
        if (waiting != 0) {
            if (take_signal(wake)) *woken = 1;
            return waiting;
        }
        if (take_signal(wake)) {
            *woken = 1;
            return 0;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return 0;
        const ULONGLONG left = deadline - now;
        const bool short_read = left < READ_TOTAL_MS;
        if (short_read) {
            COMMTIMEOUTS brief = {READ_INTERVAL_MS, 0, static_cast<DWORD>(left), 0, WRITE_TOTAL_MS};
            if (!SetCommTimeouts(h, &brief)) return -1;
        }
        DWORD got = 0;
        const BOOL read = read_file(h, buf, 1, &got);
        const DWORD failure = GetLastError();
        if (short_read) {
            COMMTIMEOUTS own = {READ_INTERVAL_MS, 0, READ_TOTAL_MS, 0, WRITE_TOTAL_MS};
            SetCommTimeouts(h, &own);
            SetLastError(failure);
        }
        if (!read) {
            if (!cleared_line_error(h)) return -1;
            continue;
        }
        if (got == 0) continue;
        int n = 1;
        if (count > 1) {
            const int rest = read_waiting(h, buf + 1, count - 1);
            if (rest > 0) n += rest;
        }
        if (take_signal(wake)) *woken = 1;
        return n;
    }
}

int port_write(os_handle port, const char* bytes, unsigned count)
{
    if (net_is_handle(port)) return net_write(port, bytes, count);
    if (!is_real(port)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    if (count == 0) return 0;
    const HANDLE h = handle_of(port);
    // The result is an int: larger blocks go in pieces, as any partial write.
    const DWORD chunk =
        count > static_cast<unsigned>(INT_MAX) ? static_cast<DWORD>(INT_MAX) : count;
    DWORD taken = 0;
    if (!write_file(h, bytes, chunk, &taken)) {
        // A write that timed out with part of the block taken still counts.
        if (taken > 0) return static_cast<int>(taken);
        return cleared_line_error(h) ? 0 : -1;
    }
    return static_cast<int>(taken);
}

int port_close(os_handle port)
{
    if (net_is_handle(port)) return net_close(port);
    if (!is_real(port)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const HANDLE h = handle_of(port);
    restore_state(h);
    forget_opened(h);
    return close_handle(h) ? 1 : 0;
}

// --- sockets, for network ports (port_net.cpp) ---------------------------------

// Winsock is started once, at the first network port, and kept for the
// process: a second start would only count up.
static bool winsock_started()
{
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

// A host name is looked up by the system's own threads (GetAddrInfoExW
// with an OVERLAPPED), so no thread of this plug-in ever waits for a name
// server, and a stop never waits for one either. A lookup still running
// when its port closes is cancelled and left to end: it writes only into
// its own record and signals its own event, which are kept (and freed once
// it has ended) so that nothing it touches goes away under it, not even
// when the plug-in is unloaded.
struct sock_lookup {
    OVERLAPPED overlapped;
    ADDRINFOEXW* result;
    HANDLE cancel;
    ADDRINFOW* literal_result;  // an address read at once, without the system's threads
    bool literal;
    bool pending;  // the system still works on it
    wchar_t host[NET_HOST_MAX + 1];
};

// Declared here as Windows documents them, for MinGW headers without them.
extern "C" INT WSAAPI GetAddrInfoExOverlappedResult(LPOVERLAPPED lpOverlapped);
extern "C" INT WSAAPI GetAddrInfoExCancel(LPHANDLE lpHandle);

constexpr int LEFT_LOOKUPS = 16;
static sock_lookup* left_lookups[LEFT_LOOKUPS];
static std::mutex left_guard;

static void free_lookup(sock_lookup* lookup)
{
    if (lookup->result != nullptr) FreeAddrInfoExW(lookup->result);
    if (lookup->literal_result != nullptr) FreeAddrInfoW(lookup->literal_result);
    if (lookup->overlapped.hEvent != nullptr) CloseHandle(lookup->overlapped.hEvent);
    delete lookup;
}

static bool lookup_running(sock_lookup* lookup)
{
    return lookup->pending && WaitForSingleObject(lookup->overlapped.hEvent, 0) != WAIT_OBJECT_0;
}

static void free_ended_lookups()
{
    std::lock_guard<std::mutex> lock(left_guard);
    for (sock_lookup*& left : left_lookups) {
        if (left == nullptr || lookup_running(left)) continue;
        free_lookup(left);
        left = nullptr;
    }
}

sock_lookup* sock_lookup_start(const char* host, bool literal)
{
    if (!winsock_started()) {
        SetLastError(WSANOTINITIALISED);
        return nullptr;
    }
    free_ended_lookups();
    sock_lookup* lookup = new (std::nothrow) sock_lookup();
    if (lookup == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // A well-formed host is ASCII: letters, digits, "-", ".", ":", "%".
    size_t i = 0;
    for (; host[i] != '\0' && i < NET_HOST_MAX; ++i)
        lookup->host[i] = static_cast<wchar_t>(static_cast<unsigned char>(host[i]));
    lookup->host[i] = L'\0';
    lookup->literal = literal;
    if (literal) {
        ADDRINFOW hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        hints.ai_flags = AI_NUMERICHOST;
        if (GetAddrInfoW(lookup->host, nullptr, &hints, &lookup->literal_result) != 0) {
            free_lookup(lookup);
            SetLastError(PORT_ERROR_BAD_ADDRESS);
            return nullptr;
        }
        return lookup;
    }
    lookup->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (lookup->overlapped.hEvent == nullptr) {
        free_lookup(lookup);
        return nullptr;
    }
    ADDRINFOEXW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    const int r = GetAddrInfoExW(lookup->host, nullptr, NS_ALL, nullptr, &hints, &lookup->result,
                                 nullptr, &lookup->overlapped, nullptr, &lookup->cancel);
    if (r == WSA_IO_PENDING) {
        lookup->pending = true;
    } else if (r == 0) {
        SetEvent(lookup->overlapped.hEvent);  // answered at once
    } else {
        free_lookup(lookup);
        SetLastError(PORT_ERROR_HOST_NOT_FOUND);
        return nullptr;
    }
    return lookup;
}

// The addresses of a lookup's results, the port set in each.
template <typename info>
static int take_addresses(const info* found, int port, sock_address* out, int* count)
{
    *count = 0;
    // (MinGW declares ADDRINFOEXW's next pointer of a type of another spelling.)
    for (const info* a = found; a != nullptr && *count < SOCK_ADDRESSES;
         a = reinterpret_cast<const info*>(a->ai_next)) {
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
            a->ai_addrlen > sizeof out->bytes)
            continue;
        sock_address* to = &out[(*count)++];
        memcpy(to->bytes, a->ai_addr, a->ai_addrlen);
        to->length = static_cast<int32_t>(a->ai_addrlen);
        const u_short network_port = htons(static_cast<u_short>(port));
        if (a->ai_family == AF_INET)
            memcpy(to->bytes + offsetof(sockaddr_in, sin_port), &network_port, 2);
        else
            memcpy(to->bytes + offsetof(sockaddr_in6, sin6_port), &network_port, 2);
    }
    if (*count == 0) {
        SetLastError(PORT_ERROR_HOST_NOT_FOUND);
        return -1;
    }
    return 1;
}

int sock_lookup_result(sock_lookup* lookup, int port, sock_address* out, int* count)
{
    if (lookup->literal) return take_addresses(lookup->literal_result, port, out, count);
    if (WaitForSingleObject(lookup->overlapped.hEvent, 0) != WAIT_OBJECT_0) return 0;
    if (lookup->pending) {
        lookup->pending = false;
        if (GetAddrInfoExOverlappedResult(&lookup->overlapped) != 0) {
            SetLastError(PORT_ERROR_HOST_NOT_FOUND);
            return -1;
        }
    }
    return take_addresses(lookup->result, port, out, count);
}

void sock_lookup_end(sock_lookup* lookup)
{
    if (!lookup_running(lookup)) {
        free_lookup(lookup);
        return;
    }
    GetAddrInfoExCancel(&lookup->cancel);
    std::lock_guard<std::mutex> lock(left_guard);
    for (sock_lookup*& left : left_lookups) {
        if (left != nullptr) continue;
        left = lookup;
        return;
    }
    // More lookups left running than kept: this one is never freed, as
    // freeing it under the system's thread would be worse.
}

// A socket and the event its network events set, one slot each; a
// sock_handle is the slot's index.
struct win_socket {
    SOCKET socket;
    WSAEVENT event;
    bool used;
};
constexpr int WIN_SOCKETS = 16;
static win_socket win_sockets[WIN_SOCKETS];
static std::mutex sockets_guard;

static win_socket* socket_of(sock_handle sock)
{
    if (sock < 0 || sock >= WIN_SOCKETS) return nullptr;
    win_socket* w = &win_sockets[sock];
    return w->used ? w : nullptr;
}

// Options of a connected socket; a system without one of them does without it.
static void set_socket_options(SOCKET s)
{
    const BOOL on = TRUE;
    // Frames are small and each is wanted at once.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // A peer that vanished without closing (powered off, its network gone)
    // is noticed within seconds: probes after two idle seconds, one a
    // second, and a limit on how long sent bytes may go unacknowledged.
    tcp_keepalive keepalive{1, 2000, 1000};
    DWORD returned = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepalive, sizeof keepalive, nullptr, 0, &returned, nullptr,
             nullptr);
    // TCP_KEEPCNT and TCP_MAXRT, by the numbers Windows 10 gives them (older
    // headers lack the names; older systems refuse the options).
    constexpr int keepalive_count = 16, max_retransmit_time = 5;
    const DWORD probes = 3, retransmit_s = PORT_CONNECT_LIMIT_MS / 1000;
    setsockopt(s, IPPROTO_TCP, keepalive_count, reinterpret_cast<const char*>(&probes),
               sizeof probes);
    setsockopt(s, IPPROTO_TCP, max_retransmit_time, reinterpret_cast<const char*>(&retransmit_s),
               sizeof retransmit_s);
}

sock_handle sock_connect(const sock_address* address)
{
    if (!winsock_started()) {
        SetLastError(WSANOTINITIALISED);
        return SOCK_NONE;
    }
    const sockaddr* to = reinterpret_cast<const sockaddr*>(address->bytes);
    win_socket* slot = nullptr;
    sock_handle handle = SOCK_NONE;
    {
        std::lock_guard<std::mutex> lock(sockets_guard);
        for (int i = 0; i < WIN_SOCKETS; ++i) {
            if (win_sockets[i].used) continue;
            slot = &win_sockets[i];
            slot->used = true;
            handle = i;
            break;
        }
    }
    if (slot == nullptr) {
        SetLastError(SOCK_ERROR_TOO_MANY);
        return SOCK_NONE;
    }
    slot->socket = WSASocketW(to->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    slot->event = slot->socket != INVALID_SOCKET ? WSACreateEvent() : WSA_INVALID_EVENT;
    // The event select makes the socket non-blocking too.
    if (slot->event == WSA_INVALID_EVENT ||
        WSAEventSelect(slot->socket, slot->event, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE) != 0) {
        sock_close(handle);
        return SOCK_NONE;
    }
    set_socket_options(slot->socket);
    if (connect(slot->socket, to, address->length) != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
        const int error = WSAGetLastError();
        sock_close(handle);
        SetLastError(static_cast<DWORD>(error));
        return SOCK_NONE;
    }
    return handle;
}

int sock_connect_error(sock_handle sock)
{
    win_socket* w = socket_of(sock);
    if (w == nullptr) return WSAENOTSOCK;
    int error = 0;
    int length = sizeof error;
    if (getsockopt(w->socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return WSAGetLastError();
    return error;
}

// What the socket is ready for now, asked without waiting.
static int ready_now(SOCKET s, bool writable)
{
    fd_set reads, writes, failures;
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    FD_ZERO(&failures);
    FD_SET(s, &reads);
    if (writable) FD_SET(s, &writes);
    FD_SET(s, &failures);
    timeval none{0, 0};
    if (select(0, &reads, writable ? &writes : nullptr, &failures, &none) == SOCKET_ERROR)
        return -1;
    return (FD_ISSET(s, &reads) ? SOCK_READABLE : 0) |
           (writable && FD_ISSET(s, &writes) ? SOCK_WRITABLE : 0) |
           (FD_ISSET(s, &failures) ? SOCK_FAILED : 0);
}

int sock_wait(sock_handle sock, bool writable, os_handle wake, int timeout_ms, int* woken)
{
    *woken = 0;
    const DWORD timeout = static_cast<DWORD>(timeout_ms > 0 ? timeout_ms : 0);
    win_socket* w = socket_of(sock);
    if (w == nullptr) {
        if (!is_real(wake)) {
            Sleep(timeout);
            return 0;
        }
        if (WaitForSingleObject(handle_of(wake), timeout) == WAIT_OBJECT_0) *woken = 1;
        return 0;
    }
    // The socket's event says that something happened; what it is ready for
    // is asked afterwards, so a readiness from before counts too.
    int events = ready_now(w->socket, writable);
    if (events == 0) {
        HANDLE handles[2] = {w->event, is_real(wake) ? handle_of(wake) : nullptr};
        const DWORD r = WaitForMultipleObjects(is_real(wake) ? 2 : 1, handles, FALSE, timeout);
        if (r == WAIT_OBJECT_0 + 1) *woken = 1;
        WSANETWORKEVENTS happened;
        WSAEnumNetworkEvents(w->socket, w->event, &happened);
        events = ready_now(w->socket, writable);
    }
    if (!*woken && take_signal(wake)) *woken = 1;
    return events;
}

int sock_send(sock_handle sock, const uint8_t* bytes, int count)
{
    win_socket* w = socket_of(sock);
    if (w == nullptr) {
        SetLastError(WSAENOTSOCK);
        return -1;
    }
    const int n = send(w->socket, reinterpret_cast<const char*>(bytes), count, 0);
    if (n >= 0) return n;
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

int sock_recv(sock_handle sock, uint8_t* buf, int count)
{
    win_socket* w = socket_of(sock);
    if (w == nullptr) {
        SetLastError(WSAENOTSOCK);
        return -1;
    }
    const int n = recv(w->socket, reinterpret_cast<char*>(buf), count, 0);
    if (n > 0) return n;
    if (n == 0) {
        SetLastError(PORT_ERROR_PEER_CLOSED);
        return -1;
    }
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

void sock_close(sock_handle sock)
{
    win_socket* w = socket_of(sock);
    if (w == nullptr) return;
    if (w->socket != INVALID_SOCKET) closesocket(w->socket);
    if (w->event != WSA_INVALID_EVENT) WSACloseEvent(w->event);
    w->socket = INVALID_SOCKET;
    w->event = WSA_INVALID_EVENT;
    std::lock_guard<std::mutex> lock(sockets_guard);
    w->used = false;
}

void sock_set_error(int error)
{
    SetLastError(static_cast<DWORD>(error));
}

const int SOCK_ERROR_TOO_MANY = WSAEMFILE;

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
        const HANDLE h = create_thread(thread_entry, &slot);
        if (h == nullptr) return HANDLE_NONE;
        slot.busy = true;  // the new thread blocks on the lock until this is set
        return reinterpret_cast<os_handle>(h);
    }
    SetLastError(ERROR_TOO_MANY_TCBS);
    return HANDLE_NONE;
}

void thread_wait(os_handle thread)
{
    if (!is_real(thread)) return;
    WaitForSingleObject(handle_of(thread), INFINITE);
}

int thread_close(os_handle thread)
{
    if (!is_real(thread)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return close_handle(handle_of(thread)) ? 1 : 0;
}

int last_error(void)
{
    return static_cast<int>(GetLastError());
}

// --- names and causes, for the diagnostics ----------------------------------

void port_path(const char* name, char* path, size_t size)
{
    // A network address is shown as it is written.
    if (net_is_address(name) || device_path(name, path, size) < 0) snprintf(path, size, "%s", name);
}

int port_failure_of(int error, int setup)
{
    switch (static_cast<DWORD>(error)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
        return PORT_MISSING;
    case ERROR_ACCESS_DENIED:  // another program's, or the system's still (see port_open)
        return PORT_HELD;
    case ERROR_SHARING_VIOLATION:
        return PORT_BUSY;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_HANDLE:  // Wine's answer for a device without comm state
        return setup ? PORT_NOT_SERIAL : PORT_FAILED_OTHER;
    case PORT_ERROR_BAD_ADDRESS:
        return PORT_BAD_ADDRESS;
    case PORT_ERROR_HOST_NOT_FOUND:
        return PORT_HOST_NOT_FOUND;
    case WSAECONNREFUSED:
        return PORT_REFUSED;
    case PORT_ERROR_NO_ANSWER:
    case WSAETIMEDOUT:
        return PORT_NO_ANSWER;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
    case WSAEHOSTDOWN:
        return PORT_UNREACHABLE;
    default:
        return PORT_FAILED_OTHER;
    }
}

int port_same(const char* a, const char* b)
{
    if (net_is_address(a) || net_is_address(b)) return net_same(a, b);
    // Windows names devices case-insensitively: COM3, com3:, \\.\COM3 and
    // \\?\COM3 are one port.
    char path_a[PORT_PATH_SIZE], path_b[PORT_PATH_SIZE];
    if (device_path(a, path_a, sizeof path_a) < 0 || device_path(b, path_b, sizeof path_b) < 0)
        return 0;
    return lstrcmpiA(path_a + 4, path_b + 4) == 0 ? 1 : 0;
}

port_identity port_identity_of(os_handle port)
{
    if (net_is_handle(port)) return net_identity_of(port);
    if (!is_real(port)) return PORT_NO_IDENTITY;
    std::lock_guard<std::mutex> lock(opened_guard);
    for (const opened_port& o : opened_ports)
        if (o.handle == handle_of(port)) return o.identity;
    return PORT_NO_IDENTITY;
}

port_identity port_identity_of_name(const char* name)
{
    if (net_is_address(name)) return net_identity_of_name(name);
    char path[PORT_PATH_SIZE];
    if (strlen(name) > PORT_NAME_MAX || device_path(name, path, sizeof path) < 0)
        return PORT_NO_IDENTITY;
    return identity_of_path(path);
}

// --- the configuration file ----------------------------------------------------

static int32_t kind_of(unsigned short mode)
{
    if ((mode & _S_IFMT) == _S_IFREG) return FILE_REGULAR;
    if ((mode & _S_IFMT) == _S_IFDIR) return FILE_DIRECTORY;
    if ((mode & _S_IFMT) == _S_IFIFO) return FILE_PIPE;
    if ((mode & _S_IFMT) == _S_IFCHR) return FILE_DEVICE;
    return FILE_OTHER;
}

// Room for a whole path in UTF-16, as the wide calls take it.
constexpr int FILE_PATH_SIZE = 4096;

static char base_folder[FILE_PATH_SIZE];
static std::mutex base_guard;

void file_base_folder(const char* folder)
{
    std::lock_guard<std::mutex> lock(base_guard);
    snprintf(base_folder, sizeof base_folder, "%s", folder);
}

// `path` as the file calls open it, from the base folder unless it is
// absolute (a drive, or a leading separator), converted once from UTF-8 to
// UTF-16 for the wide calls, so that a folder of any name works. False, with
// errno set, when it does not fit or is no UTF-8.
static bool wide_path(const char* path, wchar_t* out)
{
    char joined[FILE_PATH_SIZE];
    const bool absolute = (isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') ||
                          path[0] == '\\' || path[0] == '/';
    {
        std::lock_guard<std::mutex> lock(base_guard);
        if (!absolute && base_folder[0] != '\0') {
            const int n = snprintf(joined, sizeof joined, "%s%s", base_folder, path);
            if (n < 0 || n >= FILE_PATH_SIZE) {
                errno = ENAMETOOLONG;
                return false;
            }
            path = joined;
        }
    }
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, out, FILE_PATH_SIZE) <= 0) {
        errno = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : EILSEQ;
        return false;
    }
    return true;
}

FILE* file_open_regular(const char* given, int32_t* kind, int64_t* size, int* error)
{
    *size = 0;
    *error = 0;
    wchar_t path[FILE_PATH_SIZE];
    struct _stat64 info;
    // Looked at before it is opened, so that no device is ever opened.
    if (!wide_path(given, path) || _wstat64(path, &info) != 0) {
        *error = errno;
        *kind = FILE_MISSING;
        return nullptr;
    }
    *kind = kind_of(info.st_mode);
    if (*kind != FILE_REGULAR) return nullptr;
    // Binary, as on Linux: text mode would end the file at a Ctrl-Z byte and
    // take the CRs out of what the reader reads.
    FILE* file = _wfopen(path, L"rb");
    if (file == nullptr) {
        *error = errno;
        *kind = FILE_MISSING;
        return nullptr;
    }
    if (_fstat64(_fileno(file), &info) != 0 || (*kind = kind_of(info.st_mode)) != FILE_REGULAR) {
        fclose(file);
        return nullptr;
    }
    *size = static_cast<int64_t>(info.st_size);
    return file;
}

FILE* file_open_append_regular(const char* given, int32_t* kind)
{
    wchar_t path[FILE_PATH_SIZE];
    *kind = FILE_MISSING;
    if (!wide_path(given, path)) return nullptr;
    struct _stat64 info;
    // Looked at first, so that no device is ever opened.
    if (_wstat64(path, &info) == 0 && (*kind = kind_of(info.st_mode)) != FILE_REGULAR)
        return nullptr;
    // Text mode: lines end in CR LF, as Windows' text files do, so the log
    // reads as lines in every Windows editor (Notepad before Windows 10's
    // 1809 shows LF-only lines as one).
    FILE* file = _wfopen(path, L"a");
    if (file == nullptr) {
        *kind = FILE_MISSING;
        return nullptr;
    }
    if (_fstat64(_fileno(file), &info) != 0 || (*kind = kind_of(info.st_mode)) != FILE_REGULAR) {
        if (*kind == FILE_REGULAR) *kind = FILE_MISSING;
        fclose(file);
        return nullptr;
    }
    return file;
}

void file_remove_regular(const char* given)
{
    wchar_t path[FILE_PATH_SIZE];
    struct _stat64 info;
    if (!wide_path(given, path) || _wstat64(path, &info) != 0 ||
        kind_of(info.st_mode) != FILE_REGULAR)
        return;
    // Windows removes no file marked read-only.
    _wchmod(path, _S_IREAD | _S_IWRITE);
    _wremove(path);
}

void local_time(const time_t* now, struct tm* out)
{
    localtime_s(out, now);
}

double strtod_c(const char* text, char** end)
{
    static _locale_t c_locale = _create_locale(LC_NUMERIC, "C");
    return _strtod_l(text, end, c_locale);
}
