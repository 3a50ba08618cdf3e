// Helpers shared by the cipher tests: hex conversion, a log that keeps its error texts, and
// one-call wrappers around the framework.
#pragma once

#include <string>
#include <vector>

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/Cipher.h"
#include "lib/crypto/SymSettings.h"

namespace vorlane::test {

using Bytes = std::vector<unsigned char>;

inline Bytes hexBytes(const std::string &hex)
{
    Bytes out;
    std::string digits;
    for (char c : hex)
        if (!isspace(static_cast<unsigned char>(c)))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string toHex(const unsigned char *p, size_t n)
{
    static const char *d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
inline std::string toHex(const Bytes &b) { return toHex(b.data(), b.size()); }
inline std::string toHex(const DataBuffer &b) { return toHex(b.getData(), b.getSize()); }

inline Bytes toBytes(const DataBuffer &b) { return Bytes(b.getData(), b.getData() + b.getSize()); }

inline void setDb(DataBuffer &db, const Bytes &b)
{
    db.clear();
    db.append(b.data(), static_cast<uint32_t>(b.size()));
}

// Keeps every error text so tests can check the message a failure gives.
class CapturingLog : public LogBase {
public:
    bool logError(const char *text) override
    {
        errors.push_back(text ? text : "");
        return true;
    }
    bool logData(const char *tag, const char *value) override
    {
        data.push_back(std::string(tag) + "=" + (value ? value : ""));
        return true;
    }
    bool hasError(const std::string &text) const
    {
        for (const auto &e : errors)
            if (e == text)
                return true;
        return false;
    }
    std::vector<std::string> errors;
    std::vector<std::string> data;
};

struct CipherSpec {
    int32_t algorithm;
    int32_t mode;
    int32_t padding;
    Bytes key;
    int32_t keyBits; // 0: the key's length in bits
    Bytes iv;
};

inline void fillSettings(_voSymSettings &s, const CipherSpec &c)
{
    s.m_cipherMode = c.mode;
    s.m_paddingScheme = c.padding;
    s.setKeyLength(c.keyBits ? c.keyBits : static_cast<int32_t>(c.key.size() * 8), c.algorithm);
    s.setKeyBytes(c.key.data(), static_cast<uint32_t>(c.key.size()));
    if (!c.iv.empty())
        s.setIvBytes(c.iv.data(), static_cast<uint32_t>(c.iv.size()));
}

// Whole-buffer encryption; the tag (GCM, AEAD) goes to *tag when given.
inline bool encryptWhole(const CipherSpec &c, const Bytes &plain, Bytes &out, Bytes *tag = nullptr,
                         const Bytes &aad = {}, LogBase *log = nullptr)
{
    _voCrypt *crypt = _voCrypt::createNewCrypt(c.algorithm);
    if (crypt == nullptr)
        return false;
    _voSymSettings s;
    fillSettings(s, c);
    s.m_aad.append(aad.data(), static_cast<uint32_t>(aad.size()));
    DataBuffer in, o;
    setDb(in, plain);
    LogNull nolog;
    bool ok = crypt->encryptAll(s, in, o, log ? *log : nolog);
    out = toBytes(o);
    if (tag)
        *tag = toBytes(s.m_tag);
    delete crypt;
    return ok;
}

inline bool decryptWhole(const CipherSpec &c, const Bytes &cipher, Bytes &out, const Bytes &tag = {},
                         const Bytes &aad = {}, LogBase *log = nullptr)
{
    _voCrypt *crypt = _voCrypt::createNewCrypt(c.algorithm);
    if (crypt == nullptr)
        return false;
    _voSymSettings s;
    fillSettings(s, c);
    s.m_aad.append(aad.data(), static_cast<uint32_t>(aad.size()));
    s.m_tag.append(tag.data(), static_cast<uint32_t>(tag.size()));
    DataBuffer in, o;
    setDb(in, cipher);
    LogNull nolog;
    bool ok = crypt->decryptAll(s, in, o, log ? *log : nolog);
    out = toBytes(o);
    delete crypt;
    return ok;
}

} // namespace vorlane::test
