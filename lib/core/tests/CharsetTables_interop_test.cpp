// Checks the built-in tables and the converters against the outside oracles they were made
// from: the table generator (python3 codecs, glibc iconv, ICU's uconv), python3's UTF codecs and
// glibc iconv for ISO-2022-JP, ISO-2022-KR and UTF-7.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/CodePageTables.h"
#include "lib/core/EncodingConvert.h"
#include "lib/core/UnicodeHelpers.h"
#include "lib/core/tests/TextTestUtil.h"
#include "testsupport/Process.h"

using namespace vorlane;
using vorlane::testutil::bytes;
using vorlane::testutil::hex;

namespace {

const std::string kGenerator = std::string(VO_SOURCE_DIR) + "/tools/charset-tables/generate.py";

// Runs a shell command; returns its exit status and standard output.
int run(const std::string &command, std::string &output)
{
    testsupport::CommandResult r = testsupport::runCommand(command);
    output = std::move(r.out);
    return r.exit;
}

using testsupport::fromHex;

TEST(CharsetTables, CommittedTablesMatchTheGenerator)
{
    std::string out;
    int rc = run("python3 " + kGenerator + " --check 2>&1", out);
    EXPECT_EQ(rc, 0) << out;
}

TEST(CharsetTables, CaseTablesAgreeWithPython)
{
    // python3's own Unicode data (a neighbouring version) maps every character of the tables the
    // same way wherever its full mapping is one character.
    std::string pairs;
    uint32_t lowerPairs = 0, upperPairs = 0;
    for (int b = 0; b < 100; ++b) {
        for (const char16_t *p = kLowerCaseBuckets[b]; *p != 0; p += 2, ++lowerPairs)
            pairs += "L " + std::to_string(p[0]) + " " + std::to_string(p[1]) + "\n";
        for (const char16_t *p = kUpperCaseBuckets[b]; *p != 0; p += 2, ++upperPairs)
            pairs += "U " + std::to_string(p[0]) + " " + std::to_string(p[1]) + "\n";
    }
    const auto wrong = testsupport::runPythonLines("import sys\n"
                                                   "for line in sys.stdin:\n"
                                                   "    k, a, b = line.split()\n"
                                                   "    c = chr(int(a))\n"
                                                   "    m = c.lower() if k == 'L' else c.upper()\n"
                                                   "    if len(m) == 1 and m != chr(int(b)): print(line.strip())\n"
                                                   "print('done')\n",
                                                   pairs);
    ASSERT_FALSE(wrong.empty()) << "python3 did not run";
    EXPECT_EQ(wrong.back(), "done");
    EXPECT_EQ(wrong.size(), 1u) << wrong.front();
    // The characters Unicode 5.0 assigned in the covered blocks, mapped by Unicode 15.0 data.
    EXPECT_EQ(lowerPairs, 856u);
    EXPECT_EQ(upperPairs, 864u);
}

const int32_t kPages[] = {
    37,    437,   500,   708,   720,   737,   775,   850,   852,   855,   857,   858,   860,   861,   862,
    863,   864,   865,   866,   869,   870,   874,   875,   932,   936,   949,   950,   1026,  1047,  1140,
    1141,  1142,  1143,  1144,  1145,  1146,  1147,  1148,  1149,  1250,  1251,  1252,  1253,  1254,  1255,
    1256,  1257,  1258,  1361,  10000, 10001, 10004, 10005, 10006, 10007, 10010, 10017, 10021, 10029, 10079,
    10081, 10082, 20105, 20106, 20107, 20108, 20127, 20261, 20269, 20273, 20277, 20278, 20280, 20284, 20285,
    20290, 20297, 20420, 20423, 20424, 20838, 20866, 20871, 20880, 20905, 20924, 21025, 21866, 28591, 28592,
    28593, 28594, 28595, 28596, 28597, 28598, 28599, 28603, 28605, 38598, 51932, 51936, 51949, 52936};

class TableAgreement : public ::testing::TestWithParam<int32_t> {};

// Every byte (and every two-byte code) decodes, and every BMP code unit encodes, exactly as the
// source mapping says; what the source does not map is dropped. Deviations the converter makes
// on purpose: windows-1256 and iso-8859-6 write Arabic-Indic digits as ASCII digits.
TEST_P(TableAgreement, EveryByteAndCodeUnit)
{
    const int32_t cp = GetParam();
    ASSERT_TRUE(hasBuiltInCodePageTable(cp));
    std::string dump;
    ASSERT_EQ(run("python3 " + kGenerator + " --dump " + std::to_string(cp), dump), 0);
    std::map<std::string, uint32_t> decode;
    std::map<uint32_t, std::string> encode;
    std::istringstream lines(dump);
    std::string kind, a, b;
    while (lines >> kind >> a >> b) {
        if (kind == "D")
            decode[fromHex(a)] = static_cast<uint32_t>(std::stoul(b, nullptr, 16));
        else
            encode[static_cast<uint32_t>(std::stoul(a, nullptr, 16))] = fromHex(b);
    }
    ASSERT_FALSE(decode.empty());
    const bool doubleByte = isDoubleByteTableCodePage(cp);
    EncodingConvert conv;
    LogNull log;

    // Decoding.
    size_t decodeErrors = 0;
    for (int first = 1; first < 256; ++first) {
        std::string one(1, static_cast<char>(first));
        auto it = decode.find(one);
        bool isLead = false;
        if (doubleByte && it == decode.end()) {
            for (int second = 0x21; second < 256; ++second) {
                std::string two = one + static_cast<char>(second);
                auto jt = decode.find(two);
                if (jt == decode.end())
                    continue;
                isLead = true;
                DataBuffer out;
                EXPECT_TRUE(conv.convertToUnicodeHC(cp, reinterpret_cast<const unsigned char *>(two.data()), 2, out, log));
                std::string want = testutil::utf16le(std::u16string(1, static_cast<char16_t>(jt->second)));
                if (bytes(out) != want && ++decodeErrors < 10)
                    ADD_FAILURE() << cp << " decode " << hex(two) << ": " << hex(out) << " want " << hex(want);
            }
        }
        DataBuffer out;
        EXPECT_TRUE(conv.convertToUnicodeHC(cp, reinterpret_cast<const unsigned char *>(one.data()), 1, out, log));
        std::string want = it == decode.end() ? std::string() : testutil::utf16le(std::u16string(1, static_cast<char16_t>(it->second)));
        if (isLead)
            want.clear();
        if (bytes(out) != want && ++decodeErrors < 10)
            ADD_FAILURE() << cp << " decode " << hex(one) << ": " << hex(out) << " want " << hex(want);
    }
    EXPECT_EQ(decodeErrors, 0u);

    // Encoding.
    size_t encodeErrors = 0;
    const bool arabicDigits = cp == 1256 || cp == 28596;
    for (uint32_t u = 1; u < 0x10000; ++u) {
        if (u >= 0xD800 && u < 0xE000)
            continue;
        unsigned char in[2] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8)};
        DataBuffer out;
        bool ok = conv.convertFromUnicodeHC(cp, in, 2, out, log);
        auto it = encode.find(u);
        std::string want = it == encode.end() ? std::string() : it->second;
        if (arabicDigits && ((u >= 0x660 && u <= 0x669) || (u >= 0x6F0 && u <= 0x6F9)))
            want = std::string(1, static_cast<char>('0' + (u & 0xF)));
        if ((bytes(out) != want || ok != !want.empty()) && ++encodeErrors < 10)
            ADD_FAILURE() << cp << " encode U+" << std::hex << u << ": " << hex(out) << " want " << hex(want);
    }
    EXPECT_EQ(encodeErrors, 0u);

    // The whole pipeline: every mapped byte and code, separated by 'A', to and from UTF-8,
    // UTF-16LE/BE and UTF-32LE/BE. (x-mac-arabic reorders right-to-left runs and HZ wraps GB
    // codes in escapes first: both have their own tests.)
    if (cp == 10004 || cp == 52936)
        return;
    ASSERT_TRUE(encode.count('A'));
    const std::string sep = encode['A'];
    std::string corpus, reencoded;
    std::u32string units;
    bool encodable = true;
    for (const auto &[code, unit] : decode) {
        corpus += code + sep;
        units.push_back(unit);
        units.push_back(U'A');
        auto it = encode.find(unit);
        if (it == encode.end())
            encodable = false;
        else
            reencoded += it->second;
        reencoded += sep;
    }
    std::string utf8, u16le, u16be, u32le, u32be;
    for (char32_t c : units) {
        unsigned char enc[4];
        uint32_t len = 0;
        utf8EncodeCodePoint(c, enc, &len);
        utf8.append(reinterpret_cast<char *>(enc), len);
        u16le += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        u16be += std::string{static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
        u32le += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8), '\0', '\0'};
        u32be += std::string{'\0', '\0', static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
    }
    const struct {
        int32_t form;
        const std::string &text;
    } forms[] = {{65001, utf8}, {1200, u16le}, {1201, u16be}, {12000, u32le}, {12001, u32be}};
    for (const auto &f : forms) {
        auto there = testutil::convert(cp, f.form, corpus);
        EXPECT_TRUE(there.ok) << cp << " -> " << f.form;
        EXPECT_TRUE(there.out == f.text) << cp << " -> " << f.form;
        auto back = testutil::convert(f.form, cp, f.text);
        EXPECT_EQ(back.ok, encodable) << f.form << " -> " << cp;
        EXPECT_TRUE(back.out == reencoded) << f.form << " -> " << cp;
    }
}

