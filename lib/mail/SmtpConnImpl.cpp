// The SMTP session: connect or reuse, greeting, EHLO/HELO and capabilities, STARTTLS, and
// the ways a connection ends.
#include "lib/mail/SmtpConnImpl.h"

#include "lib/core/LogBase.h"
#include "lib/crypto/GlobalRandom.h"
#include "lib/mail/SmtpResponse.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/HostnameResolve.h"
#include "lib/net/NetClock.h"
#include "lib/net/Socket2.h"
#include "lib/net/SocketParams.h"
#include "lib/text/LogResultJson.h"

namespace vorlane {

// Starts with failReason "Success" and host "localhost", and makes 32 fresh random bytes per
// instance as secureKey. Every later encrypt or decrypt of smtpPassword and connPassword uses this
// key, so those values can only be read back through the same object.
SmtpConnImpl::SmtpConnImpl()
{
    failReason.setString("Success");
    smtpHost.setString("localhost");
    // The key that keeps the passwords encrypted in memory.
    secureKey.setSecure(true);
    GlobalRandom::genRandomBytes(32, secureKey);
}

// If the socket is still connected, sends QUIT before letting go of the socket. First it caps
// idleTimeoutMs at 5000 ms, and a setting of 0 is also replaced by 5000. A closed or absent socket
// is simply released.
SmtpConnImpl::~SmtpConnImpl()
{
    LogNull quiet;
    if (socket != nullptr && socket->isConnected(true, quiet)) {
        if (idleTimeoutMs == 0 || idleTimeoutMs > 5000)
            idleTimeoutMs = 5000;
        sendQuit(nullptr, quiet);
    }
    releaseSocket();
}

// Drops this object's reference to the socket and forgets the pointer. Whether the Socket2 itself
// is destroyed depends on any other references to it.
void SmtpConnImpl::releaseSocket()
{
    if (socket != nullptr) {
        socket->decRefCount();
        socket = nullptr;
    }
}

// parseCapabilities only ever sets flags to true, so this reset must come before a new server's
// EHLO list is read. Otherwise extensions seen on an earlier server would linger.
void SmtpConnImpl::clearCapabilities()
{
    cap8BitMime = capChunking = capPipelining = capEnhancedStatusCodes = capSmtpUtf8 = capStartTls = false;
    dsnCapable = false;
    clearLoginMethodFlags();
}

void SmtpConnImpl::clearLoginMethodFlags()
{
    authCramMd5 = authAnonymous = authPlain = authLogin = authDigestMd5 = false;
    authGssapi = authKerberosV4 = authNtlm = authMsn = authXoauth2 = false;
}

// The output is cleared first, so an empty stored password gives an empty string rather than
// whatever the caller passed in.
void SmtpConnImpl::getSmtpPassword(XString &out, LogBase &log)
{
    out.setSecure(true);
    out.clear();
    if (!smtpPassword.isEmpty())
        smtpPassword.getSecString(secureKey, out, log);
}

void SmtpConnImpl::setSmtpPassword(const char *utf8, LogBase &log)
{
    // A null pointer is stored as an empty password.
    smtpPassword.setSecString(secureKey, utf8 != nullptr ? utf8 : "", log);
}

void SmtpConnImpl::setDsnTexts(const char *notify, const char *envid, const char *ret)
{
    // Each null argument becomes an empty string, and surrounding whitespace is trimmed from all
    // three values.
    dsnNotify.setString(notify != nullptr ? notify : "");
    dsnNotify.trimWhitespace();
    dsnEnvid.setString(envid != nullptr ? envid : "");
    dsnEnvid.trimWhitespace();
    dsnRet.setString(ret != nullptr ? ret : "");
    dsnRet.trimWhitespace();
}

bool SmtpConnImpl::isConnected(LogBase &log) { return socket != nullptr && socket->isConnected(true, log); }

bool SmtpConnImpl::usesSshTunnel() const { return socket != nullptr && socket->usesSshTunnel(); }

void SmtpConnImpl::setSoRcvBuf(int32_t size, LogBase &log)
{
    // A size of 0 leaves the socket's buffer alone. With no socket this does nothing, and the size
    // is not remembered.
    if (size != 0 && socket != nullptr)
        socket->setSoRcvBuf(size, log);
}

void SmtpConnImpl::setSoSndBuf(int32_t size, LogBase &log)
{
    if (size != 0 && socket != nullptr)
        socket->setSoSndBuf(size, log);
}

// ---- connecting ----

bool SmtpConnImpl::smtpConnect(_clsTls &settings, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "smtpConnect");
    log.setMailConnect(true);
    params.clearResults();
    // Both the current and the last reply code and line are cleared, so an early return never
    // reports a reply from an earlier session.
    lastStatusCode = currentStatusCode = 0;
    lastReplyLine.clear();
    currentReplyLine.clear();

