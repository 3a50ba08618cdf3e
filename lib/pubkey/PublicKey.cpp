/*
 * Gives callers one container that can hold a key of any supported algorithm: RSA, DSA, elliptic
 * curve or Ed25519. Loading starts from DER bytes or an ASN.1 tree; password-protected PKCS #8
 * input is decrypted first and then fed back through loadAnyDer. The loader picks the algorithm
 * from the object identifier or, for bare forms, from the shape of the sequence, and creates
 * exactly one key object through createEmptyKey. Queries, copies and exports then dispatch on
 * getKeyTypeId to that object. clearKey must run before another kind of key is created.
 */
#include "lib/pubkey/PublicKey.h"

#include "lib/core/VorlaneCritSec.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/pubkey/Asn1.h"
#include "lib/core/XString.h"
#include "lib/pubkey/DsaKey.h"
#include "lib/pubkey/EccKey.h"
#include "lib/pubkey/Ed25519Key.h"
#include "lib/pubkey/PemBlockWriter.h"
#include "lib/pubkey/Pkcs8Encryption.h"
#include "lib/pubkey/RsaKey.h"

#include <cstring>
#include <strings.h>
#include <new>

namespace vorlane {

namespace {

const char *kInvalidKeyAsn = "Invalid ASN.1 for public/private key";

// Accepts rsaEncryption and two further identifiers from the same PKCS #1 arc, so all three load
// as plain RSA keys.
bool isRsaOid(const char *oid)
{
    return strcmp(oid, "1.2.840.113549.1.1.1") == 0 || strcmp(oid, "1.2.840.113549.1.1.11") == 0 ||
           strcmp(oid, "1.2.840.113549.1.1.10") == 0;
}

} // namespace

_voPublicKey::~_voPublicKey() { clearKey(); }

_voPublicKey *_voPublicKey::createNew() { return new (std::nothrow) _voPublicKey(); }

// Destroys every key object and empties the comment but keeps the bag attributes, so PKCS#12
// metadata outlives a reload.
void _voPublicKey::clearKey()
{
    // Each key object wipes its secret numbers on the way.
    delete m_rsa;
    m_rsa = nullptr;
    delete m_dsa;
    m_dsa = nullptr;
    delete m_ecc;
    m_ecc = nullptr;
    delete m_ed25519;
    m_ed25519 = nullptr;
    m_comment.clear();
}

bool _voPublicKey::createEmptyKey(int typeId)
{
    // Clearing first keeps the rule that at most one pointer is non-null, which getKeyTypeId and
    // heldKey rely on.
    clearKey();
    switch (typeId) {
    case kRsa:
        m_rsa = rsa_key::createNew();
        return m_rsa != nullptr;
    case kDsa:
        m_dsa = dsa_key::createNew();
        return m_dsa != nullptr;
    case kEcc:
        m_ecc = _voEccKey::createNew();
        return m_ecc != nullptr;
    case kEd25519:
        m_ed25519 = new (std::nothrow) _voEd25519();
        return m_ed25519 != nullptr;
    default:
        return false;
    }
}

bool _voPublicKey::isPrivate() const
{
    // The DSA and ECC keys are private only when their flag is exactly 1. An empty container
    // reports false.
    switch (getKeyTypeId()) {
    case kRsa:
        return m_rsa->isPrivate();
    case kDsa:
        return m_dsa->m_isPrivate == 1;
    case kEcc:
        return m_ecc->m_isPrivate == 1;
    case kEd25519:
        return m_ed25519->isPrivate();
    default:
        return false;
    }
}

int _voPublicKey::getKeyTypeId() const
{
    // The order RSA, DSA, ECC, Ed25519 only matters if two pointers were set. createEmptyKey
    // prevents that.
    if (m_rsa != nullptr)
        return kRsa;
    if (m_dsa != nullptr)
        return kDsa;
    if (m_ecc != nullptr)
        return kEcc;
    return m_ed25519 != nullptr ? kEd25519 : kNone;
}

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
    // "None" here differs in case from the "NONE" that getKeyTypeName returns for the same empty
    // state.
    log.logDataAnsi("keyType", isEmpty() ? "None" : getKeyTypeName());
}

uint32_t _voPublicKey::getBitLength() const
{
    switch (getKeyTypeId()) {
    case kRsa:
        return m_rsa->getModulusBits();
    case kDsa:
        // DSA size is the bit count of the prime p. Ed25519 below is a fixed 256.
        return static_cast<uint32_t>(mp_count_bits(m_dsa->m_p.raw()));
    case kEcc:
        return static_cast<uint32_t>(m_ecc->getCurveBits());
    case kEd25519:
        return 256;
    default:
        return 0;
    }
}

