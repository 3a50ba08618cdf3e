// Tunnels through proxies on a TCP socket: SOCKS4, SOCKS5 (RFC 1928, RFC 1929) and HTTP
// CONNECT with Basic, NTLM or Negotiate authentication. On success the socket is connected
// to the proxy with the tunnel open, ready for plain data or a TLS handshake.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/NumberText.h"
#include "lib/core/XString.h"
#include "lib/net/AddressText.h"
#include "lib/net/NtlmLogin.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/HostnameResolve.h"
#include "lib/net/Socket2.h"
#include "lib/net/SocketParams.h"
#include "lib/net/Sspi.h"
#include "lib/net/VorlaneSocket.h"
#include "lib/runtime/ProgressMonitor.h"
#include "lib/core/ContentCoding.h"
#include "platform/posix/Sockets.h"

#include <cstring>
#include <string>

namespace vorlane {

namespace {

// The chunk size passed to sendBytes for every write to a proxy.
constexpr uint32_t kProxySendChunk = 2048;

struct HostName {
    explicit HostName(const XString &x) { s.append(const_cast<XString &>(x).getUtf8()); }
    StringBuffer s;
};

bool sendAllOn(VorlaneSocket &sock, const void *bytes, uint32_t n, uint32_t timeoutMs, SocketParams &params,
               LogBase &log)
{
    // A send counts as done only when sendBytes succeeds and reports every byte sent.
    uint32_t sent = 0;
    return sock.sendBytes(bytes, n, kProxySendChunk, true, false, timeoutMs, sent, log, params) && sent == n;
}

bool readExactly(VorlaneSocket &sock, unsigned char *out, uint32_t n, uint32_t timeoutMs, SocketParams &params,
                 LogBase &log)
{
    // A short read counts as failure, even when receiveN itself reports success.
    uint32_t got = 0;
    return sock.receiveN(out, n, timeoutMs, params, log, got) && got == n;
}

// The header text with the value of every line starting with name replaced by " ****".
void maskHeaderValues(const StringBuffer &header, const char *name, StringBuffer &out)
{
    // Matching is a case-insensitive prefix test at the start of each line. The name itself is
    // kept, and the rest of that line becomes " ****". For example, "Proxy-Authorization: NTLM
    // TlRM" becomes "Proxy-Authorization: ****".
    out.clear();
    const char *p = header.getString();
    const size_t nameLen = std::strlen(name);
    while (*p != '\0') {
        const char *eol = std::strpbrk(p, "\r\n");
        const size_t len = eol != nullptr ? static_cast<size_t>(eol - p) : std::strlen(p);
        // Lines shorter than the name are copied as they are, so the comparison never runs past
        // the line.
        if (len >= nameLen && strncasecmp(p, name, nameLen) == 0) {
            out.appendN(p, static_cast<uint32_t>(nameLen));
            out.append(" ****");
        } else {
            out.appendN(p, static_cast<uint32_t>(len));
        }
        p += len;
        // Runs of CR and LF, blank lines included, are copied unchanged, which keeps the header's
        // layout in the log.
        while (*p == '\r' || *p == '\n')
            out.appendChar(*p++);
    }
}

// Used for every request and response logged here, so credentials and NTLM tokens never reach the
// log in full.
void logMasked(LogBase &log, const char *tag, const StringBuffer &text, const char *name)
{
    StringBuffer masked;
    maskHeaderValues(text, name, masked);
    log.logDataSb(tag, masked);
}

// The value of a header field found at the start of a line, without regard to case.
bool headerFieldValue(const StringBuffer &header, const char *name, StringBuffer &value)
{
    value.clear();
    const size_t nameLen = std::strlen(name);
    const char *p = header.getString();
    while (p != nullptr && *p != '\0') {
        // The colon must follow the name directly, so "Content-Length :" does not match. The first
        // matching line wins.
        if (strncasecmp(p, name, nameLen) == 0 && p[nameLen] == ':') {
            const char *v = p + nameLen + 1;
            const char *eol = std::strpbrk(v, "\r\n");
            // For example, "content-length:  42\r\n" yields "42" once trimmed.
            value.appendN(v, static_cast<uint32_t>(eol != nullptr ? eol - v : std::strlen(v)));
            value.trimWhitespace();
            return true;
        }
        // Lines are found by LF; the scan moves to the character after each newline.
        p = std::strchr(p, '\n');
        if (p != nullptr)
            ++p;
    }
    return false;
}

void firstLineOf(const StringBuffer &header, StringBuffer &line)
{
    line.clear();
    const char *p = header.getString();
    const char *eol = std::strpbrk(p, "\r\n");
    // Everything before the first CR or LF, or the whole text when there is none.
    line.appendN(p, static_cast<uint32_t>(eol != nullptr ? eol - p : std::strlen(p)));
}

// The status code of an HTTP status line, 0 when there is none.
int32_t statusCodeOf(const StringBuffer &firstLine)
{
    const char *sp = std::strchr(firstLine.getString(), ' ');
    // Needs an "HTTP/" start and a space. For example, "HTTP/1.1 407 Proxy Authentication
    // Required" yields 407.
    if (sp == nullptr || !firstLine.beginsWithIgnoreCase("HTTP/"))
        return 0;
    int32_t code = 0;
    for (int i = 1; i <= 3; ++i) {
        // Exactly three digits must follow the space. "HTTP/1.0 20" stops at the terminator and
        // yields 0, so the scan never reads past the text.
        if (sp[i] < '0' || sp[i] > '9')
            return 0;
        code = code * 10 + (sp[i] - '0');
    }
    return code;
}

bool readResponseHeader(VorlaneSocket &sock, StringBuffer &header, uint32_t timeoutMs, SocketParams &params,
                        LogBase &log)
{
    DataBuffer raw;
    // The bytes received are kept even when the read fails, so callers can log what arrived.
    const bool ok = sock.receiveUntilBlankLine(raw, timeoutMs, log, params);
    header.clear();
    header.appendN(raw.getData(), raw.getSize());
    return ok;
}

// Reads and drops the body a proxy answer announces.
bool dropResponseBody(VorlaneSocket &sock, const StringBuffer &header, uint32_t timeoutMs, SocketParams &params,
                      LogBase &log)
{
    // A case-insensitive search of the whole header for this exact text, with one space after the
    // colon.
    if (header.containsSubstringIgnoreCase("Transfer-Encoding: Chunked")) {
        log.logInfo("Reading chunked HTTP proxy response...");
        DataBuffer body;
        // The decoded body is read only to consume it, then discarded with the local buffer.
        if (!sock.readChunkedProxyBody(timeoutMs, params, log, body)) {
            log.logError("Failed to read chunked response.");
            return false;
        }
        return true;
    }
    StringBuffer value;
    // Without a Content-Length field, no body bytes are read.
    if (!headerFieldValue(header, "Content-Length", value))
        return true;
    const int32_t length = value.intValue();
    if (log.isVerbose())
        log.logDataInt("contentLength", length);
    unsigned char scratch[128];
    // Zero or negative lengths read nothing. For example, 300 is read as 128, 128 and 44 bytes.
    for (int32_t left = length; left > 0;) {
        const uint32_t n = left < 128 ? static_cast<uint32_t>(left) : 128;
        if (!readExactly(sock, scratch, n, timeoutMs, params, log))
            return false;
        left -= static_cast<int32_t>(n);
    }
    return true;
}

void appendHostPort(StringBuffer &sb, const StringBuffer &host, int32_t port)
{
    sb.appendSb(host);
    // Port 80 is left out. For example, host "a.b" with port 443 gives "a.b:443".
    if (port != 80) {
        sb.appendChar(':');
        sb.appendInt(port);
    }
}

// The literal "default" counts as no value; both user and password must be so for the SSPI path.
bool isDefaultOrEmpty(XString &text) { return text.isEmpty() || text.equalsUtf8("default"); }

// Only the state of the password is logged, never its text.
void logPasswordState(XString &password, LogBase &log)
{
    if (password.isEmpty())
        log.logInfo("password is empty");
    else if (password.equalsUtf8("default"))
        log.logInfo("password is default");
}

bool connectToProxy(VorlaneSocket &sock, const StringBuffer &proxyHost, int32_t proxyPort, _clsTls &settings,
                    SocketParams &params, LogBase &log)
{
    if (sock.connectSocket(proxyHost, proxyPort, settings, params, log))
        return true;
    log.logError("Failed to connect to HTTP proxy server.");
    return false;
}

} // namespace

// ---- SOCKS4 ----

bool VorlaneSocket::socks4Connect(const StringBuffer &host, int32_t port, uint32_t timeoutMs, _clsTls &settings,
                                  StringBuffer &resolvedAddress, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "socks4Connect");
    resolvedAddress.clear();
    // The SOCKS server comes from settings; host and port passed in are the final target.
    const int32_t socksPort = settings.get_SocksPort();
    StringBuffer socksHost, user;
    settings.getSocksHostnameAnsi(socksHost);
    settings.getSocksUsernameAnsi(user);
    LogContextExitor inner(log, "SOCKS4");
    log.logDataSb("socksHostname", socksHost);
    log.logDataInt("socksPort", socksPort);
    log.logDataSb("socksUsername", user);
    if (ProgressMonitor *pm = params.getMonitor()) {
        StringBuffer info;
        info.appendSb(socksHost);
        info.appendChar(':');
        info.appendInt(port);
        pm->progressInfo("Socks4Connect", info.getString());
    }
    // Both a SOCKS host and a nonzero port are required before any lookup or connection.
    if (socksPort == 0 || socksHost.isEmpty()) {
        log.logError("No SOCKS4 hostname and/or port");
        return false;
    }
    XString address;
    // The target is resolved here because a SOCKS4 request carries only a 4-byte address. This
    // lookup uses the connect time-out, not timeoutMs.
    if (!dnsLookup(host, static_cast<uint32_t>(settings.connectTimeoutMs), params, log, address)) {
        log.logError("DNS lookup of target hostname failed. (for SOCKS4)");
        log.logDataSb("hostname", host);
        return false;
    }
    // Filled as soon as the lookup succeeds, so it keeps the address even when a later step fails.
    resolvedAddress.append(address.getUtf8());
    unsigned char ipv4[4];
    // A lookup that yields an address not in dotted IPv4 form stops here.
    if (!parseIpv4(resolvedAddress.getString(), ipv4)) {
        log.logError("Invalid SOCKS4 destination IP address");
        log.logDataSb("ipAddr", resolvedAddress);
        return false;
    }
    if (!connectSocket(socksHost, socksPort, settings, params, log)) {
        log.logError("Failed to connect to SOCKS4 server.");
        log.logDataSb("socksHostname", socksHost);
        log.logDataInt("socksPort", socksPort);
        return false;
    }
    DataBuffer request;
    // Request: version 4, command 1 (connect), target port big-endian, the four address bytes, the
    // user id, and a terminating zero byte. For example, port 8080 is sent as 0x1F 0x90.
    request.appendByte(4);
    request.appendByte(1);
    request.appendUint16Be(static_cast<uint16_t>(port));
    request.append(ipv4, 4);
    request.append(user.getString(), user.getSize());
    request.appendByte(0);
    if (!sendAllOn(*this, request.getData(), request.getSize(), timeoutMs, params, log)) {
        log.logError("Failed to send connect request to SOCKS4 server.");
        return false;
    }
    unsigned char reply[8];
    // The reply is always 8 bytes; only its second byte, the result code, is inspected.
    if (!readExactly(*this, reply, 8, timeoutMs, params, log)) {
        log.logError("Failed to receive reply to SOCKS4 connect request.");
        return false;
    }
    // Code 90 grants the request; any other code fails.
    if (reply[1] != 90) {
        log.logError("SOCKS4 connect request denied.");
        log.logDataInt("resultCode", reply[1]);
        return false;
    }
    return true;
}