    if (smtpHost.isEmpty()) {
        setFailReason("NoSmtpHostname");
        log.logError("Application did not provide an SMTP hostname.");
        return false;
    }
    log.logDataSb("smtpHostname", smtpHost);
    log.logDataInt("smtpPort", smtpPort);

    SmtpResponseList responses;
    // Reuse needs matching settings, a live socket (and a good RSET if autoReset is on), and under
    // 60000 ms of idleness. If the tick reads at or below lastActivityTick, the connection counts
    // as fresh, for example after the counter wraps. Example: last 10000, now 65000 gives 55000
    // and the connection is reused; now 75000 gives 65000 and the code reconnects.
    if (connectionIsReady(responses, params, log)) {
        const uint32_t now = netTickCount();
        if (now <= lastActivityTick || now - lastActivityTick < 60000) {
            lastActivityTick = now;
            socket->logConnectionType(log);
            return true;
        }
        log.logInfo("Reconnecting because the connection has been idle for too long.");
        // Falls through to a new connection. smtpSocketConnect drops the old one first.
        lastActivityTick = now;
    }

    authenticated = false;
    sessionLog.clear();
    // A new server may offer other extensions: nothing learnt from an earlier one carries over.
    clearCapabilities();
    connHost.clear();
    // Builds a lower-case copy of the host. ASCII A–Z and bytes 0xC0–0xDE other than 0xD7 are
    // shifted by 0x20, so 'M' (0x4D) becomes 'm' (0x6D).
    for (uint32_t i = 0; i < smtpHost.getSize(); ++i) {
        const unsigned char c = static_cast<unsigned char>(smtpHost.charAt(i));
        const bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
        connHost.appendChar(static_cast<char>(upper ? c + 0x20 : c));
    }
    connHost.trimWhitespace();
    // These conn* values record the settings this connection was made with. connectionIsReady
    // compares them on the next call.
    connPort = smtpPort;
    connAuthMethod.copyFromXs(smtpAuthMethod);
    connSmtpSsl = smtpSsl;
    connStartTls = startTls;

    if (!smtpSocketConnect(settings, params, log)) {
        setFailReason("ConnectFailed");
        return false;
    }
    // A missing or non-2xx greeting gets exactly one more try on a new connection, unless the
    // caller aborted. The responses are emptied so only the second attempt's replies remain.
    if (!smtpGreeting(responses, params, log)) {
        if (params.aborted) {
            setFailReason("Aborted");
            return false;
        }
        log.logError("Failed to get initial SMTP response..");
        log.logInfo("Will re-try one time...");
        if (!smtpSocketConnect(settings, params, log)) {
            setFailReason("ConnectFailed");
            return false;
        }
        responses.removeAllObjects();
        if (!smtpGreeting(responses, params, log)) {
            log.logError("Failed to get initial SMTP response again.");
            return false;
        }
    }

    // With explicit STARTTLS, startTLS sends its own EHLO before STARTTLS. A refusal leaves the
    // socket open, so it is dropped here. Other failures return at once.
    if (startTls) {
        bool refused = false;
        if (!startTLS(settings, false, responses, refused, params, log)) {
            if (refused)
                dropConnection();
            return false;
        }
    }

