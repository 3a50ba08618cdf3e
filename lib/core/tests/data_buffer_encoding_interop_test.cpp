// Punycode and the encode-by-name service against python3's codecs.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/core/tests/TextTestUtil.h"
#include "testsupport/Process.h"
#include "testsupport/Utf8.h"
#include "lib/core/DataBufferEncoding.h"
#include "lib/core/NamedEncoding.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace vorlane;

namespace {

using testutil::str;

using testsupport::appendUtf8;

TEST(DataBufferEncodingInterop, PunycodeMatchesPython)
{
    // Builds 300 labels of 1 to 30 code points, keeps each as UTF-8 and as UTF-32, and requires
    // both encoders to match Python's punycode output.
    std::mt19937 rng(21);
    std::vector<std::string> labels;
    std::vector<std::u32string> points;
    for (int i = 0; i < 300; ++i) {
        std::string s;
        std::u32string u;
        int n = 1 + rng() % 30;
        for (int j = 0; j < n; ++j) {
            uint32_t kind = rng() % 6;
            // Letters are drawn twice as often as each other kind. Within the BMP the non-ASCII
            // ranges reach at most 0x903F, below the surrogates at 0xD800, and the last range
            // reaches 0x2FFFF.
            uint32_t cp = kind < 2   ? 'a' + rng() % 26
                          : kind < 3 ? '0' + rng() % 10
                          : kind < 4 ? 0xA0 + rng() % 0x600
                          : kind < 5 ? 0x3040 + rng() % 0x6000
                                     : 0x10000 + rng() % 0x20000;
            appendUtf8(cp, s);
            u += static_cast<char32_t>(cp);
        }
        labels.push_back(s);
        points.push_back(u);
    }
    // Python decodes each byte string as UTF-8 and then encodes it as punycode.
    std::vector<std::string> expected = vorlane::testsupport::pythonOracle("", "x.decode().encode('punycode')", labels);
    ASSERT_EQ(expected.size(), labels.size()) << "python3 did not run";
    for (size_t i = 0; i < labels.size(); ++i) {
        DataBuffer db;
        // The buffer holds the char32_t code points in host byte order, four bytes each.
        db.append(points[i].data(), static_cast<uint32_t>(points[i].size() * 4));
        StringBuffer out;
        ASSERT_TRUE(db.punycodeEncodeUtf32(out));
        EXPECT_EQ(str(out), expected[i]) << labels[i];
        XString source, destination;
        // The second path starts from the same text given as UTF-8 in an XString.
        source.setFromUtf8(labels[i].c_str());
        ASSERT_TRUE(punycodeEncodeXs(source, destination));
        EXPECT_EQ(std::string(destination.getUtf8()), expected[i]) << labels[i];
    }
}

TEST(DataBufferEncodingInterop, EncodeByNameMatchesPython)
{
    std::mt19937 rng(22);
    std::vector<std::string> inputs;
    for (int i = 0; i < 100; ++i) {
        // Inputs are 0 to 99 random bytes long, so some are empty.
        std::string s(rng() % 100, '\0');
        for (char &c : s)
            c = static_cast<char>(rng() & 0xFF);
        inputs.push_back(s);
    }
    struct Named {
        const char *name, *python;
    } cases[] = {
        {"hex", "binascii.hexlify(x).upper()"},
        {"hexlower", "binascii.hexlify(x)"},
        {"fingerprint", "binascii.hexlify(x, ':')"},
        {"base64", "base64.b64encode(x)"},
        {"modBase64", "base64.urlsafe_b64encode(x)"},
        {"base64url", "base64.urlsafe_b64encode(x).rstrip(b'=')"},
        {"url_rfc2396", "quote(x, safe=\"'!()*\").encode()"},
        {"decimal", "str(int.from_bytes(x, 'big')).encode()"},
        {"declist", "','.join(str(b) for b in x).encode()"},
        {"base32", "base64.b32encode(x)"},
        {"ascii85", "base64.a85encode(x)"},
    };
    // Requests are grouped by codec, so the answer for codec k and input i sits at k *
    // inputs.size() + i.
    std::vector<std::pair<std::string, std::string>> requests;
    for (const Named &c : cases)
        for (const std::string &input : inputs)
            requests.emplace_back(c.python, input);
    const std::vector<std::string> all =
        vorlane::testsupport::pythonOracle("import base64\nfrom urllib.parse import quote", requests);
    ASSERT_EQ(all.size(), requests.size()) << "python3 did not run";
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Named &c = cases[k];
        const std::string *expected = &all[k * inputs.size()];
        for (size_t i = 0; i < inputs.size(); ++i) {
            StringBuffer sb;
            EXPECT_TRUE(DataBuffer::encodeData(c.name, inputs[i].data(), static_cast<uint32_t>(inputs[i].size()), sb));
            EXPECT_EQ(str(sb), expected[i]) << c.name << " #" << i;
            // These two are only checked for encoding; every other codec must also decode back to
            // the input.
            if (std::string(c.name) == "url_rfc2396" || std::string(c.name) == "declist")
                continue;
            DataBuffer back;
            // The decimal encoding is decoded under the name "dec".
            EXPECT_TRUE(back.appendEncoded(expected[i].c_str(), c.name == std::string("decimal") ? "dec" : c.name));
            std::string original = inputs[i];
            // A big-endian integer loses leading zero bytes, so those are removed from the
            // expected bytes; an all-zero or empty input expects an empty result.
            if (std::string(c.name) == "decimal")
                original.erase(0, original.find_first_not_of('\0') == std::string::npos ? original.size()
                                                                                         : original.find_first_not_of('\0'));
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(back.getData()), back.getSize()), original)
                << c.name << " #" << i;
        }
    }
}

} // namespace

