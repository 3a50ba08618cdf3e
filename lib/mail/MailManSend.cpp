// The SendEmail road: preparing the copy that is sent, the send job, the session, the progress
// budget and the one reconnect-and-retry; and the session methods around it.
#include "lib/core/LogBase.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/mail/ClsMailMan.h"
#include "lib/mail/ProgressSuspension.h"
#include "lib/mail/SmtpSend.h"
#include "lib/mime/ClsEmail.h"
#include "lib/mime/Email2.h"
#include "lib/net/NetClock.h"
#include "lib/net/SocketParams.h"
#include "lib/runtime/ClsStringArray.h"
#include "lib/runtime/ProgressMonitor.h"
#include "lib/text/LogResultJson.h"

namespace vorlane {

// Sends a ClsEmail over SMTP and offers the public session commands around it. SendEmail takes the
// locks and resets the failure reason and recipient lists, then either hands the message to the
// queue service, expands a file-based distribution list, or calls sendEmailInner. sendEmailInner
// builds the envelope, prepares a send copy through createEmailForSending (Message-ID, receipt and
// Bcc headers, S/MIME) and holds it in m_heldEmail while sendMimeInner sends it. sendMimeInner
// sizes the progress budget, makes sure a connected and logged-in session exists, sends once, and
// retries once on a new connection if the engine asks. The public session methods reuse the same
// connect and login helpers, each under the object lock with a fresh monitor and a reset failure
// reason.
void ClsMailMan::methodStart()
{
    m_smtp.resetFailReason();
    m_log.releaseResultJson();
}

bool ClsMailMan::SendEmail(ClsEmail *email, ProgressEvent *sink)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "SendEmail");
    // The SendQ option in the log options diverts the message to the queue before the e-mail
    // object is checked here.
    if (m_log.getOptions().containsSubstringIgnoreCase("SendQ")) {
        // The queue service sends it: the e-mail is written into its queue folder.
        m_log.logInfo("SendQ");
        m_smtp.resetFailReason();
        const bool ok = sendQ(email, m_log);
        logSuccessFailure(ok);
        return ok;
    }
    m_smtp.resetFailReason();
    if (email == nullptr || !email->isValidObject()) {
        m_smtp.setFailReason("InternalFailure");
        return false;
    }
    // The e-mail stays locked for the whole send; its validity is checked again after the lock is
    // taken, since it may have changed while waiting.
    CritSecExitor emailLock(email);
    if (!email->isValidObject()) {
        m_smtp.setFailReason("InternalFailure");
        return false;
    }
    m_log.releaseResultJson();
    // Recipient results from an earlier call are cleared, so the lists describe only this send.
    m_badRecipients.removeAllObjects();
    m_goodRecipients.removeAllObjects();
    ProgressMonitorHolder monitor(sink, m_heartbeatMs, m_percentDoneScale, 0);
    SocketParams params(monitor.getPm());

    bool ok;
    StringBuffer listPath;
    // The VOX-FileDistList header names a file whose lines become the distribution list handed to
    // sendToDL.
    if (email->getHeaderField("VOX-FileDistList", listPath)) {
        ClsStringArray *lines = ClsStringArray::createNew();
        // A list file that cannot be read fails the send without contacting the server.
        ok = lines != nullptr && lines->loadFromFileUtf8(listPath.getString(), m_log);
        if (ok) {
            ExtPtrArraySb addresses;
            addresses.setOwnsObjects(true);
            for (int32_t i = 0; i < lines->get_Count(); ++i)
                addresses.appendString(lines->getStringAt(i));
            // The header is removed while sending so the file path does not go out in the message.
            // It is then put back, leaving the caller's e-mail as it was.
            email->removeHeaderField("VOX-FileDistList");
            ok = sendToDL(email, addresses, params, m_log);
            email->setHeaderFieldUtf8("VOX-FileDistList", listPath.getString(), m_log);
            addresses.removeAllObjects();
        }
        if (lines != nullptr)
            lines->decRefCount();
    } else {
        ok = sendEmailInner(email, true, params, m_log);
    }
    // On success the monitor is run to its end, even when the budget was overestimated.
    if (ok)
        monitor.consumeRemaining(m_log);
    logSuccessFailure(ok);
    m_smtp.finishFailReason(ok);
    return ok;
}

