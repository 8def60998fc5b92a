// The client's side of telnet as an RFC 2217 port server (ser2net, a
// terminal server, a COM port redirector) speaks it: the panel's bytes
// carried with byte 255 doubled, the options negotiated, and the serial line
// set up by the COM-PORT-OPTION's commands.
//
// What the peer may change is kept to what RFC 2217 lets a client accept:
// binary transmission and suppress-go-ahead both ways, and the COM port
// option on our side. Every other option it offers or asks for is refused,
// and only a change of state is answered (RFC 1143), so no negotiation can
// loop. Its subnegotiations change nothing here but the end of the purge at
// connect; one longer than this side keeps is dropped whole.
//
// Plain C++ without system calls: the port layers of every system feed it
// the bytes of their sockets.
#pragma once

#include <cstddef>
#include <cstdint>

// A subnegotiation longer than this is dropped: the server's answers to
// our commands are a few bytes each.
constexpr int TELNET_SUBNEGOTIATION_MAX = 32;

// Room for what one decode may have to say back, and for the opening; a
// decode of at most TELNET_DECODE_CHUNK bytes always has room in it.
constexpr int TELNET_REPLY_MAX = 128;
constexpr int TELNET_DECODE_CHUNK = 16;

// Options this side takes part in, by their index in telnet_codec's tables.
enum telnet_option_index {
    TELNET_BINARY_INDEX,
    TELNET_SGA_INDEX,
    TELNET_COM_PORT_INDEX,
    TELNET_OPTIONS
};

// One side of an option, as RFC 1143 keeps it (without its queue: this
// side never changes its mind while a request is out).
enum telnet_side : uint8_t { TELNET_NO, TELNET_YES, TELNET_WANT_YES };

struct telnet_codec {
    int32_t state;  // where the decoder is in a command (telnet.cpp)
    uint8_t command;
    uint8_t sub[TELNET_SUBNEGOTIATION_MAX];
    int32_t sub_length;
    bool sub_overflow;
    bool cr_pending;                    // a CR came while the peer does not send binary
    telnet_side us[TELNET_OPTIONS];     // what this side does
    telnet_side them[TELNET_OPTIONS];   // what the peer does
    // The line settings sent once the server takes the COM port option.
    int32_t baud;
    int32_t lines;  // port_lines
    bool line_sent;
    // Bytes from the board are dropped until the server says it has purged
    // its buffers, or refused the COM port option (then no answer comes),
    // or the port layer stops waiting for it.
    bool discarding;
};

// Starts the codec for a new connection and writes the opening into `out`
// (at least TELNET_REPLY_MAX bytes): the options asked for, this side's
// offer of the COM port option. The line settings (`baud`, 8N1, no flow
// control, DTR and RTS as `lines` says, then a purge of both buffers) follow
// once the server takes the option. Returns the bytes written.
size_t telnet_start(telnet_codec* codec, int32_t baud, int32_t lines, uint8_t* out);

// Decodes `count` bytes from the peer: the panel's bytes go to `data`
// (never more than `count`), what is to be said back to `reply`
// (TELNET_REPLY_MAX bytes), *reply_length set. Returns the data bytes.
// A longer decode than TELNET_DECODE_CHUNK leaves unsaid what does not fit.
size_t telnet_decode(telnet_codec* codec, const uint8_t* in, size_t count, uint8_t* data,
                     uint8_t* reply, size_t* reply_length);

// Encodes the panel's bytes for the peer into `out` (`room` bytes): 255
// doubled, and a CR followed by NUL while binary is not in effect toward it.
// Sets *taken to the bytes of `in` encoded (only whole encodings fit).
// Returns the bytes written.
size_t telnet_encode(const telnet_codec* codec, const uint8_t* in, size_t count, uint8_t* out,
                     size_t room, size_t* taken);
