#include "lib/crypto/ChaCha.h"

#include <cstring>

#if defined(__SSE2__)
#include "lib/crypto/VectorIntrinsics.h"
#endif

#include "lib/core/LogBase.h"
#include "lib/core/MemUtils.h"
#include "lib/crypto/CipherHardware.h"
#include "lib/crypto/HashBytes.h"
#include "lib/crypto/SymSettings.h"

namespace vorlane {

namespace {


// One quarter round for any word or vector type, given its add, XOR and rotation.
#define VO_CHACHA_QR(ADD, XOR, ROT, a, b, c, d)                                                                  \
    a = ADD(a, b);                                                                                               \
    d = ROT(XOR(d, a), 16);                                                                                      \
    c = ADD(c, d);                                                                                               \
    b = ROT(XOR(b, c), 12);                                                                                      \
    a = ADD(a, b);                                                                                               \
    d = ROT(XOR(d, a), 8);                                                                                       \
    c = ADD(c, d);                                                                                               \
    b = ROT(XOR(b, c), 7)

#define VO_ADD32(x, y) ((x) + (y))
#define VO_XOR32(x, y) ((x) ^ (y))
#define QR(a, b, c, d) VO_CHACHA_QR(VO_ADD32, VO_XOR32, rotl32, a, b, c, d)

// The 20 rounds (ten column and diagonal double rounds) over the sixteen state words x,
// with the quarter round QRX of the word or vector type at hand.
#define VO_CHACHA_ROUNDS(QRX, x)                                                                                 \
    for (int r_ = 0; r_ < 10; ++r_) {                                                                            \
        QRX(x[0], x[4], x[8], x[12]);                                                                            \
        QRX(x[1], x[5], x[9], x[13]);                                                                            \
        QRX(x[2], x[6], x[10], x[14]);                                                                           \
        QRX(x[3], x[7], x[11], x[15]);                                                                           \
        QRX(x[0], x[5], x[10], x[15]);                                                                           \
        QRX(x[1], x[6], x[11], x[12]);                                                                           \
        QRX(x[2], x[7], x[8], x[13]);                                                                            \
        QRX(x[3], x[4], x[9], x[14]);                                                                            \
    }

// The 4x4 word transpose inside each 128-bit lane of registers of width P (_mm, _mm256,
// _mm512): lane k of b[g][j] gets words 4g..4g+3 of the block in place j of lane k.
#define VO_CHACHA_TRANSPOSE(P, x, b)                                                                             \
    for (int g_ = 0; g_ < 4; ++g_) {                                                                             \
        const int i_ = 4 * g_;                                                                                   \
        const auto t0_ = P##_unpacklo_epi32(x[i_], x[i_ + 1]), t1_ = P##_unpacklo_epi32(x[i_ + 2], x[i_ + 3]);   \
        const auto t2_ = P##_unpackhi_epi32(x[i_], x[i_ + 1]), t3_ = P##_unpackhi_epi32(x[i_ + 2], x[i_ + 3]);   \
        b[g_][0] = P##_unpacklo_epi64(t0_, t1_);                                                                 \
        b[g_][1] = P##_unpackhi_epi64(t0_, t1_);                                                                 \
        b[g_][2] = P##_unpacklo_epi64(t2_, t3_);                                                                 \
        b[g_][3] = P##_unpackhi_epi64(t2_, t3_);                                                                 \
    }

// Key words and constant into words 0 to 11.
bool loadKey(uint32_t *st, const DataBuffer &key)
{
    const uint32_t n = key.getSize();
    if (n != 16 && n != 32)
        return false;
    const unsigned char *k = key.getData();
    const char *constant = n == 32 ? "expand 32-byte k" : "expand 16-byte k";
    for (int i = 0; i < 4; ++i)
        st[i] = loadLe32(reinterpret_cast<const unsigned char *>(constant) + 4 * i);
    for (int i = 0; i < 4; ++i)
        st[4 + i] = loadLe32(k + 4 * i);
    const unsigned char *k2 = n == 32 ? k + 16 : k;
    for (int i = 0; i < 4; ++i)
        st[8 + i] = loadLe32(k2 + 4 * i);
    return true;
}

#if defined(__SSE2__)
inline __m128i rotlv(__m128i v, int n) { return _mm_or_si128(_mm_slli_epi32(v, n), _mm_srli_epi32(v, 32 - n)); }

#define QRV(a, b, c, d) VO_CHACHA_QR(_mm_add_epi32, _mm_xor_si128, rotlv, a, b, c, d)

// Four consecutive blocks (counters w12 .. w12+3, no carry into word 13) XORed over 256
// bytes, one block per vector lane.
void xor4Blocks(const uint32_t *in, const unsigned char *src, unsigned char *dst)
{
    __m128i x[16], o[16];
    for (int i = 0; i < 16; ++i)
        o[i] = _mm_set1_epi32(static_cast<int>(in[i]));
    o[12] = _mm_add_epi32(o[12], _mm_set_epi32(3, 2, 1, 0));
    for (int i = 0; i < 16; ++i)
        x[i] = o[i];
    VO_CHACHA_ROUNDS(QRV, x)
    for (int i = 0; i < 16; ++i)
        x[i] = _mm_add_epi32(x[i], o[i]);
    __m128i b[4][4];
    VO_CHACHA_TRANSPOSE(_mm, x, b)
    for (int g = 0; g < 4; ++g) {
        for (int j = 0; j < 4; ++j) {
            const size_t off = 64 * static_cast<size_t>(j) + 16 * static_cast<size_t>(g);
            const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + off));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + off), _mm_xor_si128(m, b[g][j]));
        }
    }
}

