/*
 * Provides process-wide socket support over the POSIX layer: a one-time start-up flag that the
 * other entry points check, a table that turns Windows Sockets error codes into log text and an
 * error kind on SocketParams, and name lookup through replaceable hooks. getAddressInfo checks
 * start-up, turns the port into a service string and calls lookupAddrInfo, which runs the
 * installed hook or the platform lookup. findIpAddrInfo then picks one entry from the returned
 * list, which the caller releases with freeAddressInfo. The hook pointers are atomics, so
 * setNameLookupHooks can swap them while lookups run on other threads.
 */
#include "lib/net/WinsockServices.h"

#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/net/SocketParams.h"
#include "platform/posix/Sockets.h"

#include <atomic>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vorlane {

namespace {

// Start-up state: written once, on the first use, then only read.
std::atomic<bool> g_startupPending{true};
// Only meaningful once g_startupPending is false; startWinsock stores the result before it clears
// the pending flag, so a reader that sees pending false also sees the result.
std::atomic<bool> g_startupResult{false};

// Null means the platform lookup is used; lookupAddrInfo and lookupHostByNameIpv4 load these on
// each call.
std::atomic<decltype(NameLookupHooks::addrInfo)> g_addrInfoHook{nullptr};
std::atomic<decltype(NameLookupHooks::hostByNameIpv4)> g_hostByNameHook{nullptr};

struct SocketErrorText {
    uint32_t code;
    const char *text;
};

// logSocketError scans this table linearly; a code not listed is logged as hex instead.
const SocketErrorText kSocketErrorTexts[] = {
    {10013, "WSAEACCES An attempt was made to access a socket in a way forbidden by its access permissions."},
    {10022, "WSAEINVAL An invalid argument was supplied."},
    {10024, "WSAEMFILE No more socket descriptors are available."},
    {10035, "WSAEWOULDBLOCK The socket would block."},
    {10036, "WSAEINPROGRESS A blocking Windows Sockets 1.1 call is in progress, or the service provider is still "
            "processing a callback function."},
    {10041, "WSAEPROTOTYPE The specified protocol is the wrong type for this socket."},
    {10043, "WSAEPROTONOSUPPORT The specified protocol is not supported."},
    {10044, "WSAESOCKTNOSUPPORT The specified socket type is not supported in this address family."},
    {10047, "WSAEAFNOSUPPORT The specified address family is not supported."},
    {10048, "WSAEADDRINUSE Only one usage of each socket address (protocol/network address/port) is normally "
            "permitted."},
    {10049, "WSAEADDRNOTAVAIL Cannot assign requested address."},
    {10050, "WSAENETDOWN The network subsystem or the associated service provider has failed."},
    {10051, "WSAENETUNREACH A socket operation was attempted to an unreachable network."},
    {10053, "WSAECONNABORTED An established connection was aborted by the software in your host machine."},
    {10054, "WSAECONNRESET An existing connection was forcibly closed by the remote host."},
    {10055, "WSAENOBUFS No buffer space is available. The socket cannot be created."},
    {10057, "WSAENOTCONN A request to send or receive data was disallowed because the socket is not connected."},
    {10060, "WSAETIMEDOUT A connection attempt failed because the connected party did not properly respond after a "
            "period of time, or established connection failed because connected host has failed to respond."},
    {10061, "WSAECONNREFUSED No connection could be made because the target machine actively refused it."},
    {10093, "WSANOTINITIALISED A successful WSAStartup must occur before using this function."},
    {10106, "WSAEPROVIDERFAILEDINIT The requested service provider could not be loaded or initialized."},
    {11001, "WSAHOST_NOT_FOUND No such host is known."},
    {11004, "WSANO_DATA The requested name is valid, but no data of the requested type was found."},
};

} // namespace

// Cannot fail here: the first call records success and clears the pending flag, and later calls
// return at once. The log is not used.
bool startWinsock(LogBase &log)
{
    (void)log;
    if (!g_startupPending.load())
        return true;
    // The POSIX socket layer needs no start-up and always offers getaddrinfo.
    g_startupResult.store(true);
    g_startupPending.store(false);
    return true;
}

// Cheap guard run before lookups; it starts up with a discarding log only while start-up has not
// yet run.
bool checkStartupWSA()
{
    if (!g_startupPending.load())
        return true;
    LogNull log;
    return startWinsock(log);
}

// Runs start-up if needed and reports its stored result, which start-up always sets true here.
bool isDualStackAvailable()
{
    checkStartupWSA();
    return g_startupResult.load();
}

// With params, every call first records kind 4, and only WSAEWOULDBLOCK (3), WSAECONNABORTED (2)
// and WSAECONNRESET (1) overwrite it, so code 10060 leaves kind 4. Code 0 still sets the kind but
// logs only when the log is verbose.
void logSocketError(uint32_t code, SocketParams *params, LogBase &log)
{
    if (params != nullptr)
        params->socketErrorKind = 4;
    if (code == 0) {
        if (log.isVerbose())
            log.logInfo("No socket error. (errno=0)");
        return;
    }
    const char *text = nullptr;
    for (const SocketErrorText &e : kSocketErrorTexts)
        if (e.code == code)
            text = e.text;
    // An unlisted code is logged as "Error 0x" followed by its hex value, with a firewall hint,
    // and gets no further handling.
    if (text == nullptr) {
        StringBuffer sb;
        sb.append("Error 0x");
        sb.appendHex(code, true, 0);
        log.logData("SocketError", sb.getString());
        log.logError("Check to make sure the connection is not blocked by a firewall or anti-virus port filtering.");
        return;
    }
    log.logData("SocketError", text);
    switch (code) {
    case 10035:
        if (params != nullptr)
            params->socketErrorKind = 3;
        log.logInfo("The operation would have blocked; it is retried once the socket is ready.");
        break;
    case 10053:
        if (params != nullptr)
            params->socketErrorKind = 2;
        log.logInfo("The local system ended the connection (a time-out or a protocol error on this side).");
        break;
    case 10054:
        if (params != nullptr)
            params->socketErrorKind = 1;
        log.logInfo("The peer reset the connection (it closed the socket or went away).");
        break;
    // A provider start-up failure reruns startWinsock, which returns at once when start-up has
    // already run.
    case 10106:
        startWinsock(log);
        break;
    case 11004:
        log.logInfo("WSANO_DATA typically indicates a problem with DNS -- possibly a missing CNAME record for the host.");
        break;
    default:
        break;
    }
}