bool ClsMailMan::sendEmailInner(ClsEmail *email, bool updateProgressTotal, SocketParams &params, LogBase &log)
{
    if (email == nullptr || !email->isValidObject()) {
        m_smtp.setFailReason("InternalFailure");
        return false;
    }
    LogContextExitor ctx(log, "sendEmailInner");
    SmtpSend job;
    job.allowPipelining = SmtpPipelining;
    // The envelope comes from the e-mail object itself rather than from the rendered copy, so the
    // S/MIME wrapping does not change who receives it.
    email->getSmtpReversePath(job.reversePath, log);
    email->getAllRecipients(job.recipients, log);

    Email2 *prepared = renderToMime_pt1(email, log);
    if (prepared == nullptr) {
        log.logError("Failed to render to mime (1)");
        m_smtp.setFailReason("RenderFailed");
        return false;
    }
    // The job has no MIME bytes of its own; it names the manager as source, and sendMimeInner
    // sizes progress from m_heldEmail. The hold is dropped after the send whatever the result.
    setHeldEmail(prepared);
    job.mimeSource = this;
    const bool ok = sendMimeInner(job, updateProgressTotal, params, log);
    setHeldEmail(nullptr);
    return ok;
}

Email2 *ClsMailMan::renderToMime_pt1(ClsEmail *email, LogBase &log)
{
    LogContextExitor ctx(log, "renderToMime_pt1");
    Email2 *prepared = createEmailForSending(email, log);
    if (prepared == nullptr) {
        log.logError("Failed to prepare email");
        return nullptr;
    }
    // DKIM signatures are only warned about, not removed; rendering the copy changes bytes they
    // cover.
    if (prepared->hasHeaderField("DKIM-Signature") || prepared->hasHeaderField("DomainKey-Signature")) {
        log.logError("Warning: DKIM/DomainKey signatures will become invalid when email is sent by calling SendEmail.");
        log.logError("DKIM signed email MUST be sent using the SendMimeBytes or SendMime methods.");
    }
    // A Return-Path header is dropped; the bounce address is the envelope sender taken from
    // getSmtpReversePath.
    prepared->removeHeaderField("return-path", log);
    return prepared;
}

