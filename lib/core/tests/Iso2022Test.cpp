/*
 * Tests the escape-based and transfer codecs on their own: Japanese converts between ISO-2022-JP
 * and Shift_JIS, Korean between ISO-2022-KR and EUC-KR, HzGb between HZ and GBK, and utf16ToUtf7
 * and utf7ToUtf16 between UTF-16LE and UTF-7. Small helpers turn std::string inputs into the
 * pointer-and-length form and return hex dumps, so every expectation is byte-exact. Decoders are
 * fed escapes, shift bytes and truncated input; encoders are checked for the escapes they open and
 * close. The HZ codec is also reached through EncodingConvert with code page 52936.
 */
#include <gtest/gtest.h>

#include "lib/core/DataBuffer.h"
#include "lib/core/Iso2022.h"
#include "lib/core/tests/TextTestUtil.h"

using namespace vorlane;
using vorlane::testutil::bytes;
using vorlane::testutil::hex;

namespace {

// u and n give the pointer and 32-bit length that the codec calls take.
const unsigned char *u(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }
uint32_t n(const std::string &s) { return static_cast<uint32_t>(s.size()); }

// Each call builds a fresh Japanese object and output buffer, so earlier calls cannot affect the
// result.
std::string jisToSjis(const std::string &in)
{
    DataBuffer out;
    Japanese().iso2022ToShiftJis(u(in), n(in), out);
    return hex(out);
}

std::string sjisToJis(const std::string &in)
{
    DataBuffer out;
    Japanese().shiftJisToIso2022(u(in), n(in), out);
    return hex(out);
}

TEST(Iso2022Jp, Decode)
{
    EXPECT_EQ(jisToSjis("\x1B$B0!\x1B(BA"), "88 9F 41");
    EXPECT_EQ(jisToSjis("\x1B$By!"), "FA 5C");
    EXPECT_EQ(jisToSjis("\x1B(I1"), "B1");
    EXPECT_EQ(jisToSjis("\x0E" "1\x0F" "A"), "B1 41");
    EXPECT_EQ(jisToSjis("\x1B\x1B$B0!"), "88 9F");            // a run of ESC counts as one
    EXPECT_EQ(jisToSjis("\x1B$B0!\r\n0!"), "88 9F 0D 0A 30 21"); // a line end leaves two-byte mode
    EXPECT_EQ(jisToSjis("A\x1B$"), "41");                    // a cut-short escape ends the text
    EXPECT_EQ(jisToSjis("\x1B$B0"), "");                      // an unpaired byte is dropped
    EXPECT_EQ(jisToSjis("\x1B$B|{"), "81 CA");                // the not sign keeps its standard code
    EXPECT_EQ(jisToSjis("\x1B$B|o"), "81 45");                // unassigned cell
}

// Each two-byte run is opened with ESC $ B and closed with ESC ( B, even at the end of the text.
// Half-width katakana become two-byte JIS cells: B6 followed by the voicing mark DE merges into
// the single cell 25 2C, while a lone DE becomes 21 2B.
TEST(Iso2022Jp, Encode)
{
    EXPECT_EQ(sjisToJis("\xFA\x5C"), "1B 24 42 79 21 1B 28 42");
    EXPECT_EQ(sjisToJis("\xFA\x80"), "1B 24 42 79 44 1B 28 42");
    EXPECT_EQ(sjisToJis("\xFC\x40"), "1B 24 42 7C 63 1B 28 42");
    EXPECT_EQ(sjisToJis("\xB6\xDE"), "1B 24 42 25 2C 1B 28 42");
    EXPECT_EQ(sjisToJis("\xCA\xDF"), "1B 24 42 25 51 1B 28 42");
    EXPECT_EQ(sjisToJis("\xDE"), "1B 24 42 21 2B 1B 28 42");
    EXPECT_EQ(sjisToJis("\xB3\xDE"), "1B 24 42 25 74 1B 28 42");
    // The run is closed before the line end, so CR LF are written in single-byte mode.
    EXPECT_EQ(sjisToJis("\x88\x9F\r\n"), "1B 24 42 30 21 1B 28 42 0D 0A");
    // A lead byte with nothing after it is dropped.
    EXPECT_EQ(sjisToJis("A\x88"), "41");
    EXPECT_EQ(sjisToJis("\x88\x9F" "A"), "1B 24 42 30 21 1B 28 42 41");
}

// The input mixes kana, kanji, an ASCII run and FA-range codes, and the trip through ISO-2022-JP
// must return it byte for byte.
TEST(Iso2022Jp, RoundTripThroughShiftJis)
{
    std::string sjis = "\x82\xA0\x82\xA2\x88\x9F\x8A\xBF A \xFA\x5C\xFA\x40\x81\x40";
    DataBuffer jis, back;
    Japanese().shiftJisToIso2022(u(sjis), n(sjis), jis);
    Japanese().iso2022ToShiftJis(jis.getData(), jis.getSize(), back);
    EXPECT_EQ(hex(back), hex(sjis));
}

// Either character counts, whichever comes first: in a the hit is the '=' at offset 4. In b, the
// ';' inside quotes and the ';' and '=' inside the run opened by ESC $ B are skipped, leaving the
// final ';'. c has no candidate outside those, so the result is null.
TEST(Iso2022Jp, FindDelimiter)
{
    Japanese j;
    std::string a = "name=\"x;y\"; a=b";
    const unsigned char *p = j.findDelimiter(';', '=', u(a), n(a));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p - u(a), 4);
    std::string b = "\"x;y\"\x1B$B;=\x1B(B;";
    p = j.findDelimiter(';', '=', u(b), n(b));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p - u(b), n(b) - 1);
    std::string c = "\"a;b\"\x1B$B;=";
    EXPECT_EQ(j.findDelimiter(';', '=', u(c), n(c)), nullptr);
}

