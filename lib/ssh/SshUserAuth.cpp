// User authentication shared by every method (the "ssh-userauth" service, USERAUTH_FAILURE,
// the result entries) and the password entry point: a "none" query for the server's methods,
// then password (with password change and one ANSI retry) or keyboard-interactive.
#include "lib/ssh/SshTransport.h"

#include <cstring>

#include "lib/core/ExtPtrArraySb.h"
#include "lib/core/LogBase.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/net/SocketParams.h"
#include "lib/pubkey/SshWire.h"
#include "lib/ssh/SshAlgorithms.h"
#include "lib/ssh/SshReadParams.h"
#include "lib/text/LogResultJson.h"
#include "lib/ssh/SshMessageNumbers.h"

namespace vorlane {

namespace {

// Writes the outcome into the log's result JSON: authResult plus one reason entry whose key
// differs for success and failure.
void recordResult(LogBase &log, const char *result, const char *reasonTag, const char *reason)
{
    resultJsonUpdateString(log, "authResult", result);
    resultJsonUpdateString(log, reasonTag, reason);
}

void recordFailure(LogBase &log, const char *reason) { recordResult(log, "failed", "authFailReason", reason); }
void recordSuccess(LogBase &log, const char *reason) { recordResult(log, "success", "authSuccessReason", reason); }

// Tests a UTF-8 string for any byte of 0x80 or above, with a null pointer counting as none;
// passwordAuth uses it to decide whether an ANSI retry is tried.
bool hasHighByte(const char *text)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); p != nullptr && *p != 0; ++p)
        if (*p >= 0x80)
            return true;
    return false;
}

// "|old|new|": a request to change the password while logging in.
bool parsePasswordChange(const char *pw, StringBuffer &oldPw, StringBuffer &newPw)
{
    StringBuffer sb;
    sb.append(pw);
    const uint32_t n = sb.getSize();
    // Needs more than four bytes, a pipe at each end and exactly three pipes in all. "|ab|cd|" (7
    // bytes) gives old "ab" and new "cd"; "|a||" fails on length; "|a|b|c|" fails with four pipes;
    // "||ab|" gives an empty old password.
    if (n <= 4 || pw[0] != '|' || pw[n - 1] != '|' || sb.countChar('|') != 3)
        return false;
    const char *second = std::strchr(pw + 1, '|');
    oldPw.appendN(pw + 1, static_cast<uint32_t>(second - pw - 1));
    newPw.appendN(second + 1, static_cast<uint32_t>(pw + n - 1 - second - 1));
    return true;
}

// Clears msg and writes the shared USERAUTH_REQUEST prefix (user name, the ssh-connection service,
// the method name); callers append the method's own fields after it.
void userAuthRequestHead(const char *user, const char *method, DataBuffer &msg)
{
    msg.clear();
    sshPackByte(kUserAuthRequest, msg);
    sshPackString(user, msg);
    sshPackString("ssh-connection", msg);
    sshPackString(method, msg);
}

void keyboardInteractiveRequest(const char *user, DataBuffer &msg)
{
    userAuthRequestHead(user, "keyboard-interactive", msg);
    sshPackString("", msg); // language tag
    sshPackString("", msg); // submethods
}

} // namespace

// Every reply read during authentication uses the transport's reply time-out as its whole-reply
// limit.
void SshTransport::prepareAuthRead(SshReadParams &read) const
{
    initReadParams(read);
    read.m_totalTimeoutMs_wf = m_replyTimeoutMs;
}

bool SshTransport::readAuthReply(SshReadParams &read, SocketParams &params, LogBase &log)
{
    prepareAuthRead(read);
    return readExpectedMessage(read, true, params, log);
}

bool SshTransport::sendAuthMessage(const char *name, DataBuffer &msg, SocketParams &params, LogBase &log)
{
    uint32_t total = 0;
    return sendPacket(name, nullptr, msg, total, params, log);
}

// Marks the session as logged in, then calls startDelayedCompression; each success path in this
// file passes through here.
void SshTransport::onUserAuthSuccess(LogBase &log)
{
    m_authenticated = true;
    startDelayedCompression(log);
}

