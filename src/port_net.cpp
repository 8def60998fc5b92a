// Network ports, the same on every system: a host looked up and connected
// to without ever blocking, RFC 2217's telnet spoken over the connection, or
// the bytes as they are for raw TCP.
#include "port_net.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>

#include "net_address.h"
#include "slots.h"
#include "telnet.h"

namespace {

using clock_type = std::chrono::steady_clock;

// A lookup is looked at this often while the worker waits for it.
constexpr int LOOKUP_SLICE_MS = 20;
constexpr int WRITE_WAIT_MS = 100;

// Bytes on their way to the socket: the telnet replies and the encoded
// panel bytes. Two frames and more.
constexpr int OUT_BUFFER = 1024;
// Bytes taken from the socket in one read: a key frame burst, and little
// enough to decode on the stack.
constexpr int IN_CHUNK = 256;

// Only the port workers open ports, each one at a time (a worker closes its
// port before it opens one again, and a stop closes it once the worker has
// ended), so the plug-in never finds the table full; the room beyond one a
// worker is for the tests' ports.
constexpr int NET_PORTS = 16;
static_assert(NET_PORTS >= SERIAL_PORTS, "a network port for every worker");

enum phase { LOOKING_UP, CONNECTING, NEGOTIATING, OPEN, FAILED };

struct net_port {
    bool used;
    net_address address;
    port_identity identity;
    int32_t phase;
    int failure;  // the error number once FAILED
    clock_type::time_point give_up;
    sock_lookup* lookup;
    sock_address addresses[SOCK_ADDRESSES];
    int32_t address_count, next_address;
    sock_handle sock;
    int connect_error;  // of the latest address tried
    int32_t baud, lines;
    telnet_codec telnet;
    uint8_t out[OUT_BUFFER];
    int32_t out_length;
    // The board's bytes that came behind the server's purge answer, in the
    // read that ended the negotiation: the first a read returns.
    char early[IN_CHUNK];
    int32_t early_length;
};

net_port ports[NET_PORTS];
std::mutex ports_guard;  // taking and giving back a slot; a port itself is its user's

net_port* port_of(os_handle handle)
{
    if (!net_is_handle(handle)) return nullptr;
    net_port* p = &ports[handle - NET_HANDLE_BASE];
    return p->used ? p : nullptr;
}

port_identity identity_of(const net_address& address)
{
    char text[NET_HOST_MAX + 32];
    // The endpoint alone, so both kinds of name for one server port meet.
    net_address endpoint = address;
    endpoint.kind = NET_TCP;
    net_address_text(endpoint, text, sizeof text);
    const port_identity hash = std::hash<std::string_view>()(std::string_view(text));
    return hash | (static_cast<port_identity>(1) << 63);  // never a device's, never 0
}

void fail(net_port* p, int error)
{
    if (p->sock != SOCK_NONE) sock_close(p->sock);
    p->sock = SOCK_NONE;
    if (p->lookup != nullptr) sock_lookup_end(p->lookup);
    p->lookup = nullptr;
    p->phase = FAILED;
    p->failure = error;
}

// Hands the socket what waits for it; -1 when the connection failed.
int flush(net_port* p)
{
    while (p->out_length > 0) {
        const int n = sock_send(p->sock, p->out, p->out_length);
        if (n < 0) return -1;
        if (n == 0) return 0;
        memmove(p->out, p->out + n, static_cast<size_t>(p->out_length - n));
        p->out_length -= n;
    }
    return 0;
}

// Telnet's answers are queued whole, or dropped when the queue is full: a
// peer that floods us with requests while it reads nothing gets no more.
void queue(net_port* p, const uint8_t* bytes, size_t count)
{
    if (count > static_cast<size_t>(OUT_BUFFER - p->out_length)) return;
    memcpy(p->out + p->out_length, bytes, count);
    p->out_length += static_cast<int32_t>(count);
}

// The connection is made: RFC 2217's opening goes out first.
void connected(net_port* p)
{
    if (p->address.kind != NET_RFC2217) {
        p->phase = OPEN;
        return;
    }
    uint8_t opening[TELNET_REPLY_MAX];
    const size_t n = telnet_start(&p->telnet, p->baud, p->lines, opening);
    queue(p, opening, n);
    p->phase = NEGOTIATING;
}

// Decodes what came from the peer into `buf`: the panel's bytes, their
// number returned; the answers queued.
int decode(net_port* p, const uint8_t* raw, int count, char* buf)
{
    int n = 0;
    for (int at = 0; at < count; at += TELNET_DECODE_CHUNK) {
        const int chunk = count - at < TELNET_DECODE_CHUNK ? count - at : TELNET_DECODE_CHUNK;
        uint8_t reply[TELNET_REPLY_MAX];
        size_t reply_length = 0;
        n += static_cast<int>(telnet_decode(&p->telnet, raw + at, static_cast<size_t>(chunk),
                                            reinterpret_cast<uint8_t*>(buf) + n, reply,
                                            &reply_length));
        queue(p, reply, reply_length);
    }
    return n;
}

// Reads what the socket has, up to `count` of the panel's bytes: > 0 bytes,
// 0 none (telnet alone, or nothing), -1 failed.
int receive(net_port* p, char* buf, int count)
{
    uint8_t raw[IN_CHUNK];
    const int want = count < IN_CHUNK ? count : IN_CHUNK;
    const int got = p->address.kind == NET_RFC2217
                        ? sock_recv(p->sock, raw, want)
                        : sock_recv(p->sock, reinterpret_cast<uint8_t*>(buf), want);
    if (got <= 0 || p->address.kind != NET_RFC2217) return got;
    const int n = decode(p, raw, got, buf);
    return flush(p) < 0 ? -1 : n;
}

int milliseconds_until(clock_type::time_point t)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - clock_type::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// One step toward a connection, waiting at most `timeout_ms`.
void advance(net_port* p, os_handle wake, int timeout_ms, int* woken)
{
    switch (p->phase) {
    case LOOKING_UP: {
        const int r = sock_lookup_result(p->lookup, p->address.port, p->addresses,
                                         &p->address_count);
        if (r < 0) {
            fail(p, PORT_ERROR_HOST_NOT_FOUND);
        } else if (r == 0) {
            sock_wait(SOCK_NONE, false, wake, timeout_ms < LOOKUP_SLICE_MS ? timeout_ms : LOOKUP_SLICE_MS,
                      woken);
        } else {
            sock_lookup_end(p->lookup);
            p->lookup = nullptr;
            p->next_address = 0;
            p->phase = CONNECTING;
        }
        return;
    }
    case CONNECTING: {
        if (p->sock == SOCK_NONE) {
            // The host's addresses in turn: "localhost" may be ::1 first, and
            // the server listen on 127.0.0.1 alone.
            if (p->next_address >= p->address_count) {
                fail(p, p->connect_error != 0 ? p->connect_error : PORT_ERROR_NO_ANSWER);
                return;
            }
            p->sock = sock_connect(&p->addresses[p->next_address++]);
            if (p->sock == SOCK_NONE) p->connect_error = last_error();
            return;
        }
        const int events = sock_wait(p->sock, true, wake, timeout_ms, woken);
        if (events <= 0) return;
        const int error = sock_connect_error(p->sock);
        if (error == 0 && (events & SOCK_WRITABLE)) {
            connected(p);
            if (flush(p) < 0) fail(p, last_error());
            return;
        }
        p->connect_error = error != 0 ? error : PORT_ERROR_PEER_CLOSED;
        sock_close(p->sock);
        p->sock = SOCK_NONE;
        return;
    }
    case NEGOTIATING: {
        // The server's answers to the opening: until it has taken the line
        // settings and purged (or refused the COM port option), what comes
        // from the board is from before.
        const int events = sock_wait(p->sock, p->out_length > 0, wake, timeout_ms, woken);
        if (events < 0) {
            fail(p, last_error());
            return;
        }
        if (events & SOCK_WRITABLE && flush(p) < 0) {
            fail(p, last_error());
            return;
        }
        if (events & (SOCK_READABLE | SOCK_FAILED)) {
            const int n = receive(p, p->early, IN_CHUNK);
            if (n < 0) {
                fail(p, last_error());
                return;
            }
            p->early_length = n;
        }
        if (!p->telnet.discarding) p->phase = OPEN;
        return;
    }
    default:
        return;
    }
}

}  // namespace

