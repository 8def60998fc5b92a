// Port names that are network addresses: a panel served over the network,
// by ser2net and the like or by a board of its own.
//
//   rfc2217://HOST:PORT   a serial port behind a telnet server that speaks
//                         RFC 2217: the line is set up over the connection
//   tcp://HOST:PORT       the panel's bytes as they are, nothing added
//
// HOST is a host name (letters, digits, "-" and ".", labels of up to 63),
// an IPv4 address in dotted form, or an IPv6 address in brackets, as in a
// URL: tcp://[::1]:2000, rfc2217://[fe80::2%eth0]:2000. PORT is 1-65535.
// Nothing may follow the port. The kind is matched without regard to case,
// and so is the host when two names are compared.
//
// Plain C++: the plug-in's port layers and vorkel-check read names the same way.
#pragma once

#include <cstddef>
#include <cstdint>

enum net_kind {
    NET_NONE,     // not written as a network address: a serial device
    NET_RFC2217,  // rfc2217://
    NET_TCP,      // tcp://
};

// The longest host a name may carry: a host name's 253 bytes, or an IPv6
// address with its zone, without the brackets.
constexpr int NET_HOST_MAX = 253;

struct net_address {
    int32_t kind;                // net_kind
    char host[NET_HOST_MAX + 1];  // without brackets
    int32_t port;                // 1-65535
    bool literal;                // an IPv4 or IPv6 address, never looked up by name
};

// Whether `name` is written as a network address at all ("://" in it), well
// formed or not: such a name is never opened as a device.
bool net_is_address(const char* name);

// Reads `name` into *out. 1 when it is a well-formed network address; 0 when
// it is a device name (*out's kind NET_NONE); -1 when it is written as a
// network address but malformed, with *why set to what is wrong, in words
// that follow "port_N = NAME: " in a message.
int net_address_parse(const char* name, net_address* out, const char** why);

// Whether the host is one no lookup can ever find: the reserved top-level
// domain "invalid" (RFC 6761), which is answered here without asking a
// name server.
bool net_host_reserved_invalid(const char* host);

// The address written back the one way, "kind://host:port" with the host in
// lower case (brackets around an IPv6 address), into `out` (`size` bytes).
void net_address_text(const net_address& address, char* out, size_t size);

// Whether two well-formed addresses reach the same server port: the same
// host, as written up to case, and the same port, whatever their kind.
bool net_same_endpoint(const net_address& a, const net_address& b);
