// The binary packet protocol (RFC 4253 section 6): framing, compression, padding,
// encryption and MACs of both directions, and taking new keys into force.
#include "lib/ssh/SshTransport.h"
#include "lib/text/LogResultJson.h"

#include "lib/core/LogBase.h"
#include "lib/core/MemUtils.h"
#include "lib/crypto/GlobalRandom.h"
#include "lib/crypto/HashIds.h"
#include "lib/crypto/Hmac.h"
#include "lib/net/SocketParams.h"
#include "lib/ssh/SshAlgorithms.h"
#include "platform/posix/System.h"

#include <zlib.h>

#include <cstring>

namespace vorlane {

namespace {

// Reads four bytes as a big-endian unsigned value, the byte order of every SSH uint32; putBe32
// below writes the same order.
uint32_t be32(const unsigned char *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void putBe32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// The 8-byte invocation counter at the end of an AES-GCM nonce advances once per packet.
void gcmNextNonce(unsigned char nonce[12])
{
    // Bytes 4..11 form one big-endian counter and bytes 0..3 stay fixed: a byte that rolls over to
    // 0 carries into the one before it, so ...00 FF becomes ...01 00.
    for (int k = 11; k >= 4; --k)
        if (++nonce[k] != 0)
            break;
}

// 256 * 1024 = 262144 bytes, the most one packet may inflate to in finishPacket.
constexpr uint32_t kMaxInflatedPayload = 256 * 1024;

// A timeout below floor is raised to floor, but 0 stays 0 and larger values are kept: with floor
// 3000, 1000 gives 3000, 0 gives 0 and 10000 gives 10000.
uint32_t raisedTimeout(uint32_t ms, uint32_t floor)
{
    return ms >= 1 && ms < floor ? floor : ms;
}

} // namespace

// The outgoing cipher's block size from the table, or 8 when its id has no table entry.
uint32_t SshTransport::paddingBlockSize() const
{
    const ssh::CipherInfo *c = ssh::cipherById(m_outCipher);
    return c != nullptr ? c->blockSize : 8;
}

// HMAC of the sequence number, as four big-endian bytes, then a, then b, with this direction's key
// and hash. The non-EtM paths pass the whole plaintext packet as a; the EtM read passes the clear
// length as a and the ciphertext as b. out is cleared first, so it holds only this MAC.
bool SshTransport::computeMac(bool outgoing, uint32_t seq, const unsigned char *a, uint32_t aLen,
                              const unsigned char *b, uint32_t bLen, DataBuffer &out, LogBase &log)
{
    unsigned char seqBytes[4];
    putBe32(seqBytes, seq);
    HashPiece pieces[4] = {{nullptr, 0}, {seqBytes, 4}, {a, aLen}, {b, bLen}};
    const DataBuffer &key = outgoing ? m_outMacKey : m_inMacKey;
    out.clear();
    return Hmac::hmacBufferSetAppend(pieces, 4, key.getData(), key.getSize(), outgoing ? m_outMacHash : m_inMacHash,
                                     out, log);
}

// Builds one packet from payload (compressed if enabled), pads, encrypts and MACs it, sends it and
// advances m_sendSeq. totalLen is set to the encrypted size without the trailing MAC, or left at 0
// on an early failure.
bool SshTransport::sendPacket(const char *name, const char *detail, DataBuffer &payload, uint32_t &totalLen,
                              SocketParams &params, LogBase &log)
{
    (void)detail;
    CritSecExitor lock(*this);
    totalLen = 0;
    m_lastSendTick = platform::tickCount32();

    const unsigned char *body = payload.getData();
    uint32_t L = payload.getSize();
    if (m_outCompression != 0) {
        m_compressed.clear();
        // The deflate stream is begun once after compression is switched on and then carried
        // across packets, so each packet depends on those before it and they must be sent in
        // order.
        if (m_compressStart) {
            m_deflate.setLevel(6);
            if (!m_deflate.beginCompress(m_compressed, log)) {
                log.logError("Failed to begin zlib compression.");
                return false;
            }
            m_compressStart = false;
        }
        const bool storeOnly = m_storeOnlyPackets > 0;
        if (storeOnly)
            --m_storeOnlyPackets;
        // A partial flush ends every packet, so the peer can inflate each one on arrival.
        if (!m_deflate.moreCompress(payload, Z_PARTIAL_FLUSH, m_compressed, log, nullptr)) {
            log.logError("Failed to compress SSH payload.");
            return false;
        }
        // A payload over 64 bytes whose output exceeds seven eighths of its size sets
        // m_storeOnlyPackets to 16, and this check is skipped until it counts back to 0: with L =
        // 200 and 180 compressed bytes, 180 + 25 > 200.
        if (!storeOnly && L > 64 && m_compressed.getSize() + L / 8 > L)
            m_storeOnlyPackets = 16;
        body = m_compressed.getData();
        L = m_compressed.getSize();
    }

    const bool chacha = m_outCipher == ssh::kCipherChachaPoly;
    const ssh::CipherInfo *ci = ssh::cipherById(m_outCipher);
    const bool gcm = ci != nullptr && ci->gcm;
    const uint32_t B = paddingBlockSize();
    // A is 4 when the length field is kept out of the block alignment: it stays clear under EtM
    // and GCM, and chacha20-poly1305 handles it apart from the body.
    const uint32_t A = (m_outEtm || chacha || gcm) ? 4 : 0;
    // Padding of at least 4 bytes makes the length field, the padding-length byte, L and the
    // padding, less A, a multiple of B. With B = 16 and L = 20: A = 0 gives (16 - 29 % 16) % 16 =
    // 3, padding 7 and a 32-byte packet; A = 4 gives padding 11 and a packetLength of 32, the
    // multiple of 16 that GCM readers require. Padding stays within 4..B+3, so it fits the byte
    // written below.
    const uint32_t padding = 4 + ((B - ((L + 9 - A) % B)) % B);
    const uint32_t packetLength = L + padding + 1;

    m_packet.clear();
    if (!m_packet.ensureCapacity(packetLength + 4 + 64)) {
        log.logError("Out of memory.");
        return false;
    }
    m_packet.appendUint32Be(packetLength);
    m_packet.appendByte(static_cast<uint8_t>(padding));
    m_packet.append(body, L);
    unsigned char *pad = m_packet.getAppendSpace(padding);
    if (pad == nullptr || !GlobalRandom::fillRandomBytes(padding, pad)) {
        log.logError("Failed to generate random padding.");
        return false;
    }
    m_packet.addToSize(padding);

    m_encrypted.clear();
    // The length field and the body are each transformed in place, the length keyed on m_sendSeq;
    // the 16-byte tag from seal goes after them.
    if (chacha) {
        unsigned char *p = m_packet.getData();
        m_outChacha.cryptLength(m_sendSeq, p);
        m_outChacha.xorBody(p + 4, p + 4, packetLength);
        unsigned char tag[16];
        m_outChacha.seal(p, p + 4, packetLength, tag);
        m_encrypted.appendDb(m_packet);
        m_encrypted.append(tag, 16);
    } else if (gcm) {
        const unsigned char *p = m_packet.getData();
        unsigned char tag[16];
        m_encrypted.append(p, 4);
        if (!gcmCrypt(true, p, p + 4, packetLength, m_encrypted, nullptr, tag, log))
            return false;
        m_encrypted.append(tag, 16);
    } else if (m_outCipher != ssh::kCipherNone) {
        if (m_outCrypt == nullptr) {
            log.logError("No output encryptor!");
            return false;
        }
        // Under EtM only the length field stays clear; otherwise the whole packet is encrypted.
        // The padding makes that part a whole number of blocks, so the output must be exactly as
        // long as the input.
        const uint32_t skip = m_outEtm ? 4 : 0;
        if (m_outEtm)
            m_encrypted.append(m_packet.getData(), 4);
        const uint32_t before = m_encrypted.getSize();
        if (!m_outCrypt->encryptSegment(&m_outCryptCtx, m_outSettings, m_packet.getData() + skip,
                                        m_packet.getSize() - skip, m_encrypted, log) ||
            m_encrypted.getSize() - before != m_packet.getSize() - skip) {
            log.logError("Size of encrypted data changed!");
            log.logDataUInt32("unencryptedPacketSize", m_packet.getSize() - skip);
            log.logDataUInt32("encryptedPacketSize", m_encrypted.getSize() - before);
            return false;
        }
    } else {
        m_encrypted.appendDb(m_packet);
    }
    // Taken before the MAC is appended, so totalLen does not count the MAC bytes.
    totalLen = m_encrypted.getSize();

    // AEAD modes already carry a tag. EtM MACs the bytes as sent, clear length plus ciphertext;
    // other MACs cover the plaintext packet. Only the first m_outMacLen bytes of the HMAC are
    // appended.
    if (m_outMac != ssh::kMacNone && !chacha && !gcm) {
        const bool ok = m_outEtm ? computeMac(true, m_sendSeq, m_encrypted.getData(), m_encrypted.getSize(), nullptr,
                                              0, m_macOut, log)
                                 : computeMac(true, m_sendSeq, m_packet.getData(), m_packet.getSize(), nullptr, 0,
                                              m_macOut, log);
        if (!ok) {
            log.logError("Failed to compute the MAC.");
            return false;
        }
        m_encrypted.append(m_macOut.getData(), m_outMacLen);
    }
    m_packet.secureClear();

    const uint32_t timeout = raisedTimeout(m_idleTimeoutMs, 3000);
    uint32_t sent = 0;
    const bool ok = m_socket.sendBytes(m_encrypted.getData(), m_encrypted.getSize(), 0x8000, false, false, timeout,
                                       sent, log, params);
    // The sequence number advances for each packet encrypted here, whether or not the send
    // completes.
    ++m_sendSeq;
    if (!ok) {
        if (sent != 0) {
            log.logError("Failed to send entire SSH packet.");
            log.logDataUInt32("packetSize", m_encrypted.getSize());
            log.logDataUInt32("numBytesSent", sent);
            log.logDataUInt32("idleTimeoutMs", m_idleTimeoutMs);
        } else {
            log.logError("SSH SendBytes failed.");
        }
        log.logData("msgName", name != nullptr ? name : "");
        return false;
    }
    return true;
}

// Handles one AES-GCM packet in either direction: the 12-byte nonce is set as the IV, the 4 length
// bytes are the associated data, and when reading, the expected tag is loaded before decryption.
// Setup, segment and finalize each run only if the step before succeeded; readSshPacketGcm treats
// a false result as a bad tag.
bool SshTransport::gcmCrypt(bool outgoing, const unsigned char *lengthBytes, const unsigned char *in, uint32_t n,
                            DataBuffer &out, const unsigned char *tagIn, unsigned char *tagOut, LogBase &log)
{
    _voCrypt *crypt = outgoing ? m_outCrypt : m_inCrypt;
    _voSymSettings &s = outgoing ? m_outSettings : m_inSettings;
    _voCryptContext &ctx = outgoing ? m_outCryptCtx : m_inCryptCtx;
    unsigned char *nonce = outgoing ? m_gcmIvC2S : m_gcmIvS2C;
    if (crypt == nullptr)
        return false;
    s.setIvBytes(nonce, 12);
    s.m_ivLength = 12;
    s.m_aad.clear();
    s.m_aad.append(lengthBytes, 4);
    s.m_tag.clear();
    if (!outgoing)
        s.m_tag.append(tagIn, 16);
    bool ok = outgoing ? crypt->gcm_encrypt_setup(&ctx, s, log) : crypt->gcm_decrypt_setup(&ctx, s, log);
    ok = ok && (outgoing ? crypt->encryptSegment(&ctx, s, in, n, out, log)
                         : crypt->decryptSegment(&ctx, s, in, n, out, log));
    ok = ok && (outgoing ? crypt->gcm_encrypt_finalize(&ctx, s, log) : crypt->gcm_decrypt_finalize(&ctx, s, log));
    if (ok && outgoing) {
        if (s.m_tag.getSize() != 16)
            return false;
        memcpy(tagOut, s.m_tag.getData(), 16);
    }
    // The nonce advances after every call that got past the null check, whether or not it
    // succeeded.
    gcmNextNonce(nonce);
    return ok;
}

void SshTransport::macFailure(const char *text, SocketParams &params, LogBase &log)
{
    // A packet that fails its check ends the connection (RFC 4253 section 6.4): the stream
    // cannot be trusted after it.
    log.logError(text);
    refuseConnection(params, log);
}

// Reads the first n bytes of a packet; a timeoutMs of 0 means the idle timeout. A read that stops
// part-way on a short timeout (1 to 4999 ms) gets one more blocking try for the rest. Example: n =
// 16 and 6 bytes arrive before 2000 ms run out, so the other 10 are awaited with the idle timeout
// raised to at least 5000.
bool SshTransport::readFirstBlock(unsigned char *block, uint32_t n, bool poll, uint32_t timeoutMs,
                                  SocketParams &params, LogBase &log)
{
    const uint32_t timeout = timeoutMs != 0 ? timeoutMs : m_idleTimeoutMs;
    params.clearResults();
    uint32_t got = n;
    bool ok = m_socket.receiveBytes(block, got, poll, timeout, params, log);
    if (!ok && got > 0 && got < n && params.timedOut && timeout >= 1 && timeout < 5000) {
        if (log.isVerbose())
            log.logInfo("Retrying because not enough bytes were received.");
        uint32_t more = n - got;
        ok = m_socket.receiveBytes(block + got, more, false, raisedTimeout(m_idleTimeoutMs, 5000), params, log);
        got += more;
        if (!ok)
            log.logError("Failed to read remainder of 1st block..");
    }
    // A block that is still incomplete leaves the stream mid-packet with no way to resume, so the
    // connection is closed and marked fatal.
    if (!ok && got > 0 && got < n) {
        log.logError("Closing SSH connection because incomplete packet received.");
        closeTcpConnection(params, log);
        params.fatalError = true;
        params.connectionClosed = true;
    }
    if (!ok && !params.isTimeoutOnly())
        params.logFailureReasons("sshRawPacket", log);
    return ok;
}

// Reads exactly n more bytes of a packet whose length is known. Any failure leaves the stream
// mid-packet, so the TCP connection is closed.
bool SshTransport::readRemainder(unsigned char *dest, uint32_t n, SocketParams &params, LogBase &log)
{
    uint32_t got = n;
    if (m_socket.receiveBytes(dest, got, false, raisedTimeout(m_idleTimeoutMs, 5000), params, log))
        return true;
    params.logFailureReasons("readSshPacket", log);
    closeTcpConnection(params, log);
    params.connectionClosed = true;
    log.logDataUInt32("nRemaining", n);
    log.logError("Failed to read the remainder of the SSH packet.");
    return false;
}

// Reads one packet into payload, with the message number first. GCM, and EtM without chacha, have
// their own readers. This path covers chacha20-poly1305, encrypt-and-MAC and no cipher: it
// decrypts the first block to learn the length, reads the rest and the MAC, checks them, and then
// finishPacket strips the padding.
bool SshTransport::readSshPacket(DataBuffer &payload, bool poll, uint32_t timeoutMs, SocketParams &params,
                                 LogBase &log)
{
    CritSecExitor lock(*this);
    payload.clear();
    const ssh::CipherInfo *ci = ssh::cipherById(m_inCipher);
    if (ci != nullptr && ci->gcm)
        return readSshPacketGcm(payload, poll, timeoutMs, params, log);
    const bool chacha = m_inCipher == ssh::kCipherChachaPoly;
    if (m_inEtm && !chacha)
        return readSshPacketEtm(payload, poll, timeoutMs, params, log);

    // The first read is one cipher block of at least 4 bytes, so the length field is whole; for
    // chacha m_inBlockSize is 4, so only the length is read. block holds at most 32 bytes.
    const uint32_t first = m_inBlockSize > 4 ? m_inBlockSize : 4;
    unsigned char block[32];
    if (first > sizeof block) {
        log.logError("Invalid cipher block size.");
        return false;
    }
    if (!readFirstBlock(block, first, poll, timeoutMs, params, log))
        return false;

    // The length is kept as received because chacha's open checks the tag over the encrypted
    // length.
    unsigned char encLength[4];
    memcpy(encLength, block, 4);
    m_decrypted.clear();
    if (chacha) {
        m_inChacha.cryptLength(m_recvSeq, block);
    } else if (m_inCrypt != nullptr) {
        m_decrypted.clear();
        if (!m_inCrypt->decryptSegment(&m_inCryptCtx, m_inSettings, block, first, m_decrypted, log) ||
            m_decrypted.getSize() != first) {
            log.logError("Size of decrypted packet length changed!");
            return false;
        }
        memcpy(block, m_decrypted.getData(), first);
    }
    const uint32_t packetLength = be32(block);
    // An empty packet has no padding length, let alone a message number.
    if (packetLength > kMaxPacketLength || packetLength == 0 || (!chacha && packetLength + 4 < first)) {
        log.logError("Invalid packet length");
        log.logDataHexInt("packetLen", packetLength);
        refuseConnection(params, log);
        return false;
    }

    // Plaintext: packet_length and what follows it.
    m_packet.clear();
    m_packet.append(block, chacha ? 4 : first);
    const uint32_t have = chacha ? 4 : first;
    // The rest of the packet plus its MAC or tag. With 16-byte blocks, a 32-byte MAC and a
    // packetLength of 60: 60 + 4 + 32 - 16 = 80, which is 48 bytes of ciphertext and then 32 of
    // MAC. For chacha this is packetLength + 16.
    const uint32_t remaining = packetLength + 4 + m_inMacLen - have;
    m_cipherIn.clear();
    if (remaining > 0) {
        unsigned char *dest = m_cipherIn.getAppendSpace(remaining);
        if (dest == nullptr) {
            log.logError("Out of memory.");
            return false;
        }
        if (!readRemainder(dest, remaining, params, log))
            return false;
        m_cipherIn.addToSize(remaining);
    }

    if (chacha) {
        if (m_cipherIn.getSize() < 16 || m_cipherIn.getSize() != packetLength + 16) {
            log.logError("chacha20 packet assertion failed.");
            return false;
        }
        // The tag is checked over the received length and ciphertext before anything is decrypted;
        // a mismatch ends the connection.
        if (!m_inChacha.open(encLength, m_cipherIn.getData(), packetLength, m_cipherIn.getData() + packetLength)) {
            macFailure("Poly1305 mac is invalid.", params, log);
            return false;
        }
        unsigned char *dst = m_packet.getAppendSpace(packetLength);
        if (dst == nullptr)
            return false;
        m_inChacha.xorBody(m_cipherIn.getData(), dst, packetLength);
        m_packet.addToSize(packetLength);
    } else {
        if (m_cipherIn.getSize() < m_inMacLen) {
            log.logError("Encrypted SSH packet too small.");
            return false;
        }
        const uint32_t encN = m_cipherIn.getSize() - m_inMacLen;
        // Decrypted bytes follow the first block's plaintext, so m_packet holds the whole
        // plaintext packet that the MAC covers.
        if (m_inCrypt != nullptr) {
            if (!m_inCrypt->decryptSegment(&m_inCryptCtx, m_inSettings, m_cipherIn.getData(), encN, m_packet, log))
                return false;
        } else {
            m_packet.append(m_cipherIn.getData(), encN);
        }
        if (m_inMacLen != 0) {
            // The MAC uses m_recvSeq before finishPacket increments it; only the first m_inMacLen
            // bytes are compared, in constant time.
            if (!computeMac(false, m_recvSeq, m_packet.getData(), m_packet.getSize(), nullptr, 0, m_macOut, log) ||
                m_macOut.getSize() < m_inMacLen ||
                !constantTimeEquals(m_macOut.getData(), m_cipherIn.getData() + encN, m_inMacLen)) {
                macFailure("MAC is invalid.", params, log);
                return false;
            }
        }
    }
    return finishPacket(m_packet, payload, params, log);
}

// Shared by EtM and GCM, whose length travels in the clear. It refuses a length that is 0, above
// kMaxPacketLength, or not a multiple of multipleOf (1 for EtM, 16 for GCM), then reads
// packetLength bytes of ciphertext and the MAC or tag into m_cipherIn. m_packet starts with the
// clear length, so finishPacket can skip 4 bytes as on the other paths.
bool SshTransport::readClearLengthPacket(unsigned char lenBytes[4], uint32_t &packetLength, uint32_t multipleOf,
                                         bool poll, uint32_t timeoutMs, SocketParams &params, LogBase &log)
{
    if (!readFirstBlock(lenBytes, 4, poll, timeoutMs, params, log))
        return false;
    packetLength = (static_cast<uint32_t>(lenBytes[0]) << 24) | (static_cast<uint32_t>(lenBytes[1]) << 16) |
                   (static_cast<uint32_t>(lenBytes[2]) << 8) | lenBytes[3];
    if (packetLength > kMaxPacketLength || packetLength == 0 || packetLength % multipleOf != 0) {
        log.logError("Invalid packet length");
        log.logDataHexInt("packetLen", packetLength);
        refuseConnection(params, log);
        return false;
    }
    m_cipherIn.clear();
    const uint32_t n = packetLength + m_inMacLen;
    unsigned char *dest = m_cipherIn.getAppendSpace(n);
    if (dest == nullptr) {
        log.logError("Out of memory.");
        return false;
    }
    if (!readRemainder(dest, n, params, log))
        return false;
    m_cipherIn.addToSize(n);
    m_packet.clear();
    m_packet.append(lenBytes, 4);
    return true;
}

// The MAC over the clear length and the ciphertext is checked before any decryption; only a packet
// that passes is decrypted into m_packet, after its length bytes.
bool SshTransport::readSshPacketEtm(DataBuffer &payload, bool poll, uint32_t timeoutMs, SocketParams &params,
                                    LogBase &log)
{
    unsigned char lenBytes[4];
    uint32_t packetLength = 0;
    if (!readClearLengthPacket(lenBytes, packetLength, 1, poll, timeoutMs, params, log))
        return false;
    if (!computeMac(false, m_recvSeq, lenBytes, 4, m_cipherIn.getData(), packetLength, m_macOut, log) ||
        m_macOut.getSize() < m_inMacLen ||
        !constantTimeEquals(m_macOut.getData(), m_cipherIn.getData() + packetLength, m_inMacLen)) {
        macFailure("MAC is invalid.", params, log);
        return false;
    }
    if (m_inCrypt == nullptr ||
        !m_inCrypt->decryptSegment(&m_inCryptCtx, m_inSettings, m_cipherIn.getData(), packetLength, m_packet, log))
        return false;
    return finishPacket(m_packet, payload, params, log);
}

// The 16-byte tag follows packetLength bytes of ciphertext; decryption and the tag check both
// happen in gcmCrypt.
bool SshTransport::readSshPacketGcm(DataBuffer &payload, bool poll, uint32_t timeoutMs, SocketParams &params,
                                    LogBase &log)
{
    unsigned char lenBytes[4];
    uint32_t packetLength = 0;
    if (!readClearLengthPacket(lenBytes, packetLength, 16, poll, timeoutMs, params, log))
        return false;
    LogNull quiet(log);
    if (!gcmCrypt(false, lenBytes, m_cipherIn.getData(), packetLength, m_packet, m_cipherIn.getData() + packetLength,
                  nullptr, quiet)) {
        m_packet.secureClear();
        macFailure("GCM tag is invalid.", params, log);
        return false;
    }
    return finishPacket(m_packet, payload, params, log);
}

// plain holds the whole plaintext packet: 4 length bytes, the padding-length byte, the payload and
// the padding. The payload is copied or inflated into payload, and plain is wiped on every path
// past the size check.
bool SshTransport::finishPacket(DataBuffer &plain, DataBuffer &payload, SocketParams &params, LogBase &log)
{
    if (plain.getSize() <= 4) {
        log.logError("Did not receive SSH packet correctly.");
        return false;
    }
    // Counts once for each packet that gets this far, after its MAC or tag was checked with the
    // old number.
    ++m_recvSeq;
    const unsigned char *p = plain.getData() + 4;
    const uint32_t n = plain.getSize() - 4;
    const uint32_t padLen = p[0];
    // Padding that leaves no room for a message number (or is under the 4 bytes every sender
    // adds) means the stream is out of step: nothing after it can be trusted, so it ends the
    // connection.
    if (padLen < 4 || padLen + 1 >= n) {
        plain.secureClear();
        macFailure("Invalid padding length.", params, log);
        log.logDataUInt32("paddingLength", padLen);
        return false;
    }
    const unsigned char *body = p + 1;
    const uint32_t bodyLen = n - 1 - padLen;
    bool ok = true;
    if (m_inCompression != 0) {
        ok = decompressPayload(body, bodyLen, payload, log);
        // A packet inflates to at most what a peer may send uncompressed in one packet
        // (RFC 4253 section 6.1 lets implementations bound it); more is refused.
        if (ok && payload.getSize() > kMaxInflatedPayload) {
            log.logError("Decompressed SSH payload is too large.");
            payload.clear();
            ok = false;
        }
        // Every packet carries a message number, so one that inflates to nothing is as
        // malformed as one whose padding leaves nothing.
        if (ok && payload.getSize() == 0) {
            plain.secureClear();
            macFailure("Decompressed SSH payload is empty.", params, log);
            return false;
        }
    } else {
        ok = payload.append(body, bodyLen);
    }
    plain.secureClear();
    return ok;
}

// The first packet after compression starts begins the inflate stream with its own bytes; each
// later packet continues that stream, so packets must be inflated in the order they arrive.
bool SshTransport::decompressPayload(const unsigned char *data, uint32_t n, DataBuffer &out, LogBase &log)
{
    if (m_decompressStart) {
        m_decompressStart = false;
        if (!m_inflate.beginDecompress(true, data, n, out, log, nullptr)) {
            log.logError("Failed to begin zlib decompression.");
            return false;
        }
        return true;
    }
    DataBuffer in;
    in.borrowData(const_cast<unsigned char *>(data), n);
    if (!m_inflate.moreDecompress(in, out, log, nullptr)) {
        log.logError("Failed to continue zlib decompression.");
        return false;
    }
    return true;
}

// Turns on the compression that installNewKeys held back. It acts only while that delay is pending
// and clears it, so later calls do nothing; each enabled direction starts a new zlib stream.
void SshTransport::startDelayedCompression(LogBase &log)
{
    CritSecExitor lock(*this);
    if (!m_delayedCompression)
        return;
    m_outCompression = m_chosenOutCompression;
    m_inCompression = m_chosenInCompression;
    if (m_outCompression != 0) {
        m_compressStart = true;
        log.logInfo("Outgoing compression is now zlib.");
    }
    if (m_inCompression != 0) {
        m_decompressStart = true;
        log.logInfo("Incoming compression is now zlib.");
    }
    m_delayedCompression = false;
}

// Sets up one direction's cipher from its id and the derived key and IV (C2S outgoing, S2C
// incoming). crypt refers to the member pointer, so the new object lands in m_outCrypt or
// m_inCrypt. For the incoming side it also sets m_inBlockSize, the size of readSshPacket's first
// read.
bool SshTransport::installDirection(bool outgoing, LogBase &log)
{
    const uint32_t id = outgoing ? m_outCipher : m_inCipher;
    _voCrypt *&crypt = outgoing ? m_outCrypt : m_inCrypt;
    _voSymSettings &s = outgoing ? m_outSettings : m_inSettings;
    _voCryptContext &ctx = outgoing ? m_outCryptCtx : m_inCryptCtx;
    const DataBuffer &key = outgoing ? m_keyC2S : m_keyS2C;
    const DataBuffer &iv = outgoing ? m_ivC2S : m_ivS2C;
    const ssh::CipherInfo *ci = ssh::cipherById(id);
    if (ci == nullptr) {
        log.logError("No mutually implemented encryption algorithm is available.");
        return false;
    }
    if (outgoing)
        log.logInfo(ci->logText);
    resultJsonUpdateString(log, outgoing ? "outgoingCryptAlg" : "incomingCryptAlg", ci->name);
    if (id == ssh::kCipherChachaPoly) {
        if (!outgoing)
            log.logInfo("Incoming encryption is now chacha20-poly1305@openssh.com");
        // chacha20-poly1305 needs no cipher object, only a key of at least 64 bytes.
        if (key.getSize() < 64) {
            log.logError(outgoing ? "chacha20 outgoing key size not equal to 64 bytes."
                                  : "chacha20 incoming key size not equal to 64 bytes.");
            log.logDataUInt32("keySize", key.getSize());
            return false;
        }
        (outgoing ? m_outChacha : m_inChacha).setKey(key.getData());
        if (!outgoing)
            m_inBlockSize = 4;
        return true;
    }
    crypt = _voCrypt::createNewCrypt(ci->algorithm);
    if (crypt == nullptr) {
        log.logError("No mutually implemented encryption algorithm is available.");
        return false;
    }
    s.m_cipherMode = ci->gcm ? kModeGcm : (ci->ctr ? kModeCtr : kModeCbc);
    s.m_paddingScheme = 3;
    s.m_keyLength = static_cast<int32_t>(ci->keyBytes * 8);
    s.m_arc4Drop = ci->stream;
    s.setKeyBytes(key.getData(), ci->keyBytes);
    // GCM's 12-byte IV is also copied into the nonce member that gcmCrypt advances per packet.
    if (ci->gcm) {
        memcpy(outgoing ? m_gcmIvC2S : m_gcmIvS2C, iv.getData(), 12);
        s.setIvBytes(iv.getData(), 12);
    } else if (ci->ivBytes != 0) {
        s.setIvBytes(iv.getData(), ci->ivBytes);
    }
    if (!crypt->initCrypt(outgoing, s, &ctx, log)) {
        log.logError(outgoing ? "Outgoing chacha20 init failed." : "Incoming chacha20 init failed.");
        return false;
    }
    // For non-GCM block ciphers the IV is loaded into the context, and CTR also starts its counter
    // at the IV.
    if (crypt->getBlockSize() > 1 && !ci->gcm) {
        _voCrypt::loadContextIv(ctx, crypt->getBlockSize(), s);
        if (ci->ctr)
            ctx.m_ctr.setCounter(iv.getData(), crypt->getBlockSize());
    }
    if (!outgoing) {
        // GCM reads its clear 4-byte length first, others one block; anything under 4, such as a
        // block size of 1, becomes 4 so the length field is always whole.
        m_inBlockSize = ci->gcm ? 4 : crypt->getBlockSize();
        if (m_inBlockSize == 0) {
            log.logError("Encryption algorithm block size was 0?");
            m_inBlockSize = 4;
        }
        if (m_inBlockSize < 4)
            m_inBlockSize = 4;
    }
    return true;
}

// Puts the algorithms from the last key exchange into force. Old cipher objects are deleted and
// counters reset, MAC lengths and compression are set, then the outgoing cipher and MAC are
// installed before the incoming ones. The key, IV and MAC-key buffers must already hold the new
// derived values.
bool SshTransport::installNewKeys(LogBase &log)
{
    CritSecExitor lock(*this);
    LogContextExitor ctx(log, "installNewKeys");
    log.logDataBool("m_isRekey", m_isRekey);
    delete m_inCrypt;
    delete m_outCrypt;
    m_inCrypt = m_outCrypt = nullptr;
    m_inCryptCtx.m_ctr.setCounter(nullptr, 0);
    m_outCryptCtx.m_ctr.setCounter(nullptr, 0);

    m_outCipher = m_chosenOutCipher;
    m_inCipher = m_chosenInCipher;
    m_outMac = m_chosenOutMac;
    m_inMac = m_chosenInMac;
    const ssh::CipherInfo *outCi = ssh::cipherById(m_outCipher);
    const ssh::CipherInfo *inCi = ssh::cipherById(m_inCipher);
    const ssh::MacInfo *outMi = ssh::macById(m_outMac);
    const ssh::MacInfo *inMi = ssh::macById(m_inMac);
    const bool outAead = m_outCipher == ssh::kCipherChachaPoly || (outCi != nullptr && outCi->gcm);
    const bool inAead = m_inCipher == ssh::kCipherChachaPoly || (inCi != nullptr && inCi->gcm);
    // AEAD modes use a 16-byte tag in place of a MAC; with no MAC the length is 0.
    m_outMacLen = outAead ? 16 : (outMi != nullptr ? outMi->macBytes : 0);
    m_inMacLen = inAead ? 16 : (inMi != nullptr ? inMi->macBytes : 0);

    // The first key exchange with delayed compression leaves it off until startDelayedCompression;
    // a rekey applies the chosen compression at once and drops the pending delay.
    if (m_delayedCompression && !m_isRekey) {
        log.logInfo("Delay compression until after USERAUTH_SUCCESS");
        m_outCompression = m_inCompression = 0;
    } else {
        m_outCompression = m_chosenOutCompression;
        m_inCompression = m_chosenInCompression;
        if (m_delayedCompression)
            m_delayedCompression = false;
    }
    if (m_outCompression != 0) {
        m_compressStart = true;
        m_storeOnlyPackets = 0;
        log.logInfo("Outgoing compression is now zlib.");
    } else {
        log.logInfo("No outgoing compression.");
    }
    if (m_inCompression != 0) {
        m_decompressStart = true;
        log.logInfo("Incoming compression is now zlib.");
    } else {
        log.logInfo("No incoming compression.");
    }
    resultJsonUpdateString(log, "outgoingCompression", m_outCompression != 0 ? "zlib" : "none");
    resultJsonUpdateString(log, "incomingCompression", m_inCompression != 0 ? "zlib" : "none");

    if (!installDirection(true, log))
        return false;
    // EtM applies only without AEAD. The MAC key is wiped and refilled from the derived key, and
    // stays empty for AEAD or no MAC.
    auto setMac = [&](bool outgoing, const ssh::MacInfo *mi, bool aead) {
        bool &etm = outgoing ? m_outEtm : m_inEtm;
        int &hash = outgoing ? m_outMacHash : m_inMacHash;
        DataBuffer &key = outgoing ? m_outMacKey : m_inMacKey;
        const DataBuffer &derived = outgoing ? m_macKeyC2S : m_macKeyS2C;
        etm = !aead && mi != nullptr && mi->etm;
        hash = mi != nullptr ? mi->hashId : _voHash::kNone;
        key.secureClear();
        if (aead || mi == nullptr || mi->id == ssh::kMacNone) {
            if (!outgoing && !aead)
                log.logInfo("No incoming MAC???");
            return;
        }
        resultJsonUpdateString(log, outgoing ? "outgoingMacAlg" : "incomingMacAlg", mi->name);
        uint32_t keyLen = derived.getSize();
        // Only for kMacSha1 with m_hmacKeyBug: the last 4 derived bytes are dropped, so 24 bytes
        // become 20; keys of 4 bytes or fewer stay whole.
        if (m_hmacKeyBug && mi->id == ssh::kMacSha1 && keyLen > 4) {
            keyLen -= 4;
            log.logInfo("Shortened HMAC key by 4 bytes for buggy server.");
            log.logDataUInt32("HMAC_keylen", keyLen);
        }
        key.append(derived.getData(), keyLen);
    };
    // If installing the incoming cipher then fails, the outgoing side is already in force.
    setMac(true, outMi, outAead);
    if (!installDirection(false, log))
        return false;
    setMac(false, inMi, inAead);
    return true;
}

} // namespace vorlane
