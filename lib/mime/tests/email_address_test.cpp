/*
 * Checks the _voEmailAddress parser and renderer. It covers parsing address lists and single
 * addresses into name and address pairs, rendering a pair back as a header value with quoting,
 * encoded words and folding, and the limit on nesting depth. The parse helper flattens a parsed
 * list into UTF-8 name and address strings, so each case compares as one vector. The third
 * argument of the parse and load calls is a starting depth: 33 makes a list parse fail and 32
 * makes a single-address load fail, while 0 and 31 succeed.
 */
#include <gtest/gtest.h>

#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/mime/EmailAddress.h"

#include <string>
#include <utility>
#include <vector>

using namespace vorlane;

namespace {

using AddressPairs = std::vector<std::pair<std::string, std::string>>;

// The list owns its parsed objects, so they are freed when it goes out of scope, after their
// strings have been copied out.
AddressPairs parse(const char *text)
{
    LogNull log;
    ExtPtrArray list;
    list.setOwnsObjects(true);
    _voEmailAddress::parseEmailAddressList(text, list, 0, log);
    AddressPairs out;
    for (int32_t i = 0; i < list.getSize(); ++i) {
        auto *a = static_cast<_voEmailAddress *>(list.elementAt(i));
        out.emplace_back(a->m_name.getUtf8(), a->m_addr.getUtf8());
    }
    return out;
}

} // namespace

