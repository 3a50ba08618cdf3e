// Host-name resolution: the IPv4 resolver and the dual-stack (getaddrinfo) resolver, each
// able to run its lookup on a short-lived worker thread while the caller polls, so that a
// time limit, an abort request and the progress heartbeat work while the system resolver
// blocks. A name is resolved only as given: it is never retried under another name.
#pragma once

#include "lib/core/RefCountedObject.h"
#include "lib/core/StringBuffer.h"

#include <atomic>
#include <cstdint>

struct addrinfo;

namespace vorlane {

class LogBase;
class ProgressMonitor;
class SocketParams;
class XString;

// One IPv4 lookup shared by the caller and its worker: whichever lets go last deletes it.
// The worker writes the results before it clears `running` (release); the caller reads them
// only after it sees `running` cleared (acquire).
class HostnameResolve : public RefCountedObject {
public:
    HostnameResolve() = default;
    ~HostnameResolve() override = default;

    // Null when memory is short; the caller owns the one reference.
    static HostnameResolve *createNew();

    bool resolve(const StringBuffer &host, uint32_t maxWaitMs, LogBase &log, ProgressMonitor *monitor,
                 StringBuffer &addressText, uint32_t &ipv4, bool &aborted, bool &timedOut);

private:
    static void worker(HostnameResolve *self);

    StringBuffer m_host;
    ProgressMonitor *m_monitor = nullptr;
    StringBuffer m_resultText;
    std::atomic<bool> m_running{false};
    uint32_t m_ipv4 = 0;
};

// One getaddrinfo lookup, shared the same way.
class HostnameResolveIpv6 : public RefCountedObject {
public:
    HostnameResolveIpv6() = default;
    ~HostnameResolveIpv6() override;

    static HostnameResolveIpv6 *createNew();

    // Hands the address list to the caller, who frees it with freeAddressInfo.
    addrinfo *takeAddressList();

    std::atomic<bool> m_running{false};
    ProgressMonitor *m_monitor = nullptr;
    StringBuffer m_host;
    int32_t m_port = 0;
    bool m_succeeded = false;
    int32_t m_flags = 0;
    int32_t m_family = 0;
    int32_t m_socketType = 0;
    int32_t m_protocol = 0;
    addrinfo *m_addressList = nullptr;
};

// family, flags, protocol and socketType are the getaddrinfo hints (system values).
bool resolveHostname6(HostnameResolveIpv6 &resolver, const StringBuffer &host, int32_t port, uint32_t maxWaitMs,
                      LogBase &log, ProgressMonitor *monitor, int32_t family, int32_t flags, int32_t protocol,
                      int32_t socketType, bool &aborted, bool &timedOut);

bool domainLookupIpv4_win32(const StringBuffer &host, uint32_t maxWaitMs, LogBase &log, ProgressMonitor *monitor,
                            StringBuffer &addressText, uint32_t &ipv4, bool &aborted, bool &timedOut);

// The host's IPv4 address as dotted text (localhost and dotted addresses need no lookup).
bool dnsLookup(const StringBuffer &host, uint32_t maxWaitMs, SocketParams &params, LogBase &log, XString &address);

// The first IPv4 address (network order) and the official name of a host; the failure is
// logged with the name asked ("gethostbyname_arg"). Only the name as given is tried.
bool vo_gethostbyname(const char *name, uint32_t &address, StringBuffer &officialName, LogBase &log);

// The local host's name, cached for the life of the process after the first success.
bool getLocalHostname(StringBuffer &out, LogBase &log);

// The process-wide name cache stays switched off: lookups miss and inserts do nothing.
bool dnsCacheLookup(const StringBuffer &host, StringBuffer &addressText);
void dnsCacheInsert(const StringBuffer &host, const StringBuffer &addressText);

} // namespace vorlane
