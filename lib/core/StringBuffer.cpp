// Storage, hand-over and the append family of StringBuffer.
#include "lib/core/StringBuffer.h"
#include "lib/core/MemUtils.h"

#include "lib/core/DataBuffer.h"
#include "platform/posix/System.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace vorlane {

// Optional hook that gets each heap block and its size just before freeBlock releases it; null
// means no call.
void (*StringBuffer::s_freeObserver)(const char *block, uint32_t size) = nullptr;

// ---------------------------------------------------------------------------------------
// Construction and destruction

StringBuffer::StringBuffer() : m_text(m_inline) { m_inline[0] = '\0'; }

StringBuffer::StringBuffer(const char *text) : StringBuffer()
{
    append(text);
}

StringBuffer::~StringBuffer()
{
    // releaseMemory wipes a secret heap block; the inline array is wiped separately because it may
    // hold a short secret text.
    releaseMemory();
    if (m_wipe)
        wipeBytes(m_inline, kInlineSize);
    // With the validity byte cleared, ensureRoom refuses to grow this object.
    m_validByte = 0;
    m_wipe = false;
    m_text = nullptr;
    m_length = 0;
    m_slack = 0;
}

StringBuffer *StringBuffer::create() { return new (std::nothrow) StringBuffer(); }

StringBuffer *StringBuffer::createWithSlack(uint32_t slack)
{
    StringBuffer *sb = new (std::nothrow) StringBuffer();
    if (sb != nullptr)
        sb->m_slack = slack;
    return sb;
}

StringBuffer *StringBuffer::createFrom(const char *text)
{
    StringBuffer *sb = new (std::nothrow) StringBuffer();
    if (sb == nullptr)
        return nullptr;
    if (!sb->append(text)) {
        delete sb;
        return nullptr;
    }
    return sb;
}

StringBuffer *StringBuffer::createFromN(const void *bytes, uint32_t n)
{
    StringBuffer *sb = new (std::nothrow) StringBuffer();
    if (sb == nullptr)
        return nullptr;
    // Room for n + 1 is reserved first: a text that fits the inline array stays there, a longer
    // one gets a single block of n + 2 bytes plus the slack.
    if (!sb->ensureRoom(n + 1) || !sb->appendN(bytes, n)) {
        delete sb;
        return nullptr;
    }
    return sb;
}

StringBuffer *StringBuffer::clone() const
{
    StringBuffer *sb = new (std::nothrow) StringBuffer();
    if (sb == nullptr)
        return nullptr;
    // No reserve for the copy, so a heap block is exactly length + 1 bytes.
    sb->m_slack = 0;
    if (!sb->appendRaw(m_text, m_length)) {
        delete sb;
        return nullptr;
    }
    // The default reserve is restored afterwards, so later appends to the clone grow in larger
    // steps.
    sb->m_slack = kDefaultSlack;
    return sb;
}

// ---------------------------------------------------------------------------------------
// Storage

void StringBuffer::wipeBytes(void *p, size_t n)
{
    // The block is about to be freed, so plain stores could be dropped.
    secureWipe(p, n);
}

void StringBuffer::freeBlock(char *block, uint32_t n)
{
    if (block == nullptr)
        return;
    // The whole block, not only the current text: bytes past the length may still hold an
    // earlier, longer text (clearKeepMemory only resets the first byte).
    if (m_wipe)
        wipeBytes(block, n);
    // The observer sees the block after any wipe, so it never gets the secret bytes.
    if (s_freeObserver != nullptr)
        s_freeObserver(block, n);
    std::free(block);
}

void StringBuffer::releaseMemory()
{
    if (m_heap != nullptr) {
        freeBlock(m_heap, m_capacity);
        m_heap = nullptr;
    }
    m_capacity = 0;
    // m_text points either at the heap block or at m_inline; m_length is not touched here, so each
    // caller resets or keeps it.
    m_text = m_inline;
}

