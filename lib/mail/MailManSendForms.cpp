// The send forms besides SendEmail (ready MIME, distribution lists, a one-call plain-text
// send, recipient verification, connection and login tests) and the raw session commands.
#include "lib/core/LogBase.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/mail/ClsMailMan.h"
#include "lib/mail/SmtpSend.h"
#include "lib/mime/ClsEmail.h"
#include "lib/mime/Email2.h"
#include "lib/mime/EmailAddress.h"
#include "lib/net/SocketParams.h"
#include "lib/runtime/IoParams.h"
#include "lib/runtime/ClsBinData.h"
#include "lib/runtime/ClsStringArray.h"
#include "lib/mime/ClsEmailBundle.h"
#include "lib/runtime/ProgressMonitor.h"

#include <cstring>

namespace vorlane {

namespace {

// Sends mail in the forms other than SendEmail and runs the raw session commands. Ready MIME text
// or bytes get an envelope parsed from the sender and recipient strings, then go through the
// session helpers and the engine's sendSmtpEmail. List sends group addresses into transactions of
// kBatchSize (100) recipients, or send one message per address with SendIndividual. ClsEmail sends
// render through renderToMime_pt1 and go out through sendMimeInner. Send paths copy recipient
// results into the manager's good and bad lists through takeSendResults. The connection and login
// tests use a separate engine, leaving the manager's own session alone.
constexpr int32_t kBatchSize = 100;

// A failure that ends a list send: the connection itself is gone.
bool connectionFailed(const SocketParams &params)
{
    // A timeout, an abort or a closed connection would make later batches fail too. List sends
    // stop on these but go on after a refusal.
    return params.isTimedOut() || params.aborted || params.connectionClosed;
}

} // namespace

// Appends the bare address of each parsed entry to out, dropping display names and entries with no
// address. It returns whether out holds any address, counting entries that were already there.
bool ClsMailMan::parseRecipients(XString &text, ExtPtrArraySb &out, LogBase &log)
{
    ExtPtrArray list;
    list.setOwnsObjects(true);
    _voEmailAddress::parseEmailAddressList(text.getUtf8(), list, 0, log);
    for (int32_t i = 0; i < list.getSize(); ++i) {
        const auto *a = static_cast<_voEmailAddress *>(list.elementAt(i));
        if (a != nullptr && !a->m_addr.isEmpty())
            out.appendString(const_cast<_voEmailAddress *>(a)->m_addr.getUtf8());
    }
    list.removeAllObjects();
    return out.getSize() > 0;
}

bool ClsMailMan::SendMime(XString &from, XString &recipients, XString &mime, ProgressEvent *sink)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "SendMime");
    _voEmailAddress fromAddress;
    StringBuffer reversePath;
    // The sender may be a full address with a display name; its bare address becomes the reverse
    // path. When parsing fails, the string is used as given.
    if (fromAddress.loadSingleEmailAddr(from.getUtf8(), 0, m_log))
        reversePath.setFromSb(fromAddress.m_addr.getUtf8Sb());
    else
        reversePath.setFromSb(from.getUtf8Sb());
    methodStart();
    m_badRecipients.removeAllObjects();
    m_goodRecipients.removeAllObjects();
    ProgressMonitorHolder monitor(sink, m_heartbeatMs, m_percentDoneScale, 0);
    SocketParams params(monitor.getPm());

    bool ok = false;
    SmtpSend job;
    // An empty recipient string and one that parses to no address both fail with NoRecipients,
    // before any connection.
    if (recipients.isEmpty()) {
        m_smtp.setFailReason("NoRecipients");
        m_log.logError("No email recipients");
    } else if (!parseRecipients(recipients, job.recipients, m_log)) {
        m_smtp.setFailReason("NoRecipients");
        m_log.logError("No valid email recipients");
    } else {
        job.reversePath.setFromSb(reversePath);
        job.allowPipelining = SmtpPipelining;
        const StringBuffer &bytes = mime.getUtf8Sb();
        // The job's buffer points at the string's UTF-8 bytes for the send. forgetData detaches it
        // afterwards, before the job goes out of scope.
        job.mimeData.borrowData(const_cast<char *>(bytes.getString()), bytes.getSize());
        ok = sendMimeInner(job, true, params, m_log);
        job.mimeData.forgetData();
        if (ok)
            monitor.consumeRemaining(m_log);
        takeSendResults(job);
    }
    logSuccessFailure(ok);
    m_smtp.finishFailReason(ok);
    return ok;
}