// EUC-KR B0 A1 is the pair 30 21 (each byte minus 0x80). The encoder writes the ESC $ ) C header
// once, SO before two-byte text and SI before ASCII; with nothing after the last pair no SI is
// written, a trailing lone B0 is dropped, and empty input writes no header at all.
TEST(Iso2022Kr, BothDirections)
{
    std::string in = "\x1B$)C\x0E\x30\x21\x0F" "A";
    DataBuffer euc;
    Korean().iso2022ToEucKr(u(in), n(in), euc);
    EXPECT_EQ(hex(euc), "B0 A1 41");
    DataBuffer iso;
    std::string e = "\xB0\xA1";
    Korean().eucKrToIso2022(u(e), n(e), iso);
    EXPECT_EQ(hex(iso), "1B 24 29 43 0E 30 21");
    DataBuffer iso2;
    std::string e2 = "\xB0\xA1" "A\xB0";
    Korean().eucKrToIso2022(u(e2), n(e2), iso2);
    EXPECT_EQ(hex(iso2), "1B 24 29 43 0E 30 21 0F 41");
    DataBuffer empty;
    Korean().eucKrToIso2022(u(e), 0, empty);
    EXPECT_EQ(empty.getSize(), 0u);
}

// Builds a UTF-16LE buffer with utf16le and turns a false return from utf16ToUtf7 into a test
// failure.
std::string toUtf7(const std::u16string &s)
{
    DataBuffer in, out;
    std::string le = testutil::utf16le(s);
    in.append(le.data(), n(le));
    EXPECT_TRUE(utf16ToUtf7(in, out));
    return bytes(out);
}

