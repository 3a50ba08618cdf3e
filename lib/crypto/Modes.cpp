// ECB, CBC, CFB, OFB, CTR, XTS and the little-endian counter mode over a cipher's block
// operations. No mode pads; every mode appends to the output and keeps its chaining state
// in the caller's context so a message may arrive in several calls.
#include <cstring>

#include "lib/core/LogBase.h"
#include "lib/crypto/Cipher.h"

namespace vorlane {

namespace {

struct ModeTexts {
    const char *nullData;
    const char *notMultiple;
    const char *alloc;
};

const ModeTexts kEcbEnc = {"NULL passed to ECB encryptor", "ECB input not a multiple of the cipher block size.",
                           "Unable to allocate CBC encrypt output buffer."};
const ModeTexts kEcbDec = {"NULL passed to ECB decryptor", "ECB decrypt input not a multiple of the cipher block size.",
                           "Unable to allocate CBC encrypt output buffer."};
const ModeTexts kCbcEnc = {"NULL passed to CBC encryptor", "CBC input not a multiple of the cipher block size.",
                           "Unable to allocate CBC encrypt output buffer."};
const ModeTexts kCbcDec = {"NULL passed to CBC decryptor", "CBC decrypt input not a multiple of the cipher block size.",
                           "Unable to allocate CBC decrypt output buffer."};
const ModeTexts kCfbEnc = {"NULL passed to CFB encryptor", "CFB input not a multiple of the cipher block size.",
                           "Unable to allocate CFB encrypt output buffer."};
const ModeTexts kCfbDec = {"NULL passed to CFB decryptor", "CFB decrypt input not a multiple of the cipher block size.",
                           "Unable to allocate CFB decrypt output buffer."};
const ModeTexts kOfbEnc = {"NULL passed to OFB encryptor", "OFB input not a multiple of the cipher block size.",
                           "Unable to allocate OFB encrypt output buffer."};
const ModeTexts kOfbDec = {"NULL passed to OFB decryptor", "OFB decrypt input not a multiple of the cipher block size.",
                           "Unable to allocate OFB decrypt output buffer."};

inline void xorBytes(unsigned char *dst, const unsigned char *a, const unsigned char *b, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        dst[i] = a[i] ^ b[i];
}

} // namespace

// The common frame: checks and one capacity reservation; returns the write position or
// null after logging. Sets `done` when there is nothing to do.
static unsigned char *modeFrame(const ModeTexts &t, uint32_t blockSize, const unsigned char *data, uint32_t n,
                                DataBuffer &out, LogBase &log, bool isCbcDecrypt)
{
    if (data == nullptr) {
        log.logError(t.nullData);
        return nullptr;
    }
    if (blockSize == 0 || n % blockSize != 0) {
        log.logError(t.notMultiple);
        if (isCbcDecrypt) {
            log.logDataInt("inputLen", static_cast<int32_t>(n));
            log.logDataInt("cipherBlockSize", static_cast<int32_t>(blockSize));
        }
        return nullptr;
    }
    const uint32_t old = out.getSize();
    if (!reserveForAppend(out, n)) {
        log.logError(t.alloc);
        return nullptr;
    }
    return out.getData() + old;
}

bool _voCrypt::ecbEncrypt(const unsigned char *data, uint32_t n, DataBuffer &out, LogBase &log)
{
    if (n == 0)
        return true;
    unsigned char *dst = modeFrame(kEcbEnc, m_blockSize, data, n, out, log, false);
    if (dst == nullptr)
        return false;
    encryptBlocks(data, dst, n / m_blockSize);
    out.setDataSize(out.getSize() + n);
    return true;
}

bool _voCrypt::ecbDecrypt(const unsigned char *data, uint32_t n, DataBuffer &out, LogBase &log)
{
    if (n == 0)
        return true;
    unsigned char *dst = modeFrame(kEcbDec, m_blockSize, data, n, out, log, false);
    if (dst == nullptr)
        return false;
    decryptBlocks(data, dst, n / m_blockSize);
    out.setDataSize(out.getSize() + n);
    return true;
}

bool _voCrypt::cbcEncrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                          LogBase &log)
{
    if (n == 0)
        return true;
    if (m_blockSize == 1) {
        if (data == nullptr) {
            log.logError(kCbcEnc.nullData);
            return false;
        }
        return encryptStream(ctx, data, n, out, log);
    }
    unsigned char *dst = modeFrame(kCbcEnc, m_blockSize, data, n, out, log, false);
    if (dst == nullptr)
        return false;
    if (ctx == nullptr) {
        log.logError("No context for cipher mode");
        return false;
    }
    const uint32_t bs = m_blockSize;
    unsigned char x[16];
    std::memcpy(x, ctx->m_chain, bs);
    for (uint32_t off = 0; off < n; off += bs) {
        xorBytes(x, x, data + off, bs);
        encryptBlock(x, x);
        std::memcpy(dst + off, x, bs);
    }
    std::memcpy(ctx->m_chain, x, bs);
    out.setDataSize(out.getSize() + n);
    return true;
}