bool ClsMailMan::SendMimeBytes(XString &from, XString &recipients, DataBuffer &mime, ProgressEvent *sink)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "SendMimeBytes");
    return sendMimeBytesMethod(from, recipients, mime.getData(), mime.getSize(), sink);
}

bool ClsMailMan::SendMimeBd(XString &from, XString &recipients, ClsBinData *mime, ProgressEvent *sink)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "SendMimeBd");
    if (mime == nullptr || !mime->checkObjectArg(m_log)) {
        logSuccessFailure(false);
        return false;
    }
    // The ClsBinData is locked so its bytes stay in place while they are sent.
    CritSecExitor dataLock(mime);
    return sendMimeBytesMethod(from, recipients, mime->m_data.getData(), mime->m_data.getSize(), sink);
}

bool ClsMailMan::sendMimeBytesMethod(XString &from, XString &recipients, const unsigned char *bytes, uint32_t n,
                                     ProgressEvent *sink)
{
    ProgressMonitorHolder monitor(sink, m_heartbeatMs, m_percentDoneScale, 0);
    SocketParams params(monitor.getPm());
    // Empty envelope and data in the queue service's form: the caller hands over a queued file.
    if (from.isEmpty() && recipients.isEmpty() && isQueuedFile(bytes, n)) {
        methodStart();
        m_log.logInfo("Found RELAYVAULT headers...");
        return relayvault_send(bytes, n, params, m_log);
    }
    const bool ok = sendMimeBytesInner(from, recipients, bytes, n, params, monitor.getPm(), m_log);
    if (ok)
        monitor.consumeRemaining(m_log);
    logSuccessFailure(ok);
    m_smtp.finishFailReason(ok);
    return ok;
}

bool ClsMailMan::sendMimeBytesInner(XString &from, XString &recipients, const unsigned char *bytes, uint32_t n,
                                    SocketParams &params, ProgressMonitor *pm, LogBase &log)
{
    methodStart();
    // With no recipients nothing is sent; only the message header is logged, to help find why the
    // list was empty.
    if (recipients.isEmpty()) {
        m_smtp.setFailReason("NoRecipients");
        log.logError("No SMTP recipients..");
        log.logError("You have not added any TO, CC, or BCC recipients.  Make sure to call email.AddTo, AddCC, or "
                     "AddBcc at least once.");
        log.logError("There is no point in trying to send an email if there are no recipients.");
        log.logError("Aborting before any SMTP communications.");
        StringBuffer header;
        // The header ends at the first newline that is followed by another newline, by CRLF, or by
        // the end of the data. Example: for the bytes "A: 1\r\n\r\nbody", the scan stops at index
        // 5 because \r\n follows it, so the six bytes "A: 1\r\n" are logged. With no such line,
        // the logged header is empty.
        for (uint32_t i = 0; i < n; ++i) {
            if (bytes[i] == '\n' && (i + 1 >= n || bytes[i + 1] == '\n' ||
                                     (bytes[i + 1] == '\r' && i + 2 < n && bytes[i + 2] == '\n'))) {
                header.appendN(bytes, i + 1);
                break;
            }
        }
        header.toCrlf();
        log.logDataSb("MIME_header", header);
        return false;
    }
    applyTlsChoice();
    m_badRecipients.removeAllObjects();
    m_goodRecipients.removeAllObjects();
    SmtpSend job;
    job.reversePath.setFromSb(from.getUtf8Sb());
    job.allowPipelining = SmtpPipelining;
    if (!parseRecipients(recipients, job.recipients, log)) {
        m_smtp.setFailReason("NoRecipients");
        log.logError("No valid SMTP recipients");
        return false;
    }
    // The budget is the message bytes plus 50 for each recipient and for two more steps. Example:
    // 5,000 bytes to 3 recipients gives 5,000 + 50 × 5 = 5,250.
    const int64_t total = static_cast<int64_t>(n) + 50 * (job.recipients.getSize() + 2);
    job.progressTotal = static_cast<int32_t>(total);
    job.mimeSize = n;
    ProgressMonitor::progressResetPm(pm, total, log);
    // consumeProgress returning true means the callback asked to abort. Without a monitor, nothing
    // is consumed and nothing aborts.
    auto consumeOrAbort = [&]() {
        if (pm == nullptr || !pm->consumeProgress(200, log))
            return false;
        m_smtp.setFailReason("Aborted");
        log.logError("Mail sending aborted by application");
        return true;
    };
    // 200 units are taken before and after opening the session, and either step can abort before
    // any message data is sent.
    if (consumeOrAbort() || !ensureSmtpSession(params, log) || consumeOrAbort())
        return false;
    job.mimeData.borrowData(const_cast<unsigned char *>(bytes), n);
    bool ok = m_smtp.sendSmtpEmail(job, params, log);
    // Here retrySend is called with resetConsumed, so the second attempt runs the bar from zero.
    if (!ok && job.retryRequested)
        ok = retrySend(job, true, params, log);
    job.mimeData.forgetData();
    takeSendResults(job);
    return ok;
}

