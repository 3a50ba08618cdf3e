// The RSA primitives over an rsa_key: the raw exponentiation, encryption and decryption with
// version 1.5 or OAEP padding, signing (DigestInfo in a version 1.5 block, PSS, or raw data in
// a type-1 block) and the verifiers.
//
// Key choice: 0 the public key, 1 the private key. Padding: 1 version 1.5, 2 OAEP, 3 PSS.
// Verifiers that take a valid flag return true when the check ran to its end; the flag holds
// the verdict.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class MontgomeryModulus;
class rsa_key;
class StringBuffer;
class mp_int;

class RsaOps {
public:
    // x^e or x^d mod n appended to out. The private operation is blinded and its result is
    // checked against the public exponent before it is released.
    static bool rsaExptmod(const unsigned char *input, uint32_t inputLen, int keyChoice, const rsa_key &key,
                           bool zeroExtend, DataBuffer &out, LogBase &log);
    // As rsaExptmod (out cleared first), retrying once with the input's octets reversed.
    static bool rsaExptmodTryReversed(const unsigned char *input, uint32_t inputLen, const rsa_key &key,
                                      int keyChoice, bool zeroExtend, DataBuffer &out, LogBase &log, bool &reversed);

    static bool rsaEncryptPadded(const unsigned char *msg, uint32_t msgLen, const unsigned char *label,
                                 uint32_t labelLen, int oaepHash, int mgfHash, int padding, const rsa_key &key,
                                 int keyChoice, DataBuffer &out, LogBase &log);
    static bool rsaDecryptPadded(const unsigned char *block, uint32_t blockLen, const unsigned char *label,
                                 uint32_t labelLen, int oaepHash, int mgfHash, int padding, const rsa_key &key,
                                 int keyChoice, DataBuffer &out, LogBase &log);
    // The TLS RSA key exchange: the 48-octet pre-master secret the client's block carries, or
    // fallback (see Pkcs1Encoding::selectTlsPremaster), written to out. False, out untouched,
    // only for what is public: a block of the wrong length or not below n, a public key, a
    // failed private operation.
    static bool decryptTlsPremaster(const unsigned char *block, uint32_t blockLen, const rsa_key &key,
                                    const unsigned char fallback[48], unsigned char out[48], LogBase &log);

    // The k-octet signature of a hash (padding 1: DigestInfo in a version 1.5 block; 3: PSS).
    static bool padAndSignHash(const unsigned char *hash, uint32_t hashLen, int padding, int hashId, int saltLen,
                               const rsa_key &key, int keyChoice, bool zeroExtend, DataBuffer &out, LogBase &log);
    static bool signPss(const unsigned char *hash, uint32_t hashLen, const rsa_key &key, int hashId, int saltLen,
                        DataBuffer &out, LogBase &log);
    // Raw data in a type-1 block (no DigestInfo).
    static bool signSslSig(const unsigned char *data, uint32_t dataLen, const rsa_key &key, DataBuffer &out,
                           LogBase &log);
    // Version 1.5: the block content in out. PSS: true when the signature verifies.
    static bool unsignSslSig(const unsigned char *sig, uint32_t sigLen, const unsigned char *hash, uint32_t hashLen,
                             const rsa_key &key, int padding, int hashId, DataBuffer &out, LogBase &log);

    static bool verifyHash(const unsigned char *sig, uint32_t sigLen, const unsigned char *hash, uint32_t hashLen,
                           int hashId, int padding, int mgfHash, bool &valid, const rsa_key &key, int keyChoice,
                           LogBase &log);
    static bool verifyHashNoInfo(const unsigned char *sig, uint32_t sigLen, const unsigned char *hash,
                                 uint32_t hashLen, int hashId, int padding, int mgfHash, bool &valid,
                                 const rsa_key &key, int keyChoice, LogBase &log)
    {
        return verifyHash(sig, sigLen, hash, hashLen, hashId, padding, mgfHash, valid, key, keyChoice, log);
    }
    static bool verifyHashSsh(const unsigned char *sig, uint32_t sigLen, const unsigned char *hash, uint32_t hashLen,
                              bool &valid, const rsa_key &key, LogBase &log);
    static bool verifyRsaPss(const unsigned char *sig, uint32_t sigLen, const unsigned char *hash, uint32_t hashLen,
                             int hashId, int mgfHash, const rsa_key &key, LogBase &log);
    static bool verifySslSig(const unsigned char *sig, uint32_t sigLen, const unsigned char *expected,
                             uint32_t expectedLen, bool &valid, const rsa_key &key, LogBase &log);

private:
    // The next blinding pair of the key, copied out under its lock.
    static bool takeBlindingPair(const rsa_key &key, const MontgomeryModulus &modulus, mp_int &rE, mp_int &rInv);
    static bool privateExptmod(const rsa_key &key, const mp_int &x, mp_int &y, LogBase &log);
    static bool pssVerifyBlock(DataBuffer &block, const unsigned char *hash, uint32_t hashLen, int hashId,
                               int mgfHash, const rsa_key &key, LogBase &log);
};

// The DER DigestInfo SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING hash } of a version 1.5
// signature.
class RsaDigestInfo {
public:
    // False for a hash id without an object identifier.
    static bool encode(int hashId, const unsigned char *hash, uint32_t hashLen, DataBuffer &out);
    // Reads SEQUENCE { SEQUENCE { OID [, parameters] }, OCTET STRING } using every octet; the
    // digest octets and the dotted OID text come back. False, with the reason, when malformed.
    static bool decode(const unsigned char *der, uint32_t len, DataBuffer &digest, StringBuffer &dottedOid,
                       const char *&error, LogBase &log);
    // True when der is exactly the DigestInfo encode writes for the hash (algorithm, NULL
    // parameters and digest): a DigestInfo naming another algorithm never matches.
    static bool isExactly(const DataBuffer &der, int hashId, const unsigned char *hash, uint32_t hashLen);
};

} // namespace vorlane
