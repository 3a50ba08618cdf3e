/*
 * Keeps the kept-alive HTTP connections of one object and the TLS sessions left behind by
 * connections that were dropped, all under the pool's own lock. findAddHttpConn either returns a
 * matching live connection or creates a new one. A new TLS connection takes a saved session for
 * its host so the transport can resume it. The connections array is kept least recently used
 * first: a reused connection moves to the end, and eviction takes index 0. Each path that drops a
 * connection first moves its TLS session into recentTlsSessions through saveTlsSessionInfo, then
 * releases the pool's reference.
 */
#include "lib/http/HttpConnPool.h"

#include "lib/core/LogBase.h"
#include "lib/http/HttpConnectionRc.h"
#include "lib/http/HttpControl.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/NetClock.h"
#include "lib/tls/SChannelVorlane.h"
#include "lib/tls/TlsSessionInfo.h"

namespace vorlane {

RecentTlsSession::RecentTlsSession() = default;

// When the entry or its session fails its validity check, the pointer is released instead of
// deleted, so reset only ever deletes a session that checks out.
RecentTlsSession::~RecentTlsSession()
{
    if (!isValidObject() || (session && !session->isValidObject()))
        (void)session.release();
    session.reset();
}

HttpConnPool::HttpConnPool()
{
    // The array owns its entries, so removeAt followed by deleteObject, and removeAllObjects,
    // delete them together with their sessions.
    recentTlsSessions.setOwnsObjects(true);
    // Connections of this pool may run TLS.
    installTlsLayer();
}

HttpConnPool::~HttpConnPool()
{
    CritSecExitor lock(this);
    connections.removeAllObjects();
    recentTlsSessions.removeAllObjects();
}

int32_t HttpConnPool::numConnections()
{
    CritSecExitor lock(this);
    return connections.getSize();
}

int32_t HttpConnPool::numRecentTlsSessions()
{
    CritSecExitor lock(this);
    return recentTlsSessions.getSize();
}

// Index 0 is the least recently used connection because findAddHttpConn moves each reused
// connection to the end.
HttpConnectionRc *HttpConnPool::connectionAt(int32_t index)
{
    CritSecExitor lock(this);
    return static_cast<HttpConnectionRc *>(connections.refCountedAt(index));
}

// A connection that has never been stamped (tick 0) is never stale, and neither is any connection
// when the log options contain "keepinactiveconnections" in any case. Example with the default
// 55000 ms limit: last used at 1000, now 57000, so 56000 > 55000 and the connection is stale. For
// a host containing shortIdleHostFragment, 21000 ms idle is already past the 20000 ms limit.
bool HttpConnPool::isInactiveTooLong(HttpConnectionRc &conn, LogBase &log)
{
    if (conn.lastUsedTick == 0)
        return false;
    StringBuffer lowered;
    lowered.setFromSb(log.getOptions());
    lowered.toLowerCase();
    if (lowered.containsSubstring("keepinactiveconnections"))
        return false;
    uint32_t limit = idleLimitMs;
    if (!shortIdleHostFragment.isEmpty() && conn.host.containsSubstring(shortIdleHostFragment.getString()))
        limit = kShortIdleLimitMs;
    const uint32_t now = netTickCount();
    // If the tick count wrapped, the connection is restamped so that the next check measures from
    // now.
    if (conn.lastUsedTick >= now) {
        // The tick count wrapped (or no time passed): start counting again.
        conn.lastUsedTick = now;
        return false;
    }
    return now - conn.lastUsedTick > limit;
}

// Takes no lock of its own; findAddHttpConn calls it while holding the pool lock. Entries that
// fail validity are dropped along the way. The first entry for the host (any case) is removed and
// its session moves to the connection. If that session is invalid, the scan goes on without
// advancing i, because removeAt already shifted the next entry into place.
void HttpConnPool::takeRecentTlsSession(HttpConnectionRc &conn, const char *host, LogBase &log)
{
    LogContextExitor ctx(log, "findRecentTlsSession");
    for (int32_t i = 0; i < recentTlsSessions.getSize();) {
        auto *entry = static_cast<RecentTlsSession *>(recentTlsSessions.elementAt(i));
        if (entry == nullptr || !entry->isValidObject()) {
            log.logError("Found invalid RecentTlsSession object.");
            recentTlsSessions.removeAt(i);
            continue;
        }
        if (!entry->host.equalsIgnoreCase(host)) {
            ++i;
            continue;
        }
        recentTlsSessions.removeAt(i);
        // The session is released before the entry is deleted, so the entry's destructor finds it
        // null and does not delete it.
        TlsSessionInfo *session = entry->session.release();
        delete entry;
        if (session != nullptr && session->isValidObject()) {
            if (log.isVerbose()) {
                log.logInfo("Returning matching recent TLS session.");
                log.logDataAnsi("host", host);
            }
            conn.setTlsSession(session);
            return;
        }
        log.logError("Found invalid TlsSessionInfo object.");
    }
}

// The caller gets one reference. A newly created connection holds two: one for the pool and one
// for the caller. Its host is not set here; openHttpConnection fills it in later.
HttpConnectionRc *HttpConnPool::findAddHttpConn(const char *hostText, int32_t port, bool tls, bool forceNew,
                                                HttpControl &, _clsTls &object, LogBase &log)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(log, "findAddHttpConn");
    StringBuffer host;
    // More than one colon is taken as an IPv6 literal, whose colons must survive.
    // "example.com:8080" has one colon and becomes "example.com", while "[::1]" keeps its colons.
    cleanHttpHost(hostText, StringBuffer(hostText != nullptr ? hostText : "").countChar(':') > 1, host);
    if (log.isVerbose()) {
        log.logDataSb("sbHostname0", host);
        log.logDataInt("port", port);
        log.logDataBool("bTls", tls);
        log.logDataBool("bForceNewConnection", forceNew);
    }
    StringBuffer proxyHost;
    int32_t proxyPort = 0;
    object.getHttpProxy(false, proxyHost, proxyPort, log);
    if (log.isVerbose()) {
        log.logDataSb("sbProxyDomain", proxyHost);
        log.logDataInt("proxyPort", proxyPort);
        log.logDataInt("numExistingConnections", connections.getSize());
    }

