// The operating system beneath the plug-in: serial ports, threads, the
// configuration file, the local time and reading numbers in the "C" locale.
//
// One implementation per system (port_posix.cpp, port_win32.cpp); the build
// picks the file. Nothing else in the plug-in makes these system calls.
//
// Handles are integers with two reserved values:
//   HANDLE_NULL (0)  a slot that never had a port or a thread (records start all zero);
//   HANDLE_NONE (-1) closed, or a failed open.
// No real port or thread ever has either value, so closing a null handle fails
// with an error number instead of touching, say, the process's standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

typedef intptr_t os_handle;

constexpr os_handle HANDLE_NULL = 0;
constexpr os_handle HANDLE_NONE = -1;

// The longest port name the layer serves, in bytes, and the size of a device
// path made from one: the name after the longest prefix a system puts before
// it ("/dev/"), and its terminating zero.
constexpr int PORT_NAME_MAX = 255;
constexpr int PORT_PATH_SIZE = 5 + PORT_NAME_MAX + 1;

// Opens the serial device called `name` for reading and writing, shared,
// never creating it. HANDLE_NONE on failure. A terminal of the simulator's
// own is refused before anything is written to it or changed on it.
//
// A name written as a network address (net_address.h: rfc2217://HOST:PORT,
// tcp://HOST:PORT) is a panel on the network instead, and only ever a
// connection to that host and port: the open starts looking the host up and
// connecting, and returns at once; port_wait_ready says when the port
// carries bytes. A malformed address fails the open. Every other call below
// works on such a port as on a device.
os_handle port_open(const char* name);

// 1 when `name` is written as a network address (well formed or not), else 0.
int port_is_network(const char* name);

// How long a network port may take to look its host up, connect and, for
// RFC 2217, hear the server take the line settings, before port_wait_ready
// fails with PORT_ERROR_NO_ANSWER.
constexpr int PORT_CONNECT_LIMIT_MS = 5000;

// Waits until the port just opened and set up carries bytes, `wake` is
// signalled or `timeout_ms` have passed. A device is ready at once; a
// network port once it is connected and, for RFC 2217, the server has taken
// the line settings and purged what it held. Never waits longer than asked,
// so a stop is seen.
// 1 ready; 0 not yet (*woken as port_wait_read sets it); -1 failed (see
// last_error() and port_failure_of; the caller closes the port).
int port_wait_ready(os_handle port, os_handle wake, int timeout_ms, int* woken);

// Modem lines port_setup raises for as long as the port is open; a line not
// named is held off. Boards with native USB often send nothing until the
// host raises DTR; a board behind a USB-serial chip resets when it rises.
enum port_lines {
    PORT_LINES_OFF = 0,
    PORT_RAISE_DTR = 1,
    PORT_RAISE_RTS = 2,
};

// Puts the port into the panels' line settings at `baud`, 8N1, no hardware
// flow control, DTR and RTS raised as `lines` (port_lines, or-ed) says and
// otherwise off, reads that return after at most 100 ms, and drops the bytes
// that came before: they are no answer to us. A line that has no modem lines
// (a pseudo-terminal) is set up all the same. An RFC 2217 port asks its
// server for the same once connected; a raw TCP port carries the bytes as
// they are.
// 1 on success, 0 on failure (the caller closes the port).
int port_setup(os_handle port, int baud, int lines = PORT_LINES_OFF);

// The device path port_open opens for `name`, cut to fit `size`
// (PORT_PATH_SIZE holds the path of any name port_open serves).
void port_path(const char* name, char* path, size_t size);

// A wake handle: a worker sleeps on it beside its port in port_wait_read,
// and any thread may signal it. A new one is not signalled. HANDLE_NONE on
// failure (see last_error()).
os_handle wake_create(void);

// Wakes the port_wait_read that waits on `wake`, or else the next one to
// come. Safe on any thread, cheap, and never blocks; signals that come before
// a wait wake it once.
void wake_signal(os_handle wake);

// Releases a wake handle once no thread waits on it or signals it any more.
// 1 on success, 0 on failure.
int wake_close(os_handle wake);

// Waits until the port has bytes, `wake` is signalled or `timeout_ms` (0 or
// more) have passed, whichever comes first, then reads whatever has arrived,
// up to `count` bytes, without waiting any further. `wake` may be HANDLE_NONE.
// *woken is 1 when the wake handle had been signalled (this call resets it),
// whatever else the call reports: bytes and a signal can come together.
// Bytes read (> 0); 0 when none came (the time passed, or *woken); -1 when the
// port failed (a hung-up line, an unplugged device; see last_error()).
int port_wait_read(os_handle port, os_handle wake, char* buf, int count, int timeout_ms,
                   int* woken);

// Hands bytes to the port, waiting at most about 100 ms for it to take some.
// Bytes taken (> 0); 0 when the port took nothing in that time; -1 on failure.
int port_write(os_handle port, const char* bytes, unsigned count);

// Closes a port handle, giving the line back the settings it had before
// port_setup changed them. 1 on success, 0 on failure (see last_error()).
int port_close(os_handle port);

typedef int (*thread_main)(void* arg);

// Starts a thread running `fn(arg)` at once. HANDLE_NONE on failure (see
// last_error()), as every other call here that makes a handle.
os_handle thread_start(thread_main fn, void* arg);