bool _voCrypt::cbcDecrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                          LogBase &log)
{
    if (n == 0)
        return true;
    if (m_blockSize == 1) {
        if (data == nullptr) {
            log.logError(kCbcDec.nullData);
            return false;
        }
        return decryptStream(ctx, data, n, out, log);
    }
    unsigned char *dst = modeFrame(kCbcDec, m_blockSize, data, n, out, log, true);
    if (dst == nullptr)
        return false;
    if (ctx == nullptr) {
        log.logError("No context for cipher mode");
        return false;
    }
    const uint32_t bs = m_blockSize;
    // Decrypt all blocks at once (input and output are different buffers), then chain.
    decryptBlocks(data, dst, n / bs);
    xorBytes(dst, dst, ctx->m_chain, bs);
    for (uint32_t off = bs; off < n; off += bs)
        xorBytes(dst + off, dst + off, data + off - bs, bs);
    std::memcpy(ctx->m_chain, data + n - bs, bs);
    out.setDataSize(out.getSize() + n);
    return true;
}

bool _voCrypt::cfbEncrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                          LogBase &log)
{
    if (n == 0)
        return true;
    if (m_blockSize == 1) {
        if (data == nullptr) {
            log.logError(kCfbEnc.nullData);
            return false;
        }
        return encryptStream(ctx, data, n, out, log);
    }
    unsigned char *dst = modeFrame(kCfbEnc, m_blockSize, data, n, out, log, false);
    if (dst == nullptr)
        return false;
    if (ctx == nullptr) {
        log.logError("No context for cipher mode");
        return false;
    }
    const uint32_t bs = m_blockSize;
    unsigned char x[16];
    std::memcpy(x, ctx->m_chain, bs);
    for (uint32_t off = 0; off < n; off += bs) {
        encryptBlock(x, x);
        xorBytes(x, x, data + off, bs);
        std::memcpy(dst + off, x, bs);
    }
    std::memcpy(ctx->m_chain, x, bs);
    out.setDataSize(out.getSize() + n);
    return true;
}

bool _voCrypt::cfbDecrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                          LogBase &log)
{
    if (n == 0)
        return true;
    if (m_blockSize == 1) {
        if (data == nullptr) {
            log.logError(kCfbDec.nullData);
            return false;
        }
        return decryptStream(ctx, data, n, out, log);
    }
    unsigned char *dst = modeFrame(kCfbDec, m_blockSize, data, n, out, log, false);
    if (dst == nullptr)
        return false;
    if (ctx == nullptr) {
        log.logError("No context for cipher mode");
        return false;
    }
    const uint32_t bs = m_blockSize;
    // The key stream is E(previous ciphertext): all of it is known up front.
    std::memcpy(dst, ctx->m_chain, bs);
    if (n > bs)
        std::memcpy(dst + bs, data, n - bs);
    encryptBlocks(dst, dst, n / bs);
    xorBytes(dst, dst, data, n);
    std::memcpy(ctx->m_chain, data + n - bs, bs);
    out.setDataSize(out.getSize() + n);
    return true;
}

static bool ofbRun(_voCrypt &c, const ModeTexts &t, _voCryptContext *ctx, const unsigned char *data, uint32_t n,
                   DataBuffer &out, LogBase &log, uint32_t bs, unsigned char *dst)
{
    (void)t;
    (void)log;
    unsigned char x[16];
    std::memcpy(x, ctx->m_chain, bs);
    for (uint32_t off = 0; off < n; off += bs) {
        c.encryptBlock(x, x);
        xorBytes(dst + off, data + off, x, bs);
    }
    std::memcpy(ctx->m_chain, x, bs);
    out.setDataSize(out.getSize() + n);
    return true;
}

bool _voCrypt::ofbEncrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                          LogBase &log)
{
    if (n == 0)
        return true;
    if (m_blockSize == 1) {
        if (data == nullptr) {
            log.logError(kOfbEnc.nullData);
            return false;
        }
        return encryptStream(ctx, data, n, out, log);
    }
    unsigned char *dst = modeFrame(kOfbEnc, m_blockSize, data, n, out, log, false);
    if (dst == nullptr)
        return false;
    if (ctx == nullptr) {
        log.logError("No context for cipher mode");
        return false;
    }
    return ofbRun(*this, kOfbEnc, ctx, data, n, out, log, m_blockSize, dst);
}

