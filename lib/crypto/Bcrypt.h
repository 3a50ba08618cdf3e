// bcrypt_pbkdf, the key derivation of encrypted OpenSSH private keys: SHA-512 of the pass
// phrase and of salt and block counter, fed through the expensive Blowfish key schedule.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;

class _voBcrypt {
public:
    static constexpr uint32_t kMaxSalt = 1u << 20;
    static constexpr uint32_t kMaxOutput = 1024;
};

// outLen bytes (1 to 1024) into out (cleared first); false, out empty, on bad parameters (no
// rounds, an empty pass phrase, an empty salt or one above 1 MB).
bool bcryptPbkdf(_voBcrypt &bcrypt, const unsigned char *pass, uint32_t passLen, const unsigned char *salt,
                 uint32_t saltLen, uint32_t rounds, uint32_t outLen, DataBuffer &out, LogBase &log);

} // namespace vorlane
