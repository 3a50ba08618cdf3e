// The codecs against python3's implementations (base64, binascii, urllib.parse, email.header)
// on generated inputs. Where this system deliberately differs, the test says so by name.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/ContentCoding.h"
#include "lib/core/Uu.h"
#include "lib/core/tests/TextTestUtil.h"
#include "testsupport/Process.h"
#include "testsupport/Utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace vorlane;

namespace {

using testutil::str;
using testutil::bytes;

// Random binary strings of length 0 to maxLength, followed by runs of 'z' at the lengths where
// base64 groups (3 bytes) and 76-column lines (57 bytes) begin and end.
std::vector<std::string> randomBinary(uint32_t seed, int count, size_t maxLength)
{
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        size_t n = rng() % (maxLength + 1);
        std::string s(n, '\0');
        for (char &c : s)
            c = static_cast<char>(rng() & 0xFF);
        out.push_back(s);
    }
    // Lengths around the group and line boundaries.
    for (size_t n : {0, 1, 2, 3, 56, 57, 58, 113, 114, 115})
        out.push_back(std::string(n, 'z'));
    return out;
}

// Random UTF-8 text mixing ASCII (punctuation included) with 2-, 3- and 4-byte characters.
std::vector<std::string> randomText(uint32_t seed, int count, size_t maxChars)
{
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        // At least one character each, so no text input is empty.
        size_t n = 1 + rng() % maxChars;
        std::string s;
        for (size_t j = 0; j < n; ++j) {
            uint32_t kind = rng() % 10;
            // Code points are 60% printable ASCII 0x20–0x7E, 20% 0xA0–0x79F (2 bytes), 10%
            // 0x800–0xD7FF (3 bytes, below the surrogates) and 10% 0x10000–0x1FFFF (4 bytes).
            uint32_t cp = kind < 6 ? 0x20 + rng() % 0x5F : kind < 8 ? 0xA0 + rng() % 0x700
                                                       : kind < 9 ? 0x800 + rng() % 0xD000
                                                                  : 0x10000 + rng() % 0x10000;
            vorlane::testsupport::appendUtf8(cp, s);
        }
        out.push_back(s);
    }
    return out;
}

// Declares var with python's results and stops the test when python3 could not run.
#define ORACLE(var, prelude, expr, inputs)                                                     \
    std::vector<std::string> var = vorlane::testsupport::pythonOracle(prelude, expr, inputs);                         \
    ASSERT_EQ(var.size(), (inputs).size()) << "python3 did not run: " << (expr)

TEST(CodecInterop, Base64MatchesPython)
{
    std::vector<std::string> inputs = randomBinary(1, 200, 400);
    // The default encoding must equal python's encodebytes with each LF turned into CRLF:
    // 76-column lines, each ending in CRLF.
    ORACLE(expected, "import base64", "base64.encodebytes(x).replace(b'\\n', b'\\r\\n')", inputs);
    std::vector<std::string> oneLine = vorlane::testsupport::pythonOracle("import base64", "base64.b64encode(x)", inputs);
    // Python's single-line output is cut into 64-character pieces, each followed by CRLF; this is
    // what setLineLength(64) must produce.
    std::vector<std::string> at64 = vorlane::testsupport::pythonOracle(
        "import base64", "b''.join(base64.b64encode(x)[k:k+64] + b'\\r\\n' for k in range(0, len(base64.b64encode(x)), 64))",
        inputs);
    ASSERT_EQ(oneLine.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string &in = inputs[i];
        ContentCoding cc;
        StringBuffer lines, single, pem;
        cc.encodeBase64(in.data(), static_cast<uint32_t>(in.size()), lines);
        // Called through the class name; it writes one unbroken line, compared with b64encode.
        ContentCoding::encodeBase64NoCrlf(in.data(), static_cast<uint32_t>(in.size()), single);
        ContentCoding cc64;
        cc64.setLineLength(64);
        cc64.encodeBase64(in.data(), static_cast<uint32_t>(in.size()), pem);
        EXPECT_EQ(str(lines), expected[i]) << i;
        EXPECT_EQ(str(single), oneLine[i]) << i;
        EXPECT_EQ(str(pem), at64[i]) << i;
        DataBuffer back;
        // Decoding the broken lines must skip the CRLFs and return the original bytes.
        ContentCoding::decodeBase64ToDb(expected[i].data(), static_cast<uint32_t>(expected[i].size()), back);
        EXPECT_EQ(bytes(back), in) << i;
    }
}

