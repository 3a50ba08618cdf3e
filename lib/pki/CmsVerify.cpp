/*
 * Verifies the signers of CMS SignedData against content and reports each step into the per-call
 * result JSON. verifySignatureScoped enables one digest per algorithm named by digestAlgorithms or
 * a signer, hashes the content in one pass and compares each signer's messageDigest. Then, per
 * signer, it finds the certificate, checks the signature over the signed attributes or the content
 * digest, judges the chain and walks the attributes. Time-stamp tokens are loaded as their own
 * SignedData and verified recursively under a relaxed VerifyScope. The public entry points differ
 * in content source, JSON prefix and certificate use.
 */
#include "lib/pki/CmsVerify.h"
#include "lib/text/LogResultJson.h"

#include "lib/core/ContentCoding.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/RefCountedObject.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/SysTime.h"
#include "lib/core/XString.h"
#include "lib/crypto/HashIds.h"
#include "lib/crypto/Md2Md4.h"
#include "lib/crypto/Md5.h"
#include "lib/crypto/Sha1.h"
#include "lib/crypto/Sha2.h"
#include "lib/pki/CadesOptions.h"
#include "lib/pki/CertChainVerify.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CmsAsn.h"
#include "lib/pki/CmsLoad.h"
#include "lib/pki/CmsSignerInfo.h"
#include "lib/pki/Pkcs7.h"
#include "lib/pki/SystemCerts.h"
#include "lib/pki/VorlaneX509.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnItem.h"
#include "lib/pubkey/DsaKey.h"
#include "lib/pubkey/EccKey.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/RsaKey.h"
#include "lib/pubkey/RsaOps.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/IoParams.h"
#include "lib/text/ClsJson.h"
#include "lib/text/ClsXml.h"
#include "lib/pki/CmsOids.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <new>

namespace vorlane {

namespace {

// Content is read and hashed in pieces of this size.
constexpr uint32_t kChunk = 4096;
// Time-stamp tokens are verified inside the signature they time-stamp; a token inside a
// token's own attributes is reported but not followed further.
constexpr int kMaxTokenDepth = 1;

// Index into kDigestRows and into ContentDigests' arrays, so the rows of kDigestRows must follow
// this enum's order.
enum DigestSlot { kSlotSha1, kSlotMd5, kSlotMd2, kSlotSha256, kSlotSha384, kSlotSha512, kSlotCount, kSlotNone = -1 };

// One supported content digest: its OID, the name written to digestAlgorithms, the log texts, its
// length in bytes, the id passed to _voHash and the mismatch message.
struct DigestInfoRow {
    const char *oid;
    const char *jsonName;
    const char *infoText;
    uint32_t length;
    int hashId;
    const char *mismatch;
};

// The length column bounds every comparison against a 64-byte output slot, so no row may exceed
// 64.
const DigestInfoRow kDigestRows[kSlotCount] = {
    {"1.3.14.3.2.26", "sha1", "Computing SHA1 message digest.", 20, 1, "SHA1 message digest does not match."},
    {"1.2.840.113549.2.5", "md5", "Computing MD5 message digest.", 16, 5, "MD5 message digest does not match."},
    {"1.2.840.113549.2.2", "md2", "Computing MD2 message digest.", 16, 4, "MD2 message digest does not match."},
    {"2.16.840.1.101.3.4.2.1", "sha256", "Computing SHA256 message digest..", 32, 7,
     "SHA256 message digest does not match."},
    {"2.16.840.1.101.3.4.2.2", "sha384", "Computing SHA384 message digest.", 48, 2,
     "SHA384 message digest does not match."},
    {"2.16.840.1.101.3.4.2.3", "sha512", "Computing SHA512 message digest.", 64, 3,
     "SHA512 message digest does not match."},
};

// The content-digest slot of a digest-algorithm OID; the digestAlgorithms set also names SHA-1
// by the old sha1WithRSAEncryption OID.
int slotOf(const char *oid, bool allowRsaSha1)
{
    // The old RSA OID is accepted only when allowRsaSha1 is true, which only the digestAlgorithms
    // loop passes. Signer digest OIDs are looked up strictly.
    if (allowRsaSha1 && std::strcmp(oid, "1.2.840.113549.1.1.5") == 0)
        return kSlotSha1;
    for (int i = 0; i < kSlotCount; ++i)
        if (std::strcmp(oid, kDigestRows[i].oid) == 0)
            return i;
    // Unknown OIDs give kSlotNone, which every caller checks before indexing a table.
    return kSlotNone;
}

// Every content digest a verification needs, computed in one pass over the content.
class ContentDigests {
public:
    ContentDigests() { m_sha1.reset(); }

    // Returns false when the slot was already on. Callers rely on this to enable, log and report
    // each algorithm once.
    bool enable(int slot)
    {
        if (m_enabled[slot])
            return false;
        m_enabled[slot] = true;
        return true;
    }
    bool isEnabled(int slot) const { return m_enabled[slot]; }

    // Feeds the same bytes to every enabled digest, so all of them cover exactly the same content.
    void update(const unsigned char *p, uint32_t n)
    {
        if (m_enabled[kSlotSha1])
            m_sha1.update(p, n);
        if (m_enabled[kSlotMd5])
            m_md5.update(p, n);
        if (m_enabled[kSlotMd2])
            m_md2.update(p, n);
        if (m_enabled[kSlotSha256])
            m_sha256.update(p, n);
        if (m_enabled[kSlotSha384])
            m_sha384.update(p, n);
        if (m_enabled[kSlotSha512])
            m_sha512.update(p, n);
    }

    // Must run once, after the last update and before digest() is read. Slots never enabled keep
    // zero bytes.
    void finish()
    {
        if (m_enabled[kSlotSha1])
            m_sha1.finalDigest(m_out[kSlotSha1]);
        if (m_enabled[kSlotMd5])
            m_md5.finalDigest(m_out[kSlotMd5]);
        if (m_enabled[kSlotMd2])
            m_md2.finalDigest(m_out[kSlotMd2]);
        if (m_enabled[kSlotSha256])
            m_sha256.finalDigest(m_out[kSlotSha256]);
        if (m_enabled[kSlotSha384])
            m_sha384.finalDigest(m_out[kSlotSha384]);
        if (m_enabled[kSlotSha512])
            m_sha512.finalDigest(m_out[kSlotSha512]);
    }