    for (int32_t i = 0; i < connections.getSize();) {
        auto *conn = static_cast<HttpConnectionRc *>(connections.refCountedAt(i));
        if (conn == nullptr) {
            connections.removeRefCountedAt(i);
            continue;
        }
        if (conn->validity != HttpConnectionRc::kValidity) {
            log.logError("Invalid HTTP connection object found.");
            connections.removeRefCountedAt(i);
            continue;
        }
        // A plain connection never carries an https request, nor the other way round.
        bool match = conn->port == port && conn->tls == tls && conn->host.equalsIgnoreCase(host.getString());
        // Proxy fields are compared only when a proxy is configured now.
        if (match && !proxyHost.isEmpty()) {
            StringBuffer connProxy;
            connProxy.append(conn->httpProxyHostname.getUtf8());
            match = conn->httpProxyPort == proxyPort && connProxy.equalsIgnoreCase(proxyHost.getString());
        }
        if (!match) {
            ++i;
            continue;
        }
        // Only the first match is dropped: break goes on to create a new connection. The stale
        // test is skipped when forceNew already decides.
        const bool stale = !forceNew && isInactiveTooLong(*conn, log);
        if (forceNew || stale) {
            if (stale && log.isVerbose())
                log.logInfo("inactiveForTooLong");
            RefCountedObject *removed = connections.removeRefCountedAt(i);
            saveTlsSessionInfo(*conn, log);
            conn->quickCloseHttpConnection(nullptr, true, log);
            // This releases the pool's reference; conn must not be used after this.
            if (removed != nullptr)
                removed->decRefCount();
            break;
        }
        // Moving the reused connection to the end keeps index 0 as the eviction candidate. This is
        // done only when a connection limit applies.
        if (maxConnections != 0 && i != connections.getSize() - 1) {
            RefCountedObject *moved = connections.removeRefCountedAt(i);
            connections.appendRefCounted(moved);
        }
        if (log.isVerbose())
            log.logInfo(proxyHost.isEmpty() ? "Found existing connection." : "Found existing proxy connection.");
        conn->lastUsedTick = netTickCount();
        // A Digest answer is bound to its nonce and request: never replay it.
        if (conn->authorization.beginsWithIgnoreCase("Digest"))
            conn->authorization.clear();
        conn->incRefCount();
        conn->setSessionLogPath(sessionLogPath.getUtf8());
        return conn;
    }

