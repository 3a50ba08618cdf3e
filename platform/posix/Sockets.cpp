/*
 * Maps the Windows Sockets calls the network layer uses onto POSIX sockets, poll and getaddrinfo.
 * Each failing call converts its errno or EAI code into a Windows Sockets code and stores it in a
 * thread-local last error, which wsaGetLastError reads. Boolean calls end with "== 0 ||
 * setLastErrno()", so success yields true and failure records the code and yields false. Sends and
 * receives retry on EINTR, so callers never see an interrupted call from them.
 */
#include "platform/posix/Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace platform {

namespace {

// thread_local gives each thread its own error, so one thread's failure never overwrites another's
// pending code.
thread_local uint32_t t_lastError = 0;

int fd(SocketHandle s) { return static_cast<int>(s); }

// Always returns false, which is what lets a failing call end with "|| setLastErrno()".
bool setLastErrno()
{
    t_lastError = wsaCodeOfErrno(errno);
    return false;
}

} // namespace

uint32_t wsaCodeOfErrno(int err)
{
    switch (err) {
    case 0: return 0;
    case EINTR: return kWsaEIntr;
    case EBADF: return kWsaEBadF;
    case EACCES: case EPERM: return kWsaEAcces;
    case EFAULT: return kWsaEFault;
    case EINVAL: return kWsaEInval;
    case EMFILE: case ENFILE: return kWsaEMFile;
    // A non-blocking connect still in progress therefore reports kWsaEWouldBlock, not
    // kWsaEInProgress.
    case EAGAIN: case EINPROGRESS: return kWsaEWouldBlock;
    case EALREADY: return kWsaEAlready;
    case ENOTSOCK: return kWsaENotSock;
    case EMSGSIZE: return kWsaEMsgSize;
    case EPROTOTYPE: return kWsaEProtoType;
    case EPROTONOSUPPORT: return kWsaEProtoNoSupport;
    case ESOCKTNOSUPPORT: return kWsaESockTNoSupport;
    case EOPNOTSUPP: return kWsaEOpNotSupp;
    case EAFNOSUPPORT: return kWsaEAfNoSupport;
    case EADDRINUSE: return kWsaEAddrInUse;
    case EADDRNOTAVAIL: return kWsaEAddrNotAvail;
    case ENETDOWN: return kWsaENetDown;
    case ENETUNREACH: return kWsaENetUnreach;
    case ENETRESET: return kWsaENetReset;
    case ECONNABORTED: return kWsaEConnAborted;
    // A send after the peer has gone reports EPIPE where Windows reports a reset.
    case ECONNRESET: case EPIPE: return kWsaEConnReset;
    case ENOBUFS: case ENOMEM: return kWsaENoBufs;
    case EISCONN: return kWsaEIsConn;
    case ENOTCONN: return kWsaENotConn;
    case ESHUTDOWN: return kWsaEShutdown;
    case ETIMEDOUT: return kWsaETimedOut;
    case ECONNREFUSED: return kWsaEConnRefused;
    case EHOSTUNREACH: case EHOSTDOWN: return kWsaEHostUnreach;
    // Any errno not listed above becomes kWsaEInval.
    default: return kWsaEInval;
    }
}

uint32_t wsaCodeOfAddrInfoError(int eaiCode, int savedErrno)
{
    switch (eaiCode) {
    case 0: return 0;
    case EAI_NONAME: return kWsaHostNotFound;
#ifdef EAI_NODATA
    case EAI_NODATA: return kWsaNoData;
#endif
    case EAI_AGAIN: return kWsaTryAgain;
    case EAI_FAIL: return kWsaNoRecovery;
    case EAI_FAMILY: return kWsaEAfNoSupport;
    case EAI_SOCKTYPE: return kWsaESockTNoSupport;
    case EAI_SERVICE: return kWsaEInval;
    case EAI_BADFLAGS: return kWsaEInval;
    case EAI_MEMORY: return kWsaENoBufs;
    // EAI_SYSTEM carries its cause in errno, which addrInfoLookup captures right after getaddrinfo
    // returns.
    case EAI_SYSTEM: return wsaCodeOfErrno(savedErrno);
    // Unknown EAI codes are treated as permanent failures.
    default: return kWsaNoRecovery;
    }
}

