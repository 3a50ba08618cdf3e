/*
 * Builds and checks the PKCS #1 block formats on plain octet strings: MGF1 masks, OAEP encryption
 * blocks, PSS signature blocks, and the version 1.5 blocks of type 1 and type 2, all sized from
 * the modulus bit count alone. The encoders that need randomness (oaep_encode, pss_encode) draw it
 * and then hand it to their _with_seed and _with_salt twins, which do the deterministic layout, so
 * both paths share one code path. OAEP and PSS both mask through mgf1. The encryption-block
 * decoders fold their checks into all-ones or zero masks built by the small helpers below instead
 * of branching on content. pss_verify repeats pssDecodeOnce with several MGF hashes.
 */
#include "lib/pubkey/Pkcs1Encoding.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/GlobalRandom.h"
#include "lib/crypto/HashIds.h"

#include <cstring>

namespace vorlane {

namespace {

// All-ones when the condition holds, else zero; branch-free so timing does not follow secrets.
inline uint32_t ctIsZero(uint32_t x) { return 0u - (((x | (0u - x)) >> 31) ^ 1u); }
// ctIsZero relies on x | -x having its top bit set for every nonzero x: the shift gives 1 for
// nonzero, XOR with 1 flips it, and negation spreads the bit over the word, so ctEq(2, 2) is
// 0xFFFFFFFF and ctEq(2, 3) is 0.
inline uint32_t ctEq(uint32_t a, uint32_t b) { return ctIsZero(a ^ b); }
// Takes a where mask is all-ones and b where it is zero; mask must be one of those two values,
// which is what every ct helper here returns.
inline uint32_t ctSelect(uint32_t mask, uint32_t a, uint32_t b) { return (mask & a) | (~mask & b); }
// All-ones when a < b (both below 2^31).
inline uint32_t ctLess(uint32_t a, uint32_t b) { return 0u - ((a - b) >> 31); }

// ORs every differing bit into diff over all n octets without an early exit, so the time depends
// only on n; equal buffers, and n of zero, give all-ones.
uint32_t ctBytesEqual(const unsigned char *a, const unsigned char *b, uint32_t n)
{
    uint32_t diff = 0;
    for (uint32_t i = 0; i < n; ++i)
        diff |= static_cast<uint32_t>(a[i] ^ b[i]);
    return ctIsZero(diff);
}

// Applies a mask in place; both buffers must hold n octets, and each caller asks mgf1 for exactly
// the length it then XORs.
void xorInto(unsigned char *dst, const unsigned char *mask, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        dst[i] ^= mask[i];
}

// Treats a null pointer as the empty string, passing a one-octet dummy with length 0 so the hash
// routine never sees null.
bool hashOf(const unsigned char *data, uint32_t n, int hashId, DataBuffer &out)
{
    static const unsigned char kEmpty = 0;
    return _voHash::hashToBuffer(data != nullptr ? data : &kEmpty, data != nullptr ? n : 0, hashId, out);
}

// emBits = modBits - 1: the encoded message of PSS is one bit shorter than the modulus.
uint32_t pssEncodedLength(uint32_t modBits) { return modBits == 0 ? 0 : Pkcs1Encoding::modulusBytes(modBits - 1); }
// The bits of the first octet above emBits.
uint32_t pssTopBits(uint32_t modBits, uint32_t emLen) { return 8 * emLen - (modBits - 1); }

} // namespace

// Hashes seed || 32-bit big-endian counter for counter 0, 1, 2 and so on, and concatenates the
// digests, truncating the last; e.g. hLen 32 and maskLen 70 take 32 + 32 + 6 octets over three
// rounds.
bool Pkcs1Encoding::mgf1(int hashId, const unsigned char *seed, uint32_t seedLen, uint32_t maskLen, DataBuffer &out,
                         LogBase &log)
{
    out.clear();
    if (seed == nullptr || seedLen == 0 || maskLen == 0) {
        log.logError("NULL input param in Mask Generation Function");
        return false;
    }
    if (hashId == 0)
        hashId = _voHash::kSha256;
    const uint32_t hLen = _voHash::hashLength(hashId);
    DataBuffer work;
    work.setSecure(true);
    // The work buffer is seed followed by four counter octets reserved by appending a zero word,
    // and the loop rewrites those octets in place each round. An hLen of 0 would let the loop
    // append nothing and never end, so it is refused here.
    if (hLen == 0 || !work.ensureCapacity(seedLen + 32) || !work.append(seed, seedLen) || !work.appendUint32Be(0)) {
        log.logError("Memory error");
        log.logDataUInt32("SeedLen", seedLen);
        return false;
    }
    out.setSecure(true);
    unsigned char digest[_voHash::kMaxDigestLength];
    for (uint32_t counter = 0; out.getSize() < maskLen; ++counter) {
        unsigned char *c = work.getDataAt(seedLen);
        c[0] = static_cast<unsigned char>(counter >> 24);
        c[1] = static_cast<unsigned char>(counter >> 16);
        c[2] = static_cast<unsigned char>(counter >> 8);
        c[3] = static_cast<unsigned char>(counter);
        if (!_voHash::hashToBytes(work.getData(), seedLen + 4, hashId, digest))
            return false;
        // take is the smaller of what remains and one digest, so out stops at exactly maskLen
        // octets.
        const uint32_t take = maskLen - out.getSize() < hLen ? maskLen - out.getSize() : hLen;
        if (!out.append(digest, take))
            return false;
    }
    return true;
}

bool Pkcs1Encoding::oaep_encode(const unsigned char *msg, uint32_t msgLen, const unsigned char *label,
                                uint32_t labelLen, uint32_t modBits, int oaepHash, int mgfHash, DataBuffer &out,
                                LogBase &log)
{
    out.clear();
    DataBuffer seed;
    seed.setSecure(true);
    const uint32_t hLen = _voHash::hashLength(oaepHash);
    // The size checks come first so that a block that cannot be made costs no random draw.
    const uint32_t k = modulusBytes(modBits);
    // When any of these fails, no seed is drawn, and the empty seed reaches oaep_encode_with_seed,
    // which re-tests the same bounds and logs its own text.
    if (msg != nullptr && 2 * hLen < k - 2 && msgLen <= k - 2 * hLen - 2 &&
        !GlobalRandom::genRandomBytesLogged(hLen, seed, log))
        return false;
    return oaep_encode_with_seed(msg, msgLen, label, labelLen, modBits, oaepHash, mgfHash, seed, out, log);
}

// Lays out EM = 0x00 || maskedSeed || maskedDB, with DB = lHash || zero padding || 0x01 || message
// and DB being k - hLen - 1 octets. For example, k 256 with hLen 32 leaves at most 256 - 64 - 2 =
// 190 message octets.
bool Pkcs1Encoding::oaep_encode_with_seed(const unsigned char *msg, uint32_t msgLen, const unsigned char *label,
                                          uint32_t labelLen, uint32_t modBits, int oaepHash, int mgfHash,
                                          const DataBuffer &seed, DataBuffer &out, LogBase &log)
{
    out.clear();
    if (msg == nullptr) {
        log.logError("null input to OAEP encoder");
        return false;
    }
    const uint32_t k = modulusBytes(modBits);
    const uint32_t hLen = _voHash::hashLength(oaepHash);
    // k < 2 is tested before k - 2 is formed, so the unsigned subtraction cannot wrap; the bound
    // leaves room for two hashes, the 0x01 and the leading zero.
    if (hLen == 0 || k < 2 || 2 * hLen >= k - 2) {
        log.logError("Encoded message size too small given hash size in OAEP");
        log.logDataUInt32("EncodedLen", k);
        log.logDataUInt32("HashLen", hLen);
        return false;
    }
    if (msgLen > k - 2 * hLen - 2) {
        log.logError("Message length too large for OAEP");
        log.logDataUInt32("EncodedLen", k);
        log.logDataUInt32("HashLen", hLen);
        log.logDataUInt32("MessageLen", msgLen);
        return false;
    }
    // A seed of any other size is refused, with no log text.
    if (seed.getSize() != hLen)
        return false;
    DataBuffer db;
    db.setSecure(true);
    // An empty label is hashed as the empty string even when label is non-null.
    if (!hashOf(labelLen != 0 ? label : nullptr, labelLen, oaepHash, db) ||
        !db.appendCharN(0, k - 2 * hLen - msgLen - 2) || !db.appendByte(1) || !db.append(msg, msgLen))
        return false;
    DataBuffer mask;
    // The DB mask comes from the seed, and then the seed mask comes from the already masked DB;
    // oaep_decode relies on this order and undoes the two steps in reverse.
    if (!mgf1(mgfHash, seed.getData(), hLen, k - hLen - 1, mask, log))
        return false;
    xorInto(db.getData(), mask.getData(), db.getSize());
    DataBuffer maskedSeed;
    maskedSeed.setSecure(true);
    // mask is reused, and mgf1 clears it before filling it.
    if (!maskedSeed.appendDb(seed) || !mgf1(mgfHash, db.getData(), db.getSize(), hLen, mask, log))
        return false;
    xorInto(maskedSeed.getData(), mask.getData(), hLen);
    out.setSecure(true);
    // The final size check catches any slip in the layout arithmetic and leaves out empty on
    // failure.
    if (!out.appendByte(0) || !out.appendDb(maskedSeed) || !out.appendDb(db) || out.getSize() != k) {
        log.logError("OAEP encoding output size error");
        log.logDataUInt32("OutputSize", out.getSize());
        log.logDataUInt32("ExpectedSize", k);
        out.clear();
        return false;
    }
    return true;
}

// Unmasks in the reverse order of the encoder: first the seed, with MGF1 over the masked DB, then
// DB, with MGF1 over the recovered seed. The message is appended to out, not written over it.
bool Pkcs1Encoding::oaep_decode(const unsigned char *block, uint32_t blockLen, const unsigned char *label,
                                uint32_t labelLen, uint32_t modBits, int oaepHash, int mgfHash, DataBuffer &out,
                                LogBase &log)
{
    LogContextExitor ctx(log, "oaep_decode");
    const uint32_t k = modulusBytes(modBits);
    const uint32_t hLen = _voHash::hashLength(oaepHash);
    // The block must be exactly k octets, so a block whose leading zero octet was dropped is
    // refused here.
    if (block == nullptr || hLen == 0 || k < 2 || 2 * hLen >= k - 2 || blockLen != k) {
        log.logError("Invalid OAEP hash / message size");
        log.logDataUInt32("messageLen", blockLen);
        log.logDataUInt32("hashLen", hLen);
        log.logDataUInt32("modulusLen", k);
        return false;
    }
    DataBuffer lHash;
    DataBuffer seed, db, mask;
    seed.setSecure(true);
    db.setSecure(true);
    if (!hashOf(labelLen != 0 ? label : nullptr, labelLen, oaepHash, lHash) || !seed.append(block + 1, hLen) ||
        !db.append(block + 1 + hLen, k - hLen - 1))
        return false;
    if (!mgf1(mgfHash, db.getData(), db.getSize(), hLen, mask, log))
        return false;
    xorInto(seed.getData(), mask.getData(), hLen);
    if (!mgf1(mgfHash, seed.getData(), hLen, db.getSize(), mask, log))
        return false;
    xorInto(db.getData(), mask.getData(), db.getSize());

    // Every check runs over the whole block and folds into one verdict: the place of a fault
    // must show neither in the log nor in the time taken.
    const unsigned char *d = db.getData();
    // block[0] must be zero, and the first hLen octets of DB must equal the label hash.
    uint32_t good = ctIsZero(block[0]) & ctBytesEqual(d, lHash.getData(), hLen);
    // looking stays all-ones until the first 0x01 after lHash. oneIndex records that index, and
    // stray collects any octet before it that is neither 0 nor 1. For example, a tail of 00 00 01
    // 41 sets oneIndex to hLen + 2 with no stray, while 00 05 01 sets stray.
    uint32_t looking = ~0u, oneIndex = 0, stray = 0;
    for (uint32_t i = hLen; i < db.getSize(); ++i) {
        const uint32_t isOne = ctEq(d[i], 1), isZero = ctIsZero(d[i]);
        oneIndex = ctSelect(looking & isOne, i, oneIndex);
        stray |= looking & ~isOne & ~isZero;
        looking &= ~isOne;
    }
    // ~looking requires that some 0x01 was found at all.
    good &= ~looking & ~stray;
    if (good == 0) {
        log.logError("Invalid OAEP padding.");
        return false;
    }
    // The message is everything after the 0x01, and it is empty when the 0x01 is the last octet.
    return out.append(d + oneIndex + 1, db.getSize() - oneIndex - 1);
}

// Gives the room beside the hash and the two fixed octets, capped at hLen. For example, 2048 bits
// with SHA-256 gives emLen 256 and room 222, so 32.
uint32_t Pkcs1Encoding::pssMaxSaltLength(int hashId, uint32_t modBits)
{
    const uint32_t hLen = _voHash::hashLength(hashId);
    const uint32_t room = pssEncodedLength(modBits) - hLen - 2;
    return hLen < room ? hLen : room;
}

bool Pkcs1Encoding::pss_encode(const unsigned char *mHash, uint32_t hashLen, int hashId, int saltLen,
                               uint32_t modBits, DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "pss_encode");
    out.clear();
    if (mHash == nullptr || hashLen == 0) {
        log.logError("Null or zero-length input to PSS encoder");
        return false;
    }
    const uint32_t emLen = pssEncodedLength(modBits);
    const uint32_t hLen = _voHash::hashLength(hashId);
    const uint32_t largest = emLen - hLen - 2; // unsigned: huge when emLen is too small
    // The default (the hash length) shrinks to what the key can carry; a length the caller
    // asked for is kept or refused, never changed: a verifier told that length would fail.
    uint32_t salt = saltLen < 0 ? hLen : static_cast<uint32_t>(saltLen);
    if (saltLen < 0 && salt > largest)
        salt = largest;
    if (log.isVerbose()) {
        log.logDataUInt32("emLen", emLen);
        log.logDataUInt32("pssSaltLen", salt);
    }
    if (hLen == 0 || salt > emLen || emLen < hLen + salt + 2) {
        log.logError("Invalid size(s) in PSS encoding");
        log.logDataUInt32("emLen", emLen);
        log.logDataUInt32("hLen", hLen);
        return false;
    }
    DataBuffer saltBytes;
    saltBytes.setSecure(true);
    // A zero salt leaves saltBytes empty, which pss_encode_with_salt accepts, so the block is then
    // the same each time for the same hash.
    if (salt != 0 && !GlobalRandom::genRandomBytesLogged(salt, saltBytes, log)) {
        log.logError("Failed to generate random bytes.");
        return false;
    }
    return pss_encode_with_salt(mHash, hashLen, hashId, saltBytes, modBits, out, log);
}

