// The PRFs of TLS 1.0/1.1 (MD5 and SHA-1 halves, odd secret lengths) and TLS 1.2 with
// SHA-384, checked against the P_hash construction of RFC 2246/5246 run in python's hmac.
#include <gtest/gtest.h>

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/HashIds.h"
#include "lib/tls/TlsKeySchedule.h"
#include "testsupport/Hex.h"
#include "testsupport/Process.h"

namespace vorlane {
namespace {

// The script reads one "kind secret label seed n" line per case and prints one hex line per case.
// For tls10 it splits the secret into halves of (len+1)//2 bytes, which overlap by one byte on odd
// lengths. For example, a 5-byte secret gives half=3, so MD5 gets bytes 0..2 and SHA-1 gets bytes
// 2..4, and the two streams are XORed.
const char *kPython = R"PY(
import hmac, hashlib, sys
def p_hash(h, secret, seed, n):
    out, a = b'', seed
    while len(out) < n:
        a = hmac.new(secret, a, h).digest()
        out += hmac.new(secret, a + seed, h).digest()
    return out[:n]
for line in sys.stdin:
    kind, secret, label, seed, n = line.split()
    secret, seed, n = bytes.fromhex(secret), label.encode() + bytes.fromhex(seed), int(n)
    if kind == 'tls10':
        half = (len(secret) + 1) // 2
        a = p_hash(hashlib.md5, secret[:half], seed, n)
        b = p_hash(hashlib.sha1, secret[len(secret) - half:], seed, n)
        print(bytes(x ^ y for x, y in zip(a, b)).hex())
    else:
        print(p_hash(hashlib.sha384, secret, seed, n).hex())
)PY";

TEST(TlsPrfInterop, MatchesPythonHmac)
{
    // Secret and seed are hex strings; n is the number of output bytes asked of both sides.
    struct Row {
        const char *kind;
        std::string secret;
        const char *label;
        std::string seed;
        uint32_t n;
    } rows[] = {
        {"tls10", std::string(96, 'a'), "master secret", std::string(128, '5'), 48},
        {"tls10", "0102030405", "key expansion", std::string(128, 'c'), 104},
        {"tls10", "ff", "client finished", std::string(72, '7'), 12},
        {"tls12", std::string(96, '9'), "key expansion", std::string(128, '1'), 200},
    };
    // The labels carry blanks; python splits its input on them, so they travel as '_'.
    std::string input;
    // Each row becomes one whitespace-separated line. The 1-byte "ff" secret makes both tls10
    // halves the same byte, and the 5-byte secret exercises the overlap.
    for (const Row &r : rows) {
        std::string label = r.label;
        for (char &c : label)
            if (c == ' ')
                c = '_';
        input += std::string(r.kind) + " " + r.secret + " " + label + " " + r.seed + " " + std::to_string(r.n) + "\n";
    }
    std::string script = kPython;
    // The patch makes python turn '_' back into blanks before encoding. 14 is the length of
    // "label.encode()", the text being replaced.
    script.replace(script.find("label.encode()"), 14, "label.replace('_', ' ').encode()");
    const std::vector<std::string> expected = testsupport::runPythonLines(script, input);
    // One output line must come back per input row; anything else means the script failed.
    ASSERT_EQ(expected.size(), 4u);
    LogNull log;
    for (size_t i = 0; i < 4; ++i) {
        const Row &r = rows[i];
        // The hex strings become bytes; for example, 96 hex digits give a 48-byte secret.
        const std::vector<unsigned char> s = testsupport::hexBytes(r.secret), seed = testsupport::hexBytes(r.seed);
        DataBuffer out;
        // Rows of kind tls10 go to the MD5/SHA-1 PRF, and every other row goes to the TLS 1.2 PRF
        // fixed to SHA-384, matching the script's else branch.
        bool ok = std::string(r.kind) == "tls10"
                      ? TlsKeySchedule::prfTls10(s.data(), static_cast<uint32_t>(s.size()), r.label, seed.data(),
                                                 static_cast<uint32_t>(seed.size()), r.n, out, log)
                      : TlsKeySchedule::prfTls12(_voHash::kSha384, s.data(), static_cast<uint32_t>(s.size()), r.label,
                                                 seed.data(), static_cast<uint32_t>(seed.size()), r.n, out, log);
        ASSERT_TRUE(ok) << i;
        EXPECT_EQ(testsupport::toHex(out.getData(), out.getSize()), expected[i]) << i;
    }
}

} // namespace
} // namespace vorlane
