/*
 * Protects and unprotects TLS record fragments for one direction of a connection. install wipes
 * any old keys, builds the cipher object from the suite row, takes a cipher context from a
 * process-wide pool of spares and keys it. seal and open then choose the AEAD, stream or CBC path
 * from the suite mode, and each advances m_seq by one after a success. Record MACs come from
 * computeMac over the 13-byte pseudo-header that macHeader builds, and AEAD nonces from aeadNonce;
 * both read the current m_seq. The scratch buffers m_work and m_macInput are shared by these paths
 * and are cleared after each use, and the destructor hands the context back to the pool.
 */
#include "lib/tls/TlsSecurityParams.h"

#include "lib/core/LogBase.h"
#include "lib/crypto/GlobalRandom.h"
#include "lib/crypto/HashIds.h"
#include "lib/crypto/Hmac.h"
#include "lib/crypto/Random.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string.h>
#include <vector>

namespace vorlane {

namespace {

// Writes seq as 8 big-endian bytes. For example, seq 0x0102 gives 00 00 00 00 00 00 01 02, the
// form used by the MAC header and the explicit GCM nonce.
void storeSeq(unsigned char *p, uint64_t seq)
{
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(seq & 0xFF);
        seq >>= 8;
    }
}

// Gives the MAC length in bytes for a suite hash id, and 0 for any id not listed, which computeMac
// refuses. Ids 5 and 1 are the two that the SSL 3.0 path accepts.
uint32_t macLengthOf(int hashId)
{
    switch (hashId) {
    case 1:
        return 20;
    case 7:
        return 32;
    case 2:
        return 48;
    case 5:
        return 16;
    default:
        return 0;
    }
}

// Cipher contexts of closed connections, wiped, for the next connections to take: a context
// is a large block, and making and freeing two or more per connection makes the heap grow
// and shrink with every connection.
class SpareContexts {
public:
    static SpareContexts &instance()
    {
        // Never destroyed: connections that end during exit still hand their context back.
        static SpareContexts *spares = new SpareContexts();
        return *spares;
    }
    // Pops a pooled context under the lock. When the pool is empty it allocates a new one with
    // nothrow new, so a null result means the allocation failed, which install reports as out of
    // memory.
    std::unique_ptr<_voCryptContext> take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_spares.empty())
            return std::unique_ptr<_voCryptContext>(new (std::nothrow) _voCryptContext());
        std::unique_ptr<_voCryptContext> c = std::move(m_spares.back());
        m_spares.pop_back();
        return c;
    }
    // Keeps at most kMaxSpares contexts. A null context, or one beyond the limit, is not stored,
    // and the unique_ptr frees it on return. The destructor wipes the context with clearKeys
    // before handing it here.
    void give(std::unique_ptr<_voCryptContext> c)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (c && m_spares.size() < kMaxSpares)
            m_spares.push_back(std::move(c));
    }

private:
    static constexpr size_t kMaxSpares = 8;
    std::mutex m_lock;
    // Spares in order of return; take reuses the most recently returned one from the back.
    std::vector<std::unique_ptr<_voCryptContext>> m_spares;
};

} // namespace

// Reserves 64 bytes in each small buffer so that appending keys, nonces, additional data and tags
// later does not need to grow them.
TlsSecurityParams::TlsSecurityParams() : m_suite(TlsSuites::nullSuite())
{
    m_macKey.setSecure(true);
    m_fixedIv.setSecure(true);
    m_sym.m_key.setSecure(true);
    m_work.setSecure(true);
    m_macInput.setSecure(true);
    // Keys, IVs, tags and additional data are small: room for them once, not a bulk step each.
    for (DataBuffer *b : {&m_macKey, &m_fixedIv, &m_sym.m_key, &m_sym.m_iv, &m_sym.m_aad, &m_sym.m_tag})
        b->ensureCapacity(64);
}

// clearKeys runs first so the context goes back to the pool with its key-dependent state zeroed.
// m_ctx is empty afterwards.
TlsSecurityParams::~TlsSecurityParams()
{
    clearKeys();
    SpareContexts::instance().give(std::move(m_ctx));
}

