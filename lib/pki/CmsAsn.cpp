/*
 * Helpers shared by CMS building and loading. Attribute OIDs map to names through a fixed table,
 * and large contents become a [0]-wrapped constructed OCTET STRING of 1,000-byte pieces. The XML
 * form of ASN.1 is read through path lookups that silence their own logging. getOctetsFromXml
 * decodes base64 content or, for short nodes marked src="ext", takes bytes from an external list
 * by index, and can move them out of that list.
 */
#include "lib/pki/CmsAsn.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnBuild.h"
#include "lib/text/ClsXml.h"

#include <cstring>

namespace vorlane {

namespace {

struct AttributeName {
    const char *oid;
    const char *name;
};

// nameOf searches this in order with exact string comparison; OIDs not listed have no name.
const AttributeName kAttributeNames[] = {
    {"1.2.840.113549.1.9.3", "contentType"},
    {"1.2.840.113549.1.9.4", "messageDigest"},
    {"1.2.840.113549.1.9.5", "signingTime"},
    {"1.2.840.113549.1.9.16.2.15", "policyId"},
    {"1.2.840.113549.1.9.16.2.47", "signingCertificateV2"},
    {"1.2.840.113549.1.9.16.2.12", "signingCertificate"},
    {"1.2.840.113549.1.9.2", "unstructuredName"},
    {"1.2.840.113549.1.9.16.2.14", "timestampToken"},
    {"1.2.840.113549.1.9.16.2.48", "archiveTimestampV2"},
    {"0.4.0.1733.2.4", "archiveTimestampV3"},
    {"1.2.840.113549.1.9.16.2.21", "certificateRefs"},
    {"1.2.840.113549.1.9.16.2.22", "revocationRefs"},
    {"1.2.840.113549.1.9.16.2.23", "certValues"},
    {"1.2.840.113549.1.9.16.2.24", "revocationValues"},
    {"1.2.840.113549.1.9.16.2.25", "escTimeStamp"},
    {"1.2.840.113549.1.9.16.2.26", "certCRLTimestamp"},
    {"1.2.840.113549.1.9.16.2.27", "archiveTimeStamp"},
    {"1.3.6.1.4.1.311.88.2.2", "capicomDocumentDescription"},
    {"1.2.840.113549.1.9.16.2.7", "contentIdentifier"},
    {"1.2.840.113549.1.9.16.2.16", "commitmentType"},
    {"1.2.840.113549.1.9.16.2.17", "signerLocation"},
    {"1.2.840.113549.1.9.16.2.18", "signerAttr"},
    {"1.2.840.113549.1.9.16.2.19", "otherSigCert"},
    {"1.2.840.113549.1.9.16.2.20", "contentTimeStamp"},
    {"1.2.840.113549.1.9.6", "counterSignature"},
    {"1.2.840.113549.1.9.16.2.4", "contentHint"},
    {"0.4.0.1733.2.1", "mimeType"},
    {"1.2.840.113549.1.9.20", "friendlyName"},
    {"2.5.4.36", "userCertificate"},
    {"2.5.4.5", "serialNumber"},
    {"1.2.840.113549.1.9.16.2.10", "contentReference"},
};

// Returns null for a null OID or for one that is not in the table.
const char *nameOf(const char *oid)
{
    if (oid == nullptr)
        return nullptr;
    for (const AttributeName &entry : kAttributeNames)
        if (std::strcmp(entry.oid, oid) == 0)
            return entry.name;
    return nullptr;
}

constexpr uint32_t kOctetsChunk = 1000;

} // namespace

void cmsAttributeName(const char *oid, StringBuffer &out)
{
    const char *name = nameOf(oid);
    // Appends rather than replaces; a null OID appends nothing.
    out.append(name != nullptr ? name : (oid != nullptr ? oid : ""));
}

bool cmsAttributeHasName(const char *oid) { return nameOf(oid) != nullptr; }

Asn1 *buildConstructedOctets(const unsigned char *bytes, uint32_t n)
{
    // For example, 2,500 bytes give pieces of 1,000, 1,000 and 500, and zero bytes give an empty
    // constructed OCTET STRING inside [0].
    Asn1 *outer = Asn1::newContextSpecific(0);
    Asn1 *octets = Asn1::newConstructedOctets();
    if (outer == nullptr || octets == nullptr) {
        if (outer != nullptr)
            outer->decRefCount();
        if (octets != nullptr)
            octets->decRefCount();
        return nullptr;
    }
    for (uint32_t pos = 0; pos < n; pos += kOctetsChunk) {
        const uint32_t take = n - pos < kOctetsChunk ? n - pos : kOctetsChunk;
        // When a piece fails, the constructed string is not yet under outer, so both are released
        // separately.
        if (!asnAdd(octets, Asn1::newOctets(bytes + pos, take))) {
            octets->decRefCount();
            outer->decRefCount();
            return nullptr;
        }
    }
    if (!asnAdd(outer, octets)) {
        outer->decRefCount();
        return nullptr;
    }
    return outer;
}

bool getAsnStringContent(ClsXml &xml, StringBuffer &out, LogBase &log)
{
    // Kinds are tried in this order. A child whose content cannot be read is released and the next
    // kind is tried; the error is logged only when no kind gives text.
    static const char *const kKinds[] = {"utf8", "printable", "t61", "ia5"};
    for (const char *kind : kKinds) {
        ClsXml *child = xml.getChildWithTag(kind);
        if (child == nullptr)
            continue;
        bool ok = child->getContentSb(out);
        child->decRefCount();
        if (ok)
            return true;
    }
    log.logError("Failed to get ASN.1 string content.");
    return false;
}

bool xmlPathText(ClsXml &xml, const char *path, StringBuffer &out)
{
    // Lookup failures go to a null log, so a missing optional path stays silent. out is cleared
    // first, so a miss leaves it empty.
    LogNull quiet;
    XString value;
    out.clear();
    if (!xml.vorlanePath(path, value, quiet))
        return false;
    return out.append(value.getUtf8());
}

ClsXml *xmlNodeAt(ClsXml &xml, const char *path)
{
    // The path moves a separate object on the same node, so xml itself does not move. The caller
    // owns the returned reference, which XmlHold can drop.
    ClsXml *copy = xml.GetSelf();
    if (copy == nullptr)
        return nullptr;
    LogNull quiet;
    XString unused;
    if (!copy->vorlanePath(path, unused, quiet)) {
        copy->decRefCount();
        return nullptr;
    }
    return copy;
}

bool getOctetsFromXml(ClsXml &octets, ExtPtrArray *external, bool takeOver, DataBuffer &out, LogBase &log)
{
    StringBuffer content;
    octets.getContentSb(content);
    // Content is treated as an index only when an external list is given, the content is under 6
    // characters and src="ext"; for example, content "3" selects external entry 3. Everything else
    // is decoded as base64.
    if (external == nullptr || content.getSize() >= 6 || !octets.hasAttrWithValue("src", "ext"))
        return out.appendEncoded(content.getString(), "base64");
    const int32_t index = content.intValue();
    DataBuffer *entry = index >= 0 && index < external->getSize()
                            ? static_cast<DataBuffer *>(external->elementAt(index))
                            : nullptr;
    // An index outside the list is an error.
    if (entry == nullptr) {
        log.logError("External octets missing");
        log.logDataInt("idx", index);
        return false;
    }
    // An empty external entry succeeds and appends nothing.
    if (entry->getSize() == 0) {
        log.logInfo("zero-length external octets");
        log.logDataInt("idx", index);
        return true;
    }
    if (!takeOver)
        return out.appendDb(*entry);
    // With takeOver, an empty target takes the entry's storage; otherwise the entry is appended
    // and then freed, so its bytes are not held twice.
    if (out.getSize() == 0)
        return out.takeDb(*entry);
    bool ok = out.appendDb(*entry);
    entry->clearAndFree();
    return ok;
}

} // namespace vorlane
