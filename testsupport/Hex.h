// Hex text for test expectations: lower-case digits, no separators.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <vector>

namespace vorlane::testsupport {

inline std::string toHex(const void *data, size_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    const auto *p = static_cast<const unsigned char *>(data);
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}

inline std::string toHex(const std::string &bytes) { return toHex(bytes.data(), bytes.size()); }
inline std::string toHex(const std::vector<unsigned char> &bytes) { return toHex(bytes.data(), bytes.size()); }

// The same in upper-case digits.
template <class... A> std::string upHex(A... a)
{
    std::string h = toHex(a...);
    for (char &c : h)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return h;
}

// Pairs of hex digits to bytes; blanks between digits are skipped, a trailing odd digit ignored.
inline std::vector<unsigned char> hexBytes(const std::string &hex)
{
    std::string digits;
    for (char c : hex)
        if (!std::isspace(static_cast<unsigned char>(c)))
            digits += c;
    std::vector<unsigned char> out;
    out.reserve(digits.size() / 2);
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// The same bytes as a string.
inline std::string fromHex(const std::string &hex)
{
    const std::vector<unsigned char> b = hexBytes(hex);
    return std::string(b.begin(), b.end());
}

} // namespace vorlane::testsupport
