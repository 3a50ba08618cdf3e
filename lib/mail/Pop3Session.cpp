// The POP3 session: connect, greeting, CAPA, STLS, the logins, the command and reply
// primitives, QUIT and closing.
#include "lib/mail/Pop3.h"

#include "lib/core/LogBase.h"
#include "lib/crypto/GlobalRandom.h"
#include "lib/crypto/Md5.h"
#include "lib/mail/ProgressSuspension.h"
#include "lib/net/NtlmLogin.h"
#include "lib/net/Xoauth2Message.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/Socket2.h"
#include "lib/net/SocketParams.h"
#include "lib/runtime/ProgressMonitor.h"
#include "lib/tls/SChannelVorlane.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace vorlane {

namespace {

// What a command that carries a secret shows in the transcript, the log and the progress
// events: its first clearBytes bytes (the verb, a user name), then "****" ("PASS ****").
void maskSecret(const StringBuffer &command, uint32_t clearBytes, StringBuffer &shown)
{
    // Copies at most clearBytes of the command and appends "****". With clearBytes 5, "PASS
    // secret\r\n" becomes "PASS ****" with no line break; callers add the CRLF where they need it.
    shown.appendN(command.getString(), clearBytes < command.getSize() ? clearBytes : command.getSize());
    shown.append("****");
}

// sendCommand masks any command that starts with this verb, even when no shown text is given.
// sizeof minus one is its 5 visible bytes.
const char kPassVerb[] = "PASS ";

} // namespace

Pop3::Pop3()
{
    installTlsLayer();
    // The key that keeps the password encrypted in memory.
    secureKey.setSecure(true);
    // Each object gets a fresh random key, so a stored password can be read back only through this
    // object's getPassword.
    GlobalRandom::genRandomBytes(32, secureKey);
}

Pop3::~Pop3()
{
    // Closes a live socket without logging and without sending QUIT. Deletions marked in an open
    // session are therefore not committed.
    LogNull quiet;
    dropForClear(quiet);
}

// A null password stores an empty one, encrypted under secureKey.
void Pop3::setPassword(const char *utf8, LogBase &log) { popPassword.setSecString(secureKey, utf8 ? utf8 : "", log); }

void Pop3::getPassword(XString &out, LogBase &log)
{
    // The output is marked secure before the decrypted password is written into it. An empty
    // stored password leaves the output empty.
    out.setSecure(true);
    out.clear();
    if (!popPassword.isEmpty())
        popPassword.getSecString(secureKey, out, log);
}

bool Pop3::isConnected(LogBase &log) { return !connection.isSocketNull() && connection.isConnected(true, log); }

// True when the call's progress monitor reports that the application asked to abort. False when
// there is no monitor.
static bool aborted(SocketParams &params, LogBase &log)
{
    ProgressMonitor *pm = params.getMonitor();
    return pm != nullptr && pm->abortCheck(log);
}

// Connects and logs in unless the session is already in transaction state. If the first login
// fails with a reply mentioning "requires SSL" while STLS was off, it reconnects once with
// pop3Stls set and logs in again. pop3Stls stays set when that retry succeeds and is cleared when
// it fails. An abort request is checked after each connect and login step.
bool Pop3::ensureTransactionState(_clsTls &settings, SocketParams &params, LogBase &log)
{
    if (inTransaction)
        return true;
    StringBuffer reply;
    bool retry = false;
    bool ok;
    {
        ProgressSuspension off(params.getMonitor());
        ok = pop3OpenConnection(settings, params, log);
    }
    if (aborted(params, log)) {
        log.logInfo("Application aborted POP3 operation.");
        return false;
    }
    if (!ok) {
        log.logError("Failed to connect to POP3 server.");
        return false;
    }
    {
        ProgressSuspension off(params.getMonitor());
        ok = pop3Authenticate(reply, params, log);
    }
    if (!ok) {
        if (!pop3Stls && reply.containsSubstringIgnoreCase("requires SSL")) {
            log.logInfo("Will retry with POP3 STLS...");
            retry = true;
        } else {
            log.logError("Authentication failed.");
        }
    }
    if (aborted(params, log)) {
        log.logInfo("Application aborted POP3 operation.");
        return false;
    }
    if (!retry)
        return ok;
    pop3Stls = true;
    {
        ProgressSuspension off(params.getMonitor());
        // pop3OpenConnection closes the first connection before opening the new one with STLS.
        ok = pop3OpenConnection(settings, params, log);
    }
    if (aborted(params, log)) {
        log.logInfo("Application aborted POP3 operation.");
        pop3Stls = false;
        return false;
    }
    if (!ok) {
        log.logError("Failed to connect to POP3 server.");
        pop3Stls = false;
        return false;
    }
    ProgressSuspension off(params.getMonitor());
    if (!pop3Authenticate(reply, params, log)) {
        log.logError("Authentication failed.");
        pop3Stls = false;
        return false;
    }
    return true;
}