bool ClsMailMan::SendMimeToList(XString &from, XString &listFilePath, XString &mime, ProgressEvent *sink)
{
    CritSecExitor lock(this);
    m_badRecipients.removeAllObjects();
    m_goodRecipients.removeAllObjects();
    LogContextExitor ctx(*this, "SendMimeToList");
    m_smtp.resetFailReason();
    applyTlsChoice();
    ProgressMonitorHolder monitor(sink, m_heartbeatMs, m_percentDoneScale, 0);
    SocketParams params(monitor.getPm());
    ClsStringArray *lines = ClsStringArray::createNew();
    if (lines == nullptr) {
        m_smtp.setFailReason("Failed");
        return false;
    }
    lines->put_Unique(true);
    lines->put_Trim(true);
    bool ok = lines->loadFromFileUtf8(listFilePath.getUtf8(), m_log);
    if (!ok) {
        m_smtp.setFailReason("Failed");
    } else if ((ok = ensureSmtpSession(params, m_log))) {
        ExtPtrArraySb addresses;
        addresses.setOwnsObjects(true);
        for (int32_t i = 0; i < lines->get_Count(); ++i)
            if (const char *line = lines->getStringAt(i); line != nullptr && *line != '\0')
                addresses.appendString(line);
        DataBuffer bytes;
        // This path sends the MIME text in its ANSI form, while SendMime sends its UTF-8 bytes.
        const StringBuffer &ansi = mime.getAnsiSb();
        bytes.borrowData(const_cast<char *>(ansi.getString()), ansi.getSize());
        ok = sendMimeToDistList(from, addresses, bytes, params, m_log);
        bytes.forgetData();
        addresses.removeAllObjects();
    }
    lines->decRefCount();
    logSuccessFailure(ok);
    m_smtp.finishFailReason(ok);
    return ok;
}

