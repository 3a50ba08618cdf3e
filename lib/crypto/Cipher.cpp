/*
 * Implements the generic symmetric-cipher layer: it creates concrete ciphers by algorithm id, sets
 * up and wipes the per-operation contexts, and drives whole buffers or single segments through the
 * chosen mode. encryptAll and decryptAll handle padding, IV loading and the GCM or AEAD setup and
 * finalize calls, and they pass the data itself through encryptSegment or decryptSegment, or
 * through the stream calls for ciphers of block size 1. Both segment calls share
 * segmentThroughMode, which sends each mode to the matching mode routine, while the base block
 * helpers loop over the virtual encryptBlock and decryptBlock. A context must have initCrypt run
 * on it before any segment, and setup, segment and finalize must come in that order.
 */
#include "lib/crypto/Cipher.h"

#include <cstring>
#include <new>

#include "lib/core/LogBase.h"
#include "lib/core/MemUtils.h"
#include "lib/crypto/Aes.h"
#include "lib/crypto/Arc4.h"
#include "lib/crypto/Blowfish.h"
#include "lib/crypto/ChaCha.h"
#include "lib/crypto/Des.h"
#include "lib/crypto/Random.h"
#include "lib/crypto/Rc2.h"
#include "lib/crypto/SymSettings.h"
#include "lib/crypto/Twofish.h"