    // Reset from the setting before every EHLO. parseCapabilities may then fill it with "NONE"
    // when it is empty.
    effectiveAuthMethod.copyFromXs(smtpAuthMethod);
    effectiveAuthMethod.trimWhitespace();

    bool usedHelo = false;
    // usedHelo tells the code below which greeting succeeded, so the post-TLS greeting can start
    // with the same one.
    if (!greetServer(usedHelo, responses, params, log))
        return false;

    // Automatic STARTTLS runs only in the clear, without an SSH tunnel, when the server advertised
    // STARTTLS and startTlsIfPossible is set. skipEhlo is true because EHLO was just sent.
    if (socket != nullptr && !socket->isTls() && !socket->usesSshTunnel() && capStartTls && startTlsIfPossible) {
        log.logInfo("This SMTP server supports STARTTLS.  Automatically doing STARTTLS...");
        log.logInfo("If you don't want TLS, set mailman.StartTLSifPossible equal to false (or 0)");
        responses.removeAllObjects();
        bool refused = false;
        if (!startTLS(settings, true, responses, refused, params, log)) {
            // If the server refuses, the session goes on unencrypted over the same connection. A
            // transport or handshake failure ends the connect.
            if (!refused)
                return false;
        } else {
            int32_t code = 0;
            if (!ehloCommand(usedHelo, responses, code, params, log)) {
                // After TLS the server must be greeted again. If EHLO was answered with a non-2xx
                // code, HELO is tried once. A failed HELO, or an EHLO with no reply at all, ends
                // the connect.
                if (usedHelo || code == 0 || !ehloCommand(true, responses, code, params, log))
                    return false;
            }
        }
    }

    if (socket != nullptr)
        socket->setBulkSendBehavior(false, false);
    // The 60-second reuse window in the next smtpConnect is measured from here.
    lastActivityTick = netTickCount();
    return true;
}

// A failed EHLO without any reply is a failure, not a session to go on with.
bool SmtpConnImpl::greetServer(bool &usedHelo, ExtPtrArray &responses, SocketParams &params, LogBase &log)
{
    usedHelo = false;
    int32_t code = 0;
    if (ehloCommand(false, responses, code, params, log))
        return true;
    if (code == 0)
        return false;
    // Example: an EHLO answered with 500 leads to one HELO. usedHelo is set even if that HELO also
    // fails.
    usedHelo = true;
    return ehloCommand(true, responses, code, params, log);
}

bool SmtpConnImpl::smtpConnectAndAuthenticate(bool connectOnly, _clsTls &settings, SocketParams &params,
                                              LogBase &log)
{
    LogContextExitor ctx(log, "smtpConnectAndAuthenticate");
    if (!smtpConnect(settings, params, log))
        return false;
    // Login is skipped for connectOnly or when the method is exactly "NONE" (case-sensitive here).
    // Only a real login attempt writes smtpAuth.success to the JSON log.
    if (connectOnly || smtpAuthMethod.equalsUtf8("NONE"))
        return true;
    const bool ok = smtpAuthenticate(settings, params, log);
    resultJsonUpdateBool(log, "smtpAuth.success", ok);
    return ok;
}