    // Points at 64 bytes of storage, of which only the first kDigestRows[slot].length are the
    // digest.
    const unsigned char *digest(int slot) const { return m_out[slot]; }

private:
    bool m_enabled[kSlotCount] = {};
    // 64 bytes fits the longest supported digest, SHA-512.
    unsigned char m_out[kSlotCount][64] = {};
    _voSha1 m_sha1;
    _voMd5 m_md5;
    _voMd2 m_md2;
    _voSha2 m_sha256{256};
    _voSha2 m_sha384{384};
    _voSha2 m_sha512{512};
};

// What travels through one verification besides the Part's arguments.
struct VerifyScope {
    // Outer signatures need a signer trusted for e-mail signing; a time-stamp token's TSA chain
    // is reported, not judged.
    bool requireTrustedSigner = true;
    // The certificate use passed to the chain check. verifyOpaqueForUse overrides it, and
    // time-stamp tokens use CertUse::Any.
    CertUse use = CertUse::EmailSigning;
    // The nesting level: 0 for the outer signature and 1 inside a time-stamp token.
    int tokenDepth = 0;
};

// Declared ahead because validateTimestampToken calls it for a token's own SignedData.
bool verifySignatureScoped(Pkcs7_SignedData &sd, _voDataSource &content, ExtPtrArray &signedAttrs,
                           ExtPtrArray &unsignedAttrs, const char *jsonPrefix, _clsCades &options,
                           SystemCerts &repository, const VerifyScope &scope, LogBase &log);

// Saves the result object's path prefix and gives it back when the scope ends.
class JsonPrefixScope {
public:
    JsonPrefixScope(LogBase &log, const char *prefix) : m_log(log)
    {
        if (ClsJsonObject *json = getResultJson(m_log)) {
            XString saved;
            json->getPathPrefix(saved);
            m_saved.append(saved.getUtf8());
            json->setPathPrefix(prefix);
        }
    }
    // Restores the saved prefix so that a nested verification's prefix does not leak into later
    // entries of the outer one.
    ~JsonPrefixScope()
    {
        if (ClsJsonObject *json = getResultJson(m_log))
            json->setPathPrefix(m_saved.getString());
    }
    JsonPrefixScope(const JsonPrefixScope &) = delete;
    JsonPrefixScope &operator=(const JsonPrefixScope &) = delete;

private:
    LogBase &m_log;
    StringBuffer m_saved;
};

DataBuffer *bufferAt(ExtPtrArray &list, int32_t index)
{
    // Callers treat a null result and an empty buffer alike as "no attributes for this signer".
    return static_cast<DataBuffer *>(list.elementAt(index));
}

Certificate *findSignerCertificate(SignerInfo &signer, SystemCerts &repository, LogBase &log)
{
    LogContextExitor ctx(log, "getSignerInfoCert");
    // The subject key identifier is tried first. When it is absent or matches no certificate,
    // lookup falls back to serial number and issuer.
    if (!signer.m_subjectKeyIdentifier.isEmpty()) {
        log.logInfo("Finding cert by the Subject Key Identifier...");
        log.logDataXs("subjectKeyIdentifier", signer.m_subjectKeyIdentifier);
        if (Certificate *cert = SystemCerts::findBySubjectKeyId(repository, signer.m_subjectKeyIdentifier.getUtf8(), log))
            return cert;
    }
    if (!signer.m_issuerCN.isEmpty()) {
        log.logDataXs("issuerCN", signer.m_issuerCN);
    } else {
        log.logInfo("Warning: Issuer CN is emtpy.");
        log.logDataXs("issuerDN", signer.m_issuerDN);
    }
    // Without a serial number the issuer-and-serial lookup cannot run, so the signer has no
    // certificate.
    if (signer.m_serial.isEmpty()) {
        log.logInfo("Serial number is emtpy.");
        return nullptr;
    }
    log.logDataXs("serialNum", signer.m_serial);
    // An empty CN is passed as null, so the lookup relies on the issuer DN, which loading fills
    // only in that case.
    Certificate *cert = findCertificate(repository, signer.m_serial.getUtf8(),
                                        signer.m_issuerCN.isEmpty() ? nullptr : signer.m_issuerCN.getUtf8(),
                                        signer.m_issuerDN.getUtf8(), log);
    if (cert == nullptr)
        log.logInfo("Cannot find the signing certificate.");
    return cert;
}

// The signing-time attribute's UTCTime as Unix seconds; 0 when absent or unreadable.
int64_t signingTimeSeconds(XString &utcTime)
{
    if (utcTime.isEmpty())
        return 0;
    VorlaneSysTime t;
    if (!t.parseAsn1Time(utcTime.getUtf8(), false))
        return 0;
    UnixTime64 unix;
    t.toUnixTime(unix);
    return unix.m_seconds;
}

// Hashes a whole buffer with the row's hash id. It is used for the signed-attribute DER, not for
// the content.
bool digestBytes(int slot, const DataBuffer &data, DataBuffer &out)
{
    out.clear();
    return _voHash::hashToBuffer(data.getData(), data.getSize(), kDigestRows[slot].hashId, out);
}

// Falls back to the OID text when no hash name is known, so the value is never empty.
const char *hashNameForJson(const char *oid, StringBuffer &out)
{
    out.clear();
    const int id = _voHash::hashIdFromOid(oid);
    if (id > 0 && _voHash::hashNameNoDashes(id, out))
        return out.getString();
    out.append(oid);
    return out.getString();
}

// The key of an attribute entry: "signerInfo[i].authAttr.\"OID\"." plus the name.
void attrKey(bool signedSet, const StringBuffer &oid, const char *name, StringBuffer &out)
{
    // Example: unsigned set, OID 1.2.3 and name "der" give signerInfo[i].unauthAttr."1.2.3".der,
    // resolved later against the current index and prefix.
    out.setString(signedSet ? "signerInfo[i].authAttr.\"" : "signerInfo[i].unauthAttr.\"");
    out.appendSb(oid);
    out.append("\".");
    out.append(name);
}

void putAttr(LogBase &log, bool signedSet, const StringBuffer &oid, const char *name, const char *value)
{
    // Null and empty values write nothing, so absent attribute parts leave no key.
    if (value == nullptr || *value == '\0')
        return;
    StringBuffer key;
    attrKey(signedSet, oid, name, key);
    resultJsonUpdateString(log, key.getString(), value);
}

// Always keyed under unauthAttr, because only the time-stamp checks report booleans.
void putAttrBool(LogBase &log, const StringBuffer &oid, const char *name, bool value)
{
    StringBuffer key;
    attrKey(false, oid, name, key);
    resultJsonUpdateBool(log, key.getString(), value);
}

// The DER of the first value of the attribute with the OID in a SET OF Attribute, byte for byte.
bool attributeValueDer(const DataBuffer &setDer, const char *oid, DataBuffer &out, LogBase &log)
{
    // Attributes without a type, or whose type differs, are skipped. Only the first matching
    // attribute is examined, and its first value is returned.
    uint32_t consumed = 0;
    AsnHold set(DecodeToAsn(setDer.getData(), setDer.getSize(), consumed, log));
    if (set.p == nullptr)
        return false;
    for (int32_t i = 0; i < set.p->numParts(); ++i) {
        Asn1 *attribute = set.p->getPart(i);
        Asn1 *type = attribute != nullptr ? attribute->getPart(0) : nullptr;
        StringBuffer text;
        if (type == nullptr || !type->getOidStr(text) || !text.equals(oid))
            continue;
        Asn1 *values = attribute->getPart(1);
        Asn1 *first = values != nullptr ? values->getPart(0) : nullptr;
        return first != nullptr && first->encodeToDer(out, true, log);
    }
    return false;
}

// Checks a time-stamp token over the outer signer's signature value; false when it must make
// the signer fail (only asked for under ValidateTimestampTokens).
bool validateTimestampToken(Pkcs7_SignedData &sd, int32_t signerIndex, const DataBuffer &attrsDer,
                            const StringBuffer &oid, const char *prefix, _clsCades &options,
                            SystemCerts &repository, const VerifyScope &scope, LogBase &log)
{
    LogContextExitor ctx(log, "validateTimestampToken");
    // A token nested inside a token returns true, so the inner signer is not failed because of it.
    if (scope.tokenDepth >= kMaxTokenDepth) {
        log.logInfo("Time-stamp token nested in a time-stamp token; not followed.");
        return true;
    }
    // Each call replaces the previous token, so after verification sd holds only the last token
    // checked.
    delete sd.m_timestampToken;
    sd.m_timestampToken = new (std::nothrow) Pkcs7();
    if (sd.m_timestampToken == nullptr)
        return false;
    Pkcs7 &token = *sd.m_timestampToken;
    DataBuffer tokenDer;
    bool windows = false;
    // The token is the first value of the time-stamp attribute, taken from this signer's unsigned
    // attribute DER.
    bool loaded = attributeValueDer(attrsDer, kOidTimestampToken, tokenDer, log);
    if (loaded) {
        // What loading reports belongs to the outer message; the token's own entries come from
        // its verification below.
        RefCountedObject *outerResult = log.getResultJsonObject();
        // A reference is taken before the outer result object is detached for loading, and the
        // object is attached again right after.
        if (outerResult != nullptr)
            outerResult->incRefCount();
        log.setResultJsonObject(nullptr);
        loaded = loadPkcs7Der(token, tokenDer, nullptr, 2, windows, &repository, log);
        log.setResultJsonObject(outerResult);
    }
    // A token that fails to load is removed from sd again.
    if (!loaded) {
        log.logError("Failed to create PKCS7 from DER.");
        delete sd.m_timestampToken;
        sd.m_timestampToken = nullptr;
        return false;
    }
    if (token.m_signedData == nullptr) {
        log.logError("The timestamp token is not a CMS SignedData.");
        return false;
    }
    // Example: prefix pkcs7.verify., signer 0 and token OID X give
    // pkcs7.verify.signerInfo[0].unauthAttr."X".verify. as the token's own prefix.
    StringBuffer nested(prefix);
    nested.append("signerInfo[");
    nested.appendInt(signerIndex);
    nested.append("].unauthAttr.\"");
    nested.appendSb(oid);
    nested.append("\".verify.");
    DataBuffer tstInfo;
    // The token's signer is checked with no trust requirement, for any use and one level deeper,
    // so tokens inside it are not followed.
    VerifyScope inner;
    inner.requireTrustedSigner = false;
    inner.use = CertUse::Any;
    inner.tokenDepth = scope.tokenDepth + 1;
    bool verified;
    {
        // The token's encapsulated content (the TSTInfo) is copied into a local buffer. The memory
        // source reads from it, and it is parsed again below.
        tstInfo.appendDb(token.m_signedData->m_content);
        _voMemoryDataSource source(tstInfo.getData(), tstInfo.getSize());
        // The prefix is switched for the nested call and restored when the block ends, before the
        // outer entries below are written.
        JsonPrefixScope saved(log, nested.getString());
        verified = verifySignatureScoped(*token.m_signedData, source, token.m_signedAttrDers, token.m_unsignedAttrDers,
                                         nested.getString(), options, repository, inner, log);
    }
    // The nested verification set its own indexes, so the outer signer index is set again before
    // its entries.
    setResultIndexI(log, signerIndex);
    putAttrBool(log, oid, "timestampSignatureVerified", verified);
    // An unverified token or an empty TSTInfo fails the check without any of its fields being
    // reported.
    if (!verified || tstInfo.getSize() == 0)
        return false;

    StringBuffer xmlText;
    LogNull quiet;
    XmlHold xml(ClsXml::createNewCls());
    // The TSTInfo is converted to XML with a silent log, so its parse errors stay out of the outer
    // log.
    if (xml.p == nullptr || !der_to_xml(tstInfo, false, true, xmlText, nullptr, quiet) ||
        !xml.p->loadXml(xmlText, true, quiet))
        return false;
    StringBuffer text;
    // Each value goes through putAttr, which skips empty text, so a missing TSTInfo field leaves
    // no key.
    xmlPathText(*xml.p, "oid|*", text);
    putAttr(log, false, oid, "tstInfo.tsaPolicyId", text.getString());
    StringBuffer hashOid;
    xmlPathText(*xml.p, "sequence|sequence|oid|*", hashOid);
    // The imprint hash name is lower-cased with dashes removed, so SHA-256 becomes sha256. An
    // unknown OID is written as its text.
    const int imprintHash = _voHash::hashIdFromOid(hashOid);
    StringBuffer hashName;
    if (imprintHash > 0)
        _voHash::hashNameFromId(imprintHash, hashName);
    else
        hashName.appendSb(hashOid);
    hashName.removeChar('-');
    hashName.toLowerCase();
    putAttr(log, false, oid, "tstInfo.messageImprint.hashAlg", hashName.getString());
    StringBuffer imprintB64;
    xmlPathText(*xml.p, "sequence|octets|*", imprintB64);
    putAttr(log, false, oid, "tstInfo.messageImprint.digest", imprintB64.getString());
    xmlPathText(*xml.p, "int[1]|*", text);
    putAttr(log, false, oid, "tstInfo.serialNumber", text.getString());
    // The genTime content is held base64-encoded in the XML and is decoded back to text before it
    // is reported.
    if (xmlPathText(*xml.p, "universal|*", text)) {
        DataBuffer time;
        time.appendEncoded(text.getString(), "base64");
        StringBuffer timeText;
        timeText.appendN(reinterpret_cast<const char *>(time.getData()), time.getSize());
        putAttr(log, false, oid, "tstInfo.genTime", timeText.getString());
    }

    // The token must cover this signer's signature value.
    auto *signer = static_cast<SignerInfo *>(sd.m_signerInfos.elementAt(signerIndex));
    if (signer == nullptr) {
        log.logError("Unable to get the signer's signature bytes.");
        return false;
    }
    DataBuffer expected;
    // The imprint must equal the hash of this signer's signature value under the imprint's
    // algorithm, or SHA-256 when that OID is not recognised. An empty imprint never matches.
    expected.appendEncoded(imprintB64.getString(), "base64");
    DataBuffer actual;
    _voHash::hashToBuffer(signer->m_signature.getData(), signer->m_signature.getSize(),
                          imprintHash > 0 ? imprintHash : _voHash::kSha256, actual);
    const bool matches = expected.getSize() != 0 && expected.equalsDb(actual);
    putAttrBool(log, oid, "tstInfo.messageImprint.digestMatches", matches);
    if (!matches) {
        log.logError("imprint hash does not match the hash of the signature.");
        return false;
    }
    log.logInfo("imprint hash is correctly equal to the hash of the signature.");
    log.logDataBool("timestampTokenValidated", true);
    return true;
}

void processAuthAttr(ClsXml &set, const StringBuffer &oid, LogBase &log)
{
    StringBuffer text;
    // Signed attributes with a known layout get their parts reported. The contentHint and policyId
    // cases are chosen by the attribute's name, not by its OID.
    if (oid.equals(kOidSigningTime)) {
        xmlPathText(set, "utctime|*", text);
        putAttr(log, true, oid, "utctime", text.getString());
    } else if (oid.equals("1.2.840.113549.1.9.3")) {
        xmlPathText(set, "oid|*", text);
        putAttr(log, true, oid, "oid", text.getString());
    } else if (oid.equals("1.2.840.113549.1.9.4")) {
        xmlPathText(set, "octets|*", text);
        putAttr(log, true, oid, "digest", text.getString());
    } else {
        StringBuffer name;
        cmsAttributeName(oid.getString(), name);
        if (name.equals("contentHint")) {
            xmlPathText(set, "sequence|utf8|*", text);
            putAttr(log, true, oid, "text", text.getString());
            xmlPathText(set, "sequence|oid|*", text);
            putAttr(log, true, oid, "oid", text.getString());
        } else if (name.equals("policyId")) {
            xmlPathText(set, "sequence|oid|*", text);
            putAttr(log, true, oid, "id", text.getString());
            if (xmlPathText(set, "sequence|sequence|sequence|oid|*", text)) {
                StringBuffer hashName;
                putAttr(log, true, oid, "hashAlg", hashNameForJson(text.getString(), hashName));
            }
            xmlPathText(set, "sequence|sequence|octets|*", text);
            putAttr(log, true, oid, "hash", text.getString());
            // A policy URI is reported only when the qualifier OID equals the one tested here. Its
            // text may be ia5, utf8 or printable, tried in that order.
            if (xmlPathText(set, "sequence|sequence[1]|sequence|oid|*", text) &&
                text.equals("1.2.840.113549.1.9.16.5.1")) {
                if (xmlPathText(set, "sequence|sequence[1]|sequence|ia5|*", text) ||
                    xmlPathText(set, "sequence|sequence[1]|sequence|utf8|*", text) ||
                    xmlPathText(set, "sequence|sequence[1]|sequence|printable|*", text))
                    putAttr(log, true, oid, "uri", text.getString());
            }
        }
    }
}

void putFirstValueDer(ClsXml &set, bool signedSet, const StringBuffer &oid, LogBase &log)
{
    // Only a first value that is a sequence is re-encoded to DER and reported in base64.
    XmlHold first(set.getChildNoLog(0));
    if (first.p == nullptr || !first.p->tagEquals("sequence"))
        return;
    DataBuffer der;
    LogNull quiet;
    if (!xml_to_der(*first.p, der, quiet))
        return;
    StringBuffer b64;
    ContentCoding::encodeBase64NoCrlf(der.getData(), der.getSize(), b64);
    putAttr(log, signedSet, oid, "der", b64.getString());
}

bool processCmsSignerAttributes(Pkcs7_SignedData &sd, int32_t signerIndex, const DataBuffer &attrsDer,
                                bool signedSet, const char *prefix, _clsCades &options, SystemCerts &repository,
                                const VerifyScope &scope, bool &signerFails, LogBase &log)
{
    LogContextExitor ctx(log, "processCmsSignerAttributes");
    if (getResultJson(log) == nullptr)
        return false;
    StringBuffer xmlText;
    LogNull quiet;
    XmlHold xml(ClsXml::createNewCls());
    // The attribute set is converted to XML with a silent log. A conversion failure returns false
    // without touching signerFails.
    if (xml.p == nullptr || !der_to_xml(attrsDer, false, true, xmlText, nullptr, quiet) ||
        !xml.p->loadXml(xmlText, true, quiet))
        return false;
    const int32_t n = xml.p->get_NumChildren();
    for (int32_t i = 0; i < n; ++i) {
        XmlHold attribute(xml.p->getChildNoLog(i));
        // Only well-formed attributes are reported, meaning a sequence whose first two children
        // are an oid and a set.
        if (attribute.p == nullptr || !attribute.p->tagEquals("sequence"))
            continue;
        StringBuffer firstTag;
        StringBuffer secondTag;
        attribute.p->getChildTagByIndex(0, firstTag);
        attribute.p->getChildTagByIndex(1, secondTag);
        if (!firstTag.equals("oid") || !secondTag.equals("set"))
            continue;
        StringBuffer oid;
        attribute.p->getChildContentByIndex(0, oid);
        XmlHold set(attribute.p->getChildNoLog(1));
        // The index is set again before each attribute because a nested token verification changes
        // it.
        setResultIndexI(log, signerIndex);
        if (cmsAttributeHasName(oid.getString())) {
            StringBuffer name;
            cmsAttributeName(oid.getString(), name);
            putAttr(log, signedSet, oid, "name", name.getString());
        }
        // Signed attributes are only reported. Time-stamp validation, and with it signerFails,
        // comes only from unsigned attributes.
        if (signedSet) {
            processAuthAttr(*set.p, oid, log);
            setResultIndexI(log, signerIndex);
            putFirstValueDer(*set.p, true, oid, log);
            continue;
        }
        XmlHold first(set.p->getChildNoLog(0));
        if (first.p != nullptr && first.p->tagEquals("sequence")) {
            putFirstValueDer(*set.p, false, oid, log);
            // A failed token check fails the signer only when the options ask for time-stamp
            // validation. Otherwise it is just reported.
            if (oid.equals(kOidTimestampToken) &&
                !validateTimestampToken(sd, signerIndex, attrsDer, oid, prefix, options, repository, scope, log) &&
                options.validateTimestampTokens())
                signerFails = true;
        } else if (first.p != nullptr) {
            StringBuffer tag;
            StringBuffer content;
            first.p->getTag(tag);
            first.p->getContentSb(content);
            // A value that is not a sequence is written under its tag name, except that ia5 is
            // written as "value".
            putAttr(log, false, oid, tag.equals("ia5") ? "value" : tag.getString(), content.getString());
        }
    }
    return true;
}

// A stable name of the verdict for callers that read the result.
const char *verdictCode(ChainVerdict verdict)
{
    // BadInput, and any value not listed here, map to "BadInput".
    switch (verdict) {
    case ChainVerdict::Trusted: return "Trusted";
    case ChainVerdict::NoIssuer: return "NoIssuer";
    case ChainVerdict::UntrustedRoot: return "UntrustedRoot";
    case ChainVerdict::BadSignature: return "BadSignature";
    case ChainVerdict::NotTimeValid: return "NotTimeValid";
    case ChainVerdict::NotCa: return "NotCa";
    case ChainVerdict::PathTooLong: return "PathTooLong";
    case ChainVerdict::WrongUsage: return "WrongUsage";
    case ChainVerdict::TooLong: return "TooLong";
    case ChainVerdict::NameNotPermitted: return "NameNotPermitted";
    case ChainVerdict::UnhandledCriticalExtension: return "UnhandledCriticalExtension";
    case ChainVerdict::UnacceptableKey: return "UnacceptableKey";
    case ChainVerdict::BadInput: break;
    }
    return "BadInput";
}

// The chain of a signer certificate judged for the use at the signing time (or now).
ChainVerdict judgeSigner(SystemCerts &repository, Certificate *cert, XString &signingTime, CertUse use,
                         LogBase &log)
{
    LogContextExitor ctx(log, "signerCertificateTrust");
    const int64_t at = signingTimeSeconds(signingTime);
    const ChainVerdict verdict = verifyCertChainForUse(repository, cert, use, at, nullptr, log);
    if (verdict != ChainVerdict::Trusted) {
        log.logError("The signer's certificate is not trusted.");
        log.logData("certVerdict", chainVerdictText(verdict));
    }
    return verdict;
}

// Fatal aborts the whole verification, while Invalid marks only this signer as not verified.
enum class SignerCheck { Verified, Invalid, Fatal };

// The signature check of one signer with its key, over the signed attributes or the content.
SignerCheck checkSignature(SignerInfo &signer, _voPublicKey &key, bool pss, const StringBuffer &digestOid,
                           const DataBuffer &unsigned_, const DataBuffer *signedAttrs,
                           const ContentDigests &digests, LogBase &log)
{
    // With signed attributes, the signature covers the hash of their DER. Without them it covers
    // the content digest computed earlier.
    const bool withAttrs = signedAttrs != nullptr;
    // The caller sets digestOid: the OID recovered from the RSA DigestInfo, the PSS hash OID, or,
    // for DSA and ECC, the signer's digest algorithm.
    const int slot = slotOf(digestOid.getString(), false);
    if (slot == kSlotNone) {
        log.logError("Unrecognized signature digest OID");
        log.logDataSb("digestOID", digestOid);
        return SignerCheck::Invalid;
    }
    DataBuffer digest;
    // Without attributes, the first row-length bytes of the precomputed content digest for this
    // slot are copied.
    if (withAttrs)
        digestBytes(slot, *signedAttrs, digest);
    else
        digest.append(digests.digest(slot), kDigestRows[slot].length);
    const DataBuffer &sig = signer.m_signature;
    bool valid = false;
    // For DSA and ECC, the recovered buffer is not used; the signature value is checked against
    // the digest directly.
    if (key.isDsa()) {
        if (key.getDsa() == nullptr) {
            log.logError(withAttrs ? "Invalid DSA DER public key." : "Invalid DSA DER public key..");
            return SignerCheck::Fatal;
        }
        if (!dsaVerifyAsnSig(sig.getData(), sig.getSize(), digest.getData(), digest.getSize(), *key.getDsa(), valid,
                             log)) {
            log.logError(withAttrs ? "Failed to verify DSA signature." : "Failed to verify DSA signature..");
            return SignerCheck::Invalid;
        }
        log.logInfo(valid ? (withAttrs ? "DSA signature verified." : "DSA signature verified..")
                          : (withAttrs ? "DSA signature is invalid." : "DSA signature is invalid.."));
        return valid ? SignerCheck::Verified : SignerCheck::Invalid;
    }
    if (key.isEcc()) {
        if (key.getEcc() == nullptr) {
            log.logError(withAttrs ? "Invalid ECC DER public key." : "Invalid ECC DER public key..");
            return SignerCheck::Fatal;
        }
        if (!key.getEcc()->eccVerifyHash(sig.getData(), sig.getSize(), false, digest.getData(), digest.getSize(),
                                         valid, log, 0)) {
            log.logError(withAttrs ? "Failed to verify ECC signature." : "Failed to verify ECC signature..");
            return SignerCheck::Invalid;
        }
        log.logInfo(valid ? (withAttrs ? "ECC signature verified." : "ECC signature verified..")
                          : (withAttrs ? "ECC signature is invalid." : "ECC signature is invalid.."));
        return valid ? SignerCheck::Verified : SignerCheck::Invalid;
    }
    // A key that is neither DSA nor ECC must be RSA here. A missing RSA key aborts the whole
    // verification.
    rsa_key *rsa = key.getRsa();
    if (rsa == nullptr)
        return SignerCheck::Fatal;
    if (pss) {
        const int hashId = kDigestRows[slot].hashId;
        // PSS is checked with the same hash for the message and for mask generation, taken from
        // the row of the PSS hash OID.
        valid = RsaOps::verifyRsaPss(sig.getData(), sig.getSize(), digest.getData(), digest.getSize(), hashId,
                                     hashId, *rsa, log);
        if (withAttrs)
            log.logInfo(valid ? "RSASSA-PSS signature of authenticated attributes is valid."
                              : "RSASSA-PSS signature of authenticated attributes is invalid.");
        else if (!valid)
            log.logError("RSASSA-PSS signature validation failed.");
        return valid ? SignerCheck::Verified : SignerCheck::Invalid;
    }
    // For PKCS#1 v1.5, the digest recovered from the DigestInfo must equal the computed one. With
    // signed attributes, a 32-byte computed digest starting with 00 also matches a 31-byte
    // recovered value equal to its last 31 bytes.
    valid = unsigned_.equalsDb(digest);
    // Some signers strip a leading zero byte of the digest.
    if (!valid && withAttrs && digest.getSize() == unsigned_.getSize() + 1 && digest.byteAt(0) == 0)
        valid = unsigned_.equalsBytes(digest.getData() + 1, unsigned_.getSize());
    if (valid) {
        if (withAttrs)
            log.logInfo("Digest of authenticated attributes DER matches.");
        return SignerCheck::Verified;
    }
    if (withAttrs) {
        log.logError("Authenticated attributes DER digest does not match the decrypted digest.");
        log.logDataHexDb("aaDigest", digest);
        log.logDataUInt32("aaDigestSize", digest.getSize());
        log.logDataHexDb("unsignedSignature", unsigned_);
        log.logDataUInt32("unsignedSignatureSize", unsigned_.getSize());
    } else {
        log.logError("Calculated digest does not match the decrypted digest.");
    }
    return SignerCheck::Invalid;
}

bool verifySignatureScoped(Pkcs7_SignedData &sd, _voDataSource &content, ExtPtrArray &signedAttrs,
                           ExtPtrArray &unsignedAttrs, const char *jsonPrefix, _clsCades &options,
                           SystemCerts &repository, const VerifyScope &scope, LogBase &log)
{
    LogContextExitor ctx(log, "verifySignature");
    sd.clearVerification();
    const int32_t numSigners = sd.m_signerInfos.getSize();
    log.logDataInt("numSigners", numSigners);
    log.logDataInt("numDigestAlgorithms", sd.m_digestAlgs.getSize());
    ClsJsonObject *json = getResultJson(log);
    int32_t digestIndex = 0;
    if (json != nullptr) {
        // Relative keys written below go under this prefix.
        json->setPathPrefix(jsonPrefix);
        LogNull quiet;
        // Lookups do not apply the prefix; a second verification appends to the same array.
        StringBuffer arrayPath(jsonPrefix);
        arrayPath.append("digestAlgorithms");
        digestIndex = json->sizeOfArray(arrayPath.getString(), quiet);
        // A negative size, as for a missing array, starts the index at 0.
        if (digestIndex < 0)
            digestIndex = 0;
        if (sd.m_constructedOctets)
            resultJsonUpdateBool(log, "useConstructedOctets", true);
    }

    ContentDigests digests;
    // The digestAlgorithms set enables digests and is reported in order. A duplicate of a
    // supported OID is neither enabled nor reported again, and an unsupported OID is reported as
    // its raw text.
    for (int32_t i = 0; i < sd.m_digestAlgs.getSize(); ++i) {
        auto *alg = static_cast<AlgorithmIdentifier *>(sd.m_digestAlgs.elementAt(i));
        const int slot = slotOf(alg->m_oid.getString(), true);
        const char *jsonValue = alg->m_oid.getString();
        if (slot == kSlotNone) {
            log.logError("Unsupported PKCS7 digest algorithm.");
            log.logDataSb("digestOid", alg->m_oid);
        } else if (digests.enable(slot)) {
            log.logInfo(kDigestRows[slot].infoText);
            jsonValue = kDigestRows[slot].jsonName;
        } else {
            continue;
        }
        setResultIndexI(log, digestIndex++);
        resultJsonUpdateString(log, "digestAlgorithms[i]", jsonValue);
    }
    // Signers are reported first, and every digest a signer with a message digest needs is enabled
    // so the single pass below covers it.
    for (int32_t i = 0; i < numSigners; ++i) {
        auto *signer = static_cast<SignerInfo *>(sd.m_signerInfos.elementAt(i));
        signer->toResultJson(i, log);
        if (!signer->hasMessageDigest())
            continue;
        const int slot = slotOf(signer->m_digestAlgOid.getUtf8(), false);
        if (slot == kSlotNone) {
            log.logInfo("Unrecognized sigInfo digest algorithm");
            log.logDataXs("sigInfoDigestAlgOid", signer->m_digestAlgOid);
            // An unknown digest in a signer that has a message digest ends verification before any
            // content is read.
            return false;
        }
        if (digests.enable(slot))
            log.logInfo(slot == kSlotSha256 ? "Computing SHA256 message digest." : kDigestRows[slot].infoText);
    }

    std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[kChunk]);
    if (!chunk) {
        log.logError("Failed to allocate memory for hashing.");
        return false;
    }
    uint64_t total = 0;
    _voIoParams io(nullptr);
    // Reads until the source reports its end. A zero-byte read that is not the end stops the loop
    // only when the source is at end of stream.
    for (bool end = false; !end;) {
        uint32_t got = 0;
        // A read error fails the verification before any signer is checked.
        if (!content.readSource(chunk.get(), kChunk, got, end, io, 0, log))
            return false;
        digests.update(chunk.get(), got);
        total += got;
        if (got == 0 && !end && content.endOfStream())
            break;
    }
    log.logDataInt64("numBytesDigested", static_cast<int64_t>(total));
    // The digests are final only after the whole content is read, and nothing below updates them.
    digests.finish();