TEST(CodecInterop, PythonDecodesOurBase64)
{
    std::vector<std::string> inputs = randomBinary(2, 100, 300);
    std::vector<std::string> encoded;
    for (const std::string &in : inputs) {
        ContentCoding cc;
        // 37 is not a multiple of 4, so groups are split across lines. Python's strict decoder
        // (validate=True) must still accept the text once the CRLFs are removed.
        cc.setLineLength(37);
        StringBuffer sb;
        cc.encodeBase64(in.data(), static_cast<uint32_t>(in.size()), sb);
        encoded.push_back(str(sb));
    }
    ORACLE(expected, "import base64", "base64.b64decode(x.replace(b'\\r\\n', b''), validate=True)", encoded);
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(expected[i], inputs[i]) << i;
}

// Lines of printable text, blanks, '=', controls and 8-bit bytes joined by CRLF. Left out,
// because this system deliberately differs there: '.' and 'F' (escaped at every line start,
// also after a soft break, where python escapes only a lone dot), lone CR and LF (escaped
// here, line breaks for python) and blanks before a line break (python lets such a line
// grow past 76 columns when it escapes the blank).
std::vector<std::string> qpFriendlyText(uint32_t seed, int count)
{
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        std::string s;
        int lines = 1 + rng() % 5;
        for (int l = 0; l < lines; ++l) {
            int n = rng() % 200;
            std::string line;
            for (int j = 0; j < n; ++j) {
                uint32_t kind = rng() % 10;
                // Kinds: 60% printable non-blank ASCII, then 10% each of blank, tab, 8-bit bytes
                // and control bytes.
                unsigned char c = kind < 6 ? static_cast<unsigned char>(0x21 + rng() % 0x5E)
                                  : kind < 7 ? ' '
                                  : kind < 8 ? '\t'
                                  : kind < 9 ? static_cast<unsigned char>(0x80 + rng() % 0x80)
                                             : static_cast<unsigned char>(rng() % 0x20);
                // '=' is a safe substitute, since both encoders escape it as =3D.
                if (c == '.' || c == 'F' || c == '\r' || c == '\n')
                    c = '=';
                line += static_cast<char>(c);
            }
            // Replacing only the last character is enough, because the line then ends in 'x'.
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
                line.back() = 'x';
            s += line + "\r\n";
        }
        out.push_back(s);
    }
    return out;
}

TEST(CodecInterop, QuotedPrintableMatchesPython)
{
    std::vector<std::string> inputs = qpFriendlyText(3, 200);
    // Soft breaks must fall at the same columns as python's, and CRLF line ends must be kept as
    // hard breaks.
    ORACLE(expected, "", "binascii.b2a_qp(x, istext=True)", inputs);
    for (size_t i = 0; i < inputs.size(); ++i) {
        ContentCoding cc;
        StringBuffer sb;
        cc.encodeQuotedPrintable(inputs[i].data(), static_cast<uint32_t>(inputs[i].size()), sb);
        EXPECT_EQ(str(sb), expected[i]) << i;
        DataBuffer back;
        // Decoding python's output, soft breaks included, must restore the input.
        cc.decodeQuotedPrintable(expected[i].data(), static_cast<uint32_t>(expected[i].size()), back);
        EXPECT_EQ(bytes(back), inputs[i]) << i;
    }
}

TEST(CodecInterop, PythonDecodesOurQuotedPrintable)
{
    // Any bytes at all, at two line lengths.
    std::vector<std::string> inputs = randomBinary(4, 150, 500);
    // Edge inputs the text generator avoids: a lone dot, "From" at a line start, trailing blanks
    // and tabs, bare CR and LF, and a final blank with no line end.
    for (const char *s : {".\r\n.", "From x\r\nFrom y", "a \r\nb\t\r\n", "\n\r\r\n", "x "})
        inputs.push_back(s);
    // At 20 columns there are many soft breaks, and python must still rebuild the exact input.
    for (int lineLength : {76, 20}) {
        std::vector<std::string> encoded;
        for (const std::string &in : inputs) {
            ContentCoding cc;
            cc.setLineLength(lineLength);
            StringBuffer sb;
            cc.encodeQuotedPrintable(in.data(), static_cast<uint32_t>(in.size()), sb);
            encoded.push_back(str(sb));
        }
        ORACLE(expected, "import quopri", "quopri.decodestring(x)", encoded);
        for (size_t i = 0; i < inputs.size(); ++i) {
            EXPECT_EQ(expected[i], inputs[i]) << i;
            // Each piece ending in CRLF must be no longer than the line length; the text after the
            // final CRLF is not measured.
            for (size_t start = 0, end; (end = encoded[i].find("\r\n", start)) != std::string::npos; start = end + 2)
                EXPECT_LE(end - start, static_cast<size_t>(lineLength)) << i;
        }
    }
}

