// Copies of the part tree (with mail-merge replacements), the two size figures, queue file
// names, and the values the search-expression evaluator asks a message for.
#include "lib/pki/CertificateHolder.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringPair.h"
#include "lib/crypto/GlobalRandom.h"
#include "lib/mime/Email2.h"
#include "platform/posix/System.h"

#include <cstdio>
#include <strings.h>

namespace vorlane {

namespace {

// Appends a fresh copy of each address in from to to, keeping their order. A null source entry or
// a failed create is skipped, and a copy that to refuses is deleted here, so a failed append
// leaves no stray object behind.
void copyRecipients(const ExtPtrArray &from, ExtPtrArray &to)
{
    for (int32_t i = 0; i < from.getSize(); ++i) {
        const auto *a = static_cast<const _voEmailAddress *>(from.elementAt(i));
        _voEmailAddress *copy = a != nullptr ? _voEmailAddress::create() : nullptr;
        if (copy == nullptr)
            continue;
        copy->copyFrom(*a);
        if (!to.appendObject(copy))
            delete copy;
    }
}

// Counts bytes up to the last non-zero byte. For example, the bytes "ab" followed by two NULs give
// 2, and an all-NUL or empty buffer gives 0.
uint32_t lengthWithoutTrailingNuls(const DataBuffer &b)
{
    uint32_t n = b.getSize();
    while (n != 0 && b.byteAt(n - 1) == 0)
        --n;
    return n;
}

// Unguarded by design: the tick count, the pause and the random digits keep names apart.
uint32_t g_queueNameCounter = 0;

} // namespace

// Builds a new common block that copies the source's charset, counters, flags and certificate
// arrays. It then copies the whole tree with that block through the overload below. The reference
// from createNewObject is released with decRefCount after the recursive copy, whether that copy
// succeeded or returned nullptr.
Email2 *Email2::clone_v3(const Email2 &node, bool borrow, LogBase &log)
{
    LogContextExitor ctx(log, "clone_v3", log.isVerbose());
    if (!node.isValidEmail())
        return nullptr;
    _voEmailCommon *common = _voEmailCommon::createNewObject();
    if (common == nullptr)
        return nullptr;
    // A source with no common block leaves the new block at the values createNewObject gave it.
    if (const _voEmailCommon *src = node.m_common) {
        common->m_charset.copyFrom(src->m_charset);
        common->m_preferredCharset.copyFromXs(src->m_preferredCharset);
        common->m_pop3MsgNum = src->m_pop3MsgNum;
        common->m_receivedSecure = src->m_receivedSecure;
        common->m_signaturesValid = src->m_signaturesValid;
        common->m_decrypted = src->m_decrypted;
        common->m_numSigned = src->m_numSigned;
        common->m_numEncrypted = src->m_numEncrypted;
        common->m_sendSigned = src->m_sendSigned;
        common->m_sendEncrypted = src->m_sendEncrypted;
        // The copy for sending carries the certificates it is to be encrypted for.
        CertificateHolder::copyHolderArray(src->m_signerCerts, common->m_signerCerts);
        CertificateHolder::copyHolderArray(src->m_decryptCerts, common->m_decryptCerts);
        CertificateHolder::copyHolderArray(src->m_encryptCerts, common->m_encryptCerts);
        // The signing certificate is shared rather than copied, so its reference count is raised
        // for the second holder.
        common->m_signingCert = src->m_signingCert;
        if (common->m_signingCert != nullptr)
            common->m_signingCert->incRefCount();
    }
    Email2 *copy = clone_v3(node, common, borrow, log);
    common->decRefCount();
    return copy;
}

// Every node in the copied tree shares the given common block. It returns nullptr for an invalid
// node, a failed createPart or a failed body copy. A child whose copy fails is dropped, so the
// copy can have fewer parts than the source, though their order is kept.
Email2 *Email2::clone_v3(const Email2 &node, _voEmailCommon *common, bool borrow, LogBase &log)
{
    if (!node.isValidEmail())
        return nullptr;
    Email2 *c = createPart(common, log);
    if (c == nullptr)
        return nullptr;
    const StringBuffer &mt = node.m_contentType.m_mediaType;
    // Only non-empty image and PDF bodies are borrowed; every other body, and every body when
    // borrow is false, gets its own bytes.
    if (borrow && (mt.beginsWith("image/") || mt.beginsWith("application/pdf")) && node.m_body.getSize() != 0) {
        // The copy must not outlive the source, nor may the source's bytes change meanwhile.
        c->m_body.borrowData(const_cast<unsigned char *>(node.m_body.getData()), node.m_body.getSize());
    } else if (!c->m_body.append(node.m_body.getData(), node.m_body.getSize())) {
        delete c;
        return nullptr;
    }
    c->m_header.copyAllFrom(node.m_header);
    c->m_disposition.setFromSb(node.m_disposition);
    c->m_transferEncoding.setFromSb(node.m_transferEncoding);
    c->m_contentId.setFromSb(node.m_contentId);
    c->m_filename.setFromSb(node.m_filename);
    c->m_contentType.copyFrom(node.m_contentType);
    c->m_from.copyFrom(node.m_from);
    copyRecipients(node.m_to, c->m_to);
    copyRecipients(node.m_cc, c->m_cc);
    copyRecipients(node.m_bcc, c->m_bcc);
    c->m_date.copyFrom(node.m_date);
    // The recursion passes the same common block and borrow flag down, so a subtree that is
    // borrowed at one level is borrowed at every level.
    for (int32_t i = 0; i < node.getNumParts(); ++i) {
        const Email2 *part = node.getPart(i);
        Email2 *partCopy = part != nullptr ? clone_v3(*part, common, borrow, log) : nullptr;
        if (partCopy != nullptr && !c->m_parts.appendObject(partCopy))
            delete partCopy;
    }
    return c;
}

// Only the copy is rewritten. Only image and PDF bodies can be borrowed, and replaceStrings
// changes only bodies whose type starts with text, so the source's body bytes stay as they were.
Email2 *Email2::cloneAndReplace(const Email2 &node, bool borrow, const ExtPtrArray &patterns, LogBase &log)
{
    LogContextExitor ctx(log, "cloneAndReplace", log.isVerbose());
    Email2 *copy = clone_v3(node, borrow, log);
    if (copy != nullptr)
        copy->replaceStrings(patterns, log);
    return copy;
}

// Each pair is applied in list order to this node's text body, its header values, From and every
// To, Cc and Bcc address. Children then get the whole list through recursion. Because the body is
// rebuilt after each pair, the pairs A→B and then B→C turn an A in the body into C.
void Email2::replaceStrings(const ExtPtrArray &patterns, LogBase &log)
{
    LogContextExitor ctx(log, "replaceStrings", log.isVerbose());
    if (!isValidEmail() || patterns.getSize() == 0)
        return;
    for (int32_t i = 0; i < patterns.getSize(); ++i) {
        const auto *pair = static_cast<const StringPair *>(patterns.elementAt(i));
        if (pair == nullptr)
            continue;
        const char *find = pair->getKeyStr();
        const char *replacement = pair->getValueStr();
        // A null pair or one whose key is null or empty is skipped, because an empty search string
        // would match everywhere.
        if (find == nullptr || *find == '\0')
            continue;
        // Body replacement applies only when the media type starts with "text" in any case.
        // Trailing NULs are dropped before the search. The body is rewritten only when at least
        // one match was replaced, so a body with no match keeps its trailing NULs.
        if (m_contentType.m_mediaType.beginsWithIgnoreCaseN("text", 4)) {
            StringBuffer text;
            text.appendN(m_body.getData(), lengthWithoutTrailingNuls(m_body));
            if (text.replaceAll(find, replacement != nullptr ? replacement : "") != 0) {
                m_body.clear();
                m_body.append(text.getString(), text.getSize());
            }
        }
        m_header.replaceInValues(find, replacement, log);
        m_from.replaceInBoth(find, replacement);
        for (ExtPtrArray *list : {&m_to, &m_cc, &m_bcc})
            for (int32_t k = 0; k < list->getSize(); ++k)
                if (auto *a = static_cast<_voEmailAddress *>(list->elementAt(k)))
                    a->replaceInBoth(find, replacement);
    }
    for (int32_t i = 0; i < getNumParts(); ++i)
        if (Email2 *p = getPart(i))
            p->replaceStrings(patterns, log);
}

// Adds the header estimate, the body size and each child's estimate, which includes the child's
// own signing and encryption allowance because the common block is shared. Example: header 500
// plus body 1500 gives 2000; sending signed makes it 4000; sending encrypted then gives
// 4000*100/80 = 5000.
uint32_t Email2::estimateSize() const
{
    // A node without a common block counts as 0, and so adds nothing to its parent.
    if (!isValidEmail() || m_common == nullptr)
        return 0;
    uint32_t total = m_header.estimateSize() + m_body.getSize();
    for (int32_t i = 0; i < getNumParts(); ++i)
        if (const Email2 *p = getPart(i))
            total += p->estimateSize();
    if (m_common->m_sendSigned)
        total += 2000;
    if (m_common->m_sendEncrypted)
        total = total * 100u / 80u;
    return total;
}

// A header-only node carries its size in VOZ-Size. That value is used whenever VOZ-HeaderOnly is
// present and not empty, whatever VOZ-HeaderOnly says.
uint32_t Email2::getSizeWithHeaderOnly() const
{
    if (!isValidEmail())
        return 0;
    StringBuffer value;
    if (m_header.getFieldValue("VOZ-HeaderOnly", value) && !value.isEmpty()) {
        value.clear();
        m_header.getFieldValue("VOZ-Size", value);
        return value.uintValue();
    }
    return sizeFromTree();
}

// Approximates the size of the written part. For base64, c = (4*size+8)/3, plus 2 bytes for every
// 76 output characters, plus 3. Example: 57 body bytes give c = 236/3 = 78, then 78 + 156/76 + 3 =
// 78 + 2 + 3 = 83.
uint32_t Email2::sizeFromTree() const
{
    if (!isValidEmail())
        return 0;
    uint32_t size = m_body.getSize();
    if (m_transferEncoding.equalsIgnoreCase("base64")) {
        const uint32_t c = (4 * size + 8) / 3;
        size = c + (2 * c) / 76 + 3;
    }
    // Header field bytes plus 4 more bytes are added to every node.
    size += m_header.totalFieldBytes() + 4;
    // Each child adds the boundary length, its own size and 4; the closing boundary adds the
    // boundary length and 6. Example: a 20-byte boundary with children of 100 and 200 gives 124 +
    // 224 + 26 = 374 on top of this node's own bytes.
    if (getNumParts() > 0) {
        const uint32_t boundary = m_contentType.m_boundary.getSize();
        for (int32_t i = 0; i < getNumParts(); ++i)
            if (const Email2 *p = getPart(i))
                size += boundary + p->getSizeWithHeaderOnly() + 4;
        size += boundary + 6;
    }
    return size;
}

// Appends to out, without clearing it, a name of the form e_YYYYMMDD_HHMMSS_, then 6 hex tick
// digits, 3 hex counter digits, 8 random hex digits and .eml. The date fields come from when, not
// from the clock.
void makeQueueFileName(const VorlaneSysTime &when, StringBuffer &out)
{
    // The mask keeps 24 bits, so %06x always prints exactly six digits.
    const uint32_t ticks = platform::tickCount32() & 0xFFFFFFu;
    // The 1 ms pause means two calls in a row read different tick counts.
    platform::sleepMs(1);
    char random[16];
    snprintf(random, sizeof random, "%08X", GlobalRandom::nextUint32());
    out.append("e_");
    char date[48];
    snprintf(date, sizeof date, "%04u%02u%02u_%02u%02u%02u_", when.m_year, when.m_month, when.m_day, when.m_hour,
             when.m_minute, when.m_second);
    out.append(date);
    char tail[16];
    snprintf(tail, sizeof tail, "%06x%03x", ticks, g_queueNameCounter);
    out.append(tail);
    out.append(random);
    out.append(".eml");
    // The counter runs 0 to 999 and then wraps to 0. Its largest value, 999, is 3e7 in hex, so it
    // always fits the three digits of %03x.
    g_queueNameCounter = g_queueNameCounter >= 999 ? 0 : g_queueNameCounter + 1;
}

// Values above 999 are stored as 0, which keeps the counter within the three hex digits the name
// uses.
void resetQueueFileNameCounter(uint32_t value) { g_queueNameCounter = value <= 999 ? value : 0; }

// The name "body", in any case, yields the main text body with its trailing NULs dropped. Any
// other name is looked up as a header field and appended to out. A null name or an invalid message
// appends nothing.
void Email2::getTermValue(const char *name, StringBuffer &out)
{
    if (!isValidEmail() || name == nullptr)
        return;
    if (strcasecmp(name, "body") == 0) {
        DataBuffer body;
        getMainBodyData(body);
        out.appendN(body.getData(), lengthWithoutTrailingNuls(body));
        return;
    }
    m_header.getFieldValue(name, out);
}

// Walks down from this node to one body. A multipart node moves to its second part only when the
// first part is attachment-like and the second is not; otherwise it moves to the first part.
// Example: mixed[alternative[text/plain, text/html], report.pdf] goes to alternative, then to
// text/plain, whose body is appended.
void Email2::getMainBodyData(DataBuffer &out)
{
    Email2 *node = this;
    while (node != nullptr && node->isValidEmail()) {
        if (node->isMultipart() && node->getNumParts() > 0) {
            Email2 *first = node->getPart(0);
            // getPart(1) is asked for even when there is only one part; the null check on second
            // covers that case.
            Email2 *second = node->getPart(1);
            if (first != nullptr && isAttachmentLike(*first) && second != nullptr && !isAttachmentLike(*second))
                node = second;
            else
                node = first;
            continue;
        }
        // A non-multipart node with children takes the first child that is a leaf and not
        // attachment-like. Failing that, the walk descends into child 0.
        if (node->getNumParts() > 0) {
            for (int32_t i = 0; i < node->getNumParts(); ++i) {
                Email2 *p = node->getPart(i);
                if (p != nullptr && p->getNumParts() == 0 && !isAttachmentLike(*p)) {
                    out.appendDb(p->m_body);
                    return;
                }
            }
            node = node->getPart(0);
            continue;
        }
        // A leaf whose type is application, image, video or audio contributes nothing. A null node
        // also ends the walk with out left as it was.
        const StringBuffer &mt = node->m_contentType.m_mediaType;
        if (mt.beginsWith("application") || mt.beginsWith("image") || mt.beginsWith("video") ||
            mt.beginsWith("audio"))
            return;
        out.appendDb(node->m_body);
        return;
    }
}

} // namespace vorlane
