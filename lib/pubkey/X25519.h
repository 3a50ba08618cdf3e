// X25519 key agreement (RFC 7748): Diffie-Hellman on Curve25519 with 32-octet keys. The TLS
// client and the SSH transport draw the private key themselves, derive the public key, and
// combine their private key with the peer's public key.
#pragma once

namespace vorlane {

// out = X25519(scalar, u): the scalar is clamped on a copy, the u-coordinate's bit 255 is
// ignored, and the Montgomery ladder runs a fixed 255 steps with masked swaps.
// The ladder runs on four 64-bit words with MULX/ADX where the processor has them, else on
// five 51-bit limbs.
void curve25519ScalarMult(unsigned char out[32], const unsigned char scalar[32], const unsigned char u[32]);
// The same on the 51-bit limbs always, so both paths can be checked on one machine.
void curve25519ScalarMultPortable(unsigned char out[32], const unsigned char scalar[32], const unsigned char u[32]);

// Copies the private key to privateCopy and writes X25519(privateKey, 9) to publicKey; false
// (nothing written) when a pointer is null.
bool x25519PublicFromPrivate(const unsigned char *privateKey, unsigned char *publicKey, unsigned char *privateCopy);

// out = X25519(privateKey, peerPublic). False when a pointer is null or when the result is
// all zeros: the peer sent a point of small order, which would make the secret predictable.
bool x25519SharedSecret(const unsigned char *privateKey, const unsigned char *peerPublic, unsigned char *out);

} // namespace vorlane
