// The record layer of the engine: reading and unprotecting records, the dispatcher for
// alerts, ChangeCipherSpec and handshake records, the handshake intake with its transcript,
// writing records and alerts, and application data.
#include "lib/core/LogBase.h"
#include "lib/net/SocketParams.h"
#include "lib/runtime/ProgressMonitor.h"
#include "lib/tls/TlsEndpoint.h"
#include "lib/tls/TlsProtocol.h"
#include "lib/tls/TlsSecurityParams.h"
#include "lib/tls/TlsSessionInfo.h"

#include <cstdio>
#include <utility>

namespace vorlane {

namespace {

// 2^14 bytes, the largest plaintext one record may carry. It caps what readRecord accepts after
// opening and sets the fragment size used by sendHandshakeMessage and sendApplicationData.
constexpr uint32_t kMaxPlaintext = 16384;
// A protected record may carry up to 2048 bytes of expansion (RFC 5246 section 6.2.3).
constexpr uint32_t kMaxRecordBody = kMaxPlaintext + 2048;
// A single handshake message larger than this is refused (certificate chains stay far below).
constexpr uint32_t kMaxHandshakeMessage = 256 * 1024;

// Maps an alert description code to a readable name for logging. Codes not listed give nullptr, so
// the caller can print the number instead.
const char *alertName(int32_t d)
{
    switch (d) {
    case 0:
        return "close notify";
    case 10:
        return "unexpected message";
    case 20:
        return "bad record mac";
    case 21:
        return "decryption failed";
    case 22:
        return "record overflow";
    case 30:
        return "decompression failure";
    case 40:
        return "handshake failure";
    case 42:
        return "bad certificate";
    case 43:
        return "unsupported certificate";
    case 44:
        return "certificate revoked";
    case 45:
        return "certificate expired";
    case 46:
        return "certificate unknown";
    case 47:
        return "illegal parameter";
    case 48:
        return "unknown certificate authority";
    case 49:
        return "access denied";
    case 50:
        return "decode error";
    case 51:
        return "decrypt error";
    case 60:
        return "export restriction";
    case 70:
        return "protocol version";
    case 71:
        return "insufficient security";
    case 80:
        return "internal error";
    case 86:
        return "inappropriate fallback";
    case 90:
        return "user canceled";
    case 100:
        return "no renegotiation";
    case 109:
        return "missing extension";
    case 112:
        return "SNI unrecognized name";
    case 116:
        return "certificate required";
    case 120:
        return "no application protocol";
    default:
        return nullptr;
    }
}

// Logs one alert under a context named by direction. Level 1 shows as warning, 2 as fatal and
// anything else as unknown. The description appears by name when known, otherwise as a decimal;
// for example 255 is logged as "255".
void logAlert(const char *direction, int32_t level, int32_t description, LogBase &log)
{
    // Holds either the known name or the formatted number; snprintf bounds both writes to the
    // buffer size.
    char buf[96];
    const char *name = alertName(description);
    std::snprintf(buf, sizeof buf, "%s", name != nullptr ? name : "");
    if (name == nullptr)
        std::snprintf(buf, sizeof buf, "%d", description);
    log.enterContext(direction, true);
    log.logData("level", level == 1 ? "warning" : level == 2 ? "fatal" : "unknown");
    log.logData("descrip", buf);
    log.leaveContext();
}

} // namespace

// Reads one record in four steps: flush held output so the peer has everything queued before we
// wait on it, read the 5-byte header (type, two version bytes, 16-bit length), read the body, and
// unprotect it with the current read state. On success, type holds the content type after
// unprotection and payload holds the plaintext. Every failure returns false, and most send a fatal
// alert first.
bool TlsProtocol::readRecord(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params, LogBase &log,
                             uint8_t &type, DataBuffer &payload)
{
    m_recordHeader.clear();
    payload.clear();
    if (!flushOutput(endpoint, timeoutMs, params, log))
        return false;
    // A failure that is only a timeout is logged only when params.logTimeouts asks for it.
    if (!endpoint.readN(5, m_recordHeader, timeoutMs, params, log)) {
        if (!params.isTimeoutOnly() || params.logTimeouts) {
            log.logError("Failed to read beginning of SSL/TLS record.");
            params.logFailureReasons("readTlsRecord", log);
        }
        return false;
    }
    const unsigned char *h = m_recordHeader.getData();
    // An SSL 2.0 ClientHello starts with a two-byte length whose top bit is set, and its third
    // byte is message type 1. Such a header is rejected with insufficient security (71) rather
    // than being read as a TLS record.
    if ((h[0] & 0x80) != 0 && h[2] == 1) {
        log.logInfo("Received SSL 2.0 ClientHello.");
        log.logError("Cannot accept SSL 2.0 connections.");
        sendFatalAlert(params, 71, endpoint, log);
        // Keeps any failure reason already recorded; 125 is set only when none was.
        params.connectFailReason = params.connectFailReason != 0 ? params.connectFailReason : 125;
        return false;
    }
    type = h[0];
    // The body length is the big-endian 16-bit value in header bytes 3 and 4; for example 0x40
    // 0x00 gives 16384.
    const uint32_t len = (static_cast<uint32_t>(h[3]) << 8) | h[4];
    // Only ChangeCipherSpec (20), alert (21), handshake (22) and application data (23) are
    // accepted; anything else gets unexpected message (10).
    if (type < 20 || type > 23) {
        log.logError("Invalid TLS record type.");
        sendFatalAlert(params, 10, endpoint, log);
        return false;
    }
    // The check runs before the body is read, so a header claiming up to 65535 bytes never makes
    // the reader wait for, or buffer, more than 18432.
    if (len > kMaxRecordBody) {
        log.logError("TLS record too large.");
        sendFatalAlert(params, 22, endpoint, log);
        return false;
    }
    // A zero-length record skips the read and goes to open with an empty payload.
    if (len != 0 && !endpoint.readN(len, payload, timeoutMs, params, log)) {
        log.logError("Failed to read TLS record (2)");
        log.logDataInt("msgLen", static_cast<int32_t>(len));
        return false;
    }
    // A TLS 1.3 peer may send a compatibility ChangeCipherSpec in the clear at any time
    // during the handshake; it does not move the read sequence.
    if (type == 20 && m_minorVersion == 4)
        return true;
    // open may report a specific alert. If it leaves alert at 0, a failed record is answered with
    // bad record mac (20).
    int alert = 0;
    uint8_t inner = type;
    // open receives the raw header and may rewrite the content type. Under TLS 1.3 the real type
    // travels inside the protected payload while the outer type is 23.
    if (!m_readParams->open(h, inner, payload, alert, log)) {
        sendFatalAlert(params, alert != 0 ? alert : 20, endpoint, log);
        return false;
    }
    type = inner;
    // RFC 5246 section 6.2.1, RFC 8446 section 5.1: no plaintext above 2^14 bytes (nothing is
    // compressed here, so the 1024 bytes of compression room do not apply).
    if (payload.getSize() > kMaxPlaintext) {
        log.logError("TLS record plaintext too large.");
        sendFatalAlert(params, 22, endpoint, log);
        return false;
    }
    return true;
}

// Appends one record to out: a 5-byte header with a zero length placeholder, then whatever
// state.seal writes, then the patched length. On a seal failure, out is cut back to its old size,
// so records already in out stay and no partial record is left.
bool TlsProtocol::sealRecord(TlsSecurityParams &state, uint8_t type, const unsigned char *data, uint32_t n,
                             DataBuffer &out, LogBase &log)
{
    // Before a version is chosen, records carry 3.1 (what peers expect of a first ClientHello).
    const uint8_t major = 3;
    // With no version chosen yet (both 0), records carry 3.1. A negotiated minor is used as is,
    // except TLS 1.3 (minor 4), whose records carry 3.3 on the wire.
    uint8_t minor = m_minorVersion == 0 && m_majorVersion == 0 ? 1 : static_cast<uint8_t>(m_minorVersion);
    if (minor == 4)
        minor = 3;
    const uint32_t start = out.getSize();
    // Reserves room for the header, the plaintext and 320 more bytes for seal's expansion in one
    // step.
    if (!out.ensureCapacity(start + n + 5 + 64 + 256))
        return false;
    // Once TLS 1.3 keys are active the outer type written is 23; the true type is still handed to
    // seal.
    const bool tls13Protected = state.isActive() && state.suite().keyExchange == TlsSuites::kKexTls13;
    out.appendByte(tls13Protected ? 23 : type);
    out.appendByte(major);
    out.appendByte(minor);
    out.appendUint16Be(0);
    if (!state.seal(type, major, minor, data, n, out, log)) {
        out.setDataSize(start);
        return false;
    }
    // body counts everything seal wrote. For example, with out empty at the start and 305 bytes
    // after seal, body is 300, stored as 0x01 0x2C.
    const uint32_t body = out.getSize() - start - 5;
    out.getData()[start + 3] = static_cast<unsigned char>(body >> 8);
    out.getData()[start + 4] = static_cast<unsigned char>(body);
    return true;
}

// Seals and sends one record with the given state. Callers must already hold m_writeLock, as
// writeRecord and processPostHandshake do. When m_holdOutput is set, the record is only appended
// to m_heldOutput and goes out on the next flushOutput.
bool TlsProtocol::writeRecordWith(TlsSecurityParams &state, uint8_t type, const unsigned char *data, uint32_t n,
                                  TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    // A nonzero timeout is raised to at least 3000 ms (500 becomes 3000); 0 is left as it is.
    if (timeoutMs != 0 && timeoutMs < 3000)
        timeoutMs = 3000;
    if (m_holdOutput)
        return sealRecord(state, type, data, n, m_heldOutput, log);
    // m_sendBuffer is reused for each direct send, so it holds only the record being written.
    m_sendBuffer.clear();
    return sealRecord(state, type, data, n, m_sendBuffer, log) &&
           endpoint.sendBytes(m_sendBuffer.getData(), m_sendBuffer.getSize(), timeoutMs, params, log);
}

// Sends the records parked in m_heldOutput in one sendBytes call under m_writeLock. The buffer is
// cleared whether or not the send succeeded, so a failed flush drops those records rather than
// retrying them.
bool TlsProtocol::flushOutput(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    std::lock_guard<std::mutex> guard(m_writeLock);
    if (m_heldOutput.getSize() == 0)
        return true;
    if (timeoutMs != 0 && timeoutMs < 3000)
        timeoutMs = 3000;
    const bool ok = endpoint.sendBytes(m_heldOutput.getData(), m_heldOutput.getSize(), timeoutMs, params, log);
    m_heldOutput.clear();
    return ok;
}

// Locks m_writeLock and writes through the current write state, so sealing into m_sendBuffer and
// sending it are done by one caller at a time.
bool TlsProtocol::writeRecord(uint8_t type, const unsigned char *data, uint32_t n, TlsEndpoint &endpoint,
                              uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    std::lock_guard<std::mutex> guard(m_writeLock);
    return writeRecordWith(*m_writeParams, type, data, n, endpoint, timeoutMs, params, log);
}

bool TlsProtocol::sendAlert(int32_t level, int32_t description, TlsEndpoint &endpoint, uint32_t timeoutMs,
                            SocketParams &params, LogBase &log)
{
    logAlert("sendAlert", level, description, log);
    // The alert body is the level byte followed by the description byte. The flush after writing
    // keeps the alert from staying behind in m_heldOutput when output is being held.
    const unsigned char body[2] = {static_cast<unsigned char>(level), static_cast<unsigned char>(description)};
    return writeRecord(21, body, 2, endpoint, timeoutMs, params, log) &&
           flushOutput(endpoint, timeoutMs, params, log);
}

// Makes the pending read or write state current by swapping the two pointers. The state that was
// current moves into the pending slot and is reset for the next change, so the pending state must
// be fully set up before this call.
void TlsProtocol::promotePending(bool read)
{
    // References to the members, so the swap below changes the object's own pointers.
    TlsSecurityParams *&current = read ? m_readParams : m_writeParams;
    TlsSecurityParams *&pending = read ? m_pendingReadParams : m_pendingWriteParams;
    std::swap(current, pending);
    pending->reset();
}

// Sends a fatal (level 2) alert with a fixed 3000 ms timeout unless the endpoint is already
// closed. It then terminates the endpoint in every case, logging the termination through LogNull.
// It returns only whether the alert went out, and the callers here ignore that.
bool TlsProtocol::sendFatalAlert(SocketParams &params, int32_t description, TlsEndpoint &endpoint, LogBase &log)
{
    LogNull quiet(log);
    const bool ok = !endpoint.isClosed() && sendAlert(2, description, endpoint, 3000, params, log);
    endpoint.terminateEndpoint(300, nullptr, quiet, true);
    return ok;
}

// close_notify goes out as a warning-level (1) alert with description 0.
bool TlsProtocol::sendCloseNotify(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    return sendAlert(1, 0, endpoint, timeoutMs, params, log);
}

// Handles one alert body and reports the outcome through summary. It returns false only for a
// malformed alert or too many warnings in a row. A fatal alert from the peer still returns true,
// so the caller must check summary.fatalAlert.
bool TlsProtocol::processAlert(const DataBuffer &payload, SocketParams &params, TlsIncomingSummary &summary,
                               TlsEndpoint &endpoint, LogBase &log)
{
    if (payload.getSize() != 2) {
        log.logError("Invalid alert record.");
        sendFatalAlert(params, 50, endpoint, log);
        return false;
    }
    // m_warningAlertsInRow is reset by readIncomingMessages on each handshake or application-data
    // record, so only consecutive warnings count; close_notify never counts.
    const int32_t level = payload.getData()[0];
    const int32_t description = payload.getData()[1];
    // A peer that sends nothing but warnings would hold the connection (and a thread) forever.
    if (level == 1 && description != 0 && ++m_warningAlertsInRow >= kMaxWarningAlertsInRow) {
        logAlert("TlsAlert", level, description, log);
        log.logError("Too many warning alerts in a row.");
        sendFatalAlert(params, 10, endpoint, log);
        return false;
    }
    m_lastAlertLevel = level;
    m_lastAlertDescription = description;
    logAlert("TlsAlert", level, description, log);
    // close_notify at either level marks the connection closed for reading; at level 2 it is also
    // flagged fatal.
    if (description == 0) {
        m_closeNotifyReceived = true;
        params.closeNotifyReceived = true;
        summary.closeNotify = true;
        if (level == 2)
            summary.fatalAlert = true;
        return true;
    }
    // TLS 1.3 alerts are all fatal except close_notify and user_canceled.
    if (level == 2 || (m_minorVersion == 4 && description != 90)) {
        // A fatal alert terminates the endpoint here but still returns true; the caller learns of
        // it from summary.
        summary.fatalAlert = true;
        endpoint.terminateEndpoint(300, nullptr, log, true);
        return true;
    }
    // A warning other than close_notify under TLS 1.2 (for example no renegotiation, 100) is
    // recorded, and the connection goes on.
    summary.warningAlert = true;
    return true;
}

// Splits a handshake record into messages, each a 1-byte type and 24-bit length followed by the
// body. During a handshake, each message is added to the transcript and queued parsed on
// m_handshakeQueue; after it, messages go to processPostHandshake instead. A message cut off by
// the record's end is saved in m_partialHandshake and joined to the next handshake record.
bool TlsProtocol::processHandshakeRecord(const DataBuffer &payload, TlsEndpoint &endpoint, SocketParams &params,
                                         LogBase &log)
{
    // Messages are read straight from the record unless an earlier record left a part of one.
    DataBuffer joined;
    joined.setSecure(true);
    if (m_partialHandshake.getSize() != 0) {
        if (!joined.ensureCapacity(m_partialHandshake.getSize() + payload.getSize()))
            return false;
        joined.appendDb(m_partialHandshake);
        joined.appendDb(payload);
        // Once copied, the saved part is wiped. Whatever is still incomplete at the end of this
        // record is saved again below.
        m_partialHandshake.secureClear();
    }
    const DataBuffer &data = joined.getSize() != 0 ? joined : payload;
    uint32_t pos = 0;
    const uint32_t size = data.getSize();
    // How the messages are read depends on the suite and version; a server may send its
    // ServerHello and what follows it in one record, so a ServerHello read here decides for
    // the rest of the record.
    bool ecdhe = TlsSuites::isEcdhe(m_suite.keyExchange);
    int minor = m_minorVersion;
    while (pos < size) {
        const unsigned char *p = data.getData() + pos;
        const uint32_t left = size - pos;
        // Fewer than 4 bytes cannot hold a header, so they wait for the next record.
        if (left < 4) {
            m_partialHandshake.append(p, left);
            return true;
        }
        const int32_t type = p[0];
        // For example, header bytes 0x0B 0x00 0x0C 0x80 give type 11 with a 3200-byte body.
        const uint32_t len = (static_cast<uint32_t>(p[1]) << 16) | (static_cast<uint32_t>(p[2]) << 8) | p[3];
        // Checked before waiting for the rest, so m_partialHandshake never holds more than 256 KiB
        // plus a header.
        if (len > kMaxHandshakeMessage) {
            log.logError("Handshake message too large.");
            // A ClientHello's fields cannot add up to that much: it does not decode.
            sendFatalAlert(params, type == kHsClientHello ? 50 : 47, endpoint, log);
            return false;
        }
        // left is at least 4 here, so left - 4 cannot wrap.
        if (len > left - 4) {
            m_partialHandshake.append(p, left);
            return true;
        }
        if (log.isVerbose())
            log.logDataInt("handshakeMessageType", type);
        // A ClientHello to a server always starts a handshake (a renegotiation when one is done).
        const bool newClientHello = m_isServer && type == kHsClientHello;
        // Once the handshake is done and no renegotiation is under way, anything except a
        // server-side ClientHello is a post-handshake message and is kept out of the transcript.
        const bool postHandshake = m_handshakeComplete && !m_renegotiating && !newClientHello;
        std::unique_ptr<TlsHandshakeMessage> msg;
        if (newClientHello) {
            m_handshakeTranscript.clear();
            m_transcriptLenAtCertVerify = m_transcriptLenAtFinished = m_transcriptLenAtKeyExchange = 0;
        }
        if (postHandshake) {
            // Post-handshake messages are parsed with TlsMessageParser on both sides. A KeyUpdate
            // that fails to parse gets illegal parameter (47); anything else gets unexpected
            // message (10).
            msg = TlsMessageParser::parseAny(type, p + 4, len, ecdhe, minor, m_tls13Allowed, log);
            if (!msg) {
                sendFatalAlert(params, type == kHsKeyUpdate ? 47 : 10, endpoint, log);
                return false;
            }
            if (!processPostHandshake(std::move(msg), endpoint, params, log))
                return false;
            pos += 4 + len;
            continue;
        }
        // HelloRequest is left out of the transcript. Each saved offset is the transcript size
        // before the message is appended, so it marks what precedes that message; for example, a
        // 100-byte transcript before a Finished sets m_transcriptLenAtFinished to 100.
        if (type != kHsHelloRequest) {
            if (type == kHsCertificateVerify)
                m_transcriptLenAtCertVerify = m_handshakeTranscript.getSize();
            else if (type == kHsFinished)
                m_transcriptLenAtFinished = m_handshakeTranscript.getSize();
            else if (type == kHsServerHello)
                m_transcriptLenAtServerHello = m_handshakeTranscript.getSize();
            m_handshakeTranscript.append(p, 4 + len);
        }
        // Default alert for a failed parse. The server-side parser may change it through &alert,
        // and a 0 it leaves becomes unexpected message.
        int32_t alert = type == kHsServerHello || type == kHsClientHello ? 47 : 10;
        if (m_isServer)
            msg = TlsClientMessageParser::parseAny(type, p + 4, len, m_minorVersion, log, &alert);
        else
            msg = TlsMessageParser::parseAny(type, p + 4, len, ecdhe, minor, m_tls13Allowed, log);
        if (!msg) {
            sendFatalAlert(params, alert == 0 ? 10 : alert, endpoint, log);
            return false;
        }
        // Unlike the offsets above, this one is taken after appending, so it includes the
        // ClientKeyExchange itself.
        if (m_isServer && type == kHsClientKeyExchange)
            m_transcriptLenAtKeyExchange = m_handshakeTranscript.getSize();
        // A HelloRetryRequest leaves ecdhe and minor as they were.
        if (type == kHsServerHello && !m_isServer) {
            const auto &sh = static_cast<const TlsServerHello &>(*msg);
            if (!sh.helloRetryRequest) {
                const TlsCipherSuiteInfo *suite = TlsSuites::findById(sh.cipherSuite);
                ecdhe = suite != nullptr && TlsSuites::isEcdhe(suite->keyExchange);
                minor = sh.minor;
            }
        }
        if (log.isVerbose() && type == kHsClientHello)
            log.logInfo("Queueing ClientHello message.");
        // Parsed messages wait in m_handshakeQueue in arrival order for the handshake code, or for
        // receiveApplicationData, which looks at the next type.
        m_handshakeQueue.push_back(std::move(msg));
        pos += 4 + len;
    }
    return true;
}

// Acts on one message received after the handshake. For anything it does not accept, it sends a
// fatal alert and returns false.
bool TlsProtocol::processPostHandshake(std::unique_ptr<TlsHandshakeMessage> msg, TlsEndpoint &endpoint,
                                       SocketParams &params, LogBase &log)
{
    switch (msg->type) {
    case kHsNewSessionTicket:
        // Tickets are not used for resumption here; reading one leaves the connection as it is.
        if (log.isVerbose())
            log.logInfo("Received NewSessionTicket.");
        return true;
    case kHsKeyUpdate: {
        if (m_minorVersion != 4) {
            sendFatalAlert(params, 10, endpoint, log);
            return false;
        }
        const bool requested = static_cast<TlsKeyUpdate &>(*msg).updateRequested;
        // The read key changes first, since the peer's records after its KeyUpdate use the new
        // key. A failure here is internal error (80).
        if (!tls13UpdateReadKey(log)) {
            sendFatalAlert(params, 80, endpoint, log);
            return false;
        }
        if (requested) {
            // Answer with our own update (not requesting one back), then switch our keys.
            std::lock_guard<std::mutex> guard(m_writeLock);
            // A KeyUpdate header with length 1 and body 0 (update not requested). It is sent under
            // the current write key, before tls13UpdateWriteKey switches it.
            const unsigned char ku[5] = {kHsKeyUpdate, 0, 0, 1, 0};
            if (!writeRecordWith(*m_writeParams, 22, ku, 5, endpoint, 3000, params, log))
                return false;
            if (!tls13UpdateWriteKey(log))
                return false;
        }
        return true;
    }
    case kHsHelloRequest:
        // HelloRequest is accepted only by a client and only below TLS 1.3.
        if (m_minorVersion == 4 || m_isServer) {
            sendFatalAlert(params, 10, endpoint, log);
            return false;
        }
        // The receive that reads it runs the renegotiation.
        m_handshakeQueue.push_back(std::move(msg));
        return true;
    default:
        log.logError("Unexpected post-handshake message.");
        sendFatalAlert(params, 10, endpoint, log);
        return false;
    }
}

// Reads exactly one record and dispatches it by type. ChangeCipherSpec sets a flag, alerts go to
// processAlert, handshake records go to processHandshakeRecord, and application data goes to the
// caller's sink or m_appData. handshakeMode is true while handshake code is reading.
bool TlsProtocol::readIncomingMessages(bool handshakeMode, TlsEndpoint &endpoint, uint32_t timeoutMs,
                                       SocketParams &params, TlsIncomingSummary &summary, LogBase &log)
{
    uint8_t type = 0;
    if (!readRecord(endpoint, timeoutMs, params, log, type, m_record))
        return false;
    switch (type) {
    case 20:
        // A ChangeCipherSpec body must be the single byte 1.
        if (m_record.getSize() != 1 || m_record.getData()[0] != 1) {
            log.logError("Invalid ChangeCipherSpec record.");
            sendFatalAlert(params, 10, endpoint, log);
            return false;
        }
        if (m_minorVersion == 4) {
            // Middlebox compatibility only; allowed before the handshake completes.
            if (m_handshakeComplete) {
                sendFatalAlert(params, 10, endpoint, log);
                return false;
            }
            return true;
        }
        m_changeCipherSpecReceived = true;
        summary.changeCipherSpec = true;
        return true;
    case 21:
        return processAlert(m_record, params, summary, endpoint, log);
    case 22:
        // A handshake or application-data record ends any run of warning alerts.
        m_warningAlertsInRow = 0;
        if (m_record.getSize() == 0) {
            log.logError("Empty handshake record.");
            sendFatalAlert(params, 10, endpoint, log);
            return false;
        }
        return processHandshakeRecord(m_record, endpoint, params, log);
    case 23:
        m_warningAlertsInRow = 0;
        // During a renegotiation the old keys still protect application data in both
        // directions; what arrives waits for the next receive. Between the peer's
        // ChangeCipherSpec and its Finished nothing but the Finished may come.
        if (((handshakeMode || !m_handshakeComplete) && !m_renegotiating) ||
            (m_renegotiating && m_changeCipherSpecReceived)) {
            log.logError("Unexpected application data during the handshake.");
            sendFatalAlert(params, 10, endpoint, log);
            return false;
        }
        if (m_partialHandshake.getSize() != 0 && m_minorVersion == 4) {
            // TLS 1.3 forbids application data between the fragments of a handshake message
            // (RFC 8446 section 5.1); TLS 1.2 lets record types interleave (RFC 5246
            // section 6.2.1), as a renegotiation under way in both directions needs.
            sendFatalAlert(params, 10, endpoint, log);
            return false;
        }
        // While receiveApplicationData reads outside handshake mode, data goes straight into the
        // caller's buffer. Otherwise it is held in m_appData and handed out first by the next
        // receive.
        if (m_appDataSink != nullptr && !handshakeMode)
            m_appDataSink->appendDb(m_record);
        else
            m_appData.appendDb(m_record);
        m_record.secureClear();
        return true;
    default:
        log.logError("Invalid TLS record type.");
        sendFatalAlert(params, 10, endpoint, log);
        return false;
    }
}

// Ensures at least one handshake message is queued, reading records until one is. With stopAtCcs,
// it returns as soon as a ChangeCipherSpec has been seen, even with the queue empty. Without it, a
// ChangeCipherSpec that arrives with no queued message gets unexpected message (10).
bool TlsProtocol::readHandshakeMessages(TlsIncomingSummary &summary, bool stopAtCcs, TlsEndpoint &endpoint,
                                        SocketParams &params, uint32_t timeoutMs, LogBase &log)
{
    if (stopAtCcs && summary.changeCipherSpec)
        return true;
    while (m_handshakeQueue.empty()) {
        if (!readIncomingMessages(true, endpoint, timeoutMs, params, summary, log))
            return false;
        // close_notify during the handshake aborts it as well.
        if (summary.fatalAlert || summary.closeNotify) {
            log.logError("Aborting handshake because of fatal alert.");
            return false;
        }
        if (summary.changeCipherSpec && stopAtCcs)
            return true;
        if (m_handshakeQueue.empty() && summary.changeCipherSpec) {
            log.logError(
                "Sending fatal alert because we received a ChangeCipherSpec before more handshake messages..");
            sendFatalAlert(params, 10, endpoint, log);
            return false;
        }
    }
    return true;
}

// Adds the whole message to the transcript before sending, then splits it into records of at most
// 16384 bytes. For example, a 40000-byte message goes out as 16384, 16384 and 7232. Each fragment
// takes m_writeLock separately through writeRecord.
bool TlsProtocol::sendHandshakeMessage(const DataBuffer &msg, TlsEndpoint &endpoint, uint32_t timeoutMs,
                                       SocketParams &params, LogBase &log)
{
    m_handshakeTranscript.appendDb(msg);
    uint32_t off = 0;
    while (off < msg.getSize()) {
        const uint32_t n = msg.getSize() - off < kMaxPlaintext ? msg.getSize() - off : kMaxPlaintext;
        if (!writeRecord(22, msg.getData() + off, n, endpoint, timeoutMs, params, log))
            return false;
        off += n;
    }
    return true;
}

// Sends data as application-data records; n of 0 returns false. Without a dataReceiver, it seals
// in batches under one hold of the lock. With one, it sends record by record and polls between
// records, passing anything the peer sent meanwhile to dataReceiver.
bool TlsProtocol::sendApplicationData(const unsigned char *data, uint32_t n, TlsEndpoint &endpoint,
                                      uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    if (!m_handshakeComplete && !m_renegotiating) {
        log.logError("The TLS handshake is not complete.");
        return false;
    }
    if (n == 0)
        return false;
    if (params.dataReceiver == nullptr) {
        // Records are sealed into one buffer and leave in sends of up to 16 records.
        constexpr uint32_t kRecordsPerSend = 16;
        std::lock_guard<std::mutex> guard(m_writeLock);
        uint32_t off = 0;
        while (off < n) {
            m_sendBuffer.clear();
            for (uint32_t r = 0; r < kRecordsPerSend && off < n; ++r) {
                const uint32_t chunk = n - off < kMaxPlaintext ? n - off : kMaxPlaintext;
                if (!sealRecord(*m_writeParams, 23, data + off, chunk, m_sendBuffer, log))
                    return false;
                off += chunk;
            }
            if (!endpoint.sendBytes(m_sendBuffer.getData(), m_sendBuffer.getSize(), timeoutMs, params, log))
                return false;
        }
        return true;
    }
    // Here the lock is not held across the loop, so the receive below, which may itself write
    // records, can take m_writeLock.
    uint32_t off = 0;
    for (;;) {
        const uint32_t chunk = n - off < kMaxPlaintext ? n - off : kMaxPlaintext;
        if (!writeRecord(23, data + off, chunk, endpoint, timeoutMs, params, log))
            return false;
        off += chunk;
        if (off >= n)
            return true;
        // A peer that answers while a long request is still going out (an HTTP server that
        // refuses it early) is read between fragments: polled, never waited on.
        if (!endpoint.waitForData(params, log))
            continue;
        DataBuffer incoming;
        incoming.setSecure(true);
        bool renegotiated = false;
        // Uses a 10 ms timeout and returns right after a renegotiation. A failure that is only a
        // timeout does not stop the send.
        if (!receiveApplicationData(incoming, endpoint, 10, true, renegotiated, params, log) &&
            params.hasNonTimeoutFailure()) {
            log.logError("Failed to receive TLS application data while sending.");
            return false;
        }
        if (m_closeNotifyReceived) {
            log.logError("Aborting the TLS send because the peer sent the TLS close-notify alert.");
            return false;
        }
        if (incoming.getSize() != 0) {
            bool abort = false;
            params.dataReceiver->onData(incoming.getData(), incoming.getSize(), abort, params, log);
            if (abort) {
                log.logError("Aborting the TLS send..");
                return false;
            }
        }
    }
}

// Receives without returning early after a renegotiation.
bool TlsProtocol::receiveApplicationData(DataBuffer &out, TlsEndpoint &endpoint, uint32_t timeoutMs,
                                         SocketParams &params, LogBase &log)
{
    bool renegotiated = false;
    return receiveApplicationData(out, endpoint, timeoutMs, false, renegotiated, params, log);
}

// Appends some application data to out, or returns true with nothing new once close_notify
// arrives. Data already in m_appData is returned first without touching the network. Between
// records it runs renegotiations the peer starts: on a client for a HelloRequest, on a server for
// a new ClientHello.
bool TlsProtocol::receiveApplicationData(DataBuffer &out, TlsEndpoint &endpoint, uint32_t timeoutMs,
                                         bool returnAfterRenegotiation, bool &renegotiated, SocketParams &params,
                                         LogBase &log)
{
    renegotiated = false;
    if (m_appData.getSize() != 0) {
        out.appendDb(m_appData);
        m_appData.secureClear();
        return true;
    }
    if (m_closeNotifyReceived) {
        log.logError("Already received close-notify.");
        params.closeNotifyReceived = true;
        endpoint.terminateEndpoint(50, nullptr, log, true);
        params.connectionClosed = true;
        return false;
    }
    if (!m_handshakeComplete) {
        log.logError("The TLS handshake is not complete.");
        return false;
    }
    const uint32_t before = out.getSize();
    // m_appDataSink makes readIncomingMessages append straight into out. The SinkReset destructor
    // clears it on every return path, so no later read writes into this caller's buffer.
    m_appDataSink = &out;
    struct SinkReset {
        DataBuffer *&sink;
        ~SinkReset() { sink = nullptr; }
    } sinkReset{m_appDataSink};
    auto progress = [&](const char *value) {
        if (ProgressMonitor *m = params.getMonitor())
            m->progressInfo("TlsRenegotiate", value);
    };
    // Runs after either kind of renegotiation. It clears m_renegotiating, sets renegotiated even
    // on failure, sets params.renegotiated only on success, and passes ok through.
    auto afterRenegotiation = [&](bool ok) {
        progress("finished");
        renegotiated = true;
        m_renegotiating = false;
        if (ok)
            params.renegotiated = true;
        return ok;
    };
    // Loops until a record adds to out; alerts and handshake records add nothing and lead to
    // another read.
    while (out.getSize() == before) {
        if (m_appData.getSize() != 0) {
            // Data that came in during a renegotiation.
            out.appendDb(m_appData);
            m_appData.secureClear();
            break;
        }
        TlsIncomingSummary summary;
        if (!readIncomingMessages(false, endpoint, timeoutMs, params, summary, log)) {
            if (!params.isTimeoutOnly() || params.logTimeouts) {
                log.logError("Failed to receive more TLS application data.");
                params.logFailureReasons("tlsApp", log);
            }
            return false;
        }
        if (summary.fatalAlert) {
            log.logError("Received a fatal alert.");
            params.connectionClosed = true;
            return false;
        }
        if (summary.changeCipherSpec) {
            log.logError("Unexpected ChangeCipherSpec after the handshake.");
            sendFatalAlert(params, 10, endpoint, log);
            return false;
        }
        const int32_t next = nextHandshakeMessageType();
        if (next == kHsHelloRequest && !m_isServer) {
            LogContextExitor ctx(log, "handshake_hello_request");
            dequeueAny();
            if (log.isVerbose()) {
                log.logInfo("Need to re-negotiate the security parameters.");
                log.logInfo("Starting the handshake process again...");
            }
            if (!m_secureRenegotiation) {
                // RFC 5746: without the extension a renegotiation cannot be bound to this
                // connection. The request is declined; the connection goes on.
                log.logInfo("Declining an insecure renegotiation request.");
                // The HelloRequest is already dequeued, so reading resumes with the next record.
                continue;
            }
            // No TLS 1.3 and no session reuse in a renegotiation.
            m_tls13Blocked = true;
            m_tls13Allowed = false;
            log.logInfo("Not re-using the session for re-negotiation...");
            params.resumeSession = false;
            // The session this connection resumed is replaced by the new handshake's.
            if (params.sessionToResume != nullptr)
                static_cast<TlsSessionInfo *>(params.sessionToResume)->clear();
            if (!m_settings) {
                log.logError("No TLS settings for the renegotiation.");
                return false;
            }
            progress("starting");
            // clientHandshake2 runs the whole new handshake here, and its result decides whether
            // this receive fails.
            if (!afterRenegotiation(clientHandshake2(true, endpoint, *m_settings, timeoutMs, params, log)))
                return false;
            if (returnAfterRenegotiation)
                return true;
            continue;
        }
        if (next == kHsClientHello && m_isServer) {
            if (!m_settings) {
                log.logError("No TLS settings for the renegotiation.");
                return false;
            }
            // Set before the server handshake so that readIncomingMessages keeps accepting
            // application data under the old keys while it runs.
            m_renegotiating = true;
            progress("starting");
            if (!afterRenegotiation(
                    serverHandshake(true, true, *m_settings, endpoint, timeoutMs, params, nullptr, log)))
                return false;
            if (returnAfterRenegotiation)
                return true;
            continue;
        }
        // Any other queued handshake message, such as a Finished outside a handshake, clears the
        // queue and fails with unexpected message.
        if (next != -1) {
            log.logError("Received unexpected handshake message when expecting application data..");
            m_handshakeQueue.clear();
            sendFatalAlert(params, 10, endpoint, log);
            return false;
        }
        // close_notify ends the loop with true even if out gained nothing; the caller can tell
        // from params.closeNotifyReceived.
        if (m_closeNotifyReceived) {
            if (log.isVerbose()) {
                log.logInfo("Received close-notify.");
                if (out.getSize() != before)
                    log.logDataInt("szReceivedApplicationData", static_cast<int32_t>(out.getSize() - before));
                else
                    log.logInfo("Did not receive additional application data.");
            }
            params.closeNotifyReceived = true;
            return true;
        }
    }
    return true;
}

// Reads and discards records, application data included, until close_notify arrives, for at most
// 1000 records. It returns false on a read failure or fatal alert, otherwise whether close_notify
// was seen.
bool TlsProtocol::readCloseNotify(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    for (int i = 0; i < 1000 && !m_closeNotifyReceived; ++i) {
        TlsIncomingSummary summary;
        if (!readIncomingMessages(false, endpoint, timeoutMs, params, summary, log))
            return false;
        m_appData.secureClear();
        if (summary.fatalAlert)
            return false;
    }
    return m_closeNotifyReceived;
}

} // namespace vorlane
