// What a certificate allows: basic constraints, key usage, extended key usage, validity period,
// and its names as DER for exact comparison.
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/SysTime.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/pki/VorlaneX509.h"
#include "lib/pubkey/Asn1.h"

namespace vorlane {

namespace {

// The decoded value of an extension; null when the extension is absent or does not decode.
Asn1 *extensionValue(VorlaneX509 &cert, const char *oid, LogBase &log)
{
    // Yields the extension's DER; an absent or empty extension gives null without any decoding.
    DataBuffer der;
    if (!cert.getExtensionDer(oid, der) || der.getSize() == 0)
        return nullptr;
    uint32_t consumed = 0;
    Asn1 *value = DecodeToAsn(der.getData(), der.getSize(), consumed, log);
    // The value must be exactly one element: trailing bytes after it are refused, and the partly
    // decoded tree is released so nothing leaks.
    if (value != nullptr && consumed != der.getSize()) {
        value->decRefCount();
        return nullptr;
    }
    return value;
}

// Indexes into tbsCertificate counted as if the version were absent: serial 0, signature 1, issuer
// 2, validity 3, subject 4, subjectPublicKeyInfo 5. tbsPart shifts them by one when a version is
// present.
constexpr int32_t kConstraintTbsIssuer = 2;
constexpr int32_t kConstraintTbsSubject = 4;
constexpr int32_t kConstraintTbsSpki = 5;

// The part of tbsCertificate at an index counted without the optional version field.
Asn1 *tbsPart(Asn1 *cert, int32_t index)
{
    Asn1 *tbs = cert != nullptr ? cert->getPart(0) : nullptr;
    if (tbs == nullptr)
        return nullptr;
    Asn1 *first = tbs->getPart(0);
    // The version is the explicit [0] tag at the front; when it is present, every later field sits
    // one position further on.
    const int32_t offset =
        first != nullptr && first->tagClass() == Asn1::kContextSpecific && first->tagNumber() == 0 ? 1 : 0;
    return tbs->getPart(index + offset);
}

// Counts significant bits in a big-endian unsigned value, skipping leading zero octets. For
// example, 00 80 00 skips one octet, counts 8 bits for the last octet, then 8 more by shifting
// 0x80 down to zero, giving 16. All zeros or empty input gives 0.
int32_t unsignedBits(const DataBuffer &bytes)
{
    const unsigned char *p = bytes.getData();
    uint32_t i = 0;
    while (i < bytes.getSize() && p[i] == 0)
        ++i;
    if (i == bytes.getSize())
        return 0;
    int32_t bits = static_cast<int32_t>((bytes.getSize() - i - 1) * 8);
    for (unsigned char top = p[i]; top != 0; top >>= 1)
        ++bits;
    return bits;
}

} // namespace

bool VorlaneX509::getNameDer(bool subject, DataBuffer &out, LogBase &log)
{
    // Holds the certificate's lock while it decodes m_der afresh; the decoded tree is released
    // when the call ends.
    CritSecExitor guard(this);
    out.clear();
    uint32_t consumed = 0;
    AsnHold cert(DecodeToAsn(m_der.getData(), m_der.getSize(), consumed, log));
    Asn1 *name = tbsPart(cert.p, subject ? kConstraintTbsSubject : kConstraintTbsIssuer);
    // Fails, leaving out empty, when the certificate does not decode or the field at that position
    // is not a SEQUENCE.
    return name != nullptr && name->isSequence() && name->encodeToDer(out, true, log);
}

bool VorlaneX509::getCriticalExtensionOids(std::vector<std::string> &oids, LogBase &log)
{
    CritSecExitor guard(this);
    oids.clear();
    uint32_t consumed = 0;
    AsnHold cert(DecodeToAsn(m_der.getData(), m_der.getSize(), consumed, log));
    Asn1 *tbs = cert.p != nullptr ? cert.p->getPart(0) : nullptr;
    if (tbs == nullptr)
        return false;
    // Looks for the explicit [3] wrapper that holds the extensions. A certificate without one has
    // no critical extensions and still returns true.
    for (int32_t i = 0; i < tbs->numParts(); ++i) {
        Asn1 *wrapper = tbs->getPart(i);
        if (wrapper == nullptr || wrapper->tagClass() != Asn1::kContextSpecific || wrapper->tagNumber() != 3)
            continue;
        Asn1 *list = wrapper->getPart(0);
        if (list == nullptr || !list->isSequence())
            return false;
        for (int32_t j = 0; j < list->numParts(); ++j) {
            Asn1 *ext = list->getPart(j);
            Asn1 *oid = ext != nullptr ? ext->getPart(0) : nullptr;
            StringBuffer text;
            // Any extension whose OID does not read makes the whole list fail, so a caller never
            // acts on a partial list.
            if (oid == nullptr || !oid->isOid() || !oid->getOidStr(text))
                return false;
            Asn1 *flag = ext->getPart(1);
            // The critical flag is an optional BOOLEAN in second position. When that part is
            // something else, it is the extension value, and the extension counts as not critical.
            if (flag == nullptr || flag->tagClass() != Asn1::kUniversal || flag->tagNumber() != 1)
                continue;
            DataBuffer b;
            flag->getContent(b);
            if (b.getSize() == 1 && b.getData()[0] != 0)
                oids.emplace_back(text.getString());
        }
    }
    return true;
}

bool VorlaneX509::getKeyFacts(KeyFacts &out, LogBase &log)
{
    CritSecExitor guard(this);
    // Resets out first, so on failure the caller sees defaults rather than stale facts.
    out = KeyFacts();
    uint32_t consumed = 0;
    AsnHold cert(DecodeToAsn(m_der.getData(), m_der.getSize(), consumed, log));
    Asn1 *spki = tbsPart(cert.p, kConstraintTbsSpki);
    Asn1 *algorithm = spki != nullptr ? spki->getPart(0) : nullptr;
    Asn1 *oid = algorithm != nullptr ? algorithm->getPart(0) : nullptr;
    StringBuffer text;
    if (oid == nullptr || !oid->isOid() || !oid->getOidStr(text))
        return false;
    out.algorithmOid = text.getString();
    // For an EC key, a curve is recorded only when the algorithm parameters are an OID. Any other
    // parameter form leaves ecNamedCurve false and still returns true.
    if (out.algorithmOid == "1.2.840.10045.2.1") {
        Asn1 *params = algorithm->getPart(1);
        out.ecNamedCurve = params != nullptr && params->isOid();
        StringBuffer curve;
        if (out.ecNamedCurve && params->getOidStr(curve))
            out.ecCurveOid = curve.getString();
        return true;
    }
    // For rsaEncryption and RSASSA-PSS keys, the bit string holds an RSAPublicKey whose first
    // INTEGER is the modulus. Its leading 00 sign octet is skipped by unsignedBits, so a 257-octet
    // 2048-bit modulus gives 2048.
    if (out.algorithmOid == "1.2.840.113549.1.1.1" || out.algorithmOid == "1.2.840.113549.1.1.10") {
        Asn1 *bits = spki->getPart(1);
        DataBuffer key;
        if (bits == nullptr || !bits->isBitString() || !bits->getBitString(key))
            return false;
        uint32_t used = 0;
        AsnHold rsa(DecodeToAsn(key.getData(), key.getSize(), used, log));
        Asn1 *modulus = rsa.p != nullptr ? rsa.p->getPart(0) : nullptr;
        DataBuffer n;
        if (modulus == nullptr || !modulus->isInteger() || !modulus->getContent(n))
            return false;
        out.rsaBits = unsignedBits(n);
    }
    return true;
}

bool VorlaneX509::getBasicConstraints(bool &ca, int32_t &pathLen, LogBase &log)
{
    ca = false;
    pathLen = -1;
    AsnHold value(extensionValue(*this, "2.5.29.19", log));
    if (value.p == nullptr || !value.p->isSequence())
        return false;
    for (int32_t i = 0; i < value.p->numParts(); ++i) {
        Asn1 *part = value.p->getPart(i);
        if (part == nullptr)
            continue;
        // The BOOLEAN cA flag is set only by a one-octet nonzero content.
        if (part->tagNumber() == 1) {
            DataBuffer b;
            part->getContent(b);
            ca = b.getSize() == 1 && b.getData()[0] != 0;
        } else if (part->isInteger()) {
            uint32_t n = 0;
            // A pathLenConstraint wider than four octets, or 0x7FFFFFFF and above, is clamped to
            // 0x7FFFFFFF, meaning an effectively unlimited depth. Because of the clamp, it never
            // becomes -1.
            if (part->contentLength() <= 4 && part->getInt(n) && n < 0x7FFFFFFF)
                pathLen = static_cast<int32_t>(n);
            else
                pathLen = 0x7FFFFFFF;
        }
    }
    return true;
}

bool VorlaneX509::getKeyUsageBits(uint32_t &bits, LogBase &log)
{
    bits = 0;
    AsnHold value(extensionValue(*this, "2.5.29.15", log));
    if (value.p == nullptr || !value.p->isBitString())
        return false;
    DataBuffer b;
    value.p->getBitString(b);
    // Bit 0 (digitalSignature) is the most significant bit of the first octet.
    for (uint32_t i = 0; i < 16 && i / 8 < b.getSize(); ++i)
        if (b.getData()[i / 8] & (0x80 >> (i % 8)))
            bits |= 1u << i;
    return true;
}

bool VorlaneX509::getExtendedKeyUsages(ExtPtrArraySb &oids, LogBase &log)
{
    oids.removeAllSbs();
    AsnHold value(extensionValue(*this, "2.5.29.37", log));
    if (value.p == nullptr || !value.p->isSequence())
        return false;
    for (int32_t i = 0; i < value.p->numParts(); ++i) {
        StringBuffer oid;
        Asn1 *part = value.p->getPart(i);
        // Members that are not OIDs are skipped, and the call still returns true.
        if (part != nullptr && part->isOid() && part->getOidStr(oid))
            oids.appendString(oid.getString());
    }
    return true;
}

bool VorlaneX509::isValidAt(int64_t unixSeconds, LogBase &log)
{
    VorlaneSysTime notBefore, notAfter;
    // If either time does not read, the result is false, so an unreadable validity period never
    // counts as valid.
    if (!getValidityTime(true, notBefore, log) || !getValidityTime(false, notAfter, log))
        return false;
    return unixSeconds >= notBefore.getUnixSeconds() && unixSeconds <= notAfter.getUnixSeconds();
}

} // namespace vorlane