// Computes H = Hash(8 zero octets || mHash || salt), then EM = maskedDB || H || 0xBC, where DB =
// zero padding || 0x01 || salt is masked by MGF1 of H; the MGF hash here is always hashId.
bool Pkcs1Encoding::pss_encode_with_salt(const unsigned char *mHash, uint32_t hashLen, int hashId,
                                         const DataBuffer &salt, uint32_t modBits, DataBuffer &out, LogBase &log)
{
    out.clear();
    const uint32_t emLen = pssEncodedLength(modBits);
    const uint32_t hLen = _voHash::hashLength(hashId);
    const uint32_t sLen = salt.getSize();
    // hLen, from hashId, sizes the layout, while mHash is copied with its own length hashLen.
    if (mHash == nullptr || hashLen == 0 || hLen == 0 || emLen < hLen + sLen + 2) {
        log.logError("Invalid size(s) in PSS encoding");
        log.logDataUInt32("emLen", emLen);
        log.logDataUInt32("hLen", hLen);
        return false;
    }
    DataBuffer mPrime, h;
    mPrime.setSecure(true);
    if (!mPrime.appendCharN(0, 8) || !mPrime.append(mHash, hashLen) || !mPrime.appendDb(salt) ||
        !_voHash::hashToBuffer(mPrime.getData(), mPrime.getSize(), hashId, h))
        return false;
    DataBuffer db, mask;
    db.setSecure(true);
    if (!db.appendCharN(0, emLen - sLen - hLen - 2) || !db.appendByte(1) || !db.appendDb(salt) ||
        !mgf1(hashId, h.getData(), hLen, emLen - hLen - 1, mask, log))
        return false;
    xorInto(db.getData(), mask.getData(), db.getSize());
    // Clears the top 8*emLen - (modBits - 1) bits of the first octet, so EM read as an integer
    // stays below 2^(modBits-1). For example, modBits 2048 gives emLen 256 and mask 0x7F, while
    // modBits 2049 gives emLen 256 and mask 0xFF.
    db.getData()[0] &= static_cast<unsigned char>(0xFF >> pssTopBits(modBits, emLen));
    return out.appendDb(db) && out.appendDb(h) && out.appendByte(0xBC);
}

