// Opening, sending on, reading from and closing channels ("direct-tcpip" tunnels), with
// the server's flow-control window honoured on send.
#include "lib/ssh/SshTransport.h"

#include "lib/core/LogBase.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/net/SocketParams.h"
#include "lib/pubkey/SshWire.h"
#include "lib/runtime/ProgressMonitor.h"
#include "lib/ssh/SshChannel.h"
#include "lib/ssh/SshReadParams.h"
#include "platform/posix/System.h"
#include "lib/ssh/SshMessageNumbers.h"

#include <algorithm>

namespace vorlane {

namespace {

// Below this many bytes of server window, every chunk is preceded by a check for inbound messages,
// so a WINDOW_ADJUST that is already waiting gets read before sending.
constexpr uint32_t kLowWindow = 8200;
// Otherwise inbound messages are checked once the send counter passes this value, which is about
// every 17 chunks.
constexpr uint32_t kInboundCheckEvery = 16;
// How long readUntilRcvWindowAdjust waits for the server to reopen a zero window before closing
// the connection.
constexpr uint32_t kWindowWaitMs = 60000;

// Covers reason codes 1 to 4 of a CHANNEL_OPEN_FAILURE. For any other code it returns null, and no
// meaning is logged.
const char *openFailureMeaning(uint32_t code)
{
    switch (code) {
    case 1:
        return "Server says it is administratively prohibited.";
    case 2:
        return "Server says the connect failed (no further details provided by the server).";
    case 3:
        return "Server says it is an unknown channel type.";
    case 4:
        return "Server says it has a resource shortage.";
    default:
        return nullptr;
    }
}

// True only when a progress monitor is set and asks to abort; the abort is then logged here.
bool abortRequested(SocketParams &params, LogBase &log)
{
    ProgressMonitor *monitor = params.getMonitor();
    if (monitor != nullptr && monitor->abortCheck(log)) {
        log.logError("aborted by user application.");
        return true;
    }
    return false;
}

// A limit of 1 to 999 ms is taken as a mistake for the default.
uint32_t totalLimit(uint32_t limit) { return limit != 0 && limit < 1000 ? 30000 : limit; }

// Flags are only ever raised here, never cleared, so events seen earlier stay reported. The exit
// status is copied only once one has been received.
void copyChannelFlags(const SshChannel &channel, SshReadParams &read)
{
    read.m_receivedEof = read.m_receivedEof || channel.m_eof;
    read.m_receivedClose = read.m_receivedClose || channel.m_closed;
    if (channel.m_receivedExitStatus) {
        read.m_receivedExitStatus = true;
        read.m_exitStatus = channel.m_exitStatus;
    }
    read.m_receivedExitSignal = read.m_receivedExitSignal || channel.m_receivedExitSignal;
}

} // namespace

// Takes ownership of channel at once: owned deletes it on every failure path, and only a
// CHANNEL_OPEN_CONFIRMATION moves it into the pool. A null channel returns false with channelNum
// -1. On success, channelNum is the local number. On OPEN_FAILURE, reasonCode and description
// carry the server's answer. disconnected tells whether a DISCONNECT was seen.
bool SshTransport::sshTransportOpenChannel(SshChannel *channel, int32_t &msgType, int32_t &channelNum,
                                           uint32_t &reasonCode, StringBuffer &description, SshReadParams &read,
                                           SocketParams &params, LogBase &log, bool &disconnected)
{
    CritSecExitor lock(*this);
    channelNum = -1;
    if (channel == nullptr)
        return false;
    std::unique_ptr<SshChannel> owned(channel);
    // The local number is assigned before packing because the server echoes it as the recipient of
    // its reply, and that is how the reply is matched below.
    channel->m_localChannelNum = ChannelPool::nextChannelNum();
    params.clearResults();
    msgType = 0;
    reasonCode = 0;
    description.clear();
    disconnected = false;

    const bool tcpip = channel->m_channelType.equals("direct-tcpip");
    DataBuffer msg;
    sshPackByte(kChannelOpen, msg);
    sshPackSb(channel->m_channelType, msg);
    sshPackUint32(channel->m_localChannelNum, msg);
    sshPackUint32(channel->m_localInitialWindow, msg);
    sshPackUint32(channel->m_localMaxPacket, msg);
    StringBuffer origin;
    int32_t originPort = 0;
    if (tcpip) {
        if (!getSockName(origin, originPort, log))
            origin.setString("127.0.0.1");
        sshPackSb(channel->m_targetHost, msg);
        sshPackUint32(channel->m_targetPort, msg);
        sshPackSb(origin, msg);
        sshPackUint32(static_cast<uint32_t>(originPort), msg);
    }
    if (log.isVerbose()) {
        log.logDataSb("channelType", channel->m_channelType);
        log.logDataUInt32("clientChannel", channel->m_localChannelNum);
        log.logDataUInt32("clientInitialWindowSize", channel->m_localInitialWindow);
        log.logDataUInt32("clientMaxPacketSize", channel->m_localMaxPacket);
        if (tcpip) {
            log.logDataSb("directTcpHost", channel->m_targetHost);
            log.logDataUInt32("directTcpPort", channel->m_targetPort);
            log.logDataSb("originatorIP", origin);
            log.logDataInt("originatorPort", originPort);
        }
    }
    uint32_t total = 0;
    if (!sendPacket("CHANNEL_OPEN", nullptr, msg, total, params, log)) {
        log.logError("Error sending open channel request");
        disconnected = read.m_disconnectReceived;
        return false;
    }
    log.logInfo("Sent open channel request");

    const int32_t localNum = static_cast<int32_t>(channel->m_localChannelNum);
    // Setting m_pChannelBeingOpened lets processChannelMsg find this channel even though it is not
    // yet pooled. It is cleared after each read, so no later message lands in a channel that may
    // have been deleted.
    for (;;) {
        read.m_channelNum = localNum;
        read.m_pChannelBeingOpened = channel;
        const bool ok = readExpectedMessage(read, true, params, log);
        read.m_pChannelBeingOpened = nullptr;
        disconnected = read.m_disconnectReceived;
        if (!ok) {
            log.logError("Error reading channel response.");
            return false;
        }
        // Messages for other channels are skipped only when a handler is installed to take them;
        // without one, the open fails. Channel requests for this channel are also skipped.
        if (read.m_lastChannelNum != localNum) {
            if (read.m_pHandler != nullptr)
                continue;
            log.logError("Message for another channel arrived when expecting a CHANNEL_OPEN response.");
            return false;
        }
        if (read.m_lastMsgType == kChannelRequest)
            continue;
        msgType = read.m_lastMsgType;
        const DataBuffer &reply = read.m_dbReturnPayload;
        uint32_t offset = 0, value = 0;
        uint8_t type = 0;
        // Fields are read in order: type, our channel number, the server's channel number, its
        // initial window (which also becomes the remaining send window) and its max packet size. A
        // parse error part-way is only logged; the channel is still pooled and true is returned,
        // with the fields read so far.
        if (msgType == kOpenConfirmation) {
            if (!sshParseByte(reply, offset, type) || type != kOpenConfirmation)
                log.logError("Error parsing channel open response (1)");
            else if (!sshParseUint32(reply, offset, value))
                log.logError("Error parsing channel open response (2)");
            else if (log.logDataUInt32("ClientChannelNum", value), !sshParseUint32(reply, offset, value))
                log.logError("Error parsing channel open response (3)");
            else if (channel->m_remoteChannelNum = value, log.logDataUInt32("ServerChannelNum", value),
                     !sshParseUint32(reply, offset, value))
                log.logError("Error parsing channel open response (4)");
            else if (channel->m_remoteInitialWindow = channel->m_remoteWindowRemaining = value,
                     log.logDataUInt32("ServerInitialWindowSize", value), !sshParseUint32(reply, offset, value))
                log.logError("Error parsing channel open response (5)");
            else {
                channel->m_remoteMaxPacket = value;
                log.logDataUInt32("serverMaxPacketSize", value);
            }
            channelNum = localNum;
            m_channelPool.insertChannel(owned.release());
            return true;
        }
        // The reason code and description are read in order, and the owned channel is deleted on
        // return. A description over 65000 bytes is logged as a parse error but kept.
        if (msgType == kOpenFailure) {
            if (!sshParseByte(reply, offset, type) || type != kOpenFailure)
                log.logError("Error parsing channel open failure (1)");
            else if (!sshParseUint32(reply, offset, value))
                log.logError("Error parsing channel open failure (2)");
            else if (!sshParseUint32(reply, offset, reasonCode))
                log.logError("Error parsing channel open failure (3)");
            else if (!sshParseString(reply, offset, description) || description.getSize() > 65000)
                log.logError("Error parsing channel open failure (4)");
            log.logDataUInt32("reasonCode", reasonCode);
            log.logDataSb("errorDescrip", description);
            if (const char *meaning = openFailureMeaning(reasonCode))
                log.logData("reasonCodeMeaning", meaning);
            return false;
        }
        log.logError("Unexpected message type received in response to open channel request.");
        log.logDataInt("messageType", msgType);
        return false;
    }
}

// Blocks until the server's window for this channel is non-zero, reading one message at a time
// while processChannelMsg raises m_remoteWindowRemaining on each WINDOW_ADJUST. Read timeouts are
// tolerated. An abort, any other failure, a DISCONNECT or the channel's CLOSE ends the wait with
// false.
bool SshTransport::readUntilRcvWindowAdjust(SshChannel &channel, SshReadParams &read, SocketParams &params,
                                            LogBase &log)
{
    LogContextExitor ctx(log, "readUntilRcvWindowAdjust");
    const uint32_t start = platform::tickCount32();
    while (channel.m_remoteWindowRemaining == 0) {
        SshReadParams one;
        one.m_totalTimeoutMs_wf = read.m_totalTimeoutMs_wf;
        // Waits up to a second for the next message, so the loop does not spin.
        one.m_idleTimeoutMs = 1000;
        const bool ok = sshReadMessage(one, params, log);
        if (abortRequested(params, log))
            return false;
        if (!ok && params.hasNonTimeoutFailure()) {
            params.logFailureReasons("sshWindowAdjust1", log);
            return false;
        }
        if (one.m_disconnectReceived) {
            log.logError("Received DISCONNECT");
            return false;
        }
        if (channel.m_closed) {
            log.logError("Received CHANNEL_CLOSE");
            return false;
        }
        params.clearResults();
        const uint32_t now = platform::tickCount32();
        // The wait ends after kWindowWaitMs, which is 60 seconds. A tick counter that has wrapped
        // below start also counts as elapsed, and the connection is then closed.
        if (channel.m_remoteWindowRemaining == 0 && (now < start || now - start > kWindowWaitMs)) {
            closeTcpConnection(params, log);
            log.logError("No WINDOW_ADJUST seems to be coming...");
            return false;
        }
    }
    return true;
}

// Sends data in CHANNEL_DATA packets, each no larger than the server's window, its max packet less
// 64 bytes, or what is left. A non-positive length returns true only for 0. m_channelSendCounter
// counts chunks across calls and decides when inbound messages are read first.
bool SshTransport::channelSendData2(int32_t channelNum, const unsigned char *data, int32_t length, uint32_t sizeHint,
                                    SshReadParams &read, SocketParams &params, LogBase &log)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(log, "channelSendData2", log.isVerbose());
    if (channelNum == -1) {
        log.logError("No SSH channel.");
        return false;
    }
    SshChannel *channel = m_channelPool.chkoutChannel(channelNum);
    SshChannelReturn giveBack(m_channelPool, channel);
    if (channel == nullptr) {
        log.logError("Channel not found.");
        log.logDataInt("clientChannelNum", channelNum);
        return false;
    }
    read.m_channelNum = channelNum;
    if (length <= 0)
        return length == 0;
    // sizeHint is raised to at least 1024 and capped by the server's max packet. With a max packet
    // of 32768, hint 0 gives 1024 - 64 = 960 bytes per chunk, and hint 65536 gives 32768 - 64 =
    // 32704.
    const uint32_t limitBase = std::min(channel->m_remoteMaxPacket, std::max(sizeHint, 1024u));
    // A server that takes 64 bytes or less per packet still gets one byte at a time.
    const uint32_t chunkLimit = limitBase > 64 ? limitBase - 64 : 1;
    uint32_t left = static_cast<uint32_t>(length);
    while (left != 0) {
        if (channel->m_remoteWindowRemaining < kLowWindow)
            m_channelSendCounter = kInboundCheckEvery + 1;
        // While data is waiting on the socket, each message is read with a zero idle timeout and
        // the caller's handler, so window adjusts and other traffic are processed before more is
        // sent. The loop stops when nothing is waiting. Poll timeouts are cleared; any other
        // failure ends the send.
        if (m_channelSendCounter > kInboundCheckEvery) {
            LogContextExitor check(log, "winAdjustCheck", log.isVerbose());
            for (;;) {
                const bool waiting = waitForData(params, log);
                if (params.hasNonTimeoutFailure()) {
                    params.logFailureReasons("lowWindowSizeCheck", log);
                    return false;
                }
                params.clearResults();
                if (!waiting)
                    break;
                m_channelSendCounter = 0;
                SshReadParams one;
                one.m_idleTimeoutMs = 0;
                one.m_totalTimeoutMs_wf = read.m_totalTimeoutMs_wf;
                one.m_handlerMode = read.m_handlerMode;
                one.m_pHandler = read.m_pHandler;
                const bool ok = sshReadMessage(one, params, log);
                if (abortRequested(params, log))
                    return false;
                if (!ok && params.hasNonTimeoutFailure()) {
                    params.logFailureReasons("sshWindowAdjust2", log);
                    return false;
                }
                if (one.m_disconnectReceived) {
                    log.logError("Received DISCONNECT");
                    return false;
                }
                if (channel->m_closed) {
                    log.logError("Received CHANNEL_CLOSE");
                    return false;
                }
                params.clearResults();
            }
        }
        // Example: a window of 500, a limit of 960 and 2000 bytes left give a 500-byte chunk.
        const uint32_t chunk = std::min({channel->m_remoteWindowRemaining, chunkLimit, left});
        if (chunk != 0) {
            DataBuffer msg;
            sshPackByte(kChannelData, msg);
            sshPackUint32(channel->m_remoteChannelNum, msg);
            sshPackBinaryString(data, chunk, msg);
            ++m_channelSendCounter;
            uint32_t total = 0;
            if (!sendPacket("CHANNEL_DATA", nullptr, msg, total, params, log)) {
                log.logError("Error sending data");
                return false;
            }
            // The oversize warning is logged only in verbose mode and does not stop the send.
            if (total > channel->m_remoteMaxPacket && log.isVerbose()) {
                log.logError("Sent packet larger than what server can accept.");
                log.logDataUInt32("sizeOfPacketSent", total);
                log.logDataUInt32("serverMaxPacketSize", channel->m_remoteMaxPacket);
            }
            channel->m_remoteWindowRemaining -= chunk;
            data += chunk;
            left -= chunk;
        } else if (channel->m_remoteWindowRemaining == 0) {
            if (!readUntilRcvWindowAdjust(*channel, read, params, log))
                return false;
            m_channelSendCounter = kInboundCheckEvery + 1;
        }
    }
    return true;
}

