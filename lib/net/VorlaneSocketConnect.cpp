// Connecting: host normalisation, the IPv4 and dual-stack paths, socket creation with its
// buffer sizes, keep-alive and local bind, and the non-blocking connect with its wait.
#include "lib/net/VorlaneSocket.h"

#include "lib/core/LogBase.h"
#include "lib/net/AddressText.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/HostnameResolve.h"
#include "lib/net/NetClock.h"
#include "lib/net/SocketParams.h"
#include "lib/net/TcpDefaults.h"
#include "lib/net/WinsockServices.h"
#include "lib/runtime/ProgressMonitor.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vorlane {

namespace {
// Atomic counter so that each constructed socket takes a distinct id, even when sockets are
// created on several threads; the first id is 1.
std::atomic<uint32_t> g_nextSocketId{1};

// Keep-alive idle time and probe interval in milliseconds; createSocket applies them,
// createSocket_ipv4 does not.
constexpr uint32_t kKeepAliveIdleMs = 119000;
constexpr uint32_t kKeepAliveIntervalMs = 29000;
} // namespace

VorlaneSocket::VorlaneSocket()
    : m_soSndBuf(defaultSendBufferSize()), m_soRcvBuf(defaultReceiveBufferSize()), m_socketId(g_nextSocketId++)
{
    // The result is not checked here; every connect path calls checkStartupWSA again before it
    // creates a socket.
    checkStartupWSA();
}

VorlaneSocket::~VorlaneSocket()
{
    // An open handle is terminated with a LogNull so that destruction writes nothing to any
    // caller's log.
    if (m_handle != platform::kInvalidSocket) {
        LogNull quiet;
        terminateConnection(false, 10, nullptr, quiet);
    }
    m_validity = 0;
}

bool VorlaneSocket::normalizeHostname(StringBuffer &host, SocketParams &params, LogBase &log)
{
    host.trimWhitespace();
    // Only the first occurrence of each scheme prefix is replaced.
    host.replaceFirst("ftp://", "", false);
    host.replaceFirst("http://", "", false);
    host.replaceFirst("https://", "", false);
    host.removeChar('/');
    host.trimWhitespace();
    if (host.containsChar(':') && !host.containsChar('.') && host.beginsWith("[")) {
        host.removeChar('[');
        host.removeChar(']');
    }
    // m_ipAddress is also set here because the IPv4 path uses this text directly once inetAddr
    // accepts it.
    if (host.equalsIgnoreCase("localhost")) {
        host.setString("127.0.0.1");
        m_ipAddress.setString("127.0.0.1");
    }
    if (host.isEmpty()) {
        params.connectFailReason = kConnectFailEmptyHostname;
        log.logError("Cannot connect, hostname is zero length");
        return false;
    }
    return true;
}

bool VorlaneSocket::connectSocket(const StringBuffer &host, int32_t port, _clsTcp &settings, SocketParams &params,
                                  LogBase &log)
{
    LogContextExitor ctx(log, "connectSocket");
    if (log.isVerbose()) {
        log.logDataSb("domainOrIpAddress", host);
        log.logDataInt("port", port);
        log.logDataInt("connectTimeoutMs", settings.connectTimeoutMs);
    }
    // Only a log message; the connect attempt still goes ahead.
    if (host.containsChar('@'))
        log.logError("It seems you are passing in an email address where a domain or IP address is needed?  "
                     "That's strange...");
    // Reset first so that a success reports 0 and any failure below sets its own reason.
    params.connectFailReason = 0;
    ProgressMonitor *pm = params.getMonitor();
    StringBuffer where;
    where.appendSb(host);
    where.appendChar(':');
    where.appendInt(port);
    if (pm != nullptr)
        pm->progressInfo("SocketConnect", where.getString());
    bool ok;
    if (!isDualStackAvailable() || host.equalsIgnoreCase("localhost") || host.equals("127.0.0.1"))
        ok = connect_ipv4(host, port, settings, params, log);
    else
        ok = connect_ipv6_or_ipv4(host, port, settings, params, log);
    // If the object is no longer valid after the attempt, false is returned whatever the attempt
    // reported.
    if (!isValidSocket())
        return false;
    if (ok) {
        // A new connection has not yet sent its FIN, so a later shutdown must send one.
        m_finSent = false;
        if (pm != nullptr)
            pm->progressInfo("SocketConnected", where.getString());
    }
    return ok;
}

