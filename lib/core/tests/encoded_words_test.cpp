/*
 * Tests the header and attachment codecs: B and Q encoded words and their folding, decoding of
 * whole header values to UTF-8, star-encoded parameter values, and uuencoding and decoding of one
 * or several blocks, ending with a loop that feeds pseudo-random bytes to every decoder. Each test
 * builds its own ContentCoding or Uu, so a flag such as m_escapeCommaColon set in one test does
 * not reach another. The helpers bIfNeeded and qb wrap a single codec call with a silent LogNull,
 * while CodecLog captures what a codec logs so verbose output can be searched. Results become
 * std::string through testutil::str and testutil::bytes for comparison.
 */
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/ContentCoding.h"
#include "lib/core/Uu.h"
#include "lib/core/tests/TextTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace vorlane;

namespace {

using testutil::str;
using testutil::bytes;

// Records the data lines and errors a codec writes.
struct CodecLog : LogBase {
    // Errors are stored as E: plus the text and data as tag=value, one per line, so a test can
    // search the whole record with find.
    std::string lines;
    bool logError(const char *text) override
    {
        lines += std::string("E:") + text + "\n";
        return true;
    }
    bool logData(const char *tag, const char *value) override
    {
        lines += std::string(tag) + "=" + value + "\n";
        return true;
    }
};

// Wraps bEncodeIfNeeded with a default code page of 65001 labelled utf-8; the result is the input
// unchanged when no encoding is needed and an encoded word otherwise. A failed call is reported
// but the test carries on with whatever was written.
std::string bIfNeeded(const std::string &in, bool fold, int32_t cp = 65001, const char *cs = "utf-8")
{
    ContentCoding cc;
    LogNull log;
    StringBuffer out;
    EXPECT_TRUE(cc.bEncodeIfNeeded(in.data(), static_cast<uint32_t>(in.size()), fold, cp, cs, out, log));
    return str(out);
}

TEST(EncodedWords, BEncodeDecision)
{
    EXPECT_EQ(bIfNeeded("Hello", false), "Hello");
    // The six bytes H, C3 A9, l, l, o base64-encode to SMOpbGxv.
    EXPECT_EQ(bIfNeeded("H\xC3\xA9llo", false), "=?utf-8?B?SMOpbGxv?=");
    // Whitespace-only and empty values pass through even with folding on.
    EXPECT_EQ(bIfNeeded(" \t ", true), " \t ");
    EXPECT_EQ(bIfNeeded("", true), "");
    // 900 plain letters stay as they are while 901 are encoded, so length alone can force
    // encoding.
    std::string a900(900, 'a'), a901(901, 'a');
    EXPECT_EQ(bIfNeeded(a900, false), a900);
    EXPECT_EQ(bIfNeeded(a901, false).substr(0, 10), "=?utf-8?B?");
    // A carriage return forces encoding of an otherwise short plain value.
    EXPECT_EQ(bIfNeeded("0123\r456789", false).substr(0, 10), "=?utf-8?B?");
    // For iso-2022-jp a [ forces encoding, yet 2000 plain letters do not.
    EXPECT_EQ(bIfNeeded("a[b", false, 50220, "iso-2022-jp"), "=?iso-2022-jp?B?YVti?=");
    std::string a2000(2000, 'a');
    EXPECT_EQ(bIfNeeded(a2000, false, 50220, "iso-2022-jp"), a2000);
    // Code page 0 or no charset name mean UTF-8.
    EXPECT_EQ(bIfNeeded("\xC3\xA9", false, 0, nullptr), "=?utf-8?B?w6k=?=");
}

TEST(EncodedWords, BFolding)
{
    // 100 letters plus the two bytes of é make 102 bytes, enough to need folding.
    std::string value = std::string(100, 'a') + "\xC3\xA9";
    std::string folded = bIfNeeded(value, true);
    // Folds are joined by CRLF and a space.
    size_t sep = folded.find("\r\n ");
    ASSERT_NE(sep, std::string::npos);
    std::string first = folded.substr(0, sep), second = folded.substr(sep + 3);
    // The MIME reader unfolds header lines before it decodes them.
    StringBuffer decoded(folded.c_str());
    // The space left between the words must be dropped by the decoder for the full value to come
    // back.
    decoded.removeChar('\r');
    decoded.removeChar('\n');
    ContentCoding cc;
    LogNull log;
    cc.qbDecodeToUtf8(decoded, log);
    EXPECT_EQ(str(decoded), value);
    // 72 and 29 characters.
    StringBuffer w1(first.c_str()), w2(second.c_str());
    cc.qbDecodeToUtf8(w1, log);
    cc.qbDecodeToUtf8(w2, log);
    // 72 plus 28 letters account for all 100, and é arrives whole in the second word rather than
    // split across the fold.
    EXPECT_EQ(w1.getSize(), 72u);
    EXPECT_EQ(str(w2), std::string(28, 'a') + "\xC3\xA9");
    // 59 letters and one lead byte of a UTF-8 pair, 60 bytes in all, fold into a single word with
    // no CRLF.
    std::string sixty = std::string(59, 'b') + "\xC3";
    EXPECT_EQ(bIfNeeded(sixty, true).find("\r\n"), std::string::npos);
}

TEST(EncodedWords, QWords)
{
    ContentCoding cc;
    StringBuffer out;
    // Q encoding writes a space as _ and escapes _, = and ? as =5F, =3D and =3F.
    cc.encodeQWord("a b_c=d?", 8, "utf-8", out);
    EXPECT_EQ(str(out), "=?utf-8?Q?a_b=5Fc=3Dd=3F?=");
    out.clear();
    // A null charset is labelled utf-8; comma and colon stay literal by default.
    cc.encodeQWord("x,y:z", 5, nullptr, out);
    EXPECT_EQ(str(out), "=?utf-8?Q?x,y:z?=");
    out.clear();
    // With m_escapeCommaColon set they become =2C and =3A; an empty charset is also labelled
    // utf-8.
    cc.m_escapeCommaColon = true;
    cc.encodeQWord("x,y:z", 5, "", out);
    EXPECT_EQ(str(out), "=?utf-8?Q?x=2Cy=3Az?=");
    out.clear();
    // Neither the empty Q input nor this B call with a null charset appends anything, so out stays
    // empty.
    cc.encodeQWord("", 0, "utf-8", out);
    cc.encodeBWord("abc", 3, nullptr, out);
    EXPECT_EQ(str(out), "");

    uint32_t n = 0;
    // qEncode returns a malloc buffer the caller releases with std::free; the control byte and _
    // are escaped while ~ ` ^ are kept, and an empty input gives nullptr.
    char *q = ContentCoding::qEncode("\x01~`^_", 5, &n);
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, "=01~`^=5F");
    std::free(q);
    EXPECT_EQ(ContentCoding::qEncode("", 0, &n), nullptr);
}

