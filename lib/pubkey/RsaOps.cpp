/*
 * RSA's raw number step and the padded operations built on it: encryption, decryption, the TLS
 * premaster, and PKCS #1 v1.5 and PSS signing and verification. Each padded call lets
 * Pkcs1Encoding build or check the block, then sends the number through rsaExptmod. rsaExptmod
 * raises to e itself and hands private work to privateExptmod. That path blinds the input with a
 * pair from takeBlindingPair, runs CRT or a plain exponentiation, unblinds, and checks the result
 * against e before it leaves. The key is const, yet the pair and the Montgomery constants are
 * mutable on it and shared under its blindLock. Verifiers retry with the signature octets
 * reversed.
 */
#include "lib/pubkey/RsaOps.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/HashIds.h"
#include "lib/pubkey/Asn1.h"
#include "lib/pubkey/AsnItem.h"
#include "lib/pubkey/MontgomeryExp.h"
#include "lib/pubkey/MpInt.h"
#include "lib/pubkey/Pkcs1Encoding.h"
#include "lib/pubkey/RsaKey.h"
#include "lib/pubkey/WideInverse.h"

#include <cstring>
#include <memory>
#include <mutex>

namespace vorlane {

namespace {

// Replaces out's content with the n octets of in, appended through appendWithOrder with its flag
// set. Callers use the result as the octet-reversed form of a signature.
void reversedCopy(const unsigned char *in, uint32_t n, DataBuffer &out)
{
    out.clear();
    out.appendWithOrder(in, n, true);
}

// Zero octets in front until the block is k octets long.
bool padToLength(DataBuffer &block, uint32_t k)
{
    // A block of k or more octets is left as it is, so callers that need exactly k check the size
    // themselves. Example: with k = 256, a 254-octet block gets two zeros in front.
    if (block.getSize() >= k)
        return true;
    const uint32_t missing = k - block.getSize();
    DataBuffer zeros;
    return zeros.appendCharN(0, missing) && block.prepend(zeros.getData(), missing);
}

const char *kNullInput = "Null or zero-length input";

// A PSS signature is exactly k octets (RFC 8017 8.1.2); shorter ones are taken as numbers that
// lost their leading zeros, longer ones are refused: zeros in front would make another valid
// signature of the same message.
bool pssSignatureFits(uint32_t sigLen, const rsa_key &key, LogBase &log)
{
    // Example: with a 2048-bit modulus (k = 256), a 255-octet signature passes and a 257-octet one
    // is refused.
    if (sigLen <= key.getModulusBytes())
        return true;
    log.logError("Signature longer than the modulus.");
    log.logDataUInt32("signatureLen", sigLen);
    log.logDataUInt32("modulusLen", key.getModulusBytes());
    return false;
}

// The key's Montgomery constants for one of its numbers, worked out when missing or no longer
// for that number. Null when the number cannot be a Montgomery modulus.
std::shared_ptr<const MontgomeryModulus> montgomeryOf(const rsa_key &key, const mp_int &number,
                                                      std::shared_ptr<const MontgomeryModulus> &cached)
{
    {
        // First look under the lock. The constants are then worked out unlocked, so other threads
        // are not held up, and stored under a second lock. Two threads may both build them; the
        // later store wins, and both are for the same number.
        std::lock_guard<std::mutex> guard(key.blindLock);
        if (cached != nullptr && cached->isFor(number))
            return cached;
    }
    auto fresh = std::make_shared<MontgomeryModulus>();
    if (!fresh->set(number))
        return nullptr;
    std::lock_guard<std::mutex> guard(key.blindLock);
    // Only replacing a stored montN wipes the pair, not the first store. blindUses 0 makes
    // takeBlindingPair draw anew.
    if (&cached == &key.montN && cached != nullptr) {
        // n was changed in place: the blinding pair drawn for the old one is no use.
        key.blindE.wipeToZero();
        key.blindInv.wipeToZero();
        key.blindUses = 0;
    }
    cached = fresh;
    return fresh;
}

} // namespace

// The whole call runs under blindLock and copies the pair out before returning. The stored pair is
// then squared or redrawn before the next caller takes it. A fresh pair sets blindUses to 1 and
// each squaring adds one, so one draw serves 32 calls; the call that finds the count at 32 draws
// again.
bool RsaOps::takeBlindingPair(const rsa_key &key, const MontgomeryModulus &modulus, mp_int &rE, mp_int &rInv)
{
    std::lock_guard<std::mutex> guard(key.blindLock);
    bool ok;
    if (key.blindUses != 0 && key.blindUses < rsa_key::kBlindingUses && !key.blindE.isZero()) {
        // (r^2)^e = (r^e)^2 and (r^2)^-1 = (r^-1)^2: a new pair for two multiplications.
        ++key.blindUses;
        ok = montMulmod(key.blindE, key.blindE, modulus, key.blindE) &&
             montMulmod(key.blindInv, key.blindInv, modulus, key.blindInv);
    } else {
        ok = false;
        const uint32_t k = key.getModulusBytes();
        mp_int r;
        // Up to 8 draws of k random octets reduced mod n. A zero r, or one with no inverse mod n,
        // draws again; a failing generator or reduction stops at once.
        for (int attempt = 0; attempt < 8 && !ok; ++attempt) {
            if (!mp_int::setRandomBytes(r, k) || mp_mod(r.raw(), key.n.raw(), r.raw()) != MP_OKAY)
                break;
            ok = !r.isZero() && wideInverse(r, key.n, key.blindInv) &&
                 montExptmodPublic(r, key.e, modulus, key.blindE);
        }
        key.blindUses = ok ? 1 : 0;
    }
    // Resetting the count to zero forces the next call to draw a fresh pair.
    if (!ok) {
        key.blindE.wipeToZero();
        key.blindUses = 0;
        return false;
    }
    rE = key.blindE;
    rInv = key.blindInv;
    return true;
}

bool RsaOps::privateExptmod(const rsa_key &key, const mp_int &x, mp_int &y, LogBase &log)
{
    // Blinding: the exponentiation works on x·r^e for a random r (see takeBlindingPair), so its
    // timing tells nothing about x; the result is unblinded with r^-1.
    mp_int rE, rInv, blinded, m1, m2, h, reduced;
    // The constants of n come first: the blinding, the unblinding and the final check all multiply
    // mod n.
    const std::shared_ptr<const MontgomeryModulus> modN = montgomeryOf(key, key.n, key.montN);
    if (modN == nullptr || !takeBlindingPair(key, *modN, rE, rInv) ||
        !montMulmod(rE, x, *modN, blinded)) {
        log.logError("RSA blinding failed");
        return false;
    }
    // CRT needs p, q, dP and dQ. A key lacking any of them uses d mod n instead; qInv is not part
    // of this test.
    const bool crt = !key.p.isZero() && !key.q.isZero() && !key.dP.isZero() && !key.dQ.isZero();
    if (!crt) {
        if (!montExptmodSecret(blinded, key.d, *modN, y)) {
            log.logError("Modular exponentiation (A) failed");
            return false;
        }
    } else {
        // Garner: y = m2 + q·((m1 − m2)·qInv mod p).
        // The halves run in constant time on the reduced base (see MontgomeryExp), side by
        // side where the routines allow it.
        const std::shared_ptr<const MontgomeryModulus> modP = montgomeryOf(key, key.p, key.montP);
        const std::shared_ptr<const MontgomeryModulus> modQ = montgomeryOf(key, key.q, key.montQ);
        mp_int reducedQ;
        // Each half gets the blinded value already reduced by its own prime.
        if (modP == nullptr || modQ == nullptr || mp_mod(blinded.raw(), key.p.raw(), reduced.raw()) != MP_OKAY ||
            mp_mod(blinded.raw(), key.q.raw(), reducedQ.raw()) != MP_OKAY ||
            !montExptmodSecretPair(reduced, key.dP, *modP, reducedQ, key.dQ, *modQ, m1, m2)) {
            log.logError("Modular exponentiation (1) failed");
            return false;
        }
        // m1 − m2 brought into [0, p) for the multiplication (m2 < q, a prime of p's size).
        bool subtracted = mp_sub(m1.raw(), m2.raw(), h.raw()) == MP_OKAY;
        // At most four additions of p. Worked with p = 5, q = 3, qInv = 2 and a result of 11: m1 =
        // 1 and m2 = 2, so h = −1. One addition gives 4, then 4·2 mod 5 = 3, and y = 2 + 3·3 = 11.
        for (int i = 0; subtracted && i < 4 && mp_isneg(h.raw()); ++i)
            subtracted = mp_add(h.raw(), key.p.raw(), h.raw()) == MP_OKAY;
        if (!subtracted || mp_isneg(h.raw())) {
            log.logError("Modular exponentiation (3) failed");
            return false;
        }
        // A qInv below p fits the Montgomery constants of p. A larger one falls back to the
        // generic multiply-and-reduce.
        const bool qInvReduced = mp_cmp(key.qInv.raw(), key.p.raw()) == MP_LT;
        if (qInvReduced ? !montMulmod(h, key.qInv, *modP, h)
                        : mp_mulmod(h.raw(), key.qInv.raw(), key.p.raw(), h.raw()) != MP_OKAY) {
            log.logError("Modular exponentiation (4) failed");
            return false;
        }
        // h < p and m2 < q, so h·q + m2 < p·q = n, and no final reduction is needed.
        if (mp_mul(h.raw(), key.q.raw(), y.raw()) != MP_OKAY) {
            log.logError("Modular exponentiation (5) failed");
            return false;
        }
        if (mp_add(y.raw(), m2.raw(), y.raw()) != MP_OKAY) {
            log.logError("Modular exponentiation (6) failed");
            return false;
        }
    }
    // Unblinding: (x·r^e)^d·r^-1 = x^d·r·r^-1 = x^d mod n.
    if (!montMulmod(y, rInv, *modN, y)) {
        log.logError("RSA blinding failed");
        return false;
    }
    // A fault in the CRT half (a damaged key, a glitch) would give a result from which the
    // primes can be computed; check y^e = x before the result leaves.
    mp_int check;
    // Compared against x, the unblinded input. On a mismatch y is wiped, so the faulty number does
    // not reach the caller.
    if (!montExptmodPublic(y, key.e, *modN, check) ||
        mp_cmp(check.raw(), x.raw()) != MP_EQ) {
        y.wipeToZero();
        log.logError("RSA private-key result check failed");
        return false;
    }
    return true;
}

// keyChoice 0 raises to e and 1 runs the private path; anything else is refused. A private request
// on a public key is reported before that check. The input is read big-endian and must be below n,
// and a zero n refuses every input. The result is appended to out, not replacing it.
bool RsaOps::rsaExptmod(const unsigned char *input, uint32_t inputLen, int keyChoice, const rsa_key &key,
                        bool zeroExtend, DataBuffer &out, LogBase &log)
{
    if (keyChoice == 1 && !key.isPrivate()) {
        log.logError("Private key required, but not provided");
        return false;
    }
    if (keyChoice != 0 && keyChoice != 1) {
        log.logError("Invalid public/private key choice");
        return false;
    }
    mp_int x, y;
    // A null pointer is passed on with length 0.
    if (!x.setFromBigEndianBytes(input, input != nullptr ? inputLen : 0))
        return false;
    if (key.n.isZero() || mp_cmp(x.raw(), key.n.raw()) != MP_LT)
        return false;
    if (keyChoice == 0) {
        const std::shared_ptr<const MontgomeryModulus> modN = montgomeryOf(key, key.n, key.montN);
        if (modN == nullptr || !montExptmodPublic(x, key.e, *modN, y)) {
            log.logError("Modular exponentiation (A) failed");
            return false;
        }
    } else if (!privateExptmod(key, x, y, log)) {
        return false;
    }
    const uint32_t k = key.getModulusBytes();
    if (mp_ubin_size(y.raw()) > k) {
        log.logError("Modular exponentiation output size is invalid");
        return false;
    }
    DataBuffer bytes;
    bytes.setSecure(true);
    if (!mp_int::toBigEndianBytes(y, bytes))
        return false;
    // Zeros are added only when the input itself was k octets and the result is not zero. Example:
    // with k = 256, a 256-octet input and a 255-octet result get one leading zero; a 200-octet
    // input leaves the result at 255 octets.
    if (zeroExtend && bytes.getSize() != 0 && inputLen == k && bytes.getSize() < k) {
        if (log.isVerbose())
            log.logInfo("Zero-extending to match modulus byte length");
        if (!out.appendCharN(0, k - bytes.getSize()))
            return false;
    }
    return out.appendDb(bytes);
}

// Tries the octets as given, then reversed; reversed tells the caller which order worked. out is
// cleared before each try because rsaExptmod appends.
bool RsaOps::rsaExptmodTryReversed(const unsigned char *input, uint32_t inputLen, const rsa_key &key,
                                   int keyChoice, bool zeroExtend, DataBuffer &out, LogBase &log, bool &reversed)
{
    reversed = false;
    out.clear();
    if (rsaExptmod(input, inputLen, keyChoice, key, zeroExtend, out, log))
        return true;
    // Signatures written least significant octet first usually read as a number above n.
    DataBuffer flipped;
    reversedCopy(input, inputLen, flipped);
    out.clear();
    if (rsaExptmod(flipped.getData(), flipped.getSize(), keyChoice, key, zeroExtend, out, log)) {
        reversed = true;
        return true;
    }
    log.logError("Modular exponentiation failed.");
    return false;
}

// padding 2 selects OAEP, and every other value falls to PKCS #1 v1.5 block type 2; only OAEP uses
// the label and the two hash ids. The k-octet result is appended to out.
bool RsaOps::rsaEncryptPadded(const unsigned char *msg, uint32_t msgLen, const unsigned char *label,
                              uint32_t labelLen, int oaepHash, int mgfHash, int padding, const rsa_key &key,
                              int keyChoice, DataBuffer &out, LogBase &log)
{
    const uint32_t modBits = key.getModulusBits();
    if (log.isVerbose()) {
        log.logDataUInt32("modulus_bitlen", modBits);
        log.logDataInt("bigEndian", 1);
        log.logDataAnsi("padding", padding == 2 ? "OAEP" : "PKCS 1.5");
    }
    DataBuffer block;
    const bool encoded =
        padding == 2 ? Pkcs1Encoding::oaep_encode(msg, msgLen, label, labelLen, modBits, oaepHash, mgfHash, block, log)
                     : Pkcs1Encoding::Pkcs1_5_encode(msg, msgLen, 2, modBits, block, log);
    if (!encoded)
        return false;
    DataBuffer result;
    if (!rsaExptmod(block.getData(), block.getSize(), keyChoice, key, true, result, log))
        return false;
    const uint32_t k = key.getModulusBytes();
    // A result with leading zero octets comes back short when the block was not k octets.
    if (!padToLength(result, k) || result.getSize() != k) {
        log.logError("Output of RSA encryption not equal to modulus size.");
        log.logDataUInt32("modulus_bytelen", k);
        log.logDataUInt32("InLength", block.getSize());
        log.logDataUInt32("OutputLength", result.getSize());
        return false;
    }
    return out.appendDb(result);
}

// Accepts a block of k − 2 to k octets (254 to 256 for k = 256) and a modulus of at least 48
// octets, so the premaster fits. Once the exponentiation works it returns true. Whether out gets
// the decoded premaster or fallback is decided inside selectTlsPremaster, not by any branch here.
bool RsaOps::decryptTlsPremaster(const unsigned char *block, uint32_t blockLen, const rsa_key &key,
                                 const unsigned char fallback[48], unsigned char out[48], LogBase &log)
{
    const uint32_t k = key.getModulusBytes();
    // A block that lost one or two leading zero octets is taken as the same number, as
    // rsaDecryptPadded takes it.
    if (block == nullptr || k < 48 || blockLen > k || blockLen + 2 < k) {
        log.logError("Input length not equal to modulus length");
        return false;
    }
    if (!key.isPrivate()) {
        log.logError("Private key required, but not provided");
        return false;
    }
    mp_int x, y;
    if (!x.setFromBigEndianBytes(block, blockLen) || key.n.isZero() || mp_cmp(x.raw(), key.n.raw()) != MP_LT ||
        !privateExptmod(key, x, y, log)) {
        log.logError("RSA decryption failed.");
        return false;
    }
    // The whole k-octet block, whatever the number's leading zeros, goes to the selection.
    WipedBytes em(k);
    const bool written = mp_int::toBigEndianFixed(y, em.data(), k);
    // The number is wiped as soon as its octets are in the wiped buffer.
    y.wipeToZero();
    if (!written)
        return false;
    Pkcs1Encoding::selectTlsPremaster(em.data(), k, fallback, out);
    return true;
}

// padding 1 is PKCS #1 v1.5 block type 2 and padding 2 is OAEP. keyChoice is passed through
// unchanged, so the public exponent can be used too.
bool RsaOps::rsaDecryptPadded(const unsigned char *block, uint32_t blockLen, const unsigned char *label,
                              uint32_t labelLen, int oaepHash, int mgfHash, int padding, const rsa_key &key,
                              int keyChoice, DataBuffer &out, LogBase &log)
{
    if (block == nullptr || blockLen == 0) {
        // No ciphertext is no message either: reporting success would hand back an empty key.
        log.logError("Nothing to RSA decrypt.");
        return false;
    }
    if (padding != 1 && padding != 2) {
        log.logError("Invalid padding selection.");
        log.logDataInt("padding", padding);
        return false;
    }
    const uint32_t modBits = key.getModulusBits();
    const uint32_t k = key.getModulusBytes();
    if (log.isVerbose()) {
        log.logDataUInt32("modulus_bitlen", modBits);
        log.logDataInt("bigEndian", 1);
    }
    DataBuffer input;
    if (!input.append(block, blockLen))
        return false;
    // Example with k = 256: inputs of 254 or 255 octets are padded to 256, while 253 or 257 octets
    // fail the length check below.
    if (blockLen + 2 == k || blockLen + 1 == k)
        padToLength(input, k);
    if (input.getSize() != k) {
        log.logError("Input length not equal to modulus length");
        log.logDataUInt32("ModulusLen", k);
        log.logDataUInt32("InputLen", blockLen);
        return false;
    }
    DataBuffer em;
    em.setSecure(true);
    if (!rsaExptmod(input.getData(), input.getSize(), keyChoice, key, false, em, log))
        return false;
    // Both decoders get the whole k-octet block: their running time must not depend on how
    // many leading zero octets the number happened to have.
    if (!padToLength(em, k))
        return false;
    if (padding == 1) {
        if (log.isVerbose())
            log.logDataAnsi("padding", "PKCS 1.5");
        bool decoded = false;
        // Nothing of the decrypted block reaches the log: it would make the log an oracle.
        if (!Pkcs1Encoding::Pkcs1_5_decode(em.getData(), em.getSize(), 2, modBits, out, decoded, log))
            return false;
        if (log.isVerbose())
            log.logDataUInt32("sizeAfterPkcs15_decode", out.getSize());
        return true;
    }
    if (log.isVerbose())
        log.logDataAnsi("padding", "OAEP");
    if (Pkcs1Encoding::oaep_decode(em.getData(), k, label, labelLen, modBits, oaepHash, mgfHash, out, log))
        return true;
    // When the given hash pair fails, every pairing of these four hashes is tried as OAEP hash and
    // MGF hash, skipping the pair just tried; the first that decodes wins. That is 15 more
    // attempts when the given pair is among them, else 16.
    static const int kTryHashes[] = {_voHash::kSha256, _voHash::kSha1, _voHash::kSha512, _voHash::kSha384};
    for (int h : kTryHashes) {
        for (int m : kTryHashes) {
            if (h == oaepHash && m == mgfHash)
                continue;
            if (log.isVerbose()) {
                log.logDataInt("try_oaepHash", h);
                log.logDataInt("try_oaepMgfHash", m);
            }
            if (Pkcs1Encoding::oaep_decode(em.getData(), k, label, labelLen, modBits, h, m, out, log))
                return true;
        }
    }
    log.logError("OAEP decoding failed.");
    return false;
}

// Builds SEQUENCE { SEQUENCE { hash OID, NULL }, OCTET STRING hash }. A hashId with no OID arcs
// gives false.
bool RsaDigestInfo::encode(int hashId, const unsigned char *hash, uint32_t hashLen, DataBuffer &out)
{
    uint32_t arcs[10];
    uint32_t count = 0;
    if (!_voHash::hashOidArcs(hashId, arcs, count))
        return false;
    Oid oid;
    oid.setArcs(arcs, count);
    AsnItem info, *alg = AsnItem::createNew(), *digest = AsnItem::createNew();
    // This function owns each part until it is appended and deletes it on failure. Once appended,
    // info owns it, so after alg is in only digest is deleted.
    if (alg == nullptr || digest == nullptr || info.initAsSequence() == nullptr || alg->initAsSequence() == nullptr) {
        delete alg;
        delete digest;
        return false;
    }
    digest->setOctets(hash, hashLen);
    const bool built = alg->appendOid(oid) && alg->appendNull();
    if (!info.appendPart(alg)) {
        delete alg;
        delete digest;
        return false;
    }
    if (!info.appendPart(digest)) {
        delete digest;
        return false;
    }
    out.clear();
    // built is checked only after both parts are attached, so ownership is settled on every path;
    // out is cleared only then.
    return built && info.encodeToDer(out);
}

// Re-encodes the DigestInfo expected for hashId and compares octet by octet. So another hash OID,
// missing NULL parameters or any other encoding of the same digest is refused.
bool RsaDigestInfo::isExactly(const DataBuffer &der, int hashId, const unsigned char *hash, uint32_t hashLen)
{
    DataBuffer expected;
    return encode(hashId, hash, hashLen, expected) && der.equalsDb(expected);
}

// error is set before each check, so on false it names the step that failed. A null or empty input
// never reaches the decoder, and the unique_ptr frees the tree on every return.
bool RsaDigestInfo::decode(const unsigned char *der, uint32_t len, DataBuffer &digest, StringBuffer &oid,
                           const char *&error, LogBase &log)
{
    uint32_t consumed = 0;
    std::unique_ptr<AsnItem> root(der != nullptr && len != 0 ? decodeAsn(der, len, consumed, log) : nullptr);
    error = "Failed to ASN.1 decode signature";
    if (root == nullptr)
        return false;
    // Trailing octets after the DigestInfo are refused: consumed must equal len.
    if (consumed != len) {
        error = "ASN.1 has additional data.";
        log.logDataUInt32("asnLen", len);
        log.logDataUInt32("consumedLen", consumed);
        return false;
    }
    AsnItem *alg = root->getPart(0);
    error = "ASN.1 structure is invalid (1a)";
    if (alg == nullptr)
        return false;
    AsnItem *algOid = alg->getPart(0);
    error = "ASN.1 structure is invalid (1b)";
    if (algOid == nullptr)
        return false;
    // The OID text only serves the caller's log; verifiers pin the algorithm through isExactly.
    algOid->getOidStr(oid);
    AsnItem *octets = root->getPart(1);
    error = "ASN.1 structure is invalid (1)";
    if (octets == nullptr)
        return false;
    error = "ASN.1 structure is invalid (2)";
    // Part 1 must be primitive with tag 4, an OCTET STRING.
    if (octets->tagNumber() != 4 || octets->isConstructed())
        return false;
    digest.clear();
    return digest.appendDb(octets->octets());
}

// padding 1 wraps the hash in a DigestInfo for hashId in a type-1 block; padding 3 is PSS with
// hashId and saltLen. padToLength runs after rsaExptmod, so the result reaches k octets whatever
// zeroExtend asked for.
bool RsaOps::padAndSignHash(const unsigned char *hash, uint32_t hashLen, int padding, int hashId, int saltLen,
                            const rsa_key &key, int keyChoice, bool zeroExtend, DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "padAndSignHash");
    out.clear();
    if (log.isVerbose()) {
        log.logDataAnsi("keyType", keyChoice == 1 ? "Private" : "Public");
        log.logDataUInt32("hashInSize", hashLen);
        log.logDataAnsi("padding", padding == 3 ? "PSS" : "PKCS v1.5");
    }
    if (hash == nullptr || hashLen == 0) {
        log.logError("Null or empty input");
        return false;
    }
    if (padding != 1 && padding != 3) {
        log.logError("Invalid padding selection");
        return false;
    }
    const uint32_t modBits = key.getModulusBits();
    DataBuffer block;
    if (padding == 3) {
        if (!Pkcs1Encoding::pss_encode(hash, hashLen, hashId, saltLen, modBits, block, log)) {
            log.logError("PSS encoding failed.");
            return false;
        }
    } else {
        DataBuffer digestInfo;
        if (!RsaDigestInfo::encode(hashId, hash, hashLen, digestInfo)) {
            log.logError("No OID available for selected hash algorithm");
            StringBuffer name;
            _voHash::hashNameFromId(hashId, name);
            log.logDataSb("HashAlg", name);
            return false;
        }
        if (!Pkcs1Encoding::Pkcs1_5_encode(digestInfo.getData(), digestInfo.getSize(), 1, modBits, block, log)) {
            log.logError("PKCS_v1_5 failed.");
            return false;
        }
    }
    if (!rsaExptmod(block.getData(), block.getSize(), keyChoice, key, zeroExtend, out, log)) {
        log.logError("exptmod failed.");
        return false;
    }
    const uint32_t before = out.getSize();
    padToLength(out, key.getModulusBytes());
    if (log.isVerbose() && out.getSize() != before)
        log.logDataUInt32("numNullsPrepended", out.getSize() - before);
    return true;
}

