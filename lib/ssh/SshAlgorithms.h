// The algorithm tables of the SSH transport: numeric ids of key exchanges, host keys,
// ciphers, MACs and compression with their wire names and sizes, and the message names
// used in logs.
#pragma once

#include <cstdint>

namespace vorlane {

class StringBuffer;

namespace ssh {

// Key-exchange methods (values stored in SshTransport::m_keyAlg).
enum KexId : int32_t {
    kKexGroup1 = 1,
    kKexGroup14Sha1 = 14,
    kKexGexSha1 = 160,
    kKexGexSha256 = 256,
    kKexEcdhP256 = 1256,
    kKexEcdhP384 = 1384,
    kKexEcdhP521 = 1521,
    kKexGroup14Sha256 = 14256,
    kKexGroup16 = 16512,
    kKexGroup18 = 18512,
    kKexCurve25519 = 25519,
};

// Exchange-hash functions (m_kexHash).
enum KexHash : int32_t { kKexHashSha1 = 1, kKexHashSha256 = 2, kKexHashSha384 = 3, kKexHashSha512 = 4 };

// Host-key algorithms (m_hostKeyAlg).
enum HostKeyId : uint32_t {
    kHostKeyRsa = 1,
    kHostKeyDss = 2,
    kHostKeyEcdsaP256 = 3,
    kHostKeyEd25519 = 4,
    kHostKeyRsaSha256 = 5,
    kHostKeyRsaSha512 = 6,
    kHostKeyEcdsaP384 = 7,
    kHostKeyEcdsaP521 = 8,
};

enum CipherId : uint32_t {
    kCipherNone = 0,
    kCipherAes256Cbc = 1,
    kCipherAes128Cbc = 2,
    kCipherTwofish256Cbc = 3,
    kCipherTwofish128Cbc = 4,
    kCipherBlowfishCbc = 5,
    kCipher3desCbc = 6,
    kCipherArcfour128 = 7,
    kCipherArcfour256 = 8,
    kCipherAes256Ctr = 9,
    kCipherAes128Ctr = 10,
    kCipherAes192Ctr = 11,
    kCipherAes192Cbc = 12,
    kCipherChachaPoly = 13,
    kCipherAes128Gcm = 14,
    kCipherAes256Gcm = 15,
};

enum MacId : uint32_t {
    kMacNone = 0,
    kMacSha1 = 1,
    kMacMd5 = 2,
    kMacSha256 = 3,
    kMacSha512 = 4,
    kMacRipemd160 = 5,
    kMacSha1_96 = 6,
    kMacSha1Etm = 7,
    kMacSha256Etm = 8,
    kMacSha512Etm = 9,
};

struct CipherInfo {
    uint32_t id;
    const char *name;
    int32_t algorithm; // cipher-framework algorithm id, 0 for the ones with their own code
    uint32_t ivBytes;
    uint32_t keyBytes;
    uint32_t kexBits;   // the bit figure the group-exchange size is derived from
    uint32_t blockSize; // padding block of the packet layer
    bool stream;        // arcfour: no IV, first 1,536 key-stream bytes dropped
    bool ctr;
    bool gcm;
    bool weak;
    const char *logText;
};

struct MacInfo {
    uint32_t id;
    const char *name;
    int hashId;
    uint32_t keyBytes;
    uint32_t macBytes;
    bool etm;
    bool weak;
};

struct KexInfo {
    int32_t id;
    const char *name;
    int32_t hash;
    bool weak;
};

struct HostKeyInfo {
    uint32_t id;
    const char *name;
    bool weak;
};

const CipherInfo *cipherById(uint32_t id);
const CipherInfo *cipherByName(const char *name);
const MacInfo *macById(uint32_t id);
const MacInfo *macByName(const char *name);
const KexInfo *kexById(int32_t id);
const KexInfo *kexByName(const char *name);
const HostKeyInfo *hostKeyById(uint32_t id);
const HostKeyInfo *hostKeyByName(const char *name);

// The hash-id of the framework for an exchange-hash value, and its output length.
int kexHashId(int32_t kexHash);

// The message name for logs: "KEXINIT", "CHANNEL_DATA", ... or the number in decimal.
void sshMessageName(uint32_t msgType, StringBuffer &out);

// The strict key-exchange markers (against prefix truncation): offered by the client,
// recognised from the server.
constexpr const char *kStrictKexClient = "kex-strict-c-v00@openssh.com";
constexpr const char *kStrictKexServer = "kex-strict-s-v00@openssh.com";

} // namespace ssh
} // namespace vorlane