uint32_t wsaGetLastError() { return t_lastError; }
void wsaSetLastError(uint32_t code) { t_lastError = code; }

int32_t familyFromSystem(int systemFamily)
{
    if (systemFamily == AF_INET)
        return kFamilyIpv4;
    if (systemFamily == AF_INET6)
        return kFamilyIpv6;
    return 0;
}

int systemFamilyOf(int32_t family)
{
    if (family == kFamilyIpv4)
        return AF_INET;
    if (family == kFamilyIpv6)
        return AF_INET6;
    return AF_UNSPEC;
}

SocketHandle socketOpen(int32_t family, int32_t protocol)
{
    // Always a stream socket; the protocol is passed through unchanged.
    return socketOpenRaw(systemFamilyOf(family), SOCK_STREAM, protocol);
}

SocketHandle socketOpenRaw(int systemFamily, int type, int protocol)
{
    // SOCK_CLOEXEC keeps the descriptor from being inherited by programs started with exec.
    const int s = ::socket(systemFamily, type | SOCK_CLOEXEC, protocol);
    if (s < 0) {
        setLastErrno();
        return kInvalidSocket;
    }
    return s;
}

bool socketClose(SocketHandle s) { return ::close(fd(s)) == 0 || setLastErrno(); }

bool socketSetNonBlocking(SocketHandle s)
{
    const int flags = ::fcntl(fd(s), F_GETFL, 0);
    if (flags < 0)
        return setLastErrno();
    // The current flags are read first so that adding O_NONBLOCK clears none of the others.
    return ::fcntl(fd(s), F_SETFL, flags | O_NONBLOCK) == 0 || setLastErrno();
}

int socketConnect(SocketHandle s, const sockaddr *address, uint32_t length)
{
    if (::connect(fd(s), address, length) == 0)
        return 0;
    setLastErrno();
    return -1;
}

bool socketBind(SocketHandle s, const sockaddr *address, uint32_t length)
{
    return ::bind(fd(s), address, length) == 0 || setLastErrno();
}

int64_t socketSend(SocketHandle s, const void *bytes, uint32_t n)
{
    for (;;) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE, which maps to a reset,
        // instead of raising SIGPIPE.
        const ssize_t k = ::send(fd(s), bytes, n, MSG_NOSIGNAL);
        if (k >= 0)
            return k;
        if (errno != EINTR) {
            setLastErrno();
            return -1;
        }
    }
}

int64_t socketRecv(SocketHandle s, void *buffer, uint32_t n, bool peek)
{
    for (;;) {
        // With peek, MSG_PEEK leaves the bytes queued for the next receive.
        const ssize_t k = ::recv(fd(s), buffer, n, peek ? MSG_PEEK : 0);
        if (k >= 0)
            return k;
        if (errno != EINTR) {
            setLastErrno();
            return -1;
        }
    }
}

bool socketShutdown(SocketHandle s, int how)
{
    // Any value other than 0 or 1 shuts both directions.
    const int h = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
    return ::shutdown(fd(s), h) == 0 || setLastErrno();
}

WaitResult socketWait(SocketHandle s, bool forWrite, bool watchErrors, uint32_t timeoutMs)
{
    pollfd p{};
    p.fd = fd(s);
    p.events = forWrite ? POLLOUT : POLLIN;
    // poll takes an int timeout and treats negative values as infinite, so larger limits are
    // clamped to 0x7FFFFFFF ms, about 24.8 days; 0xFFFFFFFF would otherwise turn negative.
    const int limit = timeoutMs > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(timeoutMs);
    int r;
    // After a signal, poll starts again with the full limit.
    do {
        r = ::poll(&p, 1, limit);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        setLastErrno();
        return WaitResult::Failed;
    }
    if (r == 0)
        return WaitResult::TimedOut;
    // POLLERR is checked first and only on request; a failed non-blocking connect sets it, and a
    // caller waiting for writability needs to tell that apart from success.
    if (watchErrors && (p.revents & POLLERR) != 0)
        return WaitResult::ErrorSet;
    // POLLNVAL means the descriptor is not open and is reported as not a socket.
    if ((p.revents & POLLNVAL) != 0) {
        t_lastError = kWsaENotSock;
        return WaitResult::Failed;
    }
    // A peer close or an error makes a socket readable (the read then tells which) and, for
    // writing, lets the send report the error.
    return WaitResult::Ready;
}

