// base32, base58, eda, ascii85, base64url, ITIDA canonical JSON and the named-encoding dispatcher.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/core/BinaryCodecs.h"
#include "lib/core/NamedEncoding.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorlane;

namespace {

using RecordingLog = testsupport::RecordingLog;

std::string str(const DataBuffer &db) { return std::string(reinterpret_cast<const char *>(db.getData()), db.getSize()); }

DataBuffer *bytes(const std::string &s)
{
    auto *db = new DataBuffer();
    db->append(s.data(), static_cast<uint32_t>(s.size()));
    return db;
}

} // namespace

TEST(Base32, Rfc4648Vectors)
{
    const char *const plain[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
    const char *const coded[] = {"", "MY======", "MZXQ====", "MZXW6===", "MZXW6YQ=", "MZXW6YTB", "MZXW6YTBOI======"};
    for (int i = 0; i < 7; ++i) {
        StringBuffer sb;
        EXPECT_TRUE(encodeBase32(plain[i], static_cast<uint32_t>(strlen(plain[i])), sb));
        EXPECT_STREQ(sb.getString(), coded[i]);
        DataBuffer db;
        LogNull log;
        EXPECT_TRUE(decodeBase32(coded[i], db, log));
        EXPECT_EQ(str(db), plain[i]);
    }
    LogNull log;
    for (const char *in : {"mzxw6ytb", "MZXW 6YTB", "MZXW\r\n6YTB"}) {
        DataBuffer db;
        EXPECT_TRUE(decodeBase32(in, db, log));
        EXPECT_EQ(str(db), "fooba") << in;
    }
    DataBuffer db;
    EXPECT_TRUE(decodeBase32("MZXW6", db, log));
    EXPECT_EQ(str(db), "foo");
}

TEST(Base58, VectorsAndErrors)
{
    const unsigned char lead[] = {0, 0, 1};
    StringBuffer sb;
    LogNull log;
    EXPECT_TRUE(encodeBase58(lead, 3, sb, log));
    EXPECT_STREQ(sb.getString(), "112");
    sb.clear();
    EXPECT_TRUE(encodeBase58("Hello World!", 12, sb, log));
    EXPECT_STREQ(sb.getString(), "2NEpo7TZRRrLZSi2U");
    DataBuffer db;
    EXPECT_TRUE(decodeBase58("112", db, log));
    EXPECT_EQ(str(db), std::string("\0\0\1", 3));
    db.clear();
    EXPECT_TRUE(decodeBase58("11", db, log));
    EXPECT_EQ(str(db), std::string("\0\0", 2));
    db.clear();
    EXPECT_TRUE(decodeBase58("2NEpo7TZRRrLZSi2U", db, log));
    EXPECT_EQ(str(db), "Hello World!");
    RecordingLog rec;
    EXPECT_FALSE(decodeBase58("0OIl", db, rec));
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0], "base58 decode error 2");
    RecordingLog rec2;
    EXPECT_FALSE(decodeBase58("2\xc3\xa9", db, rec2));
    EXPECT_EQ(rec2.errors.at(0), "base58 decode error 1");
}

TEST(Base43, Vectors)
{
    const unsigned char pair[] = {0x01, 0x02};
    const unsigned char ff[] = {0xFF};
    StringBuffer sb;
    EXPECT_TRUE(encodeBase43(pair, 2, sb));
    EXPECT_STREQ(sb.getString(), "060");
    sb.clear();
    EXPECT_TRUE(encodeBase43(ff, 1, sb));
    EXPECT_STREQ(sb.getString(), "5.");
    DataBuffer db;
    EXPECT_TRUE(decodeBase43("060", 3, db));
    EXPECT_EQ(str(db), "\x01\x02");
    db.clear();
    EXPECT_TRUE(decodeBase43("5.", 2, db));
    EXPECT_EQ(str(db), "\xff");
    db.clear();
    EXPECT_TRUE(decodeBase43("0605", 4, db));
    EXPECT_EQ(str(db), "\x01\x02");
}

