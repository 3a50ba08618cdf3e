// Keeps secret bytes (passwords, private-key bytes) encrypted under AES-256-CBC with a
// 32-byte key that the owning object holds and passes in on every store and fetch. The key
// is generated from the OS random generator on the first store into an empty key buffer.
#pragma once

#include <cstdint>

#include "lib/core/DataBuffer.h"
#include "lib/core/VorlaneObject.h"

namespace vorlane {

class LogBase;

class voSecureData : public VorlaneObject {
public:
    voSecureData();
    ~voSecureData() override;

    bool setSecData(DataBuffer &key, const unsigned char *bytes, uint32_t n, LogBase &log);
    bool setSecDataDb(DataBuffer &key, DataBuffer &data);
    bool getSecData(DataBuffer &key, DataBuffer &out, LogBase &log);
    bool isEmpty() const { return m_cipher.getSize() == 0; }
    void wipe() { m_cipher.secureClear(); }

private:
    DataBuffer m_cipher;
};

} // namespace vorlane
