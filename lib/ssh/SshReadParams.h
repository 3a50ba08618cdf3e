// The parameter and result block of one read on an SSH transport: time-outs, the channel the
// read waits for, where its data goes, and what ended it.
#pragma once

#include <cstdint>

#include "lib/core/DataBuffer.h"

namespace vorlane {

class LogBase;
class SshChannel;
class SshReadParams;

// Called by the message loop when data, EOF or CLOSE arrives on a channel.
class SshChannelHandler {
public:
    virtual ~SshChannelHandler() = default;
    virtual bool onChannelMessage(SshReadParams &read, SshChannel *channel, LogBase &log) = 0;
};

class SshReadParams {
public:
    SshReadParams() = default;
    virtual ~SshReadParams();
    SshReadParams(const SshReadParams &) = delete;
    SshReadParams &operator=(const SshReadParams &) = delete;

    uint32_t m_startTick = 0; // 0: not started
    bool m_mergeExtendedData = true;
    uint32_t m_idleTimeoutMs = 0; // 0: poll
    uint32_t m_totalTimeoutMs_wf = 60000; // 0: none
    int32_t m_channelNum = -1;           // -1: any channel
    DataBuffer *m_pDataPickup = nullptr;
    DataBuffer *m_pExtendedDataPickup = nullptr;
    SshChannel *m_pChannelBeingOpened = nullptr;
    bool m_handlerMode = false;
    SshChannelHandler *m_pHandler = nullptr;

    bool m_receivedEof = false;
    bool m_receivedClose = false;
    bool m_channelNoLongerExists = false;
    bool m_disconnectReceived = false;
    bool m_receivedExitStatus = false;
    uint32_t m_exitStatus = 0;
    bool m_receivedExitSignal = false;
    int32_t m_lastMsgType = 0;
    DataBuffer m_dbReturnPayload;
    int32_t m_lastChannelNum = 0;
    int32_t m_messageCount = 0;
};

} // namespace vorlane
