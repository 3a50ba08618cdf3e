// base32, ascii85, base58 and base64url against python3 (base64 module and integer arithmetic).
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/BinaryCodecs.h"
#include "testsupport/Process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vorlane;

namespace {

using testsupport::runPythonLines;
using testsupport::toHex;

} // namespace

TEST(BinaryCodecsInterop, AgreeWithPython)
{
    // A fixed seed gives the same 200 inputs on every run, so a failure can be reproduced from the
    // hex it prints.
    std::mt19937 rng(7109);
    std::vector<std::string> inputs;
    std::string lines;
    for (int i = 0; i < 200; ++i) {
        std::string b;
        const int len = static_cast<int>(rng() % 70);
        // Every fifth input gets 0–3 leading zero bytes, which base58 writes as leading '1's. In
        // addition, about a quarter of all bytes are zero.
        const int zeros = i % 5 == 0 ? static_cast<int>(rng() % 4) : 0;
        b.append(static_cast<size_t>(zeros), '\0');
        for (int k = 0; k < len; ++k)
            b += static_cast<char>(rng() % 4 == 0 ? 0 : rng());
        inputs.push_back(b);
        // An empty input is sent as '-' because an empty line carries no hex. The python side
        // prints '-' for each empty encoding in the same way.
        lines += (b.empty() ? std::string("-") : toHex(b)) + "\n";
    }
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
    // Python prints one line per input line, so the counts must match before lines are paired by
    // index.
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
        // orDash maps an empty encoding to '-' so the joined line can be compared with python's
        // line.
        auto orDash = [](const StringBuffer &sb) { return sb.isEmpty() ? std::string("-") : std::string(sb.getString()); };
        EXPECT_EQ(orDash(b32) + " " + orDash(a85) + " " + orDash(b58) + " " + orDash(b64u), expected[i]) << toHex(b);
        DataBuffer d32, d85, d58;
        ASSERT_TRUE(decodeBase32(b32.getString(), d32, log));
        ASSERT_TRUE(decodeAscii85(a85, d85, log));
        ASSERT_TRUE(decodeBase58(b58.getString(), d58, log));
        // Each decoder must give back the exact original bytes, embedded zeros included.
        for (DataBuffer *d : {&d32, &d85, &d58})
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(d->getData()), d->getSize()), b) << toHex(b);
    }
}
