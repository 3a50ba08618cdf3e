/*
 * Holds one X.509 certificate both as its DER bytes and as the XML tree that der_to_xml makes from
 * them. Name, extension, serial and validity accessors walk that tree by tag paths. The key, SPKI
 * and self-issued checks re-decode the DER into Asn1 nodes instead. loadX509DerAlt must run first,
 * and it also accepts a PKCS#7 certificate bundle, keeping the first certificate. The SPKI and raw
 * public key are cached lazily. Accessors lock the object's critical section because certificates
 * are shared between threads. VorlaneX509Holder keeps one counted reference to a certificate, so
 * that holders can sit in an ExtPtrArray.
 */
#include "lib/pki/VorlaneX509.h"

#include "lib/core/ContentCoding.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/RefCountedObject.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/SysTime.h"
#include "lib/core/XString.h"
#include "lib/crypto/HashIds.h"
#include "lib/pki/DistinguishedName.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnItem.h"
#include "lib/text/ClsXml.h"

#include <new>
#include <string>
#include <vector>

namespace vorlane {

namespace {

// Release an XML object or ASN.1 node handed out by a navigation call.
using X509Xml = RefReleaser<ClsXml>;
using AsnRef = RefReleaser<Asn1>;

// False both when the attribute is missing and when it differs.
bool attrEquals(ClsXml &xml, const char *name, const char *value)
{
    StringBuffer sb;
    return xml.getAttrValue(name, sb) && sb.equals(value);
}

// The TBSCertificate field at a position counted without the optional version ([0]).
Asn1 *tbsField(Asn1 &cert, int32_t index)
{
    // Part 0 of a Certificate is the TBSCertificate.
    Asn1 *tbs = cert.getPart(0);
    if (tbs == nullptr)
        return nullptr;
    Asn1 *first = tbs->getPart(0);
    // A v3 certificate starts with the [0] version wrapper. With it present, the issuer at index 2
    // is read from part 3, and without it from part 2.
    int32_t offset = first != nullptr && first->tagClass() == Asn1::kContextSpecific && first->tagNumber() == 0 ? 1 : 0;
    return tbs->getPart(index + offset);
}

// Positions of the TBSCertificate fields without the version: serial 0, signature algorithm 1,
// issuer 2, validity 3, subject 4, key info 5.
constexpr int32_t kTbsIssuer = 2;
constexpr int32_t kTbsSubject = 4;
constexpr int32_t kTbsSpki = 5;

// Splits on commas outside double quotes and keeps the quote characters themselves. For example,
// `sha256, base64, "a,b"` gives sha256, base64 and "a,b" with its quotes. A null or empty text
// yields one empty part.
std::vector<std::string> splitOutsideQuotes(const char *text)
{
    std::vector<std::string> parts;
    std::string current;
    bool quoted = false;
    for (const char *p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        // Every quote toggles the state, so an unbalanced quote makes the rest of the text one
        // part.
        if (*p == '"')
            quoted = !quoted;
        if (*p == ',' && !quoted) {
            parts.push_back(current);
            current.clear();
        } else {
            current += *p;
        }
    }
    parts.push_back(current);
    for (std::string &s : parts) {
        size_t b = s.find_first_not_of(" \t\r\n");
        size_t e = s.find_last_not_of(" \t\r\n");
        // A part made only of whitespace becomes empty rather than being dropped.
        s = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    }
    return parts;
}

void lowerAscii(std::string &s)
{
    // Only ASCII letters are folded, so bytes of UTF-8 sequences stay unchanged.
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

} // namespace

// ---- objects and loading --------------------------------------------------------------------

VorlaneX509::VorlaneX509() : m_xml(ClsXml::createNewCls())
{
    // The public key bytes are not secret, so the cache does not need to be wiped on release.
    m_publicKeyCache.setSecure(false);
}

VorlaneX509::~VorlaneX509()
{
    // Releases the XML tree created in the constructor, which may be null if that creation failed.
    if (m_xml != nullptr)
        m_xml->decRefCount();
    m_xml = nullptr;
}

VorlaneX509 *VorlaneX509::create()
{
    // The object is returned with one reference, which the caller owns and must drop with
    // decRefCount.
    auto *cert = new (std::nothrow) VorlaneX509();
    if (cert == nullptr)
        return nullptr;
    cert->incRefCount();
    // A certificate without its XML tree is useless, so it is released and null is returned.
    if (cert->m_xml == nullptr) {
        cert->decRefCount();
        return nullptr;
    }
    return cert;
}

bool VorlaneX509::loadX509Der(const DataBuffer &der, LogBase &log)
{
    LogContextExitor ctx(log, "loadX509Der");
    return loadX509DerAlt(der.getData(), der.getSize(), nullptr, log);
}

bool VorlaneX509::loadX509DerAlt(const unsigned char *bytes, uint32_t n, X509DerSink *sink, LogBase &log)
{
    LogContextExitor ctx(log, "loadX509DerAlt");
    CritSecExitor guard(this);
    // The caches are cleared before anything else, so values from a previously loaded certificate
    // can never be returned, even if this load fails.
    m_publicKeyCache.clear();
    m_spkiCache.clear();
    m_der.clear();
    // m_der is replaced even if the conversion below fails.
    m_der.append(bytes, n);

    StringBuffer xmlText;
    if (!der_to_xml(m_der, false, true, xmlText, nullptr, log)) {
        log.logError("Failed to convert DER to XML.");
        return false;
    }
    if (!m_xml->loadXml(xmlText, true, log)) {
        log.logError("Failed to load X509 XML.");
        return false;
    }
    if (m_xml->get_NumChildren() == 0) {
        log.logError("Cert XML is empty.");
        return false;
    }
    {
        // A certificate's top sequence starts with the TBSCertificate sequence, while a
        // ContentInfo starts with an OID. Anything other than an OID is taken as a plain
        // certificate and is done.
        X509Xml first(m_xml->getChildNoLog(0));
        if (first && !first->tagEquals("oid"))
            return true;
    }

    // A PKCS#7 ContentInfo of SignedData: its certificates set.
    X509Xml certs(m_xml->getChildWithTag("contextSpecific|sequence|contextSpecific"));
    if (!certs) {
        log.logError("Unrecognized PKCS7 cert format.");
        return false;
    }
    int32_t count = certs->get_NumChildren();
    if (log.isVerbose())
        log.logDataInt("numPkcs7Certs", count);
    bool ok = false;
    // The sink receives the DER of every certificate that converts, but only the first one is
    // loaded into this object.
    for (int32_t i = 0; i < count; ++i) {
        if (log.isVerbose())
            log.logInfo("Loading PKCS7 (p7b) certificate...");
        X509Xml certXml(certs->getChildNoLog(i));
        if (!certXml)
            continue;
        DataBuffer der;
        if (!xml_to_der(*certXml.p, der, log))
            continue;
        if (sink != nullptr)
            sink->addCertDer(der, log);
        // The result depends only on certificate 0. If it fails to convert, ok stays false even
        // when later certificates went to the sink.
        if (i == 0) {
            StringBuffer text;
            certXml->getXmlSb(true, text);
            m_der.clear();
            m_der.appendDb(der);
            ok = m_xml->loadXml(text, true, log);
        }
    }
    if (ok && log.isVerbose())
        log.logInfo("success");
    return ok;
}

// Appends to out without clearing it, so several certificates can be concatenated.
void VorlaneX509::getDer(DataBuffer &out)
{
    CritSecExitor guard(this);
    out.appendDb(m_der);
}

// ---- names ----------------------------------------------------------------------------------

ClsXml *VorlaneX509::nodeAt(const char *path) { return m_xml->getChildWithTag(path); }

// The index counts SEQUENCE children of the TBSCertificate: 0 is the signature algorithm, 1 the
// issuer, 2 the validity, 3 the subject and 4 the key info.
ClsXml *VorlaneX509::nameNode(bool subject) { return nodeAt(subject ? "sequence|sequence[3]" : "sequence|sequence[1]"); }

bool VorlaneX509::dn_getDN(bool subject, bool withNames, XString &out, LogBase &log)
{
    LogContextExitor ctx(log, "dn_getDN");
    CritSecExitor guard(this);
    out.clear();
    X509Xml name(nameNode(subject));
    if (!name)
        return false;
    int32_t count = name->get_NumChildren();
    // RDNs are appended in certificate order. A failure on any one of them aborts with a partial
    // out.
    for (int32_t i = 0; i < count; ++i) {
        X509Xml rdn(name->getChildNoLog(i));
        if (rdn && !appendRdnText(*rdn.p, withNames, out, log))
            return false;
    }
    return true;
}

Asn1 *VorlaneX509::getDnAsn1(bool subject, LogBase &log)
{
    CritSecExitor guard(this);
    X509Xml name(nameNode(subject));
    // Null when the name cannot be found. Otherwise the caller owns the new node.
    return name ? Asn1::createFromXml(*name.p, log) : nullptr;
}

bool VorlaneX509::namePartByOid(bool subject, const char *oid, XString &out, LogBase &log)
{
    CritSecExitor guard(this);
    out.clear();
    X509Xml name(nameNode(subject));
    if (!name) {
        log.logError(subject ? "Navigation to the certificate subject failed." : "Cannot get certificate issuer value (1)");
        return false;
    }
    // Every attribute of every RDN is scanned, and the first attribute with the OID ends the
    // search, whether it succeeds or fails.
    for (int32_t i = 0; i < name->get_NumChildren(); ++i) {
        X509Xml rdn(name->getChildNoLog(i));
        for (int32_t j = 0; rdn && j < rdn->get_NumChildren(); ++j) {
            X509Xml attribute(rdn->getChildNoLog(j));
            if (!attribute)
                continue;
            X509Xml oidXml(attribute->getChildNoLog(0));
            if (!oidXml || !oidXml->tagEquals("oid") || !oidXml->contentEquals(oid))
                continue;
            X509Xml value(attribute->getChildNoLog(1));
            if (!value)
                return false;
            StringBuffer text;
            // These string types carry their text directly in the XML content.
            if (value->tagEquals("printable") || value->tagEquals("utf8") || value->tagEquals("ia5") ||
                value->tagEquals("t61")) {
                value->getContentSb(text);
            } else if (value->tagEquals("universal")) {
                // A string type with no dedicated XML tag, such as a BMPString, arrives as base64
                // content and is converted to text here.
                StringBuffer b64;
                value->getContentSb(b64);
                appendBmpStringText(b64, text);
                if (subject)
                    log.logDataSb("bmpStr", text);
            } else {
                // Any other string type makes the lookup fail rather than continue to later
                // attributes.
                return false;
            }
            out.appendSbUtf8(text);
            return true;
        }
    }
    return false;
}

bool VorlaneX509::getSubjectPartByOid(const char *oid, XString &out, LogBase &log)
{
    return namePartByOid(true, oid, out, log);
}

bool VorlaneX509::getIssuerPartByOid(const char *oid, XString &out, LogBase &log)
{
    return namePartByOid(false, oid, out, log);
}

bool VorlaneX509::getEmailAddress(XString &out, LogBase &log)
{
    // A subject E attribute takes precedence. The SubjectAltName is consulted only when it is
    // empty, and its errors are silenced.
    getSubjectE(out, log);
    if (out.isEmpty()) {
        LogNull quiet;
        getRfc822Name(out, quiet);
    }
    // Always true. An empty out means no address was found.
    return true;
}

bool VorlaneX509::getSerialNumber(XString &out)
{
    CritSecExitor guard(this);
    X509Xml serial(nodeAt("sequence|int"));
    if (!serial)
        return false;
    StringBuffer hex;
    serial->getContentSb(hex);
    // The XML content is hex. An odd length gets a leading zero so that whole bytes are shown, for
    // example ABC becomes 0ABC. out is not cleared first.
    if (hex.getSize() % 2 != 0)
        out.appendUtf8("0");
    out.appendSbUtf8(hex);
    return true;
}

// ---- extensions -----------------------------------------------------------------------------

bool VorlaneX509::getExtensionDer(const char *oid, DataBuffer &out)
{
    CritSecExitor guard(this);
    out.clear();
    X509Xml tbs(nodeAt("sequence"));
    if (!tbs || oid == nullptr)
        return false;
    // The [3] extensions wrapper is searched first. [0] is tried only when the TBSCertificate has
    // no [3] wrapper at all, because a wrapper that is found but lacks the OID returns false.
    for (const char *tag : {"3", "0"}) {
        for (int32_t i = 0; i < tbs->get_NumChildren(); ++i) {
            X509Xml wrapper(tbs->getChildNoLog(i));
            if (!wrapper || !wrapper->tagEquals("contextSpecific") || !attrEquals(*wrapper.p, "tag", tag))
                continue;
            X509Xml list(wrapper->getChildWithTag("sequence"));
            for (int32_t j = 0; list && j < list->get_NumChildren(); ++j) {
                X509Xml extension(list->getChildNoLog(j));
                if (!extension)
                    continue;
                X509Xml extOid(extension->getChildWithTag("oid"));
                if (!extOid || !extOid->contentEquals(oid))
                    continue;
                X509Xml octets(extension->getChildWithTag("octets"));
                if (!octets)
                    return false;
                StringBuffer b64;
                octets->getContentSb(b64);
                // The extnValue OCTET STRING content arrives in the XML as base64. The decoded
                // bytes are the DER of the extension value.
                ContentCoding::decodeBase64ToDb(b64.getString(), b64.getSize(), out);
                return true;
            }
            return false;
        }
    }
    return false;
}

bool VorlaneX509::getExtensionXml(const char *oid, StringBuffer &out, LogBase &log)
{
    out.clear();
    DataBuffer der;
    if (!getExtensionDer(oid, der))
        return false;
    return der_to_xml(der, false, true, out, nullptr, log);
}

bool VorlaneX509::getSubjectKeyIdentifier(StringBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "getSubjectKeyIdentifier");
    out.clear();
    StringBuffer xml;
    if (!getExtensionXml("2.5.29.14", xml, log))
        return false;
    // What remains after removing the octets tags is the content text of the key identifier's
    // OCTET STRING.
    xml.replaceFirst("<octets>", "", false);
    xml.replaceFirst("</octets>", "", false);
    xml.trimWhitespace();
    out.appendSb(xml);
    return out.getSize() > 0;
}

bool VorlaneX509::getAuthorityKeyIdentifier(StringBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "getAuthorityKeyIdentifier");
    out.clear();
    StringBuffer xmlText;
    if (!getExtensionXml("2.5.29.35", xmlText, log))
        return false;
    // The keyIdentifier is the primitive [0] of the AuthorityKeyIdentifier; the issuer name and
    // serial that may follow it are not part of it.
    X509Xml xml(ClsXml::createNewCls());
    if (xml && xml->loadXml(xmlText, true, log)) {
        for (int32_t i = 0; i < xml->get_NumChildren(); ++i) {
            X509Xml child(xml->getChildNoLog(i));
            if (child && child->tagEquals("contextSpecific") && attrEquals(*child.p, "tag", "0") &&
                attrEquals(*child.p, "constructed", "0")) {
                child->getContentSb(out);
                break;
            }
        }
    }
    out.trimWhitespace();
    // The extension XML is logged only when it existed but held no primitive [0], to show what
    // shape it had.
    if (out.getSize() == 0 && xmlText.getSize() > 0)
        log.logDataSb("authKeyIdXml", xmlText);
    return out.getSize() > 0;
}