// A single attempt with the given MGF hash; pss_verify adds the other hashes.
bool Pkcs1Encoding::pss_decode(const unsigned char *mHash, uint32_t hashLen, int hashId, const unsigned char *block,
                               uint32_t blockLen, int mgfHash, uint32_t modBits, bool &matched, LogBase &log)
{
    return pssDecodeOnce(mHash, hashLen, hashId, block, blockLen, mgfHash, modBits, matched, log);
}

// Returns false for a malformed block and true for a well-formed one, with matched then telling
// whether H equals the recomputed hash. Here hashLen stands for the hash length throughout.
bool Pkcs1Encoding::pssDecodeOnce(const unsigned char *mHash, uint32_t hashLen, int hashId,
                                  const unsigned char *block, uint32_t blockLen, int mgfHash, uint32_t modBits,
                                  bool &matched, LogBase &log)
{
    matched = false;
    if (mHash == nullptr) {
        log.logError("mHash is null");
        return false;
    }
    if (hashLen == 0) {
        log.logError("hLen is zero");
        return false;
    }
    if (block == nullptr) {
        log.logError("EM is null");
        return false;
    }
    if (blockLen == 0) {
        log.logError("emLen is zero");
        return false;
    }
    // A k-octet block of a modulus of 8n+1 bits carries the n-octet encoded message behind a
    // zero octet; any such leading octets must be zero.
    const uint32_t emLen = pssEncodedLength(modBits);
    // For example, modBits 2049 gives k 257 and emLen 256, so one leading zero is stripped;
    // stripping stops at emLen, whatever follows.
    while (blockLen > emLen && block[0] == 0) {
        ++block;
        --blockLen;
    }
    // After stripping, the length must equal emLen exactly.
    if (blockLen < hashLen + 2 || blockLen != emLen) {
        log.logError("Inconsistent PSS verify params.");
        log.logDataUInt32("emLen", blockLen);
        log.logDataUInt32("mHashLen", hashLen);
        return false;
    }
    // Only a trailing 0xBC is accepted; a block that starts with 0xBC is logged differently but
    // rejected as well.
    if (block[blockLen - 1] != 0xBC) {
        if (log.isVerbose())
            log.logInfo("Reversing EM signature bytes...");
        if (block[0] != 0xBC)
            log.logError("Invalid PSS encoded message content (1)");
        return false;
    }
    // maskedLen is the length of DB; H is the hashLen octets just before the trailer.
    const uint32_t maskedLen = blockLen - hashLen - 1;
    if (maskedLen < hashLen + 1) {
        log.logError("maskedLen is less than hLen+1");
        return false;
    }
    const unsigned char *h = block + maskedLen;
    const uint32_t top = pssTopBits(modBits, emLen);
    // topMask covers the bits that must be zero. With top 1 (modBits 2048) it is 0x80. With top 0,
    // the shift gives 0xFF00, which truncates to 0, so nothing is tested or cleared.
    const unsigned char topMask = static_cast<unsigned char>(0xFF << (8 - top));
    if (top != 0 && (block[0] & topMask) != 0) {
        log.logError("Invalid PSS encoded message content (2)");
        return false;
    }
    DataBuffer db, mask;
    if (!db.append(block, maskedLen) || !mgf1(mgfHash, h, hashLen, maskedLen, mask, log))
        return false;
    xorInto(db.getData(), mask.getData(), maskedLen);
    // Clears the same top bits after unmasking, as the encoder cleared them after masking.
    db.getData()[0] &= static_cast<unsigned char>(~topMask);
    uint32_t i = 0;
    // DB must be zero octets, then 0x01, then the salt; the salt length follows from where the
    // 0x01 sits, so any salt length is accepted.
    while (i < maskedLen && db.byteAt(i) == 0)
        ++i;
    if (i == maskedLen) {
        log.logError("Invalid PSS encoded message content (3)");
        return false;
    }
    if (db.byteAt(i) != 1) {
        log.logError("Invalid PSS encoded message content (4)");
        if (log.isVerbose())
            log.logDataHexDb("DB", db);
        return false;
    }
    DataBuffer mPrime, hPrime;
    // Rebuilds M' from the salt found in DB, as pss_encode_with_salt built it.
    if (!mPrime.appendCharN(0, 8) || !mPrime.append(mHash, hashLen) ||
        !mPrime.append(db.getDataAt(i + 1), maskedLen - i - 1) ||
        !_voHash::hashToBuffer(mPrime.getData(), mPrime.getSize(), hashId, hPrime))
        return false;
    // The size is compared first so that ctBytesEqual reads only hashLen octets of hPrime; the
    // compare itself has no early exit.
    if (hPrime.getSize() == hashLen && ctBytesEqual(hPrime.getData(), h, hashLen) != 0) {
        matched = true;
        if (log.isVerbose())
            log.logInfo("Success: PSS encoding is OK and hashes match.");
    } else {
        log.logError("PSS encoding is OK, but hashes do not match");
        log.logDataHexDb("Hprime", hPrime);
        log.logDataHex("H", h, hashLen);
        log.logDataUInt32("Hprime_sz", hPrime.getSize());
        log.logDataUInt32("H_sz", hashLen);
    }
    return true;
}

