// The digests, base64 text and cipher bytes agree with md5sum, base64(1) and openssl.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plugin/shell/PathUtils.h"
#include "plugin/shell/StringCipher.h"
#include "plugin/shell/tests/TempFolder.h"
#include "testsupport/Process.h"

namespace {

using vorlane::testsupport::commandOutput;

// Bytes that cross several 4,098-byte read chunks.
std::string sampleBytes(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (auto &c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

} // namespace

TEST(CipherInterop, FileDigestAgreesWithMd5sum) {
    TempFolder t;
    for (size_t n : {1u, 4097u, 4098u, 4099u, 100000u}) {
        t.write("f.bin", sampleBytes(n));
        CStringA digest;
        ASSERT_TRUE(FileMD5W(t.win() + u"f.bin", digest, true));
        const std::string tool = commandOutput("md5sum " + t.posix() + "/f.bin").substr(0, 32);
        EXPECT_EQ(digest.Str(), tool) << n;
        EXPECT_EQ(t.read("f.md5"), tool) << n; // the digest file holds exactly the digits
    }
}

TEST(CipherInterop, Base64AgreesWithBase64Tool) {
    TempFolder t;
    for (size_t n : {0u, 1u, 2u, 56u, 57u, 58u, 1000u}) {
        std::string bytes = sampleBytes(n);
        t.write("b.bin", bytes);
        std::string tool = commandOutput("base64 -w0 " + t.posix() + "/b.bin");
        std::string ours(Base64EncodedLength(static_cast<uint32_t>(n), kBase64NoLineBreaks), '\0');
        uint32_t len = 0;
        Base64Encode(reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<uint32_t>(n), ours.data(), &len,
                     kBase64NoLineBreaks);
        EXPECT_EQ(ours, tool) << n;
        // Our broken lines are the tool's lines with CR LF.
        std::string wrapped = commandOutput("base64 -w76 " + t.posix() + "/b.bin"), expected;
        for (char c : wrapped)
            expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
        if (expected.size() >= 2)
            expected.resize(expected.size() - 2); // the tool always ends with a line break
        std::string broken(Base64EncodedLength(static_cast<uint32_t>(n), 0), '\0');
        Base64Encode(reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<uint32_t>(n), broken.data(), &len, 0);
        if (n % 57 == 0 && n > 0)
            expected += "\r\n"; // a last full line keeps its break
        EXPECT_EQ(broken, expected) << n;
    }
}

TEST(CipherInterop, CipherAgreesWithOpensslRc4) {
    TempFolder t;
    const std::string pass = "Dispatchery pass phrase";
    const std::string key = commandOutput("printf '%s' '" + pass + "' | md5sum").substr(0, 32);
    for (size_t n : {1u, 16u, 300u}) {
        std::string plain = sampleBytes(n);
        for (auto &c : plain)
            if (c == 0)
                c = 'x'; // the narrow cipher takes text up to its terminator
        t.write("p.bin", plain);
        std::string expected = commandOutput("openssl enc -rc4 -K " + key + " -in " + t.posix() +
                                   "/p.bin -provider legacy -provider default");
        ASSERT_EQ(expected.size(), n) << "openssl rc4 not available";
        CCryptString c;
        std::vector<unsigned char> out(n);
        uint32_t cap = static_cast<uint32_t>(n);
        ASSERT_TRUE(c.EncryptBytesA(plain.c_str(), out.data(), cap, pass.c_str()));
        EXPECT_EQ(std::string(out.begin(), out.end()), expected) << n;
        // The stored base64 form deciphers back through openssl too.
        CStringA stored;
        ASSERT_TRUE(c.EncryptToBase64A(plain.c_str(), stored, pass.c_str()));
        t.write("s.b64", stored.Str() + "\n");
        std::string back = commandOutput("base64 -d -i " + t.posix() + "/s.b64 | openssl enc -d -rc4 -K " + key +
                               " -provider legacy -provider default");
        EXPECT_EQ(back, plain);
    }
}
