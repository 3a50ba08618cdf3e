/*
 * Runs one TLS connection for the connection object: it opens or takes over the byte pipe in
 * m_endpoint, drives the handshake and records through m_engine, and applies the
 * server-certificate checks. The three client entry points reset state and then share startClient.
 * startClient installs a certificate callback that runs during the handshake and re-checks a
 * resumed session. It then runs checkServerCert and checkServerCertRequirement, in that order.
 * m_serverCertVerified is the shared state: each start clears it, the callback or the resume check
 * sets it, and checkServerCert and getSessionInfo read it. The server role presents a
 * reference-counted chain set through setServerCertChain.
 */
#include "lib/tls/SChannelVorlane.h"

#include "lib/core/LogBase.h"
#include "lib/core/MemUtils.h"
#include "lib/core/XString.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/net/VorlaneSocket.h"
#include "lib/pki/VorlaneX509.h"
#include "lib/runtime/ProgressMonitor.h"
#include "lib/tls/TlsCertValidation.h"
#include "lib/tls/TlsClientCredentials.h"
#include "lib/tls/TlsSessionInfo.h"

#include <new>
#include <string>

namespace vorlane {

namespace {

// With nothrow, a failed allocation hands the factory's caller null instead of throwing; each call
// gives a new channel.
TlsChannelLink *makeChannel() { return new (std::nothrow) SChannelVorlane(); }

void reportProgress(SocketParams &params, const char *name, const char *value)
{
    // Progress goes out only when params carries a monitor; without one the call does nothing.
    if (ProgressMonitor *m = params.getMonitor())
        m->progressInfo(name, value);
}

// The requirement's rule: "*" stands for any run of characters (case counts), and "*.domain"
// also accepts the domain itself.
bool requirementMatches(const char *actual, const char *wanted)
{
    if (wildcardMatch(actual, wanted, true))
        return true;
    // Example: wanted "*.example.com" and actual "example.com". The wildcard needs the text
    // ".example.com" after the star, so wildcardMatch fails; this test then compares "example.com"
    // with wanted + 2 and accepts. When wanted[0] is not '*', wanted[1] is never read.
    return wanted[0] == '*' && wanted[1] == '.' && std::string(actual) == std::string(wanted + 2);
}

} // namespace

// After this, each channel the connection object asks the factory for is built by makeChannel.
void installTlsLayer() { setTlsChannelFactory(&makeChannel); }

SChannelVorlane::SChannelVorlane() = default;

SChannelVorlane::~SChannelVorlane()
{
    LogNull log;
    // Closes the pipe with a 300 ms wait and quick set. Errors go to a LogNull, so destruction
    // logs nothing.
    m_endpoint.terminateEndpoint(300, nullptr, log, true);
    // Drops this channel's reference to the server chain, if any.
    setServerCertChain(nullptr);
}

void SChannelVorlane::setServerCertChain(TlsClientCredentials *chain)
{
    // The new chain gains its reference before the old one loses its own. So passing the chain
    // already held never lets its count reach zero in between.
    if (chain != nullptr)
        chain->incRefCount();
    if (m_serverCertChain != nullptr)
        m_serverCertChain->decRefCount();
    m_serverCertChain = chain;
}

int32_t SChannelVorlane::verifyServerIdentity(TlsProtocol &engine, LogBase &log)
{
    std::vector<VorlaneX509 *> certs = engine.serverCerts();
    // validateChain returns a nonzero alert for an empty list, so certs[0] below always exists.
    const int32_t alert = TlsCertValidation::validateChain(certs, m_minRsaKeyBits, log);
    if (alert != 0) {
        log.logError("Server certificate verification failed.");
        return alert;
    }
    // Only the leaf (index 0) is compared with the host, and only after its chain has passed.
    if (!TlsCertValidation::matchesHostname(*certs[0], m_expectedHost.c_str(), log)) {
        log.logError("The server certificate does not match the host name.");
        log.logData("hostname", m_expectedHost.c_str());
        // The same alert value validateChain uses for a missing or unloadable leaf.
        return 42;
    }
    return 0;
}

bool SChannelVorlane::startClient(const StringBuffer &host, _clsTls &settings, uint32_t timeoutMs,
                                  SocketParams &params, LogBase &log, const char *suffix)
{
    // A flag left set by an earlier connection must not count for this one.
    m_serverCertVerified = false;
    // The owner's option words decide TLS 1.3 for each new connection; without either word an
    // earlier choice (the connection object's retry without it) stays.
    if (log.hasOption("EnableTls13"))
        m_engine.setTls13Allowed(true);
    else if (log.hasOption("DisableTls13"))
        m_engine.setTls13Allowed(false);
    // Copied here so the callback below captures a plain bool rather than a reference into
    // settings.
    const bool verify = settings.RequireSslCertVerify;
    StringBuffer trimmedHost;
    trimmedHost.setString(host.getString());
    // Only the name check uses the trimmed host; the handshake below still receives host as given.
    trimmedHost.trimWhitespace();
    m_expectedHost = trimmedHost.getString();
    m_minRsaKeyBits = settings.minRsaKeyBits;
    // The certificates are checked as soon as they arrive, before any key is used.
    m_engine.setServerCertCheck([this, verify](TlsProtocol &engine, LogBase &l) -> int32_t {
        // With verification off, the callback accepts every chain and leaves m_serverCertVerified
        // false.
        if (!verify)
            return 0;
        const int32_t alert = verifyServerIdentity(engine, l);
        // The result is recorded so that checkServerCert, after the handshake, can rely on it.
        m_serverCertVerified = alert == 0;
        return alert;
    });
    reportProgress(params, "SslHandshake", "Starting");
    const std::string tag(suffix);
    // The certificate callback runs inside this call. A nonzero alert from it ends the handshake
    // here.
    if (!m_engine.clientHandshake(false, host, m_endpoint, settings, timeoutMs, params, log)) {
        log.logError(("Client handshake failed. " + tag).c_str());
        // The suffix names the path: "(1)" is a STARTTLS client, "(2)" a handshake over an SSH
        // channel, and "(3)" implicit TLS.
        if (tag == "(1)")
            log.logDataBool("connectionClosed", params.connectionClosed);
        return false;
    }
    reportProgress(params, "SslHandshake", "Finished");
    // A resumed session sends no certificates: the ones kept with the session are checked
    // again as a new handshake would check them, so a resumed connection never has a weaker
    // identity than a new one (whether it came by implicit TLS or STARTTLS).
    if (m_engine.resumedSession() && verify) {
        if (log.isVerbose())
            log.logInfo("Checking the server certificate kept with the re-used session.");
        // The verification runs only when the engine still holds the session's certificates; with
        // none, the resumed connection fails.
        if (m_engine.numServerCerts() == 0 || verifyServerIdentity(m_engine, log) != 0) {
            log.logError(("Server certificate verification failed. " + tag).c_str());
            // Only the first failure reason is kept; a reason set earlier in the attempt is never
            // overwritten.
            if (params.connectFailReason == 0)
                params.connectFailReason = 106;
            return false;
        }
        m_serverCertVerified = true;
    }
    // With verify on, this passes only if the callback or the resume check above set
    // m_serverCertVerified.
    if (!checkServerCert(verify, params, log)) {
        log.logError(("Server certificate verification failed. " + tag).c_str());
        return false;
    }
    // Runs even when verification is off, so a name or value requirement in settings still
    // applies.
    if (!checkServerCertRequirement(settings, params, log)) {
        log.logError(("Server certificate did not have the user-specified requirement. " + tag).c_str());
        return false;
    }
    // The SSH path always logs success; the others log it only in verbose mode.
    if (tag == "(2)")
        log.logInfo("Secure Channel through SSH Established.");
    else if (log.isVerbose())
        log.logInfo(tag == "(1)" ? "Secure Channel Established." : "SSL/TLS Channel Established.");
    return true;
}

bool SChannelVorlane::checkServerCert(bool requireVerify, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "checkServerCert");
    // With verification off, the method succeeds without looking at any certificate.
    if (!requireVerify) {
        log.logInfo("Not verifying server certificate...");
        if (log.isVerbose())
            log.logInfo("Set the RequireSslCertVerify property to enable verification.");
        return true;
    }
    if (m_engine.numServerCerts() == 0) {
        log.logError("No server certificate is available.");
        if (params.connectFailReason == 0)
            params.connectFailReason = 104;
        // Of this method's failures, only this one closes the pipe; a failed verification below
        // leaves it open for the caller.
        m_endpoint.terminateEndpoint(300, nullptr, log, true);
        return false;
    }
    // The chain and host name were checked while the handshake ran (or, for a resumed
    // session, just after it).
    if (!m_serverCertVerified) {
        log.logError("SSL server certificate verification failed.");
        if (params.connectFailReason == 0)
            params.connectFailReason = 106;
        return false;
    }
    if (log.isVerbose())
        log.logInfo("Server certificate is verified.");
    return true;
}

