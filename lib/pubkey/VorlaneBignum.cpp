/*
 * Holds an unsigned magnitude as 32-bit limbs in one array: the first word is the limb count, and
 * the limbs follow, least significant first. clear() always leaves m_words on one inline word
 * holding 0, a count of zero. Heap arrays are zero-filled when allocated and wiped before they are
 * deleted. Values come in from big-endian bytes, MPI form (a 16-bit bit count, then bytes) or an
 * mp_int, and go out as big-endian bytes, an SSH mpint body or MPI; mp_int conversions pass
 * through these byte forms.
 */
#include "lib/pubkey/VorlaneBignum.h"

#include "lib/core/DataBuffer.h"
#include "lib/pubkey/MpInt.h"

#include <new>

namespace vorlane {

namespace {

void wipeWords(uint32_t *w, size_t n)
{
    // Volatile stores, so the compiler does not drop the zeroing of memory that is about to be
    // freed or leave scope.
    volatile uint32_t *v = w;
    while (n-- != 0)
        *v++ = 0;
}

} // namespace

VorlaneBignum::~VorlaneBignum() { clear(); }

void VorlaneBignum::clear()
{
    // The inline word is never deleted; only heap arrays are wiped and freed.
    if (m_words != nullptr && m_words != &m_inlineWord) {
        if (m_words[0] <= kMaxLimbs)
            wipeWords(m_words, static_cast<size_t>(m_words[0]) + 1);
        delete[] m_words;
    }
    m_words = &m_inlineWord;
    m_inlineWord = 0;
}

bool VorlaneBignum::allocZero(uint32_t limbs)
{
    clear();
    // Zero limbs are rejected, so an allocated value always has at least one limb.
    if (limbs == 0 || limbs > kMaxLimbs)
        return false;
    // The () zero-fills the count word, the limbs and two further words.
    uint32_t *w = new (std::nothrow) uint32_t[static_cast<size_t>(limbs) + 3]();
    if (w == nullptr)
        return false;
    w[0] = limbs;
    m_words = w;
    return true;
}

bool VorlaneBignum::setFromBytes(const unsigned char *bytes, uint32_t n)
{
    clear();
    if (bytes == nullptr || n == 0)
        return false;
    // (n + 3) / 4 limbs; for example, 5 bytes need 2.
    if (!allocZero((n + 3) / 4))
        return false;
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t fromEnd = n - 1 - j;
        // Byte j lies fromEnd bytes above the least significant end; bytes 01 02 03 04 05 give
        // limb 1 = 0x02030405 and limb 2 = 0x00000001.
        m_words[fromEnd / 4 + 1] |= static_cast<uint32_t>(bytes[j]) << (8 * (fromEnd % 4));
    }
    // Drops high zero limbs but keeps one, so zero stays a single zero limb.
    while (m_words[0] > 1 && m_words[m_words[0]] == 0)
        --m_words[0];
    return true;
}

bool VorlaneBignum::setFromMpInt(const mp_int &value)
{
    DataBuffer bytes;
    bytes.setSecure(true);
    if (!mp_int::toBigEndianBytes(value, bytes))
        return false;
    return setFromBytes(bytes.getData(), bytes.getSize());
}

bool VorlaneBignum::setFromInt(int32_t value)
{
    mp_int tmp;
    if (!tmp.isReady())
        return false;
    mp_set_i32(tmp.raw(), value);
    return setFromMpInt(tmp);
}

bool VorlaneBignum::toMpInt(mp_int &out) const
{
    if (m_words == nullptr)
        return false;
    DataBuffer mpi;
    mpi.setSecure(true);
    // The MPI header is a two-byte bit count; skipping it leaves the big-endian magnitude.
    if (!appendMpi(mpi) || mpi.getSize() < 2)
        return false;
    return out.setFromBigEndianBytes(mpi.getData() + 2, mpi.getSize() - 2);
}

