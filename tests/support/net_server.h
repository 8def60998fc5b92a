// Servers on this machine's loopback for the network port tests (POSIX): a
// listening socket the test accepts from by hand, and ser2net itself,
// started with a generated configuration that serves pseudo-terminal panels.
// Nothing here reaches beyond the loopback.
#pragma once

#include <string>
#include <vector>

// Whether this build runs under ThreadSanitizer. Host names are looked up by
// the C library's own threads (getaddrinfo_a), which the sanitizer cannot
// follow: they crash in its allocator. Such a build looks up no names; the
// other builds do.
#if defined(__SANITIZE_THREAD__)
constexpr bool NAME_LOOKUPS_TRACEABLE = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool NAME_LOOKUPS_TRACEABLE = false;
#else
constexpr bool NAME_LOOKUPS_TRACEABLE = true;
#endif
#else
constexpr bool NAME_LOOKUPS_TRACEABLE = true;
#endif

// A TCP port on the loopback nothing listens on now: a port the system
// handed out and took back. -1 when none can be had.
int free_loopback_port(bool ipv6 = false);

// A listening socket on 127.0.0.1 (or ::1) at a port the system picks.
// `backlog` as listen() takes it; accept() only when the test says.
class loopback_listener {
public:
    explicit loopback_listener(bool ipv6 = false, int backlog = 4);
    ~loopback_listener();
    loopback_listener(const loopback_listener&) = delete;
    loopback_listener& operator=(const loopback_listener&) = delete;

    bool ok() const { return fd_ >= 0; }
    int port() const { return port_; }
    // The next connection, waited for up to `deadline_ms`; -1 if none came.
    int accept_one(int deadline_ms = 10000);

private:
    int fd_ = -1;
    int port_ = 0;
};

// A connection the test holds, as a panel's server end: bytes both ways.
bool send_all(int fd, const std::string& bytes);
std::string receive_some(int fd, std::size_t count, int deadline_ms);

// Whether something listens on TCP port `port` of this machine now, by the
// kernel's own tables (nothing connects to find out).
bool tcp_port_listening(int port);

// ser2net serving pseudo-terminal panels: one connection per device, each
// RFC 2217 (`rfc2217`) or raw TCP, on 127.0.0.1 at free ports. stop() ends
// it as a power cut would not: it closes its connections; start() again
// serves the same ports.
class ser2net_server {
public:
    struct line {
        std::string device;  // the panel's slave side
        bool rfc2217;
        int port = 0;  // filled by the constructor
    };
    ser2net_server(std::vector<line> lines, const std::string& folder);
    ~ser2net_server() { stop(); }
    ser2net_server(const ser2net_server&) = delete;
    ser2net_server& operator=(const ser2net_server&) = delete;

    // Whether the program is installed here.
    static bool available();
    // Starts it and waits until every port listens; false on failure (why() says).
    bool start();
    void stop();
    bool running() const { return pid_ > 0; }
    const std::vector<line>& lines() const { return lines_; }
    // The port name the plug-in takes for line `i`.
    std::string url(std::size_t i, const std::string& host = "127.0.0.1") const;
    const std::string& why() const { return why_; }

private:
    std::vector<line> lines_;
    std::string config_;
    std::string log_;
    int pid_ = -1;
    std::string why_;
};