TEST(EncodedWords, QDecode)
{
    // A dangling =4 stays literal, lowercase hex is accepted, _ becomes a space, and ? together
    // with the bytes 01 and 85 is dropped.
    struct Case {
        const char *in, *out;
    } cases[] = {{"a=4", "a=4"}, {"a=3f", "a?"}, {"a_b c", "a b c"}, {"x?\x01\x85y", "xy"}, {"=C3=A9", "\xC3\xA9"}};
    for (const Case &c : cases) {
        uint32_t n = 0;
        // With a length of 0 each case is still decoded in full, up to its terminating NUL.
        unsigned char *d = ContentCoding::qDecode(c.in, 0, &n);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(d), n), c.out) << c.in;
        std::free(d);
    }
    // Empty and null input both give nullptr, the null one even with a length of 3.
    EXPECT_EQ(ContentCoding::qDecode("", 0, nullptr), nullptr);
    EXPECT_EQ(ContentCoding::qDecode(nullptr, 3, nullptr), nullptr);
}

TEST(EncodedWords, QFolding)
{
    ContentCoding cc;
    StringBuffer out;
    std::string value(120, 'q');
    // 120 letters become words carrying 50, 50 and 20 letters, each in its own utf-8 Q wrapper.
    cc.qEncodeFolded(value.data(), 120, true, 65001, "utf-8", out);
    EXPECT_EQ(str(out), "=?utf-8?Q?" + std::string(50, 'q') + "?=\r\n =?utf-8?Q?" + std::string(50, 'q') +
                            "?=\r\n =?utf-8?Q?" + std::string(20, 'q') + "?=");
    // A character outside the BMP is never cut in half.
    std::string emoji;
    // Thirty four-byte characters, 120 bytes, each Q-encoded as =F0=9F=98=80.
    for (int i = 0; i < 30; ++i)
        emoji += "\xF0\x9F\x98\x80";
    StringBuffer folded;
    cc.qEncodeFolded(emoji.data(), static_cast<uint32_t>(emoji.size()), true, 65001, "utf-8", folded);
    LogNull log;
    // Removing only CRLF leaves the fold's space, which the decoder must drop between adjacent
    // words.
    folded.replaceAll("\r\n", "");
    cc.qbDecodeToUtf8(folded, log);
    EXPECT_EQ(str(folded), emoji);
    StringBuffer shortOne;
    // Text that fits one word is not folded.
    cc.qEncodeFolded("abc", 3, true, 65001, "utf-8", shortOne);
    EXPECT_EQ(str(shortOne), "=?utf-8?Q?abc?=");
}