// Closes any previous connection first, which also drops the cached mailbox state. The greeting,
// the capabilities and the UIDL-unsupported flag start over for the new server. After the
// greeting, CAPA is asked when capabilities are wanted or STLS may be needed, and STLS runs when
// forced or advertised. Returns true for a connected session that is not yet authenticated.
bool Pop3::pop3OpenConnection(_clsTls &settings, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "pop3OpenConnection");
    ProgressSuspension off(params.getMonitor());
    closePopConnection(params.getMonitor(), log);
    greeting.clear();
    capabilities.clear();
    uidlUnsupported = false;
    if (popHost.isEmpty()) {
        log.logError("No POP3 hostname specified for connect.");
        return false;
    }
    log.logInfo("Connecting to POP3 server");
    log.logDataSb("hostname", popHost);
    log.logDataInt("port", popPort);
    log.logDataBool("tls", popSsl);
    log.logDataInt("connectTimeoutMs", settings.connectTimeoutMs);
    log.logDataBool("isInSshTunnel", usesSshTunnel());
    params.sendBufferSize = settings.soSndBuf;
    if (!connection.connect(popHost, popPort, popSsl, settings, idleTimeoutMs, params, log)) {
        // An open tunnel stays for the next attempt.
        if (!usesSshTunnel())
            connection.releaseSocket2();
        return false;
    }
    log.logInfo("Connected to POP3 server");
    connection.setTcpNoDelay(true, log);
    connection.setKeepAlive(true);
    if (settings.soRcvBuf != 0)
        connection.setSoRcvBuf(settings.soRcvBuf, log);
    if (settings.soSndBuf != 0)
        connection.setSoSndBuf(settings.soSndBuf, log);
    transcript.append("**** Connected to ");
    transcript.appendSb(popHost);
    transcript.appendChar(':');
    transcript.appendInt(popPort);
    transcript.append("\r\n");

    StringBuffer line;
    // The greeting must be a +OK line. Its text is kept for APOP and for choosing the XOAUTH2
    // form.
    if (!getOneLineResponse(line, true, params, log))
        return false;
    greeting.setFromSb(line);
    greeting.trimWhitespace();
    log.logDataSb("greeting", greeting);
    // A new connection has no login and no valid STAT, LIST or UIDL caches.
    inTransaction = uidlMapValid = sizesValid = statValid = false;
    bool result = true;

    if (fetchCapabilities || pop3Stls || pop3StlsIfPossible) {
        log.logInfo("Fetching POP3 capabilities...");
        StringBuffer cmd;
        cmd.setString("CAPA\r\n");
        StringBuffer reply;
        if (sendCommandMultiLine(cmd, reply, true, "\r\n.\r\n", params, log)) {
            capabilities.setFromSb(reply);
            log.logDataSb("Pop3Capabilities", reply);
        } else {
            // A server without CAPA is still usable.
            result = isConnected(log);
        }
    }
    // pop3StlsIfPossible upgrades only when the CAPA answer contains "STLS". When CAPA is refused,
    // capabilities stays empty and the connection stays plain.
    if (result && (pop3Stls || (pop3StlsIfPossible && capabilities.containsSubstring("STLS")))) {
        log.logInfo("Converting to TLS secure connection...");
        if (!startStls(settings, params, log)) {
            // Nothing more is said on a connection whose upgrade was refused: no login in clear.
            closePopConnection(params.getMonitor(), log);
            return false;
        }
    }
    return result;
}

