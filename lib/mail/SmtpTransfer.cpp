// The envelope (with or without pipelining, with the delivery-status parameters), the message
// data with its dot-stuffing and terminator, and the filing of accepted and refused recipients.
#include "lib/core/DataBufferEncoding.h"
#include "lib/core/ExtIntArray.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/mail/SmtpConnImpl.h"
#include "lib/mail/SmtpDataSink.h"
#include "lib/mail/SmtpResponse.h"
#include "lib/mail/SmtpSend.h"
#include "lib/net/Socket2.h"
#include "lib/net/SocketParams.h"
#include "lib/runtime/ProgressMonitor.h"

#include <cstdio>

namespace vorlane {

// The three recipient lists own their strings, so the entries are freed with the job.
SmtpSend::SmtpSend()
{
    recipients.setOwnsObjects(true);
    rejectedRecipients.setOwnsObjects(true);
    acceptedRecipients.setOwnsObjects(true);
}

namespace {

// A message of at least this many bytes is sent with no-delay switched off, which lets TCP
// coalesce the sink's sends; no-delay is switched back on afterwards.
constexpr uint32_t kNagleThreshold = 10001;

bool isPositiveReply(int32_t code) { return code >= 200 && code < 300; }

// A broken connection while a command goes out may be cured by a fresh one; a time-out or
// an abort is not.
bool brokenConnection(const SocketParams &params) { return !params.aborted && !params.isTimedOut(); }

// The Unicode code points of a UTF-8 label, Punycode-encoded with the "xn--" prefix.
void appendAceLabel(const char *utf8, uint32_t n, StringBuffer &out)
{
    XString label;
    label.setFromUtf8N(utf8, n);
    XString encoded;
    punycodeEncodeXs(label, encoded);
    out.append("xn--");
    out.appendSb(encoded.getUtf8Sb());
}

// Any byte with the high bit set counts as non-ASCII.
bool has8bit(const char *bytes, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return true;
    return false;
}

} // namespace

// Counts amount as progress without sending anything, so the body's share is still consumed when
// the envelope fails. It does nothing when the operation is already aborted or there is no
// monitor. A true result from consumeProgress is taken as an abort request.
void SmtpConnImpl::accountUnsentBody(int32_t amount, SocketParams &params, LogBase &log)
{
    if (params.aborted)
        return;
    ProgressMonitor *pm = params.getMonitor();
    if (pm == nullptr || pm->isAborted(log))
        return;
    if (pm->consumeProgress(amount, log)) {
        params.aborted = true;
        log.logError("Aborted by application callback.");
        setFailReason("Aborted");
    }
}

// Runs one transfer: the envelope, then the data, then the terminator and its reply. Returns true
// when the terminator reply's code is between 1 and 399, when a verify-only envelope succeeds, or
// when an abort comes after the terminator went out.
bool SmtpConnImpl::sendSmtpEmail(SmtpSend &job, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "sendSmtpEmail");
    params.clearResults();
    lastStatusCode = currentStatusCode = 0;
    lastReplyLine.clear();
    currentReplyLine.clear();
    job.retryRequested = false;
    job.numAccepted = job.numRcptSent = 0;

    // This is checked before any command goes out, so an empty list costs no round trip.
    if (job.recipients.getSize() == 0) {
        setFailReason("NoValidRecipients");
        log.logError("No SMTP recipients.");
        log.logError("You have not added any TO, CC, or BCC recipients.  Make sure to call email.AddTo, AddCC, or "
                     "AddBcc at least once.");
        log.logError("There is no point in trying to send an email if there are no recipients.");
        return false;
    }
    SmtpResponseList responses;
    // Pipelining is used only when the server advertised it and the job allows it.
    const bool envelope = capPipelining && job.allowPipelining ? sendWithPipelining(job, responses, params, log)
                                                               : sendNonPipelining(job, responses, params, log);
    // A verify-only job stops after the envelope. RSET clears the transaction, and its result does
    // not change the outcome.
    if (envelope && job.verifyOnly) {
        smtpRset(params, log);
        return true;
    }
    if (!envelope) {
        // A failed envelope sends no body, so the body's progress share is accounted here.
        accountUnsentBody(job.progressTotal, params, log);
        return false;
    }