bool SChannelVorlane::connectImplicitSsl(const StringBuffer &host, int32_t port, _clsTls &settings,
                                         uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    // Checked before any member is touched, and again after the TCP connect returns.
    if (!isValidObject())
        return false;
    LogContextExitor ctx(log, "connectImplicitSsl");
    m_serverCertVerified = false;
    // Detaches any SSH channel so the endpoint runs over its own TCP socket.
    m_endpoint.useSocket2(nullptr);
    m_engine.resetConnectionState();
    // Clears results of an earlier attempt, so the connectFailReason checks further on see only
    // this attempt's reasons.
    params.clearResults();
    VorlaneSocket *sock = m_endpoint.getTcpSocket();
    if (sock == nullptr) {
        log.logError("No socket connection.");
        return false;
    }
    if (!sock->connectSocket(host, port, settings, params, log)) {
        if (log.isVerbose())
            log.logError("pmConnect failed.");
        return false;
    }
    if (!isValidObject())
        return false;
    return startClient(host, settings, timeoutMs, params, log, "(3)");
}

bool SChannelVorlane::convertToTls(const StringBuffer &host, _clsTls &settings, VorlaneSocket &tcp,
                                   uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    if (!isValidObject())
        return false;
    LogContextExitor ctx(log, "convertToTls", log.isVerbose());
    params.clearResults();
    // The role follows the socket being taken over. A server-side socket can start TLS only with a
    // chain set through setServerCertChain.
    const bool server = tcp.isServerSide();
    if (server && m_serverCertChain == nullptr) {
        log.logError("No server certificate has been specified.");
        if (params.connectFailReason == 0)
            params.connectFailReason = 104;
        return false;
    }
    m_serverCertVerified = false;
    m_endpoint.useSocket2(nullptr);
    m_engine.resetConnectionState();
    VorlaneSocket *sock = m_endpoint.getTcpSocket();
    // The open TCP connection moves into the endpoint's socket. Either failure reports "No socket
    // connection."
    if (sock == nullptr || !sock->takeOverConnection(tcp, log)) {
        log.logError("No socket connection.");
        return false;
    }
    if (!server)
        return startClient(host, settings, timeoutMs, params, log, "(1)");
    reportProgress(params, "SslHandshake", "Starting");
    // The server path runs no checks on the client's certificate in this method.
    if (!m_engine.serverHandshake(false, true, settings, m_endpoint, timeoutMs, params, m_serverCertChain, log)) {
        log.logError("Server handshake failed. (1)");
        log.logDataBool("connectionClosed", params.connectionClosed);
        return false;
    }
    reportProgress(params, "SslHandshake", "Finished");
    if (log.isVerbose())
        log.logInfo("Secure Channel Established.");
    return true;
}

