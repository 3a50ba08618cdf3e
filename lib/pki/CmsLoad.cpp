/*
 * Loads PKCS #7/CMS messages from DER into a Pkcs7 object. loadPkcs7Der turns the DER into XML
 * text, with large OCTET STRINGs kept in an external buffer list instead of the text. It trims the
 * CRL set from very large messages and wraps bare content in a ContentInfo. innerLoad then
 * dispatches on the content-type OID to the loaders for data, signed, enveloped and
 * password-encrypted content. For signed data the DER is decoded a second time as an ASN.1 tree to
 * copy out the carried certificates and each signer's attribute SETs. Password-encrypted content
 * is decrypted during the load itself, through PBES2 or a PKCS #12 PBE scheme.
 */
#include "lib/pki/CmsLoad.h"
#include "lib/text/LogResultJson.h"

#include "lib/core/ContentCoding.h"
#include "lib/core/DataBuffer.h"
#include "lib/core/ExtPtrArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/HashIds.h"
#include "lib/crypto/Pkcs12Kdf.h"
#include "lib/pki/CmsAlgorithmIdentifier.h"
#include "lib/pki/CmsAsn.h"
#include "lib/pki/CmsRecipientInfo.h"
#include "lib/pki/CmsSignerInfo.h"
#include "lib/pki/Pkcs7.h"
#include "lib/pki/SystemCerts.h"
#include "lib/pki/VorlaneX509.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnItem.h"
#include "lib/pubkey/Pkcs8Encryption.h"
#include "lib/text/ClsXml.h"
#include "platform/posix/System.h"
#include "lib/pki/CmsOids.h"

#include <cstring>
#include <new>