bool socketPollNow(SocketHandle s, bool &readable, bool &writable)
{
    pollfd p{};
    p.fd = fd(s);
    p.events = POLLIN | POLLOUT;
    int r;
    do {
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    // A descriptor that is not open and a failed poll both return false, but they set different
    // errors.
    if (r < 0 || (p.revents & POLLNVAL) != 0) {
        if (r >= 0)
            t_lastError = kWsaENotSock;
        else
            setLastErrno();
        return false;
    }
    // A hang-up or error counts as readable, so the next receive reports it, as 0 for a close or
    // -1 with the error.
    readable = (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    writable = (p.revents & (POLLOUT | POLLERR)) != 0;
    return true;
}

bool socketSetIntOption(SocketHandle s, int level, int name, int value)
{
    return ::setsockopt(fd(s), level, name, &value, sizeof value) == 0 || setLastErrno();
}

bool socketGetIntOption(SocketHandle s, int level, int name, int &value)
{
    socklen_t len = sizeof value;
    return ::getsockopt(fd(s), level, name, &value, &len) == 0 || setLastErrno();
}

bool socketSetSendBuffer(SocketHandle s, int bytes) { return socketSetIntOption(s, SOL_SOCKET, SO_SNDBUF, bytes); }
bool socketSetReceiveBuffer(SocketHandle s, int bytes) { return socketSetIntOption(s, SOL_SOCKET, SO_RCVBUF, bytes); }
bool socketGetSendBuffer(SocketHandle s, int &bytes) { return socketGetIntOption(s, SOL_SOCKET, SO_SNDBUF, bytes); }
bool socketGetReceiveBuffer(SocketHandle s, int &bytes) { return socketGetIntOption(s, SOL_SOCKET, SO_RCVBUF, bytes); }
bool socketSetNoDelay(SocketHandle s, bool on) { return socketSetIntOption(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }
bool socketGetNoDelay(SocketHandle s, int &value) { return socketGetIntOption(s, IPPROTO_TCP, TCP_NODELAY, value); }
bool socketGetKeepAlive(SocketHandle s, int &value) { return socketGetIntOption(s, SOL_SOCKET, SO_KEEPALIVE, value); }

bool socketSetKeepAlive(SocketHandle s, bool on, uint32_t idleMs, uint32_t intervalMs)
{
    if (!on)
        return socketSetIntOption(s, SOL_SOCKET, SO_KEEPALIVE, 0);
    // Rounds up to whole seconds: 1500 ms gives 2, 1 ms gives 1, and 0 gives 0, which the checks
    // below raise to 1.
    const int idle = static_cast<int>((idleMs + 999) / 1000);
    const int interval = static_cast<int>((intervalMs + 999) / 1000);
    bool ok = socketSetIntOption(s, IPPROTO_TCP, TCP_KEEPIDLE, idle > 0 ? idle : 1);
    // Every option is attempted even after a failure; ok collects the results, and the last error
    // holds the most recent failure.
    ok = socketSetIntOption(s, IPPROTO_TCP, TCP_KEEPINTVL, interval > 0 ? interval : 1) && ok;
    return socketSetIntOption(s, SOL_SOCKET, SO_KEEPALIVE, 1) && ok;
}

bool socketSetAbortiveClose(SocketHandle s)
{
    linger l{};
    l.l_onoff = 1;
    // A zero linger time makes close send a reset and drop unsent data instead of shutting down
    // gracefully.
    l.l_linger = 0;
    return ::setsockopt(fd(s), SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 || setLastErrno();
}

bool socketGetError(SocketHandle s, uint32_t &code)
{
    int err = 0;
    // Reading SO_ERROR also clears the socket's pending error.
    if (!socketGetIntOption(s, SOL_SOCKET, SO_ERROR, err))
        return false;
    // A pending error of 0 maps to 0, meaning no error.
    code = wsaCodeOfErrno(err);
    return true;
}

bool socketGetName(SocketHandle s, int32_t family, unsigned char *addressBytes, uint32_t &port)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd(s), reinterpret_cast<sockaddr *>(&ss), &len) != 0)
        return setLastErrno();
    // The requested family must match the socket's own. Asking an IPv4 socket for IPv6 bytes fails
    // with kWsaEAfNoSupport. The buffer must hold 16 bytes for IPv6 or 4 for IPv4, and the port is
    // returned in host order.
    if (family == kFamilyIpv6 && ss.ss_family == AF_INET6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(&ss);
        std::memcpy(addressBytes, &a->sin6_addr, 16);
        port = ntohs(a->sin6_port);
        return true;
    }
    if (family == kFamilyIpv4 && ss.ss_family == AF_INET) {
        const auto *a = reinterpret_cast<const sockaddr_in *>(&ss);
        std::memcpy(addressBytes, &a->sin_addr, 4);
        port = ntohs(a->sin_port);
        return true;
    }
    t_lastError = kWsaEAfNoSupport;
    return false;
}

uint32_t addrInfoLookup(const char *host, const char *service, const addrinfo *hints, addrinfo **result)
{
    // errno is cleared first so that an EAI_SYSTEM failure is read from this call alone.
    errno = 0;
    const int r = ::getaddrinfo(host, service, hints, result);
    const uint32_t code = wsaCodeOfAddrInfoError(r, errno);
    // The last error is set on success too, to 0.
    t_lastError = code;
    return code;
}

void addrInfoFree(addrinfo *list)
{
    // A null list is allowed and does nothing.
    if (list != nullptr)
        ::freeaddrinfo(list);
}

bool hostByNameIpv4(const char *name, uint32_t &address, std::string &officialName)
{
    // getaddrinfo stands in for gethostbyname: it is safe on the resolver's worker threads.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *list = nullptr;
    // A null name returns false without touching the last error.
    if (name == nullptr || addrInfoLookup(name, nullptr, &hints, &list) != 0)
        return false;
    address = 0;
    // getaddrinfo puts the canonical name on the first entry only; without one, the name as given
    // is used.
    officialName = list->ai_canonname != nullptr ? list->ai_canonname : name;
    for (addrinfo *a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            // s_addr is copied as is, so the address stays in network order.
            address = reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    ::freeaddrinfo(list);
    return true;
}

// A null text gives INADDR_NONE, the same value an unparsable text gives.
uint32_t inetAddr(const char *text) { return text != nullptr ? ::inet_addr(text) : INADDR_NONE; }

bool localHostName(std::string &name, uint32_t maxBytes)
{
    // The extra byte and the forced terminator keep the string terminated even when gethostname
    // fills all maxBytes.
    std::string buf(maxBytes + 1, '\0');
    if (::gethostname(buf.data(), maxBytes) != 0)
        return setLastErrno();
    buf[maxBytes] = '\0';
    name.assign(buf.c_str());
    return true;
}

bool computerName(std::string &name)
{
    utsname u{};
    if (::uname(&u) != 0 || u.nodename[0] == '\0')
        return false;
    name.assign(u.nodename);
    // Only the first label is kept, then cut to 15 characters and upper-cased, for example
    // "build-server-07.lan" becomes "BUILD-SERVER-07".
    const size_t dot = name.find('.');
    if (dot != std::string::npos)
        name.resize(dot);
    if (name.size() > 15)
        name.resize(15);
    // Only ASCII a to z are upper-cased; every other byte is kept as it is.
    for (char &c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return true;
}

} // namespace platform
