/*
 * Implements the PKCS#12 key and IV derivation and the decryption built on it, a key store scheme
 * that XORs a private key with a SHA-1 keystream, and a process-wide cap on iteration counts.
 * decryptPkcs12 creates the cipher first so that its block size can set the IV length. It then
 * calls deriveKey_pfx twice, with ID bytes 1 and 2, before decrypting a copy of the input.
 * checkKeyFileIterations compares a count against the cap, which any thread may change through an
 * atomic. jksDecrypt splits its input into salt, encrypted bytes and check value and needs no
 * cipher object.
 */
#include "lib/crypto/Pkcs12Kdf.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/Cipher.h"
#include "lib/crypto/HashIds.h"
#include "lib/crypto/SymSettings.h"

#include <atomic>
#include <cstring>
#include <memory>

namespace vorlane {

namespace {

// Atomic, so the cap can be read and changed from different threads without a lock; it starts at
// the header's default.
std::atomic<uint32_t> g_maxIterations{kDefaultMaxKeyFileIterations};

// Appends copies of the source until the length is the next multiple of v (nothing when empty).
void repeatToBlocks(const DataBuffer &source, uint32_t v, DataBuffer &out)
{
    uint32_t n = source.getSize();
    if (n == 0)
        return;
    // Rounds n up to a multiple of v: a 20-byte source with v 64 fills 64 bytes, three whole
    // copies plus 4 bytes of a fourth.
    uint32_t total = v * ((n + v - 1) / v);
    for (uint32_t i = 0; i < total; ++i)
        out.appendByte(source.byteAt(i % n));
}

} // namespace

uint32_t maxKeyFileIterations() { return g_maxIterations.load(); }

void setMaxKeyFileIterations(uint32_t count) { g_maxIterations.store(count); }

bool checkKeyFileIterations(uint32_t count, LogBase &log)
{
    // A count equal to the cap still passes.
    if (count <= maxKeyFileIterations())
        return true;
    log.logError("Iteration count exceeds the allowed maximum.");
    log.logDataUInt32("iterationCount", count);
    log.logDataUInt32("maxIterations", maxKeyFileIterations());
    return false;
}

bool deriveKey_pfx(XString &password, bool truncate, bool absent, const DataBuffer &salt, uint8_t id,
                   int32_t iterations, const char *hashName, uint32_t byteCount, DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "deriveKey_pfx");
    out.clear();
    out.setSecure(true);
    StringBuffer name;
    name.append(hashName != nullptr ? hashName : "");
    name.toLowerCase();
    // Starts from SHA-1 sizes (20-byte digest, 64-byte block); names without "sha" get 16, sha256
    // gets 32, and sha384 and sha512 get 48 and 64 with a 128-byte block v.
    uint32_t u = 20, v = 64;
    if (!name.containsSubstring("sha")) {
        u = 16;
    } else if (name.containsSubstring("sha256")) {
        u = 32;
    } else if (name.containsSubstring("sha384")) {
        u = 48;
        v = 128;
    } else if (name.containsSubstring("sha512")) {
        u = 64;
        v = 128;
    }
    int hashId = _voHash::hashIdFromName(hashName);
    if (hashId <= 0 || !_voHash::hasAlgorithm(hashId))
        hashId = _voHash::kSha1;
    // u must match the real digest length, because the output is built from u-byte pieces and B
    // repeats A every u bytes; v keeps the value guessed from the name.
    if (_voHash::hashLength(hashId) != u)
        u = _voHash::hashLength(hashId);

    DataBuffer p;
    p.setSecure(true);
    // Only an absent password with empty text skips the encoding; an empty but present password
    // still goes through getUtf16Be.
    if (!(absent && password.isEmpty()))
        password.getUtf16Be(true, p);
    // Keeps the first 64 bytes of the encoded password.
    if (truncate && p.getSize() > 64)
        p.shorten(p.getSize() - 64);

    DataBuffer i;
    i.setSecure(true);
    // I = S || P, each stretched to a multiple of v; an empty salt or password adds nothing.
    repeatToBlocks(salt, v, i);
    repeatToBlocks(p, v, i);

    DataBuffer d;
    // D is v copies of the ID byte.
    d.appendCharN(id, v);
    DataBuffer a, input;
    a.setSecure(true);
    input.setSecure(true);
    while (out.getSize() < byteCount) {
        input.clear();
        input.appendDb(d);
        input.appendDb(i);
        a.clear();
        // A = H^iterations(D || I); counts of 1 or less hash once.
        if (!_voHash::hashToBuffer(input.getData(), input.getSize(), hashId, a))
            return false;
        for (int32_t k = 1; k < iterations; ++k) {
            input.clear();
            input.appendDb(a);
            a.clear();
            _voHash::hashToBuffer(input.getData(), input.getSize(), hashId, a);
        }
        uint32_t wanted = byteCount - out.getSize();
        // When the rest fits in this A, takes its first wanted bytes and stops; byteCount 24 with
        // SHA-1 takes 20 bytes, then 4.
        if (wanted <= u) {
            out.append(a.getData(), wanted);
            break;
        }
        out.appendDb(a);
        // Ij = (Ij + B + 1) mod 2^(8v) for every v-byte block of I, B being A repeated to v bytes.
        unsigned char *blocks = i.getData();
        for (uint32_t start = 0; start + v <= i.getSize(); start += v) {
            uint32_t carry = 1;
            for (uint32_t k = v; k > 0; --k) {
                // Byte k-1 of B is byte (k-1) mod u of A; with u 20 and v 64, block byte 63 adds
                // A[3].
                uint32_t sum = blocks[start + k - 1] + a.byteAt((k - 1) % u) + carry;
                blocks[start + k - 1] = static_cast<unsigned char>(sum);
                carry = sum >> 8;
            }
        }
    }
    return true;
}