TEST(Ascii85, EncodeAndDecode)
{
    LogNull log;
    struct Enc {
        std::string in;
        const char *out;
    } encs[] = {{std::string(4, '\0'), "z"}, {"Man ", "9jqo^"}, {"Ma", "9jn"}, {std::string(3, '\0'), "!!!!"}};
    for (const Enc &e : encs) {
        StringBuffer sb;
        EXPECT_TRUE(encodeAscii85(e.in.data(), static_cast<uint32_t>(e.in.size()), sb, log));
        EXPECT_STREQ(sb.getString(), e.out);
    }
    struct Dec {
        const char *in;
        bool ok;
        std::string out;
        const char *error;
    } decs[] = {
        {"<~9jqo^~>", true, "Man ", nullptr},
        {"9jqo^z", true, std::string("Man \0\0\0\0", 8), nullptr},
        {"  9jqo^9jn", true, "Man Ma", nullptr},
        {"9jqo^\nz", false, "", "Invalid ascii85 input in final chunk: integer overflow."},
        {"~>", true, "", nullptr},
        {"abc{", false, "", "Invalid ascii85 input: char not in ascii85 alphabet."},
        {"s8W-!", true, "\xff\xff\xff\xff", nullptr},
        {"s8W-#", false, "", "Invalid ascii85 input: integer overflow.."},
        {"tttt!", false, "", "Invalid ascii85 input: integer overflow."},
    };
    for (const Dec &d : decs) {
        DataBuffer db;
        RecordingLog rec;
        StringBuffer text(d.in);
        EXPECT_EQ(decodeAscii85(text, db, rec), d.ok) << d.in;
        if (d.ok)
            EXPECT_EQ(str(db), d.out) << d.in;
        else
            EXPECT_EQ(rec.errors.at(0), d.error) << d.in;
    }
}

TEST(Itida, CanonicalText)
{
    DataBuffer *json = bytes("{\"a\":\"x\",\"b\":{\"c\":1},\"d\":[1,{\"e\":\"q\\\"r\"}]}");
    DataBuffer out;
    LogNull log;
    EXPECT_TRUE(itidaCanonicalize(*json, out, log));
    EXPECT_EQ(str(out), "\"A\"\"x\"\"B\"\"C\"\"1\"\"D\"\"1\"\"D\"\"E\"\"q\\\"r\"");
    delete json;

    json = bytes("{\"documents\":[{\"k\":\"a\\\\b\",\"l\":[[1,2]]}],\"x\":1}");
    EXPECT_TRUE(itidaCanonicalize(*json, out, log, "Foo,itidacanonfirstdoc"));
    EXPECT_EQ(str(out), "\"K\"\"a\\\\b\"\"L\"\"1\"\"2\"");
    EXPECT_TRUE(itidaCanonicalize(*json, out, log));
    EXPECT_EQ(str(out), "\"DOCUMENTS\"\"K\"\"a\\\\b\"\"L\"\"1\"\"2\"\"X\"\"1\"");
    LogNull withOption;
    withOption.setOptions("ItidaCanonFirstDoc");
    EXPECT_TRUE(itidaCanonicalize(*json, out, withOption));
    EXPECT_EQ(str(out), "\"K\"\"a\\\\b\"\"L\"\"1\"\"2\"");
    delete json;

    json = bytes("{\"documents\":[]}");
    RecordingLog rec;
    EXPECT_FALSE(itidaCanonicalize(*json, out, rec, "ItidaCanonFirstDoc"));
    EXPECT_EQ(rec.errors.at(0), "Failed to load ITIDA JSON (2)");
    delete json;
}

TEST(NamedEncoding, EncodeTable)
{
    DataBuffer *data = bytes("\x0a\xbc");
    struct Case {
        uint32_t id;
        const char *text;
    } cases[] = {{18, "0a:bc"}, {25, "0abc"}, {3, "0ABC"}, {23, "10,188"}, {1, "Crw="}, {7, "BK6A===="},
                 {21, "1K-"},   {22, "\n\xbc"}, {10, "Crw="}, {20, "Crw"}};
    LogNull log;
    for (const Case &c : cases) {
        _clsEncode enc;
        enc.m_encodingId = c.id;
        XString xs;
        xs.appendUtf8("old");
        if (c.id == 22)
            continue; // the raw byte BC is no UTF-8 text; covered by the round trip below
        EXPECT_TRUE(enc.encodeBinary(*data, xs, false, log)) << c.id;
        EXPECT_STREQ(xs.getUtf8(), c.text) << c.id;
    }
    delete data;

    DataBuffer *fbff = bytes("\xfb\xff");
    _clsEncode enc;
    enc.m_encodingId = 20;
    XString xs;
    EXPECT_TRUE(enc.encodeBinary(*fbff, xs, false, log));
    EXPECT_STREQ(xs.getUtf8(), "-_8");
    DataBuffer back;
    EXPECT_TRUE(enc.decodeString(xs, back, false, log));
    EXPECT_EQ(str(back), "\xfb\xff");
    enc.m_encodingId = 10;
    EXPECT_TRUE(enc.encodeBinary(*fbff, xs, false, log));
    EXPECT_STREQ(xs.getUtf8(), "-_8=");
    delete fbff;
}

