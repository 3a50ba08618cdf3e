// The library's growable byte array. Every binary value (file contents, cipher input and
// output, encoded message parts, network data, the wide form of a string) lives in one.
//
// Storage: the size is a 32-bit count, so a buffer never holds more than 0xFFFFFFFF bytes.
// The memory is either owned (a malloc block, released with free, so blocks can move to and
// from StringBuffer and to callers) or borrowed from someone else (a mapped file, a caller's array): borrowed memory
// is never freed, never grown in place and never reported as heap; any reallocation turns a
// borrowing buffer into an owning one that holds a copy. No terminating zero byte is stored
// unless a caller appends one.
//
// Operations marked (v) check the validity byte first: on a destroyed or corrupted buffer
// they do nothing and return false, null or 0. Appenders return true on success, and true at
// once for a null pointer or a length of 0. Allocation failure never throws: the operation
// returns false and the buffer keeps its previous contents and memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/core/VorlaneObject.h"

namespace vorlane {

class LogBase;
class StringBuffer;

class DataBuffer : public VorlaneObject {
public:
    static constexpr uint8_t kValidByte = 0xDB;

    // Empty: nothing allocated, not borrowed, wipe off.
    DataBuffer();
    // Owned memory is zeroed first when the wipe flag is set, then freed; borrowed memory is
    // left alone. The validity byte is cleared.
    ~DataBuffer() override;
    DataBuffer(const DataBuffer &) = delete;
    DataBuffer &operator=(const DataBuffer &) = delete;

    // A new heap buffer, or null when memory is short.
    static DataBuffer *create();

    // The capacity, or 0 while the memory is borrowed.
    size_t getHeapSize() const override;

    // ---- state and storage ------------------------------------------------------------
    bool isValid() const; // (v)
    uint32_t getSize() const { return m_size; }
    uint32_t getCapacity() const { return m_capacity; }
    unsigned char *getData() { return m_data; }
    const unsigned char *getData() const { return m_data; }
    // Pointer to the byte at an index below the size, else null.
    unsigned char *getDataAt(uint32_t index);
    const unsigned char *getDataAt(uint32_t index) const;
    // Pointer to an index below the capacity, else null.
    unsigned char *getBufferAt(uint32_t index);
    bool isBorrowed() const { return m_borrowed != 0; }

    // Wipe flag: when on, owned memory is zeroed (its first size bytes) before it is freed,
    // including the old block on every reallocation. For key material and passwords.
    void setSecure(bool on) { m_wipe = on ? 1 : 0; }
    bool isSecure() const { return m_wipe != 0; }

    // (v) n of 0 succeeds at once; reallocates to exactly n bytes when the capacity is smaller.
    bool ensureCapacity(uint32_t n);
    // (v) Makes the capacity at least size + n + 1 (reallocating to exactly that) and returns
    // the end of the data; the caller writes up to n bytes there, then calls addToSize(n).
    unsigned char *getAppendSpace(uint32_t n);
    // Adds n to the size only when the capacity allows it.
    bool addToSize(uint32_t n);
    // Sets the size to n, clamped to the capacity; returns the new size.
    uint32_t setDataSize(uint32_t n);
    // Removes up to n bytes from the end; returns the number dropped.
    uint32_t shorten(uint32_t n);
    // When the capacity exceeds size + 4, reallocates to size + 4.
    bool trimCapacity();

    // Size 0, owned memory kept; borrowed memory is forgotten.
    void clear();
    // (v) Frees owned memory (zeroed first only when the wipe flag is on); size and capacity 0.
    bool clearAndFree();
    // Zeroes the first size bytes (borrowed memory too) and sets the size to 0, keeping the memory.
    void secureClear();
    // Zeroes the first size bytes (borrowed memory too), frees owned memory and forgets borrowed
    // memory; size and capacity 0.
    void wipeAndFree();
    // Forgets the memory without freeing it (it was handed elsewhere).
    void forgetData();

