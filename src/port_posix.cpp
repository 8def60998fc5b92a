// The port layer on POSIX systems (Linux, macOS): termios, poll, pthreads,
// and for network ports the sockets beneath port_net.cpp (whose lookups
// need the GNU C library's getaddrinfo_a).
//
// A port handle is its file descriptor plus one, so no descriptor, not even
// descriptor 0 (the simulator's standard input), is ever HANDLE_NULL or
// HANDLE_NONE; a network port's handle is port_net.cpp's. A thread handle is
// a slot of a static table plus one.
#include "port.h"

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "net_address.h"
#include "port_net.h"

// A write waits in short slices, so a worker whose panel stopped reading
// notices a stop quickly.
constexpr int IO_SLICE_MS = 20;

static int descriptor_of(os_handle port)
{
    if (port <= 0 || port > static_cast<os_handle>(INT_MAX)) return -1;
    return static_cast<int>(port - 1);
}

// A name with a slash is a path already (/dev/serial/by-id/...); a bare name
// such as ttyACM0 lives in /dev. 1 when the whole path fits.
static int build_path(const char* name, char* path, size_t size)
{
    const int n = strchr(name, '/') != nullptr ? snprintf(path, size, "%s", name)
                                               : snprintf(path, size, "/dev/%s", name);
    return n >= 0 && static_cast<size_t>(n) < size ? 1 : 0;
}

void port_path(const char* name, char* path, size_t size)
{
    // A network address has "/" in it: it is shown as it is written.
    build_path(name, path, size);
}

// The settings each open port had before port_setup, given back at close.
struct saved_line {
    os_handle port;  // HANDLE_NULL: a free slot
    struct termios tio;
};
constexpr int SAVED_LINES = 16;
static saved_line saved_lines[SAVED_LINES];
static std::mutex saved_guard;

static void save_line(os_handle port, const struct termios* tio)
{
    std::lock_guard<std::mutex> lock(saved_guard);
    saved_line* free_slot = nullptr;
    for (saved_line& s : saved_lines) {
        if (s.port == port) return;  // set up twice: the first settings are the port's own
        if (s.port == HANDLE_NULL && free_slot == nullptr) free_slot = &s;
    }
    if (free_slot == nullptr) return;  // more ports than slots: that one is not restored
    free_slot->port = port;
    free_slot->tio = *tio;
}

static void restore_line(os_handle port, int fd)
{
    std::lock_guard<std::mutex> lock(saved_guard);
    for (saved_line& s : saved_lines) {
        if (s.port != port) continue;
        // At once, without waiting for output: the line may be stalled or gone.
        tcsetattr(fd, TCSANOW, &s.tio);
        s.port = HANDLE_NULL;
    }
}

// Whether the device `info` describes is a terminal of the simulator's own:
// the controlling terminal's alias /dev/tty, the console, a virtual console,
// the pseudo-terminal multiplexer, whose every open makes a new master, or
// the terminal of a standard stream (a simulator started with setsid has no
// controlling terminal, but may still write to the user's). Compared by
// device number, so links, /proc/self/fd and other spellings meet them too.
static bool is_own_terminal_device(const struct stat& info)
{
    if (!S_ISCHR(info.st_mode)) return false;
    for (int stream = 0; stream <= 2; ++stream) {
        struct stat held;
        if (isatty(stream) && fstat(stream, &held) == 0 && S_ISCHR(held.st_mode) &&
            held.st_rdev == info.st_rdev)
            return true;
    }
#ifdef __linux__
    // Virtual consoles 0-63; /dev/tty, /dev/console, /dev/ptmx.
    const unsigned major_number = major(info.st_rdev), minor_number = minor(info.st_rdev);
    if (major_number == 4 && minor_number < 64) return true;
    if (major_number == 5 && minor_number <= 2) return true;
#endif
    for (const char* own : {"/dev/tty", "/dev/console", "/dev/ptmx", "/dev/pts/ptmx"}) {
        struct stat known;
        if (stat(own, &known) == 0 && S_ISCHR(known.st_mode) && known.st_rdev == info.st_rdev)
            return true;
    }
    return false;
}

// Whether the open terminal `fd` is the controlling terminal of the
// simulator's session, under whatever name it was reached.
static bool is_controlling_terminal(int fd)
{
    const pid_t session = getsid(0);
    return session > 0 && tcgetsid(fd) == session;
}

