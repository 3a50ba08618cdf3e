// Commands out, replies in, the session transcript and the fail-reason rules.
#include "lib/core/LogBase.h"
#include "lib/mail/SmtpConnImpl.h"
#include "lib/mail/ProgressSuspension.h"
#include "lib/mail/SmtpResponse.h"
#include "lib/net/Socket2.h"
#include "lib/net/SocketParams.h"
#include "lib/runtime/ProgressMonitor.h"
#include "lib/text/LogResultJson.h"

#include <cstring>

namespace vorlane {

// On failure, any specific reason already set is kept, and only the placeholder "Success" becomes
// "Failed". On success the reason always returns to "Success".
void SmtpConnImpl::finishFailReason(bool success)
{
    if (success) {
        if (!failReason.equals("Success"))
            failReason.setString("Success");
    } else if (failReason.equals("Success")) {
        failReason.setString("Failed");
    }
}

bool SmtpConnImpl::sendCmdToSmtp(const char *command, bool secret, LogBase &log, SocketParams &params)
{
    LogContextExitor ctx(log, "sendCmdToSmtp");
    if (socket == nullptr) {
        log.logError("no connection.");
        return false;
    }
    // The transcript gets each command on one line, with CRLF shown as "<CRLF>". A secret command
    // is replaced by a placeholder.
    StringBuffer shown(secret ? "{PasswordOrCredentials}" : command);
    shown.replaceAll("\r\n", "<CRLF>");
    shown.appendChar('\n');
    sessionLog.appendSb(shown);

    ProgressMonitor *pm = params.getMonitor();
    bool sent;
    {
        // Command bytes are not progress.
        ProgressSuspension suspended(pm);
        sent = socket->sendAll(command, static_cast<uint32_t>(strlen(command)), idleTimeoutMs, log, params);
    }

    // An abort request wins even over a successful send: the connection is dropped and false is
    // returned. A plain send failure sets the reason but leaves the connection as it is.
    if (pm != nullptr && pm->abortCheck(log)) {
        params.aborted = true;
        log.logError("Aborted by application callback.");
        setFailReason("Aborted");
        dropConnection();
        return false;
    }
    if (sent) {
        if (pm != nullptr)
            pm->progressInfo("SmtpCmdSent", shown.getString());
        log.logDataSbTrimmed("SmtpCmdSent", shown);
        return true;
    }
    if (pm != nullptr)
        pm->progressInfo("SmtpCmdSendFailed", shown.getString());
    log.logDataSbTrimmed("SmtpCmdSendFailed", shown);
    setFailReason(params.isTimedOut() ? "Timeout" : "ConnectionLost");
    return false;
}

// Returns a new reply that the caller owns, or null. Lines are read up to CRLF; a failed receive
// or an empty line sets Timeout, Aborted or ConnectionLost and drops the connection. With no
// connection the loop never runs, and null comes back.
SmtpResponse *SmtpConnImpl::readSmtpResponse(const char *commandName, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "readSmtpResponse");
    params.clearResults();
    SmtpResponse *reply = new SmtpResponse();
    reply->command.setString(commandName);
    reply->command.trimWhitespace();
    // These are cleared first so that a failed read leaves currentStatusCode at 0 and
    // currentReplyLine empty.
    currentStatusCode = 0;
    currentReplyLine.clear();

