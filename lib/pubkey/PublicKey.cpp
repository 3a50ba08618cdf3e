#include "lib/pubkey/PublicKey.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/RsaKey.h"

#include <cstring>
#include <new>

namespace vorlane {

namespace {

const char *kInvalidKeyAsn = "Invalid ASN.1 for public/private key";

bool isRsaOid(const char *oid)
{
    return strcmp(oid, "1.2.840.113549.1.1.1") == 0 || strcmp(oid, "1.2.840.113549.1.1.11") == 0 ||
           strcmp(oid, "1.2.840.113549.1.1.10") == 0;
}

} // namespace

_voPublicKey::~_voPublicKey() { clearKey(); }

_voPublicKey *_voPublicKey::createNew() { return new (std::nothrow) _voPublicKey(); }

void _voPublicKey::clearKey()
{
    delete m_rsa; // its numbers are wiped on the way
    m_rsa = nullptr;
    m_comment.clear();
}

bool _voPublicKey::createEmptyKey(int typeId)
{
    clearKey();
    if (typeId != kRsa)
        return false;
    m_rsa = rsa_key::createNew();
    return m_rsa != nullptr;
}

bool _voPublicKey::isPrivate() const { return m_rsa != nullptr && m_rsa->isPrivate(); }

int _voPublicKey::getKeyTypeId() const { return m_rsa != nullptr ? kRsa : kNone; }

const char *_voPublicKey::getKeyTypeName() const
{
    switch (getKeyTypeId()) {
    case kRsa:
        return "RSA";
    case kDsa:
        return "DSA";
    case kEcc:
        return "ECDSA";
    case kEd25519:
        return "EDDSA";
    default:
        return "NONE";
    }
}

void _voPublicKey::logKeyType(LogBase &log) const
{
    log.logDataAnsi("keyType", isEmpty() ? "None" : getKeyTypeName());
}

uint32_t _voPublicKey::getBitLength() const { return m_rsa != nullptr ? m_rsa->getModulusBits() : 0; }

bool _voPublicKey::copyRsaKeyTo(rsa_key &target) const { return m_rsa != nullptr && target.copyFrom(*m_rsa); }

bool _voPublicKey::copyFrom(const _voPublicKey &source, LogBase &log)
{
    clearKey();
    if (source.m_rsa == nullptr) {
        log.logError("Not a recognized key type...");
        return false;
    }
    if (!createEmptyKey(kRsa) || !m_rsa->copyFrom(*source.m_rsa))
        return false;
    m_comment.setString(source.m_comment.getString());
    return true;
}

bool _voPublicKey::getPublicPartsBase64(StringBuffer &out) const
{
    out.clear();
    if (m_rsa == nullptr)
        return false;
    return mp_int::toBase64(m_rsa->n, 0, out, true);
}

bool _voPublicKey::toSshFingerprint(StringBuffer &out, LogBase & /*log*/) const
{
    out.clear();
    return m_rsa != nullptr && m_rsa->toSshFingerprint(out);
}

bool _voPublicKey::getKeyAttributesText(StringBuffer &out, LogBase &log) const
{
    return m_rsa == nullptr || m_rsa->getKeyAttributesText(out, log);
}

bool _voPublicKey::setKeyAttributes(const char *text, LogBase &log)
{
    return text == nullptr || m_rsa == nullptr || m_rsa->setKeyAttributes(text, log);
}

bool _voPublicKey::loadAnyAsn(Asn1 *node, LogBase &log)
{
    LogContextExitor ctx(log, "loadAnyAsn");
    if (node == nullptr)
        return false;
    clearKey();
    if (!node->isSequence() || node->numParts() < 2) {
        log.logError(kInvalidKeyAsn);
        return false;
    }
    Asn1 *c0 = node->getPart(0);
    Asn1 *c1 = node->getPart(1);
    Asn1 *oidNode = nullptr;
    if (c0->isSequence()) {
        oidNode = c0->getPart(0); // SubjectPublicKeyInfo
    } else if (c0->isInteger() && c1->isSequence()) {
        oidNode = c1->getPart(0); // PrivateKeyInfo
    } else if (c0->isInteger()) {
        // Shape-selected forms. Six elements: the OpenSSL DSA form; an INTEGER 1 first: SEC 1.
        const int32_t n = node->numParts();
        if (n == 2 || n > 8)
            return createEmptyKey(kRsa) && loadRsaPkcs1Asn(*m_rsa, *node, log);
        log.logError(kInvalidKeyAsn);
        return false;
    } else {
        log.logError(kInvalidKeyAsn);
        return false;
    }
    if (oidNode == nullptr || !oidNode->isOid()) {
        log.logError("No PKCS8 \tAlgorithmIdentifier");
        log.logError(kInvalidKeyAsn);
        return false;
    }
    StringBuffer oid;
    bool ok = false;
    if (!oidNode->getOidStr(oid)) {
        log.logError("Failed to get OID.");
    } else if (isRsaOid(oid.getString())) {
        ok = createEmptyKey(kRsa) && loadRsaPkcs8Asn(*m_rsa, *node, log);
    } else {
        log.logError("Unrecognized PKCS8 OID.");
        log.logDataSb("oid", oid);
        if (strcmp(oid.getString(), "1.2.804.2.1.1.1.1.3.1.1") == 0)
            log.logError("Vorlane does not support Gost34310WithGost34311");
    }
    if (!ok) {
        clearKey();
        log.logError(kInvalidKeyAsn);
    }
    return ok;
}

bool _voPublicKey::loadAnyDer(const DataBuffer &der, LogBase &log)
{
    LogContextExitor ctx(log, "loadAnyDer");
    clearKey();
    uint32_t consumed = 0;
    Asn1 *root = DecodeToAsn(der.getData(), der.getSize(), consumed, log);
    if (root == nullptr)
        return false;
    const bool ok = loadAnyAsn(root, log);
    root->decRefCount();
    // The input may hold private numbers: its size goes to the log, never its content.
    if (!ok)
        log.logDataUInt32("derSize", der.getSize());
    return ok;
}

bool _voPublicKey::loadAnyDerPw(const DataBuffer &der, const char * /*password*/, LogBase &log)
{
    LogContextExitor ctx(log, "loadAnyDerPw");
    clearKey();
    // Decoding is silent: input that is not DER is simply not a key of these forms.
    LogNull quiet;
    uint32_t consumed = 0;
    Asn1 *root = DecodeToAsn(der.getData(), der.getSize(), consumed, quiet);
    if (root == nullptr)
        return false;
    // Password-encrypted PKCS #8 and raw elliptic-curve scalars come with those key kinds.
    const bool ok = loadAnyAsn(root, log);
    root->decRefCount();
    if (!ok)
        log.logDataUInt32("derSize", der.getSize());
    return ok;
}

bool _voPublicKey::toPrivKeyDer(bool ownForm, DataBuffer &out, LogBase &log) const
{
    LogContextExitor ctx(log, "toPrivKeyDer");
    out.secureClear();
    out.setSecure(true);
    if (!isPrivate()) {
        if (log.isVerbose())
            log.logError("This is a public key, not a private key...");
        return false;
    }
    return ownForm ? m_rsa->toRsaPkcs1PrivateKeyDer(out, log) : m_rsa->toRsaPkcs8PrivateKeyDer(out, log);
}

bool _voPublicKey::toPublicKeyPem(bool ownForm, StringBuffer &out, LogBase &log) const
{
    LogContextExitor ctx(log, "toPublicKeyPem");
    if (isPrivate())
        return toPrivateKeyPem(ownForm, out, log);
    if (m_rsa == nullptr) {
        log.logError("No public key.");
        return false;
    }
    return m_rsa->toRsaPublicKeyPem(ownForm, out, log);
}

bool _voPublicKey::toPrivateKeyPem(bool ownForm, StringBuffer &out, LogBase &log) const
{
    LogContextExitor ctx(log, "toPrivateKeyPem");
    if (m_rsa == nullptr) {
        log.logError("No public key.");
        return false;
    }
    return m_rsa->toRsaPrivateKeyPem(ownForm, out, log);
}

} // namespace vorlane
