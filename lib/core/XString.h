// The library's text value. One XString holds the same text in up to three forms: UTF-8,
// the process ANSI code page, and a wide form (UTF-16 or UTF-32, host byte order). Only the
// forms marked current hold the text; the others are produced on first request and every
// change through one form marks the others stale. Text that arrives as UTF-8 and leaves as
// UTF-8 is never converted.
//
// Conversions between code pages go through EncodingConvert, a fresh converter each time,
// using the ANSI code page in force at the moment of the conversion. A leading UTF-8
// byte-order mark is dropped by every operation that takes UTF-8 text in.
//
// Secure mode is for passwords and keys: every byte that held the text is overwritten with
// zeros before its memory is freed or reused for something shorter.
//
// No lock: a value belongs to one thread at a time.
#pragma once

#include "lib/core/DataBuffer.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneObject.h"

#include <bit>
#include <cstdint>

namespace vorlane {

class _voCharset;
class _voHashMap;

class XString : public VorlaneObject {
public:
    static constexpr uint32_t kValidity = 0xC8E20FF6;

    static constexpr int32_t kCodePageUtf8 = 65001;
    static constexpr int32_t kCodePageUtf16Le = 1200;
    static constexpr int32_t kCodePageUtf16Be = 1201;
    static constexpr int32_t kCodePageUtf32Le = 12000;
    static constexpr int32_t kCodePageUtf32Be = 12001;
    static constexpr bool kHostLittleEndian = std::endian::native == std::endian::little;
    static constexpr int32_t kHostUtf16 = kHostLittleEndian ? kCodePageUtf16Le : kCodePageUtf16Be;
    static constexpr int32_t kHostUtf32 = kHostLittleEndian ? kCodePageUtf32Le : kCodePageUtf32Be;

    XString();
    ~XString() override;
    XString(const XString &) = delete;
    XString &operator=(const XString &) = delete;

    // A new heap value, or null when memory is short.
    static XString *create();

    // The validity word and both string buffers are intact.
    bool isValid() const;

    // Which forms hold the text right now.
    bool isUtf8Current() const { return m_utf8Valid; }
    bool isAnsiCurrent() const { return m_ansiValid; }
    bool isWideCurrent() const { return m_wideValid; }
    bool isWideUtf16() const { return m_wideIsUtf16; }
    bool isSecure() const { return m_secureMode; }

    // ---- forms on demand ----------------------------------------------------------------
    // Each returns the form and (unless stated) marks it current.
    const char *getUtf8();
    // A failed conversion leaves the form stale but returns the bytes produced.
    const char *getAnsi();
    // Host-order UTF-16; never null.
    const char16_t *getUtf16();
    // Host-order UTF-32; never null.
    const char32_t *getUtf32();
    const char16_t *getWideStr() { return getUtf16(); }
    // UTF-8 with characters above U+FFFF as two three-byte surrogate encodings, when the
    // UTF-8 form is already current; otherwise as getUtf8.
    const char *getCesu8();

    const StringBuffer &getUtf8Sb();
    // The UTF-8 buffer for free modification: the other forms are dropped.
    StringBuffer &getUtf8SbForUpdate();
    const StringBuffer &getAnsiSb();
    // The ANSI buffer when current, else the UTF-8 buffer.
    const StringBuffer &getCurrentSb();
    const DataBuffer &getUtf16Db();

    // Empties out and copies the UTF-16 form in the requested byte order.
    void getUtf16Le(bool includeNul, DataBuffer &out);
    void getUtf16Be(bool includeNul, DataBuffer &out);

    uint32_t sizeUtf8();
    uint32_t sizeAnsi();
    // Bytes without the terminator.
    uint32_t sizeUtf16();
    // ANSI bytes when that form is current, else UTF-16 units.
    uint32_t countChars();
    bool isEmpty() const;
    bool is7bit();

    // ---- output in another encoding (appended to out) ----------------------------------
    // Code pages 1 to 99 are binary-to-text encodings: the text is decoded into out.
    bool getConvertedToCodePage(int32_t codePage, DataBuffer &out);
    bool getConvertedToCodePageWithBom(int32_t codePage, DataBuffer &out);
    bool getConvertedToCharset(const _voCharset &charset, DataBuffer &out);
    bool getConvertedToCharsetWithBom(const _voCharset &charset, DataBuffer &out);
    bool getConvertedToCharsetName(const char *name, bool withBom, DataBuffer &out);

    // ---- setters --------------------------------------------------------------------------
    bool setFromUtf8(const char *text);
    bool setFromUtf8N(const char *bytes, uint32_t n);
    bool setFromSbUtf8(const StringBuffer &sb);
    // Takes over the buffer's memory as the UTF-8 form.
    bool takeUtf8Db(DataBuffer &db);
    bool takeSbUtf8(StringBuffer &sb);
    bool setFromAnsi(const char *text);
    bool setFromUtf8OrAnsi(const char *text, bool isUtf8);
    bool setFromUtf16(const char16_t *units);
    bool setFromUtf16N(const char16_t *units, uint32_t n);
    // An empty db changes nothing. Names: "utf-8" (also null or blank), "ansi", or any charset.
    bool setFromCharsetBytes(DataBuffer &db, const char *charsetName);
    bool copyFromXs(const XString &other);

