// The encoder object: every encoding number through the core dispatcher, the ITIDA canonical
// form of JSON documents and decimal text of big numbers.
#include "lib/core/DataBuffer.h"
#include "lib/core/EncodingNames.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/text/ClsEncode.h"
#include "lib/text/ItidaCanonical.h"
#include "testsupport/RecordingLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace vorlane;

namespace {

using RecordingLog = testsupport::RecordingLog;

// Builds a std::string from the buffer's exact byte count, so zero and high bytes compare exactly.
std::string str(const DataBuffer &db) { return std::string(reinterpret_cast<const char *>(db.getData()), db.getSize()); }

// Returns a heap buffer that the caller owns and must delete; the explicit size keeps any embedded
// zero bytes.
DataBuffer *bytes(const std::string &s)
{
    auto *db = new DataBuffer();
    db->append(s.data(), static_cast<uint32_t>(s.size()));
    return db;
}

} // namespace

TEST(Itida, CanonicalText)
{
    // Keys come out upper-cased and every scalar, numbers included, comes out quoted and
    // concatenated. The escaped quote stays as backslash-quote. The array under "d" gives "D""1"
    // and then "D" again before its object element's "E".
    DataBuffer *json = bytes("{\"a\":\"x\",\"b\":{\"c\":1},\"d\":[1,{\"e\":\"q\\\"r\"}]}");
    DataBuffer out;
    LogNull log;
    EXPECT_TRUE(itidaCanonicalize(*json, out, log));
    EXPECT_EQ(str(out), "\"A\"\"x\"\"B\"\"C\"\"1\"\"D\"\"1\"\"D\"\"E\"\"q\\\"r\"");
    delete json;

    json = bytes("{\"documents\":[{\"k\":\"a\\\\b\",\"l\":[[1,2]]}],\"x\":1}");
    // The option is matched regardless of case inside a comma-separated list. It limits output to
    // the first element of "documents", so neither "DOCUMENTS" nor "X" appears. The nested [[1,2]]
    // flattens to "1""2" after a single "L".
    EXPECT_TRUE(itidaCanonicalize(*json, out, log, "Foo,itidacanonfirstdoc"));
    EXPECT_EQ(str(out), "\"K\"\"a\\\\b\"\"L\"\"1\"\"2\"");
    // Without the option, the same input gives the whole document, starting with the "DOCUMENTS"
    // key and ending with "X""1".
    EXPECT_TRUE(itidaCanonicalize(*json, out, log));
    EXPECT_EQ(str(out), "\"DOCUMENTS\"\"K\"\"a\\\\b\"\"L\"\"1\"\"2\"\"X\"\"1\"");
    LogNull withOption;
    // The option can also come from the log's own options instead of the argument.
    withOption.setOptions("ItidaCanonFirstDoc");
    EXPECT_TRUE(itidaCanonicalize(*json, out, withOption));
    EXPECT_EQ(str(out), "\"K\"\"a\\\\b\"\"L\"\"1\"\"2\"");
    delete json;

    json = bytes("{\"documents\":[]}");
    RecordingLog rec;
    // An empty "documents" array has no first element to select, so the call fails and logs error
    // (2).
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
        // A fresh encoder per case, so no state carries over from the previous id.
        _clsEncode enc;
        enc.m_encodingId = c.id;
        XString xs;
        // The leading "old" checks that append=false replaces the text rather than adding to it.
        xs.appendUtf8("old");
        if (c.id == 22)
            continue; // the raw byte BC is no UTF-8 text; covered by the round trip below
        EXPECT_TRUE(enc.encodeBinary(*data, xs, false, log)) << c.id;
        EXPECT_STREQ(xs.getUtf8(), c.text) << c.id;
    }
    delete data;

    // Bytes FB FF give characters that differ between alphabets. Ids 20 and 10 yield the same
    // "-_8", with id 10 adding "=" padding, and id 20 decodes its unpadded form back.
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
    // Decoding uses the encoder's default id. The "&#13;" reference and the newline inside the
    // text are skipped, giving "ABCDEF".
    text.appendUtf8("QUJD&#13;\nREVG");
    DataBuffer out;
    out.appendStr("keep");
    // With append=false, the "keep" already in the buffer is replaced.
    EXPECT_TRUE(enc.decodeString(text, out, false, log));
    EXPECT_EQ(str(out), "ABCDEF");

    // Decoding with each of these ids fails, and the output buffer stays untouched.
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
    // Id 27 also fails in the encoding direction.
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
    // Blanks around the digits are ignored, and append=true adds "AB" after the existing "keep".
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
    // With no settings, the encoder writes a header with mode 644 and name file.dat.
    EXPECT_TRUE(std::string(text.getUtf8()).rfind("begin 644 file.dat", 0) == 0) << text.getUtf8();
    XString other;
    other.appendUtf8("begin 600 a.bin\n");
    std::string body = text.getUtf8();
    // Keeps the encoded body after the first newline and puts it under a different header.
    other.appendUtf8(body.substr(body.find('\n') + 1).c_str());
    DataBuffer back;
    EXPECT_TRUE(enc.decodeString(other, back, false, log));
    EXPECT_EQ(str(back), "hello uu");
    // Decoding stores the header's mode and file name in the encoder, replacing the defaults.
    EXPECT_STREQ(enc.m_uuMode.getString(), "600");
    EXPECT_STREQ(enc.m_uuFilename.getUtf8(), "a.bin");
    delete data;
}

