/*
 * Holds fixed tables of the transport's ciphers, MACs, key exchanges and host-key algorithms, and
 * looks entries up in them by numeric id or by wire name. Each lookup is a linear scan that
 * returns a pointer into a static table, or null when nothing matches. The file also maps an
 * exchange-hash value to the crypto framework's hash id and turns a message number into a log
 * name. The tables are constant and never freed, so returned pointers stay valid for the whole run
 * and may be kept.
 */
#include "lib/ssh/SshAlgorithms.h"

#include "lib/core/StringBuffer.h"
#include "lib/crypto/Cipher.h"
#include "lib/crypto/HashIds.h"

#include <cstring>

namespace vorlane {
namespace ssh {

namespace {

// Fields in order: id, wire name, framework algorithm, IV bytes, key bytes, group-exchange bit
// figure, padding block, stream, CTR, GCM, weak, log text. The arcfour rows have no IV, and the
// chacha row has algorithm 0 with a 64-byte key. A row added here is found by both its id and its
// name with no other change.
const CipherInfo kCiphers[] = {
    {kCipherAes256Cbc, "aes256-cbc", kCryptAes, 16, 32, 256, 16, false, false, false, false,
     "Outgoing encryption is now AES 256 CBC"},
    {kCipherAes128Cbc, "aes128-cbc", kCryptAes, 16, 16, 128, 16, false, false, false, false,
     "Outgoing encryption is now AES 128 CBC"},
    {kCipherTwofish256Cbc, "twofish256-cbc", kCryptTwofish, 16, 32, 256, 16, false, false, false, false,
     "Outgoing encryption is now Twofish 256"},
    {kCipherTwofish128Cbc, "twofish128-cbc", kCryptTwofish, 16, 16, 128, 16, false, false, false, false,
     "Outgoing encryption is now Twofish 128"},
    {kCipherBlowfishCbc, "blowfish-cbc", kCryptBlowfish, 8, 16, 128, 8, false, false, false, true,
     "Outgoing encryption is now Blowfish 128"},
    {kCipher3desCbc, "3des-cbc", kCryptTripleDes, 8, 24, 192, 8, false, false, false, true,
     "Outgoing encryption is now 3DES"},
    {kCipherArcfour128, "arcfour128", kCryptArc4, 0, 16, 128, 8, true, false, false, true,
     "Outgoing encryption is now arcfour128"},
    {kCipherArcfour256, "arcfour256", kCryptArc4, 0, 32, 256, 8, true, false, false, true,
     "Outgoing encryption is now arcfour256"},
    {kCipherAes256Ctr, "aes256-ctr", kCryptAes, 16, 32, 256, 16, false, true, false, false,
     "Outgoing encryption is now AES 256 CTR"},
    {kCipherAes128Ctr, "aes128-ctr", kCryptAes, 16, 16, 128, 16, false, true, false, false,
     "Outgoing encryption is now AES 128 CTR"},
    {kCipherAes192Ctr, "aes192-ctr", kCryptAes, 16, 24, 128, 16, false, true, false, false,
     "Outgoing encryption is now AES 192 CTR"},
    {kCipherAes192Cbc, "aes192-cbc", kCryptAes, 16, 24, 128, 16, false, false, false, false,
     "Outgoing encryption is now AES 192 CBC"},
    {kCipherChachaPoly, "chacha20-poly1305@openssh.com", 0, 0, 64, 512, 8, false, false, false, false,
     "Outgoing encryption is now chacha20-poly1305@openssh.com"},
    // AES-GCM as RFC 5647 with the OpenSSH naming: 12-byte nonce from IV, packet length in
    // clear as additional data, the 16-byte tag in place of a MAC.
    {kCipherAes128Gcm, "aes128-gcm@openssh.com", kCryptAes, 12, 16, 128, 16, false, false, true, false,
     "Outgoing encryption is now aes128-gcm@openssh.com"},
    {kCipherAes256Gcm, "aes256-gcm@openssh.com", kCryptAes, 12, 32, 256, 16, false, false, true, false,
     "Outgoing encryption is now aes256-gcm@openssh.com"},
};

// Fields in order: id, wire name, hash id, key bytes, MAC bytes, encrypt-then-MAC, weak.
// hmac-sha1-96 keeps SHA-1's 20-byte key but a 12-byte MAC length, which is why its two lengths
// differ.
const MacInfo kMacs[] = {
    {kMacNone, "none", _voHash::kNone, 0, 0, false, true},
    {kMacSha1, "hmac-sha1", _voHash::kSha1, 20, 20, false, false},
    {kMacMd5, "hmac-md5", _voHash::kMd5, 16, 16, false, true},
    {kMacSha256, "hmac-sha2-256", _voHash::kSha256, 32, 32, false, false},
    {kMacSha512, "hmac-sha2-512", _voHash::kSha512, 64, 64, false, false},
    {kMacRipemd160, "hmac-ripemd160", _voHash::kRipemd160, 20, 20, false, false},
    {kMacSha1_96, "hmac-sha1-96", _voHash::kSha1, 20, 12, false, true},
    {kMacSha1Etm, "hmac-sha1-etm@openssh.com", _voHash::kSha1, 20, 20, true, false},
    {kMacSha256Etm, "hmac-sha2-256-etm@openssh.com", _voHash::kSha256, 32, 32, true, false},
    {kMacSha512Etm, "hmac-sha2-512-etm@openssh.com", _voHash::kSha512, 64, 64, true, false},
};

// Two wire names share kKexCurve25519, so kexByName finds either of them. kexById returns the
// libssh.org row because it comes first, so the order of these two rows decides that result.
const KexInfo kKexes[] = {
    {kKexCurve25519, "curve25519-sha256@libssh.org", kKexHashSha256, false},
    {kKexCurve25519, "curve25519-sha256", kKexHashSha256, false},
    {kKexEcdhP256, "ecdh-sha2-nistp256", kKexHashSha256, false},
    {kKexEcdhP384, "ecdh-sha2-nistp384", kKexHashSha384, false},
    {kKexEcdhP521, "ecdh-sha2-nistp521", kKexHashSha512, false},
    {kKexGexSha256, "diffie-hellman-group-exchange-sha256", kKexHashSha256, false},
    {kKexGexSha1, "diffie-hellman-group-exchange-sha1", kKexHashSha1, false},
    {kKexGroup14Sha1, "diffie-hellman-group14-sha1", kKexHashSha1, false},
    {kKexGroup1, "diffie-hellman-group1-sha1", kKexHashSha1, true},
    {kKexGroup14Sha256, "diffie-hellman-group14-sha256", kKexHashSha256, false},
    {kKexGroup16, "diffie-hellman-group16-sha512", kKexHashSha512, false},
    {kKexGroup18, "diffie-hellman-group18-sha512", kKexHashSha512, false},
};

// Each RSA signature form (ssh-rsa, rsa-sha2-256, rsa-sha2-512) has its own id here, and of all
// these rows only ssh-dss is marked weak.
const HostKeyInfo kHostKeys[] = {
    {kHostKeyRsa, "ssh-rsa", false},
    {kHostKeyDss, "ssh-dss", true},
    {kHostKeyEcdsaP256, "ecdsa-sha2-nistp256", false},
    {kHostKeyEd25519, "ssh-ed25519", false},
    {kHostKeyRsaSha256, "rsa-sha2-256", false},
    {kHostKeyRsaSha512, "rsa-sha2-512", false},
    {kHostKeyEcdsaP384, "ecdsa-sha2-nistp384", false},
    {kHostKeyEcdsaP521, "ecdsa-sha2-nistp521", false},
};


// Returns the first element the predicate accepts, so when two rows match, the earlier one wins. N
// is taken from the array type, so callers pass no size.
template <class T, size_t N, class Pred> const T *findIn(const T (&table)[N], Pred pred)
{
    for (const T &e : table)
        if (pred(e))
            return &e;
    return nullptr;
}

// A null name never matches, so every ByName lookup returns null for null input instead of handing
// null to strcmp. b is always a table name.
bool same(const char *a, const char *b) { return a != nullptr && strcmp(a, b) == 0; }

} // namespace

const CipherInfo *cipherById(uint32_t id)
{
    return findIn(kCiphers, [id](const CipherInfo &e) { return e.id == id; });
}
const CipherInfo *cipherByName(const char *name)
{
    return findIn(kCiphers, [name](const CipherInfo &e) { return same(name, e.name); });
}
const MacInfo *macById(uint32_t id)
{
    return findIn(kMacs, [id](const MacInfo &e) { return e.id == id; });
}
const MacInfo *macByName(const char *name)
{
    return findIn(kMacs, [name](const MacInfo &e) { return same(name, e.name); });
}
const KexInfo *kexById(int32_t id)
{
    return findIn(kKexes, [id](const KexInfo &e) { return e.id == id; });
}
const KexInfo *kexByName(const char *name)
{
    return findIn(kKexes, [name](const KexInfo &e) { return same(name, e.name); });
}
const HostKeyInfo *hostKeyById(uint32_t id)
{
    return findIn(kHostKeys, [id](const HostKeyInfo &e) { return e.id == id; });
}
const HostKeyInfo *hostKeyByName(const char *name)
{
    return findIn(kHostKeys, [name](const HostKeyInfo &e) { return same(name, e.name); });
}

// Any value other than the three SHA-2 cases gives SHA-1, including kKexHashSha1 and numbers
// outside KexHash. For example, kKexHashSha384 (3) gives SHA-384 and 0 gives SHA-1.
int kexHashId(int32_t kexHash)
{
    switch (kexHash) {
    case kKexHashSha256:
        return _voHash::kSha256;
    case kKexHashSha384:
        return _voHash::kSha384;
    case kKexHashSha512:
        return _voHash::kSha512;
    default:
        return _voHash::kSha1;
    }
}

// Replaces out's content with the listed name when the number is in the table, otherwise with the
// number in decimal. So 94 gives "CHANNEL_DATA" and 7 gives "7". Number 31 is used by both the
// group-exchange group message and the plain exchange reply, so its name carries both.
void sshMessageName(uint32_t msgType, StringBuffer &out)
{
    static const struct {
        uint32_t n;
        const char *name;
    } kNames[] = {
        {1, "DISCONNECT"},
        {2, "IGNORE"},
        {3, "UNIMPLEMENTED"},
        {4, "DEBUG"},
        {5, "SERVICE_REQUEST"},
        {6, "SERVICE_ACCEPT"},
        {20, "KEXINIT"},
        {21, "NEWKEYS"},
        {30, "KEXDH_INIT"},
        {31, "KEX_DH_GEX_GROUP/KEXDH_REPLY"},
        {32, "KEX_DH_GEX_INIT"},
        {33, "KEX_DH_GEX_REPLY"},
        {50, "USERAUTH_REQUEST"},
        {51, "USERAUTH_FAILURE"},
        {52, "USERAUTH_SUCCESS"},
        {53, "USERAUTH_BANNER"},
        {60, "USERAUTH_PK_OK"},
        {61, "USERAUTH_INFO_RESPONSE"},
        {80, "GLOBAL_REQUEST"},
        {81, "REQUEST_SUCCESS"},
        {82, "REQUEST_FAILURE"},
        {90, "CHANNEL_OPEN"},
        {91, "CHANNEL_OPEN_CONFIRMATION"},
        {92, "CHANNEL_OPEN_FAILURE"},
        {93, "CHANNEL_WINDOW_ADJUST"},
        {94, "CHANNEL_DATA"},
        {95, "CHANNEL_EXTENDED_DATA"},
        {96, "CHANNEL_EOF"},
        {97, "CHANNEL_CLOSE"},
        {98, "CHANNEL_REQUEST"},
        {99, "CHANNEL_SUCCESS"},
        {100, "CHANNEL_FAILURE"},
    };
    out.clear();
    for (const auto &e : kNames) {
        if (e.n == msgType) {
            out.append(e.name);
            return;
        }
    }
    out.appendUint(msgType);
}

} // namespace ssh
} // namespace vorlane
