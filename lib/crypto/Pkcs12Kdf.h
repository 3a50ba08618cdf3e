// The PKCS#12 key derivation (RFC 7292 appendix B.2) and the decryption built on it, the
// Java key store's private-key protection, and the cap on iteration counts read from key files.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class XString;

// Iteration counts read from key files above this are refused, so a crafted file cannot
// stall the process. A setting; the default leaves room for what OpenSSL and Java write.
uint32_t maxKeyFileIterations();
void setMaxKeyFileIterations(uint32_t count);
constexpr uint32_t kDefaultMaxKeyFileIterations = 10000000;
// False (with "Iteration count exceeds the allowed maximum." and the two counts) above the cap.
bool checkKeyFileIterations(uint32_t count, LogBase &log);

// PKCS#12 derivation: out receives byteCount bytes for the ID byte (1 key, 2 IV, 3 MAC key).
// The password is taken as UTF-16 big-endian with two zero bytes; an absent password (flag
// set and empty text) gives no password bytes. truncate cuts that form to 64 bytes.
bool deriveKey_pfx(XString &password, bool truncate, bool absent, const DataBuffer &salt, uint8_t id,
                   int32_t iterations, const char *hashName, uint32_t byteCount, DataBuffer &out, LogBase &log);
// One of the six PKCS#12 password-based schemes; a null password is the absent password.
bool decryptPkcs12(const char *passwordUtf8, bool truncate, const char *hashName, int32_t algorithmId,
                   int32_t keyBits, const DataBuffer &salt, int32_t iterations, const DataBuffer &encrypted,
                   DataBuffer &out, LogBase &log);
// The Java key store's protection: salt (20) || encrypted key || SHA-1 check value (20).
bool jksDecrypt(XString &password, const DataBuffer &protectedKey, DataBuffer &out, LogBase &log);

} // namespace vorlane