// ---- SOCKS5 ----

bool VorlaneSocket::socks5Connect(const StringBuffer &host, int32_t port, uint32_t timeoutMs, _clsTls &settings,
                                  StringBuffer &boundAddress, int32_t &boundPort, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "socks5Connect");
    // Both outputs are reset first, so a failure before the reply leaves them empty.
    boundPort = 0;
    boundAddress.clear();
    const int32_t socksPort = settings.get_SocksPort();
    StringBuffer socksHost, user, password;
    password.setSecure(true);
    settings.getSocksHostnameAnsi(socksHost);
    settings.getSocksUsernameAnsi(user);
    settings.getSocksPasswordAnsi(password);
    if (socksPort == 0 || socksHost.isEmpty()) {
        log.logError("No SOCKS5 hostname and/or port");
        return false;
    }
    if (ProgressMonitor *pm = params.getMonitor()) {
        StringBuffer info;
        info.appendSb(socksHost);
        info.appendChar(':');
        info.appendInt(port);
        pm->progressInfo("Socks5Connect", info.getString());
    }
    LogContextExitor inner(log, "SOCKS5");
    log.logDataSb("socksHostname", socksHost);
    log.logDataInt("socksPort", socksPort);
    log.logDataSb("socksUsername", user);

    StringBuffer dest;
    dest.appendSb(host);
    // A name without a dot is resolved here. If the lookup fails, the name is kept and sent to the
    // server as a domain.
    if (!dest.containsChar('.')) {
        log.logInfo("Dest hostname has no dot chars. Perhaps it is a name ffrom the hosts file on this machine.");
        XString address;
        if (dnsLookup(dest, timeoutMs, params, log, address)) {
            dest.setString(address.getUtf8());
            if (log.isVerbose())
                log.logDataSb("usingIpAddress", dest);
        }
    }
    dest.trimWhitespace();
    if (dest.isEmpty()) {
        log.logError("No target hostname for SOCKS5 connection.");
        return false;
    }
    bool domainForm = false;
    for (const char *p = dest.getString(); *p != '\0'; ++p)
        domainForm = domainForm || !((*p >= '0' && *p <= '9') || *p == '.');
    unsigned char ipv4[4];
    // All-digit-and-dot text must parse as IPv4; otherwise it fails rather than being sent as a
    // name.
    if (!domainForm && !parseIpv4(dest.getString(), ipv4)) {
        log.logError("Invalid SOCKS5 destination IP address");
        log.logDataSb("ipAddress3", dest);
        return false;
    }
    // A domain is sent with a one-byte length, so it can be at most 255 bytes.
    if (domainForm && dest.getSize() > 255) {
        log.logError("No target hostname for SOCKS5 connection.");
        return false;
    }
    if (!connectSocket(socksHost, socksPort, settings, params, log)) {
        log.logError("Failed to connect to SOCKS5 server.");
        log.logDataSb("socksHostname", socksHost);
        log.logDataInt("socksPort", socksPort);
        return false;
    }
    // From here on the socket is connected to the proxy, so every failure also ends the
    // connection.
    auto fail = [&](const char *message) {
        log.logError(message);
        terminateConnection(false, timeoutMs, params.getMonitor(), log);
        return false;
    };

    // Username/password is offered only when both are set; otherwise the greeting lists only "no
    // authentication".
    const bool withCredentials = !user.isEmpty() && !password.isEmpty();
    if (!withCredentials)
        log.logInfo("No SOCKS5 username and/or password, requesting No-Authentication...");
    // Greeting: version 5, the count of methods, then method 0 (none) and, with credentials, 2
    // (username/password).
    static const unsigned char kGreetCredentials[4] = {5, 2, 0, 2};
    static const unsigned char kGreetPlain[3] = {5, 1, 0};
    if (!sendAllOn(*this, withCredentials ? kGreetCredentials : kGreetPlain, withCredentials ? 4 : 3, timeoutMs,
                   params, log))
        return fail("Failed to send version identifier to SOCKS5 server.");
    unsigned char reply[4];
    // The two-byte reply holds version and chosen method; only the method is inspected.
    if (!readExactly(*this, reply, 2, timeoutMs, params, log))
        return fail("Failed to receive method-select reply from SOCKS5 server.");
    const unsigned char method = reply[1];
    if (method == 0) {
        if (log.isVerbose())
            log.logInfo("SOCKS5 server is allowing no authentication.");
    } else if (method == 2) {
        if (log.isVerbose())
            log.logInfo("SOCKS5 server selected username/password authentication.");
        if (user.isEmpty())
            return fail("SOCKS5 username is empty.");
        if (password.isEmpty())
            return fail("SOCKS5 password is empty.");
        // Username/password sub-negotiation (RFC 1929): version 1, then length-prefixed user and
        // password, each cut to 255 bytes. The buffer is marked secure because it holds the
        // password.
        DataBuffer auth;
        auth.setSecure(true);
        auth.appendByte(1);
        auth.appendByte(static_cast<uint8_t>(user.getSize() > 255 ? 255 : user.getSize()));
        auth.append(user.getString(), user.getSize() > 255 ? 255 : user.getSize());
        auth.appendByte(static_cast<uint8_t>(password.getSize() > 255 ? 255 : password.getSize()));
        auth.append(password.getString(), password.getSize() > 255 ? 255 : password.getSize());
        if (!sendAllOn(*this, auth.getData(), auth.getSize(), timeoutMs, params, log))
            return fail("Failed to send username/password to SOCKS5 server.");
        if (!readExactly(*this, reply, 2, timeoutMs, params, log))
            return fail("Failed to receive username/password reply from SOCKS5 server.");
        // A status byte other than 0 is a rejection; the username is logged but not the password.
        if (reply[1] != 0) {
            log.logDataSb("username", user);
            return fail("SOCKS5 server rejected username/password");
        }
    } else {
        log.logDataInt("method", method);
        return fail("No acceptable SOCKS5 methods");
    }

    DataBuffer request;
    // Connect request: version 5, command 1 (connect), a reserved 0, then the address type and
    // address.
    request.appendByte(5);
    request.appendByte(1);
    request.appendByte(0);
    if (domainForm) {
        if (log.isVerbose()) {
            log.logInfo("Sending the following dest hostname (i.e. domain) to SOCKS server...");
            log.logDataSb("destHostname", dest);
        }
        // Type 3 is a length byte followed by the name; length 255 or less was checked above.
        request.appendByte(3);
        request.appendByte(static_cast<uint8_t>(dest.getSize()));
        request.append(dest.getString(), dest.getSize());
    } else {
        if (log.isVerbose()) {
            log.logInfo("Sending the following IP address to the SOCKS server...");
            log.logDataInt("a1", ipv4[0]);
            log.logDataInt("a2", ipv4[1]);
            log.logDataInt("a3", ipv4[2]);
            log.logDataInt("a4", ipv4[3]);
        }
        // Type 1 is the four IPv4 bytes.
        request.appendByte(1);
        request.append(ipv4, 4);
    }
    request.appendUint16Be(static_cast<uint16_t>(port));
    if (!sendAllOn(*this, request.getData(), request.getSize(), timeoutMs, params, log))
        return fail("Failed to send connection request to SOCKS5 server.");
    // These four bytes are version, reply code, reserved and address type. The rest of the reply
    // depends on the type.
    if (!readExactly(*this, reply, 4, timeoutMs, params, log))
        return fail("Failed to receive response from SOCKS5 server..");
    if (reply[1] != 0) {
        log.logDataInt("status", reply[1]);
        return fail("SOCKS5 server rejected connection request");
    }
    if (log.isVerbose())
        log.logDataInt("responseAddressType", reply[3]);
    // 256 bytes holds the largest length-prefixed domain of 255 bytes.
    unsigned char bound[256];
    switch (reply[3]) {
    case 3: {
        if (!readExactly(*this, bound, 1, timeoutMs, params, log))
            return fail("Failed to receive domain name length from SOCKS5 server.");
        const uint32_t len = bound[0];
        if (len != 0 && !readExactly(*this, bound, len, timeoutMs, params, log))
            return fail("Failed to receive domain name from SOCKS5 server.");
        boundAddress.appendN(bound, len);
        if (log.isVerbose()) {
            log.logDataInt("domainNameLen", static_cast<int32_t>(len));
            log.logDataSb("domainName", boundAddress);
        }
        break;
    }
    case 1:
        if (!readExactly(*this, bound, 4, timeoutMs, params, log))
            return fail("Failed to receive IPv4 address from SOCKS5 server.");
        ipv4ToText(bound, boundAddress);
        if (log.isVerbose())
            log.logDataSb("responseIpv4Addr", boundAddress);
        break;
    // An IPv6 bound address is read only to consume it; boundAddress stays empty.
    case 4:
        if (!readExactly(*this, bound, 16, timeoutMs, params, log))
            return fail("Failed to receive IPv6 address from SOCKS5 server.");
        break;
    default:
        return fail("Invalid response from SOCKS5 server");
    }
    if (!readExactly(*this, bound, 2, timeoutMs, params, log))
        return fail("Failed to receive port reply from SOCKS5 server.");
    // The port is big-endian. For example, bytes 0x1F 0x90 give 8080.
    boundPort = bound[0] << 8 | bound[1];
    if (log.isVerbose())
        log.logDataInt("responsePort", boundPort);
    return true;
}