bool SmtpConnImpl::connectionIsReady(ExtPtrArray &responses, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "connectionIsReady");
    bool changed = false;
    // Host, port and auth method are compared before anything else. The host check is exact, so it
    // sees the original smtpHost against the lower-cased connHost.
    if (!connHost.equalsSb(smtpHost)) {
        log.logInfo("SMTP host changed.");
        changed = true;
    }
    if (connPort != smtpPort) {
        log.logInfo("SMTP port changed.");
        changed = true;
    }
    // Compared with the setting the connection was made with: the method in force is changed
    // by the login itself ("NONE" without credentials, upper case), which is no reason to
    // reconnect.
    if (!changed && !smtpAuthMethod.equalsXs(connAuthMethod)) {
        log.logInfo("SMTP auth method changed.");
        changed = true;
    }
    if (!changed) {
        // Username and password matter only after a successful login with a method other than
        // "None" (any case).
        if (authenticated && !smtpAuthMethod.equalsIgnoreCaseUtf8("None")) {
            if (!smtpUsername.equalsXs(connUsername)) {
                log.logInfo("SMTP username changed.");
                changed = true;
            } else {
                // Both passwords are decrypted with secureKey into secure strings and compared in
                // plain form. An empty connPassword compares as an empty string.
                XString a, b;
                a.setSecure(true);
                b.setSecure(true);
                getSmtpPassword(a, log);
                if (!connPassword.isEmpty())
                    connPassword.getSecString(secureKey, b, log);
                if (!a.equalsXs(b)) {
                    log.logInfo("SMTP password changed.");
                    changed = true;
                }
            }
        }
        // The OAuth2 token and login domain are compared whether or not the session is
        // authenticated.
        if (!changed && !oauth2AccessToken.equalsXs(connAccessToken)) {
            log.logInfo("SMTP OAuth2 access token changed.");
            changed = true;
        }
        if (!changed && !smtpLoginDomain.equalsXs(connLoginDomain)) {
            log.logInfo("SMTP login domain changed.");
            changed = true;
        }
    }
    // Any change drops the connection, which also clears the conn* facts, so the caller reconnects
    // with the new settings.
    if (changed) {
        log.logInfo("Need new SMTP connection, something changed!");
        dropConnection();
        return false;
    }
    if (socket == nullptr || !socket->isConnected(true, log)) {
        log.logInfo("No connection, need new SMTP connection.");
        return false;
    }
    // With autoReset, a reused connection must accept RSET with a 2xx code. A non-2xx reply drops
    // it. A send or read failure just returns false, and smtpConnect's reconnect drops it then.
    if (autoReset) {
        LogContextExitor reset(log, "autoReset");
        if (!sendCmdToSmtp("RSET\r\n", false, log, params))
            return false;
        SmtpResponse *reply = readSmtpResponse("RSET\r\n", params, log);
        if (reply == nullptr)
            return false;
        responses.appendObject(reply);
        if (reply->statusCode < 200 || reply->statusCode > 299) {
            log.logError("Non-success RSET response.");
            dropConnection();
            return false;
        }
    }
    log.logInfo("Using existing/open SMTP connection to send email.");
    return true;
}

bool SmtpConnImpl::smtpSocketConnect(_clsTls &settings, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "smtpSocketConnect");
    // Drops any current connection first. dropConnection keeps a socket that carries a live SSH
    // tunnel, so in that case the new connection runs through the tunnel on the same object.
    dropConnection();
    params.sendBufferSize = settings.soSndBuf;
    if (socket == nullptr) {
        // Only reached without a kept tunnel socket. The new socket holds one reference, owned
        // here and released by releaseSocket.
        socket = Socket2::createNew(1);
        if (socket == nullptr)
            return false;
        socket->incRefCount();
    }
    if (socket->socket2Connect(smtpHost, smtpPort, smtpSsl, settings, idleTimeoutMs, params, log)) {
        socket->setTcpNoDelay(true, log);
        socket->setKeepAlive(true);
        // Buffer sizes are applied only when non-zero and not flagged as the default.
        if (settings.soRcvBuf != 0 && !settings.soRcvBufDefault)
            socket->setSoRcvBuf(settings.soRcvBuf, log);
        if (settings.soSndBuf != 0 && !settings.soSndBufDefault)
            socket->setSoSndBuf(settings.soSndBuf, log);
        socket->logSocketOptions(log);
        return true;
    }
    setFailReason("ConnectFailed");
    log.logError("Failed to connect to SMTP server..");
    // A tunnel socket is kept after a failed connect so the tunnel can serve another attempt. A
    // direct socket is released.
    if (!socket->usesSshTunnel())
        releaseSocket();
    return false;
}