    const StringBuffer crlf("\r\n");
    while (socket != nullptr) {
        StringBuffer line;
        if (!socket->receiveUntilMatchSb(crlf, line, idleTimeoutMs, params, log) || line.isEmpty()) {
            if (params.isTimedOut()) {
                setFailReason("Timeout");
                log.logDataUInt32("idleTimeoutMs", idleTimeoutMs);
            } else {
                setFailReason(params.aborted ? "Aborted" : "ConnectionLost");
            }
            dropConnection();
            delete reply;
            return nullptr;
        }
        currentReplyLine.setFromSb(line);
        currentReplyLine.trimWhitespace();
        sessionLog.appendSb(line);
        if (ProgressMonitor *pm = params.getMonitor())
            pm->progressInfo("SmtpCmdResp", line.getString());
        log.logDataSb("SmtpCmdResp", currentReplyLine);
        if (!currentReplyLine.isEmpty())
            resultJsonUpdateString(log, "smtp.lastResponse", currentReplyLine.getString());
        if (line.containsSubstring("501 Syntax error - line too long")) {
            log.logInfo("Try sending this email using the quoted-printable or base64 transfer encoding.");
            log.logInfo("Do this by:  emailObject.AddHeaderField(\"Content-Transfer-Encoding\", \"quoted-printable\")");
        }
        reply->lines.appendString(line.getString());

        // A '-' in the fourth position marks a continuation line; a space or a line end marks the
        // final line. Example: "250-SIZE" continues, and "250 OK" ends the reply with code 250,
        // parsed from up to three leading digits.
        const char fourth = line.charAt(3);
        if (line.getSize() >= 4 && fourth == '-')
            continue;
        if (line.getSize() >= 4 && (fourth == '\r' || fourth == '\n' || fourth == ' ')) {
            int32_t code = 0;
            for (uint32_t i = 0; i < 3 && line.charAt(i) >= '0' && line.charAt(i) <= '9'; ++i)
                code = code * 10 + (line.charAt(i) - '0');
            reply->statusCode = code;
            currentStatusCode = code;
            if (log.isVerbose())
                log.logDataInt("smtpStatusCode", code);
            break;
        }
        // Any other fourth character, as in "25 x", ends the read and drops the connection.
        log.logError("Unrecognized response from SMTP server");
        log.logDataSb("responseLine", line);
        dropConnection();
        delete reply;
        return nullptr;
    }
    // A final line that does not start with digits yields code 0. That reply is discarded and null
    // is returned, without dropping the connection and without changing lastStatusCode.
    if (reply->statusCode == 0 && reply->lines.getSize() == 0) {
        delete reply;
        return nullptr;
    }
    // Known reply texts for codes 554 and 535 only add explanatory log lines; the reply itself is
    // unchanged.
    if (reply->statusCode == 554 && currentReplyLine.containsSubstring("SendAsDeniedException.Mapi")) {
        LogContextExitor hints(log, "office365_hints");
        log.logError("Your Office365 account may need to be setup to \"Send email on behalf of another user\"");
        log.logError("See https://learn.microsoft.com/en-us/microsoft-365/admin/add-users/give-mailbox-permissions-to-another-user");
        log.logError("This error occurs if the email address used for authentication is different than the FROM email address.");
        log.logError("The solution is to update your Office365 account settings to allow for sending on behalf of the FROM email address.");
    }
    if (reply->statusCode == 535 && currentReplyLine.containsSubstring("https://support.google.com/mail/?p=BadCredentials")) {
        LogContextExitor hints(log, "gmail_hints");
        log.logError("To send email via GMail using login/password authentication, your GMail account must be configured to");
        log.logError("allow for \"less secure apps\".  See https://support.google.com/accounts/answer/6010255");
        log.logError("Otherwise you need to use OAuth2 authentication.  Examples for GMail SMTP OAuth2 authentication are available");
        log.logError("on the library's example-code web site under the SMTP category.");
    }
    if (reply->statusCode <= 0) {
        delete reply;
        return nullptr;
    }
    resultJsonUpdateInt(log, "smtp.lastStatus", reply->statusCode);
    // lastStatusCode and lastReplyLine change only for a reply with a positive code;
    // currentReplyLine already holds the trimmed final line.
    lastStatusCode = reply->statusCode;
    lastReplyLine.setFromSb(currentReplyLine);
    return reply;
}

// Sends the command and reads its reply into responses, which takes ownership. Any 2xx code or the
// expected code counts as success, e.g. 354 for DATA.
bool SmtpConnImpl::smtpSendGet2(ExtPtrArray &responses, const char *command, int32_t expected, SocketParams &params,
                                LogBase &log)
{
    if (!sendCmdToSmtp(command, false, log, params))
        return false;
    SmtpResponse *reply = readSmtpResponse(command, params, log);
    if (reply == nullptr)
        return false;
    responses.appendObject(reply);
    const int32_t code = reply->statusCode;
    return (code >= 200 && code < 300) || code == expected;
}

// Reads a reply without sending anything. statusCode stays -1 when no reply arrives. replyText
// gets all reply lines concatenated and trimmed.
bool SmtpConnImpl::expectCommandResponseString(ExtPtrArray &responses, const char *commandName, int32_t expected,
                                               StringBuffer &replyText, int32_t &statusCode, SocketParams &params,
                                               LogBase &log)
{
    LogContextExitor ctx(log, "expectCommandResponseString");
    if (log.isVerbose())
        log.logDataInt("expectedNumber", expected);
    params.clearResults();
    replyText.clear();
    statusCode = -1;
    SmtpResponse *reply = readSmtpResponse(commandName, params, log);
    if (reply == nullptr)
        return false;
    statusCode = reply->statusCode;
    responses.appendObject(reply);
    reply->getReplyText(replyText);
    replyText.trimWhitespace();
    return (statusCode >= 200 && statusCode < 300) || statusCode == expected;
}

} // namespace vorlane
