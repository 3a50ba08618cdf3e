// Helpers shared by the tests of the code-page engine, the codecs and the string buffers.
#pragma once

#include <string>
#include <vector>

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/EncodingConvert.h"
#include "lib/core/StringBuffer.h"

namespace vorlane::testutil {

// The size is checked first so an empty buffer never hands its data pointer to the string
// constructor.
inline std::string bytes(const DataBuffer &db)
{
    return db.getSize() == 0 ? std::string() : std::string(reinterpret_cast<const char *>(db.getData()), db.getSize());
}

inline std::string str(const StringBuffer &sb) { return std::string(sb.getString(), sb.getSize()); }

// The sign of a comparison's result: strcmp-like functions promise no more than that.
inline int sign(int v) { return (v > 0) - (v < 0); }

// Upper-case hex with one space between bytes and none at the ends: "\x41\x00" gives "41 00", the
// form the tests write expectations in.
inline std::string hex(const std::string &s)
{
    static const char *digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty())
            out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

inline std::string hex(const DataBuffer &db) { return hex(bytes(db)); }

struct ConvertResult {
    bool ok;
    std::string out;
};

// A fresh converter and a discarding log per call. combineSurrogates sets m_combineSurrogates
// before EncConvert, and the output is returned even when ok is false.
inline ConvertResult convert(int32_t from, int32_t to, const std::string &in, bool combineSurrogates = true)
{
    EncodingConvert conv;
    conv.m_combineSurrogates = combineSurrogates;
    LogNull log;
    DataBuffer out;
    bool ok = conv.EncConvert(from, to, reinterpret_cast<const unsigned char *>(in.data()),
                              static_cast<uint32_t>(in.size()), out, log);
    return {ok, bytes(out)};
}

// Each unit is written low byte first with no byte-order mark; a surrogate pair stays as its two
// units.
inline std::string utf16le(const std::u16string &s)
{
    std::string out;
    for (char16_t c : s) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

} // namespace vorlane::testutil
