// The process-wide random generator.
//
// Two sources stand behind it. Random bytes (fillRandomBytes, genRandomBytes and its logged
// form, genNonZeroBytes) serve keys, nonces, IVs, padding and Diffie-Hellman exponents, so
// they come straight from the operating system's generator and fail rather than fall back
// to anything guessable. Random numbers (nextUint32, randomIntInRange) serve only non-secret
// uses (MIME boundaries, file and message names, task ids) and come from an R250
// shift-register generator over 250 words, seeded through a Fortuna generator from OS
// entropy on first use.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class StringBuffer;

class GlobalRandom {
public:
    // Sets the generator up on first use; true when it is usable.
    static bool ensureInitialised(LogBase &log);

    // ---- non-secret numbers (R250) ----
    static uint32_t nextUint32();
    // A value in [lo, hi]; lo when lo == hi.
    static uint32_t randomIntInRange(uint32_t lo, uint32_t hi);
    // 1, 2, 3 ... for the life of the process.
    static uint32_t nextUniqueId();

    // ---- secret-grade bytes (OS generator) ----
    static bool fillRandomBytes(uint32_t n, unsigned char *dest);
    static bool genRandomBytes(uint32_t n, DataBuffer &out);
    static bool genRandomBytesLogged(uint32_t n, DataBuffer &out, LogBase &log);
    // n bytes none of which is zero (PKCS #1 padding).
    static bool genNonZeroBytes(uint32_t n, DataBuffer &out, LogBase &log);

    // ---- the R250 state ----
    // Re-seeds the R250 state through a fresh Fortuna generator from the first 32 bytes of
    // the entropy (OS entropy when it is empty).
    static bool reseedFromEntropy(const DataBuffer &entropy);
    static bool addEntropy(const DataBuffer &entropy) { return reseedFromEntropy(entropy); }
    static bool importEntropyBase64(const StringBuffer &text, LogBase &log);
    // One line of base64 of the SHA-256 digest of the 1000-byte state.
    static bool exportStateDigest(StringBuffer &out);
    static bool getStateDigestBase64(StringBuffer &out) { return exportStateDigest(out); }

    // Process clean-up: afterwards reseeding and export refuse, numbers come from a
    // tick-count generator and bytes still come from the OS.
    static void finalize();
};

} // namespace vorlane
