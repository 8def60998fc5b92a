// What a network port takes from outside: a port name from the file, and the
// bytes of a telnet peer. The first byte picks which. A name that parses
// must write back to one that parses to the same server port; a peer's
// bytes, in chunks of any size, never make more data than came, never more
// to say than the reply holds, and decode the same however they are split.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net_address.h"
#include "telnet.h"

namespace {

void check_name(const uint8_t* data, size_t size)
{
    const std::string name(reinterpret_cast<const char*>(data), size);
    net_address a;
    const char* why = nullptr;
    const int r = net_address_parse(name.c_str(), &a, &why);
    if (r == -1 && why == nullptr) abort();
    if (r != 1) return;
    char text[NET_HOST_MAX + 32];
    net_address_text(a, text, sizeof text);
    net_address b;
    if (net_address_parse(text, &b, &why) != 1 || !net_same_endpoint(a, b) || a.kind != b.kind)
        abort();
}

std::string decode(const uint8_t* data, size_t size, size_t chunk, std::string* said)
{
    telnet_codec codec;
    uint8_t opening[TELNET_REPLY_MAX];
    telnet_start(&codec, 115200, data[0] & 3, opening);
    std::string out;
    for (size_t at = 0; at < size; at += chunk) {
        const size_t n = size - at < chunk ? size - at : chunk;
        uint8_t bytes[TELNET_DECODE_CHUNK];
        uint8_t reply[TELNET_REPLY_MAX];
        size_t reply_length = 0;
        const size_t got = telnet_decode(&codec, data + at, n, bytes, reply, &reply_length);
        if (got > n || reply_length > TELNET_REPLY_MAX) abort();
        out.append(reinterpret_cast<char*>(bytes), got);
        said->append(reinterpret_cast<char*>(reply), reply_length);
        // The panel's side: whatever it sends is encoded whole or not at all.
        uint8_t encoded[2 * TELNET_DECODE_CHUNK];
        size_t taken = 0;
        const size_t e = telnet_encode(&codec, data + at, n, encoded, sizeof encoded, &taken);
        if (taken != n || e > 2 * n) abort();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    if (data[0] & 0x80) {
        check_name(data + 1, size - 1);
        return 0;
    }
    std::string said_whole, said_split;
    const size_t chunk = 1 + data[1] % TELNET_DECODE_CHUNK;
    const std::string whole = decode(data + 1, size - 1, TELNET_DECODE_CHUNK, &said_whole);
    const std::string split = decode(data + 1, size - 1, chunk, &said_split);
    if (whole != split || said_whole != said_split) abort();
    return 0;
}