bool SmtpConnImpl::smtpGreeting(ExtPtrArray &responses, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "smtpGreeting");
    SmtpResponse *reply = readSmtpResponse("greeting", params, log);
    if (reply == nullptr)
        return false;
    responses.appendObject(reply);
    // Any code outside 200–299, for example 421 or 554, fails the greeting. The reply is still
    // added to responses for the caller.
    if (reply->statusCode < 200 || reply->statusCode > 299) {
        log.logError("Failed SMTP greeting response code.");
        return false;
    }
    return true;
}

void SmtpConnImpl::buildHeloCommand(bool helo, StringBuffer &out, LogBase &log)
{
    out.setString(helo ? "HELO " : "EHLO ");
    // A configured heloHostname is sent as given. Otherwise the local host name is used with bytes
    // 0x80 and above and underscores removed, for example "my_host" becomes "myhost". If nothing
    // remains, "localhost" is sent.
    if (!heloHostname.isEmpty()) {
        out.appendSb(heloHostname);
    } else {
        StringBuffer name;
        getLocalHostname(name, log);
        name.remove8bitChars();
        name.removeChar('_');
        out.append(name.isEmpty() ? "localhost" : name.getString());
    }
    out.append("\r\n");
}

bool SmtpConnImpl::ehloCommand(bool helo, ExtPtrArray &responses, int32_t &statusCode, SocketParams &params,
                               LogBase &log)
{
    LogContextExitor ctx(log, helo ? "heloCommand" : "ehloCommand");
    // statusCode stays 0 unless a reply was read. greetServer uses this to tell "no reply" apart
    // from "rejected".
    statusCode = 0;
    StringBuffer command;
    buildHeloCommand(helo, command, log);
    if (!sendCmdToSmtp(command.getString(), false, log, params)) {
        log.logError("Failed to send EHLO");
        return false;
    }
    SmtpResponse *reply = readSmtpResponse(command.getString(), params, log);
    if (reply == nullptr)
        return false;
    responses.appendObject(reply);
    statusCode = reply->statusCode;
    // Capabilities are parsed only from a 2xx reply. The log text says EHLO even when HELO was
    // sent.
    if (statusCode < 200 || statusCode > 299) {
        log.logError("Non-success EHLO response.");
        setFailReason("GreetingError");
        return false;
    }
    parseCapabilities(*reply, log);
    return true;
}

