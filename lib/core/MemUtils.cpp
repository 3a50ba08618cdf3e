/*
 * Implements the helpers declared in MemUtils.h: allocation, copying and text routines that
 * tolerate null, integer loads and stores with an explicit byte order, a reader for
 * length-prefixed fields, wildcard matching on "*" only, a quicksort over caller-defined elements
 * and an environment lookup. Null inputs mostly become the empty text or a call that does nothing,
 * instead of reaching the C run-time. The alloc* functions use nothrow new[], so their blocks must
 * go back through the matching safeDelete overload, while safeFree is only for malloc-heap blocks.
 * For the length of one vorlaneQsort call, a QsortRun object holds the element size, mode and
 * sorter, and every comparison goes through VorlaneQSorter::qsortCompare.
 */
#include "lib/core/MemUtils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneObject.h"

namespace vorlane {

// ---- Allocation -------------------------------------------------------------------------

unsigned char *allocBytes(uint32_t n)
{
    // A zero count gives null instead of a zero-length array, so a null result means either n was
    // 0 or memory ran out.
    if (n == 0)
        return nullptr;
    return new (std::nothrow) unsigned char[n];
}

unsigned char *allocZeroed(uint32_t n)
{
    if (n == 0)
        return nullptr;
    // The trailing () value-initialises the array, which zero-fills every byte.
    return new (std::nothrow) unsigned char[n]();
}

namespace {
// An element count whose byte size does not fit the 32-bit size the library works in is
// refused rather than wrapped into a short block.
template <typename T> T *allocArrayOf(uint32_t n)
{
    // Example where pointers are 8 bytes: for void* any n above 536870911 (UINT32_MAX / 8) is
    // refused, because n * 8 would not fit in 32 bits.
    if (n == 0 || n > UINT32_MAX / sizeof(T))
        return nullptr;
    return new (std::nothrow) T[n];
}
} // namespace

// Each typed wrapper instantiates the overflow-checked template for one element type.
void **allocPtrArray(uint32_t n) { return allocArrayOf<void *>(n); }
uint16_t *allocUint16Array(uint32_t n) { return allocArrayOf<uint16_t>(n); }
uint32_t *allocUint32Array(uint32_t n) { return allocArrayOf<uint32_t>(n); }

void safeFree(void *p)
{
    if (p != nullptr)
        std::free(p);
}

// delete[] of null does nothing, so these overloads need no check; each one matches the element
// type of one alloc* function.
void safeDelete(unsigned char *p) { delete[] p; }
void safeDelete(char *p) { delete[] p; }
void safeDelete(void **p) { delete[] p; }
void safeDelete(uint16_t *p) { delete[] p; }
void safeDelete(uint32_t *p) { delete[] p; }

// ---- Memory -----------------------------------------------------------------------------

void safeMemcpy(void *dst, const void *src, size_t n)
{
    // memmove instead of memcpy, so source and destination may overlap.
    if (dst == nullptr || src == nullptr || n == 0)
        return;
    std::memmove(dst, src, n);
}

void safeMemset(void *dst, int value, size_t n)
{
    if (dst == nullptr || n == 0)
        return;
    std::memset(dst, value, n);
}

void secureWipe(void *p, size_t n)
{
    if (p == nullptr)
        return;
    std::memset(p, 0, n);
    // The barrier claims to read the zeroed memory, so the optimiser cannot drop the memset as
    // a dead store; a volatile byte loop did the same at a byte a cycle, which RSA and TLS paid
    // on every wiped buffer.
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

int safeMemcmp(const void *a, const void *b, size_t n)
{
    // Equal pointers, both null included, compare equal without reading anything; otherwise the
    // null side orders first.
    if (n == 0 || a == b)
        return 0;
    if (a == nullptr)
        return -1;
    if (b == nullptr)
        return 1;
    return std::memcmp(a, b, n);
}

void reverseBytesInPlace(void *p, size_t n)
{
    if (p == nullptr || n < 2)
        return;
    unsigned char *lo = static_cast<unsigned char *>(p);
    unsigned char *hi = lo + n - 1;
    // Swaps from both ends towards the middle; for n = 5 the pairs 0/4 and 1/3 are swapped and
    // index 2 stays.
    while (lo < hi) {
        unsigned char t = *lo;
        *lo++ = *hi;
        *hi-- = t;
    }
}

bool returnFalse() { return false; }

// ---- Texts ------------------------------------------------------------------------------

namespace {

// Upper-case folding of ASCII letters and the Latin-1 lower-case range 0xE0-0xFE.
inline unsigned char foldLatin1(unsigned char c)
{
    // Subtracting 0x20 maps a-z to A-Z and 0xE0-0xFE to 0xC0-0xDE; 0xFF and all other bytes come
    // back unchanged, and no non-zero byte ever becomes 0.
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE))
        return c - 0x20;
    return c;
}

} // namespace