os_handle port_open(const char* name)
{
    if (net_is_address(name)) return net_open(name);
    char path[PORT_PATH_SIZE];
    if (strlen(name) > PORT_NAME_MAX || !build_path(name, path, sizeof path)) {
        errno = ENAMETOOLONG;
        return HANDLE_NONE;
    }
    // Looked at before the open, as opening the multiplexer makes a new
    // pseudo-terminal.
    struct stat info;
    if (stat(path, &info) == 0 && is_own_terminal_device(info)) {
        errno = PORT_ERROR_OWN_TERMINAL;
        return HANDLE_NONE;
    }
    // Non-blocking: the open must not wait for a carrier, and reads and writes
    // wait in poll() for bounded slices instead. O_NOCTTY keeps the port from
    // becoming the simulator's controlling terminal. Neither open changes
    // anything on a terminal.
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return HANDLE_NONE;
    // Checked again on what was opened: the path may have changed since.
    if (fstat(fd, &info) == 0 && (is_own_terminal_device(info) || is_controlling_terminal(fd))) {
        close(fd);
        errno = PORT_ERROR_OWN_TERMINAL;
        return HANDLE_NONE;
    }
    // Two readers of one line split the panel's key frames between them. The
    // lock keeps out every other program that locks the line (this plug-in in
    // another simulator, most serial tools), root or not.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        close(fd);
        errno = error;
        return HANDLE_NONE;
    }
    return static_cast<os_handle>(fd) + 1;
}

static int speed_of(int baud, speed_t* speed)
{
    static const struct {
        int baud;
        speed_t speed;
    } rates[] = {
        {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
    };
    for (const auto& rate : rates) {
        if (rate.baud == baud) {
            *speed = rate.speed;
            return 1;
        }
    }
    return 0;
}

int port_setup(os_handle port, int baud, int lines)
{
    if (net_is_handle(port)) return net_setup(port, baud, lines);
    const int fd = descriptor_of(port);
    if (fd < 0) {
        errno = EBADF;
        return 0;
    }
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) return 0;  // not a terminal: a regular file, a disk
    save_line(port, &tio);
    speed_t speed;
    if (!speed_of(baud, &speed)) {
        errno = EINVAL;
        return 0;
    }

    // Raw bytes both ways: no echo, no line editing, no translation, no
    // software flow control.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
#ifdef CRTSCTS
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 1;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) return 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return 0;

    // Devices without modem lines (pseudo-terminals) refuse these; that is fine.
    int raised =
        (lines & PORT_RAISE_DTR ? TIOCM_DTR : 0) | (lines & PORT_RAISE_RTS ? TIOCM_RTS : 0);
    int held_off = (TIOCM_DTR | TIOCM_RTS) & ~raised;
    if (raised != 0) ioctl(fd, TIOCMBIS, &raised);
    if (held_off != 0) ioctl(fd, TIOCMBIC, &held_off);

    // A press the panel sent seconds before the open would come without
    // its release. Lines that cannot flush still carry bytes, which the
    // frame reader resynchronises on, so this does not fail the setup.
    tcflush(fd, TCIFLUSH);
    return 1;
}