    // Example: maxConnections 10 with 10 pooled and no match, so index 0 is closed and released
    // before the new one is added.
    if (maxConnections != 0 && static_cast<uint32_t>(connections.getSize()) >= maxConnections) {
        if (log.isVerbose())
            log.logInfo("At max connections, removing oldest.");
        RefCountedObject *oldest = connections.removeRefCountedAt(0);
        if (oldest != nullptr) {
            auto *old = static_cast<HttpConnectionRc *>(oldest);
            saveTlsSessionInfo(*old, log);
            old->quickCloseHttpConnection(nullptr, true, log);
            oldest->decRefCount();
        }
    }
    auto *conn = new (std::nothrow) HttpConnectionRc();
    if (conn == nullptr)
        return nullptr;
    conn->incRefCount(); // the pool's reference
    conn->port = port;
    conn->tls = tls;
    // If the append fails, the pool's only reference is dropped, which leaves no owner.
    if (!connections.appendRefCounted(conn)) {
        conn->decRefCount();
        return nullptr;
    }
    if (tls)
        takeRecentTlsSession(*conn, host.getString(), log);
    if (log.isVerbose())
        log.logInfo("Will need to open a new connection.");
    conn->lastUsedTick = netTickCount();
    conn->incRefCount();
    conn->setSessionLogPath(sessionLogPath.getUtf8());
    return conn;
}

// Takes no lock of its own; every caller holds the pool lock. The session is stored under
// sessionHost, which is recorded when TLS was opened, because quickCloseHttpConnection clears
// host. The list keeps only the newest kMaxRecentTlsSessions entries and drops from the front.
void HttpConnPool::saveTlsSessionInfo(HttpConnectionRc &conn, LogBase &log)
{
    LogContextExitor ctx(log, "saveTlsSessionInfo");
    TlsSessionInfo *session = conn.takeTlsSession();
    if (session == nullptr)
        return;
    auto *entry = new (std::nothrow) RecentTlsSession();
    if (entry == nullptr) {
        delete session;
        return;
    }
    entry->host.setFromSb(conn.sessionHost().isEmpty() ? conn.host : conn.sessionHost());
    entry->session.reset(session);
    if (log.isVerbose() && !entry->host.isEmpty())
        log.logDataSb("host", entry->host);
    recentTlsSessions.appendObject(entry);
    while (recentTlsSessions.getSize() > kMaxRecentTlsSessions)
        VorlaneObject::deleteObject(recentTlsSessions.removeAt(0));
}

// A connection that is already disconnected needs no close call. Its TLS session is still saved
// before the pool's reference is released.
void HttpConnPool::removeNonConnected(LogBase &log)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(log, "removeNonConnected");
    for (int32_t i = 0; i < connections.getSize();) {
        auto *conn = static_cast<HttpConnectionRc *>(connections.refCountedAt(i));
        if (conn == nullptr) {
            connections.removeRefCountedAt(i);
            continue;
        }
        if (!conn->isNotConnected()) {
            ++i;
            continue;
        }
        connections.removeRefCountedAt(i);
        saveTlsSessionInfo(*conn, log);
        conn->decRefCount();
    }
}

// Connections are taken from the front until none remain. Each one's session is saved before it is
// closed, and quick is passed on to the close.
void HttpConnPool::removeAllHttpConnections(bool quick, ProgressMonitor *progress, LogBase &log)
{
    CritSecExitor lock(this);
    LogContextExitor ctx(log, "removeAllHttpConnections");
    const uint32_t start = netTickCount();
    if (log.isVerbose()) {
        log.logDataBool("quickDisconnect", quick);
        log.logDataInt("numExistingConnections", connections.getSize());
    }
    while (connections.getSize() != 0) {
        auto *conn = static_cast<HttpConnectionRc *>(connections.removeRefCountedAt(0));
        if (conn == nullptr)
            continue;
        LogContextExitor inner(log, "connection");
        if (log.isVerbose()) {
            log.logDataSb("hostname", conn->host);
            log.logDataInt("port", conn->port);
        }
        saveTlsSessionInfo(*conn, log);
        conn->quickCloseHttpConnection(progress, quick, log);
        conn->decRefCount();
    }
    if (log.isVerbose())
        log.logElapsedMs("timeToCloseAllConnections", start);
}

void HttpConnPool::clearRecentTlsSessions()
{
    CritSecExitor lock(this);
    recentTlsSessions.removeAllObjects();
}

// Applies to the pooled connections only; connections created later do not get this value here.
void HttpConnPool::setMaxRecvBandwidthAll(int32_t bytesPerSecond)
{
    CritSecExitor lock(this);
    for (int32_t i = 0; i < connections.getSize(); ++i)
        if (auto *conn = static_cast<HttpConnectionRc *>(connections.refCountedAt(i)))
            conn->setMaxRecvBandwidth(bytesPerSecond);
}

void HttpConnPool::setMaxSendBandwidthAll(int32_t bytesPerSecond)
{
    CritSecExitor lock(this);
    for (int32_t i = 0; i < connections.getSize(); ++i)
        if (auto *conn = static_cast<HttpConnectionRc *>(connections.refCountedAt(i)))
            conn->setMaxSendBandwidth(bytesPerSecond);
}

} // namespace vorlane
