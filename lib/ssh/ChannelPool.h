// The channels of one SSH transport: the open ones and those the server closed that are
// still in use or unanswered. Channels are checked out by local number for the length of a
// call, returned, released, and deleted once closed on both sides and unused.
#pragma once

#include <cstdint>

#include "lib/core/ExtPtrArray.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/core/VorlaneObject.h"

namespace vorlane {

class LogBase;
class SshChannel;

class ChannelPool : public NonRefCountedObj, public VorlaneCritSec {
public:
    ChannelPool();
    ~ChannelPool() override;
    ChannelPool(const ChannelPool &) = delete;
    ChannelPool &operator=(const ChannelPool &) = delete;

    // The next local channel number of the process (100, 101, ...), taken atomically.
    static uint32_t nextChannelNum();

    // Appends to the open list; the pool owns the channel from then on. Null is ignored.
    void insertChannel(SshChannel *channel);
    // Open list first, then the closed list; raises the use count. Null for -1 or unknown.
    SshChannel *chkoutChannel(int32_t channelNum);
    SshChannel *chkoutOpenChannel(int32_t channelNum);
    // Lowers the use count (not below 0).
    void returnChannel(SshChannel *channel);
    // Moves channels the server closed to the closed list and deletes those done with.
    void checkMoveClosed();
    // The owner no longer wants the channel; false for -1 or a number in neither list.
    bool markForRelease(int32_t channelNum);
    void logChannels(LogBase &log);
    int32_t numOpenChannels();
    int32_t numClosedChannels();

private:
    SshChannel *findIn(ExtPtrArray &list, int32_t channelNum);
    ExtPtrArray m_open;
    ExtPtrArray m_closed;
};

// Returns a checked-out channel to its pool when it goes out of scope.
class SshChannelReturn {
public:
    SshChannelReturn(ChannelPool &pool, SshChannel *channel) : m_pool(pool), m_channel(channel) {}
    ~SshChannelReturn()
    {
        if (m_channel != nullptr)
            m_pool.returnChannel(m_channel);
    }
    SshChannelReturn(const SshChannelReturn &) = delete;
    SshChannelReturn &operator=(const SshChannelReturn &) = delete;

private:
    ChannelPool &m_pool;
    SshChannel *m_channel;
};

} // namespace vorlane
