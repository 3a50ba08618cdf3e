/*
 * Drives chunked encryption for the cipher class. encryptSourceToOutput reads a data source up to
 * an announced byte count. On the first of several chunks it keys the cipher and starts GCM or
 * AEAD state, then hands each chunk to encryptChunk, which encrypts only whole segment units and
 * keeps the remainder in the context's saved buffer. The last chunk goes to encryptFinalChunk,
 * which pads or zero-fills, encrypts, finishes the GCM or AEAD tag and restores the caller's
 * buffer. A content that arrives in one read goes to encryptAll instead. Old Blowfish always runs
 * as ECB, whatever mode the settings name.
 */
#include "lib/crypto/CryptStream.h"

#include <cstring>
#include <new>

#include "lib/core/LogBase.h"
#include "lib/crypto/SymSettings.h"

namespace vorlane {

namespace {

// GCM and AEAD must still be finalised on empty input so that their tag is produced.
bool isAead(int32_t mode) { return mode == kModeGcm || mode == kModeAead; }

bool writeOut(_voOutput &sink, const DataBuffer &db, LogBase &log)
{
    return db.getSize() == 0 || sink.writeBytesPM(db.getData(), db.getSize(), nullptr, log);
}

} // namespace

bool _voCrypt::encryptChunk(_voCryptContext &ctx, _voSymSettings &settings, bool last, DataBuffer &chunk,
                            DataBuffer &out, LogBase &log)
{
    const int32_t mode = m_algorithmId == kCryptOldBlowfish ? static_cast<int32_t>(kModeEcb) : settings.m_cipherMode;
    DataBuffer &saved = ctx.m_saved;
    // An empty chunk is skipped unless the mode needs finalising or saved bytes remain to be
    // flushed on the last call.
    if (chunk.getSize() == 0 && !isAead(mode) && !(last && saved.getSize() != 0))
        return true;
    if (m_algorithmId == kCryptNone)
        return out.appendDb(chunk);
    if (last) {
        bool ok;
        // Saved bytes come first, so the tail is encrypted in input order.
        if (saved.getSize() != 0) {
            if (!saved.appendDb(chunk))
                return false;
            ok = encryptFinalChunk(ctx, settings, saved, out, log);
        } else {
            ok = encryptFinalChunk(ctx, settings, chunk, out, log);
        }
        saved.secureClear();
        return ok;
    }
    const uint32_t u = m_segmentUnit;
    const uint32_t s = saved.getSize();
    const unsigned char *p = chunk.getData();
    uint32_t n = chunk.getSize();
    if (s >= u) {
        log.logError("Internal error: Saved data larger than a single encryption block.");
        return false;
    }
    // Example with a unit of 16: 5 saved bytes plus a 7-byte chunk make 12, less than a unit, so
    // everything is saved and nothing is emitted.
    if (n + s < u)
        return saved.append(p, n);
    // Saved bytes are first topped up to one whole unit: with 5 saved and a 40-byte chunk, 11
    // bytes complete the unit and 29 remain.
    if (s != 0) {
        const uint32_t take = u - s;
        if (take > n) {
            log.logError("Internal error: inData not large enough.");
            return false;
        }
        if (!saved.append(p, take))
            return false;
        if (!encryptSegment(&ctx, settings, saved.getData(), u, out, log))
            return false;
        saved.secureClear();
        p += take;
        n -= take;
        if (n == 0)
            return true;
    }
    // Of those 29 bytes, 29 % 16 = 13 are saved for the next call and 16 are encrypted now.
    const uint32_t keep = n % u;
    if (keep != 0 && !saved.append(p + n - keep, keep))
        return false;
    return encryptSegment(&ctx, settings, p, n - keep, out, log);
}

bool _voCrypt::encryptFinalChunk(_voCryptContext &ctx, _voSymSettings &settings, DataBuffer &data, DataBuffer &out,
                                 LogBase &log)
{
    const int32_t mode = m_algorithmId == kCryptOldBlowfish ? static_cast<int32_t>(kModeEcb) : settings.m_cipherMode;
    if (data.getSize() == 0 && !isAead(mode))
        return true;
    if (m_algorithmId == kCryptNone)
        return out.appendDb(data);
    const uint32_t dataLen = data.getSize();
    const uint32_t outStart = out.getSize();
    uint32_t zeroPad = 0;
    // CFB and OFB need no padding, so the tail is zero-filled to a whole block only to run the
    // block routine, and the extra ciphertext is cut off below. Example: 20 bytes with 8-byte
    // blocks get 4 zeros, 24 bytes are encrypted, and 4 output bytes are shortened away.
    if (m_blockSize > 1 && (mode == kModeCfb || mode == kModeOfb)) {
        const uint32_t rem = dataLen % m_blockSize;
        zeroPad = rem ? m_blockSize - rem : 0;
        if (!data.appendCharN(0, zeroPad))
            return false;
    } else if (usesPadding(settings) && mode != kModeGcm && mode != kModeAead && mode != kModeXts) {
        if (!appendPaddingFor(settings, data)) {
            data.setDataSize(dataLen);
            return false;
        }
    }
    bool ok = encryptSegment(&ctx, settings, data.getData(), data.getSize(), out, log);
    if (ok && mode == kModeGcm && !gcm_encrypt_finalize(&ctx, settings, log)) {
        log.logError("gcm_encrypt_finalize failed.");
        ok = false;
    }
    if (ok && mode == kModeAead && !aead_encrypt_finalize(&ctx, settings, log)) {
        log.logError("aead_encrypt_finalize failed.");
        ok = false;
    }
    // The pad is stripped only when the output grew by at least its length, so bytes written
    // before this call are never removed.
    if (zeroPad != 0 && out.getSize() >= outStart + zeroPad)
        out.shorten(zeroPad);
    // Padding or zero bytes appended to the caller's buffer are wiped and the size is restored, so
    // the data leaves with the length it came in.
    if (data.getSize() > dataLen)
        std::memset(data.getData() + dataLen, 0, data.getSize() - dataLen);
    data.setDataSize(dataLen);
    return ok;
}

bool _voCrypt::encryptSourceToOutput(_voSymSettings &settings, _voDataSource &source, uint64_t byteLimit,
                                     _voOutput &sink, LogBase &log)
{
    LogContextExitor lc(log, "encryptSourceToOutput");
    _voCryptContext ctx;
    loadContextIv(ctx, m_blockSize, settings);
    const int32_t mode = m_algorithmId == kCryptOldBlowfish ? static_cast<int32_t>(kModeEcb) : settings.m_cipherMode;
    uint32_t bufSize = 64000;
    // 64 extra bytes are allocated beyond the read size. If 64,000 bytes cannot be had, a tenth of
    // that is tried before giving up.
    unsigned char *buf = new (std::nothrow) unsigned char[bufSize + 64];
    if (buf == nullptr) {
        bufSize = 6400;
        buf = new (std::nothrow) unsigned char[bufSize + 64];
    }
    if (buf == nullptr) {
        log.logError("Unable to allocate input buffer.");
        return false;
    }
    DataBuffer chunk, scratch;
    chunk.setSecure(true);
    bool ok = true, first = true;
    uint64_t total = 0;
    for (;;) {
        if (total >= byteLimit) {
            // Everything the caller announced has been read. An empty content gives no output.
            break;
        }
        if (source.atEnd()) {
            // The source ended before delivering what was announced; a ciphertext without its
            // final block (or tag) must not look like a complete one.
            log.logError("Data source ended before the expected number of bytes.");
            ok = false;
            break;
        }
        uint32_t want = bufSize;
        // want never exceeds what is still announced, so a read never passes the byte limit.
        if (byteLimit - total < want)
            want = static_cast<uint32_t>(byteLimit - total);
        uint32_t got = 0;
        if (!source.readSourceChunk(buf, want, got, nullptr, log)) {
            log.logError("Failed to read next chunk from data source");
            ok = false;
            break;
        }
        total += got;
        if (got == 0) {
            log.logError("Data source ended before the expected number of bytes.");
            ok = false;
            break;
        }
        // last is set as soon as the announced count is reached, so the final chunk goes through
        // finalisation without waiting for an empty read.
        const bool last = total >= byteLimit;
        chunk.clear();
        chunk.append(buf, got);
        scratch.clear();
        // When the whole content arrives in one read, encryptAll does its own keying and
        // finalising, and this context is never set up.
        if (first && last) {
            ok = encryptAll(settings, chunk, scratch, log) && writeOut(sink, scratch, log);
            break;
        }
        // Keying and GCM or AEAD setup happen once, on the first chunk, before any data is
        // encrypted with this context.
        if (first) {
            first = false;
            if (!initCrypt(true, settings, &ctx, log)) {
                ok = false;
                break;
            }
            if (mode == kModeGcm && !gcm_encrypt_setup(&ctx, settings, log)) {
                log.logError("gcm_encrypt_setup failed.");
                ok = false;
                break;
            }
            if (mode == kModeAead && !aead_encrypt_setup(&ctx, settings, log)) {
                log.logError("aead_encrypt_setup failed.");
                ok = false;
                break;
            }
        }
        if (!encryptChunk(ctx, settings, last, chunk, scratch, log)) {
            log.logError("Failed to encrypt data source to output...");
            ok = false;
            break;
        }
        if (!writeOut(sink, scratch, log)) {
            ok = false;
            break;
        }
        if (last)
            break;
    }
    // The plaintext buffer is wiped before release, including the 64 extra bytes.
    std::memset(buf, 0, bufSize + 64);
    delete[] buf;
    return ok;
}

} // namespace vorlane
