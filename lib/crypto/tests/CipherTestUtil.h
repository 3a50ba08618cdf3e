// Helpers shared by the cipher tests: one-call wrappers around the framework, on top of the
// shared hex helpers and recording log.
#pragma once

#include <cctype>
#include <string>
#include <vector>

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/Cipher.h"
#include "lib/crypto/SymSettings.h"
#include "testsupport/Hex.h"
#include "testsupport/RecordingLog.h"

namespace vorlane::test {

using Bytes = std::vector<unsigned char>;

using testsupport::hexBytes;
using testsupport::toHex;
inline std::string toHex(const DataBuffer &b) { return toHex(b.getData(), b.getSize()); }

inline Bytes toBytes(const DataBuffer &b) { return Bytes(b.getData(), b.getData() + b.getSize()); }

inline void setDb(DataBuffer &db, const Bytes &b)
{
    db.clear();
    db.append(b.data(), static_cast<uint32_t>(b.size()));
}

// Keeps every error text so tests can check the message a failure gives.
using CapturingLog = testsupport::RecordingLog;

// Whether any logged text or data value holds these bytes in hex, in either case: a failed
// tag check must not give away the expected tag.
inline bool logShowsBytes(const CapturingLog &log, const Bytes &bytes)
{
    std::string hex = toHex(bytes.data(), bytes.size());
    auto lower = [](std::string s) {
        for (auto &ch : s)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    for (const auto &e : log.events)
        if (lower(e).find(hex) != std::string::npos)
            return true;
    return false;
}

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