bool SshTransport::requestUserAuthService(SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "requestUserAuthService");
    params.clearResults();
    bool sent;
    {
        // The lock covers only building and sending the request; the reply is read after the block
        // ends.
        CritSecExitor lock(*this);
        LogContextExitor sendCtx(log, "sendServiceRequest");
        log.logData("svcName", "ssh-userauth");
        DataBuffer msg;
        sshPackByte(kServiceRequest, msg);
        sshPackString("ssh-userauth", msg);
        sent = sendAuthMessage("SERVICE_REQUEST", msg, params, log);
        if (sent) {
            log.logData("SentServiceReq", "ssh-userauth");
        } else {
            log.logError("Error requesting service");
            log.logData("ServiceName", "ssh-userauth");
        }
    }
    if (!sent) {
        log.logError("Failed to send ssh-userauth service request.");
        return false;
    }
    SshReadParams read;
    if (!readAuthReply(read, params, log)) {
        log.logError("Error reading service accept.");
        return false;
    }
    // Any other message type is a failure, and its name is logged to show what came instead.
    if (read.m_lastMsgType == kServiceAccept) {
        log.logInfo("ssh-userauth service accepted.");
        return true;
    }
    log.logError("Unexpected response to ssh-userauth service request.");
    StringBuffer name;
    ssh::sshMessageName(static_cast<uint32_t>(read.m_lastMsgType), name);
    log.logDataSb("msgType", name);
    return false;
}

// Parses USERAUTH_FAILURE: type byte, comma-separated list of methods that may continue, then the
// partial-success flag. Names are appended before the flag is read, so the array may hold entries
// even when false is returned; every caller clears it on both outcomes.
bool sshParseUserAuthFailure(const DataBuffer &payload, ExtPtrArraySb &names, bool &partialSuccess, LogBase &log)
{
    partialSuccess = false;
    uint32_t offset = 0;
    uint8_t type = 0;
    if (!sshParseByte(payload, offset, type) || type != kUserAuthFailure) {
        log.logError("Error parsing userauth failure (1)");
        return false;
    }
    StringBuffer list;
    if (!sshParseString(payload, offset, list)) {
        log.logError("Error parsing userauth failure (2)");
        return false;
    }
    names.splitAndAppend(list.getString(), ",");
    if (!sshParseBool(payload, offset, partialSuccess)) {
        log.logError("Error parsing userauth failure (3)");
        return false;
    }
    return true;
}

// Only logs what the failure reply says; it changes no state, and a parse error goes to the log
// alone.
void SshTransport::userAuthNonSuccess(const DataBuffer &payload, LogBase &log)
{
    LogContextExitor ctx(log, "userAuthNonSuccess");
    ExtPtrArraySb names;
    bool partial = false;
    if (!sshParseUserAuthFailure(payload, names, partial, log)) {
        log.logError("Failed to parse failed userauth response.");
        names.removeAllSbs();
        return;
    }
    log.logDataBool("partialSuccess", partial);
    XString joined;
    names.joinToXs(",", joined);
    log.logDataXs("authList", joined);
    if (!partial)
        log.logInfo("This SSH server only accepts the authentication methods listed above.");
    names.removeAllSbs();
}

// Reads USERAUTH_INFO_REQUEST: name, instruction, language tag, prompt count, then a prompt and
// echo flag for each. Prompts are appended in order, and passwordChange is set when the
// instruction or any prompt suggests a new password is wanted.
bool parseUserAuthInfoRequest(const DataBuffer &payload, ExtPtrArraySb &prompts, LogBase &log, bool &passwordChange)
{
    LogContextExitor ctx(log, "parseUserAuthInfoRequest");
    passwordChange = false;
    uint32_t offset = 0;
    uint8_t type = 0;
    if (!sshParseByte(payload, offset, type) || type != kUserAuthInfoRequest) {
        log.logError("Error parsing userauth info request (1)");
        return false;
    }
    StringBuffer name, instruction, language;
    if (!sshParseString(payload, offset, name)) {
        log.logError("Error parsing userauth info request (2)");
        return false;
    }
    log.logDataSb("name", name);
    if (!sshParseString(payload, offset, instruction)) {
        log.logError("Error parsing userauth info request (3)");
        return false;
    }
    log.logDataSb("instruction", instruction);
    if (!sshParseString(payload, offset, language)) {
        log.logError("Error parsing userauth info request (4)");
        return false;
    }
    log.logDataSb("language", language);
    uint32_t count = 0;
    if (!sshParseUint32(payload, offset, count)) {
        log.logError("Error parsing userauth info request (5)");
        return false;
    }
    log.logDataUInt32("numPrompts", count);
    // An instruction such as "Your password has expired" sets the flag even if no prompt mentions
    // it.
    if (instruction.containsSubstringIgnoreCase("expired") || instruction.containsSubstringIgnoreCase("new password"))
        passwordChange = true;
    for (uint32_t i = 0; i < count; ++i) {
        StringBuffer prompt;
        if (!sshParseString(payload, offset, prompt)) {
            log.logError("Error parsing userauth info request (6)");
            return false;
        }
        log.logDataSb("prompt", prompt);
        if (prompt.containsSubstringIgnoreCase("Password change requested") ||
            prompt.containsSubstringIgnoreCase("new password"))
            passwordChange = true;
        // On a parse error part-way, prompts already appended stay in the array; the callers clear
        // it.
        prompts.appendString(prompt.getString());
        bool echo = false;
        if (!sshParseBool(payload, offset, echo)) {
            log.logError("Error parsing userauth info request (7)");
            return false;
        }
        log.logDataBool("echo", echo);
    }
    return true;
}

