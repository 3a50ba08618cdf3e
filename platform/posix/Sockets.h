// The Windows Sockets services the network layer expects, over POSIX sockets: non-blocking
// TCP sockets waited on with poll, sends that never raise SIGPIPE, keep-alive times in
// milliseconds, and errno and getaddrinfo (EAI_*) failures reported as Windows Sockets codes
// so that the library's texts and retry rules hold. The last error is kept per thread, as
// WSAGetLastError keeps it.
#pragma once

#include <cstdint>
#include <string>

struct addrinfo;
struct sockaddr;

namespace platform {

using SocketHandle = int64_t;
constexpr SocketHandle kInvalidSocket = -1;

// Address families as the library names them (the Windows values).
constexpr int32_t kFamilyIpv4 = 2;
constexpr int32_t kFamilyIpv6 = 23;

// Windows Sockets error codes.
enum WsaCode : uint32_t {
    kWsaEIntr = 10004,
    kWsaEBadF = 10009,
    kWsaEAcces = 10013,
    kWsaEFault = 10014,
    kWsaEInval = 10022,
    kWsaEMFile = 10024,
    kWsaEWouldBlock = 10035,
    kWsaEInProgress = 10036,
    kWsaEAlready = 10037,
    kWsaENotSock = 10038,
    kWsaEMsgSize = 10040,
    kWsaEProtoType = 10041,
    kWsaEProtoNoSupport = 10043,
    kWsaESockTNoSupport = 10044,
    kWsaEOpNotSupp = 10045,
    kWsaEAfNoSupport = 10047,
    kWsaEAddrInUse = 10048,
    kWsaEAddrNotAvail = 10049,
    kWsaENetDown = 10050,
    kWsaENetUnreach = 10051,
    kWsaENetReset = 10052,
    kWsaEConnAborted = 10053,
    kWsaEConnReset = 10054,
    kWsaENoBufs = 10055,
    kWsaEIsConn = 10056,
    kWsaENotConn = 10057,
    kWsaEShutdown = 10058,
    kWsaETimedOut = 10060,
    kWsaEConnRefused = 10061,
    kWsaEHostUnreach = 10065,
    kWsaNotInitialised = 10093,
    kWsaHostNotFound = 11001,
    kWsaTryAgain = 11002,
    kWsaNoRecovery = 11003,
    kWsaNoData = 11004,
};

uint32_t wsaCodeOfErrno(int err);
// A getaddrinfo failure (EAI_SYSTEM takes the errno saved with it).
uint32_t wsaCodeOfAddrInfoError(int eaiCode, int savedErrno);
uint32_t wsaGetLastError();
void wsaSetLastError(uint32_t code);

// The library's family value (2 or 23) of a system address family, and back; 0 / AF_UNSPEC
// for anything else.
int32_t familyFromSystem(int systemFamily);
int systemFamilyOf(int32_t family);

// ---- sockets; failures set the last error ----
// A TCP stream socket (protocol 0 or 6) of the family (2 or 23); kInvalidSocket on failure.
SocketHandle socketOpen(int32_t family, int32_t protocol);
// socket() with the values of an address entry (system family, type, protocol).
SocketHandle socketOpenRaw(int systemFamily, int type, int protocol);
bool socketClose(SocketHandle s);
bool socketSetNonBlocking(SocketHandle s);
// 0 connected at once; otherwise -1 with the last error (kWsaEWouldBlock while it proceeds).
int socketConnect(SocketHandle s, const sockaddr *address, uint32_t length);
bool socketBind(SocketHandle s, const sockaddr *address, uint32_t length);
// Bytes moved, 0 when the peer closed (receive) or nothing went (send), -1 on error.
int64_t socketSend(SocketHandle s, const void *bytes, uint32_t n);
int64_t socketRecv(SocketHandle s, void *buffer, uint32_t n, bool peek);
// how: 0 receive, 1 send, 2 both.
bool socketShutdown(SocketHandle s, int how);

enum class WaitResult { Failed, TimedOut, Ready, ErrorSet };
// Waits until readable (or writable) for at most timeoutMs (0 polls once). With errors
// watched, a socket in error answers ErrorSet (a failed connect).
WaitResult socketWait(SocketHandle s, bool forWrite, bool watchErrors, uint32_t timeoutMs);
// Polls once, without waiting, for both directions: readable includes a peer close or an error.
bool socketPollNow(SocketHandle s, bool &readable, bool &writable);

// ---- options ----
bool socketSetIntOption(SocketHandle s, int level, int name, int value);
bool socketGetIntOption(SocketHandle s, int level, int name, int &value);
bool socketSetSendBuffer(SocketHandle s, int bytes);
bool socketSetReceiveBuffer(SocketHandle s, int bytes);
bool socketGetSendBuffer(SocketHandle s, int &bytes);
bool socketGetReceiveBuffer(SocketHandle s, int &bytes);
bool socketSetNoDelay(SocketHandle s, bool on);
bool socketGetNoDelay(SocketHandle s, int &value);
bool socketGetKeepAlive(SocketHandle s, int &value);
// Keep-alive on with the idle time and probe interval (milliseconds, rounded up to seconds),
// or off.
bool socketSetKeepAlive(SocketHandle s, bool on, uint32_t idleMs, uint32_t intervalMs);
// Linger on with time 0: closing resets the connection.
bool socketSetAbortiveClose(SocketHandle s);
// The pending error of the socket (SO_ERROR) as a Windows Sockets code; false when it cannot
// be read.
bool socketGetError(SocketHandle s, uint32_t &code);
// Local address: 4 or 16 bytes by the socket's family, and the port.
bool socketGetName(SocketHandle s, int32_t family, unsigned char *addressBytes, uint32_t &port);

// ---- names ----
// getaddrinfo; 0 or the Windows Sockets code of the failure.
uint32_t addrInfoLookup(const char *host, const char *service, const addrinfo *hints, addrinfo **result);
void addrInfoFree(addrinfo *list);
// The first IPv4 address of a name (network order) and its canonical name; false with the
// last error set when it does not resolve.
bool hostByNameIpv4(const char *name, uint32_t &address, std::string &officialName);
// inet_addr: the network-order address of dotted text, 0xFFFFFFFF when it is not one.
uint32_t inetAddr(const char *text);
// gethostname; false when it fails.
bool localHostName(std::string &name, uint32_t maxBytes);
// The computer name as Windows gives it (at most 15 characters); false when unknown.
bool computerName(std::string &name);

} // namespace platform