void SmtpConnImpl::parseCapabilities(const SmtpResponse &reply, LogBase &log)
{
    for (int32_t i = 0; i < reply.lines.getSize(); ++i) {
        StringBuffer line;
        reply.lines.getStringAt(i, line);
        line.trimWhitespace();
        // Lines shorter than 3 characters are logged and skipped. A 3-character line such as "250"
        // gives an empty keyword that matches nothing.
        if (line.getSize() < 3) {
            log.logError("SMTP response is too short.");
            log.logDataSb("smtpResponseLine", line);
            continue;
        }
        // The keyword is the text after the code and its separator. "250-PIPELINING" gives
        // "PIPELINING".
        StringBuffer keyword(line.getSize() > 4 ? line.getString() + 4 : "");
        // Only a bare "AUTH" keyword with no methods sets "NONE", and only when no method is
        // configured. "AUTH LOGIN PLAIN" does not equal "AUTH".
        if (keyword.equalsIgnoreCase("AUTH") && effectiveAuthMethod.isEmpty())
            effectiveAuthMethod.setFromUtf8("NONE");
        struct Flag {
            const char *prefix;
            bool SmtpConnImpl::*flag;
        };
        static const Flag kFlags[] = {
            {"8BITMIME", &SmtpConnImpl::cap8BitMime},       {"ENHANCEDSTATUSCODES", &SmtpConnImpl::capEnhancedStatusCodes},
            {"STARTTLS", &SmtpConnImpl::capStartTls},       {"PIPELINING", &SmtpConnImpl::capPipelining},
            {"CHUNKING", &SmtpConnImpl::capChunking},       {"SMTPUTF8", &SmtpConnImpl::capSmtpUtf8},
            {"DSN", &SmtpConnImpl::dsnCapable},
        };
        bool matched = false;
        for (const Flag &f : kFlags) {
            // Matching is by prefix and stops at the first hit, so a line that sets a capability
            // flag is never examined for AUTH methods.
            if (keyword.beginsWithIgnoreCase(f.prefix)) {
                this->*f.flag = true;
                matched = true;
                break;
            }
        }
        // Both "AUTH " and "AUTH=" lines are read for methods.
        if (matched || !(keyword.beginsWithIgnoreCase("AUTH ") || keyword.beginsWithIgnoreCase("AUTH=")))
            continue;
        // LOGIN is accepted after a space or '=', so "AUTH=LOGIN" sets authLogin. The other
        // methods need a leading space.
        if (line.containsSubstringIgnoreCase(" LOGIN") || line.containsSubstringIgnoreCase("=LOGIN"))
            authLogin = true;
        static const Flag kMethods[] = {
            {" NTLM", &SmtpConnImpl::authNtlm},         {" MSN", &SmtpConnImpl::authMsn},
            {" GSSAPI", &SmtpConnImpl::authGssapi},     {" ANONYMOUS", &SmtpConnImpl::authAnonymous},
            {" PLAIN", &SmtpConnImpl::authPlain},       {" CRAM-MD5", &SmtpConnImpl::authCramMd5},
            {" DIGEST-MD5", &SmtpConnImpl::authDigestMd5}, {" XOAUTH2", &SmtpConnImpl::authXoauth2},
            {" KERBEROS_V4", &SmtpConnImpl::authKerberosV4},
        };
        // Methods are searched across the whole line, and several can be set at once. "250-AUTH
        // PLAIN CRAM-MD5" sets authPlain and authCramMd5.
        for (const Flag &m : kMethods)
            if (line.containsSubstringIgnoreCase(m.prefix))
                this->*m.flag = true;
    }
}

bool SmtpConnImpl::startTLS(_clsTls &settings, bool skipEhlo, ExtPtrArray &responses, bool &refused,
                            SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "startTLS");
    refused = false;
    // This EHLO reply is not parsed for capabilities. A non-2xx reply drops the connection.
    if (!skipEhlo) {
        StringBuffer command;
        buildHeloCommand(false, command, log);
        if (!sendCmdToSmtp(command.getString(), false, log, params))
            return false;
        SmtpResponse *reply = readSmtpResponse(command.getString(), params, log);
        if (reply == nullptr)
            return false;
        responses.appendObject(reply);
        if (reply->statusCode < 200 || reply->statusCode > 299) {
            log.logError("Non-success EHLO response.");
            dropConnection();
            setFailReason("GreetingError");
            return false;
        }
    }
    if (!sendCmdToSmtp("STARTTLS\r\n", false, log, params))
        return false;
    SmtpResponse *reply = readSmtpResponse("STARTTLS\r\n", params, log);
    if (reply == nullptr)
        return false;
    responses.appendObject(reply);
    const int32_t code = reply->statusCode;
    // A 2xx reply upgrades the same socket in place, checked against smtpHost.
    if (code >= 200 && code < 300) {
        if (socket == nullptr)
            return false;
        if (socket->upgradeToTls(smtpHost, settings, idleTimeoutMs, params, log)) {
            log.logInfo("TLS connection established.");
            return true;
        }
        setFailReason("StartTlsFailed");
        log.logError("Failed to establish TLS connection.");
        // The server now expects a handshake: the connection cannot go on in clear.
        dropConnection();
        return false;
    }
    log.logError("Non-success STARTTLS response.");
    // refused is set only for a reply outside 200–299. The connection stays open, and the caller
    // decides whether to drop it or go on in the clear. Send and read failures return with refused
    // false.
    refused = true;
    if (code == 503) {
        log.logError("A 503 \"Bad sequence of commands\" indicates the mail server has not enabled STARTTLS.");
        log.logError("The solution is to enable STARTTLS on the mail server.");
        log.logError("When STARTTLS is enabled on the mail server, you will see STARTTLS listed in the "
                     "capabilities/extensions reported in response to the EHLO command.");
    }
    return false;
}

