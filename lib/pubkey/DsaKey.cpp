/*
 * Implements DSA on a key holding p, q, g, the public y and the private x. Signing truncates the
 * hash to the bit length of q and draws a uniform nonce k. It computes r = (g^k mod p) mod q and s
 * = k^-1 (h + x r) mod q, retrying while either is zero, and emits the pair as DER or as
 * fixed-width SSH bytes. Verification reverses this through w = s^-1, then v = (g^(h w) y^(r w)
 * mod p) mod q, which must equal r. The SSH path parses its wire framing, hashing raw data with
 * SHA-1 first when asked.
 */
#include "lib/pubkey/DsaKey.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/GlobalRandom.h"
#include "lib/crypto/Md5.h"
#include "lib/crypto/Sha1.h"
#include "lib/pubkey/DsaSignatureDer.h"

#include <initializer_list>
#include <new>
#include <string_view>

namespace vorlane {

namespace {

bool ok(int err) { return err == MP_OKAY; }

// SSH mpint framing: a 32-bit big-endian byte count, then the body produced by appendMpintBody.
bool appendSshMpint(const mp_int &v, DataBuffer &out)
{
    DataBuffer body;
    return mp_int::appendMpintBody(v, body) && out.appendUint32Be(body.getSize()) && out.appendDb(body);
}

// Keeps only the leftmost bitlen(q) bits of the hash. For example, a 32-byte hash with a 160-bit q
// has excess 256 - 160 = 96, so the integer is shifted right by 96 bits; a hash no longer than q
// is used whole.
bool hashToInteger(const unsigned char *hash, uint32_t hashLength, const mp_int &q, mp_int &h)
{
    if (!h.setFromBigEndianBytes(hash, hashLength))
        return false;
    const int excess = static_cast<int>(hashLength) * 8 - mp_count_bits(q.raw());
    return excess <= 0 || ok(mp_div_2d(h.raw(), excess, h.raw(), nullptr));
}

// A uniform value in [1, q-1]: candidates of bitlen(q) bits outside the range are drawn again.
bool drawNonce(const mp_int &q, mp_int &k, LogBase &log)
{
    const int bits = mp_count_bits(q.raw());
    const uint32_t octets = static_cast<uint32_t>((bits + 7) / 8);
    // Rejection sampling keeps k uniform; giving up after 1000 candidates reports failure instead
    // of looping.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        DataBuffer random;
        random.setSecure(true);
        if (!GlobalRandom::genRandomBytes(octets, random)) {
            log.logError("Failed to generate random k");
            return false;
        }
        // Clears the surplus high bits of the first byte so a candidate has at most bitlen(q)
        // bits. For example, 160 bits gives 20 octets and a mask of 0xFF, while 161 bits gives 21
        // octets and a mask of 0x01.
        random.getData()[0] &= static_cast<unsigned char>(0xFF >> (octets * 8 - bits));
        if (!k.setFromBigEndianBytes(random.getData(), octets))
            return false;
        if (!k.isZero() && mp_cmp(k.raw(), q.raw()) == MP_LT)
            return true;
    }
    return false;
}

} // namespace

dsa_key::dsa_key() = default;
dsa_key::~dsa_key() = default;

dsa_key *dsa_key::createNew() { return new (std::nothrow) dsa_key(); }

// Resets to a public key with the default group order size of 20 and wipes all five numbers.
void dsa_key::clear()
{
    m_isPrivate = 0;
    m_groupOrderSize = 20;
    clearKeyAttributes();
    for (mp_int *v : {&m_p, &m_q, &m_g, &m_y, &m_x})
        v->wipeToZero();
}

void dsa_key::copyFrom(const dsa_key &other)
{
    m_isPrivate = other.m_isPrivate;
    m_groupOrderSize = other.m_groupOrderSize;
    copyKeyAttributes(other);
    m_p = other.m_p;
    m_q = other.m_q;
    m_g = other.m_g;
    m_y = other.m_y;
    m_x = other.m_x;
}

// Builds the SSH public-key blob (string "ssh-dss", then p, q, g and y as mpints) and takes its
// MD5. The result reads "ssh-dss <bits of p> " followed by 16 colon-separated lowercase hex pairs,
// e.g. "ssh-dss 1024 ab:..." for a 1024-bit p.
bool dsa_key::toSshFingerprint(StringBuffer &out) const
{
    DataBuffer blob;
    static const char kName[] = "ssh-dss";
    if (!blob.appendUint32Be(7) || !blob.append(kName, 7) || !appendSshMpint(m_p, blob) || !appendSshMpint(m_q, blob) ||
        !appendSshMpint(m_g, blob) || !appendSshMpint(m_y, blob))
        return false;
    unsigned char digest[16];
    _voMd5::digestOf(blob.getData(), blob.getSize(), digest);
    out.clear();
    out.append("ssh-dss ");
    out.appendInt(mp_count_bits(m_p.raw()));
    out.append(" ");
    for (int i = 0; i < 16; ++i) {
        if (i != 0)
            out.append(":");
        appendLowerHex(digest + i, 1, out);
    }
    out.toLowerCase();
    return true;
}

