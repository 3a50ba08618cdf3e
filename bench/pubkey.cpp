// Public-key operations of the library beside OpenSSL's libcrypto: P-256 ECDSA sign and
// verify, ECDH, X25519 and Ed25519.
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/R250.h"
#include "lib/pubkey/EccKey.h"
#include "lib/pubkey/Ed25519.h"
#include "lib/pubkey/X25519.h"

#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <vector>

using namespace vorlane;

namespace {

const unsigned char kHash[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Fills the key with a newly generated pair on the curve named by the string, using a local
// generator and a log that is thrown away; registration passes "secp256r1" or "secp256k1". The
// result of generation is not checked.
void ourKey(_voEccKey &key, const char *curve)
{
    _voPrngR250 prng;
    LogNull log;
    StringBuffer name;
    name.setString(curve);
    key.generateNewKey_ecc(name, prng, log);
}

// Generates an OpenSSL key of the given EVP type; the caller owns it and frees it with
// EVP_PKEY_free. For EC keys the nid picks the curve, and the X25519 and Ed25519 registrations
// pass 0.
EVP_PKEY *theirKey(int type, int nid)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(type, nullptr);
    EVP_PKEY *key = nullptr;
    EVP_PKEY_keygen_init(ctx);
    // A nid of 0 skips the curve setting, which only EC key generation takes.
    if (nid != 0)
        EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, nid);
    EVP_PKEY_keygen(ctx, &key);
    // The context is needed only while generating; the key it produced stays valid after the
    // context is freed.
    EVP_PKEY_CTX_free(ctx);
    return key;
}

// Times a whole signature by our library on the same digest each iteration. That includes drawing
// nonces from the generator, so it also includes any redraws. The buffer is reused, and the result
// goes through DoNotOptimize so the call is not dropped.
void OursEcdsaSign(benchmark::State &state, const char *curve)
{
    _voEccKey key;
    ourKey(key, curve);
    _voPrngR250 prng;
    LogNull log;
    DataBuffer sig;
    for (auto _ : state)
        benchmark::DoNotOptimize(key.eccSignHash(kHash, 32, prng, true, sig, log));
}

// One signing attempt with a fresh nonce: signatures whose r or s would need a DER pad octet
// are drawn again, so a whole signature costs about four of these on P-256.
void OursEcdsaSignAttempt(benchmark::State &state, const char *curve)
{
    _voEccKey key;
    ourKey(key, curve);
    LogNull log;
    vorlane::mp_int e, nonce, r, s;
    // The digest becomes an integer once, outside the loop, so only the signing arithmetic is
    // timed.
    key.hashToInteger(kHash, 32, e);
    // A full-width nonce below n of both curves.
    const unsigned char k[] = {0xA6, 0xE3, 0xC5, 0x7D, 0xD0, 0x1A, 0xBE, 0x90, 0x08, 0x65, 0x38,
                               0x39, 0x83, 0x55, 0xDD, 0x4C, 0x3B, 0x17, 0xAA, 0x87, 0x33, 0x82,
                               0xB0, 0xF2, 0x4D, 0x61, 0x29, 0x49, 0x3D, 0x8A, 0xAD, 0x60};
    // With the nonce fixed, every iteration repeats exactly the same single attempt.
    nonce.setFromBigEndianBytes(k, sizeof k);
    for (auto _ : state)
        benchmark::DoNotOptimize(key.signWithNonce(e, nonce, r, s, log));
}

// Signs once before timing, then verifies that one signature in each iteration.
void OursEcdsaVerify(benchmark::State &state, const char *curve)
{
    _voEccKey key;
    ourKey(key, curve);
    _voPrngR250 prng;
    LogNull log;
    DataBuffer sig;
    key.eccSignHash(kHash, 32, prng, true, sig, log);
    bool valid = false;
    for (auto _ : state)
        benchmark::DoNotOptimize(key.eccVerifyHash(sig.getData(), sig.getSize(), false, kHash, 32, valid, log, 0));
    // Checked once after the loop, so the check adds nothing to the timed work. It reflects the
    // last call, and a signature that does not verify marks the run as failed instead of reporting
    // a time for it.
    if (!valid)
        state.SkipWithError("signature did not verify");
}

// Two independent keys on one curve: each iteration derives the secret from key a with key b as
// the peer, into a reused buffer.
void OursEcdh(benchmark::State &state, const char *curve)
{
    _voEccKey a, b;
    ourKey(a, curve);
    ourKey(b, curve);
    LogNull log;
    DataBuffer out;
    for (auto _ : state)
        benchmark::DoNotOptimize(a.sharedSecret(b, out, log));
}