void StringBuffer::setEmptyInline()
{
    // Forgets the heap block without freeing it, for use once its ownership has passed elsewhere.
    m_heap = nullptr;
    m_capacity = 0;
    m_text = m_inline;
    m_inline[0] = '\0';
    m_length = 0;
    m_slack = kDefaultSlack;
}

bool StringBuffer::ensureRoom(uint32_t n)
{
    if (m_validByte != kValidByte)
        return false;
    // Lengths are 32-bit; refuse rather than wrap into a short block.
    uint64_t need64 = static_cast<uint64_t>(m_length) + n;
    // The inline array holds kInlineSize - 1 characters and a heap block m_capacity - 1, plus the
    // terminator, hence the strict comparisons.
    if (m_heap == nullptr) {
        if (need64 < kInlineSize)
            return true;
    } else if (need64 < m_capacity) {
        return true;
    }
    // With length 100, n 20 and a slack of 64 the block is 185 bytes: text, reserve and
    // terminator.
    uint64_t size64 = need64 + m_slack + 1;
    if (size64 > 0xFFFFFFFFu) {
        // The reserve gives way before the text does.
        if (need64 + 1 > 0xFFFFFFFFu)
            return false;
        size64 = 0xFFFFFFFFu;
    }
    uint32_t size = static_cast<uint32_t>(size64);
    char *block;
    if (m_heap != nullptr && !m_wipe) {
        // realloc may extend the block where it lies, or move a large one by remapping its
        // pages instead of copying them. A secret text takes the copy below, which wipes the
        // old block before it goes.
        block = static_cast<char *>(std::realloc(m_heap, size));
        if (block == nullptr)
            return false;
    } else {
        block = static_cast<char *>(std::malloc(size));
        if (block == nullptr)
            return false;
        // Copies the current text, inline or from the old heap block, and terminates it in the new
        // block.
        std::memcpy(block, m_text, m_length);
        block[m_length] = '\0';
        if (m_heap == nullptr) {
            // The inline copy is left behind in the object; clear it when the text is secret.
            if (m_wipe)
                wipeBytes(m_inline, kInlineSize);
            m_inline[0] = '\0';
            platform::adviseLargeBlock(block, size);
            m_heap = block;
            m_text = block;
            m_capacity = size;
            return true;
        }
        // Freed only after the copy, and through freeBlock, so a secret old block is wiped.
        freeBlock(m_heap, m_capacity);
    }
    platform::adviseLargeBlock(block, size);
    m_heap = block;
    m_text = block;
    m_capacity = size;
    // The reserve keeps growing with the text (half of it), so every regrowth copies a text
    // at least a third larger than the last one: appends stay amortised at any size.
    if (m_slack < m_capacity)
        m_slack = m_capacity / 2;
    return true;
}

void StringBuffer::clear()
{
    // A heap text's inline array was already wiped when the text moved out, so only an inline
    // secret needs wiping here.
    if (m_wipe && m_heap == nullptr)
        wipeBytes(m_inline, kInlineSize);
    releaseMemory();
    m_inline[0] = '\0';
    m_length = 0;
    m_slack = kDefaultSlack;
}

void StringBuffer::clearKeepMemory()
{
    // Both the inline and the heap first byte are reset, so the text reads empty whichever one
    // m_text points at.
    m_length = 0;
    m_inline[0] = '\0';
    if (m_heap != nullptr)
        m_heap[0] = '\0';
    m_slack = kDefaultSlack;
}

void StringBuffer::secureClear()
{
    // Wipes the current text even when m_wipe is not set; clear then wipes the rest only for a
    // buffer marked for wiping.
    wipeBytes(m_text, m_length);
    clear();
}