bool dsaSignHashRaw(const unsigned char *hash, uint32_t hashLength, mp_int &r, mp_int &s, dsa_key &key, LogBase &log)
{
    if (hash == nullptr || hashLength == 0) {
        log.logError("null input for DSA sign hash raw");
        return false;
    }
    // Only m_isPrivate equal to 1 counts as private, since x is needed for s.
    if (key.m_isPrivate != 1) {
        log.logError("Must use a private key to create DSA signature.");
        return false;
    }
    if (key.m_groupOrderSize >= 512) {
        log.logError("DSA group order size out of range");
        return false;
    }
    // A degenerate group would make the loop below run forever.
    if (mp_cmp_d(key.m_q.raw(), 1) != MP_GT || mp_cmp_d(key.m_p.raw(), 1) != MP_GT) {
        log.logError("DSA group order size out of range");
        return false;
    }
    mp_int h;
    if (!hashToInteger(hash, hashLength, key.m_q, h))
        return false;
    // A zero r or s is not a usable signature, so a fresh nonce is drawn; 1000 attempts bound the
    // retries.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        mp_int k, kinv, t;
        if (!drawNonce(key.m_q, k, log))
            return false;
        // Both k^-1 mod q (needed for s) and r = (g^k mod p) mod q come from the same nonce.
        if (!ok(mp_invmod(k.raw(), key.m_q.raw(), kinv.raw())) ||
            !ok(mp_exptmod(key.m_g.raw(), k.raw(), key.m_p.raw(), t.raw())) ||
            !ok(mp_mod(t.raw(), key.m_q.raw(), r.raw())))
            return false;
        if (r.isZero())
            continue;
        // The sum x r + h is not reduced on its own; the final mulmod by k^-1 reduces it mod q.
        if (!ok(mp_mulmod(key.m_x.raw(), r.raw(), key.m_q.raw(), t.raw())) || !ok(mp_add(t.raw(), h.raw(), t.raw())) ||
            !ok(mp_mulmod(t.raw(), kinv.raw(), key.m_q.raw(), s.raw())))
            return false;
        if (!s.isZero())
            return true;
    }
    return false;
}

bool dsaSignHashAsn(const unsigned char *hash, uint32_t hashLength, dsa_key &key, DataBuffer &out, LogBase &log)
{
    // The output is emptied and marked secure before signing, so a failure leaves nothing behind.
    out.secureClear();
    out.setSecure(true);
    mp_int r, s;
    return dsaSignHashRaw(hash, hashLength, r, s, key, log) && encodeDsaSignatureDer(r, s, out);
}

bool dsaSignHashSsh(const unsigned char *hash, uint32_t hashLength, dsa_key &key, DataBuffer &out, LogBase &log)
{
    out.clear();
    mp_int r, s;
    if (!dsaSignHashRaw(hash, hashLength, r, s, key, log))
        return false;
    // Each of r and s is left-padded with zeros to the byte length of q. For a 160-bit q this
    // gives 20 + 20 = 40 bytes, the layout dssVerifySig reads. Because r and s lie below q,
    // neither padding count goes negative.
    const uint32_t width = static_cast<uint32_t>((mp_count_bits(key.m_q.raw()) + 7) / 8);
    DataBuffer rb, sb;
    return mp_int::toBigEndianBytes(r, rb) && mp_int::toBigEndianBytes(s, sb) && out.appendCharN(0, width - rb.getSize()) &&
           out.appendDb(rb) && out.appendCharN(0, width - sb.getSize()) && out.appendDb(sb);
}