// Null counts as length 0.
size_t safeStrlen(const char *s) { return s != nullptr ? std::strlen(s) : 0; }

void safeStrcpy(char *dst, const char *src)
{
    if (dst == nullptr || src == nullptr)
        return;
    // Copies strlen + 1 bytes so the terminator comes along.
    std::memmove(dst, src, std::strlen(src) + 1);
}

void safeStrncpy(char *dst, const char *src, size_t n)
{
    if (dst == nullptr || src == nullptr || n == 0)
        return;
    // strnlen stops at n, so a source of n or more characters fills dst with no terminator.
    // Example: n = 4 and "ab" copies 2 bytes and zero-fills the other 2.
    size_t len = strnlen(src, n);
    std::memmove(dst, src, len);
    if (len < n)
        std::memset(dst + len, 0, n - len);
}

// Null sides become the empty text, so null and "" compare equal.
int safeStrcmp(const char *a, const char *b) { return std::strcmp(orEmpty(a), orEmpty(b)); }

int safeStrncmp(const char *a, const char *b, size_t n) { return std::strncmp(orEmpty(a), orEmpty(b), n); }

int strnicmpSafe(const char *a, const char *b, size_t n)
{
    const unsigned char *pa = reinterpret_cast<const unsigned char *>(orEmpty(a));
    const unsigned char *pb = reinterpret_cast<const unsigned char *>(orEmpty(b));
    // A mismatch stops the loop before either text is overrun, since a terminator only equals the
    // other side's terminator.
    for (size_t i = 0; i < n; ++i) {
        // Compare as lower case, the way the C run-time does, so that the order of letters
        // against "[", "_" and the like matches it.
        int ca = (pa[i] >= 'A' && pa[i] <= 'Z') ? pa[i] + 0x20 : pa[i];
        int cb = (pb[i] >= 'A' && pb[i] <= 'Z') ? pb[i] + 0x20 : pb[i];
        // The sign comes from the difference of the folded bytes. Example: "Z" folds to 0x7A,
        // which is above "_" (0x5F), so "Z" sorts after "_".
        if (ca != cb)
            return ca - cb;
        // ca equals cb here, so a 0 means both texts ended at the same place.
        if (ca == 0)
            return 0;
    }
    return 0;
}

// With SIZE_MAX as the limit, the loop only stops at a difference or at the shared terminator.
int stricmpSafe(const char *a, const char *b) { return strnicmpSafe(a, b, SIZE_MAX); }

bool strnicmpLatin1(const char *a, const char *b, size_t n)
{
    // Unlike the other comparisons, null gives false instead of counting as empty.
    if (a == nullptr || b == nullptr)
        return false;
    const unsigned char *pa = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *pb = reinterpret_cast<const unsigned char *>(b);
    for (size_t i = 0; i < n; ++i) {
        if (foldLatin1(pa[i]) != foldLatin1(pb[i]))
            return false;
        if (pa[i] == 0)
            return true;
    }
    return true;
}

const char *safeStrchr(const char *s, int c)
{
    if (s == nullptr)
        return nullptr;
    return std::strchr(s, c);
}

const char *safeStrrchr(const char *s, int c)
{
    if (s == nullptr)
        return nullptr;
    return std::strrchr(s, c);
}