namespace {

// Inputs with the edges these codecs treat specially: leading zero bytes (base58), zero
// groups (ascii85 'z'), odd lengths (eda's short last group) and every padding length (base32).
std::vector<std::string> binaryCodecInputs()
{
    // Fixed edge cases come first, ahead of the random inputs.
    std::vector<std::string> inputs = {std::string(1, '\0'), std::string(3, '\0') + "\x01\x02",
                                       std::string(8, '\0'), "\xff", std::string(7, '\xff'),
                                       std::string("\0\0\0\0x\0\0\0\0", 9)};
    std::mt19937 rng(58);
    for (int i = 0; i < 60; ++i) {
        std::string s(1 + rng() % 70, '\0');
        for (char &c : s)
            c = static_cast<char>(rng() % 4 == 0 ? 0 : rng() & 0xFF);
        inputs.push_back(s);
    }
    return inputs;
}

// Copies a buffer's bytes into a std::string for comparison.
std::string bytesOf(const DataBuffer &db) { return std::string(reinterpret_cast<const char *>(db.getData()), db.getSize()); }

} // namespace

// Each codec is checked four ways: encoding by name, encoding through encodeByEncodingId with
// default settings, decoding by name, and decoding through decodeByEncodingId. All four must agree
// with Python and round-trip exactly, with no exception for leading zero bytes.
TEST(DataBufferEncodingInterop, BinaryCodecsByNameMatchPythonAndTheNamedDispatcher)
{
    const std::vector<std::string> inputs = binaryCodecInputs();
    // base58 and eda have no module in python3; these are their definitions written out.
    const char *prelude = "import base64\n"
                          "B58 = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz'\n"
                          "def b58(x):\n"
                          "    n = int.from_bytes(x, 'big'); s = ''\n"
                          "    while n: n, r = divmod(n, 58); s = B58[r] + s\n"
                          "    return '1' * (len(x) - len(x.lstrip(b'\\0'))) + s\n"
                          "EDA = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ(),-./='\n"
                          "def eda(x):\n"
                          "    s = ''\n"
                          "    for k in range(0, len(x) - 1, 2):\n"
                          "        v = x[k] * 256 + x[k + 1]; s += EDA[v // 1849] + EDA[v % 1849 // 43] + EDA[v % 43]\n"
                          "    if len(x) % 2: s += EDA[x[-1] // 43] + EDA[x[-1] % 43]\n"
                          "    return s\n";
    struct Named {
        const char *name;
        // The numeric id paired with each name is what the id-based dispatchers receive, so both
        // routes are tested for the same codec.
        uint32_t id;
        const char *python;
    } cases[] = {
        {"base32", 7, "base64.b32encode(x)"},
        {"base58", 17, "b58(x)"},
        {"eda", 21, "eda(x)"},
        {"ascii85", 26, "base64.a85encode(x)"},
    };
    std::vector<std::pair<std::string, std::string>> requests;
    for (const Named &c : cases)
        for (const std::string &input : inputs)
            requests.emplace_back(c.python, input);
    const std::vector<std::string> all = vorlane::testsupport::pythonOracle(prelude, requests);
    ASSERT_EQ(all.size(), requests.size()) << "python3 did not run";
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Named &c = cases[k];
        const std::string *expected = &all[k * inputs.size()];
        // The id-based calls take a log argument, and LogNull is passed for it.
        LogNull log;
        for (size_t i = 0; i < inputs.size(); ++i) {
            const uint32_t n = static_cast<uint32_t>(inputs[i].size());
            StringBuffer sb;
            EXPECT_TRUE(DataBuffer::encodeData(c.name, inputs[i].data(), n, sb));
            EXPECT_EQ(str(sb), expected[i]) << c.name << " #" << i;

            DataBuffer data;
            data.append(inputs[i].data(), n);
            StringBuffer byDispatcher;
            EXPECT_TRUE(encodeByEncodingId(c.id, data, EncoderSettings(), byDispatcher, log));
            EXPECT_EQ(str(byDispatcher), expected[i]) << c.name << " #" << i;

            DataBuffer byName;
            EXPECT_TRUE(byName.appendEncoded(expected[i].c_str(), c.name)) << c.name << " #" << i;
            EXPECT_EQ(bytesOf(byName), inputs[i]) << c.name << " #" << i;
            DataBuffer byId;
            StringBuffer encoded(expected[i].c_str());
            // decodeByEncodingId reads its text from a StringBuffer rather than from a C string.
            EXPECT_TRUE(decodeByEncodingId(c.id, encoded, byId, false, log)) << c.name << " #" << i;
            EXPECT_EQ(bytesOf(byId), inputs[i]) << c.name << " #" << i;
        }
    }
}