bool StringBuffer::shrinkToFit()
{
    if (m_heap == nullptr)
        return true;
    // A text that fits the inline array moves back into it and the heap block is freed.
    if (m_length < kInlineSize) {
        std::memcpy(m_inline, m_heap, m_length);
        m_inline[m_length] = '\0';
        releaseMemory();
        return true;
    }
    // A block at most 256 bytes larger than the text is kept: a 1000-byte text in a 1200-byte
    // block stays, one in a 2000-byte block is copied into 1001 bytes.
    if (static_cast<uint64_t>(m_capacity) <= static_cast<uint64_t>(m_length) + 256)
        return true;
    char *block = static_cast<char *>(std::malloc(m_length + 1));
    if (block == nullptr)
        return false;
    std::memcpy(block, m_heap, m_length);
    block[m_length] = '\0';
    // The old block goes through freeBlock, which wipes it for a secret text.
    freeBlock(m_heap, m_capacity);
    m_heap = block;
    m_text = block;
    m_capacity = m_length + 1;
    return true;
}

// ---------------------------------------------------------------------------------------
// Hand-over

bool StringBuffer::takeSb(StringBuffer &other)
{
    if (&other == this)
        return true;
    if (!other.isValidObject())
        return false;
    // This buffer's own text is freed first; its m_wipe setting stays, while the other's text,
    // length and slack are moved over.
    releaseMemory();
    if (m_wipe)
        wipeBytes(m_inline, kInlineSize);
    m_length = other.m_length;
    m_slack = other.m_slack;
    // A heap block changes owner without copying; an inline text is copied byte for byte,
    // terminator included.
    if (other.m_heap != nullptr) {
        m_heap = other.m_heap;
        m_text = m_heap;
        m_capacity = other.m_capacity;
        m_inline[0] = '\0';
    } else {
        std::memcpy(m_inline, other.m_inline, other.m_length + 1);
        // The text now lives here; do not leave a secret copy behind in the other.
        if (other.m_wipe)
            wipeBytes(other.m_inline, kInlineSize);
    }
    // The other is left empty and valid, without freeing the block it no longer owns.
    other.setEmptyInline();
    return true;
}

bool StringBuffer::takeDb(DataBuffer &db)
{
    if (!db.isValidObject())
        return false;
    clear();
    if (!db.nulTerminate())
        return false;
    // The terminator counts in the data buffer's size, so "abc" gives size 4 and length 3.
    uint32_t size = db.getSize();
    // A size of 1 or less is an empty text, and the buffer stays cleared.
    if (size <= 1)
        return true;
    if (db.isBorrowed()) {
        // Borrowed memory belongs to someone else and must never be freed here: copy it.
        if (!appendRaw(db.getData(), size - 1))
            return false;
        db.forgetData();
        return true;
    }
    // The block becomes this buffer's heap block with the data buffer's capacity; from then on
    // freeBlock releases it with std::free.
    m_heap = reinterpret_cast<char *>(db.getData());
    m_text = m_heap;
    m_capacity = db.getCapacity();
    m_length = size - 1;
    db.forgetData();
    return true;
}

char *StringBuffer::detachStringWithCapacity(uint32_t *outLength, uint32_t *outCapacity)
{
    char *result;
    uint32_t capacity;
    if (m_heap != nullptr) {
        result = m_heap;
        capacity = m_capacity;
    } else {
        // An inline text is copied into an exact-size malloc block, so the caller always receives
        // heap memory; its capacity is then length + 1.
        capacity = m_length + 1;
        result = static_cast<char *>(std::malloc(capacity));
        if (result == nullptr)
            return nullptr;
        std::memcpy(result, m_inline, capacity);
        if (m_wipe)
            wipeBytes(m_inline, kInlineSize);
    }
    if (outLength != nullptr)
        *outLength = m_length;
    if (outCapacity != nullptr)
        *outCapacity = capacity;
    // The buffer is left empty and no longer refers to the handed-over block, which now belongs to
    // the caller.
    setEmptyInline();
    return result;
}

char *StringBuffer::detachString(uint32_t *outLength) { return detachStringWithCapacity(outLength, nullptr); }

