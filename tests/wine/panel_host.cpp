/*
 * Speaks a line-based protocol with wine_panels over one loopback TCP connection: a helper builds
 * a request from a verb, a line number and optional arguments, and call() sends it and waits for
 * one line of answer. The connection is made at the first need and kept for the rest of the
 * program. The socket and the leftover input are shared by all calls without a lock, so calls must
 * come one after another, from one thread at a time.
 */
#include "panel_host.h"

#include "hex_text.h"

#include <winsock2.h>

#include <cstdio>
#include <cstdlib>

namespace panel_host {

static SOCKET link = INVALID_SOCKET;
// Bytes received after the newline of the last answer; the next call() looks here before it reads
// the socket.
static std::string pending;

bool connect()
{
    if (link != INVALID_SOCKET) return true;
    const char* port = getenv("VORKEL_PANEL_PORT");
    if (port == nullptr) {
        fprintf(stderr, "VORKEL_PANEL_PORT is not set: run these tests through wine_panels\n");
        return false;
    }
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(atoi(port)));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The :: picks Winsock's function; the bare name would find panel_host::connect.
    if (s == INVALID_SOCKET || ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        fprintf(stderr, "cannot reach wine_panels on port %s\n", port);
        return false;
    }
    link = s;
    return true;
}

// A failure comes back as text that starts with "error", the prefix ask() looks for to print it.
std::string call(const std::string& request)
{
    if (!connect()) return "error no host";
    const std::string line = request + "\n";
    size_t done = 0;
    while (done < line.size()) {
        // send may take only part of the line; the loop goes on from the first byte not taken.
        const int n = ::send(link, line.data() + done, static_cast<int>(line.size() - done), 0);
        if (n <= 0) return "error send";
        done += static_cast<size_t>(n);
    }
    size_t end;
    while ((end = pending.find('\n')) == std::string::npos) {
        char buf[4096];
        const int n = ::recv(link, buf, sizeof buf, 0);
        if (n <= 0) return "error recv";
        pending.append(buf, static_cast<size_t>(n));
    }
    std::string reply = pending.substr(0, end);
    pending.erase(0, end + 1);
    return reply;
}

static std::string ask(const char* verb, int n, const std::string& rest = "")
{
    std::string request = std::string(verb) + " " + std::to_string(n);
    if (!rest.empty()) request += " " + rest;
    const std::string reply = call(request);
    if (reply.compare(0, 5, "error") == 0)
        fprintf(stderr, "wine_panels: %s: %s\n", request.c_str(), reply.c_str());
    return reply;
}

bool plug(int n)
{
    return ask("plug", n) == "ok";
}

void unplug(int n)
{
    ask("unplug", n);
}

void send(int n, const std::string& bytes)
{
    // As hex, a newline or space among the bytes cannot end or split the request.
    ask("send", n, to_hex(bytes));
}

std::string recv(int n, unsigned count, int ms)
{
    const std::string reply = ask("recv", n, std::to_string(count) + " " + std::to_string(ms));
    if (reply.compare(0, 5, "data ") != 0) return "";
    return from_hex(reply.c_str() + 5);
}

std::string line_settings(int n)
{
    const std::string reply = ask("line", n);
    // Without the prefix the reply is returned whole, so a failed comparison shows the error's
    // text.
    return reply.compare(0, 5, "line ") == 0 ? reply.substr(5) : reply;
}

std::string flow_settings(int n)
{
    const std::string reply = ask("flow", n);
    return reply.compare(0, 5, "flow ") == 0 ? reply.substr(5) : reply;
}

int unread(int n)
{
    const std::string reply = ask("unread", n);
    // -1 can't be mistaken for a count, as 0 could.
    return reply.compare(0, 7, "unread ") == 0 ? atoi(reply.c_str() + 7) : -1;
}

void stall(int n)
{
    ask("stall", n);
}

void resume(int n)
{
    ask("resume", n);
}

int serve(int n, bool rfc2217)
{
    const std::string reply = ask("serve", n, rfc2217 ? "rfc2217" : "tcp");
    return reply.compare(0, 5, "port ") == 0 ? atoi(reply.c_str() + 5) : -1;
}

bool halt_server(int n)
{
    return ask("halt", n) == "ok";
}

bool restart_server(int n)
{
    return ask("restart", n) == "ok";
}

}  // namespace panel_host
