// Process-wide socket services: start-up, Windows Sockets error texts, the getaddrinfo
// wrapper with its choice of one address entry, and the name-lookup functions that the
// resolvers call (replaceable, so tests can put a slow or failing resolver in their place).
#pragma once

#include <cstdint>
#include <string>

struct addrinfo;

namespace vorlane {

class LogBase;
class SocketParams;

// True once start-up has run (it runs once per process, whatever its result).
bool checkStartupWSA();
bool startWinsock(LogBase &log);
// True when the dual-stack lookup functions are available.
bool isDualStackAvailable();

// Logs the text of a Windows Sockets error code; with params, records the error kind.
void logSocketError(uint32_t code, SocketParams *params, LogBase &log);
// The same for the calling thread's last socket error, which it returns.
uint32_t logLastSocketError(SocketParams *params, LogBase &log);

bool getAddressInfo(const char *host, int32_t port, const addrinfo *hints, LogBase &log, addrinfo **list);
// One entry of the family (the system's AF_ value), preferring stream TCP entries.
const addrinfo *findIpAddrInfo(const addrinfo *list, int systemFamily, LogBase &log);
void freeAddressInfo(addrinfo *list);

// The system lookups behind the resolvers. Null members restore the system's; returns the
// hooks in place before.
struct NameLookupHooks {
    uint32_t (*addrInfo)(const char *host, const char *service, const addrinfo *hints, addrinfo **out) = nullptr;
    bool (*hostByNameIpv4)(const char *name, uint32_t &address, std::string &officialName) = nullptr;
};
NameLookupHooks setNameLookupHooks(const NameLookupHooks &hooks);
uint32_t lookupAddrInfo(const char *host, const char *service, const addrinfo *hints, addrinfo **out);
bool lookupHostByNameIpv4(const char *name, uint32_t &address, std::string &officialName);

} // namespace vorlane