bool _voPublicKey::copyRsaKeyTo(rsa_key &target) const { return m_rsa != nullptr && target.copyFrom(*m_rsa); }

bool _voPublicKey::copyDsaKeyTo(dsa_key &target) const
{
    if (m_dsa == nullptr)
        return false;
    target.copyFrom(*m_dsa);
    return true;
}

bool _voPublicKey::copyFrom(const _voPublicKey &source, LogBase &log)
{
    // The target is emptied even when the source turns out to be empty, so a failed copy leaves no
    // stale key.
    clearKey();
    const int kind = source.getKeyTypeId();
    if (kind == kNone) {
        log.logError("Not a recognized key type...");
        return false;
    }
    if (!createEmptyKey(kind))
        return false;
    // Only the RSA copy reports failure. The other kinds copy without a result.
    if (kind == kRsa && !m_rsa->copyFrom(*source.m_rsa))
        return false;
    if (kind == kDsa)
        m_dsa->copyFrom(*source.m_dsa);
    else if (kind == kEcc)
        m_ecc->copyFrom(*source.m_ecc);
    else if (kind == kEd25519)
        m_ed25519->copyFrom(*source.m_ed25519);
    m_comment.setString(source.m_comment.getString());
    // The overall result is that of the bag-attribute copy once the key and comment are in place.
    return m_bagAttributes.copyFrom(source.m_bagAttributes);
}

bool _voPublicKey::copyFromLocked(VorlaneCritSec &sourceLock, const _voPublicKey &source, _voPublicKey &target,
                                  LogBase &log)
{
    // Only the source's lock is taken, for the whole copy. The target is not locked here.
    CritSecExitor guard(sourceLock);
    return target.copyFrom(source, log);
}

bool _voPublicKey::getPublicPartsBase64(StringBuffer &out) const
{
    out.clear();
    switch (getKeyTypeId()) {
    case kRsa:
        return mp_int::toBase64(m_rsa->n, 0, out, true);
    case kDsa:
        return m_dsa->toSshFingerprint(out);
    case kEcc: {
        StringBuffer y;
        // For ECC, x goes straight into out and y into a separate buffer, then they are joined as
        // "x,y", both in base64.
        if (!mp_int::toBase64(m_ecc->m_pub.m_x, 0, out, true) || !mp_int::toBase64(m_ecc->m_pub.m_y, 0, y, true))
            return false;
        out.append(",");
        out.append(y.getString());
        return true;
    }
    case kEd25519:
        return out.appendBase64(m_ed25519->m_pubKey.getData(), m_ed25519->m_pubKey.getSize());
    default:
        return false;
    }
}

bool _voPublicKey::toSshFingerprint(StringBuffer &out, LogBase &log) const
{
    out.clear();
    switch (getKeyTypeId()) {
    case kRsa:
        return m_rsa->toSshFingerprint(out);
    case kDsa:
        return m_dsa->toSshFingerprint(out);
    case kEcc:
        return m_ecc->toSshFingerprint(out, log);
    case kEd25519:
        return m_ed25519->toSshFingerprint(out);
    default:
        return false;
    }
}

_voKeyBase *_voPublicKey::heldKey() const
{
    if (m_rsa != nullptr)
        return m_rsa;
    if (m_dsa != nullptr)
        return m_dsa;
    if (m_ecc != nullptr)
        return m_ecc;
    return m_ed25519;
}

bool _voPublicKey::getKeyAttributesText(StringBuffer &out, LogBase &log) const
{
    const _voKeyBase *key = heldKey();
    // An empty container yields true with out left as it was.
    return key == nullptr || key->getKeyAttributesText(out, log);
}

bool _voPublicKey::setKeyAttributes(const char *text, LogBase &log)
{
    _voKeyBase *key = heldKey();
    // A null text or an empty container is accepted as success without changing anything.
    return text == nullptr || key == nullptr || key->setKeyAttributes(text, log);
}

