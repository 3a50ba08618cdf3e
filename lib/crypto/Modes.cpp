// ECB, CBC, CFB, OFB, CTR, XTS and the little-endian counter mode over a cipher's block
// operations. No mode pads; every mode appends to the output and keeps its chaining state
// in the caller's context so a message may arrive in several calls.
#include <cstring>

#include "lib/core/LogBase.h"
#include "lib/crypto/Cipher.h"

namespace vorlane {

namespace {

// The log texts and flags one block mode hands to runMode; each direction of each mode has its own
// constant.
struct ModeTexts {
    // Texts for a null input, a length that is not a whole number of blocks, and a failed output
    // reservation, in that order.
    const char *nullData;
    const char *notMultiple;
    const char *alloc;
    // The chaining modes hand a one-byte-block cipher the whole message as a stream and
    // need a context; ECB does neither.
    bool chained;
    // CBC decryption logs the lengths that did not fit.
    bool logSizes;
};

const ModeTexts kEcbEnc = {"NULL passed to ECB encryptor", "ECB input not a multiple of the cipher block size.",
                           "Unable to allocate CBC encrypt output buffer.", false, false};
const ModeTexts kEcbDec = {"NULL passed to ECB decryptor", "ECB decrypt input not a multiple of the cipher block size.",
                           "Unable to allocate CBC encrypt output buffer.", false, false};
const ModeTexts kCbcEnc = {"NULL passed to CBC encryptor", "CBC input not a multiple of the cipher block size.",
                           "Unable to allocate CBC encrypt output buffer.", true, false};
const ModeTexts kCbcDec = {"NULL passed to CBC decryptor", "CBC decrypt input not a multiple of the cipher block size.",
                           "Unable to allocate CBC decrypt output buffer.", true, true};
const ModeTexts kCfbEnc = {"NULL passed to CFB encryptor", "CFB input not a multiple of the cipher block size.",
                           "Unable to allocate CFB encrypt output buffer.", true, false};
const ModeTexts kCfbDec = {"NULL passed to CFB decryptor", "CFB decrypt input not a multiple of the cipher block size.",
                           "Unable to allocate CFB decrypt output buffer.", true, false};
const ModeTexts kOfbEnc = {"NULL passed to OFB encryptor", "OFB input not a multiple of the cipher block size.",
                           "Unable to allocate OFB encrypt output buffer.", true, false};
const ModeTexts kOfbDec = {"NULL passed to OFB decryptor", "OFB decrypt input not a multiple of the cipher block size.",
                           "Unable to allocate OFB decrypt output buffer.", true, false};

// Writes a[i]^b[i] to dst for n bytes; dst may equal a, which the chaining modes use to XOR in
// place.
inline void xorBytes(unsigned char *dst, const unsigned char *a, const unsigned char *b, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        dst[i] = a[i] ^ b[i];
}

// The frame every block mode shares: no input is done at once; a chaining mode gives a
// one-byte-block cipher the whole message as a stream; then the input checks, one
// capacity reservation and (chaining modes) the context. The body fills the n bytes at
// dst, which are then taken into the output.
template <typename Body>
bool runMode(_voCrypt &c, bool encrypt, const ModeTexts &t, _voCryptContext *ctx, const unsigned char *data,
             uint32_t n, DataBuffer &out, LogBase &log, Body body)
{
    // Zero bytes succeed before any check, so a null pointer with n = 0 is accepted and out is
    // left as it was.
    if (n == 0)
        return true;
    const uint32_t bs = c.getBlockSize();
    // A chaining mode over a one-byte block cipher goes to the stream functions with ctx as given
    // and skips every block check below.
    if (t.chained && bs == 1) {
        if (data == nullptr) {
            log.logError(t.nullData);
            return false;
        }
        return encrypt ? c.encryptStream(ctx, data, n, out, log) : c.decryptStream(ctx, data, n, out, log);
    }
    if (data == nullptr) {
        log.logError(t.nullData);
        return false;
    }
    // A block size of 0 counts as not a multiple, which also keeps n % bs from dividing by zero.
    // With bs 16, n = 40 fails since 40 % 16 = 8.
    if (bs == 0 || n % bs != 0) {
        log.logError(t.notMultiple);
        if (t.logSizes) {
            log.logDataInt("inputLen", static_cast<int32_t>(n));
            log.logDataInt("cipherBlockSize", static_cast<int32_t>(bs));
        }
        return false;
    }
    // Output is appended: the body writes from offset old, and the size grows by n only after the
    // body has run.
    const uint32_t old = out.getSize();
    if (!reserveForAppend(out, n)) {
        log.logError(t.alloc);
        return false;
    }
    // ECB passes a null context and is not checked; the chaining bodies read and write
    // ctx->m_chain.
    if (t.chained && ctx == nullptr) {
        log.logError("No context for cipher mode");
        return false;
    }
    // Only the block size is passed; each body reaches data, n and ctx through its lambda
    // captures.
    body(out.getData() + old, bs);
    out.setDataSize(old + n);
    return true;
}

// OFB runs the same way in both directions: the key stream is E applied again and again
// to the chaining block.
void ofbKeyStreamXor(_voCrypt &c, _voCryptContext *ctx, const unsigned char *data, uint32_t n, unsigned char *dst,
                     uint32_t bs)
{
    // The chaining block sits in a 16-byte buffer, so bs must be at most 16; the same holds for
    // the CBC and CFB bodies.
    unsigned char x[16];
    std::memcpy(x, ctx->m_chain, bs);
    for (uint32_t off = 0; off < n; off += bs) {
        c.encryptBlock(x, x);
        xorBytes(dst + off, data + off, x, bs);
    }
    // The last key-stream block becomes the chain, so a message split across calls continues the
    // same stream.
    std::memcpy(ctx->m_chain, x, bs);
}

} // namespace

bool _voCrypt::ecbEncrypt(const unsigned char *data, uint32_t n, DataBuffer &out, LogBase &log)
{
    // Each block is handled on its own, n / bs blocks straight from data into dst.
    return runMode(*this, true, kEcbEnc, nullptr, data, n, out, log,
                   [&](unsigned char *dst, uint32_t bs) { encryptBlocks(data, dst, n / bs); });
}

bool _voCrypt::ecbDecrypt(const unsigned char *data, uint32_t n, DataBuffer &out, LogBase &log)
{
    return runMode(*this, false, kEcbDec, nullptr, data, n, out, log,
                   [&](unsigned char *dst, uint32_t bs) { decryptBlocks(data, dst, n / bs); });
}

bool _voCrypt::cbcEncrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                          LogBase &log)
{
    return runMode(*this, true, kCbcEnc, ctx, data, n, out, log, [&](unsigned char *dst, uint32_t bs) {
        // Each ciphertext block is E(previous ^ plaintext), starting from ctx->m_chain; the last
        // one is stored back as the next call's chain.
        unsigned char x[16];
        std::memcpy(x, ctx->m_chain, bs);
        for (uint32_t off = 0; off < n; off += bs) {
            xorBytes(x, x, data + off, bs);
            encryptBlock(x, x);
            std::memcpy(dst + off, x, bs);
        }
        std::memcpy(ctx->m_chain, x, bs);
    });
}