TEST(CodecInterop, PercentEncodingSetsMatchPython)
{
    std::vector<std::string> inputs = randomText(5, 200, 40);
    inputs.push_back(std::string("\x01 \x7f~%'!$()*+,-._/:;<=>?@[]&#\"", 32));
    // Each entry pairs a python quote() call, whose safe argument lists what it keeps besides
    // letters, digits and "_.-~", with the encoder that must produce the same output.
    struct Encoder {
        const char *python;
        void (*ours)(const void *, uint32_t, StringBuffer &);
        bool keepsPlus; // URL decoding reads a kept '+' as a blank
    } encoders[] = {
        {"quote(x, safe=',')", ContentCoding::percentEncode, false},
        {"quote(x, safe='')", percentEncodeRfc3986, false},
        // Python keeps '~' in every set; the RFC 1738 set here does not.
        {"quote(x, safe=\"'!$()*+,\").replace('~', '%7E')", percentEncodeRfc1738, true},
        {"quote(x, safe=\"'!()*\")", percentEncodeRfc2396, false},
    };
    for (const Encoder &e : encoders) {
        ORACLE(expected, "from urllib.parse import quote", e.python, inputs);
        std::vector<std::string> decodedByPython;
        for (size_t i = 0; i < inputs.size(); ++i) {
            StringBuffer sb;
            e.ours(inputs[i].data(), static_cast<uint32_t>(inputs[i].size()), sb);
            EXPECT_EQ(str(sb), expected[i]) << e.python << " #" << i;
            if (e.keepsPlus)
                continue;
            DataBuffer back;
            // Python's text is decoded here, so the decoder is checked separately from the
            // encoder.
            urlDecodeToDb(expected[i].c_str(), back);
            EXPECT_EQ(bytes(back), inputs[i]) << e.python << " #" << i;
        }
    }
    // '+' for blanks and URL decoding against unquote_plus.
    ORACLE(plus, "from urllib.parse import quote_plus", "quote_plus(x, safe='')", inputs);
    for (size_t i = 0; i < inputs.size(); ++i) {
        StringBuffer sb(plus[i].c_str());
        // quote_plus writes blanks as '+', so urlDecodeInPlace must turn '+' into a blank and %XX
        // into its byte.
        ContentCoding::urlDecodeInPlace(sb);
        EXPECT_EQ(str(sb), inputs[i]) << i;
    }
}