// Decodes a header value in place with qbDecodeToUtf8, logging to the given log or to a silent
// one, and returns the UTF-8 text.
std::string qb(const std::string &in, LogBase *log = nullptr)
{
    ContentCoding cc;
    LogNull quiet;
    StringBuffer sb(in.c_str());
    EXPECT_TRUE(cc.qbDecodeToUtf8(sb, log != nullptr ? *log : quiet));
    return str(sb);
}

TEST(EncodedWords, HeaderDecoding)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"=?utf-8?Q?a?= =?utf-8?Q?b?=", "ab"},
        {"x =?utf-8?Q?a?=", "x a"},
        {"=?iso-8859-1?Q?caf=E9?=", "caf\xC3\xA9"},
        {"=?utf-8?X?a_b?=", "a b"},
        {"2+2=?", "2+2=?"},
        {"a =?utf-8?Q?b", "a =?utf-8?Q?b"},
        {"=?8bit?B?w6k=?=", "\xC3\xA9"},
        {"=?nosuch?Q?x?=", "x"},
        {"=?utf-8?b?w6k=?= tail", "\xC3\xA9 tail"},
        {"=?utf-8?Q?" "?=rest", "rest"},
        {"plain text", "plain text"},
        {"=?utf-8?B?AGEA?=", "a"},
        {"=?windows-1252?Q?=80?=", "\xE2\x82\xAC"},
    };
    // Adjacent words join without their space but text before a word keeps it; Latin-1 and
    // windows-1252 bytes become UTF-8 (E9 to C3 A9, 80 to E2 82 AC); an unknown encoding letter is
    // read as Q; =? without a full word stays literal; an unknown charset passes the raw bytes;
    // lowercase b is accepted; an empty word vanishes; the NUL bytes in AGEA (00 61 00) are
    // dropped.
    for (const Case &c : cases)
        EXPECT_EQ(qb(c.in), c.out) << c.in;

    CodecLog log;
    // Verbose logging records both the rejected charset name and the decoded output.
    log.setVerbose(true);
    qb("=?nosuch?B?eA==?=", &log);
    EXPECT_NE(log.lines.find("invalidBCharset=nosuch"), std::string::npos) << log.lines;
    EXPECT_NE(log.lines.find("QB_DecodeToUtf8_output=x"), std::string::npos) << log.lines;
}

