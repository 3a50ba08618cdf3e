// base32, base58, eda, ascii85 and base64url.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/BinaryCodecs.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorlane;

namespace {

using RecordingLog = testsupport::RecordingLog;

// Uses the explicit size so embedded zero bytes survive the conversion.
std::string str(const DataBuffer &db) { return std::string(reinterpret_cast<const char *>(db.getData()), db.getSize()); }

} // namespace

TEST(Base32, Rfc4648Vectors)
{
    const char *const plain[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
    // Output is padded with '=' to a multiple of 8 characters: 1 byte gives 2 symbols plus 6 '=',
    // 5 bytes give exactly 8.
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
    // Decoding accepts lower case and skips blanks and CRLF; all three inputs read as "fooba".
    for (const char *in : {"mzxw6ytb", "MZXW 6YTB", "MZXW\r\n6YTB"}) {
        DataBuffer db;
        EXPECT_TRUE(decodeBase32(in, db, log));
        EXPECT_EQ(str(db), "fooba") << in;
    }
    DataBuffer db;
    // Unpadded input decodes too: 5 symbols carry 25 bits, enough for the 24 bits of "foo".
    EXPECT_TRUE(decodeBase32("MZXW6", db, log));
    EXPECT_EQ(str(db), "foo");
}

TEST(Base58, VectorsAndErrors)
{
    // Each leading zero byte becomes '1', and the remaining value 1 becomes '2', giving "112".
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
    // Only '1's decode to that many zero bytes.
    EXPECT_TRUE(decodeBase58("11", db, log));
    EXPECT_EQ(str(db), std::string("\0\0", 2));
    db.clear();
    EXPECT_TRUE(decodeBase58("2NEpo7TZRRrLZSi2U", db, log));
    EXPECT_EQ(str(db), "Hello World!");
    RecordingLog rec;
    // None of '0', 'O', 'I' and 'l' is in the base58 alphabet, so decoding fails with exactly one
    // logged error.
    EXPECT_FALSE(decodeBase58("0OIl", db, rec));
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0], "base58 decode error 2");
    RecordingLog rec2;
    // A non-ASCII byte fails with a different error line than an ASCII character outside the
    // alphabet.
    EXPECT_FALSE(decodeBase58("2\xc3\xa9", db, rec2));
    EXPECT_EQ(rec2.errors.at(0), "base58 decode error 1");
}

TEST(Base43, Vectors)
{
    const unsigned char pair[] = {0x01, 0x02};
    const unsigned char ff[] = {0xFF};
    StringBuffer sb;
    EXPECT_TRUE(encodeBase43(pair, 2, sb));
    // Two bytes give three digits: 0x0102 = 258 = 0·43² + 6·43 + 0. One byte gives two: 255 = 5·43
    // + 40.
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
    // A lone character after a full group is ignored, so "0605" decodes like "060".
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
    // Each row gives the input, whether decoding succeeds, and either the bytes or the first
    // logged error. The rows cover <~ ~> delimiters, leading blanks, 'z' between groups, a
    // character outside the alphabet, and groups above 32 bits, e.g. "s8W-#" just past "s8W-!" =
    // 0xFFFFFFFF.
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
        // decodeAscii85 reads from a StringBuffer, so each literal is wrapped in one.
        StringBuffer text(d.in);
        EXPECT_EQ(decodeAscii85(text, db, rec), d.ok) << d.in;
        if (d.ok)
            EXPECT_EQ(str(db), d.out) << d.in;
        else
            EXPECT_EQ(rec.errors.at(0), d.error) << d.in;
    }
}
