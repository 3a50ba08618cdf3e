/*
 * Implements ARC4. keySchedule builds a 256-entry permutation from a key that repeats cyclically.
 * xorKeyStream advances the i/j indices over that permutation and XORs one key-stream byte into
 * each data byte. initCrypt keys the state held in ctx->m_arc4, so consecutive encryptStream calls
 * on one context continue a single key stream. arc4Transform instead keys a fresh local state on
 * every call.
 */
#include "lib/crypto/Arc4.h"

#include <cstring>

#include "lib/core/LogBase.h"
#include "lib/core/MemUtils.h"
#include "lib/crypto/SymSettings.h"

namespace vorlane {

// n must be at least 1 because key[k % n] divides by it, and both callers ensure this. A 5-byte
// key is read 51 whole times plus one more byte across the 256 steps.
void _voCryptArc4::keySchedule(_voArc4Context &st, const unsigned char *key, uint32_t n)
{
    st.m_i = 0;
    st.m_j = 0;
    for (uint32_t k = 0; k < 256; ++k)
        st.m_s[k] = k;
    uint32_t j = 0;
    for (uint32_t k = 0; k < 256; ++k) {
        j = (j + st.m_s[k] + key[k % n]) & 255;
        const uint32_t t = st.m_s[k];
        st.m_s[k] = st.m_s[j];
        st.m_s[j] = t;
    }
}

// i and j are loaded from the state and stored back at the end, so the next call resumes the
// stream where this one stopped. Transforming 10 bytes as calls of 4 and then 6 gives the same
// output as one call of 10.
void _voCryptArc4::xorKeyStream(_voArc4Context &st, unsigned char *data, uint32_t n)
{
    uint32_t i = static_cast<uint32_t>(st.m_i), j = static_cast<uint32_t>(st.m_j);
    uint32_t *s = st.m_s;
    for (uint32_t k = 0; k < n; ++k) {
        i = (i + 1) & 255;
        j = (j + s[i]) & 255;
        const uint32_t t = s[i];
        s[i] = s[j];
        s[j] = t;
        data[k] ^= static_cast<unsigned char>(s[(s[i] + s[j]) & 255]);
    }
    st.m_i = static_cast<int32_t>(i);
    st.m_j = static_cast<int32_t>(j);
}

bool _voCryptArc4::initCrypt(bool, _voSymSettings &settings, _voCryptContext *ctx, LogBase &log)
{
    LogContextExitor lc(log, "initCrypt_arc4");
    if (ctx == nullptr) {
        log.logError("ARC4 needs context for initialization.");
        return false;
    }
    // The key length is in bits and becomes 1 to 256 bytes. For example, 128 bits gives n = 16,
    // and a negative length or one under 8 gives 1.
    uint32_t n = static_cast<uint32_t>(settings.m_keyLength < 0 ? 0 : settings.m_keyLength) / 8;
    if (n == 0)
        n = 1;
    if (n > 256)
        n = 256;
    // A key shorter than the key length is extended with zero bytes rather than read past.
    unsigned char key[256] = {0};
    uint32_t have = settings.m_key.getSize();
    if (have > n)
        have = n;
    if (have)
        std::memcpy(key, settings.m_key.getData(), have);
    keySchedule(ctx->m_arc4, key, n);
    secureWipe(key, 256);
    // The optional drop generates 1536 key-stream bytes into scratch and discards them, which
    // advances the context state before any data is processed.
    if (settings.m_arc4Drop) {
        unsigned char scratch[1536] = {0};
        xorKeyStream(ctx->m_arc4, scratch, sizeof scratch);
        secureWipe(scratch, sizeof scratch);
    }
    return true;
}

bool _voCryptArc4::encryptStream(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                                 LogBase &log)
{
    if (n == 0)
        return true;
    if (data == nullptr)
        return false;
    if (ctx == nullptr) {
        log.logError("Context missing for stream encryption.");
        return false;
    }
    // The input is appended first and then transformed in place at its offset, so bytes already in
    // out stay untouched.
    const uint32_t old = out.getSize();
    if (!out.append(data, n))
        return false;
    xorKeyStream(ctx->m_arc4, out.getData() + old, n);
    return true;
}

bool _voCryptArc4::decryptStream(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                                 LogBase &log)
{
    return encryptStream(ctx, data, n, out, log);
}

bool _voCryptArc4::arc4Transform(const unsigned char *key, uint32_t keyBytes, const unsigned char *data, uint32_t n,
                                 DataBuffer &out)
{
    if (key == nullptr || keyBytes == 0 || keyBytes > 256)
        return false;
    if (n == 0)
        return true;
    if (data == nullptr)
        return false;
    _voArc4Context st;
    keySchedule(st, key, keyBytes);
    const uint32_t old = out.getSize();
    if (!out.append(data, n))
        return false;
    xorKeyStream(st, out.getData() + old, n);
    return true;
}

} // namespace vorlane
