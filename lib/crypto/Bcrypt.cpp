/*
 * Derives key bytes with bcrypt-PBKDF. For each output block, the password and the salt followed
 * by a big-endian block counter are hashed with SHA-512. A Blowfish-based hash then runs over the
 * two digests, and the results of all rounds are XORed together. BlowfishState carries the P array
 * and the packed S-boxes through the costly key expansion, and bcryptHash then encrypts a fixed
 * 32-byte text under it. bcryptPbkdf interleaves the 32-byte block results into the output instead
 * of concatenating them.
 */
#include "lib/crypto/Bcrypt.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/MemUtils.h"
#include "lib/crypto/BlowfishTables.h"
#include "lib/crypto/HashIds.h"

#include <cstring>
#include <vector>

namespace vorlane {

namespace {

constexpr uint32_t kHashWords = 8;
constexpr uint32_t kHashSize = 32;

// The Blowfish state with the schedule steps bcrypt needs (key and data streamed cyclically).
struct BlowfishState {
    uint32_t p[18];
    // These are four S-boxes of 256 words each, stored end to end, which f indexes at offsets 0,
    // 256, 512 and 768.
    uint32_t s[1024];

    BlowfishState()
    {
        memcpy(p, kBlowfishInitialP, sizeof p);
        memcpy(s, kBlowfishInitialS, sizeof s);
    }
    ~BlowfishState()
    {
        secureWipe(p, sizeof p);
        secureWipe(s, sizeof s);
    }

    uint32_t f(uint32_t x) const
    {
        return ((s[x >> 24] + s[256 + ((x >> 16) & 0xFF)]) ^ s[512 + ((x >> 8) & 0xFF)]) + s[768 + (x & 0xFF)];
    }

    void encipher(uint32_t &xl, uint32_t &xr) const
    {
        uint32_t l = xl ^ p[0], r = xr;
        for (int i = 1; i <= 16; i += 2) {
            r ^= f(l) ^ p[i];
            l ^= f(r) ^ p[i + 1];
        }
        xl = r ^ p[17];
        xr = l;
    }

    // Reads four bytes as one big-endian word and wraps j to 0 at n, so the input repeats. For a
    // 3-byte input abc, the successive words use a b c a, then b c a b.
    static uint32_t streamWord(const unsigned char *data, uint32_t n, uint32_t &j)
    {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) {
            if (j >= n)
                j = 0;
            w = (w << 8) | data[j++];
        }
        return w;
    }

    // With data: the salted schedule; without (data null): the plain one.
    void expand(const unsigned char *data, uint32_t dataLen, const unsigned char *key, uint32_t keyLen)
    {
        uint32_t j = 0;
        for (uint32_t &word : p)
            word ^= streamWord(key, keyLen, j);
        j = 0;
        uint32_t l = 0, r = 0;
        // Each pair is enciphered from the previous pair's output, so P and then S are rewritten
        // in order, and every entry depends on all earlier ones.
        auto next = [&](uint32_t *dst) {
            if (data != nullptr) {
                l ^= streamWord(data, dataLen, j);
                r ^= streamWord(data, dataLen, j);
            }
            encipher(l, r);
            dst[0] = l;
            dst[1] = r;
        };
        for (int i = 0; i < 18; i += 2)
            next(p + i);
        for (int i = 0; i < 1024; i += 2)
            next(s + i);
    }
};

void bcryptHash(const unsigned char *sha2pass, const unsigned char *sha2salt, unsigned char *out)
{
    BlowfishState state;
    // One salted expansion is followed by 64 rounds, each expanding with the salt and then with
    // the password; this is the costly part of the hash.
    state.expand(sha2salt, 64, sha2pass, 64);
    for (int i = 0; i < 64; ++i) {
        state.expand(nullptr, 0, sha2salt, 64);
        state.expand(nullptr, 0, sha2pass, 64);
    }
    static const char kText[] = "OxychromaticBlowfishSwatDynamite";
    uint32_t cdata[kHashWords];
    uint32_t j = 0;
    for (uint32_t &w : cdata)
        w = BlowfishState::streamWord(reinterpret_cast<const unsigned char *>(kText), kHashSize, j);
    for (int i = 0; i < 64; ++i)
        for (uint32_t k = 0; k < kHashWords; k += 2)
            state.encipher(cdata[k], cdata[k + 1]);
    // Each word is written least significant byte first, the reverse of how the text was read.
    for (uint32_t i = 0; i < kHashWords; ++i) {
        out[4 * i + 3] = static_cast<unsigned char>(cdata[i] >> 24);
        out[4 * i + 2] = static_cast<unsigned char>(cdata[i] >> 16);
        out[4 * i + 1] = static_cast<unsigned char>(cdata[i] >> 8);
        out[4 * i + 0] = static_cast<unsigned char>(cdata[i]);
    }
    secureWipe(cdata, sizeof cdata);
}

} // namespace

