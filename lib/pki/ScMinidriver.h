// Signing with a key container of a smart card through the card's function table: container
// public keys, PIN authentication (one PIN or a JSON object of roles), and signing. On this
// platform cards are reached through PKCS#11; the table is filled by whoever opens the card.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace vorlane {

class LogBase;
class _voPublicKey;

struct ScContainerInfo {
    std::vector<unsigned char> sigPublicKey; // key blob, empty when the container has none
    std::vector<unsigned char> kexPublicKey;
};

struct ScSigningInfo {
    uint8_t containerIndex = 0;
    uint32_t keySpec = 0; // AT_KEYEXCHANGE 1, AT_SIGNATURE 2, AT_ECDSA_P256.. 3-5, AT_ECDHE_P256.. 6-8
    uint32_t hashAlg = 0; // a CALG value, 0 for none
    uint32_t paddingType = 0; // CARD_PADDING_NONE 1, PKCS1 2, PSS 4
    DataBuffer data;
    std::vector<unsigned char> signature; // least significant byte first, as cards return it
};

// The card module's functions; any may be left empty.
struct ScCardFunctions {
    std::function<uint32_t(uint8_t index, ScContainerInfo &info)> getContainerInfo;
    std::function<uint32_t(const char *userId, const unsigned char *pin, uint32_t n, uint32_t &attemptsLeft)>
        authenticatePin;
    std::function<uint32_t(uint32_t pinId, const unsigned char *pin, uint32_t n, uint32_t &attemptsLeft)>
        authenticateEx;
    std::function<uint32_t(ScSigningInfo &info)> signData;
};

enum class ScPinStatus { Success, WrongPin, Blocked, OtherError };

class ScMinidriver {
public:
    static constexpr uint32_t kScardWrongChv = 0x8010006B;
    static constexpr uint32_t kScardChvBlocked = 0x8010006C;
    static constexpr uint32_t kScardSecurityViolation = 0x8010006A;

    ScCardFunctions functions;
    StringBuffer cardName;
    StringBuffer atr;
    XString rsaPaddingHash; // "none" for no hash
    XString rsaPaddingScheme; // contains "pss", "none", or anything else for PKCS#1

    bool getContainerKeys(uint8_t index, _voPublicKey &sigKey, _voPublicKey &kexKey, LogBase &log);
    bool needsLoginEveryTime(LogBase &log) const;
    bool multiPinAuthenticate(XString &pin, LogBase &log);
    ScPinStatus pinAuthenticate(uint32_t pinId, const unsigned char *pin, uint32_t n, LogBase &log);
    bool scSignData(uint8_t index, const char *keySpec, const char *dataHashName, const DataBuffer &data,
                    DataBuffer &sigOut, LogBase &log);

    bool authenticated() const { return m_authenticated; }
    uint32_t authenticatedRole() const { return m_role; }

    // A card key blob as DER of an RSAPublicKey (isEcc false) or an uncompressed EC point.
    static bool containerKeyBlobToKey(const std::vector<unsigned char> &blob, DataBuffer &out, bool &isEcc,
                                      LogBase &log);
    // How long RSA signing waits for another card's padding request to finish (10 s).
    static void setPaddingWaitMs(uint32_t ms);

private:
    std::mutex m_lock;
    bool m_authenticated = false;
    uint32_t m_role = 0;
    DataBuffer m_pin;
};

} // namespace vorlane