    bool allDigestsMatched = true;
    for (int32_t i = 0; i < numSigners; ++i) {
        auto *signer = static_cast<SignerInfo *>(sd.m_signerInfos.elementAt(i));
        log.logDataXs("signerDigestAlgOid", signer->m_digestAlgOid);
        log.logDataUInt32("messageDigestSize", signer->m_messageDigest.getSize());
        // A signer without a message digest attribute is skipped here and does not clear
        // allDigestsMatched.
        if (!signer->hasMessageDigest()) {
            log.logError("SignerInfo message digest is empty.");
            continue;
        }
        const int slot = slotOf(signer->m_digestAlgOid.getUtf8(), false);
        if (slot == kSlotNone) {
            allDigestsMatched = false;
            log.logError("Unrecognized digest algorithm OID in SignerInfo.");
            log.logDataXs("oid", signer->m_digestAlgOid);
            continue;
        }
        if (slot == kSlotSha256) {
            log.logDataUInt32("sigInfo_messageDigest_len", signer->m_messageDigest.getSize());
            log.logDataHexDb("sigInfo_messageDigest", signer->m_messageDigest);
        }
        // The digest must be that of this content; a time-stamp token's imprint covers the
        // signature, never the content, so it cannot stand in for a mismatch.
        if (signer->m_messageDigest.equalsBytes(digests.digest(slot), kDigestRows[slot].length))
            continue;
        allDigestsMatched = false;
        if (slot == kSlotSha1) {
            log.logDataHex("computedHash", digests.digest(slot), kDigestRows[slot].length);
            log.logDataHexDb("receivedHash", signer->m_messageDigest);
        }
        log.logError(kDigestRows[slot].mismatch);
    }

