/*
 * Keeps e-mails in an owning array of containers, and most methods run under the object's lock. A
 * method that reads an e-mail takes it from its container with one reference and must give it back
 * with decRefCount, as toXml and the comparator do. Sorting goes through the array's sortWith with
 * this bundle as the sorter: qsortCompare turns the code into a key and a direction, then compares
 * header-only copies of the two e-mails.
 */
#include "lib/mime/ClsEmailBundle.h"

#include "lib/core/LogBase.h"
#include "lib/core/SysTime.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/mime/ClsEmail.h"
#include "lib/mime/EmailContainer.h"

#include <cstring>
#include <new>

namespace vorlane {

// The array owns its containers, so clearEmails and the destructor delete each one as they remove
// it.
ClsEmailBundle::ClsEmailBundle() { m_emails.setOwnsObjects(true); }

ClsEmailBundle *ClsEmailBundle::createNew() { return new (std::nothrow) ClsEmailBundle(); }

ClsEmailBundle::~ClsEmailBundle()
{
    CritSecExitor lock(this);
    m_emails.removeAllObjects();
}

int32_t ClsEmailBundle::numEmails()
{
    CritSecExitor lock(this);
    return m_emails.getSize();
}

bool ClsEmailBundle::addEmailNoLog(ClsEmail *email)
{
    CritSecExitor lock(this);
    // A null e-mail is refused before any container is made, so nothing is taken over.
    if (email == nullptr)
        return false;
    _clsEmailContainer *container = _clsEmailContainer::createNew();
    if (container == nullptr)
        return false;
    container->setEmail(email);
    if (m_emails.appendObject(container))
        return true;
    // The container gives the reference back with itself; the caller keeps none.
    delete container;
    return false;
}

bool ClsEmailBundle::addContainer(_clsEmailContainer *container)
{
    CritSecExitor lock(this);
    if (!VorlaneObject::isValid(container))
        return false;
    return m_emails.appendObject(container);
}

ClsEmail *ClsEmailBundle::getEmailReference(int32_t index, LogBase &log)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(log, "getEmailReference");
    if (log.isVerbose())
        log.logDataInt("index", index);
    // Any index whose slot does not give a valid container logs the index and returns null.
    auto *container = static_cast<_clsEmailContainer *>(m_emails.elementAt(index));
    if (!VorlaneObject::isValid(container)) {
        log.logError("No email container at index.");
        log.logDataInt("index", index);
        return nullptr;
    }
    return container->getFromEmailContainer(nullptr, true, log);
}

bool ClsEmailBundle::toXml(StringBuffer &out, LogBase &log)
{
    CritSecExitor lock(this);
    const int32_t n = m_emails.getSize();
    log.logDataInt("numEmails", n);
    out.append("<email_bundle>\n");
    // Walks from the last index down, so the XML lists the most recently appended e-mail first. A
    // container that is invalid or gives no e-mail is skipped without any mark in the output.
    for (int32_t i = n - 1; i >= 0; --i) {
        auto *container = static_cast<_clsEmailContainer *>(m_emails.elementAt(i));
        if (!VorlaneObject::isValid(container))
            continue;
        ClsEmail *email = container->getFromEmailContainer(nullptr, true, log);
        if (email == nullptr)
            continue;
        // A failed e-mail only logs its index; the loop goes on and the method still returns true,
        // so the output can lack e-mails.
        if (!email->getEmailAsXml(false, out, log))
            log.logDataInt("failedAt", i);
        email->decRefCount();
    }
    out.append("</email_bundle>\n");
    return true;
}

bool ClsEmailBundle::getXmlText(XString &out)
{
    CritSecExitor lock(this);
    out.clear();
    StringBuffer xml;
    LogNull quiet;
    // Renders into a discarding log, so nothing is reported, and toXml's result is not checked
    // because it is always true.
    toXml(xml, quiet);
    out.setFromUtf8(xml.getString());
    return true;
}

void ClsEmailBundle::clearEmails()
{
    CritSecExitor lock(this);
    m_emails.removeAllObjects();
}

void ClsEmailBundle::sortEmails(int32_t code)
{
    CritSecExitor lock(this);
    // Passes this bundle as the sorter, so the sort can call qsortCompare below with the same code
    // for each pair.
    m_emails.sortWith(code, this);
}

namespace {

int32_t sign(int64_t n) { return n < 0 ? -1 : n > 0 ? 1 : 0; }

// Compares by one ascending key. Strings are compared byte by byte with strcmp, so case counts and
// an empty value sorts before any other. Dates are compared by their Unix seconds, reduced to -1,
// 0 or 1.
int32_t compareKeys(int32_t key, ClsEmail &a, ClsEmail &b)
{
    StringBuffer x, y;
    switch (key) {
    case ClsEmailBundle::kSubjectAscending:
        a.getSubjectSb(x);
        b.getSubjectSb(y);
        break;
    case ClsEmailBundle::kDateAscending: {
        VorlaneSysTime ta, tb;
        a.get_LocalDate(ta);
        b.get_LocalDate(tb);
        return sign(ta.getUnixSeconds() - tb.getUnixSeconds());
    }
    case ClsEmailBundle::kFromAscending:
        a.getFromUtf8(x);
        b.getFromUtf8(y);
        break;
    default:
        a.getToFull(0, x);
        b.getToFull(0, y);
        break;
    }
    return sign(strcmp(x.getString(), y.getString()));
}

} // namespace

int32_t ClsEmailBundle::qsortCompare(int32_t code, const void *a, const void *b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    auto *ca = *static_cast<_clsEmailContainer *const *>(a);
    auto *cb = *static_cast<_clsEmailContainer *const *>(b);
    if (!VorlaneObject::isValid(ca) || !VorlaneObject::isValid(cb))
        return 0;
    LogNull quiet;
    ClsEmail *ea = ca->getHeaderOnlyEmail(true, quiet);
    ClsEmail *eb = cb->getHeaderOnlyEmail(true, quiet);
    int32_t result = 0;
    if (ea != nullptr && eb != nullptr) {
        // 0x3C..0x3F ascending, 0x40..0x42 descending by the same keys; anything else is
        // descending by the first To recipient.
        const bool ascending = code >= kSubjectAscending && code <= kToAscending;
        // Worked: kDateDescending 0x41 gives key 0x41 - 4 = 0x3D (date), and the result is then
        // negated. kToDescending 0x43 and any unknown code fall to kToAscending and are also
        // negated.
        const int32_t key = ascending ? code : (code >= kSubjectDescending && code <= kFromDescending)
                                                   ? code - 4
                                                   : static_cast<int32_t>(kToAscending);
        result = compareKeys(key, *ea, *eb);
        if (!ascending)
            result = -result;
    }
    // Each copy is released even when the other is missing; in that case the pair compares equal.
    if (ea != nullptr)
        ea->decRefCount();
    if (eb != nullptr)
        eb->decRefCount();
    return result;
}

} // namespace vorlane
