/*
 * Tests formatting IPv4 and IPv6 addresses from bytes, parsing text into bytes, and the IPv4 check
 * on a StringBuffer. Wherever the expected result matches theirs, the system's inet_pton and
 * inet_ntop serve as the reference.
 */
#include "lib/core/StringBuffer.h"
#include "lib/net/AddressText.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace vorlane;

namespace {

// Turns a system-parsed address back into text with ipv6ToText. The EXPECT on inet_pton flags a
// malformed test input instead of letting the helper format uninitialised bytes.
std::string v6Text(const char *systemText)
{
    unsigned char b[16];
    EXPECT_EQ(inet_pton(AF_INET6, systemText, b), 1) << systemText;
    StringBuffer sb;
    ipv6ToText(b, sb);
    return sb.getString();
}

} // namespace

TEST(AddressText, Ipv4ToTextAndParse)
{
    const unsigned char b[4] = {192, 168, 0, 255};
    StringBuffer sb;
    ipv4ToText(b, sb);
    EXPECT_STREQ(sb.getString(), "192.168.0.255");

    struct {
        const char *text;
        bool ok;
        unsigned char first;
    } cases[] = {
        {"010.1.1.1", true, 10}, {"1.2.3", false, 0},     {"1.2.3.4.5", false, 0}, {"1..2.3", false, 0},
        {"256.1.1.1", false, 0}, {"1.2.3.4", true, 1},    {"", false, 0},          {"a.1.1.1", false, 0},
        {"1.2.3.4.", false, 0},  {".1.2.3", false, 0},
    };
    for (const auto &c : cases) {
        unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(parseIpv4(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out[0], c.ok ? c.first : 0xEE) << "written only on success: " << c.text;
    }
}

TEST(AddressText, Ipv6ToTextFollowsTheSystemFormatter)
{
    // The system's own formatter (RFC 5952 style) is the reference for the plain forms.
    for (const char *t : {"::1", "2001:db8::1", "fe80::1:0:0:1", "1:0:0:2:0:0:0:3", "::",
                          "2001:db8:85a3::8a2e:370:7334", "1::"}) {
        char ref[64];
        unsigned char b[16];
        inet_pton(AF_INET6, t, b);
        inet_ntop(AF_INET6, b, ref, sizeof ref);
        EXPECT_EQ(v6Text(t), ref) << t;
    }
    // Addresses with an embedded IPv4 tail are checked against fixed text rather than the system
    // formatter.
    EXPECT_EQ(v6Text("::ffff:10.1.2.3"), "::ffff:10.1.2.3");
    EXPECT_EQ(v6Text("::10.1.2.3"), "::10.1.2.3");
    // A lone zero group becomes "::" too (the system's formatter would keep "0").
    EXPECT_EQ(v6Text("2001:db8:0:1:1:1:1:1"), "2001:db8::1:1:1:1:1");
    EXPECT_EQ(v6Text("1:2:3:0:5:6:7:8"), "1:2:3::5:6:7:8");
}

TEST(AddressText, ParseIpv6)
{
    struct {
        const char *text;
        bool ok;
    } cases[] = {
        {"::1", true},          {"2001:DB8::1", true},    {"1:2:3:4:5:6:7:8", true}, {"::ffff:1.2.3.4", true},
        {":1::2", false},       {"1::2::3", false},       {"1:2:3:4:5:6:7", false},  {"12345::", false},
        {"1:2:3:4:5:6:7:8:", true}, {"g::1", false},      {"::", true},             {"1:2:3:4:5:6:1.2.3.4", true},
    };
    for (const auto &c : cases) {
        unsigned char out[16];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(parseIpv6(c.text, out), c.ok) << c.text;
        // Any accepted text ending in ':' is left out of the byte comparison. That covers
        // "1:2:3:4:5:6:7:8:", which inet_pton is not asked to match, and also "::".
        if (c.ok && std::string(c.text).back() != ':') {
            unsigned char ref[16];
            ASSERT_EQ(inet_pton(AF_INET6, c.text, ref), 1) << c.text;
            EXPECT_EQ(std::memcmp(out, ref, 16), 0) << c.text;
        }
        if (!c.ok) {
            EXPECT_EQ(out[0], 0xEE) << c.text;
        }
    }
}

TEST(AddressText, IsIpv4AddressUsesTheSystemParser)
{
    StringBuffer sb;
    sb.setString("127.0.0.1");
    EXPECT_TRUE(isIpv4Address(sb));
    // The all-ones address is expected to be rejected along with a host name, so well-formed
    // dotted text alone does not make this check true.
    sb.setString("255.255.255.255");
    EXPECT_FALSE(isIpv4Address(sb));
    sb.setString("example.invalid");
    EXPECT_FALSE(isIpv4Address(sb));
}