bool _voCrypt::ofbDecrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                          LogBase &log)
{
    if (n == 0)
        return true;
    if (m_blockSize == 1) {
        if (data == nullptr) {
            log.logError(kOfbDec.nullData);
            return false;
        }
        return decryptStream(ctx, data, n, out, log);
    }
    unsigned char *dst = modeFrame(kOfbDec, m_blockSize, data, n, out, log, false);
    if (dst == nullptr)
        return false;
    if (ctx == nullptr) {
        log.logError("No context for cipher mode");
        return false;
    }
    return ofbRun(*this, kOfbDec, ctx, data, n, out, log, m_blockSize, dst);
}

bool _voCrypt::ctrTransform(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                            LogBase &log)
{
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
    CtrModeContext &c = ctx->m_ctr;
    const uint32_t bs = m_blockSize;
    uint32_t i = 0;
    // Finish a key-stream block left over from the previous call.
    while (i < n && c.m_position != 0) {
        dst[i] = data[i] ^ c.m_keyStream[c.m_position];
        ++i;
        c.m_position = (c.m_position + 1) % bs;
    }
    const uint32_t whole = (n - i) / bs;
    if (whole != 0) {
        ctrKeyStreamXor(c.m_counter, data + i, dst + i, whole);
        i += whole * bs;
    }
    while (i < n) {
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

void _voCrypt::ctrTransformLe(unsigned char *data, uint32_t n, unsigned char *counter, uint32_t counterLen,
                              unsigned char *keyStream, uint32_t *position)
{
    if (data == nullptr || counter == nullptr || keyStream == nullptr || position == nullptr)
        return;
    if (counterLen > 16)
        counterLen = 16;
    uint32_t pos = *position;
    for (uint32_t i = 0; i < n; ++i) {
        if (pos >= 16) {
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

void xtsMulAlpha(bool littleEndian, unsigned char *t)
{
    if (littleEndian) {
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

} // namespace

bool _voCrypt::xtsEncrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                          LogBase &log)
{
    if (n == 0)
        return true;
    if (!xtsFrame(*this, true, data, n, out, log, ctx))
        return false;
    unsigned char *dst = out.getData() + out.getSize();
    unsigned char *T = ctx->m_xtsTweak;
    const uint32_t m = n % 16;
    const uint32_t full = n / 16 - (m ? 1 : 0);
    unsigned char b[16];
    for (uint32_t k = 0; k < full; ++k) {
        xorBytes(b, data + 16 * k, T, 16);
        encryptBlock(b, b);
        xorBytes(dst + 16 * k, b, T, 16);
        xtsMulAlpha(true, T);
    }
    if (m) {
        const uint32_t off = 16 * full;
        unsigned char cc[16], pp[16];
        xorBytes(b, data + off, T, 16);
        encryptBlock(b, b);
        xorBytes(cc, b, T, 16);
        xtsMulAlpha(true, T);
        std::memcpy(pp, data + off + 16, m);
        std::memcpy(pp + m, cc + m, 16 - m);
        xorBytes(b, pp, T, 16);
        encryptBlock(b, b);
        xorBytes(dst + off, b, T, 16);
        std::memcpy(dst + off + 16, cc, m);
    }
    out.setDataSize(out.getSize() + n);
    return true;
}

bool _voCrypt::xtsDecrypt(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                          LogBase &log)
{
    if (n == 0)
        return true;
    if (!xtsFrame(*this, false, data, n, out, log, ctx))
        return false;
    unsigned char *dst = out.getData() + out.getSize();
    unsigned char *T = ctx->m_xtsTweak;
    const uint32_t m = n % 16;
    const uint32_t full = n / 16 - (m ? 1 : 0);
    unsigned char b[16];
    for (uint32_t k = 0; k < full; ++k) {
        xorBytes(b, data + 16 * k, T, 16);
        decryptBlock(b, b);
        xorBytes(dst + 16 * k, b, T, 16);
        xtsMulAlpha(true, T);
    }
    if (m) {
        const uint32_t off = 16 * full;
        unsigned char t2[16], pp[16], cc[16];
        std::memcpy(t2, T, 16);
        xtsMulAlpha(true, t2);
        xorBytes(b, data + off, t2, 16);
        decryptBlock(b, b);
        xorBytes(pp, b, t2, 16);
        std::memcpy(cc, data + off + 16, m);
        std::memcpy(cc + m, pp + m, 16 - m);
        xorBytes(b, cc, T, 16);
        decryptBlock(b, b);
        xorBytes(dst + off, b, T, 16);
        std::memcpy(dst + off + 16, pp, m);
        // The tweak has moved past both blocks.
        std::memcpy(T, t2, 16);
        xtsMulAlpha(true, T);
    }
    out.setDataSize(out.getSize() + n);
    return true;
}

} // namespace vorlane