INSTANTIATE_TEST_SUITE_P(AllBuiltIn, TableAgreement, ::testing::ValuesIn(kPages),
                         [](const ::testing::TestParamInfo<int32_t> &info) { return "cp" + std::to_string(info.param); });

std::string python(const std::string &code, const std::string &input);

// Where the built-in tables leave python's codecs on purpose (the Windows mapping wins, or a
// behaviour the converter promises), python is asked to confirm it does differ there.
TEST(CharsetTables, NamedDeviationsFromPython)
{
    std::string py = python("def enc(c, s):\n"
                            "    try: return s.encode(c).hex()\n"
                            "    except UnicodeError: return '-'\n"
                            "def dec(c, b):\n"
                            "    try: return b.decode(c).encode('utf-8').hex()\n"
                            "    except UnicodeError: return '-'\n"
                            "print(dec('gbk', b'\\x80'), enc('cp932', '\\u7e8a'), enc('cp932', '\\u2170'), enc('ascii', '\\xa0'))\n",
                            "");
    EXPECT_EQ(py, "- ed40 eeef -\n");
    struct Case {
        int32_t from, to;
        std::string in, out;
    } cases[] = {
        {936, 65001, "\x80", "\xE2\x82\xAC"},          // windows-936: 0x80 is the euro sign
        {65001, 932, "\xE7\xBA\x8A", "\xFA\x5C"},      // IBM extension code, not the NEC-selected ED40
        {65001, 932, "\xE2\x85\xB0", "\xFA\x40"},      // small roman numeral one
        {65001, 20127, "\xC2\xA0", " "},              // no-break space becomes a space
        {65001, 1258, "\xE1\xBB\x87", "\xEA\xF2"},     // toned vowel as base letter + tone mark
        {65001, 1256, "\xD9\xA3", "3"},               // Arabic-Indic digit as an ASCII digit
    };
    for (const Case &c : cases) {
        auto r = testutil::convert(c.from, c.to, c.in);
        EXPECT_TRUE(r.ok) << c.from << "->" << c.to;
        EXPECT_EQ(hex(r.out), hex(c.out)) << c.from << "->" << c.to;
    }
}

