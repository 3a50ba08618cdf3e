// The connection-settings block every network-using implementation object derives from:
// SOCKS proxy, HTTP proxy, TCP and TLS settings as four mix-ins.
#pragma once

#include "lib/core/RefCountedObject.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/runtime/ClsBase.h"

#include <cstdint>

namespace vorlane {

class LogBase;

class _clsSocksClient {
public:
    _clsSocksClient();
    virtual ~_clsSocksClient();

    void put_SocksHostname(const XString &host) { socksHostname.copyFromXs(host); }
    void put_SocksUsername(const XString &user) { socksUsername.copyFromXs(user); }
    // The copy is held in secure mode (wiped when cleared or destroyed).
    void put_SocksPassword(XString &password);
    void put_SocksPort(int32_t port) { socksPort = port; }
    // 4 and 5 are kept; anything else means no SOCKS proxy (0).
    void put_SocksVersion(int32_t version) { socksVersion = version == 4 || version == 5 ? version : 0; }

    void getSocksHostnameAnsi(StringBuffer &out);
    void getSocksUsernameAnsi(StringBuffer &out);
    void getSocksPasswordAnsi(StringBuffer &out);
    int32_t get_SocksPort() const { return socksPort; }
    int32_t get_SocksVersion() const { return socksVersion; }

    int32_t socksPort = 1080;
    int32_t socksVersion = 0;
    XString socksUsername;
    XString socksPassword;
    XString socksHostname;
};

// The user's system proxy for a scheme: an entry "host[:port]" and whether it is enabled.
// Reads http_proxy / https_proxy; replaceable for tests.
using SystemProxyReader = bool (*)(const char *scheme, StringBuffer &entry, bool &enabled, LogBase &log);
SystemProxyReader setSystemProxyReader(SystemProxyReader reader);

class _clsHttpProxyClient {
public:
    _clsHttpProxyClient();
    virtual ~_clsHttpProxyClient();

    // Lower-cased, with every "http://", "https://" and "/" removed; a port stays in the text.
    void put_HttpProxyHostname(const XString &host);
    void put_HttpProxyPort(int32_t port) { httpProxyPort = port; }
    void put_HttpProxyAuthMethod(const XString &method) { httpProxyAuthMethod.copyFromXs(method); }
    void put_HttpProxyUsername(const XString &user) { httpProxyUsername.copyFromXs(user); }
    void put_HttpProxyPassword(XString &password);
    void put_HttpProxyDomain(const XString &domain) { httpProxyDomain.copyFromXs(domain); }
    void get_HttpProxyAuthMethod(XString &out) { out.copyFromXs(httpProxyAuthMethod); }
    void get_HttpProxyUsername(XString &out) { out.copyFromXs(httpProxyUsername); }
    void get_HttpProxyPassword(XString &out) { out.copyFromXs(httpProxyPassword); }
    void get_HttpProxyDomain(XString &out) { out.copyFromXs(httpProxyDomain); }
    int32_t get_HttpProxyPort() const { return httpProxyPort; }

    bool hasHttpProxy() const;
    // The method is "ntlm", "digest" or "negotiate" (any case).
    bool needsProxyAuthHandshake();
    // The proxy to use: the configured one, else (with the automatic lookup on) the user's
    // system proxy for the scheme, which then stays in the settings.
    void getHttpProxy(bool https, StringBuffer &host, int32_t &port, LogBase &log);
    void copyFrom(_clsHttpProxyClient &other);

    XString httpProxyAuthMethod;
    XString httpProxyUsername;
    XString httpProxyPassword;
    XString httpProxyDomain;
    XString httpProxyHostname;
    bool m_httpProxyTls = false;
    int32_t httpProxyPort = 80;
    bool autoProxyLookup = false;
    bool httpClientSettings = true;
};

class _clsTcp : public _clsSocksClient, public _clsHttpProxyClient, public ClsBase {
public:
    _clsTcp();
    ~_clsTcp() override;

    virtual void put_SoRcvBuf(int32_t n);
    virtual void put_SoSndBuf(int32_t n);
    virtual void put_UnusedFlag(bool on) { m_unusedFlag = on; }
    virtual void put_MaxSendBandwidth(int32_t bytesPerSecond) { maxSendBandwidth = bytesPerSecond; }
    virtual void put_MaxRecvBandwidth(int32_t bytesPerSecond) { maxRecvBandwidth = bytesPerSecond; }

    int32_t soSndBuf;
    bool soSndBufDefault;
    int32_t soRcvBuf;
    bool soRcvBufDefault;
    StringBuffer clientIpAddr;
    int32_t bindPort = 0;
    int32_t connectTimeoutMs = 30000;
    int32_t maxSendBandwidth = 0;
    int32_t maxRecvBandwidth = 0;

private:
    bool m_unusedFlag = false;
};

// The TLS settings. The certificate repository and the client certificate come with the
// certificate layer; until then the client certificate is any counted object.
class _clsTls : public _clsTcp {
public:
    _clsTls();
    ~_clsTls() override;

    // Called when connections of the owner should be dropped; nothing here.
    virtual void onSettingsDropConnections() {}

    void copyTlsSettings(_clsTls &other);
    RefCountedObject *getClientCertObject() const { return clientCert; }
    // Takes a new reference to the certificate (null clears it).
    void setClientCertObject(RefCountedObject *cert);
    bool checkRsaKeySize(int32_t bits, LogBase &log) const;

    RefCountedObject *clientCert = nullptr;
    XString tlsPinSet;
    XString AllowedCiphers;
    XString sniHostname;
    int32_t sslProtocol = 0;
    int32_t minRsaKeyBits = 1024;
    bool requireSecureRenegotiation = false;
    // Server certificates are checked (chain to a trusted root, host name) unless turned off.
    bool RequireSslCertVerify = true;
    StringBuffer negotiatedTlsVersion;
    StringBuffer negotiatedCipherSuite;
    StringBuffer certReqName;
    StringBuffer certReqValue;
    // The SSH server of a tunnel must have its host key in this known-hosts file (OpenSSH's
    // format; empty: ~/.ssh/known_hosts), unless its key has the fingerprint accepted here
    // ("SHA256:..." as ssh-keygen -l prints it, or the MD5 hex pairs).
    XString sshKnownHostsPath;
    XString sshAcceptedHostKey;
};

} // namespace vorlane