namespace vorlane {

// ---- contexts --------------------------------------------------------------------------

_voArc4Context::_voArc4Context() { std::memset(m_s, 0, sizeof m_s); }
// Clears the permutation and indices so key-derived state does not outlive the object.
_voArc4Context::~_voArc4Context()
{
    secureWipe(m_s, sizeof m_s);
    m_i = m_j = 0;
}

// Counter and key stream start zeroed; m_position 0 means the first use makes a fresh key-stream
// block.
CtrModeContext::CtrModeContext()
{
    std::memset(m_counter, 0, sizeof m_counter);
    std::memset(m_keyStream, 0, sizeof m_keyStream);
}
CtrModeContext::~CtrModeContext()
{
    // Only the key stream is wiped here.
    secureWipe(m_keyStream, sizeof m_keyStream);
}

// The counter is zero-filled first, so a short IV leaves the trailing bytes zero; for example, a
// 16-byte IV fills bytes 0 to 15 and bytes 16 to 31 stay 0. A null IV or n of 0 gives an all-zero
// counter.
void CtrModeContext::setCounter(const unsigned char *iv, uint32_t n)
{
    std::memset(m_counter, 0, sizeof m_counter);
    if (iv != nullptr && n != 0)
        std::memcpy(m_counter, iv, n > 32 ? 32 : n);
    // Resetting the position to 0 discards any leftover key stream from an earlier counter.
    std::memset(m_keyStream, 0, sizeof m_keyStream);
    m_position = 0;
}

_voGcmContextTables::~_voGcmContextTables() = default;

_voGcmContext::_voGcmContext()
{
    clearState();
    std::memset(m_h, 0, sizeof m_h);
}

_voGcmContext::~_voGcmContext()
{
    if (m_tables != nullptr) {
        // The tables are wiped only when a key has been loaded into them; an unbuilt block holds
        // no key material.
        if (m_tablesBuilt) {
            std::memset(m_tables->m_t, 0, sizeof m_tables->m_t);
            // Keeps the compiler from dropping the wipe of memory about to be freed.
            asm volatile("" : : "r"(m_tables->m_t) : "memory");
        }
        delete m_tables;
    }
    secureWipe(m_h, 16);
}

// Resets the per-message GHASH and counter state but leaves H, the tables and the clmul flags
// alone, so one key can serve several messages.
void _voGcmContext::clearState()
{
    std::memset(m_x, 0, sizeof m_x);
    std::memset(m_y, 0, sizeof m_y);
    std::memset(m_y0, 0, sizeof m_y0);
    std::memset(m_pending, 0, sizeof m_pending);
    m_ivFlag = 0;
    m_state = 0;
    m_pendingCount = 0;
    m_ivAadBits = 0;
    m_textBits = 0;
}

_voCryptContext::_voCryptContext()
{
    std::memset(m_chain, 0, sizeof m_chain);
    std::memset(m_chacha, 0, sizeof m_chacha);
    std::memset(m_xtsTweak, 0, sizeof m_xtsTweak);
    // The saved-data buffer is marked secure because it can hold partial plaintext between
    // segments.
    m_saved.setSecure(true);
    // Allocated with nothrow, so m_tables may be null and GHASH must then work without tables.
    m_gcm.m_tables = new (std::nothrow) _voGcmContextTables;
}

_voCryptContext::~_voCryptContext()
{
    secureWipe(m_chacha, sizeof m_chacha);
}

// ---- base cipher ---------------------------------------------------------------------

_voCrypt::_voCrypt(int32_t algorithmId, const char *name, uint32_t blockSize, uint32_t segmentUnit)
    : m_algorithmId(algorithmId), m_name(name), m_blockSize(blockSize), m_segmentUnit(segmentUnit)
{
}

_voCrypt::~_voCrypt() = default;

// Returns null both for an unknown id and when allocation fails. DES and triple DES share one
// class, and so do the two ChaCha ids, with the id passed on to pick the variant.
_voCrypt *_voCrypt::createNewCrypt(int32_t id)
{
    switch (id) {
    case kCryptAes:
        return new (std::nothrow) _voCryptAes2;
    case kCryptOldBlowfish:
        return new (std::nothrow) _voCryptOldBlowfish;
    case kCryptTwofish:
        return new (std::nothrow) _voCryptTwofish;
    case kCryptNone:
        return new (std::nothrow) _voCryptNone;
    case kCryptBlowfish:
        return new (std::nothrow) _voCryptBlowfish;
    case kCryptDes:
    case kCryptTripleDes:
        return new (std::nothrow) _voCryptDes(id);
    case kCryptRc2:
        return new (std::nothrow) _voCryptRc2;
    case kCryptArc4:
        return new (std::nothrow) _voCryptArc4;
    case kCryptChaCha:
    case kCryptChaChaAlt:
        return new (std::nothrow) _voCryptChaCha(id);
    default:
        return nullptr;
    }
}

// Base defaults: initCrypt succeeds and the block calls do nothing, while the stream and AEAD
// calls return false, so a cipher that lacks them fails in the drivers and does not silently pass
// data through.
bool _voCrypt::initCrypt(bool, _voSymSettings &, _voCryptContext *, LogBase &) { return true; }
void _voCrypt::encryptBlock(const unsigned char *, unsigned char *) {}
void _voCrypt::decryptBlock(const unsigned char *, unsigned char *) {}
bool _voCrypt::encryptStream(_voCryptContext *, const unsigned char *, uint32_t, DataBuffer &, LogBase &)
{
    return false;
}
bool _voCrypt::decryptStream(_voCryptContext *, const unsigned char *, uint32_t, DataBuffer &, LogBase &)
{
    return false;
}
bool _voCrypt::aead_encrypt_setup(_voCryptContext *, _voSymSettings &, LogBase &) { return false; }
bool _voCrypt::aead_encrypt_finalize(_voCryptContext *, _voSymSettings &, LogBase &) { return false; }
bool _voCrypt::aead_decrypt_setup(_voCryptContext *, _voSymSettings &, LogBase &) { return false; }
bool _voCrypt::aead_decrypt_finalize(_voCryptContext *, _voSymSettings &, LogBase &) { return false; }

// Blocks are laid end to end at m_blockSize strides; a subclass can override this to process
// several blocks in one pass.
void _voCrypt::encryptBlocks(const unsigned char *in, unsigned char *out, uint32_t blocks)
{
    for (uint32_t i = 0; i < blocks; ++i)
        encryptBlock(in + i * m_blockSize, out + i * m_blockSize);
}

void _voCrypt::decryptBlocks(const unsigned char *in, unsigned char *out, uint32_t blocks)
{
    for (uint32_t i = 0; i < blocks; ++i)
        decryptBlock(in + i * m_blockSize, out + i * m_blockSize);
}

// Each plaintext block is the decrypted block XORed with the previous ciphertext block, and the
// first block uses chain. prev points into the input, so the input must not be overwritten while
// the loop runs.
void _voCrypt::cbcDecryptBlocks(unsigned char *chain, const unsigned char *in, unsigned char *out, uint32_t blocks)
{
    const uint32_t bs = m_blockSize;
    const unsigned char *prev = chain;
    for (uint32_t b = 0; b < blocks; ++b, in += bs, out += bs) {
        decryptBlock(in, out);
        for (uint32_t i = 0; i < bs; ++i)
            out[i] ^= prev[i];
        prev = in;
    }
    // Stores the last ciphertext block as the new chain so the next call carries on from there.
    // With zero blocks the chain is left unchanged.
    if (blocks)
        std::memcpy(chain, prev, bs);
}

// The key-stream buffer holds 16 bytes, so this assumes a block size of at most 16.
void _voCrypt::ctrKeyStreamXor(unsigned char *counter, const unsigned char *in, unsigned char *out,
                               uint32_t blocks)
{
    const uint32_t bs = m_blockSize;
    unsigned char ks[16];
    for (uint32_t b = 0; b < blocks; ++b) {
        encryptBlock(counter, ks);
        // The counter is incremented big-endian over the whole block after it has been encrypted,
        // so the first block uses the counter as given. For example, ...00 FF becomes ...01 00,
        // and the carry stops at the first byte that does not wrap.
        for (int i = static_cast<int>(bs) - 1; i >= 0; --i)
            if (++counter[i] != 0)
                break;
        for (uint32_t i = 0; i < bs; ++i)
            out[b * bs + i] = in[b * bs + i] ^ ks[i];
    }
}

// Here the counter is incremented before encryption, so block 1 uses y+1 and y itself (Y0) is left
// for the tag. Only bytes 12 to 15 carry, so 00 00 FF FF becomes 00 01 00 00 and a wrap at FF FF
// FF FF never reaches byte 11.
void _voCrypt::gcmCtr32Xor(unsigned char *y, const unsigned char *in, unsigned char *out, uint32_t blocks)
{
    unsigned char ks[16];
    for (uint32_t b = 0; b < blocks; ++b) {
        for (int i = 15; i >= 12; --i)
            if (++y[i] != 0)
                break;
        encryptBlock(y, ks);
        for (int i = 0; i < 16; ++i)
            out[16 * b + i] = in[16 * b + i] ^ ks[i];
    }
}

// Only 8- and 16-byte block ciphers take a chaining IV. A null padded IV leaves m_chain as it was,
// which is zero in a fresh context.
void _voCrypt::loadContextIv(_voCryptContext &ctx, uint32_t blockSize, _voSymSettings &settings)
{
    if (blockSize != 16 && blockSize != 8)
        return;
    const unsigned char *iv = settings.getIvPadded(blockSize);
    if (iv != nullptr)
        std::memcpy(ctx.m_chain, iv, blockSize);
}

// Block size 1 and the stream ids never pad, and the old Blowfish cipher always pads. CFB, CTR and
// OFB need no padding because their output matches the input length. Every other mode answers
// true, so callers exclude GCM, AEAD and XTS themselves.
bool _voCrypt::usesPadding(const _voSymSettings &s) const
{
    if (m_blockSize <= 1)
        return false;
    switch (m_algorithmId) {
    case kCryptNone:
    case kCryptArc4:
    case kCryptChaCha:
    case kCryptChaChaAlt:
        return false;
    default:
        break;
    }
    if (m_algorithmId == kCryptOldBlowfish)
        return true;
    switch (s.m_cipherMode) {
    case kModeCfb:
    case kModeCtr:
    case kModeCtrLe:
    case kModeOfb:
        return false;
    default:
        return true;
    }
}

namespace {

bool isAeadMode(int32_t mode) { return mode == kModeGcm || mode == kModeAead; }

// The padding block: the cipher's block size, except that the old Blowfish cipher pads
// schemes 0 and 1 to 16 bytes when the length is already a multiple of 8.
uint32_t paddingBlock(const _voCrypt &c, const _voSymSettings &s, uint32_t length)
{
    if (c.getAlgorithmId() == kCryptOldBlowfish && (s.m_paddingScheme == 0 || s.m_paddingScheme == 1))
        return (length % 8 == 0) ? 16 : 8;
    return c.getBlockSize();
}

// Appends the padding scheme; random padding bytes come from the OS generator.
bool appendCipherPadding(DataBuffer &data, int32_t scheme, uint32_t block)
{
    // n is always between 1 and block. For example, 20 bytes with a 16-byte block gives rem 4 and
    // n 12, and an exact multiple gives a full extra block of 16.
    const uint32_t rem = data.getSize() % block;
    const uint32_t n = block - rem;
    switch (scheme) {
    case 0:
        // PKCS#7: n copies of the byte n.
        return data.appendCharN(static_cast<uint8_t>(n), n);
    case 1: {
        unsigned char tmp[16];
        LogNull nolog;
        // n-1 random bytes followed by the count byte. tmp holds 16 bytes, so block must not
        // exceed 16.
        if (!getEntropy(static_cast<int32_t>(n - 1), tmp, nolog))
            return false;
        tmp[n - 1] = static_cast<unsigned char>(n);
        return data.append(tmp, n);
    }
    case 2: {
        // Schemes 2 to 4 add nothing when the length is already a block multiple, so a receiver
        // cannot strip them by length alone.
        if (rem == 0)
            return true;
        unsigned char tmp[16];
        LogNull nolog;
        if (!getEntropy(static_cast<int32_t>(n), tmp, nolog))
            return false;
        return data.append(tmp, n);
    }
    case 3:
        return rem == 0 ? true : data.appendCharN(0, n);
    case 4:
        return rem == 0 ? true : data.appendCharN(0x20, n);
    default:
        return true;
    }
}

} // namespace

bool _voCrypt::appendPaddingFor(const _voSymSettings &settings, DataBuffer &data) const
{
    return appendCipherPadding(data, settings.m_paddingScheme, paddingBlock(*this, settings, data.getSize()));
}

bool _voCrypt::encryptAll(_voSymSettings &settings, DataBuffer &input, DataBuffer &out, LogBase &log)
{
    // The pass-through cipher copies the input unchanged, with no padding and no context.
    if (m_algorithmId == kCryptNone)
        return out.appendDb(input);
    _voCryptContext ctx;
    // The old Blowfish cipher runs in ECB whatever the mode says, padding included.
    const int32_t mode = m_algorithmId == kCryptOldBlowfish ? static_cast<int32_t>(kModeEcb) : settings.m_cipherMode;
    const uint32_t inputLen = input.getSize();
    bool ok = false;
    // Block ciphers take this branch and stream ciphers (block size 1) take the else branch.
    if (m_blockSize > 1) {
        uint32_t zeroPad = 0;
        // GCM, AEAD and XTS are never padded.
        if (mode != kModeGcm && mode != kModeAead && mode != kModeXts) {
            // CFB and OFB are zero-filled to a block multiple and the extra output is cut off
            // afterwards. For example, 20 bytes of AES gives zeroPad 12, so 32 bytes are encrypted
            // and the last 12 are dropped.
            if (mode == kModeCfb || mode == kModeOfb) {
                uint32_t rem = inputLen % m_blockSize;
                zeroPad = rem ? m_blockSize - rem : 0;
                if (!input.appendCharN(0, zeroPad)) {
                    // On failure the input is restored to its own length before returning.
                    input.setDataSize(inputLen);
                    return false;
                }
            } else if (usesPadding(settings)) {
                if (!appendPaddingFor(settings, input)) {
                    input.setDataSize(inputLen);
                    return false;
                }
            }
        }
        loadContextIv(ctx, m_blockSize, settings);
        const uint32_t outStart = out.getSize();
        // do/while(false) lets each failing step break out to the shared input cleanup below.
        do {
            if (!initCrypt(true, settings, &ctx, log))
                break;
            if (mode == kModeGcm && !gcm_encrypt_setup(&ctx, settings, log)) {
                log.logError("gcm_encrypt_setup failed.");
                break;
            }
            if (mode == kModeAead && !aead_encrypt_setup(&ctx, settings, log)) {
                log.logError("aead_encrypt_setup failed.");
                break;
            }
            // Empty input is still run through the segment call in the AEAD modes so that the tag
            // covers an empty message.
            if (input.getSize() != 0 || isAeadMode(mode)) {
                if (!encryptSegment(&ctx, settings, input.getData(), input.getSize(), out, log)) {
                    log.logError("encrypt segment failed.");
                    break;
                }
            }
            if (mode == kModeGcm && !gcm_encrypt_finalize(&ctx, settings, log)) {
                log.logError("gcm_encrypt_finalize failed.");
                break;
            }
            // The size check keeps the shortening from cutting into output that was already in the
            // buffer before this call.
            if (zeroPad != 0 && out.getSize() >= outStart + zeroPad)
                out.shorten(zeroPad);
            ok = true;
        } while (false);
    } else {
        do {
            if (!initCrypt(true, settings, &ctx, log))
                break;
            if (mode == kModeAead && !aead_encrypt_setup(&ctx, settings, log)) {
                log.logError("stream aead_encrypt_setup failed.");
                break;
            }
            if (input.getSize() != 0 && !encryptStream(&ctx, input.getData(), input.getSize(), out, log))
                break;
            if (mode == kModeAead && !aead_encrypt_finalize(&ctx, settings, log)) {
                log.logError("stream aead_encrypt_finalize failed.");
                break;
            }
            ok = true;
        } while (false);
    }
    // Padding bytes may be random secrets: wipe them before cutting them off.
    if (input.getSize() > inputLen)
        std::memset(input.getData() + inputLen, 0, input.getSize() - inputLen);
    // The input is always back at its original length, whether the call succeeded or failed.
    input.setDataSize(inputLen);
    return ok;
}

bool _voCrypt::decryptAll(_voSymSettings &settings, DataBuffer &input, DataBuffer &out, LogBase &log)
{
    // The old Blowfish cipher runs in ECB whatever the mode says, padding included.
    const int32_t mode = m_algorithmId == kCryptOldBlowfish ? static_cast<int32_t>(kModeEcb) : settings.m_cipherMode;
    // An empty ciphertext yields no output. Only PKCS#7 treats it as an error, because scheme 0
    // always adds at least one byte.
    if (input.getSize() == 0 && !isAeadMode(mode)) {
        // PKCS#7 always adds a padding block, so an empty ciphertext cannot carry one.
        if (m_algorithmId != kCryptNone && m_blockSize > 1 && mode != kModeXts && settings.m_paddingScheme == 0 &&
            usesPadding(settings)) {
            log.logError("Invalid PKCS#7 padding on decrypted data.");
            return false;
        }
        return true;
    }
    if (m_algorithmId == kCryptNone)
        return out.appendDb(input);
    _voCryptContext ctx;
    const uint32_t outStart = out.getSize();
    bool ok = true;
    if (m_blockSize > 1) {
        loadContextIv(ctx, m_blockSize, settings);
        if (!initCrypt(false, settings, &ctx, log)) {
            log.logError("initCrypt failed.");
            return false;
        }
        // Zero bytes may be appended to the caller's input here, and every later return in this
        // branch restores the original length first.
        const uint32_t inputLen = input.getSize();
        uint32_t zeroPad = 0;
        if (mode == kModeCfb || mode == kModeOfb) {
            uint32_t rem = inputLen % m_blockSize;
            zeroPad = rem ? m_blockSize - rem : 0;
            if (!input.appendCharN(0, zeroPad))
                return false;
        }
        if (mode == kModeGcm && !gcm_decrypt_setup(&ctx, settings, log)) {
            input.setDataSize(inputLen);
            return false;
        }
        if (mode == kModeAead && !aead_decrypt_setup(&ctx, settings, log)) {
            log.logError("aead_encrypt_setup failed.");
            input.setDataSize(inputLen);
            return false;
        }
        if (input.getSize() != 0 || isAeadMode(mode)) {
            if (!decryptSegment(&ctx, settings, input.getData(), input.getSize(), out, log)) {
                log.logError("decryptSegment failed.");
                ok = false;
            }
        }
        // The GCM tag is checked only when decryption itself succeeded.
        if (mode == kModeGcm && ok && !gcm_decrypt_finalize(&ctx, settings, log))
            ok = false;
        if (mode == kModeAead && ok && !aead_decrypt_finalize(&ctx, settings, log)) {
            log.logError("aead_encrypt_finalize failed.");
            ok = false;
        }
        // The CFB/OFB zero fill is undone on both the output and the input. These modes never
        // strip padding.
        if (zeroPad != 0) {
            if (out.getSize() >= outStart + zeroPad)
                out.shorten(zeroPad);
            input.setDataSize(inputLen);
        } else if (ok && mode != kModeGcm && mode != kModeXts && usesPadding(settings)) {
            DataBuffer &o = out;
            const uint32_t produced = o.getSize() - outStart;
            // The old Blowfish cipher may have padded to 16 bytes, so up to 16 is accepted. Its
            // ECB output is always a multiple of 8, which makes the bound 16 for it.
            const uint32_t bound =
                (m_algorithmId == kCryptOldBlowfish && produced % 8 == 0) ? 16 : m_blockSize;
            if (settings.m_paddingScheme == 0) {
                // Padding that does not check out means a wrong key or damaged data.
                bool good = false;
                if (produced != 0) {
                    const unsigned char *p = o.getData() + outStart;
                    uint32_t pad = p[produced - 1];
                    // The pad count must be 1 to bound and no more than the output. All pad bytes
                    // are then OR-compared without an early exit. For example, 32 bytes ending in
                    // 04 04 04 04 pass, and 4 bytes are removed.
                    if (pad >= 1 && pad <= bound && pad <= produced) {
                        unsigned char diff = 0;
                        for (uint32_t i = 0; i < pad; ++i)
                            diff |= static_cast<unsigned char>(p[produced - 1 - i] ^ pad);
                        good = diff == 0;
                    }
                    if (good)
                        o.shorten(pad);
                }
                if (!good) {
                    log.logError("Invalid PKCS#7 padding on decrypted data.");
                    ok = false;
                }
            } else if (settings.m_paddingScheme == 1 && produced != 0) {
                // Scheme 1 checks only the count byte, since the others are random. A count within
                // the bound is removed, clipped to the bytes produced, and an out-of-range count
                // leaves the output alone. Schemes 2 to 4 are never stripped.
                uint32_t pad = o.getData()[o.getSize() - 1];
                if (pad >= 1 && pad <= bound)
                    o.shorten(pad > produced ? produced : pad);
            }
        }
    } else {
        if (!initCrypt(false, settings, &ctx, log))
            return false;
        if (mode == kModeAead && !aead_decrypt_setup(&ctx, settings, log)) {
            log.logError("stream aead_decrypt_setup failed.");
            return false;
        }
        if (input.getSize() != 0 && !decryptStream(&ctx, input.getData(), input.getSize(), out, log))
            ok = false;
        if (ok && mode == kModeAead && !aead_decrypt_finalize(&ctx, settings, log)) {
            log.logError("stream aead_decrypt_finalize failed.");
            ok = false;
        }
    }
    // Any failure, including a bad tag or bad padding, zeroes and removes everything this call
    // appended.
    if (!ok && out.getSize() > outStart) {
        // Unauthenticated or undecryptable bytes never reach the caller.
        std::memset(out.getData() + outStart, 0, out.getSize() - outStart);
        out.setDataSize(outStart);
    }
    return ok;
}

namespace {

// One run of data through the selected mode in either direction; the texts and the mode
// operations are the only things that differ.
bool segmentThroughMode(_voCrypt &c, bool encrypt, _voCryptContext *ctx, _voSymSettings &settings,
                        const unsigned char *data, uint32_t n, DataBuffer &out, LogBase &log)
{
    const int32_t mode = settings.m_cipherMode;
    // Null or empty data is a no-op except in the AEAD modes, which still go through the mode.
    if ((data == nullptr || n == 0) && !isAeadMode(mode))
        return true;
    if (c.getAlgorithmId() == kCryptNone)
        return out.append(data, n);
    if (c.getBlockSize() > 1) {
        // ECB and the old Blowfish cipher need no context. Every other block mode fails without
        // one.
        if (mode == kModeEcb || c.getAlgorithmId() == kCryptOldBlowfish)
            return encrypt ? c.ecbEncrypt(data, n, out, log) : c.ecbDecrypt(data, n, out, log);
        if (ctx == nullptr) {
            log.logError("No context for cipher mode");
            return false;
        }
        switch (mode) {
        case kModeCbc:
            return encrypt ? c.cbcEncrypt(ctx, data, n, out, log) : c.cbcDecrypt(ctx, data, n, out, log);
        case kModeCfb:
            return encrypt ? c.cfbEncrypt(ctx, data, n, out, log) : c.cfbDecrypt(ctx, data, n, out, log);
        case kModeCtr:
            // CTR is its own inverse, so both directions share one call.
            return c.ctrTransform(ctx, data, n, out, log);
        case kModeOfb:
            return encrypt ? c.ofbEncrypt(ctx, data, n, out, log) : c.ofbDecrypt(ctx, data, n, out, log);
        case kModeGcm:
            return c.gcm_process(encrypt, ctx, settings, data, n, out, log);
        case kModeXts:
            return encrypt ? c.xtsEncrypt(ctx, data, n, out, log) : c.xtsDecrypt(ctx, data, n, out, log);
        // Reached by any block-cipher mode not listed above, including the little-endian counter
        // and ChaCha20-Poly1305 mode numbers.
        default:
            log.logError(encrypt ? "No valid cipher mode found for encryption."
                                 : "No valid cipher mode found for decryption.");
            return false;
        }
    }
    if (ctx == nullptr) {
        log.logError(encrypt ? "Context missing for stream encryption." : "Context missing for stream decryption.");
        return false;
    }
    // Stream ciphers ignore the mode number. An empty AEAD segment stops here without calling the
    // stream routine.
    if (n == 0)
        return true;
    return encrypt ? c.encryptStream(ctx, data, n, out, log) : c.decryptStream(ctx, data, n, out, log);
}

} // namespace

bool _voCrypt::encryptSegment(_voCryptContext *ctx, _voSymSettings &settings, const unsigned char *data,
                              uint32_t n, DataBuffer &out, LogBase &log)
{
    return segmentThroughMode(*this, true, ctx, settings, data, n, out, log);
}

bool _voCrypt::decryptSegment(_voCryptContext *ctx, _voSymSettings &settings, const unsigned char *data,
                              uint32_t n, DataBuffer &out, LogBase &log)
{
    return segmentThroughMode(*this, false, ctx, settings, data, n, out, log);
}

bool reserveForAppend(DataBuffer &out, uint32_t n, uint32_t slack)
{
    // The sum is formed in 64 bits so it cannot wrap. For example, a size of 0xFFFFFFF0 plus n 32
    // plus slack 32 exceeds the limit and returns false.
    const uint64_t want = static_cast<uint64_t>(out.getSize()) + n + slack;
    if (want > 0xFFFFFFFFull)
        return false;
    return out.ensureCapacity(static_cast<uint32_t>(want));
}

bool constantTimeEquals(const unsigned char *a, const unsigned char *b, uint32_t n)
{
    // diff is volatile so that every byte is combined, and the time taken depends only on n and
    // not on where the ranges differ.
    volatile unsigned char diff = 0;
    for (uint32_t i = 0; i < n; ++i)
        diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace vorlane