// Unlike the destructor, this keeps m_ctx, so the next install reuses it rather than taking one
// from the pool. m_minor returns to 3 and m_seq to 0, as in a new object.
void TlsSecurityParams::reset()
{
    clearKeys();
    m_suite = TlsSuites::nullSuite();
    m_encrypt = false;
    m_tls13 = false;
    m_minor = 3;
    m_seq = 0;
    m_encryptThenMac = false;
    m_work.secureClear();
    m_macInput.secureClear();
}

// Deletes the cipher object and wipes the MAC key, fixed IV, key and IV. m_ctx itself is kept and
// only its state is zeroed. m_active ends false, so seal and open pass data through unchanged
// until a later install succeeds.
void TlsSecurityParams::clearKeys()
{
    delete m_cipher;
    m_cipher = nullptr;
    m_macKey.secureClear();
    m_fixedIv.secureClear();
    m_sym.m_key.secureClear();
    m_sym.m_iv.secureClear();
    if (m_ctx) {
        // What the old key left in the context (hash key, chaining block, key stream state).
        _voCryptContext &c = *m_ctx;
        c.m_gcm.clearState();
        explicit_bzero(c.m_gcm.m_h, sizeof c.m_gcm.m_h);
        explicit_bzero(c.m_gcm.m_hPow, sizeof c.m_gcm.m_hPow);
        // The tables are touched only when they were both built and allocated. The cleared flag
        // records that they no longer hold a key's data.
        if (c.m_gcm.m_tablesBuilt && c.m_gcm.m_tables != nullptr) {
            explicit_bzero(c.m_gcm.m_tables->m_t, sizeof c.m_gcm.m_tables->m_t);
            c.m_gcm.m_tablesBuilt = false;
        }
        explicit_bzero(c.m_chain, sizeof c.m_chain);
        explicit_bzero(c.m_chacha, sizeof c.m_chacha);
        explicit_bzero(c.m_arc4.m_s, sizeof c.m_arc4.m_s);
        explicit_bzero(c.m_xtsTweak, sizeof c.m_xtsTweak);
        c.m_saved.secureClear();
    }
    m_active = false;
}

// Every early return happens after clearKeys, so a failed install leaves the state inactive. The
// sequence number restarts at 0 on each install.
bool TlsSecurityParams::install(const TlsCipherSuiteInfo &suite, bool encrypt, int minorVersion,
                                const DataBuffer &macKey, const DataBuffer &key, const DataBuffer &iv, LogBase &log)
{
    clearKeys();
    m_suite = suite;
    m_encrypt = encrypt;
    m_minor = minorVersion;
    m_tls13 = suite.keyExchange == TlsSuites::kKexTls13;
    m_seq = 0;
    m_cipher = _voCrypt::createNewCrypt(suite.cipher);
    if (m_cipher == nullptr) {
        log.logError("Unsupported cipher for TLS suite.");
        return false;
    }
    // The context outlives reset and earlier installs. Only the first install on an object takes
    // one from the pool.
    if (!m_ctx)
        m_ctx = SpareContexts::instance().take();
    if (!m_ctx) {
        log.logError("Out of memory for the TLS record cipher.");
        return false;
    }
    // The buffers were emptied by clearKeys, so these appends replace the old key material rather
    // than following it.
    m_macKey.appendDb(macKey);
    m_fixedIv.appendDb(iv);
    // Stream suites use cipher mode 0; every other mode passes the suite's mode value through
    // unchanged.
    m_sym.m_cipherMode = suite.mode == TlsSuites::kModeStream ? 0 : suite.mode;
    m_sym.m_paddingScheme = encrypt ? 3 : 0;
    // The suite row gives the key length in bytes and the setting takes bits. For example, a
    // 16-byte key becomes 128.
    m_sym.setKeyLength(suite.keyLen * 8, suite.cipher);
    m_sym.setKeyBytes(key.getData(), key.getSize());
    const uint32_t bs = m_cipher->getBlockSize();
    // CBC uses the IV from the key block when one is given. Otherwise it uses bs zero bytes,
    // because with minor 2 and later each record carries its own IV, which seal and
    // openCbcOrStream copy into m_chain.
    if (suite.mode == TlsSuites::kModeCbc) {
        if (iv.getSize() != 0)
            m_sym.setIvBytes(iv.getData(), iv.getSize());
        else {
            unsigned char zero[16] = {0};
            m_sym.setIvBytes(zero, bs);
        }
        _voCrypt::loadContextIv(*m_ctx, bs, m_sym);
    } else if (suite.mode == TlsSuites::kModeChaChaPoly) {
        unsigned char zero[12] = {0};
        m_sym.setIvBytes(zero, 12);
    }
    if (suite.mode != TlsSuites::kModeChaChaPoly && !m_cipher->initCrypt(encrypt, m_sym, m_ctx.get(), log)) {
        log.logError("Failed to initialize TLS record cipher.");
        return false;
    }
    m_active = true;
    return true;
}

