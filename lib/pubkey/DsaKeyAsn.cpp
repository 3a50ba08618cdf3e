// The ASN.1 forms of dsa_key: the six-INTEGER private key, PKCS#8 and SubjectPublicKeyInfo.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/RefCountedObject.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnBuild.h"
#include "lib/pubkey/DsaKey.h"
#include "lib/pubkey/PemBlockWriter.h"

#include <initializer_list>

namespace vorlane {

namespace {

// The dotted OID of id-dsa. It is written in every AlgorithmIdentifier made here and is required
// when loading PKCS#8.
const char kDsaOid[] = "1.2.840.10040.4.1";


// Builds AlgorithmIdentifier SEQUENCE { OID, SEQUENCE { p, q, g } } from the key's domain
// parameters. On any failure it returns null after releasing what it built.
Asn1 *algorithmIdentifier(const dsa_key &key)
{
    Asn1 *alg = Asn1::newSequence();
    Asn1 *params = Asn1::newSequence();
    // The OID is added to alg before params joins it, so a failure anywhere in this chain leaves
    // two separate trees to release.
    if (!asnAdd(params, Asn1::newMpInteger(key.m_p)) || !asnAdd(params, Asn1::newMpInteger(key.m_q)) ||
        !asnAdd(params, Asn1::newMpInteger(key.m_g)) || !asnAdd(alg, Asn1::newOid(kDsaOid))) {
        // params is not in alg yet, so it goes on its own.
        if (params != nullptr)
            params->decRefCount();
        if (alg != nullptr)
            alg->decRefCount();
        return nullptr;
    }
    // Once params is added, alg holds it, so releasing alg alone is enough.
    if (!asnAdd(alg, params)) {
        if (alg != nullptr)
            alg->decRefCount();
        return nullptr;
    }
    return alg;
}

// The DER of one INTEGER.
bool integerDer(const mp_int &v, DataBuffer &out, LogBase &log) { return asnEncodeRelease(Asn1::newMpInteger(v), out, log); }

} // namespace

// Part 0, the version, is skipped; parts 1 to 5 go to p, q, g, y, x in that order. The key ends up
// private with m_groupOrderSize 20, whatever the size of q.
bool loadDsaPkcs1Asn(dsa_key &key, Asn1 *node, LogBase &log)
{
    // A null node returns false without logging or clearing the key.
    if (node == nullptr)
        return false;
    LogContextExitor ctx(log, "loadDsaPkcs1Asn");
    // Exactly six parts are required, so five or seven are refused before any field is touched.
    if (!node->isSequence() || node->numParts() != 6) {
        log.logError("Invalid ASN.1 for DSA key");
        return false;
    }
    mp_int *targets[] = {&key.m_p, &key.m_q, &key.m_g, &key.m_y, &key.m_x};
    for (int i = 0; i < 5; ++i) {
        Asn1 *part = node->getPart(i + 1);
        if (part == nullptr || !part->getMpInt(*targets[i])) {
            log.logError("Failed to parse DSA bignums");
            // Clearing keeps a partly read key (p and q set but g bad, say) from being used.
            key.clear();
            return false;
        }
    }
    key.m_groupOrderSize = 20;
    key.m_isPrivate = 1;
    return true;
}

// Tells the forms apart by the first element: a SubjectPublicKeyInfo opens with the
// AlgorithmIdentifier SEQUENCE, a PrivateKeyInfo with its version INTEGER, so in the private form
// the algorithm and key material sit one slot later.
bool loadDsaPkcs8Asn(dsa_key &key, Asn1 *node, LogBase &log)
{
    LogContextExitor ctx(log, "loadDsaPkcs8Asn");
    // Cleared first, so each later failure leaves an empty key.
    key.clear();
    Asn1 *first = node != nullptr ? node->getPart(0) : nullptr;
    if (first == nullptr) {
        log.logError("Invalid PKCS8 ASN.1 for DSA key");
        return false;
    }
    const bool isPublic = first->isSequence();
    Asn1 *alg = node->getPart(isPublic ? 0 : 1);
    Asn1 *material = node->getPart(isPublic ? 1 : 2);
    Asn1 *oid = alg != nullptr ? alg->getPart(0) : nullptr;
    StringBuffer oidText;
    if (oid == nullptr || !oid->isOid() || material == nullptr || !oid->getOidStr(oidText)) {
        log.logError("Invalid PKCS8 ASN.1 for DSA key");
        return false;
    }
    if (!oidText.equals(kDsaOid)) {
        log.logError("The OID is not for DSA.");
        return false;
    }
    Asn1 *params = alg->getPart(1);
    // The parameters must be exactly SEQUENCE { p, q, g }; the part count makes the three getPart
    // calls below non-null.
    if (params == nullptr || !params->isSequence() || params->numParts() != 3) {
        log.logError("Invalid PKCS8 ASN.1 for DSA key");
        return false;
    }
    if (!params->getPart(0)->getMpInt(key.m_p) || !params->getPart(1)->getMpInt(key.m_q) ||
        !params->getPart(2)->getMpInt(key.m_g)) {
        log.logError("Failed to parse DSS param bignums");
        key.clear();
        return false;
    }
    key.m_groupOrderSize = 20;
    if (isPublic) {
        // In the public form y is the INTEGER inside the BIT STRING; x is zeroed and the key
        // marked public.
        if (!material->getMpIntFromBitString(key.m_y, log)) {
            log.logError("Failed to parse DSA public key from bitstring.");
            key.clear();
            return false;
        }
        key.m_x.wipeToZero();
        key.m_isPrivate = 0;
        return true;
    }
    // Standard keys hold a DER INTEGER; a content that is not exactly one INTEGER is read as
    // the bare octets of x.
    DataBuffer content;
    // The content holds x, so the copy is kept in a secure buffer.
    content.setSecure(true);
    material->getContent(content);
    uint32_t consumed = 0;
    // Errors from this trial decode are dropped, because a failure only means the bare-octet form.
    LogNull quiet;
    Asn1 *inner = DecodeToAsn(content.getData(), content.getSize(), consumed, quiet);
    bool haveX = false;
    if (inner != nullptr) {
        RefCountedObjectOwner holder;
        holder.set(inner);
        // Taken as the DER INTEGER only when the whole content is one primitive INTEGER; e.g. 22
        // octets 02 14 plus 20 octets of x pass, while trailing octets make consumed smaller than
        // the size.
        haveX = inner->isInteger() && inner->isPrimitive() && consumed == content.getSize() && inner->getMpInt(key.m_x);
    }
    if (!haveX && !material->getMpIntFromContent(key.m_x, log)) {
        log.logError("Failed to parse DSA private key from octet string.");
        key.clear();
        return false;
    }
    // PrivateKeyInfo carries only x, so the public value is derived as y = g^x mod p.
    if (mp_exptmod(key.m_g.raw(), key.m_x.raw(), key.m_p.raw(), key.m_y.raw()) != MP_OKAY) {
        key.clear();
        return false;
    }
    key.m_isPrivate = 1;
    return true;
}

// The output is cleared and marked secure before the private check, so a refused public key leaves
// it empty.
bool dsa_key::toDsaPkcs1PrivateKeyDer(DataBuffer &out, LogBase &log) const
{
    out.secureClear();
    out.setSecure(true);
    if (m_isPrivate != 1) {
        log.logError("Not a private key.");
        return false;
    }
    Asn1 *root = Asn1::newSequence();
    bool good = asnAdd(root, Asn1::newInteger(0));
    // The && stops adding after the first failed INTEGER, and root is then released whole.
    for (const mp_int *v : {&m_p, &m_q, &m_g, &m_y, &m_x})
        good = good && asnAdd(root, Asn1::newMpInteger(*v));
    if (!good) {
        if (root != nullptr)
            root->decRefCount();
        return false;
    }
    return asnEncodeRelease(root, out, log);
}

// x is DER-encoded on its own first, and that encoding becomes the OCTET STRING content: SEQUENCE
// { 0, AlgorithmIdentifier, OCTET STRING { INTEGER x } }.
bool dsa_key::toDsaPkcs8PrivateKeyDer(DataBuffer &out, LogBase &log) const
{
    out.secureClear();
    out.setSecure(true);
    if (m_isPrivate != 1) {
        log.logError("Not a private key.");
        return false;
    }
    DataBuffer x;
    x.setSecure(true);
    Asn1 *root = Asn1::newSequence();
    if (!integerDer(m_x, x, log) || !asnAdd(root, Asn1::newInteger(0)) || !asnAdd(root, algorithmIdentifier(*this)) ||
        !asnAdd(root, Asn1::newOctets(x.getData(), x.getSize()))) {
        if (root != nullptr)
            root->decRefCount();
        return false;
    }
    return asnEncodeRelease(root, out, log);
}

// Gives SEQUENCE { AlgorithmIdentifier, BIT STRING { INTEGER y } }; with no private check it
// serves public and private keys alike.
bool dsa_key::toDsaPkcs8PublicKeyDer(DataBuffer &out, LogBase &log) const
{
    out.clear();
    DataBuffer y;
    Asn1 *root = Asn1::newSequence();
    if (!integerDer(m_y, y, log) || !asnAdd(root, algorithmIdentifier(*this)) ||
        !asnAdd(root, Asn1::newBitString(y.getData(), y.getSize()))) {
        if (root != nullptr)
            root->decRefCount();
        return false;
    }
    return asnEncodeRelease(root, out, log);
}

// ownForm picks the six-INTEGER encoding under "DSA PRIVATE KEY", otherwise PKCS#8 under "PRIVATE
// KEY"; the DER stays in a secure buffer until it is written.
bool dsa_key::toDsaPrivateKeyPem(bool ownForm, StringBuffer &out, LogBase &log) const
{
    DataBuffer der;
    der.setSecure(true);
    if (!(ownForm ? toDsaPkcs1PrivateKeyDer(der, log) : toDsaPkcs8PrivateKeyDer(der, log)))
        return false;
    return writePemBlock(ownForm ? "DSA PRIVATE KEY" : "PRIVATE KEY", der, out);
}

bool dsa_key::toDsaPublicKeyPem(StringBuffer &out, LogBase &log) const
{
    DataBuffer der;
    // When the DER step fails, the PEM writer is never called.
    return toDsaPkcs8PublicKeyDer(der, log) && writePemBlock("PUBLIC KEY", der, out);
}

} // namespace vorlane
