// The network ports inside the port layer: what port.h's calls do for a
// port named rfc2217://HOST:PORT or tcp://HOST:PORT (port_net.cpp, the same
// on every system), over the sockets each system gives (port_posix.cpp,
// port_win32.cpp). Nothing outside the port layer includes this header.
#pragma once

#include <cstdint>

#include "port.h"

// --- network ports (port_net.cpp) -------------------------------------------
//
// A network port's handle is a slot of a static table plus NET_HANDLE_BASE,
// far above any descriptor or Win32 handle. Each port is used by one thread
// at a time (its worker, or the thread that closes it), as a device is.

constexpr os_handle NET_HANDLE_BASE = static_cast<os_handle>(1) << 44;

bool net_is_handle(os_handle port);
os_handle net_open(const char* name);
int net_setup(os_handle port, int baud, int lines);
int net_wait_ready(os_handle port, os_handle wake, int timeout_ms, int* woken);
int net_wait_read(os_handle port, os_handle wake, char* buf, int count, int timeout_ms,
                  int* woken);
int net_write(os_handle port, const char* bytes, unsigned count);
int net_close(os_handle port);
port_identity net_identity_of(os_handle port);
// For a name written as a network address: its identity, PORT_NO_IDENTITY
// when malformed.
port_identity net_identity_of_name(const char* name);
// 1 when both names are network addresses of one server port, 0 otherwise.
int net_same(const char* a, const char* b);

// --- the sockets beneath (port_posix.cpp, port_win32.cpp) -------------------
//
// Every call returns at once, but sock_wait, which waits at most its time.
// A failed call leaves its error number for last_error().

typedef intptr_t sock_handle;
constexpr sock_handle SOCK_NONE = -1;

// One address to connect to: the system's socket address, as bytes.
struct sock_address {
    alignas(8) unsigned char bytes[128];
    int32_t length;
};
constexpr int SOCK_ADDRESSES = 4;  // the first this many a lookup gives are tried

struct sock_lookup;

// Starts looking up `host` (`literal`: an IPv4 or IPv6 address, read
// without asking a name server). Null when it cannot start.
sock_lookup* sock_lookup_start(const char* host, bool literal);
// 1 done, with up to SOCK_ADDRESSES addresses for `port` in `out` and their
// number in *count; 0 still looking; -1 not found (PORT_ERROR_HOST_NOT_FOUND).
int sock_lookup_result(sock_lookup* lookup, int port, sock_address* out, int* count);
// Ends a lookup: freed, or, while it still runs, left to end by itself.
void sock_lookup_end(sock_lookup* lookup);

// A non-blocking stream socket, its connect to `address` begun, with the
// options that notice a peer gone silent within seconds. SOCK_NONE on failure.
sock_handle sock_connect(const sock_address* address);
// 0 once the connect has succeeded, else its error number (0 also while it
// still runs: ask after sock_wait has said the socket is writable or failed).
int sock_connect_error(sock_handle sock);

enum sock_events { SOCK_READABLE = 1, SOCK_WRITABLE = 2, SOCK_FAILED = 4 };
// Waits until `sock` is readable (or writable, when `writable`) or has
// failed, `wake` is signalled, or `timeout_ms` pass. `sock` may be
// SOCK_NONE (only the wake is waited for), `wake` HANDLE_NONE. Returns the
// sock_events seen, or -1 when the wait itself failed; *woken as
// port_wait_read sets it.
int sock_wait(sock_handle sock, bool writable, os_handle wake, int timeout_ms, int* woken);
// Bytes taken (0: no room now), or -1 on failure.
int sock_send(sock_handle sock, const uint8_t* bytes, int count);
// Bytes read (> 0), 0 when none are there, -1 when the connection failed or
// the peer closed it (PORT_ERROR_PEER_CLOSED).
int sock_recv(sock_handle sock, uint8_t* buf, int count);
void sock_close(sock_handle sock);
// Sets the error number last_error() reports.
void sock_set_error(int error);
// The system's error number for a process with too many files or sockets open.
extern const int SOCK_ERROR_TOO_MANY;