bool _voCrypt::cbcDecrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                          LogBase &log)
{
    return runMode(*this, false, kCbcDec, ctx, data, n, out, log, [&](unsigned char *dst, uint32_t bs) {
        // cbcDecryptBlocks gets the chain together with the n / bs blocks to undo.
        cbcDecryptBlocks(ctx->m_chain, data, dst, n / bs);
    });
}

bool _voCrypt::cfbEncrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                          LogBase &log)
{
    return runMode(*this, true, kCfbEnc, ctx, data, n, out, log, [&](unsigned char *dst, uint32_t bs) {
        // Full-block CFB: C = E(previous C) ^ P, starting from the chain; the last ciphertext
        // block is kept as the next chain.
        unsigned char x[16];
        std::memcpy(x, ctx->m_chain, bs);
        for (uint32_t off = 0; off < n; off += bs) {
            encryptBlock(x, x);
            xorBytes(x, x, data + off, bs);
            std::memcpy(dst + off, x, bs);
        }
        std::memcpy(ctx->m_chain, x, bs);
    });
}

bool _voCrypt::cfbDecrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                          LogBase &log)
{
    return runMode(*this, false, kCfbDec, ctx, data, n, out, log, [&](unsigned char *dst, uint32_t bs) {
        // The key stream is E(previous ciphertext): all of it is known up front.
        std::memcpy(dst, ctx->m_chain, bs);
        // dst becomes chain, C0, ..., C(k-2); one batch encrypt and an XOR with data then give
        // every plaintext block. For n = 48, bs = 16: dst = chain|C0|C1, encrypted and XORed with
        // C0|C1|C2, gives P0|P1|P2, and C2 becomes the chain. dst must not overlap data, as data
        // is read again after dst is rewritten.
        if (n > bs)
            std::memcpy(dst + bs, data, n - bs);
        encryptBlocks(dst, dst, n / bs);
        xorBytes(dst, dst, data, n);
        std::memcpy(ctx->m_chain, data + n - bs, bs);
    });
}

