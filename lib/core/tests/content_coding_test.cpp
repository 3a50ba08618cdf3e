/*
 * Tests ContentCoding's Base64, quoted-printable and percent codecs, mostly through small helpers
 * that run one encode or decode on a fresh ContentCoding and return the result as std::string for
 * comparison. Two TextSink implementations drive the streaming encoders. StringSink receives
 * output chunk by chunk through writeText, while StringTargetSink exposes its StringBuffer through
 * appendTarget so the encoder can write straight into it. Several tests run both sinks on the same
 * input and require identical text. Because each test builds its own ContentCoding, a line length
 * or entity setting never carries from one test to another.
 */
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/ContentCoding.h"
#include "lib/core/tests/TextTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace vorlane;

namespace {

using testutil::str;
using testutil::bytes;

// Collects streamed output. A failAfter of -1 accepts every write, and a positive count is
// decremented on each accepted write. Once the count reaches zero, every later write returns false
// and appends nothing, so failAfter = 2 takes two chunks and refuses the third.
struct StringSink : TextSink {
    std::string text;
    int failAfter = -1;
    bool writeText(const char *s, uint32_t n) override
    {
        if (failAfter == 0)
            return false;
        if (failAfter > 0)
            --failAfter;
        text.append(s, n);
        return true;
    }
};

// A sink that only appends to a string, and says so: encoders write into the string itself.
struct StringTargetSink : TextSink {
    StringBuffer &sb;
    explicit StringTargetSink(StringBuffer &target) : sb(target) {}
    // The write result is whatever appendGrowing returns, so a failed append shows up as a failed
    // write.
    bool writeText(const char *s, uint32_t n) override { return sb.appendGrowing(s, n); }
    StringBuffer *appendTarget() override { return &sb; }
};

// Encodes with the given line length (76 by default) into a new buffer; EXPECT_TRUE records a
// failed encode but the helper still returns whatever text was produced.
std::string b64(const std::string &in, int lineLength = 76)
{
    ContentCoding cc;
    cc.setLineLength(lineLength);
    StringBuffer sb;
    EXPECT_TRUE(cc.encodeBase64(in.data(), static_cast<uint32_t>(in.size()), sb));
    return str(sb);
}

std::string unb64(const std::string &in)
{
    DataBuffer db;
    // The buffer starts with three bytes, and no expected result contains them, which shows that
    // decodeBase64ToDb replaces earlier contents rather than appending, even for empty input.
    db.append("old", 3);
    EXPECT_TRUE(ContentCoding::decodeBase64ToDb(in.data(), static_cast<uint32_t>(in.size()), db));
    return bytes(db);
}

TEST(ContentCodingBase64, LineBreaks)
{
    std::string fiftySeven(57, 'x');
    std::string line = b64(fiftySeven);
    // 57 bytes are 19 whole three-byte groups, so they encode to exactly 76 characters: one full
    // line plus its CRLF, 78 in all.
    EXPECT_EQ(line.size(), 78u);
    EXPECT_EQ(line.substr(76), "\r\n");
    // A single padded line still ends with CRLF, while empty input produces no line and no CRLF.
    EXPECT_EQ(b64("A"), "QQ==\r\n");
    EXPECT_EQ(b64(""), "");
    EXPECT_EQ(b64("AB"), "QUI=\r\n");
    // 58 bytes fill the first line and leave one byte over, which becomes a second line "eA=="
    // with its own CRLF.
    EXPECT_EQ(b64(std::string(58, 'x')).substr(76), "\r\neA==\r\n");

    ContentCoding cc;
    StringSink sink;
    // Through a sink, the same 57 bytes end with a second CRLF after the full line: 80 characters
    // against the 78 from encodeBase64.
    EXPECT_TRUE(cc.encodeBase64ToSink(fiftySeven.data(), 57, sink));
    EXPECT_EQ(sink.text, line + "\r\n");

    // A line length of 10 gives lines of 12 characters.
    std::string ten = b64(std::string(30, 'y'), 10);
    EXPECT_EQ(ten.find("\r\n"), 12u);
    // 64 columns, as the PEM writers use.
    std::string pem = b64(std::string(100, 'z'), 64);
    // With 64 columns the first break follows exactly 64 characters, which is 48 input bytes.
    EXPECT_EQ(pem.find("\r\n"), 64u);
}

// Writing in place into a sink's string gives the text a streamed sink receives, after what
// the string held, for every length around line and group ends, at several line lengths.
TEST(ContentCodingBase64, InPlaceSinkMatchesStreamedSink)
{
    std::string input(700, '\0');
    // Byte i is (i * 131 + 7) truncated to a char; since 131 is odd, the first 256 bytes take
    // every byte value once.
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<char>(i * 131 + 7);
    for (int lineLength : {76, 64, 10, 30}) {
        ContentCoding cc;
        cc.setLineLength(lineLength);
        // Every length from 0 to 240 is tried, then n jumps by 97 to 337, 434, 531 and 628; the
        // next step, 725, passes 700 and ends the loop.
        for (uint32_t n = 0; n <= input.size(); n += (n < 240 ? 1 : 97)) {
            StringSink streamed;
            ASSERT_TRUE(cc.encodeBase64ToSink(input.data(), n, streamed));
            // Starting the target with "head:" checks that in-place writing appends after existing
            // text instead of overwriting it.
            StringBuffer target("head:");
            StringTargetSink inPlace(target);
            ASSERT_TRUE(cc.encodeBase64ToSink(input.data(), n, inPlace));
            EXPECT_EQ(str(target), "head:" + streamed.text) << lineLength << " " << n;
        }
    }
}

TEST(ContentCodingBase64, LineLengthFloor)
{
    ContentCoding cc;
    EXPECT_EQ(cc.getLineLength(), 76);
    // Any value up to 10, including zero and negatives, is raised to 10; the default is 76, and 11
    // is kept as given.
    for (int v : {0, 5, 10, -3}) {
        cc.setLineLength(v);
        EXPECT_EQ(cc.getLineLength(), 10) << v;
    }
    cc.setLineLength(11);
    EXPECT_EQ(cc.getLineLength(), 11);
}

TEST(ContentCodingBase64, CrEntityAndOneLine)
{
    ContentCoding cc;
    StringBuffer sb;
    std::string in(120, 'q');
    // 120 bytes encode to 160 characters, in lines of 76, 76 and 8.
    EXPECT_TRUE(cc.encodeBase64CrEntity(in.data(), 120, sb));
    std::string plain = b64(in);
    // In the plain text the second line starts at index 78 and the rest at 156. Each break between
    // lines gains the entity before its CRLF, while the final CRLF after the 8-character line
    // stays plain.
    std::string expected = plain.substr(0, 76) + "&#xD;\r\n" + plain.substr(78, 76) + "&#xD;\r\n" + plain.substr(156);
    EXPECT_EQ(str(sb), expected);

    StringBuffer exact;
    // 114 bytes give exactly 152 characters, two full lines, and even then the last break carries
    // no entity.
    std::string full(114, 'w');
    cc.encodeBase64CrEntity(full.data(), 114, exact);
    EXPECT_TRUE(exact.endsWith("\r\n"));
    EXPECT_FALSE(exact.endsWith("&#xD;\r\n"));

    StringBuffer one;
    // The one-line form writes all 160 characters with no breaks at all.
    ContentCoding::encodeBase64NoCrlf(in.data(), 120, one);
    EXPECT_EQ(one.getSize(), 160u);
    EXPECT_FALSE(one.containsChar('\r'));

    uint32_t n = 0;
    // Returns a heap string that is freed with std::free. n is set to the 8 encoded characters,
    // EXPECT_STREQ shows the result is NUL-terminated, and empty input returns nullptr.
    char *raw = ContentCoding::encodeBase64Raw("hello", 5, &n);
    ASSERT_NE(raw, nullptr);
    EXPECT_STREQ(raw, "aGVsbG8=");
    EXPECT_EQ(n, 8u);
    std::free(raw);
    EXPECT_EQ(ContentCoding::encodeBase64Raw("", 0, &n), nullptr);

    StringBuffer url;
    // With this alphabet, 0xFB 0xFF split into the 6-bit values 62, 63 and 60, which map to '-',
    // '_' and '8'; the '=' pad is still written.
    encodeBase64WithAlphabet("\xfb\xff", 2, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", url);
    EXPECT_EQ(str(url), "-_8=");
    // For 57 bytes and 76 columns the formula gives 78 + 2 + 3 = 83, more than the 78 characters
    // encodeBase64 actually writes.
    EXPECT_EQ(base64EncodedSize(57, 76), (57u * 4 + 8) / 3 + 2 * ((57u * 4 + 8) / 3) / 76 + 3);
}

TEST(ContentCodingBase64, DecodingIsLenient)
{
    // Decoding skips characters outside the alphabet (CR, LF, '.', spaces) but stops at '=' or a
    // NUL, so "QUJD=REVG" yields only "ABC". A trailing group of three characters gives two bytes,
    // two give one, and a lone character gives none.
    EXPECT_EQ(unb64("QUJD\r\nREVG"), "ABCDEF");
    EXPECT_EQ(unb64("QUJD=REVG"), "ABC");
    EXPECT_EQ(unb64("QU.JD"), "ABC");
    EXPECT_EQ(unb64("QUI"), "AB");
    EXPECT_EQ(unb64("QQ"), "A");
    EXPECT_EQ(unb64("Q"), "");
    EXPECT_EQ(unb64(std::string("QUJD\0REVG", 9)), "ABC");
    EXPECT_EQ(unb64(" Q U J D "), "ABC");
    EXPECT_EQ(unb64(""), "");

    uint32_t n = 0;
    // The decoded buffer has a NUL after its 3 bytes, which is not counted in n, and it is
    // released with std::free.
    unsigned char *raw = ContentCoding::decodeBase64Raw("QUJD", 4, &n);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(raw[3], 0);
    std::free(raw);

    StringBuffer sb("x");
    // Unlike decodeBase64ToDb, this appends to what the buffer already held, giving "xABC"; empty
    // input still reports success.
    EXPECT_TRUE(ContentCoding::decodeBase64ToSb(sb, "QUJD"));
    EXPECT_EQ(str(sb), "xABC");
    EXPECT_TRUE(ContentCoding::decodeBase64ToSb(sb, ""));
}

TEST(ContentCodingBase64, Detection)
{
    // isBase64 accepts the alphabet plus CR and LF, and rejects '!' or a NUL anywhere inside the
    // given length.
    EXPECT_TRUE(ContentCoding::isBase64("QUJD\r\n", 6));
    EXPECT_FALSE(ContentCoding::isBase64("QUJD!", 5));
    EXPECT_FALSE(ContentCoding::isBase64("QU\0D", 4));
    // The UTF-16 check needs the FF FE byte-order mark followed by at least one little-endian unit
    // whose high byte is zero and whose low byte is a Base64 character; a nonzero high byte or a
    // bare mark fails.
    EXPECT_TRUE(ContentCoding::isBase64Utf16("\xFF\xFEQ\0U\0=\0", 8));
    EXPECT_FALSE(ContentCoding::isBase64Utf16("\xFF\xFEQ\x01", 4));
    EXPECT_FALSE(ContentCoding::isBase64Utf16("\xFF\xFE", 2));
}

// Encodes quoted-printable with the given line length into a fresh buffer and returns the text.
std::string qp(const std::string &in, int lineLength = 76)
{
    ContentCoding cc;
    cc.setLineLength(lineLength);
    StringBuffer sb;
    EXPECT_TRUE(cc.encodeQuotedPrintable(in.data(), static_cast<uint32_t>(in.size()), sb));
    return str(sb);
}

// Declared ahead so the encoding test can round-trip through the decoder defined further down; the
// default for entities lives on this declaration.
std::string unqp(const std::string &in, bool entities = false);

TEST(ContentCodingQp, Encoding)
{
    // A space or tab before CRLF or at the end becomes =20 or =09, a '.' starting a line becomes
    // =2E, and 'F' is escaped only in "From " at a line start. Bare CR or LF, '=' and bytes from
    // 0x7F up are escaped. A line reaching 75 characters gets a soft break "=\r\n" unless a real
    // CRLF follows. An escape that would not fit moves whole to the next line, as in the 73- and
    // 72-'a' cases.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a \r\nb", "a=20\r\nb"},
        {"a b", "a b"},
        {"x ", "x=20"},
        {"x\t", "x=09"},
        {".hi", "=2Ehi"},
        {"a\r\n.b", "a\r\n=2Eb"},
        {"From me", "=46rom me"},
        {"Fro", "Fro"},
        {"From", "From"},
        {"a\nb", "a=0Ab"},
        {"a\rb", "a=0Db"},
        {"1=2", "1=3D2"},
        {"\xC3\xA9\x7F", "=C3=A9=7F"},
        {std::string(75, 'a'), std::string(75, 'a') + "=\r\n"},
        {std::string(74, 'a'), std::string(74, 'a')},
        {std::string(75, 'a') + "\r\nb", std::string(75, 'a') + "\r\nb"},
        {std::string(80, 'a'), std::string(75, 'a') + "=\r\n" + std::string(5, 'a')},
        {std::string(73, 'a') + "=", std::string(73, 'a') + "=\r\n=3D"},
        {std::string(72, 'a') + "==", std::string(72, 'a') + "=3D=\r\n=3D"},
        // An 'F' after an escaped 0xFF would read back as the sign-extended form.
        {"\xFF" "FFFFE9", "=FF=46FFFE9"},
        {"\xFF" "Fa", "=FF=46a"},
        {"\xFE" "FFFFE9", "=FEFFFFE9"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qp(c.in), c.out) << c.in;
    // With 40 columns, every line between CRLFs must be at most 40 characters long, including the
    // soft-break '='.
    std::string longLine = qp(std::string(100, 'b'), 40);
    for (size_t start = 0, end; (end = longLine.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, 40u);

    // Both strings put runs of 'F' after an escaped 0xFF, and the second also holds a 0xC6 byte;
    // each must decode back unchanged.
    for (const std::string &text : {std::string("\xFF" "FFFFE9"), std::string("x\xFF" "FFFF\xC6" "00\xFF")})
        EXPECT_EQ(unqp(qp(text)), text) << "round trip";

    ContentCoding cc;
    StringSink sink;
    // A real CRLF passes through, and the space is kept because it does not sit before the line
    // end.
    cc.encodeQpToSink("a b\r\n", 5, sink);
    EXPECT_EQ(sink.text, "a b\r\n");

    // Written in place into a sink's string: the same text, after what the string held.
    std::string mixed;
    // Every 37th position is a CRLF, every other 11th position is a space, and the rest hold byte
    // i * 7. The lengths 75 to 77 sit on the soft-break limit.
    for (int i = 0; i < 400; ++i)
        mixed += i % 37 == 0 ? std::string("\r\n") : i % 11 == 0 ? std::string(" ") : std::string(1, static_cast<char>(i * 7));
    for (uint32_t n : {1u, 75u, 76u, 77u, 200u, static_cast<uint32_t>(mixed.size())}) {
        StringSink streamed;
        ASSERT_TRUE(cc.encodeQpToSink(mixed.data(), n, streamed));
        StringBuffer target("head:");
        StringTargetSink inPlace(target);
        ASSERT_TRUE(cc.encodeQpToSink(mixed.data(), n, inPlace));
        EXPECT_EQ(str(target), "head:" + streamed.text) << n;
    }
}

std::string unqp(const std::string &in, bool entities)
{
    ContentCoding cc;
    // Entity output is switched by setting the public member directly before decoding.
    cc.m_qpNumericEntities = entities;
    DataBuffer db;
    EXPECT_TRUE(cc.decodeQuotedPrintable(in.data(), static_cast<uint32_t>(in.size()), db)) << in;
    return bytes(db);
}

TEST(ContentCodingQp, Decoding)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a=\r\nb", "ab"},
        {"a=3Db", "a=b"},
        {"a=3db", "a=b"},
        {"a=zb", "a=zb"},
        {"a=4", "a=4"},
        {"abc   \r\n", "abc\r\n"},
        {"a\nb", "a\r\nb"},
        {"=FFFFFFE9", "\xE9"},
        {"=FFFFFF", "\xFF" "FFFF"},
        {"=ff\xC6" "FFFE9", "\xE9"},
        {"=FF\xC6\xC6\xC6\xC6" "e9x", "\xE9" "x"},
        {"=FFFfFFE9", "\xFF" "FfFFE9"},
        {"0123456789=41abcdefgh\xBD" "42ijklmnop=\r\n0123456789abcdef", "0123456789Aabcdefgh" "Bijklmnop0123456789abcdef"},
        {"   \r\nx", "   \r\nx"},
        {"a=\nb=\n", "ab"},
        {"\xBD" "41", "A"},
        {"tail=", "tail"},
    };
    // Decoding removes soft breaks (also with a bare LF), accepts lower-case hex, keeps malformed
    // escapes and whitespace-only lines as written, strips spaces before a CRLF, turns a bare LF
    // into CRLF, and drops a trailing '='. "=FFFFFFE9" collapses to the single byte 0xE9, but a
    // lowercase f inside the FF run or a missing last pair decodes only the first =FF and leaves
    // the rest literal. Bytes with the high bit set are matched on their low 7 bits, so 0xBD acts
    // as '=' and 0xC6 as 'F'.
    for (const Case &c : cases)
        EXPECT_EQ(unqp(c.in), c.out) << c.in;
    // With entities on, a six-digit escape ending in ';' becomes a decimal character reference,
    // since hex E9 is 233.
    EXPECT_EQ(unqp("=0000E9;", true), "&#233;");
    EXPECT_EQ(unqp("=0000E9\xBB", true), "&#233;") << "';' compared on its low 7 bits";
    // With entities off, "=00" decodes to a NUL byte and the rest stays literal.
    EXPECT_EQ(unqp("=0000E9;", false), std::string("\0" "00E9;", 6));

    ContentCoding cc;
    DataBuffer db;
    // Empty input and input starting with NUL report failure, while a NUL later on ends decoding
    // successfully with only the bytes before it.
    EXPECT_FALSE(cc.decodeQuotedPrintable("", 0, db));
    EXPECT_FALSE(cc.decodeQuotedPrintable(std::string("\0a", 2).data(), 2, db));
    EXPECT_TRUE(cc.decodeQuotedPrintable(std::string("ab\0cd", 5).data(), 5, db));
    EXPECT_EQ(bytes(db), "ab");
}

TEST(ContentCodingPercent, SetsAndDecoding)
{
    StringBuffer a, b, c, d;
    ContentCoding::percentEncode("a b,c~", 6, a);
    percentEncodeRfc3986("a b,c~", 6, b);
    percentEncodeRfc1738("a'b!$()*+,~", 11, c);
    percentEncodeRfc2396("a'b!$()*+,~", 11, d);
    // percentEncode escapes the space but keeps ',' and '~', and the RFC 3986 set also escapes
    // ','. The RFC 1738 set keeps "'!$()*+," but escapes '~'. The RFC 2396 set keeps '~' and
    // "'!()*" but escapes '$', '+' and ','.
    EXPECT_EQ(str(a), "a%20b,c~");
    EXPECT_EQ(str(b), "a%20b%2Cc~");
    EXPECT_EQ(str(c), "a'b!$()*+,%7E");
    EXPECT_EQ(str(d), "a'b!%24()*%2B%2C~");

    StringBuffer url("a+b%41%");
    ContentCoding::urlDecodeInPlace(url);
    // '+' becomes a space, %41 decodes to 'A', and a '%' with no hex digits after it is dropped.
    EXPECT_EQ(str(url), "a bA");
    StringBuffer lower("%7e%7E%4");
    ContentCoding::urlDecodeInPlace(lower);
    // Lower- and upper-case hex both decode, and a '%' followed by only one digit is dropped
    // together with that digit.
    EXPECT_EQ(str(lower), "~~");
    DataBuffer db;
    urlDecodeToDb("x%00y+", db);
    // %00 yields a real NUL byte in the output, and '+' still becomes a space.
    EXPECT_EQ(bytes(db), std::string("x\0y ", 4));
}

} // namespace
