// Small C-level helpers that the library calls instead of the C run-time directly.
//
// Shared habits: allocation never throws (a zero-sized or failed allocation gives null),
// a null text counts as the empty text or makes the call do nothing, and byte-order
// dependent reads and writes take an explicit little-endian flag.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlane {

// A null text as the empty text.
inline const char *orEmpty(const char *s) { return s != nullptr ? s : ""; }
// Space, tab, CR or LF: the blanks texts and codecs skip.
inline bool isAsciiBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

class StringBuffer;
class VorlaneQSorter;

// ---- Allocation -------------------------------------------------------------------------
// Blocks come from the operator-new heap (new[]); release them with safeDelete.
unsigned char *allocBytes(uint32_t n);
unsigned char *allocZeroed(uint32_t n);
// Null when n is 0, when n elements would overflow the byte count, or when memory is short.
void **allocPtrArray(uint32_t n);
uint16_t *allocUint16Array(uint32_t n);
uint32_t *allocUint32Array(uint32_t n);

// Releases a block of the C run-time heap (malloc, strdup); nothing for null.
void safeFree(void *p);
// Release blocks of the operator-new heap (the alloc* functions above); nothing for null.
void safeDelete(unsigned char *p);
void safeDelete(char *p);
void safeDelete(void **p);
void safeDelete(uint16_t *p);
void safeDelete(uint32_t *p);

// ---- Memory -----------------------------------------------------------------------------
// Nothing when either pointer is null or n is 0.
void safeMemcpy(void *dst, const void *src, size_t n);
// Nothing when the pointer is null or n is 0.
void safeMemset(void *dst, int value, size_t n);
// Zeroes n bytes with stores the optimiser cannot drop, for secrets about to be freed or to go
// out of scope. Nothing when the pointer is null or n is 0.
void secureWipe(void *p, size_t n);
// memmove of n bytes (the blocks may overlap) that copies up to 32 bytes without a call:
// pieces of a line are most of what the text rewrites copy, where the call to a copy of
// unknown length would cost more than the copy. Every byte is loaded before any is stored.
inline void moveBytes(void *dst, const void *src, size_t n)
{
    char *d = static_cast<char *>(dst);
    const char *s = static_cast<const char *>(src);
    if (n > 32) {
        __builtin_memmove(d, s, n);
    } else if (n >= 16) {
        uint64_t a, b, c, e;
        __builtin_memcpy(&a, s, 8);
        __builtin_memcpy(&b, s + 8, 8);
        __builtin_memcpy(&c, s + n - 16, 8);
        __builtin_memcpy(&e, s + n - 8, 8);
        __builtin_memcpy(d, &a, 8);
        __builtin_memcpy(d + 8, &b, 8);
        __builtin_memcpy(d + n - 16, &c, 8);
        __builtin_memcpy(d + n - 8, &e, 8);
    } else if (n >= 8) {
        uint64_t a, b;
        __builtin_memcpy(&a, s, 8);
        __builtin_memcpy(&b, s + n - 8, 8);
        __builtin_memcpy(d, &a, 8);
        __builtin_memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        __builtin_memcpy(&a, s, 4);
        __builtin_memcpy(&b, s + n - 4, 4);
        __builtin_memcpy(d, &a, 4);
        __builtin_memcpy(d + n - 4, &b, 4);
    } else if (n != 0) {
        const char a = s[0], b = s[n / 2], c = s[n - 1];
        d[0] = a;
        d[n / 2] = b;
        d[n - 1] = c;
    }
}
// Byte comparison (unsigned bytes); 0 when n is 0, a null block sorts before a non-null one.
int safeMemcmp(const void *a, const void *b, size_t n);
void reverseBytesInPlace(void *p, size_t n);
// The body of virtual operations that have nothing to do.
bool returnFalse();

// ---- NUL-terminated texts ---------------------------------------------------------------
size_t safeStrlen(const char *s);
void safeStrcpy(char *dst, const char *src);
// Copies at most n bytes, stops after the terminator and zero-fills the rest of the n
// bytes; without a zero among the first n source bytes no terminator is written.
void safeStrncpy(char *dst, const char *src, size_t n);