Email2 *ClsMailMan::createEmailForSending(ClsEmail *email, LogBase &log)
{
    LogContextExitor ctx(log, "createEmailForSending");
    if (email == nullptr || !email->isValidObject())
        return nullptr;
    Email2 *root = email->getEmailImpl();
    if (root == nullptr) {
        log.logError("Internal email is null");
        return nullptr;
    }
    // The Message-ID is generated on the caller's own message, not the copy, so the caller can
    // read the ID that was sent.
    if (AutoGenMessageId) {
        log.logInfo("Auto-generating Message-ID");
        root->generateMessageId(log);
    } else {
        log.logInfo("Not auto-generating Message-ID");
    }
    // The send copy shares image and PDF bodies with the message, which stays locked meanwhile.
    Email2 *copy = email->hasReplacePatterns() ? email->cloneWithReplacements(true, log)
                                               : Email2::clone_v3(*root, true, log);
    // A failed clone or replacement fails the whole preparation, and callers report it as a render
    // failure.
    if (copy == nullptr)
        return nullptr;

    StringBuffer value;
    StringBuffer receiptTo; // the Disposition-Notification-To added here, if any
    // Only the exact value YES asks for a receipt, and only then is the private header dropped. An
    // existing Disposition-Notification-To is kept. Example: a From address A gives the value <A>.
    if (copy->getHeaderField("VOX-ReturnReceipt", value) && value.equals("YES")) {
        if (!copy->hasHeaderField("Disposition-Notification-To")) {
            StringBuffer from;
            copy->getFromAddress(from);
            StringBuffer field("<");
            field.appendSb(from);
            field.appendChar('>');
            copy->setHeaderField("Disposition-Notification-To", field.getString(), false, log);
            receiptTo.setFromSb(field);
        }
        copy->removeHeaderField("VOX-ReturnReceipt", log);
    }
    // The send paths remove this header before this point; if it is still present, it is logged
    // and stripped so the file path is not sent.
    if (copy->hasHeaderField("VOX-FileDistList")) {
        log.logError("Error: Found VOX-FileDistList header that should not be present at this point in the email "
                     "sending process.");
        copy->getHeaderField("VOX-FileDistList", value);
        log.logDataSb("distListFilePath", value);
        copy->removeHeaderField("VOX-FileDistList", log);
    }
    // The private bounce header and any Return-Path are removed from the copy only; the caller's
    // message keeps them.
    copy->removeHeaderField("VOX-Bounce-Address", log);
    copy->removeHeaderField("Return-Path", log);
    value.clear();
    if (copy->getHeaderField("VOX-Bcc", value) && !value.isEmpty()) {
        copy->setHeaderField("Bcc", value.getString(), false, log);
        copy->removeHeaderField("VOX-Bcc", log);
    }
    // Plain messages return here. The certificate merge and S/MIME step run only when the original
    // asks for signing or encryption.
    if (!root->getSendSigned() && !root->getSendEncrypted())
        return copy;

    log.logDataInt("sendSigned", root->getSendSigned() ? 1 : 0);
    log.logDataInt("sendEncrypted", root->getSendEncrypted() ? 1 : 0);
    // The certificates must be in the system store before createSecureEmail, because signing and
    // enveloping look them up there.
    mergeEmailCerts(*root, log);
    const ClsEmail::SmimeSettings smime = email->getSmimeSettings();
    // With OAEP padding off, PKCS#1 v1.5 padding is passed to the envelope step.
    Email2 *secure = createSecureEmail(smime.cryptAlg, smime.keyLength, smime.signingHashAlg, smime.signingPss,
                                       smime.oaepHash, smime.oaepMgfHash, !smime.oaepPadding, *copy, log);
    // The unsecured copy is freed here; callers get the secured one, or null on failure.
    delete copy;
    // The receipt header is set again on the outer secured message, so it appears in the outer
    // headers and not only inside the signed or enveloped content.
    if (secure != nullptr && !receiptTo.isEmpty())
        secure->setHeaderField("Disposition-Notification-To", receiptTo.getString(), false, log);
    return secure;
}

// Returns true when an abort was already recorded or the callback asks for one now. Either way it
// sets the reason, the flag and a log entry, so later checks keep returning true.
bool ClsMailMan::abortRequested(SocketParams &params, LogBase &log)
{
    if (!params.aborted && !ProgressMonitor::abortCheckPm(params.getMonitor(), log))
        return false;
    m_smtp.setFailReason("Aborted");
    params.aborted = true;
    log.logError("SMTP send aborted by application callback");
    return true;
}

bool ClsMailMan::sendMimeInner(SmtpSend &job, bool updateProgressTotal, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "sendMimeInner");
    params.clearResults();
    ProgressMonitor *pm = params.getMonitor();
    // Callers that set their own budget pass false and keep it; the distribution-list and bundle
    // paths do this.
    if (pm != nullptr && updateProgressTotal) {
        uint32_t size = job.mimeData.getSize();
        // A job with no bytes sends the held prepared copy, so that copy's getSizeWithHeaderOnly
        // is used as the size instead.
        if (size == 0 && job.mimeSource == this && m_heldEmail != nullptr)
            size = m_heldEmail->getSizeWithHeaderOnly();
        // Example: a 10,000-byte message to 3 recipients gives 10,000 + 80 × 3 + 180 = 10,420.
        const uint32_t total = size + 80u * static_cast<uint32_t>(job.recipients.getSize()) + 180u;
        job.progressTotal = static_cast<int32_t>(total);
        job.mimeSize = size;
        if (get_VerboseLogging())
            log.logDataUInt32("progressTotal", total);
        pm->progressReset(total, log);
    }
    applyTlsChoice();
    if (!ensureSmtpSession(params, log))
        return false;
    if (abortRequested(params, log))
        return false;
    // Pipelining stays on only if both the job and the manager's current setting allow it.
    job.allowPipelining = job.allowPipelining && SmtpPipelining;

    bool ok = m_smtp.sendSmtpEmail(job, params, log);
    // Only a failure the engine marks with retryRequested is retried. Recipient results are copied
    // to the manager on every path.
    if (ok || !job.retryRequested) {
        takeSendResults(job);
        return ok;
    }
    // false leaves progress already consumed in place, unlike the raw-bytes send, which restarts
    // it.
    ok = retrySend(job, false, params, log);
    takeSendResults(job);
    return ok;
}

