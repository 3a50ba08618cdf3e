// Helpers of the network tests: loopback servers the tests start on free ports, a log that
// also records info lines, and a clock that moves only when told to.
#pragma once

#include "lib/net/NetClock.h"
#include "lib/runtime/ProgressEvent.h"
#include "lib/runtime/ProgressMonitor.h"
#include "testsupport/RecordingLog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vorlane::nettest {

// Records each info line twice: as an "I:"-prefixed event alongside the other records, and in
// infos for hasInfo. A null text is stored as empty.
class InfoLog : public testsupport::RecordingLog {
public:
    bool logInfo(const char *text) override
    {
        infos.emplace_back(text ? text : "");
        events.push_back("I:" + infos.back());
        return true;
    }
    // Matches whole lines exactly; a substring does not count.
    bool hasInfo(const std::string &text) const
    {
        for (const auto &i : infos)
            if (i == text)
                return true;
        return false;
    }
    std::vector<std::string> infos;
};

// A listening socket on 127.0.0.1 or ::1, port chosen by the system.
class Listener {
public:
    // Binds to port 0 from the zero-initialised address so that the system picks a free port, then
    // reads the chosen port back with getsockname.
    explicit Listener(bool ipv6 = false, int backlog = 16) : m_ipv6(ipv6)
    {
        m_fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (ipv6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        }
        ::listen(m_fd, backlog);
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&ss), &len);
        m_port = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port)
                      : ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
    }
    // Joins the serving thread before closing the listening socket, so a handler that is still
    // running finishes first.
    ~Listener()
    {
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    int port() const { return m_port; }
    int fd() const { return m_fd; }

    // Accepts one connection on a thread and runs the handler with it; the connection is closed
    // after the handler returns.
    void serveOne(std::function<void(int)> handler)
    {
        // The handler is copied into the thread, but this is captured by pointer, so the Listener
        // must outlive the thread; the destructor joins it to ensure that.
        m_thread = std::thread([this, handler]() {
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return;
            handler(c);
            ::close(c);
        });
    }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    bool m_ipv6;
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
};

// Reads until the peer shuts down its side or recv fails, so it blocks until the other end closes.
inline std::string readAll(int fd)
{
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
        s.append(buf, static_cast<size_t>(n));
    return s;
}

// Loops over partial sends. MSG_NOSIGNAL makes a closed peer return an error instead of raising
// SIGPIPE. A send that fails or sends zero bytes makes the whole call return false.
inline bool writeAll(int fd, const void *data, size_t n)
{
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

inline bool writeAll(int fd, const std::string &s) { return writeAll(fd, s.data(), s.size()); }

// A clock that moves only when slept on (or advanced), installed for the test's lifetime.
class FakeClock {
public:
    // The time state is static because the hook lambdas capture nothing, so all FakeClocks share
    // one time and each new one resets it. The destructor restores the hooks it replaced. Sleeping
    // 250 ms from a start of 100000 moves now() to 100250 and slept() to 250.
    FakeClock(uint32_t start = 100000)
    {
        s_now.store(start);
        s_slept.store(0);
        NetClockHooks h;
        h.tick = []() { return s_now.load(); };
        h.sleep = [](uint32_t ms) {
            s_now.fetch_add(ms);
            s_slept.fetch_add(ms);
        };
        m_before = setNetClockHooks(h);
        ProgressMonitor::setTickSource([]() { return s_now.load(); });
    }
    ~FakeClock()
    {
        setNetClockHooks(m_before);
        ProgressMonitor::setTickSource(nullptr);
    }
    // Moves time without counting it as sleep.
    void advance(uint32_t ms) { s_now.fetch_add(ms); }
    uint32_t now() const { return s_now.load(); }
    uint64_t slept() const { return s_slept.load(); }
    void resetSlept() { s_slept.store(0); }

    static inline std::atomic<uint32_t> s_now{0};
    static inline std::atomic<uint64_t> s_slept{0};

private:
    NetClockHooks m_before;
};

// A progress sink that counts heartbeat queries and asks to abort from the given query on.
class AbortingEvent : public ProgressEvent {
public:
    // An abortAt of zero or less never asks to abort.
    explicit AbortingEvent(int abortAt = 0) : m_abortAt(abortAt) {}
    void AbortQuery(bool &abort) override
    {
        ++queries;
        // With abortAt 3, queries 1 and 2 leave abort false, and every query from 3 on sets it
        // true.
        abort = m_abortAt > 0 && queries >= m_abortAt;
    }
    // Send and receive reports share lastBytes and lastRate, so those fields hold whichever report
    // came last.
    void SendRate(int64_t n, uint32_t rate) override
    {
        ++sendRates;
        lastBytes = n;
        lastRate = rate;
    }
    void ReceiveRate(int64_t n, uint32_t rate) override
    {
        ++receiveRates;
        lastBytes = n;
        lastRate = rate;
    }
    void InfoNotice(const char *name, const char *value) override
    {
        infos.push_back(std::string(name) + "=" + value);
    }
    std::atomic<int> queries{0};
    int sendRates = 0;
    int receiveRates = 0;
    int64_t lastBytes = 0;
    uint32_t lastRate = 0;
    std::vector<std::string> infos;

private:
    int m_abortAt;
};

} // namespace vorlane::nettest
