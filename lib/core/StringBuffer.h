// The library's growable 8-bit string.
//
// Short texts (up to 81 bytes) live in an inline buffer inside the object; longer ones in a
// single heap block that is allocated with malloc and released with free, so blocks can be
// handed over to and from DataBuffer and to callers (who free() what detachString gives them).
// Every heap allocation carries a growth reserve ("slack") that widens as the text grows.
//
// The text is always NUL-terminated at getSize(). Raw appends may carry NUL bytes inside the
// text; comparisons, searches and edits treat the text as a C string unless noted.
//
// Memory exhaustion never throws: appends return false with the content unchanged, factories
// and copies return null.
#pragma once

#include "lib/core/VorlaneObject.h"

#include <cstddef>
#include <cstdint>

namespace vorlane {

class DataBuffer;
class LogBase;
class ExtPtrArraySb;
class LogBase;

class StringBuffer : public NonRefCountedObj {
public:
    static constexpr uint8_t kValidByte = 0xAA;
    static constexpr uint32_t kInlineSize = 82;        // 81 bytes of text plus the terminator
    static constexpr uint32_t kDefaultSlack = 202;
    static constexpr uint32_t kMaxAppendCharN = 0xC00000;

    // ---- construction, factories, destruction ----
    StringBuffer();
    // A copy of the text; an allocation failure leaves the object empty.
    explicit StringBuffer(const char *text);
    ~StringBuffer() override;
    // Copies would share nothing but could silently lose the wipe flag; use setFromSb/clone.
    StringBuffer(const StringBuffer &) = delete;
    StringBuffer &operator=(const StringBuffer &) = delete;

    static StringBuffer *create();
    static StringBuffer *createWithSlack(uint32_t slack);
    static StringBuffer *createFrom(const char *text);
    static StringBuffer *createFromN(const void *bytes, uint32_t n);
    // Exact copy of all length bytes in a fresh heap object (block of exactly length + 1).
    StringBuffer *clone() const;
    // Safe delete: null and objects without the validity word are ignored.
    static void deleteSb(StringBuffer *sb) { VorlaneObject::deleteObject(sb); }

    // ---- storage ----
    // Room for n more bytes plus the terminator; false when invalid or out of memory.
    bool ensureRoom(uint32_t n);
    void clear();
    void clearKeepMemory();
    void secureClear();
    // False only when a needed reallocation failed (nothing changed then).
    bool shrinkToFit();
    void setSecure(bool on) { m_wipe = on; }
    bool isSecure() const { return m_wipe; }
    bool isValid() const { return m_validByte == kValidByte; }
    size_t getHeapSize() const override { return m_capacity; }

    // ---- hand-over ----
    // Takes the other's memory; the other is left empty. False when other is this object or
    // lacks the validity word.
    bool takeSb(StringBuffer &other);
    // Takes a DataBuffer's block as the text (after making it end in one NUL byte).
    bool takeDb(DataBuffer &db);
    // The text as a malloc'ed block the caller frees; the buffer becomes empty. Null when the
    // copy of an inline text cannot be allocated (buffer unchanged).
    char *detachString(uint32_t *outLength);
    char *detachStringWithCapacity(uint32_t *outLength, uint32_t *outCapacity);
    // A malloc'ed copy of length + 1 bytes; the caller frees it. Null when out of memory.
    char *dupString() const;

    // ---- accessors ----
    const char *getString() const { return m_text; }
    uint32_t getSize() const { return m_length; }
    // text + i; null when i > length.
    const char *getStringAt(uint32_t i) const { return i <= m_length ? m_text + i : nullptr; }
    // Byte at i, 0 when i >= length.
    char charAt(uint32_t i) const { return i < m_length ? m_text[i] : '\0'; }
    char lastChar() const { return m_length != 0 ? m_text[m_length - 1] : '\0'; }
    uint32_t getCapacity() const { return m_capacity; }
    uint32_t getSlack() const { return m_slack; }
    bool isEmpty() const { return m_length == 0; }