bool Pkcs1Encoding::pss_verify(const unsigned char *mHash, uint32_t hashLen, int hashId, const unsigned char *block,
                               uint32_t blockLen, int mgfHash, uint32_t modBits, bool &matched, LogBase &log)
{
    // Signers disagree on the MGF hash more often than on anything else; try the usual ones.
    int attempts[4];
    // The order is mgfHash, hashId, SHA-256, SHA-1, and only repeats of mgfHash are skipped. For
    // example, mgfHash SHA-256 with hashId SHA-384 tries SHA-256, SHA-384, SHA-1.
    uint32_t n = 0;
    attempts[n++] = mgfHash;
    if (hashId != mgfHash)
        attempts[n++] = hashId;
    if (mgfHash != _voHash::kSha256)
        attempts[n++] = _voHash::kSha256;
    if (mgfHash != _voHash::kSha1)
        attempts[n++] = _voHash::kSha1;
    matched = false;
    for (uint32_t i = 0; i < n; ++i) {
        // A malformed block ends the search at once with false; only a well-formed block whose
        // hash differs moves on to the next MGF hash.
        if (!pssDecodeOnce(mHash, hashLen, hashId, block, blockLen, attempts[i], modBits, matched, log))
            return false;
        if (matched)
            return true;
    }
    return false;
}

