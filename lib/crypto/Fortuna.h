// The Fortuna generator: 32 SHA-256 entropy pools and AES-256 in counter mode.
// Use: construct, resetState, addEntropy (one or more events), reseed, then genRandom.
#pragma once

#include <cstdint>

#include "lib/crypto/Aes.h"
#include "lib/crypto/Random.h"

namespace vorlane {

class _voSha2;

class _voPrngFortuna : public _voPrng {
public:
    _voPrngFortuna();
    ~_voPrngFortuna() override;

    bool resetState(LogBase &log) override;
    bool addEntropy(const unsigned char *data, uint32_t n, LogBase &log) override;
    bool reseed(LogBase &log) override;
    bool genRandom(uint32_t count, DataBuffer &out, LogBase &log) override;
    bool importEntropy(const StringBuffer &text, LogBase &log) override;
    bool exportEntropy(StringBuffer &out, LogBase &log) override;

    // A generator reset and seeded from 32 bytes of OS entropy; false when the OS cannot
    // deliver. The usual way to get a generator for secret material.
    bool seedFromOs(LogBase &log);

    // Inspection for tests.
    uint32_t poolIndex() const { return m_poolIndex; }
    uint32_t pool0Length() const { return m_pool0Length; }
    int32_t draws() const { return m_draws; }
    uint64_t reseedCount() const { return m_reseedCount; }
    bool hasPool(int i) const { return i >= 0 && i < 32 && m_pools[i] != nullptr; }
    const unsigned char *counter() const { return m_counter; }

private:
    void rekey(LogBase &log);
    bool fortunaReseed(LogBase &log);
    void incrementCounter();
    void deletePools();

    _voSha2 *m_pools[32];
    _voCryptAes2 m_aes;
    unsigned char m_key[32];
    unsigned char m_counter[16];
    uint32_t m_poolIndex = 0;
    uint32_t m_pool0Length = 0;
    int32_t m_draws = 0;
    uint64_t m_reseedCount = 0;
};

} // namespace vorlane