namespace vorlane {

namespace {

// The CRL set that precedes the SignerInfos in large messages, and what follows it.
const char kCrlStart[] = "</bits></sequence></contextSpecific><contextSpecific tag=\"1\" constructed=\"1\">"
                         "<sequence><sequence><int>01</int>";
const char kCrlEnd[] = "</contextSpecific><set><sequence><int>01</int><sequence><sequence><set>";
// Above this XML size (0xFFFFF, 1,048,575 characters), loadPkcs7Der trims the CRL set before
// parsing.
constexpr uint32_t kLargeXml = 0xFFFFF;

// The external-octets list of one load; every entry is freed when the load ends.
struct ExternalOctets {
    // The list owns its entries, so removing them or destroying the struct frees every external
    // buffer.
    ExternalOctets() { list.setOwnsObjects(true); }
    ExtPtrArray list;
};

// CRLs are never used; cutting them out of a large message saves parsing them.
void cutCrlSet(StringBuffer &xml)
{
    // Keeps text up to the match plus its first 36 characters,
    // "</bits></sequence></contextSpecific>", which closes the preceding element. It drops the CRL
    // block and resumes 18 characters into kCrlEnd, past its leading "</contextSpecific>", so the
    // SignerInfos SET follows directly. If either marker is missing, nothing changes.
    const char *text = xml.getString();
    const char *start = std::strstr(text, kCrlStart);
    if (start == nullptr)
        return;
    const char *end = std::strstr(start, kCrlEnd);
    if (end == nullptr)
        return;
    StringBuffer cut;
    cut.appendN(text, static_cast<uint32_t>(start - text) + 36);
    cut.append(end + 18);
    xml.takeSb(cut);
}

} // namespace

// Requires a SEQUENCE with exactly two children: the id-data OID and an explicit [0] holding the
// content.
bool Pkcs7_Data::loadXml(ClsXml &xml, ExtPtrArray *external, LogBase &log)
{
    if (!xml.tagEquals("sequence")) {
        log.logError("PKCS7 Data root tag must be a sequence.");
        return false;
    }
    if (xml.get_NumChildren() != 2) {
        log.logError("PKCS7 Data must have 2 top-level children.");
        return false;
    }
    StringBuffer tag;
    xml.getChildTagByIndex(0, tag);
    if (!tag.equals("oid")) {
        log.logError("PKCS7 Data -- 1st child must be oid.");
        return false;
    }
    StringBuffer oid;
    xml.getChildContentByIndex(0, oid);
    if (!oid.equals(kOidData)) {
        log.logError("PKCS7 Data -- oid must be 1.2.840.113549.1.7.1");
        return false;
    }
    XmlHold explicitTag(xml.getChildNoLog(1));
    if (explicitTag.p == nullptr || !explicitTag.p->tagEquals("contextSpecific")) {
        log.logError("PKCS7 Data -- 2nd child must be contextSpecific.");
        return false;
    }
    bool ok;
    XmlHold octets(explicitTag.p->getChildNoLog(0));
    // An octets child is read through getOctetsFromXml, which can draw on the external list;
    // otherwise the [0] node's own text is decoded as base64.
    if (octets.p != nullptr && octets.p->tagEquals("octets")) {
        ok = getOctetsFromXml(*octets.p, external, true, m_content, log);
    } else {
        StringBuffer b64;
        explicitTag.p->getContentSb(b64);
        ok = m_content.appendEncoded(b64.getString(), "base64");
    }
    // The size is logged even when reading failed.
    log.logInfo("PKCS7 Data");
    log.logDataUInt32("dataSize", m_content.getSize());
    return ok;
}

namespace {

// The encapsulated content: the [0] element's octets (or, for id-data, those of its first child).
bool gatherContent(ClsXml &explicitTag, bool firstChild, ExtPtrArray *external, DataBuffer &out)
{
    // With firstChild set, content comes from the [0]'s first child (the OCTET STRING of id-data),
    // falling back to the [0] itself when there is no child.
    XmlHold child(firstChild ? explicitTag.getChildNoLog(0) : nullptr);
    ClsXml &from = child.p != nullptr ? *child.p : explicitTag;
    return from.getBinaryContent(out, external);
}

void logContentInfo(ClsXml &contentInfo, LogBase &log)
{
    log.logDataInt("contentInfoNumChildren", contentInfo.get_NumChildren());
    StringBuffer tag;
    StringBuffer content;
    contentInfo.getChildTagByIndex(0, tag);
    contentInfo.getChildContentByIndex(0, content);
    log.logDataSb("tag", tag);
    log.logDataSb("content", content);
}

// Reparses the TSTInfo DER as XML with logging silenced, then picks out the messageImprint hash
// OID and hashed value. The hash id becomes 0 when the OID is not recognized.
bool readImprint(Pkcs7_SignedData &sd, LogBase &log)
{
    StringBuffer b64;
    ContentCoding::encodeBase64NoCrlf(sd.m_content.getData(), sd.m_content.getSize(), b64);
    log.logDataSb("TSTInfo", b64);
    StringBuffer xmlText;
    LogNull quiet;
    if (!der_to_xml(sd.m_content, false, true, xmlText, nullptr, quiet))
        return false;
    XmlHold tst(ClsXml::createNewCls());
    if (tst.p == nullptr || !tst.p->loadXml(xmlText, true, quiet))
        return false;
    StringBuffer oid;
    StringBuffer digest;
    xmlPathText(*tst.p, "sequence|sequence|oid|*", oid);
    xmlPathText(*tst.p, "sequence|octets|*", digest);
    sd.m_tstImprint.clear();
    sd.m_tstImprint.appendEncoded(digest.getString(), "base64");
    const int id = _voHash::hashIdFromOid(oid);
    sd.m_tstImprintHashId = id > 0 ? static_cast<uint32_t>(id) : 0;
    log.logDataSb("messageImprintOid", oid);
    log.logDataHexDb("messageImprint", sd.m_tstImprint);
    return true;
}

} // namespace

bool Pkcs7_EnvelopedData::loadXml(ClsXml &root, ExtPtrArray *external, LogBase &log)
{
    Pkcs7_EnvelopedData &ed = *this;
    LogContextExitor ctx(log, "Pkcs7_EnvelopedData");
    // env is the EnvelopedData SEQUENCE under the explicit [0].
    XmlHold env(xmlNodeAt(root, "contextSpecific|sequence|$"));
    if (env.p == nullptr) {
        log.logError("Failed to find XML path to EncryptedContentInfo");
        return false;
    }
    // EnvelopedData children are version, recipientInfos SET and EncryptedContentInfo. When an
    // optional element precedes recipientInfos, child 2 is the SET and the EncryptedContentInfo
    // moves to child 3.
    XmlHold eci(env.p->getChildNoLog(2));
    if (eci.p == nullptr) {
        log.logError("No EncryptedContentInfo found.");
        return false;
    }
    if (eci.p->tagEquals("set")) {
        // The SET's reference is dropped by hand because the hold's pointer is overwritten next.
        eci.p->decRefCount();
        eci.p = env.p->getChildNoLog(3);
        if (eci.p == nullptr) {
            log.logError("No EncryptedContentInfo found..");
            return false;
        }
    }
    // Content type, algorithm and encrypted content must all be present; a message with no
    // encrypted content is rejected.
    if (eci.p->get_NumChildren() != 3) {
        log.logError("EncryptedContentInfo not complete.");
        return false;
    }
    {
        XmlHold alg(eci.p->getChildNoLog(1));
        if (alg.p == nullptr) {
            log.logError("No AlgorithmIdentifier");
            return false;
        }
        if (!AlgorithmIdentifier_loadXml(ed.m_contentEncryptionAlg, *alg.p, log)) {
            log.logError("Invalid or unsupported AlgorithmIdentifier");
            return false;
        }
    }
    XmlHold content(eci.p->getChildNoLog(2));
    if (content.p == nullptr) {
        log.logError("Invalid EncryptedContentInfo");
        return false;
    }
    ed.m_encryptedContent.clear();
    // A primitive form (octets, or a [0] with no children) is read whole; a constructed [0] is
    // handled below.
    if (content.p->tagEquals("octets") ||
        (content.p->tagEquals("contextSpecific") && content.p->get_NumChildren() == 0)) {
        if (!getOctetsFromXml(*content.p, external, true, ed.m_encryptedContent, log))
            return false;
    } else if (content.p->tagEquals("contextSpecific")) {
        // Octets children are appended in order to form one ciphertext; children of other kinds
        // are skipped.
        for (int32_t i = 0; i < content.p->get_NumChildren(); ++i) {
            XmlHold part(content.p->getChildNoLog(i));
            if (part.p != nullptr && part.p->tagEquals("octets") &&
                !getOctetsFromXml(*part.p, external, false, ed.m_encryptedContent, log))
                return false;
        }
    } else {
        log.logError("Unrecognized encrypted content ASN.1");
        return false;
    }

    XmlHold recipients(xmlNodeAt(root, "contextSpecific|sequence|set|$"));
    if (recipients.p == nullptr) {
        log.logError("Failed to find XML path to RecipientInfos");
        return false;
    }
    const int32_t n = recipients.p->get_NumChildren();
    log.logDataInt("numRecipients", n);
    bool all = true;
    // Every RecipientInfo is parsed even after a failure, so each bad one is logged; a single
    // failure still fails the load.
    for (int32_t i = 0; i < n; ++i) {
        LogContextExitor one(log, "RecipientInfo");
        XmlHold node(recipients.p->getChildNoLog(i));
        bool ok = false;
        // The constructor reports success through ok. The object belongs to m_recipients only once
        // appended, and is deleted here otherwise.
        auto *recipient = new (std::nothrow) RecipientInfo(node.p, external, ok, log);
        if (recipient != nullptr && ok && ed.m_recipients.appendObject(recipient))
            continue;
        delete recipient;
        all = false;
    }
    if (!all) {
        log.logError("Some RecipientInfos are not valid.");
        return false;
    }
    return true;
}

namespace {

// The [0] encrypted content of an EncryptedContentInfo: primitive, or constructed of OCTET STRINGs.
bool readEncryptedContent(ClsXml &eci, ExtPtrArray *external, DataBuffer &out, LogBase &log)
{
    // Unlike the enveloped loader, a missing or unreadable part here fails the whole read.
    XmlHold content(eci.getChildWithTag("contextSpecific"));
    if (content.p == nullptr)
        return false;
    if (content.p->get_NumChildren() == 0)
        return getOctetsFromXml(*content.p, external, false, out, log);
    for (int32_t i = 0; i < content.p->get_NumChildren(); ++i) {
        XmlHold part(content.p->getChildNoLog(i));
        if (part.p == nullptr || !getOctetsFromXml(*part.p, external, false, out, log))
            return false;
    }
    return true;
}

} // namespace

// The output is cleared and marked secure before any plaintext can land in it.
bool pkcs7_passwordDecrypt(Pkcs7_EncryptedData &enc, ClsXml &root, ExtPtrArray *external, const char *password,
                           bool pbe, LogBase &log)
{
    LogContextExitor ctx(log, "pkcs7_passwordDecrypt");
    enc.m_content.clear();
    enc.m_content.setSecure(true);
    // A null password becomes kAbsentPassword for the PBES2 path only; passwordDecryptData
    // receives the caller's original pointer.
    const char *pw = password != nullptr ? password : kAbsentPassword;
    AlgorithmIdentifier alg;
    {
        XmlHold algNode(xmlNodeAt(root, "contextSpecific|sequence|sequence|sequence|$"));
        if (algNode.p == nullptr) {
            log.logError("Failed to navigate to AlgorithmIdentifier in PKCS7 EncryptedData.");
            return false;
        }
        if (!AlgorithmIdentifier_loadXml(alg, *algNode.p, log))
            return false;
    }
    // PBES2 hands the whole EncryptedContentInfo tree to pkcs8DecryptKey rather than the bare
    // ciphertext.
    if (alg.m_oid.equals(kOidPbes2)) {
        LogContextExitor pbes2(log, "Pkcs5_Pbes2");
        XmlHold eci(xmlNodeAt(root, "contextSpecific|sequence|sequence|$"));
        Asn1 *tree = eci.p != nullptr ? Asn1::createFromXml(*eci.p, log) : nullptr;
        AsnHold hold(tree);
        // Large encrypted content sits in the external list, not in the XML text: put it back.
        DataBuffer *encrypted = DataBuffer::create();
        // On success the new [0] node owns the buffer, so the local pointer is cleared and the
        // delete below does nothing. On any failure tree becomes null, so no decryption is tried,
        // and the buffer is deleted.
        if (tree != nullptr && encrypted != nullptr && readEncryptedContent(*eci.p, external, *encrypted, log) &&
            tree->removePart(2) && tree->appendPart(Asn1::newContextSpecificPrimitive(0, encrypted)))
            encrypted = nullptr;
        else
            tree = nullptr;
        delete encrypted;
        XString pwText;
        pwText.setFromUtf8(pw);
        // exitPoint is filled by pkcs8DecryptKey and logged only on failure.
        int32_t exitPoint = 0;
        const bool ok = tree != nullptr && pkcs8DecryptKey(*tree, pwText, pbe, enc.m_content, exitPoint, log);
        if (!ok)
            log.logDataInt("exitPoint", exitPoint);
        log.logDataBool("pkcs8_decrypt_success", ok);
        return ok;
    }
    // The other algorithms collect the ciphertext first and then decrypt with a PKCS #12 scheme.
    DataBuffer encrypted;
    XmlHold eci(xmlNodeAt(root, "contextSpecific|sequence|sequence|$"));
    if (eci.p == nullptr || !readEncryptedContent(*eci.p, external, encrypted, log)) {
        log.logError("Failed to get encrypted data from PKCS7 EncryptedData");
        return false;
    }
    log.logDataUInt32("numEncryptedBytes", encrypted.getSize());
    return passwordDecryptData(alg, encrypted, enc.m_content, password, pbe, log);
}

namespace {

// The [0] or [1] attribute block as the universal SET it stands for, in DER.
bool attributeSetDer(Asn1 *block, DataBuffer &out, LogBase &log)
{
    // Retags the node in place, changing the caller's tree, as a universal SET (tag 17). CMS
    // computes signatures over signed attributes as a SET OF, not under their implicit [0] tag.
    block->setTag(Asn1::kUniversal, false, 17);
    return block->encodeToDer(out, true, log);
}

bool appendBuffer(ExtPtrArray &list, DataBuffer *buffer)
{
    // On success the list owns the buffer; on failure the buffer is deleted. Either way the caller
    // must not free it afterwards.
    if (buffer == nullptr)
        return false;
    if (!list.appendObject(buffer)) {
        delete buffer;
        return false;
    }
    return true;
}

} // namespace

// SignerInfos is taken as SignedData's last part; with none present it returns true without
// appending anything.
bool extractCmsAttributes(Pkcs7 &p7, Asn1 *signedData, LogBase &log)
{
    const int32_t n = signedData->numParts();
    Asn1 *signerInfos = n > 0 ? signedData->getPart(n - 1) : nullptr;
    if (signerInfos == nullptr || signerInfos->numParts() == 0)
        return true;
    for (int32_t i = 0; i < signerInfos->numParts(); ++i) {
        Asn1 *signer = signerInfos->getPart(i);
        DataBuffer *signedAttrs = DataBuffer::create();
        DataBuffer *unsignedAttrs = DataBuffer::create();
        if (signedAttrs == nullptr || unsignedAttrs == nullptr) {
            delete signedAttrs;
            delete unsignedAttrs;
            return false;
        }
        // SignerInfo parts are version, sid, digestAlgorithm, [0] signedAttrs, signatureAlgorithm,
        // signature and [1] unsignedAttrs. Unsigned attributes are read only when signed ones are
        // present.
        Asn1 *block = signer->numParts() > 4 ? signer->getPart(3) : nullptr;
        bool ok = true;
        if (block != nullptr && block->tagClass() == Asn1::kContextSpecific && block->numParts() > 0) {
            ok = attributeSetDer(block, *signedAttrs, log);
            Asn1 *unsignedBlock = signer->getPart(6);
            if (ok && unsignedBlock != nullptr && unsignedBlock->tagClass() == Asn1::kContextSpecific &&
                unsignedBlock->numParts() > 0)
                ok = attributeSetDer(unsignedBlock, *unsignedAttrs, log);
        }
        // Each signer appends exactly one buffer to each list, empty when it has no such
        // attributes, so index i in both lists refers to signer i.
        if (!appendBuffer(p7.m_signedAttrDers, signedAttrs)) {
            delete unsignedAttrs;
            return false;
        }
        // A failed SET conversion is reported only after both buffers are in the lists.
        if (!appendBuffer(p7.m_unsignedAttrDers, unsignedAttrs) || !ok)
            return false;
    }
    return true;
}

namespace {

bool innerLoad(Pkcs7 &p7, ClsXml &xml, ExtPtrArray *external, const char *password, bool pbe,
               bool &useWindowsCrypto, LogBase &log)
{
    // Every ContentInfo must be a SEQUENCE whose first child is the content-type OID.
    if (!xml.tagEquals("sequence")) {
        log.logError("Expected PKCS7 to begin with a sequence tag..");
        return false;
    }
    StringBuffer tag;
    if (!xml.getChildTagByIndex(0, tag)) {
        log.logError("XML has no first child.");
        return false;
    }
    if (!tag.equals("oid")) {
        log.logError("Expected oid tag for 1st child in PKCS7");
        return false;
    }
    StringBuffer oid;
    xml.getChildContentByIndex(0, oid);
    bool ok = false;
    const char *failure = nullptr;
    if (oid.equals(kOidData)) {
        p7.m_type = Pkcs7::kData;
        p7.m_data = new (std::nothrow) Pkcs7_Data();
        ok = p7.m_data != nullptr && p7.m_data->loadXml(xml, external, log);
        failure = "Failed to load PKCS7_DATA XML";
    } else if (oid.equals(kOidSignedData)) {
        p7.m_type = Pkcs7::kSignedData;
        p7.m_signedData = new (std::nothrow) Pkcs7_SignedData();
        ok = p7.m_signedData != nullptr && loadSignedDataXml(*p7.m_signedData, xml, external, useWindowsCrypto, log);
        failure = "Failed to load PKCS7_SIGNED_DATA XML";
    } else if (oid.equals("1.2.840.113549.1.7.3")) {
        p7.m_type = Pkcs7::kEnvelopedData;
        p7.m_envelopedData = new (std::nothrow) Pkcs7_EnvelopedData();
        ok = p7.m_envelopedData != nullptr && p7.m_envelopedData->loadXml(xml, external, log);
        failure = "Failed to load PKCS7_ENVELOPED_DATA XML";
    } else if (oid.equals("1.2.840.113549.1.7.4")) {
        p7.m_type = Pkcs7::kSignedAndEnvelopedData;
        failure = "Failed to load PKCS7_SE_DATA XML";
    } else if (oid.equals("1.2.840.113549.1.7.5")) {
        p7.m_type = Pkcs7::kDigestedData;
        failure = "Failed to load PKCS7_DIGESTED_DATA XML";
    } else if (oid.equals("1.2.840.113549.1.7.6")) {
        // Encrypted data is decrypted during the load, using the supplied password.
        p7.m_type = Pkcs7::kEncryptedData;
        LogContextExitor ctx(log, "loadXml_pkcs7_encrypted_data");
        LogContextExitor inner(log, "Pkcs7_EncryptedData");
        log.logInfo("Pkcs7_EncryptedData::loadXml ...");
        p7.m_encryptedData = new (std::nothrow) Pkcs7_EncryptedData();
        ok = p7.m_encryptedData != nullptr &&
             pkcs7_passwordDecrypt(*p7.m_encryptedData, xml, external, password, pbe, log);
        failure = "Failed to load PKCS7_ENCRYPTED_DATA XML";
    } else {
        log.logDataSb("UnexpectedOid", oid);
    }
    xml.GetRoot2();
    if (!ok && failure != nullptr)
        log.logError(failure);
    return ok;
}

} // namespace

// Reads the digest identifiers, the encapsulated content and every SignerInfo. Any failure returns
// false with sd partly filled; loadPkcs7Xml_inner then clears the whole Pkcs7.
bool loadSignedDataXml(Pkcs7_SignedData &sd, ClsXml &xml, ExtPtrArray *external, bool &useWindowsCrypto,
                       LogBase &log)
{
    {
        XmlHold digests(xmlNodeAt(xml, "contextSpecific|sequence|set|$"));
        if (digests.p == nullptr) {
            log.logError("Failed to find XML path to DigestAlgorithmIdentifiers");
            return false;
        }
        const int32_t n = digests.p->get_NumChildren();
        log.logDataInt("NumDigestAlgorithmIdentifiers", n);
        bool anyNull = false;
        for (int32_t i = 0; i < n; ++i) {
            XmlHold node(digests.p->getChildNoLog(i));
            AlgorithmIdentifier *alg = AlgorithmIdentifier::create();
            if (alg == nullptr || node.p == nullptr || !AlgorithmIdentifier_loadXml(*alg, *node.p, log)) {
                delete alg;
                log.logError("Failed to load AlgorithmIdentifier");
                return false;
            }
            // A GOST digest sets useWindowsCrypto and returns false, so the caller can take the
            // platform crypto path instead.
            if (alg->m_oid.equals(kOidGost)) {
                delete alg;
                log.logInfo("Reverting to MS Crypto API for GOST...");
                useWindowsCrypto = true;
                return false;
            }
            anyNull = anyNull || alg->m_nullParams != 0;
            alg->logAlgorithm(log);
            if (!sd.m_digestAlgs.appendObject(alg)) {
                delete alg;
                return false;
            }
        }
        // Records omitAlgorithmIdNull when no digest identifier carries NULL parameters, which
        // includes an empty set.
        if (!anyNull)
            resultJsonUpdateBool(log, "pkcs7.verify.omitAlgorithmIdNull", true);
    }

    XmlHold signedData(xmlNodeAt(xml, "contextSpecific|sequence|$"));
    if (signedData.p == nullptr) {
        log.logError("Failed to find XML path to ContentInfo");
        return false;
    }
    XmlHold contentInfo(signedData.p->getChildNoLog(2));
    if (contentInfo.p == nullptr) {
        log.logError("No ContentInfo found.");
        return false;
    }
    StringBuffer contentType;
    contentInfo.p->getChildContentByIndex(0, contentType);
    const int32_t parts = contentInfo.p->get_NumChildren();
    // A ContentInfo with only its type means a detached signature; with two children, the [0]
    // carries the signed content.
    if (parts == 1) {
        if (contentType.equals(kOidData))
            log.logInfo("This is a detached signature.");
        else
            logContentInfo(*contentInfo.p, log);
    } else if (parts == 2) {
        sd.m_content.clear();
        log.logInfo("This is an opaque signature.");
        XmlHold explicitTag(contentInfo.p->getChildNoLog(1));
        bool ok = explicitTag.p != nullptr;
        // id-data content sits in an OCTET STRING inside the [0]. A fromConstructed attribute
        // means it was assembled from constructed octets, and m_constructedOctets records that.
        if (contentType.equals(kOidData)) {
            sd.m_constructedOctets = 0;
            XmlHold first(ok ? explicitTag.p->getChildNoLog(0) : nullptr);
            if (first.p != nullptr && first.p->hasAttrWithValue("fromConstructed", "1")) {
                log.logInfo("Original data is contained in constructed octets.");
                sd.m_constructedOctets = 1;
            }
            ok = ok && gatherContent(*explicitTag.p, true, external, sd.m_content);
            log.logInfo("Recovered original content.");
        } else if (contentType.equals(kOidTstInfo)) {
            ok = ok && gatherContent(*explicitTag.p, false, external, sd.m_content);
            log.logInfo("Recovered original TSTINfo content.");
            if (ok && sd.m_content.getSize() != 0)
                readImprint(sd, log);
        } else {
            logContentInfo(*contentInfo.p, log);
            ok = ok && gatherContent(*explicitTag.p, false, external, sd.m_content);
        }
        if (!ok)
            return false;
    } else {
        log.logError("Unexpected ContentInfo..");
        StringBuffer text;
        contentInfo.p->getXmlSb(true, text);
        log.logDataSbMax("ContentInfoXml", text, 4096);
        return false;
    }
    log.logDataUInt32("OriginalContentLen", sd.m_content.getSize());

    // SignerInfos is the last child of SignedData, whatever optional certificate or CRL sets
    // precede it.
    const int32_t last = signedData.p->get_NumChildren() - 1;
    XmlHold signerInfos(last >= 0 ? signedData.p->getChildNoLog(last) : nullptr);
    if (signerInfos.p == nullptr) {
        log.logError("Failed to find XML path to SignedData");
        return false;
    }
    // A last child that is not a SET counts as zero signers, and the load still succeeds.
    const int32_t n = signerInfos.p->tagEquals("set") ? signerInfos.p->get_NumChildren() : 0;
    log.logDataInt("numSigners", n);
    for (int32_t i = 0; i < n; ++i) {
        LogContextExitor ctx(log, "SignerInfo");
        XmlHold node(signerInfos.p->getChildNoLog(i));
        SignerInfo *signer = SignerInfo::create();
        if (signer == nullptr || node.p == nullptr || !signerInfoLoadXml(*signer, *node.p, external, log) ||
            !sd.m_signerInfos.appendObject(signer)) {
            delete signer;
            return false;
        }
    }
    return true;
}

// With clearText set, the XML text is freed as soon as it has been parsed, lowering peak memory
// during the load.
bool loadPkcs7Xml_inner(Pkcs7 &p7, StringBuffer &xmlText, ExtPtrArray *external, bool clearText,
                        const char *password, bool pbe, bool &useWindowsCrypto, LogBase &log)
{
    p7.clear();
    XmlHold xml(ClsXml::createNewCls());
    if (xml.p == nullptr || !xml.p->loadXml(xmlText, true, log)) {
        log.logError("Failed to load initial XML.");
        return false;
    }
    if (clearText)
        {
        xmlText.clear();
        xmlText.shrinkToFit();
    }
    if (!innerLoad(p7, *xml.p, external, password, pbe, useWindowsCrypto, log)) {
        log.logError("Failed.");
        // A failed load clears p7 so the caller never sees a half-filled object.
        p7.clear();
        return false;
    }
    return true;
}

// The external list collects large OCTET STRINGs during DER decoding; the XML refers to them
// instead of holding their bytes.
bool loadPkcs7Der(Pkcs7 &p7, const DataBuffer &der, const char *password, int bareType, bool &useWindowsCrypto,
                  SystemCerts *sink, LogBase &log)
{
    LogContextExitor ctx(log, "loadPkcs7Der");
    p7.clear();
    ExternalOctets external;
    StringBuffer xmlText;
    uint32_t started = platform::tickCount32();
    if (!der_to_xml(der, false, true, xmlText, &external.list, log)) {
        log.logError("Failed to decode DER.");
        return false;
    }
    if (log.isVerbose())
        log.logElapsedMs("DerParseTimeMs", started);
    // Trimming happens before the empty check; cutCrlSet only shortens text when both markers are
    // found.
    if (xmlText.getSize() > kLargeXml)
        cutCrlSet(xmlText);
    if (xmlText.getSize() == 0) {
        log.logError("Failed to decode DER..");
        return false;
    }
    // Bare content that starts with version 0 is wrapped in a ContentInfo whose OID ends in
    // bareType when it is 2 to 6, and 1 otherwise. For example, bareType 3 gives
    // "1.2.840.113549.1.7.3", which innerLoad loads as EnvelopedData; bareType 9 gives "...7.1",
    // loaded as data.
    if (xmlText.beginsWith("<sequence><int>00<")) {
        StringBuffer wrapped("<sequence><oid>1.2.840.113549.1.7.");
        wrapped.appendInt(bareType >= 2 && bareType <= 6 ? bareType : 1);
        wrapped.append("</oid><contextSpecific tag=\"0\" constructed=\"1\">");
        wrapped.appendSb(xmlText);
        wrapped.append("</contextSpecific></sequence>");
        xmlText.takeSb(wrapped);
    }
    started = platform::tickCount32();
    // pbe is always false on this path.
    const bool loaded = loadPkcs7Xml_inner(p7, xmlText, &external.list, true, password, false, useWindowsCrypto, log);
    if (!loaded) {
        log.logDataSbMax("xml", xmlText, 4096);
        log.logError("Failed to load PKCS7 XML");
    }
    if (log.isVerbose())
        log.logElapsedMs("Pkcs7XmlLoadTimeMs", started);
    // External buffers are freed whatever the outcome, before any return.
    external.list.removeAllObjects();
    if (!loaded)
        return false;
    // Certificates and attributes come from a second decode of the original DER, done only for
    // signed data.
    if (p7.m_type == Pkcs7::kSignedData) {
        started = platform::tickCount32();
        if (!extractCertsFromSignedData(p7, der, sink, log)) {
            log.logError("Failed to extract certs from signed data.");
            return false;
        }
        if (log.isVerbose())
            log.logElapsedMs("extractCertsTimeMs", started);
    }
    return true;
}

// m_certDers is emptied first. Each fail code marks the step that found the structure missing or
// wrong, e.g. 5 when the content type is not signed data.
bool extractCertsFromSignedData(Pkcs7 &p7, const DataBuffer &der, SystemCerts *sink, LogBase &log)
{
    LogContextExitor ctx(log, "extractCertsFromSignedData");
    p7.m_certDers.removeAllObjects();
    auto fail = [&](int code) {
        log.logDataInt("extractCertsFromSignedDataAsnError", code);
        return false;
    };
    uint32_t consumed = 0;
    Asn1 *root = DecodeToAsn(der.getData(), der.getSize(), consumed, log);
    AsnHold hold(root);
    if (root == nullptr)
        return fail(1);
    Asn1 *first = root->getPart(0);
    if (first == nullptr)
        return fail(3);
    if (!first->isOid())
        return fail(4);
    StringBuffer oid;
    first->getOidStr(oid);
    if (!oid.equals(kOidSignedData))
        return fail(5);
    Asn1 *second = root->getPart(1);
    if (second == nullptr)
        return fail(6);
    Asn1 *signedData = second->getPart(0);
    if (signedData == nullptr)
        return fail(8);
    // Part 3 follows version, digestAlgorithms and encapContentInfo.
    Asn1 *certSet = signedData->getPart(3);
    if (certSet == nullptr)
        return fail(10);
    if (!extractCmsAttributes(p7, signedData, log)) {
        log.logError("Failed to extract authenticated attributes.");
        return false;
    }
    const int32_t n = certSet->numParts();
    log.logDataInt("numCerts", n);
    for (int32_t i = 0; i < n; ++i) {
        Asn1 *cert = certSet->getPart(i);
        // Only entries that are a SEQUENCE whose first part is also a SEQUENCE (the TBSCertificate
        // shape) are kept; others are skipped silently.
        if (cert == nullptr || !cert->isSequence() || cert->getPart(0) == nullptr || !cert->getPart(0)->isSequence())
            continue;
        DataBuffer *certDer = DataBuffer::create();
        if (certDer == nullptr || !cert->encodeToDer(*certDer, true, log)) {
            delete certDer;
            log.logError("Failed to encoded certificate ASN.1 to DER.");
            return false;
        }
        // The index is taken before the append, so it equals this DER's position in m_certDers and
        // keys the result JSON entry.
        const int32_t index = p7.m_certDers.getSize();
        if (!appendBuffer(p7.m_certDers, certDer))
            return false;
        LogContextExitor one(log, "certificate");
        VorlaneX509 *x509 = VorlaneX509::create();
        // Parsing here only feeds the logs and the result JSON; a certificate that fails to parse
        // still stays in m_certDers.
        if (x509 != nullptr && x509->loadX509Der(*certDer, log)) {
            LogNull quiet;
            XString issuerCN;
            XString serial;
            x509->getIssuerCN(issuerCN, quiet);
            x509->getSerialNumber(serial);
            log.logDataXs("IssuerCN", issuerCN);
            log.logDataXs("SerialNum", serial);
            if (log.isVerbose()) {
                XString subject;
                x509->dn_getDN(true, true, subject, quiet);
                log.logDataXs("SubjectDN", subject);
            }
            setResultIndexI(log, index);
            resultJsonUpdateString(log, "pkcs7.verify.certs[i].issuerCN", issuerCN.getUtf8());
            resultJsonUpdateString(log, "pkcs7.verify.certs[i].serial", serial.getUtf8());
        }
        if (x509 != nullptr)
            x509->decRefCount();
        // Carried certificates only help find signers and build chains; the repository never
        // lets one displace a stored certificate, and none of them becomes a trust anchor.
        if (sink != nullptr && certDer->getSize() > 40)
            addCertDer(*sink, *certDer, log);
    }
    return true;
}

// Handles only the six PKCS #12 SHA-1 PBE OIDs in the table; the first matching entry supplies the
// cipher id, key bits and failure message.
bool passwordDecryptData(const AlgorithmIdentifier &alg, const DataBuffer &encrypted, DataBuffer &out,
                         const char *password, bool pbe, LogBase &log)
{
    LogContextExitor ctx(log, "passwordDecryptData");
    if (log.isVerbose())
        log.logDataSb("alg_oid", alg.m_oid);
    struct Scheme {
        const char *oid;
        int32_t cipher;
        int32_t keyBits;
        const char *failure;
    };
    static const Scheme kSchemes[] = {
        {"1.2.840.113549.1.12.1.1", 9, 128, "PKCS12 decryption failed (SHA1 and 128-bit RC4)"},
        {"1.2.840.113549.1.12.1.2", 9, 40, "PKCS12 decryption failed (SHA1 and 40-bit RC4)"},
        {"1.2.840.113549.1.12.1.3", 7, 192, "PKCS12 decryption failed (SHA1 and 3 key triple DES)"},
        {"1.2.840.113549.1.12.1.4", 7, 128, "PKCS12 decryption failed (SHA1 and 2 key triple DES)"},
        {"1.2.840.113549.1.12.1.5", 8, 128, "PKCS12 decryption failed (SHA1 and 128-bit RC2)"},
        {"1.2.840.113549.1.12.1.6", 8, 40, "PKCS12 decryption failed (SHA1 and 40-bit RC2)"},
    };
    for (const Scheme &scheme : kSchemes) {
        if (!alg.m_oid.equals(scheme.oid))
            continue;
        // A crafted iteration count must not stall the process.
        if (!checkKeyFileIterations(alg.m_pbeIterations, log))
            return false;
        // A null password or the kAbsentPassword sentinel reaches decryptPkcs12 as null, so the
        // sentinel is never used as password text.
        const bool absent = password == nullptr || std::strcmp(password, kAbsentPassword) == 0;
        if (!decryptPkcs12(absent ? nullptr : password, pbe, "sha1", scheme.cipher, scheme.keyBits, alg.m_pbeSalt,
                           static_cast<int32_t>(alg.m_pbeIterations), encrypted, out, log)) {
            log.logError(scheme.failure);
            return false;
        }
        return true;
    }
    // Any other OID, including one not in the table, fails here.
    log.logError("Cannot password decrypt using this algorithm");
    log.logDataSb("oid", alg.m_oid);
    return false;
}

} // namespace vorlane