    bool someVerified = false;
    // Starts false when there are no signers, so an empty signer set is never reported as trusted.
    bool allTrusted = numSigners > 0;
    for (int32_t i = 0; i < numSigners; ++i) {
        LogContextExitor one(log, "Signer");
        auto *signer = static_cast<SignerInfo *>(sd.m_signerInfos.elementAt(i));
        Certificate *cert = findSignerCertificate(*signer, repository, log);
        // A signer with no certificate is reported as neither valid nor trusted and adds no entry
        // to sd's per-signer lists.
        VorlaneX509 *x509 = cert != nullptr ? cert->getX509() : nullptr;
        setResultIndexI(log, i);
        if (x509 == nullptr) {
            log.logInfo("Cannot find the signing certificate.");
            resultJsonUpdateBool(log, "signerInfo[i].signatureValid", false);
            resultJsonUpdateBool(log, "signerInfo[i].certTrusted", false);
            allTrusted = false;
            continue;
        }
        // record appends one entry to each of sd's four parallel lists. Their indices follow only
        // the signers that reached record, not the signer indices, whenever an earlier signer was
        // skipped.
        auto record = [&](XString &signingTime, bool signatureValid, ChainVerdict verdict) {
            VorlaneX509Holder::appendNewHolder(x509, sd.m_signerCerts, log);
            sd.m_signingTimes.appendString(signingTime.getUtf8());
            sd.m_signerCertVerdicts.push_back(static_cast<int32_t>(verdict));
            sd.m_signerSignatureValid.push_back(signatureValid ? 1 : 0);
            setResultIndexI(log, i);
            resultJsonUpdateBool(log, "signerInfo[i].signatureValid", signatureValid);
            resultJsonUpdateBool(log, "signerInfo[i].certTrusted", verdict == ChainVerdict::Trusted);
            resultJsonUpdateString(log, "signerInfo[i].certVerdict", chainVerdictText(verdict));
            resultJsonUpdateString(log, "signerInfo[i].certVerdictCode", verdictCode(verdict));
            if (verdict != ChainVerdict::Trusted)
                allTrusted = false;
        };
        XString noTime;
        DataBuffer spki;
        // Without a public key the signature is marked invalid, but the chain is still judged with
        // no signing time.
        if (!x509->x509_getPublicKey(spki, log)) {
            log.logInfo("Failed to get public key..");
            record(noTime, false, judgeSigner(repository, cert, noTime, scope.use, log));
            continue;
        }
        _voPublicKey key;
        // A key that cannot be loaded skips the signer without recording it and clears allTrusted.
        if (!key.loadAnyDer(spki, log)) {
            log.logError("Invalid public key DER.");
            allTrusted = false;
            continue;
        }
        const bool pss = signer->m_signatureAlgOid.equalsUtf8(kOidPss);
        StringBuffer digestOid;
        DataBuffer recovered;
        // For PSS, the digest OID comes from the PSS parameters and nothing is recovered.
        // Otherwise unsignSignature supplies both.
        if (pss) {
            digestOid.append(signer->m_pssHashOid.getUtf8());
        } else if (!unsignSignature(*signer, key, digestOid, recovered, log)) {
            log.logInfo("Failed to unsign digest.");
            record(noTime, false, judgeSigner(repository, cert, noTime, scope.use, log));
            continue;
        }
        if (key.isDsa())
            log.logInfo("Verifying DSA signature...");
        else if (key.isEcc())
            log.logInfo("Verifying ECC signature...");
        log.logDataSb("digestOid", digestOid);

        DataBuffer *signedDer = bufferAt(signedAttrs, i);
        // A missing or empty buffer at the signer's index means the signer has no signed
        // attributes.
        const bool withAttrs = signedDer != nullptr && signedDer->getSize() != 0;
        XString signingTime;
        SignerCheck check;
        bool signerFails = false;
        if (withAttrs) {
            LogContextExitor aa(log, "authenticatedAttributes");
            // Attributes are reported before the signature check. The signing time is taken only
            // from signed attributes, so without them the chain is judged with no signing time.
            processCmsSignerAttributes(sd, i, *signedDer, true, jsonPrefix, options, repository, scope, signerFails,
                                       log);
            signingTime.copyFromXs(signer->m_signingTime);
            check = checkSignature(*signer, key, pss, digestOid, recovered, signedDer, digests, log);
        } else {
            LogContextExitor na(log, "noAuthenticatedAttributes");
            check = checkSignature(*signer, key, pss, digestOid, recovered, nullptr, digests, log);
        }
        // A Fatal check returns at once, leaving later signers unchecked and the chain-check
        // fields unset.
        if (check == SignerCheck::Fatal)
            return false;
        const ChainVerdict verdict = judgeSigner(repository, cert, signingTime, scope.use, log);
        record(signingTime, check == SignerCheck::Verified, verdict);
        // Unsigned attributes, and so time-stamp tokens, are processed only for signers that have
        // signed attributes.
        if (withAttrs) {
            LogContextExitor ua(log, "unauthenticatedAttributes");
            DataBuffer *unsignedDer = bufferAt(unsignedAttrs, i);
            if (unsignedDer != nullptr && unsignedDer->getSize() != 0)
                processCmsSignerAttributes(sd, i, *unsignedDer, false, jsonPrefix, options, repository, scope,
                                           signerFails, log);
        }
        // Inside a time-stamp token, an untrusted chain does not stop the signer from counting as
        // verified.
        const bool trusted = verdict == ChainVerdict::Trusted || !scope.requireTrustedSigner;
        if (check == SignerCheck::Verified && trusted && !signerFails)
            someVerified = true;
    }
    // allTrusted gives 1 only if every signer had a certificate, a loadable key and a Trusted
    // chain.
    sd.m_chainCheckRequested = 1;
    sd.m_chainCheckPerformed = 1;
    sd.m_chainCheckResult = allTrusted ? 1 : 0;