// A corpus of every BMP scalar value and a spread of supplementary ones, as UTF-8.
std::string unicodeCorpus()
{
    std::string utf8;
    unsigned char enc[4];
    uint32_t n;
    for (uint32_t u = 1; u < 0x10000; ++u) {
        if (u >= 0xD800 && u < 0xE000)
            continue;
        utf8EncodeCodePoint(u, enc, &n);
        utf8.append(reinterpret_cast<char *>(enc), n);
    }
    for (uint32_t u = 0x10000; u <= 0x10FFFF; u += 97) {
        utf8EncodeCodePoint(u, enc, &n);
        utf8.append(reinterpret_cast<char *>(enc), n);
    }
    return utf8;
}

std::string python(const std::string &code, const std::string &input)
{
    const testsupport::CommandResult r = testsupport::runPython("import sys\ndata=sys.stdin.buffer.read()\n" + code, input);
    EXPECT_EQ(r.exit, 0);
    return r.out;
}

TEST(UnicodeForms, AgreeWithPython)
{
    const std::string utf8 = unicodeCorpus();
    struct Form {
        int32_t codePage;
        const char *codec;
    } forms[] = {{1200, "utf-16-le"}, {1201, "utf-16-be"}, {12000, "utf-32-le"}, {12001, "utf-32-be"},
                 {65005, "utf-32-le"}, {65006, "utf-32-be"}};
    for (const Form &f : forms) {
        std::string expected = python(std::string("sys.stdout.buffer.write(data.decode('utf-8').encode('") + f.codec + "'))", utf8);
        auto r = testutil::convert(65001, f.codePage, utf8);
        EXPECT_TRUE(r.ok) << f.codePage;
        EXPECT_TRUE(r.out == expected) << f.codePage << " differs from python's " << f.codec;
        auto back = testutil::convert(f.codePage, 65001, expected);
        EXPECT_TRUE(back.ok) << f.codePage;
        EXPECT_TRUE(back.out == utf8) << f.codePage << " back to UTF-8";
    }
}