// Waits up to one slice for `events`; 1 ready, 0 timed out, -1 failed or hung up.
static int wait_for(int fd, short events)
{
    struct pollfd p;
    p.fd = fd;
    p.events = events;
    p.revents = 0;
    int r;
    do {
        r = poll(&p, 1, IO_SLICE_MS);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    if (r == 0) return 0;
    if (p.revents & events) return 1;
    errno = (p.revents & POLLNVAL) ? EBADF : EIO;
    return -1;
}

int port_wait_ready(os_handle port, os_handle wake, int timeout_ms, int* woken)
{
    *woken = 0;
    if (net_is_handle(port)) return net_wait_ready(port, wake, timeout_ms, woken);
    if (descriptor_of(port) < 0) {
        errno = EBADF;
        return -1;
    }
    return 1;
}

// A wake handle is the two ends of a non-blocking pipe in one integer: the
// write end in the high half, the read end plus one in the low half (never
// 0, so never HANDLE_NULL or HANDLE_NONE). A signal writes a byte, a wait
// empties the pipe; a full pipe is signalled already.
static_assert(sizeof(os_handle) >= 8, "a wake handle holds two descriptors");

static int wake_read_end(os_handle wake)
{
    if (wake <= 0) return -1;
    return static_cast<int>(wake & 0xffffffff) - 1;
}

static int wake_write_end(os_handle wake)
{
    if (wake <= 0) return -1;
    return static_cast<int>(wake >> 32);
}

static int set_wake_flags(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
                   fcntl(fd, F_SETFD, FD_CLOEXEC) == 0
               ? 1
               : 0;
}

os_handle wake_create(void)
{
    int ends[2];
    if (pipe(ends) != 0) return HANDLE_NONE;
    if (!set_wake_flags(ends[0]) || !set_wake_flags(ends[1])) {
        const int error = errno;
        close(ends[0]);
        close(ends[1]);
        errno = error;
        return HANDLE_NONE;
    }
    return (static_cast<os_handle>(ends[1]) << 32) | (static_cast<os_handle>(ends[0]) + 1);
}

void wake_signal(os_handle wake)
{
    const int fd = wake_write_end(wake);
    if (fd < 0) return;
    const char signal = 1;
    const ssize_t n = write(fd, &signal, 1);  // EAGAIN: full, and so signalled
    static_cast<void>(n);
}

int wake_close(os_handle wake)
{
    const int read_end = wake_read_end(wake);
    const int write_end = wake_write_end(wake);
    if (read_end < 0) {
        errno = EBADF;
        return 0;
    }
    const int closed_read = close(read_end) == 0;
    const int closed_write = close(write_end) == 0;
    return closed_read && closed_write ? 1 : 0;
}

// Empties the wake pipe: every signal so far is answered by this one wake.
static void drain_wake(int fd)
{
    char signals[64];
    while (read(fd, signals, sizeof signals) == static_cast<ssize_t>(sizeof signals)) {
    }
}

// poll() for at most `timeout_ms` in all: a signal that interrupts it
// resumes the wait for what is left of the time.
static int poll_until(struct pollfd* p, nfds_t count, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
    int left = timeout_ms > 0 ? timeout_ms : 0;
    int r;
    while ((r = poll(p, count, left)) < 0 && errno == EINTR) {
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        left = rest.count() > 0 ? static_cast<int>(rest.count()) : 0;
    }
    return r;
}

int port_wait_read(os_handle port, os_handle wake, char* buf, int count, int timeout_ms, int* woken)
{
    *woken = 0;
    if (net_is_handle(port)) return net_wait_read(port, wake, buf, count, timeout_ms, woken);
    const int fd = descriptor_of(port);
    if (fd < 0 || count <= 0) {
        errno = EBADF;
        return -1;
    }
    // poll ignores the entry of a negative descriptor: no wake handle.
    struct pollfd p[2] = {{fd, POLLIN, 0}, {wake_read_end(wake), POLLIN, 0}};
    if (poll_until(p, 2, timeout_ms) < 0) return -1;
    if (p[1].revents & POLLIN) {
        drain_wake(p[1].fd);
        *woken = 1;
    } else if (p[1].revents & POLLNVAL) {  // a closed wake handle would make every wait spin
        errno = EBADF;
        return -1;
    }
    // A hung-up line may still hold bytes: they are read first, and the next
    // wait reports the hang-up.
    if (p[0].revents & POLLIN) {
        const ssize_t n = read(fd, buf, static_cast<size_t>(count));
        if (n > 0) return static_cast<int>(n);
        if (n == 0) {  // end of file: the line has hung up
            errno = EIO;
            return -1;
        }
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
    }
    if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        errno = (p[0].revents & POLLNVAL) ? EBADF : EIO;
        return -1;
    }
    return 0;
}

int port_write(os_handle port, const char* bytes, unsigned count)
{
    if (net_is_handle(port)) return net_write(port, bytes, count);
    const int fd = descriptor_of(port);
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    if (count == 0) return 0;
    const int ready = wait_for(fd, POLLOUT);
    if (ready <= 0) return ready;
    const size_t chunk =
        count > static_cast<unsigned>(INT_MAX) ? static_cast<size_t>(INT_MAX) : count;
    const ssize_t n = write(fd, bytes, chunk);
    if (n >= 0) return static_cast<int>(n);
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}

