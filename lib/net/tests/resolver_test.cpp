/*
 * Exercises host-name resolution against FakeResolver, which the fixture installs through
 * setNameLookupHooks in SetUp and replaces with the saved hooks in TearDown. The fake records each
 * name and calling thread, resolves only known.test, and can keep lookups blocked until released.
 * That lets tests force time-outs, heartbeat aborts and background workers. Worker threads can
 * outlive a timed-out call and still reach the fake through the static current pointer, so
 * TearDown releases any hold and waits for running to reach zero before restoring the hooks.
 */
#include "lib/core/XString.h"
#include "lib/net/HostnameResolve.h"
#include "lib/net/SocketParams.h"
#include "lib/net/WinsockServices.h"
#include "lib/net/tests/NetTestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <set>
#include <thread>

using namespace vorlane;
using namespace vorlane::nettest;

namespace {

// A resolver the tests control: it records every name asked, answers 10.1.2.3 for names in
// its table, fails the rest, and can be held until released.
struct FakeResolver {
    // Guards all fields below. cv is notified whenever running or hold changes, and both waitIdle
    // and the tests' own waits on running depend on that.
    std::mutex lock;
    std::condition_variable cv;
    bool hold = false;
    // Number of lookups currently blocked inside waitWhileHeld; waitIdle waits for it to reach
    // zero.
    int running = 0;
    std::vector<std::string> asked;
    std::set<std::thread::id> threads;

    // The static hook functions reach the fixture's fake only through this pointer, which SetUp
    // sets.
    static FakeResolver *current;

    // Counts itself in running and notifies before waiting, so a test blocked on running > 0
    // learns that the lookup is inside the resolver. It notifies again after leaving so waitIdle
    // can wake.
    void waitWhileHeld()
    {
        std::unique_lock<std::mutex> l(lock);
        ++running;
        cv.notify_all();
        cv.wait(l, [this] { return !hold; });
        --running;
        cv.notify_all();
    }
    void record(const char *name)
    {
        std::lock_guard<std::mutex> l(lock);
        asked.emplace_back(name);
        threads.insert(std::this_thread::get_id());
    }
    void release()
    {
        std::lock_guard<std::mutex> l(lock);
        hold = false;
        cv.notify_all();
    }
    // Waits (at most 5 s) until no lookup is inside the resolver.
    bool waitIdle()
    {
        std::unique_lock<std::mutex> l(lock);
        return cv.wait_for(l, std::chrono::seconds(5), [this] { return running == 0; });
    }
    static bool known(const char *name) { return std::string(name) == "known.test"; }

    static bool hostByName(const char *name, uint32_t &address, std::string &official)
    {
        // The name is recorded before the hold, so a lookup that later times out still appears in
        // asked.
        current->record(name);
        current->waitWhileHeld();
        if (!known(name))
            return false;
        // The four bytes are copied in the order written, giving the in-memory byte layout of
        // 10.1.2.3.
        const unsigned char b[4] = {10, 1, 2, 3};
        std::memcpy(&address, b, 4);
        official = name;
        return true;
    }
    static uint32_t addrInfo(const char *host, const char *service, const addrinfo *hints, addrinfo **out)
    {
        current->record(host);
        current->waitWhileHeld();
        if (!known(host))
            return 11001;
        // The caller's hints are const, so a copy gets AI_NUMERICHOST. getaddrinfo then parses the
        // literal without a lookup and fills in the port from service.
        addrinfo h = *hints;
        h.ai_flags |= AI_NUMERICHOST;
        return getaddrinfo("10.1.2.3", service, &h, out) == 0 ? 0 : 11001;
    }
};
FakeResolver *FakeResolver::current = nullptr;

class ResolverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeResolver::current = &fake;
        NameLookupHooks h;
        h.addrInfo = FakeResolver::addrInfo;
        h.hostByNameIpv4 = FakeResolver::hostByName;
        before = setNameLookupHooks(h);
    }
    void TearDown() override
    {
        // Without this release, a worker left blocked by a timed-out test would never finish and
        // waitIdle would fail after 5 s. The hooks are restored only once no lookup is inside the
        // fake.
        fake.release();
        EXPECT_TRUE(fake.waitIdle());
        setNameLookupHooks(before);
    }
    FakeResolver fake;
    NameLookupHooks before;
};