    if (allDigestsMatched)
        log.logInfo("All digests verified.");
    else
        log.logError("One more more digests did not match.");
    // Success needs at least one verified, trusted signer not failed by its token, and also every
    // checked message digest matching. A verified signer does not excuse a digest mismatch.
    if (!someVerified) {
        log.logError("Failed to verify signature.");
        return false;
    }
    return allDigestsMatched;
}

bool verifyOpaqueScoped(Pkcs7_SignedData &sd, DataBuffer &content, ExtPtrArray &signedAttrs,
                        ExtPtrArray &unsignedAttrs, const char *jsonPrefix, _clsCades &options,
                        SystemCerts &repository, LogBase &log)
{
    // The caller's buffer receives the encapsulated content before verification and keeps it
    // whether or not verification succeeds.
    content.clear();
    content.appendDb(sd.m_content);
    _voMemoryDataSource source(content.getData(), content.getSize());
    JsonPrefixScope saved(log, jsonPrefix);
    return verifySignatureScoped(sd, source, signedAttrs, unsignedAttrs, jsonPrefix, options, repository,
                                 VerifyScope(), log);
}

} // namespace

// The SignedData argument is unused; the lookup depends only on the signer and the repository.
VorlaneX509 *getSignerInfoCert(Pkcs7_SignedData &, SignerInfo &signer, SystemCerts &repository, LogBase &log)
{
    Certificate *cert = findSignerCertificate(signer, repository, log);
    return cert != nullptr ? cert->getX509() : nullptr;
}

