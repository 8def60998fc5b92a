// The Win32 port layer's network ports, against servers the test itself
// holds on the loopback (in this process: Wine's Winsock is kept to one
// process at a time): bytes both ways, each fault's cause, a lookup by
// name, RFC 2217's opening, and a wake that ends a connect's wait.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <string>
#include <thread>

#include "port.h"
#include "wait.h"

namespace {

// A listening socket on 127.0.0.1 (or ::1) at a port the system picks.
class listener {
public:
    // Whatever fails here leaves s_ at INVALID_SOCKET, so a test asks ok() before it uses port().
    explicit listener(bool ipv6 = false)
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        s_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // Zeroed, so the port in the address is 0 and bind picks a free one; getsockname then
        // writes the real number over it.
        sockaddr_storage a{};
        int length;
        if (ipv6) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = in6addr_loopback;
            length = sizeof *v6;
        } else {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
            v4->sin_family = AF_INET;
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *v4;
        }
        // Once listen succeeds, the system completes connects from the backlog, so a client can be
        // connected before accept_peer is called. The tests need that, as both ends run on one
        // thread.
        if (s_ == INVALID_SOCKET || bind(s_, reinterpret_cast<sockaddr*>(&a), length) != 0 ||
            getsockname(s_, reinterpret_cast<sockaddr*>(&a), &length) != 0 || listen(s_, 4) != 0) {
            close();
            return;
        }
        port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    }
    ~listener()
    {
        close();
        if (peer_ != INVALID_SOCKET) closesocket(peer_);
    }
    bool ok() const { return s_ != INVALID_SOCKET; }
    int port() const { return port_; }
    // Ends only the listening, not an accepted peer. It may be called twice, as when a test closes
    // early and the destructor follows.
    void close()
    {
        if (s_ != INVALID_SOCKET) closesocket(s_);
        s_ = INVALID_SOCKET;
    }
    bool accept_peer()
    {
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(s_, &reads);
        timeval wait{10, 0};
        // Bounded at 10 seconds, so a client that never connects fails the test instead of hanging
        // in accept.
        if (select(0, &reads, nullptr, nullptr, &wait) != 1) return false;
        peer_ = accept(s_, nullptr, nullptr);
        return peer_ != INVALID_SOCKET;
    }
    bool send_text(const std::string& bytes)
    {
        return send(peer_, bytes.data(), static_cast<int>(bytes.size()), 0) ==
               static_cast<int>(bytes.size());
    }
    // Returns fewer than `count` bytes on a timeout or a closed connection, and can return more,
    // since recv takes what is there. A comparison with the result therefore catches surplus bytes
    // too.
    std::string receive(size_t count)
    {
        std::string got;
        const long long end = now_ms() + 10000;
        while (got.size() < count && now_ms() < end) {
            // Built anew on each pass because select overwrites the set.
            fd_set reads;
            FD_ZERO(&reads);
            FD_SET(peer_, &reads);
            timeval slice{0, 100000};
            if (select(0, &reads, nullptr, nullptr, &slice) != 1) continue;
            char buf[256];
            const int n = recv(peer_, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

private:
    SOCKET s_ = INVALID_SOCKET;
    SOCKET peer_ = INVALID_SOCKET;
    int port_ = 0;
};

// Gives 1 for ready, -1 for failed and 0 if 15 seconds pass undecided. A nonzero r ends the loop
// before now_ms() runs again, so last_error() still belongs to the failed wait.
int wait_ready(os_handle port)
{
    const long long end = now_ms() + 15000;
    int r = 0;
    while (r == 0 && now_ms() < end) {
        int woken = 0;
        r = port_wait_ready(port, HANDLE_NONE, 200, &woken);
    }
    return r;
}

std::string read_port(os_handle port, size_t count)
{
    std::string got;
    const long long end = now_ms() + 10000;
    while (got.size() < count && now_ms() < end) {
        char buf[64];
        int woken = 0;
        // A quiet 100 ms gives 0, which appends nothing and tries again; only a negative result
        // ends the loop early.
        const int n = port_wait_read(port, HANDLE_NONE, buf, sizeof buf, 100, &woken);
        if (n < 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

os_handle open_set_up(const std::string& name)
{
    const os_handle port = port_open(name.c_str());
    // Skipped after a failed open. The connection need not stand yet: callers follow with
    // wait_ready.
    if (port != HANDLE_NONE) port_setup(port, 115200, PORT_LINES_OFF);
    return port;
}

TEST(NetPortWin32, RawTcpCarriesTheBytesBothWays)
{
    for (const char* host : {"127.0.0.1", "[::1]", "localhost"}) {
        SCOPED_TRACE(host);
        listener server(std::string(host) == "[::1]");
        ASSERT_TRUE(server.ok());
        const os_handle port = open_set_up(std::string("tcp://") + host + ":" + std::to_string(server.port()));
        ASSERT_NE(port, HANDLE_NONE);
        ASSERT_EQ(wait_ready(port), 1) << "error " << last_error();
        ASSERT_TRUE(server.accept_peer());
        // The 0xff must arrive as one plain byte in both directions: raw TCP has no telnet
        // escaping that would double it.
        ASSERT_TRUE(server.send_text("{801}\xff"));
        EXPECT_EQ(read_port(port, 6), "{801}\xff");
        const std::string frame = "{LED\xff}";
        EXPECT_EQ(port_write(port, frame.data(), static_cast<unsigned>(frame.size())), 6);
        EXPECT_EQ(server.receive(6), frame);
        EXPECT_EQ(port_close(port), 1);
    }
}

TEST(NetPortWin32, EachFaultHasItsCause)
{
    listener closed;
    ASSERT_TRUE(closed.ok());
    // The number was free a moment ago and nobody listens on it after the close, so a connect is
    // refused. The other case uses .invalid, a top-level domain reserved never to resolve.
    const int nobody = closed.port();
    closed.close();
    const struct {
        std::string name;
        int cause;
    } cases[] = {
        {"tcp://127.0.0.1:" + std::to_string(nobody), PORT_REFUSED},
        {"tcp://panel.invalid:2000", PORT_HOST_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const os_handle port = open_set_up(c.name);
        // These faults show only in the wait, so the open itself must succeed; an address without
        // a port, below, already fails in port_open.
        ASSERT_NE(port, HANDLE_NONE);
        EXPECT_EQ(wait_ready(port), -1);
        EXPECT_EQ(port_failure_of(last_error(), 0), c.cause) << "error " << last_error();
        port_close(port);
    }
    EXPECT_EQ(port_open("tcp://pi"), HANDLE_NONE);
    EXPECT_EQ(port_failure_of(last_error(), 0), PORT_BAD_ADDRESS);
}

TEST(NetPortWin32, Rfc2217OpensWithItsOfferAndAWakeEndsTheWait)
{
    listener server;
    ASSERT_TRUE(server.ok());
    const os_handle port = open_set_up("rfc2217://127.0.0.1:" + std::to_string(server.port()));
    ASSERT_NE(port, HANDLE_NONE);
    int woken = 0;
    // A TCP connection alone does not make this port ready; the server has yet to answer.
    EXPECT_EQ(port_wait_ready(port, HANDLE_NONE, 100, &woken), 0);
    ASSERT_TRUE(server.accept_peer());
    // Five commands of three bytes each. The length is spelled out because the zero bytes would
    // otherwise end the string early.
    EXPECT_EQ(server.receive(15), std::string("\xff\xfb\x2c\xff\xfb\x00\xff\xfd\x00\xff\xfb\x03\xff\xfd\x03", 15));
    // The server says nothing more: a wake ends the wait long before its bound.
    const os_handle wake = wake_create();
    std::thread waker([wake] {
        Sleep(50);
        wake_signal(wake);
    });
    const long long started = now_ms();
    EXPECT_EQ(port_wait_ready(port, wake, 60000, &woken), 0);
    EXPECT_EQ(woken, 1);
    EXPECT_LT(now_ms() - started, 3000);
    // Joined first, so the thread cannot signal a closed handle.
    waker.join();
    wake_close(wake);
    // Then the purge's answer makes it ready.
    ASSERT_TRUE(server.send_text(std::string("\xff\xfd\x2c\xff\xfa\x2c\x70\x03\xff\xf0{802}", 15)));
    EXPECT_EQ(wait_ready(port), 1);
    // These five bytes came in the same send as the answer: they must survive the negotiation and
    // arrive without it.
    EXPECT_EQ(read_port(port, 5), "{802}");
    port_close(port);
}

}  // namespace
