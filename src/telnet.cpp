#include "telnet.h"

#include <cstring>

#include "port.h"

namespace {

// Telnet's commands (RFC 854) and the options this side knows.
constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr uint8_t OPTION_BINARY = 0, OPTION_SGA = 3, OPTION_COM_PORT = 44;
constexpr uint8_t CR = 13, NUL = 0;

// The COM-PORT-OPTION's client commands (RFC 2217); the server answers
// each with its number plus 100.
constexpr uint8_t SET_BAUDRATE = 1, SET_DATASIZE = 2, SET_PARITY = 3, SET_STOPSIZE = 4,
                  SET_CONTROL = 5, PURGE_DATA = 12;
constexpr uint8_t SERVER_OFFSET = 100;
constexpr uint8_t PARITY_NONE = 1, STOPSIZE_1 = 1, CONTROL_NO_FLOW = 1, DTR_ON = 8, DTR_OFF = 9,
                  RTS_ON = 11, RTS_OFF = 12, PURGE_BOTH = 3;

enum decoder_state { IN_DATA, AFTER_IAC, AFTER_VERB, IN_SUB, IN_SUB_IAC };

// The option's index, or -1 for one this side never takes part in.
int index_of(uint8_t option)
{
    switch (option) {
    case OPTION_BINARY:
        return TELNET_BINARY_INDEX;
    case OPTION_SGA:
        return TELNET_SGA_INDEX;
    case OPTION_COM_PORT:
        return TELNET_COM_PORT_INDEX;
    default:
        return -1;
    }
}

// What this side agrees to: binary and suppress-go-ahead both ways, the COM
// port option on its own side only (a client offers it, a server takes it).
bool we_may(int index)
{
    return index >= 0;
}

bool they_may(int index)
{
    return index == TELNET_BINARY_INDEX || index == TELNET_SGA_INDEX;
}

// Bytes said back, bounded by the reply's room.
struct reply_writer {
    uint8_t* bytes;
    size_t length;
    size_t room;
    void put(uint8_t b)
    {
        if (length < room) bytes[length++] = b;
    }
    void verb(uint8_t v, uint8_t option)
    {
        if (room - length < 3) return;  // a command is said whole or not at all
        put(IAC);
        put(v);
        put(option);
    }
};

// One COM-PORT-OPTION command with its value, 255 doubled in it.
void com_port_command(reply_writer* w, uint8_t command, const uint8_t* value, size_t length)
{
    if (w->room - w->length < 6 + 2 * length) return;
    w->put(IAC);
    w->put(SB);
    w->put(OPTION_COM_PORT);
    w->put(command);
    for (size_t i = 0; i < length; ++i) {
        w->put(value[i]);
        if (value[i] == IAC) w->put(IAC);
    }
    w->put(IAC);
    w->put(SE);
}

void com_port_byte(reply_writer* w, uint8_t command, uint8_t value)
{
    com_port_command(w, command, &value, 1);
}

// The line the panels speak, and a purge of what the server held from before.
void send_line_settings(telnet_codec* codec, reply_writer* w)
{
    if (codec->line_sent) return;
    codec->line_sent = true;
    const uint32_t baud = static_cast<uint32_t>(codec->baud);
    const uint8_t rate[4] = {static_cast<uint8_t>(baud >> 24), static_cast<uint8_t>(baud >> 16),
                             static_cast<uint8_t>(baud >> 8), static_cast<uint8_t>(baud)};
    com_port_command(w, SET_BAUDRATE, rate, sizeof rate);
    com_port_byte(w, SET_DATASIZE, 8);
    com_port_byte(w, SET_PARITY, PARITY_NONE);
    com_port_byte(w, SET_STOPSIZE, STOPSIZE_1);
    com_port_byte(w, SET_CONTROL, CONTROL_NO_FLOW);
    com_port_byte(w, SET_CONTROL, codec->lines & PORT_RAISE_DTR ? DTR_ON : DTR_OFF);
    com_port_byte(w, SET_CONTROL, codec->lines & PORT_RAISE_RTS ? RTS_ON : RTS_OFF);
    com_port_byte(w, PURGE_DATA, PURGE_BOTH);
}

void on_verb(telnet_codec* codec, uint8_t verb, uint8_t option, reply_writer* w)
{
    const int i = index_of(option);
    switch (verb) {
    case DO:
        if (!we_may(i)) {
            w->verb(WONT, option);
        } else if (codec->us[i] != TELNET_YES) {
            if (codec->us[i] == TELNET_NO) w->verb(WILL, option);
            codec->us[i] = TELNET_YES;
            if (i == TELNET_COM_PORT_INDEX) send_line_settings(codec, w);
        }
        break;
    case DONT:
        if (i < 0) break;
        if (codec->us[i] == TELNET_YES) w->verb(WONT, option);
        codec->us[i] = TELNET_NO;
        // No purge will be answered: the server does not do RFC 2217.
        if (i == TELNET_COM_PORT_INDEX) codec->discarding = false;
        break;
    case WILL:
        if (!they_may(i)) {
            w->verb(DONT, option);
        } else if (codec->them[i] != TELNET_YES) {
            if (codec->them[i] == TELNET_NO) w->verb(DO, option);
            codec->them[i] = TELNET_YES;
        }
        break;
    default:  // WONT
        if (i < 0) break;
        if (codec->them[i] == TELNET_YES) w->verb(DONT, option);
        codec->them[i] = TELNET_NO;
        break;
    }
}

// A whole subnegotiation: only the server's answer to the purge counts.
void on_subnegotiation(telnet_codec* codec)
{
    if (codec->sub_overflow || codec->sub_length < 2) return;
    if (codec->sub[0] == OPTION_COM_PORT && codec->sub[1] == PURGE_DATA + SERVER_OFFSET)
        codec->discarding = false;
}

// The byte after an IAC: true when it is a doubled 255, one byte of the panel's.
bool after_iac(telnet_codec* codec, uint8_t b)
{
    codec->cr_pending = false;
    codec->state = IN_DATA;
    if (b == IAC) return true;
    if (b == WILL || b == WONT || b == DO || b == DONT) {
        codec->command = b;
        codec->state = AFTER_VERB;
    } else if (b == SB) {
        codec->sub_length = 0;
        codec->sub_overflow = false;
        codec->state = IN_SUB;
    }
    // NOP, data mark, break, go-ahead and the like: nothing to do.
    return false;
}

}  // namespace