bool SmtpConnImpl::autoStartTls(_clsTls &settings, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "autoStartTls");
    // Does nothing and returns false when startTls is already set. During the attempt startTls is
    // true, and any failure restores it to false. So it stays true only after TLS and a new
    // greeting have both succeeded.
    if (startTls)
        return false;
    startTls = true;
    SmtpResponseList responses;
    bool refused = false;
    if (!startTLS(settings, false, responses, refused, params, log)) {
        if (refused)
            dropConnection();
        startTls = false;
        return false;
    }
    // Reset before re-greeting, as in smtpConnect, so the new EHLO reply can set "NONE" again.
    effectiveAuthMethod.copyFromXs(smtpAuthMethod);
    effectiveAuthMethod.trimWhitespace();
    bool usedHelo = false;
    if (!greetServer(usedHelo, responses, params, log)) {
        startTls = false;
        return false;
    }
    return true;
}

// ---- ending ----

void SmtpConnImpl::clearConnectionFacts()
{
    authenticated = false;
    connSmtpSsl = connStartTls = false;
    // An empty connHost makes any non-empty smtpHost count as changed in connectionIsReady, which
    // forces a reconnect. The port returns to 25.
    connHost.clear();
    connPort = 25;
    connAuthMethod.clear();
    connUsername.clear();
    connPassword.secureClear();
    connLoginDomain.clear();
    connAccessToken.clear();
}

void SmtpConnImpl::dropConnection()
{
    // With no socket, the recorded facts are also left untouched.
    if (socket == nullptr)
        return;
    clearConnectionFacts();
    LogNull quiet;
    // Through a tunnel only the channel closes; the tunnel serves the next connection.
    socket->closeConnection(true, true, 60, quiet, nullptr, false);
    // The socket is kept only if it carries an SSH tunnel that is still connected. In every other
    // case this object's reference is released.
    if (!socket->usesSshTunnel() || !socket->isConnected(false, quiet))
        releaseSocket();
}

bool SmtpConnImpl::closeSmtpConnection(SocketParams &params, LogBase &log)
{
    // Does the same as dropConnection, but logs to the caller's log and passes the progress
    // monitor. It always returns true, and it sends no QUIT.
    if (socket == nullptr)
        return true;
    clearConnectionFacts();
    socket->closeConnection(true, true, 60, log, params.getMonitor(), false);
    LogNull quiet;
    if (!socket->usesSshTunnel() || !socket->isConnected(false, quiet))
        releaseSocket();
    return true;
}

// ---- SSH tunnel ----

bool SmtpConnImpl::sshOpenTunnel(XString &sshHost, int32_t sshPort, _clsTls &settings, SocketParams &params,
                                 LogBase &log)
{
    LogContextExitor ctx(log, "sshOpenTunnel");
    // Any existing socket is closed and released first, even a tunnel, so the new tunnel starts on
    // a new Socket2. It is given the idle timeout before the tunnel opens.
    resetConnection();
    socket = Socket2::createNew(1);
    if (socket == nullptr)
        return false;
    socket->incRefCount();
    socket->setIdleTimeoutMs(idleTimeoutMs);
    StringBuffer host;
    host.append(sshHost.getUtf8());
    if (socket->sshTunnel(host, sshPort, settings, log, params))
        return true;
    // On failure the socket is released, leaving this object without one.
    releaseSocket();
    return false;
}

SshChannelLink *SmtpConnImpl::getSshTransport() { return socket != nullptr ? socket->getSshTransport() : nullptr; }

bool SmtpConnImpl::sshAuthenticatePw(XString &user, XString &password, SocketParams &params, LogBase &log)
{
    // Returns false when no socket exists. The same holds for sshAuthenticatePk.
    return socket != nullptr && socket->sshAuthenticatePw(user, password, log, params);
}

bool SmtpConnImpl::sshAuthenticatePk(XString &user, _voPublicKey &key, SocketParams &params, LogBase &log)
{
    return socket != nullptr && socket->sshAuthenticatePk(user, nullptr, key, log, params);
}