bool SChannelVorlane::clientHandshakeOnSocket(const StringBuffer &host, _clsTls &settings, Socket2 &channelConnection,
                                              uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    if (!isValidObject())
        return false;
    LogContextExitor ctx(log, "clientHandshakeOnSocket");
    params.clearResults();
    m_serverCertVerified = false;
    m_engine.resetConnectionState();
    // The endpoint runs over channelConnection instead of a TCP socket; runsOverSshChannel reports
    // this until dropSshChannelConnection.
    m_endpoint.useSocket2(&channelConnection);
    if (!isValidObject())
        return false;
    return startClient(host, settings, timeoutMs, params, log, "(2)");
}

bool SChannelVorlane::renegotiateAsServer(_clsTls &settings, uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    // Renegotiation is refused before the first server handshake has completed and on a client
    // connection.
    if (!m_engine.isServer() || !m_engine.handshakeComplete()) {
        log.logError("Renegotiation needs an established server connection.");
        return false;
    }
    return m_engine.serverHandshake(true, false, settings, m_endpoint, timeoutMs, params, nullptr, log);
}

bool SChannelVorlane::checkServerCertRequirement(_clsTls &settings, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "checkServerCertRequirement");
    // Every requirement failure records its own reason, unless an earlier one is already set. A
    // null text records the reason without logging.
    auto fail = [&](const char *text) {
        if (text != nullptr)
            log.logError(text);
        if (params.connectFailReason == 0)
            params.connectFailReason = 108;
        return false;
    };
    // getServerCert hands back a reference. The Release guard below gives it back at every return.
    VorlaneX509 *cert = m_engine.numServerCerts() != 0 ? m_engine.getServerCert(0, log) : nullptr;
    if (cert == nullptr) {
        log.logError("No server cert.");
        if (params.connectFailReason == 0)
            params.connectFailReason = 104;
        return false;
    }
    struct Release {
        VorlaneX509 *c;
        ~Release() { c->decRefCount(); }
    } release{cert};
    const StringBuffer &name = settings.certReqName;
    const StringBuffer &value = settings.certReqValue;
    // When either the name or the value is empty there is no requirement, and the check passes.
    if (name.getSize() == 0 || value.getSize() == 0)
        return true;
    log.logDataSb("reqName", name);
    log.logDataSb("reqValue", value);
    XString actual;
    if (name.equalsIgnoreCase("SAN")) {
        // The SAN text is read as one comma-separated list. An empty list fails the requirement.
        if (!cert->getRfc822Name(actual, log) || actual.isEmpty())
            return fail("Failed to get SAN (Subject Alternative Name)");
        log.logDataXs("SAN", actual);
        std::string all(actual.getUtf8());
        size_t start = 0;
        // Example: "a.example.com, b.example.com" yields "a.example.com" and then "b.example.com"
        // after trimming. After the last entry, start is size + 1 and the loop ends. An empty
        // entry, as from a trailing comma, is skipped.
        while (start <= all.size()) {
            size_t comma = all.find(',', start);
            if (comma == std::string::npos)
                comma = all.size();
            std::string entry = all.substr(start, comma - start);
            while (!entry.empty() && entry.front() == ' ')
                entry.erase(entry.begin());
            while (!entry.empty() && entry.back() == ' ')
                entry.pop_back();
            start = comma + 1;
            if (!entry.empty() && requirementMatches(entry.c_str(), value.getString())) {
                log.logData("sanMatched", entry.c_str());
                log.logInfo("SSL server cert matches the requirement.");
                return true;
            }
        }
        // The return value of fail is not used here, so that the SAN text can be logged after the
        // error.
        fail("SSL server requirement does not match.");
        log.logDataXs("SAN", actual);
        return false;
    }
    const char *tag = nullptr;
    bool ok = false;
    if (name.equalsIgnoreCase("SubjectDN")) {
        tag = "subjectDN";
        ok = cert->dn_getDN(true, false, actual, log);
        if (!ok)
            return fail("Failed to get subject DN");
    } else if (name.equalsIgnoreCase("IssuerDN")) {
        tag = "issuerDN";
        ok = cert->dn_getDN(false, false, actual, log);
        if (!ok)
            return fail("Failed to get issuer DN");
    } else if (name.equalsIgnoreCase("SubjectCN")) {
        tag = "subjectCN";
        ok = cert->getSubjectCN(actual, log);
        if (!ok)
            return fail("Failed to get subject CN");
    } else if (name.equalsIgnoreCase("IssuerCN")) {
        tag = "issuerCN";
        ok = cert->getIssuerCN(actual, log);
        if (!ok)
            return fail("Failed to get issuer CN");
    } else {
        // A requirement name outside SAN, SubjectDN, IssuerDN, SubjectCN and IssuerCN is not
        // checked, and the connection passes.
        return true;
    }
    // The whole DN or CN text must match value, under the same wildcard rule as the SAN entries.
    if (!requirementMatches(actual.getUtf8(), value.getString())) {
        fail("SSL server requirement does not match.");
        log.logDataXs(tag, actual);
        return false;
    }
    log.logInfo("SSL server cert matches the requirement.");
    return true;
}