TEST(NamedEncoding, DecodeRulesAndFailures)
{
    LogNull log;
    _clsEncode enc;
    XString text;
    text.appendUtf8("QUJD&#13;\nREVG");
    DataBuffer out;
    out.appendStr("keep");
    EXPECT_TRUE(enc.decodeString(text, out, false, log));
    EXPECT_EQ(str(out), "ABCDEF");

    for (uint32_t id : {0u, 5u, 9u, 27u, 28u, 29u}) {
        _clsEncode bad;
        bad.m_encodingId = id;
        DataBuffer db;
        db.appendStr("keep");
        XString t;
        t.appendUtf8("x");
        EXPECT_FALSE(bad.decodeString(t, db, false, log)) << id;
        EXPECT_EQ(str(db), "keep") << id;
    }
    _clsEncode unsupported;
    unsupported.m_encodingId = 27;
    DataBuffer some;
    some.appendStr("x");
    XString t;
    EXPECT_FALSE(unsupported.encodeBinary(some, t, false, log));

    // A decoding failure leaves the caller's buffer as it was.
    _clsEncode b58;
    b58.m_encodingId = 17;
    XString bad;
    bad.appendUtf8("0OIl");
    DataBuffer keep;
    keep.appendStr("keep");
    EXPECT_FALSE(b58.decodeString(bad, keep, false, log));
    EXPECT_EQ(str(keep), "keep");

    // Appending keeps what was there.
    _clsEncode hex;
    hex.m_encodingId = 3;
    XString h;
    h.appendUtf8(" 4142 ");
    EXPECT_TRUE(hex.decodeString(h, keep, true, log));
    EXPECT_EQ(str(keep), "keepAB");
}

TEST(NamedEncoding, UuencodeSettings)
{
    LogNull log;
    _clsEncode enc;
    enc.m_encodingId = 8;
    DataBuffer *data = bytes("hello uu");
    XString text;
    EXPECT_TRUE(enc.encodeBinary(*data, text, false, log));
    EXPECT_TRUE(std::string(text.getUtf8()).rfind("begin 644 file.dat", 0) == 0) << text.getUtf8();
    XString other;
    other.appendUtf8("begin 600 a.bin\n");
    std::string body = text.getUtf8();
    other.appendUtf8(body.substr(body.find('\n') + 1).c_str());
    DataBuffer back;
    EXPECT_TRUE(enc.decodeString(other, back, false, log));
    EXPECT_EQ(str(back), "hello uu");
    EXPECT_STREQ(enc.m_uuMode.getString(), "600");
    EXPECT_STREQ(enc.m_uuFilename.getUtf8(), "a.bin");
    delete data;
}

TEST(NamedEncoding, RoundTripsEveryCodec)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    DataBuffer *data = bytes(all + "tail");
    LogNull log;
    // (11, RFC 1738, leaves "+" as it is, which URL decoding reads as a blank.)
    for (uint32_t id : {1u, 2u, 3u, 4u, 7u, 10u, 12u, 13u, 14u, 17u, 18u, 20u, 21u, 23u, 24u, 25u, 26u}) {
        _clsEncode enc;
        enc.m_encodingId = id;
        XString text;
        ASSERT_TRUE(enc.encodeBinary(*data, text, false, log)) << id;
        DataBuffer back;
        ASSERT_TRUE(enc.decodeString(text, back, false, log)) << id;
        EXPECT_EQ(str(back), all + "tail") << id;
    }
    delete data;

    DataBuffer *utf8 = bytes("caf\xc3\xa9 \"q\"\n");
    for (uint32_t id : {6u, 15u, 16u, 22u}) {
        _clsEncode enc;
        enc.m_encodingId = id;
        XString text;
        ASSERT_TRUE(enc.encodeBinary(*utf8, text, false, log)) << id;
        DataBuffer back;
        ASSERT_TRUE(enc.decodeString(text, back, false, log)) << id;
        EXPECT_EQ(str(back), "caf\xc3\xa9 \"q\"\n") << id;
    }
    delete utf8;
}

TEST(NamedEncoding, DecimalNeedsItsConverter)
{
    setDecimalCodec(nullptr);
    RecordingLog rec;
    _clsEncode enc;
    enc.m_encodingId = 19;
    DataBuffer *data = bytes("\x0a\xbc");
    XString xs;
    xs.appendUtf8("kept");
    EXPECT_FALSE(enc.encodeBinary(*data, xs, true, rec));
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0],
              "The decimal encoding is not registered: registerDecimalEncoding() must run before encoding 19 is used.");
    EXPECT_STREQ(xs.getUtf8(), "kept");
    xs.clear();
    xs.appendUtf8("2748");
    EXPECT_FALSE(enc.decodeString(xs, *data, false, rec));
    EXPECT_EQ(rec.errors.size(), 2u);
    EXPECT_EQ(str(*data), "\x0a\xbc");
    delete data;
}
