// The one message loop every read on the transport runs through: transport messages are
// answered here, key re-exchanges run to completion, channel messages go to the channel
// code, and anything else is handed back to the caller.
#include "lib/ssh/SshTransport.h"

#include "lib/core/LogBase.h"
#include "lib/net/SocketParams.h"
#include "lib/pubkey/SshWire.h"
#include "lib/runtime/ProgressMonitor.h"
#include "lib/ssh/SshAlgorithms.h"
#include "lib/ssh/SshReadParams.h"
#include "platform/posix/System.h"

#include <atomic>

namespace vorlane {

namespace {

// Initial capacity given, once per sshReadMessage call, to the payload buffer that every packet in
// that call's loop is read into.
constexpr uint32_t kPayloadReserve = 65800;
// A peer that keeps sending other messages instead of finishing its key exchange is dropped.
constexpr size_t kMaxHeldMessages = 4096;

// The "too small" notices are written at most ten times per process.
std::atomic<int> g_tooSmallNotices{0};

// The counter is shared by all threads. fetch_add checks and increments in one atomic step, so
// exactly the first ten calls log and later calls only bump the counter.
void tooSmallNotice(const char *text, LogBase &log)
{
    if (g_tooSmallNotices.fetch_add(1) < 10)
        log.logInfo(text);
}

} // namespace

// Returns the recipient channel of a channel message (types 91 to 100), which is the uint32 right
// after the type byte. For example, type byte 94 followed by 00 00 00 03 gives 3. An empty
// payload, any other type, or a payload too short for the uint32 gives -1.
int32_t SshTransport::sshChannelNumberOf(const DataBuffer &payload)
{
    if (payload.getSize() == 0)
        return -1;
    const uint8_t t = payload.getData()[0];
    if (t < 91 || t > 100)
        return -1;
    uint32_t at = 1, n = 0;
    if (!sshParseUint32(payload, at, n))
        return -1;
    return static_cast<int32_t>(n);
}

// Reads the type byte, the reason code and the description string, in that order. It stops at the
// first field that fails, logging which one (1 to 3), so reason and text may be left partly set.
// Nothing after the text is read.
bool SshTransport::sshParseDisconnect(const DataBuffer &payload, uint32_t &reason, StringBuffer &text, LogBase &log)
{
    uint32_t at = 0;
    uint8_t b = 0;
    if (!sshParseByte(payload, at, b)) {
        log.logError("Error parsing disconnect (1)");
        return false;
    }
    if (!sshParseUint32(payload, at, reason)) {
        log.logError("Error parsing disconnect (2)");
        return false;
    }
    if (!sshParseString(payload, at, text)) {
        log.logError("Error parsing disconnect (3)");
        return false;
    }
    return true;
}

// A limit of 0 disables the check, and any limit below 1000 ms is treated as 30000 (for example,
// 500 becomes 30000). The start tick is set on first use. A clock reading at or before the start
// tick never counts as a timeout, so the 32-bit tick counter wrapping cannot trigger it. On
// timeout, only the earlier results are cleared and timedOut is set.
bool SshTransport::totalTimeExceeded(SshReadParams &read, SocketParams &params)
{
    uint32_t limit = read.m_totalTimeoutMs_wf;
    if (limit == 0)
        return false;
    const uint32_t now = platform::tickCount32();
    if (read.m_startTick == 0)
        read.m_startTick = now;
    if (limit < 1000)
        limit = 30000;
    if (now <= read.m_startTick || now - read.m_startTick <= limit)
        return false;
    params.clearResults();
    params.timedOut = true;
    return true;
}

// Returns false only for types it does not handle, so the caller can tell. A parse failure in a
// handled type is logged, but the function still returns true, so the malformed message counts as
// consumed.
bool SshTransport::handleTransportMessage(uint32_t msgType, const DataBuffer &payload, SshReadParams &,
                                          SocketParams &params, LogBase &log)
{
    switch (msgType) {
    // Type 2 is consumed without any action.
    case 2:
        return true;
    case 4:
        if (log.isVerbose())
            log.logInfo("[SSH] Received DEBUG message");
        return true;
    case 53: {
        log.logInfo("[SSH] Received USERAUTH_BANNER");
        uint32_t at = 0;
        uint8_t b = 0;
        StringBuffer lang;
        if (!sshParseByte(payload, at, b)) {
            log.logError("Error parsing banner message (1)");
        } else if (!sshParseXString(payload, at, m_authBanner)) {
            log.logError("Error parsing banner message (2)");
        } else if (!sshParseString(payload, at, lang)) {
            log.logError("Error parsing banner message (3)");
        } else if (ProgressMonitor *pm = params.getMonitor(); pm != nullptr && !m_authBanner.isEmpty()) {
            pm->progressInfo("authBanner", m_authBanner.getUtf8());
        }
        return true;
    }
    case 80: {
        log.logInfo("[SSH] Received GLOBAL_REQUEST");
        uint32_t at = 0;
        uint8_t b = 0;
        StringBuffer name;
        bool wantReply = false;
        if (!sshParseByte(payload, at, b)) {
            log.logError("Error parsing global request (1)");
            return true;
        }
        if (!sshParseString(payload, at, name)) {
            log.logError("Error parsing global request (2)");
            return true;
        }
        if (!sshParseBool(payload, at, wantReply)) {
            log.logError("Error parsing global request (3)");
            return true;
        }
        log.logDataSb("GlobalRequestName", name);
        log.logDataBool("WantReply", wantReply);
        // The reply is always a failure, whatever the request name. A send error is only logged
        // here; sshReadMessage checks params.hasAnyFailure after this returns.
        if (wantReply) {
            DataBuffer msg;
            sshPackByte(82, msg);
            uint32_t total = 0;
            if (!sendPacket("SSH2_MSG_REQUEST_FAILURE", nullptr, msg, total, params, log))
                log.logError("Error sending SSH2_MSG_REQUEST_FAILURE message to server");
        }
        return true;
    }
    default:
        return false;
    }
}

// Keeps reading until there is something for the caller. Transport and key-exchange messages are
// handled inside the loop. It returns true after a channel message is processed, or with any other
// message left in m_dbReturnPayload. It returns false on timeout, read failure, abort, disconnect,
// a failed key-exchange step or a transport send failure. The per-call result fields are reset
// first, so they describe only this call.
bool SshTransport::sshReadMessage(SshReadParams &read, SocketParams &params, LogBase &log)
{
    // Holds the object's lock for the whole loop, so packet reads, rekey steps and the
    // held-message queue are not interleaved with other callers on this transport.
    CritSecExitor lock(*this);
    m_channelSendCounter = 0;
    params.clearResults();
    read.m_disconnectReceived = read.m_receivedEof = read.m_receivedClose = false;
    read.m_lastMsgType = 0;
    read.m_lastChannelNum = -1;
    if (read.m_handlerMode && read.m_dbReturnPayload.getSize() != 0)
        log.logInfo("m_dbReturnPayload is non-empty.");
    read.m_dbReturnPayload.clear();
    // A start tick that is already set is kept, so a caller reusing the same read parameters, such
    // as readExpectedMessage, measures one deadline across calls.
    if (read.m_startTick == 0)
        read.m_startTick = platform::tickCount32();
    DataBuffer payload;
    payload.ensureCapacity(kPayloadReserve);

    for (;;) {
        read.m_lastMsgType = 0;
        // A total timeout of exactly 5 is replaced by 30000, and a notice is logged.
        if (read.m_totalTimeoutMs_wf == 5) {
            tooSmallNotice("sshRp.m_totalTimeoutMs_wf is too small (1)", log);
            read.m_totalTimeoutMs_wf = 30000;
        }
        // The total-time limit applies only while waiting on a specific channel; with m_channelNum
        // at -1 the loop can wait indefinitely.
        if (read.m_channelNum != -1 && totalTimeExceeded(read, params))
            return false;
        // An idle timeout of 0 means polling: each packet read waits only 5 ms.
        const bool poll = read.m_idleTimeoutMs == 0;
        // Once no key exchange is running, held messages are replayed oldest first, before
        // anything new is read, so the caller sees them in arrival order. takeDb moves the buffer
        // contents rather than reading the socket.
        if (!m_kexInProgress && !m_heldMessages.empty()) {
            payload.clear();
            payload.takeDb(*m_heldMessages.front());
            m_heldMessages.pop_front();
        } else if (!readSshPacket(payload, poll, poll ? 5 : read.m_idleTimeoutMs, params, log)) {
            // A read that failed only by timing out is not logged as a failure.
            if (!params.isTimeoutOnly())
                params.logFailureReasons("sshReadMessage", log);
            return false;
        }
        if (params.checkAbort(log)) {
            log.logError("Aborted by app.");
            params.aborted = true;
            return false;
        }
        ++read.m_messageCount;
        // The first payload byte is the SSH message type that every branch below switches on.
        const uint32_t msgType = payload.getData()[0];
        if (log.hasOption("SshExtraVerbose")) {
            StringBuffer name;
            ssh::sshMessageName(msgType, name);
            log.logDataSb("mType", name);
        }
        switch (msgType) {
        case 20:
            log.logInfo("Received KEXINIT from server...");
            if (!rekeyStart(payload, read, params, log)) {
                log.logError("rekeyStart failed.");
                return false;
            }
            continue;
        // Type 31 is shared. While a group exchange is pending it carries the group; otherwise it
        // is a key-exchange reply and is handled exactly like 33.
        case 31:
            if (m_rekeyGexPending) {
                if (!rekeyKexDhGexGroup(payload, read, params, log)) {
                    log.logError("rekeyKexDhGexGroup failed.");
                    return false;
                }
                continue;
            }
            [[fallthrough]];
        case 33:
            if (!rekeyKexDhReply(payload, read, params, log)) {
                log.logError("rekeyKexDhReply failed.");
                return false;
            }
            continue;
        case 21:
            if (!rekeyNewKeys(payload, read, params, log)) {
                log.logError("rekeyNewKeys failed.");
                return false;
            }
            continue;
        case 2:
        case 4:
        case 53:
        case 80:
            handleTransportMessage(msgType, payload, read, params, log);
            // The handler's return value is ignored; only a failure recorded in params, such as a
            // failed reply send, ends the loop.
            if (params.hasAnyFailure())
                return false;
            continue;
        case 1: {
            read.m_disconnectReceived = true;
            log.logInfo("Received DISCONNECT message");
            m_disconnectText.clear();
            if (sshParseDisconnect(payload, m_disconnectReason, m_disconnectText, log))
                log.logDataSb("DisconnectReason", m_disconnectText);
            // The connection is closed and false returned even when the disconnect body fails to
            // parse. Callers recognise this case by m_disconnectReceived.
            closeTcpConnection(params, log);
            params.connectionClosed = true;
            return false;
        }
        default:
            break;
        }
        if (m_kexInProgress) {
            // The key exchange runs to completion first (the server may send what it owed
            // before its KEXINIT reached us); the message is delivered afterwards.
            if (m_heldMessages.size() >= kMaxHeldMessages) {
                log.logError("Too many messages during the key exchange.");
                // Once the cap is reached, the connection is refused instead of letting the queue
                // grow without bound.
                refuseConnection(params, log);
                return false;
            }
            auto held = std::make_unique<DataBuffer>();
            held->takeDb(payload);
            m_heldMessages.push_back(std::move(held));
            continue;
        }
        // Channel messages are handled only after the transport cases, and never while a key
        // exchange is in progress.
        if (msgType >= 91 && msgType <= 100) {
            const int32_t channelNum = sshChannelNumberOf(payload);
            read.m_lastChannelNum = channelNum;
            if (!read.m_handlerMode && log.isVerbose())
                log.logDataInt("channelNum", channelNum);
            // With a handler, the loop returns after the first channel message, whatever its
            // channel. m_lastMsgType is set before processing so the handler can read it.
            if (read.m_pHandler != nullptr) {
                read.m_lastMsgType = static_cast<int32_t>(msgType);
                const bool ok = processChannelMsg(msgType, channelNum, payload, read, params, log);
                if (!ok && read.m_handlerMode)
                    log.logInfo("returning failed status...");
                return ok;
            }
            if (read.m_handlerMode)
                log.logInfo("Handling channel specific message without m_pHandler.");
            if (!processChannelMsg(msgType, channelNum, payload, read, params, log)) {
                log.logError("Failed to process channel message.");
                return false;
            }
            read.m_lastMsgType = static_cast<int32_t>(msgType);
            // Without a handler, messages for other channels are processed and the loop continues;
            // an m_channelNum of -1 accepts any channel.
            if (read.m_channelNum == -1 || read.m_channelNum == channelNum)
                return true;
            continue;
        }
        read.m_lastMsgType = static_cast<int32_t>(msgType);
        // Every other message type is handed back whole in m_dbReturnPayload, type byte included,
        // for the caller to interpret.
        read.m_dbReturnPayload.takeDb(payload);
        return true;
    }
}

// Calls sshReadMessage until it gets a message to return. If skipWindowAdjust is set, type 93
// messages are consumed and another read follows; any other message ends the loop with true.
bool SshTransport::readExpectedMessage(SshReadParams &read, bool skipWindowAdjust, SocketParams &params,
                                       LogBase &log)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(log, "readExpectedMessage", read.m_handlerMode);
    if (read.m_handlerMode && read.m_pHandler == nullptr)
        log.logInfo("No m_pHandler.");
    read.m_lastMsgType = 0;
    if (read.m_startTick == 0)
        read.m_startTick = platform::tickCount32();
    for (;;) {
        if (read.m_totalTimeoutMs_wf == 5) {
            tooSmallNotice("sshRp.m_totalTimeoutMs_wf is too small (2)", log);
            read.m_totalTimeoutMs_wf = 30000;
        }
        // Uses the same limit rules as totalTimeExceeded, but applies them whatever m_channelNum
        // is and without clearing results. The start tick is set once, so the deadline covers
        // every round, including skipped window adjustments.
        uint32_t limit = read.m_totalTimeoutMs_wf;
        if (limit != 0) {
            if (limit < 1000)
                limit = 30000;
            const uint32_t now = platform::tickCount32();
            if (now > read.m_startTick && now - read.m_startTick > limit) {
                params.timedOut = true;
                if (log.isVerbose()) {
                    log.logError("Too much time elapsed waiting for response.");
                    log.logDataUInt32("totalTimeoutMs", limit);
                }
                return false;
            }
        }
        // A failure recorded in params also ends the loop, even when sshReadMessage returned true.
        if (!sshReadMessage(read, params, log) || params.hasAnyFailure())
            return false;
        if (!(skipWindowAdjust && read.m_lastMsgType == 93))
            return true;
    }
}

} // namespace vorlane
