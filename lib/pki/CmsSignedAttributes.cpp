/*
 * Builds the signed and unsigned attribute sets of a CMS SignerInfo as Asn1 trees.
 * createAuthenticatedAttributes parses the options' switch text as JSON and always writes content
 * type and message digest. It then appends optional attributes in a fixed order, each from a
 * builder that returns a complete Attribute SEQUENCE or null; a null is skipped rather than
 * failing the set. Option words read from the log object can force or suppress some attributes.
 * Signature policies come from the JSON policyId member, a built-in profile table whose URIs use a
 * mutex-guarded host, or the options' legacy policy fields. createUnauthenticatedAttributes adds
 * at most one attribute, a timestamp token over the signature.
 */
#include "lib/pki/CmsSignedAttributes.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/HashIds.h"
#include "lib/pki/CadesOptions.h"
#include "lib/pki/Certificate.h"
#include "lib/pki/CmsAlgorithmIdentifier.h"
#include "lib/pki/TimestampToken.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnBuild.h"
#include "lib/text/ClsJson.h"
#include "lib/pki/CmsOids.h"

#include <mutex>
#include <string>

namespace vorlane {

namespace {

// These are the ASN.1 universal tag numbers of UTF8String (12) and IA5String (22).
constexpr uint32_t kTagUtf8 = 12;
constexpr uint32_t kTagIa5 = 22;

// Case-sensitive test of the option words (the words the table does not mark "any case").
bool hasWordExact(LogBase &log, const char *word) { return log.getOptions().containsSubstring(word); }

// Tolerates null, so failure paths can release whatever they hold without checking it first.
void releaseAttributeAsn(Asn1 *node)
{
    if (node != nullptr)
        node->decRefCount();
}

// SEQUENCE { OID type, SET { value } }; takes the value's reference.
Asn1 *makeAttribute(const char *oid, Asn1 *value)
{
    // A null value gives a null attribute, so makeAttribute(oid, builder()) passes a builder's
    // failure through to the caller's null check.
    if (value == nullptr)
        return nullptr;
    Asn1 *set = Asn1::newSet();
    if (!asnAdd(set, value))
        return nullptr;
    Asn1 *attr = Asn1::newSequence();
    if (!asnAdd(attr, Asn1::newOid(oid))) {
        releaseAttributeAsn(set);
        return nullptr;
    }
    return asnAdd(attr, set) ? attr : nullptr;
}

// SEQUENCE { OID [, NULL] }.
Asn1 *algorithmSeq(const char *oid, bool withNull)
{
    Asn1 *seq = Asn1::newSequence();
    if (!asnAdd(seq, Asn1::newOid(oid)))
        return nullptr;
    // withNull adds the explicit NULL parameter. SigningCertificateV2 and algorithm protection ask
    // for it, while the policy hash algorithm is written without it.
    if (withNull && !asnAdd(seq, Asn1::newNull()))
        return nullptr;
    return seq;
}

Asn1 *decodeDer(const DataBuffer &der, LogBase &log)
{
    // An empty buffer returns null without calling the decoder, which lets callers treat "not
    // supplied" and "undecodable" alike.
    if (der.getSize() == 0)
        return nullptr;
    uint32_t consumed = 0;
    return DecodeToAsn(der.getData(), der.getSize(), consumed, log);
}

// The hash of the certificate's DER (SHA-1 or SHA-256) as an OCTET STRING.
Asn1 *certHashOctets(Certificate &cert, int hashId)
{
    DataBuffer der;
    DataBuffer hash;
    // Returns null if the certificate has no DER, the DER is empty, or hashing fails.
    if (!cert.getDer(der) || der.getSize() == 0 || !_voHash::hashToBuffer(der.getData(), der.getSize(), hashId, hash))
        return nullptr;
    return Asn1::newOctets(hash.getData(), hash.getSize());
}

Asn1 *contentTypeAttribute(_clsCades &options)
{
    // The content type is DigestedData when the options digest the content, otherwise Data.
    return makeAttribute("1.2.840.113549.1.9.3", Asn1::newOid(options.digestDataContent() ? kOidDigestedData : kOidData));
}

Asn1 *messageDigestAttribute(const DataBuffer &digest)
{
    return makeAttribute("1.2.840.113549.1.9.4", Asn1::newOctets(digest.getData(), digest.getSize()));
}

// RevocationInfoArchival SEQUENCE { [0] { SEQUENCE OF CRL }, [1] { SEQUENCE OF OCSPResponse } }.
Asn1 *revocationInfoArchival(_clsCades &options, LogBase &log)
{
    LogContextExitor ctx(log, "pdfRevocationInfoArchival");
    Asn1 *value = Asn1::newSequence();
    if (value == nullptr)
        return nullptr;
    if (log.isVerbose()) {
        log.logDataInt("numCrlResponses", options.m_crls.getSize());
        log.logDataInt("numOcspResponses", options.m_ocspResponses.getSize());
    }
    // CRLs are skipped when the option word is present or m_noCrl is nonzero. Each CRL is decoded
    // quietly, and one that does not decode is dropped without a log entry, unlike the OCSP
    // responses below.
    if (options.m_crls.getSize() != 0 && !hasWordExact(log, "NoAddCrl_RevocationInfoArchival") && options.m_noCrl == 0) {
        Asn1 *list = Asn1::newSequence();
        for (int32_t i = 0; list != nullptr && i < options.m_crls.getSize(); ++i) {
            auto *crl = static_cast<DataBuffer *>(options.m_crls.elementAt(i));
            LogNull quiet;
            if (Asn1 *node = crl != nullptr ? decodeDer(*crl, quiet) : nullptr)
                asnAdd(list, node);
        }
        // The [0] wrapper holds the CRL list; the OCSP list below goes under [1], so either can be
        // present alone.
        Asn1 *tagged = Asn1::newContextSpecific(0);
        if (!asnAdd(tagged, list) || !asnAdd(value, tagged)) {
            releaseAttributeAsn(value);
            return nullptr;
        }
    }
    if (options.m_ocspResponses.getSize() != 0) {
        Asn1 *list = Asn1::newSequence();
        for (int32_t i = 0; list != nullptr && i < options.m_ocspResponses.getSize(); ++i) {
            auto *resp = static_cast<DataBuffer *>(options.m_ocspResponses.elementAt(i));
            Asn1 *node = resp != nullptr ? decodeDer(*resp, log) : nullptr;
            if (node == nullptr)
                log.logError("Failed to decode OCSP response to ASN.1");
            else
                asnAdd(list, node);
        }
        Asn1 *tagged = Asn1::newContextSpecific(1);
        if (!asnAdd(tagged, list) || !asnAdd(value, tagged)) {
            releaseAttributeAsn(value);
            return nullptr;
        }
    }
    return makeAttribute("1.2.840.113583.1.1.8", value);
}

// CMSAlgorithmProtection SEQUENCE { digestAlgorithm, [1] signatureAlgorithm }: the two
// identifiers exactly as the SignerInfo writes them, so that a verifier's comparison holds.
Asn1 *algorithmProtection(_clsCades &options, AlgorithmIdentifier &sigAlg, const DataBuffer &sigAlgDer,
                          const DataBuffer &digestAlgDer, LogBase &log)
{
    // The caller's DER is preferred. Without it, the identifier is rebuilt from the options'
    // digest id with a NULL parameter, and the SHA-1 OID is used when that id has no known OID.
    Asn1 *digest = decodeDer(digestAlgDer, log);
    if (digest == nullptr) {
        StringBuffer oid;
        if (!digestOidFromHashId(options.m_digestAlgId, oid))
            oid.setString(kOidSha1);
        digest = algorithmSeq(oid.getString(), true);
    }
    Asn1 *signature = decodeDer(sigAlgDer, log);
    // The rebuilt signature identifier uses the signature OID (SHA-1 when empty) with a NULL
    // parameter, and is then retagged as context-specific 1.
    if (signature == nullptr)
        signature = algorithmSeq(sigAlg.m_oid.isEmpty() ? kOidSha1 : sigAlg.m_oid.getString(), true);
    if (signature != nullptr)
        signature->setTag(Asn1::kContextSpecific, false, 1);
    Asn1 *value = Asn1::newSequence();
    if (!asnAdd(value, digest)) {
        releaseAttributeAsn(signature);
        return nullptr;
    }
    if (!asnAdd(value, signature))
        return nullptr;
    return makeAttribute("1.2.840.113549.1.9.52", value);
}

Asn1 *contentHint(ClsJsonObject &switches, LogBase &log)
{
    if (!switches.pathExists("contentHint", log))
        return nullptr;
    StringBuffer text;
    StringBuffer oid;
    switches.stringOf("contentHint.text", text, log);
    switches.stringOf("contentHint.oid", oid, log);
    text.trimWhitespace();
    oid.trimWhitespace();
    // Both members are needed after trimming; one alone adds nothing.
    if (text.isEmpty() || oid.isEmpty())
        return nullptr;
    Asn1 *value = Asn1::newSequence();
    if (!asnAdd(value, Asn1::newString(kTagUtf8, text.getString())) || !asnAdd(value, Asn1::newOid(oid.getString()))) {
        releaseAttributeAsn(value);
        return nullptr;
    }
    return makeAttribute("1.2.840.113549.1.9.16.2.4", value);
}

Asn1 *smimeCapabilities()
{
    struct Cap {
        const char *oid;
        int32_t bits; // 0: no parameter
    };
    // The list order is the preference order a verifier reads. The RC2 OID appears three times
    // with 128, 64 and 40 bits as its INTEGER parameter, while the AES-128, triple-DES and DES
    // entries carry no parameter.
    static const Cap caps[] = {{"2.16.840.1.101.3.4.1.2", 0}, {"1.2.840.113549.3.7", 0},
                               {"1.2.840.113549.3.2", 128},   {"1.2.840.113549.3.2", 64},
                               {"1.3.14.3.2.7", 0},           {"1.2.840.113549.3.2", 40}};
    Asn1 *value = Asn1::newSequence();
    for (const Cap &c : caps) {
        Asn1 *cap = Asn1::newSequence();
        if (!asnAdd(cap, Asn1::newOid(c.oid)) || (c.bits != 0 && !asnAdd(cap, Asn1::newInteger(c.bits))) ||
            !asnAdd(value, cap)) {
            releaseAttributeAsn(value);
            return nullptr;
        }
    }
    return makeAttribute("1.2.840.113549.1.9.15", value);
}

// SignaturePolicyId SEQUENCE { policy OID, SEQUENCE { SEQUENCE { hash OID }, OCTET STRING },
// [SEQUENCE { SEQUENCE { SPURI OID, IA5String uri } }] }.
Asn1 *signaturePolicyAttribute(const char *policyOid, const char *hashOid, const DataBuffer &hash, const char *uri)
{
    Asn1 *hashAlg = algorithmSeq(hashOid, false);
    Asn1 *policyHash = Asn1::newSequence();
    if (!asnAdd(policyHash, hashAlg) || !asnAdd(policyHash, Asn1::newOctets(hash.getData(), hash.getSize())))
        return nullptr;
    Asn1 *value = Asn1::newSequence();
    if (!asnAdd(value, Asn1::newOid(policyOid))) {
        releaseAttributeAsn(policyHash);
        return nullptr;
    }
    if (!asnAdd(value, policyHash))
        return nullptr;
    // The URI qualifier is written only for a non-empty URI. It is converted to 7-bit text first
    // because an IA5String holds only 7-bit characters.
    if (uri != nullptr && *uri != '\0') {
        StringBuffer seven;
        toSevenBitAsn1Text(uri, seven);
        Asn1 *qualifier = Asn1::newSequence();
        Asn1 *qualifiers = Asn1::newSequence();
        if (!asnAdd(qualifier, Asn1::newOid("1.2.840.113549.1.9.16.5.1")) ||
            !asnAdd(qualifier, Asn1::newString(kTagIa5, seven.getString())) || !asnAdd(qualifiers, qualifier) ||
            !asnAdd(value, qualifiers)) {
            releaseAttributeAsn(qualifiers);
            releaseAttributeAsn(value);
            return nullptr;
        }
    }
    return makeAttribute("1.2.840.113549.1.9.16.2.15", value);
}

// The issuer-and-serial value of the encryption-key-preference attributes; null without an
// issuer Name.
Asn1 *issuerAndSerial(Certificate &cert)
{
    LogNull quiet;
    return cert.getIssuerAndSerialAsn(quiet);
}

// The options' switch text as a JSON object (one reference for the caller); a text that does
// not parse leaves the object empty, so every switch reads as off.
ClsJsonObject *loadSwitches(_clsCades &options)
{
    ClsJsonObject *switches = ClsJsonObject::createNewCls();
    if (switches == nullptr)
        return nullptr;
    // The JSON text is copied into a byte buffer because loadJson reads bytes.
    const StringBuffer &text = options.m_signedAttributeSwitches.getUtf8Sb();
    DataBuffer bytes;
    bytes.append(text.getString(), text.getSize());
    LogNull quiet;
    switches->loadJson(bytes, quiet);
    return switches;
}

struct IcpPolicy {
    const char *profile;
    const char *oid;
    const char *hash;
};

const IcpPolicy kIcpPolicies[] = {
    {"PA_AD_RA", "2.16.76.1.7.1.5.1", "i7Kyyh3tiAudJxhmK+ZjcVIPmc8="},
    {"PA_AD_RA_v1_1", "2.16.76.1.7.1.5.1.1", "ZKz9wqYT1ZqkmxnKk/uxeAhvH38="},
    {"PA_AD_RA_v1_2", "2.16.76.1.7.1.5.1.2", "70JzkotjFOLE5zGbJv3w7/r+V6A="},
    {"PA_AD_RA_v2_0", "2.16.76.1.7.1.5.2", "cW10hOaRaHooFvSPWhA5YdY9FFZEiQQwXyDrZk1pFZo="},
    {"PA_AD_RA_v2_1", "2.16.76.1.7.1.5.2.1", "ckqFf5cZ2oOhb/HFmexZ74qxUozy1Ugx9HbhqTpt0/8="},
    {"PA_AD_RA_v2_2", "2.16.76.1.7.1.5.2.2", "kHqxIIaVX3IB3V3JY25tEYAPCPt/zR5k237dCh5rG6k="},
    {"PA_AD_RA_v2_3", "2.16.76.1.7.1.5.2.3", "OjOcfsHUfqwNBLTQY3fU/VtBezZ+V4kMPokEdZIvJmk="},
    {"PA_AD_RA_v2_4", "2.16.76.1.7.1.5.2.4", "4hpHa2XrZHrUBWt949NROosU9qjeZ21oH6NiBm6wtig="},
    {"PA_AD_RB", "2.16.76.1.7.1.1.1", "INZ4kyVRO7yMKWJOH0C2GBPsXOc="},
    {"PA_AD_RB_v1_1", "2.16.76.1.7.1.1.1.1", "OX5uqFDHisROfzhy2zae3+y1DmM="},
    {"PA_AD_RB_v2_0", "2.16.76.1.7.1.1.2", "UxHmzlVmXIf2CF7xHIL6P7E0HK3nmB7Z9R0+Vt5faq0="},
    {"PA_AD_RB_v2_1", "2.16.76.1.7.1.1.2.1", "3VfJikMTvBOYzmVD04AkWJV89xauMpTsTYwmJRKR5sE="},
    {"PA_AD_RB_v2_2", "2.16.76.1.7.1.1.2.2", "D2+ixigZgXFslceYmQOYRFI7HGHCyWIonNrHgR/u4p4="},
    {"PA_AD_RB_v2_3", "2.16.76.1.7.1.1.2.3", "sW6Iu/dzIqZ5lbeQeHeO09DqfIhYe29tUYtxXo92o9U="},
    {"PA_AD_RC", "2.16.76.1.7.1.4.1", "Lwet3DLHVqKuxeZXu55eY8CRzBM="},
    {"PA_AD_RC_v1_1", "2.16.76.1.7.1.4.1.1", "sAuVBxDFr8ewNoBBiixBKO39DQI="},
    {"PA_AD_RC_v2_0", "2.16.76.1.7.1.4.2", "3vvmOx72I0bFhwdMlSB6H7w2sagKZyRkv9ZkpZO9+Gs="},
    {"PA_AD_RC_v2_1", "2.16.76.1.7.1.4.2.1", "DDGA3NxARBNBXbw+Opka5tBueb4r/IWz0cNOkMHykrw="},
    {"PA_AD_RC_v2_2", "2.16.76.1.7.1.4.2.2", "k93iKIwCxNe2dEAocbQygnLUu8eR2/+1vWBh2BLP5gk="},
    {"PA_AD_RC_v2_3", "2.16.76.1.7.1.4.2.3", "IQbqWczC0xTlt/HHVQagPzuQvV62NrSAdda2DnSJvxg="},
    {"PA_AD_RT", "2.16.76.1.7.1.2.1", "rNyT8mjKHZW7BDAYqVu/YWZlTFE="},
    {"PA_AD_RT_v1_1", "2.16.76.1.7.1.2.1.1", "ZM2zxzfWEhWIPNvI4f3TRxunRMc="},
    {"PA_AD_RT_v2_0", "2.16.76.1.7.1.2.2", "1a2W1DEhdmnobYMlhfKuJS+ZgvjQs0sEuivJbAq8CeY="},
    {"PA_AD_RT_v2_1", "2.16.76.1.7.1.2.2.1", "IX2OaLXa/Ka8cv5hDj7J+cuffXWwmQkcJBBvSKZSeg8="},
    {"PA_AD_RT_v2_2", "2.16.76.1.7.1.2.2.2", "L8KMYVWgV0VY2SxnTUcVjNrbEUTqrq/aHNdtupZ6Z3Q="},
    {"PA_AD_RT_v2_3", "2.16.76.1.7.1.2.2.3", "gN/oHiqK52LNNgJTcikiMy7hAWTZkhVthHxHyPuHnNI="},
    {"PA_AD_RV", "2.16.76.1.7.1.3.1", "Z9dhA+5L64UDcT90rdRdQWk2J2U="},
    {"PA_AD_RV_v1_1", "2.16.76.1.7.1.3.1.1", "ti+KHKYwJmWrrOngpQsO/yxuS38="},
    {"PA_AD_RV_v2_0", "2.16.76.1.7.1.3.2", "LYoE7hts/wDJHP2yO5SsDL0Lx9k7IpYaDoeahDOuNrg="},
    {"PA_AD_RV_v2_1", "2.16.76.1.7.1.3.2.1", "4eng0xjzzXyxuFO3GvGC3QLaIx/KB8aGjANKhVmjl6M="},
    {"PA_AD_RV_v2_2", "2.16.76.1.7.1.3.2.2", "/ycnzqh4VpHGBnbOJAx7954VhrN1HS0wy+E2AbeWxps="},
    {"PA_AD_RV_v2_3", "2.16.76.1.7.1.3.2.3", "CKuXmaUo4hFHjvUAPkzsnDN8qCg43h1qc3LIeJk0rUs="},
    {"PA_PAdES_AD_RA_v1_0", "2.16.76.1.7.1.14.1", "bR3VUhF9HeQC9RX593750wshYplfk6IpDBNMnCQ4e98="},
    {"PA_PAdES_AD_RA_v1_1", "2.16.76.1.7.1.14.1.1", "KsUMW+TM3eXCQKSjBPcCFkKEFkKqDti0A+bFGN2dgbY="},
    {"PA_PAdES_AD_RA_v1_2", "2.16.76.1.7.1.14.1.2", "HxuOdL6WJrwXAtQM4cEm6xycr3ut5rH9d5yPYOcz3Xw="},
    {"PA_PAdES_AD_RB_v1_0", "2.16.76.1.7.1.11.1", "UB1ptLcfxuVzI8LHQTGpyMYkCb43i6eI3CiFVWEbnlg="},
    {"PA_PAdES_AD_RB_v1_1", "2.16.76.1.7.1.11.1.1", "RPxYFustcF2MjwIqf5Oz+0nt+uGnuRSe9vq4M+m7Y/g="},
    {"PA_PAdES_AD_RC_v1_0", "2.16.76.1.7.1.13.1", "s9ip72tHWozWLwez7biwvZdN0VoWXusZe9mH11keD+4="},
    {"PA_PAdES_AD_RC_v1_1", "2.16.76.1.7.1.13.1.1", "P+Xh7uqfZyNWjcniwxPA4ZyBf6qSOrKbUup20ftTAnw="},
    {"PA_PAdES_AD_RC_v1_2", "2.16.76.1.7.1.13.1.2", "n3Q2lrgh5TUlLBffdUzZN5/S07aHAXkkjGSlyAYEOZ0="},
    {"PA_PAdES_AD_RT_v1_0", "2.16.76.1.7.1.12.1", "zvu6AUcHe9IW6wTSslxWw9SsYNu+CM3Wl9Lc0AKbVug="},
    {"PA_PAdES_AD_RT_v1_1", "2.16.76.1.7.1.12.1.1", "+h1E52rZHi9s1HG2mH6cDxxw1LcNoJVue+z03HksDB8="},
};

// The host is shared by every thread. setIcpBrasilPolicyHost writes it and lookupIcpBrasilPolicy
// reads it, both under this lock.
std::mutex g_hostLock;
std::string g_icpBrasilHost = "politicas.icpbrasil.gov.br";

// The digest OID of a policy hash named by its algorithm (the names the hash table knows).
const char *policyHashOidByName(const char *name)
{
    // Each id the hash table returns for a name selects the digest OID; any other id, including an
    // unknown name, yields the SHA-1 OID.
    switch (_voHash::hashIdFromName(name)) {
    case 7: return kOidSha256;
    case 2: return "2.16.840.1.101.3.4.2.2";
    case 3: return "2.16.840.1.101.3.4.2.3";
    case 5: return "1.2.840.113549.2.5";
    default: return kOidSha1;
    }
}

} // namespace

void setIcpBrasilPolicyHost(const char *host)
{
    std::lock_guard<std::mutex> lock(g_hostLock);
    g_icpBrasilHost = host != nullptr ? host : "";
}

// Only the text "1" or "true" counts as on. "TRUE", "yes" or a missing member are off.
bool jsonMemberEnabled(ClsJsonObject &json, const char *path)
{
    LogNull quiet;
    StringBuffer value;
    if (!json.pathExists(path, quiet) || !json.stringOf(path, value, quiet))
        return false;
    return value.equals("1") || value.equals("true");
}

bool lookupIcpBrasilPolicy(const char *profile, StringBuffer &policyOid, StringBuffer &hashAlg, StringBuffer &uri,
                           StringBuffer &hashBase64)
{
    const StringBuffer wanted(profile != nullptr ? profile : "");
    for (const IcpPolicy &row : kIcpPolicies) {
        // A row matches by its profile name in any case, or by the caller's policy OID, and the
        // first match in table order wins. An empty profile never matches a name, so matching then
        // rests on the OID alone.
        if (!wanted.equalsIgnoreCase(row.profile) && !policyOid.equals(row.oid))
            continue;
        // On a match all four outputs are overwritten from the row, including the caller's OID.
        policyOid.setString(row.oid);
        hashBase64.setString(row.hash);
        const uint32_t len = static_cast<uint32_t>(std::char_traits<char>::length(row.hash));
        // The digest algorithm is inferred from the base64 length: 28 characters encode a 20-byte
        // digest and mean sha1, while any other length, such as 44 characters for 32 bytes, means
        // sha256.
        hashAlg.setString(len == 28 ? "sha1" : "sha256");
        std::lock_guard<std::mutex> lock(g_hostLock);
        uri.setString("http://");
        uri.append(g_icpBrasilHost.c_str());
        uri.appendChar('/');
        // The row's own spelling names the file, so profile "pa_ad_rb" yields ".../PA_AD_RB.der".
        uri.append(row.profile);
        uri.append(".der");
        return true;
    }
    return false;
}

Asn1 *buildEssIssuerSerial(Certificate &cert, LogBase &log)
{
    // The issuer is the certificate's own issuer Name, byte for byte: a Name rebuilt from
    // selected attributes would name another entity whenever the issuer has further
    // attributes, another order or other string types, and verifiers would reject it.
    Asn1 *issuer = cert.getIssuerNameAsn(log);
    XString serial;
    cert.getSerialNumber(serial);
    DataBuffer serialBytes;
    // Fails if the issuer Name is missing, or the serial text does not decode as hex, or decodes
    // to nothing.
    if (issuer == nullptr || !serialBytes.appendEncoded(serial.getUtf8(), "hex") || serialBytes.getSize() == 0) {
        releaseAttributeAsn(issuer);
        log.logError("Failed to get the issuer and serial number of the signing certificate");
        return nullptr;
    }
    // GeneralNames holds one GeneralName, the directoryName choice, which is tag [4] and wraps the
    // issuer Name.
    Asn1 *directoryName = Asn1::newContextSpecific(4);
    Asn1 *generalNames = Asn1::newSequence();
    if (!asnAdd(directoryName, issuer) || !asnAdd(generalNames, directoryName))
        return nullptr;
    Asn1 *issuerSerial = Asn1::newSequence();
    if (!asnAdd(issuerSerial, generalNames) ||
        !asnAdd(issuerSerial, Asn1::newIntegerRaw(serialBytes.getData(), serialBytes.getSize()))) {
        releaseAttributeAsn(issuerSerial);
        return nullptr;
    }
    return issuerSerial;
}

Asn1 *buildSigningCertificateV1(_clsCades & /*options*/, Certificate &cert, LogBase &log)
{
    log.logInfo("CAdES enabled -- adding SigningCertificate authenticated attribute...");
    // ESSCertID is { SHA-1 hash of the certificate DER, IssuerSerial }; SigningCertificate holds a
    // SEQUENCE OF them, here with one entry.
    Asn1 *essCertId = Asn1::newSequence();
    if (!asnAdd(essCertId, certHashOctets(cert, _voHash::kSha1)) || !asnAdd(essCertId, buildEssIssuerSerial(cert, log))) {
        releaseAttributeAsn(essCertId);
        return nullptr;
    }
    Asn1 *certs = Asn1::newSequence();
    if (!asnAdd(certs, essCertId))
        return nullptr;
    Asn1 *value = Asn1::newSequence();
    if (!asnAdd(value, certs))
        return nullptr;
    return makeAttribute("1.2.840.113549.1.9.16.2.12", value);
}

Asn1 *signingCertificateV2(_clsCades &options, Certificate &cert, LogBase &log)
{
    LogContextExitor ctx(log, "signingCertificateV2");
    log.logInfo("adding SigningCertificateV2 authenticated attribute...");
    Asn1 *essCertId = Asn1::newSequence();
    if (essCertId == nullptr)
        return nullptr;
    // The hash algorithm of ESSCertIDv2 defaults to SHA-256 and may be omitted. It is written
    // unless alternative encoding is set, and the option word forces it back in.
    if ((options.m_alternativeEncoding == 0 || hasWordExact(log, "FORCE_ALGID_SIGCERTV2")) &&
        !asnAdd(essCertId, algorithmSeq(kOidSha256, true))) {
        releaseAttributeAsn(essCertId);
        return nullptr;
    }
    if (!asnAdd(essCertId, certHashOctets(cert, _voHash::kSha256))) {
        releaseAttributeAsn(essCertId);
        return nullptr;
    }
    // The option word drops the IssuerSerial, leaving only the algorithm and hash.
    if (!log.hasOption("NoSigningCertV2IssuerSerial") && !asnAdd(essCertId, buildEssIssuerSerial(cert, log))) {
        releaseAttributeAsn(essCertId);
        return nullptr;
    }
    Asn1 *certs = Asn1::newSequence();
    if (!asnAdd(certs, essCertId))
        return nullptr;
    Asn1 *value = Asn1::newSequence();
    if (!asnAdd(value, certs))
        return nullptr;
    if (hasWordExact(log, "AddPolicyToSigningCertV2Attr")) {
        log.logInfo("Will add policy to SigningCertificateV2 if one exists..");
        DataBuffer policies;
        if (cert.getExtensionDer("2.5.29.32", policies) && policies.getSize() != 0) {
            log.logInfo("adding policy to signingCertificateV2..");
            if (Asn1 *node = decodeDer(policies, log))
                asnAdd(value, node);
        }
    }
    return makeAttribute("1.2.840.113549.1.9.16.2.47", value);
}

Asn1 *buildAa_policyId(ClsJsonObject &switches, LogBase &log)
{
    LogContextExitor ctx(log, "buildAa_policyId");
    log.logInfo("CAdES-EPES enabled -- adding Signature Policy Identifier authenticated attribute (new method)...");
    StringBuffer id, hash, profile, uri, hashAlg;
    switches.stringOf("policyId.id", id, log);
    switches.stringOf("policyId.hash", hash, log);
    switches.stringOf("policyId.profile", profile, log);
    switches.stringOf("policyId.uri", uri, log);
    switches.stringOf("policyId.hashAlg", hashAlg, log);
    // A profile starting "PA_" in any case, or an id under 2.16.76.1.7.1, triggers the table
    // lookup, which overwrites id, hash, hashAlg and uri on a match. When no row matches, the
    // values read from the JSON stay.
    if (profile.beginsWithIgnoreCase("PA_") || id.beginsWith("2.16.76.1.7.1"))
        lookupIcpBrasilPolicy(profile.getString(), id, hashAlg, uri, hash);
    id.trimWhitespace();
    if (id.isEmpty()) {
        log.logError("No policy id has been specified.");
        return nullptr;
    }
    uri.trimWhitespace();
    hash.trimWhitespace();
    hashAlg.trimWhitespace();
    // A missing hash or algorithm yields null without a log entry, so the attribute is silently
    // omitted.
    if (hash.isEmpty() || hashAlg.isEmpty())
        return nullptr;
    DataBuffer hashBytes;
    hashBytes.appendEncoded(hash.getString(), "base64");
    return signaturePolicyAttribute(id.getString(), policyHashOidByName(hashAlg.getString()), hashBytes,
                                    uri.getString());
}

Asn1 *_clsCades::buildPolicyIdLegacy(LogBase &log)
{
    log.logInfo("CAdES-EPES enabled -- adding Signature Policy Identifier authenticated attribute (legacy method)...");
    XString oid, hash64, uri;
    getPolicyOid(oid);
    getPolicyHash(hash64);
    getPolicyUri(uri);
    DataBuffer hash;
    hash.appendEncoded(hash64.getUtf8(), "base64");
    const char *hashOid = kOidSha1;
    // The digest algorithm is chosen by the decoded hash length: 32 bytes gives SHA-256, 48
    // SHA-384, 64 SHA-512 and 16 MD5. Any other length, such as SHA-1's 20 bytes, keeps the SHA-1
    // OID.
    switch (hash.getSize()) {
    case 32: hashOid = kOidSha256; break;
    case 48: hashOid = "2.16.840.1.101.3.4.2.2"; break;
    case 64: hashOid = "2.16.840.1.101.3.4.2.3"; break;
    case 16: hashOid = "1.2.840.113549.2.5"; break;
    default: break;
    }
    return signaturePolicyAttribute(oid.getUtf8(), hashOid, hash, uri.getUtf8());
}

Asn1 *createAuthenticatedAttributes(const DataBuffer &messageDigest, AlgorithmIdentifier &sigAlg,
                                    const DataBuffer &sigAlgDer, const DataBuffer &digestAlgDer, Certificate &cert,
                                    SystemCerts * /*repository*/, _clsCades &options, LogBase &log)
{
    LogContextExitor ctx(log, "createAuthenticatedAttributes");
    // An empty signature OID is set to SHA-1 in the caller's object, so the caller sees this
    // change too.
    if (sigAlg.m_oid.isEmpty())
        sigAlg.m_oid.setString(kOidSha1);
    ClsJsonObject *switches = loadSwitches(options);
    if (switches == nullptr)
        return nullptr;
    LogNull quiet;
    Asn1 *set = Asn1::newSet();
    bool ok = set != nullptr;
    auto add = [&](Asn1 *attr) {
        if (attr != nullptr && set != nullptr)
            asnAdd(set, attr);
    };

    // RFC 5652 requires both whenever signed attributes are present, and signing covers them,
    // so they are written whatever the switches say.
    add(contentTypeAttribute(options));
    add(messageDigestAttribute(messageDigest));

    const bool timestamped = jsonMemberEnabled(*switches, "timestampToken.enabled");
    // The option word forces signing time. Otherwise it needs the switch, no suppressing word, and
    // no timestamp token, since the token supplies a time of its own.
    if (hasWordExact(log, "ForceAddSigningTimeAuthAttr") ||
        (!timestamped && jsonMemberEnabled(*switches, "signingTime") && !hasWordExact(log, "NoSigningTimeAuthAttr")))
        add(makeAttribute("1.2.840.113549.1.9.5", Asn1::newUtcTimeNow()));

    // Version 1 is added only without alternative encoding, with its own switch on and the V2
    // switch off. Version 2 is added unless its option word suppresses it.
    if (options.m_alternativeEncoding == 0 && !jsonMemberEnabled(*switches, "signingCertificateV2") &&
        jsonMemberEnabled(*switches, "signingCertificate") && !hasWordExact(log, "NoSigningCertificateV1"))
        add(buildSigningCertificateV1(options, cert, log));
    if (!hasWordExact(log, "NoSigningCertificateV2"))
        add(signingCertificateV2(options, cert, log));

    if (options.m_ltv && switches->boolOf("ltvOcsp", quiet))
        add(revocationInfoArchival(options, log));
    if (jsonMemberEnabled(*switches, "cmsAlgorithmProtection"))
        add(algorithmProtection(options, sigAlg, sigAlgDer, digestAlgDer, log));
    // A JSON policyId member takes priority, and the legacy policy fields are used only without
    // it.
    if (switches->pathExists("policyId", quiet))
        add(buildAa_policyId(*switches, log));
    else if (options.hasLegacyPolicy())
        add(options.buildPolicyIdLegacy(log));
    add(contentHint(*switches, quiet));
    if (jsonMemberEnabled(*switches, "sMIMECapabilities"))
        add(smimeCapabilities());
    if (jsonMemberEnabled(*switches, "microsoftRecipientInfo"))
        add(makeAttribute("1.3.6.1.4.1.311.16.4", issuerAndSerial(cert)));
    if (jsonMemberEnabled(*switches, "encrypKeyPref")) {
        // The issuer-and-serial choice of the key preference is retagged as [0]; the Microsoft
        // attribute above writes it untagged.
        Asn1 *choice = issuerAndSerial(cert);
        if (choice != nullptr)
            choice->setTag(Asn1::kContextSpecific, false, 0);
        add(makeAttribute("1.2.840.113549.1.9.16.2.11", choice));
    }
    switches->decRefCount();
    // The two attributes that must be there are the first two; without them the set is void.
    if (!ok || set->numParts() < 2) {
        releaseAttributeAsn(set);
        return nullptr;
    }
    return set;
}

Asn1 *createUnauthenticatedAttributes(const DataBuffer & /*messageDigest*/, const DataBuffer &signature,
                                      Certificate & /*cert*/, SystemCerts * /*repository*/, _clsCades &options,
                                      bool &ok, LogBase &log)
{
    LogContextExitor ctx(log, "createUnauthenticatedAttributes");
    // ok stays true with a null result when no attribute is wanted, so the caller must tell
    // "nothing to add" apart from failure by ok.
    ok = true;
    ClsJsonObject *switches = loadSwitches(options);
    if (switches == nullptr) {
        ok = false;
        return nullptr;
    }
    LogNull quiet;
    Asn1 *attr = nullptr;
    // The token is requested over the signature bytes, decoded, and wrapped as the timestamp-token
    // attribute. Token and decode failures both set ok to false.
    if (switches->boolOf("timestampToken.enabled", quiet)) {
        DataBuffer token;
        ok = getTimestampToken(*switches, signature, options, token, log);
        if (ok) {
            Asn1 *tree = decodeDer(token, log);
            if (tree == nullptr) {
                log.logError("Failed to decode the received timestamp token.");
                ok = false;
            } else {
                attr = makeAttribute("1.2.840.113549.1.9.16.2.14", tree);
                ok = attr != nullptr;
            }
        }
    }
    switches->decRefCount();
    if (!ok) {
        log.logError("failed to create one or more unauthenticated attributes.");
        releaseAttributeAsn(attr);
        return nullptr;
    }
    if (attr == nullptr)
        return nullptr;
    Asn1 *set = Asn1::newSet();
    if (!asnAdd(set, attr)) {
        ok = false;
        return nullptr;
    }
    return set;
}

} // namespace vorlane