// ---- chunked proxy bodies ----

bool VorlaneSocket::readChunkedProxyBody(uint32_t timeoutMs, SocketParams &params, LogBase &log, DataBuffer &out)
{
    ProgressMonitor *pm = params.getMonitor();
    // The monitor is suspended while the body is read. Its earlier state is restored on both the
    // success and the failure paths.
    const bool suspended = pm != nullptr && pm->m_suspended;
    if (pm != nullptr)
        pm->m_suspended = true;
    auto fail = [&](const char *which) {
        StringBuffer msg;
        msg.append("Failed to get chunked HTTP proxy response ");
        msg.append(which);
        log.logError(msg.getString());
        terminateConnection(false, timeoutMs, pm, log);
        if (pm != nullptr)
            pm->m_suspended = suspended;
        return false;
    };
    for (;;) {
        DataBuffer line;
        if (!receiveLine(line, timeoutMs, log, params))
            return fail("(1)");
        StringBuffer text;
        text.appendN(line.getData(), line.getSize());
        text.trimWhitespace();
        // Each chunk begins with a hex size line, trimmed before parsing.
        const uint32_t size = parseHexUint(text.getString());
        // A zero size ends the body. One more line is then read, the blank line after the last
        // chunk, and its outcome is ignored.
        if (size == 0) {
            DataBuffer last;
            receiveLine(last, timeoutMs, log, params);
            break;
        }
        // Space is reserved directly in out, and the size is committed only after the whole chunk
        // arrived.
        unsigned char *space = out.getAppendSpace(size);
        uint32_t got = 0;
        if (space == nullptr || !receiveN(space, size, timeoutMs, params, log, got) || got != size)
            return fail("(2)");
        out.addToSize(size);
        unsigned char crlf[2];
        // The two bytes ending each chunk's data are consumed without checking their contents.
        if (!receiveN(crlf, 2, timeoutMs, params, log, got) || got != 2)
            return fail("(3)");
    }
    if (pm != nullptr)
        pm->m_suspended = suspended;
    return true;
}

