/*
 * Creates channels without throwing, and swaps the owner reference by taking one on the new owner
 * before dropping the old one, so setting the same owner again never lets its count reach zero in
 * between.
 */
#include "lib/ssh/SshChannel.h"

#include <new>

namespace vorlane {

SshChannel *SshChannel::create() { return new (std::nothrow) SshChannel(); }

SshChannel::~SshChannel()
{
    if (m_validity != kValidity)
        return;
    m_validity = 0;
    m_localChannelNum = m_remoteChannelNum = static_cast<uint32_t>(-1);
    m_localInitialWindow = m_remoteInitialWindow = 0;
    m_localWindowRemaining = m_remoteWindowRemaining = 0;
    m_localMaxPacket = m_remoteMaxPacket = 0;
    setOwner(nullptr);
}

void SshChannel::setOwner(RefCountedObject *owner)
{
    if (owner != nullptr)
        owner->incRefCount();
    if (m_owner != nullptr)
        m_owner->decRefCount();
    m_owner = owner;
}

} // namespace vorlane
