// The PKCS #1 block formats: MGF1, EME-OAEP, EMSA-PSS and the version 1.5 blocks of type 1
// (signatures) and type 2 (encryption). They work on octet strings and know of the key only
// its modulus size in bits.
//
// The decoders of encryption blocks (oaep_decode, Pkcs1_5_decode with type 2) run in time
// that does not depend on where the block is wrong and report every content fault with one
// text, so that they cannot serve as a padding oracle.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;

class Pkcs1Encoding {
public:
    // ceil(modBits / 8).
    static uint32_t modulusBytes(uint32_t modBits) { return modBits / 8 + (modBits % 8 != 0 ? 1 : 0); }

    // Exactly maskLen octets in out (cleared first). Hash id 0 means SHA-256.
    static bool mgf1(int hashId, const unsigned char *seed, uint32_t seedLen, uint32_t maskLen, DataBuffer &out,
                     LogBase &log);

    static bool oaep_encode(const unsigned char *msg, uint32_t msgLen, const unsigned char *label, uint32_t labelLen,
                            uint32_t modBits, int oaepHash, int mgfHash, DataBuffer &out, LogBase &log);
    // The same with the seed given (it must be hLen octets): known-answer checks.
    static bool oaep_encode_with_seed(const unsigned char *msg, uint32_t msgLen, const unsigned char *label,
                                      uint32_t labelLen, uint32_t modBits, int oaepHash, int mgfHash,
                                      const DataBuffer &seed, DataBuffer &out, LogBase &log);
    // Appends the message on success.
    static bool oaep_decode(const unsigned char *block, uint32_t blockLen, const unsigned char *label,
                            uint32_t labelLen, uint32_t modBits, int oaepHash, int mgfHash, DataBuffer &out,
                            LogBase &log);

    // A negative salt length means the hash length; any length is capped at the largest that
    // fits. The block is emLen = ceil((modBits - 1) / 8) octets long.
    static bool pss_encode(const unsigned char *mHash, uint32_t hashLen, int hashId, int saltLen, uint32_t modBits,
                           DataBuffer &out, LogBase &log);
    // The same with the salt given: known-answer checks.
    static bool pss_encode_with_salt(const unsigned char *mHash, uint32_t hashLen, int hashId, const DataBuffer &salt,
                                     uint32_t modBits, DataBuffer &out, LogBase &log);
    // True when the block is well formed; matched tells whether the hash matched. The block may
    // be emLen octets or k octets (one zero octet in front when the two differ).
    static bool pss_decode(const unsigned char *mHash, uint32_t hashLen, int hashId, const unsigned char *block,
                           uint32_t blockLen, int mgfHash, uint32_t modBits, bool &matched, LogBase &log);
    // pss_decode with the given MGF hash, then the signature hash, SHA-256 and SHA-1; true only
    // on a match.
    static bool pss_verify(const unsigned char *mHash, uint32_t hashLen, int hashId, const unsigned char *block,
                           uint32_t blockLen, int mgfHash, uint32_t modBits, bool &matched, LogBase &log);
    static uint32_t pssMaxSaltLength(int hashId, uint32_t modBits);

    static bool Pkcs1_5_encode(const unsigned char *msg, uint32_t msgLen, int blockType, uint32_t modBits,
                               DataBuffer &out, LogBase &log);
    // Appends the message on success; decoded equals the result. The leading zero octet may be
    // missing.
    static bool Pkcs1_5_decode(const unsigned char *block, uint32_t blockLen, int blockType, uint32_t modBits,
                               DataBuffer &out, bool &decoded, LogBase &log);

    // The TLS RSA key exchange's reading of a decrypted k-octet block (k at least 48): out gets
    // the message of a well-formed type 2 block when it is 48 octets that start with the two
    // octets fallback starts with (the version the client offered), else fallback itself. The
    // same instructions and memory run whichever it is, and nothing tells the caller which.
    static void selectTlsPremaster(const unsigned char *em, uint32_t k, const unsigned char fallback[48],
                                   unsigned char out[48]);

private:
    // All ones when the k-octet block is a well-formed type 2 block, else 0, found without a
    // branch on its content; zeroIndex is then the separator's index.
    static uint32_t type2Mask(const unsigned char *e, uint32_t k, uint32_t &zeroIndex);
    static bool pssDecodeOnce(const unsigned char *mHash, uint32_t hashLen, int hashId, const unsigned char *block,
                              uint32_t blockLen, int mgfHash, uint32_t modBits, bool &matched, LogBase &log);
    static bool decodeType2(const unsigned char *block, uint32_t blockLen, uint32_t k, DataBuffer &out, LogBase &log);
};

} // namespace vorlane