int port_close(os_handle port)
{
    if (net_is_handle(port)) return net_close(port);
    const int fd = descriptor_of(port);
    if (fd < 0) {
        errno = EBADF;
        return 0;
    }
    // Output a stalled panel never took would make a terminal's close wait for
    // it to drain; it is of no use once the port closes.
    tcflush(fd, TCOFLUSH);
    restore_line(port, fd);
    return close(fd) == 0 ? 1 : 0;
}

// --- sockets, for network ports (port_net.cpp) ---------------------------------

// A host name is looked up by the C library's own threads (getaddrinfo_a),
// so no thread of this plug-in ever waits for a name server, and a stop
// never waits for one either. A lookup still running when its port closes
// is cancelled, or else left to end: it writes only into its own record,
// which is kept (and freed once it has ended) so that nothing it touches
// goes away under it, not even when the plug-in is unloaded.
struct sock_lookup {
    struct gaicb request;
    struct addrinfo hints;
    struct addrinfo* literal_result;  // an address read at once, without the library's threads
    bool literal;
    char host[NET_HOST_MAX + 1];
};

// Lookups left to end by themselves; freed by a later start once ended.
constexpr int LEFT_LOOKUPS = 16;
static sock_lookup* left_lookups[LEFT_LOOKUPS];
static std::mutex left_guard;

static void free_lookup(sock_lookup* lookup)
{
    if (lookup->literal_result != nullptr) freeaddrinfo(lookup->literal_result);
    if (lookup->request.ar_result != nullptr) freeaddrinfo(lookup->request.ar_result);
    delete lookup;
}

static void free_ended_lookups()
{
    std::lock_guard<std::mutex> lock(left_guard);
    for (sock_lookup*& left : left_lookups) {
        if (left == nullptr || gai_error(&left->request) == EAI_INPROGRESS) continue;
        free_lookup(left);
        left = nullptr;
    }
}

sock_lookup* sock_lookup_start(const char* host, bool literal)
{
    free_ended_lookups();
    sock_lookup* lookup = new (std::nothrow) sock_lookup();
    if (lookup == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    snprintf(lookup->host, sizeof lookup->host, "%s", host);
    lookup->literal = literal;
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->hints.ai_protocol = IPPROTO_TCP;
    if (literal) {
        lookup->hints.ai_flags = AI_NUMERICHOST;
        if (getaddrinfo(lookup->host, nullptr, &lookup->hints, &lookup->literal_result) != 0) {
            free_lookup(lookup);
            errno = PORT_ERROR_BAD_ADDRESS;
            return nullptr;
        }
        return lookup;
    }
    lookup->request.ar_name = lookup->host;
    lookup->request.ar_request = &lookup->hints;
    struct gaicb* list[1] = {&lookup->request};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        free_lookup(lookup);
        errno = PORT_ERROR_HOST_NOT_FOUND;
        return nullptr;
    }
    return lookup;
}

int sock_lookup_result(sock_lookup* lookup, int port, sock_address* out, int* count)
{
    const struct addrinfo* found = lookup->literal_result;
    if (!lookup->literal) {
        const int state = gai_error(&lookup->request);
        if (state == EAI_INPROGRESS) return 0;
        if (state != 0) {
            errno = PORT_ERROR_HOST_NOT_FOUND;
            return -1;
        }
        found = lookup->request.ar_result;
    }
    *count = 0;
    for (const struct addrinfo* a = found; a != nullptr && *count < SOCK_ADDRESSES; a = a->ai_next) {
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
            a->ai_addrlen > sizeof out->bytes)
            continue;
        sock_address* to = &out[(*count)++];
        memcpy(to->bytes, a->ai_addr, a->ai_addrlen);
        to->length = static_cast<int32_t>(a->ai_addrlen);
        const uint16_t network_port = htons(static_cast<uint16_t>(port));
        if (a->ai_family == AF_INET)
            memcpy(to->bytes + offsetof(struct sockaddr_in, sin_port), &network_port, 2);
        else
            memcpy(to->bytes + offsetof(struct sockaddr_in6, sin6_port), &network_port, 2);
    }
    if (*count == 0) {
        errno = PORT_ERROR_HOST_NOT_FOUND;
        return -1;
    }
    return 1;
}