// Turns the same INFO_REQUEST into XML for the caller: an infoRequest element with numPrompts, the
// escaped name and instruction, and one numbered prompt element per prompt with its echo flag. Any
// parse error empties xml and leaves numPrompts at 0.
bool infoRequestToXml(SshTransport &, const DataBuffer &payload, XString &xml, uint32_t &numPrompts, LogBase &log)
{
    LogContextExitor ctx(log, "infoRequestToXml");
    numPrompts = 0;
    xml.clear();
    StringBuffer &out = xml.getUtf8SbForUpdate();
    out.append("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n");
    // Logs the error, empties the half-built document and reports failure.
    const auto fail = [&](const char *text) {
        log.logError(text);
        xml.clear();
        return false;
    };
    uint32_t offset = 0;
    uint8_t type = 0;
    StringBuffer name, instruction, language;
    uint32_t count = 0;
    if (!sshParseByte(payload, offset, type) || type != kUserAuthInfoRequest)
        return fail("Error parsing userauth info request (a)");
    if (!sshParseString(payload, offset, name))
        return fail("Error parsing userauth info request (b)");
    log.logDataSb("name", name);
    if (!sshParseString(payload, offset, instruction))
        return fail("Error parsing userauth info request (c)");
    log.logDataSb("instruction", instruction);
    if (!sshParseString(payload, offset, language))
        return fail("Error parsing userauth info request (d)");
    log.logDataSb("language", language);
    if (!sshParseUint32(payload, offset, count))
        return fail("Error parsing userauth info request (e)");
    log.logDataUInt32("numPrompts", count);
    out.append("<infoRequest numPrompts=\"");
    out.appendUint(count);
    out.append("\">\r\n");
    // The server's texts are escaped like the prompts, so a name or instruction cannot
    // change the structure of the document the caller parses.
    out.append("\t<name>");
    out.appendXmlEscaped(name.getString(), name.getSize());
    out.append("\t</name>\r\n\t<instruction>");
    out.appendXmlEscaped(instruction.getString(), instruction.getSize());
    out.append("\t</instruction>\r\n");
    // Numbering starts at 1, so the elements are prompt1 up to promptN and a closing tag carries
    // the same number.
    for (uint32_t k = 1; k <= count; ++k) {
        StringBuffer prompt;
        if (!sshParseString(payload, offset, prompt))
            return fail("Error parsing userauth info request (f)");
        log.logDataSb("prompt", prompt);
        bool echo = false;
        if (!sshParseBool(payload, offset, echo))
            return fail("Error parsing userauth info request (g)");
        log.logDataBool("echo", echo);
        // Prompts are escaped in place by a method that keeps entities already present, unlike the
        // name and instruction.
        prompt.escapeXmlKeepEntities();
        out.append("\t<prompt");
        out.appendUint(k);
        out.append(echo ? " echo=\"1\">" : " echo=\"0\">");
        out.append(prompt.getString());
        out.append("</prompt");
        out.appendUint(k);
        out.append(">\r\n");
    }
    out.append("</infoRequest>\r\n");
    // Set only once every prompt has parsed.
    numPrompts = count;
    return true;
}