    bool sent;
    bool endsWithCrlf = false;
    if (job.mimeSource != nullptr) {
        if (socket == nullptr) {
            log.logError("no connection.");
            return false;
        }
        const bool bulk = job.mimeSize >= kNagleThreshold;
        if (bulk)
            socket->setTcpNoDelay(false, log);
        // The transcript records only the size, as "{1234 bytes}", never the message content.
        sessionLog.appendChar('{');
        sessionLog.appendUint(job.mimeSize);
        sessionLog.append(" bytes}\n");
        // The assembler writes through the sink, which dot-stuffs the data. Unlike sendDataToSmtp,
        // this path writes no copy file.
        SmtpDataSink sink(*socket, sendChunkSize, idleTimeoutMs, params, log);
        sent = job.mimeSource->mimeAssembler(&sink, true, params, log) && sink.finish();
        endsWithCrlf = sink.endsWithCrlf();
        if (bulk && socket != nullptr)
            socket->setTcpNoDelay(true, log);
        if (!sent)
            setFailReason(params.isTimedOut() ? "Timeout" : params.aborted ? "Aborted" : "ConnectionLost");
    } else {
        log.logDataUInt32("mimeDataSize", job.mimeData.getSize());
        sent = sendDataToSmtp(job.mimeData.getData(), job.mimeData.getSize(), endsWithCrlf, params, log);
    }
    if (!sent) {
        if (!params.aborted) {
            log.logError("Failed when sending MIME body");
        } else {
            log.logError("Aborted by application callback while sending MIME data.");
            setFailReason("Aborted");
        }
        // After a partial body the server's state is unknown, so the connection is dropped.
        dropConnection();
        return false;
    }

    // The line break that ends the data is the first half of the terminator; one is added only
    // when the data does not end with one, so the message arrives exactly as it was given.
    const bool terminatorSent = sendCmdToSmtp(endsWithCrlf ? ".\r\n" : "\r\n.\r\n", false, log, params);
    if (terminatorSent) {
        // Reset so that a missing reply leaves currentStatusCode at 0, which selects the
        // receive-failure branch below.
        currentStatusCode = 0;
        currentReplyLine.clear();
        SmtpResponse *reply = readSmtpResponse(".", params, log);
        if (reply != nullptr)
            responses.appendObject(reply);
    }
    // An abort reported during the terminator or its reply drops the connection. The result then
    // tells only whether the terminator went out.
    if (params.aborted) {
        log.logError("Aborted by application callback at DATA terminator.");
        setFailReason("Aborted");
        dropConnection();
        return terminatorSent;
    }
    if (!terminatorSent) {
        log.logError("SMTP failed when sending DATA terminator.");
        dropConnection();
        return false;
    }
    // 1xx to 3xx counts as accepted; 4xx and 5xx set DataFailure; 0 means no reply was read.
    if (currentStatusCode > 0 && currentStatusCode < 400)
        return true;
    if (currentStatusCode >= 400) {
        log.logError("Non-success DATA terminator response.");
        setFailReason("DataFailure");
    } else {
        log.logError("SMTP failed when receiving the DATA terminator response.");
        params.logFailureReasons("smtpRcvFinalResponse", log);
    }
    dropConnection();
    return false;
}

// Sends MAIL FROM, each RCPT TO and DATA one at a time, reading each reply before the next
// command. A true result means the server answered DATA with 354, or, for verifyOnly, answered
// every RCPT TO; the caller then sends the data.
bool SmtpConnImpl::sendNonPipelining(SmtpSend &job, ExtPtrArray &responses, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "sendNonPipelining");
    job.retryRequested = false;
    StringBuffer mailCommand;
    if (!sendMailFrom(job.reversePath.getString(), mailCommand, params, log)) {
        if (brokenConnection(params))
            job.retryRequested = true;
        return false;
    }
    SmtpResponse *reply = readSmtpResponse(mailCommand.getString(), params, log);
    if (reply == nullptr)
        return false;
    responses.appendObject(reply);
    // 421 and 451 mark the job for retry. Both are also non-2xx, so the refusal path below still
    // runs.
    if (reply->statusCode == 421 || reply->statusCode == 451)
        job.retryRequested = true;
    if (!isPositiveReply(reply->statusCode)) {
        setFailReason("FromFailure");
        // RSET clears the refused transaction so the connection can serve another send.
        smtpRset(params, log);
        return false;
    }
    {
        LogContextExitor rcpt(log, "rcptTo");
        job.numAccepted = job.numRcptSent = 0;
        params.clearResults();
        // Null or empty entries are skipped. The index i is passed on so that each reply is filed
        // against the right job entry.
        for (int32_t i = 0; i < job.recipients.getSize(); ++i) {
            StringBuffer *r = job.recipients.sbAt(i);
            if (r == nullptr || r->isEmpty())
                continue;
            StringBuffer command;
            if (!sendRcptTo(job, i, command, params, log)) {
                log.logError("Failed to send RCPT TO command.");
                return false;
            }
            ++job.numRcptSent;
            if (!readRcptTo(i, command.getString(), job, responses, params, log)) {
                log.logError("Failed to read RCPT TO response.");
                return false;
            }
        }
    }
    // Verification succeeds here even when every recipient was refused; the accepted and rejected
    // lists tell the outcome.
    if (job.verifyOnly)
        return true;
    if (job.numAccepted == 0) {
        smtpRset(params, log);
        log.logError("No valid recipients");
        setFailReason("NoValidRecipients");
        return false;
    }
    // Example: with 3 RCPT TO sent and 2 accepted, allOrNone cancels the transaction with RSET
    // instead of sending to the 2.
    if (job.numAccepted != job.numRcptSent && allOrNone) {
        smtpRset(params, log);
        setFailReason("SomeBadRecipients");
        log.logError("Some recipients were refused and AllOrNone is set, so the email was not sent to any.");
        return false;
    }
    if (!sendCmdToSmtp("DATA\r\n", false, log, params))
        return false;
    reply = readSmtpResponse("DATA\r\n", params, log);
    if (reply == nullptr)
        return false;
    responses.appendObject(reply);
    // 354 means the server waits for the data. Any other code is a refusal and resets the
    // transaction.
    if (reply->statusCode == 354)
        return true;
    const int32_t code = reply->statusCode;
    smtpRset(params, log);
    if (code == 421)
        job.retryRequested = true;
    log.logError("Non-success DATA response.");
    setFailReason("DataFailure");
    return false;
}