#define VO_AVX2 __attribute__((target("avx2")))

VO_AVX2 inline __m256i rotl8v(__m256i v, int n)
{
    // Rotations by whole bytes are one byte shuffle.
    if (n == 16)
        return _mm256_shuffle_epi8(v, _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15,
                                                      14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
    if (n == 8)
        return _mm256_shuffle_epi8(v, _mm256_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3, 14, 13, 12,
                                                      15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3));
    return _mm256_or_si256(_mm256_slli_epi32(v, n), _mm256_srli_epi32(v, 32 - n));
}

#define QRW(a, b, c, d) VO_CHACHA_QR(_mm256_add_epi32, _mm256_xor_si256, rotl8v, a, b, c, d)

// Eight consecutive blocks (counters w12 .. w12+7, no carry) XORed over 512 bytes.
VO_AVX2 void xor8Blocks(const uint32_t *in, const unsigned char *src, unsigned char *dst)
{
    // The input words are broadcast again at the end rather than kept: all sixteen
    // registers go to the state.
    __m256i x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = _mm256_set1_epi32(static_cast<int>(in[i]));
    const __m256i counters = _mm256_add_epi32(x[12], _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    x[12] = counters;
    VO_CHACHA_ROUNDS(QRW, x)
    for (int i = 0; i < 16; ++i)
        x[i] = _mm256_add_epi32(x[i], i == 12 ? counters : _mm256_set1_epi32(static_cast<int>(in[i])));
    // Lane j of register i is word i of block j. A 4x4 word transpose inside each 128-bit
    // half gives b[g][j]: words 4g..4g+3 of block j (low half) and of block j + 4 (high
    // half); pairing the halves of two groups then gives 32 contiguous bytes of a block.
    __m256i b[4][4];
    VO_CHACHA_TRANSPOSE(_mm256, x, b)
    for (int j = 0; j < 4; ++j) {
        const __m256i parts[4] = {_mm256_permute2x128_si256(b[0][j], b[1][j], 0x20),
                                  _mm256_permute2x128_si256(b[2][j], b[3][j], 0x20),
                                  _mm256_permute2x128_si256(b[0][j], b[1][j], 0x31),
                                  _mm256_permute2x128_si256(b[2][j], b[3][j], 0x31)};
        const size_t offs[4] = {64 * static_cast<size_t>(j), 64 * static_cast<size_t>(j) + 32,
                                64 * static_cast<size_t>(j + 4), 64 * static_cast<size_t>(j + 4) + 32};
        for (int k = 0; k < 4; ++k) {
            const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + offs[k]));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + offs[k]), _mm256_xor_si256(m, parts[k]));
        }
    }
}

#define VO_AVX512 __attribute__((target("avx512f,avx512vl,avx512bw,avx2")))

#define QRZ(a, b, c, d) VO_CHACHA_QR(_mm512_add_epi32, _mm512_xor_si512, _mm512_rol_epi32, a, b, c, d)

