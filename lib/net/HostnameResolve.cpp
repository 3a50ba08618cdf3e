/*
 * Resolves host names to addresses on detached worker threads, so the caller can poll for an abort
 * or a timeout. HostnameResolve handles IPv4: it checks literal addresses and the DNS cache first,
 * which here always misses and never stores. Otherwise it starts worker, which writes m_resultText
 * and m_ipv4 and then clears m_running, the flag resolve polls. HostnameResolveIpv6 works the same
 * way through getAddressInfo, or runs synchronously when there is no heartbeat. Each worker holds
 * its own reference, so the object stays alive when the caller returns early. The local host name
 * is cached once in a mutex-guarded string.
 */
#include "lib/net/HostnameResolve.h"

#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/net/AddressText.h"
#include "lib/net/NetClock.h"
#include "lib/net/SocketParams.h"
#include "lib/net/WinsockServices.h"
#include "lib/runtime/ProgressMonitor.h"
#include "platform/posix/Sockets.h"

#include <cstring>
#include <mutex>
#include <netdb.h>
#include <new>
#include <string>
#include <thread>

namespace vorlane {

namespace {

// Removes the first "http://" and "https://", cuts at "/" and ":" and trims.
void cleanHostForLookup(StringBuffer &host)
{
    host.replaceFirst("http://", "", false);
    host.replaceFirst("https://", "", false);
    host.truncateAtFirstChar('/');
    host.truncateAtFirstChar(':');
    host.trimWhitespace();
}

// Starts fn(object) on a detached thread holding one more reference; false when no thread
// could be started (the extra reference is given back).
template <class T> bool startWorker(T *object, void (*fn)(T *))
{
    // The reference is taken before the thread exists, so the worker can never see a freed object.
    // The worker gives the reference back when it finishes.
    object->incRefCount();
    try {
        // std::thread throws std::system_error when no thread can be started, which the catch
        // turns into false.
        std::thread(fn, object).detach();
        return true;
    } catch (...) {
        object->decRefCount();
        return false;
    }
}

// Polls a worker's running flag: 2 ms for the first 200 polls, then 10 ms.
uint32_t pollSleep(uint32_t polls)
{
    // The first 200 polls take about 400 ms of sleep; after that each poll waits 10 ms.
    const uint32_t ms = polls < 200 ? 2 : 10;
    netSleepMs(ms);
    return ms;
}

// Guards g_localName, which getLocalHostname fills at most once.
std::mutex g_localNameLock;
std::string g_localName;

} // namespace

// ---- IPv4 ----

HostnameResolve *HostnameResolve::createNew()
{
    // Returns null when allocation fails; otherwise the object starts with the one reference the
    // caller owns.
    auto *r = new (std::nothrow) HostnameResolve();
    if (r != nullptr)
        r->incRefCount();
    return r;
}

void HostnameResolve::worker(HostnameResolve *self)
{
    try {
        uint32_t address = 0;
        std::string official;
        // Cleared first so that a failed lookup leaves empty text, which resolve treats as
        // failure.
        self->m_resultText.clear();
        if (lookupHostByNameIpv4(self->m_host.getString(), address, official)) {
            self->m_ipv4 = address;
            ipv4ToText(reinterpret_cast<const unsigned char *>(&address), self->m_resultText);
        }
    } catch (...) {
        self->m_resultText.clear();
    }
    // This release store pairs with the acquire load in resolve's loop, so m_resultText and m_ipv4
    // are visible once the flag reads false.
    self->m_running.store(false, std::memory_order_release);
    // This may be the last reference, so self is not touched after it.
    self->decRefCount();
}

bool HostnameResolve::resolve(const StringBuffer &hostIn, uint32_t maxWaitMs, LogBase &log, ProgressMonitor *monitor,
                              StringBuffer &addressText, uint32_t &ipv4, bool &aborted, bool &timedOut)
{
    aborted = false;
    timedOut = false;
    addressText.clear();
    ipv4 = 0;
    StringBuffer host;
    host.appendSb(hostIn);
    cleanHostForLookup(host);
    if (host.isEmpty()) {
        log.logError("Invalid hostname for resolving hostname to IP address.");
        log.logDataSb("hostname", hostIn);
        return false;
    }
    if (monitor != nullptr)
        monitor->progressInfo("HostnameResolve", host.getString());
    log.logDataSb("dnsCacheLookup", host);

    StringBuffer answer;
    unsigned char bytes[4];
    // A literal IPv4 address becomes the answer without a cache lookup.
    if (parseIpv4(host.getString(), bytes))
        answer.appendSb(host);
    else
        dnsCacheLookup(host, answer);
    // The answer must parse as IPv4; anything else falls through to a real lookup.
    if (!answer.isEmpty() && parseIpv4(answer.getString(), bytes)) {
        addressText.appendSb(answer);
        std::memcpy(&ipv4, bytes, 4);
        if (monitor != nullptr)
            monitor->progressInfo("ResolvedToIp", answer.getString());
        log.logDataSb("dnsCacheHit", answer);
        return true;
    }

    // The worker's inputs are stored, and m_running is set, before the thread starts, so the loop
    // cannot read a stale false.
    m_host.setFromSb(host);
    m_monitor = monitor;
    m_running.store(true);
    const uint32_t start = netTickCount();
    if (!startWorker<HostnameResolve>(this, worker)) {
        m_running.store(false);
        log.logError("Failed to start background thread for resolving IPV4 domain name.");
        return false;
    }
    log.logInfo("Resolving domain name (IPV4)");

    uint32_t polls = 0, sinceCheck = 0;
    // A heartbeat of zero, or no monitor, disables the abort check; only the timeout then applies.
    const uint32_t heartbeat = monitor != nullptr ? monitor->getHeartbeatMs() : 0;
    while (m_running.load(std::memory_order_acquire)) {
        sinceCheck += pollSleep(polls++);
        // sinceCheck adds up the milliseconds slept. With a heartbeat of 100, the check runs about
        // every 50 early polls, then every 10.
        if (monitor != nullptr && heartbeat != 0 && sinceCheck >= heartbeat) {
            sinceCheck = 0;
            if (monitor->abortCheck(log)) {
                aborted = true;
                log.logError("DNS lookup aborted by application callback");
                return false;
            }
        }
        const uint32_t now = netTickCount();
        // maxWaitMs 0 waits without limit. While now is below start, as after the tick counter
        // wraps, no timeout is seen.
        if (maxWaitMs != 0 && now >= start && now - start > maxWaitMs) {
            timedOut = true;
            // Returning here leaves the worker running; its own reference keeps the object alive,
            // and its result is not read.
            return false;
        }
    }
    // Read only after the worker has cleared m_running.
    addressText.appendSb(m_resultText);
    ipv4 = m_ipv4;
    if (addressText.isEmpty())
        return false;
    // Stored under the cleaned host name.
    dnsCacheInsert(host, addressText);
    if (monitor != nullptr)
        monitor->progressInfo("ResolvedToIp", addressText.getString());
    log.logDataSb("resolvedToIp", addressText);
    return true;
}

bool domainLookupIpv4_win32(const StringBuffer &host, uint32_t maxWaitMs, LogBase &log, ProgressMonitor *monitor,
                            StringBuffer &addressText, uint32_t &ipv4, bool &aborted, bool &timedOut)
{
    LogContextExitor ctx(log, "domainLookupIpv4_win32");
    addressText.clear();
    ipv4 = 0;
    aborted = false;
    timedOut = false;
    if (!checkStartupWSA())
        return false;
    // One attempt on the name as given: a name that does not resolve is not tried again with
    // characters stripped or "www." put in front, which could reach a different host.
    HostnameResolve *resolver = HostnameResolve::createNew();
    if (resolver == nullptr)
        return false;
    bool ok;
    {
        LogContextExitor inner(log, "resolveHostname1");
        ok = resolver->resolve(host, maxWaitMs, log, monitor, addressText, ipv4, aborted, timedOut);
    }
    // Drops the caller's reference. A worker still running after an abort or timeout keeps the
    // object until it finishes.
    resolver->decRefCount();
    if (timedOut)
        log.logError("DNS timed out.");
    return ok && !addressText.isEmpty();
}

bool dnsLookup(const StringBuffer &hostIn, uint32_t maxWaitMs, SocketParams &params, LogBase &log, XString &address)
{
    LogContextExitor ctx(log, "dnsLookup");
    if (log.isVerbose())
        log.logDataSb("domain", hostIn);
    params.clearResults();
    StringBuffer host;
    host.appendSb(hostIn);
    host.trimWhitespace();
    if (host.isEmpty()) {
        log.logError("DNS lookup failed; domain name is empty");
        return false;
    }
    if (isIpv4Address(host)) {
        address.setFromSbUtf8(host);
        return true;
    }
    if (host.equalsIgnoreCase("localhost")) {
        address.setFromUtf8("127.0.0.1");
        return true;
    }
    if (!checkStartupWSA())
        return false;
    StringBuffer text;
    uint32_t ipv4 = 0;
    bool ok;
    {
        LogContextExitor inner(log, "domainLookup_ipv4");
        // The abort and timeout outcomes are written straight into params.
        ok = domainLookupIpv4_win32(host, maxWaitMs, log, params.getMonitor(), text, ipv4, params.aborted,
                                    params.timedOut);
    }
    if (ok && !text.isEmpty()) {
        address.setFromSbUtf8(text);
        return true;
    }
    log.logError("DNS lookup failed.");
    log.logDataSb("domain", host);
    return false;
}

// ---- dual stack ----

HostnameResolveIpv6 *HostnameResolveIpv6::createNew()
{
    auto *r = new (std::nothrow) HostnameResolveIpv6();
    if (r != nullptr)
        r->incRefCount();
    return r;
}

// Frees only the list still held; a list handed out by takeAddressList is the caller's to free.
HostnameResolveIpv6::~HostnameResolveIpv6() { freeAddressInfo(m_addressList); }

// Ownership of the list passes to the caller, and the object no longer frees it.
addrinfo *HostnameResolveIpv6::takeAddressList()
{
    addrinfo *list = m_addressList;
    m_addressList = nullptr;
    return list;
}

namespace {

void fillHints(const HostnameResolveIpv6 &r, addrinfo &hints)
{
    hints = addrinfo{};
    hints.ai_flags = r.m_flags;
    hints.ai_family = r.m_family;
    hints.ai_socktype = r.m_socketType;
    hints.ai_protocol = r.m_protocol;
}

void dualStackWorker(HostnameResolveIpv6 *self)
{
    try {
        addrinfo hints;
        fillHints(*self, hints);
        // Nulled before the call, so a throwing lookup leaves no stale pointer.
        self->m_addressList = nullptr;
        LogNull quiet;
        self->m_succeeded = getAddressInfo(self->m_host.getString(), self->m_port, &hints, quiet, &self->m_addressList);
    } catch (...) {
        self->m_succeeded = false;
    }
    self->m_running.store(false, std::memory_order_release);
    self->decRefCount();
}

} // namespace

bool resolveHostname6(HostnameResolveIpv6 &r, const StringBuffer &hostIn, int32_t port, uint32_t maxWaitMs,
                      LogBase &log, ProgressMonitor *monitor, int32_t family, int32_t flags, int32_t protocol,
                      int32_t socketType, bool &aborted, bool &timedOut)
{
    LogContextExitor ctx(log, "resolveHostname6");
    if (log.isVerbose())
        log.logDataUInt32("maxTimeMs", maxWaitMs);
    aborted = false;
    timedOut = false;
    StringBuffer host;
    host.appendSb(hostIn);
    cleanHostForLookup(host);
    // The lookup settings are stored in r even when the cleaned host turns out to be empty.
    r.m_host.setFromSb(host);
    r.m_port = port;
    r.m_family = family;
    r.m_flags = flags;
    r.m_protocol = protocol;
    r.m_socketType = socketType;
    if (host.isEmpty()) {
        log.logError("Invalid hostname for resolving hostname to IP address.");
        log.logDataSb("hostname", hostIn);
        return false;
    }
    if (monitor != nullptr)
        monitor->progressInfo("HostnameResolve", host.getString());
    const uint32_t heartbeat = monitor != nullptr ? monitor->getHeartbeatMs() : 0;
    // Without a heartbeat, and unless the log has the ForceDnsBgThread option, the lookup runs on
    // this thread, and maxWaitMs does not apply.
    if (heartbeat == 0 && !log.hasOption("ForceDnsBgThread")) {
        addrinfo hints;
        fillHints(r, hints);
        // Any list from an earlier lookup is freed before being replaced.
        freeAddressInfo(r.takeAddressList());
        r.m_succeeded = getAddressInfo(host.getString(), port, &hints, log, &r.m_addressList);
        return r.m_succeeded;
    }

    r.m_monitor = monitor;
    r.m_succeeded = false;
    freeAddressInfo(r.takeAddressList());
    r.m_running.store(true);
    const uint32_t start = netTickCount();
    if (!startWorker<HostnameResolveIpv6>(&r, dualStackWorker)) {
        r.m_running.store(false);
        log.logError("Failed to start background thread for resolving domain name.");
        return false;
    }
    if (log.isVerbose())
        log.logInfo("Resolving domain name (IPV4/IPV6)...");
    // count counts polls, not milliseconds. With a heartbeat of 50, abort and timeout are checked
    // every 50 polls, about 100 ms apart at first and 500 ms later. A forced background thread
    // with heartbeat 0 checks on every poll.
    uint32_t polls = 0, count = 0;
    while (r.m_running.load(std::memory_order_acquire)) {
        pollSleep(polls++);
        ++count;
        if (count < heartbeat)
            continue;
        count = 0;
        if (monitor != nullptr && monitor->abortCheck(log)) {
            aborted = true;
            log.logError("DNS lookup aborted by application callback");
            return false;
        }
        const uint32_t now = netTickCount();
        if (maxWaitMs != 0 && now >= start && now - start > maxWaitMs) {
            log.logError("Timeout in resolving domain name.");
            timedOut = true;
            return false;
        }
    }
    // Read after the acquire load has seen the worker finish.
    return r.m_succeeded;
}

// ---- local name and the switched-off cache ----

bool vo_gethostbyname(const char *name, uint32_t &address, StringBuffer &officialName, LogBase &log)
{
    LogContextExitor ctx(log, "vo_gethostbyname");
    officialName.clear();
    // A null name fails without logging.
    if (!checkStartupWSA() || name == nullptr)
        return false;
    std::string official;
    if (lookupHostByNameIpv4(name, address, official)) {
        officialName.setString(official.c_str());
        return true;
    }
    logLastSocketError(nullptr, log);
    log.logData("gethostbyname_arg", name);
    return false;
}

bool getLocalHostname(StringBuffer &out, LogBase &log)
{
    {
        // A name cached by an earlier call is returned under the lock.
        std::lock_guard<std::mutex> lock(g_localNameLock);
        if (!g_localName.empty()) {
            out.setString(g_localName.c_str());
            return true;
        }
    }
    LogContextExitor ctx(log, "getLocalHostname", log.isVerbose());
    if (!checkStartupWSA())
        return false;
    std::string name;
    bool ok = false;
    // The official name from a lookup replaces the bare host name when that lookup succeeds;
    // otherwise the computer name is tried.
    if (platform::localHostName(name, 500)) {
        uint32_t address = 0;
        StringBuffer official;
        if (vo_gethostbyname(name.c_str(), address, official, log)) {
            name = official.getString();
            ok = true;
        }
    }
    if (!ok)
        ok = platform::computerName(name);
    if (!ok) {
        // "localhost" is written to out even though the call reports failure.
        out.setString("localhost");
        return false;
    }
    // The returned name is capped at 499 characters. It is cached only if it is under 200
    // characters and no other thread has cached one meanwhile.
    if (name.size() > 499)
        name.resize(499);
    out.setString(name.c_str());
    std::lock_guard<std::mutex> lock(g_localNameLock);
    if (g_localName.empty() && name.size() < 200)
        g_localName = name;
    return true;
}

// The DNS cache is switched off: every lookup misses and every insert is dropped.
bool dnsCacheLookup(const StringBuffer &, StringBuffer &) { return false; }
void dnsCacheInsert(const StringBuffer &, const StringBuffer &) {}

} // namespace vorlane