bool VorlaneX509::getRfc822Name(XString &out, LogBase &log)
{
    LogContextExitor ctx(log, "getRfc822Name");
    out.clear();
    StringBuffer xmlText;
    if (!getExtensionXml("2.5.29.17", xmlText, log))
        return false;
    if (log.isVerbose())
        log.logDataSb("SAN_xml", xmlText);
    X509Xml xml(ClsXml::createNewCls());
    if (!xml || !xml->loadXml(xmlText, true, log))
        return false;
    // A tree with no children is taken as a single value whose base64 content is the address.
    if (xml->get_NumChildren() == 0) {
        StringBuffer b64;
        xml->getContentSb(b64);
        DataBuffer value;
        ContentCoding::decodeBase64ToDb(b64.getString(), b64.getSize(), value);
        // A zero byte is appended so that the decoded bytes can be read as a C string.
        value.appendByte(0);
        out.appendAnsi(reinterpret_cast<const char *>(value.getData()));
        return true;
    }
    bool found = false;
    for (int32_t i = 0; i < xml->get_NumChildren(); ++i) {
        X509Xml child(xml->getChildNoLog(i));
        // Only [1] GeneralNames, the rfc822Name choice, are collected. Empty values are skipped
        // and the rest are joined with commas, for example a@x,b@y.
        if (!child || !child->tagEquals("contextSpecific") || !attrEquals(*child.p, "tag", "1"))
            continue;
        StringBuffer b64;
        child->getContentSb(b64);
        DataBuffer value;
        ContentCoding::decodeBase64ToDb(b64.getString(), b64.getSize(), value);
        if (value.getSize() == 0)
            continue;
        if (found)
            out.appendUtf8(",");
        value.appendByte(0);
        out.appendAnsi(reinterpret_cast<const char *>(value.getData()));
        found = true;
    }
    if (!found) {
        log.logError("Unexpected SubjectAltName");
        log.logDataSb("SubjectAltNameXml", xmlText);
    }
    return found;
}

