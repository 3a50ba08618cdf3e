/*
 * Wraps a LibTomMath integer in an owning value class and converts it to and from big-endian
 * bytes, decimal and radix text, base64 and SSH mpint bodies. The constructor records in m_ready
 * whether mp_init succeeded, and every method checks that flag first. A method fails, or reports
 * zero, when the flag is false. Release and reset wipe the whole digit allocation, not just the
 * digits in use. The byte conversions pack and unpack digits directly. Temporary byte copies live
 * in secure DataBuffers or in WipedBytes.
 */
#include "lib/pubkey/MpInt.h"

#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/crypto/GlobalRandom.h"
#include "lib/core/MemUtils.h"

#include <cstring>
#include <vector>

namespace vorlane {

WipedBytes::~WipedBytes() { secureWipe(m_bytes.data(), m_bytes.size()); }

mp_int::mp_int() { m_ready = mp_init(&m_v) == MP_OKAY; }

mp_int::~mp_int() { release(); }

// When the copy fails, the new integer is left wiped to zero rather than half copied. When either
// side never initialised, the new integer stays zero.
mp_int::mp_int(const mp_int &other) : mp_int()
{
    if (m_ready && other.m_ready && mp_copy(&other.m_v, &m_v) != MP_OKAY)
        wipeToZero();
}

mp_int &mp_int::operator=(const mp_int &other)
{
    // Self-assignment is skipped. A failed copy leaves the target zero. If either side is not
    // ready, the target keeps its old value.
    if (this != &other && m_ready && other.m_ready && mp_copy(&other.m_v, &m_v) != MP_OKAY)
        wipeToZero();
    return *this;
}

void mp_int::release()
{
    if (!m_ready)
        return;
    // The whole allocation, not just the digits in use: earlier values may linger above them.
    if (m_v.dp != nullptr)
        secureWipe(m_v.dp, sizeof(mp_digit) * static_cast<size_t>(m_v.alloc));
    mp_clear(&m_v);
    // Clearing the flag makes a later release or destructor call a no-op.
    m_ready = false;
}

// Unlike release, this keeps the allocation and m_ready, so the integer stays usable at value
// zero.
void mp_int::wipeToZero()
{
    if (!m_ready)
        return;
    if (m_v.dp != nullptr)
        secureWipe(m_v.dp, sizeof(mp_digit) * static_cast<size_t>(m_v.alloc));
    m_v.used = 0;
    m_v.sign = MP_ZPOS;
}

bool mp_int::setFromBigEndianBytes(const void *bytes, uint32_t n)
{
    if (!m_ready)
        return false;
    // The value is reset before the length check, so zero bytes yield zero and any later failure
    // leaves zero rather than the old value.
    wipeToZero();
    if (n == 0)
        return true;
    if (bytes == nullptr)
        return false;
    // Packed straight into digits: the library's own reader shifts the whole number once per
    // octet, which is quadratic and shows in every RSA operation.
    const unsigned char *in = static_cast<const unsigned char *>(bytes);
    // This is ceil(8n / MP_DIGIT_BIT). For example, with 60-bit digits, 32 bytes (256 bits) need 5
    // digits.
    const int digits = static_cast<int>((static_cast<uint64_t>(n) * 8 + MP_DIGIT_BIT - 1) / MP_DIGIT_BIT);
    if (mp_grow(&m_v, digits) != MP_OKAY)
        return false;
    uint64_t buffer = 0;
    int held = 0, next = 0;
    // Bytes are walked from the last (least significant) upward. buffer holds the held low bits
    // not yet stored in a digit.
    for (uint32_t i = n; i-- > 0;) {
        // When held is above 56, the byte's top bits fall off the 64-bit buffer here. The carry
        // below recovers them.
        buffer |= static_cast<uint64_t>(in[i]) << held;
        held += 8;
        if (held >= MP_DIGIT_BIT) {
            m_v.dp[next++] = buffer & MP_MASK;
            held -= MP_DIGIT_BIT;
            // The current byte's bits that did not fit stay for the next digit. With 60-bit
            // digits, after 7 bytes held is 56. The eighth byte makes it 64, the digit takes its
            // low 4 bits, held becomes 4, and buffer keeps the byte's top 4 bits.
            buffer = static_cast<uint64_t>(in[i]) >> (8 - held);
        }
    }
    if (held > 0)
        m_v.dp[next++] = buffer & MP_MASK;
    // No stale digits are left between the value and the end of the allocation.
    for (int i = next; i < m_v.alloc; ++i)
        m_v.dp[i] = 0;
    m_v.used = next;
    m_v.sign = MP_ZPOS;
    // Clamping drops leading zero digits, so input with leading zero bytes still gets the right
    // used count, and an all-zero input becomes zero.
    mp_clamp(&m_v);
    return true;
}

bool mp_int::setFromDecimal(const char *text)
{
    if (!m_ready || text == nullptr)
        return false;
    // Validation runs before anything is changed, so a rejected text leaves the old value. One
    // leading sign is accepted, and the text goes to the library's reader sign included.
    const char *p = text;
    if (*p == '-' || *p == '+')
        ++p;
    if (*p == '\0')
        return false;
    for (const char *q = p; *q != '\0'; ++q)
        if (*q < '0' || *q > '9')
            return false;
    wipeToZero();
    return mp_read_radix(&m_v, text, 10) == MP_OKAY;
}

bool mp_int::addSmall(uint32_t value)
{
    if (!m_ready)
        return false;
    // The temporary addend is wiped by its own destructor.
    mp_int addend;
    if (!addend.m_ready)
        return false;
    mp_set_u32(&addend.m_v, value);
    return mp_add(&m_v, &addend.m_v, &m_v) == MP_OKAY;
}

bool mp_int::add(const mp_int &other)
{
    return m_ready && other.m_ready && mp_add(&m_v, &other.m_v, &m_v) == MP_OKAY;
}

// A never-initialised integer reads as zero.
bool mp_int::isZero() const { return !m_ready || mp_iszero(&m_v) == MP_YES; }

bool mp_int::isNegative() const { return m_ready && mp_isneg(&m_v) == MP_YES; }

bool mp_int::toBigEndianFixed(const mp_int &a, unsigned char *out, size_t width)
{
    // The size check comes before any write, so out is untouched on failure. Only the magnitude is
    // written; the sign is ignored.
    if (!a.m_ready || mp_ubin_size(&a.m_v) > width)
        return false;
    // Read straight from the digits (the library's own writer shifts the number once per octet).
    const int used = a.m_v.used;
    for (size_t k = 0; k < width; ++k) {
        const size_t bit = 8 * k;
        const int digit = static_cast<int>(bit / MP_DIGIT_BIT);
        const unsigned shift = static_cast<unsigned>(bit % MP_DIGIT_BIT);
        uint64_t v = digit < used ? a.m_v.dp[digit] >> shift : 0;
        // This handles a byte that straddles two digits. With 60-bit digits, k = 7 starts at bit
        // 56, which leaves 4 bits in digit 0. The other 4 come from digit 1 shifted left by 4, and
        // the cast below keeps only the low 8 bits.
        if (shift + 8 > MP_DIGIT_BIT && digit + 1 < used)
            v |= a.m_v.dp[digit + 1] << (MP_DIGIT_BIT - shift);
        out[width - 1 - k] = static_cast<unsigned char>(v);
    }
    return true;
}

bool mp_int::toBigEndianBytes(const mp_int &a, DataBuffer &out)
{
    if (!a.m_ready)
        return false;
    const size_t n = mp_ubin_size(&a.m_v);
    // Zero appends nothing and still succeeds.
    if (mp_iszero(&a.m_v) == MP_YES || n == 0)
        return true;
    WipedBytes bytes(n);
    return toBigEndianFixed(a, bytes.data(), n) && out.append(bytes.data(), static_cast<uint32_t>(n));
}

int mp_int::toRadixString(const mp_int &a, StringBuffer &out, int radix)
{
    // A bad radix is checked before anything else, so out gets nothing.
    if (radix < 2 || radix > 64)
        return kValueError;
    if (!a.m_ready)
        return MP_MEM;
    int size = 0;
    if (mp_radix_size(&a.m_v, radix, &size) != MP_OKAY || size <= 0)
        return MP_MEM;
    // The buffer is one more than the library's size estimate and is zero-filled, so the text is
    // always terminated. Library errors other than sizing are passed back unchanged.
    std::vector<char> text(static_cast<size_t>(size) + 1, '\0');
    size_t written = 0;
    const mp_err err = mp_to_radix(&a.m_v, text.data(), text.size(), &written, radix);
    if (err != MP_OKAY)
        return err;
    return out.append(text.data()) ? kOkay : MP_MEM;
}

bool mp_int::toBase64(const mp_int &a, uint32_t width, StringBuffer &out, bool dropFlag)
{
    DataBuffer bytes;
    bytes.setSecure(true);
    // Zero gives no bytes and is reported as failure.
    if (!toBigEndianBytes(a, bytes) || bytes.getSize() == 0)
        return false;
    if (width != 0 && bytes.getSize() < width) {
        const uint32_t pad = width - bytes.getSize();
        DataBuffer zeros;
        zeros.appendCharN(0, pad);
        if (!bytes.prepend(zeros.getData(), pad))
            return false;
    }
    const unsigned char *data = bytes.getData();
    uint32_t n = bytes.getSize();
    // Padding happens before this check, so padding can supply the leading zero. For example, 33
    // bytes starting with 0 are encoded as 32.
    if (dropFlag && n > 2 && (n % 2) == 1 && data[0] == 0) {
        ++data;
        --n;
    }
    return out.appendBase64(data, n);
}

bool mp_int::appendMpintBody(const mp_int &a, DataBuffer &out)
{
    DataBuffer bytes;
    bytes.setSecure(true);
    if (!toBigEndianBytes(a, bytes))
        return false;
    // A leading zero is added when the top bit is set, so readers see a positive number. For
    // example, 80 01 becomes 00 80 01. Zero appends nothing.
    if (bytes.getSize() != 0 && (bytes.byteAt(0) & 0x80) != 0 && !out.appendByte(0))
        return false;
    return out.appendDb(bytes);
}

bool mp_int::setRandomBytes(mp_int &a, uint32_t n)
{
    DataBuffer bytes;
    bytes.setSecure(true);
    if (!GlobalRandom::genRandomBytes(n, bytes))
        return false;
    // When n is 0, a is set to zero.
    return a.setFromBigEndianBytes(bytes.getData(), bytes.getSize());
}

mp_digit mp_int::digitAt(const mp_int &a, int32_t index)
{
    // Out-of-range indexes read as 0, so callers may ask for digits above the top.
    if (!a.m_ready || index < 0 || index >= a.m_v.used)
        return 0;
    return a.m_v.dp[index];
}

} // namespace vorlane