bool SshTransport::readChannelData(int32_t channelNum, SshReadParams &read, SocketParams &params, LogBase &log)
{
    return readChannelDataEx(channelNum, false, read, params, log);
}

// Hands over data already held for the channel before touching the network. Held data moves to the
// pickup, taking the buffer whole when the pickup is empty, and held extended data moves to the
// extended pickup unless dataOnly. Only when nothing was moved does it read messages until
// something for the reader arrives. A missing channel returns true with m_channelNoLongerExists
// set.
bool SshTransport::readChannelDataEx(int32_t channelNum, bool dataOnly, SshReadParams &read, SocketParams &params,
                                     LogBase &log)
{
    CritSecExitor lock(*this);
    SshChannel *channel = m_channelPool.chkoutChannel(channelNum);
    SshChannelReturn giveBack(m_channelPool, channel);
    if (channel == nullptr) {
        log.logInfo("Channel no longer exists.");
        read.m_channelNoLongerExists = true;
        return true;
    }
    read.m_channelNoLongerExists = false;
    bool moved = false;
    if (read.m_pDataPickup != nullptr && channel->m_received.getSize() != 0) {
        if (read.m_pDataPickup->getSize() == 0)
            read.m_pDataPickup->takeDb(channel->m_received);
        else {
            read.m_pDataPickup->append(channel->m_received.getData(), channel->m_received.getSize());
            channel->m_received.clear();
        }
        moved = true;
        // Data the message loop held for this channel is with its reader now.
        checkSendWindowAdjust(*channel, 0, params, log);
    }
    if (read.m_pExtendedDataPickup != nullptr && !dataOnly && channel->m_receivedExtended.getSize() != 0) {
        read.m_pExtendedDataPickup->append(channel->m_receivedExtended.getData(),
                                           channel->m_receivedExtended.getSize());
        channel->m_receivedExtended.clear();
        // Held extended data returns at once, even when main data was also moved.
        return true;
    }
    if (moved)
        return true;
    read.m_lastMsgType = 0;
    read.m_lastChannelNum = -1;
    if (!checkSendIgnore(params, log)) {
        log.logError("checkSendIgnore failed.");
        return false;
    }
    copyChannelFlags(*channel, read);
    // A closed or disconnected channel returns true at once with its flags copied, and nothing is
    // read.
    if (channel->m_closed || channel->m_discon)
        return true;
    // m_startTick is set only when it is zero, so the total time limit spans repeated calls with
    // the same read until the caller resets it, as readChannelToClose does.
    if (read.m_startTick == 0)
        read.m_startTick = platform::tickCount32();
    const uint32_t callStart = platform::tickCount32();
    params.clearResults();
    read.m_dbReturnPayload.clear();
    // These flags are snapshots taken before reading, so an EOF, exit status or exit signal seen
    // before this call does not end the wait again; only a new one, or a CLOSE, does.
    const bool hadEof = channel->m_eof, hadStatus = channel->m_receivedExitStatus,
               hadSignal = channel->m_receivedExitSignal;
    read.m_channelNum = channelNum;
    for (;;) {
        if (!sshReadMessage(read, params, log))
            return false;
        // Example: an m_totalTimeoutMs_wf of 500 becomes 30000 through totalLimit, while 0 skips
        // both total-time checks.
        const uint32_t limit = totalLimit(read.m_totalTimeoutMs_wf);
        const uint32_t now = platform::tickCount32();
        if (limit != 0 && now > read.m_startTick && now - read.m_startTick > limit) {
            params.timedOut = true;
            log.logError("too much time.");
            return false;
        }
        copyChannelFlags(*channel, read);
        if (channel->m_closed || (channel->m_eof && !hadEof) || (channel->m_receivedExitStatus && !hadStatus) ||
            (channel->m_receivedExitSignal && !hadSignal))
            return true;
        // Unless dataOnly is set, a channel request or extended data (95) also returns to the
        // caller. With dataOnly, only CHANNEL_DATA or a channel event does.
        if (!dataOnly && read.m_lastMsgType == kChannelRequest)
            return true;
        if (read.m_lastMsgType == kChannelData || (!dataOnly && read.m_lastMsgType == 95))
            return true;
        // An idle timeout of 0 means a single message is read; if it was none of the above, the
        // call reports a timeout.
        if (read.m_idleTimeoutMs == 0) {
            params.timedOut = true;
            return false;
        }
        // The call also times out when it alone has exceeded the limit, or when the tick counter
        // wrapped below callStart. The message is logged only in the first case.
        if (now < callStart || (limit != 0 && now - callStart >= limit)) {
            if (now >= callStart)
                log.logInfo("SSH read channel timeout: Elapsed time greater than max total time allowed.");
            params.timedOut = true;
            return false;
        }
        params.clearResults();
        read.m_dbReturnPayload.clear();
    }
}

