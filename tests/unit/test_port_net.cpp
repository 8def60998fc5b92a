// The POSIX port layer's network ports against servers on the loopback:
// connecting without blocking, what each fault is called, the bytes both
// ways for raw TCP and RFC 2217 (byte 255 too), and a wake that ends every wait.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "files.h"
#include "net_server.h"
#include "port.h"
#include "pty.h"
#include "wait.h"

namespace {

const std::string IAC = "\xff";

// Waits for the port to be ready, in slices as a worker does; the result of
// the last wait.
int wait_ready(os_handle port, int deadline_ms = 15000)
{
    const long long end = now_ms() + deadline_ms;
    int r = 0;
    while (r == 0 && now_ms() < end) {
        int woken = 0;
        r = port_wait_ready(port, HANDLE_NONE, 200, &woken);
    }
    return r;
}

// Reads from the port until `count` bytes came or the deadline passed.
std::string read_port(os_handle port, std::size_t count, int deadline_ms = 10000)
{
    std::string got;
    const long long end = now_ms() + deadline_ms;
    while (got.size() < count && now_ms() < end) {
        char buf[256];
        int woken = 0;
        const int n = port_wait_read(port, HANDLE_NONE, buf, sizeof buf, 100, &woken);
        if (n < 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

bool write_port(os_handle port, const std::string& bytes)
{
    std::size_t done = 0;
    const long long end = now_ms() + 10000;
    while (done < bytes.size() && now_ms() < end) {
        const int n = port_write(port, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
        if (n < 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return done == bytes.size();
}

class NetPort : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (port_ != HANDLE_NONE) port_close(port_);
        if (peer_ >= 0) close(peer_);
    }
    void open_port(const std::string& name)
    {
        port_ = port_open(name.c_str());
        ASSERT_NE(port_, HANDLE_NONE) << name;
        ASSERT_EQ(port_setup(port_, 115200, PORT_LINES_OFF), 1);
    }
    os_handle port_ = HANDLE_NONE;
    int peer_ = -1;
};

TEST_F(NetPort, RawTcpCarriesTheBytesAsTheyAre)
{
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        loopback_listener server(ipv6);
        ASSERT_TRUE(server.ok());
        open_port(std::string("tcp://") + (ipv6 ? "[::1]" : "127.0.0.1") + ":" +
                  std::to_string(server.port()));
        ASSERT_EQ(wait_ready(port_), 1);
        peer_ = server.accept_one();
        ASSERT_GE(peer_, 0);
        const std::string everything = std::string("{801}\xff\x00\r\n", 9);
        ASSERT_TRUE(send_all(peer_, everything));
        EXPECT_EQ(read_port(port_, everything.size()), everything);
        ASSERT_TRUE(write_port(port_, "{7SG\xff}"));
        EXPECT_EQ(receive_some(peer_, 6, 5000), "{7SG\xff}");
        port_close(port_);
        port_ = HANDLE_NONE;
        close(peer_);
        peer_ = -1;
    }
}

TEST_F(NetPort, AHostNameIsLookedUpWithoutWaitingAndEachAddressTried)
{
    if (!NAME_LOOKUPS_TRACEABLE) GTEST_SKIP() << "the C library's lookup threads";
    // localhost may be ::1 first; this server listens on 127.0.0.1 alone.
    loopback_listener server(false);
    ASSERT_TRUE(server.ok());
    open_port("tcp://localhost:" + std::to_string(server.port()));
    ASSERT_EQ(wait_ready(port_), 1);
    peer_ = server.accept_one();
    ASSERT_GE(peer_, 0);
    ASSERT_TRUE(send_all(peer_, "{401}"));
    EXPECT_EQ(read_port(port_, 5), "{401}");
}

TEST_F(NetPort, EachFaultHasItsCause)
{
    const int nobody = free_loopback_port();
    ASSERT_GT(nobody, 0);
    const struct {
        std::string name;
        int cause;
    } cases[] = {
        {"tcp://127.0.0.1:" + std::to_string(nobody), PORT_REFUSED},
        {"rfc2217://[::1]:" + std::to_string(free_loopback_port(true)), PORT_REFUSED},
        {"tcp://panel.invalid:2000", PORT_HOST_NOT_FOUND},
        {"rfc2217://COCKPIT.INVALID.:2000", PORT_HOST_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_port(c.name);
        EXPECT_EQ(wait_ready(port_), -1);
        EXPECT_EQ(port_failure_of(last_error(), 0), c.cause) << "error " << last_error();
        port_close(port_);
        port_ = HANDLE_NONE;
    }
    // A malformed address is not opened at all.
    for (const char* name : {"tcp://pi", "rfc2217://pi:0", "udp://pi:2000", "tcp://[::1:2000"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(port_open(name), HANDLE_NONE);
        EXPECT_EQ(port_failure_of(last_error(), 0), PORT_BAD_ADDRESS);
    }
}

TEST_F(NetPort, ARfc2217ServerThatNeverAnswersIsNoAnswerInTime)
{
    loopback_listener server(false);  // the kernel takes the connection; nobody speaks
    ASSERT_TRUE(server.ok());
    open_port("rfc2217://127.0.0.1:" + std::to_string(server.port()));
    const long long started = now_ms();
    EXPECT_EQ(wait_ready(port_), -1);
    EXPECT_EQ(port_failure_of(last_error(), 0), PORT_NO_ANSWER);
    EXPECT_GE(now_ms() - started, PORT_CONNECT_LIMIT_MS - 100);
}

TEST_F(NetPort, AWakeEndsTheWaitForAConnection)
{
    loopback_listener server(false);
    ASSERT_TRUE(server.ok());
    open_port("rfc2217://127.0.0.1:" + std::to_string(server.port()));
    const os_handle wake = wake_create();
    ASSERT_NE(wake, HANDLE_NONE);
    std::thread waker([wake] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        wake_signal(wake);
    });
    int woken = 0;
    long long took_us = 0;
    int r = 99;
    EXPECT_TRUE(returns_within([&] { r = port_wait_ready(port_, wake, 60000, &woken); }, 10000,
                               [] {}, &took_us));
    waker.join();
    EXPECT_EQ(r, 0);
    EXPECT_EQ(woken, 1);
    EXPECT_LT(took_us, 3000000);  // far from the wait asked for
    wake_close(wake);
}

// A server of RFC 2217 played by the test: it answers the opening as
// ser2net does, then carries bytes.
class Rfc2217Peer : public NetPort {
protected:
    void connect_and_negotiate(int lines)
    {
        ASSERT_TRUE(server_.ok());
        port_ = port_open(("rfc2217://127.0.0.1:" + std::to_string(server_.port())).c_str());
        ASSERT_NE(port_, HANDLE_NONE);
        ASSERT_EQ(port_setup(port_, 115200, lines), 1);
        int woken = 0;
        EXPECT_EQ(port_wait_ready(port_, HANDLE_NONE, 50, &woken), 0);  // connecting
        peer_ = server_.accept_one();
        ASSERT_GE(peer_, 0);
        // The opening comes at once; the line settings once the server takes the option.
        EXPECT_EQ(receive_some(peer_, 15, 5000),
                  IAC + "\xfb\x2c" + IAC + "\xfb" + std::string(1, '\0') + IAC + "\xfd" +
                      std::string(1, '\0') + IAC + "\xfb\x03" + IAC + "\xfd\x03");
        ASSERT_TRUE(send_all(peer_, IAC + "\xfd\x2c" + IAC + "\xfd" + std::string(1, '\0') + IAC +
                                        "\xfb" + std::string(1, '\0')));
        // The board's bytes from before the purge are dropped.
        ASSERT_TRUE(send_all(peer_, "{801}"));
        std::string settings;
        std::thread reader([&] { settings = receive_some(peer_, 59, 5000); });
        EXPECT_EQ(wait_ready(port_, 300), 0);  // not before the purge is done
        reader.join();
        settings_ = settings;
        ASSERT_TRUE(send_all(peer_, IAC + "\xfa\x2c\x70\x03" + IAC + "\xf0" + "{802}"));
        ASSERT_EQ(wait_ready(port_), 1);
    }
    loopback_listener server_{false};
    std::string settings_;
};

TEST_F(Rfc2217Peer, SetsTheLineUpAndPurgesBeforeTheFirstByte)
{
    connect_and_negotiate(PORT_RAISE_DTR);
    const std::string sb = IAC + "\xfa\x2c", se = IAC + "\xf0";
    EXPECT_EQ(settings_, sb + std::string("\x01\x00\x01\xc2\x00", 5) + se + sb + "\x02\x08" + se +
                             sb + "\x03\x01" + se + sb + "\x04\x01" + se + sb + "\x05\x01" + se +
                             sb + "\x05\x08" + se + sb + "\x05\x0c" + se + sb + "\x0c\x03" + se);
    // What came behind the purge's answer is the board's, and read first.
    EXPECT_EQ(read_port(port_, 5), "{802}");
}

TEST_F(Rfc2217Peer, Byte255IsDoubledOnTheWireBothWays)
{
    connect_and_negotiate(PORT_LINES_OFF);
    EXPECT_EQ(read_port(port_, 5), "{802}");
    ASSERT_TRUE(send_all(peer_, "a" + IAC + IAC + "b"));
    EXPECT_EQ(read_port(port_, 3), "a\xff" "b");
    ASSERT_TRUE(write_port(port_, "{\xff\xff}"));
    EXPECT_EQ(receive_some(peer_, 6, 5000), "{\xff\xff\xff\xff}");
    // The server's requests on the way are answered, not shown as bytes.
    ASSERT_TRUE(send_all(peer_, IAC + "\xfd\x01" + "c"));
    EXPECT_EQ(read_port(port_, 1), "c");
    EXPECT_EQ(receive_some(peer_, 3, 5000), IAC + "\xfc\x01");
}

TEST_F(NetPort, APeerThatClosesIsALostPort)
{
    loopback_listener server(false);
    ASSERT_TRUE(server.ok());
    open_port("tcp://127.0.0.1:" + std::to_string(server.port()));
    ASSERT_EQ(wait_ready(port_), 1);
    peer_ = server.accept_one();
    ASSERT_GE(peer_, 0);
    close(peer_);
    peer_ = -1;
    char buf[16];
    int woken = 0, n = 0;
    ASSERT_TRUE(wait_until([&] {
        n = port_wait_read(port_, HANDLE_NONE, buf, sizeof buf, 100, &woken);
        return n != 0;
    }));
    EXPECT_EQ(n, -1);
    EXPECT_EQ(last_error(), PORT_ERROR_PEER_CLOSED);
}

TEST_F(NetPort, AStalledPeerHoldsNoWriteUp)
{
    loopback_listener server(false);
    ASSERT_TRUE(server.ok());
    open_port("tcp://127.0.0.1:" + std::to_string(server.port()));
    ASSERT_EQ(wait_ready(port_), 1);
    peer_ = server.accept_one();  // and never read from
    ASSERT_GE(peer_, 0);
    const int small = 4096;
    setsockopt(peer_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string block(4096, 'x');
    int last = 1;
    long long slowest_ms = 0;
    // The buffers fill; every write still returns within its bound. A peer
    // that takes nothing for longer than the port layer's limit is lost.
    for (int i = 0; i < 20000 && last > 0; ++i) {
        const long long before = now_ms();
        last = port_write(port_, block.data(), static_cast<unsigned>(block.size()));
        if (now_ms() - before > slowest_ms) slowest_ms = now_ms() - before;
    }
    EXPECT_LE(last, 0);
    if (last < 0) {
        EXPECT_EQ(port_failure_of(last_error(), 0), PORT_NO_ANSWER) << last_error();
    }
    EXPECT_LT(slowest_ms, 3000);
}

TEST_F(NetPort, NamesOfOneServerPortAreOnePort)
{
    EXPECT_EQ(port_is_network("tcp://pi:2000"), 1);
    EXPECT_EQ(port_is_network("tcp://pi"), 1);
    EXPECT_EQ(port_is_network("/dev/ttyACM0"), 0);
    EXPECT_EQ(port_same("rfc2217://LOCALHOST:2000", "tcp://localhost:2000"), 1);
    EXPECT_EQ(port_same("tcp://localhost:2000", "tcp://localhost:2001"), 0);
    EXPECT_EQ(port_same("tcp://localhost:2000", "/dev/ttyACM0"), 0);
    EXPECT_EQ(port_identity_of_name("tcp://pi"), PORT_NO_IDENTITY);
    const port_identity id = port_identity_of_name("rfc2217://Pi:2000");
    EXPECT_NE(id, PORT_NO_IDENTITY);
    EXPECT_EQ(id, port_identity_of_name("tcp://pi:2000"));
    EXPECT_NE(id, port_identity_of_name("tcp://pi:2001"));
    open_port("tcp://panel.invalid:2000");
    EXPECT_EQ(port_identity_of(port_), port_identity_of_name("rfc2217://PANEL.invalid:2000"));
    char path[PORT_PATH_SIZE];
    port_path("rfc2217://pi:2000", path, sizeof path);
    EXPECT_STREQ(path, "rfc2217://pi:2000");
}

}  // namespace

namespace {

// Every byte value, 255 among them, both ways through the real ser2net, in
// RFC 2217 (where 255 is doubled on the wire) and in raw mode.
TEST(NetPortSer2net, EveryByteValueTravelsBothWays)
{
    if (!ser2net_server::available()) GTEST_SKIP() << "ser2net is not installed";
    temp_folder folder;
    for (bool rfc2217 : {true, false}) {
        SCOPED_TRACE(rfc2217 ? "RFC 2217" : "raw TCP");
        pty_panel panel;
        ASSERT_TRUE(panel.ok());
        ser2net_server server({{panel.slave_path(), rfc2217}}, folder.path());
        ASSERT_TRUE(server.start()) << server.why();
        const os_handle port = port_open(server.url(0).c_str());
        ASSERT_NE(port, HANDLE_NONE);
        ASSERT_EQ(port_setup(port, 115200, PORT_LINES_OFF), 1);
        ASSERT_EQ(wait_ready(port), 1) << last_error();
        std::string every;
        for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(b));
        every += "\xff\xff\xff";  // and a run of them
        ASSERT_TRUE(write_port(port, every));
        EXPECT_EQ(panel.receive(every.size(), 10000), every);
        panel.send(every);
        EXPECT_EQ(read_port(port, every.size()), every);
        port_close(port);
    }
}

}  // namespace