// Always uses the private key. The block is PSS-encoded for hashId and saltLen, and the signature
// is brought to exactly k octets.
bool RsaOps::signPss(const unsigned char *hash, uint32_t hashLen, const rsa_key &key, int hashId, int saltLen,
                     DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "signPss");
    out.clear();
    if (hash == nullptr || hashLen == 0) {
        log.logError(kNullInput);
        return false;
    }
    DataBuffer block;
    if (!Pkcs1Encoding::pss_encode(hash, hashLen, hashId, saltLen, key.getModulusBits(), block, log) ||
        !rsaExptmod(block.getData(), block.getSize(), 1, key, true, out, log))
        return false;
    return padToLength(out, key.getModulusBytes());
}

// The data goes into a type-1 block as it is, with no DigestInfo around it; it is signed with the
// private key, and the result is k octets.
bool RsaOps::signSslSig(const unsigned char *data, uint32_t dataLen, const rsa_key &key, DataBuffer &out,
                        LogBase &log)
{
    LogContextExitor ctx(log, "signSslSig");
    out.clear();
    if (data == nullptr || dataLen == 0) {
        log.logError(kNullInput);
        return false;
    }
    DataBuffer block;
    if (!Pkcs1Encoding::Pkcs1_5_encode(data, dataLen, 1, key.getModulusBits(), block, log) ||
        !rsaExptmod(block.getData(), block.getSize(), 1, key, true, out, log))
        return false;
    return padToLength(out, key.getModulusBytes());
}