bool _voCrypt::ofbEncrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                          LogBase &log)
{
    // Encryption and decryption are the same key-stream XOR; only the log texts differ.
    return runMode(*this, true, kOfbEnc, ctx, data, n, out, log,
                   [&](unsigned char *dst, uint32_t bs) { ofbKeyStreamXor(*this, ctx, data, n, dst, bs); });
}

bool _voCrypt::ofbDecrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                          LogBase &log)
{
    return runMode(*this, false, kOfbDec, ctx, data, n, out, log,
                   [&](unsigned char *dst, uint32_t bs) { ofbKeyStreamXor(*this, ctx, data, n, dst, bs); });
}

bool _voCrypt::ctrTransform(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                            LogBase &log)
{
    // Unlike the block modes, null data is not an error here: it returns true and appends nothing.
    if (data == nullptr || n == 0)
        return true;
    if (ctx == nullptr) {
        log.logError("No context for cipher mode");
        return false;
    }
    const uint32_t old = out.getSize();
    if (!reserveForAppend(out, n)) {
        log.logError("Unable to allocate CTR mode output buffer.");
        return false;
    }
    unsigned char *dst = out.getData() + old;
    // The counter, the current key-stream block and the position in it persist in ctx->m_ctr, so a
    // message may be split at any byte.
    CtrModeContext &c = ctx->m_ctr;
    const uint32_t bs = m_blockSize;
    uint32_t i = 0;
    // Finish a key-stream block left over from the previous call.
    while (i < n && c.m_position != 0) {
        dst[i] = data[i] ^ c.m_keyStream[c.m_position];
        ++i;
        c.m_position = (c.m_position + 1) % bs;
    }
    // After the first loop either all input is used or the position is 0, so whole blocks start on
    // a key-stream boundary. With bs 16, position 10 and n 40: 6 bytes finish the old block, 2
    // whole blocks take 32, and 2 bytes start a new one, leaving position 2.
    const uint32_t whole = (n - i) / bs;
    if (whole != 0) {
        // ctrKeyStreamXor handles all whole blocks from the counter in one call.
        ctrKeyStreamXor(c.m_counter, data + i, dst + i, whole);
        i += whole * bs;
    }
    while (i < n) {
        // A new key-stream block is made from the counter, then the counter is incremented
        // big-endian with the last byte least significant: ...00 FF becomes ...01 00.
        if (c.m_position == 0) {
            encryptBlock(c.m_counter, c.m_keyStream);
            for (int k = static_cast<int>(bs) - 1; k >= 0; --k)
                if (++c.m_counter[k] != 0)
                    break;
        }
        dst[i] = data[i] ^ c.m_keyStream[c.m_position];
        ++i;
        c.m_position = (c.m_position + 1) % bs;
    }
    out.setDataSize(old + n);
    return true;
}