// The one second attempt on a fresh session after a failure a new connection may cure.
bool ClsMailMan::retrySend(SmtpSend &job, bool resetConsumed, SocketParams &params, LogBase &log)
{
    ProgressMonitor *pm = params.getMonitor();
    log.logInfo("Reconnecting to the SMTP server and retrying...");
    // Cleared first, so the flag afterwards reflects only the second attempt.
    job.retryRequested = false;
    // The 500 ms pause, in steps so that an abort is seen.
    for (uint32_t waited = 0; waited < 500; waited += 50) {
        // Ten 50 ms steps make the 500 ms. An abort seen in any step ends the retry before
        // reconnecting.
        netSleepMs(50);
        if (ProgressMonitor::abortCheckPm(pm, log)) {
            abortRequested(params, log);
            return false;
        }
    }
    // The failure is one a fresh connection may cure: the retry does not reuse the old one.
    m_smtp.dropConnection();
    if (!ensureSmtpSession(params, log))
        return false;
    // With resetConsumed, the progress bar restarts from zero for the second attempt, and the
    // callback may abort at that point.
    if (resetConsumed && pm != nullptr) {
        bool abort = false;
        pm->setAmountConsumed(0, abort, log);
        if (abort) {
            log.logError("Aborted by application callback.");
            return false;
        }
    }
    if (abortRequested(params, log))
        return false;
    // The second attempt starts from the recipients alone: what the first one filed is not
    // what the server does with the message now.
    job.acceptedRecipients.removeAllObjects();
    job.rejectedRecipients.removeAllObjects();
    return m_smtp.sendSmtpEmail(job, params, log);
}

bool ClsMailMan::ensureSmtpSession(SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "ensureSmtpSession");
    if (!ensureSmtpConnection(params, log))
        return false;
    // The login is skipped when the engine is already marked authenticated.
    if (m_smtp.authenticated)
        return true;
    return ensureSmtpAuthenticated(params, log);
}

bool ClsMailMan::ensureSmtpConnection(SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "ensureSmtpConnection");
    params.clearResults();
    ProgressSuspension suspended(params.getMonitor());
    {
        LogContextExitor settings(log, "smtpParams");
        log.logDataSb("SmtpHost", m_smtp.smtpHost);
        log.logDataInt("SmtpPort", m_smtp.smtpPort);
        if (m_smtp.smtpPort == 443)
            log.logError("Warning: Port 443 is the HTTPS port.  MailMan expects to be talking to an SMTP server "
                         "using the SMTP protocol, not an HTTP server using the HTTP protocol.");
        log.logDataXs("SmtpUsername", m_smtp.smtpUsername);
        log.logDataBool("SmtpSsl", m_smtp.smtpSsl);
        // With AutoFix, a port-25 connection to that host using neither implicit TLS nor STARTTLS
        // is switched to STARTTLS before connecting.
        if (AutoFix && m_smtp.smtpHost.containsSubstringIgnoreCase("office365.com") && !m_smtp.smtpSsl &&
            !m_smtp.startTls && m_smtp.smtpPort == 25)
            m_smtp.startTls = true;
        log.logDataBool("StartTLS", m_smtp.startTls);
        if (m_smtp.smtpPort == 587 && m_smtp.smtpSsl)
            log.logInfo("Port 587 is the customary explicit SSL/TLS SMTP port.  For explicit SSL/TLS, set SmtpSsl "
                        "equal to 0/false, and set StartTLS equal to 1/true");
        if (m_smtp.smtpHost.equals("smtp.live.com"))
            log.logInfo("Try smtp-mail.outlook.com instead of smtp.live.com.");
    }
    // The values logged above are from before autoFixSmtpSettings, which may still change them.
    autoFixSmtpSettings(log);
    // The DSN options are handed to the engine again on each connection attempt.
    m_smtp.setDsnTexts(DsnNotify.getUtf8(), DsnEnvid.getUtf8(), DsnRet.getUtf8());
    const bool ok = m_smtp.smtpConnect(*this, params, log);
    // The socket layer's reason is what ConnectFailReason reports.
    m_connectFailReason = params.connectFailReason;
    return ok;
}