// True only when pss_verify both runs and reports a match. The caller's block is extended in
// place.
bool RsaOps::pssVerifyBlock(DataBuffer &block, const unsigned char *hash, uint32_t hashLen, int hashId,
                            int mgfHash, const rsa_key &key, LogBase &log)
{
    // The decoder takes the k-octet form and strips what lies above the encoded message.
    padToLength(block, key.getModulusBytes());
    bool matched = false;
    return Pkcs1Encoding::pss_verify(hash, hashLen, hashId, block.getData(), block.getSize(), mgfHash,
                                     key.getModulusBits(), matched, log) &&
           matched;
}

// With padding 1, the content of the type-1 block is recovered into out for the caller to compare.
// Any other padding runs verifyRsaPss with hashId as both hash and MGF hash, returns its verdict
// and leaves out empty.
bool RsaOps::unsignSslSig(const unsigned char *sig, uint32_t sigLen, const unsigned char *hash, uint32_t hashLen,
                          const rsa_key &key, int padding, int hashId, DataBuffer &out, LogBase &log)
{
    LogContextExitor ctx(log, "unsignSslSig");
    out.clear();
    if (sig == nullptr || sigLen == 0) {
        log.logError(kNullInput);
        return false;
    }
    if (padding != 1)
        return verifyRsaPss(sig, sigLen, hash, hashLen, hashId, hashId, key, log);
    DataBuffer block;
    if (!rsaExptmod(sig, sigLen, 0, key, false, block, log)) {
        log.logDataHex("signature", sig, sigLen);
        log.logError("exptmod failed.");
        return false;
    }
    bool decoded = false;
    if (!Pkcs1Encoding::Pkcs1_5_decode(block.getData(), block.getSize(), 1, key.getModulusBits(), out, decoded,
                                       log)) {
        log.logError("Failed to PKCS 1.5 decode.");
        log.logDataHexDb("exptmod_out", block);
        return false;
    }
    return true;
}