// STLS must draw a "+OK" answer; the "+ " continuation that readResponse also accepts is refused
// here. The existing connection to popHost is then upgraded to TLS.
bool Pop3::startStls(_clsTls &settings, SocketParams &params, LogBase &log)
{
    StringBuffer reply;
    if (!commandOneLine("STLS\r\n", reply, params, log)) {
        log.logError("Failed to get STLS response");
        return false;
    }
    if (!reply.beginsWith("+OK")) {
        log.logError("Did not receive OK response to STLS command");
        log.logDataSb("response", reply);
        return false;
    }
    return connection.upgradeToTls(popHost, settings, idleTimeoutMs, params, log);
}

// Picks the login method. NTLM is used when popSpa is set, and USER/PASS (or APOP) when the OAuth2
// token or the user name is empty. Otherwise XOAUTH2 is used, in its two-step form when the
// greeting contains either of two server strings. Success enters transaction state and counts the
// login; either way the STAT, LIST and UIDL caches are marked stale.
bool Pop3::pop3Authenticate(StringBuffer &reply, SocketParams &params, LogBase &log)
{
    reply.clear();
    // Cleared first, so a failed login never leaves an earlier session marked active.
    inTransaction = false;
    LogContextExitor ctx(log, "Pop3Authenticate");
    log.logDataSb("username", popUsername);
    log.logDataBool("popSPA", popSpa);
    ProgressSuspension off(params.getMonitor());
    bool ok;
    if (popSpa) {
        ok = loginNtlm(params, log);
    } else if (oauth2AccessToken.isEmpty() || popUsername.isEmpty()) {
        ok = loginUserPass(reply, params, log);
        if (!ok && popHost.equals("pop.gmail.com")) {
            log.logInfo("Check to see if captcha is unlocked on your GMail account.");
            log.logInfo("See the information at https://support.google.com/mail/answer/7126229");
        }
    } else {
        log.logDataSb("greeting", greeting);
        ok = greeting.containsSubstring("Microsoft Exchange") || greeting.containsSubstring("Exchange POP")
                 ? pop_office365_xoauth2(reply, params, log)
                 : pop_xoauth2(reply, params, log);
    }
    if (ok) {
        log.logInfo("POP3 authentication success");
        ++numLogins;
        inTransaction = true;
    } else {
        log.logError(reply.containsSubstringIgnoreCase("requires SSL") ? "POP3 authentication requires SSL/TLS"
                                                                       : "POP3 authentication failed");
    }
    uidlMapValid = sizesValid = statValid = false;
    return ok;
}

bool Pop3::loginUserPass(StringBuffer &reply, SocketParams &params, LogBase &log)
{
    reply.clear();
    XString password;
    getPassword(password, log);
    if (popUsername.isEmpty() || password.isEmpty()) {
        log.logError("Cannot login - username and/or password missing");
        log.logDataSb("username", popUsername);
        return false;
    }
    // APOP is offered when the greeting holds a "<...>" timestamp with an "@" inside. It is used
    // only when useApop is set; otherwise USER/PASS follows even then.
    const char *g = greeting.getString();
    const char *lt = strchr(g, '<');
    const char *gt = lt ? strchr(lt, '>') : nullptr;
    if (lt && gt && memchr(lt, '@', static_cast<size_t>(gt - lt)) != nullptr) {
        log.logInfo("APOP is supported.");
        if (useApop) {
            log.logInfo("Using APOP authentication.");
            StringBuffer stamp;
            stamp.setSecure(true);
            // The digest covers the timestamp, angle brackets included, followed by the password.
            // "<12.34@host>" and "pw" are hashed as "<12.34@host>pw", and the digest is sent as 32
            // lowercase hex digits.
            stamp.appendN(lt, static_cast<uint32_t>(gt - lt + 1));
            stamp.append(password.getUtf8());
            unsigned char digest[16];
            _voMd5 md5;
            md5.digestString(stamp, digest);
            stamp.secureClear();
            StringBuffer cmd;
            cmd.append("APOP ");
            cmd.appendSb(popUsername);
            cmd.appendChar(' ');
            // The digest with the greeting's timestamp is enough to try passwords offline.
            StringBuffer shown;
            // shown becomes "APOP <user> ****": everything before the digest stays visible.
            maskSecret(cmd, cmd.getSize(), shown);
            char hex[3];
            for (unsigned char b : digest) {
                snprintf(hex, sizeof hex, "%02x", b);
                cmd.append(hex);
            }
            log.logDataSb("APOP", shown);
            cmd.append("\r\n");
            const bool sent = sendCommand(cmd, shown.getString(), params, log);
            cmd.secureClear();
            return sent && getOneLineResponse(reply, true, params, log);
        }
    }
    StringBuffer cmd;
    cmd.append("USER ");
    cmd.appendSb(popUsername);
    cmd.append("\r\n");
    if (!sendCommand(cmd, nullptr, params, log)) {
        log.logError("Failed to send USER command");
        return false;
    }
    if (!getOneLineResponse(reply, true, params, log)) {
        if (!reply.isEmpty())
            log.logDataSb("USER_response", reply);
        return false;
    }
    // sendCommand recognises the PASS verb and shows "PASS ****". The buffer holding the password
    // is wiped right after sending.
    StringBuffer pass;
    pass.setSecure(true);
    pass.append("PASS ");
    pass.append(password.getUtf8());
    pass.append("\r\n");
    const bool sent = sendCommand(pass, nullptr, params, log);
    pass.secureClear();
    if (!sent) {
        log.logError("Failed to send PASS command");
        return false;
    }
    if (!getOneLineResponse(reply, true, params, log)) {
        log.logDataSb("PASS_response", reply);
        return false;
    }
    return true;
}