// ---- keys -----------------------------------------------------------------------------------

bool VorlaneX509::spkiDer(DataBuffer &out, LogBase &log)
{
    // The cache is filled on first use; certificates are shared between threads.
    CritSecExitor guard(this);
    // An empty cache means not computed yet. A failed encode clears it again so that the next call
    // retries.
    if (m_spkiCache.getSize() == 0) {
        uint32_t consumed = 0;
        AsnRef cert(DecodeToAsn(m_der.getData(), m_der.getSize(), consumed, log));
        // The key info is located through tbsField, so both v1 and v3 layouts work.
        Asn1 *spki = cert.p != nullptr ? tbsField(*cert.p, kTbsSpki) : nullptr;
        if (spki == nullptr) {
            log.logError("No SubjectPublicKeyInfo found in ASN.1");
            return false;
        }
        if (!spki->encodeToDer(m_spkiCache, true, log)) {
            m_spkiCache.clear();
            log.logError("Error encoding SubjectPublicKeyInfo to DER.");
            return false;
        }
    }
    return out.appendDb(m_spkiCache);
}

bool VorlaneX509::spkiAlgorithmOid(StringBuffer &out)
{
    // The algorithm OID is the first element of the AlgorithmIdentifier inside the key info
    // sequence.
    X509Xml oid(nodeAt("sequence|sequence[4]|sequence|oid"));
    return oid && oid->getContentSb(out) && out.getSize() > 0;
}

