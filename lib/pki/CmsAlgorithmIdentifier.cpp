/*
 * Turns AlgorithmIdentifier fields into ASN.1 trees, and fills those fields back from the XML form
 * of ASN.1. toAsn writes a bare OID with an optional NULL. generateEncryptAsn picks a parameter
 * shape from the OID (NULL, OAEP hash and MGF choices, a CBC IV, password-based salt and
 * iterations, PBES2 nesting, or RC2 version and IV) and appends it after the OID.
 * AlgorithmIdentifier_loadXml goes the other way: it matches the OID against the same families and
 * reads only the parameters each one needs, taking integers as hexadecimal text. Digest OIDs come
 * from a fixed table keyed by hash id, which also feeds the OAEP hash sequences.
 */
#include "lib/pki/CmsAlgorithmIdentifier.h"

#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/crypto/GlobalRandom.h"
#include "lib/crypto/HashIds.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnBuild.h"
#include "lib/pki/CmsAsn.h"
#include "lib/text/ClsXml.h"
#include "lib/pki/CmsOids.h"

#include <new>

namespace vorlane {

namespace {

// One row of the hash-id to digest-OID table; an id with no row here has no digest OID.
struct DigestOid {
    int hashId;
    const char *oid;
};

// digestOidFromHashId searches this in order, and the first row with a matching id wins; an id
// that is not listed, such as 6, gives false.
const DigestOid kDigestOids[] = {
    {1, "1.3.14.3.2.26"},          {2, "2.16.840.1.101.3.4.2.2"},  {3, "2.16.840.1.101.3.4.2.3"},
    {4, "1.2.840.113549.2.2"},     {5, "1.2.840.113549.2.5"},      {7, "2.16.840.1.101.3.4.2.1"},
    {13, "1.2.643.2.2.9"},         {19, "2.16.840.1.101.3.4.2.7"}, {20, "2.16.840.1.101.3.4.2.8"},
    {21, "2.16.840.1.101.3.4.2.9"}, {22, "2.16.840.1.101.3.4.2.10"},
};

// True for the OIDs whose parameters are a bare OCTET STRING IV; both generateEncryptAsn and
// AlgorithmIdentifier_loadXml use it to choose that form.
bool isCbcCipher(const StringBuffer &oid)
{
    return oid.equals("2.16.840.1.101.3.4.1.2") || oid.equals("2.16.840.1.101.3.4.1.22") ||
           oid.equals("2.16.840.1.101.3.4.1.42") || oid.equals("1.3.14.3.2.7") || oid.equals("1.2.840.113549.3.7");
}

// RFC 8018 RC2 parameter versions for the effective key lengths below 256 bits.
uint32_t rc2VersionFor(int32_t keyBits)
{
    // Lengths of 256 and up are written as themselves. Below that, 40, 56 and 64 have their own
    // values, and every other length, 128 included, gives 58. AlgorithmIdentifier_loadXml maps
    // only 160, 52, 120 and 58 back, so 58 reads back as 128.
    if (keyBits >= 256)
        return static_cast<uint32_t>(keyBits);
    switch (keyBits) {
    case 40: return 160;
    case 56: return 52;
    case 64: return 120;
    default: return 58;
    }
}

// Builds SEQUENCE { digest OID, NULL } for a hash id. An id without a table row, such as 0, falls
// back to SHA-1's OID rather than failing; the result is null only when a node cannot be added.
Asn1 *hashAlgorithmSeq(uint32_t hashId)
{
    StringBuffer oid;
    if (!digestOidFromHashId(static_cast<int>(hashId), oid))
        oid.setString(kOidSha1);
    Asn1 *seq = Asn1::newSequence();
    if (!asnAdd(seq, Asn1::newOid(oid.getString())) || !asnAdd(seq, Asn1::newNull())) {
        if (seq != nullptr)
            seq->decRefCount();
        return nullptr;
    }
    return seq;
}

// Reads at most the first 8 characters as hexadecimal, so the value fits in 32 bits, and any
// non-hex character counts as 0. For example "a0" gives 160, "3a" gives 58 and empty text gives 0.
uint32_t hexValue(const StringBuffer &hex)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < hex.getSize() && i < 8; ++i) {
        const char c = hex.charAt(i);
        uint32_t d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0;
        v = v * 16 + d;
    }
    return v;
}

// Any lookup result of 0 or below gives the fallback instead of an id.
uint32_t hashIdOfOidText(const StringBuffer &oid, uint32_t fallback)
{
    const int id = _voHash::hashIdFromOid(oid);
    return id > 0 ? static_cast<uint32_t>(id) : fallback;
}

} // namespace

AlgorithmIdentifier *AlgorithmIdentifier::create() { return new (std::nothrow) AlgorithmIdentifier(); }