bool decryptPkcs12(const char *passwordUtf8, bool truncate, const char *hashName, int32_t algorithmId,
                   int32_t keyBits, const DataBuffer &salt, int32_t iterations, const DataBuffer &encrypted,
                   DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "decryptPkcs12");
    out.clear();
    XString password;
    password.setSecure(true);
    // A null password, not an empty one, marks the password as absent for deriveKey_pfx.
    bool absent = passwordUtf8 == nullptr;
    if (!absent)
        password.appendUtf8(passwordUtf8);

    std::unique_ptr<_voCrypt> cipher(_voCrypt::createNewCrypt(algorithmId));
    if (!cipher) {
        log.logError("Failed to create encryptor for PKCS12 decryption");
        log.logDataInt("encAlgId", algorithmId);
        return false;
    }
    _voSymSettings settings;
    settings.m_cipherMode = 0;
    settings.m_paddingScheme = 0;
    settings.setKeyLength(keyBits, algorithmId);
    // The RC2 effective bits are set equal to the key length.
    settings.m_rc2EffectiveBits = static_cast<uint32_t>(keyBits);

    DataBuffer key, iv;
    // ID 1 derives keyBits / 8 key bytes, so 192 bits gives 24.
    if (!deriveKey_pfx(password, truncate, absent, salt, 1, iterations, hashName, static_cast<uint32_t>(keyBits) / 8,
                       key, log)) {
        log.logError("PKCS12 derive key failed.");
        return false;
    }
    // ID 2 derives one cipher block of IV, 8 bytes for an 8-byte block; a block size of 0 derives
    // 1 byte.
    uint32_t blockSize = cipher->getBlockSize() > 0 ? cipher->getBlockSize() : 1;
    if (!deriveKey_pfx(password, truncate, absent, salt, 2, iterations, hashName, blockSize, iv, log)) {
        log.logError("PKCS12 derive IV failed.");
        return false;
    }
    settings.setKeyBytes(key.getData(), key.getSize());
    settings.setIvBytes(iv.getData(), iv.getSize());
    // The cipher gets a copy of the input, so the caller's buffer is not handed to it.
    DataBuffer input;
    input.setSecure(true);
    input.appendDb(encrypted);
    return cipher->decryptAll(settings, input, out, log);
}

bool jksDecrypt(XString &password, const DataBuffer &protectedKey, DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "jksDecrypt");
    out.clear();
    out.setSecure(true);
    password.setSecure(true);
    const uint32_t size = protectedKey.getSize();
    // Needs more than the 20-byte salt, the 20-byte check and 16 further bytes; smaller input
    // fails without a log entry.
    if (size <= 56)
        return false;
    // The encrypted length: 100 bytes of input give 60 encrypted bytes between salt and check.
    const uint32_t n = size - 40;
    const unsigned char *salt = protectedKey.getData();
    const unsigned char *encrypted = salt + 20;
    const unsigned char *check = encrypted + n;

    DataBuffer p;
    p.setSecure(true);
    // UTF-16 big-endian, passed false where deriveKey_pfx passes true.
    password.getUtf16Be(false, p);
    DataBuffer stream, input;
    stream.setSecure(true);
    input.setSecure(true);
    unsigned char digest[20];
    std::memcpy(digest, salt, 20);
    // Keystream: each round hashes the password bytes and then the previous digest, starting from
    // the salt, and adds up to 20 bytes. 60 bytes take three full rounds; 50 take three rounds
    // with 10 bytes from the last.
    while (stream.getSize() < n) {
        input.clear();
        input.appendDb(p);
        input.append(digest, 20);
        _voHash::hashToBytes(input.getData(), input.getSize(), _voHash::kSha1, digest);
        uint32_t take = n - stream.getSize() < 20 ? n - stream.getSize() : 20;
        stream.append(digest, take);
    }
    if (stream.getSize() != n) {
        log.logError("xorKey not equal in size to encryptedKey");
        return false;
    }
    // XORing the encrypted bytes with the keystream recovers the key.
    for (uint32_t i = 0; i < n; ++i)
        out.appendByte(static_cast<uint8_t>(encrypted[i] ^ stream.byteAt(i)));
    input.clear();
    input.appendDb(p);
    input.appendDb(out);
    // The check value is SHA-1 of the password bytes followed by the recovered key; on a mismatch
    // the recovered bytes are wiped.
    _voHash::hashToBytes(input.getData(), input.getSize(), _voHash::kSha1, digest);
    if (std::memcmp(digest, check, 20) != 0) {
        log.logError("Password is incorrect.");
        out.secureClear();
        return false;
    }
    return true;
}

} // namespace vorlane