// TLS 1.2 GCM builds the nonce from the 4-byte salt followed by the 8 explicit bytes of the
// record. ChaCha20-Poly1305 and TLS 1.3 XOR the 12-byte IV with m_seq, right-aligned, so m_seq 1
// flips only the lowest bit of the last byte, and explicitPart is ignored. A fixed IV of the wrong
// length gives false.
bool TlsSecurityParams::aeadNonce(const unsigned char *explicitPart, unsigned char nonce[12]) const
{
    if (m_suite.mode == TlsSuites::kModeGcm && !m_tls13) {
        if (m_fixedIv.getSize() != 4)
            return false;
        std::memcpy(nonce, m_fixedIv.getData(), 4);
        std::memcpy(nonce + 4, explicitPart, 8);
        return true;
    }
    if (m_fixedIv.getSize() != 12)
        return false;
    unsigned char seq[12] = {0};
    storeSeq(seq + 4, m_seq);
    for (int i = 0; i < 12; ++i)
        nonce[i] = static_cast<unsigned char>(m_fixedIv.getData()[i] ^ seq[i]);
    return true;
}

// Lays out seq(8) | type | major | minor | len(2, big-endian). This is TLS 1.2 AEAD additional
// data and also the MAC prefix. len is cut to 16 bits: for example, 300 gives 01 2C.
void TlsSecurityParams::macHeader(uint8_t type, uint8_t major, uint8_t minor, uint32_t len,
                                  unsigned char out[13]) const
{
    storeSeq(out, m_seq);
    out[8] = type;
    out[9] = major;
    out[10] = minor;
    out[11] = static_cast<unsigned char>(len >> 8);
    out[12] = static_cast<unsigned char>(len);
}

// The record MAC over header | a | b. SSL 3.0 uses its own construction, which leaves the
// version bytes out of the header.
bool TlsSecurityParams::computeMac(const unsigned char header[13], const unsigned char *a, uint32_t aLen,
                                   const unsigned char *b, uint32_t bLen, unsigned char *mac, LogBase &log) const
{
    const int id = m_suite.macHash;
    const uint32_t macLen = macLengthOf(id);
    // The MAC key must be at least one digest long. Only its first macLen bytes are used, except
    // for id 2, where HMAC takes the whole key.
    if (macLen == 0 || m_macKey.getSize() < macLen)
        return false;
    // The const_cast lets this const method use m_macInput as scratch. Every return leaves the
    // buffer empty, and callers' m_work is left untouched.
    DataBuffer &in = const_cast<DataBuffer &>(m_macInput);
    in.clear();
    if (m_minor == 0) {
        // SSL 3.0 knows only its MD5 and SHA-1 MACs.
        if (id != 1 && id != 5)
            return false;
        // Pad lengths pair with the key lengths: id 5 has a 16-byte key and 48 pad bytes, id 1 has
        // a 20-byte key and 40 pad bytes.
        const uint32_t padLen = id == 5 ? 48 : 40;
        unsigned char inner[64];
        in.append(m_macKey.getData(), macLen);
        in.appendCharN(0x36, padLen);
        // Header bytes 0 to 8 (sequence and type) and 11 to 12 (length) are hashed; the two
        // version bytes are skipped.
        in.append(header, 9);
        in.append(header + 11, 2);
        in.append(a, aLen);
        in.append(b, bLen);
        _voHash::hashToBytes(in.getData(), in.getSize(), id, inner);
        in.clear();
        in.append(m_macKey.getData(), macLen);
        in.appendCharN(0x5C, padLen);
        // The outer hash runs over key | 0x5C pad | inner digest and writes macLen bytes to mac.
        // Callers supply a 64-byte buffer.
        in.append(inner, macLen);
        _voHash::hashToBytes(in.getData(), in.getSize(), id, mac);
        in.clear();
        return true;
    }
    in.append(header, 13);
    in.append(a, aLen);
    in.append(b, bLen);
    const uint32_t keyLen = id == 2 ? m_macKey.getSize() : macLen;
    const bool ok = Hmac::doHmac(in.getData(), in.getSize(), m_macKey.getData(), keyLen, id, mac, log);
    in.clear();
    return ok;
}