// Sends one USERAUTH_INFO_RESPONSE with the answers in order, then reads the reply. done stays
// true unless the server asks another round; then prompts is refilled with the new questions and
// the result tells whether they parsed. A failure reply or any other message returns false.
bool SshTransport::sshKeyboardInteractive(ExtPtrArraySb &responses, SocketParams &params, LogBase &log,
                                          ExtPtrArraySb &prompts, bool &done, bool &passwordChange)
{
    LogContextExitor ctx(log, "sshKeyboardInteractive");
    params.clearResults();
    prompts.removeAllSbs();
    done = true;
    DataBuffer msg;
    sshPackByte(kUserAuthInfoResponse, msg);
    const int32_t n = responses.getSize();
    sshPackUint32(static_cast<uint32_t>(n), msg);
    for (int32_t i = 0; i < n; ++i) {
        const StringBuffer *r = responses.sbAt(i);
        // A null entry is sent as an empty answer so the number of strings matches the count
        // packed above.
        sshPackString(r != nullptr ? r->getString() : "", msg);
    }
    if (!sendAuthMessage("USERAUTH_INFO_RESPONSE", msg, params, log)) {
        log.logError("Error sending keyboard-interactive response");
        return false;
    }
    log.logInfo("Sent keyboard-interactive response.");
    SshReadParams read;
    if (!readAuthReply(read, params, log)) {
        log.logError("Error reading keyboard interactive userauth response.");
        return false;
    }
    switch (read.m_lastMsgType) {
    case kUserAuthSuccess:
        log.logInfo("keyboard-interactive authentication successful");
        onUserAuthSuccess(log);
        return true;
    case kUserAuthInfoRequest:
        done = false;
        return parseUserAuthInfoRequest(read.m_dbReturnPayload, prompts, log, passwordChange);
    case kUserAuthFailure:
        userAuthNonSuccess(read.m_dbReturnPayload, log);
        return false;
    default:
        log.logError("keyboard-interactive authentication failed...");
        return false;
    }
}

// Reads the reply to a keyboard-interactive request and describes it as XML: success, error, or
// the infoRequest document from infoRequestToXml. Only success returns true with m_authenticated
// set; an info request with prompts also returns true but still waits for answers.
bool SshTransport::getKeyboardAuthResponse(bool alreadyAnswered, XString &xml, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "getKeyboardAuthResponse");
    xml.clear();
    SshReadParams read;
    if (!readAuthReply(read, params, log)) {
        log.logError("Error reading keyboard auth response.");
        // A disconnect that came with a server text puts that text, escaped, in the error element.
        if (read.m_disconnectReceived && m_disconnectText.getSize() != 0) {
            StringBuffer &out = xml.getUtf8SbForUpdate();
            out.append("<error>");
            out.appendXmlEscaped(m_disconnectText.getString(), m_disconnectText.getSize());
            out.append("</error>");
        } else {
            xml.appendUtf8("<error>Error reading response</error>");
        }
        return false;
    }
    switch (read.m_lastMsgType) {
    case kUserAuthSuccess:
        onUserAuthSuccess(log);
        xml.appendUtf8("<success>USERAUTH success</success>");
        return true;
    case kUserAuthFailure:
        userAuthNonSuccess(read.m_dbReturnPayload, log);
        xml.appendUtf8("<error>USERAUTH failure</error>");
        return false;
    case kUserAuthInfoRequest: {
        LogContextExitor infoCtx(log, "userAuthInfoRequest");
        uint32_t count = 0;
        if (!infoRequestToXml(*this, read.m_dbReturnPayload, xml, count, log) || xml.isEmpty()) {
            xml.clear();
            xml.appendUtf8("<error>Unable to parse info request</error>");
            return false;
        }
        // Zero prompts ask nothing, so an empty response goes out and the reply is read again with
        // alreadyAnswered true; a second zero-prompt request is then returned as XML instead of
        // answered again.
        if (count == 0 && !alreadyAnswered) {
            DataBuffer msg;
            sshPackByte(kUserAuthInfoResponse, msg);
            sshPackUint32(0, msg);
            if (!sendAuthMessage("USERAUTH_INFO_RESPONSE", msg, params, log)) {
                log.logError("Error sending final 0-count keyboard-interactive response");
                return false;
            }
            log.logInfo("Sent final keyboard-interactive response.");
            return getKeyboardAuthResponse(true, xml, params, log);
        }
        return true;
    }
    default:
        log.logError(read.m_disconnectReceived ? "Disconnected from SSH server." : "Unknown failure");
        xml.appendUtf8("<error>errmsg</error>");
        return false;
    }
}