bool digestOidFromHashId(int hashId, StringBuffer &out)
{
    // Cleared first, so a failed lookup leaves the text empty.
    out.clear();
    for (const DigestOid &entry : kDigestOids)
        if (entry.hashId == hashId)
            return out.append(entry.oid);
    return false;
}

bool AlgorithmIdentifier::setDigestOid(int hashId) { return digestOidFromHashId(hashId, m_oid); }

Asn1 *AlgorithmIdentifier::toAsn(bool includeNull)
{
    if (m_oid.isEmpty())
        m_oid.setString(kOidSha1);
    Asn1 *seq = Asn1::newSequence();
    if (!asnAdd(seq, Asn1::newOid(m_oid.getString())) || (includeNull && !asnAdd(seq, Asn1::newNull()))) {
        if (seq != nullptr)
            seq->decRefCount();
        return nullptr;
    }
    return seq;
}

// m_oid is written as it stands, with no SHA-1 default, so it must already be set. The RC2 branch
// may also store a new IV in m_iv.
Asn1 *AlgorithmIdentifier::generateEncryptAsn(LogBase &log)
{
    LogContextExitor ctx(log, "generateEncryptAsn");
    Asn1 *seq = Asn1::newSequence();
    if (!asnAdd(seq, Asn1::newOid(m_oid.getString()))) {
        if (seq != nullptr)
            seq->decRefCount();
        return nullptr;
    }
    Asn1 *params = nullptr;
    // These OIDs take an explicit NULL as their parameters.
    if (m_oid.equals(kOidRsaEncryption) || m_oid.equals(kOidSha256WithRsa) || m_oid.equals(kOidRc4)) {
        params = Asn1::newNull();
    } else if (m_oid.equals(kOidOaep)) {
        // OAEP parameters are [0] holding the padding hash's SEQUENCE and [1] holding MGF1 with
        // its own hash's SEQUENCE. Unknown hash ids fall back to SHA-1 in hashAlgorithmSeq, so the
        // default ids of 1 give the table's id-1 OID for both.
        params = Asn1::newSequence();
        Asn1 *hashTag = Asn1::newContextSpecific(0);
        Asn1 *mgfTag = Asn1::newContextSpecific(1);
        Asn1 *mgf = Asn1::newSequence();
        bool ok = asnAdd(hashTag, hashAlgorithmSeq(m_oaepHashId)) && asnAdd(mgf, Asn1::newOid(kOidMgf1)) &&
                  asnAdd(mgf, hashAlgorithmSeq(m_oaepMgfHashId)) && asnAdd(mgfTag, mgf);
        mgf = nullptr;
        ok = ok && asnAdd(params, hashTag);
        hashTag = nullptr;
        ok = ok && asnAdd(params, mgfTag);
        mgfTag = nullptr;
        if (hashTag != nullptr)
            hashTag->decRefCount();
        if (mgfTag != nullptr)
            mgfTag->decRefCount();
        // Any failed add discards the whole parameter tree.
        if (!ok && params != nullptr) {
            params->decRefCount();
            params = nullptr;
        }
    } else if (isCbcCipher(m_oid)) {
        // CBC ciphers carry the IV as a bare OCTET STRING; an empty m_iv is written as it is and
        // is not generated.
        params = Asn1::newOctets(m_iv.getData(), m_iv.getSize());
    } else if (m_oid.beginsWith(kOidPkcs12Pbe)) {
        // OIDs under the kOidPkcs12Pbe prefix take SEQUENCE { salt, iterations }, with the count
        // cast to a signed 32-bit INTEGER.
        params = Asn1::newSequence();
        if (!asnAdd(params, Asn1::newOctets(m_pbeSalt.getData(), m_pbeSalt.getSize())) ||
            !asnAdd(params, Asn1::newInteger(static_cast<int32_t>(m_pbeIterations)))) {
            if (params != nullptr)
                params->decRefCount();
            params = nullptr;
        }
    } else if (m_oid.equals(kOidPbes2)) {
        // Builds SEQUENCE { SEQUENCE { PBKDF2 OID, SEQUENCE { salt, iterations, SEQUENCE { PRF
        // OID, NULL } } }, SEQUENCE { encryption OID, IV } }. Nothing here is defaulted, so the
        // PRF OID, the encryption OID, the salt and the IV must be set beforehand.
        params = Asn1::newSequence();
        Asn1 *kdf = Asn1::newSequence();
        Asn1 *kdfParams = Asn1::newSequence();
        Asn1 *prf = Asn1::newSequence();
        Asn1 *scheme = Asn1::newSequence();
        bool ok = asnAdd(prf, Asn1::newOid(m_pbkdf2PrfOid.getString())) && asnAdd(prf, Asn1::newNull());
        // Each add comes before "&& ok", so it still runs after an earlier failure; ok only
        // records that some add failed.
        ok = asnAdd(kdfParams, Asn1::newOctets(m_pbeSalt.getData(), m_pbeSalt.getSize())) && ok;
        ok = asnAdd(kdfParams, Asn1::newInteger(static_cast<int32_t>(m_pbeIterations))) && ok;
        ok = asnAdd(kdfParams, prf) && ok;
        ok = asnAdd(kdf, Asn1::newOid(kOidPbkdf2)) && ok;
        ok = asnAdd(kdf, kdfParams) && ok;
        ok = asnAdd(scheme, Asn1::newOid(m_pbes2EncryptionOid.getString())) && ok;
        ok = asnAdd(scheme, Asn1::newOctets(m_iv.getData(), m_iv.getSize())) && ok;
        ok = asnAdd(params, kdf) && ok;
        ok = asnAdd(params, scheme) && ok;
        if (!ok && params != nullptr) {
            params->decRefCount();
            params = nullptr;
        }
    } else if (m_oid.equals(kOidRc2Cbc)) {
        // RC2 needs an 8-byte IV. Any other length, empty included, is replaced by 8 fresh random
        // bytes kept in m_iv, so afterwards the object holds the IV that was encoded.
        if (m_iv.getSize() != 8) {
            m_iv.clear();
            if (!GlobalRandom::genRandomBytes(8, m_iv)) {
                seq->decRefCount();
                return nullptr;
            }
        }
        params = Asn1::newSequence();
        // Writes the version, then the IV; a 128-bit key, for example, is encoded as version 58 by
        // rc2VersionFor.
        if (!asnAdd(params, Asn1::newInteger(static_cast<int32_t>(rc2VersionFor(m_keyLengthBits)))) ||
            !asnAdd(params, Asn1::newOctets(m_iv.getData(), m_iv.getSize()))) {
            if (params != nullptr)
                params->decRefCount();
            params = nullptr;
        }
    } else {
        // An unknown OID fails here; it is not written without parameters.
        seq->decRefCount();
        log.logError("Unrecognized encryption algorithm OID");
        log.logDataSb("oid", m_oid);
        return nullptr;
    }
    if (!asnAdd(seq, params)) {
        seq->decRefCount();
        return nullptr;
    }
    return seq;
}