void sock_lookup_end(sock_lookup* lookup)
{
    if (lookup->literal || gai_cancel(&lookup->request) != EAI_NOTCANCELED) {
        free_lookup(lookup);
        return;
    }
    std::lock_guard<std::mutex> lock(left_guard);
    for (sock_lookup*& left : left_lookups) {
        if (left != nullptr) continue;
        left = lookup;
        return;
    }
    // More lookups left running than kept: this one is never freed, as
    // freeing it under the library's thread would be worse.
}

// Options of a connected socket; a system without one of them does without it.
static void set_socket_options(int fd)
{
    const int on = 1;
    // Frames are small and each is wanted at once.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A peer that vanished without closing (powered off, its network gone)
    // is noticed within about five seconds: probes after two idle seconds,
    // and a limit on how long sent bytes may wait for their acknowledgement.
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef TCP_KEEPIDLE
    const int idle = 2, interval = 1, probes = 3;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
#endif
#ifdef TCP_USER_TIMEOUT
    const unsigned int unacknowledged_ms = PORT_CONNECT_LIMIT_MS;
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged_ms, sizeof unacknowledged_ms);
#endif
}

sock_handle sock_connect(const sock_address* address)
{
    const struct sockaddr* to = reinterpret_cast<const struct sockaddr*>(address->bytes);
    const int fd = socket(to->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return SOCK_NONE;
    set_socket_options(fd);
    if (connect(fd, to, static_cast<socklen_t>(address->length)) != 0 && errno != EINPROGRESS) {
        const int error = errno;
        close(fd);
        errno = error;
        return SOCK_NONE;
    }
    return static_cast<sock_handle>(fd);
}

int sock_connect_error(sock_handle sock)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(static_cast<int>(sock), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

int sock_wait(sock_handle sock, bool writable, os_handle wake, int timeout_ms, int* woken)
{
    *woken = 0;
    // poll ignores the entry of a negative descriptor.
    struct pollfd p[2] = {
        {sock == SOCK_NONE ? -1 : static_cast<int>(sock),
         static_cast<short>(POLLIN | (writable ? POLLOUT : 0)), 0},
        {wake_read_end(wake), POLLIN, 0}};
    if (poll_until(p, 2, timeout_ms) < 0) return -1;
    if (p[1].revents & POLLIN) {
        drain_wake(p[1].fd);
        *woken = 1;
    }
    int events = 0;
    if (p[0].revents & POLLIN) events |= SOCK_READABLE;
    if (p[0].revents & POLLOUT) events |= SOCK_WRITABLE;
    if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) events |= SOCK_FAILED;
    return events;
}

int sock_send(sock_handle sock, const uint8_t* bytes, int count)
{
    // No SIGPIPE for a peer that has gone: the error says it.
    const ssize_t n = send(static_cast<int>(sock), bytes, static_cast<size_t>(count), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}

int sock_recv(sock_handle sock, uint8_t* buf, int count)
{
    const ssize_t n = recv(static_cast<int>(sock), buf, static_cast<size_t>(count), 0);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
        errno = PORT_ERROR_PEER_CLOSED;
        return -1;
    }
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}

void sock_close(sock_handle sock)
{
    close(static_cast<int>(sock));
}

void sock_set_error(int error)
{
    errno = error;
}

const int SOCK_ERROR_TOO_MANY = EMFILE;

// --- threads ---------------------------------------------------------------

constexpr int THREAD_SLOTS = 64;

struct thread_slot {
    pthread_t id;
    thread_main fn;
    void* arg;
    bool used;      // handed out and not yet closed
    bool starting;  // the new thread has not yet taken fn and arg
    bool joined;
};

static thread_slot threads[THREAD_SLOTS];
static std::mutex threads_guard;

static void* thread_entry(void* slot)
{
    thread_slot* s = static_cast<thread_slot*>(slot);
    thread_main fn;
    void* arg;
    {
        std::lock_guard<std::mutex> lock(threads_guard);
        fn = s->fn;
        arg = s->arg;
        s->starting = false;  // the slot may be reused once it is closed
    }
    fn(arg);
    return nullptr;
}

static thread_slot* slot_of(os_handle thread)
{
    if (thread <= 0 || thread > THREAD_SLOTS) return nullptr;
    thread_slot* s = &threads[thread - 1];
    return s->used ? s : nullptr;
}

os_handle thread_start(thread_main fn, void* arg)
{
    std::lock_guard<std::mutex> lock(threads_guard);
    for (int i = 0; i < THREAD_SLOTS; ++i) {
        thread_slot* s = &threads[i];
        if (s->used || s->starting) continue;
        s->fn = fn;
        s->arg = arg;
        s->joined = false;
        const int r = pthread_create(&s->id, nullptr, thread_entry, s);
        if (r != 0) {
            errno = r;
            return HANDLE_NONE;
        }
        s->used = true;
        s->starting = true;
        return static_cast<os_handle>(i) + 1;
    }
    errno = EAGAIN;
    return HANDLE_NONE;
}

void thread_wait(os_handle thread)
{
    pthread_t id;
    {
        std::lock_guard<std::mutex> lock(threads_guard);
        thread_slot* s = slot_of(thread);
        if (s == nullptr || s->joined) return;
        id = s->id;
    }
    pthread_join(id, nullptr);
    std::lock_guard<std::mutex> lock(threads_guard);
    threads[thread - 1].joined = true;
}

int thread_close(os_handle thread)
{
    std::lock_guard<std::mutex> lock(threads_guard);
    thread_slot* s = slot_of(thread);
    if (s == nullptr) {
        errno = EBADF;
        return 0;
    }
    if (!s->joined) pthread_detach(s->id);  // closed while running: it cleans up after itself
    s->used = false;
    return 1;
}

int last_error(void)
{
    return errno;
}

int port_failure_of(int error, int setup)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
        return PORT_MISSING;
    case EACCES:
    case EPERM:
        return PORT_DENIED;
    case EBUSY:
        return PORT_BUSY;
    case ENOTTY:
        return PORT_NOT_SERIAL;
    case EINVAL:
        return setup ? PORT_NOT_SERIAL : PORT_FAILED_OTHER;
    case PORT_ERROR_OWN_TERMINAL:
        return PORT_OWN_TERMINAL;
    case PORT_ERROR_BAD_ADDRESS:
        return PORT_BAD_ADDRESS;
    case PORT_ERROR_HOST_NOT_FOUND:
        return PORT_HOST_NOT_FOUND;
    case ECONNREFUSED:
        return PORT_REFUSED;
    case PORT_ERROR_NO_ANSWER:
    case ETIMEDOUT:
        return PORT_NO_ANSWER;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
        return PORT_UNREACHABLE;
    default:
        return PORT_FAILED_OTHER;
    }
}