bool unsignSignature(SignerInfo &signer, _voPublicKey &key, StringBuffer &digestOid, DataBuffer &digest,
                     LogBase &log)
{
    LogContextExitor ctx(log, "unsignSignature");
    digestOid.clear();
    digest.clear();
    // DSA and ECC signatures carry no recoverable digest, so the signature value itself and the
    // signer's digest OID are returned for checkSignature.
    if (key.isDsa() || key.isEcc()) {
        digest.appendDb(signer.m_signature);
        digestOid.append(signer.m_digestAlgOid.getUtf8());
        return true;
    }
    if (!key.isRsa()) {
        log.logError("Unrecognized key");
        return false;
    }
    DataBuffer block;
    // For RSA, the public-key operation recovers the signed block, and its DigestInfo gives the
    // digest and its OID.
    if (!RsaOps::unsignSslSig(signer.m_signature.getData(), signer.m_signature.getSize(), nullptr, 0, *key.getRsa(), 1,
                              0, block, log)) {
        log.logError("Failed to RSA unsign digest.");
        return false;
    }
    const char *error = nullptr;
    // An empty OID or digest also counts as failure, and both outputs are cleared on any failure.
    if (!RsaDigestInfo::decode(block.getData(), block.getSize(), digest, digestOid, error, log) ||
        digestOid.isEmpty() || digest.getSize() == 0) {
        log.logError(error != nullptr ? error : "Invalid digest ASN.1");
        log.logDataHexDb("ASN1_data", block);
        digest.clear();
        digestOid.clear();
        return false;
    }
    return true;
}