bool VorlaneX509::x509_getPublicKey(DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "x509_getPublicKey");
    CritSecExitor guard(this);
    out.clear();
    // A cached key is returned directly. Only the raw BIT STRING path below fills this cache.
    if (m_publicKeyCache.getSize() > 0)
        return out.appendDb(m_publicKeyCache);
    StringBuffer oid;
    if (!spkiAlgorithmOid(oid))
        return false;
    // DSA, EC and Ed25519 keys need their algorithm parameters: the whole SubjectPublicKeyInfo.
    if (oid.equals("1.2.840.10040.4.1") || oid.equals("1.2.840.10045.2.1") || oid.equals("1.3.101.112")) {
        if (log.isVerbose())
            log.logInfo("Returning DSA or ECDSA public key from X.509 cert...");
        return spkiDer(out, log);
    }
    if (oid.equals("1.2.804.2.1.1.1.1.3.1.1")) {
        LogContextExitor unsupported(log, "unsupportedAlgorithm");
        log.logDataSb("oid", oid);
        log.logData("algorithmName", "Gost34310WithGost34311");
        log.logError("Vorlane does not support Gost34310WithGost34311");
        return false;
    }
    // For other algorithms, such as RSA, the key is the BIT STRING content, which the XML holds as
    // hex.
    X509Xml bits(nodeAt("sequence|sequence[4]|bits"));
    if (!bits)
        return false;
    StringBuffer hex;
    bits->getContentSb(hex);
    hex.decodeHex(m_publicKeyCache);
    return out.appendDb(m_publicKeyCache) && out.getSize() > 0;
}

