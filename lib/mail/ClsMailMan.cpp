// The mail manager object: construction, the setters, AutoFix, the TLS choice, the result
// lists and the assembler that streams the prepared e-mail into the connection.
#include "lib/mail/ClsMailMan.h"

#include "lib/ssh/SshTunnelHold.h"
#include "lib/tls/SChannelVorlane.h"

#include "lib/core/ContentCoding.h"
#include "lib/core/LogBase.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/mail/SmtpSend.h"
#include "lib/mime/Email2.h"

#include <new>

namespace vorlane {

namespace {

// Host fragments of providers that take mail on port 587 only with STARTTLS.
const char *const kStartTlsOn587Hosts[] = {"gmail.com", "office365.com", "outlook.com", "yahoo.com", "icloud.com"};

} // namespace

// The recipient lists own their entries. The three part names are set at construction, and the
// queue passphrase is marked secure before its value is stored.
ClsMailMan::ClsMailMan()
{
    m_badRecipients.setOwnsObjects(true);
    m_goodRecipients.setOwnsObjects(true);
    // SMTPS and STARTTLS run through the TLS layer.
    installTlsLayer();
    // SshOpenTunnel runs its connections through the SSH layer.
    installSshLayer();
    // Mail is no HTTP: through an HTTP proxy it always goes in a CONNECT tunnel.
    httpClientSettings = false;
    Pkcs7EnvelopedPartName.setFromUtf8("smime.p7m");
    Pkcs7OpaquePartName.setFromUtf8("smime.p7m");
    Pkcs7DetachedPartName.setFromUtf8("smime.p7s");
    QueuePassPhrase.setSecure(true);
    QueuePassPhrase.setFromUtf8("k7rtabm");
}

// nothrow new: on allocation failure this returns null instead of throwing.
ClsMailMan *ClsMailMan::createNew() { return new (std::nothrow) ClsMailMan(); }

// The lists are emptied under the lock only while the object is still valid; the held e-mail is
// freed in every case.
ClsMailMan::~ClsMailMan()
{
    if (isValidObject()) {
        CritSecExitor lock(this);
        m_badRecipients.removeAllObjects();
        m_goodRecipients.removeAllObjects();
    }
    setHeldEmail(nullptr);
}

// Takes ownership of email and deletes the one held before; passing nullptr only frees the held
// one.
void ClsMailMan::setHeldEmail(Email2 *email)
{
    delete m_heldEmail;
    m_heldEmail = email;
}

// Under one lock, drops both recipient results and resets the SMTP and POP3 connection state.
void ClsMailMan::clearContents()
{
    CritSecExitor lock(this);
    m_badRecipients.removeAllObjects();
    m_goodRecipients.removeAllObjects();
    m_smtp.resetConnection();
    m_pop3.dropForClear(m_log);
}

void ClsMailMan::put_SmtpHost(XString &host)
{
    CritSecExitor lock(this);
    StringBuffer h;
    h.setFromSb(host.getUtf8Sb());
    h.toLowerCase();
    h.replaceFirst("http://", "", false);
    h.replaceFirst("https://", "", false);
    h.removeChar('/');
    h.trimWhitespace();
    m_smtp.smtpHost.setFromSb(h);
}

// The caller's string is marked secure before use, and the null log keeps anything about the
// password out of the logs.
void ClsMailMan::put_SmtpPassword(XString &password)
{
    password.setSecure(true);
    CritSecExitor lock(this);
    LogNull quiet;
    m_smtp.setSmtpPassword(password.getUtf8(), quiet);
}

void ClsMailMan::put_SmtpUsername(XString &name)
{
    CritSecExitor lock(this);
    m_smtp.smtpUsername.copyFromXs(name);
}

// Zero marks the buffer size as the default; the value is also passed on to the SMTP side, which
// logs to m_log.
void ClsMailMan::put_SoRcvBuf(int32_t n)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "put_SoRcvBuf");
    soRcvBuf = n;
    soRcvBufDefault = n == 0;
    m_smtp.setSoRcvBuf(n, m_log);
}