bool TlsSecurityParams::seal(uint8_t contentType, uint8_t major, uint8_t minor, const unsigned char *data, uint32_t n,
                             DataBuffer &out, LogBase &log)
{
    // Before a successful install, records go out as plaintext, copied unchanged.
    if (!m_active) {
        out.append(data, n);
        return true;
    }
    const int mode = m_suite.mode;
    if (mode == TlsSuites::kModeGcm || mode == TlsSuites::kModeChaChaPoly) {
        unsigned char explicitNonce[8];
        // The sequence number serves as the 8 explicit nonce bytes. They feed the TLS 1.2 GCM
        // nonce and are sent in front of the GCM ciphertext.
        storeSeq(explicitNonce, m_seq);
        unsigned char nonce[12];
        if (!aeadNonce(explicitNonce, nonce)) {
            log.logError("Invalid AEAD fixed IV length.");
            return false;
        }
        m_sym.setIvBytes(nonce, 12);
        m_sym.m_aad.clear();
        const unsigned char *plain = data;
        uint32_t plainLen = n;
        if (m_tls13) {
            // Inner plaintext: content | real type; the outer record says application data.
            m_work.clear();
            m_work.append(data, n);
            m_work.appendByte(contentType);
            plain = m_work.getData();
            plainLen = m_work.getSize();
            // The outer length counts the 16-byte tag. For example, 100 data bytes make a 101-byte
            // inner plaintext and an outer length of 117, with version bytes fixed at 3, 3.
            const uint32_t outerLen = plainLen + 16;
            const unsigned char hdr[5] = {23, 3, 3, static_cast<unsigned char>(outerLen >> 8),
                                          static_cast<unsigned char>(outerLen)};
            m_sym.m_aad.append(hdr, 5);
        } else {
            unsigned char hdr[13];
            macHeader(contentType, major, minor, n, hdr);
            m_sym.m_aad.append(hdr, 13);
            // Only GCM sends the explicit bytes, since ChaCha20-Poly1305 derives its whole nonce
            // from the sequence number.
            if (mode == TlsSuites::kModeGcm)
                out.append(explicitNonce, 8);
        }
        bool ok;
        if (mode == TlsSuites::kModeGcm) {
            ok = m_cipher->gcm_encrypt_setup(m_ctx.get(), m_sym, log) &&
                 m_cipher->encryptSegment(m_ctx.get(), m_sym, plain, plainLen, out, log) &&
                 m_cipher->gcm_encrypt_finalize(m_ctx.get(), m_sym, log);
        } else {
            // ChaCha20-Poly1305 is re-initialised for each record because its nonce changes with
            // every record.
            ok = m_cipher->initCrypt(true, m_sym, m_ctx.get(), log) && m_cipher->aead_encrypt_setup(m_ctx.get(), m_sym, log) &&
                 m_cipher->encryptSegment(m_ctx.get(), m_sym, plain, plainLen, out, log) &&
                 m_cipher->aead_encrypt_finalize(m_ctx.get(), m_sym, log);
        }
        m_work.clear();
        // A failure or a tag that is not 16 bytes returns before m_seq advances; out may already
        // hold the partial output.
        if (!ok || m_sym.m_tag.getSize() != 16) {
            log.logError("Failed to encrypt TLS record.");
            return false;
        }
        out.appendDb(m_sym.m_tag);
        ++m_seq;
        return true;
    }

    const uint32_t macLen = macLengthOf(m_suite.macHash);
    unsigned char mac[64];
    unsigned char hdr[13];
    // Stream suites encrypt data | MAC as one run with the context set up by install. The MAC
    // covers the plaintext under the current sequence number.
    if (mode == TlsSuites::kModeStream) {
        macHeader(contentType, major, minor, n, hdr);
        if (!computeMac(hdr, data, n, nullptr, 0, mac, log))
            return false;
        m_work.clear();
        m_work.append(data, n);
        m_work.append(mac, macLen);
        const bool ok = m_cipher->encryptSegment(m_ctx.get(), m_sym, m_work.getData(), m_work.getSize(), out, log);
        m_work.clear();
        ++m_seq;
        return ok;
    }

    // CBC.
    const uint32_t bs = m_cipher->getBlockSize();
    // With minor 2 and later, each record gets a random IV. It is loaded as the chaining block and
    // sent before the ciphertext; otherwise m_chain carries on from the previous record.
    const bool explicitIv = m_minor >= 2;
    unsigned char iv[16];
    if (explicitIv) {
        if (!getEntropy(static_cast<int32_t>(bs), iv, log))
            return false;
        std::memcpy(m_ctx->m_chain, iv, bs);
    }
    m_work.clear();
    m_work.append(data, n);
    if (!m_encryptThenMac) {
        macHeader(contentType, major, minor, n, hdr);
        if (!computeMac(hdr, data, n, nullptr, 0, mac, log))
            return false;
        m_work.append(mac, macLen);
    }
    // Padding makes the length a multiple of bs with pad+1 bytes of value pad. For example, with
    // bs 16 and 37 bytes of data and MAC, 37 mod 16 = 5, so pad is 10 and 11 bytes of 0x0A bring
    // the total to 48.
    const uint32_t pad = bs - 1 - (m_work.getSize() % bs);
    m_work.appendCharN(static_cast<uint8_t>(pad), pad + 1);
    // Records where this record starts in out, so the encrypt-then-MAC MAC covers only this
    // record's IV and ciphertext.
    const uint32_t start = out.getSize();
    if (explicitIv)
        out.append(iv, bs);
    if (!m_cipher->encryptSegment(m_ctx.get(), m_sym, m_work.getData(), m_work.getSize(), out, log)) {
        m_work.clear();
        return false;
    }
    m_work.clear();
    if (m_encryptThenMac) {
        const uint32_t ctLen = out.getSize() - start;
        macHeader(contentType, major, minor, ctLen, hdr);
        if (!computeMac(hdr, out.getData() + start, ctLen, nullptr, 0, mac, log))
            return false;
        out.append(mac, macLen);
    }
    ++m_seq;
    return true;
}

