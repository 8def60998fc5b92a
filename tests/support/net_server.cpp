/*
 * Gives the tests TCP endpoints on the loopback and runs ser2net as a child process.
 * bound_socket() does the binding for both the free-port lookup and the listener, while the
 * ser2net class picks its ports in the constructor, writes them into a YAML file and keeps them
 * for each later start(). start() forks, points the child's output at a log and polls the kernel's
 * socket tables until the ports listen; stop() ends and reaps the child, then polls the same
 * tables until they are gone. pid_ carries the state between the two: above 0 means a child that
 * still has to be reaped.
 */
#include "net_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "pty.h"
#include "wait.h"

namespace {

// A socket bound to the loopback at a port the system picks; its port in *port.
int bound_socket(bool ipv6, int* port)
{
    // Close-on-exec keeps this descriptor out of programs the test starts; a ser2net child that
    // inherited a listener would hold its port open after the test closed it.
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The zeroed address leaves the port at 0, which asks the kernel to choose one; getsockname()
    // below reads the choice back.
    sockaddr_storage address{};
    socklen_t length;
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *a;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return fd;
}

}  // namespace

int free_loopback_port(bool ipv6)
{
    int port = -1;
    // The socket is bound but not put into listening, so closing it leaves no connection state
    // behind and the number can be bound again at once.
    const int fd = bound_socket(ipv6, &port);
    if (fd < 0) return -1;
    close(fd);
    return port;
}

loopback_listener::loopback_listener(bool ipv6, int backlog)
{
    fd_ = bound_socket(ipv6, &port_);
    // A failed bind skips listen(); a failed listen() gives the socket back, so that ok() is false
    // in both cases.
    if (fd_ >= 0 && listen(fd_, backlog) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

loopback_listener::~loopback_listener()
{
    if (fd_ >= 0) close(fd_);
}

int loopback_listener::accept_one(int deadline_ms)
{
    struct pollfd p = {fd_, POLLIN, 0};
    // A timeout (0) and a failed poll (-1) both end as -1. An accepted descriptor belongs to the
    // caller; the destructor closes just the listener.
    if (poll(&p, 1, deadline_ms) <= 0) return -1;
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

bool send_all(int fd, const std::string& bytes)
{
    return write_all(fd, bytes);
}

std::string receive_some(int fd, std::size_t count, int deadline_ms)
{
    return read_bytes(fd, count, deadline_ms);
}

bool tcp_port_listening(int port)
{
    // The tables print a port as four upper-case hex digits after the address: 8080 is looked for
    // as ":1F90".
    char wanted[16];
    snprintf(wanted, sizeof wanted, ":%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // State 0A is LISTEN. Comparing the last five characters fits the short IPv4 and the
            // long IPv6 addresses alike.
            if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0)
                return true;
        }
    }
    return false;
}

ser2net_server::ser2net_server(std::vector<line> lines, const std::string& folder)
    : lines_(std::move(lines)), config_(folder + "/ser2net.yaml"), log_(folder + "/ser2net.log")
{
    std::ostringstream yaml;
    yaml << "%YAML 1.1\n---\n";
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        lines_[i].port = free_loopback_port();
        // The panels' line; "local": no modem lines to wait for.
        yaml << "connection: &panel" << i << "\n"
             << "  accepter: " << (lines_[i].rfc2217 ? "telnet(rfc2217),tcp" : "tcp")
             << ",127.0.0.1," << lines_[i].port << "\n"
             << "  connector: serialdev," << lines_[i].device << ",115200n81,local\n"
             << "  options:\n    kickolduser: true\n    chardelay: false\n";
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // start() runs.
    std::ofstream(config_) << yaml.str();
}

bool ser2net_server::available()
{
    return access("/usr/sbin/ser2net", X_OK) == 0;
}

bool ser2net_server::start()
{
    if (pid_ > 0) return true;
    // A port is -1 when the constructor could get none; checking before the fork leaves no child
    // to clean up.
    for (const line& l : lines_) {
        if (l.port <= 0) {
            why_ = "no free port for ser2net";
            return false;
        }
    }
    const std::string pid_file = config_ + ".pid";
    const pid_t pid = fork();
    if (pid < 0) {
        why_ = "fork failed";
        return false;
    }
    if (pid == 0) {
        const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (out >= 0) {
            // The copies made by dup2() stay open across exec, while `out` itself closes there.
            // Appending keeps the output of earlier starts.
            dup2(out, 1);
            dup2(out, 2);
        }
        // -n: in the foreground, so the test holds its process; -u: no
        // UUCP lock files in the system's folders.
        execl("/usr/sbin/ser2net", "ser2net", "-n", "-u", "-c", config_.c_str(), "-P",
              pid_file.c_str(), static_cast<char*>(nullptr));
        // Reached when exec fails. _exit() skips the exit handlers and stdio buffers copied from
        // the test process.
        _exit(127);
    }
    // Set before the wait, because stop() needs it to end a child whose ports did not open in
    // time.
    pid_ = pid;
    const bool listening = wait_until(
        [this] {
            for (const line& l : lines_)
                if (!tcp_port_listening(l.port)) return false;
            return true;
        },
        20000);
    if (!listening) {
        std::ifstream in(log_);
        std::ostringstream text;
        text << in.rdbuf();
        why_ = "ser2net does not listen on its ports: " + text.str();
        stop();
        return false;
    }
    return true;
}

void ser2net_server::stop()
{
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    // It ends at once; a kill follows if it does not within its time.
    for (int i = 0; i < 100; ++i) {
        // WNOHANG gives 0 while the child still runs; 100 rounds of 50 ms allow it about 5
        // seconds.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // SIGKILL cannot be caught, so this wait may block without a deadline.
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    // Its ports are free again once the kernel has dropped the listeners.
    wait_until(
        [this] {
            for (const line& l : lines_)
                if (tcp_port_listening(l.port)) return false;
            return true;
        },
        10000);
}

std::string ser2net_server::url(std::size_t i, const std::string& host) const
{
    // `i` must be below lines().size(); it is not checked.
    return std::string(lines_[i].rfc2217 ? "rfc2217://" : "tcp://") + host + ":" +
           std::to_string(lines_[i].port);
}