    // ---- ownership transfer -----------------------------------------------------------
    // (v) Frees owned memory, then points at the caller's memory (size = capacity = n), borrowed.
    bool borrowData(void *data, uint32_t n);
    bool borrowDataThunk(void *data, uint32_t n) { return borrowData(data, n); }
    // (v) Takes ownership of a malloc block of n bytes as the whole contents.
    bool adoptData(unsigned char *data, uint32_t n);
    bool adoptBytes(unsigned char *data, uint32_t n) { return adoptData(data, n); }
    // (v) The same with a capacity larger than the size.
    bool adoptDataWithCapacity(unsigned char *data, uint32_t size, uint32_t capacity);
    // (v) Takes over the heap block of a StringBuffer with its size and capacity.
    bool takeSbStorage(StringBuffer &sb);
    // (v) Hands the memory to the caller (owned: release with free) and leaves the buffer
    // empty. A borrowed block is handed back as it is.
    unsigned char *takeData();
    // (v) Moves the other's storage here, leaving the other empty; an empty other only clears.
    bool takeDb(DataBuffer &other);
    bool takeDbThunk(DataBuffer &other) { return takeDb(other); }
    // (v) Moves the other's storage here and gives this buffer's former owned block (emptied,
    // with its capacity) to the other for reuse.
    bool takeDbRecycle(DataBuffer &other);

    // ---- appenders --------------------------------------------------------------------
    bool append(const void *bytes, uint32_t n); // (v)
    bool appendDb(const DataBuffer &other);
    bool appendSb(const StringBuffer &sb);
    bool appendStr(const char *text);
    // Up to n bytes of another buffer from an offset; false when the offset is not below its size.
    bool appendRange(const DataBuffer &other, uint32_t offset, uint32_t n);
    bool appendByte(uint8_t b);                 // (v)
    bool appendTwoBytes(uint8_t b1, uint8_t b2); // (v)
    // (v) n copies of one byte; when short, the capacity becomes exactly size + n + 10000.
    bool appendCharN(uint8_t b, uint32_t n);
    // (v) The n bytes without their zero bytes.
    bool appendSkipNuls(const void *bytes, uint32_t n);
    // (v) n bytes, in reverse order when the flag is set.
    bool appendWithOrder(const void *bytes, uint32_t n, bool reversed);
    bool appendUint16Be(uint16_t value); // (v)
    bool appendUint16Le(uint16_t value); // (v)
    bool appendUint32Be(uint32_t value); // (v)
    bool appendUint32Le(uint32_t value); // (v)
    bool appendUint64Le(uint64_t value); // (v)
    // (v) A NUL-terminated 16-bit string including its two-byte terminator (host order);
    // null appends only the terminator.
    bool appendUtf16Str(const char16_t *units);
    // Decimal byte values separated by blanks, tabs, line ends or commas ("1, 2,,3").
    // False when a value exceeds 255 (the bytes before it stay appended).
    bool appendDecimalList(const char *text);
    // (v) Block padding; returns the number of padding bytes (even when the buffer could not
    // grow). Kinds: 0 PKCS#7, 1 random bytes then the count, 2 random bytes up to the
    // boundary, 3 zeros up to the boundary, 4 spaces up to the boundary. A block size other
    // than 8 is taken as 16.
    uint32_t appendPadding(int kind, int blockSize);
    // (v) n bytes before the data.
    bool prepend(const void *bytes, uint32_t n);
    // Makes the data end in exactly one zero byte.
    bool nulTerminate();