// In-place CTR with a little-endian counter and a fixed 16-byte key-stream block; the caller keeps
// counter, keyStream and position across calls. A position of 16 or more means no unused
// key-stream bytes, and the counter is incremented before each new block is encrypted, so that
// block uses the incremented value.
void _voCrypt::ctrTransformLe(unsigned char *data, uint32_t n, unsigned char *counter, uint32_t counterLen,
                              unsigned char *keyStream, uint32_t *position)
{
    if (data == nullptr || counter == nullptr || keyStream == nullptr || position == nullptr)
        return;
    // Only the first 16 counter bytes take part in the increment.
    if (counterLen > 16)
        counterLen = 16;
    uint32_t pos = *position;
    for (uint32_t i = 0; i < n; ++i) {
        if (pos >= 16) {
            // Byte 0 is least significant: FF 00 becomes 00 01.
            for (uint32_t k = 0; k < counterLen; ++k)
                if (++counter[k] != 0)
                    break;
            encryptBlock(counter, keyStream);
            pos = 0;
        }
        data[i] ^= keyStream[pos++];
    }
    *position = pos;
}

// Multiplies the 16-byte XTS tweak by alpha: a one-bit left shift of the whole 128-bit value, with
// 0x87 XORed into the least significant byte when the top bit is shifted out.
void xtsMulAlpha(bool littleEndian, unsigned char *t)
{
    if (littleEndian) {
        // Byte 0 is least significant: bytes 0..7 load into lo and 8..15 into hi. A zero tweak
        // with t[15] = 0x80 becomes t[0] = 0x87 and the rest zero.
        uint64_t lo = 0, hi = 0;
        for (int i = 7; i >= 0; --i) {
            lo = (lo << 8) | t[i];
            hi = (hi << 8) | t[8 + i];
        }
        const uint64_t carry = hi >> 63;
        hi = (hi << 1) | (lo >> 63);
        lo = (lo << 1) ^ (carry ? 0x87 : 0);
        for (int i = 0; i < 8; ++i) {
            t[i] = static_cast<unsigned char>(lo >> (8 * i));
            t[8 + i] = static_cast<unsigned char>(hi >> (8 * i));
        }
    } else {
        // Big-endian order: the same doubling with byte 15 least significant.
        const unsigned char carry = t[0] >> 7;
        for (int i = 0; i < 15; ++i)
            t[i] = static_cast<unsigned char>((t[i] << 1) | (t[i + 1] >> 7));
        t[15] = static_cast<unsigned char>((t[15] << 1) ^ (carry ? 0x87 : 0));
    }
}

