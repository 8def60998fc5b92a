#include "net_address.h"

#include <cstdio>
#include <cstring>

namespace {

// Folds ASCII letters by arithmetic, so the process locale has no say and bytes outside A-Z,
// negative ones included, pass unchanged.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_hex(char c)
{
    return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f');
}

bool is_letter_or_digit(char c)
{
    return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'z');
}

// Whether `text` starts with `prefix`, up to case; the length of the prefix if so, else 0.
size_t starts_with(const char* text, const char* prefix)
{
    size_t i = 0;
    // Only `text` is folded, so `prefix` must be given in lower case. A text that ends early stops
    // here too, since its terminator differs from the prefix character.
    for (; prefix[i] != '\0'; ++i)
        if (lower(text[i]) != prefix[i]) return 0;
    return i;
}

// Four numbers 0-255 with dots between them, and nothing else.
bool is_dotted_quad(const char* host, size_t length)
{
    int parts = 0;
    size_t i = 0;
    while (i < length) {
        int value = 0, digits = 0;
        while (i < length && is_digit(host[i])) {
            value = value * 10 + (host[i] - '0');
            // Tested after each digit, so `value` stays small however long the input: 256 stops at
            // its third digit, 0001 at its fourth.
            if (++digits > 3 || value > 255) return false;
            ++i;
        }
        if (digits == 0) return false;
        ++parts;
        if (i == length) break;
        // A dot after the fourth number would begin a fifth, so it is refused here.
        if (host[i] != '.' || parts == 4) return false;
        ++i;
        if (i == length) return false;  // a trailing dot
    }
    return parts == 4;
}

// The rules of a host name: labels of letters, digits and hyphens, 1-63
// bytes, neither starting nor ending with a hyphen; one trailing dot allowed.
const char* host_name_problem(const char* host, size_t length)
{
    // This limit also keeps the parser's later copy inside `net_address::host`, with room for the
    // terminator. A trailing dot counts towards it.
    if (length > static_cast<size_t>(NET_HOST_MAX)) return "the host name is longer than 253 bytes";
    size_t label = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = host[i];
        if (c == '.') {
            if (label == 0) return "the host name has an empty part between two dots";
            // `label` is not 0 here, so there is a character before the dot to look at.
            if (host[i - 1] == '-') return "a part of the host name ends with \"-\"";
            label = 0;
            continue;
        }
        if (!is_letter_or_digit(c) && c != '-')
            return "the host holds a character no host name has (only letters, digits, \"-\" and "
                   "\".\"; an IPv6 address goes in brackets, such as tcp://[::1]:2000)";
        if (c == '-' && label == 0) return "a part of the host name starts with \"-\"";
        if (++label > 63) return "a part of the host name is longer than 63 bytes";
    }
    // After a trailing dot `label` is 0, and the part before that dot was already checked in the
    // loop.
    if (label > 0 && host[length - 1] == '-') return "a part of the host name ends with \"-\"";
    return nullptr;
}

// An IPv6 address as brackets hold it: hex digits, colons and dots (an
// IPv4 tail), at least two colons, and after "%" a zone of letters, digits
// and "._-". The address itself is read by the system at the open.
const char* ipv6_problem(const char* host, size_t length)
{
    if (length == 0) return "the brackets hold no IPv6 address";
    size_t i = 0, colons = 0;
    // Stops at the first "%"; if there is none, `i` reaches `length` and the zone check is
    // skipped.
    for (; i < length && host[i] != '%'; ++i) {
        if (host[i] == ':')
            ++colons;
        else if (!is_hex(host[i]) && host[i] != '.')
            return "the brackets hold something other than an IPv6 address";
    }
    if (colons < 2) return "the brackets hold something other than an IPv6 address";
    if (i < length) {
        if (i + 1 == length) return "the IPv6 address has an empty zone after \"%\"";
        for (size_t z = i + 1; z < length; ++z)
            if (!is_letter_or_digit(host[z]) && host[z] != '.' && host[z] != '_' && host[z] != '-')
                return "the IPv6 address's zone holds a character no interface name has";
    }
    if (length > static_cast<size_t>(NET_HOST_MAX)) return "the IPv6 address is too long";
    return nullptr;
}

// The port: 1-65535, the rest of the name.
bool read_port(const char* text, int32_t* port)
{
    int32_t value = 0;
    size_t i = 0;
    for (; is_digit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        // Checked inside the loop, so a long run of digits can't overflow: the largest value
        // reached is 655359. Leading zeros pass, 0080 giving 80.
        if (value > 65535) return false;
    }
    if (i == 0 || text[i] != '\0' || value == 0) return false;
    *port = value;
    return true;
}

}  // namespace

bool net_is_address(const char* name)
{
    return strstr(name, "://") != nullptr;
}