// Comparisons of unsigned bytes, null as empty. The case-insensitive ones fold ASCII only.
int safeStrcmp(const char *a, const char *b);
int safeStrncmp(const char *a, const char *b, size_t n);
int stricmpSafe(const char *a, const char *b);
int strnicmpSafe(const char *a, const char *b, size_t n);
// Equality of at most n characters, folding a-z and the Latin-1 letters 0xE0-0xFE to
// upper case; false when either text is null.
bool strnicmpLatin1(const char *a, const char *b, size_t n);

// Searches; null for a null text.
const char *safeStrchr(const char *s, int c);
const char *safeStrrchr(const char *s, int c);
// The first occurrence of c1, or else the first of c2.
const char *strchrEither(const char *s, int c1, int c2);
// Null as empty (an empty needle is found at the start of the haystack).
const char *safeStrstr(const char *hay, const char *needle);
// Case-insensitive (ASCII and Latin-1 0xE0-0xFE); null for null inputs, an empty
// haystack or an empty needle.
const char *safeStristr(const char *hay, const char *needle);
// First position of text within the first n bytes of bytes (the whole text must fit).
const char *findSubstringN(const char *bytes, size_t n, const char *text);
// First position of the first strnlen(needle, n) bytes of needle within n bytes; the
// buffer itself for an empty needle; null when absent.
const char *findBytesN(const char *bytes, const char *needle, size_t n);

inline char *safeStrchr(char *s, int c) { return const_cast<char *>(safeStrchr(const_cast<const char *>(s), c)); }
inline char *safeStrrchr(char *s, int c) { return const_cast<char *>(safeStrrchr(const_cast<const char *>(s), c)); }
inline char *strchrEither(char *s, int c1, int c2)
{
    return const_cast<char *>(strchrEither(const_cast<const char *>(s), c1, c2));
}
inline char *safeStrstr(char *hay, const char *needle)
{
    return const_cast<char *>(safeStrstr(const_cast<const char *>(hay), needle));
}
inline char *safeStristr(char *hay, const char *needle)
{
    return const_cast<char *>(safeStristr(const_cast<const char *>(hay), needle));
}
inline char *findSubstringN(char *bytes, size_t n, const char *text)
{
    return const_cast<char *>(findSubstringN(const_cast<const char *>(bytes), n, text));
}
inline char *findBytesN(char *bytes, const char *needle, size_t n)
{
    return const_cast<char *>(findBytesN(const_cast<const char *>(bytes), needle, n));
}

// True when the text holds "&", "<" or ">"; false for null.
bool containsXmlSpecialChars(const char *s);
// True when no byte is 0x80 or above; true for null.
bool isAscii7(const char *s);
// Appends the value of an environment variable; false when it is not set.
bool appendEnvVar(const char *name, StringBuffer &sb);

// ---- Byte order -------------------------------------------------------------------------
// littleEndian set: little-endian; clear: big-endian. Loads give 0 for null, stores do
// nothing for null.
uint16_t loadUint16(bool littleEndian, const void *p);
uint32_t loadUint32(bool littleEndian, const void *p);
uint64_t loadUint64(bool littleEndian, const void *p);
void storeUint16(bool littleEndian, uint16_t value, void *p);
void storeUint32(bool littleEndian, uint32_t value, void *p);
void storeUint64(bool littleEndian, uint64_t value, void *p);

// Reads a 32-bit big-endian length and, when that many bytes follow, points out at them
// and advances cursor and remaining past them. out is null (and false returned) when fewer
// than 4 bytes remain (nothing consumed) or the length exceeds what remains (the length
// field is consumed). length receives the length read (0 when none could be read).
bool readUint32BeString(const unsigned char *&cursor, uint32_t &remaining, const unsigned char *&out,
                        uint32_t &length);

// ---- Matching and sorting ---------------------------------------------------------------
// "*" matches any run of characters (none included); nothing else is special. False when
// either argument is null.
bool wildcardMatch(const char *text, const char *pattern, bool caseSensitive);

// Sorts count elements of elementSize bytes in place, comparing through
// sorter->qsortCompare(mode, a, b) with pointers to two elements. Nothing for fewer than
// two elements, a null base or a null sorter.
void vorlaneQsort(void *base, size_t count, size_t elementSize, int32_t mode, VorlaneQSorter *sorter);

} // namespace vorlane