TEST(EncodedWords, StarEncodedValues)
{
    struct Case {
        const char *in, *defaultCharset, *out, *charset;
    } cases[] = {
        {"utf-8''caf%C3%A9", nullptr, "caf\xC3\xA9", "utf-8"},
        {"ISO-8859-1''caf%E9", nullptr, "caf\xC3\xA9", "iso-8859-1"},
        {"a+b%20c", nullptr, "a b c", ""},
        {"caf%E9", "iso-8859-1", "caf\xC3\xA9", ""},
        {"utf-8'en'x", nullptr, "x", "utf-8"},
        {"iso-8859-1'de'caf%E9.pdf", nullptr, "caf\xC3\xA9.pdf", "iso-8859-1"},
        {"us-ascii'en-us'a%20b", nullptr, "a b", "us-ascii"},
        {"it's Ann's.txt", nullptr, "it's Ann's.txt", ""},
        {"../../etc/passwd", nullptr, "../../etc/passwd", ""},
        // Too few apostrophes (or none) to carry a charset and a language: the value is read
        // whole; an empty charset and language leave only the text.
        {"", nullptr, "", ""},
        {"x", nullptr, "x", ""},
        {"'", nullptr, "'", ""},
        {"a'", nullptr, "a'", ""},
        {"a'b", nullptr, "a'b", ""},
        {"''x", nullptr, "x", ""},
        {"'en'", nullptr, "", ""},
        {"us-ascii'en'%41", nullptr, "A", "us-ascii"},
        {"%41%42c", nullptr, "ABc", ""},
    };
    // A charset prefix is lowercased into charset (ISO-8859-1 gives iso-8859-1) and the language
    // is discarded; without a prefix the default charset decodes the bytes and charset is left
    // empty. Percent escapes are decoded and + becomes a space.
    for (const Case &c : cases) {
        ContentCoding cc;
        LogNull log;
        // out starts with > and charset with stale to show that the output is appended to while
        // the charset is replaced.
        StringBuffer value(c.in), out(">"), charset("stale");
        EXPECT_TRUE(cc.decodeStarEncoded(value, c.defaultCharset, out, charset, log));
        EXPECT_EQ(str(out), std::string(">") + c.out) << c.in;
        EXPECT_EQ(str(charset), c.charset) << c.in;
    }
}

// ---- uuencode ----

TEST(Uuencode, Encoding)
{
    // Cat encodes as the length character # for three bytes, the four characters 0V%T, a
    // zero-length line of ` and end; an empty mode becomes 644 and a null name file.dat.
    Uu uu;
    DataBuffer cat;
    cat.append("Cat", 3);
    StringBuffer out;
    EXPECT_TRUE(uu.encode(cat, "", nullptr, out));
    EXPECT_EQ(str(out), "begin 644 file.dat\r\n#0V%T\r\n`\r\nend\r\n");
    DataBuffer zero;
    zero.appendByte(0);
    StringBuffer z;
    // Mode and name are trimmed at both ends but the inner space of a b.bin is kept.
    uu.encode(zero, " 600 ", " a b.bin ", z);
    EXPECT_EQ(str(z), "begin 600 a b.bin\r\n! ```\r\n`\r\nend\r\n");
    DataBuffer empty;
    StringBuffer none;
    // Empty data produces no text at all, not even the begin line.
    uu.encode(empty, "", "", none);
    EXPECT_EQ(str(none), "");
}