int net_address_parse(const char* name, net_address* out, const char** why)
{
    // Cleared first and given its kind only at the very end, so `kind` is still NET_NONE after any
    // failure.
    memset(out, 0, sizeof *out);
    out->kind = NET_NONE;
    *why = nullptr;
    if (!net_is_address(name)) return 0;
    const char* rest = nullptr;
    int32_t kind = NET_NONE;
    // The prefix length serves both as the test and as the offset of the host.
    if (size_t n = starts_with(name, "rfc2217://")) {
        kind = NET_RFC2217;
        rest = name + n;
    } else if (size_t m = starts_with(name, "tcp://")) {
        kind = NET_TCP;
        rest = name + m;
    } else {
        *why = "an address of a kind the plug-in has not: write rfc2217://HOST:PORT (ser2net and "
               "other RFC 2217 servers) or tcp://HOST:PORT (raw bytes)";
        return -1;
    }
    const char* host = rest;
    size_t host_length;
    const char* after;
    bool bracketed = false;
    if (rest[0] == '[') {
        const char* close = strchr(rest, ']');
        if (close == nullptr) {
            *why = "the IPv6 address's \"[\" has no \"]\"";
            return -1;
        }
        host = rest + 1;
        host_length = static_cast<size_t>(close - host);
        // The checker's null on success also leaves `*why` null.
        if ((*why = ipv6_problem(host, host_length)) != nullptr) return -1;
        after = close + 1;
        bracketed = true;
    } else {
        const char* colon = strchr(rest, ':');
        host_length = colon != nullptr ? static_cast<size_t>(colon - rest) : strlen(rest);
        after = rest + host_length;
        if (colon != nullptr && strchr(colon + 1, ':') != nullptr) {
            *why = "an IPv6 address goes in brackets, such as tcp://[::1]:2000";
            return -1;
        }
        if (host_length == 0) {
            *why = "the host is missing: write HOST:PORT, such as tcp://192.168.1.20:2000";
            return -1;
        }
        // Digits and dots alone must form a full IPv4 address: 10.0.0 is refused rather than taken
        // as a host name. The span can't run into the port, as it stops at the colon.
        if (strspn(host, "0123456789.") == host_length) {
            if (!is_dotted_quad(host, host_length)) {
                *why = "the host is no IPv4 address: four numbers 0-255 with dots between them";
                return -1;
            }
            out->literal = true;
        } else if ((*why = host_name_problem(host, host_length)) != nullptr) {
            return -1;
        }
    }
    // Without brackets `after` is at a colon or the end, so the second message arises only for
    // text after "]", as in [::1]x:2000.
    if (after[0] != ':') {
        *why = after[0] == '\0' ? "the port is missing: write HOST:PORT, such as tcp://pi:2000"
                                : "something follows the host: write HOST:PORT and nothing more";
        return -1;
    }
    if (!read_port(after + 1, &out->port)) {
        *why = "the port must be a number 1-65535, and nothing may follow it";
        return -1;
    }
    out->kind = kind;
    out->literal = out->literal || bracketed;
    // The host is a slice of `name` with no terminator of its own, so one is added after the copy.
    memcpy(out->host, host, host_length);
    out->host[host_length] = '\0';
    return 1;
}

bool net_host_reserved_invalid(const char* host)
{
    size_t length = strlen(host);
    // One trailing dot is dropped, so "panel.invalid." matches like "panel.invalid".
    if (length > 0 && host[length - 1] == '.') --length;
    const char suffix[] = "invalid";
    const size_t n = sizeof suffix - 1;
    if (length < n) return false;
    const char* tail = host + length - n;
    for (size_t i = 0; i < n; ++i)
        if (lower(tail[i]) != suffix[i]) return false;
    // The suffix must be a whole label: "x.invalid" matches, "notinvalid" doesn't. `tail[-1]` is
    // read only when the host is longer than the suffix.
    return length == n || tail[-1] == '.';
}

void net_address_text(const net_address& address, char* out, size_t size)
{
    char host[NET_HOST_MAX + 1];
    size_t i = 0;
    for (; address.host[i] != '\0' && i < sizeof host - 1; ++i) host[i] = lower(address.host[i]);
    host[i] = '\0';
    // A colon can only come from an IPv6 host, since the host name rules refuse it.
    const bool v6 = strchr(host, ':') != nullptr;
    snprintf(out, size, "%s://%s%s%s:%d", address.kind == NET_RFC2217 ? "rfc2217" : "tcp",
             v6 ? "[" : "", host, v6 ? "]" : "", static_cast<int>(address.port));
}

bool net_same_endpoint(const net_address& a, const net_address& b)
{
    if (a.port != b.port) return false;
    for (size_t i = 0;; ++i) {
        if (lower(a.host[i]) != lower(b.host[i])) return false;
        // Both characters are equal here, so both hosts end together; a shorter host has already
        // differed at its terminator.
        if (a.host[i] == '\0') return true;
    }
}