const char *strchrEither(const char *s, int c1, int c2)
{
    const char *p = safeStrchr(s, c1);
    return p != nullptr ? p : safeStrchr(s, c2);
}

const char *safeStrstr(const char *hay, const char *needle)
{
    // A null haystack has no position to point at.
    if (hay == nullptr)
        return nullptr;
    // A null or empty needle matches at the start of hay.
    return std::strstr(hay, orEmpty(needle));
}

const char *safeStristr(const char *hay, const char *needle)
{
    if (hay == nullptr || needle == nullptr || *hay == '\0' || *needle == '\0')
        return nullptr;
    // The needle's first byte is folded once, so most haystack positions are skipped after a
    // single comparison.
    const unsigned char first = foldLatin1(static_cast<unsigned char>(*needle));
    for (const char *h = hay; *h != '\0'; ++h) {
        if (foldLatin1(static_cast<unsigned char>(*h)) != first)
            continue;
        const unsigned char *ph = reinterpret_cast<const unsigned char *>(h);
        const unsigned char *pn = reinterpret_cast<const unsigned char *>(needle);
        size_t i = 1;
        // The loop also stops at the end of the haystack, because a terminator there mismatches
        // any needle byte: folding never turns a non-zero byte into 0.
        while (pn[i] != 0 && foldLatin1(ph[i]) == foldLatin1(pn[i]))
            ++i;
        // Example: "xABc" and "ab" fold to "XABC" and "AB", so the match at index 1 is returned.
        if (pn[i] == 0)
            return h;
    }
    return nullptr;
}

const char *findSubstringN(const char *bytes, size_t n, const char *text)
{
    if (bytes == nullptr || text == nullptr)
        return nullptr;
    size_t len = std::strlen(text);
    // A text longer than the buffer cannot fit, so it is rejected before any search.
    if (len > n)
        return nullptr;
    // An empty text is found at the start of the buffer.
    if (len == 0)
        return bytes;
    // memmem searches raw bytes, so zero bytes inside the n-byte buffer do not end the search.
    const void *hit = memmem(bytes, n, text, len);
    return static_cast<const char *>(hit);
}

const char *findBytesN(const char *bytes, const char *needle, size_t n)
{
    if (bytes == nullptr)
        return nullptr;
    // The needle's length is also capped at n, so at most n needle bytes are searched for.
    size_t len = needle != nullptr ? strnlen(needle, n) : 0;
    if (len == 0)
        return bytes;
    return static_cast<const char *>(memmem(bytes, n, needle, len));
}

bool containsXmlSpecialChars(const char *s)
{
    if (s == nullptr)
        return false;
    return std::strpbrk(s, "&<>") != nullptr;
}

bool isAscii7(const char *s)
{
    if (s == nullptr)
        return true;
    for (; *s != '\0'; ++s) {
        // The cast keeps bytes 0x80-0xFF from reading as negative where char is signed.
        if (static_cast<unsigned char>(*s) >= 0x80)
            return false;
    }
    return true;
}

// ---- Byte order -------------------------------------------------------------------------

namespace {
template <typename T> T loadBytes(bool littleEndian, const void *p)
{
    if (p == nullptr)
        return 0;
    const unsigned char *b = static_cast<const unsigned char *>(p);
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        // Bytes are taken most significant first, which for little-endian means from the last byte
        // down. Example: bytes 01 02 give 0x0102 big-endian and 0x0201 little-endian.
        size_t idx = littleEndian ? sizeof(T) - 1 - i : i;
        // The cast brings the int result of promoting a 16-bit value back to T.
        v = static_cast<T>((v << 8) | b[idx]);
    }
    return v;
}

template <typename T> void storeBytes(bool littleEndian, T value, void *p)
{
    if (p == nullptr)
        return;
    unsigned char *b = static_cast<unsigned char *>(p);
    for (size_t i = 0; i < sizeof(T); ++i) {
        // i counts bytes from the least significant one, which big-endian puts at the last index.
        // Example: 0x0102 is stored as 01 02 big-endian and 02 01 little-endian.
        size_t idx = littleEndian ? i : sizeof(T) - 1 - i;
        b[idx] = static_cast<unsigned char>(value >> (8 * i));
    }
}
} // namespace