namespace {

// Checks the XTS preconditions in order, null data, an AES cipher, at least one full 16-byte block
// and a context, then reserves n bytes in out; each failure is logged and returns false.
bool xtsFrame(_voCrypt &c, bool encrypt, const unsigned char *data, uint32_t n, DataBuffer &out, LogBase &log,
              _voCryptContext *ctx)
{
    if (data == nullptr) {
        log.logError(encrypt ? "NULL passed to XTS encryptor" : "NULL passed to XTC decryptor");
        return false;
    }
    if (c.getAlgorithmId() != kCryptAes) {
        log.logError(encrypt ? "XTS mode is only possible with AES encryption."
                             : "XTS mode is only possible with XTC encryption.");
        return false;
    }
    // Ciphertext stealing needs at least one whole block to borrow from.
    if (n < 16) {
        log.logError("XTS mode requires at least 1 full block (16 bytes or more)");
        return false;
    }
    if (ctx == nullptr) {
        log.logError("No context for cipher mode");
        return false;
    }
    if (!reserveForAppend(out, n)) {
        log.logError(encrypt ? "Unable to allocate XTC encrypt output buffer."
                             : "Unable to allocate XTC decrypt output buffer.");
        return false;
    }
    return true;
}

// One block under a tweak: out = op(in ^ tweak) ^ tweak, op the block cipher in the
// direction asked.
template <bool Encrypt>
void xtsBlock(_voCrypt &c, const unsigned char *in, unsigned char *out, const unsigned char *tweak)
{
    unsigned char b[16];
    xorBytes(b, in, tweak, 16);
    if constexpr (Encrypt)
        c.encryptBlock(b, b);
    else
        c.decryptBlock(b, b);
    xorBytes(out, b, tweak, 16);
}

// The frame and the whole blocks both directions share; the tail hands over the last
// partial block (ciphertext stealing) with the tweak where the whole blocks left it.
template <bool Encrypt, typename Tail>
bool xtsRun(_voCrypt &c, _voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
            LogBase &log, Tail tail)
{
    if (n == 0)
        return true;
    if (!xtsFrame(c, Encrypt, data, n, out, log, ctx))
        return false;
    // Writing starts past out's current end, in the space xtsFrame reserved; the size is raised
    // only once all blocks are written.
    unsigned char *dst = out.getData() + out.getSize();
    // The tweak lives in ctx->m_xtsTweak and advances block by block, so it carries into the next
    // call.
    unsigned char *T = ctx->m_xtsTweak;
    const uint32_t m = n % 16;
    // With a partial tail the last full block is held back for ciphertext stealing: n = 40 gives m
    // = 8 and full = 1, block 0 handled here and bytes 16..39 handed to tail.
    const uint32_t full = n / 16 - (m ? 1 : 0);
    for (uint32_t k = 0; k < full; ++k) {
        xtsBlock<Encrypt>(c, data + 16 * k, dst + 16 * k, T);
        // The whole-block loop always advances the tweak in little-endian order.
        xtsMulAlpha(true, T);
    }
    if (m)
        tail(data + 16 * full, dst + 16 * full, m, T);
    out.setDataSize(out.getSize() + n);
    return true;
}

} // namespace

bool _voCrypt::xtsEncrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                          LogBase &log)
{
    return xtsRun<true>(*this, ctx, data, n, out, log,
                        [this](const unsigned char *in, unsigned char *dst, uint32_t m, unsigned char *T) {
                            // Encrypts the last full block to cc, advances the tweak, fills the
                            // partial plaintext out to 16 bytes with cc's bytes from m on, and
                            // encrypts that under the new tweak into the full-block slot; cc's
                            // first m bytes become the short final block. With m = 8: dst gets
                            // E(P[0..7]|cc[8..15]) and dst+16 gets cc[0..7].
                            unsigned char cc[16], pp[16];
                            xtsBlock<true>(*this, in, cc, T);
                            xtsMulAlpha(true, T);
                            std::memcpy(pp, in + 16, m);
                            std::memcpy(pp + m, cc + m, 16 - m);
                            xtsBlock<true>(*this, pp, dst, T);
                            std::memcpy(dst + 16, cc, m);
                        });
}

bool _voCrypt::xtsDecrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                          LogBase &log)
{
    return xtsRun<false>(*this, ctx, data, n, out, log,
                         [this](const unsigned char *in, unsigned char *dst, uint32_t m, unsigned char *T) {
                             // Decryption takes the tweaks in the other order: the full ciphertext
                             // block needs the next tweak t2, and the rebuilt block the current T.
                             // pp's bytes from m on complete the short ciphertext block, and pp's
                             // first m bytes are the final plaintext.
                             unsigned char t2[16], pp[16], cc[16];
                             std::memcpy(t2, T, 16);
                             xtsMulAlpha(true, t2);
                             xtsBlock<false>(*this, in, pp, t2);
                             std::memcpy(cc, in + 16, m);
                             std::memcpy(cc + m, pp + m, 16 - m);
                             xtsBlock<false>(*this, cc, dst, T);
                             std::memcpy(dst + 16, pp, m);
                             // The tweak has moved past both blocks.
                             std::memcpy(T, t2, 16);
                             xtsMulAlpha(true, T);
                         });
}

} // namespace vorlane