// Connects over IPv4 only: it normalises the host, takes a dotted-quad literal as it is or
// resolves the name within connectTimeoutMs, then creates the socket, binds it locally if
// configured, and connects.
bool VorlaneSocket::connect_ipv4(const StringBuffer &hostIn, int32_t port, _clsTcp &settings, SocketParams &params,
                                 LogBase &log)
{
    LogContextExitor ctx(log, "connect_ipv4");
    if (log.isVerbose()) {
        log.logDataSb("hostname", hostIn);
        log.logDataInt("port", port);
        log.logDataInt("connectTimeoutMs", settings.connectTimeoutMs);
    }
    params.clearResults();
    // Cleared so that a failure never leaves the address of an earlier connection in place.
    m_ipAddress.clear();
    StringBuffer host;
    host.appendSb(hostIn);
    if (!normalizeHostname(host, params, log) || !checkStartupWSA())
        return false;

    uint32_t address = platform::inetAddr(host.getString());
    // The 0xFFFFFFFF result marks text that is not a dotted-quad literal, so only names take the
    // lookup branch.
    if (address != 0xFFFFFFFFu) {
        m_ipAddress.setFromSb(host);
    } else {
        StringBuffer text;
        const uint32_t start = netTickCount();
        bool ok;
        {
            LogContextExitor inner(log, "domainLookup_ipv4");
            // The lookup shares the connect timeout and sets params.aborted or params.timedOut,
            // which pick the failure reason below.
            ok = domainLookupIpv4_win32(host, static_cast<uint32_t>(settings.connectTimeoutMs), log,
                                        params.getMonitor(), text, address, params.aborted, params.timedOut);
            if (log.isVerbose())
                log.logElapsedMs("domainLookup_ipv4", start);
        }
        m_ipAddress.setFromSb(text);
        if (!ok || text.isEmpty()) {
            params.nameResolutionFailed = true;
            log.logError("Cannot get host by name..");
            log.logDataSb("hostname", host);
            // An abort outranks a timeout, and a timeout outranks a plain lookup failure.
            params.connectFailReason = params.aborted    ? kConnectFailAborted
                                       : params.timedOut ? kConnectFailDnsTimeout
                                                         : kConnectFailDnsFailed;
            return false;
        }
        // A lookup that reports success with a zero address is still treated as a DNS failure.
        if (address == 0) {
            params.connectFailReason = kConnectFailDnsFailed;
            params.nameResolutionFailed = true;
            return false;
        }
        if (log.isVerbose())
            log.logDataSb("connectToIpAddress", m_ipAddress);
    }
    if (!createSocket_ipv4(settings, log, true)) {
        params.connectFailReason = kConnectFailInternal;
        log.logError("Cannot connect, invalid socket");
        return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // The address is already in network byte order, both from inetAddr and from the lookup, so it
    // is stored without htonl.
    sa.sin_addr.s_addr = address;
    return connect(settings, reinterpret_cast<const sockaddr *>(&sa), sizeof sa, params, log);
}

// Resolves numeric literals without DNS and names through a threaded resolver. From the result
// list it prefers an IPv4 entry, falls back to IPv6, records the chosen address as text in
// m_ipAddress, and connects.
bool VorlaneSocket::connect_ipv6_or_ipv4(const StringBuffer &hostIn, int32_t port, _clsTcp &settings,
                                         SocketParams &params, LogBase &log)
{
    LogContextExitor ctx(log, "connect_ipv6_or_ipv4");
    params.clearResults();
    m_ipAddress.clear();
    StringBuffer host;
    host.appendSb(hostIn);
    if (!normalizeHostname(host, params, log)) {
        log.logError("Failed to normalize hostname.");
        return false;
    }
    if (!checkStartupWSA()) {
        log.logError("checkStartupWSA failed.");
        return false;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = 0;
    hints.ai_flags = AI_NUMERICSERV;
    hints.ai_family = AF_UNSPEC;
    unsigned char scratch[16];
    bool numeric = false;
    // A numeric literal fixes the address family and adds AI_NUMERICHOST, so getaddrinfo never
    // queries DNS for it; names keep AF_UNSPEC and may return both families.
    if (parseIpv4(host.getString(), scratch)) {
        if (log.isVerbose())
            log.logInfo("This is an IPV4 numeric address.");
        hints.ai_family = AF_INET;
        numeric = true;
    } else if (parseIpv6(host.getString(), scratch)) {
        if (log.isVerbose())
            log.logInfo("This is an IPV6 numeric address.");
        hints.ai_family = AF_INET6;
        numeric = true;
    }
    addrinfo *list = nullptr;
    if (numeric) {
        hints.ai_flags |= AI_NUMERICHOST;
        if (log.isVerbose())
            log.logInfo("Domain to IP address resolution not needed.");
        if (!getAddressInfo(host.getString(), port, &hints, log, &list)) {
            log.logError("getAddressInfo failed.");
            params.connectFailReason = kConnectFailDnsFailed;
            params.nameResolutionFailed = true;
            return false;
        }
    } else {
        if (log.isVerbose())
            log.logInfo("Multi-threaded domain to IP address resolution");
        // The resolver is reference-counted. Its list is taken before decRefCount releases it, and
        // from then on this method owns the list and must free it.
        HostnameResolveIpv6 *resolver = HostnameResolveIpv6::createNew();
        if (resolver == nullptr) {
            params.connectFailReason = kConnectFailInternal;
            return false;
        }
        const bool ok = resolveHostname6(*resolver, host, port, static_cast<uint32_t>(settings.connectTimeoutMs), log,
                                         params.getMonitor(), hints.ai_family, hints.ai_flags, hints.ai_protocol,
                                         hints.ai_socktype, params.aborted, params.timedOut);
        if (ok)
            list = resolver->takeAddressList();
        resolver->decRefCount();
        if (!ok) {
            params.nameResolutionFailed = true;
            params.connectFailReason = params.aborted    ? kConnectFailAborted
                                       : params.timedOut ? kConnectFailDnsTimeout
                                                         : kConnectFailDnsFailed;
            log.logError("Domain to IP address resolution failed.");
            return false;
        }
    }
    if (list == nullptr) {
        log.logError("No address info result list.");
        params.connectFailReason = kConnectFailDnsFailed;
        params.nameResolutionFailed = true;
        return false;
    }
    // IPv4 wins whenever the list holds both families; IPv6 is used only when no IPv4 entry
    // exists.
    const addrinfo *entry = findIpAddrInfo(list, AF_INET, log);
    if (entry == nullptr) {
        if (log.isVerbose())
            log.logInfo("No IPv4 address found, checking for IPv6...");
        entry = findIpAddrInfo(list, AF_INET6, log);
    }
    if (entry == nullptr) {
        log.logError("No IPv4 or IPv6 addresses found.");
        params.connectFailReason = kConnectFailDnsFailed;
        params.nameResolutionFailed = true;
        freeAddressInfo(list);
        return false;
    }
    const bool v6 = entry->ai_family == AF_INET6;
    if (log.isVerbose())
        log.logInfo(v6 ? "connecting to IPV6 address..." : "connecting to IPV4 address...");
    m_ipAddress.clear();
    if (v6)
        ipv6ToText(reinterpret_cast<const unsigned char *>(&reinterpret_cast<const sockaddr_in6 *>(entry->ai_addr)->sin6_addr),
                   m_ipAddress);
    else
        ipv4ToText(reinterpret_cast<const unsigned char *>(&reinterpret_cast<const sockaddr_in *>(entry->ai_addr)->sin_addr),
                   m_ipAddress);
    if (log.isVerbose())
        log.logDataSb("ipAddress", m_ipAddress);
    if (!createSocket(settings, *entry, log, true) || m_handle == platform::kInvalidSocket) {
        params.connectFailReason = kConnectFailInternal;
        log.logError("Failed to create socket for connecting.");
        freeAddressInfo(list);
        return false;
    }
    // The list is freed only after connect, because entry->ai_addr points into it.
    const bool ok = connect(settings, entry->ai_addr, static_cast<uint32_t>(entry->ai_addrlen), params, log);
    freeAddressInfo(list);
    return ok;
}

// Opens a fresh AF_INET stream socket, replacing any current handle. It retries a failed open
// according to its error code, applies any non-default buffer sizes, and binds locally when bind
// is true.
bool VorlaneSocket::createSocket_ipv4(_clsTcp &settings, LogBase &log, bool bind)
{
    LogContextExitor ctx(log, "createSocket_ipv4", log.isVerbose());
    if (!checkStartupWSA())
        return false;
    closeSocket();
    m_handle = platform::socketOpen(platform::kFamilyIpv4, 0);
    if (m_handle == platform::kInvalidSocket) {
        const uint32_t first = platform::wsaGetLastError();
        // Retry rules: EINVAL gets one retry with IPPROTO_TCP. EINPROGRESS gets two retries, each
        // after a 20 ms sleep, the second with IPPROTO_TCP. A not-initialised error restarts
        // Winsock and opens once more. Any other error fails at once.
        if (first == platform::kWsaEInval) {
            if (log.isVerbose())
                log.logInfo("Retry with IPPROTO_TCP explicitly specified...");
            m_handle = platform::socketOpen(platform::kFamilyIpv4, IPPROTO_TCP);
        } else if (first == platform::kWsaEInProgress) {
            netSleepMs(20);
            m_handle = platform::socketOpen(platform::kFamilyIpv4, 0);
            if (m_handle == platform::kInvalidSocket) {
                netSleepMs(20);
                m_handle = platform::socketOpen(platform::kFamilyIpv4, IPPROTO_TCP);
            }
        }
        if (m_handle == platform::kInvalidSocket) {
            if (first != platform::kWsaNotInitialised) {
                logSocketError(first, nullptr, log);
                log.logError("Failed to create TCP socket (AF_INET / SOCK_STREAM)");
                return false;
            }
            if (!startWinsock(log)) {
                log.logError("startupWSA failed (B)");
                return false;
            }
            m_handle = platform::socketOpen(platform::kFamilyIpv4, 0);
            if (m_handle == platform::kInvalidSocket) {
                log.logError("Failed to create TCP socket (AF_INET/SOCK_STREAM)");
                return false;
            }
        }
    }
    m_family = platform::kFamilyIpv4;
    // The sizes are recorded even when they are defaults, but they are pushed to the socket only
    // when settings mark them as non-default.
    m_soSndBuf = settings.soSndBuf;
    m_soRcvBuf = settings.soRcvBuf;
    if (!settings.soSndBufDefault)
        applySndBuf(log);
    if (!settings.soRcvBufDefault)
        applyRcvBuf(log);
    // Without bind this returns success right after creation; bindLocal itself does nothing unless
    // a client address or bind port is configured.
    return !bind || bindLocal(settings, false, "bindIpAddr1", log);
}

// Opens a socket for one getaddrinfo entry. If that fails, it retries with SOCK_STREAM and
// IPPROTO_TCP in the entry's family, where any family other than AF_INET6 is treated as AF_INET.
// It then applies buffers and keep-alive and optionally binds.
bool VorlaneSocket::createSocket(_clsTcp &settings, const addrinfo &entry, LogBase &log, bool bind)
{
    LogContextExitor ctx(log, "createSocket", log.isVerbose());
    if (!checkStartupWSA())
        return false;
    closeSocket();
    m_handle = platform::socketOpenRaw(entry.ai_family, entry.ai_socktype, entry.ai_protocol);
    if (m_handle == platform::kInvalidSocket)
        m_handle = platform::socketOpenRaw(entry.ai_family == AF_INET6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_handle == platform::kInvalidSocket) {
        log.logDataInt("ai_family", entry.ai_family);
        log.logDataInt("ai_socktype", entry.ai_socktype);
        log.logDataInt("ai_protocol", entry.ai_protocol);
        const uint32_t code = logLastSocketError(nullptr, log);
        if (code == platform::kWsaEInval)
            log.logInfo("An invalid argument here usually means the address family is not configured on this "
                        "computer.");
        return false;
    }
    m_family = platform::familyFromSystem(entry.ai_family);
    m_soSndBuf = settings.soSndBuf;
    m_soRcvBuf = settings.soRcvBuf;
    if (!settings.soSndBufDefault)
        applySndBuf(log);
    if (!settings.soRcvBufDefault)
        applyRcvBuf(log);
    platform::socketSetKeepAlive(m_handle, true, kKeepAliveIdleMs, kKeepAliveIntervalMs);
    return !bind || bindLocal(settings, entry.ai_family == AF_INET6, "bindIpAddr3", log);
}

// Binds the socket to settings.clientIpAddr and/or settings.bindPort before connecting. An empty
// address means the wildcard address. On any failure the socket is closed, so the connect step
// that follows has no handle.
bool VorlaneSocket::bindLocal(_clsTcp &settings, bool ipv6, const char *tag, LogBase &log)
{
    if (settings.clientIpAddr.isEmpty() && settings.bindPort == 0)
        return true;
    log.logDataSb(tag, settings.clientIpAddr);
    if (settings.bindPort != 0)
        log.logDataInt("bindPort", settings.bindPort);
    // The storage is zero-initialised, so an IPv6 bind with no address uses the all-zero wildcard
    // address.
    sockaddr_storage ss{};
    uint32_t len;
    if (ipv6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(settings.bindPort));
        if (!settings.clientIpAddr.isEmpty() &&
            !parseIpv6(settings.clientIpAddr.getString(), reinterpret_cast<unsigned char *>(&a->sin6_addr))) {
            log.logError("Invalid IPv6 address");
            log.logDataSb("ipv6Addr", settings.clientIpAddr);
            closeSocket();
            return false;
        }
        len = sizeof(sockaddr_in6);
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(settings.bindPort));
        a->sin_addr.s_addr =
            settings.clientIpAddr.isEmpty() ? htonl(INADDR_ANY) : platform::inetAddr(settings.clientIpAddr.getString());
        len = sizeof(sockaddr_in);
        if (log.isVerbose())
            log.logDataHex("bindSockAddr", a, len);
    }
    if (!platform::socketBind(m_handle, reinterpret_cast<const sockaddr *>(&ss), len)) {
        const uint32_t code = platform::wsaGetLastError();
        if (code == platform::kWsaEAcces)
            log.logError("It may be that another process on this same computer is already listening on the same "
                         "port.");
        logSocketError(code, nullptr, log);
        log.logError("Socket bind failed.");
        log.logError("Failed to bind to local IP address");
        closeSocket();
        return false;
    }
    if (log.isVerbose())
        log.logInfo("Socket bind successful.");
    // Set only after a bind actually succeeds; when nothing is configured this field is left as it
    // was.
    m_boundIpv6 = ipv6;
    return true;
}

