// An Ed25519 key (or an X25519 key read from PKCS #8) as the key container holds it: the
// 32-byte public key and, for a private key, the 32-byte seed, wiped whenever it goes.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/KeyBase.h"

namespace vorlane {

class Asn1;
class LogBase;

class _voEd25519 : public _voKeyBase {
public:
    _voEd25519();
    ~_voEd25519() override;

    void clear();
    void copyFrom(const _voEd25519 &other);
    bool isPrivate() const { return m_privKey.getSize() != 0; }
    // True for an X25519 key, which is exported under its own algorithm identifier.
    bool isX25519() const { return m_x25519; }

    // SubjectPublicKeyInfo (Ed25519 only) or PrivateKeyInfo / OneAsymmetricKey.
    bool loadEd25519Asn(Asn1 *node, StringBuffer &comment, LogBase &log);
    // PrivateKeyInfo (RFC 8410) under the key's own algorithm identifier; with a comment, the
    // version 2 form carrying the comment as an attribute and the public key.
    bool toPkcs8PrivateKeyDer(const StringBuffer *comment, DataBuffer &out, LogBase &log) const;
    bool toPublicKeyDer(DataBuffer &out, LogBase &log) const;
    bool toSshFingerprint(StringBuffer &out) const;

    DataBuffer m_pubKey;
    DataBuffer m_privKey;

private:
    bool m_x25519 = false;
};

} // namespace vorlane