TEST(EmailAddressList, ParsesTheFormsPeopleWrite)
{
    // A group name stays on its first member as "Team:". An encoded word in a display name is kept
    // undecoded, while one holding a whole name and address is decoded and split. A quoted X.400
    // local part is kept whole with its quotes, semicolons separate like commas, and quoted
    // escapes are resolved. Empty groups name no one.
    const struct {
        const char *text;
        AddressPairs expected;
    } cases[] = {
        {"a@b.com, John Smith <john@x.org>, \"Smith, Ann\" <ann@x.org>",
         {{"", "a@b.com"}, {"John Smith", "john@x.org"}, {"Smith, Ann", "ann@x.org"}}},
        {"Team: one@x.org, two@x.org;", {{"Team:", "one@x.org"}, {"", "two@x.org"}}},
        {"postmaster", {{"", "postmaster"}}},
        {"=?utf-8?Q?J=C3=BCrgen?= <j@x.de>", {{"=?utf-8?Q?J=C3=BCrgen?=", "j@x.de"}}},
        {"=?utf-8?B?SsO8cmdlbiA8akB4LmRlPg==?=", {{"Jürgen", "j@x.de"}}},
        {"\"/PN=John Smith/O=Org/\"@x400.example.com", {{"", "\"/PN=John Smith/O=Org/\"@x400.example.com"}}},
        {"<a@b.com>; c@d.com", {{"", "a@b.com"}, {"", "c@d.com"}}},
        {"\"Quote \\\"Q\\\" Name\" <q@x.org>", {{"Quote \"Q\" Name", "q@x.org"}}},
        {"", {}},
        // A group without members names no recipient.
        {"undisclosed-recipients:;", {}},
        {"\"Undisclosed recipients\": ;", {}},
        {"Empty:; c@d.com", {{"", "c@d.com"}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse(c.text), c.expected) << c.text;
    LogNull log;
    ExtPtrArray list;
    // A null list text fails, and so does a starting depth of 33.
    EXPECT_FALSE(_voEmailAddress::parseEmailAddressList(nullptr, list, 0, log));
    EXPECT_FALSE(_voEmailAddress::parseEmailAddressList("a@b.c", list, 33, log));
}

TEST(EmailAddressSingle, PreparesNamesWithSpecials)
{
    // A comma before an angle-bracketed address stays in the name. An address-shaped name stays a
    // name, a quoted name may hold angle brackets, and surrounding spaces are trimmed from a bare
    // address.
    const struct {
        const char *text;
        const char *name;
        const char *addr;
    } cases[] = {
        {"Smith, John <john@x.org>", "Smith, John", "john@x.org"},
        {"john@x.org <john@x.org>", "john@x.org", "john@x.org"},
        {"\"<boss@x.org>\" <real@x.org>", "<boss@x.org>", "real@x.org"},
        {"  plain@x.org  ", "", "plain@x.org"},
    };
    LogNull log;
    for (const auto &c : cases) {
        _voEmailAddress a;
        ASSERT_TRUE(a.loadSingleEmailAddr(c.text, 0, log)) << c.text;
        EXPECT_STREQ(a.m_name.getUtf8(), c.name) << c.text;
        EXPECT_STREQ(a.m_addr.getUtf8(), c.addr) << c.text;
    }
    // Loading an empty text fails and leaves no address behind.
    _voEmailAddress none;
    EXPECT_FALSE(none.loadSingleEmailAddr("", 0, log));
    EXPECT_TRUE(none.m_addr.isEmpty());
}

TEST(EmailAddressRender, QuotesEncodesAndFolds)
{
    LogNull log;
    // A name with a space is quoted and a single word is not; quotes and backslashes are escaped.
    // Non-ASCII names become Q or B encoded words in the code page's charset; in Q form the comma,
    // quote and dot are hex-escaped and the space becomes an underscore. A name or an address
    // alone is written by itself.
    const struct {
        const char *name;
        const char *addr;
        int32_t codePage;
        bool useQ;
        const char *expected;
    } cases[] = {
        {"John Smith", "j@x.org", 65001, true, "\"John Smith\" <j@x.org>"},
        {"Plain", "p@x.org", 65001, true, "Plain <p@x.org>"},
        {"Say \"Hi\" \\o/", "h@x.org", 65001, true, "\"Say \\\"Hi\\\" \\\\o/\" <h@x.org>"},
        {"Jörg", "j@x.de", 65001, true, "=?utf-8?Q?J=C3=B6rg?= <j@x.de>"},
        {"Jörg, \"Dr.\"", "j@x.de", 28591, true, "=?iso-8859-1?Q?J=F6rg=2C_=22Dr=2E=22?= <j@x.de>"},
        {"Jörg", "j@x.de", 65001, false, "=?utf-8?B?SsO2cmc=?= <j@x.de>"},
        {"Only Name", "", 65001, true, "Only Name"},
        {"", "bare@x.org", 65001, true, "bare@x.org"},
    };
    for (const auto &c : cases) {
        _voEmailAddress a;
        a.m_name.setFromUtf8(c.name);
        a.m_addr.setFromUtf8(c.addr);
        StringBuffer out;
        a.emitSelf(c.codePage, true, true, c.useQ, out, log);
        EXPECT_STREQ(out.getString(), c.expected) << c.name;
    }

    ExtPtrArray empty;
    StringBuffer nothing;
    // An empty list renders nothing.
    _voEmailAddress::emitAsMimeField(empty, 0, true, true, true, nothing, log);
    EXPECT_TRUE(nothing.isEmpty());

    ExtPtrArray many;
    many.setOwnsObjects(true);
    // Twelve addresses make the field long enough to fold across several lines.
    for (int i = 0; i < 12; ++i) {
        _voEmailAddress *a = _voEmailAddress::create();
        a->m_addr.setFromUtf8(("user" + std::to_string(i) + "@example.com").c_str());
        many.appendObject(a);
    }
    StringBuffer folded;
    _voEmailAddress::emitAsMimeField(many, 0, true, true, true, folded, log);
    std::string text = folded.getString();
    size_t start = 0, lines = 0;
    // Walks the folded text line by line on CRLF. Every line is at most 70 characters, each
    // continuation line starts with a space, and each line but the last ends with a comma, while
    // the last does not.
    while (true) {
        const size_t end = text.find("\r\n", start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        EXPECT_LE(line.size(), 70u) << line;
        if (start != 0) {
            EXPECT_EQ(line[0], ' ');
        }
        ++lines;
        if (end == std::string::npos) {
            EXPECT_NE(line.back(), ',');
            break;
        }
        EXPECT_EQ(line.back(), ',') << line;
        start = end + 2;
    }
    EXPECT_GT(lines, 2u);
    // The folded field parses back into all twelve addresses.
    EXPECT_EQ(parse(folded.getString()).size(), 12u);
}

TEST(EmailAddressNesting, DeepRecursionYieldsNothing)
{
    LogNull log;
    _voEmailAddress a;
    // Single-address loads fail from a starting depth of 32 and succeed at 31.
    EXPECT_FALSE(a.loadSingleEmailAddr("x@y.z", 32, log));
    EXPECT_TRUE(a.loadSingleEmailAddr("x@y.z", 31, log));
}