bool net_is_handle(os_handle port)
{
    return port >= NET_HANDLE_BASE && port < NET_HANDLE_BASE + NET_PORTS;
}

int port_is_network(const char* name)
{
    return net_is_address(name) ? 1 : 0;
}

os_handle net_open(const char* name)
{
    net_address address;
    const char* why;
    if (net_address_parse(name, &address, &why) != 1) {
        sock_set_error(PORT_ERROR_BAD_ADDRESS);
        return HANDLE_NONE;
    }
    net_port* p = nullptr;
    int slot = 0;
    {
        std::lock_guard<std::mutex> lock(ports_guard);
        for (; slot < NET_PORTS; ++slot) {
            if (ports[slot].used) continue;
            p = &ports[slot];
            p->used = true;
            break;
        }
    }
    if (p == nullptr) {
        sock_set_error(SOCK_ERROR_TOO_MANY);
        return HANDLE_NONE;
    }
    p->address = address;
    p->identity = identity_of(address);
    p->failure = 0;
    p->give_up = clock_type::now() + std::chrono::milliseconds(PORT_CONNECT_LIMIT_MS);
    p->lookup = nullptr;
    p->address_count = 0;
    p->next_address = 0;
    p->sock = SOCK_NONE;
    p->connect_error = 0;
    p->baud = 0;  // RFC 2217's "keep the server's rate", should the setup not come
    p->lines = PORT_LINES_OFF;
    p->out_length = 0;
    p->early_length = 0;
    memset(static_cast<void*>(&p->telnet), 0, sizeof p->telnet);
    // A name under "invalid" is never anyone's (RFC 6761): no name server is asked.
    if (net_host_reserved_invalid(address.host)) {
        fail(p, PORT_ERROR_HOST_NOT_FOUND);
    } else {
        p->lookup = sock_lookup_start(address.host, address.literal);
        p->phase = LOOKING_UP;
        if (p->lookup == nullptr) fail(p, address.literal ? PORT_ERROR_BAD_ADDRESS : last_error());
    }
    return NET_HANDLE_BASE + slot;
}

