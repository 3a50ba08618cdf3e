/*
 * Keeps a byte sequence in one heap block with a 32-bit size and capacity, plus flags for whether
 * the block is borrowed (never resized or freed here) and whether every release must zero it
 * first. All growth ends in reallocate, which either resizes the owned block in place or copies
 * into a fresh one and frees the old through releaseMemory, so the wipe and borrow rules are
 * applied in one spot. Appenders first reserve room through growSmall, growBulk or growFixed and
 * then write at the size. The transfer methods move whole blocks between buffers, StringBuffers
 * and raw pointers, carrying the wipe flag with the bytes.
 */
#include "lib/core/DataBuffer.h"

#include "lib/core/LogBase.h"
#include "lib/core/NumberText.h"
#include "lib/core/StringBuffer.h"
#include "platform/posix/System.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string.h>

namespace vorlane {

namespace {

// The largest size or capacity a buffer may reach, since both are held in uint32_t; growth
// arithmetic is done in 64 bits and checked against this.
constexpr uint64_t kMaxSize = 0xFFFFFFFFull;

// Zeroes memory with a store the optimiser cannot drop.
void wipeBytes(void *p, size_t n)
{
    // A null or empty range is skipped, so callers may pass an empty buffer's null pointer.
    if (p != nullptr && n != 0)
        explicit_bzero(p, n);
}

// A growth table row: a buffer holding fewer than `below` bytes grows by `step`.
struct GrowthRow {
    // Exclusive upper bound on the current size for this row to apply.
    uint32_t below;
    // Bytes to add to the capacity when the row applies.
    uint32_t step;
};

// The step of the first row the size falls under; `beyond` when it is under none.
template <size_t N>
uint32_t stepFor(const GrowthRow (&rows)[N], uint32_t size, uint32_t beyond)
{
    // Rows are checked in order, so they must be sorted by `below`; the first match wins.
    for (const GrowthRow &row : rows) {
        if (size < row.below)
            return row.step;
    }
    // For example, smallStep(5000) matches no row and gets 10000.
    return beyond;
}

// Past the tables, a step is at least half of what the buffer holds: growth by a fixed amount
// would copy the whole buffer once per step, quadratic in its final size (a 50 MB emit took 25
// times as long as a 10 MB one); half keeps every append amortised constant up to 4 GB.
uint32_t atLeastHalf(uint32_t step, uint32_t s) { return s / 2 > step ? s / 2 : step; }

// Bulk growth step for a buffer that already holds s bytes.
uint32_t bulkStep(uint32_t s)
{
    // For example, a buffer of 30000 bytes falls under 50000 and gets 20000 (half is only 15000);
    // one of 40,000,000 is past every row, so it gets 20,000,000 rather than 12,000,000.
    static constexpr GrowthRow kRows[] = {
        {50000, 20000},     {100000, 50000},    {1000000, 100000},  {2000000, 1000000},
        {3000000, 2000000}, {4000000, 3000000}, {8000000, 4000000}, {12000000, 8000000},
    };
    // The result is added to the current size by growBulk and growFixed to form the new capacity.
    return atLeastHalf(stepFor(kRows, s, 12000000), s);
}

// Step for single-byte and two-byte appends: small buffers grow in small blocks. For example, a
// size of 100 gives 256, and a size of 30000 gives 15000.
uint32_t smallStep(uint32_t s)
{
    static constexpr GrowthRow kRows[] = {{64, 64}, {256, 256}, {1024, 1024}};
    // Past 1024 bytes the step is 10000 until half the size is larger.
    return atLeastHalf(stepFor(kRows, s, 10000), s);
}

// A step cut to what the 32-bit size leaves, as long as that still holds the bytes needed.
uint32_t withinMax(uint32_t step, uint32_t size, uint32_t needed)
{
    // Computed in 64 bits, so a size at kMaxSize gives room 0 rather than wrapping.
    const uint64_t room = kMaxSize - uint64_t(size);
    // For example, with size kMaxSize - 100, a step of 20000 and 50 bytes needed, the step becomes
    // 100. If 200 were needed, the step stays unchanged and the caller's kMaxSize check rejects
    // it.
    return step > room && needed <= room ? uint32_t(room) : step;
}

// Delimiters skipped between numbers by appendDecimalList.
bool isSpaceOrSeparator(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',';
}

// Reads one UTF-16 unit in host byte order; memcpy allows units at any alignment.
uint16_t loadUnit(const unsigned char *p)
{
    uint16_t u;
    std::memcpy(&u, p, 2);
    return u;
}

// Writes one unit back in the same host byte order as loadUnit.
void storeUnit(unsigned char *p, uint16_t u) { std::memcpy(p, &u, 2); }

} // namespace

// ---- lifetime and storage ---------------------------------------------------------------

DataBuffer::DataBuffer() = default;

// The block is freed (and wiped when flagged) unless borrowed, then the validity marker is cleared
// so isValid no longer matches.
DataBuffer::~DataBuffer()
{
    releaseMemory();
    m_validity = 0;
}

// Returns null instead of throwing when memory runs out.
DataBuffer *DataBuffer::create() { return new (std::nothrow) DataBuffer(); }

// Counts the whole capacity, not just the size; borrowed memory counts as zero because this buffer
// will never free it.
size_t DataBuffer::getHeapSize() const { return m_borrowed ? 0 : m_capacity; }

// Guards almost every mutator: any call that checks it fails or returns empty once the marker
// differs from kValidByte.
bool DataBuffer::isValid() const { return m_validity == kValidByte; }

// Bounded by the size, so it only points at bytes already written; index 0 of an empty buffer
// gives null.
unsigned char *DataBuffer::getDataAt(uint32_t index)
{
    return (m_data != nullptr && index < m_size) ? m_data + index : nullptr;
}

const unsigned char *DataBuffer::getDataAt(uint32_t index) const
{
    return (m_data != nullptr && index < m_size) ? m_data + index : nullptr;
}

// Bounded by the capacity instead, so it may point past the size into reserved space that a later
// setDataSize or addToSize makes part of the data.
unsigned char *DataBuffer::getBufferAt(uint32_t index)
{
    return (m_data != nullptr && index < m_capacity) ? m_data + index : nullptr;
}

// Resets the pointer, size, capacity and borrow flag but keeps the wipe flag, so a buffer once
// marked secret keeps wiping every later block.
void DataBuffer::releaseMemory()
{
    if (m_data != nullptr && !m_borrowed) {
        // The whole block: bytes past the size may still hold data from before a shorten.
        if (m_wipe)
            wipeBytes(m_data, m_capacity);
        std::free(m_data);
    }
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
    m_borrowed = 0;
}

// Returns false only when allocation fails, leaving the buffer unchanged; a borrowed block always
// comes back as an owned copy.
bool DataBuffer::reallocate(uint32_t newCapacity)
{
    // Never cuts off data: asking for less than the size gives exactly the size.
    if (newCapacity < m_size)
        newCapacity = m_size;
    // An empty request on an empty buffer allocates nothing and still succeeds.
    if (newCapacity == 0)
        return true;
    if (m_data != nullptr && !m_borrowed && !m_wipe) {
        // realloc may resize the block where it lies, or move a large one by remapping its
        // pages instead of copying them; secret bytes take the copy below, which wipes the old
        // block, and borrowed memory is never ours to resize.
        auto *resized = static_cast<unsigned char *>(std::realloc(m_data, newCapacity));
        if (resized == nullptr)
            return false;
        platform::adviseLargeBlock(resized, newCapacity);
        m_data = resized;
        m_capacity = newCapacity;
        return true;
    }
    // Fresh block for secret, borrowed or not yet allocated data.
    auto *block = static_cast<unsigned char *>(std::malloc(newCapacity));
    if (block == nullptr)
        return false;
    platform::adviseLargeBlock(block, newCapacity);
    if (m_size != 0)
        std::memcpy(block, m_data, m_size);
    // releaseMemory zeroes the size and clears the borrow flag, so the size is saved across it and
    // the new block is owned.
    uint32_t size = m_size;
    releaseMemory();
    m_data = block;
    m_size = size;
    m_capacity = newCapacity;
    return true;
}

// Reserves exactly n bytes with no growth step, unlike the append paths.
bool DataBuffer::ensureCapacity(uint32_t n)
{
    if (!isValid())
        return false;
    if (n == 0 || m_capacity >= n)
        return true;
    return reallocate(n);
}

// Returns where the caller may write n bytes; the caller then commits them with addToSize. The
// pointer lasts only until the next call that can reallocate.
unsigned char *DataBuffer::getAppendSpace(uint32_t n)
{
    if (!isValid())
        return nullptr;
    // One byte beyond n is also reserved. For example, at size 1000 with n 10, need is 1011.
    uint64_t need = uint64_t(m_size) + n + 1;
    if (need > kMaxSize)
        return nullptr;
    // Writers that fill a buffer piece by piece this way (socket receives) must not copy it
    // whole for every piece: at least half again, as the bulk steps.
    uint64_t want = uint64_t(m_size) + m_size / 2;
    // At size 1000 want is 1500, which is kept; at size 0 want is 0 and falls back to need.
    if (want < need || want > kMaxSize)
        want = need;
    // If the larger request fails, a second attempt asks for just need before giving up.
    if (m_capacity < need && !reallocate(uint32_t(want)) && !reallocate(uint32_t(need)))
        return nullptr;
    return m_data + m_size;
}

// Commits bytes written through getAppendSpace or getBufferAt; refuses to extend past the
// capacity.
bool DataBuffer::addToSize(uint32_t n)
{
    if (uint64_t(m_size) + n > m_capacity)
        return false;
    m_size += n;
    return true;
}

// Clamped to the capacity, not checked: with capacity 64, asking for 100 sets and returns 64.
// Bytes between the old and new size are whatever the block holds.
uint32_t DataBuffer::setDataSize(uint32_t n)
{
    m_size = n < m_capacity ? n : m_capacity;
    return m_size;
}

// Drops up to n bytes from the end and returns how many went; asking for more than the size
// empties the buffer.
uint32_t DataBuffer::shorten(uint32_t n)
{
    uint32_t dropped = n < m_size ? n : m_size;
    m_size -= dropped;
    return dropped;
}

// Leaves 4 spare bytes; a capacity within 4 of the size is left alone.
bool DataBuffer::trimCapacity()
{
    if (uint64_t(m_capacity) > uint64_t(m_size) + 4)
        return reallocate(m_size + 4);
    return true;
}

// An owned block is kept for reuse and its bytes are not wiped; a borrowed pointer is dropped
// without being freed.
void DataBuffer::clear()
{
    m_size = 0;
    if (m_borrowed) {
        m_data = nullptr;
        m_capacity = 0;
        m_borrowed = 0;
    }
}

// Frees the block (wiping it when flagged) so the heap size goes to zero.
bool DataBuffer::clearAndFree()
{
    if (!isValid())
        return false;
    releaseMemory();
    return true;
}

// Zeroes only the bytes up to the size, then keeps the block for reuse.
void DataBuffer::secureClear()
{
    wipeBytes(m_data, m_size);
    m_size = 0;
}

void DataBuffer::wipeAndFree()
{
    wipeBytes(m_data, m_size);
    releaseMemory();
}

// Drops the block without freeing it; whoever holds the pointer now owns it.
void DataBuffer::forgetData()
{
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
    m_borrowed = 0;
}

// ---- ownership transfer -----------------------------------------------------------------

bool DataBuffer::borrowData(void *data, uint32_t n)
{
    // Points at caller memory without copying. The caller must keep it alive and unchanged in
    // place, and growth copies it into an owned block.
    if (!isValid())
        return false;
    // Any previous owned block is freed first, even when the new data is empty.
    releaseMemory();
    if (data == nullptr || n == 0)
        return true;
    m_data = static_cast<unsigned char *>(data);
    m_size = n;
    m_capacity = n;
    m_borrowed = 1;
    return true;
}

// The block must come from malloc, since it is later released with free or resized with realloc.
bool DataBuffer::adoptData(unsigned char *data, uint32_t n) { return adoptDataWithCapacity(data, n, n); }

// Takes ownership of data whose first `size` bytes are valid inside a block of `capacity` bytes.
bool DataBuffer::adoptDataWithCapacity(unsigned char *data, uint32_t size, uint32_t capacity)
{
    // On this early failure ownership is not taken, so the caller still owns data.
    if (!isValid() || size > capacity)
        return false;
    if (data != nullptr && data == m_data && !m_borrowed) {
        // Our own block handed back: only the bookkeeping changes.
        m_size = size;
        m_capacity = capacity;
        return true;
    }
    releaseMemory();
    if (data == nullptr)
        return true;
    // A zero-capacity block is freed at once so the buffer never holds a non-null pointer with no
    // capacity.
    if (capacity == 0) {
        std::free(data);
        return true;
    }
    m_data = data;
    m_size = size;
    m_capacity = capacity;
    return true;
}

// Takes over the StringBuffer's block instead of copying it; on success sb no longer holds it.
bool DataBuffer::takeSbStorage(StringBuffer &sb)
{
    if (!isValid() || !sb.isValid())
        return false;
    uint32_t length = 0;
    uint32_t capacity = 0;
    char *block = sb.detachStringWithCapacity(&length, &capacity);
    if (block == nullptr)
        return false;
    // A reported capacity below the length is raised so the size never exceeds the capacity.
    if (capacity < length)
        capacity = length;
    releaseMemory();
    // The wipe flag is only ever set here, never cleared, so a secure string keeps its bytes wiped
    // after the move.
    if (sb.isSecure())
        m_wipe = 1;
    m_data = reinterpret_cast<unsigned char *>(block);
    m_size = length;
    m_capacity = capacity;
    // An empty detached block is freed rather than kept with zero capacity.
    if (m_capacity == 0) {
        std::free(block);
        m_data = nullptr;
        m_size = 0;
    }
    return true;
}

// Hands the block to the caller and leaves this buffer empty; null when nothing is held.
unsigned char *DataBuffer::takeData()
{
    if (!isValid())
        return nullptr;
    unsigned char *data = m_data;
    forgetData();
    return data;
}

// Moves other's block into this buffer and leaves other empty; no bytes are copied.
bool DataBuffer::takeDb(DataBuffer &other)
{
    if (!isValid() || !other.isValid())
        return false;
    if (&other == this)
        return true;
    // An empty source is treated as a clear, keeping this buffer's own block for reuse.
    if (other.m_size == 0) {
        clear();
        return true;
    }
    releaseMemory();
    m_data = other.m_data;
    m_size = other.m_size;
    m_capacity = other.m_capacity;
    // A borrowed block stays borrowed after the move.
    m_borrowed = other.m_borrowed;
    // Secret bytes stay protected wherever they move.
    if (other.m_wipe)
        m_wipe = 1;
    other.forgetData();
    return true;
}

// Like takeDb, but this buffer's old owned block is handed to other with size 0, so both buffers
// keep a block without allocating. A borrowed old block is not passed on.
bool DataBuffer::takeDbRecycle(DataBuffer &other)
{
    if (!isValid() || !other.isValid())
        return false;
    if (&other == this)
        return true;
    unsigned char *oldBlock = nullptr;
    uint32_t oldCapacity = 0;
    // Only an owned block is worth recycling; a borrowed one would be handed to a buffer that
    // might free it.
    if (m_data != nullptr && !m_borrowed) {
        oldBlock = m_data;
        oldCapacity = m_capacity;
        // The other may not wipe; our old bytes must not reach it readable.
        if (m_wipe)
            wipeBytes(oldBlock, oldCapacity);
    }
    m_data = other.m_data;
    m_size = other.m_size;
    m_capacity = other.m_capacity;
    m_borrowed = other.m_borrowed;
    if (other.m_wipe)
        m_wipe = 1;
    // Other keeps its own wipe flag; only the capacity travels with the recycled block.
    other.m_data = oldBlock;
    other.m_size = 0;
    other.m_capacity = oldCapacity;
    other.m_borrowed = 0;
    return true;
}

// ---- growth -----------------------------------------------------------------------------

bool DataBuffer::growSmall(uint32_t extra)
{
    // Succeeds without allocating while the extra bytes fit in the capacity.
    if (uint64_t(m_size) + extra <= m_capacity)
        return true;
    uint64_t want = uint64_t(m_size) + withinMax(smallStep(m_size), m_size, extra);
    if (want > kMaxSize)
        return false;
    return reallocate(uint32_t(want));
}

// Growth for appends of n bytes: the step is the larger of n and bulkStep. For example, at size
// 10,000 with n 100, the capacity becomes 30,000.
bool DataBuffer::growBulk(uint32_t n)
{
    if (uint64_t(m_size) + n <= m_capacity)
        return true;
    uint32_t step = bulkStep(m_size);
    if (n > step)
        step = n;
    // Near the 32-bit limit the step shrinks to what is left, as long as n still fits.
    step = withinMax(step, m_size, n);
    if (uint64_t(m_size) + step > kMaxSize)
        return false;
    if (reallocate(m_size + step))
        return true;
    // The large step failed: ask only for what this append needs plus a little.
    if (uint64_t(n) + 400 < step && uint64_t(m_size) + n + 400 <= kMaxSize)
        return reallocate(m_size + n + 400);
    return false;
}

// Growth for appends of a few bytes of fixed width: always the bulk step, falling back to width
// plus 400 when that allocation fails.
bool DataBuffer::growFixed(uint32_t width)
{
    if (uint64_t(m_size) + width <= m_capacity)
        return true;
    // Here the needed amount is only width, so the step is shrunk only when width still fits.
    uint32_t step = withinMax(bulkStep(m_size), m_size, width);
    if (uint64_t(m_size) + step > kMaxSize)
        return false;
    if (reallocate(m_size + step))
        return true;
    if (uint64_t(m_size) + 400 + width > kMaxSize)
        return false;
    return reallocate(m_size + 400 + width);
}

// ---- appenders --------------------------------------------------------------------------

template <class Write>
bool DataBuffer::appendCopyOf(const void *bytes, uint32_t n, Write write)
{
    // Shared frame for appenders: it checks validity, treats empty input as success, grows, then
    // lets `write` copy from wherever the source now lies.
    if (!isValid())
        return false;
    if (bytes == nullptr || n == 0)
        return true;
    auto *src = static_cast<const unsigned char *>(bytes);
    // Appending part of ourselves: growth frees the old block, so find the bytes again after it.
    bool inside = m_data != nullptr && src >= m_data && src < m_data + m_capacity;
    // The offset is measured against the capacity, so a source in reserved space past the size is
    // also found again after a move.
    size_t offset = inside ? size_t(src - m_data) : 0;
    // After this returns true, m_data + m_size has room for n bytes.
    if (!growBulk(n))
        return false;
    write(inside ? m_data + offset : src);
    return true;
}

// memmove rather than memcpy because the source may be this buffer's own block.
bool DataBuffer::append(const void *bytes, uint32_t n)
{
    return appendCopyOf(bytes, n, [this, n](const unsigned char *src) {
        std::memmove(m_data + m_size, src, n);
        m_size += n;
    });
}

// Appending a buffer to itself works, because appendCopyOf finds the source again after growth.
bool DataBuffer::appendDb(const DataBuffer &other) { return append(other.m_data, other.m_size); }

bool DataBuffer::appendSb(const StringBuffer &sb) { return append(sb.getString(), sb.getSize()); }

// A null string appends nothing and reports only whether the buffer is valid.
bool DataBuffer::appendStr(const char *text)
{
    if (text == nullptr)
        return isValid();
    return append(text, uint32_t(std::strlen(text)));
}

// An offset at or past the other buffer's size fails, even when n is 0; n is cut to what remains
// after the offset.
bool DataBuffer::appendRange(const DataBuffer &other, uint32_t offset, uint32_t n)
{
    // For example, other of size 10 with offset 8 and n 5 appends 2 bytes.
    if (offset >= other.m_size)
        return false;
    uint32_t available = other.m_size - offset;
    return append(other.m_data + offset, n < available ? n : available);
}

// Uses the small growth steps, since one-byte appends are frequent and usually short.
bool DataBuffer::appendByte(uint8_t b)
{
    if (!isValid() || !growSmall(1))
        return false;
    m_data[m_size++] = b;
    return true;
}

bool DataBuffer::appendTwoBytes(uint8_t b1, uint8_t b2)
{
    if (!isValid() || !growSmall(2))
        return false;
    m_data[m_size++] = b1;
    m_data[m_size++] = b2;
    return true;
}

// Appends n copies of byte b.
bool DataBuffer::appendCharN(uint8_t b, uint32_t n)
{
    if (!isValid())
        return false;
    if (n == 0)
        return true;
    // For example, at size 100,000 appending 5 bytes asks for 150,000, because half the size
    // exceeds the extra 10,000.
    if (uint64_t(m_size) + n > m_capacity) {
        uint64_t want = uint64_t(m_size) + n + 10000;
        if (want < uint64_t(m_size) + m_size / 2)
            want = uint64_t(m_size) + m_size / 2; // amortised, as the bulk steps
        // Near the limit the capacity goes to exactly kMaxSize if the bytes still fit there.
        if (want > kMaxSize) {
            if (uint64_t(m_size) + n > kMaxSize)
                return false;
            want = kMaxSize;
        }
        if (!reallocate(uint32_t(want)))
            return false;
    }
    std::memset(m_data + m_size, b, n);
    m_size += n;
    return true;
}

// Appends only the non-zero bytes, so the size grows by the number kept, which may be less than n.
bool DataBuffer::appendSkipNuls(const void *bytes, uint32_t n)
{
    return appendCopyOf(bytes, n, [this, n](const unsigned char *src) {
        // Reading ahead of (or at) the write position, so copying over ourselves is safe.
        for (uint32_t i = 0; i < n; ++i)
            if (src[i] != 0)
                m_data[m_size++] = src[i];
    });
}

// With reversed set, the bytes are appended in reverse order, for example 01 02 03 becomes 03 02
// 01.
bool DataBuffer::appendWithOrder(const void *bytes, uint32_t n, bool reversed)
{
    if (!reversed)
        return append(bytes, n);
    return appendCopyOf(bytes, n, [this, n](const unsigned char *src) {
        std::memmove(m_data + m_size, src, n);
        std::reverse(m_data + m_size, m_data + m_size + n);
        m_size += n;
    });
}

// The caller must supply at least width readable bytes; the integer appenders below pass arrays of
// 2, 4 or 8.
bool DataBuffer::appendFixed(const unsigned char *bytes, uint32_t width)
{
    if (!isValid() || !growFixed(width))
        return false;
    std::memcpy(m_data + m_size, bytes, width);
    m_size += width;
    return true;
}

// Most significant byte first: 0x1234 is written as 12 34.
bool DataBuffer::appendUint16Be(uint16_t value)
{
    unsigned char b[2] = {uint8_t(value >> 8), uint8_t(value)};
    return appendFixed(b, 2);
}

bool DataBuffer::appendUint16Le(uint16_t value)
{
    unsigned char b[2] = {uint8_t(value), uint8_t(value >> 8)};
    return appendFixed(b, 2);
}

bool DataBuffer::appendUint32Be(uint32_t value)
{
    unsigned char b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    return appendFixed(b, 4);
}

bool DataBuffer::appendUint32Le(uint32_t value)
{
    unsigned char b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return appendFixed(b, 4);
}

// Least significant byte first: value 1 is written as 01 followed by seven zero bytes.
bool DataBuffer::appendUint64Le(uint64_t value)
{
    unsigned char b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = uint8_t(value >> (8 * i));
    return appendFixed(b, 8);
}

// Appends the units including their terminating zero unit, in host byte order, two bytes per unit.
bool DataBuffer::appendUtf16Str(const char16_t *units)
{
    if (!isValid())
        return false;
    // A null string still appends one zero unit, so the result is always terminated.
    if (units == nullptr) {
        if (uint64_t(m_size) + 2 > m_capacity) {
            if (uint64_t(m_size) + 10002 > kMaxSize || !reallocate(m_size + 10002))
                return false;
        }
        m_data[m_size++] = 0;
        m_data[m_size++] = 0;
        return true;
    }
    size_t count = 0;
    while (units[count] != 0)
        ++count;
    // For example, u"ab" gives count 2 and appends 6 bytes.
    uint64_t bytes = (uint64_t(count) + 1) * 2;
    if (bytes > kMaxSize)
        return false;
    return append(units, uint32_t(bytes));
}

// Parses decimal numbers split by spaces, tabs, line ends or commas and appends each as one byte,
// for example "1, 2,3" appends 01 02 03.
bool DataBuffer::appendDecimalList(const char *text)
{
    if (text == nullptr)
        return true;
    const char *p = text;
    while (*p != 0) {
        // Marks where this pass began, so a pass that consumes nothing can be told apart.
        const char *passStart = p;
        while (*p == ' ' || *p == '\t')
            ++p;
        // parseDecimalUint saturates, so an overlong number still reads as above 255.
        uint32_t consumed = 0;
        uint32_t value = parseDecimalUint(p, consumed);
        bool hadDigits = consumed != 0;
        p += consumed;
        // A value over 255 stops the parse and returns false, but bytes from earlier numbers stay
        // appended.
        if (value > 255)
            return false;
        if (hadDigits && !appendByte(uint8_t(value)))
            return false;
        while (isSpaceOrSeparator(*p))
            ++p;
        // A character that is neither digit nor delimiter is stepped over, which also keeps the
        // loop from running forever.
        if (p == passStart)
            ++p;
    }
    return true;
}

// Returns the number of padding bytes for the block size; any blockSize other than 8 means 16.
uint32_t DataBuffer::appendPadding(int kind, int blockSize)
{
    if (!isValid())
        return 0;
    uint32_t block = blockSize == 8 ? 8 : 16;
    // For example, at size 13 with block 16, r is 13 and count is 3; at size 16, r is 0 and count
    // is a full 16.
    uint32_t r = m_size % block;
    uint32_t count = block - r;
    unsigned char pad[16];
    // Kinds 0 and 1 always add 1 to block bytes, while kinds 2 to 4 add nothing when the size is
    // already a multiple of the block.
    switch (kind) {
    // Each byte holds the count, for example 03 03 03.
    case 0:
        std::memset(pad, int(count), count);
        break;
    // When count is 1 only the count byte is written and no random bytes are drawn.
    case 1:
        // Random filler, then the count. Padding bytes only ever come from the OS generator.
        if (count > 1 && !platform::osRandomBytes(pad, count - 1))
            return count;
        pad[count - 1] = uint8_t(count);
        break;
    // Random bytes only, with no count byte.
    case 2:
        if (r == 0)
            return 0;
        if (!platform::osRandomBytes(pad, count))
            return count;
        break;
    case 3:
        if (r == 0)
            return 0;
        std::memset(pad, 0, count);
        break;
    case 4:
        if (r == 0)
            return 0;
        std::memset(pad, ' ', count);
        break;
    default:
        return 0;
    }
    // The result of append is not checked, so the count is returned even if nothing was appended.
    append(pad, count);
    return count;
}

// Inserts n bytes before the current data by shifting the data up by n; the capacity grows to
// exactly the new size, with no step.
bool DataBuffer::prepend(const void *bytes, uint32_t n)
{
    if (!isValid())
        return false;
    if (bytes == nullptr || n == 0)
        return true;
    auto *src = static_cast<const unsigned char *>(bytes);
    // Checked before reallocating, since the source may lie in this buffer's block.
    bool inside = m_data != nullptr && src >= m_data && src < m_data + m_capacity;
    size_t offset = inside ? size_t(src - m_data) : 0;
    if (uint64_t(m_size) + n > m_capacity) {
        if (uint64_t(m_size) + n > kMaxSize || !reallocate(m_size + n))
            return false;
    }
    // Shifted first, so a source taken from this buffer has moved up by n and the offset must be
    // adjusted.
    std::memmove(m_data + n, m_data, m_size);
    if (inside)
        src = m_data + offset + n; // the source moved up with the data
    std::memmove(m_data, src, n);
    m_size += n;
    return true;
}

// Makes sure the data ends in exactly one zero byte, either by appending one or by dropping extra
// trailing zeros.
bool DataBuffer::nulTerminate()
{
    if (m_size == 0 || m_data[m_size - 1] != 0)
        return appendByte(0);
    // For example, "ab" followed by three zeros at size 5 becomes size 3 with one zero left.
    while (m_size >= 2 && m_data[m_size - 2] == 0)
        --m_size;
    return true;
}

// ---- reading and tests ------------------------------------------------------------------

uint8_t DataBuffer::byteAt(uint32_t index) const { return index < m_size ? m_data[index] : 0; }

// An empty buffer gives 0, the same as a real zero byte.
uint8_t DataBuffer::firstByte() const { return m_size != 0 ? m_data[0] : 0; }

// An empty buffer gives 0, the same as a real zero byte.
uint8_t DataBuffer::lastByte() const { return m_size != 0 ? m_data[m_size - 1] : 0; }

// Moves position past the two bytes only on success; fewer than two bytes left leaves it
// unchanged.
bool DataBuffer::readUint16At(uint32_t &position, bool littleEndian, uint16_t &value) const
{
    // The first test keeps the subtraction from wrapping when position is past the end.
    if (position >= m_size || m_size - position < 2)
        return false;
    const unsigned char *p = m_data + position;
    value = littleEndian ? uint16_t(p[0] | (p[1] << 8)) : uint16_t((p[0] << 8) | p[1]);
    position += 2;
    return true;
}

// A zero length is a match on any buffer, even an empty one.
bool DataBuffer::beginsWithBytes(const void *bytes, uint32_t n) const
{
    if (bytes == nullptr || n > m_size)
        return false;
    return n == 0 || std::memcmp(m_data, bytes, n) == 0;
}

// An empty string always matches, while a null string never does.
bool DataBuffer::endsWithStr(const char *text) const
{
    if (text == nullptr)
        return false;
    size_t n = std::strlen(text);
    if (n == 0)
        return true;
    if (n > m_size)
        return false;
    return std::memcmp(m_data + m_size - n, text, n) == 0;
}

// Two empty sequences are equal even when bytes is null; otherwise a null pointer never matches.
bool DataBuffer::equalsBytes(const void *bytes, uint32_t n) const
{
    if (n != m_size)
        return false;
    if (n == 0)
        return true;
    return bytes != nullptr && std::memcmp(m_data, bytes, n) == 0;
}

bool DataBuffer::equalsDb(const DataBuffer &other) const { return equalsBytes(other.m_data, other.m_size); }

// Uses memchr, which scans only up to the size.
bool DataBuffer::containsByte(uint8_t b) const
{
    if (!isValid() || m_size == 0)
        return false;
    return std::memchr(m_data, b, m_size) != nullptr;
}

// Searches only the first n bytes, where n of 0, or n past the size, means the whole buffer.
bool DataBuffer::containsSubstring(const char *text, uint32_t n) const
{
    if (text == nullptr)
        return false;
    // For example, with size 100 and n 10, a match must end within the first 10 bytes.
    uint32_t limit = (n == 0 || n > m_size) ? m_size : n;
    size_t len = std::strlen(text);
    if (len > 0xFFFFFFFFu)
        return false;
    return findBytesIn(m_data, limit, text, uint32_t(len)) != nullptr;
}

// Same bounds as containsSubstring but starting at start; position is set only when found and
// counts from the front of the buffer.
bool DataBuffer::findSubstrFrom(const char *text, uint32_t start, uint32_t n, uint32_t &position) const
{
    if (text == nullptr || start >= m_size)
        return false;
    uint32_t available = m_size - start;
    uint32_t limit = (n == 0 || n > available) ? available : n;
    size_t len = std::strlen(text);
    if (len > 0xFFFFFFFFu)
        return false;
    const unsigned char *found = findBytesIn(m_data + start, limit, text, uint32_t(len));
    if (found == nullptr)
        return false;
    position = uint32_t(found - m_data);
    return true;
}

const unsigned char *DataBuffer::findBytes(const void *bytes, uint32_t n) const
{
    return findBytesIn(m_data, m_size, bytes, n);
}

// True on a line feed not preceded by a carriage return, or a carriage return not followed by a
// line feed; only CRLF pairs count as proper.
bool DataBuffer::hasBareLineEnd() const
{
    if (!isValid())
        return false;
    for (uint32_t i = 0; i < m_size; ++i) {
        if (m_data[i] == '\n')
            return true;
        if (m_data[i] == '\r') {
            if (i + 1 >= m_size || m_data[i + 1] != '\n')
                return true;
            ++i; // a CRLF pair is a proper line end
        }
    }
    return false;
}

// Checks only the first n bytes, where n of 0, or n at or past the size, means the whole buffer;
// an empty buffer passes.
bool DataBuffer::is7bit(uint32_t n) const
{
    if (!isValid())
        return false;
    // For example, with size 50 and n 10, only bytes 0 to 9 are checked.
    uint32_t limit = (n == 0 || n >= m_size) ? m_size : n;
    for (uint32_t i = 0; i < limit; ++i)
        if (m_data[i] >= 0x80)
            return false;
    return true;
}

// ---- in-place transforms ----------------------------------------------------------------

void DataBuffer::byteSwap16()
{
    // Swaps each pair of bytes; an odd trailing byte is left alone.
    for (uint32_t i = 0; i + 1 < m_size; i += 2)
        std::swap(m_data[i], m_data[i + 1]);
}

// Reverses each four-byte group; a shorter tail is reversed on its own.
void DataBuffer::byteSwap32()
{
    uint32_t i = 0;
    for (; i + 3 < m_size; i += 4) {
        std::swap(m_data[i], m_data[i + 3]);
        std::swap(m_data[i + 1], m_data[i + 2]);
    }
    // For example, at size 7 one group is swapped, and the 3-byte tail swaps its first and last
    // bytes around the middle one.
    uint32_t tail = m_size - i;
    if (tail == 2)
        std::swap(m_data[i], m_data[i + 1]);
    else if (tail == 3)
        std::swap(m_data[i], m_data[i + 2]);
}

// Reverses the whole buffer, so 01 02 03 becomes 03 02 01.
void DataBuffer::reverseBytes()
{
    if (m_size > 1)
        std::reverse(m_data, m_data + m_size);
}

// Replaces every occurrence of one byte value with another, in place.
bool DataBuffer::replaceByte(uint8_t from, uint8_t to)
{
    if (!isValid())
        return false;
    for (uint32_t i = 0; i < m_size; ++i)
        if (m_data[i] == from)
            m_data[i] = to;
    return true;
}

// Compacts in place, keeping only bytes 1 to 127 in their order; the capacity is unchanged.
bool DataBuffer::remove8bitAndNul()
{
    if (!isValid())
        return false;
    uint32_t out = 0;
    for (uint32_t i = 0; i < m_size; ++i)
        if (m_data[i] != 0 && m_data[i] < 0x80)
            m_data[out++] = m_data[i];
    m_size = out;
    return true;
}

// Replaces every occurrence of the n-byte pattern with the m replacement bytes and returns how
// many were replaced; with no hits or on failure, the buffer is unchanged and 0 is returned.
uint32_t DataBuffer::replaceAll(const void *pattern, uint32_t n, const void *replacement, uint32_t m)
{
    // A pattern longer than the data cannot match, so 0 is returned at once.
    if (pattern == nullptr || n == 0 || n > m_size)
        return 0;
    if (replacement == nullptr)
        m = 0;
    auto *pat = static_cast<const unsigned char *>(pattern);
    auto *rep = static_cast<const unsigned char *>(replacement);

    // Count first, so the new block is allocated once and a failure changes nothing.
    uint32_t count = 0;
    const unsigned char *end = m_data + m_size;
    // The search resumes after each whole match, so hits never overlap. For example, "aa" in "aaa"
    // counts once.
    for (const unsigned char *p = m_data; (p = findBytesIn(p, uint32_t(end - p), pat, n)) != nullptr; p += n)
        ++count;
    if (count == 0)
        return 0;
    // For example, 10 bytes with 2 hits of a 3-byte pattern replaced by 1 byte gives 10 - 6 + 2 =
    // 6.
    uint64_t newSize = uint64_t(m_size) - uint64_t(count) * n + uint64_t(count) * m;
    if (newSize > kMaxSize)
        return 0;
    // The capacity never shrinks below the old size, so a buffer that gets shorter keeps its
    // capacity.
    uint32_t newCapacity = newSize > m_size ? uint32_t(newSize) : m_size;
    auto *block = static_cast<unsigned char *>(std::malloc(newCapacity));
    if (block == nullptr)
        return 0;
    unsigned char *out = block;
    const unsigned char *p = m_data;
    // The second pass must find the same hits as the counting pass, since the new block was sized
    // from them.
    for (const unsigned char *hit; (hit = findBytesIn(p, uint32_t(end - p), pat, n)) != nullptr; p = hit + n) {
        std::memcpy(out, p, size_t(hit - p));
        out += hit - p;
        if (m != 0)
            std::memcpy(out, rep, m);
        out += m;
    }
    std::memcpy(out, p, size_t(end - p));
    // Frees the old block, wiping it when flagged, before the new one takes its place.
    releaseMemory();
    m_data = block;
    m_size = uint32_t(newSize);
    m_capacity = newCapacity;
    return count;
}

// Negative or zero arguments and a start at or past the size do nothing; a range running past the
// end just cuts the buffer at start.
void DataBuffer::removeRange(int32_t start, int32_t n)
{
    if (start < 0 || n <= 0 || uint32_t(start) >= m_size)
        return;
    uint32_t s = uint32_t(start);
    // For example, start 2 with n 10 on 5 bytes leaves size 2.
    if (uint64_t(s) + uint32_t(n) >= m_size) {
        m_size = s;
        return;
    }
    std::memmove(m_data + s, m_data + s + n, m_size - s - uint32_t(n));
    m_size -= uint32_t(n);
}

// Removing as many bytes as are held, or more, just sets the size to 0.
bool DataBuffer::removeFromFront(uint32_t n)
{
    if (!isValid())
        return false;
    if (n >= m_size) {
        m_size = 0;
        return true;
    }
    std::memmove(m_data, m_data + n, m_size - n);
    m_size -= n;
    return true;
}

// Sets this buffer to a XOR b byte by byte; this buffer may be a or b, since byte i is read before
// it is written.
bool DataBuffer::setXor(const DataBuffer &a, const DataBuffer &b)
{
    // Inputs of different length fail and leave this buffer untouched.
    if (a.m_size != b.m_size)
        return false;
    uint32_t n = a.m_size;
    if (n == 0) {
        m_size = 0;
        return true;
    }
    // When this buffer is one of the inputs its capacity already suffices, so no pointer moves.
    if (m_capacity < n && !reallocate(n))
        return false;
    for (uint32_t i = 0; i < n; ++i)
        m_data[i] = a.m_data[i] ^ b.m_data[i];
    m_size = n;
    return true;
}

// Kind 0 checks that every padding byte equals the count, while kind 1 trusts the count byte
// alone; any other kind, or an unusable count, leaves the data as it is and still returns true.
bool DataBuffer::removePadding(int kind, int blockSize)
{
    if (!isValid())
        return false;
    if (m_size == 0 || kind >= 2 || kind < 0)
        return true;
    // The count is taken from the last byte, as appendPadding writes it for kinds 0 and 1.
    uint32_t pad = m_data[m_size - 1];
    if (pad == 0 || int(pad) > blockSize)
        return true;
    // For example, data ending 04 04 04 04 loses those 4 bytes, but data ending 01 02 04 is left
    // unchanged.
    if (kind == 0) {
        if (pad > 1) {
            if (m_size < pad)
                return true;
            for (uint32_t i = m_size - pad; i < m_size; ++i)
                if (m_data[i] != pad)
                    return true;
        }
        m_size -= pad;
        return true;
    }
    // The count is capped at the size, so the size cannot wrap.
    m_size -= pad < m_size ? pad : m_size;
    return true;
}

// Unlike removePadding, every bad case returns false, and nothing is removed unless every padding
// byte equals the count.
bool DataBuffer::removePkcs7PaddingChecked(int blockSize)
{
    if (!isValid() || m_size == 0 || blockSize <= 0)
        return false;
    uint32_t pad = m_data[m_size - 1];
    // The count must lie between 1 and blockSize and must not exceed the size.
    if (pad == 0 || int(pad) > blockSize || pad > m_size)
        return false;
    // Look at every padding byte whatever the earlier ones hold.
    unsigned diff = 0;
    for (uint32_t i = m_size - pad; i < m_size; ++i)
        diff |= unsigned(m_data[i] ^ pad);
    if (diff != 0)
        return false;
    m_size -= pad;
    return true;
}

// Only checks the padding, removing nothing: the last byte gives a count, and the count bytes
// before it must equal it, for example 03 03 03 03. A count of 0 passes at once.
bool DataBuffer::checkTlsPadding(LogBase &log) const
{
    if (!isValid())
        return false;
    if (m_size == 0) {
        log.logError("size is 0");
        return false;
    }
    if (m_data == nullptr) {
        log.logError("data is null");
        return false;
    }
    // Unlike the PKCS#7 checks, the count byte itself is not included in the count.
    uint32_t pad = m_data[m_size - 1];
    if (pad == 0)
        return true;
    // In 32-bit arithmetic; the count is at most 255, so pad + 1 cannot wrap.
    if (m_size < pad + 1) {
        log.logError("data buffer not large enough for indicated padding.");
        return false;
    }
    unsigned diff = 0;
    // Runs over all the count bytes even after a mismatch, like removePkcs7PaddingChecked.
    for (uint32_t i = m_size - 1 - pad; i < m_size - 1; ++i)
        diff |= unsigned(m_data[i] ^ pad);
    if (diff != 0) {
        log.logError("incorrect padding byte value.");
        return false;
    }
    return true;
}

// ---- UTF-16 units -----------------------------------------------------------------------

bool DataBuffer::truncateAtUtf16Char(char16_t unit)
{
    // Truncates after the first matching unit, replacing it with a zero unit. For example, units a
    // b ; c with ';' leave a b and a zero unit, 6 bytes.
    if (unit == 0)
        return false;
    // Only whole units are searched, so an odd trailing byte is never matched.
    uint32_t units = m_size / 2;
    for (uint32_t i = 0; i < units; ++i) {
        if (loadUnit(m_data + 2 * i) == unit) {
            storeUnit(m_data + 2 * i, 0);
            m_size = 2 * (i + 1);
            return true;
        }
    }
    return false;
}

// Removes every matching unit and compacts the rest in place, returning false when none matched.
bool DataBuffer::removeUtf16Unit(char16_t unit)
{
    if (unit == 0)
        return false;
    uint32_t units = m_size / 2;
    uint32_t out = 0;
    for (uint32_t i = 0; i < units; ++i) {
        uint16_t u = loadUnit(m_data + 2 * i);
        if (u != unit)
            storeUnit(m_data + 2 * out++, u);
    }
    // Nothing matched, so nothing was moved and the size stays.
    if (out == units)
        return false;
    // An odd trailing byte stays behind the kept units.
    if (m_size % 2 != 0)
        m_data[2 * out] = m_data[m_size - 1];
    m_size -= 2 * (units - out);
    return true;
}

// A zero unit may be neither searched for nor written, so it cannot be used to truncate strings
// this way; returns whether anything changed.
bool DataBuffer::replaceUtf16Unit(char16_t from, char16_t to)
{
    if (from == 0 || to == 0)
        return false;
    bool replaced = false;
    uint32_t units = m_size / 2;
    for (uint32_t i = 0; i < units; ++i) {
        if (loadUnit(m_data + 2 * i) == from) {
            storeUnit(m_data + 2 * i, to);
            replaced = true;
        }
    }
    return replaced;
}

// ---- text output ------------------------------------------------------------------------

bool DataBuffer::appendHexToSb(StringBuffer &sb) const
{
    // Appends the whole data as uppercase hex, two characters per byte and no separators.
    if (!isValid())
        return false;
    return appendBytesAsHex(m_data, m_size, false, sb);
}

// For example, bytes 0A FF give "0AFF", or "0A:FF" with colons; empty input appends nothing and
// succeeds.
bool DataBuffer::appendBytesAsHex(const void *bytes, uint32_t n, bool withColons, StringBuffer &sb)
{
    if (bytes == nullptr || n == 0)
        return true;
    static const char kHex[] = "0123456789ABCDEF";
    auto *p = static_cast<const unsigned char *>(bytes);
    // Converted in slices so a large input needs no large temporary.
    char chunk[3 * 256];
    // The chunk holds 256 bytes at up to 3 characters each.
    uint32_t i = 0;
    while (i < n) {
        size_t len = 0;
        for (uint32_t k = 0; k < 256 && i < n; ++k, ++i) {
            // The test uses the overall index, so a colon also comes before the first byte of each
            // later chunk and the chunk boundaries never show in the output.
            if (withColons && i != 0)
                chunk[len++] = ':';
            chunk[len++] = kHex[p[i] >> 4];
            chunk[len++] = kHex[p[i] & 0x0F];
        }
        if (!sb.appendN(chunk, uint32_t(len)))
            return false;
    }
    return true;
}

} // namespace vorlane