// Sends MAIL FROM, every RCPT TO and, unless verifyOnly, DATA back to back. It then reads the
// replies in the same order the commands went out.
bool SmtpConnImpl::sendWithPipelining(SmtpSend &job, ExtPtrArray &responses, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "sendWithPipelining");
    job.numAccepted = job.numRcptSent = 0;
    params.clearResults();
    job.retryRequested = false;

    StringBuffer mailCommand;
    if (!sendMailFrom(job.reversePath.getString(), mailCommand, params, log)) {
        job.retryRequested = brokenConnection(params);
        return false;
    }
    // rcptCommands and indexes pair each sent RCPT TO with its job index. Skipped empty entries
    // make the two differ: recipients ["a", "", "b"] give indexes 0 and 2.
    ExtPtrArraySb rcptCommands;
    rcptCommands.setOwnsObjects(true);
    ExtIntArray indexes;
    for (int32_t i = 0; i < job.recipients.getSize(); ++i) {
        StringBuffer *r = job.recipients.sbAt(i);
        if (r == nullptr || r->isEmpty())
            continue;
        StringBuffer command;
        if (!sendRcptTo(job, i, command, params, log)) {
            log.logError("Failed to send RCPT TO command.");
            job.retryRequested = brokenConnection(params);
            rcptCommands.removeAllObjects();
            return false;
        }
        rcptCommands.appendString(command.getString());
        indexes.append(i);
        ++job.numRcptSent;
    }
    // verifyOnly sends no DATA, so no DATA reply is read below.
    if (!job.verifyOnly && !sendCmdToSmtp("DATA\r\n", false, log, params)) {
        job.retryRequested = brokenConnection(params);
        rcptCommands.removeAllObjects();
        return false;
    }

    bool result = true;
    SmtpResponse *reply = readSmtpResponse(mailCommand.getString(), params, log);
    if (reply == nullptr) {
        rcptCommands.removeAllObjects();
        return false;
    }
    responses.appendObject(reply);
    // A 354 to MAIL FROM is returned as success at once; the RCPT TO and DATA replies are then
    // left unread.
    if (reply->statusCode == 354) {
        log.logInfo("Strange that a 354 response was already received.");
        log.logInfo("Try turning off the mailman.SmtpPipelining property by setting it equal to false/0.");
        rcptCommands.removeAllObjects();
        return true;
    }
    // A refused MAIL FROM sets result to false, but the RCPT TO replies are still read so that
    // replies stay matched to their commands.
    if (!isPositiveReply(reply->statusCode)) {
        setFailReason("FromFailure");
        if (reply->statusCode == 421)
            job.retryRequested = true;
        result = false;
    }
    for (int32_t k = 0; k < rcptCommands.getSize(); ++k) {
        if (!readRcptTo(indexes.elementAt(k), rcptCommands.sbAt(k)->getString(), job, responses, params, log)) {
            log.logError("Failed to read RCPT TO response.");
            rcptCommands.removeAllObjects();
            return false;
        }
    }
    rcptCommands.removeAllObjects();
    if (job.verifyOnly)
        return result;
    // The DATA reply comes last because DATA was the last command sent.
    reply = readSmtpResponse("DATA\r\n", params, log);
    if (reply == nullptr)
        return false;
    responses.appendObject(reply);
    if (reply->statusCode == 354) {
        // The server waits for data that must not follow a refused MAIL FROM.
        if (!result)
            dropConnection();
        return result;
    }
    // Any other DATA reply ends the transaction with DataFailure and RSET; 421 also asks for a
    // retry.
    if (reply->statusCode == 421)
        job.retryRequested = true;
    setFailReason("DataFailure");
    smtpRset(params, log);
    return false;
}