bool ClsMailMan::sendMimeToDistList(XString &from, ExtPtrArraySb &addresses, DataBuffer &mime,
                                    SocketParams &params, LogBase &log)
{
    params.clearResults();
    const int32_t n = addresses.getSize();
    // An empty list counts as success, with nothing sent.
    if (n == 0) {
        log.logError("The distribution list is empty.");
        return true;
    }
    if (ProgressMonitor *pm = params.getMonitor()) {
        // The budget is one message size plus 180 per batch of 100, plus 80 per address. Example:
        // 250 addresses and 10,000 bytes give 3 batches: 3 × 10,180 + 20,000 = 50,540.
        const int64_t total = static_cast<int64_t>((n + kBatchSize - 1) / kBatchSize) * (mime.getSize() + 180) +
                              80LL * n;
        log.logDataInt64("progressTotal", total);
        pm->progressReset(total, log);
    }
    SmtpSend job;
    job.reversePath.setFromSb(from.getUtf8Sb());
    job.allowPipelining = SmtpPipelining;
    job.mimeData.borrowData(mime.getData(), mime.getSize());
    // result is overwritten by each batch, so the return value reflects the last batch sent.
    bool result = true;
    bool stop = false;
    auto sendBatch = [&]() {
        result = m_smtp.sendSmtpEmail(job, params, log);
        // Recipients are cleared after each batch whatever the outcome, so the next batch starts
        // empty.
        job.recipients.removeAllObjects();
        if (!result && connectionFailed(params)) {
            params.logFailureReasons("sendMimeToDistList", log);
            stop = true;
        }
    };
    for (int32_t i = 0; i < n && !stop; ++i) {
        job.recipients.appendString(addresses.sbAt(i)->getString());
        // A batch goes out as soon as it holds 100 addresses; the partial batch left over is sent
        // after the loop unless the list was stopped.
        if (job.recipients.getSize() == kBatchSize)
            sendBatch();
    }
    if (!stop && job.recipients.getSize() > 0)
        sendBatch();
    job.mimeData.forgetData();
    takeSendResults(job);
    return result;
}

bool ClsMailMan::SendToDistributionList(ClsEmail *email, ClsStringArray *addresses, ProgressEvent *sink)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "SendToDistributionList");
    m_smtp.resetFailReason();
    if (email == nullptr || !email->isValidObject() || addresses == nullptr) {
        m_smtp.setFailReason("InternalFailure");
        return false;
    }
    CritSecExitor emailLock(email);
    m_log.releaseResultJson();
    autoFixSmtpSettings(m_log);
    m_badRecipients.removeAllObjects();
    m_goodRecipients.removeAllObjects();
    // An empty array fails here, while the list-file paths treat an empty list as success.
    if (addresses->get_Count() == 0) {
        m_smtp.setFailReason("Failed");
        m_log.logError("Distribution list is empty.");
        logSuccessFailure(false);
        return false;
    }
    ProgressMonitorHolder monitor(sink, m_heartbeatMs, m_percentDoneScale, 0);
    SocketParams params(monitor.getPm());
    ExtPtrArraySb list;
    list.setOwnsObjects(true);
    for (int32_t i = 0; i < addresses->get_Count(); ++i)
        list.appendString(addresses->getStringAt(i));
    const bool ok = sendToDL(email, list, params, m_log);
    list.removeAllObjects();
    if (ok)
        monitor.consumeRemaining(m_log);
    logSuccessFailure(ok);
    m_smtp.finishFailReason(ok);
    return ok;
}

// Renders the e-mail as it stands and sends it to its recipients; true also when every
// recipient was refused (the list goes on).
bool ClsMailMan::sendOneToDL(ClsEmail *email, SmtpSend &job, const char *tag, const char *error,
                             SocketParams &params, LogBase &log)
{
    StringBuffer mime;
    // The message is rendered again for each send, because its recipient headers were changed just
    // before.
    if (!renderToMime(email, mime, log)) {
        log.logError("Failed to render email object to MIME");
        return false;
    }
    job.mimeData.borrowData(const_cast<char *>(mime.getString()), mime.getSize());
    job.recipients.removeAllObjects();
    email->getAllRecipients(job.recipients, log);
    // false keeps the budget the list caller already set for the whole list.
    const bool ok = sendMimeInner(job, false, params, log);
    job.mimeData.forgetData();
    if (ok || m_smtp.failReason.equals("NoValidRecipients"))
        return true;
    // Every other failure ends the list; only connection-level ones also get the extra failure
    // log.
    if (connectionFailed(params)) {
        params.logFailureReasons(tag, log);
        log.logError(error);
    }
    return false;
}