// contentType starts as the header's type, and the TLS 1.3 path replaces it with the inner type.
// m_seq advances only when the record opens; an inactive state leaves payload as received.
bool TlsSecurityParams::open(const unsigned char header[5], uint8_t &contentType, DataBuffer &payload, int &alert,
                             LogBase &log)
{
    alert = 0;
    contentType = header[0];
    if (!m_active)
        return true;
    bool ok;
    if (m_suite.mode == TlsSuites::kModeGcm || m_suite.mode == TlsSuites::kModeChaChaPoly)
        ok = openAead(header, contentType, payload, alert, log);
    else
        ok = openCbcOrStream(header, payload, alert, log);
    if (ok)
        ++m_seq;
    return ok;
}

bool TlsSecurityParams::openAead(const unsigned char header[5], uint8_t &contentType, DataBuffer &payload,
                                 int &alert, LogBase &log)
{
    // alert is 20 for every failure below, and only a success resets it to 0.
    alert = 20;
    const bool gcm = m_suite.mode == TlsSuites::kModeGcm;
    const uint32_t explicitLen = gcm && !m_tls13 ? 8 : 0;
    const uint32_t size = payload.getSize();
    // The fragment must hold the explicit part and the 16-byte tag. A 20-byte TLS 1.2 GCM fragment
    // is refused, while a 24-byte one opens to empty plaintext.
    if (size < explicitLen + 16) {
        log.logError(gcm ? "GCM fragment not large enough." : "AEAD fragment not large enough.");
        log.logDataInt("tlsMsgLen", static_cast<int32_t>(size));
        return false;
    }
    const unsigned char *p = payload.getData();
    unsigned char nonce[12];
    // For TLS 1.2 GCM the explicit nonce is the first 8 payload bytes; other modes ignore p.
    if (!aeadNonce(p, nonce)) {
        log.logError(gcm ? "GCM fixed IV not equal to 4." : "m_fixedIv should be 12 bytes");
        return false;
    }
    const uint32_t ctLen = size - explicitLen - 16;
    m_sym.setIvBytes(nonce, 12);
    m_sym.m_aad.clear();
    // TLS 1.3 authenticates the received 5-byte header as it stands. TLS 1.2 rebuilds the 13-byte
    // header with the plaintext length, which equals ctLen here.
    if (m_tls13) {
        m_sym.m_aad.append(header, 5);
    } else {
        unsigned char hdr[13];
        macHeader(header[0], header[1], header[2], ctLen, hdr);
        m_sym.m_aad.append(hdr, 13);
    }
    // The tag is the last 16 bytes of the fragment, and finalize checks it.
    m_sym.m_tag.clear();
    m_sym.m_tag.append(p + size - 16, 16);
    m_work.clear();
    bool ok;
    if (gcm) {
        ok = m_cipher->gcm_decrypt_setup(m_ctx.get(), m_sym, log);
        if (!ok)
            log.logError("GCM decrypt setup failed.");
    } else {
        ok = m_cipher->initCrypt(false, m_sym, m_ctx.get(), log) && m_cipher->aead_decrypt_setup(m_ctx.get(), m_sym, log);
        if (!ok)
            log.logError("AEAD decrypt setup failed.");
    }
    if (!ok)
        return false;
    if (!m_cipher->decryptSegment(m_ctx.get(), m_sym, p + explicitLen, ctLen, m_work, log)) {
        log.logError("Failed to decrypt SSL/TLS record.");
        return false;
    }
    // The tag is checked only after decryption into m_work, so the decrypted bytes are wiped when
    // it fails.
    if (gcm ? !m_cipher->gcm_decrypt_finalize(m_ctx.get(), m_sym, log)
            : !m_cipher->aead_decrypt_finalize(m_ctx.get(), m_sym, log)) {
        log.logError(gcm ? "GCM decrypt finalize failed." : "AEAD decrypt finalize failed.");
        m_work.secureClear();
        return false;
    }
    if (m_tls13) {
        // Zero padding follows the real content type (RFC 8446 section 5.4).
        uint32_t n = m_work.getSize();
        while (n > 0 && m_work.getData()[n - 1] == 0)
            --n;
        const uint8_t inner = n > 0 ? m_work.getData()[n - 1] : 0;
        // An all-zero plaintext gives inner 0 and is refused. Only types 20 to 23 pass.
        if (inner < 20 || inner > 23) {
            log.logError("Invalid TLS 1.3 actual content type.");
            log.logDataInt("actualContentType", inner);
            m_work.secureClear();
            return false;
        }
        contentType = inner;
        // Drops the type byte and the padding. For example, 'hi' | 23 | 00 00 stops at n 3 and
        // keeps 2 bytes.
        m_work.setDataSize(n - 1);
    }
    payload.clear();
    payload.appendDb(m_work);
    m_work.secureClear();
    alert = 0;
    return true;
}