// The return value tells whether the check could run; valid tells whether the signature matches. A
// decodable signature with a wrong digest or DigestInfo returns true with valid false. Bad input,
// a failed exponentiation or undecodable padding return false. padding 1 is PKCS #1 v1.5 with a
// DigestInfo, and 3 is PSS.
bool RsaOps::verifyHash(const unsigned char *sig, uint32_t sigLen, const unsigned char *hash, uint32_t hashLen,
                        int hashId, int padding, int mgfHash, bool &valid, const rsa_key &key, int keyChoice,
                        LogBase &log)
{
    LogContextExitor ctx(log, "verifyHash");
    valid = false;
    if (log.isVerbose()) {
        log.logDataAnsi("keyType", keyChoice == 1 ? "Private" : "Public");
        log.logDataUInt32("hashInSize", hashLen);
        log.logDataAnsi("padding", padding == 1 ? "PKCS v1.5" : "PSS");
    }
    if (sig == nullptr || sigLen == 0 || hash == nullptr || hashLen == 0) {
        log.logError(kNullInput);
        return false;
    }
    if (padding != 1 && padding != 3) {
        log.logError("Invalid padding selector");
        return false;
    }
    if (padding == 3 && !pssSignatureFits(sigLen, key, log))
        return false;
    DataBuffer block;
    bool reversed = false;
    if (!rsaExptmodTryReversed(sig, sigLen, key, keyChoice, false, block, log, reversed))
        return false;
    const uint32_t modBits = key.getModulusBits();
    DataBuffer flipped;
    if (padding == 3) {
        // A PSS block ends in the 0xBC trailer. If this reading fails, the reversed octets are
        // tried; rsaExptmodTryReversed can itself flip those back, so both orders are covered.
        if (block.lastByte() == 0xBC && pssVerifyBlock(block, hash, hashLen, hashId, mgfHash, key, log)) {
            valid = true;
            return true;
        }
        log.logInfo("Reversing signature bytes...");
        reversedCopy(sig, sigLen, flipped);
        if (!rsaExptmodTryReversed(flipped.getData(), flipped.getSize(), key, keyChoice, false, block, log,
                                   reversed))
            return false;
        if (block.lastByte() != 0xBC) {
            log.logError("Unexpected signature content (A)");
            log.logDataUInt32("decodedSigLen", block.getSize());
            if (log.isVerbose() && block.getSize() != 0)
                log.logDataHexDb("decodedSig", block);
            return false;
        }
        if (!pssVerifyBlock(block, hash, hashLen, hashId, mgfHash, key, log)) {
            log.logError("PSS decode failed");
            return false;
        }
        valid = true;
        return true;
    }

    DataBuffer content;
    bool decoded = false;
    // The first order failed and the reversed one worked, so the block is decoded without the type
    // test.
    if (reversed) {
        if (!Pkcs1Encoding::Pkcs1_5_decode(block.getData(), block.getSize(), 1, modBits, content, decoded, log)) {
            log.logError("PKCS v1.5 decode failed");
            return false;
        }
    } else {
        // Without zero extension the leading zero of 00 01 FF … is normally dropped, so type 1 is
        // accepted at octet 0 or octet 1.
        const bool looksLikeType1 = block.byteAt(0) == 0x01 || block.byteAt(1) == 0x01;
        if (!looksLikeType1 ||
            !Pkcs1Encoding::Pkcs1_5_decode(block.getData(), block.getSize(), 1, modBits, content, decoded, log)) {
            // Signatures written least significant octet first.
            const bool secondTry = looksLikeType1;
            if (secondTry)
                log.logError("Retry with reversed bytes to handle CryptoAPI produced signatures. (2)");
            else if (log.isVerbose())
                log.logError("Retry with reversed bytes to handle CryptoAPI produced signatures. (1)");
            reversedCopy(sig, sigLen, flipped);
            if (!rsaExptmodTryReversed(flipped.getData(), flipped.getSize(), key, keyChoice, false, block, log,
                                       reversed)) {
                log.logError(secondTry ? "Modular exponentiation failed after reversing bytes"
                                       : "Modular exponentiation failed after reversing bytes.");
                return false;
            }
            content.clear();
            if (!Pkcs1Encoding::Pkcs1_5_decode(block.getData(), block.getSize(), 1, modBits, content, decoded,
                                               log)) {
                log.logError(secondTry ? "PKCS v1.5 decoding failed after reversing bytes"
                                       : "PKCS v1.5 decoding failed after reversing bytes.");
                return false;
            }
        }
    }
    DataBuffer digest;
    StringBuffer oid;
    const char *error = nullptr;
    if (!RsaDigestInfo::decode(content.getData(), content.getSize(), digest, oid, error, log)) {
        log.logError(error);
        return false;
    }
    if (log.isVerbose())
        log.logDataSb("HashOid", oid);
    // The digest is compared before the whole DigestInfo, so a wrong hash and a right hash under
    // the wrong algorithm are logged apart. Both leave valid false yet return true.
    if (digest.getSize() != hashLen) {
        log.logError("ASN.1 structure is invalid (3)");
        return false;
    }
    if (memcmp(digest.getData(), hash, hashLen) != 0) {
        log.logDataHex("hash", hash, hashLen);
        log.logDataHexDb("asnHash", digest);
        log.logError("Hashes do not match!");
    } else if (!RsaDigestInfo::isExactly(content, hashId, hash, hashLen)) {
        log.logDataSb("HashOid", oid);
        log.logError("The DigestInfo is not the one of the expected hash algorithm.");
    } else {
        valid = true;
    }
    return true;
}