bool ClsMailMan::ensureSmtpAuthenticated(SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "ensureSmtpAuthenticated");
    params.clearResults();
    ProgressSuspension suspended(params.getMonitor());
    if (!m_smtp.smtpAuthMethod.isEmpty())
        log.logDataXs("SmtpAuthMethod", m_smtp.smtpAuthMethod);
    // The login is skipped only when the engine is both authenticated and still connected; a
    // dropped session is logged in again.
    if (m_smtp.authenticated && m_smtp.isConnected(log))
        return true;
    // A login needs a session to run in; without one it would "succeed" without a word.
    if (!m_smtp.isConnected(log) && !ensureSmtpConnection(params, log))
        return false;
    const bool ok = m_smtp.smtpAuthenticate(*this, params, log);
    // The login outcome goes into the result JSON under smtpAuth.success, whether it passed or
    // failed.
    resultJsonUpdateBool(log, "smtpAuth.success", ok);
    return ok;
}

bool ClsMailMan::ensureSessionForCommand(SocketParams &params, LogBase &log)
{
    bool ok;
    {
        LogContextExitor ctx(log, "ensureSmtpSession");
        // The login runs only after a successful connection, and only when the engine is not
        // marked authenticated.
        ok = ensureSmtpConnection(params, log) && (m_smtp.authenticated || ensureSmtpAuthenticated(params, log));
    }
    if (!ok)
        log.logError("Failed to connect to SMTP server");
    return ok;
}

bool ClsMailMan::OpenSmtpConnection(ProgressEvent *sink)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "OpenSmtpConnection");
    methodStart();
    ProgressMonitorHolder monitor(sink, m_heartbeatMs, m_percentDoneScale, 0);
    SocketParams params(monitor.getPm());
    const bool ok = ensureSessionForCommand(params, m_log);
    logSuccessFailure(ok);
    m_smtp.finishFailReason(ok);
    return ok;
}

bool ClsMailMan::SmtpConnect(ProgressEvent *sink)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "SmtpConnect");
    methodStart();
    ProgressMonitorHolder monitor(sink, m_heartbeatMs, m_percentDoneScale, 0);
    SocketParams params(monitor.getPm());
    const bool ok = ensureSmtpConnection(params, m_log);
    logSuccessFailure(ok);
    m_smtp.finishFailReason(ok);
    return ok;
}

bool ClsMailMan::SmtpAuthenticate(ProgressEvent *sink)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "SmtpAuthenticate");
    methodStart();
    ProgressMonitorHolder monitor(sink, m_heartbeatMs, m_percentDoneScale, 0);
    SocketParams params(monitor.getPm());
    const bool ok = ensureSmtpAuthenticated(params, m_log);
    logSuccessFailure(ok);
    m_smtp.finishFailReason(ok);
    return ok;
}

bool ClsMailMan::CloseSmtpConnection(ProgressEvent *sink)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "CloseSmtpConnection");
    m_smtp.resetFailReason();
    ProgressMonitorHolder monitor(sink, m_heartbeatMs, m_percentDoneScale, 0);
    // QUIT is sent only on a live connection. The connection is closed either way, and the method
    // always reports success.
    if (m_smtp.isConnected(m_log))
        m_smtp.sendQuit(monitor.getPm(), m_log);
    SocketParams params(monitor.getPm());
    m_smtp.closeSmtpConnection(params, m_log);
    logSuccessFailure(true);
    return true;
}

bool ClsMailMan::IsSmtpDsnCapable(ProgressEvent *sink)
{
    // The engine's state is touched, so the lock is taken all the same.
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "IsSmtpDsnCapable");
    ProgressMonitorHolder monitor(sink, m_heartbeatMs, m_percentDoneScale, 0);
    SocketParams params(monitor.getPm());
    m_smtp.resetFailReason();
    autoFixSmtpSettings(m_log);
    // The connect-only flag is true. The result of the connect is not used, and the answer is the
    // engine's dsnCapable flag.
    m_smtp.smtpConnectAndAuthenticate(true, *this, params, m_log);
    return m_smtp.dsnCapable;
}

} // namespace vorlane