// Looks up only open channels, and returns true when none matches because there is nothing to
// close. A second CLOSE is still sent, with a warning logged, and m_sentClose is set only after a
// successful send.
bool SshTransport::channelSendClose(int32_t channelNum, SocketParams &params, LogBase &log)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(log, "channelSendClose");
    SshChannel *channel = m_channelPool.chkoutOpenChannel(channelNum);
    SshChannelReturn giveBack(m_channelPool, channel);
    if (channel == nullptr) {
        log.logInfo("Open channel not found");
        log.logDataInt("clientChannelNum", channelNum);
        m_channelPool.logChannels(log);
        return true;
    }
    if (channel->m_sentClose) {
        log.logInfo("Warning: Already sent CLOSE on this channel...");
        log.logDataInt("clientChannelNum", channelNum);
    }
    DataBuffer msg;
    sshPackByte(kChannelClose, msg);
    sshPackUint32(channel->m_remoteChannelNum, msg);
    uint32_t total = 0;
    if (!sendPacket("CHANNEL_CLOSE", nullptr, msg, total, params, log)) {
        log.logError("Error sending CLOSE");
        return false;
    }
    channel->m_sentClose = true;
    log.logInfo("Sent SSH Channel CLOSE");
    return true;
}

// Reads and discards everything on the channel until the server's CLOSE arrives. Data and extended
// data go to a scratch buffer cleared on each pass, and the EOF and CLOSE flags are reset before
// each read, so the loop ends only when that read reports CLOSE. The total limit is counted from
// this call.
bool SshTransport::readChannelToClose(int32_t channelNum, SshReadParams &read, SocketParams &params, LogBase &log,
                                      bool &disconnected)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(log, "readChannelToClose");
    params.clearResults();
    disconnected = false;
    read.m_channelNum = channelNum;
    read.m_startTick = platform::tickCount32();
    DataBuffer scratch;
    for (;;) {
        const uint32_t limit = totalLimit(read.m_totalTimeoutMs_wf);
        const uint32_t now = platform::tickCount32();
        if (limit != 0 && now > read.m_startTick && now - read.m_startTick > limit) {
            params.timedOut = true;
            return false;
        }
        scratch.clear();
        read.m_pDataPickup = &scratch;
        read.m_pExtendedDataPickup = &scratch;
        read.m_receivedEof = read.m_receivedClose = false;
        read.m_lastChannelNum = -1;
        const bool ok = readChannelDataEx(channelNum, false, read, params, log);
        // The pickups point at the local scratch buffer, so they are cleared right after each read
        // and the read keeps no pointer to it past this call.
        read.m_pDataPickup = read.m_pExtendedDataPickup = nullptr;
        if (read.m_disconnectReceived) {
            disconnected = true;
            log.logError("disconnected.");
            return false;
        }
        if (read.m_channelNoLongerExists) {
            log.logError("Channel no longer exists.");
            return false;
        }
        // A plain timeout fails without an error line of its own, while other failures are logged.
        if (params.isTimeoutOnly())
            return false;
        if (!ok) {
            log.logError("readChannelData failed.");
            return false;
        }
        if (read.m_receivedClose)
            return true;
    }
}