    // ---- append and assign ----
    bool append(const char *text);
    bool append2(const char *a, const char *b);
    bool append3(const char *a, const char *b, const char *c);
    // n raw bytes (NUL bytes included); trailing NUL bytes are then dropped from the length.
    bool appendN(const void *bytes, uint32_t n);
    // n raw bytes kept as they are, trailing NUL bytes included (binary-safe text output).
    bool appendBytesKeepNuls(const void *bytes, uint32_t n) { return appendRaw(bytes, n); }
    // As appendBytesKeepNuls, for a text built from many appends (a rendered message, a stream
    // caught in memory); the reserve grows with the text, so the copies stay linear in the
    // final size.
    bool appendGrowing(const void *bytes, uint32_t n);
    // Writing in place, for encoders that produce their output byte by byte: room for at least
    // n more bytes after the text (the usual growth), the place to write them (null
    // when the buffer cannot grow) and in room how many bytes may be written there; then
    // commitAppended takes the first m of them (m no more than room) into the text.
    char *appendSpace(uint32_t n, uint32_t &room);
    void commitAppended(uint32_t m)
    {
        m_length += m;
        m_text[m_length] = '\0';
    }
    // False when other lacks the validity word or is this very object.
    bool appendSb(const StringBuffer &other);
    bool appendDb(const DataBuffer &db);
    bool appendChar(char b)
    {
        if (m_length + 2 > (m_heap != nullptr ? m_capacity : kInlineSize) && !ensureRoom(1))
            return false;
        m_text[m_length++] = b;
        m_text[m_length] = '\0';
        return true;
    }
    bool appendChar2(char a, char b);
    bool appendChar3(char a, char b, char c);
    // n copies of b; n above kMaxAppendCharN appends nothing and returns true.
    bool appendCharN(char b, uint32_t n);
    bool prepend(const char *text);
    // Replaces the content; a text inside this buffer is copied aside first.
    bool setString(const char *text);
    bool setFromSb(const StringBuffer &other);

    // ---- numbers ----
    bool appendInt(int32_t value);
    bool appendUint(uint32_t value);
    bool appendInt64(int64_t value);
    bool appendUint64(uint64_t value);

    // ---- comparison and equality ----
    int compare(const char *text) const;
    int compareIgnoreCase(const char *text) const;
    bool equals(const char *text) const;
    bool equalsIgnoreCase(const char *text) const;
    bool equalsSb(const StringBuffer &other) const;
    bool equalsIgnoreCaseSb(const StringBuffer &other) const;
    bool equalsIgnoreCaseLen(const char *text, uint32_t n) const;

    // ---- prefix and suffix ----
    bool beginsWith(const char *text) const;
    bool beginsWithIgnoreCase(const char *text) const;
    bool beginsWithN(const char *text, uint32_t n) const;
    bool beginsWithIgnoreCaseN(const char *text, uint32_t n) const;
    bool endsWith(const char *text) const;
    bool endsWithIgnoreCase(const char *text) const;

    // ---- search ----
    const char *findFirstChar(char b) const;
    const char *findLastChar(char b) const;
    const char *findSubstr(const char *text) const;
    bool containsChar(char b) const;
    bool containsAnyChar(const char *set) const;
    bool containsSubstring(const char *text) const;
    bool containsSubstringIgnoreCase(const char *text) const;
    uint32_t countChar(char b) const;
    // '*' matches any run; ignoring ASCII case unless caseSensitive.
    bool matches(const char *pattern, bool caseSensitive) const;
    // True when the text matches any non-empty pattern of the array.
    bool matchesAnyPattern(const ExtPtrArraySb &patterns, bool caseSensitive) const;

    // ---- case mapping (ASCII plus Latin-1 letters) ----
    void toLowerCase();
    void toUpperCase();

    // ---- trimming and truncation (counts are bytes removed) ----
    uint32_t trimWhitespace();
    uint32_t trimTrailingCrLf();
    uint32_t collapseWhitespace();
    bool truncateAtFirstChar(char b);
    bool truncateAtLastChar(char b);
    bool truncateAtSubstr(const char *text, bool afterMatch);
    // Returns the new length.
    uint32_t truncateTo(uint32_t n);
    void shorten(uint32_t n);

    // ---- filters ----
    uint32_t removeChar(char b);
    uint32_t removeCharFrom(char b, uint32_t start);
    // True when the range was inside the text and removed.
    bool removeRange(uint32_t start, uint32_t n);
    // True when b was found and the text before it removed.
    bool removeUpToChar(char b, bool alsoTheByte);
    void remove8bitChars();
    void keepDigitsAndSpaces();
    void keepNameChars();
    void cleanPathChars();
    void foldToAlnum();