bool VorlaneX509::getSpkiFingerprint(const char *hashName, const char *encodingName, XString &out, LogBase &log)
{
    LogContextExitor ctx(log, "getSpkiFingerprint");
    CritSecExitor guard(this);
    DataBuffer spki;
    if (!spkiDer(spki, log))
        return false;
    // An unknown or unsupported hash name falls back to SHA-1, so the fingerprint is never refused
    // because of the name alone.
    int id = _voHash::hashIdFromName(hashName);
    if (id <= 0 || !_voHash::hasAlgorithm(id))
        id = _voHash::kSha1;
    DataBuffer digest;
    if (!_voHash::hashToBuffer(spki.getData(), spki.getSize(), id, digest))
        return false;
    StringBuffer encoded;
    if (!digest.encode(encodingName, encoded))
        return false;
    return out.appendSbUtf8(encoded);
}

bool VorlaneX509::matchesPinSet(const char *pinSet, LogBase &log)
{
    LogContextExitor ctx(log, "matchesPinSet");
    std::vector<std::string> parts = splitOutsideQuotes(pinSet);
    // A pin set needs a hash name, an encoding name and at least one pin, for example sha256,
    // base64, pin1.
    if (parts.size() < 3) {
        log.logError("Not enough strings in the pinset.");
        log.logData("pinset", pinSet != nullptr ? pinSet : "");
        return false;
    }
    XString fingerprint;
    if (!getSpkiFingerprint(parts[0].c_str(), parts[1].c_str(), fingerprint, log))
        return false;
    std::string mine = fingerprint.getUtf8();
    std::string encoding = parts[1];
    lowerAscii(encoding);
    // The encoding counts as hex when its name begins with "hex" in any case. Only then are both
    // sides lowercased, because case matters in base64.
    const bool hex = encoding.rfind("hex", 0) == 0;
    if (hex)
        lowerAscii(mine);
    if (log.isVerbose()) {
        log.logData("hashAlg", parts[0].c_str());
        log.logData("encoding", parts[1].c_str());
        log.logData("server_spki_fingerprint", mine.c_str());
    }
    // Any one matching pin is enough.
    for (size_t i = 2; i < parts.size(); ++i) {
        std::string pin = parts[i];
        if (hex)
            lowerAscii(pin);
        if (log.isVerbose())
            log.logData("acceptablePin", pin.c_str());
        if (pin == mine) {
            log.logData("spki_pinning_match", pin.c_str());
            return true;
        }
    }
    log.logError("No SPKI pinning match found.");
    return false;
}