void ClsMailMan::put_SoSndBuf(int32_t n)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "put_SoSndBuf");
    soSndBuf = n;
    soSndBufDefault = n == 0;
    m_smtp.setSoSndBuf(n, m_log);
}

// Runs only when AutoFix is set. Ports 110 and 143 become 25 first, so the next check already sees
// 25: port 110 with smtpSsl on ends as 25 with smtpSsl off. Port 465 always ends as implicit SSL,
// and 587 ends as STARTTLS for a listed host. A notice is logged only when a setting actually
// changes.
void ClsMailMan::autoFixSmtpSettings(LogBase &log)
{
    if (!AutoFix)
        return;
    const char *const kPrevent = "To prevent auto-fix, set the AutoFix property = False/0";
    int32_t &port = m_smtp.smtpPort;
    if (port == 110 || port == 143) {
        log.logInfo(port == 110 ? "AutoFix: Port 110 is for POP3.  Using port 25 for SMTP."
                                : "AutoFix: Port 143 is for IMAP.  Using port 25 for SMTP.");
        log.logInfo(kPrevent);
        port = 25;
    }
    if (port == 25 && m_smtp.smtpSsl) {
        log.logInfo("AutoFix: SMTP port 25 is typically for unencrypted or explicit SSL/TLS.");
        log.logInfo(kPrevent);
        m_smtp.smtpSsl = false;
    } else if (port == 465) {
        if (m_smtp.startTls || !m_smtp.smtpSsl) {
            log.logInfo("AutoFix: SMTP port 465 is typically for implicit SSL/TLS.");
            log.logInfo(kPrevent);
        }
        m_smtp.startTls = false;
        m_smtp.smtpSsl = true;
    } else if (port == 587) {
        bool listed = false;
        // A case-insensitive substring match, so any host containing a listed fragment counts;
        // hosts not listed keep their 587 settings.
        for (const char *h : kStartTlsOn587Hosts)
            listed = listed || m_smtp.smtpHost.containsSubstringIgnoreCase(h);
        if (listed) {
            if (m_smtp.smtpSsl || !m_smtp.startTls) {
                log.logInfo("AutoFix: SMTP port 587 requires explicit SSL/TLS for this mail server.");
                log.logInfo(kPrevent);
            }
            m_smtp.smtpSsl = false;
            m_smtp.startTls = true;
        }
    }
}

// Settles the case where both flags are on: port 465 keeps implicit SSL and any other port keeps
// STARTTLS. For example, 587 with both on ends with smtpSsl off.
void ClsMailMan::applyTlsChoice()
{
    if (m_smtp.startTls && m_smtp.smtpSsl) {
        if (m_smtp.smtpPort == 465)
            m_smtp.startTls = false;
        else
            m_smtp.smtpSsl = false;
    }
}

// Earlier results are discarded so the lists describe only this send.
void ClsMailMan::takeSendResults(SmtpSend &job)
{
    m_badRecipients.removeAllObjects();
    m_goodRecipients.removeAllObjects();
    m_badRecipients.takeAll(job.rejectedRecipients);
    m_goodRecipients.takeAll(job.acceptedRecipients);
}

// Fails with a logged error when the output is null or no e-mail is held. The held e-mail is freed
// after assembly, whether it succeeded or not, so each prepared e-mail is streamed once and a
// second call fails.
bool ClsMailMan::mimeAssembler(_voOutput *out, bool forSmtp, _voIoParams &io, LogBase &log)
{
    LogContextExitor ctx(log, "mimeAssembler");
    if (out == nullptr) {
        log.logError("out is null.");
        return false;
    }
    if (m_heldEmail == nullptr) {
        log.logError("no email to assemble.");
        return false;
    }
    (void)forSmtp;
    // The sink does the dot-stuffing for every line, so the writer does none.
    const bool ok = m_heldEmail->assembleMimeBody(nullptr, out, false, kPrivateHeaderPrefixes, io, log, false);
    setHeldEmail(nullptr);
    return ok;
}

} // namespace vorlane
