// Digest and HMAC throughput of the library beside OpenSSL's libcrypto on the same buffers.
#include "lib/core/LogBase.h"
#include "lib/crypto/HashCpu.h"
#include "lib/crypto/HashIds.h"
#include "lib/crypto/Hmac.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <vector>

using namespace vorlane;

namespace {

// One megabyte of fixed pseudo-random bytes; every size reads a prefix of it.
const std::vector<unsigned char> &buffer()
{
    // The buffer is built on the first call only and then reused, so every benchmark and every
    // size hashes identical input; 1 << 20 is 1,048,576 bytes, which the 1 << 20 size reads whole.
    static std::vector<unsigned char> data(1 << 20);
    static bool filled = false;
    if (!filled) {
        uint32_t x = 12345;
        for (auto &b : data) {
            // The fixed seed makes the contents the same on every run; each step's bits 16 to 23
            // become one byte, because the cast keeps only the low 8 bits of x >> 16.
            x = x * 1103515245u + 12345u;
            b = static_cast<unsigned char>(x >> 16);
        }
        filled = true;
    }

    return data;
}

// Maps the library's hash ids to OpenSSL descriptors; any id other than the five listed cases,
// kSha3_256 among them, falls to the default and gets SHA3-256.
const EVP_MD *opensslDigest(int id)
{
    switch (id) {
    case _voHash::kMd5:
        return EVP_md5();
    case _voHash::kSha1:
        return EVP_sha1();
    case _voHash::kSha256:
        return EVP_sha256();
    case _voHash::kSha384:
        return EVP_sha384();
    case _voHash::kSha512:
        return EVP_sha512();
    default:
        return EVP_sha3_256();
    }
}

// How much of the processor our code may use: everything, everything but AVX-512, or nothing
// beyond the portable code.
enum class CpuUse { kAll, kNoAvx512, kPortable };

// Both switches are set before the timed loop, so the whole loop runs on one code path: kAll
// allows both, kNoAvx512 allows acceleration without AVX-512, and kPortable allows neither.
void ours(benchmark::State &state, int id, CpuUse use)
{
    HashCpu::allowAcceleration(use != CpuUse::kPortable);
    HashCpu::allowAvx512(use == CpuUse::kAll);
    const size_t n = static_cast<size_t>(state.range(0));
    const auto &data = buffer();
    // 64 bytes is the widest digest measured here, SHA-512's.
    unsigned char out[64];
    for (auto _ : state) {
        _voHash::hashToBytes(data.data(), static_cast<uint32_t>(n), id, out);
        // Marks the digest as used, so the compiler cannot drop the hash call from the loop.
        benchmark::DoNotOptimize(out);
    }
    // Bytes per iteration times iterations gives the throughput column, e.g. 1000 iterations at
    // 16384 bytes report 16,384,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    // Both switches go back on, so benchmarks that do not set them themselves run with
    // acceleration and AVX-512 allowed whatever this one chose.
    HashCpu::allowAcceleration(true);
    HashCpu::allowAvx512(true);
}

void openssl(benchmark::State &state, int id)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const auto &data = buffer();
    // The descriptor is looked up once, outside the timed loop.
    const EVP_MD *md = opensslDigest(id);
    unsigned char out[64];
    unsigned int outLength = 0;
    for (auto _ : state) {
        // The one-shot call sets up, updates and finalises on every iteration, so per-message
        // setup is timed as it is in the library's one-shot call.
        EVP_Digest(data.data(), n, out, &outLength, md, nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void oursHmac(benchmark::State &state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const auto &data = buffer();
    // Only the first three key bytes are set; aggregate initialisation zeroes the other 29, and
    // both HMAC rows use this same key.
    const unsigned char key[32] = {1, 2, 3};
    unsigned char out[32];
    LogNull log;
    for (auto _ : state) {
        Hmac::hmacSha256(key, sizeof key, data.data(), static_cast<uint32_t>(n), out, log);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void opensslHmac(benchmark::State &state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const auto &data = buffer();
    const unsigned char key[32] = {1, 2, 3};
    unsigned char out[32];
    unsigned int outLength = 0;
    for (auto _ : state) {
        HMAC(EVP_sha256(), key, sizeof key, data.data(), n, out, &outLength);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// 64 bytes, 1 KiB, 16 KiB and 1 MiB; the largest equals the whole shared buffer.
#define SIZES Arg(64)->Arg(1024)->Arg(16384)->Arg(1 << 20)
// More sizes for the wide digests, so that time = fixed cost + cost per block can be fitted
// for both sides (a one-block message, padding spilling into a second block, a few blocks).
#define WIDE_SIZES SIZES->Arg(128)->Arg(512)->Arg(896)->Arg(2048)->Arg(4096)

// Each capture registers a named row and passes the hash id and the CPU setting to ours; only the
// sha512 rows of both sides get WIDE_SIZES.
BENCHMARK_CAPTURE(ours, md5, _voHash::kMd5, CpuUse::kAll)->SIZES;
BENCHMARK_CAPTURE(openssl, md5, _voHash::kMd5)->SIZES;
BENCHMARK_CAPTURE(ours, sha1, _voHash::kSha1, CpuUse::kAll)->SIZES;
BENCHMARK_CAPTURE(ours, sha1_portable, _voHash::kSha1, CpuUse::kPortable)->SIZES;
BENCHMARK_CAPTURE(openssl, sha1, _voHash::kSha1)->SIZES;
BENCHMARK_CAPTURE(ours, sha256, _voHash::kSha256, CpuUse::kAll)->SIZES;
BENCHMARK_CAPTURE(ours, sha256_portable, _voHash::kSha256, CpuUse::kPortable)->SIZES;
BENCHMARK_CAPTURE(openssl, sha256, _voHash::kSha256)->SIZES;
BENCHMARK_CAPTURE(ours, sha512, _voHash::kSha512, CpuUse::kAll)->WIDE_SIZES;
BENCHMARK_CAPTURE(ours, sha512_avx2, _voHash::kSha512, CpuUse::kNoAvx512)->SIZES;
BENCHMARK_CAPTURE(ours, sha512_portable, _voHash::kSha512, CpuUse::kPortable)->SIZES;
BENCHMARK_CAPTURE(openssl, sha512, _voHash::kSha512)->WIDE_SIZES;
BENCHMARK_CAPTURE(ours, sha384, _voHash::kSha384, CpuUse::kAll)->SIZES;
BENCHMARK_CAPTURE(openssl, sha384, _voHash::kSha384)->SIZES;
BENCHMARK_CAPTURE(ours, sha3_256, _voHash::kSha3_256, CpuUse::kAll)->SIZES;
BENCHMARK_CAPTURE(openssl, sha3_256, _voHash::kSha3_256)->SIZES;
BENCHMARK(oursHmac)->SIZES;
BENCHMARK(opensslHmac)->SIZES;

} // namespace

// Defines main, which parses the benchmark flags and runs every registered row.
BENCHMARK_MAIN();