int net_setup(os_handle port, int baud, int lines)
{
    net_port* p = port_of(port);
    if (p == nullptr || baud <= 0) {
        sock_set_error(PORT_ERROR_BAD_ADDRESS);
        return 0;
    }
    p->baud = baud;
    p->lines = lines;
    return 1;
}

int net_wait_ready(os_handle port, os_handle wake, int timeout_ms, int* woken)
{
    *woken = 0;
    net_port* p = port_of(port);
    if (p == nullptr) {
        sock_set_error(PORT_ERROR_BAD_ADDRESS);
        return -1;
    }
    const auto until = clock_type::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
        if (p->phase == OPEN) return 1;
        if (p->phase == FAILED) {
            sock_set_error(p->failure);
            return -1;
        }
        if (clock_type::now() >= p->give_up) {
            // A server that took the COM port option but never answers the
            // purge still carries bytes: they are the board's from here on.
            if (p->phase == NEGOTIATING && p->telnet.line_sent) {
                p->telnet.discarding = false;
                p->phase = OPEN;
                return 1;
            }
            fail(p, PORT_ERROR_NO_ANSWER);
            continue;
        }
        if (*woken) return 0;
        const int left = milliseconds_until(until < p->give_up ? until : p->give_up);
        if (left == 0 && clock_type::now() >= until) return 0;
        advance(p, wake, left, woken);
    }
}

