// Ed25519 signatures (RFC 8032, PureEdDSA with SHA-512). The SSH transport signs user
// authentication and checks ssh-ed25519 host keys with it; the key container derives public
// keys from 32-octet seeds.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;

// Writes R || S || message to signedOut (message length + 64 octets) and sets signedLength.
// secretKey is the 32-octet seed followed by the 32-octet public key, which is taken as
// given. Secret values are handled only by constant-time steps. Returns 1.
int ed25519Sign(unsigned char *signedOut, uint64_t *signedLength, const unsigned char *message,
                uint64_t messageLength, const unsigned char *secretKey);

// True when the 64-octet signature is valid for the message and the 32-octet public key. The
// prefix is hashed in front of R; with preHash the message is replaced by its SHA-512 digest.
// A malformed signature (S not below the group order) or key logs an error; a wrong
// signature returns false without one.
bool ed25519Verify(const unsigned char *signature, const unsigned char *message, uint64_t messageLength,
                   const unsigned char *publicKey, const DataBuffer &prefix, bool preHash, LogBase &log);

// Copies the seed to seedCopy and writes its public key; false when a pointer is null.
bool ed25519PublicFromPrivate(const unsigned char *seed, unsigned char *publicKey, unsigned char *seedCopy);

} // namespace vorlane