bool ClsMailMan::sendToDL(ClsEmail *email, ExtPtrArraySb &addresses, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "sendToDL");
    const int32_t n = addresses.getSize();
    if (n == 0) {
        log.logError("The distribution list is empty");
        return true;
    }
    params.clearResults();
    // The e-mail's To, Cc and Bcc are cleared here; after the call they hold the last address or
    // batch sent.
    email->clearTo();
    email->clearCc();
    email->clearBcc();
    SmtpSend job;
    email->getSmtpReversePath(job.reversePath, log);
    job.allowPipelining = SmtpPipelining;
    // allOrNone is switched off for the list and restored at the end, the only return after this
    // point.
    const bool savedAllOrNone = m_smtp.allOrNone;
    m_smtp.allOrNone = false;

    bool ok = true;
    XString none;
    // To size the budget, the message is rendered once with just the first address in To. A render
    // failure here stops the list before any send.
    if (ProgressMonitor *pm = params.getMonitor()) {
        XString first;
        first.setFromUtf8(addresses.sbAt(0)->getString());
        email->AddMultipleTo(first);
        StringBuffer mime;
        if (!renderToMime(email, mime, log)) {
            log.logError("Failed to render email object to MIME (0)");
            ok = false;
        } else {
            // k is the number of messages: one per address when sending individually, otherwise
            // one per 100-address batch. Example: 250 addresses and a 4,000-byte rendering in
            // batches give 20,000 + 3 × 4,180 = 32,540.
            const int64_t k = SendIndividual ? n : (n + kBatchSize - 1) / kBatchSize;
            const int64_t total = 80LL * n + k * (mime.getSize() + 180);
            log.logDataInt64("progressTotal", total);
            pm->progressReset(total, log);
        }
        email->clearTo();
    }
    // The loop stops at the first send that returns false.
    for (int32_t i = 0; ok && i < n; ++i) {
        XString address;
        address.setFromUtf8(addresses.sbAt(i)->getString());
        // Individual mode puts only this address in To, so each recipient gets a message addressed
        // to them alone.
        if (SendIndividual) {
            email->clearTo();
            email->clearCc();
            email->clearBcc();
            email->AddMultipleTo(address);
            ok = sendOneToDL(email, job, "sendToDistList", "Failed to send to email address in distribution list.",
                             params, log);
        } else {
            email->addBccWithLog(none, address, log);
            // Example: with 250 addresses, sends happen at i = 99, 199 and 249, carrying 100, 100
            // and 50 Bcc addresses. Bcc is not cleared after the last one.
            if ((i + 1) % kBatchSize == 0 || i + 1 == n) {
                ok = sendOneToDL(email, job, "sendToDistListBcc",
                                 "Failed to send to email address in distribution list (BCC)", params, log);
                if (i + 1 < n)
                    email->clearBcc();
            }
        }
    }
    takeSendResults(job);
    m_smtp.allOrNone = savedAllOrNone;
    return ok;
}

bool ClsMailMan::renderToMime(ClsEmail *email, StringBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "renderToMime");
    if (email == nullptr || !email->isValidObject())
        return false;
    out.clear();
    Email2 *prepared = renderToMime_pt1(email, log);
    if (prepared == nullptr)
        return false;
    // The buffer is sized ahead to the copy's estimate plus 2,048 bytes, to limit regrowth while
    // assembling.
    const uint32_t estimate = prepared->getSizeWithHeaderOnly() + 2048;
    out.ensureRoom(estimate);
    log.logDataUInt32("szMimeEstimate", estimate);
    _voIoParams io(nullptr);
    const bool ok = prepared->assembleMimeBody(&out, nullptr, false, kPrivateHeaderPrefixes, io, log, false);
    // The prepared copy is freed after assembly; only the text in out remains.
    delete prepared;
    return ok;
}

bool ClsMailMan::QuickSend(XString &from, XString &to, XString &subject, XString &body, XString &smtpHost,
                           ProgressEvent *sink)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "QuickSend");
    methodStart();
    ClsEmail *email = ClsEmail::createNew();
    if (email == nullptr) {
        logSuccessFailure(false);
        m_smtp.finishFailReason(false);
        return false;
    }
    email->put_Subject(subject);
    email->put_Body(body);
    email->AddMultipleTo(to);
    email->put_From(from);
    ProgressMonitorHolder monitor(sink, m_heartbeatMs, m_percentDoneScale, 0);
    SocketParams params(monitor.getPm());
    StringBuffer savedHost;
    savedHost.setFromSb(m_smtp.smtpHost);
    // The given host replaces the configured SmtpHost for this send only and is put back
    // afterwards; port, TLS and login settings stay as configured.
    m_smtp.smtpHost.setFromSb(smtpHost.getUtf8Sb());
    const bool ok = sendEmailInner(email, true, params, m_log);
    m_smtp.smtpHost.setFromSb(savedHost);
    // The temporary e-mail is released once the send is over, whatever its result.
    email->decRefCount();
    if (ok)
        monitor.consumeRemaining(m_log);
    logSuccessFailure(ok);
    m_smtp.finishFailReason(ok);
    return ok;
}