TEST(Uuencode, DecodeOne)
{
    Uu uu;
    DataBuffer out;
    // With the flag true a begin line with a name is required, and a name containing spaces is
    // kept whole.
    EXPECT_TRUE(uu.decode("begin 644 my file.txt\r\n#0V%T\r\n`\r\nend\r\n", true, out));
    EXPECT_EQ(bytes(out), "Cat");
    EXPECT_EQ(str(uu.m_fileName), "my file.txt");

    DataBuffer bare;
    EXPECT_TRUE(uu.decode("#0V%T\r\n", false, bare));
    EXPECT_EQ(bytes(bare), "Cat");
    DataBuffer refused;
    // Refused: bare data with the flag set, a begin line with no name, and an uppercase BEGIN with
    // an empty name even without the flag.
    EXPECT_FALSE(uu.decode("#0V%T\r\n", true, refused));
    EXPECT_FALSE(uu.decode("begin 644\r\n#0V%T\r\n", true, refused));
    EXPECT_FALSE(uu.decode("BEGIN 644 \r\n#0V%T\r\n", false, refused));
    // Without the flag a leading begin line is still read as a header.
    DataBuffer implied;
    EXPECT_TRUE(uu.decode("BEGIN 644 x\n#0V%T\n", false, implied));
    EXPECT_EQ(bytes(implied), "Cat");
    EXPECT_EQ(str(uu.getFileName()), "x");
    // The text may end right after a data line.
    DataBuffer cut;
    EXPECT_TRUE(uu.decode("begin 644 a\r\n#0V%T", true, cut));
    EXPECT_EQ(bytes(cut), "Cat");
    // A line shorter than its length runs on into the next one.
    DataBuffer split;
    // & declares six bytes but the line holds three; the next line's four characters supply the
    // other three.
    EXPECT_TRUE(uu.decodeSb(StringBuffer("begin 644 a\r\n&0V%T\r\n0V%T\r\n`\r\n"), split));
    EXPECT_EQ(bytes(split), "CatCat");
    // The "end" line ends the data with or without a zero-length line before it.
    for (const char *text : {"begin 644 a\r\n#0V%T\r\nend\r\n", "#0V%T\nend\n", "begin 644 a\n#0V%T\n`\nend\n"}) {
        SCOPED_TRACE(text);
        DataBuffer ended;
        EXPECT_TRUE(uu.decode(text, false, ended));
        EXPECT_EQ(bytes(ended), "Cat");
    }
    // Blank lines before the begin line (as a body often starts) do not hide the header.
    for (const char *lead : {"", "\r\n", "\n", "\r\n\r\n\r\n", "\n\n\n", " \t\r\n\r\n  \n"}) {
        for (const char *text : {"begin 644 lead.bin\r\n#0V%T\r\n`\r\nend\r\n", "BEGIN 644 lead.bin\n#0V%T\nend\n"}) {
            SCOPED_TRACE(testutil::hex(std::string(lead) + text));
            DataBuffer afterBlanks;
            EXPECT_TRUE(uu.decode((std::string(lead) + text).c_str(), false, afterBlanks));
            EXPECT_EQ(bytes(afterBlanks), "Cat");
            EXPECT_EQ(str(uu.getFileName()), "lead.bin");
        }
    }
    // Names are returned as the text gives them; saving code sanitises them.
    uu.decode("begin 644 ../evil\n#0V%T\n", true, split);
    EXPECT_EQ(str(uu.m_fileName), "../evil");
}

TEST(Uuencode, DecodeFileAndAll)
{
    Uu uu;
    DataBuffer out;
    StringBuffer mode, name;
    // decodeFile drops leading zeros from the mode (0644 gives 644, 000 gives 0) and accepts a
    // header with no data lines.
    EXPECT_TRUE(uu.decodeFile("begin 0644 x\r\n", out, mode, name));
    EXPECT_EQ(str(mode), "644");
    EXPECT_EQ(str(name), "x");
    // Lines before the begin line are skipped.
    EXPECT_TRUE(uu.decodeFile("junk\nbegin 000 y\n#0V%T\nend\n", out, mode, name));
    EXPECT_EQ(str(mode), "0");
    EXPECT_EQ(bytes(out), "Cat");
    // A missing name, a mode containing a letter, or no begin line at all fail.
    EXPECT_FALSE(uu.decodeFile("begin x\n", out, mode, name));
    EXPECT_FALSE(uu.decodeFile("begin 644x\n", out, mode, name));
    EXPECT_FALSE(uu.decodeFile("nothing here", out, mode, name));
    DataBuffer untilEnd;
    // Decoding stops at end; the data line after it is ignored.
    uu.decodeFile("begin 644 z\n#0V%T\nend\n#0V%T\n", untilEnd, mode, name);
    EXPECT_EQ(bytes(untilEnd), "Cat");

    // begin inside a sentence is not a header; only the two lines that start with it open blocks,
    // and #9&]G decodes to dog.
    std::string text = "Hello, begin here\r\nbegin 644 a\r\n#0V%T\r\n`\r\nend\r\n"
                       "then begin the story\r\nbegin 600 b\r\n#9&]G\r\n`\r\nend\r\n";
    ExtPtrArray data;
    ExtPtrArraySb names;
    LogNull log;
    // decodeAll returns the block count and hands over new DataBuffer objects and names that the
    // caller frees, as the loop at the end of this test does.
    EXPECT_EQ(uu.decodeAll(text.c_str(), data, names, log), 2);
    ASSERT_EQ(names.getSize(), 2);
    EXPECT_EQ(str(*names.sbAt(0)), "a");
    EXPECT_EQ(str(*names.sbAt(1)), "b");
    EXPECT_EQ(bytes(*static_cast<DataBuffer *>(data.elementAt(0))), "Cat");
    EXPECT_EQ(bytes(*static_cast<DataBuffer *>(data.elementAt(1))), "dog");
    DataBuffer asBytes;
    asBytes.append(text.data(), static_cast<uint32_t>(text.size()));
    ExtPtrArray data2;
    ExtPtrArraySb names2;
    EXPECT_EQ(uu.decodeAllDb(asBytes, data2, names2, log), 2);
    // decodeAllDb leaves the input buffer's size as it was.
    EXPECT_EQ(asBytes.getSize(), text.size());
    for (ExtPtrArray *a : {&data, &data2})
        for (int32_t i = 0; i < a->getSize(); ++i)
            VorlaneObject::deleteObject(a->elementAt(i));
    names.removeAllSbs();
    names2.removeAllSbs();
}

} // namespace