int port_same(const char* a, const char* b)
{
    if (net_is_address(a) || net_is_address(b)) return net_same(a, b);
    char path_a[PORT_PATH_SIZE], path_b[PORT_PATH_SIZE];
    if (!build_path(a, path_a, sizeof path_a) || !build_path(b, path_b, sizeof path_b)) return 0;
    if (strcmp(path_a, path_b) == 0) return 1;
    // stat follows links, so /dev/serial/by-id/... meets the tty it points at.
    struct stat sa, sb;
    if (stat(path_a, &sa) != 0 || stat(path_b, &sb) != 0) return 0;
    if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev ? 1 : 0;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino ? 1 : 0;
}

// A character device's number: the pseudo-terminal behind a link and the
// terminal opened through it have the same. No device has number 0.
static port_identity identity_of_device(const struct stat& info)
{
    return S_ISCHR(info.st_mode) ? static_cast<port_identity>(info.st_rdev) : PORT_NO_IDENTITY;
}

port_identity port_identity_of(os_handle port)
{
    if (net_is_handle(port)) return net_identity_of(port);
    const int fd = descriptor_of(port);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) return PORT_NO_IDENTITY;
    return identity_of_device(info);
}

port_identity port_identity_of_name(const char* name)
{
    if (net_is_address(name)) return net_identity_of_name(name);
    char path[PORT_PATH_SIZE];
    struct stat info;
    if (!build_path(name, path, sizeof path) || stat(path, &info) != 0) return PORT_NO_IDENTITY;
    return identity_of_device(info);
}

// --- the configuration file ----------------------------------------------------