// Fetches the last error from the platform layer, logs it and returns it, so callers can branch on
// the same code they logged.
uint32_t logLastSocketError(SocketParams *params, LogBase &log)
{
    const uint32_t code = platform::wsaGetLastError();
    logSocketError(code, params, log);
    return code;
}

// Each hook is exchanged atomically on its own, so a concurrent lookup may pair the new addrInfo
// hook with the old host-by-name hook. Passing the returned value back restores the previous pair.
NameLookupHooks setNameLookupHooks(const NameLookupHooks &hooks)
{
    NameLookupHooks before;
    before.addrInfo = g_addrInfoHook.exchange(hooks.addrInfo);
    before.hostByNameIpv4 = g_hostByNameHook.exchange(hooks.hostByNameIpv4);
    return before;
}

// The hook is loaded once per call, so a swap during the lookup does not affect it; zero means
// success.
uint32_t lookupAddrInfo(const char *host, const char *service, const addrinfo *hints, addrinfo **out)
{
    auto hook = g_addrInfoHook.load();
    return hook != nullptr ? hook(host, service, hints, out) : platform::addrInfoLookup(host, service, hints, out);
}

bool lookupHostByNameIpv4(const char *name, uint32_t &address, std::string &officialName)
{
    auto hook = g_hostByNameHook.load();
    return hook != nullptr ? hook(name, address, officialName) : platform::hostByNameIpv4(name, address, officialName);
}

void freeAddressInfo(addrinfo *list) { platform::addrInfoFree(list); }

// Returns true with *list set by the lookup, or false with *list null. The caller owns a non-null
// list and frees it with freeAddressInfo.
bool getAddressInfo(const char *host, int32_t port, const addrinfo *hints, LogBase &log, addrinfo **list)
{
    LogContextExitor ctx(log, "getAddressInfo");
    XString hostXs;
    // A null host is treated as an empty string.
    hostXs.setFromUtf8(host != nullptr ? host : "");
    StringBuffer ansiHost;
    ansiHost.append(hostXs.getAnsi());
    checkStartupWSA();
    if (hints == nullptr) {
        log.logError("No hints for getaddrinfo.");
        return false;
    }
    if (list == nullptr) {
        log.logError("No results object for getaddrinfo.");
        return false;
    }
    *list = nullptr;
    StringBuffer service;
    service.appendInt(port);
    // The ANSI form is tried first. Only when that fails and the host has non-ASCII characters is
    // the UTF-8 form tried, so an ASCII host gets a single lookup.
    uint32_t code = lookupAddrInfo(ansiHost.getString(), service.getString(), hints, list);
    if (code != 0 && !hostXs.is7bit())
        code = lookupAddrInfo(hostXs.getUtf8(), service.getString(), hints, list);
    // Reset again, because a failed lookup may have written to it.
    if (code != 0) {
        *list = nullptr;
        log.logError("Failed to get host address info. (3)");
        logSocketError(code, nullptr, log);
        log.logData("hostOrIpAddr", host != nullptr ? host : "");
        log.logDataInt("port", port);
        log.logInfo("Versions of Windows earlier than Windows XP are limited to handling IPv4 only");
        log.logInfo("On Windows Server 2003 and Windows XP, IPv6 addresses are returned only if IPv6 is installed "
                    "on the local computer.");
        return false;
    }
    return true;
}

// Makes four passes, each looser than the last: stream with TCP, then stream or unspecified
// socktype with TCP, then stream with any protocol, then stream or unspecified. For AF_INET and a
// list [AF_INET socktype 0 protocol 0, AF_INET SOCK_STREAM protocol 0], passes 1 and 2 find
// nothing and pass 3 returns the second entry. Entries of other families are skipped, and a
// datagram-only list gives null.
const addrinfo *findIpAddrInfo(const addrinfo *list, int systemFamily, LogBase &log)
{
    LogContextExitor ctx(log, "findIpAddrInfo", log.isVerbose());
    if (list == nullptr) {
        log.logError("addrInfo is null");
        return nullptr;
    }
    for (int pass = 1; pass <= 4; ++pass) {
        for (const addrinfo *a = list; a != nullptr; a = a->ai_next) {
            if (a->ai_family != systemFamily)
                continue;
            const bool stream = a->ai_socktype == SOCK_STREAM;
            const bool streamOrAny = stream || a->ai_socktype == 0;
            const bool tcp = a->ai_protocol == IPPROTO_TCP;
            if ((pass == 1 && stream && tcp) || (pass == 2 && streamOrAny && tcp) || (pass == 3 && stream) ||
                (pass == 4 && streamOrAny))
                return a;
        }
    }
    return nullptr;
}

} // namespace vorlane