// Builds and sends MAIL FROM without reading the reply. The command text is returned so the caller
// can name it when the reply is read.
bool SmtpConnImpl::sendMailFrom(const char *reversePath, StringBuffer &command, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "sendMailFrom");
    params.clearResults();
    command.clear();
    log.logData("mailFrom", reversePath);
    StringBuffer path(reversePath);
    path.trimWhitespace();
    // An empty path still goes out as "MAIL FROM:<>"; only the fail reason records it.
    if (path.isEmpty()) {
        setFailReason("NoFrom");
        log.logError("Warning: No From Address");
    }
    command.append("MAIL FROM:<");
    command.appendSb(path);
    command.appendChar('>');
    if (dsnCapable) {
        if (!dsnRet.isEmpty()) {
            command.append(" RET=");
            command.appendSb(dsnRet);
        }
        if (!dsnEnvid.isEmpty()) {
            command.append(" ENVID=");
            command.appendSb(dsnEnvid);
        }
    }
    command.append("\r\n");
    if (sendCmdToSmtp(command.getString(), false, log, params))
        return true;
    StringBuffer error("Failed to send MAIL FROM:<");
    error.appendSb(path);
    error.appendChar('>');
    log.logError(error.getString());
    dropConnection();
    return false;
}

// The address as it goes between the brackets of RCPT TO; plain ASCII entries are cleaned in
// the job itself, international ones are written with their domain in ASCII form.
void SmtpConnImpl::rcptAddressForCommand(SmtpSend &job, int32_t index, StringBuffer &out)
{
    StringBuffer &entry = *job.recipients.sbAt(index);
    // Only the first 100 bytes decide whether the entry is treated as ASCII.
    const uint32_t head = entry.getSize() < 100 ? entry.getSize() : 100;
    if (!has8bit(entry.getString(), head)) {
        while (entry.lastChar() == '>')
            entry.shorten(1);
        if (entry.charAt(0) == '<') {
            uint32_t k = 0;
            while (entry.charAt(k) == '<')
                ++k;
            entry.removeRange(0, k);
        }
        out.setFromSb(entry);
    } else {
        ExtPtrArraySb parts;
        parts.setOwnsObjects(true);
        entry.split(parts, '@', false, false);
        // With exactly one '@', the local part is kept as UTF-8, and each domain label with a
        // non-ASCII byte in its first 1000 bytes becomes an ACE label. With no '@' or several, the
        // whole entry is encoded as one label.
        if (parts.getSize() == 2) {
            out.appendSb(*parts.sbAt(0));
            out.appendChar('@');
            ExtPtrArraySb labels;
            labels.setOwnsObjects(true);
            parts.sbAt(1)->split(labels, '.', false, false);
            for (int32_t i = 0; i < labels.getSize(); ++i) {
                if (i > 0)
                    out.appendChar('.');
                const StringBuffer &label = *labels.sbAt(i);
                const uint32_t n = label.getSize() < 1000 ? label.getSize() : 1000;
                if (has8bit(label.getString(), n))
                    appendAceLabel(label.getString(), label.getSize(), out);
                else
                    out.appendSb(label);
            }
            labels.removeAllObjects();
        } else {
            appendAceLabel(entry.getString(), entry.getSize(), out);
        }
        parts.removeAllObjects();
    }
    // One trailing ';' is dropped from either form.
    if (out.lastChar() == ';')
        out.shorten(1);
}