void AlgorithmIdentifier::logAlgorithm(LogBase &log) const
{
    LogContextExitor ctx(log, "AlgorithmIdentifier");
    log.logDataSb("oid", m_oid);
    // Only non-zero or non-empty fields are logged, so unset parameters stay out of the log.
    if (m_pbeIterations != 0)
        log.logDataUInt32("numIterations", m_pbeIterations);
    if (m_pbeSalt.getSize() != 0)
        log.logDataHexDb("salt", m_pbeSalt);
    if (m_keyLengthBits != 0)
        log.logDataInt("keyLengthInBits", m_keyLengthBits);
    if (m_iv.getSize() != 0)
        log.logDataHexDb("iv", m_iv);
    // OIDs ending in 1.1.7 or 1.1.10 also log the padding hash name; the MGF hash is logged only
    // for the 1.1.7 ending.
    if (m_oid.endsWith("1.1.7") || m_oid.endsWith("1.1.10")) {
        StringBuffer name;
        _voHash::hashNameFromId(static_cast<int>(m_oaepHashId), name);
        log.logDataSb("rsaPaddingHashAlg", name);
        if (m_oid.endsWith("1.1.7")) {
            _voHash::hashNameFromId(static_cast<int>(m_oaepMgfHashId), name);
            log.logDataSb("mgfHashAlg", name);
        }
    }
}