// ---- validity and relations -----------------------------------------------------------------

bool VorlaneX509::getValidityTime(bool notBefore, VorlaneSysTime &out, LogBase &log)
{
    CritSecExitor guard(this);
    X509Xml validity(nodeAt("sequence|sequence[2]"));
    // Child 0 of the validity sequence is notBefore and child 1 is notAfter.
    X509Xml bound(validity ? validity->getChildNoLog(notBefore ? 0 : 1) : nullptr);
    if (!bound) {
        log.logError("Failed to get X509 certificate Valid-From date/timme");
        return false;
    }
    StringBuffer text;
    bound->getContentSb(text);
    bool ok;
    if (bound->tagEquals("utctime")) {
        ok = out.parseAsn1Time(text.getString(), false);
    } else if (bound->tagEquals("universal")) {
        StringBuffer decoded;
        ContentCoding::decodeBase64ToSb(decoded, text.getString());
        ok = out.parseAsn1Time(decoded.getString(), true);
    } else {
        StringBuffer xml;
        validity->getXmlSb(true, xml);
        log.logError("Unexpected date/time content.");
        log.logDataSb("dateTimeXml", xml);
        return false;
    }
    // Certificate times are GMT, so the result is marked as not local.
    out.m_isLocal = 0;
    return ok;
}

bool VorlaneX509::isExpired(LogBase &log)
{
    VorlaneSysTime notBefore, notAfter, now;
    getValidityTime(true, notBefore, log);
    getValidityTime(false, notAfter, log);
    now.setCurrentGmt();
    int64_t t = now.getUnixSeconds();
    // Both comparisons are strict, so a certificate is still unexpired at exactly its notAfter
    // second.
    return t > notAfter.getUnixSeconds() || t < notBefore.getUnixSeconds();
}

