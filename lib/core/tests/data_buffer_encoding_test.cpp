/*
 * Checks the codecs that DataBuffer selects by name. appendEncoded decodes text and appends the
 * bytes, and the static encodeData writes bytes as text into a StringBuffer. Further tests cover
 * converting XML to UTF-8, the UTF-8 guess for a code page, Punycode from UTF-32, and UTF-16 to
 * UTF-8. The decoded and encoded helpers each wrap one call, check its success flag against the
 * expected one and return the output as a std::string, so each case fits on one line. Every helper
 * builds a fresh buffer, so no case sees another's output.
 */
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/core/DataBufferEncoding.h"
#include "lib/core/tests/TextTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorlane;

namespace {

using testutil::str;
using testutil::bytes;

// Decodes into an empty DataBuffer and checks the success flag inside. A case that expects failure
// still returns whatever was appended, and the callers compare that too, expecting nothing for
// rejected input.
std::string decoded(const char *text, const char *name, bool expectOk = true)
{
    DataBuffer db;
    EXPECT_EQ(db.appendEncoded(text, name), expectOk) << name << ": " << text;
    return bytes(db);
}

TEST(DataBufferEncoding, DecodeByName)
{
    // Name matching ignores letter case and treats hyphen, space and underscore spellings alike,
    // so all five names must decode the padded input the same way.
    for (const char *name : {"base64", "BASE64", "base-64", "base 64", "Base64_Mime"})
        EXPECT_EQ(decoded("aGVsbG8=", name), "hello") << name;
    // base64url uses '-' and '_' and needs no padding. modBase64 uses the same two characters with
    // padding, so it must give the same bytes as plain base64 on the text that uses '+' and '/'.
    EXPECT_EQ(decoded("-_8", "base64url"), "\xFB\xFF");
    EXPECT_EQ(decoded("-_8=", "modBase64"), decoded("+/8=", "base64"));
    EXPECT_EQ(decoded("a=3Db", "quoted-printable"), "a=b");
    // Hex decoding skips the leading space and the trailing CRLF.
    EXPECT_EQ(decoded(" 4142\r\n", "hex"), "AB");
    EXPECT_EQ(decoded("6a6b", "hex_lower"), "jk");
    // URL decoding turns '+' into a space and a percent escape into its byte.
    EXPECT_EQ(decoded("a+b%41", "url"), "a bA");
    EXPECT_EQ(decoded("41:42:43", "fingerprint"), "ABC");
    // declist accepts a comma alone or a comma followed by a space between values.
    EXPECT_EQ(decoded("65,66, 67", "declist"), "ABC");
    EXPECT_EQ(decoded("a\\u00e9\\n", "json"), "a\xC3\xA9\n");
    // dec reads the whole text as one unsigned big-endian number: 258 is 0x0102, giving 01 02, and
    // zero gives no bytes at all.
    EXPECT_EQ(decoded("258", "dec"), "\x01\x02");
    EXPECT_EQ(decoded("0", "dec"), "");
    // 18446744073709551617 is 2^64 + 1, which needs nine bytes, so the decimal parser must not
    // stop at 64 bits.
    EXPECT_EQ(decoded("18446744073709551617", "dec"), std::string("\x01\0\0\0\0\0\0\0\x01", 9));
    EXPECT_EQ(decoded("as is", "ascii"), "as is");
    // A charset name converts UTF-8 text into that code page. An unknown charset name still
    // succeeds and copies the bytes unchanged.
    EXPECT_EQ(decoded("caf\xC3\xA9", "windows-1252"), "caf\xE9");
    EXPECT_EQ(decoded("caf\xC3\xA9", "no-such-charset"), "caf\xC3\xA9");
    // url_rfc3986 is expected to report failure and to append nothing.
    EXPECT_EQ(decoded("abc", "url_rfc3986", false), "");
    EXPECT_EQ(decoded(" MZXW6YTB\r\n", "base32"), "fooba");
    EXPECT_EQ(decoded("112", "base58"), std::string("\0\0\x01", 3));
    EXPECT_EQ(decoded("0OIl", "base58", false), "");
    EXPECT_EQ(decoded("060", "eda"), "\x01\x02");
    // Surrounding spaces and the <~ ~> delimiters are dropped before ascii85 decoding.
    EXPECT_EQ(decoded(" <~9jqo^~> ", "ascii85"), "Man ");

    // A null text counts as empty and succeeds, while a null codec name fails. Each decode adds to
    // what is already in the buffer.
    DataBuffer db;
    EXPECT_TRUE(db.appendEncoded(nullptr, "base64"));
    EXPECT_FALSE(db.appendEncoded("QQ==", nullptr));
    EXPECT_TRUE(db.appendEncoded("", "base64"));
    db.append("x", 1);
    EXPECT_TRUE(db.appendEncoded("QQ==", "base64"));
    EXPECT_EQ(bytes(db), "xA"); // appended, not replaced
}

// Encodes the whole string into an empty StringBuffer, so the result is the codec output alone.
// The size is narrowed to 32 bits for the call.
std::string encoded(const std::string &in, const char *name, bool expectOk = true)
{
    StringBuffer sb;
    EXPECT_EQ(DataBuffer::encodeData(name, in.data(), static_cast<uint32_t>(in.size()), sb), expectOk) << name;
    return str(sb);
}

TEST(DataBufferEncoding, EncodeByName)
{
    std::string ab("\xAB\x01", 2);
    // Hex is uppercase unless the name asks for lowercase, and the name may carry surrounding
    // spaces. fingerprint and thumbprint give lowercase pairs joined by colons, and declist gives
    // decimal values (0xAB is 171).
    EXPECT_EQ(encoded(ab, "HEX"), "AB01");
    EXPECT_EQ(encoded(ab, " hex-lower "), "ab01");
    EXPECT_EQ(encoded(ab, "fingerprint"), "ab:01");
    EXPECT_EQ(encoded(ab, "thumbprint"), "ab:01");
    EXPECT_EQ(encoded(ab, "declist"), "171,1");
    EXPECT_EQ(encoded("\xFB\xFF", "base64url"), "-_8");
    EXPECT_EQ(encoded("\xFB\xFF", "modBase64"), "-_8=");
    EXPECT_EQ(encoded("hello", "Base64"), "aGVsbG8=");
    // 60 bytes make 80 base64 characters, so the MIME variant must put its first line break after
    // exactly 76 characters.
    EXPECT_EQ(encoded(std::string(60, 'x'), "base64_mime").find("\r\n"), 76u);
    // Decimal output reads the bytes as one big-endian number; an all-zero input still prints "0".
    EXPECT_EQ(encoded("\x01\x02", "decimal"), "258");
    EXPECT_EQ(encoded(std::string("\0\0", 2), "decimal"), "0");
    // URL encoding escapes the space as %20 but leaves ',' and '~' alone.
    EXPECT_EQ(encoded("a b,~", "url"), "a%20b,~");
    EXPECT_EQ(encoded("a\"b", "json"), "a\\\"b");
    // B and Q wrap the UTF-8 text in an RFC 2047 encoded word tagged utf-8.
    EXPECT_EQ(encoded("\xC3\xA9", "B"), "=?utf-8?B?w6k=?=");
    EXPECT_EQ(encoded("\xC3\xA9", "Q"), "=?utf-8?Q?=C3=A9?=");
    // The uu output has a fixed "begin 644 file.dat" header, a line per chunk led by its length
    // character, a backtick line for the end of data, and "end", all with CRLF.
    EXPECT_EQ(encoded("Cat", "uu"), "begin 644 file.dat\r\n#0V%T\r\n`\r\nend\r\n");
    // 120 bytes give enough base64 to need line breaks. The crEntity variant puts the hex
    // character reference for CR before each CRLF, and the cr13 variant uses the decimal form
    // only.
    std::string crEntity = encoded(std::string(120, 'q'), "base64_crEntity");
    EXPECT_NE(crEntity.find("&#xD;\r\n"), std::string::npos);
    std::string cr13 = encoded(std::string(120, 'q'), "base64_cr13Entity");
    EXPECT_NE(cr13.find("&#13;\r\n"), std::string::npos);
    EXPECT_EQ(cr13.find("&#xD;"), std::string::npos);

    // The number after qp- is the line width. With 40, every line between CRLFs must be at most 40
    // characters. A width of 0 falls back to a first break at 76, and a width as small as 3 still
    // breaks first at 10.
    std::string qp40 = encoded(std::string(200, 'a'), "qp-40");
    // Walks line by line: end is the next CRLF and start moves past it, so end - start is one line
    // without its break.
    for (size_t start = 0, end; (end = qp40.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, 40u);
    std::string qpDefault = encoded(std::string(200, 'a'), "qp-0");
    EXPECT_EQ(qpDefault.find("\r\n"), 76u);
    std::string qpShort = encoded(std::string(50, 'a'), "qp-3");
    EXPECT_EQ(qpShort.find("\r\n"), 10u);

    // An unknown name fails and leaves what the caller had in the buffer.
    StringBuffer keep("kept");
    EXPECT_FALSE(DataBuffer::encodeData("no-such-encoding", "x", 1, keep));
    EXPECT_EQ(str(keep), "kept");
    // The hyphenated spelling is accepted for base64 but not for base32 here, and the failure must
    // not touch the buffer.
    EXPECT_FALSE(DataBuffer::encodeData("base-32", "x", 1, keep));
    EXPECT_EQ(str(keep), "kept");
    EXPECT_EQ(encoded("fooba", "base32"), "MZXW6YTB");
    EXPECT_EQ(encoded(std::string("\0\0\x01", 3), "base58"), "112");
    EXPECT_EQ(encoded("\x01\x02", "eda"), "060");
    EXPECT_EQ(encoded("Man ", "ascii85"), "9jqo^");

    // The member encode applies the codec to the buffer's own bytes, and plain letters pass
    // through percent-encoding unescaped.
    DataBuffer db;
    db.append("hi", 2);
    StringBuffer out;
    EXPECT_TRUE(db.encode("base64", out));
    EXPECT_EQ(str(out), "aGk=");
    StringBuffer pct;
    db.appendPercentEncodedToSb(pct);
    EXPECT_EQ(str(pct), "hi");
}

// Converts the buffer in place and returns the new bytes. LogNull throws away any messages.
std::string xmlToUtf8(const std::string &in, bool expectOk = true)
{
    DataBuffer db;
    db.append(in.data(), static_cast<uint32_t>(in.size()));
    LogNull log;
    EXPECT_EQ(db.convertXmlToUtf8(log), expectOk);
    return bytes(db);
}

// Builds UTF-16LE from ASCII by following each character with a zero byte.
std::string utf16le(const std::string &ascii)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Without a byte order mark, UTF-16 in either byte order is expected to become the same UTF-8
// text.
TEST(DataBufferEncoding, XmlToUtf8)
{
    std::string doc = "<?xml version=\"1.0\"?><a>x</a>";
    EXPECT_EQ(xmlToUtf8(utf16le(doc)), doc);
    std::string be;
    for (char c : doc) {
        be += '\0';
        be += c;
    }
    EXPECT_EQ(xmlToUtf8(be), doc);
    // With an FF FE mark only the presence of the document is checked, so whether the mark
    // survives is not fixed here.
    std::string withMark = xmlToUtf8("\xFF\xFE" + utf16le(doc));
    EXPECT_NE(withMark.find(doc), std::string::npos);
    // A leading UTF-8 byte order mark is removed.
    EXPECT_EQ(xmlToUtf8("\xEF\xBB\xBF" + doc), doc);
    // The encoding named in the XML declaration drives the conversion, and the declaration text
    // itself is left as it was. Upper-case XML and spaces around '=' are still recognised.
    EXPECT_EQ(xmlToUtf8("<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xE9</a>"),
              "<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xC3\xA9</a>");
    EXPECT_EQ(xmlToUtf8("<?XML encoding = \"windows-1252\" ?>\x80"), "<?XML encoding = \"windows-1252\" ?>\xE2\x82\xAC");
    // A document that only claims utf-16 but holds single bytes, or one that names an unknown
    // charset, comes back unchanged and the call still succeeds.
    std::string claims16 = "<?xml version=\"1.0\" encoding=\"utf-16\"?><a/>";
    EXPECT_EQ(xmlToUtf8(claims16), claims16);
    std::string unknown = "<?xml encoding=\"x-nothing\"?>\xE9";
    EXPECT_EQ(xmlToUtf8(unknown), unknown);
    // Empty input is the one case here that reports failure.
    EXPECT_EQ(xmlToUtf8("", false), "");
}

TEST(DataBufferEncoding, LooksLikeUtf8)
{
    // A lone 0xE9 is not valid UTF-8, so the buffer is not taken for UTF-8.
    DataBuffer plain;
    plain.append("caf\xE9", 4);
    EXPECT_FALSE(plain.looksLikeUtf8For(1252));
    DataBuffer utf8;
    utf8.append("caf\xC3\xA9", 5);
    // Every byte maps in 1252, so the conversion succeeds: not taken for UTF-8.
    EXPECT_FALSE(utf8.looksLikeUtf8For(1252));
    // The check leaves the buffer's size unchanged.
    EXPECT_EQ(utf8.getSize(), 5u);
}

// Passes the code points as raw UTF-32 in host order, four bytes each. out starts as "stale" and
// only the encoding is expected back, so the call must replace rather than append.
std::string puny(const std::u32string &label)
{
    DataBuffer db;
    db.append(label.data(), static_cast<uint32_t>(label.size() * 4));
    StringBuffer out("stale");
    EXPECT_TRUE(db.punycodeEncodeUtf32(out));
    return str(out);
}

TEST(DataBufferEncoding, Punycode)
{
    EXPECT_EQ(puny(U"b\u00fccher"), "bcher-kva");
    // Input made only of basic characters ends with the '-' delimiter, and empty input gives empty
    // output.
    EXPECT_EQ(puny(U"abc"), "abc-");
    EXPECT_EQ(puny(U""), "");
    EXPECT_EQ(puny(U"\u00fc"), "tda");
    // RFC 3492 section 7.1 (A) Arabic (Egyptian) and (L) Japanese samples.
    EXPECT_EQ(puny(U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F"),
              "egbpdaj6bu4bxfgehfvwxn");
    EXPECT_EQ(puny(U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F"), "3B-ww4c5e180e575a65lsy2b");

    // punycodeEncodeXs appends to the destination, so the "xn--" already there stays in front of
    // the encoded label.
    XString source, destination;
    source.setFromUtf8("m\xC3\xBCnchen");
    destination.setFromUtf8("xn--");
    EXPECT_TRUE(punycodeEncodeXs(source, destination));
    EXPECT_STREQ(destination.getUtf8(), "xn--mnchen-3ya");
}

} // namespace

// Runs each case three ways: into a StringBuffer, into another DataBuffer, and into the same
// buffer. The first two targets start with text, so the expected output must replace it. FF FE and
// FE FF select the byte order and are not copied; with no mark the input is read as little-endian.
// A surrogate pair gives one four-byte UTF-8 sequence.
TEST(DataBufferEncoding, Utf16AsUtf8)
{
    struct Case {
        std::string utf16;
        std::string utf8;
        bool ok;
    } cases[] = {
        {std::string("h\0\xE9\0\xAC\x20", 6), "h\xC3\xA9\xE2\x82\xAC", true},
        {std::string("\xFF\xFE" "a\0", 4), "a", true},
        {std::string("\xFE\xFF\0a\x20\xAC", 6), "a\xE2\x82\xAC", true},
        {std::string("=\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80", true},
        {std::string("a\0b", 3), "a", false}, // odd length: the whole units convert, the result says no
        {"", "", true},
    };
    for (const Case &c : cases) {
        DataBuffer data;
        data.append(c.utf16.data(), static_cast<uint32_t>(c.utf16.size()));
        StringBuffer sb("old text");
        EXPECT_EQ(data.getUtf16AsUtf8(sb), c.ok) << c.utf8;
        EXPECT_EQ(str(sb), c.utf8);
        DataBuffer out;
        out.appendStr("old bytes");
        EXPECT_EQ(data.getUtf16AsUtf8Db(out), c.ok) << c.utf8;
        EXPECT_EQ(bytes(out), c.utf8);
        // Into itself.
        EXPECT_EQ(data.getUtf16AsUtf8Db(data), c.ok) << c.utf8;
        EXPECT_EQ(bytes(data), c.utf8);
    }
}