TEST(NamedEncoding, RoundTripsEveryCodec)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    // All 256 byte values plus a tail, so each codec must carry every byte and a length that is
    // not a round block.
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
    // These ids are fed UTF-8 text with a quote and a newline, since at least id 22 cannot carry
    // arbitrary bytes.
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

TEST(NamedEncoding, DecimalNeedsNoSetUp)
{
    RecordingLog rec;
    _clsEncode enc;
    enc.m_encodingId = 19;
    DataBuffer *data = bytes("\x0a\xbc");
    XString xs;
    xs.appendUtf8("kept ");
    // With append=true, the digits follow "kept ". Here 0x0a 0xbc is 10*256 + 188 = 2748.
    EXPECT_TRUE(enc.encodeBinary(*data, xs, true, rec));
    EXPECT_STREQ(xs.getUtf8(), "kept 2748");
    xs.clear();
    xs.appendUtf8(" 2748\n");
    // Leading blanks and a trailing newline are accepted. Decoding into the source buffer with
    // append=false replaces its contents.
    EXPECT_TRUE(enc.decodeString(xs, *data, false, rec));
    EXPECT_EQ(str(*data), "\x0a\xbc");
    EXPECT_TRUE(rec.errors.empty());
    delete data;
}

TEST(DecimalEncoding, EncodesAndDecodesBigNumbers)
{
    LogNull log;
    _clsEncode enc;
    enc.m_encodingId = 19;
    struct Case {
        std::string bytes;
        const char *text;
    } cases[] = {
        {std::string("\x0a\xbc", 2), "2748"},
        {std::string("\x00\x01\x00", 3), "256"},
        {std::string(20, '\xff'), "1461501637330902918203684832716283019655932542975"},
    };
    for (const Case &c : cases) {
        DataBuffer data;
        data.append(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        XString text;
        ASSERT_TRUE(enc.encodeBinary(data, text, false, log));
        EXPECT_STREQ(text.getUtf8(), c.text);
        DataBuffer back;
        ASSERT_TRUE(enc.decodeString(text, back, false, log));
        std::string expected = c.bytes;
        // The decimal form cannot hold leading zero bytes, so decoding "256" gives 01 00 and the
        // expected bytes are trimmed to match.
        expected.erase(0, expected.find_first_not_of('\0'));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(back.getData()), back.getSize()), expected);
    }
    XString bad;
    bad.appendUtf8("12x4");
    DataBuffer keep;
    keep.appendStr("keep");
    // A non-digit fails the decode, and the buffer keeps its 4 bytes.
    EXPECT_FALSE(enc.decodeString(bad, keep, false, log));
    EXPECT_EQ(keep.getSize(), 4u);
}

TEST(DecimalEncoding, UsedByNameFromManyThreads)
{
    const uint32_t id = encodingNameToId("decimal");
    ASSERT_EQ(id, 19u);
    // The byte buffer's decimal form by name is the reference.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, id, &failures] {
                    // Each thread seeds its generator with its index, so any failing input can be
                    // reproduced.
                    std::mt19937 rng(static_cast<unsigned>(t));
            LogNull quiet;
            _clsEncode named;
            named.m_encodingId = id;
            for (int i = 0; i < 200; ++i) {
                std::string bytes(1 + rng() % 64, '\0');
                for (char &c : bytes)
                    c = static_cast<char>(rng());
                // Setting the low bit of the first byte keeps it nonzero, so the round trip can
                // compare bytes exactly.
                bytes[0] = static_cast<char>(bytes[0] | 1); // no leading zero byte
                DataBuffer data;
                data.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
                StringBuffer reference;
                XString out;
                DataBuffer back;
                // Any step that fails or any mismatch counts once. This covers the reference
                // encode, the named encode, equal text, the decode and equal bytes. The atomic
                // counter lets all eight threads add safely.
                if (!DataBuffer::encodeData("decimal", bytes.data(), static_cast<uint32_t>(bytes.size()), reference) ||
                    !named.encodeBinary(data, out, false, quiet) || reference.getString() != std::string(out.getUtf8()) ||
                    !named.decodeString(out, back, false, quiet) || str(back) != bytes)
                    ++failures;
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}