// The context is initialised once, and each iteration only signs. With no digest set on the
// context, the 32 bytes are signed as an already computed digest. 160 bytes is more than a DER
// ECDSA signature needs on these 256-bit curves.
void OpensslEcdsaSign(benchmark::State &state, int nid)
{
    EVP_PKEY *key = theirKey(EVP_PKEY_EC, nid);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_sign_init(ctx);
    unsigned char sig[160];
    for (auto _ : state) {
        // EVP_PKEY_sign reads len as the buffer capacity and overwrites it with the signature
        // length, so it is reset on every pass.
        size_t len = sizeof sig;
        benchmark::DoNotOptimize(EVP_PKEY_sign(ctx, sig, &len, kHash, 32));
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
}

// One context serves both jobs: it signs once, then EVP_PKEY_verify_init reinitialises it. len
// carries the real signature length into the verify loop.
void OpensslEcdsaVerify(benchmark::State &state, int nid)
{
    EVP_PKEY *key = theirKey(EVP_PKEY_EC, nid);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_sign_init(ctx);
    unsigned char sig[160];
    size_t len = sizeof sig;
    EVP_PKEY_sign(ctx, sig, &len, kHash, 32);
    EVP_PKEY_verify_init(ctx);
    for (auto _ : state)
        benchmark::DoNotOptimize(EVP_PKEY_verify(ctx, sig, len, kHash, 32));
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
}

// Serves both P-256 ECDH and X25519. Key a is the own key and b the peer, and 80 bytes holds
// either library's secret.
void OpensslDerive(benchmark::State &state, int type, int nid)
{
    EVP_PKEY *a = theirKey(type, nid), *b = theirKey(type, nid);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(a, nullptr);
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, b);
    unsigned char out[80];
    for (auto _ : state) {
        size_t len = sizeof out;
        benchmark::DoNotOptimize(EVP_PKEY_derive(ctx, out, &len));
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(a);
    EVP_PKEY_free(b);
}

void OursX25519(benchmark::State &state)
{
    // Only the first byte of each array is set, and aggregate initialisation zeroes the rest; out
    // is overwritten in each iteration.
    unsigned char priv[32] = {7}, peer[32] = {9}, out[32];
    for (auto _ : state) {
        curve25519ScalarMult(out, priv, peer);
        benchmark::DoNotOptimize(out);
    }
}

void OursEd25519Sign(benchmark::State &state)
{
    // sk has its first byte set to 1 and the rest zero. ed25519PublicFromPrivate is given sk and
    // sk + 32, and verification later passes sk + 32 as the public key.
    unsigned char sk[64] = {1}, copy[32];
    ed25519PublicFromPrivate(sk, sk + 32, copy);
    // Sized for the 32-byte message plus 64 bytes; len receives the length that was written.
    std::vector<unsigned char> out(32 + 64);
    uint64_t len = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ed25519Sign(out.data(), &len, kHash, 32, sk));
}

void OursEd25519Verify(benchmark::State &state)
{
    unsigned char sk[64] = {1}, copy[32];
    ed25519PublicFromPrivate(sk, sk + 32, copy);
    std::vector<unsigned char> out(32 + 64);
    uint64_t len = 0;
    // One signature is made before timing, and every iteration verifies it with the public half at
    // sk + 32.
    ed25519Sign(out.data(), &len, kHash, 32, sk);
    LogNull log;
    DataBuffer prefix;
    for (auto _ : state)
        benchmark::DoNotOptimize(ed25519Verify(out.data(), kHash, 32, sk + 32, prefix, false, log));
}

// Ed25519 in OpenSSL is signed one-shot through EVP_DigestSign, with a null digest. One signature
// is made before the branch so that the verify case has something to check.
void OpensslEd25519(benchmark::State &state, bool sign)
{
    EVP_PKEY *key = theirKey(EVP_PKEY_ED25519, 0);
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    unsigned char sig[64];
    size_t len = sizeof sig;
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(md, sig, &len, kHash, 32);
    if (sign) {
        for (auto _ : state) {
            len = sizeof sig;
            benchmark::DoNotOptimize(EVP_DigestSign(md, sig, &len, kHash, 32));
        }
    } else {
        // The same digest context is reinitialised for verifying; len still holds the length of
        // the signature made above.
        EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, key);
        for (auto _ : state)
            benchmark::DoNotOptimize(EVP_DigestVerify(md, sig, len, kHash, 32));
    }
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
}

} // namespace

// Each case of ours sits beside OpenSSL on the same curve: our library takes curve names and
// OpenSSL takes NIDs. The single-attempt signing case is registered for P-256 only.
BENCHMARK_CAPTURE(OursEcdsaSign, P256, "secp256r1");
BENCHMARK_CAPTURE(OursEcdsaSignAttempt, P256, "secp256r1");
BENCHMARK_CAPTURE(OpensslEcdsaSign, P256, NID_X9_62_prime256v1);
BENCHMARK_CAPTURE(OursEcdsaVerify, P256, "secp256r1");
BENCHMARK_CAPTURE(OpensslEcdsaVerify, P256, NID_X9_62_prime256v1);
BENCHMARK_CAPTURE(OursEcdh, P256, "secp256r1");
BENCHMARK_CAPTURE(OpensslDerive, P256, EVP_PKEY_EC, NID_X9_62_prime256v1);
BENCHMARK_CAPTURE(OursEcdsaSign, secp256k1, "secp256k1");
BENCHMARK_CAPTURE(OpensslEcdsaSign, secp256k1, NID_secp256k1);
BENCHMARK_CAPTURE(OursEcdsaVerify, secp256k1, "secp256k1");
BENCHMARK_CAPTURE(OpensslEcdsaVerify, secp256k1, NID_secp256k1);
// X25519 and Ed25519 take no curve argument, and OpenSSL's X25519 key generation gets nid 0.
BENCHMARK(OursX25519);
BENCHMARK_CAPTURE(OpensslDerive, X25519, EVP_PKEY_X25519, 0);
BENCHMARK(OursEd25519Sign);
BENCHMARK_CAPTURE(OpensslEd25519, Sign, true);
BENCHMARK(OursEd25519Verify);
BENCHMARK_CAPTURE(OpensslEd25519, Verify, false);

BENCHMARK_MAIN();