// Builds 0x00 || blockType || PS || 0x00 || message over k octets, where PS is k - msgLen - 3
// octets: random nonzero octets for type 2, 0xFF for any other type. The + 11 check keeps PS at 8
// octets or more; e.g. k 256 with msgLen 32 gives 221.
bool Pkcs1Encoding::Pkcs1_5_encode(const unsigned char *msg, uint32_t msgLen, int blockType, uint32_t modBits,
                                   DataBuffer &out, LogBase &log)
{
    out.clear();
    const uint32_t k = modulusBytes(modBits);
    if (k < msgLen + 11) {
        log.logError("PKCS v1.5 message length too large");
        log.logDataUInt32("MessageLen", msgLen);
        log.logDataUInt32("ModulusLen", k);
        return false;
    }
    out.setSecure(true);
    if (!out.appendByte(0) || !out.appendByte(static_cast<uint8_t>(blockType)))
        return false;
    if (blockType == 2) {
        // Padding octets must be nonzero so that the first zero after them marks the separator.
        if (!GlobalRandom::genNonZeroBytes(k - msgLen - 3, out, log)) {
            out.clear();
            return false;
        }
    } else if (!out.appendCharN(0xFF, k - msgLen - 3)) {
        return false;
    }
    // msg is read only when msgLen is nonzero, so a null msg with length 0 is accepted.
    return out.appendByte(0) && (msgLen == 0 || out.append(msg, msgLen));
}