    // ---- extraction ----
    uint32_t setFromFirstLine(const char *text, bool trim, bool lower);
    uint32_t appendWord(const char *text);
    // Appends the text from start up to the next marker to target; false (outDistance 0, target
    // unchanged) when the marker does not occur there. Callers walk a text marker by marker (a
    // line at a time up to CRLF), so the common call, a two-byte marker within the next sixteen
    // bytes, is answered here without a call: what a call costs besides the search and the copy
    // would be most of a short line's cost.
    bool appendUntilSubstr(const char *marker, uint32_t start, uint32_t *outDistance, StringBuffer &target) const
    {
        // Nothing here takes an address, so a caller's distance can stay in a register.
        int64_t distance;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        if (marker != nullptr && marker[0] != '\0' && marker[1] != '\0' && marker[2] == '\0' && m_length >= 17 &&
            start <= m_length - 17 && target.hasRoomFor(16)) {
            // Everything is read before the stores, which could alias any member.
            const char *const from = m_text + start;
            const uint32_t targetLength = target.m_length;
            char *const out = target.m_text + targetLength;
            const uint32_t inBlock = copyUntilPairIn16(from, marker[0], marker[1], out);
            if (inBlock < 16) {
                if (outDistance != nullptr)
                    *outDistance = inBlock;
                target.m_length = targetLength + inBlock;
                out[inBlock] = '\0';
                if (inBlock != 0 && from[inBlock - 1] == '\0')
                    target.trimTrailingNuls();
                return true;
            }
            distance = appendUntilPairFrom(marker, start, 16, target);
        } else
#endif
            distance = appendUntilSubstrAnyMarker(marker, start, target);
        if (outDistance != nullptr)
            *outDistance = distance < 0 ? 0 : static_cast<uint32_t>(distance);
        return distance >= 0;
    }
    // Appends a file's bytes; a text that then begins with FF FE or FE FF is converted from
    // UTF-16 to UTF-8 and a leading UTF-8 mark is dropped (the whole buffer is looked at, so
    // start empty). On failure the text is as before and, with a log, the reason is logged.
    bool loadFromFile(const char *path, LogBase *log);
    bool getBetween(const char *begin, const char *end, StringBuffer &target) const;
    bool getParamValue(const char *name, StringBuffer &target) const;
    bool popAfterLastChar(char b, StringBuffer &target);
    bool splitAtFirstChar(char b, StringBuffer &before, StringBuffer &after) const;
    void stripDirectory();

protected:
    // Wipes (when flagged) and frees the heap block, points the text at the inline buffer and
    // sets the capacity to 0; the length is left to the caller.
    void releaseMemory();
    // Frees a block, zeroing its first n bytes first when the wipe flag is on.
    void freeBlock(char *block, uint32_t n);
    // Test hook: called with every heap block just before it is freed (after any wipe).
    static void (*s_freeObserver)(const char *block, uint32_t size);
    // Zeroes n bytes in a way the optimiser cannot drop.
    static void wipeBytes(void *p, size_t n);
    void setEmptyInline();
    // Drops trailing NUL bytes from the length (after raw appends).
    void trimTrailingNuls()
    {
        while (m_length != 0 && m_text[m_length - 1] == '\0')
            --m_length;
    }
    bool hasRoomFor(uint32_t n) const
    {
        // 64-bit so that a huge n cannot wrap into "fits".
        return static_cast<uint64_t>(m_length) + n + 1 <= (m_heap != nullptr ? m_capacity : kInlineSize);
    }
    // True when p points into the text (terminator included); such a source moves on growth.
    bool pointsIntoText(const void *p) const
    {
        const char *c = static_cast<const char *>(p);
        return c >= m_text && c <= m_text + m_length;
    }
    // Appends raw bytes without trailing-NUL trimming.
    bool appendRaw(const void *bytes, uint32_t n);
    // Length of the text as a C string (up to the first NUL).
    uint32_t cStringLength() const;

    uint8_t m_validByte = kValidByte;
    bool m_wipe = false;
    char *m_text;
    char m_inline[kInlineSize];
    char *m_heap = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_length = 0;
    uint32_t m_slack = kDefaultSlack;

