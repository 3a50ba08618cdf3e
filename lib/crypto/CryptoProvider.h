// Holders over a CryptoAPI provider: CryptoSP owns one acquired provider and the facts it
// reports; CryptoAlg is the content-encryption algorithm chosen from what it offers.
#pragma once

#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneObject.h"

#include <cstdint>

namespace vorlane {

class LogBase;

class CryptoAlg : public VorlaneObject {
public:
    CryptoAlg(uint32_t algId, uint32_t bitLength, const char *name);
    const char *getName() const { return m_name.getString(); }
    uint32_t algId() const { return m_algId; }
    uint32_t bitLength() const { return m_bitLength; }
    // Appends the object identifier for the name; false (RC2's identifier) for an unknown name.
    bool getOid(StringBuffer &out) const;

private:
    uint32_t m_algId;
    uint32_t m_bitLength;
    StringBuffer m_name;
};

class CryptoSP : public NonRefCountedObj {
public:
    // Takes the handle and reads the container, name, implementation type and version.
    explicit CryptoSP(uintptr_t handle);
    ~CryptoSP() override;
    CryptoSP(const CryptoSP &) = delete;
    CryptoSP &operator=(const CryptoSP &) = delete;

    // The strongest content-encryption algorithm the provider offers, or null.
    CryptoAlg *chooseEncryptAlg();

    uintptr_t m_handle;
    StringBuffer m_containerName;
    StringBuffer m_providerName;
    uint32_t m_providerType = 0;
    uint32_t m_implementationType = 4; // unknown
    uint32_t m_version = 0;
    bool m_verifyContext = false;
};

CryptoSP *acquireCSP(const char *providerName, uint32_t providerType, const char *keyContainer, bool machineKeyset,
                     bool verifyContext, LogBase &log);

} // namespace vorlane
