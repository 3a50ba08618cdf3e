/*
 * Loads OpenSSH "openssh-key-v1" private keys. The loader parses the header (cipher, KDF and its
 * options, public key blobs, private section). When the key is encrypted, it derives key and IV
 * with bcrypt-pbkdf and decrypts the section with AES (CBC, CTR or GCM), triple DES or
 * chacha20-poly1305. It then compares the two check integers and builds an RSA, ECDSA, Ed25519 or
 * DSA key from the private blob. A process-wide atomic cap on bcrypt rounds bounds the work a file
 * can demand. Separately, setOpenSshPassword derives the key of legacy PEM encryption from a
 * password and the DEK-Info IV with two MD5 rounds. Every step logs and returns false on failure.
 */
#include "lib/pubkey/OpenSshKey.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/MemUtils.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/Bcrypt.h"
#include "lib/crypto/ChachaPolyContext.h"
#include "lib/crypto/Cipher.h"
#include "lib/crypto/Md5.h"
#include "lib/crypto/SymSettings.h"
#include "lib/pubkey/DsaKey.h"
#include "lib/pubkey/EccKey.h"
#include "lib/pubkey/Ed25519.h"
#include "lib/pubkey/Ed25519Key.h"
#include "lib/pubkey/MpInt.h"
#include "lib/pubkey/PublicKey.h"
#include "lib/pubkey/RsaKey.h"
#include "lib/pubkey/SshWire.h"

#include <atomic>
#include <cstring>
#include <memory>