int net_wait_read(os_handle port, os_handle wake, char* buf, int count, int timeout_ms,
                  int* woken)
{
    *woken = 0;
    net_port* p = port_of(port);
    if (p == nullptr || p->phase != OPEN || count <= 0) {
        sock_set_error(p != nullptr && p->phase == FAILED ? p->failure : PORT_ERROR_PEER_CLOSED);
        return -1;
    }
    if (p->early_length > 0) {
        const int n = count < p->early_length ? count : p->early_length;
        memcpy(buf, p->early, static_cast<size_t>(n));
        memmove(p->early, p->early + n, static_cast<size_t>(p->early_length - n));
        p->early_length -= n;
        return n;
    }
    if (flush(p) < 0) return -1;
    const auto until = clock_type::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
        const int events =
            sock_wait(p->sock, p->out_length > 0, wake, milliseconds_until(until), woken);
        if (events < 0) return -1;
        if (events & SOCK_WRITABLE && flush(p) < 0) return -1;
        if (events & (SOCK_READABLE | SOCK_FAILED)) {
            const int n = receive(p, buf, count);
            if (n != 0) return n;
        }
        if (*woken || clock_type::now() >= until) return 0;
    }
}

int net_write(os_handle port, const char* bytes, unsigned count)
{
    net_port* p = port_of(port);
    if (p == nullptr || p->phase != OPEN) {
        sock_set_error(p != nullptr && p->phase == FAILED ? p->failure : PORT_ERROR_PEER_CLOSED);
        return -1;
    }
    if (count == 0) return 0;
    const auto until = clock_type::now() + std::chrono::milliseconds(WRITE_WAIT_MS);
    for (;;) {
        if (flush(p) < 0) return -1;
        const size_t room = static_cast<size_t>(OUT_BUFFER - p->out_length);
        size_t taken = 0;
        if (p->address.kind == NET_RFC2217) {
            p->out_length += static_cast<int32_t>(
                telnet_encode(&p->telnet, reinterpret_cast<const uint8_t*>(bytes), count,
                              p->out + p->out_length, room, &taken));
        } else {
            taken = count < room ? count : room;
            memcpy(p->out + p->out_length, bytes, taken);
            p->out_length += static_cast<int32_t>(taken);
        }
        if (flush(p) < 0) return -1;
        if (taken > 0) return static_cast<int>(taken);
        // The socket takes nothing: a peer that stopped reading. Waited for
        // briefly; the caller's loop sees a stop between the waits.
        const int left = milliseconds_until(until);
        if (left == 0) return 0;
        int woken = 0;
        if (sock_wait(p->sock, true, HANDLE_NONE, left, &woken) < 0) return -1;
    }
}

int net_close(os_handle port)
{
    net_port* p = port_of(port);
    if (p == nullptr) {
        sock_set_error(PORT_ERROR_BAD_ADDRESS);
        return 0;
    }
    if (p->sock != SOCK_NONE) sock_close(p->sock);
    if (p->lookup != nullptr) sock_lookup_end(p->lookup);
    p->sock = SOCK_NONE;
    p->lookup = nullptr;
    std::lock_guard<std::mutex> lock(ports_guard);
    p->used = false;
    return 1;
}

port_identity net_identity_of(os_handle port)
{
    const net_port* p = port_of(port);
    return p != nullptr ? p->identity : PORT_NO_IDENTITY;
}

port_identity net_identity_of_name(const char* name)
{
    net_address address;
    const char* why;
    return net_address_parse(name, &address, &why) == 1 ? identity_of(address) : PORT_NO_IDENTITY;
}

int net_same(const char* a, const char* b)
{
    net_address x, y;
    const char* why;
    return net_address_parse(a, &x, &why) == 1 && net_address_parse(b, &y, &why) == 1 &&
                   net_same_endpoint(x, y)
               ? 1
               : 0;
}