bool dsaVerifyRaw(const mp_int &r, const mp_int &s, const unsigned char *hash, uint32_t hashLength, dsa_key &key,
                  bool &valid, LogBase &log)
{
    valid = false;
    if (hash == nullptr || hashLength == 0) {
        log.logError("null hash input in DSA verify");
        return false;
    }
    // Signatures with r or s outside [1, q-1] are an error (false), not merely an invalid result,
    // and no arithmetic is done on them.
    if (r.isZero() || s.isZero() || r.isNegative() || s.isNegative() || mp_cmp(r.raw(), key.m_q.raw()) != MP_LT ||
        mp_cmp(s.raw(), key.m_q.raw()) != MP_LT) {
        log.logError("Invalid r/s in DSA signature validation");
        return false;
    }
    mp_int h, w, u1, u2, v1, v2, v;
    // Computes w = s^-1 mod q, u1 = h w and u2 = r w mod q, then v = (g^u1 y^u2 mod p) mod q.
    if (!hashToInteger(hash, hashLength, key.m_q, h) || !ok(mp_invmod(s.raw(), key.m_q.raw(), w.raw())) ||
        !ok(mp_mulmod(h.raw(), w.raw(), key.m_q.raw(), u1.raw())) ||
        !ok(mp_mulmod(r.raw(), w.raw(), key.m_q.raw(), u2.raw())) ||
        !ok(mp_exptmod(key.m_g.raw(), u1.raw(), key.m_p.raw(), v1.raw())) ||
        !ok(mp_exptmod(key.m_y.raw(), u2.raw(), key.m_p.raw(), v2.raw())) ||
        !ok(mp_mulmod(v1.raw(), v2.raw(), key.m_p.raw(), v.raw())) || !ok(mp_mod(v.raw(), key.m_q.raw(), v.raw())))
        return false;
    // Returning true means only that the check ran; the verdict itself is in valid.
    valid = mp_cmp(v.raw(), r.raw()) == MP_EQ;
    return true;
}

bool dsaVerifyAsnSig(const unsigned char *signature, uint32_t signatureLength, const unsigned char *hash,
                     uint32_t hashLength, dsa_key &key, bool &valid, LogBase &log)
{
    valid = false;
    if (signature == nullptr || signatureLength == 0 || hash == nullptr || hashLength == 0) {
        log.logError("null input to DSA verify");
        return false;
    }
    mp_int r, s;
    return decodeDsaSignatureDer(signature, signatureLength, r, s, log) &&
           dsaVerifyRaw(r, s, hash, hashLength, key, valid, log);
}

bool dssVerifySig(dsa_key &key, const unsigned char *signature, uint32_t signatureLength, bool preHashed,
                  const unsigned char *data, uint32_t dataLength, bool &valid, LogBase &log)
{
    LogContextExitor ctx(log, "dssVerifySig");
    valid = false;
    if (log.isVerbose()) {
        log.logDataUInt32("siglen", signatureLength);
        log.logDataUInt32("datalen", dataLength);
    }
    if (signature == nullptr)
        return false;
    const unsigned char *cursor = signature;
    uint32_t remaining = signatureLength;
    // Exactly 40 bytes are taken as bare r||s. Any other length must start with SSH framing: a
    // uint32 of 7, "ssh-dss", then a uint32 length that is skipped.
    if (signatureLength != 40) {
        // string "ssh-dss", then the signature string's length, which is skipped
        const uint32_t nameLength = remaining >= 4 ? (uint32_t(cursor[0]) << 24) | (cursor[1] << 16) |
                                                         (cursor[2] << 8) | cursor[3]
                                                   : 0xFFFFFFFFu;
        if (nameLength != 7 || remaining < 4 + 7 + 4 || std::string_view(reinterpret_cast<const char *>(cursor + 4), 7) !=
                                                             "ssh-dss") {
            log.logError("Expected ssh-dss");
            return false;
        }
        cursor += 4 + 7 + 4;
        remaining -= 4 + 7 + 4;
    }
    if (remaining < 40) {
        log.logError("Failed to get r/s");
        return false;
    }
    mp_int r, s;
    // r and s are read as 20 bytes each, so only signatures made with 160-bit q values fit this
    // layout.
    if (!r.setFromBigEndianBytes(cursor, 20) || !s.setFromBigEndianBytes(cursor + 20, 20)) {
        log.logError("Failed to parse r/s");
        return false;
    }
    unsigned char digest[20];
    const unsigned char *hash = data;
    uint32_t hashLength = dataLength;
    // Unless the caller already hashed the data, its SHA-1 digest becomes the 20-byte hash.
    if (!preHashed) {
        _voSha1::digestBytes(data, dataLength, digest);
        hash = digest;
        hashLength = 20;
    }
    if (!dsaVerifyRaw(r, s, hash, hashLength, key, valid, log)) {
        log.logError("Failed to verify DSS signature hash.");
        return false;
    }
    if (log.isVerbose())
        log.logDataBool("dsaSigValid", valid);
    return true;
}

} // namespace vorlane