uint16_t loadUint16(bool littleEndian, const void *p) { return loadBytes<uint16_t>(littleEndian, p); }
uint32_t loadUint32(bool littleEndian, const void *p) { return loadBytes<uint32_t>(littleEndian, p); }
uint64_t loadUint64(bool littleEndian, const void *p) { return loadBytes<uint64_t>(littleEndian, p); }
void storeUint16(bool littleEndian, uint16_t value, void *p) { storeBytes(littleEndian, value, p); }
void storeUint32(bool littleEndian, uint32_t value, void *p) { storeBytes(littleEndian, value, p); }
void storeUint64(bool littleEndian, uint64_t value, void *p) { storeBytes(littleEndian, value, p); }

bool readUint32BeString(const unsigned char *&cursor, uint32_t &remaining, const unsigned char *&out,
                        uint32_t &length)
{
    out = nullptr;
    length = 0;
    // With fewer than 4 bytes nothing is consumed and the outputs stay null and 0.
    if (cursor == nullptr || remaining < 4)
        return false;
    length = loadUint32(false, cursor);
    cursor += 4;
    remaining -= 4;
    // The length field is already consumed at this point. Example: remaining 10 and length 8
    // fails, leaving the cursor 4 bytes on, remaining 6 and length 8.
    if (length > remaining)
        return false;
    // out points into the caller's buffer; nothing is copied.
    out = cursor;
    cursor += length;
    remaining -= length;
    return true;
}

// ---- Wildcard matching ------------------------------------------------------------------

namespace {

bool equalN(const char *a, const char *b, size_t n, bool caseSensitive)
{
    return caseSensitive ? std::strncmp(a, b, n) == 0 : strnicmpSafe(a, b, n) == 0;
}

// First occurrence of the n bytes of seg in text, or null.
const char *findSegment(const char *text, const char *seg, size_t n, bool caseSensitive)
{
    size_t textLen = std::strlen(text);
    if (n > textLen)
        return nullptr;
    if (caseSensitive)
        return static_cast<const char *>(memmem(text, textLen, seg, n));
    // The case-insensitive path tries each start position in turn, up to textLen times n byte
    // comparisons.
    for (size_t i = 0; i + n <= textLen; ++i) {
        if (strnicmpSafe(text + i, seg, n) == 0)
            return text + i;
    }
    return nullptr;
}

} // namespace

bool wildcardMatch(const char *text, const char *pattern, bool caseSensitive)
{
    if (text == nullptr || pattern == nullptr)
        return false;

    // An empty text matches only a pattern made of nothing but stars, the empty pattern included.
    if (*text == '\0')
        return pattern[std::strspn(pattern, "*")] == '\0';
    if (*pattern == '\0')
        return false;

    const char *star = std::strchr(pattern, '*');
    // Without a star the whole text must equal the pattern.
    if (star == nullptr)
        return caseSensitive ? std::strcmp(text, pattern) == 0 : stricmpSafe(text, pattern) == 0;

    // The part before the first star anchors the start of the text.
    size_t headLen = static_cast<size_t>(star - pattern);
    if (headLen > 0) {
        if (!equalN(text, pattern, headLen, caseSensitive))
            return false;
        text += headLen;
    }

    // Each middle segment matches at its first occurrence. Taking the earliest match leaves the
    // most text for later segments, so no backtracking is needed.
    const char *p = star;
    for (;;) {
        while (*p == '*')
            ++p;
        if (*p == '\0')
            return true; // trailing star: whatever remains matches
        const char *next = std::strchr(p, '*');
        if (next == nullptr) {
            // The last segment anchors the end of the text.
            size_t segLen = std::strlen(p);
            size_t textLen = std::strlen(text);
            if (textLen < segLen)
                return false;
            // Example: text "axbyc" and pattern "a*b*c": "a" anchors the start, "b" is found and
            // leaves "yc", and the last segment "c" is compared with the final byte.
            return equalN(text + textLen - segLen, p, segLen, caseSensitive);
        }
        size_t segLen = static_cast<size_t>(next - p);
        const char *hit = findSegment(text, p, segLen, caseSensitive);
        if (hit == nullptr)
            return false;
        text = hit + segLen;
        p = next;
    }
}