bool ClsMailMan::SendBundle(ClsEmailBundle *bundle, ProgressEvent *sink)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "SendBundle");
    m_smtp.resetFailReason();
    m_badRecipients.removeAllObjects();
    m_goodRecipients.removeAllObjects();
    if (bundle == nullptr || !bundle->checkObjectArg(m_log)) {
        m_smtp.setFailReason("InternalFailure");
        logSuccessFailure(false);
        return false;
    }
    const int32_t n = bundle->numEmails();
    m_log.logDataInt("MessageCount", n);
    ProgressMonitorHolder monitor(sink, m_heartbeatMs, m_percentDoneScale, 0);
    SocketParams params(monitor.getPm());
    if (ProgressMonitor *pm = monitor.getPm()) {
        // The budget is 200 plus each e-mail's size estimate. sendEmailInner is then called with
        // false, so it keeps this shared budget.
        int64_t total = 200;
        for (int32_t i = 0; i < n; ++i) {
            ClsEmail *email = bundle->getEmailReference(i, m_log);
            if (email != nullptr) {
                total += email->estimateMimeSize();
                // Each reference taken from the bundle is released once used, both here and in the
                // send loop.
                email->decRefCount();
            }
        }
        pm->progressReset(total, m_log);
    }
    bool ok = true;
    // Sending stops at the first e-mail that fails; e-mails sent earlier stay sent.
    for (int32_t i = 0; i < n && ok; ++i) {
        LogContextExitor one(m_log, "sendEmail");
        m_log.logDataInt("emailIndexInBundle", i);
        ClsEmail *email = bundle->getEmailReference(i, m_log);
        ok = email != nullptr && sendEmailInner(email, false, params, m_log);
        if (email != nullptr)
            email->decRefCount();
    }
    if (ok)
        monitor.consumeRemaining(m_log);
    logSuccessFailure(ok);
    m_smtp.finishFailReason(ok);
    return ok;
}

bool ClsMailMan::VerifyRecipients(ClsEmail *email, ClsStringArray *badAddresses, ProgressEvent *sink)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "VerifyRecipients");
    m_log.releaseResultJson();
    if (badAddresses != nullptr)
        badAddresses->removeAll();
    m_smtp.resetFailReason();
    if (email == nullptr || !email->isValidObject()) {
        m_smtp.setFailReason("InternalFailure");
        return false;
    }
    CritSecExitor emailLock(email);
    ProgressMonitorHolder monitor(sink, m_heartbeatMs, m_percentDoneScale, 0);
    SocketParams params(monitor.getPm());
    if (!ensureSmtpSession(params, m_log)) {
        m_log.logError("Failed to connect to SMTP server.");
        logSuccessFailure(false);
        return false;
    }
    SmtpSend job;
    // The job carries no MIME data. Refused addresses come back through takeSendResults into
    // m_badRecipients, which is then copied to the caller's array.
    job.verifyOnly = true;
    job.allowPipelining = SmtpPipelining;
    email->getSmtpReversePath(job.reversePath, m_log);
    email->getAllRecipients(job.recipients, m_log);
    const bool ok = m_smtp.sendSmtpEmail(job, params, m_log);
    takeSendResults(job);
    if (badAddresses != nullptr)
        badAddresses->appendFromArray(m_badRecipients);
    logSuccessFailure(ok);
    return ok;
}

