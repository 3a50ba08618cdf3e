// The connection pool's matching, capacity, idle and Digest rules, without a network.
#include "lib/core/LogBase.h"
#include "lib/http/HttpConnPool.h"
#include "lib/http/HttpConnectionRc.h"
#include "lib/http/HttpControl.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/NetClock.h"
#include "lib/tls/TlsSessionInfo.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;

namespace {

uint32_t g_now = 0;
uint32_t fakeTick() { return g_now; }

// The pool's idle rule reads the network clock; the tests move it by hand.
struct FakeClock {
    FakeClock() : saved(setNetClockHooks(NetClockHooks{&fakeTick, nullptr})) { g_now = 1000000; }
    ~FakeClock() { setNetClockHooks(saved); }
    NetClockHooks saved;
};

TEST(ConnPoolTest, SchemeHostCasePortAndCapacity)
{
    HttpControl options;
    _clsTls object;
    LogNull log;
    HttpConnPool pool;
    HttpConnectionRc *a = pool.findAddHttpConn("Example.COM", 80, false, false, options, object, log);
    a->host.setString("example.com"); // as an open connection has it
    a->decRefCount();
    HttpConnectionRc *same = pool.findAddHttpConn("example.com", 80, false, false, options, object, log);
    EXPECT_EQ(same, a);
    same->decRefCount();
    // An https request never takes the plain connection.
    HttpConnectionRc *secure = pool.findAddHttpConn("example.com", 80, true, false, options, object, log);
    EXPECT_NE(secure, a);
    secure->decRefCount();
    EXPECT_EQ(pool.numConnections(), 2);

    for (int i = 0; i < 8; ++i) {
        HttpConnectionRc *c = pool.findAddHttpConn(("h" + std::to_string(i)).c_str(), 80, false, false, options,
                                                   object, log);
        c->host.setString(("h" + std::to_string(i)).c_str());
        c->decRefCount();
    }
    EXPECT_EQ(pool.numConnections(), 10);
    // Reusing the first makes it the most recent, so the next new host evicts the second.
    HttpConnectionRc *again = pool.findAddHttpConn("EXAMPLE.com", 80, false, false, options, object, log);
    EXPECT_EQ(again, a);
    again->decRefCount();
    EXPECT_EQ(pool.connectionAt(pool.numConnections() - 1), a);
    HttpConnectionRc *eleventh = pool.findAddHttpConn("h-new", 80, false, false, options, object, log);
    eleventh->decRefCount();
    EXPECT_EQ(pool.numConnections(), 10);
    // The least recently used one, the https connection, went.
    for (int i = 0; i < pool.numConnections(); ++i)
        EXPECT_FALSE(pool.connectionAt(i)->tls);
}

TEST(ConnPoolTest, IdleConnectionsAreReplacedUnlessKeptAndDigestIsNeverReplayed)
{
    HttpControl options;
    _clsTls object;
    LogNull log;
    HttpConnPool pool;
    FakeClock clock;
    pool.shortIdleHostFragment.setString("storage.test");
    struct Case {
        const char *host;
        uint32_t idleMs;
        const char *logOptions;
        bool reused;
    };
    const Case cases[] = {
        {"a.test", 54000, "", true},
        {"b.test", 55001, "", false},
        {"c.test", 55001, "KeepInactiveConnections", true},
        {"x.storage.test", 19000, "", true},
        {"y.storage.test", 20001, "", false},
    };
    // Each case advances the clock from the moment its connection was last used.
    for (const Case &c : cases) {
        HttpConnectionRc *first = pool.findAddHttpConn(c.host, 443, true, false, options, object, log);
        first->host.setString(c.host);
        first->authorization.setString("Digest username=\"u\"");
        g_now += c.idleMs;
        // The caller's reference is kept until the comparison, so a replacement cannot take
        // the same address.
        log.setOptions(c.logOptions);
        HttpConnectionRc *second = pool.findAddHttpConn(c.host, 443, true, false, options, object, log);
        EXPECT_EQ(second == first, c.reused) << c.host;
        EXPECT_TRUE(second->authorization.isEmpty()) << c.host;
        second->decRefCount();
        first->decRefCount();
        log.setOptions("");
    }
}

TEST(ConnPoolTest, RememberedTlsSessionsAreFoundByHostInAnyCaseAndTheSeventeenthPushesOutTheOldest)
{
    HttpControl options;
    _clsTls object;
    LogNull log;
    HttpConnPool pool;
    for (int i = 0; i < 17; ++i) {
        HttpConnectionRc conn;
        conn.host.setString(("host" + std::to_string(i) + ".test").c_str());
        auto *session = new TlsSessionInfo();
        session->m_sessionId.appendByte(static_cast<unsigned char>(i));
        session->m_masterSecret.appendByte(1);
        conn.setTlsSession(session);
        pool.saveTlsSessionInfo(conn, log);
        EXPECT_EQ(conn.getTlsSession(), nullptr);
    }
    EXPECT_EQ(pool.numRecentTlsSessions(), HttpConnPool::kMaxRecentTlsSessions);

    HttpConnectionRc *resumed = pool.findAddHttpConn("HOST16.Test", 443, true, false, options, object, log);
    ASSERT_NE(resumed->getTlsSession(), nullptr);
    EXPECT_EQ(resumed->getTlsSession()->m_sessionId.byteAt(0), 16);
    resumed->decRefCount();
    EXPECT_EQ(pool.numRecentTlsSessions(), HttpConnPool::kMaxRecentTlsSessions - 1);
    // The first one was pushed out; a plain connection takes no session.
    HttpConnectionRc *pushedOut = pool.findAddHttpConn("host0.test", 443, true, false, options, object, log);
    EXPECT_EQ(pushedOut->getTlsSession(), nullptr);
    pushedOut->decRefCount();
    HttpConnectionRc *plain = pool.findAddHttpConn("host5.test", 80, false, false, options, object, log);
    EXPECT_EQ(plain->getTlsSession(), nullptr);
    plain->decRefCount();
}

} // namespace
