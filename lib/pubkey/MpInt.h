// The big-integer value of the public-key code: a LibTomMath integer owned by a value class
// whose release wipes the digits first (the library's own clear does not), and the
// conversions between it and the library's byte and text types.
#pragma once

#include <tommath.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlane {

class DataBuffer;
class StringBuffer;

// Scratch bytes (a number's octets) that are wiped when they go out of scope.
class WipedBytes {
public:
    explicit WipedBytes(size_t n) : m_bytes(n) {}
    ~WipedBytes();
    WipedBytes(const WipedBytes &) = delete;
    WipedBytes &operator=(const WipedBytes &) = delete;
    unsigned char *data() { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }

private:
    std::vector<unsigned char> m_bytes;
};

// ::mp_int is LibTomMath's C structure; vorlane::mp_int owns one.
class mp_int {
public:
    static constexpr int kOkay = MP_OKAY;
    static constexpr int kValueError = MP_VAL; // -3

    mp_int();
    ~mp_int();
    mp_int(const mp_int &other);
    mp_int &operator=(const mp_int &other);

    ::mp_int *raw() { return &m_v; }
    const ::mp_int *raw() const { return &m_v; }
    // False when the library could not initialise the integer (memory).
    bool isReady() const { return m_ready; }

    // Zero, wiping the digits in use.
    void wipeToZero();
    bool setFromBigEndianBytes(const void *bytes, uint32_t n);
    // Decimal text ("-" allowed); false for an empty text or a non-digit.
    bool setFromDecimal(const char *text);
    bool addSmall(uint32_t value);
    bool add(const mp_int &other);
    bool isZero() const;
    bool isNegative() const;

    // Magnitude as unsigned big-endian bytes without leading zeros (nothing for zero).
    static bool toBigEndianBytes(const mp_int &a, DataBuffer &out);
    // Magnitude as exactly width big-endian bytes, zeros in front; false (out untouched) when
    // it needs more.
    static bool toBigEndianFixed(const mp_int &a, unsigned char *out, size_t width);
    // Radix 2..64 with the digits "0-9A-Za-z+/"; "-" first when negative. kOkay, or kValueError
    // (nothing appended) for another radix.
    static int toRadixString(const mp_int &a, StringBuffer &out, int radix);
    // Big-endian bytes padded with zeros in front to width (0: no padding); with dropFlag, an
    // odd length above 2 starting with a 0 byte loses that byte; appended as one line of
    // base64. False for zero.
    static bool toBase64(const mp_int &a, uint32_t width, StringBuffer &out, bool dropFlag);
    // Big-endian bytes with a 0 byte in front when the top bit is set (SSH mpint / DER INTEGER
    // contents without a length).
    static bool appendMpintBody(const mp_int &a, DataBuffer &out);
    // n random bytes from the process-wide generator, read as an unsigned number.
    static bool setRandomBytes(mp_int &a, uint32_t n);
    static mp_digit digitAt(const mp_int &a, int32_t index);

private:
    void release();

    ::mp_int m_v;
    bool m_ready = false;
};

} // namespace vorlane
