// The e-mail object's loading from MIME, its copies and size figures, and the repairs of
// alternative, related and mixed enclosures nested the wrong way round.
#include "lib/core/LogBase.h"
#include "lib/core/StringPair.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/mime/ClsEmail.h"
#include "lib/mime/MimeBytes.h"

#include <cstdlib>

namespace vorlane {

bool ClsEmail::setFromMimeText(StringBuffer &text, bool takeText, SystemCerts *certs, bool utf8, LogBase &log)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(log, "setFromMimeText");
    // When the helper reports the text as 7-bit (it is given 50000 as its limit), the UTF-8 flag
    // is dropped, since 7-bit text reads the same either way.
    if (utf8 && mimebytes::is7bitPrefix(text.getString(), text.getSize(), 50000))
        utf8 = false;
    // The new tree gets its own settings block; the object keeps its old message and block
    // until the new one has loaded.
    _voEmailCommon *common = _voEmailCommon::createNewObject();
    Email2 *root = common != nullptr ? common->createFromMimeText(text, takeText, true, certs, log, utf8) : nullptr;
    // On failure the new block's reference is released, and m_email and m_commonRef are left
    // untouched.
    if (root == nullptr) {
        if (common != nullptr)
            common->decRefCount();
        log.logError("Failed to create email object from MIME text");
        return false;
    }
    // Private control fields are removed before the tree is adopted, so they never reach the
    // object.
    root->removePrivateFields(log);
    // The shared block and the root are replaced together, and the old tree is deleted only once
    // the new one is in hand.
    m_commonRef.set(common);
    delete m_email;
    m_email = root;
    // Both repairs run on every successful load: alternative inside related first, then mixed
    // inside related.
    checkFixAltRelatedNesting(log);
    checkFixRelMixNesting(log);
    return true;
}

bool ClsEmail::setFromMimeTextSysCerts(StringBuffer &text, bool takeText, bool utf8, LogBase &log)
{
    return setFromMimeText(text, takeText, nullptr, utf8, log);
}

Email2 *ClsEmail::cloneWithReplacements(bool borrow, LogBase &log)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(log, "cloneWithReplacements");
    if (!isValidObject() || m_email == nullptr)
        return nullptr;
    for (int32_t i = 0; i < m_replacePatterns.getSize(); ++i) {
        const auto *pair = static_cast<const StringPair *>(m_replacePatterns.elementAt(i));
        if (pair == nullptr)
            continue;
        StringBuffer line("Replacing [");
        line.append3(pair->getKeyStr(), "] with [", pair->getValueStr());
        line.append("]");
        log.logInfo(line.getString());
    }
    return Email2::cloneAndReplace(*m_email, borrow, m_replacePatterns, log);
}

uint32_t ClsEmail::estimateMimeSize()
{
    CritSecExitor lock(this);
    if (m_email == nullptr)
        return 0;
    // Scales the tree's estimate by 3/2 in unsigned arithmetic: 1000 gives 3000 >> 1 = 1500.
    return (m_email->estimateSize() * 3u) >> 1;
}

int32_t ClsEmail::getTotalSize()
{
    CritSecExitor lock(this);
    if (m_email == nullptr)
        return 0;
    StringBuffer value;
    // A size recorded in the vox-imap-totalSize field wins; atoi gives 0 for a value that is not a
    // number.
    if (m_email->getHeaderField("vox-imap-totalSize", value))
        return atoi(value.getString());
    return static_cast<int32_t>(m_email->getSizeWithHeaderOnly());
}

// Repairs the case where the first enclosure of outerKind sits directly inside the first related
// enclosure. Worked for alternative: a root related [alternative [text/plain, text/html], image]
// becomes a root alternative holding text/plain and a related [text/html, image].
void ClsEmail::fixNesting(int32_t outerKind, bool relatedFirst, const char *tag, LogBase &log)
{
    if (m_email == nullptr)
        return;
    _voParentEmailPtr outerAt, relAt;
    Email2 *outer = m_email->findEnclosureWithParent(outerKind, 0, outerAt);
    Email2 *related = m_email->findEnclosureWithParent(kEnclosureRelated, 0, relAt);
    if (outer == nullptr || related == nullptr)
        return;
    log.logDataInt(tag, outerAt.m_depth);
    log.logDataInt("relDepth", relAt.m_depth);
    // Any placement other than direct parent and child, checked by depth, parent and index, leaves
    // the tree as it is.
    if (outerAt.m_depth != relAt.m_depth + 1 || outerAt.m_parent != related ||
        related->getPart(outerAt.m_index) != outer)
        return;
    if (related != m_email) {
        Email2 *parent = relAt.m_parent;
        if (parent == nullptr || parent->getPart(relAt.m_index) != related) {
            log.logInfo("Expected the related part at the specified index..");
            return;
        }
    }
    // The outer part leaves the related one, and the outer part's first text/html part moves to
    // index 0 of the related part. Without such a part, the related part keeps only what it
    // already held.
    related->removePart(outerAt.m_index);
    for (int32_t i = 0; i < outer->getNumParts(); ++i) {
        Email2 *p = outer->getPart(i);
        if (p != nullptr && p->m_contentType.m_mediaType.equalsIgnoreCase("text/html")) {
            related->insertPart(0, outer->removePart(i));
            break;
        }
    }
    if (related == m_email) {
        // The root object cannot be replaced, because m_email is the root. So the two objects swap
        // their parts and content types: the root becomes the outer enclosure, and the outer
        // object carries the related contents back into it, at index 0 when relatedFirst and at -1
        // otherwise.
        Email2::swapSubParts(*outer, *related);
        Email2::swapContentTypes(*outer, *related);
        outer->refreshContentTypeField(log);
        related->refreshContentTypeField(log);
        m_email->insertPart(relatedFirst ? 0 : -1, outer);
        return;
    }
    Email2 *parent = relAt.m_parent;
    // Otherwise the outer part takes the related part's index in its parent, and the related part
    // goes into it at 0 or -1, by relatedFirst.
    parent->removePart(relAt.m_index);
    outer->insertPart(relatedFirst ? 0 : -1, related);
    parent->insertPart(relAt.m_index, outer);
}

void ClsEmail::checkFixAltRelatedNesting(LogBase &log)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(log, "checkFixAltRelatedNesting", log.isVerbose());
    fixNesting(kEnclosureAlternative, false, "altDepth", log);
}

void ClsEmail::checkFixRelMixNesting(LogBase &log)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(log, "checkFixRelMixNesting", log.isVerbose());
    fixNesting(kEnclosureMixed, true, "mixDepth", log);
}

} // namespace vorlane