// ---- HTTP CONNECT ----

namespace {

bool proxyConnectNtlm(const StringBuffer &method, const StringBuffer &proxyHost, int32_t proxyPort,
                      const StringBuffer &host, int32_t port, XString &user, XString &password, XString &domain,
                      VorlaneSocket &sock, uint32_t timeoutMs, _clsTls &settings, SocketParams &params, LogBase &log,
                      bool &wingateOrIsa)
{
    LogContextExitor ctx(log, "proxyConnectNtlm");
    log.logDataXs("login", user);
    log.logDataXs("domain", domain);
    log.logDataSb("proxyAuthMethod", method);
    logPasswordState(password, log);
    // Stays false unless the Type 2 response carries one of the two marker texts.
    wingateOrIsa = false;
    params.clearResults();

    // The NtlmLogin is prepared with this computer's name as the workstation even when the SSPI
    // path is used.
    NtlmLogin ntlm;
    if (!ntlm.begin(user, password, domain, true))
        return false;
    // With no real username and password, the SSPI exchange produces both tokens instead of
    // NtlmLogin.
    const bool useSspi = isDefaultOrEmpty(user) && isDefaultOrEmpty(password);
    VorlaneSSPI sspi;
    if (useSspi)
        log.logInfo("Will use MS SSPI...");

    // The handshake starts on a fresh connection, so any earlier connection on this socket is
    // closed first.
    sock.closeSocket();
    if (!connectToProxy(sock, proxyHost, proxyPort, settings, params, log))
        return false;

    // Both CONNECT requests use this text with only the token changed. Keep-Alive asks the proxy
    // to keep the one connection open between Type 1 and Type 3. Host here carries no port, unlike
    // the plain path's requests.
    auto sendConnect = [&](const char *token, const char *note) {
        StringBuffer request;
        request.append("CONNECT ");
        appendHostPort(request, host, port);
        request.append(" HTTP/1.1\r\nConnection: Keep-Alive\r\nProxy-Connection: Keep-Alive\r\nHost: ");
        request.appendSb(host);
        request.append("\r\nProxy-Authorization: NTLM ");
        request.append(token);
        request.append("\r\n\r\n");
        logMasked(log, "ConnectRequest", request, "Proxy-Authorization:");
        log.logInfo(note);
        if (!sendAllOn(sock, request.getString(), request.getSize(), timeoutMs, params, log)) {
            log.logError("Failed to send CONNECT request.");
            return false;
        }
        return true;
    };

    XString type1;
    if (useSspi) {
        DataBuffer token;
        // The configured method name is passed to SSPI, and its raw token is base64-encoded for
        // the header.
        if (!sspi.beginExchange(method.getString(), domain, user, password, token, log))
            return false;
        StringBuffer b64;
        b64.appendBase64(token.getData(), token.getSize());
        type1.setFromSbUtf8(b64);
    } else if (!ntlm.type1(type1, log)) {
        return false;
    }
    if (!sendConnect(type1.getUtf8(), "Sending CONNECT with NTLM Type1 message to proxy..."))
        return false;
    log.logInfo("Receiving NTLM TYPE2 message from proxy...");
    StringBuffer header;
    if (!readResponseHeader(sock, header, timeoutMs, params, log)) {
        log.logError("Failed to read CONNECT NTLM TYPE1 response.");
        log.logDataUInt32("numBytesReceived", header.getSize());
        logMasked(log, "responseData", header, "Proxy-Authenticate:");
        return false;
    }
    // Either text marks the proxy so that httpProxyConnect can redo the tunnel for TLS.
    if (header.containsSubstring("WinGate Engine") || header.containsSubstring("ISA Server requires authorization"))
        wingateOrIsa = true;
    // Each response header is stored in params, so the caller sees the latest one.
    params.proxyResponseHeader.setFromSb(header);
    if (log.isVerbose())
        logMasked(log, "type1ResponseHeader", header, "Proxy-Authenticate:");
    // The 407 body must be drained, or its bytes would be read as the start of the next response
    // header.
    if (!dropResponseBody(sock, header, timeoutMs, params, log))
        return false;

    // Found by exact, case-sensitive text with one space. Only the first such header is used, so a
    // proxy offering only Negotiate fails here.
    const char *marker = std::strstr(header.getString(), "Proxy-Authenticate: NTLM ");
    if (marker == nullptr) {
        params.connectFailReason = kConnectFailProxyAuth;
        log.logError("Error response from CONNECT request. (2)");
        logMasked(log, "ConnectResponse", header, "Proxy-Authenticate:");
        return false;
    }
    StringBuffer challengeText;
    // The challenge is the rest of that line, trimmed of blanks.
    marker += std::strlen("Proxy-Authenticate: NTLM ");
    const char *eol = std::strpbrk(marker, "\r\n");
    challengeText.appendN(marker, static_cast<uint32_t>(eol != nullptr ? eol - marker : std::strlen(marker)));
    challengeText.trimWhitespace();
    log.logDataSb("NtlmChallenge", challengeText);

    XString type3;
    if (useSspi) {
        DataBuffer peer, token;
        // SSPI needs the raw Type 2 bytes, so the base64 text is decoded first. The done and
        // complete results are not inspected.
        ContentCoding::decodeBase64ToDb(challengeText.getString(), challengeText.getSize(), peer);
        bool done = false, complete = false;
        if (!sspi.nextExchange(peer, token, done, complete, log)) {
            log.logError("Failed to MS SSPI generate Type3 message");
            return false;
        }
        StringBuffer b64;
        b64.appendBase64(token.getData(), token.getSize());
        type3.setFromSbUtf8(b64);
    } else {
        if (!ntlm.type3(challengeText.getString(), type3, log)) {
            log.logError("Failed to generate NTLM Type 3 message.");
            return false;
        }
    }
    if (!sendConnect(type3.getUtf8(), "Sending CONNECT with NTLM Type3 message to proxy..."))
        return false;
    if (!readResponseHeader(sock, header, timeoutMs, params, log)) {
        log.logError("Failed to read CONNECT response.");
        return false;
    }
    params.proxyResponseHeader.setFromSb(header);
    if (log.isVerbose())
        logMasked(log, "type3ResponseHeader", header, "Proxy-Authenticate:");
    if (!dropResponseBody(sock, header, timeoutMs, params, log))
        return false;
    // Only a 2xx status opens the tunnel; any other answer (a 407 of any HTTP version
    // included) is a failure.
    StringBuffer first;
    // statusCodeOf yields 0 for a malformed line, which also falls outside 200..299 and fails.
    firstLineOf(header, first);
    const int32_t status = statusCodeOf(first);
    if (status < 200 || status > 299) {
        params.connectFailReason = kConnectFailProxyAuth;
        return false;
    }
    return true;
}

} // namespace

