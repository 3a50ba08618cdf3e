// ECDSA signatures as tokens and key stores give them, r || s, turned into the DER
// SEQUENCE { INTEGER r, INTEGER s } that openssl reads.
#pragma once

#include <cstddef>
#include <string>

namespace vorlane::testsupport {

inline std::string ecdsaRawToDer(const unsigned char *rs, size_t n)
{
    auto integer = [](const unsigned char *p, size_t len) {
        while (len > 1 && *p == 0) {
            ++p;
            --len;
        }
        std::string v(reinterpret_cast<const char *>(p), len);
        if (static_cast<unsigned char>(v[0]) & 0x80)
            v.insert(v.begin(), '\0');
        return std::string("\x02", 1) + static_cast<char>(v.size()) + v;
    };
    const size_t half = n / 2;
    const std::string body = integer(rs, half) + integer(rs + half, half);
    return std::string("\x30", 1) + static_cast<char>(body.size()) + body;
}

} // namespace vorlane::testsupport