// Sixteen consecutive blocks (counters w12 .. w12+15, no carry) XORed over 1024 bytes; the
// 32 registers hold the whole state, and the rotations are single instructions.
VO_AVX512 void xor16Blocks(const uint32_t *in, const unsigned char *src, unsigned char *dst)
{
    __m512i x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = _mm512_set1_epi32(static_cast<int>(in[i]));
    const __m512i counters =
        _mm512_add_epi32(x[12], _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
    x[12] = counters;
    VO_CHACHA_ROUNDS(QRZ, x)
    for (int i = 0; i < 16; ++i)
        x[i] = _mm512_add_epi32(x[i], i == 12 ? counters : _mm512_set1_epi32(static_cast<int>(in[i])));
    // Lane e of register i is word i of block e. A 4x4 word transpose inside each 128-bit
    // lane gives b[g][j]: lane k holds words 4g..4g+3 of block 4k+j; a 4x4 transpose of
    // those 128-bit lanes then gives whole blocks.
    __m512i b[4][4];
    VO_CHACHA_TRANSPOSE(_mm512, x, b)
    for (int j = 0; j < 4; ++j) {
        const __m512i t0 = _mm512_shuffle_i64x2(b[0][j], b[1][j], 0x44), t1 = _mm512_shuffle_i64x2(b[0][j], b[1][j], 0xEE);
        const __m512i t2 = _mm512_shuffle_i64x2(b[2][j], b[3][j], 0x44), t3 = _mm512_shuffle_i64x2(b[2][j], b[3][j], 0xEE);
        const __m512i blocks[4] = {_mm512_shuffle_i64x2(t0, t2, 0x88), _mm512_shuffle_i64x2(t0, t2, 0xDD),
                                   _mm512_shuffle_i64x2(t1, t3, 0x88), _mm512_shuffle_i64x2(t1, t3, 0xDD)};
        for (int k = 0; k < 4; ++k) {
            const size_t off = 64 * static_cast<size_t>(4 * k + j);
            _mm512_storeu_si512(dst + off, _mm512_xor_si512(blocks[k], _mm512_loadu_si512(src + off)));
        }
    }
}
#endif

// Runs of blocks that the vector paths take: the group size, whether it may run here, and
// the routine. The counter must not wrap inside a group (word 13 carries only between
// groups).
struct KeyStreamGroup {
    uint32_t blocks;
    bool (*usable)();
    void (*run)(const uint32_t *, const unsigned char *, unsigned char *);
};

#if defined(__SSE2__)
bool always() { return true; }
const KeyStreamGroup kGroups[] = {
    {16, &CipherHardware::useAvx512, &xor16Blocks},
    {8, &CipherHardware::useAvx2, &xor8Blocks},
    {4, &always, &xor4Blocks},
};
#endif

// XORs n bytes with the key stream from the block counter on; a last partial block uses
// the start of a key-stream block and the counter moves past it.
void xorKeyStream(uint32_t *st, const unsigned char *src, unsigned char *dst, uint32_t n)
{
    uint32_t off = 0;
#if defined(__SSE2__)
    for (const KeyStreamGroup &g : kGroups) {
        const uint32_t bytes = 64 * g.blocks;
        if (n - off < bytes || !g.usable())
            continue;
        while (n - off >= bytes && st[12] <= 0u - g.blocks) {
            g.run(st, src + off, dst + off);
            st[12] += g.blocks;
            if (st[12] == 0)
                ++st[13];
            off += bytes;
        }
    }
#endif
    unsigned char ks[64];
    for (; off < n; off += 64) {
        _voCryptChaCha::block(st, ks);
        const uint32_t len = n - off < 64 ? n - off : 64;
        for (uint32_t i = 0; i < len; ++i)
            dst[off + i] = src[off + i] ^ ks[i];
        if (++st[12] == 0)
            ++st[13];
    }
    secureWipe(ks, sizeof ks);
}

} // namespace

_voCryptChaCha::_voCryptChaCha(int32_t id) : _voCrypt(id, "chacha20", 1, 64) {}
_voCryptChaCha::~_voCryptChaCha() = default;

void _voCryptChaCha::block(const uint32_t *in, unsigned char *out)
{
    uint32_t x[16];
    std::memcpy(x, in, sizeof x);
    VO_CHACHA_ROUNDS(QR, x)
    for (int i = 0; i < 16; ++i)
        storeLe32(out + 4 * i, x[i] + in[i]);
    secureWipe(x, sizeof x);
}

void _voCryptChaCha::xorBlocks(uint32_t *state, const unsigned char *src, unsigned char *dst, uint32_t n)
{
    xorKeyStream(state, src, dst, n);
}

bool _voCryptChaCha::initCrypt(bool, _voSymSettings &settings, _voCryptContext *ctx, LogBase &log)
{
    if (settings.m_cipherMode == kModeAead)
        settings.m_initialCounter = 1;
    if (ctx == nullptr) {
        log.logError("chacha20 needs context for initialization.");
        return false;
    }
    if (!loadKey(ctx->m_chacha, settings.m_key)) {
        log.logError("ChaCha20 needs 256-bit or 128-bit secret key.");
        return false;
    }
    if (settings.m_iv.getSize() < 12) {
        log.logError("ChaCha20 needs an 12-byte IV.");
        return false;
    }
    ctx->m_chacha[12] = settings.m_initialCounter;
    const unsigned char *iv = settings.m_iv.getData();
    for (int i = 0; i < 3; ++i)
        ctx->m_chacha[13 + i] = loadLe32(iv + 4 * i);
    return true;
}

