/*
 * Serves the process-wide generator from two sources: byte requests go straight to the OS
 * generator, while numbers come from a 250-word R250 register seeded once through a temporary
 * Fortuna instance. All R250 state lives in file-scope globals guarded by one critical section,
 * which ensureInitialised creates under std::call_once. Every number call checks usable() first
 * and drops to a tick-count step when setup failed or finalize has run. Reseeding replaces the
 * words under the lock. finalize wipes the words and sets a flag that keeps them unused from then
 * on.
 */
#include "lib/crypto/GlobalRandom.h"

#include <cstring>
#include <mutex>

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/MemUtils.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneCritSec.h"
#include "lib/crypto/Fortuna.h"
#include "lib/crypto/HashBytes.h"
#include "lib/crypto/Sha2.h"
#include "platform/posix/System.h"

namespace vorlane {

namespace {

// Lagged-XOR register: pos indexes the oldest word and lag runs 103 places ahead of it, a gap that
// every step keeps.
struct R250State {
    uint32_t words[250];
    uint32_t pos = 0;
    uint32_t lag = 103;
};

// Read or written only while g_lock is held: at setup, in reseeding, in stepping, in export and in
// finalize.
R250State g_state;
VorlaneCritSec *g_lock = nullptr;
std::once_flag g_once;
bool g_initialised = false;
// Set by finalize and never cleared; usable() then reports false.
bool g_finalised = false;
uint32_t g_uniqueId = 0;
// State of the unlocked tick-count step; zero means it has not started yet.
uint32_t g_fallback = 0;

// Seeds the R250 words from the given bytes (OS entropy when none); the caller holds the lock.
void seedState(const unsigned char *entropy, uint32_t n)
{
    LogNull log;
    unsigned char seed[32];
    uint32_t seedLen = 0;
    // Caller bytes beyond the first 32 are ignored.
    if (entropy != nullptr && n != 0) {
        seedLen = n > 32 ? 32 : n;
        std::memcpy(seed, entropy, seedLen);
    } else if (getEntropy(32, seed, log)) {
        seedLen = 32;
    } else {
        // Only 4 seed bytes are left on this path, taken from the tick count and the thread id.
        const uint32_t v = platform::tickCount32() ^ static_cast<uint32_t>(platform::currentThreadId());
        std::memcpy(seed, &v, 4);
        seedLen = 4;
    }
    DataBuffer drawn;
    drawn.setSecure(true);
    {
        _voPrngFortuna fortuna;
        // Each step must succeed before any output is drawn; a failure leaves drawn empty and
        // sends control to the fallbacks below.
        if (fortuna.resetState(log) && fortuna.addEntropy(seed, seedLen, log) && fortuna.reseed(log))
            fortuna.genRandom(1000, drawn, log);
    }
    // 1000 bytes fill exactly 250 words, read little-endian so the words come out the same on
    // every host.
    if (drawn.getSize() == 1000) {
        for (int i = 0; i < 250; ++i)
            g_state.words[i] = loadLe32(drawn.getData() + 4 * i);
    } else if (!getEntropy(1000, reinterpret_cast<unsigned char *>(g_state.words), log)) {
        // Last resort for a non-secret generator: a multiplicative sequence from the tick count.
        uint32_t x = platform::tickCount32() | 1;
        for (auto &w : g_state.words) {
            x = x * 1664525u + 1013904223u;
            w = x;
        }
    }
    secureWipe(seed, sizeof seed);
    g_state.pos = 0;
    g_state.lag = 103;
    // Sets bit 31-k of word 7k+3 and clears the bits above it. For example, k=0 sets the top bit
    // of word 3, and k=31 leaves word 220 as exactly 1. The 32 words 3, 10, ..., 220 then form a
    // triangular set that is linearly independent over GF(2), whatever the seed produced.
    for (int k = 0; k < 32; ++k) {
        uint32_t &w = g_state.words[7 * k + 3];
        w = (w & (0xFFFFFFFFu >> k)) | (0x80000000u >> k);
    }
}

uint32_t r250Step()
{
    // Because lag sits 103 ahead of pos, this computes x(n) = x(n-250) XOR x(n-147) and writes it
    // back over the oldest word.
    const uint32_t w = g_state.words[g_state.lag] ^ g_state.words[g_state.pos];
    g_state.words[g_state.pos] = w;
    g_state.pos = (g_state.pos + 1) % 250;
    g_state.lag = (g_state.lag + 1) % 250;
    return w;
}

uint32_t fallbackStep()
{
    if (g_fallback == 0)
        g_fallback = platform::tickCount32();
    // Multiplicative step that wraps modulo 2^32; a zero result is replaced by 1.
    g_fallback *= 16807u;
    if (g_fallback == 0)
        g_fallback = 1;
    return g_fallback;
}

bool usable()
{
    LogNull log;
    // False when setup failed or finalize has run, which routes callers to their fallbacks.
    return GlobalRandom::ensureInitialised(log) && !g_finalised;
}

} // namespace

bool GlobalRandom::ensureInitialised(LogBase &log)
{
    // Runs once per process, even with concurrent first callers. If the lock cannot be allocated,
    // g_lock stays null and every later call logs an error and fails.
    std::call_once(g_once, [] {
        g_lock = new (std::nothrow) VorlaneCritSec;
        if (g_lock == nullptr)
            return;
        CritSecExitor lock(g_lock);
        seedState(nullptr, 0);
        g_initialised = true;
    });
    if (g_lock == nullptr) {
        log.logError("Failed to create critical section.");
        return false;
    }
    // finalize never clears this flag, which is why usable() also checks g_finalised.
    return g_initialised;
}

uint32_t GlobalRandom::nextUint32()
{
    if (!usable())
        return fallbackStep();
    CritSecExitor lock(g_lock);
    return r250Step();
}

uint32_t GlobalRandom::randomIntInRange(uint32_t lo, uint32_t hi)
{
    if (lo == hi || !usable())
        return lo;
    uint32_t r;
    {
        CritSecExitor lock(g_lock);
        r = r250Step();
    }
    const uint32_t span = hi - lo + 1;
    // Treats the low 24 bits as a fraction in [0,1) and scales it by span. For example, lo=10 and
    // hi=19 give span 10; low bits of 0x800000 give 0.5*10=5, so the result is 15.
    const double scaled = static_cast<double>(r & 0xFFFFFF) * (1.0 / 16777216.0) * static_cast<double>(span);
    uint32_t v = lo + static_cast<uint32_t>(scaled);
    // These clamps keep the result within [lo, hi] if the addition wraps.
    if (v < lo)
        v = lo;
    if (v > hi)
        v = hi;
    return v;
}

uint32_t GlobalRandom::nextUniqueId()
{
    LogNull log;
    if (!ensureInitialised(log))
        return 0;
    CritSecExitor lock(g_lock);
    // Skips 0 after the counter wraps; 0 is returned only when setup failed.
    if (g_uniqueId == 0)
        g_uniqueId = 1;
    return g_uniqueId++;
}

bool GlobalRandom::fillRandomBytes(uint32_t n, unsigned char *dest)
{
    if (dest == nullptr)
        return false;
    if (n == 0)
        return true;
    return platform::osRandomBytes(dest, n);
}

bool GlobalRandom::genRandomBytes(uint32_t n, DataBuffer &out)
{
    if (n == 0)
        return true;
    // Bytes are written past the current size and committed by addToSize only after the OS call
    // succeeds, so a failure leaves the size unchanged.
    unsigned char *p = out.getAppendSpace(n);
    if (p == nullptr)
        return false;
    if (!platform::osRandomBytes(p, n))
        return false;
    return out.addToSize(n);
}

bool GlobalRandom::genRandomBytesLogged(uint32_t n, DataBuffer &out, LogBase &log)
{
    if (genRandomBytes(n, out))
        return true;
    log.logError("Failed to generate random bytes.");
    return false;
}

bool GlobalRandom::genNonZeroBytes(uint32_t n, DataBuffer &out, LogBase &log)
{
    if (n == 0)
        return true;
    if (!reserveForAppend(out, n, 0))
        return false;
    unsigned char chunk[256];
    // Counts zeros across chunk boundaries, and more than 1000 in a row ends the call. Zeros are
    // skipped, so a 256-byte chunk yields about 255 bytes. A failure partway leaves the bytes
    // already appended in out.
    uint32_t rejectedInRow = 0;
    uint32_t left = n;
    while (left != 0) {
        if (!platform::osRandomBytes(chunk, sizeof chunk)) {
            secureWipe(chunk, sizeof chunk);
            log.logError("Failed to generate random bytes.");
            return false;
        }
        for (unsigned char b : chunk) {
            if (b == 0) {
                if (++rejectedInRow > 1000) {
                    secureWipe(chunk, sizeof chunk);
                    log.logError("Generated zeros instead of random bytes.");
                    return false;
                }
                continue;
            }
            rejectedInRow = 0;
            out.appendByte(b);
            if (--left == 0)
                break;
        }
    }
    secureWipe(chunk, sizeof chunk);
    return true;
}

bool GlobalRandom::reseedFromEntropy(const DataBuffer &entropy)
{
    if (!usable())
        return false;
    CritSecExitor lock(g_lock);
    // Runs with the lock held, as seedState requires; empty entropy reseeds from the OS.
    seedState(entropy.getData(), entropy.getSize());
    return true;
}

bool GlobalRandom::importEntropyBase64(const StringBuffer &text, LogBase &log)
{
    DataBuffer bytes;
    bytes.setSecure(true);
    if (!entropyFromBase64(text.getString(), bytes)) {
        log.logError("Failed to import base64 entropy for R250");
        return false;
    }
    return reseedFromEntropy(bytes);
}

bool GlobalRandom::exportStateDigest(StringBuffer &out)
{
    out.clear();
    if (!usable())
        return false;
    unsigned char digest[32];
    {
        CritSecExitor lock(g_lock);
        // Hashes the words as they lie in memory, so the digest depends on host byte order.
        _voSha2::digestSha256Bytes(g_state.words, sizeof g_state.words, digest);
    }
    entropyToBase64(digest, 32, out);
    return true;
}

void GlobalRandom::finalize()
{
    LogNull log;
    if (!ensureInitialised(log))
        return;
    CritSecExitor lock(g_lock);
    g_finalised = true;
    // From here on nextUint32 returns tick-count values and randomIntInRange returns lo.
    secureWipe(g_state.words, sizeof g_state.words);
}

} // namespace vorlane
