// Password-based key derivation (PBKDF1, PBKDF2) and the password-based encryption schemes
// of PKCS #5 (PBES1, PBES2) plus the triple-DES scheme of Java key stores. Free functions
// without state: each empties its output first, writes it, and logs into the caller's log.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;

// PBKDF2 with HMAC of the named hash (unknown names derive with SHA-1). An iteration count
// below 2 runs one iteration. Always true.
bool Pbkdf2_bin(const DataBuffer &password, const char *hashName, const DataBuffer &salt, uint32_t iterations,
                uint32_t keyLength, DataBuffer &out, LogBase &log);
bool Pbkdf2(const char *password, const char *hashName, const DataBuffer &salt, uint32_t iterations,
            uint32_t keyLength, DataBuffer &out, LogBase &log);
// PBKDF1: the first keyLength bytes of the iterated digest (the whole digest when it is shorter).
bool Pbkdf1(const char *password, const char *hashName, const DataBuffer &salt, int32_t iterations,
            uint32_t keyLength, DataBuffer &out);

// PBES1 decryption with DES (algorithm id 7) or RC2 (8).
bool pbes1Decrypt(const char *password, const char *hashName, int32_t algorithmId, const DataBuffer &salt,
                  int32_t iterations, const DataBuffer &encrypted, DataBuffer &out, LogBase &log);
// PBES2 with a CBC cipher of the cipher framework; the hash names the HMAC of the PRF.
bool pbes2Decrypt(const char *password, const char *hashName, int32_t algorithmId, int32_t keyBits,
                  int32_t rc2EffectiveBits, const DataBuffer &salt, uint32_t iterations, const DataBuffer &iv,
                  const DataBuffer &encrypted, DataBuffer &out, LogBase &log);
bool pbes2Encrypt(const char *password, const char *hashName, int32_t algorithmId, int32_t keyBits,
                  int32_t rc2EffectiveBits, const DataBuffer &salt, uint32_t iterations, const DataBuffer &iv,
                  const DataBuffer &plain, DataBuffer &out, LogBase &log);
// PBEWithMD5AndTripleDES (1.3.6.1.4.1.42.2.19.1): an 8-byte salt, at least one iteration.
bool PBEWithMD5AndTripleDES_decrypt(const char *password, const DataBuffer &salt, int32_t iterations,
                                    const DataBuffer &encrypted, DataBuffer &out, LogBase &log);

} // namespace vorlane