bool _voPublicKey::loadAnyAsn(Asn1 *node, LogBase &log)
{
    LogContextExitor ctx(log, "loadAnyAsn");
    if (node == nullptr)
        return false;
    clearKey();
    // At least two elements are required, which makes reading c1 below valid for every branch.
    if (!node->isSequence() || node->numParts() < 2) {
        log.logError(kInvalidKeyAsn);
        return false;
    }
    Asn1 *c0 = node->getPart(0);
    Asn1 *c1 = node->getPart(1);
    Asn1 *oidNode = nullptr;
    // A SubjectPublicKeyInfo starts with the AlgorithmIdentifier sequence. A PrivateKeyInfo starts
    // with the version INTEGER followed by that sequence; either way the OID is its first element.
    if (c0->isSequence()) {
        oidNode = c0->getPart(0); // SubjectPublicKeyInfo
    } else if (c0->isInteger() && c1->isSequence()) {
        oidNode = c1->getPart(0); // PrivateKeyInfo
    } else if (c0->isInteger()) {
        // Shape-selected forms. Six elements: the OpenSSL DSA form; an INTEGER 1 first: SEC 1.
        const int32_t n = node->numParts();
        // A 6-element integer sequence is treated as DSA (version, p, q, g, y, x).
        if (n == 6)
            return createEmptyKey(kDsa) && loadDsaPkcs1Asn(*m_dsa, node, log);
        // 2 elements match an RSA public key (n, e). 9 match an RSA private key (version, n, e, d,
        // p, q, dP, dQ, qInv), hence the test n > 8.
        if (n == 2 || n > 8)
            return createEmptyKey(kRsa) && loadRsaPkcs1Asn(*m_rsa, *node, log);
        uint32_t version = 0;
        // Any other count whose first INTEGER is 1 is read as an elliptic-curve private key.
        // Otherwise the shape is rejected.
        if (c0->getInt(version) && version == 1)
            return createEmptyKey(kEcc) && m_ecc->loadAnyEccAsn(node, log);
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
    } else if (strcmp(oid.getString(), "1.2.840.10045.2.1") == 0) {
        ok = createEmptyKey(kEcc) && m_ecc->loadAnyEccAsn(node, log);
    } else if (strcmp(oid.getString(), "1.2.840.10040.4.1") == 0) {
        ok = createEmptyKey(kDsa) && loadDsaPkcs8Asn(*m_dsa, node, log);
    } else if (strcmp(oid.getString(), "1.3.101.110") == 0 || strcmp(oid.getString(), "1.3.101.112") == 0) {
        // Both the X25519 and Ed25519 identifiers load into the Ed25519 object, which may also
        // fill the comment from the key's attributes.
        ok = createEmptyKey(kEd25519) && m_ed25519->loadEd25519Asn(node, m_comment, log);
    } else {
        log.logError("Unrecognized PKCS8 OID.");
        log.logDataSb("oid", oid);
        if (strcmp(oid.getString(), "1.2.804.2.1.1.1.1.3.1.1") == 0)
            log.logError("Vorlane does not support Gost34310WithGost34311");
    }
    if (!ok) {
        // A partly loaded key object is removed, so a failed load always leaves the container
        // empty.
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
    // The decoded tree's reference is released whether or not loading succeeded.
    root->decRefCount();
    // The input may hold private numbers: its size goes to the log, never its content.
    if (!ok)
        log.logDataUInt32("derSize", der.getSize());
    return ok;
}

bool _voPublicKey::loadEccPublicRaw(const DataBuffer &point, LogBase &log)
{
    if (!createEmptyKey(kEcc))
        return false;
    return m_ecc->_loadEccPublicRaw(point.getData(), point.getSize(), log);
}

bool _voPublicKey::loadAnyDerPw(const DataBuffer &der, const char *password, LogBase &log)
{
    LogContextExitor ctx(log, "loadAnyDerPw");
    clearKey();
    // Exactly 32 bytes are taken as a raw private scalar before any DER decoding is tried. Only
    // the texts "bitcoin" or "secp256k1", in any case, select that curve; any other text leaves
    // the choice to the loader.
    if (der.getSize() == 32) {
        // A raw private scalar; the text names the curve here, it is no password.
        const bool k1 = password != nullptr && (strcasecmp(password, "bitcoin") == 0 || strcasecmp(password, "secp256k1") == 0);
        return createEmptyKey(kEcc) && m_ecc->loadEccPrivateRaw(der.getData(), 32, k1, log);
    }
    // Decoding is silent: input that is not DER is simply not a key of these forms.
    LogNull quiet;
    uint32_t consumed = 0;
    Asn1 *root = DecodeToAsn(der.getData(), der.getSize(), consumed, quiet);
    if (root == nullptr) {
        // 48 or 66 bytes are tried as a raw scalar only when they do not decode as DER.
        if (der.getSize() == 48 || der.getSize() == 66)
            return createEmptyKey(kEcc) && m_ecc->loadEccPrivateRaw(der.getData(), der.getSize(), false, log);
        return false;
    }
    bool ok = false;
    if (isPkcs8Encrypted(*root, quiet)) {
        XString pw;
        // A null password becomes the empty string.
        pw.setFromUtf8(password != nullptr ? password : "");
        DataBuffer plain;
        plain.setSecure(true);
        int32_t failPoint = 0;
        if (pkcs8DecryptKey(*root, pw, false, plain, failPoint, log)) {
            root->decRefCount();
            // The decrypted PrivateKeyInfo sits in a secure buffer and goes through loadAnyDer,
            // which handles only unencrypted forms.
            return loadAnyDer(plain, log);
        }
        // The stopping point reported by pkcs8DecryptKey is logged to show which scheme or step
        // failed.
        log.logDataInt("failPoint", failPoint);
        root->decRefCount();
        return false;
    }
    ok = loadAnyAsn(root, log);
    root->decRefCount();
    if (!ok)
        log.logDataUInt32("derSize", der.getSize());
    return ok;
}

bool _voPublicKey::toPrivKeyDer(bool ownForm, DataBuffer &out, LogBase &log) const
{
    LogContextExitor ctx(log, "toPrivKeyDer");
    // The buffer is wiped and marked secure before the check, so a public key leaves out empty.
    out.secureClear();
    out.setSecure(true);
    if (!isPrivate()) {
        if (log.isVerbose())
            log.logError("This is a public key, not a private key...");
        return false;
    }
    switch (getKeyTypeId()) {
    case kRsa:
        return ownForm ? m_rsa->toRsaPkcs1PrivateKeyDer(out, log) : m_rsa->toRsaPkcs8PrivateKeyDer(out, log);
    case kDsa:
        return ownForm ? m_dsa->toDsaPkcs1PrivateKeyDer(out, log) : m_dsa->toDsaPkcs8PrivateKeyDer(out, log);
    case kEcc:
        return ownForm ? m_ecc->toEccPkcs1PrivateKeyDer(out, log) : m_ecc->toEccPkcs8PrivateKeyDer(out, log);
    // Only Ed25519 reaches here, because an empty container fails isPrivate above.
    default:
        // The comment, when there is one, travels as an attribute beside the public key.
        return ownForm ? m_ed25519->toPkcs8PrivateKeyDer(nullptr, out, log)
                       : m_ed25519->toPkcs8PrivateKeyDer(m_comment.getSize() != 0 ? &m_comment : nullptr, out, log);
    }
}

bool _voPublicKey::toPublicKeyPem(bool ownForm, StringBuffer &out, LogBase &log) const
{
    LogContextExitor ctx(log, "toPublicKeyPem");
    // A private key is exported as a private PEM, so the output then carries the private numbers.
    if (isPrivate())
        return toPrivateKeyPem(ownForm, out, log);
    switch (getKeyTypeId()) {
    case kRsa:
        return m_rsa->toRsaPublicKeyPem(ownForm, out, log);
    case kDsa:
        return m_dsa->toDsaPublicKeyPem(out, log);
    case kEcc:
        return m_ecc->toEccPublicKeyPem(ownForm, out, log);
    case kEd25519: {
        DataBuffer der;
        // The Ed25519 public DER is wrapped in a generic "PUBLIC KEY" block.
        return m_ed25519->toPublicKeyDer(der, log) && writePemBlock("PUBLIC KEY", der, out);
    }
    default:
        log.logError("No public key.");
        return false;
    }
}

bool _voPublicKey::toPrivateKeyPem(bool ownForm, StringBuffer &out, LogBase &log) const
{
    LogContextExitor ctx(log, "toPrivateKeyPem");
    switch (getKeyTypeId()) {
    case kRsa:
        return m_rsa->toRsaPrivateKeyPem(ownForm, out, log);
    case kDsa:
        return m_dsa->toDsaPrivateKeyPem(ownForm, out, log);
    case kEcc:
        return m_ecc->toEccPrivateKeyPem(ownForm, out, log);
    case kEd25519: {
        DataBuffer der;
        // A public-only Ed25519 key fails inside toPrivKeyDer, because that checks isPrivate.
        return toPrivKeyDer(ownForm, der, log) && writePemBlock("PRIVATE KEY", der, out);
    }
    default:
        log.logError("No public key.");
        return false;
    }
}

} // namespace vorlane
