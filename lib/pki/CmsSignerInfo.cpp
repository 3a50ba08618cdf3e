/*
 * Reads one CMS SignerInfo from its XML form into a SignerInfo and writes the signer's fields into
 * the per-call result. signerInfoLoadXml finds each element by child position and by path
 * expressions. The signer identifier at child 1 decides the offsets of every later sequence, and
 * the signed attributes are read only when child 3 is a [0] element. toResultJson runs after
 * loading and writes only what loading filled, naming the digest and signature algorithms where
 * their OIDs are known.
 */
#include "lib/pki/CmsSignerInfo.h"
#include "lib/text/LogResultJson.h"

#include "lib/core/ContentCoding.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/HashIds.h"
#include "lib/pki/CmsAsn.h"
#include "lib/pki/DistinguishedName.h"
#include "lib/text/ClsXml.h"
#include "lib/pki/CmsOids.h"

#include <new>

namespace vorlane {

namespace {

// Clears out first, so a path that finds no text leaves the field empty instead of keeping an
// older value.
bool pathToXs(ClsXml &xml, const char *path, XString &out)
{
    StringBuffer text;
    out.clear();
    if (!xmlPathText(xml, path, text))
        return false;
    return out.setFromSbUtf8(text);
}

// Display name for the signingAlgName result entry. Null leaves the entry out, and only these four
// OIDs get a name.
const char *signingAlgName(const StringBuffer &oid)
{
    if (oid.equals(kOidPss))
        return "RSASSA-PSS";
    if (oid.equals("1.2.840.113549.1.1.1"))
        return "RSA-PKCSV-1_5";
    if (oid.equals("1.2.840.113549.1.1.11"))
        return "RSA-SHA256-PKCSV-1_5";
    if (oid.equals("1.3.14.3.2.29"))
        return " SHA1 with RSA signature";
    return nullptr;
}

} // namespace

SignerInfo *SignerInfo::create() { return new (std::nothrow) SignerInfo(); }

void SignerInfo::toResultJson(int32_t signerIndex, LogBase &log)
{
    // Every later "signerInfo[i]" key resolves against this index, so it must be set before the
    // first update.
    setResultIndexI(log, signerIndex);
    // Empty fields are skipped, unlike the OID entries below, which are written even when empty.
    auto put = [&](const char *key, XString &value) {
        if (!value.isEmpty())
            resultJsonUpdateString(log, key, value.getUtf8());
    };
    put("signerInfo[i].cert.subjectKeyIdentifier", m_subjectKeyIdentifier);
    put("signerInfo[i].cert.serialNumber", m_serial);
    put("signerInfo[i].cert.issuerCN", m_issuerCN);
    put("signerInfo[i].cert.issuerDN", m_issuerDN);
    resultJsonUpdateString(log, "signerInfo[i].cert.digestAlgOid", m_digestAlgOid.getUtf8());
    // The digest name is added only when the OID maps to a positive hash id that has a known name.
    const int hashId = _voHash::hashIdFromOid(m_digestAlgOid.getUtf8());
    StringBuffer name;
    if (hashId > 0 && _voHash::hashNameNoDashes(hashId, name))
        resultJsonUpdateString(log, "signerInfo[i].cert.digestAlgName", name.getString());
    put("signerInfo[i].contentType", m_contentType);
    put("signerInfo[i].signingTime", m_signingTime);
    // Written as base64 without line breaks. A signer whose message digest was not found gets no
    // entry.
    if (m_messageDigest.getSize() != 0) {
        StringBuffer b64;
        ContentCoding::encodeBase64NoCrlf(m_messageDigest.getData(), m_messageDigest.getSize(), b64);
        resultJsonUpdateString(log, "signerInfo[i].messageDigest", b64.getString());
    }
    resultJsonUpdateString(log, "signerInfo[i].signingAlgOid", m_signatureAlgOid.getUtf8());
    const StringBuffer &sigOid = m_signatureAlgOid.getUtf8Sb();
    if (const char *algName = signingAlgName(sigOid))
        resultJsonUpdateString(log, "signerInfo[i].signingAlgName", algName);
    // The PSS parameters are reported only for the PSS signature OID, with the salt length written
    // as a number.
    if (sigOid.equals(kOidPss)) {
        resultJsonUpdateString(log, "signerInfo[i].pss.hashAlg", m_pssHashOid.getUtf8());
        resultJsonUpdateString(log, "signerInfo[i].pss.maskGenAlg", m_pssMaskGenOid.getUtf8());
        resultJsonUpdateString(log, "signerInfo[i].pss.maskGenHashAlg", m_pssMaskGenHashOid.getUtf8());
        resultJsonUpdateInt(log, "signerInfo[i].pss.saltLen", static_cast<int32_t>(m_pssSaltLength));
    }
}

bool signerInfoLoadXml(SignerInfo &signer, ClsXml &xml, ExtPtrArray *external, LogBase &log)
{
    StringBuffer sidTag;
    // Child 0 is the version and child 1 is the signer identifier, whose tag decides how every
    // later element is found.
    if (!xml.getChildTagByIndex(1, sidTag)) {
        log.logError("Failed to get SignerIdentifier in SignerInfo");
        return false;
    }
    // A context-specific identifier is the subject key identifier. Any other tag is read as an
    // issuer-and-serial sequence.
    const bool byKeyId = sidTag.equals("contextSpecific");
    if (byKeyId) {
        StringBuffer ski;
        xml.getChildContentByIndex(1, ski);
        signer.m_subjectKeyIdentifier.setFromSbUtf8(ski);
    } else {
        // The serial is the int inside the identifier sequence. Without it the signer cannot be
        // matched to a certificate, so loading fails.
        if (!pathToXs(xml, "sequence|int|*", signer.m_serial)) {
            log.logError("Failed to get signing certificate's serial number from SignerInfo.");
            return false;
        }
        if (log.isVerbose())
            log.logDataXs("serialNumber2", signer.m_serial);
        // The issuer CN may be held in any of these string types. They are tried in order, and the
        // first non-empty one wins.
        static const char *const kCnPaths[] = {
            "sequence|sequence|/C/oid,2.5.4.3|..|printable|*",
            "sequence|sequence|/C/oid,2.5.4.3|..|utf8|*",
            "sequence|sequence|/C/oid,2.5.4.3|..|ia5|*",
            "sequence|sequence|/C/oid,2.5.4.3|..|t61|*",
        };
        bool haveCn = false;
        for (const char *path : kCnPaths)
            if (pathToXs(xml, path, signer.m_issuerCN) && !signer.m_issuerCN.isEmpty()) {
                haveCn = true;
                break;
            }
        StringBuffer bmp;
        // A BMP string appears under a universal tag and is converted to text. An empty result
        // still counts as no CN.
        if (!haveCn && xmlPathText(xml, "sequence|sequence|/C/oid,2.5.4.3|..|universal|*", bmp)) {
            StringBuffer text;
            appendBmpStringText(bmp, text);
            signer.m_issuerCN.setFromSbUtf8(text);
            log.logDataSb("bmpStr2", text);
            haveCn = !text.isEmpty();
        }
        // With no CN, the issuer DN is built from every RDN of the issuer name so that certificate
        // lookup has something to match. Loading continues either way.
        if (!haveCn) {
            log.logError("Warning: The IssuerCN is not present in the SignerInfo.");
            XmlHold name(xmlNodeAt(xml, "sequence|sequence|$"));
            if (name.p != nullptr) {
                const int32_t rdns = name.p->get_NumChildren();
                for (int32_t i = 0; i < rdns; ++i) {
                    XmlHold rdn(name.p->getChildNoLog(i));
                    if (rdn.p != nullptr)
                        appendRdnText(*rdn.p, false, signer.m_issuerDN, log);
                }
            }
            log.logDataXs("issuerDN", signer.m_issuerDN);
        }
        if (log.isVerbose())
            log.logDataXs("issuerCN", signer.m_issuerCN);
    }

    // With a key identifier, the digest algorithm is the first sequence child. With
    // issuer-and-serial it is the second, because the first holds the issuer and serial.
    if (!pathToXs(xml, byKeyId ? "sequence|oid|*" : "sequence[1]|oid|*", signer.m_digestAlgOid)) {
        log.logError("Failed to get digest algorithm identifier in SignerInfo");
        return false;
    }
    if (log.isVerbose())
        log.logDataXs("digestAlgorithmOid", signer.m_digestAlgOid);

    // The signed attributes are the [0] element that follows the digest algorithm.
    StringBuffer tag;
    XmlHold attrs(nullptr);
    // Only a context-specific child at index 3 carrying tag 0 is taken as the signed-attribute
    // set. Anything else is released and ignored, leaving contentType, messageDigest and
    // signingTime empty.
    if (xml.getChildTagByIndex(3, tag) && tag.equals("contextSpecific")) {
        attrs.p = xml.getChildNoLog(3);
        if (attrs.p != nullptr && !attrs.p->hasAttrWithValue("tag", "0")) {
            attrs.p->decRefCount();
            attrs.p = nullptr;
        }
    }
    // The content-type attribute must be found for the message digest and signing time to be read
    // at all.
    if (attrs.p != nullptr &&
        pathToXs(*attrs.p, "/C/oid,1.2.840.113549.1.9.3|..|set|oid|*", signer.m_contentType)) {
        log.logDataXs("contentType", signer.m_contentType);
        XmlHold digest(xmlNodeAt(*attrs.p, "/C/oid,1.2.840.113549.1.9.4|..|set|octets|$"));
        // A missing or unreadable message digest is logged but is not a failure. The buffer is
        // cleared, so hasMessageDigest reports false and verification skips the content-digest
        // check for this signer.
        if (digest.p == nullptr || !getOctetsFromXml(*digest.p, external, false, signer.m_messageDigest, log)) {
            log.logError("No SignerInfo message digest found.");
            signer.m_messageDigest.clear();
        }
        if (pathToXs(*attrs.p, "/C/oid,1.2.840.113549.1.9.5|..|set|utctime|*", signer.m_signingTime))
            log.logDataXs("signingTime", signer.m_signingTime);
    }

    // The signature algorithm is the sequence after the digest algorithm, which is one position
    // further for issuer-and-serial.
    if (!pathToXs(xml, byKeyId ? "sequence[1]|oid|*" : "sequence[2]|oid|*", signer.m_signatureAlgOid)) {
        log.logError("Failed to get digest encryption algorithm identifier in SignerInfo");
        return false;
    }
    if (log.isVerbose())
        log.logDataXs("signerAlgorithmOid", signer.m_signatureAlgOid);
    // The PSS parameters sit in the sequence inside the signature AlgorithmIdentifier as [0] hash,
    // [1] mask generation and [2] salt length. Each is read on its own and left empty when absent.
    if (signer.m_signatureAlgOid.equalsUtf8(kOidPss)) {
        const char *base = byKeyId ? "sequence[1]|sequence|" : "sequence[2]|sequence|";
        auto read = [&](const char *rest, XString &out) {
            StringBuffer path(base);
            path.append(rest);
            pathToXs(xml, path.getString(), out);
        };
        read("contextSpecific|sequence|oid|*", signer.m_pssHashOid);
        read("contextSpecific[1]|sequence|oid|*", signer.m_pssMaskGenOid);
        read("contextSpecific[1]|sequence|sequence|oid|*", signer.m_pssMaskGenHashOid);
        XString salt;
        read("contextSpecific[2]|int|*", salt);
        uint32_t saltLen = 0;
        const StringBuffer &hex = salt.getUtf8Sb();
        // The salt INTEGER's text is read as hex, at most four digits, and a non-hex character
        // adds 0. For example, "14" gives 1*16+4 = 20.
        for (uint32_t i = 0; i < hex.getSize() && i < 4; ++i) {
            const char c = hex.charAt(i);
            saltLen = saltLen * 16 + static_cast<uint32_t>(c >= '0' && c <= '9'   ? c - '0'
                                                           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                                  : 0);
        }
        signer.m_pssSaltLength = saltLen;
        log.logDataXs("m_pssHashAlg", signer.m_pssHashOid);
        log.logDataXs("m_maskGenAlg", signer.m_pssMaskGenOid);
        log.logDataXs("m_maskGenHashAlg", signer.m_pssMaskGenHashOid);
        log.logDataXs("xSaltLen", salt);
        log.logDataUInt32("m_pssSaltLen", saltLen);
    }

    // Without the signature bytes there is nothing to verify, so loading fails here. external is
    // passed on just as it is for the message digest.
    XmlHold signature(xmlNodeAt(xml, "octets|$"));
    if (signature.p == nullptr || !getOctetsFromXml(*signature.p, external, false, signer.m_signature, log)) {
        log.logError("Failed to get encrypted digest bytes in SignerInfo");
        return false;
    }
    return true;
}

} // namespace vorlane
