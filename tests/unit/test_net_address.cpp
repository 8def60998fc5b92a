// Port names that are network addresses: what is read from them, what is
// refused and why, and which two name one server port.
#include <gtest/gtest.h>

#include <string>

#include "net_address.h"

namespace {

// Table and single-case checks of a parser with a three-way result. 1 fills the address and leaves
// the reason null, 0 means a plain device name and is no error, and -1 means an address that is
// refused with a reason. net_is_address follows the same split: it is true for names that parse to
// 1 and for those refused with -1, and false for those that give 0. The later tests cover the host
// length limits and the reserved domain, then feed parsed addresses to the endpoint comparison and
// the text writer.
struct good_case {
    const char* name;
    int32_t kind;
    // The host as the parser stores it: brackets removed, but letter case, a trailing dot and an
    // IPv6 zone kept, so [fe80::2%eth0] gives fe80::2%eth0.
    const char* host;
    int32_t port;
    // True for an IPv4 or IPv6 address, false for a name. A leading digit alone makes no literal,
    // as 3com.example shows.
    bool literal;
};

TEST(NetAddress, WellFormedNamesAreRead)
{
    const good_case cases[] = {
        {"rfc2217://pi:2000", NET_RFC2217, "pi", 2000, false},
        {"tcp://pi:2000", NET_TCP, "pi", 2000, false},
        {"TCP://Pi.Local:7", NET_TCP, "Pi.Local", 7, false},
        {"RFC2217://cockpit-pi.home.arpa.:65535", NET_RFC2217, "cockpit-pi.home.arpa.", 65535,
         false},
        {"tcp://192.168.1.20:2000", NET_TCP, "192.168.1.20", 2000, true},
        {"tcp://0.0.0.0:1", NET_TCP, "0.0.0.0", 1, true},
        {"tcp://[::1]:2000", NET_TCP, "::1", 2000, true},
        {"rfc2217://[fe80::2%eth0]:2000", NET_RFC2217, "fe80::2%eth0", 2000, true},
        {"tcp://[::ffff:10.0.0.1]:80", NET_TCP, "::ffff:10.0.0.1", 80, true},
        {"tcp://3com.example:80", NET_TCP, "3com.example", 80, false},
    };
    for (const good_case& c : cases) {
        SCOPED_TRACE(c.name);
        net_address a;
        // Starts non-null, so the null check below proves that the parser cleared it.
        const char* why = "unset";
        EXPECT_TRUE(net_is_address(c.name));
        ASSERT_EQ(net_address_parse(c.name, &a, &why), 1) << why;
        EXPECT_EQ(why, nullptr);
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_STREQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(a.literal, c.literal);
    }
}

TEST(NetAddress, DeviceNamesAreNoAddresses)
{
    // Several of these contain colons, even one followed by digits, so a colon alone must not turn
    // a device name into an address.
    for (const char* name : {"/dev/ttyACM0", "ttyUSB0", "COM3", "\\\\.\\COM12", "COM5:",
                             "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0", ""}) {
        SCOPED_TRACE(name);
        net_address a;
        const char* why = "unset";
        EXPECT_FALSE(net_is_address(name));
        EXPECT_EQ(net_address_parse(name, &a, &why), 0);
        EXPECT_EQ(a.kind, NET_NONE);
        EXPECT_EQ(why, nullptr);
    }
}

struct bad_case {
    const char* name;
    const char* says;  // a part of the reason
};

TEST(NetAddress, MalformedNamesAreRefusedWithTheReason)
{
    // A host of digits and dots alone counts as an attempt at IPv4, so 2000 and 1.2.3 are refused
    // and not taken for names. The 20-digit port must be refused, not wrapped into range.
    const bad_case cases[] = {
        {"telnet://pi:2000", "kind"},
        {"http://pi", "kind"},
        {"://pi:2000", "kind"},
        {"tcp://", "host is missing"},
        {"tcp://:2000", "host is missing"},
        {"tcp://pi", "port is missing"},
        {"tcp://pi:", "port must be"},
        {"tcp://pi:0", "port must be"},
        {"tcp://pi:65536", "port must be"},
        {"tcp://pi:99999999999999999999", "port must be"},
        {"tcp://pi:20a", "port must be"},
        {"tcp://pi:2000/", "port must be"},
        {"tcp://pi:-1", "port must be"},
        {"tcp://pi:+1", "port must be"},
        {"tcp://pi :2000", "character"},
        {"tcp://p;i:2000", "character"},
        {"tcp://pi$(reboot):2000", "character"},
        {"tcp://../etc/passwd:1", "empty part"},
        {"tcp://a/b:1", "character"},
        {"tcp://pi_1:2000", "character"},
        {"tcp://-pi:2000", "starts with"},
        {"tcp://pi-.lan:2000", "ends with"},
        {"tcp://pi..lan:2000", "empty part"},
        {"tcp://.pi:2000", "empty part"},
        {"tcp://::1:2000", "brackets"},
        {"tcp://[::1:2000", "no \"]\""},
        {"tcp://[::1]2000", "follows the host"},
        {"tcp://[]:2000", "no IPv6"},
        {"tcp://[pi]:2000", "other than an IPv6"},
        {"tcp://[1::2]x:2000", "follows the host"},
        {"tcp://[fe80::1%]:2000", "empty zone"},
        {"tcp://[fe80::1%e/th]:2000", "zone"},
        {"tcp://256.1.1.1:2000", "IPv4"},
        {"tcp://1.2.3:2000", "IPv4"},
        {"tcp://1.2.3.4.5:2000", "IPv4"},
        {"tcp://1.2.3.4.:2000", "IPv4"},
        {"tcp://2000:2000", "IPv4"},
        {"tcp://0001.2.3.4:2000", "IPv4"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.name);
        net_address a;
        const char* why = nullptr;
        // Still an address, though malformed: the prefix decides, not whether the rest can be
        // read.
        EXPECT_TRUE(net_is_address(c.name));
        ASSERT_EQ(net_address_parse(c.name, &a, &why), -1);
        // Must stop the test here, since building a std::string from null is undefined.
        ASSERT_NE(why, nullptr);
        EXPECT_NE(std::string(why).find(c.says), std::string::npos) << why;
        EXPECT_EQ(a.kind, NET_NONE);
    }
}

TEST(NetAddress, HostNameLengthsFollowTheRules)
{
    const std::string label63(63, 'a');
    net_address a;
    const char* why;
    EXPECT_EQ(net_address_parse(("tcp://" + label63 + ":1").c_str(), &a, &why), 1);
    // 64 bytes in one label. The whole host is far below 253, so only the label limit can refuse
    // it.
    EXPECT_EQ(net_address_parse(("tcp://" + label63 + "a:1").c_str(), &a, &why), -1);
    // 253 bytes: four labels of 63 and one more byte, dots between.
    std::string host = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    ASSERT_EQ(host.size(), 253u);
    EXPECT_EQ(net_address_parse(("tcp://" + host + ":1").c_str(), &a, &why), 1);
    EXPECT_STREQ(a.host, host.c_str());
    // The last label grows from 61 to 62 bytes, still within 63, so the refusal comes from the
    // total of 254.
    EXPECT_EQ(net_address_parse(("tcp://" + host + "b:1").c_str(), &a, &why), -1);
}

TEST(NetAddress, TheInvalidDomainIsKnownWithoutALookup)
{
    // The last label decides, in either letter case and with or without a trailing dot.
    for (const char* host : {"panel.invalid", "PANEL.INVALID", "a.b.invalid.", "invalid"})
        EXPECT_TRUE(net_host_reserved_invalid(host)) << host;
    // Neither a first label of invalid nor a last label that merely contains the word counts.
    for (const char* host : {"invalid.lan", "notinvalid", "pi", "pi.invalidx", "::1"})
        EXPECT_FALSE(net_host_reserved_invalid(host)) << host;
}

TEST(NetAddress, OneServerPortUnderTwoSpellings)
{
    net_address a, b, c, d;
    const char* why;
    ASSERT_EQ(net_address_parse("rfc2217://Pi.Lan:2000", &a, &why), 1);
    ASSERT_EQ(net_address_parse("tcp://pi.lan:2000", &b, &why), 1);
    ASSERT_EQ(net_address_parse("tcp://pi.lan:2001", &c, &why), 1);
    ASSERT_EQ(net_address_parse("tcp://[::1]:2000", &d, &why), 1);
    // Kind and letter case are ignored here; host and port decide.
    EXPECT_TRUE(net_same_endpoint(a, b));
    EXPECT_FALSE(net_same_endpoint(b, c));
    EXPECT_FALSE(net_same_endpoint(a, d));
    char text[300];
    net_address_text(a, text, sizeof text);
    // The text has the host in lower case, although parsing keeps the case as written.
    EXPECT_STREQ(text, "rfc2217://pi.lan:2000");
    net_address_text(d, text, sizeof text);
    // The brackets dropped in parsing come back, otherwise the port could not be told from the
    // address.
    EXPECT_STREQ(text, "tcp://[::1]:2000");
}

}  // namespace
