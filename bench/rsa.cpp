// RSA-2048 and RSA-4096 signing (CRT) and verifying, the library beside OpenSSL's libcrypto on
// the same keys: version 1.5 signatures of a SHA-256 digest. OpenSSL picks its routines by the
// processor too: OPENSSL_ia32cap="~0x0:~0x200000" hides the 52-bit vector multiply-add from it,
// for a comparison with our portable routines (the *Portable benchmarks).
#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/HashIds.h"
#include "lib/pubkey/MontgomeryExp.h"
#include "lib/pubkey/RsaKey.h"
#include "lib/pubkey/RsaOps.h"

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <map>
#include <memory>
#include <vector>

using namespace vorlane;

namespace {

// One RSA key in both libraries' forms: OpenSSL generates theirs and ours is loaded from its
// numbers, so both sides sign with identical keys. A null theirs marks an entry that is not yet
// filled.
struct KeyPair {
    EVP_PKEY *theirs = nullptr;
    rsa_key ours;
};

// Reads one named big-number parameter of the OpenSSL key and loads it into our integer as
// big-endian bytes. It returns false when OpenSSL does not supply the parameter, or otherwise
// whatever the load returns.
bool copyParam(EVP_PKEY *pkey, const char *name, vorlane::mp_int &out)
{
    BIGNUM *bn = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1)
        return false;
    // BN_num_bytes gives the minimal length, with no leading zero bytes, and BN_bn2bin writes
    // exactly that many.
    std::vector<unsigned char> bytes(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, bytes.data());
    // BN_clear_free zeroes the number before freeing it, since several of these parameters are
    // private.
    BN_clear_free(bn);
    return out.setFromBigEndianBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Caches one key per bit size in a static map, so every benchmark of one size, ours or OpenSSL's,
// uses the same key. Generation, slow for 4096 bits, happens once per process at the first call,
// outside any timed loop. operator[] default-constructs a missing entry with theirs null, and
// references into a std::map stay valid as other sizes are added.
KeyPair &keyOfSize(unsigned bits)
{
    static std::map<unsigned, KeyPair> keys;
    KeyPair &k = keys[bits];
    if (k.theirs == nullptr) {
        k.theirs = EVP_RSA_gen(bits);
        // Modulus, public and private exponents, the two primes, the two CRT exponents and the
        // coefficient. FACTOR1 and EXPONENT1 belong to p and the 2 variants to q, matching the
        // order setPrivateNumbers takes. The results of copyParam are ignored here.
        vorlane::mp_int n, e, d, p, q, dP, dQ, qInv;
        copyParam(k.theirs, OSSL_PKEY_PARAM_RSA_N, n);
        copyParam(k.theirs, OSSL_PKEY_PARAM_RSA_E, e);
        copyParam(k.theirs, OSSL_PKEY_PARAM_RSA_D, d);
        copyParam(k.theirs, OSSL_PKEY_PARAM_RSA_FACTOR1, p);
        copyParam(k.theirs, OSSL_PKEY_PARAM_RSA_FACTOR2, q);
        copyParam(k.theirs, OSSL_PKEY_PARAM_RSA_EXPONENT1, dP);
        copyParam(k.theirs, OSSL_PKEY_PARAM_RSA_EXPONENT2, dQ);
        copyParam(k.theirs, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qInv);
        k.ours.setPrivateNumbers(n, e, d, p, q, dP, dQ, qInv);
    }
    return k;
}

const unsigned char kHash[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Each iteration pads and signs the same digest as SHA-256 into a reused buffer; a failed
// signature marks the run as failed.
void oursSign(benchmark::State &state)
{
    KeyPair &k = keyOfSize(static_cast<unsigned>(state.range(0)));
    LogBase log;
    DataBuffer sig;
    for (auto _ : state) {
        if (!RsaOps::padAndSignHash(kHash, 32, 1, _voHash::kSha256, 0, k.ours, 1, true, sig, log))
            state.SkipWithError("sign failed");
    }
}

// Declared ahead so that oursVerifyPortable, defined before it, can call it.
void oursVerify(benchmark::State &state);

// As oursSign and oursVerify on the portable routines a processor without 52-bit vector
// multiply-add gets (the key's Montgomery constants set up for them beforehand).
void usePortableRoutines(rsa_key &key)
{
    // Builds a fresh Montgomery modulus with the second argument true, the same flag halvesSecret
    // passes for its portable case.
    auto portable = [](const vorlane::mp_int &m) {
        auto mm = std::make_shared<MontgomeryModulus>();
        mm->set(m, true);
        return mm;
    };
    key.resetBlinding();
    // The key is the one keyOfSize shares, and nothing in this file puts the earlier constants
    // back. Any later use of this key therefore gets the portable routines. The portable
    // benchmarks are registered after oursSign and oursVerify.
    key.montN = portable(key.n);
    key.montP = portable(key.p);
    key.montQ = portable(key.q);
}

void oursSignPortable(benchmark::State &state)
{
    KeyPair &k = keyOfSize(static_cast<unsigned>(state.range(0)));
    // The constants are swapped before oursSign's loop starts, so the timed iterations run only on
    // the portable routines.
    usePortableRoutines(k.ours);
    oursSign(state);
    k.ours.resetBlinding();
}

void oursVerifyPortable(benchmark::State &state)
{
    KeyPair &k = keyOfSize(static_cast<unsigned>(state.range(0)));
    usePortableRoutines(k.ours);
    oursVerify(state);
    k.ours.resetBlinding();
}

// Signs once with our key, then times verification. valid is reset on each pass so that a true
// left over from an earlier pass cannot hide a failure.
void oursVerify(benchmark::State &state)
{
    KeyPair &k = keyOfSize(static_cast<unsigned>(state.range(0)));
    LogBase log;
    DataBuffer sig;
    RsaOps::padAndSignHash(kHash, 32, 1, _voHash::kSha256, 0, k.ours, 1, true, sig, log);
    for (auto _ : state) {
        bool valid = false;
        RsaOps::verifyHash(sig.getData(), sig.getSize(), kHash, 32, _voHash::kSha256, 1, 0, valid, k.ours, 0, log);
        if (!valid)
            state.SkipWithError("verify failed");
    }
}

// Sets PKCS#1 v1.5 padding and SHA-256 as the signature digest after init. OpenSSL then wraps the
// 32 input bytes in a DigestInfo instead of hashing them again.
EVP_PKEY_CTX *signContext(EVP_PKEY *pkey, bool sign)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    if (sign)
        EVP_PKEY_sign_init(ctx);
    else
        EVP_PKEY_verify_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    return ctx;
}

void opensslSign(benchmark::State &state)
{
    KeyPair &k = keyOfSize(static_cast<unsigned>(state.range(0)));
    EVP_PKEY_CTX *ctx = signContext(k.theirs, true);
    // 1024 bytes holds a 4096-bit signature, which is 512 bytes; len is reset each pass because
    // signing overwrites it.
    std::vector<unsigned char> sig(1024);
    for (auto _ : state) {
        size_t len = sig.size();
        if (EVP_PKEY_sign(ctx, sig.data(), &len, kHash, 32) != 1)
            state.SkipWithError("sign failed");
    }
    EVP_PKEY_CTX_free(ctx);
}

void opensslVerify(benchmark::State &state)
{
    KeyPair &k = keyOfSize(static_cast<unsigned>(state.range(0)));
    // A separate signing context makes the one signature and is freed before the verify context is
    // built; len keeps that signature's length.
    EVP_PKEY_CTX *sctx = signContext(k.theirs, true);
    std::vector<unsigned char> sig(1024);
    size_t len = sig.size();
    EVP_PKEY_sign(sctx, sig.data(), &len, kHash, 32);
    EVP_PKEY_CTX_free(sctx);
    EVP_PKEY_CTX *ctx = signContext(k.theirs, false);
    for (auto _ : state) {
        if (EVP_PKEY_verify(ctx, sig.data(), len, kHash, 32) != 1)
            state.SkipWithError("verify failed");
    }
    EVP_PKEY_CTX_free(ctx);
}

// One CRT half of a 2048-bit key: the constant-time exponentiation beside the big-integer
// library's own (sliding window, not constant time).
void halfSecret(benchmark::State &state)
{
    KeyPair &k = keyOfSize(2048);
    vorlane::mp_int base, out;
    MontgomeryModulus p;
    // The base is n reduced mod p, a value below p, so every iteration raises the same full-size
    // residue to dP. p.set prepares the Montgomery constants once, outside the loop.
    if (mp_mod(k.ours.n.raw(), k.ours.p.raw(), base.raw()) != MP_OKAY || !p.set(k.ours.p))
        state.SkipWithError("mod failed");
    for (auto _ : state)
        if (!montExptmodSecret(base, k.ours.dP, p, out))
            state.SkipWithError("exptmod failed");
}

// Both CRT halves of a key (bits in the first argument), side by side where the processor allows
// (second argument 0) or with the portable routines a processor without 52-bit vector
// multiply-add gets (1).
void halvesSecret(benchmark::State &state)
{
    KeyPair &k = keyOfSize(static_cast<unsigned>(state.range(0)));
    vorlane::mp_int baseP, baseQ, outP, outQ;
    MontgomeryModulus p, q;
    // A second argument of 1 makes both moduli use the portable routines; 0 lets the processor's
    // routines be used.
    const bool portableOnly = state.range(1) != 0;
    if (mp_mod(k.ours.n.raw(), k.ours.p.raw(), baseP.raw()) != MP_OKAY || !p.set(k.ours.p, portableOnly) ||
        mp_mod(k.ours.n.raw(), k.ours.q.raw(), baseQ.raw()) != MP_OKAY || !q.set(k.ours.q, portableOnly))
        state.SkipWithError("mod failed");
    // montExptmodSecretPair does both CRT exponentiations in one call, with p's base and dP, and
    // q's base and dQ.
    for (auto _ : state)
        if (!montExptmodSecretPair(baseP, k.ours.dP, p, baseQ, k.ours.dQ, q, outP, outQ))
            state.SkipWithError("exptmod failed");
}

// The same half as halfSecret, computed through the big-integer library's mp_exptmod on the raw
// values, with no Montgomery setup of ours.
void halfLibrary(benchmark::State &state)
{
    KeyPair &k = keyOfSize(2048);
    vorlane::mp_int base, out;
    if (mp_mod(k.ours.n.raw(), k.ours.p.raw(), base.raw()) != MP_OKAY)
        state.SkipWithError("mod failed");
    for (auto _ : state)
        if (mp_exptmod(base.raw(), k.ours.dP.raw(), k.ours.p.raw(), out.raw()) != MP_OKAY)
            state.SkipWithError("exptmod failed");
}

} // namespace

// Times are shown in microseconds because single RSA operations take that long. The building
// blocks are listed first, then whole signing and verifying.
BENCHMARK(halfSecret)->Unit(benchmark::kMicrosecond);
// Each pair is {key bits, portable flag}, which halvesSecret reads through range(0) and range(1).
BENCHMARK(halvesSecret)
    ->Args({2048, 0})
    ->Args({2048, 1})
    ->Args({4096, 0})
    ->Args({4096, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(halfLibrary)->Unit(benchmark::kMicrosecond);
BENCHMARK(oursSign)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(opensslSign)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(oursVerify)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(oursSignPortable)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(oursVerifyPortable)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(opensslVerify)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