// m_passwordPromptWords is a comma list: a prompt may get the password if the list holds "*" or
// any word appears in the prompt, ignoring case. With "password,passcode" the prompt "Passcode:"
// is allowed and "Token:" is not.
bool SshTransport::passwordAllowedForPrompt(const StringBuffer &prompt) const
{
    ExtPtrArraySb words;
    words.splitAndAppend(m_passwordPromptWords.getString(), ",");
    bool allowed = false;
    for (int32_t i = 0; i < words.getSize() && !allowed; ++i) {
        const StringBuffer *w = words.sbAt(i);
        allowed = w != nullptr && (w->equals("*") || prompt.containsSubstringIgnoreCase(w->getString()));
    }
    words.removeAllSbs();
    return allowed;
}

// Keyboard-interactive login with one stored password: sends the request, handles an immediate
// success or failure, then answers each round of prompts until sshKeyboardInteractive reports done
// or an error. failCode is 1 on send or read errors, 4 on protocol errors and 5 on rejection.
bool SshTransport::keyboardInteractiveAuth(const char *user, const char *password, bool changeMode,
                                           const StringBuffer &oldPw, const StringBuffer &newPw, int32_t &failCode,
                                           bool &passwordChange, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "keyboardInteractiveAuth");
    resultJsonUpdateString(log, "chosenAuthMethod", "keyboard-interactive");
    DataBuffer msg;
    keyboardInteractiveRequest(user, msg);
    if (!sendAuthMessage("USERAUTH_REQUEST (keyboard-interactive)", msg, params, log)) {
        log.logError("Error sending keyboard-interactive");
        failCode = 1;
        return false;
    }
    log.logInfo("Sent keyboard-interactive request");
    SshReadParams read;
    if (!readAuthReply(read, params, log)) {
        log.logError("Error reading keyboard-interactive userauth response.");
        failCode = 1;
        return false;
    }
    if (read.m_lastMsgType == kUserAuthSuccess) {
        log.logInfo("No password required for this user.");
        onUserAuthSuccess(log);
        recordSuccess(log, "No password required");
        return true;
    }
    if (read.m_lastMsgType == kUserAuthFailure) {
        failCode = 5;
        userAuthNonSuccess(read.m_dbReturnPayload, log);
        recordFailure(log, "Incorrect password");
        return false;
    }
    if (read.m_lastMsgType != kUserAuthInfoRequest) {
        log.logError("Password authentication failed.");
        failCode = 4;
        recordFailure(log, "Protocol error");
        return false;
    }
    LogContextExitor infoCtx(log, "userAuthInfoRequest");
    ExtPtrArraySb prompts;
    if (!parseUserAuthInfoRequest(read.m_dbReturnPayload, prompts, log, passwordChange)) {
        log.logError("keyboard-interactive authentication failed (B)");
        prompts.removeAllSbs();
        failCode = 4;
        recordFailure(log, "Protocol error");
        return false;
    }
    bool ok = false, done = false;
    for (;;) {
        ExtPtrArraySb responses;
        for (int32_t i = 0; i < prompts.getSize(); ++i) {
            const StringBuffer *prompt = prompts.sbAt(i);
            const bool allowed = prompt != nullptr && passwordAllowedForPrompt(*prompt);
            if (!allowed) {
                // The password goes only to prompts the settings name; others get an empty answer.
                log.logInfo("Prompt not allowed a password; sending an empty response.");
                responses.appendString("");
            } else if (!changeMode) {
                log.logInfo("Sending password...");
                responses.appendString(password);
            } else if (prompt->containsSubstringIgnoreCase("new password") &&
                       !prompt->containsSubstringIgnoreCase("old password")) {
                log.logInfo("Sending NEW password...");
                responses.appendString(newPw.getString());
            } else {
                log.logInfo("Sending OLD password...");
                responses.appendString(oldPw.getString());
            }
        }
        bool change = false;
        // Each round's questions replace prompts, so the next pass of the loop answers them.
        ok = sshKeyboardInteractive(responses, params, log, prompts, done, change);
        responses.removeAllSbs();
        if (change)
            passwordChange = true;
        if (!ok || done)
            break;
    }
    prompts.removeAllSbs();
    // ok and done together come only from USERAUTH_SUCCESS, which also set m_authenticated.
    if (ok && done && m_authenticated) {
        log.logInfo("keyboard-interactive authentication successful.");
        recordSuccess(log, "Login and password are correct");
        return true;
    }
    log.logError("keyboard-interactive authentication failed (A)");
    failCode = 5;
    recordFailure(log, "Incorrect password");
    return false;
}

