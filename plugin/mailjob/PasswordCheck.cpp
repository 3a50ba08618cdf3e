/*
 * Makes and verifies stored password checks of the form scheme$iterations$salt$digest. New checks
 * use PBKDF2 with HMAC-SHA-256, a 16-byte random salt and 100000 iterations, with the digest one
 * hash long. Verification reads the iteration count and salt from the check itself, so checks made
 * with other counts still verify. A check of exactly 32 characters is instead compared with the
 * password's MD5 in hexadecimal.
 */
#include "plugin/mailjob/PasswordCheck.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/LogBase.h"
#include "lib/crypto/Hmac.h"
#include "platform/posix/System.h"
#include "plugin/shell/StringCipher.h"

namespace {

constexpr char kScheme[] = "PBKDF2-SHA256";
constexpr unsigned kIterations = 100000;
constexpr size_t kSaltLength = 16;
constexpr size_t kDigestLength = 32;

// PBKDF2 (RFC 8018) with HMAC-SHA-256, one block: the digest is as long as the hash.
bool pbkdf2(const std::string &password, const std::vector<unsigned char> &salt, unsigned iterations,
            unsigned char out[kDigestLength]) {
    vorlane::LogNull log;
    std::vector<unsigned char> first(salt);
    // PBKDF2 appends the block index as four big-endian bytes; only block 1 is needed because the
    // digest is one hash long.
    first.insert(first.end(), {0, 0, 0, 1});
    unsigned char u[kDigestLength];
    if (!vorlane::Hmac::hmacSha256(password.data(), uint32_t(password.size()), first.data(), uint32_t(first.size()), u, log))
        return false;
    std::memcpy(out, u, kDigestLength);
    // Each round hashes the previous U and XORs it into the output; with iterations 1 the output
    // is just U1.
    for (unsigned i = 1; i < iterations; ++i) {
        if (!vorlane::Hmac::hmacSha256(password.data(), uint32_t(password.size()), u, kDigestLength, u, log))
            return false;
        for (size_t k = 0; k < kDigestLength; ++k)
            out[k] ^= u[k];
    }
    return true;
}

std::string toHex(const unsigned char *bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < n; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

// An odd length is refused, and the end check after strtol refuses any pair that is not two
// hexadecimal digits.
bool fromHex(const std::string &hex, std::vector<unsigned char> &bytes) {
    if (hex.size() % 2)
        return false;
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        char pair[3] = {hex[i], hex[i + 1], 0};
        char *end = nullptr;
        long v = std::strtol(pair, &end, 16);
        if (end != pair + 2)
            return false;
        bytes.push_back(static_cast<unsigned char>(v));
    }
    return true;
}

// Every character is compared with no early exit once the lengths agree, and case is ignored, so
// uppercase hexadecimal matches lowercase.
bool sameText(const std::string &a, const std::string &b) {
    if (a.size() != b.size())
        return false;
    unsigned diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= unsigned(framework::ToUpperAscii(a[i]) ^ framework::ToUpperAscii(b[i]));
    return diff == 0;
}

} // namespace

bool MakePasswordCheck(const char *password, CStringA &check) {
    std::vector<unsigned char> salt(kSaltLength);
    unsigned char digest[kDigestLength];
    // A null password or a failure to get random bytes gives false and leaves check unchanged.
    if (!password || !platform::osRandomBytes(salt.data(), salt.size()) || !pbkdf2(password, salt, kIterations, digest))
        return false;
    check = (std::string(kScheme) + "$" + std::to_string(kIterations) + "$" + toHex(salt.data(), salt.size()) + "$" +
             toHex(digest, kDigestLength)).c_str();
    return true;
}

bool VerifyPasswordCheck(const char *password, const CStringA &check) {
    if (!password)
        return false;
    const std::string &stored = check.Str();
    if (stored.size() == 32) { // an older check: the MD5 of the password
        CStringA md5;
        return MD5HexOfString(password, md5) && sameText(md5.Str(), stored);
    }
    // Three '$' separators are needed; the digest is everything after the third one.
    size_t a = stored.find('$'), b = stored.find('$', a + 1), c = stored.find('$', b + 1);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos || stored.substr(0, a) != kScheme)
        return false;
    char *end = nullptr;
    std::string count = stored.substr(a + 1, b - a - 1);
    unsigned long iterations = std::strtoul(count.c_str(), &end, 10);
    std::vector<unsigned char> salt, expected;
    // The count must be nothing but digits, between 1 and 10,000,000, which bounds the work a
    // settings file can ask for; the digest must decode to exactly 32 bytes.
    if (count.empty() || *end || iterations < 1 || iterations > 10000000 || !fromHex(stored.substr(b + 1, c - b - 1), salt) ||
        !fromHex(stored.substr(c + 1), expected) || expected.size() != kDigestLength)
        return false;
    unsigned char digest[kDigestLength];
    // Both digests are compared as 64-character lowercase hex strings, so sameText sees equal
    // lengths.
    return pbkdf2(password, salt, unsigned(iterations), digest) &&
           sameText(toHex(digest, kDigestLength), toHex(expected.data(), kDigestLength));
}
