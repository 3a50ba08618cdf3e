// The library's small unsigned big number: the value type in which Diffie-Hellman, the SSH
// transport and TLS DHE keep and exchange group parameters, exponents and public values. It
// has no arithmetic beyond shifts, bit setting and comparison and converts to mp_int (through
// bytes) when arithmetic is needed.
//
// Layout: words[0] is the limb count n, words[1..n] the 32-bit limbs, least significant first;
// the empty value points at an inline zero word. Heap limbs are wiped before they are freed.
#pragma once

#include <cstdint>

namespace vorlane {

class DataBuffer;
class mp_int;

class VorlaneBignum {
public:
    static constexpr uint32_t kMaxLimbs = 64000;

    VorlaneBignum() = default;
    virtual ~VorlaneBignum();
    VorlaneBignum(const VorlaneBignum &) = delete;
    VorlaneBignum &operator=(const VorlaneBignum &) = delete;

    void clear();
    bool allocZero(uint32_t limbs);
    bool setFromBytes(const unsigned char *bytes, uint32_t n);
    bool setFromMpInt(const mp_int &value);
    bool setFromInt(int32_t value);
    bool toMpInt(mp_int &out) const;
    bool appendBytes(DataBuffer &out) const;
    bool appendSshMpint(DataBuffer &out) const;
    bool appendMpi(DataBuffer &out) const;
    bool setFromMpi(const unsigned char *bytes, uint32_t n);
    static uint32_t mpiSize(uint32_t bits) { return (bits + 7) / 8 + 2; }
    uint32_t bitLength() const;
    uint8_t byteAt(uint32_t index) const;
    int compare(const VorlaneBignum &other) const;
    bool copyFrom(const VorlaneBignum &other);
    bool setMaskOf(const VorlaneBignum &other);
    bool setPowerOfTwo(uint32_t bit);
    bool setBit(uint32_t bit, bool on);
    bool shiftRightInto(VorlaneBignum &out, uint32_t shift) const;

    bool isEmpty() const { return m_words == &m_inlineWord; }
    uint32_t limbCount() const { return m_words != nullptr ? m_words[0] : 0; }

private:
    uint32_t m_inlineWord = 0;
    uint32_t *m_words = &m_inlineWord;
};

// setFromBytes of the next 20 bytes; advances the cursor and lowers the remaining length.
bool dssReadBignum20(const unsigned char *&cursor, uint32_t &remaining, VorlaneBignum &value);

} // namespace vorlane
