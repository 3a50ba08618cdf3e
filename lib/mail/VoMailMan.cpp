/*
 * Wraps one ClsMailMan created in the constructor and stored by setImpl as both the implementation
 * and the base object. SendEmail, CloseSmtpConnection and the three text setters go through
 * checked(), so they do nothing unless both pointers are set and the base reports itself valid.
 * The port and flag setters use getMailMan() directly and skip that validity test. The two SMTP
 * calls clear LastMethodSuccess first and set it from the result, so any early return leaves it
 * false. They hand over a callback router only when a weak callback is registered.
 */
#include "lib/mail/VoMailMan.h"

#include "lib/mail/ClsMailMan.h"
#include "lib/mime/ClsEmail.h"
#include "lib/mime/VoEmail.h"
#include "lib/runtime/CallbackRouter.h"

namespace vorlane {

VoMailMan::VoMailMan()
{
    // If createNew returns null, setImpl is never called, so checked() and getMailMan() later
    // yield null and every setter does nothing.
    ClsMailMan *m = ClsMailMan::createNew();
    if (m != nullptr)
        setImpl(m, m);
}

VoMailMan::~VoMailMan() = default;

ClsMailMan *VoMailMan::getMailMan() const { return static_cast<ClsMailMan *>(getImpl()); }

ClsMailMan *VoMailMan::checked() const
{
    return m_impl != nullptr && m_base != nullptr && m_base->isValidObject() ? static_cast<ClsMailMan *>(m_impl)
                                                                             : nullptr;
}

bool VoMailMan::SendEmail(VoEmail &email)
{
    ClsMailMan *m = checked();
    if (m == nullptr)
        return false;
    m->put_LastMethodSuccess(false);
    // The router is built before the email is checked, but it is only passed on when
    // m_callbackWeak is non-null; otherwise the manager gets nullptr.
    PevCallbackRouter router(m_callbackWeak, m_callbackKind);
    ClsEmail *e = email.getEmail();
    // An email wrapper with no implementation fails here with LastMethodSuccess still false from
    // the line above.
    if (e == nullptr)
        return false;
    // The holder lives until SendEmail returns, so it covers the whole send below.
    _clsBaseHolder hold;
    hold.assign(e);
    const bool ok = m->SendEmail(e, m_callbackWeak != nullptr ? &router : nullptr);
    m->put_LastMethodSuccess(ok);
    return ok;
}

bool VoMailMan::CloseSmtpConnection()
{
    ClsMailMan *m = checked();
    if (m == nullptr)
        return false;
    m->put_LastMethodSuccess(false);
    PevCallbackRouter router(m_callbackWeak, m_callbackKind);
    const bool ok = m->CloseSmtpConnection(m_callbackWeak != nullptr ? &router : nullptr);
    m->put_LastMethodSuccess(ok);
    return ok;
}

void VoMailMan::put_SmtpHost(const char *host)
{
    if (ClsMailMan *m = checked()) {
        XString x;
        // A null pointer is stored as an empty string, and m_utf8 decides whether the bytes are
        // read as UTF-8 or ANSI.
        x.setFromUtf8OrAnsi(host != nullptr ? host : "", m_utf8);
        m->put_SmtpHost(x);
    }
}

void VoMailMan::put_SmtpUsername(const char *name)
{
    if (ClsMailMan *m = checked()) {
        XString x;
        x.setFromUtf8OrAnsi(name != nullptr ? name : "", m_utf8);
        m->put_SmtpUsername(x);
    }
}

void VoMailMan::put_SmtpPassword(const char *password)
{
    if (ClsMailMan *m = checked()) {
        XString x;
        // The XString is marked secure before the password text is set into it.
        x.setSecure(true);
        x.setFromUtf8OrAnsi(password != nullptr ? password : "", m_utf8);
        m->put_SmtpPassword(x);
    }
}

void VoMailMan::put_SmtpPort(int32_t port)
{
    // Zero is ignored, so put_SmtpPort(0) leaves the previous port, for example 465, in place.
    if (ClsMailMan *m = getMailMan(); m != nullptr && port != 0)
        m->smtp().smtpPort = port;
}

void VoMailMan::put_SmtpSsl(bool on)
{
    if (ClsMailMan *m = getMailMan())
        m->smtp().smtpSsl = on;
}

void VoMailMan::put_StartTLS(bool on)
{
    if (ClsMailMan *m = getMailMan())
        m->smtp().startTls = on;
}

void VoMailMan::put_StartTLSifPossible(bool on)
{
    if (ClsMailMan *m = getMailMan())
        m->smtp().startTlsIfPossible = on;
}

void VoMailMan::put_AutoFix(bool on)
{
    if (ClsMailMan *m = getMailMan())
        m->AutoFix = on;
}

} // namespace vorlane