// Starts a non-blocking connect and waits for it to complete. Completion is shown by writability
// and then confirmed through SO_ERROR. Every failure closes the socket and sets connectFailReason.
bool VorlaneSocket::connect(_clsTcp &settings, const sockaddr *address, uint32_t length, SocketParams &params,
                            LogBase &log)
{
    if (!isValidSocket())
        return false;
    LogContextExitor ctx(log, "connect", log.isVerbose());
    if (m_handle == platform::kInvalidSocket) {
        params.connectFailReason = kConnectFailInternal;
        log.logError("Cannot connect, invalid socket");
        return false;
    }
    uint32_t timeout = static_cast<uint32_t>(settings.connectTimeoutMs);
    // A timeout of 0 means no practical limit, so the send no-limit value is used.
    if (timeout == 0)
        timeout = kNoLimitSendMs;
    // The socket stays non-blocking after this, which is why the receive and send paths handle
    // would-block themselves.
    platform::socketSetNonBlocking(m_handle);
    // A zero result means the connect completed at once, and the whole wait is skipped.
    const int r = platform::socketConnect(m_handle, address, length);
    if (!isValidSocket())
        return false;
    if (r != 0) {
        const uint32_t code = platform::wsaGetLastError();
        if (code != platform::kWsaEWouldBlock) {
            params.connectFailReason = kConnectFailRejected;
            logSocketError(code, &params, log);
            closeSocket();
            return false;
        }
        if (log.isVerbose()) {
            log.logInfo("Waiting for the connect to complete...");
            log.logDataUInt32("connectTimeoutMs", timeout);
        }
        // An ErrorSet result sets neither aborted nor timedOut, so a refused connection maps to
        // kConnectFailRejected below.
        const bool waited = waitWriteableSocket(timeout, false, true, params, log);
        if (!isValidSocket())
            return false;
        if (!waited) {
            params.connectFailReason = params.aborted    ? kConnectFailAborted
                                       : params.timedOut ? kConnectFailTimeout
                                                         : kConnectFailRejected;
            params.logFailureReasons("failedWaitToConnect", log);
            closeSocket();
            return false;
        }
        uint32_t soError = 0;
        // A socket can become writable even when the connect failed, so SO_ERROR decides the
        // outcome. If the query itself fails, this is only logged and the connection is treated as
        // made.
        if (!platform::socketGetError(m_handle, soError)) {
            log.logError("Failed to get SO_ERROR on socket.");
        } else if (soError != 0) {
            log.logError("getsockopt indicates an error.");
            logSocketError(soError, &params, log);
            params.connectFailReason = kConnectFailRejected;
            closeSocket();
            return false;
        }
    }
    m_connected = true;
    m_finSent = false;
    if (log.isVerbose()) {
        StringBuffer me;
        int32_t myPort = 0;
        if (getSockName(me, myPort, log)) {
            log.logDataSb("myIP", me);
            log.logDataInt("myPort", myPort);
        }
    }
    // Rate accounting restarts so that figures from an earlier connection on this object do not
    // mix with the new one.
    resetPerf(log);
    if (log.isVerbose())
        log.logInfo("socket connect successful.");
    return true;
}