// Scans every octet from index 2 with no early exit; zeroIndex ends as the first zero's index.
// ctLess(zeroIndex, 10) refuses a separator before index 10, because a zero at 10 means that
// indices 2 to 9, eight octets, are padding.
uint32_t Pkcs1Encoding::type2Mask(const unsigned char *e, uint32_t k, uint32_t &zeroIndex)
{
    uint32_t good = ctIsZero(e[0]) & ctEq(e[1], 2);
    uint32_t looking = ~0u;
    zeroIndex = 0;
    for (uint32_t i = 2; i < k; ++i) {
        const uint32_t isZero = ctIsZero(e[i]);
        zeroIndex = ctSelect(looking & isZero, i, zeroIndex);
        looking &= ~isZero;
    }
    // At least 8 padding octets, then the separator; it may be the last octet (an empty message).
    return good & ~looking & ~ctLess(zeroIndex, 10);
}

// Both candidates are read in full and merged through a byte mask made from the 32-bit verdict, so
// the choice never takes a branch.
void Pkcs1Encoding::selectTlsPremaster(const unsigned char *em, uint32_t k, const unsigned char fallback[48],
                                       unsigned char out[48])
{
    uint32_t zeroIndex = 0;
    // Below 59 octets (3 fixed, 8 padding, 48 message), no block of the needed shape fits, so the
    // verdict is 0 without a scan.
    uint32_t good = k >= 59 ? type2Mask(em, k, zeroIndex) : 0;
    // Exactly 48 octets behind the separator, the first two the version the client offered.
    const uint32_t at = k >= 48 ? k - 48 : 0;
    // zeroIndex + 49 == k places the separator 49 octets from the end, leaving 48 message octets
    // from at = k - 48. For example, k 256 needs the separator at index 207.
    good &= ctEq(zeroIndex + 49, k) & ctEq(em[at], fallback[0]) & ctEq(em[at + 1], fallback[1]);
    // good is all-ones or zero, so its low octet is 0xFF or 0x00.
    const unsigned char mask = static_cast<unsigned char>(good);
    for (uint32_t i = 0; i < 48; ++i)
        out[i] = static_cast<unsigned char>((em[at + i] & mask) | (fallback[i] & ~mask));
}