// Sends a password USERAUTH_REQUEST whose boolean field is 1 with old and new passwords in change
// mode, otherwise 0 with the password. On rejection it may first try keyboard-interactive, when
// the log options name KeyboardInteractiveFollowup and the server lists that method, and then
// retry once with ANSI-encoded text.
bool SshTransport::passwordAuth(XString &user, XString &password, bool changeMode, const StringBuffer &oldPw,
                                const StringBuffer &newPw, int32_t &failCode, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "passwordAuth");
    resultJsonUpdateString(log, "chosenAuthMethod", "password");
    DataBuffer msg;
    userAuthRequestHead(user.getUtf8(), "password", msg);
    if (changeMode) {
        log.logInfo("Sending old and new passwords to both change the password and authenticate.");
        sshPackByte(1, msg);
        sshPackString(oldPw.getString(), msg);
        sshPackString(newPw.getString(), msg);
    } else {
        sshPackByte(0, msg);
        sshPackString(password.getUtf8(), msg);
    }
    bool ansiRetried = false;
    for (;;) {
        if (!sendAuthMessage("USERAUTH_REQUEST (password)", msg, params, log)) {
            log.logError("Error sending login/password");
            failCode = 1;
            return false;
        }
        log.logInfo("Sent login/password");
        SshReadParams read;
        if (!readAuthReply(read, params, log)) {
            log.logError("Error reading password userauth response.");
            params.logFailureReasons("userauth_response", log);
            failCode = 1;
            return false;
        }
        if (read.m_lastMsgType == kUserAuthSuccess) {
            log.logInfo("Password authentication successful.");
            onUserAuthSuccess(log);
            recordSuccess(log, "Login and password are correct");
            return true;
        }
        if (read.m_lastMsgType == kUserAuthInfoRequest) { // PASSWD_CHANGEREQ shares the number
            log.logInfo("Password change request.");
            // Code 7 tells the caller the server wants the password changed; the request is not
            // answered here.
            failCode = 7;
            recordFailure(log, "Password change request");
            return false;
        }
        if (read.m_lastMsgType != kUserAuthFailure) {
            log.logError("Password authentication failed.");
            failCode = 4;
            recordFailure(log, "Protocol error");
            return false;
        }
        ExtPtrArraySb names;
        bool partial = false;
        if (sshParseUserAuthFailure(read.m_dbReturnPayload, names, partial, log)) {
            XString list;
            names.joinToXs(",", list);
            log.logInfo("Authentication failed or partial success. (1)");
            log.logDataBool("PartialSuccess1", partial);
            log.logDataXs("AuthList", list);
            if (log.getOptions().containsSubstring("KeyboardInteractiveFollowup") &&
                list.containsSubstringUtf8("keyboard-interactive")) {
                LogContextExitor followCtx(log, "KeyboardInteractiveFollowup");
                DataBuffer kmsg;
                keyboardInteractiveRequest(user.getUtf8(), kmsg);
                if (!sendAuthMessage("USERAUTH_REQUEST (keyboard-interactive)", kmsg, params, log)) {
                    log.logError("Error sending keyboard-interactive");
                } else {
                    log.logInfo("Sent keyboard-interactive request");
                    XString xs;
                    const bool got = getKeyboardAuthResponse(false, xs, params, log);
                    log.logDataBool("getKeyboardAuthResponse_success", got);
                    log.logDataXs("xs", xs);
                    // Only USERAUTH_SUCCESS logs the user in: an info request with prompts
                    // still waits for answers.
                    if (got && m_authenticated) {
                        names.removeAllSbs();
                        log.logInfo("Password authentication with keyboard-interactive followup successful.");
                        recordSuccess(log, "Login and password are correct");
                        return true;
                    }
                }
            }
            {
                LogContextExitor important(log, "important");
                log.logError("This is likely a simple invalid login and/or password error,");
                log.logError("meaning your application did not send the correct login and/or password.");
            }
            recordFailure(log, partial ? "Login and password correct, but server requires different or additional "
                                         "authentication, such as publickey."
                                       : "Invalid login and/or password");
        }
        names.removeAllSbs();
        // The ANSI retry happens at most once, never in change mode, and only when the user or
        // password has a byte of 0x80 or above: a password containing "é" gets one more try,
        // "secret" fails at once with code 5.
        if (changeMode || ansiRetried || !(hasHighByte(user.getUtf8()) || hasHighByte(password.getUtf8()))) {
            failCode = 5;
            return false;
        }
        log.logInfo("Retrying with ANSI login/password...");
        ansiRetried = true;
        // userAuthRequestHead clears msg, so the ANSI request replaces the UTF-8 one for the next
        // pass.
        userAuthRequestHead(user.getAnsi(), "password", msg);
        sshPackByte(0, msg);
        sshPackString(password.getAnsi(), msg);
    }
}

