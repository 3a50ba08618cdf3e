// rsa_key: its PKCS #1, PKCS #8 and SubjectPublicKeyInfo forms and their PEM blocks.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnItem.h"
#include "lib/pubkey/PemBlockWriter.h"
#include "lib/pubkey/RsaKey.h"

#include <cstring>

namespace vorlane {

namespace {

// The OID written into every AlgorithmIdentifier built here, and the first of the three OIDs
// loadRsaPkcs8Asn accepts.
const char *kRsaEncryption = "1.2.840.113549.1.1.1";

// One reference to an Asn1 node, released at scope end.
class AsnRef {
public:
    // Takes over one reference the caller already holds. A null node is allowed, and then nothing
    // is released.
    explicit AsnRef(Asn1 *node) : m_node(node) {}
    ~AsnRef()
    {
        if (m_node != nullptr)
            m_node->decRefCount();
    }
    AsnRef(const AsnRef &) = delete;
    AsnRef &operator=(const AsnRef &) = delete;
    Asn1 *get() const { return m_node; }
    Asn1 *operator->() const { return m_node; }

private:
    Asn1 *m_node;
};

// Appends child to parent, or releases it; false when either failed.
bool add(Asn1 *parent, Asn1 *child)
{
    // A null child means its constructor failed. On success the parent holds the child's
    // reference. The parent is never released here, so callers chain calls with && and let their
    // own AsnRef drop the tree.
    if (child == nullptr)
        return false;
    if (!parent->appendPart(child)) {
        child->decRefCount();
        return false;
    }
    return true;
}

// A null root yields false, so a failed constructor upstream surfaces as an encoding failure.
bool encodeDer(Asn1 *root, DataBuffer &out, LogBase &log)
{
    return root != nullptr && root->encodeToDer(out, false, log);
}

// SEQUENCE { OID rsaEncryption, NULL }.
Asn1 *rsaAlgorithmIdentifier()
{
    // The caller owns the returned reference. If either child cannot be added, the half-built
    // sequence is released and null is returned, which add() then turns into false.
    Asn1 *alg = Asn1::newSequence();
    if (alg == nullptr)
        return nullptr;
    if (!add(alg, Asn1::newOid(kRsaEncryption)) || !add(alg, Asn1::newNull())) {
        alg->decRefCount();
        return nullptr;
    }
    return alg;
}

} // namespace

// The part count picks the form. Exactly 2 is RSAPublicKey (n, e). 9 or more is RSAPrivateKey:
// part 0, the version, is skipped, and parts 1 to 8 go to n, e, d, p, q, dP, dQ, qInv in that
// order. Counts 0, 1 and 3 to 8 are refused, and parts past the ninth are not read. The key is not
// cleared first, so a two-part load sets only n and e and marks the key public.
bool loadRsaPkcs1Asn(rsa_key &key, Asn1 &node, LogBase &log)
{
    LogContextExitor ctx(log, "loadRsaPkcs1Asn");
    const int32_t parts = node.numParts();
    if (!node.isSequence() || parts < 2 || (parts > 2 && parts < 9)) {
        log.logError("Invalid ASN.1 for PKCS1 RSA key");
        return false;
    }
    bool ok;
    if (parts == 2) {
        ok = node.getPart(0)->getMpInt(key.n) && node.getPart(1)->getMpInt(key.e);
        key.setPrivate(false);
    } else {
        mp_int *numbers[] = {&key.n, &key.e, &key.d, &key.p, &key.q, &key.dP, &key.dQ, &key.qInv};
        ok = true;
        for (int32_t i = 0; i < 8 && ok; ++i)
            ok = node.getPart(i + 1)->getMpInt(*numbers[i]);
        key.setPrivate(true);
    }
    // Runs before the success check. A failed parse may already have overwritten some numbers, so
    // the blinding pair and Montgomery constants are dropped either way.
    key.resetBlinding();
    if (!ok) {
        key.clear();
        log.logError("Failed to parse RSA bignums");
        return false;
    }
    return true;
}

// Reads both wrappers: PrivateKeyInfo (version INTEGER, AlgorithmIdentifier, OCTET STRING,
// optional attributes) and SubjectPublicKeyInfo (AlgorithmIdentifier, BIT STRING). The key is
// cleared up front, and the wrapped octets are decoded and handed to loadRsaPkcs1Asn.
bool loadRsaPkcs8Asn(rsa_key &key, Asn1 &node, LogBase &log)
{
    LogContextExitor ctx(log, "loadRsaPkcs8Asn");
    key.clear();
    Asn1 *first = node.getPart(0);
    if (first == nullptr) {
        log.logError("Invalid PKCS8 ASN.1 for RSA key");
        log.logError("part 0 is missing.");
        return false;
    }
    // SubjectPublicKeyInfo starts with the algorithm SEQUENCE and PrivateKeyInfo with the version
    // INTEGER, so part 0's type shifts the reads: the public form reads parts 0 and 1, the private
    // form parts 1 and 2.
    const bool publicForm = first->isSequence();
    Asn1 *alg = node.getPart(publicForm ? 0 : 1);
    Asn1 *data = node.getPart(publicForm ? 1 : 2);
    Asn1 *oid = alg != nullptr ? alg->getPart(0) : nullptr;
    if (data == nullptr || oid == nullptr) {
        log.logError("Invalid PKCS8 ASN.1 for RSA key");
        if (data == nullptr)
            log.logError(publicForm ? "BITSTRING is missing." : "OCTETSTRING is missing");
        if (oid == nullptr)
            log.logError("OID is missing.");
        return false;
    }
    // Either string type is accepted in either form; the type only decides which getter extracts
    // the octets below.
    if (!oid->isOid() || (!data->isBitString() && !data->isOctets())) {
        log.logError("Unexpected ASN.1 types for OID or BITSTRING/OCTETSTRING.");
        log.logError("Invalid PKCS8 ASN.1 for RSA key");
        return false;
    }
    StringBuffer oidText;
    if (!oid->getOidStr(oidText)) {
        log.logError("Failed to get the OID.");
        log.logError("Invalid PKCS8 ASN.1 for RSA key");
        return false;
    }
    const char *o = oidText.getString();
    if (strcmp(o, kRsaEncryption) != 0 && strcmp(o, "1.2.840.113549.1.1.10") != 0 &&
        strcmp(o, "1.2.840.113549.1.1.11") != 0) {
        log.logError("The OID is not for RSA.");
        return false;
    }
    DataBuffer inner;
    // Marked secure because for a private key these octets are the whole RSAPrivateKey.
    inner.setSecure(true);
    if (!(data->isBitString() ? data->getBitString(inner) : data->getContent(inner))) {
        log.logError("Invalid PKCS8 ASN.1 for RSA key");
        return false;
    }
    uint32_t consumed = 0;
    AsnRef innerRoot(DecodeToAsn(inner.getData(), inner.getSize(), consumed, log));
    if (innerRoot.get() == nullptr) {
        log.logError("Invalid PKCS8 ASN.1 for RSA key");
        return false;
    }
    // The inner body's part count, not the outer form, decides whether the key ends up private.
    if (!loadRsaPkcs1Asn(key, *innerRoot.get(), log))
        return false;
    // Attributes exist only in PrivateKeyInfo, at part 3, and are kept on the key as XML. A
    // failure while converting them is ignored, and the load still succeeds.
    Asn1 *attrs = publicForm ? nullptr : node.getPart(3);
    if (attrs != nullptr && key.isPrivate()) {
        DataBuffer der;
        StringBuffer xml;
        if (attrs->encodeToDer(der, false, log) && der_to_xml(der, false, true, xml, nullptr, log)) {
            key.setKeyAttributesXml(xml);
            if (log.isVerbose())
                log.logDataSb("pkcs8_attrs", xml);
        }
    }
    return true;
}

// Told apart by the outer SEQUENCE's first two parts. A nested SEQUENCE at part 0
// (SubjectPublicKeyInfo) or at part 1 (PrivateKeyInfo) means a wrapped key; otherwise PKCS #1 is
// assumed. Fewer than two parts or a failed decode return false.
bool rsa_key::loadRsaDer(const DataBuffer &der, LogBase &log)
{
    LogContextExitor ctx(log, "loadRsaDer");
    LogContextExitor inner(log, "rsa_loadAnyAsn");
    uint32_t consumed = 0;
    AsnRef root(DecodeToAsn(der.getData(), der.getSize(), consumed, log));
    bool ok = false;
    if (root.get() != nullptr) {
        if (!root->isSequence() || root->numParts() < 2) {
            log.logError("Invalid ASN.1 for RSA key");
        } else if (root->getPart(0)->isSequence() || root->getPart(1)->isSequence()) {
            ok = loadRsaPkcs8Asn(*this, *root.get(), log);
        } else {
            ok = loadRsaPkcs1Asn(*this, *root.get(), log);
        }
    }
    // The input may be a private key: its size goes to the log, never its octets.
    if (!ok)
        log.logDataUInt32("derSize", der.getSize());
    return ok;
}

// Builds RSAPrivateKey: version 0, then n, e, d, p, q, dP, dQ, qInv. out is wiped and marked
// secure before anything else, so it is left empty on every failure. AsnRef releases the tree on
// each return.
bool rsa_key::toRsaPkcs1PrivateKeyDer(DataBuffer &out, LogBase &log) const
{
    LogContextExitor ctx(log, "toMcnBwoc7CchvszbDqhSbf");
    out.secureClear();
    out.setSecure(true);
    if (!isPrivate()) {
        log.logError("Not a private key.");
        return false;
    }
    AsnRef seq(Asn1::newSequence());
    if (seq.get() == nullptr || !add(seq.get(), Asn1::newInteger(0)))
        return false;
    for (const mp_int *v : {&n, &e, &d, &p, &q, &dP, &dQ, &qInv})
        if (!add(seq.get(), Asn1::newMpInteger(*v)))
            return false;
    return encodeDer(seq.get(), out, log);
}

// Writes only n and e and has no isPrivate check, so a private key yields its public half.
bool rsa_key::toRsaPkcs1PublicKeyDer(DataBuffer &out, LogBase &log) const
{
    LogContextExitor ctx(log, "toRsaPkcs1PublicKeyDer");
    out.secureClear();
    out.setSecure(true);
    AsnRef seq(Asn1::newSequence());
    return seq.get() != nullptr && add(seq.get(), Asn1::newMpInteger(n)) && add(seq.get(), Asn1::newMpInteger(e)) &&
           encodeDer(seq.get(), out, log);
}

// The PKCS #1 body becomes the OCTET STRING after version 0 and the algorithm identifier.
// appendKeyAttributesAsn then adds to the sequence before it is encoded.
bool rsa_key::toRsaPkcs8PrivateKeyDer(DataBuffer &out, LogBase &log) const
{
    LogContextExitor ctx(log, "toYwxNnmj4KanywwoSfpLsr");
    out.secureClear();
    out.setSecure(true);
    if (!isPrivate()) {
        log.logError("Not a private key.");
        return false;
    }
    DataBuffer pkcs1;
    pkcs1.setSecure(true);
    if (!toRsaPkcs1PrivateKeyDer(pkcs1, log))
        return false;
    AsnRef seq(Asn1::newSequence());
    return seq.get() != nullptr && add(seq.get(), Asn1::newInteger(0)) && add(seq.get(), rsaAlgorithmIdentifier()) &&
           add(seq.get(), Asn1::newOctets(pkcs1.getData(), pkcs1.getSize())) &&
           appendKeyAttributesAsn(*seq.get(), log) && encodeDer(seq.get(), out, log);
}

// SubjectPublicKeyInfo has no version: the algorithm identifier is followed by the PKCS #1 public
// body as a BIT STRING. The buffers are not marked secure, since only n and e pass through.
bool rsa_key::toRsaPkcs8PublicKeyDer(DataBuffer &out, LogBase &log) const
{
    LogContextExitor ctx(log, "toRsaPkcs8PublicKeyDer");
    out.secureClear();
    DataBuffer pkcs1;
    if (!toRsaPkcs1PublicKeyDer(pkcs1, log))
        return false;
    AsnRef seq(Asn1::newSequence());
    return seq.get() != nullptr && add(seq.get(), rsaAlgorithmIdentifier()) &&
           add(seq.get(), Asn1::newBitString(pkcs1.getData(), pkcs1.getSize())) && encodeDer(seq.get(), out, log);
}

bool rsa_key::toRsaPrivateKeyPem(bool pkcs1, StringBuffer &out, LogBase &log) const
{
    LogContextExitor ctx(log, "toRsaPrivateKeyPem");
    DataBuffer der;
    der.setSecure(true);
    // The DER stays in a secure buffer; only the PEM text is appended to out.
    if (!(pkcs1 ? toRsaPkcs1PrivateKeyDer(der, log) : toRsaPkcs8PrivateKeyDer(der, log)))
        return false;
    return writePemBlock(pkcs1 ? "RSA PRIVATE KEY" : "PRIVATE KEY", der, out);
}

bool rsa_key::toRsaPublicKeyPem(bool pkcs1, StringBuffer &out, LogBase &log) const
{
    LogContextExitor ctx(log, "toRsaPublicKeyPem");
    DataBuffer der;
    if (!(pkcs1 ? toRsaPkcs1PublicKeyDer(der, log) : toRsaPkcs8PublicKeyDer(der, log)))
        return false;
    return writePemBlock(pkcs1 ? "RSA PUBLIC KEY" : "PUBLIC KEY", der, out);
}

} // namespace vorlane