// Returns once the thread has ended; at once for HANDLE_NULL or HANDLE_NONE.
void thread_wait(os_handle thread);

// Releases a thread handle after thread_wait(). 1 on success, 0 on failure.
int thread_close(os_handle thread);

// The system's error number of the last failed call on this thread.
int last_error(void);

// Why a port could not be opened or set up, in words a user can act on.
enum port_failure {
    PORT_FAILED_OTHER,  // none of the below; the error number tells
    PORT_MISSING,       // no such device
    PORT_DENIED,        // the user may not open it
    PORT_NOT_SERIAL,    // it opens but is no serial device
    PORT_BUSY,          // another program holds it
    PORT_HELD,          // refused for a second on end (Windows): another program has it
                        // open, or the system still holds it after an unplug or a close
    PORT_OWN_TERMINAL,  // a terminal of the simulator itself, never a panel: its
                        // controlling terminal or a standard stream's, a console, a
                        // pseudo-terminal master
    // A network port:
    PORT_BAD_ADDRESS,     // written as a network address, but malformed
    PORT_HOST_NOT_FOUND,  // no address for the host name
    PORT_REFUSED,         // the host answers, but nothing serves that port
    PORT_NO_ANSWER,       // no connection (or no RFC 2217 answer) in time
    PORT_UNREACHABLE,     // no route to the host's network
};

// Error numbers of the port layer's own; no system error number has these
// values. A port_open that refused a terminal of the simulator's own
// (PORT_OWN_TERMINAL); and of a network port: a malformed address, a host
// no lookup finds, a connect (with RFC 2217 its negotiation) that took
// longer than PORT_CONNECT_LIMIT_MS, a connection the peer closed.
constexpr int PORT_ERROR_OWN_TERMINAL = 0x20000001;
constexpr int PORT_ERROR_BAD_ADDRESS = 0x20000002;
constexpr int PORT_ERROR_HOST_NOT_FOUND = 0x20000003;
constexpr int PORT_ERROR_NO_ANSWER = 0x20000004;
constexpr int PORT_ERROR_PEER_CLOSED = 0x20000005;

// The cause behind error number `error` of a failed port_open, or of a failed
// port_setup when `setup` is 1, or of a failed port_wait_ready.
int port_failure_of(int error, int setup);

// 1 when the names `a` and `b` lead to the same device, also through links
// or under two spellings of one name; else 0.
int port_same(const char* a, const char* b);

// What a device is, whatever name reached it: the same for an open port's
// handle and for every name that leads to its device (links, spellings), and
// different for any other device. POSIX: the device number; Windows: the
// port's name without its prefix, trailing colon or case.
typedef uint64_t port_identity;
constexpr port_identity PORT_NO_IDENTITY = 0;

// The identity of the device the open port `port` is on; PORT_NO_IDENTITY
// for a handle that is not an open port.
port_identity port_identity_of(os_handle port);

// The identity of the device `name` leads to now, through links;
// PORT_NO_IDENTITY when it leads to no device (on POSIX: nothing there, or no
// character device). On Windows every name that could be a port has one.
port_identity port_identity_of_name(const char* name);

// What a path names, for the configuration file's reader.
enum file_kind {
    FILE_REGULAR,  // a regular file, or a link to one
    FILE_MISSING,  // nothing there, or it may not be opened (the error number tells)
    FILE_DIRECTORY,
    FILE_PIPE,
    FILE_DEVICE,
    FILE_SOCKET,
    FILE_OTHER,
};

// The file calls below take paths as UTF-8 text on every system, and a
// relative path from `folder` (the simulator's own, with its trailing
// separator) rather than from the process's working folder, which the
// simulator does not promise to be its own. An empty folder, as at first,
// leaves relative paths to the working folder.
void file_base_folder(const char* folder);

// Opens the file at `path` for reading its bytes as they are (binary mode,
// on every system), but only a regular file: anything else is not opened at
// all, and nothing here ever waits (a named pipe with no writer or a device
// does not hold the caller up). Sets *kind,
// *size (bytes, for a regular file) and *error (the error number when
// missing). Null unless *kind is FILE_REGULAR.
FILE* file_open_regular(const char* path, int32_t* kind, int64_t* size, int* error);

// Opens the file at `path` for appending in text mode (lines end in CR LF on
// Windows, as its text files do), creating it when nothing is there, but only
// a regular file: anything else is not written, and nothing here ever waits
// (a named pipe without a reader, or one whose reader has stopped, holds no
// writer up). Sets *kind; null unless it is FILE_REGULAR (FILE_MISSING when
// it could not be opened or made: errno then tells why).
FILE* file_open_append_regular(const char* path, int32_t* kind);

// Removes the file at `path`, also when it is marked read-only, but only a
// regular file (or a link to one, or to nothing: the link goes); a pipe, a
// device or a folder there, or a link to one, is left alone, and nothing is
// changed through a link. A missing file is no error.
void file_remove_regular(const char* path);

// The local time of `now` in *out, safe to call on any thread.
void local_time(const time_t* now, struct tm* out);

// strtod with "." as the decimal point whatever the process locale says: the
// simulator or another plug-in may set a locale whose point is ",".
double strtod_c(const char* text, char** end);