static int32_t kind_of(mode_t mode)
{
    if (S_ISREG(mode)) return FILE_REGULAR;
    if (S_ISDIR(mode)) return FILE_DIRECTORY;
    if (S_ISFIFO(mode)) return FILE_PIPE;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return FILE_DEVICE;
    if (S_ISSOCK(mode)) return FILE_SOCKET;
    return FILE_OTHER;
}

// Room for a whole path, as the system allows it.
constexpr size_t FILE_PATH_SIZE = 4096;

static char base_folder[FILE_PATH_SIZE];
static std::mutex base_guard;

void file_base_folder(const char* folder)
{
    std::lock_guard<std::mutex> lock(base_guard);
    snprintf(base_folder, sizeof base_folder, "%s", folder);
}

// `path` as the file calls open it: from the base folder unless it is
// absolute. Null, with errno set, when it does not fit `size`.
static const char* full_path(const char* path, char* out, size_t size)
{
    std::lock_guard<std::mutex> lock(base_guard);
    if (path[0] == '/' || base_folder[0] == '\0') return path;
    const int n = snprintf(out, size, "%s%s", base_folder, path);
    if (n >= 0 && static_cast<size_t>(n) < size) return out;
    errno = ENAMETOOLONG;
    return nullptr;
}

FILE* file_open_regular(const char* given, int32_t* kind, int64_t* size, int* error)
{
    *size = 0;
    *error = 0;
    char joined[FILE_PATH_SIZE];
    const char* path = full_path(given, joined, sizeof joined);
    struct stat info;
    // Looked at before it is opened, so that no device is ever opened.
    if (path == nullptr || stat(path, &info) != 0) {
        *error = errno;
        *kind = FILE_MISSING;
        return nullptr;
    }
    *kind = kind_of(info.st_mode);
    if (*kind != FILE_REGULAR) return nullptr;
    // Without waiting, and checked again on what was opened: the path may
    // have been replaced by a pipe in between.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        *kind = FILE_MISSING;
        return nullptr;
    }
    if (fstat(fd, &info) != 0 || (*kind = kind_of(info.st_mode)) != FILE_REGULAR) {
        close(fd);
        return nullptr;
    }
    *size = static_cast<int64_t>(info.st_size);
    FILE* file = fdopen(fd, "r");
    if (file == nullptr) {
        *error = errno;
        *kind = FILE_MISSING;
        close(fd);
    }
    return file;
}

FILE* file_open_append_regular(const char* given, int32_t* kind)
{
    char joined[FILE_PATH_SIZE];
    const char* path = full_path(given, joined, sizeof joined);
    *kind = FILE_MISSING;
    if (path == nullptr) return nullptr;
    struct stat info;
    // Looked at first, so that no device is ever opened.
    if (stat(path, &info) == 0 && (*kind = kind_of(info.st_mode)) != FILE_REGULAR) return nullptr;
    // Without waiting, and checked again on what was opened: the path may have
    // been replaced in between (a pipe without a reader fails here at once).
    const int fd =
        open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        *kind = stat(path, &info) == 0 ? kind_of(info.st_mode) : FILE_MISSING;
        if (*kind == FILE_REGULAR) *kind = FILE_MISSING;  // there, but it may not be written
        errno = error;
        return nullptr;
    }
    if (fstat(fd, &info) != 0 || (*kind = kind_of(info.st_mode)) != FILE_REGULAR) {
        if (*kind == FILE_REGULAR) *kind = FILE_MISSING;
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "a");
    if (file == nullptr) {
        const int error = errno;
        *kind = FILE_MISSING;
        close(fd);
        errno = error;
    }
    return file;
}

void file_remove_regular(const char* given)
{
    char joined[FILE_PATH_SIZE];
    const char* path = full_path(given, joined, sizeof joined);
    if (path == nullptr) return;
    // A file's own mode does not keep it from being unlinked, so nothing is
    // changed first (a change made through a link would reach its target).
    struct stat info;
    const bool regular_or_dangling =
        stat(path, &info) == 0 ? S_ISREG(info.st_mode) : lstat(path, &info) == 0;
    if (regular_or_dangling) unlink(path);
}

void local_time(const time_t* now, struct tm* out)
{
    localtime_r(now, out);
}

double strtod_c(const char* text, char** end)
{
    static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    return strtod_l(text, end, c_locale);
}