// Builds the XOAUTH2 initial response from the user name and the access token; both must be
// present.
bool Pop3::xoauth2Message(StringBuffer &out, LogBase &log)
{
    if (popUsername.isEmpty() || oauth2AccessToken.isEmpty()) {
        log.logError("Cannot login - username and/or oauth2 access token missing");
        log.logDataSb("username", popUsername);
        return false;
    }
    appendXoauth2Message(popUsername.getString(), oauth2AccessToken.getUtf8(), out);
    return true;
}

// The exchange runs in order: AUTH NTLM must be accepted, the Type 1 message is sent, a "+
// <challenge>" line is read without the status test, and the Type 3 message must be accepted. The
// domain is left empty, and the local password copy is cleared right after begin.
bool Pop3::loginNtlm(SocketParams &params, LogBase &log)
{
    StringBuffer reply;
    if (!sendCommand(StringBuffer("AUTH NTLM\r\n"), nullptr, params, log)) {
        log.logError("Failed to send AUTH NTLM command.");
        return false;
    }
    if (!getOneLineResponse(reply, true, params, log)) {
        log.logError("Failed to get AUTH NTLM response");
        return false;
    }
    log.logDataSb("AuthNtlmResponse", reply);
    XString name, password, noDomain;
    name.setFromUtf8(popUsername.getString());
    getPassword(password, log);
    NtlmLogin ntlm;
    const bool begun = ntlm.begin(name, password, noDomain, true);
    password.clear();
    if (!begun)
        return false;
    XString type1;
    if (!ntlm.type1(type1, log))
        return false;
    StringBuffer line;
    line.appendSb(type1.getUtf8Sb());
    line.append("\r\n");
    if (!sendCommand(line, nullptr, params, log)) {
        log.logError("Failed to send NTLM Type1 message.");
        return false;
    }
    if (!getOneLineResponse(reply, false, params, log)) {
        log.logError("Failed to get NTLM Type1 response");
        return false;
    }
    if (!reply.beginsWith("+ ")) {
        log.logError("Bad NTLM Type1 response");
        return false;
    }
    // The challenge is whatever follows "+ " on the line, trimmed.
    StringBuffer challenge(reply.getString() + 2);
    challenge.trimWhitespace();
    log.logDataSb("NtlmChallenge", challenge);
    XString type3;
    if (!ntlm.type3(challenge.getString(), type3, log))
        return false;
    line.clear();
    line.appendSb(type3.getUtf8Sb());
    line.append("\r\n");
    // The Type 3 message holds the responses computed from the password.
    StringBuffer shown;
    // With clearBytes 0 the whole line is shown as "****".
    maskSecret(line, 0, shown);
    if (!sendCommand(line, shown.getString(), params, log)) {
        log.logError("Failed to send NTLM Type3 message.");
        return false;
    }
    if (!getOneLineResponse(reply, true, params, log)) {
        log.logError("Failed to get NTLM Type3 response");
        return false;
    }
    log.logInfo("NTLM authentication succeeded.");
    return true;
}

// What the transcript, the log and the events show in place of the base64 token.
static const char *kXoauth2Shown = "<base64 string in XOAUTH2 format>";

