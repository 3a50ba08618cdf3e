// base32, ascii85, base58 and base64url against python3 (base64 module and integer arithmetic).
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/text/BinaryCodecs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vorlane;

namespace {

// Writes the script and its stdin to two mkstemp files, runs python3 through popen, reads all of
// its output and splits it into lines. If either temp file cannot be made, the result is empty. If
// python3 does not run, the text stays empty. In both cases the caller's size check fails.
std::vector<std::string> runPythonLines(const std::string &script, const std::string &input)
{
    char scriptPath[] = "/tmp/vo_codec_py_XXXXXX";
    char inputPath[] = "/tmp/vo_codec_in_XXXXXX";
    const int sfd = mkstemp(scriptPath);
    const int ifd = mkstemp(inputPath);
    std::vector<std::string> out;
    if (sfd < 0 || ifd < 0)
        return out;
    // The script file is closed before python3 starts, so its whole text is flushed.
    FILE *s = fdopen(sfd, "w");
    fputs(script.c_str(), s);
    fclose(s);
    FILE *in = fdopen(ifd, "w");
    fputs(input.c_str(), in);
    fclose(in);
    std::string text;
    if (FILE *p = popen((std::string("python3 ") + scriptPath + " < " + inputPath).c_str(), "r")) {
        char buf[65536];
        size_t n;
        // Reads in 64 KiB chunks until end of file, so output of any length is kept.
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            text.append(buf, n);
        pclose(p);
    }
    remove(scriptPath);
    remove(inputPath);
    std::istringstream ss(text);
    std::string line;
    while (std::getline(ss, line))
        out.push_back(line);
    return out;
}

// Gives lower-case hex, two digits per byte: the bytes 0x01 0xab become "01ab", which Python's
// bytes.fromhex reads back.
std::string toHex(const std::string &b)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

} // namespace

TEST(BinaryCodecsInterop, AgreeWithPython)
{
    // A fixed seed keeps the 200 inputs the same on every run.
    std::mt19937 rng(7109);
    std::vector<std::string> inputs;
    std::string lines;
    for (int i = 0; i < 200; ++i) {
        std::string b;
        const int len = static_cast<int>(rng() % 70);
        // Every fifth input gets 0 to 3 leading zero bytes, which base58 writes as leading '1'
        // characters. About a quarter of the other bytes are zero as well.
        const int zeros = i % 5 == 0 ? static_cast<int>(rng() % 4) : 0;
        b.append(static_cast<size_t>(zeros), '\0');
        for (int k = 0; k < len; ++k)
            b += static_cast<char>(rng() % 4 == 0 ? 0 : rng());
        inputs.push_back(b);
        // An empty input is sent as "-" so that it still occupies a line. The script maps "-" back
        // to b''.
        lines += (b.empty() ? std::string("-") : toHex(b)) + "\n";
    }
    // Python prints four encodings per input, separated by spaces, with "-" for an empty one.
    // Base58 divides the big-endian integer by 58 repeatedly, then adds one '1' per leading zero
    // byte.
    const auto expected = runPythonLines(
        "import base64, sys\n"
        "A = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz'\n"
        "def b58(b):\n"
        "    n = int.from_bytes(b, 'big'); s = ''\n"
        "    while n: n, r = divmod(n, 58); s = A[r] + s\n"
        "    return '1' * (len(b) - len(b.lstrip(b'\\0'))) + s\n"
        "for line in sys.stdin:\n"
        "    h = line.strip(); b = b'' if h == '-' else bytes.fromhex(h)\n"
        "    print(base64.b32encode(b).decode() or '-', base64.a85encode(b).decode() or '-', b58(b) or '-',\n"
        "          base64.urlsafe_b64encode(b).decode() or '-')\n",
        lines);
    // One Python line per input; any other count means the pipeline failed.
    ASSERT_EQ(expected.size(), inputs.size());
    LogNull log;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string &b = inputs[i];
        const uint32_t n = static_cast<uint32_t>(b.size());
        StringBuffer b32, a85, b58, b64u;
        ASSERT_TRUE(encodeBase32(b.data(), n, b32));
        ASSERT_TRUE(encodeAscii85(b.data(), n, a85, log));
        ASSERT_TRUE(encodeBase58(b.data(), n, b58, log));
        ASSERT_TRUE(encodeBase64Url(b.data(), n, b64u));
        // Mirrors Python's "or '-'", so an empty encoding compares as "-".
        auto orDash = [](const StringBuffer &sb) { return sb.isEmpty() ? std::string("-") : std::string(sb.getString()); };
        EXPECT_EQ(orDash(b32) + " " + orDash(a85) + " " + orDash(b58) + " " + orDash(b64u), expected[i]) << toHex(b);
        // Decoding is checked only for base32, ascii85 and base58; base64url is checked on its
        // output alone.
        DataBuffer d32, d85, d58;
        ASSERT_TRUE(decodeBase32(b32.getString(), d32, log));
        ASSERT_TRUE(decodeAscii85(a85, d85, log));
        ASSERT_TRUE(decodeBase58(b58.getString(), d58, log));
        for (DataBuffer *d : {&d32, &d85, &d58})
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(d->getData()), d->getSize()), b) << toHex(b);
    }
}