bool verifySignature(Pkcs7_SignedData &sd, _voDataSource &content, ExtPtrArray &signedAttrs,
                     ExtPtrArray &unsignedAttrs, const char *jsonPrefix, _clsCades &options, SystemCerts &repository,
                     LogBase &log)
{
    // Uses the default scope, which requires a signer chain trusted for e-mail signing. The result
    // prefix is left changed; verifyDetachedSignature wraps this call in a JsonPrefixScope.
    return verifySignatureScoped(sd, content, signedAttrs, unsignedAttrs, jsonPrefix, options, repository,
                                 VerifyScope(), log);
}

bool verifyOpaqueSignature(Pkcs7_SignedData &sd, DataBuffer &content, ExtPtrArray &signedAttrs,
                           ExtPtrArray &unsignedAttrs, const char *jsonPrefix, _clsCades &options,
                           SystemCerts &repository, LogBase &log)
{
    return verifyOpaqueScoped(sd, content, signedAttrs, unsignedAttrs, jsonPrefix, options, repository, log);
}

// This function and Pkcs7::verifyOpaque both require SignedData and verify its encapsulated
// content under the pkcs7.verify. prefix.
bool unOpaqueSign(Pkcs7 &p7, _clsCades &options, SystemCerts &repository, DataBuffer &content, LogBase &log)
{
    LogContextExitor ctx(log, "unOpaqueSign");
    if (p7.m_signedData == nullptr) {
        log.logError("Cannot verify opaque signature -- not a PKCS7 SignedData object.");
        log.logDataInt("m_type", p7.m_type);
        return false;
    }
    return verifyOpaqueSignature(*p7.m_signedData, content, p7.m_signedAttrDers, p7.m_unsignedAttrDers,
                                 "pkcs7.verify.", options, repository, log);
}