// Sends the token on the same line as AUTH XOAUTH2 and expects an accepting reply.
bool Pop3::pop_xoauth2(StringBuffer &reply, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "pop_xoauth2");
    StringBuffer b64;
    if (!xoauth2Message(b64, log))
        return false;
    StringBuffer cmd;
    cmd.setSecure(true);
    cmd.append("AUTH XOAUTH2 ");
    cmd.appendSb(b64);
    cmd.append("\r\n");
    b64.secureClear();
    const bool sent = sendCommand(cmd, (std::string("AUTH XOAUTH2 ") + kXoauth2Shown).c_str(), params, log);
    cmd.secureClear();
    if (!sent) {
        log.logError("Failed to send AUTH XOAUTH2 command");
        return false;
    }
    if (!getOneLineResponse(reply, true, params, log)) {
        log.logDataSb("AUTH_XOAUTH2_response", reply);
        return false;
    }
    return true;
}

// Sends AUTH XOAUTH2 alone and waits for the go-ahead, which readResponse accepts as "+ " as well
// as +OK. It then sends the base64 token as its own line and expects an accepting reply.
bool Pop3::pop_office365_xoauth2(StringBuffer &reply, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "pop_office365_xoauth2");
    StringBuffer b64;
    if (!xoauth2Message(b64, log))
        return false;
    StringBuffer cmd;
    cmd.setString("AUTH XOAUTH2\r\n");
    if (!sendCommand(cmd, nullptr, params, log)) {
        log.logError("Failed to send AUTH XOAUTH2 command");
        return false;
    }
    if (!getOneLineResponse(reply, true, params, log)) {
        log.logDataSb("AUTH_XOAUTH2_response", reply);
        return false;
    }
    log.logDataSb("auth_xoauth2_response_1", reply);
    b64.append("\r\n");
    const bool sent = sendCommand(b64, kXoauth2Shown, params, log);
    b64.secureClear();
    if (!sent) {
        log.logError("Failed to send XOAUTH2 token");
        return false;
    }
    if (!getOneLineResponse(reply, true, params, log)) {
        log.logDataSb("AUTH_XOAUTH2_response", reply);
        return false;
    }
    log.logDataSb("auth_xoauth2_response_2", reply);
    return true;
}

void Pop3::reportExchange(const char *name, const StringBuffer &text, SocketParams &params, LogBase &log)
{
    if (ProgressMonitor *pm = params.getMonitor())
        pm->progressInfo(name, text.getString());
    log.logDataSb(name, text);
}

// Sends the raw command, but records shown, a PASS mask or the command itself in the transcript,
// the log and the PopCmdSent event. A send failure closes the connection, which ends the session
// and drops the mailbox caches. An abort answered by the progress step fails the call after the
// bytes have already been sent.
bool Pop3::sendCommand(const StringBuffer &command, const char *shown, SocketParams &params, LogBase &log)
{
    if (connection.isSocketNull()) {
        log.logError("no connection.");
        return false;
    }
    StringBuffer text;
    if (shown != nullptr) {
        text.append(shown);
        text.append("\r\n");
    } else if (command.beginsWith(kPassVerb)) {
        maskSecret(command, sizeof kPassVerb - 1, text);
        text.append("\r\n");
    } else {
        text.appendSb(command);
    }
    if (!connection.sendAll(command.getString(), command.getSize(), idleTimeoutMs, log, params)) {
        log.logError("Failed to send command");
        text.trimWhitespace();
        log.logDataSb("command", text);
        closePopConnection(params.getMonitor(), log);
        return false;
    }
    ProgressMonitor *pm = params.getMonitor();
    if (pm != nullptr && commandProgress != 0 && pm->consumeProgressForced(commandProgress, log)) {
        log.logError("POP3 command aborted by application");
        return false;
    }
    transcript.append("> ");
    transcript.appendSb(text);
    text.trimWhitespace();
    reportExchange("PopCmdSent", text, params, log);
    return true;
}

bool Pop3::commandOneLine(const char *command, StringBuffer &reply, SocketParams &params, LogBase &log)
{
    StringBuffer cmd;
    cmd.setString(command);
    return sendCommand(cmd, nullptr, params, log) && getOneLineResponse(reply, true, params, log);
}

// Reads one CRLF-terminated line. When statusTest is set, the line must be +OK or a bare "+ "
// continuation.
bool Pop3::getOneLineResponse(StringBuffer &reply, bool statusTest, SocketParams &params, LogBase &log)
{
    return readResponse(reply, statusTest, "\r\n", params, log);
}