// Follows verifyHash's PKCS #1 v1.5 path, but without any retry on reversed octets and with the
// hash algorithm taken from the hash length.
bool RsaOps::verifyHashSsh(const unsigned char *sig, uint32_t sigLen, const unsigned char *hash, uint32_t hashLen,
                           bool &valid, const rsa_key &key, LogBase &log)
{
    LogContextExitor ctx(log, "verifyHashSsh");
    valid = false;
    if (sig == nullptr || sigLen == 0 || hash == nullptr || hashLen == 0) {
        log.logError(kNullInput);
        return false;
    }
    DataBuffer block, content;
    if (!rsaExptmod(sig, sigLen, 0, key, false, block, log)) {
        log.logError("exptMod failed.");
        return false;
    }
    bool decoded = false;
    if (!Pkcs1Encoding::Pkcs1_5_decode(block.getData(), block.getSize(), 1, key.getModulusBits(), content, decoded,
                                       log)) {
        log.logError("PKCS v1.5 decoding failed.");
        return false;
    }
    DataBuffer digest;
    StringBuffer oid;
    const char *error = nullptr;
    if (!RsaDigestInfo::decode(content.getData(), content.getSize(), digest, oid, error, log)) {
        // The element-0 checks are not this verifier's: report them as the structure fault.
        log.logError(strstr(error, "(1a)") != nullptr || strstr(error, "(1b)") != nullptr
                         ? "ASN.1 structure is invalid (1)"
                         : error);
        return false;
    }
    if (digest.getSize() != hashLen) {
        log.logError("ASN.1 structure is invalid (3)");
        return false;
    }
    // The SSH signature kinds sign with SHA-1, SHA-256 or SHA-512, told apart by the length.
    const int hashId = hashLen == 20 ? _voHash::kSha1 : hashLen == 32 ? _voHash::kSha256
                                                       : hashLen == 64 ? _voHash::kSha512 : 0;
    // Any other hash length leaves hashId 0. The signature then passes only if isExactly can
    // encode a DigestInfo for id 0.
    if (memcmp(digest.getData(), hash, hashLen) != 0) {
        log.logError("Hashes do not match.");
        log.logDataUInt32("hashLen", hashLen);
        log.logDataSb("HashAlgorithmOid", oid);
    } else if (!RsaDigestInfo::isExactly(content, hashId, hash, hashLen)) {
        log.logDataSb("HashAlgorithmOid", oid);
        log.logError("The DigestInfo is not the one of the expected hash algorithm.");
    } else {
        valid = true;
    }
    return true;
}

