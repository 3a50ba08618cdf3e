// XString conversions checked against python3's codecs.
#include "lib/core/XString.h"

#include "platform/posix/CodePage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

using namespace vorlane;
using platform::ScopedAnsiCodePage;

namespace {

std::string toHex(const void *data, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const auto *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::string fromHex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Runs a python3 expression over the UTF-8 text s (given as hex) and returns its hex output.
std::string python(const std::string &utf8, const std::string &expression)
{
    std::string command = "python3 -c \"import sys; s=bytes.fromhex(sys.argv[1]).decode('utf-8'); "
                          "sys.stdout.write((" +
                          expression + ").hex())\" " + (utf8.empty() ? std::string("''") : toHex(utf8.data(), utf8.size()));
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "popen failed";
    std::string out;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    if (pclose(pipe) != 0)
        return "python failed";
    return out;
}

std::string hexOf(const DataBuffer &db) { return toHex(db.getData(), db.getSize()); }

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
    for (const std::string &s : kSamples) {
        XString x;
        x.setFromUtf8(s.c_str());
        DataBuffer le, be, u32;
        x.getUtf16Le(false, le);
        x.getUtf16Be(false, be);
        EXPECT_EQ(hexOf(le), python(s, "s.encode('utf-16-le')")) << s;
        EXPECT_EQ(hexOf(be), python(s, "s.encode('utf-16-be')")) << s;
        ASSERT_TRUE(x.getConvertedToCodePage(12000, u32));
        EXPECT_EQ(hexOf(u32), python(s, "s.encode('utf-32-le')")) << s;
        DataBuffer withBom;
        ASSERT_TRUE(x.getConvertedToCodePageWithBom(1201, withBom));
        EXPECT_EQ(hexOf(withBom), python(s, "b'\\xfe\\xff' + s.encode('utf-16-be')")) << s;

        // And back: the UTF-16 text python produced gives the same UTF-8.
        std::string le16 = fromHex(python(s, "s.encode('utf-16-le') + b'\\0\\0'"));
        XString back;
        back.setFromUtf16(reinterpret_cast<const char16_t *>(le16.data()));
        EXPECT_EQ(std::string(back.getUtf8()), s);
        EXPECT_TRUE(back.equalsXs(x));
    }
}

TEST(XStringInterop, CesuMatchesPythonSurrogatePass)
{
    for (const std::string &s : kSamples) {
        XString x;
        x.setFromUtf8(s.c_str());
        std::string cesu = x.getCesu8();
        EXPECT_EQ(toHex(cesu.data(), cesu.size()),
                  python(s, "(lambda b: ''.join(chr(u) for u in __import__('struct').unpack('<%dH' % (len(b) // 2), b))"
                            ".encode('utf-8', 'surrogatepass'))(s.encode('utf-16-le'))"))
            << s;
    }
}

TEST(XStringInterop, AnsiFormsMatchPythonCodePages)
{
    struct Case {
        uint32_t codePage;
        const char *codec;
        size_t sample;
    };
    for (Case c : {Case{1252, "cp1252", 1}, Case{1252, "cp1252", 2}, Case{1251, "cp1251", 1}, Case{1251, "cp1251", 3}}) {
        ScopedAnsiCodePage cp(c.codePage);
        const std::string &s = kSamples[c.sample];
        XString x;
        x.setFromUtf8(s.c_str());
        std::string ansi = x.getAnsi();
        EXPECT_TRUE(x.isAnsiCurrent());
        std::string expected = python(s, std::string("s.encode('") + c.codec + "')");
        EXPECT_EQ(toHex(ansi.data(), ansi.size()), expected) << c.codec << " " << s;

        // From python's ANSI bytes back to UTF-8, through UTF-16 too.
        std::string bytes = fromHex(expected);
        XString fromAnsi;
        fromAnsi.setFromAnsi(bytes.c_str());
        EXPECT_EQ(std::string(fromAnsi.getUtf8()), s);
        XString viaWide;
        viaWide.setFromAnsi(bytes.c_str());
        viaWide.getUtf16();
        XString check;
        check.setFromUtf16(viaWide.getUtf16());
        EXPECT_EQ(std::string(check.getUtf8()), s);
        DataBuffer named;
        ASSERT_TRUE(x.getConvertedToCharsetName(c.codec == std::string("cp1252") ? "windows-1252" : "windows-1251", false,
                                               named));
        EXPECT_EQ(hexOf(named), expected);
    }
}
