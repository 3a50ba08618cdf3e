// Throughput of AES-128/256 in CBC (both directions), CTR and GCM, of ChaCha20, Poly1305
// and ChaCha20-Poly1305, ours against OpenSSL's libcrypto, over 16 KB messages (a TLS
// record) and 1 MB buffers. The *AesNi and *Avx2 cases force our narrower paths; to hold
// libcrypto to the same width, run with OPENSSL_ia32cap=':~0xC0230000' (no AVX-512 for it).
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <vector>

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/Aes.h"
#include "lib/crypto/ChaCha.h"
#include "lib/crypto/Poly1305.h"
#include "lib/crypto/SymSettings.h"

using namespace vorlane;

namespace {

// Deterministic bytes, seed plus 7 per position, wrapping mod 256: seed 3 gives 3, 10, 17, and so
// on. Both libraries are fed the same key, IV and data this way.
std::vector<unsigned char> filled(size_t n, unsigned char seed)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(seed + i * 7);
    return v;
}

// level: CipherHardware::kBest (the best the processor has), kAesNi, kPortable.
void run(benchmark::State &state, int32_t alg, int32_t mode, int keyBytes, int level, bool decrypt)
{
    // The hardware level is set through a static call, before the cipher is created and keyed; it
    // is restored to kBest at the end, so the next benchmark does not inherit a forced narrower
    // path.
    CipherHardware::setLevel(level);
    const size_t n = static_cast<size_t>(state.range(0));
    // The 13-byte AAD matches the one the OpenSSL AEAD cases feed.
    auto key = filled(static_cast<size_t>(keyBytes), 1), iv = filled(16, 2), data = filled(n, 3), aad = filled(13, 4);
    _voCrypt *crypt = _voCrypt::createNewCrypt(alg);
    _voSymSettings s;
    s.m_cipherMode = mode;
    s.setKeyLength(keyBytes * 8, alg);
    s.setKeyBytes(key.data(), static_cast<uint32_t>(key.size()));
    // GCM and the ChaCha20-Poly1305 AEAD take a 12-byte nonce from the front of the same 16-byte
    // vector; the other modes use all 16 bytes.
    s.setIvBytes(iv.data(), mode == kModeGcm || mode == kModeAead ? 12 : 16);
    s.m_aad.append(aad.data(), 13);
    _voCryptContext ctx;
    LogNull log;
    // The context IV is loaded before initCrypt, and keying happens once here, outside the timed
    // loop, for CBC, CTR and GCM.
    _voCrypt::loadContextIv(ctx, crypt->getBlockSize(), s);
    crypt->initCrypt(true, s, &ctx, log);
    DataBuffer out;
    // Capacity for n plus 64 bytes is requested once; each iteration only clears out.
    out.ensureCapacity(static_cast<uint32_t>(n + 64));
    for (auto _ : state) {
        out.clear();
        // GCM gets a fresh setup each message, and the finalize after the segment produces its
        // tag; both are timed, matching OpenSSL's per-message IV reset and tag fetch.
        if (mode == kModeGcm)
            crypt->gcm_encrypt_setup(&ctx, s, log);
        // The AEAD is re-initialized per message before its setup, so per-message keying and the
        // Poly1305 tag count in the time, as they do in the OpenSSL AEAD branch.
        if (mode == kModeAead) {
            crypt->initCrypt(true, s, &ctx, log);
            crypt->aead_encrypt_setup(&ctx, s, log);
        }
        if (decrypt)
            crypt->decryptSegment(&ctx, s, data.data(), static_cast<uint32_t>(n), out, log);
        else
            crypt->encryptSegment(&ctx, s, data.data(), static_cast<uint32_t>(n), out, log);
        if (mode == kModeGcm)
            crypt->gcm_encrypt_finalize(&ctx, s, log);
        if (mode == kModeAead)
            crypt->aead_encrypt_finalize(&ctx, s, log);
        benchmark::DoNotOptimize(out.getData());
    }
    // Bytes are counted as message length times iterations: 1000 iterations of 16384 bytes count
    // 16,384,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    delete crypt;
    CipherHardware::setLevel(CipherHardware::kBest);
}

// ours and oursDecrypt are thin wrappers, so the direction shows in the benchmark name while run()
// stays shared.
void ours(benchmark::State &state, int32_t alg, int32_t mode, int keyBytes, int level)
{
    run(state, alg, mode, keyBytes, level, false);
}

void oursDecrypt(benchmark::State &state, int32_t alg, int32_t mode, int keyBytes, int level)
{
    run(state, alg, mode, keyBytes, level, true);
}