bool SChannelVorlane::getSessionInfo(TlsSessionInfo &info)
{
    if (!m_engine.getSessionInfo(info))
        return false;
    // The engine fills the session details; the verification flag is laid over them from this
    // channel.
    info.m_serverCertVerified = m_serverCertVerified;
    return true;
}

bool SChannelVorlane::sendBytes(const void *bytes, uint32_t n, uint32_t timeoutMs, uint32_t &sent,
                                SocketParams &params, LogBase &log)
{
    // sent is all or nothing: n after a successful send, else 0. Zero bytes or a null buffer
    // succeed without touching the engine.
    sent = 0;
    if (n == 0 || bytes == nullptr)
        return true;
    if (!m_engine.sendApplicationData(static_cast<const unsigned char *>(bytes), n, m_endpoint, timeoutMs, params,
                                      log))
        return false;
    sent = n;
    return true;
}

bool SChannelVorlane::scReceiveBytes(DataBuffer &out, uint32_t timeoutMs, bool returnAfterRenegotiation,
                                     bool &renegotiated, SocketParams &params, LogBase &log, bool &closeNotify)
{
    LogContextExitor ctx(log, "scReceiveBytes", log.isVerbose());
    renegotiated = false;
    closeNotify = false;
    const bool ok = m_engine.receiveApplicationData(out, m_endpoint, timeoutMs, returnAfterRenegotiation,
                                                    renegotiated, params, log);
    // Read after the call, whatever it returned, so that a close-notify is reported even on
    // failure.
    closeNotify = m_engine.closeNotifyReceived();
    return ok;
}

