// The RFC 2217 client's telnet: what it says at the start and in answer,
// the panel's bytes both ways with 255 doubled, and what a peer may not
// change.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "port.h"
#include "telnet.h"

namespace {

using bytes = std::string;

const bytes IAC = "\xff", WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe", SB = "\xfa",
            SE = "\xf0";
const bytes BINARY("\x00", 1), ECHO_OPTION = "\x01", SGA = "\x03", COM_PORT = "\x2c";

bytes verb(const bytes& v, const bytes& option)
{
    return IAC + v + option;
}

bytes com_port(const bytes& command_and_value)
{
    return IAC + SB + COM_PORT + command_and_value + IAC + SE;
}

const uint8_t* in(const bytes& b)
{
    return reinterpret_cast<const uint8_t*>(b.data());
}

// The line settings a server gets once it takes the COM port option.
bytes line_settings(const bytes& dtr, const bytes& rts)
{
    return com_port(bytes("\x01\x00\x01\xc2\x00", 5)) + com_port("\x02\x08") +
           com_port("\x03\x01") + com_port("\x04\x01") + com_port("\x05\x01") +
           com_port("\x05" + dtr) + com_port("\x05" + rts) + com_port("\x0c\x03");
}

class Telnet : public ::testing::Test {
protected:
    void start(int32_t lines = PORT_LINES_OFF)
    {
        uint8_t out[TELNET_REPLY_MAX];
        const size_t n = telnet_start(&codec_, 115200, lines, out);
        opening_.assign(reinterpret_cast<char*>(out), n);
    }
    // Feeds the peer's bytes in chunks of `chunk`; the data is returned, the
    // replies gathered in said_.
    bytes feed(const bytes& peer, size_t chunk = TELNET_DECODE_CHUNK)
    {
        bytes data;
        said_.clear();
        for (size_t at = 0; at < peer.size(); at += chunk) {
            const size_t n = std::min(chunk, peer.size() - at);
            uint8_t out[TELNET_DECODE_CHUNK * 4 + 1];
            uint8_t reply[TELNET_REPLY_MAX];
            size_t reply_length = 99999;
            const size_t got =
                telnet_decode(&codec_, in(peer) + at, n, out, reply, &reply_length);
            EXPECT_LE(got, n);
            EXPECT_LE(reply_length, static_cast<size_t>(TELNET_REPLY_MAX));
            data.append(reinterpret_cast<char*>(out), got);
            said_.append(reinterpret_cast<char*>(reply), reply_length);
        }
        return data;
    }
    bytes encode(const bytes& panel, size_t room = 256, size_t* taken_out = nullptr)
    {
        uint8_t out[512];
        size_t taken = 0;
        const size_t n = telnet_encode(&codec_, in(panel), panel.size(), out, room, &taken);
        if (taken_out != nullptr) *taken_out = taken;
        return bytes(reinterpret_cast<char*>(out), n);
    }
    // The server's agreement to everything asked, then its purge done.
    void agree()
    {
        feed(verb(DO, COM_PORT) + verb(DO, BINARY) + verb(WILL, BINARY) + verb(DO, SGA) +
             verb(WILL, SGA));
        feed(com_port("\x70\x03"));
    }

