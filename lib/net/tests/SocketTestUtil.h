// Connecting a VorlaneSocket in tests, and a listener whose accept queue is full so that a
// further connect waits unanswered (a listener that never accepts).
#pragma once

#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/net/VorlaneSocket.h"
#include "lib/net/tests/NetTestUtil.h"

#include <fcntl.h>
#include <poll.h>

#include <memory>

namespace vorlane::nettest {

struct HostText {
    explicit HostText(const char *text) { s.setString(text); }
    operator const StringBuffer &() const { return s; }
    StringBuffer s;
};

// A listener with a backlog of 0 whose queue is filled by connections nobody accepts; a SYN
// sent to it afterwards is dropped, so a connect to it neither succeeds nor is refused.
class UnansweredListener {
public:
    UnansweredListener() : m_listener(false, 0)
    {
        for (int i = 0; i < 8; ++i) {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(m_listener.port()));
            ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
            m_fillers.push_back(s);
            pollfd p{s, POLLOUT, 0};
            if (::poll(&p, 1, 200) == 0)
                break; // this one hangs: the queue is full
        }
    }
    ~UnansweredListener()
    {
        for (int s : m_fillers)
            ::close(s);
    }
    int port() const { return m_listener.port(); }

private:
    Listener m_listener;
    std::vector<int> m_fillers;
};

} // namespace vorlane::nettest