// ---- Quicksort --------------------------------------------------------------------------

namespace {

// Holds one sort's element size, comparison mode and sorter, and chooses once how elements are
// swapped.
class QsortRun {
public:
    QsortRun(size_t elementSize, int32_t mode, VorlaneQSorter *sorter, const void *base)
        : m_size(elementSize), m_mode(mode), m_sorter(sorter)
    {
        // Word swaps are used only when the base address and the element size are both multiples
        // of 4; otherwise every swap goes byte by byte.
        bool wordAligned = (reinterpret_cast<uintptr_t>(base) % 4 == 0) && (elementSize % 4 == 0);
        m_swapKind = !wordAligned ? SwapBytes : (elementSize == 4 ? SwapOneWord : SwapWords);
    }

    void sort(char *a, size_t n);

private:
    enum SwapKind { SwapOneWord, SwapWords, SwapBytes };

    int cmp(const char *x, const char *y) const { return m_sorter->qsortCompare(m_mode, x, y); }

    void swapRange(char *x, char *y, size_t bytes) const
    {
        if (m_swapKind == SwapBytes) {
            for (size_t i = 0; i < bytes; ++i) {
                char t = x[i];
                x[i] = y[i];
                y[i] = t;
            }
            return;
        }
        // Steps of 4 bytes; the lengths passed here are multiples of the element size, so with
        // word swaps chosen they are multiples of 4.
        for (size_t i = 0; i < bytes; i += 4) {
            uint32_t tx, ty;
            std::memcpy(&tx, x + i, 4);
            std::memcpy(&ty, y + i, 4);
            std::memcpy(x + i, &ty, 4);
            std::memcpy(y + i, &tx, 4);
        }
    }

    void swap(char *x, char *y) const
    {
        if (m_swapKind == SwapOneWord) {
            uint32_t tx, ty;
            std::memcpy(&tx, x, 4);
            std::memcpy(&ty, y, 4);
            std::memcpy(x, &ty, 4);
            std::memcpy(y, &tx, 4);
        } else {
            swapRange(x, y, m_size);
        }
    }

    void vecswap(char *x, char *y, size_t bytes) const
    {
        if (bytes > 0)
            swapRange(x, y, bytes);
    }

    char *med3(char *x, char *y, char *z) const
    {
        // Returns the median of the three elements, using two or three comparisons.
        return cmp(x, y) < 0 ? (cmp(y, z) < 0 ? y : (cmp(x, z) < 0 ? z : x))
                             : (cmp(y, z) > 0 ? y : (cmp(x, z) < 0 ? x : z));
    }

    // Used for ranges of fewer than 7 elements; each element moves left past larger neighbours
    // until it is in place.
    void insertionSort(char *a, size_t n) const
    {
        char *end = a + n * m_size;
        for (char *pm = a + m_size; pm < end; pm += m_size) {
            for (char *pl = pm; pl > a && cmp(pl - m_size, pl) > 0; pl -= m_size)
                swap(pl, pl - m_size);
        }
    }

    bool isInOrder(const char *a, size_t n) const
    {
        const char *end = a + n * m_size;
        for (const char *p = a + m_size; p < end; p += m_size) {
            if (cmp(p - m_size, p) > 0)
                return false;
        }
        return true;
    }

