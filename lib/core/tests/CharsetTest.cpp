/*
 * Tests how charset names become code page numbers and back, how `_voCharset` keeps a code page, a
 * name and a byte-order-mark choice across calls, and how encoding names map to encoding numbers
 * with their suffix options. A name is normalised before lookup, so quoting, outer whitespace,
 * case, underscores and BOM prefixes do not change the result. An unknown charset name gives 0.
 */
#include <gtest/gtest.h>

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/core/Charset.h"
#include "lib/core/EncodingNames.h"
#include "lib/core/tests/TextTestUtil.h"
#include "platform/posix/CodePage.h"

using namespace vorlane;

namespace {

// Copies the name into a `StringBuffer` because `charsetNameToCodePage` takes one and, as the
// `Normalisation` test shows, rewrites it in place; the copy leaves the literal untouched.
int32_t cp(const char *name)
{
    StringBuffer sb(name);
    return charsetNameToCodePage(sb);
}

TEST(CharsetNames, Normalisation)
{
    // The cases that expect 1252, such as "ansi", "us" and the empty name, are checked while the
    // ANSI code page is pinned to 1252 here.
    platform::ScopedAnsiCodePage ansi(1252);
    struct Case {
        const char *name;
        int32_t codePage;
    } cases[] = {
        {"UTF-8", 65001},        {"utf_8", 65001},        {" utf8 ", 65001},      {"\"utf-8\"", 65001},
        {"'utf-8'", 65001},      {"Utf8", 65001},         {"no-bom-utf-8", 65001}, {"bom-utf-8", 65001},
        {"l1", 1252},            {"us", 1252},            {"qp", 1252},           {"", 1252},
        {"ansi", 1252},          {"oem", 0},              {"default", 0},         {"hexadecimal", 3},
        {"hex-lower-case", 25},  {"quoted-printable", 2}, {"url_oauth", 14},      {"base64_mime", 24},
        {"Shift_JIS", 932},      {"gb18030", 936},        {"tis-620", 874},       {"euc-jp", 51932},
        {"ISO-8859-1", 28591},   {"iso-8859-8 visual", 28598}, {"x-user-defined", 50000}, {"nonsense", 0},
        {"ebcdic-latin9--euro", 20924}, {"\tkoi8-r\r\n", 20866}, {"CP037", 37},   {"windows-1252", 1252},
    };
    // Names that are encodings rather than charsets give small numbers, for example
    // "quoted-printable" gives 2 and "hexadecimal" gives 3.
    for (const Case &c : cases)
        EXPECT_EQ(cp(c.name), c.codePage) << c.name;
    StringBuffer sb(" No_Bom_UTF_8 ");
    charsetNameToCodePage(sb);
    // Outer spaces, case, underscores and the no-bom prefix are all stripped from the caller's
    // buffer, leaving "utf-8".
    EXPECT_STREQ(sb.getString(), "utf-8"); // normalised in place
    StringBuffer unknown("Nonsense");
    EXPECT_FALSE(isKnownCharsetName(unknown));
}

TEST(CharsetNames, CanonicalNames)
{
    struct Case {
        int32_t codePage;
        const char *name;
    } cases[] = {
        {37, "ibm037"},   {38, "base64"},   {2, "qp"},          {932, "shift_jis"}, {949, "ks_c_5601-1987"},
        {1200, "unicode"}, {65005, "utf-32"}, {20932, "euc-jp"}, {50221, "csiso2022jp"}, {54936, "gb18030"},
        {28605, "iso-8859-15"}, {1258, "windows-1258"}, {28599, "iso-8859-9"}, {57011, "x-iscii-pa"},
    };
    // One buffer is reused for every case, so each successful call must leave only the canonical
    // name in it, with nothing appended after earlier text.
    StringBuffer out;
    for (const Case &c : cases) {
        EXPECT_TRUE(codePageToCharsetName(c.codePage, out)) << c.codePage;
        EXPECT_STREQ(out.getString(), c.name);
    }
    // A failed lookup empties the buffer, so the leftover text is gone after asking for code page
    // 0.
    out.append("left over");
    EXPECT_FALSE(codePageToCharsetName(0, out));
    EXPECT_STREQ(out.getString(), "");
    // Code page 50000 comes from the name "x-user-defined", yet it has no canonical name.
    EXPECT_FALSE(codePageToCharsetName(50000, out));
    EXPECT_FALSE(codePageToCharsetName(12345, out));
}

TEST(CharsetNames, EveryCanonicalNameResolves)
{
    // Every code page with a canonical name (outside the encoding numbers) is found again by that
    // name, or by a name that leads to a code page sharing it.
    for (int32_t page = 100; page < 70000; ++page) {
        const char *name = codePageCanonicalName(page);
        if (name == nullptr)
            continue;
        int32_t back = cp(name);
        EXPECT_NE(back, 0) << page << " " << name;
        if (page == 50221 || page == 54936)
            continue; // their canonical names are aliases of iso-2022-jp (50220) and gb2312 (936)
        EXPECT_STREQ(codePageCanonicalName(back), name) << page;
    }
}

TEST(VoCharset, SetByName)
{
    platform::ScopedAnsiCodePage ansi(1252);
    // The stored name is the lower-case canonical one, and `nameEquals` compares it
    // case-sensitively.
    _voCharset c;
    EXPECT_TRUE(c.setByName("Shift_JIS"));
    EXPECT_EQ(c.getCodePage(), 932);
    EXPECT_STREQ(c.getName(), "shift_jis");
    EXPECT_TRUE(c.nameEquals("shift_jis"));
    EXPECT_FALSE(c.nameEquals("Shift_JIS"));
    EXPECT_TRUE(c.setByName("latin1"));
    EXPECT_STREQ(c.getName(), "iso-8859-1");
    EXPECT_TRUE(c.setByName("X-User-Defined"));
    EXPECT_EQ(c.getCodePage(), 50000);
    // x-user-defined gets a code page but an empty name, matching the failed
    // `codePageToCharsetName(50000)` above.
    EXPECT_STREQ(c.getName(), "");
    EXPECT_TRUE(c.setByName("default"));
    EXPECT_EQ(c.getCodePage(), 0);
    // An unknown name fails and leaves code page 0 with an empty name.
    EXPECT_FALSE(c.setByName("nonsense"));
    EXPECT_EQ(c.getCodePage(), 0);
    EXPECT_STREQ(c.getName(), "");
    EXPECT_TRUE(c.setByName("OEM"));
    EXPECT_EQ(c.getCodePage(), 437);
    // A null name falls back to the pinned ANSI page, 1252.
    EXPECT_TRUE(c.setByName(nullptr));
    EXPECT_EQ(c.getCodePage(), 1252);
    // The BOM choice starts unset. A "bom-" prefix wants a BOM and "no-bom:" (colon form) does
    // not; a later name without a prefix keeps the earlier choice.
    EXPECT_EQ(c.getBomChoice(), _voCharset::kBomUnset);
    EXPECT_TRUE(c.setByName("bom-utf-8"));
    EXPECT_EQ(c.getBomChoice(), _voCharset::kBomWanted);
    EXPECT_EQ(c.getCodePage(), 65001);
    EXPECT_TRUE(c.setByName("no-bom:utf-8"));
    EXPECT_EQ(c.getBomChoice(), _voCharset::kBomUnwanted);
    EXPECT_TRUE(c.setByName("windows-1252"));
    EXPECT_EQ(c.getBomChoice(), _voCharset::kBomUnwanted); // kept without a prefix

    _voCharset d;
    // `copyFrom` carries both the code page and the BOM choice. `clear` resets the code page to 0
    // but keeps the BOM choice.
    d.copyFrom(c);
    EXPECT_EQ(d.getCodePage(), 1252);
    EXPECT_EQ(d.getBomChoice(), _voCharset::kBomUnwanted);
    d.clear();
    EXPECT_EQ(d.getCodePage(), 0);
    EXPECT_EQ(d.getBomChoice(), _voCharset::kBomUnwanted);
    // An unknown number leaves code page 0 and an empty name.
    d.setByCodePage(12345);
    EXPECT_EQ(d.getCodePage(), 0);
    EXPECT_STREQ(d.getName(), "");
}

TEST(VoCharset, ConvertXsToBytes)
{
    XString text;
    text.appendUtf8("\xE2\x82\xAC\xC3\xA9");
    _voCharset latin1;
    latin1.setByName("iso-8859-1");
    DataBuffer out;
    LogNull log;
    // The text is a euro sign and é; here the euro comes out as 0x80.
    EXPECT_TRUE(latin1.convertXsToBytes(text, out, false, false, false, log));
    EXPECT_EQ(testutil::hex(out), "80 E9");
    EXPECT_TRUE(out.isSecure());

    _voCharset utf8;
    utf8.setByName("bom-utf-8");
    DataBuffer withBom;
    EXPECT_TRUE(utf8.convertXsToBytes(text, withBom, false, false, false, log));
    EXPECT_EQ(testutil::hex(withBom), "EF BB BF E2 82 AC C3 A9");

    _voCharset ascii;
    ascii.setByName("us-ascii");
    DataBuffer lossy;
    // With the fourth flag set, the euro, which us-ascii cannot hold, makes the conversion fail.
    EXPECT_FALSE(ascii.convertXsToBytes(text, lossy, false, true, false, log));
}

TEST(EncodingNames, NameToId)
{
    struct Case {
        const char *name;
        uint32_t id;
    } cases[] = {
        {"Base64", 1},       {" base 64 ", 1},    {"BASE-64", 1},        {"base64_mime", 24}, {"Base32", 7},
        {"base58check", 17}, {"B", 16},           {"QP", 2},             {"Quoted-Printable", 2},
        {"HEX_LOWER", 25},   {"url_OAuth", 14},   {"url-rfc3986", 4},    {"US-ASCII", 6},     {"ascii85", 26},
        {"SHA1 thumbprint", 0}, {"thumbprint", 18}, {"utf-8", 0},        {"itida", 29},       {"base16", 1},
        {"base64-url", 20},  {"hex-lower", 25},   {"json", 22},          {"uu", 8},           {"decimal", 19},
        {"eda", 21},         {"modBase64", 10},   {"q", 15},             {"unicodeescapeall", 27},
    };
    // Lookup ignores case, spaces, hyphens and underscores ("base 64", "BASE-64"). Charset names
    // and unknown names give 0.
    for (const Case &c : cases)
        EXPECT_EQ(encodingNameToId(c.name), c.id) << c.name;
    // A null name gives 1, the number that "Base64" maps to.
    EXPECT_EQ(encodingNameToId(nullptr), 1u);
}

TEST(EncodingNames, IdToNameAndOptions)
{
    // Ids 5 and 27 both name themselves "base64", so id to name to id does not round-trip for
    // them.
    EXPECT_STREQ(encodingIdToName(24), "base64_mime");
    EXPECT_STREQ(encodingIdToName(5), "base64");
    EXPECT_STREQ(encodingIdToName(27), "base64");
    EXPECT_STREQ(encodingIdToName(10), "modBase64");
    int32_t style = -1;
    bool upper = false;
    // Suffixes are split off the name. "-upper" sets the upper flag, "-curly" gives style 1 and
    // "-angle" gives style 5; a plain name sets style 0.
    EXPECT_EQ(parseEncodingName("unicodeescape-upper-curly", &style, &upper), 28u);
    EXPECT_EQ(style, 1);
    EXPECT_TRUE(upper);
    EXPECT_EQ(parseEncodingName("UnicodeEscapeAll-angle", &style, &upper), 27u);
    EXPECT_EQ(style, 5);
    EXPECT_FALSE(upper);
    EXPECT_EQ(parseEncodingName("base64", &style, &upper), 1u);
    EXPECT_EQ(style, 0);
}

} // namespace
