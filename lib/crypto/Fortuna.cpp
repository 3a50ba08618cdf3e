/*
 * Runs a Fortuna-style generator. addEntropy hashes events round-robin into up to 32 SHA-256
 * pools, each created on first use. fortunaReseed folds some of the pool digests into the 32-byte
 * key. genRandom encrypts the 128-bit counter with AES-256 under that key. All of this state is
 * guarded by the object's own lock, and the private helpers expect the caller to hold it already.
 */
#include "lib/crypto/Fortuna.h"

#include <cstring>

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/MemUtils.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/Sha2.h"
#include "lib/crypto/SymSettings.h"

namespace vorlane {

namespace {

} // namespace

_voPrngFortuna::_voPrngFortuna()
{
    for (auto &p : m_pools)
        p = nullptr;
    std::memset(m_key, 0, sizeof m_key);
    std::memset(m_counter, 0, sizeof m_counter);
}

_voPrngFortuna::~_voPrngFortuna()
{
    CritSecExitor lock(this);
    deletePools();
    secureWipe(m_key, sizeof m_key);
    secureWipe(m_counter, sizeof m_counter);
}

void _voPrngFortuna::deletePools()
{
    for (auto &p : m_pools) {
        if (p != nullptr)
            VorlaneObject::deleteObject(p);
        p = nullptr;
    }
}

void _voPrngFortuna::rekey(LogBase &log)
{
    _voSymSettings s;
    s.setKeyLength(256, kCryptAes);
    s.m_cipherMode = kModeEcb;
    s.setKeyBytes(m_key, 32);
    m_aes.initCrypt(true, s, nullptr, log);
}

// Little-endian increment: byte 0 is the lowest, so FF 00 … becomes 00 01 …; the carry stops at
// the first byte that does not wrap.
void _voPrngFortuna::incrementCounter()
{
    for (int i = 0; i < 16; ++i)
        if (++m_counter[i] != 0)
            break;
}

bool _voPrngFortuna::resetState(LogBase &log)
{
    CritSecExitor lock(this);
    deletePools();
    m_pool0Length = 0;
    m_draws = 0;
    m_poolIndex = 0;
    m_reseedCount = 0;
    std::memset(m_key, 0, sizeof m_key);
    // The zeroed key is loaded into the AES object so that the cipher keeps matching m_key.
    rekey(log);
    std::memset(m_counter, 0, sizeof m_counter);
    return true;
}

bool _voPrngFortuna::addEntropy(const unsigned char *data, uint32_t n, LogBase &log)
{
    LogContextExitor lc(log, "fortunaAddEntropy");
    if (data == nullptr || n == 0)
        return true;
    CritSecExitor lock(this);
    // Events longer than 32 bytes keep only their first 32; that count goes into the two-byte
    // header hashed ahead of the data.
    if (n > 32)
        n = 32;
    if (m_poolIndex >= 32)
        m_poolIndex = 0;
    _voSha2 *&pool = m_pools[m_poolIndex];
    if (pool == nullptr) {
        pool = _voSha2::createSha256();
        if (pool == nullptr)
            return false;
    }
    const unsigned char header[2] = {0, static_cast<unsigned char>(n)};
    pool->update(header, 2);
    pool->update(data, n);
    // Only bytes fed to pool 0 are counted, because genRandom reseeds once 64 of them are pending;
    // both branches move the index on by one, wrapping 31 to 0.
    if (m_poolIndex == 0) {
        m_pool0Length += n;
        m_poolIndex = 1;
    } else {
        m_poolIndex = (m_poolIndex + 1) % 32;
    }
    return true;
}

bool _voPrngFortuna::fortunaReseed(LogBase &log)
{
    LogContextExitor lc(log, "fortunaReseed");
    // Callers already hold the lock; the count is raised before pools are chosen, so the first
    // reseed after a reset uses pool 0 alone.
    ++m_reseedCount;
    _voSha2 *h = _voSha2::createSha256();
    if (h == nullptr)
        return false;
    h->update(m_key, 32);
    unsigned char digest[32];
    // Example: count 4 uses pools 0, 1 and 2, and count 6 uses pools 0 and 1; the loop stops at
    // the first pool left out, since no higher pool can qualify, while missing pools are skipped
    // without stopping it.
    for (int i = 0; i < 32; ++i) {
        // Pool i takes part when 2^i divides the reseed count.
        if (i > 0 && (m_reseedCount & ((1ULL << i) - 1)) != 0)
            break;
        _voSha2 *pool = m_pools[i];
        if (pool == nullptr)
            continue;
        pool->finalDigest(digest);
        h->update(digest, 32);
        // The pool restarts from its own digest, so its earlier input still shapes later digests.
        pool->reset();
        pool->update(digest, 32);
    }
    // The new key is SHA-256 of the old key followed by the chosen pool digests.
    h->finalDigest(m_key);
    VorlaneObject::deleteObject(h);
    secureWipe(digest, sizeof digest);
    rekey(log);
    incrementCounter();
    m_pool0Length = 0;
    m_draws = 0;
    return true;
}

bool _voPrngFortuna::reseed(LogBase &log)
{
    CritSecExitor lock(this);
    return fortunaReseed(log);
}

bool _voPrngFortuna::genRandom(uint32_t count, DataBuffer &out, LogBase &log)
{
    if (count == 0)
        return true;
    CritSecExitor lock(this);
    ++m_draws;
    // m_draws counts draws since the last reseed, so every tenth draw, or 64 pending bytes in pool
    // 0, forces a reseed.
    if (m_draws == 10 || m_pool0Length >= 64) {
        if (!fortunaReseed(log)) {
            log.logError("Reseed failed.");
            return false;
        }
    }
    unsigned char block[16];
    uint32_t left = count;
    while (left >= 16) {
        m_aes.encryptBlock(m_counter, block);
        if (!out.append(block, 16)) {
            secureWipe(block, sizeof block);
            return false;
        }
        incrementCounter();
        left -= 16;
    }
    // A partial tail still uses a whole block: a 20-byte request takes one full block plus 4 bytes
    // of the next, two counter steps.
    if (left) {
        m_aes.encryptBlock(m_counter, block);
        if (!out.append(block, left)) {
            secureWipe(block, sizeof block);
            return false;
        }
        incrementCounter();
    }
    // A new key after every draw, so earlier output cannot be recomputed from the state.
    m_aes.encryptBlock(m_counter, m_key);
    incrementCounter();
    m_aes.encryptBlock(m_counter, m_key + 16);
    incrementCounter();
    rekey(log);
    secureWipe(block, sizeof block);
    return true;
}

bool _voPrngFortuna::importEntropy(const StringBuffer &text, LogBase &log)
{
    DataBuffer bytes;
    bytes.setSecure(true);
    entropyFromBase64(text.getString(), bytes);
    const uint32_t n = bytes.getSize();
    // Each full 32-byte chunk of the decoded text becomes one event, up to 32 chunks; 70 bytes
    // give two events and the last 6 bytes are dropped.
    for (uint32_t i = 0; i < 32 && (i + 1) * 32 <= n; ++i)
        if (!addEntropy(bytes.getData() + 32 * i, 32, log))
            return false;
    return true;
}

bool _voPrngFortuna::exportEntropy(StringBuffer &out, LogBase &)
{
    CritSecExitor lock(this);
    out.clear();
    DataBuffer snapshot;
    snapshot.setSecure(true);
    unsigned char digest[32];
    // Reading a pool's digest restarts that pool from the digest, as a reseed does, so an export
    // changes the pools; missing pools add nothing.
    for (auto *pool : m_pools) {
        if (pool == nullptr)
            continue;
        pool->finalDigest(digest);
        pool->reset();
        pool->update(digest, 32);
        if (!snapshot.append(digest, 32)) {
            secureWipe(digest, sizeof digest);
            return false;
        }
    }
    entropyToBase64(snapshot.getData(), snapshot.getSize(), out);
    secureWipe(digest, sizeof digest);
    return true;
}

bool _voPrngFortuna::seedFromOs(LogBase &log)
{
    unsigned char seed[32];
    if (!getEntropy(32, seed, log))
        return false;
    // After the reset the pool index is 0 and the next reseed count is 1, so the seed goes into
    // pool 0 and that pool alone makes the key.
    const bool ok = resetState(log) && addEntropy(seed, 32, log) && reseed(log);
    secureWipe(seed, sizeof seed);
    return ok;
}

} // namespace vorlane