// Password login entry point, holding the transport lock throughout. It requests the ssh-userauth
// service and sends a "none" request, which either logs in at once or returns the methods the
// server offers. The offered methods go into the result JSON, then password is tried if offered,
// else keyboard-interactive, else it fails with code 3. passwordChange is set only on the
// keyboard-interactive path.
bool SshTransport::sshAuthenticatePw(XString &user, XString &password, int32_t &failCode, SocketParams &params,
                                     LogBase &log, bool &passwordChange)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(log, "sshAuthenticatePw");
    failCode = 0;
    passwordChange = false;
    params.clearResults();
    if (!requestUserAuthService(params, log)) {
        failCode = 1;
        return false;
    }
    SshReadParams read;
    {
        LogContextExitor queryCtx(log, "sendUserAuthQuery");
        DataBuffer msg;
        userAuthRequestHead(user.getUtf8(), "none", msg);
        if (!sendAuthMessage("USERAUTH_REQUEST (none)", msg, params, log)) {
            log.logError("Error requesting authentication methods");
            failCode = 1;
            return false;
        }
        if (!readAuthReply(read, params, log)) {
            log.logError("Error reading userauth response.");
            params.logFailureReasons("userAuthResponse", log);
            failCode = 1;
            return false;
        }
    }
    if (read.m_lastMsgType == kUserAuthSuccess) {
        log.logInfo("No authentication is necessary...");
        onUserAuthSuccess(log);
        resultJsonUpdateString(log, "authMethods.method[0]", "none");
        return true;
    }
    if (read.m_lastMsgType != kUserAuthFailure) {
        log.logError("Failed while requesting auth methods.");
        failCode = 4;
        return false;
    }
    ExtPtrArraySb methods;
    bool partial = false;
    // The list is logged and recorded only when the whole reply parses.
    if (sshParseUserAuthFailure(read.m_dbReturnPayload, methods, partial, log)) {
        XString joined;
        methods.joinToXs(",", joined);
        log.logDataXs("AuthMethods", joined);
        for (int32_t i = 0; i < methods.getSize(); ++i) {
            const StringBuffer *m = methods.sbAt(i);
            setResultIndexI(log, i);
            resultJsonUpdateString(log, "authMethods.method[i]", m != nullptr ? m->getString() : "");
        }
    }
    const bool offersPassword = methods.containsExact("password");
    const bool offersKeyboard = methods.containsExact("keyboard-interactive");
    methods.removeAllSbs();
    // Only a log line: the choice below depends on the offered methods, not on whether the
    // password is empty.
    if (password.isEmpty() && offersKeyboard && !offersPassword)
        log.logInfo("Password is empty. Choosing keyboard-interactive login instead.");
    StringBuffer oldPw, newPw;
    // Parsed once here so whichever method runs gets the same old and new parts.
    const bool changeMode = parsePasswordChange(password.getUtf8(), oldPw, newPw);
    // Password is preferred whenever offered, even when keyboard-interactive is offered too.
    if (offersPassword)
        return passwordAuth(user, password, changeMode, oldPw, newPw, failCode, params, log);
    if (offersKeyboard)
        return keyboardInteractiveAuth(user.getUtf8(), password.getUtf8(), changeMode, oldPw, newPw, failCode,
                                       passwordChange, params, log);
    log.logError("No valid authentication methods found.");
    failCode = 3;
    recordFailure(log, "No valid authentication methods");
    return false;
}

} // namespace vorlane