    telnet_codec codec_;
    bytes opening_, said_;
};

TEST_F(Telnet, OpensByOfferingTheComPortAndAskingForBinary)
{
    start();
    EXPECT_EQ(opening_, verb(WILL, COM_PORT) + verb(WILL, BINARY) + verb(DO, BINARY) +
                            verb(WILL, SGA) + verb(DO, SGA));
    // Nothing of the line is said before the server takes the option.
    EXPECT_EQ(opening_.find(SB), bytes::npos);
}

TEST_F(Telnet, AnswersSer2netsGreetingWithTheLineSettings)
{
    start();
    // What ser2net 4 sends first on an RFC 2217 port.
    const bytes greeting = verb(WILL, SGA) + verb(DO, SGA) + verb(WILL, ECHO_OPTION) +
                           verb(DONT, ECHO_OPTION) + verb(DO, BINARY) + verb(WILL, BINARY) +
                           verb(DO, COM_PORT);
    EXPECT_EQ(feed(greeting), "");
    // The answers to our own requests need none; its echo is refused.
    EXPECT_EQ(said_, verb(DONT, ECHO_OPTION) + line_settings("\x09", "\x0c"));
}

TEST_F(Telnet, RaisesDtrAndRtsAsTheSettingsSay)
{
    for (int32_t lines : {1, 2, 3}) {  // PORT_RAISE_DTR, PORT_RAISE_RTS, both
        SCOPED_TRACE(lines);
        start(lines);
        feed(verb(DO, COM_PORT));
        EXPECT_EQ(said_, line_settings(lines & PORT_RAISE_DTR ? "\x08" : "\x09",
                                       lines & PORT_RAISE_RTS ? "\x0b" : "\x0c"));
        // Said once: a second DO changes nothing.
        feed(verb(DO, COM_PORT));
        EXPECT_EQ(said_, "");
    }
}

TEST_F(Telnet, DropsTheBoardsBytesUntilThePurgeIsDone)
{
    start();
    feed(verb(DO, COM_PORT) + verb(WILL, BINARY));
    EXPECT_EQ(feed("{801}"), "");
    // The server's answers to the other settings do not end it.
    EXPECT_EQ(feed(com_port(bytes("\x65\x00\x01\xc2\x00", 5)) + "{401}"), "");
    EXPECT_EQ(feed(com_port("\x70\x03") + "{802}"), "{802}");
}

TEST_F(Telnet, AServerWithoutTheComPortOptionEndsTheWait)
{
    start();
    EXPECT_EQ(feed(verb(DONT, COM_PORT) + "{801}"), "{801}");
    EXPECT_EQ(said_, "");  // our own request refused: nothing to answer
}

TEST_F(Telnet, Byte255TravelsDoubledBothWays)
{
    start();
    agree();
    EXPECT_EQ(feed("a" + IAC + IAC + "b" + IAC + IAC + IAC + IAC), "a\xff" "b\xff\xff");
    EXPECT_EQ(said_, "");
    EXPECT_EQ(encode("{7SG\xff}"), "{7SG\xff\xff}");
    EXPECT_EQ(encode("\xff\xff"), "\xff\xff\xff\xff");
    // Split between two decodes, the pair is still one byte.
    EXPECT_EQ(feed("x" + IAC + IAC + "y", 2), "x\xffy");
    // An encoding is written whole or not at all.
    size_t taken = 99;
    EXPECT_EQ(encode("a\xff", 2, &taken), "a");
    EXPECT_EQ(taken, 1u);
    EXPECT_EQ(encode("\xff", 1, &taken), "");
    EXPECT_EQ(taken, 0u);
}

TEST_F(Telnet, OnlyTheOptionsRfc2217AllowsAreTaken)
{
    start();
    agree();
    const struct {
        bytes request, answer;
    } cases[] = {
        {verb(DO, ECHO_OPTION), verb(WONT, ECHO_OPTION)},
        {verb(WILL, ECHO_OPTION), verb(DONT, ECHO_OPTION)},
        {verb(WILL, COM_PORT), verb(DONT, COM_PORT)},  // the server's side of it is no option
        {verb(DO, "\x18"), verb(WONT, "\x18")},        // terminal type
        {verb(DO, "\x22"), verb(WONT, "\x22")},        // line mode
        {verb(WILL, "\x05"), verb(DONT, "\x05")},      // status
        {verb(DO, "\xff"), verb(WONT, "\xff")},        // the extended options list
        {verb(WONT, "\x18"), ""},                      // off already: no answer
        {verb(DONT, "\x18"), ""},
        {verb(DO, BINARY), ""},  // on already: no answer, so no loop
        {verb(WILL, SGA), ""},
        {IAC + "\xf1" + IAC + "\xf6" + IAC + "\xf9", ""},  // NOP, are-you-there, go-ahead
    };
    for (const auto& c : cases) {
        EXPECT_EQ(feed(c.request + "k"), "k");
        EXPECT_EQ(said_, c.answer);
    }
}

TEST_F(Telnet, BinaryTurnedOffBringsBackTheCrRule)
{
    start();
    agree();
    feed(verb(DONT, BINARY) + verb(WONT, BINARY));
    EXPECT_EQ(said_, verb(WONT, BINARY) + verb(DONT, BINARY));
    EXPECT_EQ(encode("a\rb"), bytes("a\r\0b", 4));
    EXPECT_EQ(feed(bytes("a\r\0b\r\nc", 7)), "a\rb\r\nc");
    // The NUL of a CR NUL is dropped also when it comes in the next decode.
    EXPECT_EQ(feed(bytes("\r\0", 2), 1), "\r");
    // Binary again: every byte is the panel's.
    feed(verb(WILL, BINARY) + verb(DO, BINARY));
    EXPECT_EQ(encode("\r"), "\r");
    EXPECT_EQ(feed(bytes("\r\0", 2)), bytes("\r\0", 2));
}

TEST_F(Telnet, SubnegotiationsAreBoundedAndChangeNothingElse)
{
    start();
    feed(verb(DO, COM_PORT) + verb(WILL, BINARY));
    // A purge answer inside an overlong subnegotiation is no purge answer.
    const bytes overlong = IAC + SB + COM_PORT + "\x70" + bytes(100, 'x') + IAC + SE;
    EXPECT_EQ(feed(overlong + "{801}"), "");
    EXPECT_EQ(said_, "");
    // One with 255 doubled in it, and one cut short by a command: dropped,
    // the command read.
    EXPECT_EQ(feed(IAC + SB + COM_PORT + "\x6a" + IAC + IAC + IAC + SE), "");
    EXPECT_EQ(feed(IAC + SB + COM_PORT + "\x70" + IAC + DO + ECHO_OPTION), "");
    EXPECT_EQ(said_, verb(WONT, ECHO_OPTION));
    EXPECT_EQ(feed(com_port("\x70\x03") + "{802}"), "{802}");
}

TEST_F(Telnet, AnyByteSplitAnyWayDecodesTheSame)
{
    std::mt19937 random(35);
    std::uniform_int_distribution<int> byte(0, 255), weighted(0, 9);
    for (int round = 0; round < 200; ++round) {
        bytes peer;
        for (int i = 0; i < 300; ++i)
            peer.push_back(static_cast<char>(weighted(random) < 3 ? 255 : byte(random)));
        start();
        const bytes whole = feed(peer);
        const bytes said_whole = said_;
        start();
        const bytes one_by_one = feed(peer, 1);
        EXPECT_EQ(whole, one_by_one);
        EXPECT_EQ(said_whole, said_);
    }
}

}  // namespace
