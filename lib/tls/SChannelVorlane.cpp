#include "lib/tls/SChannelVorlane.h"

#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/net/VorlaneSocket.h"
#include "lib/pki/VorlaneX509.h"
#include "lib/tls/TlsCertValidation.h"

#include <new>
#include <string>

namespace vorlane {

namespace {

TlsChannelLink *makeChannel() { return new (std::nothrow) SChannelVorlane(); }

} // namespace

void installTlsLayer() { setTlsChannelFactory(&makeChannel); }

SChannelVorlane::SChannelVorlane() = default;

SChannelVorlane::~SChannelVorlane()
{
    LogNull log;
    m_endpoint.terminateEndpoint(300, nullptr, log, true);
}

bool SChannelVorlane::startClient(const StringBuffer &host, _clsTls &settings, uint32_t timeoutMs,
                                  SocketParams &params, LogBase &log, const char *suffix)
{
    m_serverCertVerified = false;
    const bool verify = settings.RequireSslCertVerify;
    StringBuffer trimmedHost;
    trimmedHost.setString(host.getString());
    trimmedHost.trimWhitespace();
    const std::string expectedHost(trimmedHost.getString());
    m_engine.setServerCertCheck([this, verify, expectedHost](TlsProtocol &engine, LogBase &l) -> int32_t {
        if (!verify)
            return 0;
        std::vector<VorlaneX509 *> certs = engine.serverCerts();
        const int32_t alert = TlsCertValidation::validateChain(certs, l);
        if (alert != 0) {
            l.logError("Server certificate verification failed.");
            return alert;
        }
        if (!TlsCertValidation::matchesHostname(*certs[0], expectedHost.c_str(), l)) {
            l.logError("The server certificate does not match the host name.");
            l.logData("hostname", expectedHost.c_str());
            return 42;
        }
        m_serverCertVerified = true;
        return 0;
    });
    if (!m_engine.clientHandshake(false, host, m_endpoint, settings, timeoutMs, params, log)) {
        log.logError(suffix[1] == '3' ? "Client handshake failed. (3)" : "Client handshake failed. (1)");
        return false;
    }
    if (!checkServerCertRequirement(settings, log)) {
        log.logError("Server certificate did not have the user-specified requirement.");
        if (params.connectFailReason == 0)
            params.connectFailReason = 108;
        return false;
    }
    if (log.isVerbose())
        log.logInfo("SSL/TLS Channel Established.");
    return true;
}

bool SChannelVorlane::connectImplicitSsl(const StringBuffer &host, int32_t port, _clsTls &settings,
                                         uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    if (!isValidObject())
        return false;
    log.enterContext("connectImplicitSsl", true);
    m_endpoint.terminateEndpoint(300, nullptr, log, true);
    m_engine.resetConnectionState();
    params.clearResults();
    VorlaneSocket *sock = m_endpoint.getTcpSocket();
    bool ok = false;
    if (sock == nullptr)
        log.logError("No socket connection.");
    else if (sock->connectSocket(host, port, settings, params, log))
        ok = startClient(host, settings, timeoutMs, params, log, "(3)");
    log.leaveContext();
    return ok;
}

bool SChannelVorlane::convertToTls(const StringBuffer &host, _clsTls &settings, VorlaneSocket &tcp,
                                   uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    if (!isValidObject())
        return false;
    params.clearResults();
    m_endpoint.terminateEndpoint(300, nullptr, log, true);
    m_engine.resetConnectionState();
    VorlaneSocket *sock = m_endpoint.getTcpSocket();
    if (sock == nullptr || !sock->takeOverConnection(tcp, log)) {
        log.logError("No socket connection.");
        return false;
    }
    if (log.hasOption("EnableTls13"))
        m_engine.setTls13Allowed(true);
    else if (log.hasOption("DisableTls13"))
        m_engine.setTls13Allowed(false);
    return startClient(host, settings, timeoutMs, params, log, "(1)");
}

bool SChannelVorlane::checkServerCertRequirement(_clsTls &settings, LogBase &log)
{
    const StringBuffer &name = settings.certReqName;
    const StringBuffer &value = settings.certReqValue;
    if (name.getSize() == 0 || value.getSize() == 0)
        return true;
    VorlaneX509 *cert = m_engine.getServerCert(0, log);
    if (cert == nullptr)
        return false;
    XString actual;
    bool known = true;
    if (name.equalsIgnoreCase("SubjectDN"))
        cert->dn_getDN(true, false, actual, log);
    else if (name.equalsIgnoreCase("SubjectCN"))
        cert->getSubjectCN(actual, log);
    else if (name.equalsIgnoreCase("IssuerDN"))
        cert->dn_getDN(false, false, actual, log);
    else if (name.equalsIgnoreCase("IssuerCN"))
        cert->getIssuerCN(actual, log);
    else
        known = false;
    cert->decRefCount();
    if (!known)
        return true;
    StringBuffer want;
    want.setString(value.getString());
    // "*.domain" accepts the domain and its sub-domains.
    if (want.beginsWith("*.")) {
        const std::string got(actual.getUtf8()), suffix(want.getString() + 1), bare(want.getString() + 2);
        return got == bare || (got.size() > suffix.size() && got.compare(got.size() - suffix.size(), suffix.size(),
                                                                          suffix) == 0);
    }
    return want.equals(actual.getUtf8());
}

bool SChannelVorlane::sendBytes(const void *bytes, uint32_t n, uint32_t timeoutMs, uint32_t &sent,
                                SocketParams &params, LogBase &log)
{
    sent = 0;
    if (n == 0 || bytes == nullptr)
        return true;
    if (!m_engine.sendApplicationData(static_cast<const unsigned char *>(bytes), n, m_endpoint, timeoutMs, params,
                                      log))
        return false;
    sent = n;
    return true;
}

bool SChannelVorlane::receiveBytes(DataBuffer &out, uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    return m_engine.receiveApplicationData(out, m_endpoint, timeoutMs, params, log);
}

bool SChannelVorlane::waitForData(SocketParams &params, LogBase &log)
{
    return m_engine.hasBufferedAppData() || m_endpoint.waitForData(params, log);
}

bool SChannelVorlane::isConnected(LogBase &log)
{
    return !m_engine.closeNotifyReceived() && m_endpoint.isConnected(log);
}

void SChannelVorlane::shutdownChannel(bool forceClose, bool sendCloseNotify, uint32_t maxWaitMs, LogBase &log,
                                      ProgressMonitor *progress)
{
    if (m_endpoint.isClosed())
        return;
    SocketParams params(progress);
    if (sendCloseNotify && m_engine.handshakeComplete())
        m_engine.sendCloseNotify(m_endpoint, maxWaitMs, params, log);
    if (forceClose)
        m_endpoint.terminateEndpoint(maxWaitMs, progress, log, true);
}

void SChannelVorlane::terminateEndpoint(bool quick, uint32_t maxWaitMs, LogBase &log)
{
    m_endpoint.terminateEndpoint(maxWaitMs, nullptr, log, quick);
}

} // namespace vorlane