bool VorlaneX509::isIssuerOf(VorlaneX509 &candidate, LogBase &log)
{
    StringBuffer aki, ski;
    // The check asks whether candidate issued this certificate. When this certificate's authority
    // key id and the candidate's subject key id both exist, their comparison alone decides.
    if (getAuthorityKeyIdentifier(aki, log) && candidate.getSubjectKeyIdentifier(ski, log)) {
        aki.trimWhitespace();
        ski.trimWhitespace();
        return aki.equalsSb(ski);
    }
    XString issuerSerial, candidateSerial;
    getIssuerPartByOid("2.5.4.5", issuerSerial, log);
    // Without key ids, a serialNumber attribute in this certificate's issuer name must equal the
    // candidate subject's, and the common names must then match.
    if (!issuerSerial.isEmpty()) {
        candidate.getSubjectPartByOid("2.5.4.5", candidateSerial, log);
        if (!issuerSerial.getUtf8Sb().equalsSb(candidateSerial.getUtf8Sb()))
            return false;
    }
    XString issuerCn, candidateCn;
    getIssuerCN(issuerCn, log);
    candidate.getSubjectCN(candidateCn, log);
    return issuerCn.getUtf8Sb().equalsSb(candidateCn.getUtf8Sb());
}

bool VorlaneX509::isIssuerSelf(LogBase &log)
{
    // Names compare as DER, so attribute types count: "CN=X" and "O=X" are different names.
    CritSecExitor guard(this);
    uint32_t consumed = 0;
    AsnRef cert(DecodeToAsn(m_der.getData(), m_der.getSize(), consumed, log));
    if (cert.p == nullptr)
        return false;
    Asn1 *issuer = tbsField(*cert.p, kTbsIssuer);
    Asn1 *subject = tbsField(*cert.p, kTbsSubject);
    DataBuffer a, b;
    // False when either name is missing or cannot be encoded.
    return issuer != nullptr && subject != nullptr && issuer->encodeToDer(a, true, log) &&
           subject->encodeToDer(b, true, log) && a.equalsDb(b);
}

// ---- holder ---------------------------------------------------------------------------------

VorlaneX509Holder::~VorlaneX509Holder()
{
    // Drops the single reference that the holder owns.
    if (m_cert != nullptr)
        m_cert->decRefCount();
    m_cert = nullptr;
}

VorlaneX509Holder *VorlaneX509Holder::createFromDer(const unsigned char *bytes, uint32_t n, LogBase &log)
{
    VorlaneX509 *cert = VorlaneX509::create();
    if (cert == nullptr)
        return nullptr;
    // A failed load releases the one reference from create, which frees the certificate.
    if (!cert->loadX509DerAlt(bytes, n, nullptr, log)) {
        cert->decRefCount();
        return nullptr;
    }
    // On success the holder takes over the reference from create, so no extra increment is made.
    auto *holder = new (std::nothrow) VorlaneX509Holder(cert);
    if (holder == nullptr)
        cert->decRefCount();
    return holder;
}

VorlaneX509Holder *VorlaneX509Holder::createFromX509(VorlaneX509 *cert, LogBase &)
{
    if (cert == nullptr)
        return nullptr;
    auto *holder = new (std::nothrow) VorlaneX509Holder(cert);
    // The holder adds its own reference, and the caller keeps its own.
    if (holder != nullptr)
        cert->incRefCount();
    return holder;
}

bool VorlaneX509Holder::appendNewHolder(VorlaneX509 *cert, ExtPtrArray &holders, LogBase &log)
{
    VorlaneX509Holder *holder = createFromX509(cert, log);
    if (holder == nullptr)
        return false;
    if (!holders.appendObject(holder)) {
        // Deleting the holder drops the reference that createFromX509 added.
        delete holder;
        return false;
    }
    return true;
}

VorlaneX509 *VorlaneX509Holder::x509At(ExtPtrArray &holders, int32_t index)
{
    // Returns a borrowed pointer with no added reference. It is null for an empty slot or an index
    // out of range, if elementAt returns null for those.
    auto *holder = static_cast<VorlaneX509Holder *>(holders.elementAt(index));
    return holder != nullptr ? holder->m_cert : nullptr;
}

void VorlaneX509Holder::setX509(VorlaneX509 *cert)
{
    // A null certificate is ignored, so this never empties the holder. Setting the same
    // certificate again changes no counts.
    if (cert == nullptr || cert == m_cert)
        return;
    cert->incRefCount();
    if (m_cert != nullptr)
        m_cert->decRefCount();
    m_cert = cert;
}

} // namespace vorlane