TEST(UnicodeForms, Utf16ToUtf8AgreesWithPython)
{
    const std::string utf8 = unicodeCorpus();
    std::string utf16 = python("sys.stdout.buffer.write(data.decode('utf-8').encode('utf-16-le'))", utf8);
    auto r = testutil::convert(1200, 65001, utf16);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.out == utf8);
}

// Random lines of the characters that both iconv and the converters carry with the same
// meaning: for ISO-2022-JP those whose windows-932 code decodes to the same character in plain
// Shift-JIS and back in windows-932 (the Microsoft and JIS mappings differ for a handful, such as
// the wave dash and the pound sign), for
// ISO-2022-KR those of EUC-KR.
std::string corpusFor(const char *keepExpression)
{
    return python(std::string("import random\nrandom.seed(7)\n"
                              "def keep(c):\n"
                              "    try:\n"
                              "        return ") + keepExpression + "\n"
                              "    except UnicodeError:\n"
                              "        return False\n"
                              "chars=[chr(u) for u in range(0x20,0x7f)]\n"
                              "chars+=[chr(u) for u in range(0xa0,0x10000) if not 0xd800<=u<0xe000 and keep(chr(u))]\n"
                              "out=[''.join(random.choice(chars) for k in range(random.randint(1,40))) for i in range(4000)]\n"
                              "sys.stdout.buffer.write('\\n'.join(out).encode('utf-8'))\n",
                  "");
}

std::string iconv(const char *from, const char *to, const std::string &input, int *status = nullptr)
{
    const testsupport::CommandResult r = testsupport::runCommand(std::string("iconv -f ") + from + " -t " + to, input);
    if (status != nullptr)
        *status = r.exit;
    return r.out;
}

TEST(Iso2022, JapaneseAgreesWithIconv)
{
    std::string utf8 = corpusFor("len(c.encode('iso2022_jp')) > 0 and c.encode('cp932').decode('shift_jis') == c.encode('cp932').decode('cp932') == c");
    ASSERT_FALSE(utf8.empty());
    int rc = 0;
    std::string theirs = iconv("UTF-8", "ISO-2022-JP", utf8, &rc);
    ASSERT_EQ(rc, 0);
    auto ours = testutil::convert(65001, 50220, utf8);
    EXPECT_TRUE(ours.ok);
    EXPECT_TRUE(ours.out == theirs) << "ISO-2022-JP output differs from iconv's";
    auto back = testutil::convert(50220, 65001, theirs);
    EXPECT_TRUE(back.out == utf8) << "iconv's ISO-2022-JP does not decode to the text";
}

TEST(Iso2022, KoreanAgreesWithIconv)
{
    std::string utf8 = corpusFor("len(c.encode('euc_kr')) == 2 and c.encode('cp949') == c.encode('euc_kr')") + "\nend";
    int rc = 0;
    std::string theirs = iconv("UTF-8", "ISO-2022-KR", utf8, &rc);
    ASSERT_EQ(rc, 0);
    auto ours = testutil::convert(65001, 50225, utf8);
    EXPECT_TRUE(ours.ok);
    EXPECT_TRUE(ours.out == theirs) << "ISO-2022-KR output differs from iconv's";
    auto back = testutil::convert(50225, 65001, theirs);
    EXPECT_TRUE(back.out == utf8) << "iconv's ISO-2022-KR does not decode to the text";
    int rc2 = 0;
    std::string decoded = iconv("ISO-2022-KR", "UTF-8", ours.out, &rc2);
    EXPECT_EQ(rc2, 0);
    EXPECT_TRUE(decoded == utf8);
}