struct sb {
    explicit sb(const char *text) { s.setString(text); }
    operator const StringBuffer &() const { return s; }
    StringBuffer s;
};

} // namespace

TEST_F(ResolverTest, DnsLookupAnswersLiteralsWithoutAResolver)
{
    struct {
        const char *host;
        bool ok;
        const char *answer;
    } cases[] = {
        {"localhost", true, "127.0.0.1"}, {"LocalHost", true, "127.0.0.1"}, {"192.0.2.7", true, "192.0.2.7"},
        {"  ", false, ""},                {"known.test", true, "10.1.2.3"}, {"unknown.test", false, ""},
    };
    for (const auto &c : cases) {
        SocketParams p(nullptr);
        InfoLog log;
        XString out;
        EXPECT_EQ(dnsLookup(sb(c.host), 5000, p, log, out), c.ok) << c.host;
        EXPECT_STREQ(out.getUtf8(), c.answer) << c.host;
        if (std::string(c.host) == "  ") {
            EXPECT_TRUE(log.hasError("DNS lookup failed; domain name is empty"));
        }
    }
    // localhost in any case, the numeric literal and the blank name never reach the fake; only the
    // two real names do, in table order.
    EXPECT_EQ(fake.asked, (std::vector<std::string>{"known.test", "unknown.test"}));
}

TEST_F(ResolverTest, ANameIsNeverRetriedUnderAnotherName)
{
    StringBuffer text;
    uint32_t ip = 0;
    bool aborted = false, timedOut = false;
    InfoLog log;
    // The trailing quote stays in the name: the fake sees it exactly as given, and no cleaned-up
    // variant is tried afterwards.
    EXPECT_FALSE(domainLookupIpv4_win32(sb("example.test\""), 5000, log, nullptr, text, ip, aborted, timedOut));
    EXPECT_EQ(fake.asked, std::vector<std::string>{"example.test\""});

    // The same for the direct lookup: one attempt, the name logged.
    fake.asked.clear();
    StringBuffer official;
    InfoLog log2;
    EXPECT_FALSE(vo_gethostbyname("intranet.example", ip, official, log2));
    EXPECT_EQ(fake.asked, std::vector<std::string>{"intranet.example"});
    EXPECT_TRUE(log2.hasData("gethostbyname_arg=intranet.example"));
    EXPECT_TRUE(vo_gethostbyname("known.test", ip, official, log2));
    EXPECT_STREQ(official.getString(), "known.test");
}

TEST_F(ResolverTest, SlowResolverTimesOutAndItsWorkerEndsLater)
{
    fake.hold = true;
    StringBuffer text;
    uint32_t ip = 0;
    bool aborted = false, timedOut = false;
    InfoLog log;
    // The fake holds the lookup, so the 150 ms limit expires first: timedOut is set and aborted is
    // not.
    EXPECT_FALSE(domainLookupIpv4_win32(sb("known.test"), 150, log, nullptr, text, ip, aborted, timedOut));
    EXPECT_TRUE(timedOut);
    EXPECT_FALSE(aborted);
    EXPECT_TRUE(log.hasError("DNS timed out."));

    // The dual-stack lookup the same way, on its worker thread because the option asks for it.
    HostnameResolveIpv6 *r = HostnameResolveIpv6::createNew();
    InfoLog log6;
    // Without this option, and with no monitor, the lookup would run on the caller's thread, as
    // the dual-stack test below shows.
    log6.setOptions("ForceDnsBgThread");
    // Port 25 and a 150 ms limit; the held worker is left behind when the call returns.
    EXPECT_FALSE(resolveHostname6(*r, sb("known.test"), 25, 150, log6, nullptr, AF_UNSPEC, 0, 0, SOCK_STREAM, aborted,
                                  timedOut));
    EXPECT_TRUE(timedOut);
    EXPECT_TRUE(log6.hasError("Timeout in resolving domain name."));
    r->decRefCount();
    // Both workers still hold their objects; releasing them lets them finish and free them.
    fake.release();
    EXPECT_TRUE(fake.waitIdle());
}

