// The key container through which the rest of the system handles a key without knowing its
// algorithm: it holds at most one key object, loads any supported ASN.1 form and dispatches
// queries and exports to the key object.
//
// Key kinds and type ids: RSA 1, DSA 2, elliptic curve 3, Ed25519 (and X25519 read from
// PKCS #8) 5. At most one key object is held.
#pragma once

#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneObject.h"
#include "lib/pubkey/SafeBagAttributes.h"

#include <cstdint>

namespace vorlane {

class Asn1;
class DataBuffer;
class LogBase;
class rsa_key;
class dsa_key;
class _voEccKey;
class _voEd25519;
class VorlaneCritSec;
class XString;
class _voKeyBase;

class _voPublicKey : public NonRefCountedObj {
public:
    static constexpr int kNone = 0;
    static constexpr int kRsa = 1;
    static constexpr int kDsa = 2;
    static constexpr int kEcc = 3;
    static constexpr int kEd25519 = 5;

    _voPublicKey() = default;
    ~_voPublicKey() override;
    _voPublicKey(const _voPublicKey &) = delete;
    _voPublicKey &operator=(const _voPublicKey &) = delete;
    static _voPublicKey *createNew();

    // Deletes the key object (its numbers wiped) and empties the comment.
    void clearKey();
    // Clears, then creates an empty key object of the type id; false for a kind not held.
    bool createEmptyKey(int typeId);

    bool isRsa() const { return m_rsa != nullptr; }
    bool isDsa() const { return m_dsa != nullptr; }
    bool isEcc() const { return m_ecc != nullptr; }
    bool isEd25519() const { return m_ed25519 != nullptr; }
    bool isEmpty() const { return getKeyTypeId() == kNone; }
    bool isPrivate() const;
    int getKeyTypeId() const;
    // "RSA", "DSA", "ECDSA", "EDDSA" or "NONE".
    const char *getKeyTypeName() const;
    // Data entry "keyType" ("None" for an empty container).
    void logKeyType(LogBase &log) const;
    uint32_t getBitLength() const;
    // The held RSA key (null for another kind), lent for the duration of a call.
    rsa_key *getRsa() const { return m_rsa; }
    dsa_key *getDsa() const { return m_dsa; }
    _voEccKey *getEcc() const { return m_ecc; }
    _voEd25519 *getEd25519() const { return m_ed25519; }

    bool copyRsaKeyTo(rsa_key &target) const;
    bool copyDsaKeyTo(dsa_key &target) const;
    bool copyFrom(const _voPublicKey &source, LogBase &log);
    // copyFrom while holding the lock of the object that owns the source.
    static bool copyFromLocked(VorlaneCritSec &sourceLock, const _voPublicKey &source, _voPublicKey &target,
                               LogBase &log);
    // The text by which certificates are paired with private keys.
    bool getPublicPartsBase64(StringBuffer &out) const;
    bool toSshFingerprint(StringBuffer &out, LogBase &log) const;
    bool getKeyAttributesText(StringBuffer &out, LogBase &log) const;
    bool setKeyAttributes(const char *text, LogBase &log);

    bool loadAnyAsn(Asn1 *node, LogBase &log);
    bool loadAnyDer(const DataBuffer &der, LogBase &log);
    // loadAnyDer with a password for the encrypted forms; decoding is silent.
    bool loadAnyDerPw(const DataBuffer &der, const char *password, LogBase &log);
    // An X9.63 point, the curve chosen by its size.
    bool loadEccPublicRaw(const DataBuffer &point, LogBase &log);

    // ---- export ----
    // PKCS #8 (ownForm false) or the algorithm's own form; out is wiped and marked first.
    bool toPrivKeyDer(bool ownForm, DataBuffer &out, LogBase &log) const;
    // A key with its private part is written as a private key.
    bool toPublicKeyPem(bool ownForm, StringBuffer &out, LogBase &log) const;
    bool toPrivateKeyPem(bool ownForm, StringBuffer &out, LogBase &log) const;
    // Own form of an RSA key: the legacy "Proc-Type: 4,ENCRYPTED" block (triple DES, key from
    // the pass phrase and the IV); otherwise an "ENCRYPTED PRIVATE KEY" block.
    bool toPrivateKeyEncryptedPem(bool ownForm, const char *password, int cipherId, int keyBits, int ivLen,
                                  StringBuffer &out, LogBase &log) const;

    // TLS 1.3 CertificateVerify: kind 1 is PKCS #1 v1.5 (or plain ECDSA), any other RSA-PSS
    // with the same hash for MGF1. True when the check ran; verified holds the verdict.
    bool verifyTls13Signature(int kind, int hashId, const DataBuffer &signedContent, const DataBuffer &signature,
                              bool &verified, LogBase &log) const;

    StringBuffer &comment() { return m_comment; }
    const StringBuffer &comment() const { return m_comment; }
    // The PKCS#12 bag attributes the key came with (friendly name, local key id, CSP name...);
    // they travel with copyFrom and stay through clearKey.
    SafeBagAttributes &bagAttributes() { return m_bagAttributes; }
    const SafeBagAttributes &bagAttributes() const { return m_bagAttributes; }

private:
    // The held key object, whatever its kind; null when empty.
    _voKeyBase *heldKey() const;

    rsa_key *m_rsa = nullptr;
    dsa_key *m_dsa = nullptr;
    _voEccKey *m_ecc = nullptr;
    _voEd25519 *m_ed25519 = nullptr;
    StringBuffer m_comment;
    SafeBagAttributes m_bagAttributes;
};

// The digest (the second element's content) of a DER DigestInfo recovered from a version 1.5
// signature; the algorithm identifier is not examined.
bool unpackCertVerifyAsn(const DataBuffer &der, DataBuffer &digest, LogBase &log);

} // namespace vorlane
