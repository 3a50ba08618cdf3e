/*
 * Keeps the channels of an SSH transport in two owning lists, open and closed, each guarded by the
 * pool's own lock. Callers check a channel out by local number, which raises its use count, and
 * return it, which lowers the count; SshChannelReturn returns it at scope end. checkMoveClosed
 * moves channels flagged closed off the open list, deleting them at once when unused and already
 * released or sent a close. It later deletes closed entries whose close was sent and which nobody
 * holds. markForRelease flags open channels and deletes unused closed ones, deferring through
 * m_releaseWhenUnused when a channel is still checked out.
 */
#include "lib/ssh/ChannelPool.h"

#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/ssh/SshChannel.h"

#include <atomic>

namespace vorlane {

namespace {

// One counter for the whole process, shared by every pool, so local numbers run 100, 101, and so
// on across transports.
std::atomic<uint32_t> g_nextChannelNum{100};

SshChannel *channelAt(ExtPtrArray &list, int32_t i)
{
    auto *c = static_cast<SshChannel *>(list.elementAt(i));
    // Null entries and entries that fail isValidChannel are treated as absent by every lookup.
    return c != nullptr && c->isValidChannel() ? c : nullptr;
}

void deleteAt(ExtPtrArray &list, int32_t i) { delete static_cast<SshChannel *>(list.removeAt(i)); }

} // namespace

ChannelPool::ChannelPool()
{
    // Owning lists make removeAllObjects in the destructor delete whatever channels remain.
    m_open.setOwnsObjects(true);
    m_closed.setOwnsObjects(true);
}

ChannelPool::~ChannelPool()
{
    CritSecExitor lock(*this);
    m_open.removeAllObjects();
    m_closed.removeAllObjects();
}

uint32_t ChannelPool::nextChannelNum() { return g_nextChannelNum.fetch_add(1); }

void ChannelPool::insertChannel(SshChannel *channel)
{
    if (channel == nullptr)
        return;
    CritSecExitor lock(*this);
    m_open.appendObject(channel);
}

SshChannel *ChannelPool::findIn(ExtPtrArray &list, int32_t channelNum)
{
    // The search runs from the end, so if a number appears twice the most recently inserted
    // channel wins.
    for (int32_t i = list.getSize() - 1; i >= 0; --i) {
        SshChannel *c = channelAt(list, i);
        if (c != nullptr && c->m_localChannelNum == static_cast<uint32_t>(channelNum))
            return c;
    }
    return nullptr;
}

SshChannel *ChannelPool::chkoutChannel(int32_t channelNum)
{
    if (channelNum == -1)
        return nullptr;
    CritSecExitor lock(*this);
    SshChannel *c = findIn(m_open, channelNum);
    if (c == nullptr)
        c = findIn(m_closed, channelNum);
    if (c != nullptr)
        ++c->m_useCount;
    return c;
}

SshChannel *ChannelPool::chkoutOpenChannel(int32_t channelNum)
{
    if (channelNum == -1)
        return nullptr;
    CritSecExitor lock(*this);
    SshChannel *c = findIn(m_open, channelNum);
    if (c != nullptr)
        ++c->m_useCount;
    return c;
}

void ChannelPool::returnChannel(SshChannel *channel)
{
    if (channel == nullptr)
        return;
    CritSecExitor lock(*this);
    // Returns of invalid channels and extra returns are ignored, so the count never goes below 0.
    if (channel->isValidChannel() && channel->m_useCount > 0)
        --channel->m_useCount;
}

void ChannelPool::checkMoveClosed()
{
    CritSecExitor lock(*this);
    // The loop runs backwards so that removeAt(i) shifts only entries already visited.
    for (int32_t i = m_open.getSize() - 1; i >= 0; --i) {
        SshChannel *c = channelAt(m_open, i);
        if (c == nullptr) {
            m_open.removeAt(i);
            continue;
        }
        if (!c->m_closed)
            continue;
        m_open.removeAt(i);
        // A closed channel that is unused and either released or already sent a close is deleted.
        // Any other closed channel moves to the closed list and waits there.
        if (c->m_useCount == 0 && (c->m_markedForRelease || c->m_sentClose))
            delete c;
        else
            m_closed.appendObject(c);
    }
    for (int32_t i = m_closed.getSize() - 1; i >= 0; --i) {
        SshChannel *c = channelAt(m_closed, i);
        if (c == nullptr) {
            m_closed.removeAt(i);
            continue;
        }
        // Closed-list entries are kept until the server closed and the close was sent. Entries
        // still checked out are only flagged, and the flag lets markForRelease delete them later.
        if (!(c->m_closed && c->m_sentClose))
            continue;
        if (c->m_useCount != 0)
            c->m_releaseWhenUnused = true;
        else
            deleteAt(m_closed, i);
    }
}

bool ChannelPool::markForRelease(int32_t channelNum)
{
    if (channelNum == -1)
        return false;
    CritSecExitor lock(*this);
    bool found = false;
    // The loop flags every open entry with that number, not only the first.
    for (int32_t i = m_open.getSize() - 1; i >= 0; --i) {
        SshChannel *c = channelAt(m_open, i);
        if (c != nullptr && c->m_localChannelNum == static_cast<uint32_t>(channelNum)) {
            c->m_markedForRelease = true;
            found = true;
        }
    }
    for (int32_t i = m_closed.getSize() - 1; i >= 0; --i) {
        SshChannel *c = channelAt(m_closed, i);
        if (c == nullptr)
            continue;
        if (c->m_localChannelNum == static_cast<uint32_t>(channelNum)) {
            found = true;
            if (c->m_useCount == 0)
                deleteAt(m_closed, i);
            else
                c->m_releaseWhenUnused = true;
        } else if (c->m_releaseWhenUnused && c->m_useCount == 0) {
            deleteAt(m_closed, i);
        }
    }
    return found;
}

void ChannelPool::logChannels(LogBase &log)
{
    CritSecExitor lock(*this);
    // Each list logs its size and then one line per valid channel, for example "100, eof=0,
    // closed=1, sentClose=0, discon=0, markedForRelease=0".
    auto logList = [&log](ExtPtrArray &list, const char *context) {
        LogContextExitor ctx(log, context);
        log.logDataInt("numChannels", list.getSize());
        for (int32_t i = 0; i < list.getSize(); ++i) {
            SshChannel *c = channelAt(list, i);
            if (c == nullptr)
                continue;
            StringBuffer line;
            line.appendUint(c->m_localChannelNum);
            auto flag = [&line](const char *name, bool on) {
                line.append3(", ", name, on ? "=1" : "=0");
            };
            flag("eof", c->m_eof);
            flag("closed", c->m_closed);
            flag("sentClose", c->m_sentClose);
            flag("discon", c->m_discon);
            flag("markedForRelease", c->m_markedForRelease);
            log.logDataSb("SshChannel", line);
        }
    };
    logList(m_open, "openChannels");
    logList(m_closed, "closedChannels");
}

int32_t ChannelPool::numOpenChannels()
{
    CritSecExitor lock(*this);
    // The counts include entries that would fail isValidChannel.
    return m_open.getSize();
}

int32_t ChannelPool::numClosedChannels()
{
    CritSecExitor lock(*this);
    return m_closed.getSize();
}

} // namespace vorlane