    // ---- reading and tests ------------------------------------------------------------
    uint8_t byteAt(uint32_t index) const; // 0 when out of range
    uint8_t firstByte() const;            // 0 when empty
    uint8_t lastByte() const;             // 0 when empty
    // False when fewer than 2 bytes remain at the position; else the value (little-endian when
    // the flag is set, big-endian otherwise) and the position advanced by 2.
    bool readUint16At(uint32_t &position, bool littleEndian, uint16_t &value) const;
    bool beginsWithBytes(const void *bytes, uint32_t n) const;
    bool endsWithStr(const char *text) const;
    bool equalsBytes(const void *bytes, uint32_t n) const;
    bool equalsDb(const DataBuffer &other) const;
    bool containsByte(uint8_t b) const; // (v)
    // The text within the first n bytes (all bytes when n is 0 or exceeds the size).
    bool containsSubstring(const char *text, uint32_t n) const;
    // Searches from a start offset within n bytes (to the end when n is 0 or reaches past it).
    bool findSubstrFrom(const char *text, uint32_t start, uint32_t n, uint32_t &position) const;
    const unsigned char *findBytes(const void *bytes, uint32_t n) const;
    // The first b in [p, last], or null. The first 16 bytes are tested a word at a time (most
    // stretches searched are short), the rest by memchr.
    static const unsigned char *findByteUpTo(const unsigned char *p, const unsigned char *last, unsigned char b)
    {
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the lowest flag is the first byte");
        constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
        const uint64_t pattern = kOnes * b;
        for (int word = 0; word < 2 && last - p >= 7; ++word, p += 8) {
            uint64_t v;
            std::memcpy(&v, p, 8);
            const uint64_t x = v ^ pattern; // zero bytes where b is
            const uint64_t found = (x - kOnes) & ~x & kHighs; // exact up to the lowest one
            if (found != 0)
                return p + (__builtin_ctzll(found) >> 3);
        }
        if (p > last)
            return nullptr;
        return static_cast<const unsigned char *>(std::memchr(p, b, size_t(last - p) + 1));
    }
    // Inline: text walkers call it once per short stretch (a line up to its CRLF), where a
    // call's own cost is a good part of the search.
    static const unsigned char *findBytesIn(const void *range, uint32_t rangeSize, const void *bytes, uint32_t n)
    {
        if (range == nullptr || bytes == nullptr || n == 0 || n > rangeSize)
            return nullptr;
        auto *hay = static_cast<const unsigned char *>(range);
        auto *needle = static_cast<const unsigned char *>(bytes);
        const unsigned char *last = hay + (rangeSize - n);
        const unsigned char *p = hay;
#if defined(__SSE2__)
        // Sixteen places at a time whose first and last bytes both match: one step finds a
        // line end in a line of text, with few false starts for longer needles.
        if (n >= 2) {
            const __m128i first = _mm_set1_epi8(static_cast<char>(needle[0]));
            const __m128i lastByte = _mm_set1_epi8(static_cast<char>(needle[n - 1]));
            for (; last - p >= 15; p += 16) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n - 1));
                unsigned mask = static_cast<unsigned>(
                    _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, lastByte))));
                for (; mask != 0; mask &= mask - 1) {
                    const unsigned char *at = p + __builtin_ctz(mask);
                    uint32_t i = 1;
                    while (i < n - 1 && at[i] == needle[i])
                        ++i;
                    if (i >= n - 1)
                        return at;
                }
            }
        }