bool bcryptPbkdf(_voBcrypt & /*bcrypt*/, const unsigned char *pass, uint32_t passLen, const unsigned char *salt,
                 uint32_t saltLen, uint32_t rounds, uint32_t outLen, DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "bcryptPbkdf");
    // out is cleared first, so every refusal leaves it empty.
    out.clear();
    // The published algorithm's refusals; the caller reports them.
    if (rounds < 1 || pass == nullptr || passLen == 0 || salt == nullptr || saltLen == 0 ||
        saltLen > _voBcrypt::kMaxSalt || outLen == 0 || outLen > _voBcrypt::kMaxOutput)
        return false;
    // The output bytes are spread over the blocks with a stride, so every block counts.
    const uint32_t stride = (outLen + kHashSize - 1) / kHashSize;
    // Block count places its byte i at i*stride + count - 1. For outLen 48, stride is 2 and amount
    // is 24, so block 1 fills the even positions 0 to 46 and block 2 fills the odd positions 1 to
    // 47.
    uint32_t amount = (outLen + stride - 1) / stride;
    std::vector<unsigned char> key(outLen), countSalt(saltLen + 4);
    unsigned char sha2pass[64], sha2salt[64], tmp[kHashSize], acc[kHashSize];
    _voHash::hashToBytes(pass, passLen, _voHash::kSha512, sha2pass);
    memcpy(countSalt.data(), salt, saltLen);
    uint32_t remaining = outLen;
    for (uint32_t count = 1; remaining > 0; ++count) {
        countSalt[saltLen] = static_cast<unsigned char>(count >> 24);
        countSalt[saltLen + 1] = static_cast<unsigned char>(count >> 16);
        countSalt[saltLen + 2] = static_cast<unsigned char>(count >> 8);
        countSalt[saltLen + 3] = static_cast<unsigned char>(count);
        _voHash::hashToBytes(countSalt.data(), saltLen + 4, _voHash::kSha512, sha2salt);
        bcryptHash(sha2pass, sha2salt, tmp);
        memcpy(acc, tmp, kHashSize);
        // Each later round rehashes the previous Blowfish output as the new salt digest and XORs
        // the result into acc, while the password digest stays fixed.
        for (uint32_t r = 1; r < rounds; ++r) {
            _voHash::hashToBytes(tmp, kHashSize, _voHash::kSha512, sha2salt);
            bcryptHash(sha2pass, sha2salt, tmp);
            for (uint32_t i = 0; i < kHashSize; ++i)
                acc[i] ^= tmp[i];
        }
        if (amount > remaining)
            amount = remaining;
        uint32_t i = 0;
        for (; i < amount; ++i) {
            const uint32_t dest = i * stride + (count - 1);
            if (dest >= outLen)
                break;
            key[dest] = acc[i];
        }
        // remaining drops only by the bytes actually placed, which the dest check can make fewer
        // than amount.
        remaining -= i;
    }
    const bool ok = out.append(key.data(), outLen);
    // Intermediate key material is wiped whether or not the append succeeded.
    secureWipe(key.data(), key.size());
    secureWipe(sha2pass, sizeof sha2pass);
    secureWipe(sha2salt, sizeof sha2salt);
    secureWipe(tmp, sizeof tmp);
    secureWipe(acc, sizeof acc);
    return ok;
}

} // namespace vorlane
