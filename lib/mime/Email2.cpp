/*
 * Holds one MIME node, either a whole message or a sub-part, with its header, parsed content type,
 * transfer encoding, body bytes, owned sub-parts and the To, Cc and Bcc address lists. Recipients
 * are kept as address objects and their header field is re-rendered from the whole list after each
 * change. setBody and addAlternativeBody route a new body into an existing node, an existing
 * multipart/alternative or multipart/related enclosure, or one they create, converting this node
 * with convertToMultipartX when needed. collectBodies walks the tree to list at most one text body
 * per media type. The node shares a reference-counted _voEmailCommon that supplies the message
 * code page, and format=flowed also depends on the process-wide noFormatFlowed switch.
 */
#include "lib/mime/Email2.h"

#include "lib/core/DateText.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringPair.h"

#include <cstring>
#include <new>
#include <strings.h>

namespace vorlane {

// The list ends with nullptr, so a loop can stop there without a separate count.
const char *const kPrivateHeaderPrefixes[] = {"VOX-", "VOZ-", nullptr};

// ---- construction -----------------------------------------------------------------------------

Email2::Email2(_voEmailCommon *common) : m_common(common)
{
    // The common object may be null; every node that holds it adds one reference here and drops it
    // in the destructor.
    if (m_common != nullptr)
        m_common->incRefCount();
    m_header.m_control.m_emailHeader = true;
    // All four arrays are marked as owners of their elements; the destructor empties them before
    // giving up the shared object.
    m_parts.setOwnsObjects(true);
    m_to.setOwnsObjects(true);
    m_cc.setOwnsObjects(true);
    m_bcc.setOwnsObjects(true);
}

Email2::~Email2()
{
    m_parts.removeAllObjects();
    m_to.removeAllObjects();
    m_cc.removeAllObjects();
    m_bcc.removeAllObjects();
    m_emailValidity = 0;
    if (m_common != nullptr)
        m_common->decRefCount();
    m_common = nullptr;
}

// Builds a top-level message with MIME-Version, Date, a Message-ID, a text/plain content type,
// 7bit transfer encoding and X-Priority 3; returns null only when allocation fails.
Email2 *Email2::createNew(_voEmailCommon *common, LogBase &log)
{
    Email2 *e = new (std::nothrow) Email2(common);
    if (e == nullptr)
        return nullptr;
    e->m_header.addMimeField("MIME-Version", "1.0", false, log);
    StringBuffer date;
    setCurrentRfc822Date(date);
    // The Date text is parsed back into m_date so the stored date and the Date header field agree.
    _voDateParser::parseRfc822Date(date.getString(), e->m_date, log);
    e->m_header.addMimeField("Date", date.getString(), false, log);
    e->generateMessageId(log);
    e->setContentType("text/plain", nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, log);
    e->m_transferEncoding.setString("7bit");
    e->m_header.addMimeField("Content-Transfer-Encoding", "7bit", false, log);
    e->m_header.addMimeField("X-Priority", "3 (Normal)", false, log);
    e->shrinkFields();
    return e;
}

// A sub-part gets no header fields at all, only the current GMT time as its date; log is not used.
Email2 *Email2::createPart(_voEmailCommon *common, LogBase &log)
{
    (void)log;
    Email2 *e = new (std::nothrow) Email2(common);
    if (e == nullptr)
        return nullptr;
    e->m_date.setCurrentGmt();
    e->shrinkFields();
    return e;
}

void Email2::shrinkFields()
{
    m_disposition.shrinkToFit();
    m_transferEncoding.shrinkToFit();
    m_contentId.shrinkToFit();
    m_filename.shrinkToFit();
}

// Returns 0 when there is no common object; callers treat 0 as "no code page chosen".
int32_t Email2::messageCodePage() const { return m_common != nullptr ? m_common->m_charset.getCodePage() : 0; }

// The number is dropped silently when the node is invalid or has no common object.
void Email2::setPop3MsgNum(int32_t n)
{
    if (isValidEmail() && m_common != nullptr)
        m_common->m_pop3MsgNum = n;
}

// ---- kinds ------------------------------------------------------------------------------------

bool Email2::isMultipart() const { return m_contentType.m_mediaType.beginsWithIgnoreCase("multipart"); }
// Unlike isMultipart, which accepts any type starting with "multipart", the checks below need an
// exact match, ignoring letter case.
bool Email2::isMultipartAlternative() const { return m_contentType.m_mediaType.equalsIgnoreCase("multipart/alternative"); }
// multipart/x-mixed-replace counts as mixed here, and so also in isKind and collectBodiesInto.
bool Email2::isMultipartMixed() const
{
    return m_contentType.m_mediaType.equalsIgnoreCase("multipart/mixed") ||
           m_contentType.m_mediaType.equalsIgnoreCase("multipart/x-mixed-replace");
}
bool Email2::isMixedLike() const
{
    const StringBuffer &t = m_contentType.m_mediaType;
    return isMultipartMixed() || t.equalsIgnoreCase("multipart/encrypted") || t.equalsIgnoreCase("multipart/*") ||
           t.equalsIgnoreCase("multipart/voice-message");
}
bool Email2::isMultipartRelated() const { return m_contentType.m_mediaType.equalsIgnoreCase("multipart/related"); }
bool Email2::isMultipartDigest() const { return m_contentType.m_mediaType.equalsIgnoreCase("multipart/digest"); }
bool Email2::isMultipartFax() const { return m_contentType.m_mediaType.equalsIgnoreCase("multipart/fax-message"); }
bool Email2::isMultipartReport() const { return m_contentType.m_mediaType.equalsIgnoreCase("multipart/report"); }
bool Email2::isMultipartSigned() const { return m_contentType.m_mediaType.equalsIgnoreCase("multipart/signed"); }
bool Email2::isMultipartEncrypted() const { return m_contentType.m_mediaType.equalsIgnoreCase("multipart/encrypted"); }

// ---- recipients -------------------------------------------------------------------------------

bool Email2::useQEncoding(int32_t codePage) { return !codePageUsesBWords(codePage); }

// Any kind other than Cc or Bcc selects the To list.
ExtPtrArray &Email2::recipientList(int32_t kind)
{
    return kind == kRecipientCc ? m_cc : kind == kRecipientBcc ? m_bcc : m_to;
}

int32_t Email2::numRecipients(int32_t kind) const
{
    // recipientList is not const, so the const accessor casts away constness; it only reads the
    // size.
    return const_cast<Email2 *>(this)->recipientList(kind).getSize();
}

// Rewrites the whole field from the full list each time, so the header always mirrors the list.
// With no code page set, 65001 (UTF-8) is used, and useQEncoding picks Q or B encoding from that
// code page.
void Email2::renderRecipientField(int32_t kind, const char *fieldName, LogBase &log)
{
    int32_t cp = messageCodePage();
    if (cp == 0)
        cp = 65001;
    StringBuffer value;
    _voEmailAddress::emitAsMimeField(recipientList(kind), cp, true, true, useQEncoding(cp), value, log);
    m_header.replaceMimeField(fieldName, value.getString(), log);
}

bool Email2::addRecipient(int32_t kind, const char *name, const char *address, LogBase &log)
{
    // Rejects an empty address, a line break in the name or the address, and an address text that
    // holds several addresses.
    if (!isValidEmail() || address == nullptr || *address == '\0' || _voEmailAddress::refuseLineBreak(address, log) ||
        _voEmailAddress::refuseLineBreak(name, log) || _voEmailAddress::refuseSeveral(address, log))
        return false;
    _voEmailAddress *a = _voEmailAddress::create();
    if (a == nullptr)
        return false;
    if (name != nullptr) {
        a->m_name.appendUtf8(name);
        a->m_name.trimWhitespace();
    }
    a->m_addr.appendUtf8(address);
    a->m_addr.trimWhitespace();
    // When the append fails the new object is deleted here, because it is not yet in any array.
    if (!recipientList(kind).appendObject(a)) {
        delete a;
        return false;
    }
    if (kind == kRecipientCc)
        renderRecipientField(kind, "Cc", log);
    else if (kind == kRecipientBcc) {
        // Bcc recipients reach the header only when the log carries the "UseBccHeader" option;
        // otherwise they stay in m_bcc alone.
        if (log.hasOption("UseBccHeader"))
            renderRecipientField(kind, "Bcc", log);
    } else if (kind == kRecipientTo)
        renderRecipientField(kind, "To", log);
    return true;
}

// Returns how many addresses the parser appended, found by comparing list sizes before and after.
// Only the To and Cc fields are re-rendered here; Bcc never gets a field from this method.
int32_t Email2::addRecipientList(int32_t kind, const char *list, LogBase &log)
{
    if (!isValidEmail() || list == nullptr || _voEmailAddress::refuseLineBreak(list, log))
        return 0;
    ExtPtrArray &target = recipientList(kind);
    const int32_t before = target.getSize();
    _voEmailAddress::parseEmailAddressList(list, target, 0, log);
    const int32_t added = target.getSize() - before;
    if (kind == kRecipientTo)
        renderRecipientField(kind, "To", log);
    else if (kind == kRecipientCc)
        renderRecipientField(kind, "CC", log);
    return added;
}

// Each kind empties its list and removes its header field; any kind other than Cc or Bcc clears
// To.
void Email2::clearRecipients(int32_t kind, LogBase &log)
{
    (void)log;
    if (!isValidEmail())
        return;
    if (kind == kRecipientCc) {
        m_cc.removeAllObjects();
        m_header.removeMimeField("Cc", true);
    } else if (kind == kRecipientBcc) {
        m_header.removeMimeField("bcc", true);
        m_bcc.removeAllObjects();
    } else {
        m_to.removeAllObjects();
        m_header.removeMimeField("To", true);
    }
}

bool Email2::getRecipientAddressesOfKind(int32_t kind, ExtPtrArraySb &out, const ExtPtrArray &patterns, LogBase &log)
{
    LogContextExitor ctx(log, "getAllRecipientAddressesA", log.isVerbose());
    if (!isValidEmail())
        return false;
    ExtPtrArray &list = recipientList(kind);
    for (int32_t i = 0; i < list.getSize(); ++i) {
        _voEmailAddress *a = static_cast<_voEmailAddress *>(list.elementAt(i));
        if (a == nullptr)
            continue;
        StringBuffer addr;
        addr.setFromSb(a->m_addr.getUtf8Sb());
        if (addr.isEmpty())
            continue;
        for (int32_t p = 0; p < patterns.getSize(); ++p) {
            StringPair *pair = static_cast<StringPair *>(patterns.elementAt(p));
            if (pair != nullptr)
                addr.replaceAll(pair->getKeyStr(), pair->getValueStr());
        }
        if (out.containsString(addr.getString(), true))
            continue;
        if (!out.appendString(addr.getString()))
            return false;
    }
    return true;
}

// Appends To, then Cc, then Bcc into the same out, so the duplicate check spans all three kinds.
// The first failure stops the loop and leaves out partly filled.
bool Email2::getAllRecipientAddressesA(ExtPtrArraySb &out, const ExtPtrArray &patterns, LogBase &log)
{
    for (int32_t kind : {kRecipientTo, kRecipientCc, kRecipientBcc}) {
        if (!getRecipientAddressesOfKind(kind, out, patterns, log))
            return false;
    }
    return true;
}

// Joins the addresses of all three lists, To then Cc then Bcc, with bare commas, e.g. "a@x,b@y".
// Names are left out and nothing is removed as a duplicate.
void Email2::getCcAndToAddrs(StringBuffer &out) const
{
    out.clear();
    if (!isValidEmail())
        return;
    for (const ExtPtrArray *list : {&m_to, &m_cc, &m_bcc}) {
        for (int32_t i = 0; i < list->getSize(); ++i) {
            _voEmailAddress *a = static_cast<_voEmailAddress *>(list->elementAt(i));
            if (a == nullptr)
                continue;
            if (!out.isEmpty())
                out.appendChar(',');
            out.appendSb(a->m_addr.getUtf8Sb());
        }
    }
}

bool Email2::getRecipientFull(int32_t kind, int32_t index, StringBuffer &out, LogBase &log) const
{
    if (!isValidEmail())
        return false;
    // A null element at index, such as for an index past the end, gives false; otherwise the entry
    // is rendered with its name in code page 65001.
    const _voEmailAddress *a =
        static_cast<const _voEmailAddress *>(const_cast<Email2 *>(this)->recipientList(kind).elementAt(index));
    if (a == nullptr)
        return false;
    a->emitSelf(65001, true, false, true, out, log);
    return true;
}

// Null text is ignored; otherwise the text's bytes, without the terminator, go to
// chooseCharsetIfNecessary.
void Email2::chooseCharsetForText(const char *utf8, LogBase &log)
{
    if (utf8 == nullptr)
        return;
    DataBuffer bytes;
    bytes.borrowData(const_cast<char *>(utf8), static_cast<uint32_t>(strlen(utf8)));
    chooseCharsetIfNecessary(bytes, log);
}

// ---- sub-parts --------------------------------------------------------------------------------

Email2 *Email2::getPart(int32_t index) const
{
    // Parts that fail isValidEmail are reported as missing, just like out-of-range indexes.
    Email2 *p = static_cast<Email2 *>(m_parts.elementAt(index));
    return p != nullptr && p->isValidEmail() ? p : nullptr;
}

// The removed part leaves the owning array, so the caller must delete it or insert it again, as
// moveMtMixedPlainTextToAlt does.
Email2 *Email2::removePart(int32_t index) { return static_cast<Email2 *>(m_parts.removeAt(index)); }

bool Email2::insertPart(int32_t index, Email2 *part)
{
    if (part == nullptr)
        return false;
    // A negative index appends. On false the array did not take the part, and callers delete it
    // themselves.
    return index < 0 ? m_parts.appendObject(part) : m_parts.insertAt(index, part);
}

bool Email2::replacePart(int32_t index, Email2 *part)
{
    // The index must already exist; the old part is deleted only after the new one is in its slot.
    if (part == nullptr || index < 0 || index >= m_parts.getSize())
        return false;
    Email2 *old = static_cast<Email2 *>(m_parts.elementAt(index));
    m_parts.setAt(index, part);
    delete old;
    return true;
}

void Email2::swapSubParts(Email2 &a, Email2 &b)
{
    // Three-way move through a temporary array, so neither node's parts are copied or lost.
    ExtPtrArray tmp;
    tmp.takeAll(a.m_parts);
    a.m_parts.takeAll(b.m_parts);
    b.m_parts.takeAll(tmp);
}

void Email2::swapContentTypes(Email2 &a, Email2 &b)
{
    // _voContentType cannot be copy-assigned, so the swap goes through copyFrom and a temporary.
    _voContentType tmp;
    tmp.copyFrom(a.m_contentType);
    a.m_contentType.copyFrom(b.m_contentType);
    b.m_contentType.copyFrom(tmp);
}

// ---- enclosures -------------------------------------------------------------------------------

namespace {

bool isKind(const Email2 &e, int32_t kind)
{
    // Maps an enclosure kind to its media-type test; any unknown kind matches nothing.
    switch (kind) {
    case kEnclosureMixed: return e.isMultipartMixed();
    case kEnclosureAlternative: return e.isMultipartAlternative();
    case kEnclosureRelated: return e.isMultipartRelated();
    case kEnclosureDigest: return e.isMultipartDigest();
    case kEnclosureReport: return e.isMultipartReport();
    default: return false;
    }
}

} // namespace

Email2 *Email2::findEnclosure(int32_t kind, int32_t depth)
{
    // Same search, with the parent information thrown away.
    _voParentEmailPtr where;
    return findEnclosureWithParent(kind, depth, where);
}

// Checks this node, then all its direct children, and only then recurses into children that have
// parts. A shallower match therefore beats a deeper one among siblings. The parent and index in
// where are set only when the match is a direct child; a match on self sets only the depth.
// Starting at depth 0, the deepest node examined is at depth 4.
Email2 *Email2::findEnclosureWithParent(int32_t kind, int32_t depth, _voParentEmailPtr &where)
{
    if (!isValidEmail())
        return nullptr;
    if (isKind(*this, kind)) {
        where.m_depth = depth;
        return this;
    }
    // At depth 4 and beyond, children are neither checked nor searched.
    if (depth >= 4)
        return nullptr;
    for (int32_t i = 0; i < getNumParts(); ++i) {
        Email2 *p = getPart(i);
        if (p != nullptr && isKind(*p, kind)) {
            where.m_parent = this;
            where.m_index = i;
            where.m_depth = depth + 1;
            return p;
        }
    }
    for (int32_t i = 0; i < getNumParts(); ++i) {
        Email2 *p = getPart(i);
        if (p != nullptr && p->getNumParts() > 0) {
            if (Email2 *hit = p->findEnclosureWithParent(kind, depth + 1, where); hit != nullptr)
                return hit;
        }
    }
    return nullptr;
}

// Same order as findEnclosureWithParent, but it skips the validity check on this node and searches
// grandchildren through findEnclosure starting at depth 1.
Email2 *Email2::findNearbyEnclosure(int32_t kind)
{
    if (isKind(*this, kind))
        return this;
    for (int32_t i = 0; i < getNumParts(); ++i) {
        Email2 *p = getPart(i);
        if (p != nullptr && isKind(*p, kind))
            return p;
    }
    for (int32_t i = 0; i < getNumParts(); ++i) {
        Email2 *p = getPart(i);
        if (p != nullptr && p->getNumParts() > 0) {
            if (Email2 *hit = p->findEnclosure(kind, 1); hit != nullptr)
                return hit;
        }
    }
    return nullptr;
}

// ---- bodies -----------------------------------------------------------------------------------

bool Email2::replaceBody(Email2 *node, DataBuffer &bytes, bool isText, int32_t codePage, const char *contentType,
                         LogBase &log)
{
    // Sets the media type, lowercased and trimmed, only when one is given. Non-text bodies become
    // base64; text with a non-zero code page gets that code page's encoding; text with code page 0
    // keeps its current encoding. Flowed is judged from the contentType argument, not the stored
    // type, so a null contentType clears flowed even on a text/plain node. The content-type field
    // is refreshed before the bytes are taken over.
    LogContextExitor ctx(log, "replaceBody", log.isVerbose());
    if (node == nullptr || !node->isValidEmail())
        return false;
    if (contentType != nullptr && *contentType != '\0') {
        node->m_contentType.m_mediaType.setString(contentType);
        node->m_contentType.m_mediaType.toLowerCase();
        node->m_contentType.m_mediaType.trimWhitespace();
    }
    if (!isText)
        node->setTransferEncoding("base64", log);
    else if (codePage != 0)
        node->setTransferEncodingForCodePage(codePage, log);
    node->m_contentType.m_flowed = false;
    if (contentType != nullptr && strcasecmp(contentType, "text/plain") == 0)
        node->m_contentType.m_flowed = !noFormatFlowed();
    node->refreshContentTypeField(log);
    node->m_body.takeDb(bytes);
    return true;
}

bool Email2::addBodyToEnclosure(Email2 *enclosure, bool related, DataBuffer &bytes, bool isText,
                                const char *contentType, Email2 **outNode, LogBase &log)
{
    // contentType must be non-null here, since it goes to strcasecmp; both callers pass a
    // StringBuffer text.
    if (enclosure == nullptr || !enclosure->isValidEmail())
        return false;
    const int32_t cp = messageCodePage();
    // Reuses the first direct child with the same media type that is not a strict attachment,
    // replacing its body instead of adding a second part of that type.
    for (int32_t i = 0; i < enclosure->getNumParts(); ++i) {
        Email2 *p = enclosure->getPart(i);
        if (p == nullptr || !p->m_contentType.m_mediaType.equalsIgnoreCase(contentType) ||
            isStrictAttachment(*p, nullptr))
            continue;
        p->m_body.takeDb(bytes);
        if (isText) {
            // In the reuse path a code page of 0 leaves the transfer encoding alone, and only
            // text/plain gets its flowed flag and content-type field refreshed.
            if (cp != 0)
                p->setTransferEncodingForCodePage(cp, log);
            if (strcasecmp(contentType, "text/plain") == 0) {
                p->m_contentType.m_flowed = !noFormatFlowed();
                p->refreshContentTypeField(log);
            }
        } else {
            p->setTransferEncoding("base64", log);
        }
        if (outNode != nullptr)
            *outNode = p;
        return true;
    }
    Email2 *part = createPart(m_common, log);
    if (part == nullptr)
        return false;
    replaceBody(part, bytes, isText, cp, contentType, log);
    bool ok;
    // Plain text, and HTML inside a related enclosure, go first so the main body leads; everything
    // else is appended.
    if (strcasecmp(contentType, "text/plain") == 0 || (related && strcasecmp(contentType, "text/html") == 0))
        ok = enclosure->insertPart(0, part);
    else
        ok = enclosure->insertPart(-1, part);
    if (!ok) {
        delete part;
        return false;
    }
    if (outNode != nullptr)
        *outNode = part;
    return true;
}

bool Email2::addAlternativeEnclosure(LogBase &log)
{
    LogContextExitor ctx(log, "addAlternativeEnclosure", log.isVerbose());
    if (m_common == nullptr)
        return false;
    if (log.isVerbose())
        log.logInfo("Adding an alternative MIME enclosure...");
    // Under multipart/mixed, a new multipart/alternative part with a fresh boundary is placed
    // first. Any other node is itself converted into multipart/alternative, wrapping its current
    // content.
    if (isMultipartMixed()) {
        if (log.isVerbose())
            log.logInfo("Adding a new alternative MIME enclosure beneath the multipart/mixed");
        Email2 *alt = createPart(m_common, log);
        if (alt == nullptr)
            return false;
        StringBuffer boundary;
        makeMimeBoundary(boundary);
        alt->setContentType("multipart/alternative", nullptr, nullptr, nullptr, 0, boundary.getString(), nullptr,
                            nullptr, log);
        if (!insertPart(0, alt)) {
            delete alt;
            return false;
        }
    } else {
        // This path returns true even if convertToMultipartX changed nothing.
        convertToMultipartX("multipart/alternative", log);
    }
    return true;
}

bool Email2::addAlternativeBody(DataBuffer &bytes, bool isText, const char *contentType, Email2 **outNode,
                                LogBase &log)
{
    LogContextExitor ctx(log, "addAlternativeBody", log.isVerbose());
    if (outNode != nullptr)
        *outNode = nullptr;
    if (!isValidEmail())
        return false;
    StringBuffer ct(contentType != nullptr ? contentType : "");
    // A multipart type cannot be a body, so it is replaced with text/plain or
    // application/octet-stream, keeping isText.
    if (ct.beginsWithIgnoreCase("multipart/")) {
        log.logError("Invalid body content type.");
        ct.setString(isText ? "text/plain" : "application/octet-stream");
    }
    if (isText) {
        chooseCharsetIfNecessary(bytes, log);
        if (ct.equalsIgnoreCase("text/html")) {
            // Any HTML body is prepared before it is placed, whether or not a related enclosure is
            // found.
            prepHtmlBody(bytes, log);
            if (Email2 *rel = findNearbyEnclosure(kEnclosureRelated); rel != nullptr) {
                if (log.isVerbose())
                    log.logInfo("Adding/replacing HTML body under pre-existing RELATED enclosure.");
                return addBodyToEnclosure(rel, true, bytes, isText, ct.getString(), outNode, log);
            }
        }
    }
    if (log.isVerbose())
        log.logInfo("Looking for an existing ALTERNATIVE enclosure.");
    Email2 *alt = findNearbyEnclosure(kEnclosureAlternative);
    if (alt == nullptr) {
        if (log.isVerbose())
            log.logInfo("Did not find an existing ALTERNATIVE enclosure, adding one..");
        addAlternativeEnclosure(log);
        // addAlternativeEnclosure does not return the node it made, so the search is repeated to
        // find it.
        alt = findNearbyEnclosure(kEnclosureAlternative);
        if (alt == nullptr) {
            log.logError("Failed to find alternative enclosure after just adding it.");
            return false;
        }
    }
    return addBodyToEnclosure(alt, false, bytes, isText, ct.getString(), outNode, log);
}

// Order matters: an existing HTML body is replaced in place first. Then an existing alternative
// enclosure, or for HTML a related one, routes the body through addAlternativeBody. Otherwise a
// multipart node gets a new or reused child, and a single-part node has its own body replaced.
bool Email2::setBody(DataBuffer &bytes, bool isText, const char *contentType, Email2 **outNode, LogBase &log)
{
    LogContextExitor ctx(log, "setBody", log.isVerbose());
    if (outNode != nullptr)
        *outNode = nullptr;
    if (!isValidEmail())
        return false;
    StringBuffer ct(contentType != nullptr ? contentType : "");
    if (log.isVerbose()) {
        log.logData("content-type", ct.getString());
        log.logDataBool("isText", isText);
    }
    if (isText)
        chooseCharsetIfNecessary(bytes, log);
    const int32_t cp = messageCodePage();
    if (isText && ct.equalsIgnoreCase("text/html")) {
        if (Email2 *html = findHtmlBody(); html != nullptr) {
            if (log.isVerbose())
                log.logInfo("Found existing HTML body.");
            replaceBody(html, bytes, isText, cp, ct.getString(), log);
            if (outNode != nullptr)
                *outNode = html;
            return true;
        }
    }
    if (ct.beginsWithIgnoreCase("multipart/")) {
        log.logError("Invalid body content type.");
        ct.setString(isText ? "text/plain" : "application/octet-stream");
    }
    if (findNearbyEnclosure(kEnclosureAlternative) != nullptr) {
        if (log.isVerbose())
            log.logInfo("Found multipart/alternative enclosure.");
        return addAlternativeBody(bytes, isText, ct.getString(), outNode, log);
    }
    const bool html = isText && ct.equalsIgnoreCase("text/html");
    if (html) {
        if (findNearbyEnclosure(kEnclosureRelated) != nullptr) {
            if (log.isVerbose())
                log.logInfo("Found multipart/related enclosure.");
            return addAlternativeBody(bytes, isText, ct.getString(), outNode, log);
        }
        prepHtmlBody(bytes, log);
    }
    if (isMultipart()) {
        // HTML added to a mixed message whose first part is text/plain goes into an alternative
        // enclosure when that text has content. When the text is empty, the HTML takes over that
        // first part instead.
        if (html && m_contentType.m_mediaType.equals("multipart/mixed")) {
            Email2 *first = getPart(0);
            if (first != nullptr && first->m_contentType.m_mediaType.equalsIgnoreCase("text/plain")) {
                if (first->m_body.getSize() != 0)
                    return addAlternativeBody(bytes, isText, ct.getString(), outNode, log);
                replaceBody(first, bytes, isText, cp, ct.getString(), log);
                if (outNode != nullptr)
                    *outNode = first;
                return true;
            }
        }
        if (log.isVerbose())
            log.logInfo("Inserting new MIME part...");
        return addBodyToEnclosure(this, false, bytes, isText, ct.getString(), outNode, log);
    }
    replaceBody(this, bytes, isText, cp, ct.getString(), log);
    if (outNode != nullptr)
        *outNode = this;
    return true;
}

// Moves this node's content type, code page, transfer encoding and either its body or its
// sub-parts into a new child. This node then becomes multipartType with a fresh boundary and no
// Content-Transfer-Encoding field. The copy must happen before m_contentType is cleared.
void Email2::convertToMultipartX(const char *multipartType, LogBase &log)
{
    LogContextExitor ctx(log, "convertToMultipartX", log.isVerbose());
    if (!isValidEmail())
        return;
    if (log.isVerbose()) {
        log.logData("multipartContentType", multipartType);
        log.logData("m_contentType", m_contentType.m_mediaType.getString());
    }
    Email2 *part = createPart(m_common, log);
    if (part == nullptr)
        return;
    part->m_contentType.copyFrom(m_contentType);
    part->m_partCodePage = m_partCodePage;
    part->refreshContentTypeField(log);
    if (!m_transferEncoding.isEmpty())
        part->setTransferEncoding(m_transferEncoding.getString(), log);
    if (!isMultipart())
        part->m_body.takeDb(m_body);
    else
        part->m_parts.takeAll(m_parts);
    // An empty text/plain node leaves no child, so the result is an empty multipart.
    if (m_contentType.m_mediaType.equalsIgnoreCase("text/plain") && part->m_body.getSize() == 0 &&
        part->getNumParts() == 0) {
        delete part;
    } else if (!m_parts.appendObject(part)) {
        delete part;
        // When the append fails, the method returns before this node's content type is changed.
        return;
    }
    StringBuffer boundary;
    makeMimeBoundary(boundary);
    m_contentType.clear();
    setContentType(multipartType, nullptr, nullptr, nullptr, 0, boundary.getString(), nullptr, nullptr, log);
    removeHeaderField("Content-Transfer-Encoding", log);
}

void Email2::moveMtMixedPlainTextToAlt(LogBase &log)
{
    LogContextExitor ctx(log, "moveMtMixedPlainTextToAlt", log.isVerbose());
    // Acts only on a mixed node with no alternative enclosure nearby whose first part is exactly
    // "text/plain".
    if (!isValidEmail() || !isMultipartMixed() || findNearbyEnclosure(kEnclosureAlternative) != nullptr)
        return;
    Email2 *first = getPart(0);
    if (first == nullptr)
        return;
    if (log.isVerbose())
        log.logData("sbCt", first->m_contentType.m_mediaType.getString());
    if (!first->m_contentType.m_mediaType.equals("text/plain"))
        return;
    Email2 *plain = removePart(0);
    if (log.isVerbose())
        log.logInfo("Did not find an existing ALTERNATIVE enclosure, adding one...");
    // On a mixed node, addAlternativeEnclosure puts the new alternative part at index 0.
    addAlternativeEnclosure(log);
    Email2 *alt = findNearbyEnclosure(kEnclosureAlternative);
    // When the plain part cannot go under the alternative enclosure, it is put back at index 0 of
    // this node.
    if (alt == nullptr || !alt->insertPart(-1, plain))
        insertPart(0, plain);
}

// Keeps at most one body per media type, ignoring letter case, and the first one found wins. For
// example, two text/plain parts add only the first.
void Email2::addUniqueBody(Email2 *node, ExtPtrArray &out)
{
    for (int32_t i = 0; i < out.getSize(); ++i) {
        Email2 *e = static_cast<Email2 *>(out.elementAt(i));
        if (e == node || (e != nullptr && e->m_contentType.m_mediaType.equalsIgnoreCase(
                                              node->m_contentType.m_mediaType.getString())))
            return;
    }
    out.appendObject(node);
}

void Email2::collectBodies(ExtPtrArray &out)
{
    if (!isValidEmail())
        return;
    // A node with neither a content type nor a disposition counts as a body itself.
    if (m_contentType.m_mediaType.isEmpty() && m_disposition.isEmpty()) {
        addUniqueBody(this, out);
        return;
    }
    collectBodiesInto(out);
}

void Email2::collectBodiesInto(ExtPtrArray &out)
{
    // A text body is a non-multipart, non-attachment-like part whose type starts with "text/",
    // matched with letter case.
    auto isTextBody = [](Email2 &p) {
        return !p.isMultipart() && !isAttachmentLike(p) && p.m_contentType.m_mediaType.beginsWith("text/");
    };
    if (isMultipartMixed()) {
        // In mixed enclosures, related children are searched first, then alternative, then nested
        // mixed, and direct text parts come last. Given addUniqueBody, bodies inside enclosures
        // win over direct parts of the same type.
        for (int pass = 0; pass < 3; ++pass) {
            for (int32_t i = 0; i < getNumParts(); ++i) {
                Email2 *p = getPart(i);
                if (p != nullptr && ((pass == 0 && p->isMultipartRelated()) ||
                                     (pass == 1 && p->isMultipartAlternative()) || (pass == 2 && p->isMultipartMixed())))
                    p->collectBodiesInto(out);
            }
        }
        for (int32_t i = 0; i < getNumParts(); ++i) {
            Email2 *p = getPart(i);
            if (p != nullptr && !p->isMultipartAlternative() && !p->isMultipartRelated() && !p->isMultipartMixed() &&
                isTextBody(*p))
                addUniqueBody(p, out);
        }
        return;
    }
    if (isMultipartSigned()) {
        for (int32_t i = 0; i < getNumParts(); ++i) {
            Email2 *p = getPart(i);
            // From a signed enclosure, only the first child whose type does not mention pkcs7 is
            // searched; later children are ignored.
            if (p != nullptr && !p->m_contentType.m_mediaType.containsSubstringIgnoreCase("pkcs7")) {
                p->collectBodiesInto(out);
                return;
            }
        }
        return;
    }
    // Children are handled in document order, recursing into nested alternative or related
    // enclosures. Nested mixed enclosures are searched only under alternative, after all other
    // children.
    if (isMultipartAlternative() || isMultipartRelated()) {
        for (int32_t i = 0; i < getNumParts(); ++i) {
            Email2 *p = getPart(i);
            if (p == nullptr)
                continue;
            if (p->isMultipartAlternative() || p->isMultipartRelated())
                p->collectBodiesInto(out);
            else if (isTextBody(*p))
                addUniqueBody(p, out);
        }
        if (isMultipartAlternative()) {
            for (int32_t i = 0; i < getNumParts(); ++i) {
                Email2 *p = getPart(i);
                if (p != nullptr && p->isMultipartMixed())
                    p->collectBodiesInto(out);
            }
        }
        return;
    }
    // A leaf counts only when it is itself a text body.
    if (getNumParts() == 0 && isTextBody(*this))
        addUniqueBody(this, out);
}

// Returns the position of the first collected body of mediaType, or -1 if there is none.
int32_t Email2::indexOfBody(const char *mediaType)
{
    ExtPtrArray bodies;
    collectBodies(bodies);
    for (int32_t i = 0; i < bodies.getSize(); ++i) {
        Email2 *e = static_cast<Email2 *>(bodies.elementAt(i));
        if (e != nullptr && e->m_contentType.m_mediaType.equalsIgnoreCase(mediaType))
            return i;
    }
    return -1;
}

// Collects from this node down and returns the first text/html body, or null.
Email2 *Email2::findHtmlAlternative()
{
    ExtPtrArray bodies;
    collectBodies(bodies);
    for (int32_t i = 0; i < bodies.getSize(); ++i) {
        Email2 *e = static_cast<Email2 *>(bodies.elementAt(i));
        if (e != nullptr && e->m_contentType.m_mediaType.equalsIgnoreCase("text/html"))
            return e;
    }
    return nullptr;
}

// Follows the first part down through multipart nodes until it reaches an alternative or a leaf.
// For example, in mixed > [alternative > [plain, html], attachment], it reaches the alternative
// and returns its HTML part. A leaf counts only when it is text/html.
Email2 *Email2::findHtmlBody()
{
    Email2 *node = this;
    while (node != nullptr && node->isValidEmail()) {
        if (node->isMultipartAlternative())
            return node->findHtmlAlternative();
        if (node->isMultipart()) {
            node = node->getPart(0);
            continue;
        }
        return node->m_contentType.m_mediaType.equalsIgnoreCase("text/html") ? node : nullptr;
    }
    return nullptr;
}

// Same walk as findHtmlBody: under an alternative it asks for any text/plain body; otherwise the
// first leaf must be text/plain.
bool Email2::hasPlainTextBody() const
{
    Email2 *node = const_cast<Email2 *>(this);
    while (node != nullptr && node->isValidEmail()) {
        if (node->isMultipartAlternative())
            return node->indexOfBody("text/plain") >= 0;
        if (node->isMultipart()) {
            node = node->getPart(0);
            continue;
        }
        return node->m_contentType.m_mediaType.equalsIgnoreCase("text/plain");
    }
    return false;
}

// Needs a message code page and an HTML body; prepHtmlBody is run again on that body in place.
bool Email2::refreshHtmlMetaCharset(LogBase &log)
{
    if (!isValidEmail() || messageCodePage() == 0)
        return false;
    Email2 *html = findHtmlBody();
    if (html == nullptr)
        return false;
    prepHtmlBody(html->m_body, log);
    return true;
}

// Nodes already in quoted-printable or base64 keep their encoding, but their parts are still
// visited. HTML with code page 0 gets quoted-printable, and code page 20127 leaves the encoding
// unchanged. Text, or a missing type, that is 8bit, binary or holds non-7-bit bytes gets the code
// page's encoding, falling back to quoted-printable. Any other binary part becomes base64.
void Email2::fixEncodingsForSending(LogBase &log)
{
    if (!isValidEmail())
        return;
    const int32_t c = messageCodePage();
    const StringBuffer &enc = m_transferEncoding;
    if (!enc.equalsIgnoreCase("quoted-printable") && !enc.equalsIgnoreCase("base64")) {
        const StringBuffer &t = m_contentType.m_mediaType;
        auto useCodePageEncoding = [&]() {
            if (c != 0)
                setTransferEncodingForCodePage(c, log);
            else
                setTransferEncoding("quoted-printable", log);
        };
        if (t.equalsIgnoreCase("text/html")) {
            if (c == 0)
                setTransferEncoding("quoted-printable", log);
            else if (c != 20127)
                setTransferEncodingForCodePage(c, log);
        } else if (t.beginsWithIgnoreCase("text/") || t.isEmpty()) {
            if (enc.equalsIgnoreCase("8bit") || enc.equalsIgnoreCase("binary"))
                useCodePageEncoding();
            else if (!m_body.is7bit(0) && !t.beginsWithIgnoreCase("multipart"))
                useCodePageEncoding();
        } else if (enc.equalsIgnoreCase("binary")) {
            setTransferEncoding("base64", log);
        }
    }
    // Recurses into every valid sub-part, whatever this node's own encoding.
    for (int32_t i = 0; i < getNumParts(); ++i) {
        if (Email2 *p = getPart(i); p != nullptr)
            p->fixEncodingsForSending(log);
    }
}

} // namespace vorlane