// There is no valid flag here: true means the signature verified, and false covers every failure.
// No reversed retry is made.
bool RsaOps::verifyRsaPss(const unsigned char *sig, uint32_t sigLen, const unsigned char *hash, uint32_t hashLen,
                          int hashId, int mgfHash, const rsa_key &key, LogBase &log)
{
    LogContextExitor ctx(log, "verifyRsaPss");
    if (sig == nullptr || sigLen == 0) {
        log.logError(kNullInput);
        return false;
    }
    if (!pssSignatureFits(sigLen, key, log))
        return false;
    DataBuffer block;
    if (!rsaExptmod(sig, sigLen, 0, key, true, block, log)) {
        log.logError("exptmod failed.");
        return false;
    }
    // A quick trailer test before the full decode.
    if (block.lastByte() != 0xBC) {
        log.logError("Invalid PSS padding.");
        return false;
    }
    if (!pssVerifyBlock(block, hash, hashLen, hashId, mgfHash, key, log)) {
        log.logError("PSS decode failed");
        return false;
    }
    return true;
}

// Checks a type-1 block whose content is raw data, not a DigestInfo, against expected, trying both
// octet orders. A length mismatch returns false, while same-length different content returns true
// with valid false.
bool RsaOps::verifySslSig(const unsigned char *sig, uint32_t sigLen, const unsigned char *expected,
                          uint32_t expectedLen, bool &valid, const rsa_key &key, LogBase &log)
{
    LogContextExitor ctx(log, "verifySslSig");
    valid = false;
    if (sig == nullptr || sigLen == 0 || expected == nullptr || expectedLen == 0) {
        log.logError(kNullInput);
        return false;
    }
    DataBuffer block, content;
    bool reversed = false;
    if (!rsaExptmodTryReversed(sig, sigLen, key, 0, false, block, log, reversed))
        return false;
    bool decoded = false;
    if (!Pkcs1Encoding::Pkcs1_5_decode(block.getData(), block.getSize(), 1, key.getModulusBits(), content, decoded,
                                       log)) {
        log.logError("PKCS v1.5 decoding failed");
        return false;
    }
    if (content.getSize() != expectedLen) {
        log.logError("Decoded length is incorrect.");
        log.logDataUInt32("decodedLength", content.getSize());
        log.logDataUInt32("originalLength", expectedLen);
        log.logDataHexDb("decodedData", content);
        log.logDataHex("origData", expected, expectedLen);
        return false;
    }
    if (memcmp(content.getData(), expected, expectedLen) == 0) {
        valid = true;
    } else {
        log.logDataHex("originalData", expected, expectedLen);
        log.logDataHexDb("decoded", content);
        log.logError("Decoded result does not match!");
    }
    return true;
}

} // namespace vorlane