TEST_F(ResolverTest, NoLimitWaitsForTheWorker)
{
    fake.hold = true;
    std::thread releaser([this] {
        // Answer only once the lookup is inside the resolver and the caller is polling.
        std::unique_lock<std::mutex> l(fake.lock);
        fake.cv.wait(l, [this] { return fake.running > 0; });
        l.unlock();
        fake.release();
    });
    StringBuffer text;
    uint32_t ip = 0;
    bool aborted = false, timedOut = false;
    InfoLog log;
    // A limit of 0 makes the caller keep waiting for the worker, here until the releaser frees the
    // held lookup.
    EXPECT_TRUE(domainLookupIpv4_win32(sb("known.test"), 0, log, nullptr, text, ip, aborted, timedOut));
    releaser.join();
    EXPECT_STREQ(text.getString(), "10.1.2.3");
    EXPECT_TRUE(log.hasData("resolvedToIp=10.1.2.3"));
}

TEST_F(ResolverTest, HeartbeatAbortsALookup)
{
    fake.hold = true;
    // The sink asks to abort at its first heartbeat. With the lookup held and no time limit, that
    // abort is the only way the call can end.
    AbortingEvent sink(1);
    ProgressMonitor pm(&sink, 20, 100, 0);
    StringBuffer text;
    uint32_t ip = 0;
    bool aborted = false, timedOut = false;
    InfoLog log;
    HostnameResolve *r = HostnameResolve::createNew();
    EXPECT_FALSE(r->resolve(sb("known.test"), 0, log, &pm, text, ip, aborted, timedOut));
    r->decRefCount();
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(log.hasError("DNS lookup aborted by application callback"));
}

TEST_F(ResolverTest, DualStackRunsOnTheCallersThreadWithoutHeartbeat)
{
    bool aborted = false, timedOut = false;
    for (bool force : {false, true}) {
        fake.threads.clear();
        HostnameResolveIpv6 *r = HostnameResolveIpv6::createNew();
        InfoLog log;
        if (force)
            log.setOptions("forcednsbgthread");
        // The URL is cut to its host, and port 25 from the argument replaces the 99 in the URL, as
        // the port check below shows.
        EXPECT_TRUE(resolveHostname6(*r, sb("http://known.test:99/x"), 25, 0, log, nullptr, AF_UNSPEC, 0, 0,
                                     SOCK_STREAM, aborted, timedOut));
        addrinfo *list = r->takeAddressList();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in *>(list->ai_addr)->sin_port), 25);
        freeAddressInfo(list);
        r->decRefCount();
        // Without the option, the caller's own thread runs the lookup; with it, only a worker
        // thread calls the fake.
        EXPECT_EQ(fake.threads.count(std::this_thread::get_id()), force ? 0u : 1u);
    }
    EXPECT_EQ(fake.asked.back(), "known.test") << "scheme, path and port are cut before the lookup";
}

TEST(LocalHostname, CachedAfterTheFirstAnswer)
{
    StringBuffer first, second;
    InfoLog log;
    getLocalHostname(first, log);
    EXPECT_FALSE(first.isEmpty());
    int calls = 0;
    static int *s_calls;
    s_calls = &calls;
    NameLookupHooks h;
    h.hostByNameIpv4 = [](const char *, uint32_t &, std::string &) {
        ++*s_calls;
        return false;
    };
    NameLookupHooks before = setNameLookupHooks(h);
    // The replacement hook would fail and count any lookup. A zero count with an unchanged name
    // shows the second answer came from the first.
    EXPECT_TRUE(getLocalHostname(second, log));
    setNameLookupHooks(before);
    EXPECT_STREQ(first.getString(), second.getString());
    EXPECT_EQ(calls, 0);
}