char *StringBuffer::dupString() const
{
    // The size_t cast keeps length + 1 from wrapping to 0 at the largest 32-bit length.
    char *copy = static_cast<char *>(std::malloc(static_cast<size_t>(m_length) + 1));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, m_text, m_length);
    copy[m_length] = '\0';
    return copy;
}

// ---------------------------------------------------------------------------------------
// Append and assign

bool StringBuffer::appendRaw(const void *bytes, uint32_t n)
{
    if (bytes == nullptr || n == 0)
        return true;
    if (!hasRoomFor(n)) {
        // The source may be part of this very text, which growth moves.
        bool inside = pointsIntoText(bytes);
        size_t offset = inside ? static_cast<size_t>(static_cast<const char *>(bytes) - m_text) : 0;
        if (!ensureRoom(n))
            return false;
        if (inside)
            bytes = m_text + offset;
    }
    std::memmove(m_text + m_length, bytes, n);
    m_length += n;
    // The terminator is rewritten after every append, so the text stays NUL-terminated whatever
    // the appended bytes hold.
    m_text[m_length] = '\0';
    return true;
}

char *StringBuffer::appendSpace(uint32_t n, uint32_t &room)
{
    room = 0;
    if (!hasRoomFor(n) && !ensureRoom(n))
        return nullptr;
    // room counts the free bytes except the last one, which stays for the terminator; it can be
    // more than n.
    room = (m_heap != nullptr ? m_capacity : kInlineSize) - m_length - 1;
    return m_text + m_length;
}

bool StringBuffer::appendGrowing(const void *bytes, uint32_t n) { return appendRaw(bytes, n); }

bool StringBuffer::append(const char *text)
{
    if (text == nullptr || *text == '\0')
        return true;
    size_t n = std::strlen(text);
    if (n > 0xFFFFFFFFu)
        return false;
    return appendRaw(text, static_cast<uint32_t>(n));
}

bool StringBuffer::append2(const char *a, const char *b) { return append(a) && append(b); }

bool StringBuffer::append3(const char *a, const char *b, const char *c) { return append(a) && append(b) && append(c); }

bool StringBuffer::appendN(const void *bytes, uint32_t n)
{
    if (bytes == nullptr || n == 0)
        return true;
    if (!appendRaw(bytes, n))
        return false;
    // Unlike appendRaw, appendN follows the append with trimTrailingNuls.
    trimTrailingNuls();
    return true;
}

bool StringBuffer::appendSb(const StringBuffer &other)
{
    // Appending a buffer to itself is refused with false rather than doubling the text.
    if (&other == this || !other.isValidObject())
        return false;
    if (m_length == 0 && !ensureRoom(other.m_length + 1))
        return false;
    return appendN(other.m_text, other.m_length);
}

bool StringBuffer::appendDb(const DataBuffer &db)
{
    if (!db.isValidObject())
        return false;
    return appendN(db.getData(), db.getSize());
}

bool StringBuffer::appendChar2(char a, char b)
{
    if (!hasRoomFor(2) && !ensureRoom(2))
        return false;
    m_text[m_length++] = a;
    m_text[m_length++] = b;
    m_text[m_length] = '\0';
    return true;
}

bool StringBuffer::appendChar3(char a, char b, char c)
{
    if (!hasRoomFor(3) && !ensureRoom(3))
        return false;
    m_text[m_length++] = a;
    m_text[m_length++] = b;
    m_text[m_length++] = c;
    m_text[m_length] = '\0';
    return true;
}

bool StringBuffer::appendCharN(char b, uint32_t n)
{
    // Zero or more than kMaxAppendCharN characters append nothing yet still report success.
    if (n == 0 || n > kMaxAppendCharN)
        return true;
    if (!hasRoomFor(n) && !ensureRoom(n))
        return false;
    std::memset(m_text + m_length, static_cast<unsigned char>(b), n);
    m_length += n;
    m_text[m_length] = '\0';
    return true;
}