void VorlaneSocket::resetPerf(LogBase &log)
{
    m_recvPerf.reset(log);
    m_sendPerf.reset(log);
}

// Moves the other socket's connection into this one. Any current connection is terminated first.
// The other object is left with no handle and is marked not connected and not server-side, so the
// handle has a single owner. The buffer sizes taken over are applied to the handle again.
bool VorlaneSocket::takeOverConnection(VorlaneSocket &other, LogBase &log)
{
    if (m_handle != platform::kInvalidSocket) {
        LogNull quiet;
        terminateConnection(false, 10, nullptr, quiet);
    }
    m_perfMonitoring = other.m_perfMonitoring;
    m_family = other.m_family;
    m_handle = other.m_handle;
    m_lastSendError = other.m_lastSendError;
    m_connected = other.m_connected;
    m_ipAddress.setFromSb(other.m_ipAddress);
    m_soRcvBuf = other.m_soRcvBuf;
    m_soSndBuf = other.m_soSndBuf;
    m_wouldBlockTotal = other.m_wouldBlockTotal;
    m_serverSide = other.m_serverSide;
    other.m_serverSide = false;
    other.m_connected = false;
    other.m_finSent = false;
    other.m_handle = platform::kInvalidSocket;
    applyRcvBuf(log);
    applySndBuf(log);
    return true;
}

// Wraps a handle that accept returned. It is made non-blocking, like connected sockets, and marked
// server-side. The receive and send buffer sizes this object already holds are then applied to it.
bool VorlaneSocket::adoptAcceptedHandle(platform::SocketHandle handle, LogBase &log)
{
    if (handle == platform::kInvalidSocket)
        return false;
    if (m_handle != platform::kInvalidSocket) {
        LogNull quiet;
        terminateConnection(false, 10, nullptr, quiet);
    }
    m_handle = handle;
    platform::socketSetNonBlocking(m_handle);
    m_connected = true;
    m_finSent = false;
    m_serverSide = true;
    applyRcvBuf(log);
    applySndBuf(log);
    return true;
}

bool isBulkUploadHost(const StringBuffer &host)
{
    // Fragments of host names of storage services that throttle bursty uploads; kept empty
    // until one is known to need it.
    static const char *const kFragments[] = {nullptr};
    // Null entries are skipped, so while the list holds only nullptr every host returns false.
    for (const char *f : kFragments)
        if (f != nullptr && host.containsSubstringIgnoreCase(f))
            return true;
    return false;
}

} // namespace vorlane