TEST(CodecInterop, EncodedWordsAgainstEmailHeader)
{
    std::vector<std::string> inputs = randomText(6, 150, 60);
    // Python's encoder: B and Q words, folded; this decoder reads them after unfolding.
    const char *prelude = "import email.header, email.charset\n"
                          "q = email.charset.Charset('utf-8'); q.header_encoding = email.charset.QP\n";
    // The default utf-8 Header gives B words; the Charset q set up in the prelude gives Q words.
    ORACLE(expected, prelude, "email.header.Header(x.decode(), 'utf-8').encode().encode()", inputs);
    std::vector<std::string> qWords = vorlane::testsupport::pythonOracle(prelude, "email.header.Header(x.decode(), q).encode().encode()", inputs);
    ASSERT_EQ(qWords.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        for (const std::string *encoded : {&expected[i], &qWords[i]}) {
            StringBuffer sb(encoded->c_str());
            // Removing CR and LF joins the folded lines. The blank python puts at each fold then
            // sits between two encoded words, and the decoder must drop it for the text to match.
            sb.removeChar('\n');
            sb.removeChar('\r');
            ContentCoding cc;
            LogNull log;
            // qbDecodeToUtf8 replaces sb's content with the decoded text.
            cc.qbDecodeToUtf8(sb, log);
            EXPECT_EQ(str(sb), inputs[i]) << *encoded;
        }
    }

    // Our words: B matches python's base64 header encoding (python writes the letter in lower
    // case); python decodes our Q words and folded B values back to the text.
    ORACLE(bExpected, "import email.base64mime", "email.base64mime.header_encode(x, 'utf-8')", inputs);
    // ours holds three strings per input (Q word, folded B, folded Q), so entry i belongs to input
    // i / 3.
    std::vector<std::string> ours;
    for (size_t i = 0; i < inputs.size(); ++i) {
        ContentCoding cc;
        StringBuffer b;
        cc.encodeBWord(inputs[i].data(), static_cast<uint32_t>(inputs[i].size()), "utf-8", b);
        std::string ourB = str(b);
        ASSERT_GT(ourB.size(), 10u);
        // "=?utf-8?" is 8 characters long, so index 8 is the encoding letter. It is replaced by
        // 'b' before comparing.
        EXPECT_EQ(ourB.substr(0, 8) + "b" + ourB.substr(9), bExpected[i]) << i;
        StringBuffer q;
        // The setting alternates between inputs, so python decodes Q words made both ways.
        cc.m_escapeCommaColon = (i % 2) == 0;
        cc.encodeQWord(inputs[i].data(), static_cast<uint32_t>(inputs[i].size()), "utf-8", q);
        ours.push_back(str(q));
        StringBuffer folded;
        LogNull log;
        cc.bEncodeIfNeeded(inputs[i].data(), static_cast<uint32_t>(inputs[i].size()), true, 65001, "utf-8", folded, log);
        ours.push_back(str(folded));
        StringBuffer qFolded;
        cc.qEncodeFolded(inputs[i].data(), static_cast<uint32_t>(inputs[i].size()), true, 65001, "utf-8", qFolded);
        ours.push_back(str(qFolded));
    }
    ORACLE(decoded, 
        "import email.header",
        "b''.join(p if isinstance(p, bytes) else p.encode() for p, c in email.header.decode_header(x.decode()))", ours);
    for (size_t i = 0; i < ours.size(); ++i) {
        const std::string &original = inputs[i / 3];
        // An entry equal to its input was left as plain text and is skipped; only encoded entries
        // must decode back.
        bool unchanged = ours[i] == original;
        if (!unchanged) {
            EXPECT_EQ(decoded[i], original) << ours[i];
        }
    }
}

TEST(CodecInterop, UuencodeMatchesBinascii)
{
    std::vector<std::string> inputs = randomBinary(7, 100, 300);
    // Python writes every zero value as '`' with backtick=True; here the first character of a
    // group is a blank for zero. Both read as 0; the comparison maps blanks to '`'.
    ORACLE(expected, 
        "", "b'begin 644 file.dat\\r\\n' + b''.join(binascii.b2a_uu(x[k:k+45], backtick=True)[:-1] + b'\\r\\n' "
            "for k in range(0, len(x), 45)) + b'`\\r\\nend\\r\\n' if x else b''",
        inputs);
    std::vector<std::string> ours;
    for (size_t i = 0; i < inputs.size(); ++i) {
        Uu uu;
        DataBuffer data;
        data.append(inputs[i].data(), static_cast<uint32_t>(inputs[i].size()));
        StringBuffer sb;
        uu.encode(data, "", "", sb);
        std::string text = str(sb);
        ours.push_back(text);
        // The first CRLF ends the header line. From there on, each blank is changed to '`' before
        // comparing with python's text.
        size_t body = text.find("\r\n");
        for (size_t k = body == std::string::npos ? text.size() : body + 2; k < text.size(); ++k)
            if (text[k] == ' ')
                text[k] = '`';
        EXPECT_EQ(text, expected[i]) << i;
        DataBuffer back;
        // The expected return value is false exactly when the input was empty, and python's text
        // is then empty as well.
        EXPECT_EQ(uu.decode(expected[i].c_str(), true, back), !inputs[i].empty());
        EXPECT_EQ(bytes(back), inputs[i]) << i;
    }
    // binascii reads our blanks as zeros too.
    ORACLE(decoded, 
        "", "b''.join(binascii.a2b_uu(l) for l in x.split(b'\\r\\n')[1:-3])", ours);
    // Python's slice [1:-3] drops the header line and the last three pieces after the split on
    // CRLF: the end-of-data line, the "end" line and the empty piece after the final CRLF.
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(decoded[i], inputs[i]) << i;
}

} // namespace
