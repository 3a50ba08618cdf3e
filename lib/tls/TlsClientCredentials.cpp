/*
 * Holds a client certificate chain as owned DER buffers. Alongside them it holds either the
 * private key's DER or a referenced certificate that signs with a key kept elsewhere. Both loaders
 * fill the same fields, and each checks that a DER key belongs to the leaf before accepting it.
 * Two caches sit beside the key DER, each under its own mutex: the parsed shared key, and the key
 * type and curve facts. Each cache counts only while a byte copy of its source DER still equals
 * the current DER.
 */
#include "lib/tls/TlsClientCredentials.h"

#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/pki/CertChain.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/ClsPem.h"
#include "lib/pki/VorlaneX509.h"
#include "lib/pubkey/PublicKey.h"

#include <cstring>
#include <new>
#include <string>

namespace vorlane {

// The three buffers that hold key bytes are marked secure so that their contents are wiped when
// freed.
TlsClientCredentials::TlsClientCredentials()
{
    m_keyDer.setSecure(true);
    m_factsKeyDer.setSecure(true);
    m_keyFromDer.setSecure(true);
}

// The object owns each certificate buffer and holds one reference to the key holder.
TlsClientCredentials::~TlsClientCredentials()
{
    for (DataBuffer *d : m_certDer)
        delete d;
    m_keyDer.secureClear();
    if (m_keyHolder != nullptr)
        m_keyHolder->decRefCount();
}

// A failed allocation returns null instead of throwing; the one reference belongs to the caller.
TlsClientCredentials *TlsClientCredentials::create()
{
    auto *c = new (std::nothrow) TlsClientCredentials();
    if (c != nullptr)
        c->incRefCount();
    return c;
}

TlsClientCredentials *TlsClientCredentials::createFromChain(CertChainRef &chain, LogBase &log)
{
    TlsClientCredentials *c = create();
    if (c == nullptr)
        return nullptr;
    // Certificates are copied leaf first. The first one that cannot be read ends the copy, and the
    // ones before it are kept.
    for (int32_t i = 0; i < chain.numCerts(); ++i) {
        auto *der = new DataBuffer();
        if (!chain.getCertBinary(i, *der, log)) {
            delete der;
            break;
        }
        c->m_certDer.push_back(der);
    }
    Certificate *keyHolder = nullptr;
    bool onToken = false;
    // Fails when no certificate was copied, when the key cannot be fetched, or when neither key
    // DER nor a key-holding certificate came back. decRefCount then drops the only reference.
    if (c->m_certDer.empty() || !chain.getPrivateKey(0, c->m_keyDer, &keyHolder, onToken, log) ||
        (c->m_keyDer.getSize() == 0 && keyHolder == nullptr)) {
        log.logError("The client certificate's private key is not available.");
        c->decRefCount();
        return nullptr;
    }
    // Empty key DER means the key signs in place. The holder gets its own reference, which the
    // destructor releases, and there is no DER to compare with the leaf.
    if (c->m_keyDer.getSize() == 0) {
        log.logInfo("The client certificate's private key signs where it is kept.");
        keyHolder->incRefCount();
        c->m_keyHolder = keyHolder;
        return c;
    }
    if (!c->keyMatchesLeaf(log)) {
        c->decRefCount();
        return nullptr;
    }
    return c;
}

bool TlsClientCredentials::keyMatchesLeaf(LogBase &log) const
{
    // Signing the handshake with a key that is not the certificate's would only make the server
    // fail it; say so before anything is sent.
    LogNull quiet(log);
    _voPublicKey key, certKey;
    StringBuffer keyId, certId;
    DataBuffer spki;
    VorlaneX509 *leaf = m_certDer.empty() ? nullptr : VorlaneX509::create();
    // Any failing step makes matches false. The keys match only when their base64 public parts are
    // non-empty and equal.
    const bool matches =
        leaf != nullptr && key.loadAnyDer(m_keyDer, quiet) && key.isPrivate() &&
        leaf->loadX509DerAlt(m_certDer[0]->getData(), m_certDer[0]->getSize(), nullptr, quiet) &&
        leaf->getSpkiDer(spki, quiet) && certKey.loadAnyDer(spki, quiet) && key.getPublicPartsBase64(keyId) &&
        certKey.getPublicPartsBase64(certId) && keyId.getSize() > 0 && keyId.equals(certId.getString());
    if (leaf != nullptr)
        leaf->decRefCount();
    if (!matches)
        log.logError("The client certificate's private key does not belong to the certificate.");
    return matches;
}

namespace {

bool sameBytes(const DataBuffer &a, const DataBuffer &b)
{
    // Zero-length buffers compare equal without passing their data pointers to memcmp.
    return a.getSize() == b.getSize() && (a.getSize() == 0 || std::memcmp(a.getData(), b.getData(), a.getSize()) == 0);
}

} // namespace

bool TlsClientCredentials::factsStillHold() const
{
    static const DataBuffer none;
    // The caller holds m_factsLock. With no certificate, an empty buffer takes the leaf's place,
    // so facts remembered without a leaf hold only while there is still none.
    const DataBuffer &leaf = m_certDer.empty() ? none : *m_certDer[0];
    return m_factsKnown && sameBytes(m_factsKeyDer, m_keyDer) && sameBytes(m_factsLeafDer, leaf);
}

bool TlsClientCredentials::recallKeyFacts(int32_t &keyType, int32_t &curve)
{
    std::lock_guard<std::mutex> guard(m_factsLock);
    if (!factsStillHold())
        return false;
    keyType = m_factsKeyType;
    curve = m_factsCurve;
    return true;
}

void TlsClientCredentials::rememberKeyFacts(int32_t keyType, int32_t curve)
{
    std::lock_guard<std::mutex> guard(m_factsLock);
    // Facts are marked unknown first. If a copy below then fails, recall returns false instead of
    // facts tied to stale bytes.
    m_factsKnown = false;
    m_factsKeyDer.secureClear();
    m_factsLeafDer.clear();
    if (!m_factsKeyDer.ensureCapacity(m_keyDer.getSize()) || !m_factsKeyDer.appendDb(m_keyDer))
        return;
    if (!m_certDer.empty() && (!m_factsLeafDer.ensureCapacity(m_certDer[0]->getSize()) ||
                               !m_factsLeafDer.appendDb(*m_certDer[0])))
        return;
    m_factsKeyType = keyType;
    m_factsCurve = curve;
    m_factsKnown = true;
}

std::shared_ptr<const _voPublicKey> TlsClientCredentials::sharedPrivateKey(LogBase &log)
{
    std::lock_guard<std::mutex> guard(m_keyLock);
    // The cached key is reused only while the DER it came from is unchanged byte for byte.
    // Otherwise the cache is cleared before parsing, and it stays empty if the new DER holds no
    // private key.
    if (m_key != nullptr && sameBytes(m_keyFromDer, m_keyDer))
        return m_key;
    m_key.reset();
    m_keyFromDer.secureClear();
    auto key = std::make_shared<_voPublicKey>();
    if (!key->loadAnyDer(m_keyDer, log) || !key->isPrivate())
        return nullptr;
    if (!m_keyFromDer.ensureCapacity(m_keyDer.getSize()) || !m_keyFromDer.appendDb(m_keyDer))
        return key; // good for this handshake; the next one parses again
    m_key = key;
    return m_key;
}

bool TlsClientCredentials::loadPem(const char *certPem, const char *keyPem, LogBase &log)
{
    if (certPem == nullptr || keyPem == nullptr)
        return false;
    const std::string text(certPem);
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const std::string end = "-----END CERTIFICATE-----";
    size_t pos = 0;
    // Each BEGIN marker is paired with the next END marker, and the text between them is
    // base64-decoded. A BEGIN with no END stops the scan and keeps the certificates already read.
    // Base64 that will not decode, or decodes to nothing, fails the load.
    while ((pos = text.find(begin, pos)) != std::string::npos) {
        const size_t stop = text.find(end, pos);
        if (stop == std::string::npos)
            break;
        const std::string body = text.substr(pos + begin.size(), stop - pos - begin.size());
        auto *der = new DataBuffer();
        if (!der->appendEncoded(body.c_str(), "base64") || der->getSize() == 0) {
            delete der;
            log.logError("Invalid certificate PEM.");
            return false;
        }
        m_certDer.push_back(der);
        pos = stop + end.size();
    }
    ClsPem *pem = ClsPem::createNewCls();
    if (pem == nullptr)
        return false;
    // Only the first private key of the key PEM is used, loaded with an empty password.
    bool ok = pem->clsLoadPem(keyPem, "", log) && pem->getNumPrivateKeys() > 0;
    if (ok)
        ok = pem->privateKeyAt(0)->toPrivKeyDer(false, m_keyDer, log);
    pem->decRefCount();
    if (!ok || m_certDer.empty()) {
        log.logError("A client certificate and its private key are both needed.");
        return false;
    }
    return keyMatchesLeaf(log);
}

} // namespace vorlane