size_t telnet_start(telnet_codec* codec, int32_t baud, int32_t lines, uint8_t* out)
{
    memset(static_cast<void*>(codec), 0, sizeof *codec);
    codec->state = IN_DATA;
    codec->baud = baud;
    codec->lines = lines;
    codec->discarding = true;
    reply_writer w{out, 0, TELNET_REPLY_MAX};
    w.verb(WILL, OPTION_COM_PORT);
    w.verb(WILL, OPTION_BINARY);
    w.verb(DO, OPTION_BINARY);
    w.verb(WILL, OPTION_SGA);
    w.verb(DO, OPTION_SGA);
    for (int i = 0; i < TELNET_OPTIONS; ++i) {
        codec->us[i] = TELNET_WANT_YES;
        codec->them[i] = they_may(i) ? TELNET_WANT_YES : TELNET_NO;
    }
    return w.length;
}

size_t telnet_decode(telnet_codec* codec, const uint8_t* in, size_t count, uint8_t* data,
                     uint8_t* reply, size_t* reply_length)
{
    reply_writer w{reply, 0, TELNET_REPLY_MAX};
    size_t n = 0;
    for (size_t k = 0; k < count; ++k) {
        const uint8_t b = in[k];
        switch (codec->state) {
        case IN_DATA:
            if (b == IAC) {
                codec->state = AFTER_IAC;
                break;
            }
            // Outside binary, a CR is sent as CR NUL: the NUL is not the panel's.
            if (codec->cr_pending) {
                codec->cr_pending = false;
                if (b == NUL) break;
            }
            if (b == CR && codec->them[TELNET_BINARY_INDEX] != TELNET_YES) codec->cr_pending = true;
            if (!codec->discarding) data[n++] = b;
            break;
        case AFTER_IAC:
            if (after_iac(codec, b) && !codec->discarding) data[n++] = b;
            break;
        case AFTER_VERB:
            on_verb(codec, codec->command, b, &w);
            codec->state = IN_DATA;
            break;
        case IN_SUB:
            if (b == IAC) {
                codec->state = IN_SUB_IAC;
            } else if (codec->sub_length < TELNET_SUBNEGOTIATION_MAX) {
                codec->sub[codec->sub_length++] = b;
            } else {
                codec->sub_overflow = true;
            }
            break;
        default:  // IN_SUB_IAC
            if (b == SE) {
                on_subnegotiation(codec);
                codec->state = IN_DATA;
            } else if (b == IAC) {
                if (codec->sub_length < TELNET_SUBNEGOTIATION_MAX)
                    codec->sub[codec->sub_length++] = b;
                else
                    codec->sub_overflow = true;
                codec->state = IN_SUB;
            } else {
                // A command inside a subnegotiation ends it unfinished (RFC 855
                // leaves this open): it is dropped, and the command is read.
                after_iac(codec, b);
            }
            break;
        }
    }
    *reply_length = w.length;
    return n;
}

size_t telnet_encode(const telnet_codec* codec, const uint8_t* in, size_t count, uint8_t* out,
                     size_t room, size_t* taken)
{
    const bool binary = codec->us[TELNET_BINARY_INDEX] == TELNET_YES;
    size_t n = 0, k = 0;
    for (; k < count; ++k) {
        const uint8_t b = in[k];
        const size_t need = b == IAC || (b == CR && !binary) ? 2 : 1;
        if (room - n < need) break;
        out[n++] = b;
        if (b == IAC)
            out[n++] = IAC;
        else if (need == 2)
            out[n++] = NUL;
    }
    *taken = k;
    return n;
}
