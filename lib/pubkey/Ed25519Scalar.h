// Scalars modulo the Ed25519 group order L = 2^252 + 27742317777372353535851937790883648493,
// as 32 little-endian octets.
#pragma once

namespace vorlane {

// Reduces a 64-octet little-endian value modulo L into its first 32 octets (the rest zeroed).
void scReduce64(unsigned char s[64]);
// out = (a * b + c) mod L.
void scMulAdd(unsigned char out[32], const unsigned char a[32], const unsigned char b[32], const unsigned char c[32]);
// True when s, read little-endian, is below L (variable time: s is public).
bool scIsCanonical(const unsigned char s[32]);

} // namespace vorlane
