// One channel of an SSH transport (RFC 4254): its numbers, windows, flags and buffered data.
// The channel pool owns these objects; the channel messages fill them.
#pragma once

#include <cstdint>

#include "lib/core/DataBuffer.h"
#include "lib/core/RefCountedObject.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneObject.h"

namespace vorlane {

class SshChannel : public NonRefCountedObj {
public:
    static constexpr uint32_t kValidity = 0xA611CBBC;
    static constexpr uint32_t kDefaultWindow = 0x200000;
    static constexpr uint32_t kDefaultMaxPacket = 0x8000;

    // A new channel with the default windows, or null when memory is short.
    static SshChannel *create();
    ~SshChannel() override;

    bool isValidChannel() const { return m_validity == kValidity; }
    // Sets the owner's close and EOF flags together with the channel's.
    void setOwner(RefCountedObject *owner);

    uint32_t m_useCount = 0;
    bool m_releaseWhenUnused = false;
    RefCountedObject *m_owner = nullptr;
    uint32_t m_validity = kValidity;
    bool m_markedForRelease = false;
    StringBuffer m_channelType;
    uint32_t m_localChannelNum = 0;
    uint32_t m_localInitialWindow = kDefaultWindow;
    uint32_t m_localMaxPacket = kDefaultMaxPacket;
    uint32_t m_remoteChannelNum = 0;
    uint32_t m_remoteInitialWindow = 0;
    uint32_t m_remoteMaxPacket = 0;
    uint32_t m_localWindowRemaining = kDefaultWindow;
    uint32_t m_remoteWindowRemaining = 0;
    DataBuffer m_received;
    DataBuffer m_receivedExtended;
    bool m_eof = false;
    bool m_closed = false;
    bool m_sentClose = false;
    bool m_discon = false;
    bool m_receivedExitStatus = false;
    bool m_receivedExitSignal = false;
    uint32_t m_exitStatus = 0;
    StringBuffer m_signalName;
    bool m_coreDumped = false;
    StringBuffer m_errorMessage;
    StringBuffer m_targetHost;
    uint32_t m_targetPort = 0;

private:
    SshChannel() = default;
};

} // namespace vorlane