// Sends RCPT TO without reading its reply and returns the command text for the later read. A null
// or empty entry fails without sending.
bool SmtpConnImpl::sendRcptTo(SmtpSend &job, int32_t index, StringBuffer &command, SocketParams &params,
                              LogBase &log)
{
    LogContextExitor ctx(log, "sendRcptTo");
    params.clearResults();
    StringBuffer *entry = job.recipients.sbAt(index);
    if (entry == nullptr || entry->isEmpty())
        return false;
    StringBuffer address;
    rcptAddressForCommand(job, index, address);
    command.setString("RCPT TO:<");
    command.appendSb(address);
    command.appendChar('>');
    // NOTIFY goes out only when the server allows DSN and the text is set, e.g. "
    // NOTIFY=SUCCESS,FAILURE".
    if (dsnCapable && !dsnNotify.isEmpty()) {
        command.append(" NOTIFY=");
        command.appendSb(dsnNotify);
    }
    command.append("\r\n");
    if (sendCmdToSmtp(command.getString(), false, log, params))
        return true;
    // The monitor's abort state decides which error is logged; in either case the connection is
    // dropped.
    ProgressMonitor *pm = params.getMonitor();
    if (pm != nullptr && pm->isAborted(log)) {
        params.aborted = true;
        log.logError("Aborted by application callback when sending RCPT TO");
        setFailReason("Aborted");
    } else {
        StringBuffer error("Failed to send RCPT TO:<");
        error.appendSb(address);
        error.appendChar('>');
        log.logError(error.getString());
    }
    dropConnection();
    return false;
}

// Returns false only when no reply arrives or the progress callback aborts. A refused recipient
// still returns true and is filed in rejectedRecipients.
bool SmtpConnImpl::readRcptTo(int32_t index, const char *command, SmtpSend &job, ExtPtrArray &responses,
                              SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "readRcptTo");
    params.clearResults();
    SmtpResponse *reply = readSmtpResponse(command, params, log);
    if (reply == nullptr)
        return false;
    responses.appendObject(reply);
    // Each RCPT TO reply counts 80 progress units; a true result from consumeProgress is taken as
    // an abort.
    if (ProgressMonitor *pm = params.getMonitor(); pm != nullptr && pm->consumeProgress(80, log)) {
        params.aborted = true;
        log.logError("Aborted by application callback after receiving RCPT TO response.");
        setFailReason("Aborted");
        return false;
    }
    StringBuffer *address = job.recipients.sbAt(index);
    const char *text = address != nullptr ? address->getString() : "";
    if (isPositiveReply(reply->statusCode)) {
        ++job.numAccepted;
        log.logData("recipient", text);
        job.acceptedRecipients.appendString(text);
    } else {
        // 421 marks the job for retry. Any non-2xx code, including 4xx, files the recipient as
        // rejected.
        if (reply->statusCode == 421)
            job.retryRequested = true;
        log.logData("bad_address", text);
        job.rejectedRecipients.appendString(text);
    }
    return true;
}

// Sends a prepared message through the dot-stuffing sink and reports whether it ended with CRLF,
// which picks the terminator. An empty message is refused.
bool SmtpConnImpl::sendDataToSmtp(const unsigned char *bytes, uint32_t n, bool &endsWithCrlf, SocketParams &params,
                                  LogBase &log)
{
    LogContextExitor ctx(log, "sendDataToSmtp");
    endsWithCrlf = false;
    if (n == 0) {
        log.logError("No MIME to send for this email?");
        return false;
    }
    if (socket == nullptr) {
        log.logError("no connection.");
        return false;
    }
    const bool bulk = n >= kNagleThreshold;
    if (bulk)
        socket->setTcpNoDelay(false, log);
    sessionLog.appendChar('{');
    sessionLog.appendUint(n);
    sessionLog.append(" bytes}\n");
    // When sentMimeLogPath is set, the bytes as sent, after dot-stuffing, are appended to that
    // file between begin and end markers. A file that cannot be opened is skipped without an
    // error.
    FILE *copy = nullptr;
    if (!sentMimeLogPath.isEmpty() && (copy = fopen(sentMimeLogPath.getString(), "ab")) != nullptr)
        fputs("--BEGIN SENT VORLANE EMAIL--\n", copy);
    SmtpDataSink sink(*socket, sendChunkSize, idleTimeoutMs, params, log, copy);
    const bool ok = sink.writeBytes(bytes, n, params, log) && sink.finish();
    endsWithCrlf = sink.endsWithCrlf();
    if (copy != nullptr) {
        fputs("\n--END SENT VORLANE EMAIL--\n", copy);
        fclose(copy);
    }
    // No-delay is restored whether or not the send worked.
    if (bulk && socket != nullptr)
        socket->setTcpNoDelay(true, log);
    ProgressMonitor *pm = params.getMonitor();
    if (pm != nullptr)
        pm->progressInfo(ok ? "SmtpDataSent" : "SmtpDataSendFailed", "...");
    if (!ok) {
        setFailReason(params.isTimedOut() ? "Timeout" : params.aborted ? "Aborted" : "ConnectionLost");
        params.logFailureReasons("sendDataToSmtp", log);
    }
    // n is the size given to this method, before dot-stuffing added any dots.
    log.logDataUInt32("numBytesSent", n);
    return ok;
}

} // namespace vorlane