bool SChannelVorlane::receiveBytes(DataBuffer &out, uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    bool renegotiated = false, closeNotify = false;
    const uint32_t before = out.getSize();
    // Example: out holds 10 bytes and the peer's close-notify arrives with no data. The size stays
    // 10, so the call returns false. If 5 bytes arrive with it, the call returns true and those
    // bytes are delivered first.
    const bool ok = scReceiveBytes(out, timeoutMs, false, renegotiated, params, log, closeNotify);
    // A close-notify that brings no data ends the stream for the connection object.
    return ok && (out.getSize() != before || !closeNotify);
}

bool SChannelVorlane::waitForData(SocketParams &params, LogBase &log)
{
    // Decrypted data already buffered in the engine counts as ready without asking the socket.
    return m_engine.hasBufferedAppData() || m_endpoint.waitForData(params, log);
}

bool SChannelVorlane::isConnected(LogBase &log)
{
    // A peer's close-notify makes the channel count as disconnected, even while the TCP socket is
    // still up.
    return !m_engine.closeNotifyReceived() && m_endpoint.isConnected(log);
}

void SChannelVorlane::shutdownChannel(bool forceClose, bool sendCloseNotify, uint32_t maxWaitMs, LogBase &log,
                                      ProgressMonitor *progress)
{
    // A channel whose endpoint is already closed is left as it is.
    if (m_endpoint.isClosed())
        return;
    LogContextExitor ctx(log, "shutdownChannel");
    SocketParams params(progress);
    // Close-notify is exchanged only once a handshake has completed.
    if (sendCloseNotify && m_engine.handshakeComplete()) {
        if (log.isVerbose())
            log.logInfo("sending close notify...");
        if (!m_engine.sendCloseNotify(m_endpoint, maxWaitMs, params, log))
            log.logError("Failed to send SSL/TLS close notify.");
        // The FIN goes out after this side's close-notify and before the peer's close-notify is
        // read.
        if (forceClose)
            m_endpoint.sendFinOnly(log);
        if (!m_engine.closeNotifyReceived()) {
            const bool talk = log.isVerbose();
            // The read of the peer's close-notify logs only in verbose mode; otherwise its
            // messages go to a LogNull.
            LogNull quiet(log);
            LogBase &readLog = talk ? log : static_cast<LogBase &>(quiet);
            LogContextExitor rc(readLog, "readTlsCloseNotify", talk);
            if (talk)
                log.logInfo("reading TLS close notify...");
            if (!m_engine.readCloseNotify(m_endpoint, maxWaitMs, params, readLog) && talk)
                log.logError("Did not receive SSL/TLS close notify (this is common and not an error).");
        }
    }
    // Without forceClose, the socket stays open after the close-notify exchange and the engine
    // keeps its state.
    if (forceClose) {
        if (log.isVerbose())
            log.logInfo("(bForceClose) socket shutdown..");
        m_endpoint.terminateEndpoint(maxWaitMs, progress, log, true);
        m_engine.resetConnectionState();
    }
}

void SChannelVorlane::terminateEndpoint(bool quick, uint32_t maxWaitMs, LogBase &log)
{
    // Maps this interface's argument order onto the endpoint's; no progress monitor is passed.
    m_endpoint.terminateEndpoint(maxWaitMs, nullptr, log, quick);
}

} // namespace vorlane