// The context is set up once, so CBC chaining carries on from one iteration to the next instead of
// restarting at the IV, and no final call is made.
void opensslDecrypt(benchmark::State &state, const EVP_CIPHER *cipher)
{
    const size_t n = static_cast<size_t>(state.range(0));
    auto key = filled(static_cast<size_t>(EVP_CIPHER_get_key_length(cipher)), 1), iv = filled(16, 2),
         data = filled(n, 3);
    std::vector<unsigned char> out(n + 64);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data());
    // With padding off, DecryptUpdate releases every block; with padding on it would hold back the
    // last block.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int len = 0;
        EVP_DecryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(n));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    EVP_CIPHER_CTX_free(ctx);
}

// Without an AEAD cipher the context is keyed once and the stream carries on across iterations,
// with the CTR counter and CBC chain advancing; an AEAD cipher is reset per message.
void openssl(benchmark::State &state, const EVP_CIPHER *cipher, bool aead)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const int keyLen = EVP_CIPHER_get_key_length(cipher);
    auto key = filled(static_cast<size_t>(keyLen), 1), iv = filled(16, 2), data = filled(n, 3), aad = filled(13, 4);
    std::vector<unsigned char> out(n + 64);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    unsigned char tag[16];
    for (auto _ : state) {
        int len = 0;
        if (aead) {
            // A null key keeps the key already set, so only the IV is reset; GCM and
            // ChaCha20-Poly1305 use 12-byte IVs by default and read the first 12 of the 16 bytes.
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv.data());
            // A null output buffer makes this update AAD only.
            EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), 13);
        }
        EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(n));
        if (aead) {
            // Final writes after the len bytes of the update; the 16-byte tag is fetched
            // afterwards, as the library's tag is.
            EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    EVP_CIPHER_CTX_free(ctx);
}