namespace vorlane {

namespace {

// These are algorithm identifiers given to _voCrypt::createNewCrypt and to the key-length setting.
constexpr int kAes = 2;
constexpr int kTripleDesOpenSsh = 777;

struct CipherSizes {
    const char *name;
    uint32_t key, iv;
};

// The sum of the two lengths is the bcrypt-pbkdf output length, with the key first and the IV
// right after it. For example, aes256-ctr needs 48 bytes: 32 key and 16 IV.
const CipherSizes kCiphers[] = {
    {"aes128-cbc", 16, 16},
    {"aes192-cbc", 24, 16},
    {"aes256-cbc", 32, 16},
    {"aes128-ctr", 16, 16},
    {"aes192-ctr", 24, 16},
    {"aes256-ctr", 32, 16},
    // GCM takes a 12-byte nonce; deriving 16 would change every derived byte (the KDF spreads
    // its output by the total length) and no key written by ssh-keygen would open.
    {"aes128-gcm@openssh.com", 16, 12},
    {"aes256-gcm@openssh.com", 32, 12},
    // Two 256-bit keys (the second keys the packet lengths of the transport, unused here).
    {"chacha20-poly1305@openssh.com", 64, 0},
    {"3des-cbc", 24, 8},
};

// For example, endsWith("aes128-cbc", "-cbc") is true. A suffix longer than s is never matched.
bool endsWith(const char *s, const char *suffix)
{
    const size_t n = strlen(s), m = strlen(suffix);
    return n >= m && strcmp(s + n - m, suffix) == 0;
}

// chacha20-poly1305@openssh.com with sequence number 0 and no length: the tag covers the
// ciphertext.
bool decryptChaChaPoly(const unsigned char *key64, const DataBuffer &section, const DataBuffer &tag, DataBuffer &out)
{
    // An empty tag, left when the file ends too soon, fails here.
    if (tag.getSize() != 16)
        return false;
    ChachaPolyContext chacha;
    chacha.setKey(key64);
    chacha.start(0);
    // The tag is checked over the ciphertext before anything is written, so a wrong pass phrase or
    // damaged data returns false with out unchanged.
    if (!chacha.open(nullptr, section.getData(), section.getSize(), tag.getData()))
        return false;
    // The ciphertext is appended first and then decrypted in place from the old end of out, so
    // earlier contents of out are kept.
    const uint32_t at = out.getSize();
    if (!out.appendDb(section))
        return false;
    chacha.xorBody(out.getData() + at, out.getData() + at, section.getSize());
    return true;
}

// Decrypts the private section into out. The AEAD ciphers check the tag that follows the
// section.
bool decryptSection(const char *name, const DataBuffer &keyIv, uint32_t keyLen, uint32_t ivLen, DataBuffer &section,
                    const DataBuffer &tag, DataBuffer &out, LogBase &log)
{
    // The cipher is chosen by substring of the name. ChaCha gets the whole 64 derived bytes as its
    // key.
    if (strstr(name, "chacha") != nullptr)
        return decryptChaChaPoly(keyIv.getData(), section, tag, out);
    const bool gcm = strstr(name, "-gcm") != nullptr;
    const bool tripleDes = strncmp(name, "3des", 4) == 0;
    const int algorithm = tripleDes ? kTripleDesOpenSsh : kAes;
    std::unique_ptr<_voCrypt> crypt(_voCrypt::createNewCrypt(algorithm));
    if (crypt == nullptr)
        return false;
    _voSymSettings settings;
    // The mode is GCM for "-gcm" names. Otherwise it is CBC for triple DES and "-cbc" names, and
    // CTR for the rest.
    settings.m_cipherMode = gcm ? kModeGcm : tripleDes || endsWith(name, "-cbc") ? kModeCbc : kModeCtr;
    if (gcm)
        settings.m_tag.appendDb(tag);
    // The section is padded to the block size with 1, 2, 3 ...: nothing for the cipher to strip.
    settings.m_paddingScheme = 3;
    settings.setKeyLength(static_cast<int32_t>(keyLen * 8), algorithm);
    settings.setKeyBytes(keyIv.getData(), keyLen);
    // The IV is read right after the key in the derived bytes, 12 bytes for GCM and 8 for triple
    // DES.
    settings.setIvBytes(keyIv.getData() + keyLen, ivLen);
    return crypt->decryptAll(settings, section, out, log);
}

} // namespace

namespace {
// The cap is atomic, so it can be changed from any thread. A change applies to loads that start
// afterwards.
std::atomic<uint32_t> g_maxBcryptRounds{kDefaultMaxBcryptRounds};
} // namespace

uint32_t maxBcryptRounds() { return g_maxBcryptRounds.load(); }

void setMaxBcryptRounds(uint32_t rounds) { g_maxBcryptRounds.store(rounds); }

// The name must match exactly, including case. keyLen and ivLen are untouched when it does not.
bool openSshCipherSizes(const char *cipherName, uint32_t &keyLen, uint32_t &ivLen, LogBase &log)
{
    for (const CipherSizes &c : kCiphers) {
        if (strcmp(c.name, cipherName) == 0) {
            keyLen = c.key;
            ivLen = c.iv;
            return true;
        }
    }
    log.logError("Unrecognized openssh cipher name");
    log.logDataAnsi("cipherName", cipherName);
    return false;
}

namespace {

// "ecdsa-sha2-<curve>": curve identifier, public point, private scalar.
bool eccFromBlob(const DataBuffer &blob, uint32_t typeStart, uint32_t &offset, _voPublicKey &target, LogBase &log)
{
    StringBuffer curve;
    if (!sshParseString(blob, offset, curve)) {
        log.logError("Failed to parse PuTTY key type.");
        return false;
    }
    log.logDataSb("puttyKeyType", curve);
    DataBuffer point, scalar;
    point.setSecure(true);
    scalar.setSecure(true);
    if (!sshParseBinaryString(blob, offset, point, log) || !sshParseBinaryString(blob, offset, scalar, log)) {
        log.logError("Parse failure.");
        return false;
    }
    // The loader reads the section again from the key type: type, curve, point, scalar.
    DataBuffer section;
    section.setSecure(true);
    // typeStart marks where the key type begins, so this copy runs from the type through the
    // scalar just parsed.
    section.append(blob.getData() + typeStart, offset - typeStart);
    return target.createEmptyKey(_voPublicKey::kEcc) &&
           target.getEcc()->loadPrivateFromPuttySsh(curve.getString(), point.getData(), point.getSize(), section, log);
}

// "ssh-ed25519": public key, then seed and public key (or the bare seed).
bool ed25519FromBlob(const DataBuffer &blob, uint32_t &offset, _voPublicKey &target, LogBase &log)
{
    DataBuffer pub, priv;
    priv.setSecure(true);
    if (!sshParseBinaryString(blob, offset, pub, log))
        return false;
    if (pub.getSize() != 32) {
        log.logError("ed25519 public key size not equal to 32.");
        return false;
    }
    if (!sshParseBinaryString(blob, offset, priv, log))
        return false;
    // A 64-byte value is the seed followed by the public key. Either way, only the first 32 bytes
    // are stored below.
    if (priv.getSize() != 64 && priv.getSize() != 32) {
        log.logDataUInt32("ed25519_priv_key_size", priv.getSize());
        log.logError("ed25519 private key size not equal to 32.");
        return false;
    }
    // The public key must be the one the seed gives, or the file is damaged.
    unsigned char derived[32], seed[32];
    // Only the derived public key is used. The seed output is wiped at once.
    ed25519PublicFromPrivate(priv.getData(), derived, seed);
    const bool matches = std::memcmp(derived, pub.getData(), 32) == 0;
    secureWipe(seed, sizeof seed);
    if (!matches) {
        log.logError("The ed25519 public key does not belong to the private key.");
        return false;
    }
    if (!target.createEmptyKey(_voPublicKey::kEd25519))
        return false;
    _voEd25519 &key = *target.getEd25519();
    key.m_pubKey.appendDb(pub);
    key.m_privKey.setSecure(true);
    key.m_privKey.append(priv.getData(), 32);
    return true;
}

// "ssh-dss": p, q, g, y, x.
bool dsaFromBlob(const DataBuffer &blob, uint32_t &offset, _voPublicKey &target, LogBase &log)
{
    if (!target.createEmptyKey(_voPublicKey::kDsa))
        return false;
    dsa_key &key = *target.getDsa();
    for (mp_int *v : {&key.m_p, &key.m_q, &key.m_g, &key.m_y, &key.m_x}) {
        if (!sshParseMpint(blob, offset, *v, log)) {
            log.logError("Parse failure.");
            return false;
        }
    }
    // This is q's width in bytes, rounded up. For example, a 160-bit q gives 20.
    key.m_groupOrderSize = static_cast<int32_t>((mp_count_bits(key.m_q.raw()) + 7) / 8);
    key.m_isPrivate = 1;
    // y must be g^x mod p, or the numbers do not form a key.
    mp_int check;
    // A zero p is rejected before the exponentiation, whose modulus it would be.
    if (mp_iszero(key.m_p.raw()) || mp_exptmod(key.m_g.raw(), key.m_x.raw(), key.m_p.raw(), check.raw()) != MP_OKAY ||
        mp_cmp(check.raw(), key.m_y.raw()) != MP_EQ) {
        log.logError("The DSA private key does not match its public key.");
        return false;
    }
    return true;
}

} // namespace

bool openSShPrivKeyBlobToKey(const DataBuffer &blob, uint32_t offset, _voPublicKey &target, LogBase &log)
{
    LogContextExitor ctx(log, "openSShPrivKeyBlobToKey");
    // typeStart is kept because the ECDSA loader needs the section again from the key type.
    const uint32_t typeStart = offset;
    StringBuffer type;
    if (!sshParseString(blob, offset, type)) {
        log.logError("Parse failure.");
        return false;
    }
    log.logDataSb("keyType", type);
    bool loaded;
    // Any type containing "rsa", in any case, is read as RSA. Types other than RSA, "ecdsa-" and
    // "ssh-ed25519" fall through to the DSA parser.
    if (type.containsSubstringIgnoreCase("rsa")) {
        mp_int n, e, d, qInv, p, q;
        // The order is n, e, d, iqmp, p, q. The key is rebuilt from the primes, and the stored n
        // must equal the product, or the load fails.
        for (mp_int *v : {&n, &e, &d, &qInv, &p, &q}) {
            if (!sshParseMpint(blob, offset, *v, log)) {
                log.logError("Parse failure.");
                target.clearKey();
                return false;
            }
        }
        loaded = target.createEmptyKey(_voPublicKey::kRsa);
        if (loaded) {
            rsa_key &key = *target.getRsa();
            // e must fit in 32 bits; 65537, for example, needs 17.
            loaded = mp_count_bits(e.raw()) <= 32 && key.setFromPrimes(p, q, mp_get_u32(e.raw()), d, qInv) &&
                     mp_cmp(key.n.raw(), n.raw()) == MP_EQ;
            if (!loaded)
                log.logError("Parse failure.");
        }
    } else if (type.beginsWith("ecdsa-")) {
        loaded = eccFromBlob(blob, typeStart, offset, target, log);
    } else if (type.equals("ssh-ed25519")) {
        loaded = ed25519FromBlob(blob, offset, target, log);
    } else {
        loaded = dsaFromBlob(blob, offset, target, log);
    }
    if (!loaded) {
        target.clearKey();
        return false;
    }
    StringBuffer comment;
    // The trailing comment is optional: a blob without one still loads.
    if (sshParseString(blob, offset, comment))
        target.comment().setString(comment.getString());
    return true;
}

bool loadOpenSshKeyV1(_voPublicKey &target, const DataBuffer &bytes, const char *password, LogBase &log)
{
    LogContextExitor ctx(log, "loadOpenSshKeyV1");
    static const char kMagic[] = "openssh-key-v1";
    // sizeof kMagic counts the terminating NUL, so the NUL is compared too and parsing starts at
    // 15. A file holding only the magic is rejected.
    if (bytes.getSize() <= 15 || memcmp(bytes.getData(), kMagic, sizeof kMagic) != 0) {
        log.logError("Key must begin with 'openssh-key-v1'");
        return false;
    }
    uint32_t offset = 15;
    StringBuffer cipher, kdf;
    DataBuffer kdfOptions, publicBlob, section;
    uint32_t numKeys = 0;
    if (!sshParseString(bytes, offset, cipher)) {
        log.logError("no cipher name");
        return false;
    }
    log.logDataSb("cipherName", cipher);
    if (!sshParseString(bytes, offset, kdf)) {
        log.logError("no kdf name");
        return false;
    }
    log.logDataSb("kdfName", kdf);
    if (!sshParseBinaryString(bytes, offset, kdfOptions, log)) {
        log.logError("no kdf options");
        return false;
    }
    if (!sshParseUint32(bytes, offset, numKeys)) {
        log.logError("no num keys");
        return false;
    }
    log.logDataUInt32("numKeys", numKeys);
    // Every public blob is parsed to advance the offset, but only the first is kept, and only one
    // private key is read from the section. Zero keys leave publicBlob empty, which fails the
    // public type parse below.
    for (uint32_t i = 0; i < numKeys; ++i) {
        DataBuffer blob;
        if (!sshParseBinaryString(bytes, offset, blob, log)) {
            log.logError("error parsing public key");
            return false;
        }
        if (i == 0)
            publicBlob.takeDb(blob);
    }
    log.logDataUInt32("szPubKey", publicBlob.getSize());
    section.setSecure(true);
    if (!sshParseBinaryString(bytes, offset, section, log)) {
        log.logError("error parsing encrypted private keys");
        return false;
    }
    log.logDataUInt32("szEncryptedPrivKeys", section.getSize());

    DataBuffer salt;
    uint32_t rounds = 0, kdfOffset = 0;
    // The bcrypt options hold the salt string, then the round count.
    if (strcmp(kdf.getString(), "bcrypt") == 0) {
        if (!sshParseBinaryString(kdfOptions, kdfOffset, salt, log)) {
            log.logError("error parsing bcrypt salt");
            return false;
        }
        log.logDataUInt32("bcryptSaltLen", salt.getSize());
        if (!sshParseUint32(kdfOptions, kdfOffset, rounds)) {
            log.logError("error parsing bcrypt rounds");
            return false;
        }
        log.logDataUInt32("bcryptRounds", rounds);
        // The cap is checked before the derivation, whose cost grows with rounds.
        if (rounds > maxBcryptRounds()) {
            log.logError("bcrypt rounds exceed the allowed maximum.");
            log.logDataUInt32("maxRounds", maxBcryptRounds());
            return false;
        }
    } else if (strcmp(kdf.getString(), "none") != 0) {
        log.logError("Unknown kdf name.");
        return false;
    }
    // The public blob is only checked and logged. Nothing from it reaches the loaded key.
    uint32_t pubOffset = 0;
    StringBuffer pubType;
    DataBuffer pubBytes;
    if (!sshParseString(publicBlob, pubOffset, pubType)) {
        log.logError("no public key type");
        return false;
    }
    log.logDataSb("publicKeyType", pubType);
    if (!sshParseBinaryString(publicBlob, pubOffset, pubBytes, log)) {
        log.logError("error parsing public key bytes");
        return false;
    }
    log.logDataUInt32("publicKeyByteLen", pubBytes.getSize());

    DataBuffer plain;
    plain.setSecure(true);
    if (strcmp(cipher.getString(), "none") != 0) {
        uint32_t keyLen = 0, ivLen = 0;
        if (!openSshCipherSizes(cipher.getString(), keyLen, ivLen, log))
            return false;
        DataBuffer keyIv;
        keyIv.setSecure(true);
        _voBcrypt bcrypt;
        // A null password is treated as an empty one.
        const char *pw = password != nullptr ? password : "";
        if (!bcryptPbkdf(bcrypt, reinterpret_cast<const unsigned char *>(pw), static_cast<uint32_t>(strlen(pw)),
                         salt.getData(), salt.getSize(), rounds, keyLen + ivLen, keyIv, log)) {
            log.logError("bcryptPbkdf failed.");
            return false;
        }
        log.logDataUInt32("symKeyIvSize", keyIv.getSize());
        if (keyIv.getSize() != keyLen + ivLen) {
            log.logError("Bcrypt produced wrong number of bytes.");
            return false;
        }
        // The AEAD tag follows the section, outside any string.
        DataBuffer tag;
        const bool aead = strstr(cipher.getString(), "-gcm") != nullptr || strstr(cipher.getString(), "chacha") != nullptr;
        // The 16-byte tag sits right after the section string. When fewer bytes remain, the tag
        // stays empty and decryptChaChaPoly rejects it.
        if (aead && bytes.getSize() - offset >= 16)
            tag.append(bytes.getData() + offset, 16);
        if (!decryptSection(cipher.getString(), keyIv, keyLen, ivLen, section, tag, plain, log)) {
            log.logError("Failed to decrypt private keys.");
            return false;
        }
    } else {
        // An unencrypted section is moved, not copied.
        plain.takeDb(section);
    }
    // The plaintext begins with two check integers that must be equal. For CBC and CTR this is the
    // only test of the pass phrase.
    uint32_t at = 0, check1 = 0, check2 = 0;
    if (!sshParseUint32(plain, at, check1) || !sshParseUint32(plain, at, check2)) {
        log.logError("checkints not present.");
        log.logDataUInt32("privKeysSize", plain.getSize());
        return false;
    }
    // A wrong pass phrase shows up here.
    if (check1 != check2) {
        log.logError("checkint's are not equal.");
        log.logDataHexInt("checkint_1", check1);
        log.logDataHexInt("checkint_2", check2);
        log.logDataUInt32("privKeysSize", plain.getSize());
        return false;
    }
    // Key parsing starts right after the check integers.
    if (!openSShPrivKeyBlobToKey(plain, at, target, log)) {
        log.logError("Failed to load private key blob...");
        return false;
    }
    return true;
}

bool setOpenSshPassword(const char *password, DataBuffer &keyOut, const DataBuffer &iv, LogBase &log)
{
    LogContextExitor ctx(log, "setOpenSshPassword");
    // keyOut is cleared first, so on success it holds exactly the 32 derived bytes (D1 then D2).
    keyOut.secureClear();
    keyOut.setSecure(true);
    // Only the first 8 IV bytes serve as salt.
    if (iv.getSize() < 8) {
        log.logError("No IV found in DEK-Info header.");
        return false;
    }
    const char *pw = password != nullptr ? password : "";
    DataBuffer material;
    material.setSecure(true);
    unsigned char d[16];
    _voMd5 md5;
    // D1 = MD5(password, salt); D2 = MD5(D1, password, salt).
    material.append(pw, static_cast<uint32_t>(strlen(pw)));
    material.append(iv.getData(), 8);
    md5.digestData(material, d);
    keyOut.append(d, 16);
    // The buffer is wiped between rounds so the first input does not linger.
    material.secureClear();
    material.append(d, 16);
    material.append(pw, static_cast<uint32_t>(strlen(pw)));
    material.append(iv.getData(), 8);
    md5.digestData(material, d);
    keyOut.append(d, 16);
    secureWipe(d, sizeof d);
    return true;
}

} // namespace vorlane