bool _voCryptChaCha::transform(bool encrypt, _voCryptContext *ctx, const unsigned char *data, uint32_t n,
                               DataBuffer &out)
{
    if (n == 0)
        return true;
    if (data == nullptr || ctx == nullptr)
        return false;
    const uint32_t old = out.getSize();
    if (!reserveForAppend(out, n, 64))
        return false;
    if (m_aead)
        m_textLength += n;
    unsigned char *dst = out.getData() + old;
    // Pieces small enough that the MAC reads what the cipher just wrote (or is about to
    // read) from the first-level cache.
    constexpr uint32_t kPiece = 8192;
    for (uint32_t off = 0; off < n; off += kPiece) {
        const uint32_t len = n - off < kPiece ? n - off : kPiece;
        if (m_aead && !encrypt)
            m_poly.update(data + off, len);
        xorKeyStream(ctx->m_chacha, data + off, dst + off, len);
        if (m_aead && encrypt)
            m_poly.update(dst + off, len);
    }
    out.setDataSize(old + n);
    return true;
}

bool _voCryptChaCha::encryptStream(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                                   LogBase &)
{
    return transform(true, ctx, data, n, out);
}

bool _voCryptChaCha::decryptStream(_voCryptContext *ctx, const unsigned char *data, uint32_t n, DataBuffer &out,
                                   LogBase &)
{
    return transform(false, ctx, data, n, out);
}

bool _voCryptChaCha::aeadSetup(_voSymSettings &settings, LogBase &log)
{
    if (settings.m_keyLength != 256 || settings.m_key.getSize() != 32) {
        log.logError("chacha20_poly1305_aead key must be 256-bits.");
        return false;
    }
    settings.m_initialCounter = 0;
    uint32_t st[16];
    if (!loadKey(st, settings.m_key) || settings.m_iv.getSize() < 12) {
        log.logError("initAeadState failed.");
        log.logDataInt("secretKeySize", static_cast<int32_t>(settings.m_key.getSize()));
        log.logDataInt("ivSize", static_cast<int32_t>(settings.m_iv.getSize()));
        return false;
    }
    st[12] = 0;
    for (int i = 0; i < 3; ++i)
        st[13 + i] = loadLe32(settings.m_iv.getData() + 4 * i);
    unsigned char ks[64];
    block(st, ks);
    m_poly.setKey(ks);
    secureWipe(ks, sizeof ks);
    secureWipe(st, sizeof st);
    static const unsigned char zeros[16] = {0};
    const uint32_t aadLen = settings.m_aad.getSize();
    m_poly.update(settings.m_aad.getData(), aadLen);
    if (aadLen % 16)
        m_poly.update(zeros, 16 - aadLen % 16);
    m_aead = true;
    m_textLength = 0;
    return true;
}

bool _voCryptChaCha::aeadTag(_voSymSettings &settings, unsigned char *tag)
{
    static const unsigned char zeros[16] = {0};
    if (m_textLength % 16)
        m_poly.update(zeros, static_cast<uint32_t>(16 - m_textLength % 16));
    unsigned char lens[16];
    uint64_t a = settings.m_aad.getSize(), t = m_textLength;
    for (int i = 0; i < 8; ++i) {
        lens[i] = static_cast<unsigned char>(a >> (8 * i));
        lens[8 + i] = static_cast<unsigned char>(t >> (8 * i));
    }
    m_poly.update(lens, 16);
    return m_poly.finish(tag);
}

bool _voCryptChaCha::aead_encrypt_setup(_voCryptContext *, _voSymSettings &settings, LogBase &log)
{
    return aeadSetup(settings, log);
}

bool _voCryptChaCha::aead_decrypt_setup(_voCryptContext *, _voSymSettings &settings, LogBase &log)
{
    return aeadSetup(settings, log);
}

bool _voCryptChaCha::aead_encrypt_finalize(_voCryptContext *, _voSymSettings &settings, LogBase &)
{
    unsigned char tag[16];
    if (!aeadTag(settings, tag))
        return false;
    settings.m_tag.clear();
    return settings.m_tag.append(tag, 16);
}

bool _voCryptChaCha::aead_decrypt_finalize(_voCryptContext *, _voSymSettings &settings, LogBase &log)
{
    unsigned char tag[16];
    if (!aeadTag(settings, tag))
        return false;
    if (settings.m_tag.getSize() == 16 && constantTimeEquals(tag, settings.m_tag.getData(), 16))
        return true;
    // Neither tag is logged: the computed one is a valid tag for this ciphertext.
    log.logError("AEAD chacha20_poly1305 decrypt authentication tag not equal to the expected value.");
    return false;
}

} // namespace vorlane