bool Pop3::sendCommandMultiLine(const StringBuffer &command, StringBuffer &reply, bool statusTest,
                                const char *terminator, SocketParams &params, LogBase &log)
{
    reply.clear();
    if (!sendCommand(command, nullptr, params, log))
        return false;
    return readResponse(reply, statusTest, terminator, params, log);
}

// Only the terminator "\r\n.\r\n" selects multi-line reading; any other terminator is read as a
// single match. With statusTest, the answer must start with +OK, or be exactly "+ \r\n" for a
// one-line read. lastResponseOk records whether it succeeded.
bool Pop3::readResponse(StringBuffer &reply, bool statusTest, const char *terminator, SocketParams &params,
                        LogBase &log)
{
    reply.clear();
    lastResponseOk = false;
    if (connection.isSocketNull()) {
        log.logError("no connection.");
        return false;
    }
    const bool multiLine = strcmp(terminator, "\r\n.\r\n") == 0;
    bool firstLogged = false;
    // A multi-line answer with a status test: the status line first, so that an error
    // answer (one line) is not waited on for a terminator that never comes.
    if (statusTest && strcmp(terminator, "\r\n") != 0) {
        StringBuffer line;
        StringBuffer crlf;
        crlf.setString("\r\n");
        if (!connection.readUntilMatchSb(crlf, line, idleTimeoutMs, params, log)) {
            log.logError("Failed to receive 1st line of response from POP3 server");
            return false;
        }
        reply.appendSb(line);
        reportExchange("PopCmdResp", line, params, log);
        firstLogged = true;
        if (!line.beginsWithIgnoreCase("+OK")) {
            log.logError("Non-success POP3 response status line.");
            transcript.append("< ");
            transcript.appendSb(line);
            return false;
        }
    }
    {
        StringBuffer match;
        match.setString(multiLine ? ".\r\n" : terminator);
        while (true) {
            // The loop reads up to each ".\r\n" and stops only when the whole reply ends in
            // "\r\n.\r\n" or is just ".\r\n". A body line such as "end.\r\n" therefore does not
            // end the listing. Example: "+OK\r\n" followed by ".\r\n" gives "+OK\r\n.\r\n" and
            // stops.
            if (multiLine && (reply.equals(".\r\n") || reply.endsWith("\r\n.\r\n")))
                break;
            StringBuffer piece;
            if (!connection.readUntilMatchSb(match, piece, idleTimeoutMs, params, log)) {
                log.logError("Failed to received remainder of POP3 multi-line response.");
                log.logDataSb("matchStr", match);
                transcript.append("< ");
                transcript.appendSb(reply);
                return false;
            }
            reply.appendSb(piece);
            if (!multiLine)
                break;
        }
    }
    ProgressMonitor *pm = params.getMonitor();
    // replyProgress, when nonzero, is charged once per received reply. An abort at that point
    // fails the call even though the reply arrived; the reply still goes to the transcript.
    if (pm != nullptr && replyProgress != 0 && pm->consumeProgressForced(replyProgress, log)) {
        log.logError("POP3 command aborted by application");
        transcript.append("< ");
        transcript.appendSb(reply);
        return false;
    }
    transcript.append("< ");
    transcript.appendSb(reply);
    if (!firstLogged) {
        // The events and the log get at most the first 500 bytes of a long reply, followed by
        // "...". The transcript keeps the reply whole.
        if (reply.getSize() <= 500) {
            reportExchange("PopCmdResp", reply, params, log);
        } else {
            StringBuffer shown;
            shown.appendN(reply.getString(), 500);
            shown.append("...\r\n");
            reportExchange("PopCmdResp", shown, params, log);
        }
    }
    if (!statusTest) {
        lastResponseOk = true;
        return true;
    }
    // The bare "+ \r\n" continuation counts as success so that the multi-step logins can go on.
    if (reply.beginsWithIgnoreCase("+OK") || reply.equals("+ \r\n")) {
        lastResponseOk = true;
        return true;
    }
    // An answer starting with "* OK" is an IMAP reply, which points to a wrong host or port.
    log.logError(reply.beginsWith("* OK") ? "This seems to be an IMAP server, and not a POP3 server..."
                                          : "POP3 response indicates failure.");
    return false;
}