    // ==== Numbers, hex, rewriting, splitting and escaping ====================================
    // (defined in StringBufferNumbers.cpp, StringBufferRewrite.cpp and StringBufferEscape.cpp)
public:
    // ---- numbers and hex ----
    // Width 2, 4 or 8: the low byte, low 16 bits or all 32 bits with leading zeros; any other
    // width: no leading zeros (at least one digit). Upper-case digits unless lowerCase.
    bool appendHex(uint32_t value, bool lowerCase, int width);
    // name=value in decimal.
    bool appendNameIntValue(const char *name, int32_t value);
    // name="value" with every double quote of the value escaped by a backslash.
    bool appendNameValueQuoted(const char *name, const char *value);
    // The system message of a Windows error code ("x" when there is none), then the whole
    // buffer trimmed of leading and trailing SP, TAB, CR and LF.
    bool appendWindowsError(uint32_t code);

    // ---- code pages, files and scrambled literals ----
    // Converts the whole text in place between Windows code pages; conversions that cannot
    // change the bytes (US-ASCII into a superset, OEM 437 text that is all 7-bit) are skipped.
    bool convertEncoding(int32_t fromCodePage, int32_t toCodePage, LogBase &log);
    bool convertFromAnsi(int32_t codePage);
    bool convertToAnsi(int32_t codePage);
    bool convertAnsiToUtf8(LogBase &log);
    bool convertUtf8ToAnsi();
    // The first n bytes (all when n is 0 or beyond the length) are below 0x80.
    bool is7bit(uint32_t n) const;
    // Well-formed UTF-8 within the first 131,072 bytes (a leading BOM allowed, DEL refused).
    bool isValidUtf8() const;
    // outHigh: bytes at or above 0x80; outSubset: how many of them are typical of one
    // single-byte code page family (0x81, 0x83, 0x85-0x8C, 0xA4-0xA8, 0xAA-0xAD, 0xAF-0xBF).
    void countHighBytes(uint32_t &outHigh, uint32_t &outSubset) const;
    // Decodes RFC 2047 encoded words into UTF-8 in place; always true.
    bool decodeEncodedWords(LogBase &log);
    // The same for the calling thread's last error (errno mapped to its Windows code).
    bool appendLastError();
    // Blanks and tabs, one optional sign, decimal digits; wraps modulo 2^32; 0 for no digits.
    int32_t intValue() const;
    // The same without '-' (a leading '-' gives 0).
    uint32_t uintValue() const;
    // Two upper-case digits per byte, with a SP before every byte when spaceBefore.
    bool appendHexBytes(const void *bytes, uint32_t n, bool spaceBefore);
    // Pairs of bytes separated by SP, 16 bytes per LF-ended line.
    bool appendHexDump(const void *bytes, uint32_t n);
    // n characters of hex text (optional "0x"; an odd first digit stands alone) appended to db
    // as bytes; characters are not validated. False only when db cannot grow.
    static bool decodeHexInto(const char *text, uint32_t n, DataBuffer &db);
    bool decodeHex(DataBuffer &db) const;
    bool prependZeroIfOdd();
    // Standard base64 on one line.
    bool appendBase64(const void *bytes, uint32_t n);
    // '-' to '+' and '_' to '/'; padding is not added.
    void base64UrlToStd();
    // A random version-4 UUID in lower-case 8-4-4-4-12 form.
    bool appendRandomUuid();

    // ---- replacement (counts are replacements made; the text is taken up to its first NUL) ----
    uint32_t replaceAll(const char *find, const char *replacement);
    uint32_t replaceAllIgnoreCase(const char *find, const char *replacement);
    // A one-byte find replaces every equal byte of the whole length.
    uint32_t replaceAllWithChar(const char *find, char b);
    // A null replacement only reports whether find occurs.
    bool replaceFirst(const char *find, const char *replacement, bool ignoreCase);
    bool replaceLast(const char *find, const char *replacement);
    bool replaceBetween(const char *begin, const char *end, const char *replacement, bool dropMarkers);
    uint32_t replaceChar(char a, char b);
    // Replaces whole characters only: bytes inside multi-byte UTF-8 sequences are never touched.
    uint32_t replaceCharUtf8(char a, char b);
    // set is exactly five bytes long.
    uint32_t replaceAnyOfChars(const char *set, char b);