// Sends CLOSE and then, unless the server has already closed the channel, waits for the server's
// CLOSE; checkMoveClosed then lets the pool handle channels that are now closed. A channel whose
// CLOSE was already sent returns true without reading.
bool SshTransport::closeChannel(int32_t channelNum, bool &disconnected, SshReadParams &read, SocketParams &params,
                                LogBase &log)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(log, "closeChannel");
    disconnected = false;
    SshChannel *channel = m_channelPool.chkoutChannel(channelNum);
    SshChannelReturn giveBack(m_channelPool, channel);
    if (channel == nullptr) {
        log.logError("Channel not found.");
        log.logDataInt("clientChannelNum", channelNum);
        return false;
    }
    if (channel->m_sentClose) {
        log.logInfo("CHANNEL_CLOSE already sent for this channel.");
        log.logDataInt("clientChannelNum", channelNum);
        return true;
    }
    read.m_channelNum = channelNum;
    if (!channelSendClose(channelNum, params, log)) {
        log.logError("Failed to send channel CLOSE.");
        return false;
    }
    bool ok = true;
    if (!channel->m_closed && !readChannelToClose(channelNum, read, params, log, disconnected)) {
        log.logError("Failed to readToClose.");
        ok = false;
    }
    m_channelPool.checkMoveClosed();
    return ok;
}

} // namespace vorlane