    size_t m_size;
    int32_t m_mode;
    VorlaneQSorter *m_sorter;
    SwapKind m_swapKind;
};

void QsortRun::sort(char *a, size_t n)
{
    const size_t es = m_size;
    for (;;) {
        if (n < 7) {
            insertionSort(a, n);
            return;
        }

        // The pivot is the middle element for n = 7 and the median of first, middle and last for 8
        // to 40. Above 40 it is a median of three medians over nine spread elements; example: n =
        // 48 gives d = 6 elements.
        char *pm = a + (n / 2) * es;
        if (n > 7) {
            char *pl = a;
            char *pn = a + (n - 1) * es;
            if (n > 40) {
                size_t d = (n / 8) * es;
                pl = med3(pl, pl + d, pl + 2 * d);
                pm = med3(pm - d, pm, pm + d);
                pn = med3(pn - 2 * d, pn - d, pn);
            }
            pm = med3(pl, pm, pn);
        }
        // The pivot is parked at index 0, so the partition compares against a while the pivot
        // stays where it is.
        swap(a, pm);

        // Three-way partition: elements equal to the pivot gather at both ends first.
        bool swapped = false;
        // pa and pd mark where the next element equal to the pivot is parked, at the left and
        // right ends; pb and pc scan inward.
        char *pa = a + es;
        char *pb = pa;
        char *pc = a + (n - 1) * es;
        char *pd = pc;
        for (;;) {
            int r;
            while (pb <= pc && (r = cmp(pb, a)) <= 0) {
                if (r == 0) {
                    swapped = true;
                    swap(pa, pb);
                    pa += es;
                }
                pb += es;
            }
            while (pb <= pc && (r = cmp(pc, a)) >= 0) {
                if (r == 0) {
                    swapped = true;
                    swap(pc, pd);
                    pd -= es;
                }
                pc -= es;
            }
            if (pb > pc)
                break;
            swap(pb, pc);
            swapped = true;
            pb += es;
            pc -= es;
        }
        // A pass without a single swap usually means the range is already in order, and then
        // it is finished. A plain insertion sort here would be quadratic on ranges that are
        // merely partitioned (a shape that is easy to build on purpose), so it only finishes
        // the range when nothing is out of place; otherwise the partition stands and the
        // halves are sorted as usual.
        if (!swapped && isInOrder(a, n))
            return;

        // Move the equal runs from the ends to the middle.
        char *pn = a + n * es;
        // Swaps the left run of equal elements with the end of the less-than run just before pb.
        // Using the shorter of the two lengths moves all equal elements into the middle without
        // swapping more than needed.
        size_t r = std::min(static_cast<size_t>(pa - a), static_cast<size_t>(pb - pa));
        vecswap(a, pb - r, r);
        // Same on the right side; es is subtracted because pd points at the next free slot, one
        // element before the equal run begins.
        r = std::min(static_cast<size_t>(pd - pc), static_cast<size_t>(pn - pd) - es);
        vecswap(pb, pn - r, r);

        // Only the strictly smaller and strictly larger elements remain to be sorted; the equal
        // ones already sit between them in their final place.
        size_t leftCount = static_cast<size_t>(pb - pa) / es;
        size_t rightCount = static_cast<size_t>(pd - pc) / es;
        char *right = pn - rightCount * es;

        // Recurse on the smaller side and loop on the larger one, so the stack stays
        // logarithmic in the element count whatever the input.
        if (leftCount <= rightCount) {
            if (leftCount > 1)
                sort(a, leftCount);
            if (rightCount <= 1)
                return;
            a = right;
            n = rightCount;
        } else {
            if (rightCount > 1)
                sort(right, rightCount);
            if (leftCount <= 1)
                return;
            // a stays where it is, because the left side starts there.
            n = leftCount;
        }
    }
}

} // namespace

void vorlaneQsort(void *base, size_t count, size_t elementSize, int32_t mode, VorlaneQSorter *sorter)
{
    // Fewer than two elements are already in order, and a zero element size could never advance.
    if (base == nullptr || sorter == nullptr || count < 2 || elementSize == 0)
        return;
    QsortRun run(elementSize, mode, sorter, base);
    run.sort(static_cast<char *>(base), count);
}

// ---- Environment ------------------------------------------------------------------------

bool appendEnvVar(const char *name, StringBuffer &sb)
{
    if (name == nullptr)
        return false;
    const char *value = std::getenv(name);
    if (value == nullptr)
        return false;
    // The result is the result of the append.
    return sb.append(value);
}

} // namespace vorlane