    // ---- splitting (pieces are new heap StringBuffers appended to the array) ----
    bool split(ExtPtrArraySb &array, char delimiter, bool honourQuotes, bool honourEscapes) const;
    bool splitOnAnyChar(ExtPtrArraySb &array, const char *delimiters, bool honourQuotes,
                        bool honourEscapes) const;
    bool splitLines(ExtPtrArraySb &array) const;
    // Runs of delimiters are skipped (no empty pieces); maxPieces 0 means no limit. An empty
    // delimiter makes the whole text one piece.
    bool splitOnSubstr(const StringBuffer &delimiter, ExtPtrArraySb &array, uint32_t maxPieces) const;
    bool splitNameValue(StringBuffer &name, StringBuffer &value, bool unquote) const;

    // ---- line endings ----
    uint32_t toCrlf();
    uint32_t crlfToLf();

    // ---- XML ----
    bool appendXmlEscaped(const char *bytes, uint32_t n);
    bool escapeXmlFrom(uint32_t start);
    uint32_t escapeXmlKeepEntities();
    uint32_t escapeXmlQuotes();
    uint32_t decodeXmlEntities(uint32_t start);

    // ---- percent-encoding (in place; false, text unchanged, when memory runs out) ----
    bool percentEncodeKeepQuery();
    bool percentEncodeKeepSlash();
    bool percentEncodePlusSpace();
    bool percentEncodeKeepSubDelims();

    // ---- JSON and variables ----
    bool jsonEscape();
    static bool appendJsonDecoded(const char *bytes, uint32_t n, StringBuffer &target);
    // {$name} replaced by the map's value (encodingCodeUrl: percent-encoded, encodingCodeJson:
    // JSON-escaped); unknown names are removed with their braces.
    bool substituteVars(const class _voHashMap &map, int encodingCode);

private:
    // Installs a rebuilt text (the old one is released through the wipe rule).
    bool percentEncodeWithSet(const bool *keep, bool plusForSpace);
    uint32_t replaceAllImpl(const char *find, const char *replacement, bool ignoreCase);
    // appendUntilSubstr for what its inline part leaves: a two-byte marker that is not in the
    // first `done` places (at least 17 bytes of text from start, room for 16 in the target),
    // and every other case. Both give the distance, or -1 when the marker does not occur.
    int64_t appendUntilPairFrom(const char *marker, uint32_t start, uint32_t done, StringBuffer &target) const;
    int64_t appendUntilSubstrAnyMarker(const char *marker, uint32_t start, StringBuffer &target) const;
    // Stores the 16 bytes at from to out and gives the first of those 16 places where the pair
    // a b starts (from[16] is read as the second byte of the last), or 16 when there is none.
    // Word-at-a-time tests: their result is ready sooner after the load than a vector compare's,
    // and a walk over short lines waits for each result before its next load.
    static uint32_t copyUntilPairIn16(const char *from, char a, char b, char *out)
    {
        constexpr uint64_t kOnes = 0x0101010101010101ull;
        constexpr uint64_t kHighs = 0x8080808080808080ull;
        const uint64_t pa = kOnes * static_cast<unsigned char>(a);
        const uint64_t pb = kOnes * static_cast<unsigned char>(b);
        uint64_t x0, x1, y0, y1;
        __builtin_memcpy(&x0, from, 8);
        __builtin_memcpy(&x1, from + 8, 8);
        __builtin_memcpy(&y0, from + 1, 8);
        __builtin_memcpy(&y1, from + 9, 8);
        __builtin_memcpy(out, &x0, 8);
        __builtin_memcpy(out + 8, &x1, 8);
        // A zero byte of t marks a place where both bytes match; the lowest flagged byte of the
        // usual zero-byte test is exact (false flags only follow a true one).
        const uint64_t t0 = (x0 ^ pa) | (y0 ^ pb);
        const uint64_t t1 = (x1 ^ pa) | (y1 ^ pb);
        const uint64_t m0 = (t0 - kOnes) & ~t0 & kHighs;
        const uint64_t m1 = (t1 - kOnes) & ~t1 & kHighs;
        if (m0 != 0)
            return static_cast<uint32_t>(__builtin_ctzll(m0)) >> 3;
        if (m1 != 0)
            return 8 + (static_cast<uint32_t>(__builtin_ctzll(m1)) >> 3);
        return 16;
    }
    bool splitImpl(ExtPtrArraySb &array, const char *delimiters, uint32_t numDelimiters, bool honourQuotes,
                   bool honourEscapes, bool shrink) const;
};

} // namespace vorlane