bool ClsMailMan::initSmtp(bool connectOnly, ProgressEvent *sink, const char *name)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, name);
    m_log.releaseResultJson();
    ProgressMonitorHolder monitor(sink, m_heartbeatMs, m_percentDoneScale, 0);
    SocketParams params(monitor.getPm());
    autoFixSmtpSettings(m_log);
    // A separate engine: the mail manager's own session is not touched.
    SmtpConnImpl probe;
    probe.idleTimeoutMs = m_smtp.idleTimeoutMs;
    probe.allOrNone = m_smtp.allOrNone;
    probe.startTls = m_smtp.startTls;
    probe.startTlsIfPossible = m_smtp.startTlsIfPossible;
    probe.smtpSsl = m_smtp.smtpSsl;
    probe.smtpPort = m_smtp.smtpPort;
    probe.smtpHost.setFromSb(m_smtp.smtpHost);
    // A connect-only test copies no credentials, so it never attempts a login.
    if (!connectOnly) {
        probe.smtpUsername.copyFromXs(m_smtp.smtpUsername);
        XString password;
        m_smtp.getSmtpPassword(password, m_log);
        probe.setSmtpPassword(password.getUtf8(), m_log);
        // The password copy is cleared once it has been handed to the probe.
        password.clear();
        probe.oauth2AccessToken.copyFromXs(m_smtp.oauth2AccessToken);
        probe.smtpLoginDomain.copyFromXs(m_smtp.smtpLoginDomain);
        probe.smtpAuthMethod.copyFromXs(m_smtp.smtpAuthMethod);
    }
    if (!m_smtp.heloHostname.isEmpty())
        probe.heloHostname.setFromSb(m_smtp.heloHostname);
    const bool ok = probe.smtpConnectAndAuthenticate(connectOnly, *this, params, m_log);
    if (!ok)
        params.logFailureReasons("initSmtp", m_log);
    logSuccessFailure(ok);
    return ok;
}

bool ClsMailMan::VerifySmtpConnection(ProgressEvent *sink) { return initSmtp(true, sink, "VerifySmtpConnection"); }

bool ClsMailMan::VerifySmtpLogin(ProgressEvent *sink) { return initSmtp(false, sink, "VerifySmtpLogin"); }

bool ClsMailMan::SmtpNoop(ProgressEvent *sink)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "SmtpNoop");
    methodStart();
    ProgressMonitorHolder monitor(sink, m_heartbeatMs, m_percentDoneScale, 0);
    SocketParams params(monitor.getPm());
    const bool ok = ensureSessionForCommand(params, m_log) && m_smtp.smtpNoop(params, m_log);
    logSuccessFailure(ok);
    m_smtp.finishFailReason(ok);
    return ok;
}

bool ClsMailMan::SmtpReset(ProgressEvent *sink)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "SmtpReset");
    methodStart();
    ProgressMonitorHolder monitor(sink, m_heartbeatMs, m_percentDoneScale, 0);
    SocketParams params(monitor.getPm());
    const bool ok = ensureSessionForCommand(params, m_log) && m_smtp.smtpRset(params, m_log);
    logSuccessFailure(ok);
    m_smtp.finishFailReason(ok);
    return ok;
}

bool ClsMailMan::SmtpSendRawCommand(XString &command, XString &charset, bool base64, XString &response,
                                    ProgressEvent *sink)
{
    // response is emptied before the lock, so it stays empty when no session can be opened.
    response.clear();
    CritSecExitor lock(this);
    LogContextExitor ctx(*this, "SmtpSendRawCommand");
    methodStart();
    ProgressMonitorHolder monitor(sink, m_heartbeatMs, m_percentDoneScale, 0);
    SocketParams params(monitor.getPm());
    bool ok = ensureSessionForCommand(params, m_log);
    if (ok) {
        ok = m_smtp.smtpRawCommand(command, charset.getUtf8(), base64, response, params, m_log);
        // The status code and response text are logged whether or not the command succeeded.
        m_log.logDataInt("smtpStatus", m_smtp.lastStatusCode);
        m_log.logDataXs("smtpResponse", response);
    }
    logSuccessFailure(ok);
    m_smtp.finishFailReason(ok);
    return ok;
}

} // namespace vorlane