    // ---- appenders (null or empty input succeeds and changes nothing) --------------------
    bool appendUtf8(const char *text);
    bool appendUtf8N(const char *bytes, uint32_t n);
    bool appendSbUtf8(const StringBuffer &sb);
    bool appendInt(int32_t value);
    // 7-bit text into whichever 8-bit form is current, without conversion.
    bool appendUsAscii(const char *text);
    bool appendAnsi(const char *text);
    bool appendAnsiN(const char *bytes, uint32_t n);
    bool appendUtf16(const char16_t *units);
    bool appendUtf16NoCheck(const char16_t *units);
    bool appendUtf16N(const char16_t *units, uint32_t n);
    // Little-endian UTF-16 given as 16-bit units in memory order.
    bool appendUtf16Le(const char16_t *units);
    bool appendUtf16LeN(const char16_t *units, uint32_t n);
    bool appendUtf32N(const char32_t *units, uint32_t n);
    bool appendXs(const XString &other);

    // ---- comparisons and searches (arguments are UTF-8 unless named otherwise) -----------
    bool equalsUtf8(const char *text);
    bool equalsAnsi(const char *text);
    bool equalsXs(const XString &other);
    bool equalsIgnoreCaseUtf8(const char *text);
    bool equalsIgnoreCaseUsAscii(const char *text);
    bool equalsIgnoreCaseUtf16(const char16_t *units);
    bool equalsIgnoreCaseXs(const XString &other);
    bool beginsWithUtf8(const char *text, bool ignoreCase);
    bool endsWithUtf8(const char *text, bool ignoreCase);
    bool endsWithUtf8Exact(const char *text);
    bool containsSubstringUtf8(const char *text);
    bool containsSubstringIgnoreCaseUtf8(const char *text);
    // Index in UTF-16 units, -1 when absent.
    int32_t indexOfUtf8(const char *text);
    const char *findLastCharUtf8(char b);
    bool matchesUtf8(const char *pattern, bool caseSensitive);

    // ---- edits --------------------------------------------------------------------------
    uint32_t replaceAllUtf8(const char *find, const char *replacement, bool ignoreCase);
    bool replaceFirstUtf8(const char *find, const char *replacement, bool ignoreCase);
    bool replaceLastUtf8(const char *find, const char *replacement);
    bool truncateAtSubstrUtf8(const char *text, bool afterMatch);
    // The characters are single bytes of the ANSI code page.
    bool replaceChar(char from, char to);
    bool removeChar(char ch);
    // Repairs what Windows refuses in a file path: ":" after a drive, | ? * < > and the double
    // quote become "_", CR and LF go, and with flagDeviceNames a reserved device name as the
    // file name (con., prn., aux., nul., clock$., comN., lptN.) gets a leading "_". Each change
    // is noted in the log when one is given.
    void fixWindowsFilename(bool flagDeviceNames, LogBase *log);
    bool truncateAtFirstChar(char ch);
    // Drops the last n characters (UTF-16 units).
    void shortenChars(uint32_t n);
    // Leading and trailing SP, TAB, CR and LF; returns the number removed.
    uint32_t trimWhitespace();
    void toLowerCase();
    void toUpperCase();
    // Prepends "0" to text of odd length (hexadecimal).
    bool prependZeroIfOdd();
    // {$name} replaced by the map's values (encodingCode as StringBuffer::substituteVars).
    bool substituteVars(const _voHashMap &values, int encodingCode);

    // ---- lifetime and memory ----------------------------------------------------------
    // Turns on wiping in all three forms.
    void setSecure(bool on);
    void clear();
    void clearKeepMemory();
    // Wipes and frees every form whatever the secure mode says.
    void secureClear();
    // Keeps one form (UTF-8, else ANSI, else wide), shrunk to fit.
    void shrinkToFit();

private:
    // Case mapping in the ANSI form where the code page allows it, else in the wide form.
    void mapCase(bool upper);
    static const char16_t kEmptyUtf16[1];
    static const char32_t kEmptyUtf32[1];

    // Converts through a fresh converter. In secure mode the conversion is split into steps
    // whose intermediate text lives only in buffers that are wiped, since the converter's own
    // scratch buffers are not.
    static bool convertForm(int32_t from, int32_t to, const void *data, uint32_t n, DataBuffer &out, bool secure);
    bool convertText(int32_t from, int32_t to, const void *data, uint32_t n, DataBuffer &out) const
    {
        return convertForm(from, to, data, n, out, m_secureMode);
    }

    void setResetFlags();
    // Empties a form that is no longer current; in secure mode its bytes are wiped and freed.
    void dropSb(StringBuffer &sb);
    void dropWide();
    // In secure mode, zeroes what an in-place edit left beyond the new end of a form.
    void wipeSbTail(StringBuffer &sb, uint32_t oldLength);
    void wipeWideTail(uint32_t oldSize);
    // Only the UTF-8 (ANSI, wide) form stays current; the others are emptied.
    void keepOnlyUtf8();
    void keepOnlyAnsi();
    void keepOnlyWide();
    // Replaces an 8-bit form by converted bytes (handed over, never copied in clear).
    bool adoptBytes(StringBuffer &sb, DataBuffer &bytes);
    // A temporary for converted text, wiping like this value does.
    void prepareTemp(DataBuffer &tmp) const;
    // Converts the wide form to the other kind in place (when current).
    void wideToUtf16();
    void wideToUtf32();
    // Appends units (already free of a byte-order mark) to the UTF-16 form.
    bool appendUtf16Units(const char16_t *units, uint32_t n);
    // Compares the UTF-8 form with text ignoring case, code point by code point.
    bool equalsIgnoreCaseUtf8Impl(const char *mine, const char *text) const;

    uint32_t m_xsValidity = kValidity;
    bool m_wideValid = false;
    bool m_ansiValid = true;
    bool m_utf8Valid = true;
    bool m_wideIsUtf16 = true;
    DataBuffer m_wide;
    StringBuffer m_ansi;
    StringBuffer m_utf8;
    bool m_secureMode = false;
};

// Skips a leading UTF-8 byte-order mark (EF BB BF).
const char *skipUtf8Bom(const char *text);

} // namespace vorlane
