/*
 * Derives TLS keying material from SSL 3.0 through TLS 1.3 using the Hmac and _voHash primitives.
 * The TLS 1.0/1.1 and TLS 1.2 PRFs share one P_hash routine that writes or XORs into a buffer
 * sized up front, so the TLS 1.0 PRF can lay its SHA-1 pass over its MD5 pass. The TLS 1.3
 * functions chain together: hkdfExtract yields a secret, and deriveSecret hashes a transcript and
 * passes that digest to hkdfExpandLabel as context. No function keeps state between calls, and
 * stack buffers holding secret bytes are zeroed before returning.
 */
#include "lib/tls/TlsKeySchedule.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/crypto/HashIds.h"
#include "lib/crypto/Hmac.h"

#include <cstring>
#include <string.h>

namespace vorlane {

namespace {

// The longest HKDF-Expand output: 255 blocks of the longest hash.
constexpr uint32_t kMaxExpand = 255 * 64;

// P_hash of RFC 2246/5246 XORed (xorInto) or copied into out[0..outLen).
bool pHash(int hashId, const unsigned char *secret, uint32_t secretLen, const DataBuffer &labelSeed,
           unsigned char *out, uint32_t outLen, bool xorInto, LogBase &log)
{
    // h is the digest size of hashId; a and block hold 64 bytes, the longest digest the expand
    // limit below allows for.
    const uint32_t h = _voHash::hashLength(hashId);
    unsigned char a[64];
    unsigned char block[64];
    DataBuffer input;
    input.setSecure(true);
    // Reserving room for A(i) plus label and seed once lets the per-round clear and appends reuse
    // the same storage.
    if (!input.ensureCapacity(h + labelSeed.getSize()))
        return false;
    // A(1) = HMAC(secret, label|seed); Hmac::doHmac takes the data first and the key second.
    if (!Hmac::doHmac(labelSeed.getData(), labelSeed.getSize(), secret, secretLen, hashId, a, log))
        return false;
    uint32_t done = 0;
    bool ok = true;
    // Each round emits HMAC(secret, A(i)|label|seed). With SHA-256 (32 bytes) and outLen 48, round
    // one writes 32 bytes and round two writes the last 16.
    while (done < outLen) {
        input.clear();
        input.append(a, h);
        input.appendDb(labelSeed);
        if (!Hmac::doHmac(input.getData(), input.getSize(), secret, secretLen, hashId, block, log)) {
            ok = false;
            break;
        }
        const uint32_t take = outLen - done < h ? outLen - done : h;
        for (uint32_t i = 0; i < take; ++i)
            out[done + i] = xorInto ? static_cast<unsigned char>(out[done + i] ^ block[i]) : block[i];
        done += take;
        // A(i+1) only when another block follows.
        if (done < outLen && !Hmac::doHmac(a, h, secret, secretLen, hashId, a, log)) {
            ok = false;
            break;
        }
    }
    // The stack copies of A(i) and the last block are wiped on both success and failure.
    std::memset(a, 0, sizeof a);
    std::memset(block, 0, sizeof block);
    return ok;
}

// Concatenates label and seed into out. A null label counts as empty, and a zero-length seed is
// never appended, so a null seed pointer is accepted in that case.
bool labelAndSeed(const char *label, const unsigned char *seed, uint32_t seedLen, DataBuffer &out)
{
    out.setSecure(true);
    out.clear();
    const uint32_t labelLen = label != nullptr ? static_cast<uint32_t>(std::strlen(label)) : 0;
    return out.ensureCapacity(labelLen + seedLen) && out.append(label, labelLen) && (seedLen == 0 || out.append(seed, seedLen));
}

// Sizes out to exactly outLen zero bytes, so pHash can write or XOR directly into its storage.
// Earlier contents are wiped first.
bool prepareOut(DataBuffer &out, uint32_t outLen)
{
    out.setSecure(true);
    out.secureClear();
    if (!out.ensureCapacity(outLen))
        return false;
    std::memset(out.getData(), 0, outLen);
    out.setDataSize(outLen);
    return true;
}

} // namespace

bool TlsKeySchedule::prfTls10(const unsigned char *secret, uint32_t secretLen, const char *label,
                              const unsigned char *seed, uint32_t seedLen, uint32_t outLen, DataBuffer &out,
                              LogBase &log)
{
    DataBuffer ls;
    // Refuses, before out is touched, when label plus seed plus 20 exceeds 128 bytes.
    if (!labelAndSeed(label, seed, seedLen, ls) || ls.getSize() + 20 > 128)
        return false;
    // Splits the secret into halves that share the middle byte when its length is odd. A 48-byte
    // secret gives [0,24) and [24,48); a 47-byte secret gives [0,24) and [23,47).
    const uint32_t half = (secretLen + 1) / 2;
    if (!prepareOut(out, outLen))
        return false;
    // The MD5 stream is written first and the SHA-1 stream is XORed over it. On failure the
    // partial result is wiped.
    if (!pHash(_voHash::kMd5, secret, half, ls, out.getData(), outLen, false, log) ||
        !pHash(_voHash::kSha1, secret + (secretLen - half), half, ls, out.getData(), outLen, true, log)) {
        out.secureClear();
        return false;
    }
    return true;
}

bool TlsKeySchedule::prfTls12(int hashId, const unsigned char *secret, uint32_t secretLen, const char *label,
                              const unsigned char *seed, uint32_t seedLen, uint32_t outLen, DataBuffer &out,
                              LogBase &log)
{
    DataBuffer ls;
    // Same size rule as prfTls10, but using the real digest length: with SHA-384 (48 bytes), label
    // and seed may total at most 80 bytes.
    if (!labelAndSeed(label, seed, seedLen, ls) || ls.getSize() + _voHash::hashLength(hashId) > 128)
        return false;
    if (!prepareOut(out, outLen))
        return false;
    if (!pHash(hashId, secret, secretLen, ls, out.getData(), outLen, false, log)) {
        out.secureClear();
        return false;
    }
    return true;
}

bool TlsKeySchedule::prf(int minorVersion, int hashId, const DataBuffer &secret, const char *label,
                         const DataBuffer &seed, uint32_t outLen, DataBuffer &out, LogBase &log)
{
    // Minor version 3 and above uses the TLS 1.2 PRF with hashId. Versions 0 to 2 use the
    // MD5/SHA-1 PRF, which ignores hashId.
    if (minorVersion >= 3)
        return prfTls12(hashId, secret.getData(), secret.getSize(), label, seed.getData(), seed.getSize(), outLen,
                        out, log);
    return prfTls10(secret.getData(), secret.getSize(), label, seed.getData(), seed.getSize(), outLen, out, log);
}

bool TlsKeySchedule::ssl3Expand(const DataBuffer &secret, const DataBuffer &r1, const DataBuffer &r2,
                                uint32_t blocks, DataBuffer &out)
{
    out.setSecure(true);
    out.secureClear();
    // The prefix letter runs from 'A' to 'A'+blocks-1, so 26 blocks end at 'Z'; more blocks are
    // refused.
    if (blocks > 26)
        return false;
    DataBuffer inner;
    inner.setSecure(true);
    unsigned char sha[20];
    unsigned char md5[16];
    for (uint32_t i = 0; i < blocks; ++i) {
        inner.clear();
        // Block i starts with i+1 copies of the letter 'A'+i: block 0 gets "A" and block 2 gets
        // "CCC".
        inner.appendCharN(static_cast<uint8_t>('A' + i), i + 1);
        inner.appendDb(secret);
        inner.appendDb(r1);
        inner.appendDb(r2);
        _voHash::hashToBytes(inner.getData(), inner.getSize(), _voHash::kSha1, sha);
        inner.clear();
        inner.appendDb(secret);
        inner.append(sha, 20);
        _voHash::hashToBytes(inner.getData(), inner.getSize(), _voHash::kMd5, md5);
        out.append(md5, 16);
    }
    std::memset(sha, 0, sizeof sha);
    std::memset(md5, 0, sizeof md5);
    // Each block adds 16 bytes, so a shortfall means an append failed; 3 blocks must give 48
    // bytes.
    return out.getSize() == blocks * 16;
}

bool TlsKeySchedule::ssl3HandshakeHash(const DataBuffer &master, const unsigned char *transcript,
                                       uint32_t transcriptLen, const char *sender, DataBuffer &out)
{
    out.setSecure(true);
    out.secureClear();
    DataBuffer buf;
    buf.setSecure(true);
    unsigned char inner[20];
    unsigned char digest[20];
    // A null sender counts as empty, which gives the CertificateVerify form.
    const uint32_t senderLen = sender != nullptr ? static_cast<uint32_t>(std::strlen(sender)) : 0;
    struct Half {
        int id;
        uint32_t padLen;
        uint32_t len;
    } halves[2] = {{_voHash::kMd5, 48, 16}, {_voHash::kSha1, 40, 20}};
    for (const Half &h : halves) {
        // The inner hash covers transcript|sender|master|0x36 pad; the outer hash covers
        // master|0x5C pad|inner.
        buf.clear();
        buf.append(transcript, transcriptLen);
        buf.append(sender, senderLen);
        buf.appendDb(master);
        buf.appendCharN(0x36, h.padLen);
        _voHash::hashToBytes(buf.getData(), buf.getSize(), h.id, inner);
        buf.clear();
        buf.appendDb(master);
        buf.appendCharN(0x5C, h.padLen);
        buf.append(inner, h.len);
        _voHash::hashToBytes(buf.getData(), buf.getSize(), h.id, digest);
        out.append(digest, h.len);
    }
    std::memset(inner, 0, sizeof inner);
    std::memset(digest, 0, sizeof digest);
    // 16 MD5 bytes plus 20 SHA-1 bytes give 36.
    return out.getSize() == 36;
}

bool TlsKeySchedule::hash(int hashId, const unsigned char *data, uint32_t n, DataBuffer &out)
{
    out.clear();
    // Room for the longest digest up front: a fresh buffer would otherwise grow by a bulk step.
    if (!out.ensureCapacity(64))
        return false;
    static const unsigned char empty = 0;
    // A null pointer is swapped for a static byte, so the digest routine always receives a valid
    // address.
    return _voHash::hashToBuffer(data != nullptr ? data : &empty, n, hashId, out);
}

bool TlsKeySchedule::md5Sha1(const unsigned char *data, uint32_t n, DataBuffer &out)
{
    out.clear();
    if (!out.ensureCapacity(36))
        return false;
    static const unsigned char empty = 0;
    const unsigned char *p = data != nullptr ? data : &empty;
    // MD5 is appended first and SHA-1 after it, so out reads MD5 | SHA-1.
    return _voHash::hashToBuffer(p, n, _voHash::kMd5, out) && _voHash::hashToBuffer(p, n, _voHash::kSha1, out);
}

bool TlsKeySchedule::hkdfExtract(int hashId, const unsigned char *salt, uint32_t saltLen, const unsigned char *ikm,
                                 uint32_t ikmLen, DataBuffer &out, LogBase &log)
{
    const uint32_t h = _voHash::hashLength(hashId);
    unsigned char zeros[64] = {0};
    // A missing salt or missing key material becomes h zero bytes; with SHA-256 that is a 32-byte
    // zero string.
    if (salt == nullptr || saltLen == 0) {
        salt = zeros;
        saltLen = h;
    }
    if (ikm == nullptr || ikmLen == 0) {
        ikm = zeros;
        ikmLen = h;
    }
    unsigned char prk[64];
    // Computes PRK = HMAC(salt, ikm). out is replaced only after this succeeds, so a failure
    // leaves it untouched.
    if (!Hmac::doHmac(ikm, ikmLen, salt, saltLen, hashId, prk, log))
        return false;
    out.setSecure(true);
    out.secureClear();
    const bool ok = out.ensureCapacity(h) && out.append(prk, h);
    std::memset(prk, 0, sizeof prk);
    return ok;
}

bool TlsKeySchedule::hkdfExpandLabel(int hashId, const DataBuffer &secret, const char *label,
                                     const unsigned char *context, uint32_t contextLen, uint32_t outLen,
                                     DataBuffer &out, LogBase &log)
{
    const uint32_t labelLen = label != nullptr ? static_cast<uint32_t>(std::strlen(label)) : 0;
    // outLen must be 1..16320. The label length byte must hold "tls13 " plus the label, so the
    // label can be at most 249 bytes, and the context at most 255 bytes.
    if (outLen == 0 || outLen > kMaxExpand || labelLen + 6 > 255 || contextLen > 255)
        return false;
    // HMAC input of each round: T(i-1) | HkdfLabel | counter. HkdfLabel is at most
    // 2 + 1 + 255 + 1 + 255 bytes, so everything fits on the stack.
    unsigned char input[64 + 514 + 1];
    uint32_t infoLen = 0;
    // HkdfLabel starts 64 bytes into input, leaving room in front for the previous block T(i-1).
    unsigned char *info = input + 64;
    // HkdfLabel layout is a 2-byte big-endian output length, a 1-byte label length, "tls13 " plus
    // the label, a 1-byte context length, then the context. For outLen 32, label "key" and no
    // context, the bytes are 00 20 09 "tls13 key" 00.
    info[infoLen++] = static_cast<unsigned char>(outLen >> 8);
    info[infoLen++] = static_cast<unsigned char>(outLen);
    info[infoLen++] = static_cast<unsigned char>(6 + labelLen);
    std::memcpy(info + infoLen, "tls13 ", 6);
    infoLen += 6;
    if (labelLen != 0)
        std::memcpy(info + infoLen, label, labelLen);
    infoLen += labelLen;
    info[infoLen++] = static_cast<unsigned char>(contextLen);
    if (contextLen != 0)
        std::memcpy(info + infoLen, context, contextLen);
    infoLen += contextLen;

    const uint32_t h = _voHash::hashLength(hashId);
    // The output is built apart: out may be the secret itself.
    unsigned char okm[kMaxExpand];
    unsigned char t[64];
    uint32_t done = 0;
    bool ok = true;
    for (uint8_t counter = 1; done < outLen; ++counter) {
        // T(i-1) sits right before HkdfLabel; the first round has none.
        const uint32_t tLen = counter == 1 ? 0 : h;
        unsigned char *start = info - tLen;
        if (tLen != 0)
            std::memcpy(start, t, tLen);
        // The counter byte follows HkdfLabel directly, so each HMAC input is one contiguous span.
        info[infoLen] = counter;
        // With SHA-256 and outLen 48, round 1 hashes HkdfLabel|01 and round 2 hashes
        // T(1)|HkdfLabel|02, taking 32 bytes and then 16.
        if (!Hmac::doHmac(start, tLen + infoLen + 1, secret.getData(), secret.getSize(), hashId, t, log)) {
            ok = false;
            break;
        }
        const uint32_t take = outLen - done < h ? outLen - done : h;
        std::memcpy(okm + done, t, take);
        done += take;
    }
    // out is written only when every round succeeded.
    if (ok) {
        out.setSecure(true);
        out.secureClear();
        ok = out.ensureCapacity(outLen) && out.append(okm, outLen);
    }
    explicit_bzero(t, sizeof t);
    explicit_bzero(input, sizeof input);
    // Only the filled part of okm needs wiping.
    explicit_bzero(okm, done);
    return ok;
}

bool TlsKeySchedule::deriveSecret(int hashId, const DataBuffer &secret, const char *label,
                                  const unsigned char *messages, uint32_t messagesLen, DataBuffer &out, LogBase &log)
{
    unsigned char digest[64];
    const uint32_t h = _voHash::hashLength(hashId);
    // The digest length must be 1..64 to fit in digest.
    if (h == 0 || h > sizeof digest)
        return false;
    static const unsigned char empty = 0;
    if (!_voHash::hashToBytes(messages != nullptr ? messages : &empty, messagesLen, hashId, digest))
        return false;
    // Both the context length and the output length are the digest length.
    return hkdfExpandLabel(hashId, secret, label, digest, h, h, out, log);
}

} // namespace vorlane
