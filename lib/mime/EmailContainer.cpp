/*
 * Holds one message either as raw MIME text or as a loaded ClsEmail, along with Bcc name/address
 * pairs to add when the e-mail is built. getFromEmailContainer returns the held e-mail with an
 * added reference, or builds it from the text. getHeaderOnlyEmail builds an e-mail from the header
 * alone and keeps it in a separate slot, so a later full load still finds the text. setEmail and
 * setMimeText first clear everything, including the Bcc list, so addBcc must come after them.
 */
#include "lib/mime/EmailContainer.h"

#include "lib/core/LogBase.h"
#include "lib/core/StringPair.h"
#include "lib/mime/ClsEmail.h"

#include <cstring>
#include <new>

namespace vorlane {

_clsEmailContainer::_clsEmailContainer() { m_bccList.setOwnsObjects(true); }

_clsEmailContainer *_clsEmailContainer::createNew() { return new (std::nothrow) _clsEmailContainer(); }

_clsEmailContainer::~_clsEmailContainer() { clear(); }

namespace {

void release(ClsEmail *&email)
{
    if (email != nullptr)
        email->decRefCount();
    email = nullptr;
}

// A held e-mail whose validity word is gone counts as absent (and is not touched again).
bool usable(ClsEmail *&email)
{
    // A held pointer that fails the validity check is forgotten without a decRefCount.
    if (email != nullptr && !email->isValidObject())
        email = nullptr;
    return email != nullptr;
}

} // namespace

void _clsEmailContainer::clear()
{
    if (!isValidObject())
        return;
    delete m_mimeText;
    m_mimeText = nullptr;
    release(m_email);
    release(m_headerOnlyEmail);
    m_bccList.removeAllObjects();
}

void _clsEmailContainer::setEmail(ClsEmail *email)
{
    // Passing the held e-mail again returns early; otherwise clear would release it before it is
    // stored.
    if (!isValidObject() || (email != nullptr && email == m_email))
        return;
    clear();
    m_email = email;
}

void _clsEmailContainer::setMimeText(StringBuffer *text)
{
    if (!isValidObject())
        return;
    clear();
    m_mimeText = text;
}

bool _clsEmailContainer::addBcc(const char *name, const char *address)
{
    if (!isValidObject())
        return false;
    // The name is the pair's key and the address its value, as applyBccList reads them back.
    StringPair *pair = StringPair::createFrom(name, address);
    return pair != nullptr && m_bccList.appendObject(pair);
}

void _clsEmailContainer::applyBccList(ClsEmail *email)
{
    if (!isValidObject() || email == nullptr)
        return;
    LogNull quiet;
    for (int32_t i = 0; i < m_bccList.getSize(); ++i) {
        auto *pair = static_cast<StringPair *>(m_bccList.elementAt(i));
        if (pair == nullptr)
            continue;
        XString name, address;
        name.setFromUtf8(pair->getKeyStr());
        address.setFromUtf8(pair->getValueStr());
        email->addBccWithLog(name, address, quiet);
    }
}

void _clsEmailContainer::dropSourceText()
{
    delete m_mimeText;
    m_mimeText = nullptr;
    m_bccList.removeAllObjects();
}

ClsEmail *_clsEmailContainer::holdNewEmail(ClsEmail *&slot)
{
    ClsEmail *email = ClsEmail::createNew();
    if (email == nullptr)
        return nullptr;
    // The slot keeps the new e-mail, and the extra reference taken below goes to the caller.
    release(slot);
    slot = email;
    email->incRefCount();
    return email;
}

ClsEmail *_clsEmailContainer::getFromEmailContainer(SystemCerts *certs, bool dropSource, LogBase &log)
{
    if (!isValidObject())
        return nullptr;
    LogContextExitor ctx(log, "getFromEmailContainer");
    if (usable(m_email)) {
        m_email->incRefCount();
        return m_email;
    }
    // A text that fails its validity check is forgotten without being deleted.
    if (m_mimeText != nullptr && !m_mimeText->isValid())
        m_mimeText = nullptr;
    ClsEmail *email = holdNewEmail(m_email);
    if (email == nullptr || m_mimeText == nullptr)
        return email;
    // A text that does not load still gives an e-mail (empty or partly filled).
    email->setFromMimeText(*m_mimeText, dropSource, certs, false, log);
    applyBccList(email);
    if (dropSource)
        dropSourceText();
    return email;
}

namespace {

// Where the header of a MIME text ends (the position of the first line break of the empty
// line), or -1: the first CRLF CRLF, else CRLF CR CRLF, else CRLF CR, else LF CRLF, else LF LF.
int64_t headerEnd(const StringBuffer &text)
{
    // "A: b\r\n\r\nbody" gives 4, the offset of the first CR of the blank line.
    const char *s = text.getString();
    for (const char *marker : {"\r\n\r\n", "\r\n\r\r\n", "\r\n\r", "\n\r\n", "\n\n"}) {
        const char *p = strstr(s, marker);
        if (p != nullptr)
            return p - s;
    }
    return -1;
}

} // namespace

ClsEmail *_clsEmailContainer::getHeaderOnlyEmail(bool dropSource, LogBase &log)
{
    if (!isValidObject())
        return nullptr;
    if (usable(m_email)) {
        m_email->incRefCount();
        return m_email;
    }
    if (usable(m_headerOnlyEmail)) {
        m_headerOnlyEmail->incRefCount();
        return m_headerOnlyEmail;
    }
    if (m_mimeText != nullptr && !m_mimeText->isValid())
        m_mimeText = nullptr;
    // Without any text, an empty e-mail is created and held as the full e-mail.
    if (m_mimeText == nullptr)
        return holdNewEmail(m_email);

    const int64_t end = headerEnd(*m_mimeText);
    if (end < 0) {
        // No empty line: the text is all header, so the whole e-mail is as cheap.
        ClsEmail *email = holdNewEmail(m_email);
        if (email == nullptr)
            return nullptr;
        email->setFromMimeTextSysCerts(*m_mimeText, dropSource, false, log);
        applyBccList(email);
        if (dropSource)
            dropSourceText();
        return email;
    }
    ClsEmail *email = holdNewEmail(m_headerOnlyEmail);
    if (email == nullptr)
        return nullptr;
    StringBuffer header;
    header.appendN(m_mimeText->getString(), static_cast<uint32_t>(end));
    // The empty line is added back so the parser sees a header with an empty body.
    header.append("\r\n\r\n");
    // Only the local copy is dropped; the source text is kept for a later full load.
    email->setFromMimeTextSysCerts(header, true, false, log);
    applyBccList(email);
    return email;
}

} // namespace vorlane