bool httpProxyConnect(bool tls, VorlaneSocket &sock, const StringBuffer &host, int32_t port, uint32_t timeoutMs,
                      _clsTls &settings, SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "httpProxyConnect");
    params.clearResults();
    StringBuffer proxyHost;
    // Stays 80 unless getHttpProxy supplies a port; a zero port from settings fails below.
    int32_t proxyPort = 80;
    settings.getHttpProxy(tls, proxyHost, proxyPort, log);
    StringBuffer method;
    // The method is trimmed and lower-cased, so "NTLM" and " Basic " match the comparisons below.
    method.append(settings.httpProxyAuthMethod.getUtf8());
    method.trimWhitespace();
    method.toLowerCase();
    XString user, password, domain;
    password.setSecure(true);
    settings.get_HttpProxyUsername(user);
    settings.get_HttpProxyPassword(password);
    settings.get_HttpProxyDomain(domain);
    log.logDataSb("proxyAuthMethod", method);
    log.logDataSb("proxyHostname", proxyHost);
    log.logDataInt("proxyPort", proxyPort);
    if (method.isEmpty())
        log.logInfo("No proxy authentication method specified.");
    if (user.isEmpty())
        log.logInfo("proxyUsername is empty");
    else
        log.logDataXs("proxyUsername", user);
    logPasswordState(password, log);
    // Both a proxy host and a nonzero port are required before any connection is made.
    if (proxyPort == 0 || proxyHost.isEmpty()) {
        log.logError("No HTTP proxy hostname and/or port");
        return false;
    }

    // authHeaders decides whether a Basic header may be sent. reconnected limits the loop to one
    // retry on a new connection.
    bool authHeaders = true;
    bool reconnected = false;
    bool wingateOrIsa = false;
    // "negotiate" takes the same handshake path as "ntlm", and that path decides inside whether
    // SSPI is used.
    const bool ntlmMethod = method.equals("ntlm") || method.equals("negotiate");
    if (ntlmMethod) {
        const bool ok = proxyConnectNtlm(method, proxyHost, proxyPort, host, port, user, password, domain, sock,
                                         timeoutMs, settings, params, log, wingateOrIsa);
        if (!ok) {
            log.logInfo("NTLM proxy connect failed");
            return false;
        }
        log.logInfo("NTLM proxy connect success");
        // Success stands, unless the tunnel is for TLS and the proxy was marked as WinGate or ISA.
        // In that case the tunnel is redone below with a plain CONNECT on a new connection,
        // without credentials.
        if (!(tls && wingateOrIsa))
            return true;
        sock.closeSocket();
        authHeaders = false;
    }
    if (!connectToProxy(sock, proxyHost, proxyPort, settings, params, log))
        return false;

    // Runs at most twice: a second 407 returns from either branch below, because reconnected is
    // then true.
    for (;;) {
        StringBuffer request;
        request.append("CONNECT ");
        appendHostPort(request, host, port);
        request.append(" HTTP/1.1\r\nConnection: Keep-Alive\r\nProxy-Connection: Keep-Alive\r\n");
        // Basic credentials are sent only while allowed, with the Basic method and a nonempty
        // user. The whole request is marked secure because it then holds "user:password" in
        // base64.
        if (authHeaders && method.equals("basic") && !user.isEmpty()) {
            StringBuffer credentials;
            credentials.setSecure(true);
            credentials.append(user.getUtf8());
            credentials.appendChar(':');
            credentials.append(password.getUtf8());
            request.setSecure(true);
            request.append("Proxy-Authorization: Basic ");
            request.appendBase64(credentials.getString(), credentials.getSize());
            request.append("\r\n");
        }
        request.append("Host: ");
        // Unlike the NTLM path, Host carries the port here whenever it is not 80.
        appendHostPort(request, host, port);
        request.append("\r\n\r\n");
        logMasked(log, "connectRequest", request, "Proxy-Authorization:");
        if (!sendAllOn(sock, request.getString(), request.getSize(), timeoutMs, params, log)) {
            log.logError("Failed to send CONNECT request.");
            return false;
        }
        StringBuffer header;
        if (!readResponseHeader(sock, header, timeoutMs, params, log)) {
            log.logError("Failed to read CONNECT response.");
            return false;
        }
        params.proxyResponseHeader.setFromSb(header);
        logMasked(log, "connectResponseHeader", header, "Proxy-Authenticate:");
        // The body is drained on every answer, so a retry on the same stream would start at a
        // header.
        if (!dropResponseBody(sock, header, timeoutMs, params, log))
            return false;

        StringBuffer first;
        firstLineOf(header, first);
        log.logDataSb("firstLine", first);
        // A 407 is found as text in the first line, either followed by a reason or ending the
        // line.
        if (first.containsSubstring(" 407 ") || first.endsWith(" 407")) {
            params.connectFailReason = kConnectFailProxyAuth;
            log.logInfo("Proxy authentication is required.");
            logMasked(log, "proxyResponseHeader", header, "Proxy-Authenticate:");
            StringBuffer collapsed;
            collapsed.appendSb(header);
            collapsed.collapseWhitespace();
            // Offered schemes are found case-insensitively in a whitespace-collapsed copy. Only
            // Basic affects the choice below; the NTLM and Negotiate checks only log.
            const bool offersBasic = collapsed.containsSubstringIgnoreCase("Proxy-Authenticate: Basic");
            if (offersBasic)
                log.logInfo("The server supports the Basic proxy authentication method.");
            if (collapsed.containsSubstringIgnoreCase("Proxy-Authenticate: NTLM"))
                log.logInfo("The server supports the NTLM proxy authentication method.");
            if (collapsed.containsSubstringIgnoreCase("Proxy-Authenticate: Negotiate"))
                log.logInfo("The server supports the Negotiate proxy authentication method.");
            const bool isaNamed = header.containsSubstring("ISA Server requires authorization");

            // NTLM is tried when there is no real username, when NTLM or Negotiate was configured,
            // or when the proxy offers no Basic. Otherwise Basic is retried once.
            if (isDefaultOrEmpty(user) || ntlmMethod || !offersBasic) {
                log.logInfo("Re-trying with NTLM proxy authentication...");
                StringBuffer ntlmMethodName;
                ntlmMethodName.appendSb(method);
                // The configured method name is passed on unchanged, even "basic" or an empty one.
                const bool ok = proxyConnectNtlm(ntlmMethodName, proxyHost, proxyPort, host, port, user, password,
                                                 domain, sock, timeoutMs, settings, params, log, wingateOrIsa);
                // The NTLM result is returned directly, except the first time for a TLS tunnel
                // through a proxy marked as WinGate or ISA. That case redoes the plain CONNECT on
                // a new connection.
                if (!(ok && tls && (wingateOrIsa || isaNamed) && !reconnected))
                    return ok;
                sock.closeSocket();
                authHeaders = false;
            } else {
                // The method is switched to basic so the retry adds the Basic header. A second 407
                // after a retry fails.
                method.setString("basic");
                if (reconnected)
                    return false;
                log.logInfo("Re-sending with Basic Authorization header...");
            }
            reconnected = true;
            // Every retry runs on a new connection to the proxy.
            if (!connectToProxy(sock, proxyHost, proxyPort, settings, params, log))
                return false;
            continue;
        }
        // Only a 200 status opens the tunnel on this path; any other non-407 answer fails.
        if (first.containsSubstring(" 200 ") || first.endsWith(" 200")) {
            // A success clears the proxy-authentication reason set by an earlier 407 in this loop.
            params.connectFailReason = 0;
            log.logInfo("HTTP proxy connect success");
            return true;
        }
        log.logError("Non-success CONNECT response.");
        log.logDataSb("firstResponseLine", first);
        log.logInfo("HTTP proxy connect failed");
        return false;
    }
}

} // namespace vorlane