#endif
        for (; p <= last; ++p) {
            p = findByteUpTo(p, last, needle[0]);
            if (p == nullptr)
                return nullptr;
            // Needles are short (line ends, boundaries, tags): a plain loop beats a call.
            uint32_t i = 1;
            while (i < n && p[i] == needle[i])
                ++i;
            if (i == n)
                return p;
        }
        return nullptr;
    }
    // (v) True when the data holds an LF, or a CR not followed by LF.
    bool hasBareLineEnd() const;
    // (v) The first n bytes (all when n is 0 or not below the size) are below 0x80.
    bool is7bit(uint32_t n) const;

    // ---- in-place transforms ----------------------------------------------------------
    void byteSwap16();
    void byteSwap32();
    void reverseBytes();
    bool replaceByte(uint8_t from, uint8_t to); // (v)
    bool remove8bitAndNul();                    // (v)
    // Replaces every non-overlapping match, left to right; returns the number of matches.
    uint32_t replaceAll(const void *pattern, uint32_t n, const void *replacement, uint32_t m);
    void removeRange(int32_t start, int32_t n);
    bool removeFromFront(uint32_t n); // (v)
    // This buffer becomes the byte-wise XOR of two buffers of the same size.
    bool setXor(const DataBuffer &a, const DataBuffer &b);
    // (v) Kind 0 removes PKCS#7 padding when it is well formed (bad padding stays in place),
    // kind 1 removes as many bytes as the last byte says; always true on a valid buffer.
    bool removePadding(int kind, int blockSize);
    // (v) PKCS#7 removal for decryption: false, data unchanged, unless the last byte L is
    // 1..blockSize, at most the size, and the last L bytes all equal L.
    bool removePkcs7PaddingChecked(int blockSize);
    // (v) Checks TLS block-cipher padding without changing the data (the caller removes L + 1 bytes).
    bool checkTlsPadding(LogBase &log) const;

    // UTF-16 operations on host-order 16-bit units.
    // True when a non-zero unit was found; it is overwritten by zero and becomes the last unit kept.
    bool truncateAtUtf16Char(char16_t unit);
    // Removes every occurrence of a non-zero unit.
    bool removeUtf16Unit(char16_t unit);
    // Replaces every occurrence (both units non-zero).
    bool replaceUtf16Unit(char16_t from, char16_t to);

    // ---- text output ------------------------------------------------------------------
    // (v) The whole data as upper-case hexadecimal without separators.
    bool appendHexToSb(StringBuffer &sb) const;
    // Upper-case hexadecimal of any bytes, with ":" between bytes when asked.
    static bool appendBytesAsHex(const void *bytes, uint32_t n, bool withColons, StringBuffer &sb);

    // ---- files (paths are UTF-8) -------------------------------------------------------
    // (v) As loadFileX; without a log the messages are discarded.
    bool loadFileUtf8(const char *path, LogBase *log);
    // (v) Replaces the contents with the whole file. The data is followed by at least 32 zero
    // bytes (capacity = size + 32).
    bool loadFileX(const char *path, LogBase &log);
    // Replaces the contents with at most n bytes read from an offset (size = capacity).
    bool loadFileChunk(const char *path, int64_t offset, uint32_t n, LogBase &log);
    // (v) Writes the whole data as the file's entire contents.
    bool saveToFileUtf8(const char *path, LogBase &log) const;

    // The data read as UTF-16LE (a leading mark decides the byte order) as UTF-8 text, replacing
    // sb's text (its memory kept) or out's bytes; the converter's result.
    bool getUtf16AsUtf8(StringBuffer &sb) const;
    bool getUtf16AsUtf8Db(DataBuffer &out) const;

    // ==== Encodings by name, XML bytes to UTF-8, Punycode ======================================
    // Defined in DataBufferEncoding.cpp beside the codecs.
    // Decodes text given in the named encoding ("base64", "hex", "quoted-printable", "url",
    // "json", a charset name ...) and appends the bytes. A null text succeeds, a null name fails.
    bool appendEncoded(const char *text, const char *encodingName);
    // The same by encoding number (1 base64, 2 qp, 3 hex ...) or, above the encoding numbers,
    // by code page (the UTF-8 text converted to it).
    bool appendDecodedById(const char *text, int32_t number);
    // Appends the bytes encoded as named to sb. An unknown name leaves sb as it was and fails.
    static bool encodeData(const char *encodingName, const void *bytes, uint32_t n, StringBuffer &sb);
    bool encode(const char *encodingName, StringBuffer &sb) const;
    // Appends the bytes percent-encoded (letters, digits and , - . _ ~ kept).
    bool appendPercentEncodedToSb(StringBuffer &sb) const;
    // Brings an XML document's bytes to UTF-8 by byte-order mark, zero-byte pattern and encoding
    // declaration. False only when the buffer is empty.
    bool convertXmlToUtf8(LogBase &log);
    // True when a C2/C3 byte followed by a byte of 0x80 or more occurs and the data does not
    // convert from codePage to UTF-8. The buffer is not changed.
    bool looksLikeUtf8For(int32_t codePage) const;
    // The data as host-order UTF-32 code points, Punycode-encoded (RFC 3492) into out, which is
    // emptied first. False on the RFC's overflow conditions.
    bool punycodeEncodeUtf32(StringBuffer &out) const;

protected:
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
    uint8_t m_validity = kValidByte;
    uint8_t m_borrowed = 0;
    unsigned char *m_data = nullptr;
    uint8_t m_wipe = 0;

private:
    // Replaces the memory by an owned block of exactly newCapacity bytes holding the data.
    bool reallocate(uint32_t newCapacity);
    // Frees owned memory (wiped when flagged); forgets borrowed memory. Size and capacity 0.
    void releaseMemory();
    bool growSmall(uint32_t extra);
    bool growBulk(uint32_t n);
    // The common part of the bulk appenders: grows for n more bytes from `bytes` (which may lie
    // inside this buffer) and hands `write` where those bytes are after the growth. Nothing to
    // append succeeds at once.
    template <class Write>
    bool appendCopyOf(const void *bytes, uint32_t n, Write write);
    bool growFixed(uint32_t width);
    bool appendFixed(const unsigned char *bytes, uint32_t width);
};

} // namespace vorlane
