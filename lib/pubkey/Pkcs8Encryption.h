// Password-protected private keys: PKCS#8 EncryptedPrivateKeyInfo under PBES2, PBES1, the
// PKCS#12 schemes, the Java key store's protection and PBEWithMD5AndTripleDES, and the PBES2
// writer. Iteration counts read from a key are held to the key-file cap (a setting).
#pragma once

#include <cstdint>

namespace vorlane {

class Asn1;
class DataBuffer;
class LogBase;
class XString;

// Stands for a password that is absent, which PKCS#12 tells apart from the empty one.
constexpr const char *kAbsentPassword = "..N.U.L.L..";

bool isPkcs8Encrypted(Asn1 &tree, LogBase &log);
// Decrypts into out the DER of the PrivateKeyInfo. exitPoint tells where it stopped: 63
// (PBES1, PKCS#12, key store, PBEWithMD5AndTripleDES) and 64 (PBES2) on success.
bool pkcs8DecryptKey(Asn1 &tree, XString &password, bool truncate, DataBuffer &out, int32_t &exitPoint,
                     LogBase &log);
// An EncryptedPrivateKeyInfo under PBES2 with a random salt and IV and 2048 iterations;
// algorithm id 2 (AES, 128/192/256 bits, 16-byte IV) or 7 (triple DES, 192 bits, 8-byte IV).
bool getPkcs8Encrypted(const DataBuffer &privateKeyDer, XString &password, int32_t algorithmId, int32_t keyBits,
                       uint32_t ivLength, DataBuffer &out, LogBase &log);
bool encapsulatePbes2(const DataBuffer &privateKeyDer, const char *password, int32_t algorithmId, int32_t keyBits,
                      int32_t rc2EffectiveBits, const DataBuffer &iv, const DataBuffer &salt, uint32_t iterations,
                      DataBuffer &out, LogBase &log);

} // namespace vorlane