bool Pkcs1Encoding::decodeType2(const unsigned char *block, uint32_t blockLen, uint32_t k, DataBuffer &out,
                                LogBase &log)
{
    // The block is placed at the end of a k-octet buffer (the missing leading zero octet put
    // back), then read whole: no early exit may show where the padding is wrong.
    DataBuffer em;
    em.setSecure(true);
    // k - blockLen cannot wrap, because Pkcs1_5_decode has already refused blockLen > k.
    if (!em.appendCharN(0, k - blockLen) || !em.append(block, blockLen))
        return false;
    const unsigned char *e = em.getData();
    uint32_t zeroIndex = 0;
    const uint32_t good = type2Mask(e, k, zeroIndex);
    if (good == 0) {
        log.logError("Invalid PKCS v1.5 padding.");
        return false;
    }
    // The message runs from after the separator to the end, and it is empty when the separator is
    // the last octet.
    return out.append(e + zeroIndex + 1, k - zeroIndex - 1);
}

// Type 2 goes to the branch-free decoder. Every other type takes the plain path, where any type
// but 1 is refused.
bool Pkcs1Encoding::Pkcs1_5_decode(const unsigned char *block, uint32_t blockLen, int blockType, uint32_t modBits,
                                   DataBuffer &out, bool &decoded, LogBase &log)
{
    LogContextExitor ctx(log, "Pkcs1_5_decode");
    decoded = false;
    if (block == nullptr || blockLen == 0) {
        log.logError("PKCS v1.5 decode NULL input.");
        return false;
    }
    const uint32_t k = modulusBytes(modBits);
    // k < 11 leaves no room for the three fixed octets and 8 padding octets.
    if (blockLen > k || k < 11) {
        log.logError("Invalid PKCS v1.5 decode length");
        log.logDataUInt32("messageLen", blockLen);
        log.logDataUInt32("modulusLen", k);
        return false;
    }
    if (blockType == 2) {
        decoded = decodeType2(block, blockLen, k, out, log);
        return decoded;
    }
    // Type 1 (signatures) is public data: plain checks with their own texts.
    // The block is the k-octet one, or that without its leading zero octet (big-number
    // conversion drops it); a shorter one has zeros where the type and padding must be.
    const uint32_t lead = blockLen == k ? 1 : 0;
    const unsigned char *p = block + lead;
    const uint32_t n = blockLen - lead;
    // n + 1 == k admits only the lengths k and k - 1, and in either case p[0] is the block-type
    // octet.
    if (blockType != 1 || n + 1 != k || (lead == 1 && block[0] != 0) || p[0] != 1) {
        log.logError("Invalid PKCS v1.5 block type.");
        if (log.isVerbose())
            log.logDataHex("pkcsData", block, blockLen);
        return false;
    }
    // The padding may run at most to the second-to-last octet of a k-octet block.
    const uint32_t padEnd = n < k - 2 ? n : k - 2;
    uint32_t i = 1;
    while (i < padEnd && p[i] == 0xFF)
        ++i;
    if (i >= n || p[i] != 0) {
        log.logError("Invalid PKCS v1.5 PS separator");
        if (log.isVerbose())
            log.logDataHex("pkcsData", block, blockLen);
        return false;
    }
    // i - 1 counts the 0xFF octets between the type octet and the separator.
    if (i - 1 < 8) {
        log.logError("ps_len is too short for PKCS1.5 padding.");
        return false;
    }
    // A separator in the last octet gives an empty message, which still counts as decoded.
    if (i + 1 == n)
        log.logInfo("PKCS1.5 contains no data.");
    else if (!out.append(p + i + 1, n - i - 1))
        return false;
    decoded = true;
    return true;
}

} // namespace vorlane