// The connection is closed and the transaction ended whether or not QUIT was acknowledged. The
// return value reports only the QUIT exchange.
bool Pop3::sendQuit(SocketParams &params, LogBase &log)
{
    bool ok;
    {
        ProgressSuspension off(params.getMonitor());
        StringBuffer reply;
        ok = commandOneLine("QUIT\r\n", reply, params, log);
    }
    inTransaction = false;
    log.logInfo("Closing POP3 connection.  If an SSH tunnel exists, it remains open.");
    closePopConnection(params.getMonitor(), log);
    return ok;
}

// Drops the per-connection mailbox data together with the transaction flag. The sizesValid,
// statValid and uidlMapValid flags are cleared separately, by pop3OpenConnection and
// pop3Authenticate.
void Pop3::forgetMailbox()
{
    messageSizes.clear();
    markedForDelete.clear();
    uidlMap.clear();
    uidls.clear();
    messageCount = mailboxSize = 0;
    inTransaction = false;
}

// Always returns true. Over an SSH tunnel only the channel is closed and the tunnel is kept for
// later connections. If the tunnel itself turns out to be gone, the socket is closed and released
// as well.
bool Pop3::closePopConnection(ProgressMonitor *progress, LogBase &log)
{
    LogContextExitor ctx(log, "closePopConnection");
    if (connection.isSocketNull()) {
        log.logInfo("No POP3 socket connection exists.");
        forgetMailbox();
        return true;
    }
    ProgressSuspension off(progress);
    // Nothing is sent: without QUIT the server discards this session's deletions.
    if (usesSshTunnel()) {
        if (log.isVerbose())
            log.logInfo("Closing the SSH channel, if it exists.");
        SocketParams params(progress);
        connection.getSocket2()->sshCloseChannel(params, log);
        LogNull quiet;
        if (!connection.isConnected(false, quiet)) {
            log.logError("Lost SSH tunnel when closing the channel.");
            connection.closeSocket(true, true, idleTimeoutMs, log, progress, false);
            connection.releaseSocket2();
        }
    } else {
        log.logInfo("Closing the non-SSH tunneled POP3 connection.");
        connection.closeSocket(true, true, idleTimeoutMs, log, progress, false);
        connection.releaseSocket2();
    }
    forgetMailbox();
    return true;
}

bool Pop3::useSshTunnel(SshChannelLink *tunnel)
{
    // A session open until now ends with the connection object it ran on.
    inTransaction = false;
    // Forgets the mailbox and ends any session before the connection switches over to the tunnel.
    forgetMailbox();
    return connection.useSshChannel(tunnel);
}

// True only when a socket exists and reports that it runs through an SSH tunnel.
bool Pop3::usesSshTunnel() const
{
    const Socket2 *s = connection.getSocket2();
    return s != nullptr && s->usesSshTunnel();
}

// Both SSH logins fail when no socket exists yet.
bool Pop3::sshAuthenticatePw(XString &user, XString &password, SocketParams &params, LogBase &log)
{
    Socket2 *s = connection.getSocket2();
    return s != nullptr && s->sshAuthenticatePw(user, password, log, params);
}

bool Pop3::sshAuthenticatePk(XString &user, _voPublicKey &key, SocketParams &params, LogBase &log)
{
    Socket2 *s = connection.getSocket2();
    return s != nullptr && s->sshAuthenticatePk(user, nullptr, key, log, params);
}

// Closes the whole tunnel, releases the socket and ends the session. It also returns true when no
// socket exists.
bool Pop3::sshCloseTunnel(SocketParams &params, LogBase &log)
{
    Socket2 *s = connection.getSocket2();
    if (s == nullptr) {
        if (log.isVerbose())
            log.logInfo("No POP3 socket connection exists (no SSH tunnel to be closed).");
        return true;
    }
    s->sshCloseTunnel(params, log);
    connection.releaseSocket2();
    inTransaction = false;
    forgetMailbox();
    return true;
}

// Closes and releases only a live connection, without sending QUIT. A dead socket is left as it
// is.
void Pop3::dropForClear(LogBase &log)
{
    if (isConnected(log)) {
        connection.closeSocket(true, true, idleTimeoutMs, log, nullptr, false);
        connection.releaseSocket2();
        forgetMailbox();
    }
}

} // namespace vorlane