uint32_t VorlaneBignum::bitLength() const
{
    if (m_words == nullptr)
        return 0;
    // Scans down from the top limb; a zero value, or a count of 0, yields 1, so zero still encodes
    // as one byte.
    for (uint32_t i = m_words[0]; i >= 1; --i) {
        const uint32_t limb = m_words[i];
        if (limb != 0) {
            uint32_t bits = 32;
            while ((limb & (1u << (bits - 1))) == 0)
                --bits;
            // Example: limb 2 = 5 gives bits 3, so the result is 32 + 3 = 35.
            return (i - 1) * 32 + bits;
        }
    }
    return 1;
}

uint8_t VorlaneBignum::byteAt(uint32_t index) const
{
    // The index counts bytes from the least significant end; a byte beyond the limbs reads as 0.
    if (m_words == nullptr || index / 4 >= m_words[0])
        return 0;
    return static_cast<uint8_t>(m_words[index / 4 + 1] >> (8 * (index % 4)));
}

bool VorlaneBignum::appendBytes(DataBuffer &out) const
{
    if (m_words == nullptr)
        return false;
    // A zero value gives n = 1, so a single 0x00 byte is written.
    const uint32_t n = (bitLength() + 7) / 8;
    unsigned char block[200];
    uint32_t used = 0;
    // Walks from the most significant byte down, flushing every 200 bytes, so any length fits a
    // fixed stack block.
    for (uint32_t k = n; k >= 1; --k) {
        block[used++] = byteAt(k - 1);
        if (used == sizeof block) {
            if (!out.append(block, used))
                return false;
            used = 0;
        }
    }
    // An empty final append counts as success when nothing was left over.
    const bool ok = out.append(block, used) || used == 0;
    // The stack block is wiped before returning, even after a failed final append.
    wipeWords(reinterpret_cast<uint32_t *>(block), sizeof block / 4);
    return ok;
}

bool VorlaneBignum::appendSshMpint(DataBuffer &out) const
{
    if (m_words == nullptr)
        return false;
    DataBuffer bytes;
    bytes.setSecure(true);
    if (!appendBytes(bytes))
        return false;
    // Leading zero bytes go; a zero value has no bytes at all.
    uint32_t start = 0;
    while (start < bytes.getSize() && bytes.byteAt(start) == 0)
        ++start;
    if (start == bytes.getSize())
        return true;
    // Pads when the top bit is set, the same rule as sshPackMpint; no length prefix is written,
    // and sshPackBignum adds it.
    if ((bytes.byteAt(start) & 0x80) != 0 && !out.appendByte(0))
        return false;
    return out.append(bytes.getData() + start, bytes.getSize() - start);
}

bool VorlaneBignum::appendMpi(DataBuffer &out) const
{
    if (m_words == nullptr)
        return false;
    const uint32_t bits = bitLength();
    // Zero is written as 00 01 00 (one bit, one zero byte).
    if (!out.appendUint16Be(static_cast<uint16_t>(bits)))
        return false;
    return appendBytes(out);
}

bool VorlaneBignum::setFromMpi(const unsigned char *bytes, uint32_t n)
{
    clear();
    if (bytes == nullptr || n < 2)
        return false;
    // Example: a header of 00 11 means 17 bits, so 3 bytes follow; bytes beyond count + 2 are
    // ignored.
    const uint32_t bits = (static_cast<uint32_t>(bytes[0]) << 8) | bytes[1];
    const uint32_t count = (bits + 7) / 8;
    if (bits == 0 || n < count + 2)
        return false;
    return setFromBytes(bytes + 2, count);
}

int VorlaneBignum::compare(const VorlaneBignum &other) const
{
    if (m_words == nullptr || other.m_words == nullptr)
        return 0;
    const uint32_t na = m_words[0];
    const uint32_t nb = other.m_words[0];
    for (uint32_t i = na > nb ? na : nb; i >= 1; --i) {
        // Missing limbs count as zero, so values with different limb counts compare by magnitude.
        const uint32_t a = i <= na ? m_words[i] : 0;
        const uint32_t b = i <= nb ? other.m_words[i] : 0;
        if (a != b)
            return a < b ? -1 : 1;
    }
    return 0;
}

