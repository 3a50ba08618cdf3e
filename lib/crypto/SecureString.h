// A text kept encrypted the same way as `voSecureData`; fetched into a secure XString.
#pragma once

#include "lib/crypto/SecureData.h"

namespace vorlane {

class XString;

class voSecureString : public VorlaneObject {
public:
    voSecureString();
    ~voSecureString() override;

    // Stores the bytes of the NUL-terminated text (without the terminator).
    bool setSecString(DataBuffer &key, const char *text, LogBase &log);
    // The text as UTF-8 into out, which is switched to secure mode and cleared first.
    bool getSecString(DataBuffer &key, XString &out, LogBase &log);
    bool isEmpty() const { return m_data.isEmpty(); }
    void secureClear() { m_data.wipe(); }

private:
    voSecureData m_data;
};

} // namespace vorlane