bool StringBuffer::prepend(const char *text)
{
    if (text == nullptr || *text == '\0')
        return true;
    // Text inside this buffer would be shifted by the memmove below, so it is copied out first and
    // prepended from the copy.
    if (pointsIntoText(text)) {
        StringBuffer copy;
        if (!copy.append(text))
            return false;
        return prepend(copy.getString());
    }
    size_t n64 = std::strlen(text);
    if (n64 > 0xFFFFFFFFu)
        return false;
    uint32_t n = static_cast<uint32_t>(n64);
    if (!hasRoomFor(n) && !ensureRoom(n))
        return false;
    // Moves the text and its terminator right by n, then writes the new bytes in front: prepending
    // "(" to "a)" gives "(a)".
    std::memmove(m_text + n, m_text, static_cast<size_t>(m_length) + 1);
    std::memcpy(m_text, text, n);
    m_length += n;
    return true;
}

bool StringBuffer::setString(const char *text)
{
    if (text == nullptr || *text == '\0') {
        clearKeepMemory();
        return true;
    }
    // A source inside this buffer would be emptied by clearKeepMemory before being read, so it
    // goes through a copy.
    if (pointsIntoText(text)) {
        StringBuffer copy;
        if (!copy.append(text))
            return false;
        clearKeepMemory();
        return appendRaw(copy.m_text, copy.m_length);
    }
    size_t n64 = std::strlen(text);
    if (n64 > 0xFFFFFFFFu)
        return false;
    uint32_t n = static_cast<uint32_t>(n64);
    // Grow before emptying so that a failed growth keeps the old content. With the slack
    // reset first this reserves what emptying and appending would.
    if (n + 1 > (m_heap != nullptr ? m_capacity : kInlineSize)) {
        uint32_t savedSlack = m_slack;
        m_slack = kDefaultSlack;
        if (!ensureRoom(n - m_length)) {
            m_slack = savedSlack;
            return false;
        }
    }
    clearKeepMemory();
    return appendRaw(text, n);
}

bool StringBuffer::setFromSb(const StringBuffer &other)
{
    if (&other == this)
        return true;
    if (!other.isValidObject())
        return false;
    uint32_t n = other.m_length;
    // The extra n > m_length test keeps n - m_length from wrapping when the target block is small.
    if (n + 1 > (m_heap != nullptr ? m_capacity : kInlineSize) && n > m_length) {
        uint32_t savedSlack = m_slack;
        m_slack = kDefaultSlack;
        if (!ensureRoom(n - m_length)) {
            m_slack = savedSlack;
            return false;
        }
    }
    clearKeepMemory();
    return appendN(other.m_text, n);
}

// ---------------------------------------------------------------------------------------
// Numbers

bool StringBuffer::appendUint64(uint64_t value)
{
    // 24 bytes hold the 20 digits of the largest 64-bit value; digits are written backwards from
    // the end, so 305 fills "5", then "0", then "3".
    char digits[24];
    char *p = digits + sizeof(digits);
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return appendRaw(p, static_cast<uint32_t>(digits + sizeof(digits) - p));
}

bool StringBuffer::appendInt64(int64_t value)
{
    char digits[24];
    char *p = digits + sizeof(digits);
    // Magnitude computed unsigned so the smallest value is written in full.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--p = '-';
    return appendRaw(p, static_cast<uint32_t>(digits + sizeof(digits) - p));
}

bool StringBuffer::appendInt(int32_t value) { return appendInt64(value); }

bool StringBuffer::appendUint(uint32_t value) { return appendUint64(value); }

uint32_t StringBuffer::cStringLength() const
{
    // The length up to the first NUL, shorter than m_length when appended bytes held one: "ab\0c"
    // gives 2.
    const void *nul = std::memchr(m_text, 0, m_length);
    return nul == nullptr ? m_length : static_cast<uint32_t>(static_cast<const char *>(nul) - m_text);
}

} // namespace vorlane