TEST(Hz, AgreesWithPython)
{
    // Characters on which GB 2312 (python's hz) and GBK (the built-in table) agree.
    std::string utf8 = corpusFor("len(c.encode('gb2312')) == 2 and c.encode('gb2312') == c.encode('gbk')");
    std::string theirs = python("sys.stdout.buffer.write(data.decode('utf-8').encode('hz'))", utf8);
    ASSERT_FALSE(theirs.empty());
    auto ours = testutil::convert(65001, 52936, utf8);
    EXPECT_TRUE(ours.ok);
    EXPECT_TRUE(ours.out == theirs) << "HZ output differs from python's";
    auto back = testutil::convert(52936, 65001, theirs);
    EXPECT_TRUE(back.out == utf8) << "python's HZ does not decode to the text";
}

TEST(Utf7, RoundTripsWithIconv)
{
    // The UTF-7 writers differ in which optional characters they write directly, so the two
    // outputs are compared by decoding each with the other side.
    std::string utf8 = unicodeCorpus() + " A+B-C ~\\!";
    auto ours = testutil::convert(65001, 65000, utf8);
    ASSERT_TRUE(ours.ok);
    int rc = 0;
    std::string decodedByIconv = iconv("UTF-7", "UTF-8", ours.out, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(decodedByIconv == utf8) << "iconv cannot read our UTF-7 back";
    std::string theirs = iconv("UTF-8", "UTF-7", utf8, &rc);
    ASSERT_EQ(rc, 0);
    auto back = testutil::convert(65000, 65001, theirs);
    EXPECT_TRUE(back.ok);
    EXPECT_TRUE(back.out == utf8) << "iconv's UTF-7 does not decode to the text";
}

TEST(CaseMapping, AgreesWithPythonForUnicode50Letters)
{
    // Python's str.lower/str.upper of one character, where it gives one character, for every code
    // unit the case helpers cover; characters newer than Unicode 5.0 are left out, as are the few
    // whose full mapping differs from the simple one.
    std::string out = python(
        "import unicodedata\n"
        "age={}\n"
        "for line in open('/usr/share/unicode/DerivedAge.txt'):\n"
        "    line=line.split('#')[0].strip()\n"
        "    if not line: continue\n"
        "    r,v=[x.strip() for x in line.split(';')]\n"
        "    lo,hi=(r.split('..')+[r])[:2]\n"
        "    v=tuple(int(x) for x in v.split('.'))\n"
        "    for c in range(int(lo,16),min(int(hi,16),0xffff)+1): age[c]=v\n"
        "for u in range(1,0x10000):\n"
        "    if 0xd800<=u<0xe000 or age.get(u,(99,))>(5,0): continue\n"
        "    lo=chr(u).lower(); up=chr(u).upper()\n"
        "    if len(lo)!=1 or len(up)!=1: continue\n"
        "    lo=ord(lo) if age.get(ord(lo),(99,))<=(5,0) else u\n"
        "    up=ord(up) if age.get(ord(up),(99,))<=(5,0) else u\n"
        "    print(u,lo,up)\n",
        "");
    std::istringstream lines(out);
    uint32_t u, lo, up;
    size_t checked = 0, errors = 0;
    auto covered = [](uint32_t c) {
        return c < 0x2B0 || (c >= 0x370 && c < 0x590) || (c >= 0x10A0 && c <= 0x10FF) || (c >= 0x1D00 && c <= 0x1D7F) ||
               (c >= 0x1E00 && c <= 0x1FFF) || (c >= 0x2100 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2D2F) ||
               (c >= 0xFF00 && c <= 0xFFEF);
    };
    while (lines >> u >> lo >> up) {
        if (!covered(u))
            continue;
        ++checked;
        // The lower-case table has no IPA/Phonetic blocks, the upper-case table no Georgian.
        bool lowerCovered = !((u >= 0x250 && u <= 0x2AF) || (u >= 0x1D00 && u <= 0x1D7F) || (u >= 0x2D00 && u <= 0x2D2F));
        bool upperCovered = !(u >= 0x10A0 && u <= 0x10FF);
        if (lowerCovered && toLowerUtf16(static_cast<char16_t>(u)) != lo && ++errors < 20)
            ADD_FAILURE() << "lower U+" << std::hex << u << " gives " << int(toLowerUtf16(static_cast<char16_t>(u)))
                          << " want " << lo;
        if (upperCovered && toUpperUtf16(static_cast<char16_t>(u)) != up && ++errors < 20)
            ADD_FAILURE() << "upper U+" << std::hex << u << " gives " << int(toUpperUtf16(static_cast<char16_t>(u)))
                          << " want " << up;
    }
    EXPECT_GT(checked, 1000u);
    EXPECT_EQ(errors, 0u);
}

} // namespace