// The MAC alone, one key per message as in the AEAD.
void oursPoly1305(benchmark::State &state, int level)
{
    CipherHardware::setLevel(level);
    const size_t n = static_cast<size_t>(state.range(0));
    auto key = filled(32, 1), data = filled(n, 3);
    unsigned char tag[16];
    for (auto _ : state) {
        // A new MAC object and key are made each message, since Poly1305 keys are one-time, so key
        // setup is part of each timed iteration.
        _voPoly1305 p;
        p.setKey(key.data());
        p.update(data.data(), static_cast<uint32_t>(n));
        p.finish(tag);
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    CipherHardware::setLevel(CipherHardware::kBest);
}

void opensslPoly1305(benchmark::State &state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    auto key = filled(32, 1), data = filled(n, 3);
    // The MAC algorithm is fetched and its context made once outside the loop; each iteration
    // re-keys with EVP_MAC_init, matching the per-message key of the library side.
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
    unsigned char tag[16];
    size_t len = 0;
    for (auto _ : state) {
        EVP_MAC_init(ctx, key.data(), 32, nullptr);
        EVP_MAC_update(ctx, data.data(), n);
        EVP_MAC_final(ctx, tag, &len, sizeof tag);
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
}

// Appends the two sizes, a 16 KB TLS-record-sized message and 1 MB, to each registration it
// follows.
#define SIZES ->Arg(16384)->Arg(1 << 20)

BENCHMARK_CAPTURE(oursPoly1305, Best, CipherHardware::kBest) SIZES;
BENCHMARK(opensslPoly1305) SIZES;

// Each library case is registered next to its OpenSSL counterpart with the same name suffix and
// sizes.
BENCHMARK_CAPTURE(ours, Aes128Cbc, kCryptAes, kModeCbc, 16, CipherHardware::kBest) SIZES;
BENCHMARK_CAPTURE(openssl, Aes128Cbc, EVP_aes_128_cbc(), false) SIZES;
BENCHMARK_CAPTURE(ours, Aes256Cbc, kCryptAes, kModeCbc, 32, CipherHardware::kBest) SIZES;
BENCHMARK_CAPTURE(openssl, Aes256Cbc, EVP_aes_256_cbc(), false) SIZES;
BENCHMARK_CAPTURE(ours, Aes128Ctr, kCryptAes, kModeCtr, 16, CipherHardware::kBest) SIZES;
BENCHMARK_CAPTURE(openssl, Aes128Ctr, EVP_aes_128_ctr(), false) SIZES;
BENCHMARK_CAPTURE(ours, Aes256Ctr, kCryptAes, kModeCtr, 32, CipherHardware::kBest) SIZES;
BENCHMARK_CAPTURE(openssl, Aes256Ctr, EVP_aes_256_ctr(), false) SIZES;
BENCHMARK_CAPTURE(ours, Aes128Gcm, kCryptAes, kModeGcm, 16, CipherHardware::kBest) SIZES;
BENCHMARK_CAPTURE(openssl, Aes128Gcm, EVP_aes_128_gcm(), true) SIZES;
BENCHMARK_CAPTURE(ours, Aes256Gcm, kCryptAes, kModeGcm, 32, CipherHardware::kBest) SIZES;
BENCHMARK_CAPTURE(openssl, Aes256Gcm, EVP_aes_256_gcm(), true) SIZES;
// In run(), any mode other than GCM or AEAD only selects the 16-byte IV and the plain segment
// path, which is how the stream cipher runs here.
BENCHMARK_CAPTURE(ours, ChaCha20, kCryptChaCha, kModeCbc, 32, CipherHardware::kBest) SIZES;
BENCHMARK_CAPTURE(openssl, ChaCha20, EVP_chacha20(), false) SIZES;
BENCHMARK_CAPTURE(ours, ChaCha20Poly1305, kCryptChaCha, kModeAead, 32, CipherHardware::kBest) SIZES;
BENCHMARK_CAPTURE(openssl, ChaCha20Poly1305, EVP_chacha20_poly1305(), true) SIZES;
BENCHMARK_CAPTURE(oursDecrypt, Aes128CbcDecrypt, kCryptAes, kModeCbc, 16, CipherHardware::kBest) SIZES;
BENCHMARK_CAPTURE(opensslDecrypt, Aes128CbcDecrypt, EVP_aes_128_cbc()) SIZES;
BENCHMARK_CAPTURE(oursDecrypt, Aes256CbcDecrypt, kCryptAes, kModeCbc, 32, CipherHardware::kBest) SIZES;
BENCHMARK_CAPTURE(opensslDecrypt, Aes256CbcDecrypt, EVP_aes_256_cbc()) SIZES;
// The 128-bit AES instructions only: the path of processors without the 256-bit AES forms
// (this libcrypto's GCM and CBC use no wider forms either), and the portable code.
BENCHMARK_CAPTURE(ours, Aes128GcmAesNi, kCryptAes, kModeGcm, 16, CipherHardware::kAesNi) SIZES;
BENCHMARK_CAPTURE(ours, Aes256GcmAesNi, kCryptAes, kModeGcm, 32, CipherHardware::kAesNi) SIZES;
BENCHMARK_CAPTURE(oursDecrypt, Aes128GcmDecryptAesNi, kCryptAes, kModeGcm, 16, CipherHardware::kAesNi) SIZES;
BENCHMARK_CAPTURE(oursDecrypt, Aes128CbcDecryptAesNi, kCryptAes, kModeCbc, 16, CipherHardware::kAesNi) SIZES;
BENCHMARK_CAPTURE(oursDecrypt, Aes256CbcDecryptAesNi, kCryptAes, kModeCbc, 32, CipherHardware::kAesNi) SIZES;
// ChaCha20 and Poly1305 on 256-bit vectors only, as on processors without AVX-512, and
// the 64-bit scalar MAC.
BENCHMARK_CAPTURE(ours, ChaCha20Avx2, kCryptChaCha, kModeCbc, 32, CipherHardware::kWide) SIZES;
BENCHMARK_CAPTURE(ours, ChaCha20Poly1305Avx2, kCryptChaCha, kModeAead, 32, CipherHardware::kWide) SIZES;
BENCHMARK_CAPTURE(oursPoly1305, Avx2, CipherHardware::kWide) SIZES;
// The slower forced paths below run at the 16 KB size only.
BENCHMARK_CAPTURE(oursPoly1305, Scalar, CipherHardware::kPortable)->Arg(16384);
BENCHMARK_CAPTURE(ours, Aes256CtrAesNi, kCryptAes, kModeCtr, 32, CipherHardware::kAesNi)->Arg(16384);
BENCHMARK_CAPTURE(ours, Aes128CtrAesNi, kCryptAes, kModeCtr, 16, CipherHardware::kAesNi)->Arg(16384);
BENCHMARK_CAPTURE(ours, Aes128GcmPortable, kCryptAes, kModeGcm, 16, CipherHardware::kPortable)->Arg(16384);
BENCHMARK_CAPTURE(ours, Aes128CbcPortable, kCryptAes, kModeCbc, 16, CipherHardware::kPortable)->Arg(16384);

} // namespace

BENCHMARK_MAIN();