// Fails when the node is not a sequence whose first child is an "oid", or when an RC2 version is
// not one of the four listed. Every other OID, known or not, returns true once it is stored.
bool AlgorithmIdentifier_loadXml(AlgorithmIdentifier &alg, ClsXml &xml, LogBase &log)
{
    LogContextExitor ctx(log, "AlgorithmIdentifier_loadXml");
    if (!xml.tagEquals("sequence") || xml.get_NumChildren() < 1) {
        log.logError("Invalid XML for AlgorithmIdentifier");
        return false;
    }
    StringBuffer tag;
    xml.getChildTagByIndex(0, tag);
    if (!tag.equals("oid")) {
        log.logError("Invalid XML(2) for AlgorithmIdentifier");
        return false;
    }
    // m_nullParams records whether the second child is a NULL. It is reset together with m_oid, so
    // a reused object keeps no earlier values.
    alg.m_nullParams = 0;
    alg.m_oid.clear();
    xml.getChildContentByIndex(0, alg.m_oid);
    tag.clear();
    if (xml.getChildTagByIndex(1, tag) && tag.equals("null"))
        alg.m_nullParams = 1;
    if (log.isVerbose())
        log.logDataSb("oid", alg.m_oid);

    const StringBuffer &oid = alg.m_oid;
    StringBuffer text;
    if (oid.equals(kOidPss) || oid.equals(kOidOaep)) {
        // Both ids start at 1, so a missing or unrecognized hash OID leaves 1. The label is
        // cleared, so an absent [2] means an empty label.
        alg.m_oaepHashId = 1;
        alg.m_oaepMgfHashId = 1;
        // Paths start at the parameter sequence: the first context-specific child holds the hash,
        // [1] holds the MGF's inner hash sequence and [2] holds the base64 label.
        if (xmlPathText(xml, "sequence|contextSpecific|sequence|oid|*", text))
            alg.m_oaepHashId = hashIdOfOidText(text, 1);
        if (xmlPathText(xml, "sequence|contextSpecific[1]|sequence|sequence|oid|*", text))
            alg.m_oaepMgfHashId = hashIdOfOidText(text, 1);
        alg.m_oaepLabel.clear();
        if (xmlPathText(xml, "sequence|contextSpecific[2]|sequence|octets|*", text))
            alg.m_oaepLabel.appendEncoded(text.getString(), "base64");
        if (log.isVerbose()) {
            log.logDataUInt32("pss_or_oaep_hashAlg", alg.m_oaepHashId);
            log.logDataUInt32("mgf_hashAlg", alg.m_oaepMgfHashId);
            log.logDataHexDb("P", alg.m_oaepLabel);
        }
        return true;
    }
    if (oid.equals(kOidRc2Cbc)) {
        log.logInfo("RC2_CBC");
        alg.m_iv.clear();
        if (xmlPathText(xml, "sequence|octets|*", text))
            alg.m_iv.appendEncoded(text.getString(), "base64");
        log.logDataHexDb("IV", alg.m_iv);
        // xmlPathText clears text when the path is missing, so a missing version reads as 0 and
        // fails below. The text is hexadecimal: "a0" is 160, which gives 40 bits.
        xmlPathText(xml, "sequence|int|*", text);
        switch (hexValue(text)) {
        case 160: alg.m_keyLengthBits = 40; break;
        case 52: alg.m_keyLengthBits = 56; break;
        case 120: alg.m_keyLengthBits = 64; break;
        case 58: alg.m_keyLengthBits = 128; break;
        default:
            log.logError("Unsupported RC2 parameter version.");
            return false;
        }
        log.logDataInt("KeyLength", alg.m_keyLengthBits);
        return true;
    }
    if (isCbcCipher(oid)) {
        log.logDataSb("encryptionAlgorithmOid", oid);
        alg.m_iv.clear();
        // Here the parameter is the OCTET STRING itself, not a sequence, so the path has no
        // "sequence" step.
        if (xmlPathText(xml, "octets|*", text))
            alg.m_iv.appendEncoded(text.getString(), "base64");
        log.logDataHexDb("IV", alg.m_iv);
        return true;
    }
    if (oid.equals(kOidRc4)) {
        log.logDataSb("encryptionAlgorithmOid", oid);
        return true;
    }
    // PBES2 parameters are not read here, so the PBES2, salt and iteration fields keep whatever
    // they held.
    if (oid.beginsWith(kOidPbes2)) {
        log.logInfo("PBES2...");
        return true;
    }
    if (oid.beginsWith(kOidPkcs12Pbe)) {
        log.logInfo("PBE encryption.");
        alg.m_pbeSalt.clear();
        if (xmlPathText(xml, "sequence|octets|*", text))
            alg.m_pbeSalt.appendEncoded(text.getString(), "base64");
        // A missing iteration integer reads as 0 because text was cleared. Values are parsed as
        // hex, so "800" gives 2048.
        xmlPathText(xml, "sequence|int|*", text);
        alg.m_pbeIterations = hexValue(text);
        log.logDataHexDb("Salt", alg.m_pbeSalt);
        log.logDataUInt32("Iterations", alg.m_pbeIterations);
        return true;
    }
    if (oid.beginsWith(kOidAes256Gcm)) {
        log.logInfo("AES GCM.");
        alg.m_gcmNonce.clear();
        if (xmlPathText(xml, "sequence|octets|*", text))
            alg.m_gcmNonce.appendEncoded(text.getString(), "base64");
        // Without an integer the ICV length defaults to 12; symmetricDecrypt accepts only lengths
        // from 12 to 16.
        alg.m_gcmIcvLength = xmlPathText(xml, "sequence|int|*", text) ? hexValue(text) : 12;
        log.logDataHexDb("nonce", alg.m_gcmNonce);
        log.logDataUInt32("nonce_len", alg.m_gcmNonce.getSize());
        log.logDataUInt32("icvLen", alg.m_gcmIcvLength);
        return true;
    }
    return true;
}

} // namespace vorlane