bool VorlaneBignum::copyFrom(const VorlaneBignum &other)
{
    // Returns before clear() could wipe the source, which is this same object.
    if (&other == this)
        return true;
    clear();
    if (other.m_words == nullptr)
        return false;
    // An empty source leaves this empty and succeeds.
    if (other.isEmpty())
        return true;
    const uint32_t n = other.m_words[0];
    if (!allocZero(n))
        return false;
    for (uint32_t i = 1; i <= n; ++i)
        m_words[i] = other.m_words[i];
    return true;
}

bool VorlaneBignum::setMaskOf(const VorlaneBignum &other)
{
    if (!copyFrom(other) || isEmpty())
        return false;
    const uint32_t n = m_words[0];
    uint32_t top = m_words[n];
    uint32_t mask = 0;
    // Grows to the smallest all-ones value at or above top: a top of 5 goes 1, 3, 7. Limbs {x, 5}
    // become {0xFFFFFFFF, 7}, which is 2^bitLength - 1; a zero top limb leaves the mask at 0.
    while (mask < top)
        mask = (mask << 1) | 1;
    m_words[n] = mask;
    for (uint32_t i = 1; i < n; ++i)
        m_words[i] = 0xFFFFFFFFu;
    return true;
}

bool VorlaneBignum::setPowerOfTwo(uint32_t bit)
{
    // Example: bit 40 needs 2 limbs and sets bit 8 of limb 2.
    if (!allocZero(bit / 32 + 1))
        return false;
    return setBit(bit, true);
}

bool VorlaneBignum::setBit(uint32_t bit, bool on)
{
    // A bit beyond the allocated limbs is rejected; the value is not grown.
    if (m_words == nullptr || bit / 32 >= m_words[0])
        return false;
    const uint32_t mask = 1u << (bit % 32);
    if (on)
        m_words[bit / 32 + 1] |= mask;
    else
        m_words[bit / 32 + 1] &= ~mask;
    return true;
}

bool VorlaneBignum::shiftRightInto(VorlaneBignum &out, uint32_t shift) const
{
    // Shift is limited to 1..31 so that 32 - shift below stays a valid shift count; out must
    // differ from this, because allocZero on out clears it first.
    if (m_words == nullptr || shift < 1 || shift > 31 || &out == this)
        return false;
    const uint32_t bits = bitLength();
    if (bits < shift)
        return false;
    // Example: bitLength 35 with shift 3 leaves 32 bits in 1 limb, (limb1 >> 3) | (limb2 << 29);
    // bits equal to shift gives 0 limbs.
    const uint32_t limbs = (bits - shift + 31) / 32;
    if (limbs == 0) {
        // Every bit shifted out: zero in one limb.
        return out.allocZero(1);
    }
    if (!out.allocZero(limbs))
        return false;
    const uint32_t n = m_words[0];
    for (uint32_t i = 1; i <= limbs; ++i) {
        const uint32_t low = i <= n ? m_words[i] >> shift : 0;
        const uint32_t high = i + 1 <= n ? m_words[i + 1] << (32 - shift) : 0;
        out.m_words[i] = low | high;
    }
    return true;
}

bool dssReadBignum20(const unsigned char *&cursor, uint32_t &remaining, VorlaneBignum &value)
{
    // Checked here rather than trusted: a short buffer must not be read past its end.
    if (cursor == nullptr || remaining < 20)
        return false;
    const bool ok = value.setFromBytes(cursor, 20);
    // The cursor and remaining advance even when setFromBytes fails, so the next field is read
    // from its fixed place.
    cursor += 20;
    remaining -= 20;
    return ok;
}

} // namespace vorlane