TEST(Utf7, Encode)
{
    // '+' is written as "+-", and the mark U+FEFF is dropped rather than encoded, so alone it
    // gives empty output. The euro sign 0x20AC splits into the 6-bit groups 8, 10 and 48
    // (zero-padded), the letters I, K, w.
    EXPECT_EQ(toUtf7(u"Hi!"), "Hi+ACE-");
    EXPECT_EQ(toUtf7(u"A+B"), "A+-B");
    EXPECT_EQ(toUtf7(u"\u20AC"), "+IKw-");
    EXPECT_EQ(toUtf7(u"\uFEFF"), "");
    EXPECT_EQ(toUtf7(u"\uFEFFA"), "A");
    EXPECT_EQ(toUtf7(u"\u65E5\u672C\u8A9E"), "+ZeVnLIqe-");
}

// The closing '-' is optional at the end, as "Hi+ACE" shows. Failure still returns the decoded
// part: "+!" yields "!", a raw E9 passes through as U+00E9, and "+ZeV-" holds 18 bits, enough for
// one unit with two bits left over.
TEST(Utf7, Decode)
{
    struct Case {
        std::string in;
        bool ok;
        std::u16string out;
    } cases[] = {
        {"+ZeVnLIqe-", true, u"\u65E5\u672C\u8A9E"},
        {"+-", true, u"+"},
        {"+!", false, u"!"},
        {"Hi+ACE-", true, u"Hi!"},
        {"Hi+ACE", true, u"Hi!"},
        {"+", false, u""},
        {"+AC-", false, u""},     // leftover bits that are not zero
        {"A\xE9", false, u"A\u00E9"},
        {"+ZeV-", false, u"\u65E5"},
    };
    for (const Case &c : cases) {
        DataBuffer in, out;
        in.append(c.in.data(), n(c.in));
        EXPECT_EQ(utf7ToUtf16(in, out), c.ok) << c.in;
        EXPECT_EQ(hex(out), hex(testutil::utf16le(c.out))) << c.in;
    }
}

} // namespace

namespace {

TEST(Hz, DecodeAndEncode)
{
    struct Case {
        std::string hz;
        std::string gbk;
    } decode[] = {
        {"A~{<:Ky~}B", "A\xBC\xBA\xCB\xF9" "B"},
        {"~~x", "~x"},
        {"ab~\ncd", "abcd"},
        {"~{<:\nA", "\xBC\xBA\nA"}, // a GB run ends at the line end
        {"~x", "x"},
        {"~{<", ""},
    };
    // ~{ opens a GB run and ~} closes it; inside, each pair of printable bytes is a GBK code with
    // 0x80 added to each byte, so <: gives BC BA. ~~ is a literal tilde, a tilde before a newline
    // vanishes with it, and an unknown ~x keeps x.
    for (const Case &c : decode) {
        DataBuffer out;
        HzGb().hzToGbk(u(c.hz), n(c.hz), out);
        EXPECT_EQ(hex(out), hex(c.gbk)) << c.hz;
    }
    DataBuffer hz;
    std::string gbk = "A\xBC\xBA\xCB\xF9~\r\n\xBC\xBA";
    // gbkToHz opens and closes runs, doubles '~' and closes a run before CR LF. A GBK code HZ
    // cannot carry (81 40) is dropped and makes the call return false, with 'A' still written.
    EXPECT_TRUE(HzGb().gbkToHz(u(gbk), n(gbk), hz));
    EXPECT_EQ(bytes(hz), "A~{<:Ky~}~~\r\n~{<:~}");
    DataBuffer gbkOnly;
    std::string outside = "\x81\x40" "A";
    EXPECT_FALSE(HzGb().gbkToHz(u(outside), n(outside), gbkOnly));
    EXPECT_EQ(bytes(gbkOnly), "A");
}

TEST(Hz, ThroughTheConverter)
{
    // Code page 52936 goes through the HZ codec inside EncodingConvert: the run decodes to UTF-8,
    // and the reverse rebuilds the same HZ text.
    auto r = testutil::convert(52936, 65001, "~{<:Ky~} ok");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out, "\xE5\xB7\xB1\xE6\x89\x80 ok");
    auto back = testutil::convert(65001, 52936, "\xE5\xB7\xB1\xE6\x89\x80 ok");
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(back.out, "~{<:Ky~} ok");
}

} // namespace