bool Pkcs7::verifyOpaque(DataBuffer &content, _clsCades &options, SystemCerts &repository, LogBase &log)
{
    if (m_signedData == nullptr) {
        log.logError("Cannot verify opaque signature -- not a PKCS7 SignedData object.");
        log.logDataInt("m_type", m_type);
        return false;
    }
    return verifyOpaqueSignature(*m_signedData, content, m_signedAttrDers, m_unsignedAttrDers, "pkcs7.verify.",
                                 options, repository, log);
}

// Works like the opaque verification but judges the signer chains for the given use instead of
// e-mail signing.
bool verifyOpaqueForUse(Pkcs7 &p7, DataBuffer &content, CertUse use, _clsCades &options, SystemCerts &repository,
                        LogBase &log)
{
    if (p7.m_signedData == nullptr) {
        log.logError("Cannot verify opaque signature -- not a PKCS7 SignedData object.");
        log.logDataInt("m_type", p7.m_type);
        return false;
    }
    Pkcs7_SignedData &sd = *p7.m_signedData;
    content.clear();
    content.appendDb(sd.m_content);
    _voMemoryDataSource source(content.getData(), content.getSize());
    JsonPrefixScope saved(log, "pkcs7.verify.");
    VerifyScope scope;
    scope.use = use;
    return verifySignatureScoped(sd, source, p7.m_signedAttrDers, p7.m_unsignedAttrDers, "pkcs7.verify.", options,
                                 repository, scope, log);
}

// The content comes from the caller's source and is read to its end by the hashing pass.
bool verifyDetachedSignature(Pkcs7 &p7, _voDataSource &content, _clsCades &options, SystemCerts &repository,
                             LogBase &log)
{
    if (p7.m_signedData == nullptr) {
        log.logError("Cannot verify detached signature -- not a PKCS7 SignedData object.");
        log.logDataInt("m_type", p7.m_type);
        return false;
    }
    JsonPrefixScope saved(log, "pkcs7.verify.");
    return verifySignature(*p7.m_signedData, content, p7.m_signedAttrDers, p7.m_unsignedAttrDers, "pkcs7.verify.",
                           options, repository, log);
}

// Checks the certificates recorded by an earlier verification, each for any use at time 0, and
// stops at the first one that is not Trusted. With none recorded it returns true.
bool verifySigningCertSignatures(Pkcs7_SignedData &sd, SystemCerts &repository, LogBase &log)
{
    LogContextExitor ctx(log, "verifySigningCertSignatures");
    for (int32_t i = 0; i < sd.m_signerCerts.getSize(); ++i) {
        LogContextExitor one(log, "verifyCertSignaturesToRoot");
        VorlaneX509 *x509 = VorlaneX509Holder::x509At(sd.m_signerCerts, i);
        // A temporary Certificate wraps each X509 and is released after its chain check.
        Certificate *cert = x509 != nullptr ? Certificate::createFromX509(x509, log) : nullptr;
        const ChainVerdict verdict = cert != nullptr
                                         ? verifyCertChainForUse(repository, cert, CertUse::Any, 0, nullptr, log)
                                         : ChainVerdict::BadInput;
        if (cert != nullptr)
            cert->decRefCount();
        if (verdict != ChainVerdict::Trusted) {
            log.logData("certVerdict", chainVerdictText(verdict));
            log.logError("Failed to verify signing certificate signature.");
            return false;
        }
    }
    return true;
}

} // namespace vorlane