namespace {

// Arbitrary bytes through every decoder: nothing may read past its input (the sanitizer run
// checks that), and the outputs stay within their bounds.
TEST(CodecRobustness, DecodersSurviveArbitraryInput)
{
    // A small linear congruential generator with a fixed start makes the 2000 rounds repeatable;
    // each draw is the top eight bits, 0 to 255.
    uint32_t x = 99;
    auto next = [&x]() {
        x = x * 1664525u + 1013904223u;
        return x >> 24;
    };
    // Characters the decoders treat specially, mixed half the time with arbitrary bytes; sizeof -
    // 1 leaves out the terminating NUL.
    const char alphabet[] = "=?QBqb_%+~\r\n \t'0123456789ABCDEFabcdef`!begin end\\u";
    for (int round = 0; round < 2000; ++round) {
        // Inputs are 0 to 63 bytes long.
        size_t n = next() % 64;
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += (next() & 1) ? alphabet[next() % (sizeof(alphabet) - 1)] : static_cast<char>(next());
        ContentCoding cc;
        // Odd rounds turn on m_qpNumericEntities so both quoted-printable paths run.
        cc.m_qpNumericEntities = (round & 1) != 0;
        LogNull log;
        DataBuffer db;
        ContentCoding::decodeBase64ToDb(s.data(), static_cast<uint32_t>(s.size()), db);
        // Four base64 characters give at most three bytes; a 63-byte input may yield at most 47 +
        // 3 = 50.
        EXPECT_LE(db.getSize(), s.size() * 3 / 4 + 3);
        DataBuffer qp;
        cc.decodeQuotedPrintable(s.data(), static_cast<uint32_t>(s.size()), qp);
        // Quoted-printable output may be at most twice the input plus two bytes.
        EXPECT_LE(qp.getSize(), s.size() * 2 + 2);
        uint32_t m = 0;
        std::free(ContentCoding::qDecode(s.data(), static_cast<uint32_t>(s.size()), &m));
        // Built from c_str, these copies end at the first zero byte, so the string decoders see
        // only the text before it.
        StringBuffer header(s.c_str());
        cc.qbDecodeToUtf8(header, log);
        StringBuffer value(s.c_str()), out, charset;
        cc.decodeStarEncoded(value, "iso-8859-1", out, charset, log);
        StringBuffer url(s.c_str());
        ContentCoding::urlDecodeInPlace(url);
        StringBuffer json;
        StringBuffer::appendJsonDecoded(s.data(), static_cast<uint32_t>(s.size()), json);
        Uu uu;
        DataBuffer uuOut;
        uu.decode(s.c_str(), false, uuOut);
        StringBuffer mode, name;
        // A valid header is prefixed so decodeFile reaches its data-line path with the random
        // text.
        uu.decodeFile(("begin 644 f\n" + s).c_str(), uuOut, mode, name);
        StringBuffer pct(s.c_str());
        // The encoders and escapers run on the same text; only their survival is checked.
        pct.percentEncodeKeepQuery();
        StringBuffer esc(s.c_str());
        esc.jsonEscape();
        esc.escapeXmlKeepEntities();
    }
}

} // namespace
