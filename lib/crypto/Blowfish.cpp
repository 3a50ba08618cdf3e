/*
 * Implements the Blowfish block cipher over 64-bit blocks, with its P array and S-boxes on the
 * heap. The constructor loads the published initial tables. initCrypt resets them, mixes in the
 * key, then replaces every table word by chaining encryptions, so encryptBlock and decryptBlock
 * use whatever tables the last initCrypt left. Block bytes become two 32-bit halves in big- or
 * little-endian order, as each subclass chooses, and encryptWords and decryptWords run the 16
 * rounds on those halves.
 */
#include "lib/crypto/Blowfish.h"

#include <cstring>
#include <new>

#include "lib/core/LogBase.h"
#include "lib/core/MemUtils.h"
#include "lib/crypto/BlowfishTables.h"
#include "lib/crypto/HashBytes.h"
#include "lib/crypto/SymSettings.h"

namespace vorlane {

const uint32_t *blowfishInitialP() { return kBlowfishInitialP; }
const uint32_t *blowfishInitialS() { return kBlowfishInitialS; }

// The arrays use nothrow allocation, so either pointer may be null; initCrypt then refuses to key.
_voCryptBlowfishBase::_voCryptBlowfishBase(int32_t id, const char *name, bool bigEndianHalves, bool loadsCounter)
    : _voCrypt(id, name, 8, 8), m_bigEndianHalves(bigEndianHalves), m_loadsCounter(loadsCounter)
{
    m_p = new (std::nothrow) uint32_t[18];
    m_s = new (std::nothrow) uint32_t[1024];
    // Until keyed the cipher holds the initial tables.
    if (m_p != nullptr)
        std::memcpy(m_p, kBlowfishInitialP, sizeof kBlowfishInitialP);
    if (m_s != nullptr)
        std::memcpy(m_s, kBlowfishInitialS, sizeof kBlowfishInitialS);
}

_voCryptBlowfishBase::~_voCryptBlowfishBase()
{
    // Keyed tables are wiped before the memory is released.
    secureWipe(m_p, 18 * sizeof(uint32_t));
    secureWipe(m_s, 1024 * sizeof(uint32_t));
    delete[] m_p;
    delete[] m_s;
}

// S-box k occupies m_s[256k] to m_s[256k+255] and is indexed by byte k of x, counting from the
// most significant byte; additions wrap mod 2^32.
inline uint32_t bfF(const uint32_t *s, uint32_t x)
{
    return ((s[x >> 24] + s[256 + ((x >> 16) & 255)]) ^ s[512 + ((x >> 8) & 255)]) + s[768 + (x & 255)];
}

void _voCryptBlowfishBase::encryptWords(uint32_t &l, uint32_t &r) const
{
    uint32_t L = l, R = r;
    // Each iteration is two Feistel rounds using P[i] and P[i+1]; eight iterations use P[0] to
    // P[15].
    for (int i = 0; i < 16; i += 2) {
        L ^= m_p[i];
        R ^= bfF(m_s, L);
        R ^= m_p[i + 1];
        L ^= bfF(m_s, R);
    }
    L ^= m_p[16];
    R ^= m_p[17];
    // The crossed assignment undoes the swap made by the last round.
    l = R;
    r = L;
}

void _voCryptBlowfishBase::decryptWords(uint32_t &l, uint32_t &r) const
{
    uint32_t L = l, R = r;
    // P is walked from 17 down to 2, then 1 and 0, which is the reverse order; so decryptWords
    // inverts encryptWords on the same tables.
    for (int i = 17; i > 1; i -= 2) {
        L ^= m_p[i];
        R ^= bfF(m_s, L);
        R ^= m_p[i - 1];
        L ^= bfF(m_s, R);
    }
    L ^= m_p[1];
    R ^= m_p[0];
    l = R;
    r = L;
}

bool _voCryptBlowfishBase::initCrypt(bool, _voSymSettings &settings, _voCryptContext *ctx, LogBase &log)
{
    LogContextExitor lc(log, "initCrypt_blowfish");
    if (m_p == nullptr || m_s == nullptr) {
        log.logError("Blowfish tables could not be allocated.");
        return false;
    }
    // For example, m_keyLength 128 gives len 16, so key bytes 0 to 15 are cycled. A key buffer
    // shorter than len is padded with the zeroed tail of key.
    uint32_t len = static_cast<uint32_t>(settings.m_keyLength) / 8;
    if (len < 4)
        len = 4;
    if (len > 56)
        len = 56;
    unsigned char key[64] = {0};
    uint32_t have = settings.m_key.getSize();
    if (have > 64)
        have = 64;
    if (have)
        std::memcpy(key, settings.m_key.getData(), have);
    // Starting again from the initial tables means a second initCrypt does not build on the
    // previous key.
    std::memcpy(m_p, kBlowfishInitialP, sizeof kBlowfishInitialP);
    std::memcpy(m_s, kBlowfishInitialS, sizeof kBlowfishInitialS);
    uint32_t pos = 0;
    for (int i = 0; i < 18; ++i) {
        uint32_t w = 0;
        for (int k = 0; k < 4; ++k) {
            // Key bytes enter each word most significant first. With len 16, P[4] gets bytes 0 to
            // 3 again.
            w = (w << 8) | key[pos];
            pos = (pos + 1) % len;
        }
        m_p[i] ^= w;
    }
    // One block, starting at zero, is encrypted repeatedly, and each result overwrites the next
    // pair. Each encryption already uses the words replaced before it, for 9 + 512 encryptions in
    // all.
    uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        encryptWords(l, r);
        m_p[i] = l;
        m_p[i + 1] = r;
    }
    for (int i = 0; i < 1024; i += 2) {
        encryptWords(l, r);
        m_s[i] = l;
        m_s[i + 1] = r;
    }
    secureWipe(key, 64);
    // Only the subclass built with loadsCounter, in a counter mode, takes the IV as its counter.
    if (m_loadsCounter && ctx != nullptr &&
        (settings.m_cipherMode == kModeCtr || settings.m_cipherMode == kModeCtrLe))
        ctx->m_ctr.setCounter(settings.m_iv.getData(), settings.m_iv.getSize());
    return true;
}

static inline uint32_t load32(const unsigned char *p, bool be) { return be ? loadBe32(p) : loadLe32(p); }

static inline void store32(unsigned char *p, uint32_t v, bool be)
{
    if (be)
        storeBe32(p, v);
    else
        storeLe32(p, v);
}

void _voCryptBlowfishBase::encryptBlock(const unsigned char *in, unsigned char *out)
{
    uint32_t l = load32(in, m_bigEndianHalves), r = load32(in + 4, m_bigEndianHalves);
    encryptWords(l, r);
    store32(out, l, m_bigEndianHalves);
    store32(out + 4, r, m_bigEndianHalves);
}

void _voCryptBlowfishBase::decryptBlock(const unsigned char *in, unsigned char *out)
{
    uint32_t l = load32(in, m_bigEndianHalves), r = load32(in + 4, m_bigEndianHalves);
    decryptWords(l, r);
    store32(out, l, m_bigEndianHalves);
    store32(out + 4, r, m_bigEndianHalves);
}

} // namespace vorlane
