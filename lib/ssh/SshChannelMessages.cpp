// Channel messages handed on by the message loop: window adjusts, data, extended data, EOF,
// CLOSE and channel requests, stored in the channel (or the read waiting for it), with the
// receive window granted back to the server as it drains.
#include "lib/ssh/SshTransport.h"

#include <algorithm>

#include "lib/core/LogBase.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/net/SocketParams.h"
#include "lib/pubkey/SshWire.h"
#include "lib/ssh/SshChannel.h"
#include "lib/ssh/SshReadParams.h"
#include "lib/ssh/SshMessageNumbers.h"

namespace vorlane {

namespace {

// The window is topped up once this much or less remains, keeping data in flight.
constexpr uint32_t kWindowRefillBelow = 0x20000;

// The string parser replaces its output; data waiting in a channel must be kept.
bool appendBinaryString(const DataBuffer &payload, uint32_t &offset, DataBuffer &target, uint32_t &length,
                        LogBase &log)
{
    // When the target is empty, the string is parsed straight into it. Otherwise it goes through a
    // separate buffer and is appended, and length then reports only the new piece, not the
    // target's total, so window accounting counts each message once.
    if (target.getSize() == 0) {
        if (!sshParseBinaryString(payload, offset, target, log))
            return false;
        length = target.getSize();
        return true;
    }
    DataBuffer piece;
    if (!sshParseBinaryString(payload, offset, piece, log) || !target.append(piece.getData(), piece.getSize()))
        return false;
    length = piece.getSize();
    return true;
}

} // namespace

bool sshParseChannelData(const DataBuffer &payload, int32_t &channelNum, uint32_t &length, bool lengthOnly,
                         DataBuffer &target, LogBase &log)
{
    // Both outputs are reset first, so a failed parse leaves channelNum at -1 and length at 0. An
    // empty payload logs 999999 as the type because it has no first byte.
    channelNum = -1;
    length = 0;
    if (payload.getSize() == 0 || payload.getData()[0] != kChannelData) {
        log.logError("Parsing MSG_CHANNEL_DATA failed.");
        log.logDataUInt32("mType", payload.getSize() == 0 ? 999999u : payload.getData()[0]);
        return false;
    }
    uint32_t offset = 1, recipient = 0;
    if (!sshParseUint32(payload, offset, recipient))
        return false;
    channelNum = static_cast<int32_t>(recipient);
    // In length-only mode only the string's uint32 length prefix is read; the data itself is
    // neither copied nor checked, so the payload can be handed on whole.
    if (lengthOnly)
        return sshParseUint32(payload, offset, length);
    return appendBinaryString(payload, offset, target, length, log);
}

bool SshTransport::checkSendWindowAdjust(SshChannel &channel, uint32_t received, SocketParams &params, LogBase &log)
{
    // Grants more receive window only once it runs low. With the default 0x200000 window,
    // receiving 0x8000 leaves 0x1F8000, which is above 0x20000, so nothing is sent. Once 0x20000
    // or less remains, say 0x18000, it sends the initial window minus the remainder, here
    // 0x1E8000, restoring the full window. Receiving more than remains clamps to zero and grants
    // the whole window. A received value of 0 only checks the level.
    if (received > channel.m_localWindowRemaining) {
        channel.m_localWindowRemaining = 0;
    } else {
        channel.m_localWindowRemaining -= received;
        if (channel.m_localWindowRemaining > kWindowRefillBelow)
            return true;
    }
    DataBuffer msg;
    sshPackByte(kChannelWindowAdjust, msg);
    sshPackUint32(channel.m_remoteChannelNum, msg);
    sshPackUint32(channel.m_localInitialWindow - channel.m_localWindowRemaining, msg);
    uint32_t total = 0;
    const bool ok = sendPacket("WINDOW_ADJUST", nullptr, msg, total, params, log);
    if (!ok)
        log.logError("Error sending window-adjust request");
    // The counter is reset to the full window even when the send failed; only the returned result
    // reports that failure.
    channel.m_localWindowRemaining = channel.m_localInitialWindow;
    return ok;
}

bool SshTransport::sendChannelReply(bool success, SshChannel &channel, SocketParams &params, LogBase &log)
{
    DataBuffer msg;
    // 99 is the number that sshMessageName names CHANNEL_SUCCESS.
    sshPackByte(success ? 99 : kChannelFailure, msg);
    sshPackUint32(channel.m_remoteChannelNum, msg);
    uint32_t total = 0;
    if (sendPacket(success ? "CHANNEL_SUCCESS" : "CHANNEL_FAILURE", nullptr, msg, total, params, log))
        return true;
    log.logError("Error sending channel reply message");
    return false;
}

bool SshTransport::parseExitSignal(const DataBuffer &payload, SshChannel &channel, LogBase &log)
{
    // Parses the request again from its first byte: type, recipient, request type, want-reply,
    // signal name, core-dumped flag and error message. On a parse failure, the fields stored so
    // far stay set and m_receivedExitSignal is not set here.
    LogContextExitor ctx(log, "parseExitSignal");
    uint32_t offset = 0, recipient = 0;
    uint8_t type = 0;
    bool wantReply = false, core = false;
    StringBuffer requestType;
    if (!sshParseByte(payload, offset, type) || type != kChannelRequest || !sshParseUint32(payload, offset, recipient))
        return false;
    log.logDataUInt32("channelNum", recipient);
    if (!sshParseString(payload, offset, requestType))
        return false;
    log.logDataSb("requestType", requestType);
    if (!sshParseBool(payload, offset, wantReply))
        return false;
    channel.m_signalName.clear();
    if (!sshParseString(payload, offset, channel.m_signalName))
        return false;
    log.logDataSb("signalName", channel.m_signalName);
    if (!sshParseBool(payload, offset, core))
        return false;
    channel.m_coreDumped = core;
    log.logDataBool("coreDumped", core);
    channel.m_errorMessage.clear();
    if (!sshParseString(payload, offset, channel.m_errorMessage))
        return false;
    log.logDataSb("errorMessage", channel.m_errorMessage);
    channel.m_receivedExitSignal = true;
    return true;
}

bool SshTransport::processChannelMsg(uint32_t msgType, int32_t channelNum, DataBuffer &payload, SshReadParams &read,
                                     SocketParams &params, LogBase &log)
{
    // Under the transport lock, this records the message type and channel for the reader, then
    // looks the channel up in the pool. It falls back to the channel still being opened, which is
    // not in the pool until its confirmation arrives. giveBack returns the pooled channel at every
    // exit.
    CritSecExitor lock(*this);
    read.m_lastMsgType = static_cast<int32_t>(msgType);
    read.m_lastChannelNum = channelNum;
    params.clearResults();
    SshChannel *pooled = m_channelPool.chkoutChannel(channelNum);
    SshChannelReturn giveBack(m_channelPool, pooled);
    SshChannel *channel = pooled != nullptr ? pooled : read.m_pChannelBeingOpened;
    if (channel == nullptr) {
        log.logError("Internal error: The SshChannel is missing.");
        log.logDataInt("clientChannelNum", channelNum);
        log.logError("process channel message failed");
        // When the missing channel is the one the current read waits on, the read learns that it
        // is gone and can stop waiting.
        if (read.m_channelNum == channelNum)
            read.m_channelNoLongerExists = true;
        return false;
    }
    switch (msgType) {
    case kChannelWindowAdjust: {
        // Offset 1 skips the type byte. A malformed adjust is logged and dropped while the read
        // goes on, so true is still returned.
        uint32_t offset = 1, recipient = 0, add = 0;
        if (!sshParseUint32(payload, offset, recipient) || !sshParseUint32(payload, offset, add)) {
            log.logError("Failed to parse WINDOW_ADJUST message.");
            return true;
        }
        // A window beyond 2^32 - 1 is a protocol error; keep it at the maximum.
        channel->m_remoteWindowRemaining =
            add > 0xFFFFFFFFu - channel->m_remoteWindowRemaining ? 0xFFFFFFFFu : channel->m_remoteWindowRemaining + add;
        if (log.isVerbose()) {
            log.logDataUInt32("adjustSize", add);
            log.logDataUInt32("serverWinSize", channel->m_remoteWindowRemaining);
        }
        return true;
    }
    case kChannelData: {
        // With a handler, only the length prefix is parsed, and the payload is moved into
        // m_dbReturnPayload for the handler. The window is credited with that length after the
        // handler has run. A payload whose length cannot be parsed still reaches the handler but
        // credits nothing.
        if (read.m_pHandler != nullptr) {
            int32_t num = -1;
            uint32_t length = 0;
            DataBuffer unused;
            const bool parsed = sshParseChannelData(payload, num, length, true, unused, log);
            if (!parsed)
                log.logError("Parsing MSG_CHANNEL_DATA length failed.");
            read.m_dbReturnPayload.takeDb(payload);
            read.m_pHandler->onChannelMessage(read, channel, log);
            if (parsed)
                checkSendWindowAdjust(*channel, length, params, log);
            return true;
        }
        // Data goes to the read's pickup buffer when the read waits on this channel. When a pickup
        // is set for a different channel, it goes to the m_received of the channel checked out
        // again by number. With no pickup set, it goes to this channel's m_received. Only data
        // that reaches the pickup refills the window at once.
        DataBuffer *target = &channel->m_received;
        SshChannel *other = nullptr;
        if (read.m_pDataPickup != nullptr) {
            if (read.m_channelNum == channelNum) {
                target = read.m_pDataPickup;
            } else {
                other = m_channelPool.chkoutChannel(channelNum);
                if (other == nullptr) {
                    log.logError("Received CHANNEL_DATA for nonexistant channel.");
                    log.logError("Failed to parse CHANNEL_DATA message.");
                    return true;
                }
                target = &other->m_received;
            }
        }
        SshChannelReturn giveBackOther(m_channelPool, other);
        int32_t num = -1;
        uint32_t length = 0;
        if (!sshParseChannelData(payload, num, length, false, *target, log))
            log.logError("Failed to parse CHANNEL_DATA message.");
        else if (target == read.m_pDataPickup)
            checkSendWindowAdjust(*channel, length, params, log);
        else
            // Held for a later read: the window opens again only when the reader takes it, so a
            // reader that falls behind stops the sender instead of piling data up here.
            channel->m_localWindowRemaining -= std::min(length, channel->m_localWindowRemaining);
        return true;
    }
    case kChannelExtendedData: {
        uint32_t offset = 0, recipient = 0, code = 0;
        uint8_t type = 0;
        // Extended data goes to the read's extended pickup when one is set. Otherwise it is merged
        // into the main data buffer when the read asks for that, and else goes to the channel's
        // own extended buffer. Unlike held CHANNEL_DATA, it is credited back to the window at once
        // in every case.
        DataBuffer *target = read.m_pExtendedDataPickup != nullptr ? read.m_pExtendedDataPickup
                             : read.m_mergeExtendedData           ? &channel->m_received
                                                                  : &channel->m_receivedExtended;
        uint32_t length = 0;
        if (sshParseByte(payload, offset, type) && type == kChannelExtendedData &&
            sshParseUint32(payload, offset, recipient) && sshParseUint32(payload, offset, code) &&
            appendBinaryString(payload, offset, *target, length, log)) {
            if (!checkSendWindowAdjust(*channel, length, params, log))
                return true;
        } else {
            log.logError("Failed to parse EXTENDED_DATA message.");
        }
        if (log.isVerbose())
            log.logInfo("Received extended data.");
        return true;
    }
    case kChannelEof:
        // EOF and CLOSE set both the channel's flag and the read's, so a reader sees them whether
        // or not it holds the channel. The payload is handed to the waiting caller, and to the
        // handler when one is set.
        channel->m_eof = true;
        read.m_receivedEof = true;
        read.m_dbReturnPayload.takeDb(payload);
        if (read.m_pHandler != nullptr)
            read.m_pHandler->onChannelMessage(read, channel, log);
        return true;
    case kChannelClose:
        channel->m_closed = true;
        read.m_receivedClose = true;
        read.m_dbReturnPayload.takeDb(payload);
        if (read.m_pHandler != nullptr)
            read.m_pHandler->onChannelMessage(read, channel, log);
        // The server's CLOSE is answered with our own only if this channel has not already sent
        // one.
        if (!channel->m_sentClose)
            channelSendClose(static_cast<int32_t>(channel->m_localChannelNum), params, log);
        return true;
    case kChannelRequest: {
        uint32_t offset = 0, recipient = 0;
        uint8_t type = 0;
        StringBuffer requestType;
        bool wantReply = false;
        // Unlike malformed adjusts or data, a malformed request fails the whole call.
        if (!sshParseByte(payload, offset, type) || type != kChannelRequest ||
            !sshParseUint32(payload, offset, recipient) || !sshParseString(payload, offset, requestType) ||
            !sshParseBool(payload, offset, wantReply)) {
            log.logError("Failed to parse CHANNEL_REQUEST");
            return false;
        }
        if (log.isVerbose()) {
            log.logInfo("Received CHANNEL REQUEST message");
            log.logDataUInt32("channelNum", recipient);
            log.logDataSb("requestType", requestType);
            log.logDataBool("wantReply", wantReply);
        }
        // A missing status value still marks exit-status as received and keeps the previous
        // m_exitStatus, which is 0 for a new channel.
        if (requestType.equals("exit-status")) {
            channel->m_receivedExitStatus = true;
            uint32_t status = 0;
            if (sshParseUint32(payload, offset, status))
                channel->m_exitStatus = status;
            if (log.isVerbose())
                log.logDataUInt32("exitStatusCode", channel->m_exitStatus);
            return true;
        }
        // A keepalive request is answered with an IGNORE message, followed by CHANNEL_FAILURE when
        // a reply is wanted.
        if (requestType.containsSubstringIgnoreCase("keepalive") ||
            requestType.containsSubstringIgnoreCase("keep-alive")) {
            DataBuffer empty;
            if (!sendIgnore(empty, params, log))
                return false;
            return !wantReply || sendChannelReply(false, *channel, params, log);
        }
        if (requestType.equals("exit-signal")) {
            channel->m_receivedExitSignal = true;
            parseExitSignal(payload, *channel, log);
            return true;
        }
        // Any other request type is refused when the server wants a reply and ignored otherwise.
        return !wantReply || sendChannelReply(false, *channel, params, log);
    }
    default: // 91, 92, 99, 100: for the caller waiting on them
        read.m_dbReturnPayload.takeDb(payload);
        return true;
    }
}

} // namespace vorlane
