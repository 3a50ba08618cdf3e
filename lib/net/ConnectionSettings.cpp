/*
 * Implements the SOCKS, HTTP proxy, TCP and TLS settings mix-ins: setters normalize and store
 * values, and getHttpProxy falls back to a replaceable system-proxy reader when no proxy host is
 * configured and automatic lookup is on. By default the reader reads the http_proxy / https_proxy
 * environment variables. It sits in an atomic function pointer, so setSystemProxyReader can swap
 * it while other threads call it. Passwords are copied into XStrings held in secure mode. The TLS
 * block holds one counted reference to a client certificate, taken in setClientCertObject and
 * released in its destructor.
 */
#include "lib/net/ConnectionSettings.h"

#include "lib/core/LogBase.h"
#include "lib/net/TcpDefaults.h"
#include "platform/posix/System.h"

#include <atomic>
#include <string>

namespace vorlane {

namespace {

bool readEnvironmentProxy(const char *scheme, StringBuffer &entry, bool &enabled, LogBase &log)
{
    (void)log;
    enabled = false;
    std::string value;
    // Any scheme other than exactly "https", null included, reads the http variables.
    const bool https = scheme != nullptr && std::string(scheme) == "https";
    if (!platform::getEnvVar(https ? "https_proxy" : "http_proxy", value) &&
        !platform::getEnvVar(https ? "HTTPS_PROXY" : "HTTP_PROXY", value))
        return false;
    entry.setString(value.c_str());
    entry.trimWhitespace();
    entry.replaceFirst("http://", "", true);
    entry.replaceFirst("https://", "", true);
    entry.truncateAtFirstChar('/');
    enabled = !entry.isEmpty();
    return true;
}

// Loads and swaps are atomic, so replacing the reader does not race with a lookup in progress.
std::atomic<SystemProxyReader> g_proxyReader{readEnvironmentProxy};

} // namespace

SystemProxyReader setSystemProxyReader(SystemProxyReader reader)
{
    // Passing null restores the environment reader. The previous reader is returned so that it can
    // be put back afterwards.
    return g_proxyReader.exchange(reader != nullptr ? reader : readEnvironmentProxy);
}

// ---- SOCKS ----

_clsSocksClient::_clsSocksClient() { socksPassword.setSecure(true); }
_clsSocksClient::~_clsSocksClient() = default;

void _clsSocksClient::put_SocksPassword(XString &password)
{
    // The caller's XString is also switched to secure mode, which is why the parameter is not
    // const.
    password.setSecure(true);
    socksPassword.copyFromXs(password);
}

// These three getters append to out without clearing it first.
void _clsSocksClient::getSocksHostnameAnsi(StringBuffer &out) { out.append(socksHostname.getAnsi()); }
void _clsSocksClient::getSocksUsernameAnsi(StringBuffer &out) { out.append(socksUsername.getAnsi()); }
void _clsSocksClient::getSocksPasswordAnsi(StringBuffer &out) { out.append(socksPassword.getAnsi()); }

// ---- HTTP proxy ----

_clsHttpProxyClient::_clsHttpProxyClient() { httpProxyPassword.setSecure(true); }
_clsHttpProxyClient::~_clsHttpProxyClient() = default;

void _clsHttpProxyClient::put_HttpProxyHostname(const XString &host)
{
    StringBuffer sb;
    sb.append(const_cast<XString &>(host).getUtf8());
    sb.toLowerCase();
    sb.replaceAll("http://", "");
    sb.replaceAll("https://", "");
    sb.removeChar('/');
    httpProxyHostname.setFromSbUtf8(sb);
}

void _clsHttpProxyClient::put_HttpProxyPassword(XString &password)
{
    password.setSecure(true);
    httpProxyPassword.copyFromXs(password);
}

// Both a host and a nonzero port are needed. Because the port defaults to 80, setting a host alone
// is enough.
bool _clsHttpProxyClient::hasHttpProxy() const { return !httpProxyHostname.isEmpty() && httpProxyPort != 0; }

bool _clsHttpProxyClient::needsProxyAuthHandshake()
{
    return httpProxyAuthMethod.equalsIgnoreCaseUtf8("ntlm") || httpProxyAuthMethod.equalsIgnoreCaseUtf8("digest") ||
           httpProxyAuthMethod.equalsIgnoreCaseUtf8("negotiate");
}

void _clsHttpProxyClient::getHttpProxy(bool https, StringBuffer &host, int32_t &port, LogBase &log)
{
    host.clear();
    // A configured host always wins. With automatic lookup off, an empty host is returned together
    // with the stored port.
    if (!httpProxyHostname.isEmpty() || !autoProxyLookup) {
        host.append(httpProxyHostname.getUtf8());
        port = httpProxyPort;
        return;
    }
    {
        LogContextExitor ctx(log, "GetIEProxySetting");
        StringBuffer entry;
        bool enabled = false;
        // The reader's return value only decides whether anything is logged; entry and enabled are
        // used either way.
        if (g_proxyReader.load()(https ? "https" : "http", entry, enabled, log) && log.isVerbose()) {
            log.logDataSb("IE_Proxy", entry);
            log.logDataInt("IE_ProxyEnabled", enabled ? 1 : 0);
        }
        entry.trimWhitespace();
        if (enabled && !entry.isEmpty()) {
            StringBuffer name, portText;
            // The entry splits at its first colon. A port text that parses to zero or less becomes
            // 80, while "proxy:3128" gives port 3128.
            if (entry.splitAtFirstChar(':', name, portText)) {
                // The found proxy is stored in the settings, so the next call takes the
                // configured-host path and does not ask the reader again.
                httpProxyHostname.setFromSbUtf8(name);
                const int32_t p = portText.intValue();
                httpProxyPort = p > 0 ? p : 80;
            } else {
                httpProxyHostname.setFromSbUtf8(entry);
                httpProxyPort = 80;
            }
        }
    }
    host.append(httpProxyHostname.getUtf8());
    port = httpProxyPort;
}

void _clsHttpProxyClient::copyFrom(_clsHttpProxyClient &other)
{
    // Copying an object onto itself is skipped.
    if (&other == this)
        return;
    httpProxyAuthMethod.copyFromXs(other.httpProxyAuthMethod);
    httpProxyUsername.copyFromXs(other.httpProxyUsername);
    httpProxyPassword.copyFromXs(other.httpProxyPassword);
    httpProxyDomain.copyFromXs(other.httpProxyDomain);
    httpProxyHostname.copyFromXs(other.httpProxyHostname);
    httpProxyPort = other.httpProxyPort;
    autoProxyLookup = other.autoProxyLookup;
    // httpClientSettings is not copied.
    m_httpProxyTls = other.m_httpProxyTls;
}

// ---- TCP ----

_clsTcp::_clsTcp()
    : soSndBuf(defaultSendBufferSize()), soSndBufDefault(soSndBuf == 0), soRcvBuf(defaultReceiveBufferSize()),
      soRcvBufDefault(soRcvBuf == 0)
{
}

_clsTcp::~_clsTcp() = default;

void _clsTcp::put_SoRcvBuf(int32_t n)
{
    // Zero marks the size as the default, e.g. put_SoRcvBuf(0) sets soRcvBufDefault to true,
    // matching how the constructor treats a zero default.
    soRcvBuf = n;
    soRcvBufDefault = n == 0;
}

void _clsTcp::put_SoSndBuf(int32_t n)
{
    soSndBuf = n;
    soSndBufDefault = n == 0;
}

// ---- TLS ----

_clsTls::_clsTls() = default;

// Releases the held certificate reference through the setter.
_clsTls::~_clsTls() { setClientCertObject(nullptr); }

void _clsTls::setClientCertObject(RefCountedObject *cert)
{
    // The new reference is taken before the old one is dropped. Passing the object already held
    // therefore never lets its count reach zero in between.
    if (cert != nullptr)
        cert->incRefCount();
    if (clientCert != nullptr)
        clientCert->decRefCount();
    clientCert = cert;
}

void _clsTls::copyTlsSettings(_clsTls &other)
{
    if (&other == this)
        return;
    requireSecureRenegotiation = other.requireSecureRenegotiation;
    sslProtocol = other.sslProtocol;
    tlsPinSet.copyFromXs(other.tlsPinSet);
    AllowedCiphers.copyFromXs(other.AllowedCiphers);
    minRsaKeyBits = other.minRsaKeyBits;
    RequireSslCertVerify = other.RequireSslCertVerify;
    sshKnownHostsPath.copyFromXs(other.sshKnownHostsPath);
    sshAcceptedHostKey.copyFromXs(other.sshAcceptedHostKey);
    // The certificate is shared by taking one more reference, not duplicated. sniHostname and the
    // negotiated TLS values are not copied.
    setClientCertObject(other.clientCert);
}

bool _clsTls::checkRsaKeySize(int32_t bits, LogBase &log) const
{
    // A key equal to the minimum passes: with the default 1024, a 1024-bit key is accepted and a
    // 1023-bit key is rejected.
    if (bits >= minRsaKeyBits)
        return true;
    log.logError("RSA key size is too small.");
    log.logDataInt("minAcceptableRsaSize", minRsaKeyBits);
    log.logDataInt("tooSmallKeySize", bits);
    return false;
}

} // namespace vorlane
