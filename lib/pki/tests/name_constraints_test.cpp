// The matching rules of name constraints (RFC 5280 section 4.2.1.10) on their own: DNS names by
// whole labels, e-mail constraints as mailbox, host or domain, IP addresses under a mask.
#include "lib/pki/X509NameConstraints.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;

namespace {

// Builds a byte string from a list of values, each cut to one byte, so address and mask octets
// above 127 can be written as plain numbers.
std::string bytes(std::initializer_list<unsigned> values)
{
    std::string s;
    for (unsigned v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

} // namespace

TEST(NameConstraints, DnsNamesMatchWholeLabels)
{
    struct Case {
        const char *name;
        const char *base;
        bool within;
    } cases[] = {
        {"example.com", "example.com", true},
        {"www.example.com", "example.com", true},
        {"a.b.EXAMPLE.com", "Example.COM", true},
        {"www.example.com.", "example.com", true},
        {"badexample.com", "example.com", false},
        {"example.com.evil", "example.com", false},
        // A leading period is no DNS base: nothing lies within it.
        {"example.com", ".example.com", false},
        {"www.example.com", ".example.com", false},
        {"anything.org", "", true},
        {"com", "example.com", false},
    };
    // The cases show that comparison ignores case and a trailing root dot in the name, and matches
    // only at a label boundary, so badexample.com fails. An empty base matches everything, and a
    // shorter name never falls under a longer base.
    for (const Case &c : cases)
        EXPECT_EQ(X509NameConstraints::dnsWithin(c.name, c.base), c.within) << c.name << " under " << c.base;
}

TEST(NameConstraints, EmailConstraintsAsMailboxHostOrDomain)
{
    struct Case {
        const char *address;
        const char *base;
        bool within;
    } cases[] = {
        {"a@example.com", "a@example.com", true},
        {"b@example.com", "a@example.com", false},
        {"A@example.com", "a@example.com", false},
        {"a@EXAMPLE.com", "a@example.com", true},
        {"a@example.com", "example.com", true},
        {"a@mail.example.com", "example.com", false},
        {"a@mail.example.com", ".example.com", true},
        {"a@example.com", ".example.com", false},
        {"not-an-address", "example.com", false},
        {"a@b@example.com", "example.com", false},
        {"*@example.com", "*@example.com", true},
        {"user@example.com", "*@example.com", false},
    };
    // The local part compares case-sensitively while the host does not. A base without @ matches
    // that exact host, and a base with a leading period matches only hosts below it. An address
    // with no @ or with two @ signs never matches.
    for (const Case &c : cases)
        EXPECT_EQ(X509NameConstraints::emailWithin(c.address, c.base), c.within) << c.address << " under " << c.base;
}

TEST(NameConstraints, IpAddressesUnderAMask)
{
    const std::string net192 = bytes({192, 168, 0, 0, 255, 255, 0, 0});
    EXPECT_TRUE(X509NameConstraints::ipWithin(bytes({192, 168, 7, 1}), net192));
    EXPECT_FALSE(X509NameConstraints::ipWithin(bytes({192, 169, 7, 1}), net192));
    EXPECT_FALSE(X509NameConstraints::ipWithin(bytes({10, 0, 0, 1}), net192));
    // Another family never matches.
    std::string v6(16, '\0');
    EXPECT_FALSE(X509NameConstraints::ipWithin(v6, net192));
    // A 32-byte IPv6 constraint: the address 2001:: followed by a mask whose first two bytes are
    // FF and the rest zero. An address therefore matches when its first two bytes are 20 01.
    std::string v6net(32, '\0');
    v6net[0] = static_cast<char>(0x20);
    v6net[1] = 0x01;
    v6net[16] = v6net[17] = static_cast<char>(0xFF);
    std::string v6addr(16, '\0');
    v6addr[0] = static_cast<char>(0x20);
    v6addr[1] = 0x01;
    v6addr[15] = 1;
    EXPECT_TRUE(X509NameConstraints::ipWithin(v6addr, v6net));
    // Changing the second byte to 0x02 puts the address outside the 16 masked bits.
    v6addr[1] = 0x02;
    EXPECT_FALSE(X509NameConstraints::ipWithin(v6addr, v6net));
}