bool SmtpConnImpl::sshCloseTunnel(SocketParams &params, LogBase &log)
{
    if (socket == nullptr) {
        if (log.isVerbose())
            log.logInfo("No SMTP socket connection exists (no SSH tunnel to be closed).");
        return true;
    }
    // Unlike dropConnection, this always releases the socket after closing the tunnel. With no
    // socket it still returns true.
    clearConnectionFacts();
    socket->sshCloseTunnel(params, log);
    releaseSocket();
    return true;
}

void SmtpConnImpl::resetConnection()
{
    // Unlike dropConnection, this releases even a tunnel socket. It also clears the recorded facts
    // when no socket exists.
    authenticated = false;
    if (socket != nullptr) {
        LogNull quiet;
        socket->closeConnection(true, true, 60, quiet, nullptr, false);
        releaseSocket();
    }
    clearConnectionFacts();
}

// ---- short commands ----

bool SmtpConnImpl::sendQuit(ProgressMonitor *progress, LogBase &log)
{
    // The destructor calls this with a null monitor. QUIT leaves the socket attached, and the
    // destructor releases it afterwards.
    SocketParams params(progress);
    SmtpResponseList responses;
    return smtpSendGet2(responses, "QUIT\r\n", 0, params, log);
}

bool SmtpConnImpl::smtpNoop(SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "smtpNoop");
    SmtpResponseList responses;
    // Expects 250. Any failure drops the connection so the next smtpConnect opens a new one.
    const bool ok = smtpSendGet2(responses, "NOOP\r\n", 250, params, log);
    if (!ok)
        dropConnection();
    return ok;
}

bool SmtpConnImpl::smtpRset(SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "smtpRset");
    log.logInfo("Sending RSET command.");
    // A RSET never changes the outcome the caller reports.
    StringBuffer savedReason, savedLine;
    savedReason.setFromSb(failReason);
    savedLine.setFromSb(lastReplyLine);
    const int32_t savedCode = lastStatusCode;
    SmtpResponseList responses;
    const bool ok = smtpSendGet2(responses, "RSET\r\n", 250, params, log);
    if (!ok)
        dropConnection();
    // Restored even after a failed RSET has dropped the connection.
    failReason.setFromSb(savedReason);
    lastReplyLine.setFromSb(savedLine);
    lastStatusCode = savedCode;
    return ok;
}

bool SmtpConnImpl::smtpRawCommand(XString &command, const char *charset, bool base64, XString &reply,
                                  SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "smtpRawCommand");
    reply.clear();
    XString text;
    text.copyFromXs(command);
    // One trailing CRLF is removed here and added back below, so "NOOP" and "NOOP\r\n" send the
    // same bytes.
    if (text.endsWithUtf8Exact("\r\n"))
        text.shortenChars(2);
    DataBuffer bytes;
    // A null or empty charset means UTF-8. A command that converts to zero bytes is rejected
    // before anything is sent.
    text.getConvertedToCharsetName(charset != nullptr && *charset != '\0' ? charset : "utf-8", false, bytes);
    if (bytes.getSize() == 0) {
        log.logError("Zero-length command!");
        return false;
    }
    StringBuffer line;
    // With base64 the converted bytes are sent encoded: "abc" goes out as "YWJj".
    if (base64)
        line.appendBase64(bytes.getData(), bytes.getSize());
    else
        line.appendN(bytes.getData(), bytes.getSize());
    line.append("\r\n");
    SmtpResponseList responses;
    // The result of smtpSendGet2 is not checked. This returns true whenever at least one reply was
    // collected, even one other than 250, and hands back the text of the last reply.
    smtpSendGet2(responses, line.getString(), 250, params, log);
    if (responses.getSize() == 0)
        return false;
    StringBuffer replyText;
    static_cast<SmtpResponse *>(responses.lastElement())->getReplyText(replyText);
    reply.appendSbUtf8(replyText);
    return true;
}

} // namespace vorlane
