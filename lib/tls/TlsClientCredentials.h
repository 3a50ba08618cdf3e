// A client certificate chain with its private key, as the TLS settings carry it
// (_clsTls::setClientCertObject): the leaf first, then its issuers, as DER.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/RefCountedObject.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vorlane {

class CertChainRef;
class Certificate;
class LogBase;
class _voPublicKey;

class TlsClientCredentials : public RefCountedObject {
public:
    // A new object with one reference held by the caller.
    static TlsClientCredentials *create();
    ~TlsClientCredentials() override;

    // PEM text holding certificates (leaf first) and one private key; false when either is
    // missing or the key is not the leaf's.
    bool loadPem(const char *certPem, const char *keyPem, LogBase &log);
    // The certificates of a chain from the certificate repository and its leaf's private key;
    // null when the key is not available or is not the leaf's. A key that is not handed out
    // but can sign where it is kept is used there.
    static TlsClientCredentials *createFromChain(CertChainRef &chain, LogBase &log);
    // True when the private key is that of the first certificate (logs an error otherwise).
    bool keyMatchesLeaf(LogBase &log) const;

    // What a server learns from the key and leaf DER before each handshake (key type and
    // curve), kept so that every handshake does not parse both again. recall is true, with
    // the values, only while the key and the leaf are byte for byte those remember saw.
    bool recallKeyFacts(int32_t &keyType, int32_t &curve);
    void rememberKeyFacts(int32_t keyType, int32_t curve);

    // The private key of m_keyDer, parsed once and shared by every handshake on every thread,
    // so that its blinding pair and Montgomery constants carry over from one handshake to the
    // next (the key guards those with its own lock). Parsed anew once m_keyDer is no longer
    // byte for byte what it was parsed from; null when the DER holds no private key.
    std::shared_ptr<const _voPublicKey> sharedPrivateKey(LogBase &log);

    std::vector<DataBuffer *> m_certDer;
    // PKCS#1, PKCS#8 or SEC1 DER of the private key (wipe-on-free).
    DataBuffer m_keyDer;
    // Without key DER: the leaf's certificate object, whose key stays on a token or in a store
    // that does not hand it out; the CertificateVerify is signed through it. One reference held.
    Certificate *m_keyHolder = nullptr;

private:
    TlsClientCredentials();
    bool factsStillHold() const;

    std::mutex m_factsLock;
    bool m_factsKnown = false;
    int32_t m_factsKeyType = 0;
    int32_t m_factsCurve = 0;
    // Copies of the DER the facts came from (the key's wiped on free).
    DataBuffer m_factsKeyDer;
    DataBuffer m_factsLeafDer;

    std::mutex m_keyLock;
    std::shared_ptr<const _voPublicKey> m_key;
    // A copy of the DER m_key came from (wiped on free).
    DataBuffer m_keyFromDer;
};

} // namespace vorlane
