// The Windows tests' side of wine_panels: the panels at the far end of the
// COM ports, reached over a local socket (see tools/wine-panels).
#pragma once

#include <string>

namespace panel_host {

// Connects once per test program; false (with a message) when the program
// does not run under wine_panels.
bool connect();

// One request and its answer, as the protocol of wine_panels has them.
std::string call(const std::string& request);

// A new line shown as COM<n>; its settings differ from the panels'.
bool plug(int n);
void unplug(int n);
void send(int n, const std::string& bytes);
// Up to `count` bytes the panel has received, waiting at most `ms`.
std::string recv(int n, unsigned count, int ms);
// "BAUD DATABITS PARITY STOPBITS RTSCTS" as the terminal has them.
std::string line_settings(int n);
// "IXON IXOFF": XON/XOFF flow control of output and input, 1 on.
std::string flow_settings(int n);
// Bytes the panel sent that the port has not read yet.
int unread(int n);
void stall(int n);
void resume(int n);
// ser2net serves line n on the loopback, over RFC 2217 or raw TCP: its TCP
// port, -1 on failure. halt_server stops it, restart_server starts it again.
int serve(int n, bool rfc2217);
bool halt_server(int n);
bool restart_server(int n);

}  // namespace panel_host