bool TlsSecurityParams::openCbcOrStream(const unsigned char header[5], DataBuffer &payload, int &alert, LogBase &log)
{
    alert = 20;
    const uint32_t macLen = macLengthOf(m_suite.macHash);
    const bool stream = m_suite.mode == TlsSuites::kModeStream;
    // Stream suites take a block size of 1 and skip the block-length checks.
    const uint32_t bs = stream ? 1 : m_cipher->getBlockSize();
    const bool explicitIv = !stream && m_minor >= 2;
    const uint32_t size = payload.getSize();
    unsigned char hdr[13];
    unsigned char mac[64];

    // Encrypt-then-MAC verifies the MAC over IV and ciphertext before decrypting. The rest must be
    // whole blocks, at least one of them plus an IV block when the IV is explicit.
    if (m_encryptThenMac && !stream) {
        if (size < macLen + bs + (explicitIv ? bs : 0) || (size - macLen) % bs != 0) {
            log.logError("Invalid block cipher padding detected.");
            return false;
        }
        const uint32_t ctLen = size - macLen;
        macHeader(header[0], header[1], header[2], ctLen, hdr);
        if (!computeMac(hdr, payload.getData(), ctLen, nullptr, 0, mac, log) ||
            !constantTimeEquals(mac, payload.getData() + ctLen, macLen)) {
            log.logError("Invalid MAC");
            return false;
        }
        // Removes the verified MAC so that only the IV and ciphertext remain.
        payload.shorten(macLen);
    } else if (!stream && (size % bs != 0 || size < bs)) {
        log.logError("Invalid block cipher padding detected.");
        return false;
    }

    m_work.clear();
    const unsigned char *ct = payload.getData();
    uint32_t ctLen = payload.getSize();
    // The explicit IV becomes the chaining block and is not decrypted as data.
    if (explicitIv) {
        std::memcpy(m_ctx->m_chain, ct, bs);
        ct += bs;
        ctLen -= bs;
    }
    if (!m_cipher->decryptSegment(m_ctx.get(), m_sym, ct, ctLen, m_work, log)) {
        log.logError("Failed to decrypt SSL/TLS record.");
        return false;
    }
    uint32_t plainLen = m_work.getSize();
    bool good = true;
    if (!stream) {
        // The last byte gives the pad length. If pad+1 bytes do not fit, the record is marked bad
        // and plainLen becomes 0, which the MAC-then-encrypt path below rejects as shorter than
        // the MAC.
        const uint32_t pad = plainLen > 0 ? m_work.getData()[plainLen - 1] : 0;
        if (plainLen == 0 || pad + 1 > plainLen) {
            good = false;
            plainLen = 0;
        } else {
            // SSL 3.0 leaves the padding bytes unspecified.
            if (m_minor != 0)
                for (uint32_t i = 0; i < pad; ++i)
                    if (m_work.getData()[plainLen - 2 - i] != pad)
                        good = false;
            plainLen -= pad + 1;
        }
    }
    // MAC-then-encrypt and stream suites keep the MAC as the last macLen bytes of what remains
    // after the padding.
    if (!m_encryptThenMac || stream) {
        if (plainLen < macLen) {
            log.logError("SSL/TLS record shorter than MAC length!");
            m_work.secureClear();
            return false;
        }
        const uint32_t dataLen = plainLen - macLen;
        macHeader(header[0], header[1], header[2], dataLen, hdr);
        // The MAC is computed even when the padding is bad, so both failures take alike.
        if (!computeMac(hdr, m_work.getData(), dataLen, nullptr, 0, mac, log) ||
            !constantTimeEquals(mac, m_work.getData() + dataLen, macLen))
            good = false;
        if (!good) {
            log.logError("Invalid MAC");
            m_work.secureClear();
            return false;
        }
        plainLen = dataLen;
    } else if (!good) {
        log.logError("Invalid block cipher padding detected.");
        m_work.secureClear();
        return false;
    }
    // payload is replaced only on success; every failure after decryption wipes m_work.
    payload.clear();
    payload.append(m_work.getData(), plainLen);
    m_work.secureClear();
    alert = 0;
    return true;
}

} // namespace vorlane
