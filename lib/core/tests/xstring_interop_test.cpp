// XString conversions checked against python3's codecs.
#include "lib/core/XString.h"

#include "platform/posix/CodePage.h"
#include "testsupport/Process.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace vorlane;
using platform::ScopedAnsiCodePage;

namespace {

using testsupport::fromHex;
using testsupport::toHex;

// Runs each python3 expression over its UTF-8 text (the str `s`) and returns the outputs as hex,
// one per pair, all from one python3 process ("python failed" for each when it did not run).
std::vector<std::string> python(const std::vector<std::pair<std::string, std::string>> &expressionsAndTexts)
{
    // Each expression is wrapped in a lambda applied to x decoded as UTF-8, so inside the
    // expression `s` is the sample as a Python str. All pairs are sent in one call.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto &[expression, utf8] : expressionsAndTexts)
        pairs.emplace_back("(lambda s: " + expression + ")(x.decode('utf-8'))", utf8);
    const std::vector<std::string> results = testsupport::pythonOracle("", pairs);
    // If the count of results does not match, every slot gets the same marker. Each comparison
    // then fails instead of indexing past the results.
    if (results.size() != pairs.size())
        return std::vector<std::string>(pairs.size(), "python failed");
    std::vector<std::string> hex;
    for (const std::string &r : results)
        hex.push_back(toHex(r.data(), r.size()));
    return hex;
}

std::string hexOf(const DataBuffer &db) { return toHex(db.getData(), db.getSize()); }

// Covers an empty text, plain ASCII and texts with 2-, 3- and 4-byte UTF-8 sequences. The last
// sample's 4-byte sequences need surrogate pairs in UTF-16.
const std::vector<std::string> kSamples = {
    "",
    "plain ASCII, with punctuation!",
    "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x80\x94 20 \xE2\x82\xAC, caf\xC3\xA9 \xC3\xA0 la cr\xC3\xA8me",
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80! \xE2\x84\x96 5",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80 \xF0\x9D\x84\x9E",
};

} // namespace

TEST(XStringInterop, WideFormsMatchPythonUtf16AndUtf32)
{
    // Five forms per sample, in this order. The results for sample k start at expected[k *
    // forms.size()], so py[0] through py[4] follow this list.
    const std::vector<std::string> forms = {"s.encode('utf-16-le')", "s.encode('utf-16-be')", "s.encode('utf-32-le')",
                                            "b'\\xfe\\xff' + s.encode('utf-16-be')",
                                            "s.encode('utf-16-le') + b'\\0\\0'"};
    std::vector<std::pair<std::string, std::string>> requests;
    for (const std::string &s : kSamples)
        for (const std::string &form : forms)
            requests.emplace_back(form, s);
    const std::vector<std::string> expected = python(requests);
    for (size_t k = 0; k < kSamples.size(); ++k) {
        const std::string &s = kSamples[k];
        const std::string *py = &expected[k * forms.size()];
        XString x;
        x.setFromUtf8(s.c_str());
        DataBuffer le, be, u32;
        x.getUtf16Le(false, le);
        x.getUtf16Be(false, be);
        EXPECT_EQ(hexOf(le), py[0]) << s;
        EXPECT_EQ(hexOf(be), py[1]) << s;
        // Code page 12000 is checked against Python's utf-32-le. Code page 1201 with a BOM is
        // checked against FE FF followed by utf-16-be.
        ASSERT_TRUE(x.getConvertedToCodePage(12000, u32));
        EXPECT_EQ(hexOf(u32), py[2]) << s;
        DataBuffer withBom;
        ASSERT_TRUE(x.getConvertedToCodePageWithBom(1201, withBom));
        EXPECT_EQ(hexOf(withBom), py[3]) << s;

        // And back: the UTF-16 text python produced gives the same UTF-8.
        std::string le16 = fromHex(py[4]);
        XString back;
        // The fifth form appended two zero bytes, so the reinterpreted UTF-16 buffer ends with a
        // zero unit that setFromUtf16 can stop at.
        back.setFromUtf16(reinterpret_cast<const char16_t *>(le16.data()));
        EXPECT_EQ(std::string(back.getUtf8()), s);
        EXPECT_TRUE(back.equalsXs(x));
    }
}

TEST(XStringInterop, CesuMatchesPythonSurrogatePass)
{
    // The Python side splits the UTF-16-LE bytes into 16-bit units and turns each unit into its
    // own character, surrogate halves included. It then encodes with surrogatepass, which writes
    // each half as a separate 3-byte sequence, the form getCesu8 is expected to produce.
    std::vector<std::pair<std::string, std::string>> requests;
    for (const std::string &s : kSamples)
        requests.emplace_back(
            "(lambda b: ''.join(chr(u) for u in __import__('struct').unpack('<%dH' % (len(b) // 2), b))"
            ".encode('utf-8', 'surrogatepass'))(s.encode('utf-16-le'))",
            s);
    const std::vector<std::string> expected = python(requests);
    for (size_t k = 0; k < kSamples.size(); ++k) {
        XString x;
        x.setFromUtf8(kSamples[k].c_str());
        std::string cesu = x.getCesu8();
        EXPECT_EQ(toHex(cesu.data(), cesu.size()), expected[k]) << kSamples[k];
    }
}

TEST(XStringInterop, AnsiFormsMatchPythonCodePages)
{
    struct Case {
        uint32_t codePage;
        const char *codec;
        size_t sample;
    };
    // Each case pairs a code page with its Python codec and a sample index. Sample 1 is ASCII;
    // isAnsiCurrent is expected true below, so each chosen sample must convert fully in its page.
    const Case cases[] = {{1252, "cp1252", 1}, {1252, "cp1252", 2}, {1251, "cp1251", 1}, {1251, "cp1251", 3}};
    std::vector<std::pair<std::string, std::string>> requests;
    for (const Case &c : cases)
        requests.emplace_back(std::string("s.encode('") + c.codec + "')", kSamples[c.sample]);
    const std::vector<std::string> python3 = python(requests);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case &c = cases[k];
        // Sets the process ANSI code page for this iteration only, so getAnsi and setFromAnsi use
        // c.codePage.
        ScopedAnsiCodePage cp(c.codePage);
        const std::string &s = kSamples[c.sample];
        XString x;
        x.setFromUtf8(s.c_str());
        std::string ansi = x.getAnsi();
        EXPECT_TRUE(x.isAnsiCurrent());
        const std::string &expected = python3[k];
        EXPECT_EQ(toHex(ansi.data(), ansi.size()), expected) << c.codec << " " << s;

        // From python's ANSI bytes back to UTF-8, through UTF-16 too.
        std::string bytes = fromHex(expected);
        XString fromAnsi;
        // Round trip: Python's ANSI bytes read back as ANSI must give the original UTF-8.
        fromAnsi.setFromAnsi(bytes.c_str());
        EXPECT_EQ(std::string(fromAnsi.getUtf8()), s);
        XString viaWide;
        viaWide.setFromAnsi(bytes.c_str());
        // Called only to build the UTF-16 form, so the next line reads a wide form that was made
        // from ANSI.
        viaWide.getUtf16();
        XString check;
        check.setFromUtf16(viaWide.getUtf16());
        EXPECT_EQ(std::string(check.getUtf8()), s);
        DataBuffer named;
        // Converting by charset name must give the same bytes as converting by page number.
        ASSERT_TRUE(x.getConvertedToCharsetName(c.codec == std::string("cp1252") ? "windows-1252" : "windows-1251", false,
                                               named));
        EXPECT_EQ(hexOf(named), expected);
    }
}
