// The library's one code-page converter: bytes in one Windows code page to bytes in another,
// appended to a DataBuffer. Everything pivots through UTF-16LE; UTF-8 has direct loops to and
// from UTF-16LE, and the built-in tables cover the single- and double-byte code pages.
//
// Code pages: 1200 UTF-16LE, 1201 UTF-16BE, 12000/65005 UTF-32LE, 12001/65006 UTF-32BE,
// 65000 UTF-7, 65001 UTF-8, 55000 GSM 03.38 (one septet per byte), 50220-50222 ISO-2022-JP,
// 50225 ISO-2022-KR, and the table code pages. Numbers 1 to 99 other than 37 name
// binary-to-text encodings, not charsets, and are refused.
//
// Characters a target cannot hold are dropped, never substituted: encoding into a table code
// page then returns false (the rest is still converted); decoding drops silently.
#pragma once

#include <cstdint>

namespace vorlane {

// The code pages callers name most.
constexpr int32_t kCodePageUtf16Le = 1200;
constexpr int32_t kCodePageUtf32Le = 12000;
constexpr int32_t kCodePageUtf8 = 65001;

class DataBuffer;
class StringBuffer;
class LogBase;
class HashConvert;
class UnicodeLookup;

class EncodingConvert {
public:
    EncodingConvert();
    virtual ~EncodingConvert();
    EncodingConvert(const EncodingConvert &) = delete;
    EncodingConvert &operator=(const EncodingConvert &) = delete;

    // The main conversion. toCodePage 0 means "same as fromCodePage"; fromCodePage 0 or equal
    // code pages append the input unchanged.
    bool EncConvert(int32_t fromCodePage, int32_t toCodePage, const unsigned char *data, uint32_t numBytes,
                    DataBuffer &out, LogBase &log);
    // Appends the target's byte-order mark (UTF-8, UTF-16LE, UTF-16BE) first, then converts.
    bool convertWithBom(int32_t fromCodePage, int32_t toCodePage, const unsigned char *data, uint32_t numBytes,
                        DataBuffer &out, LogBase &log);
    // From / to the process's ANSI code page (platform::ansiCodePage()).
    bool convertFromAnsi(int32_t toCodePage, const unsigned char *data, uint32_t numBytes, DataBuffer &out,
                         LogBase &log);
    bool convertToAnsi(int32_t fromCodePage, const unsigned char *data, uint32_t numBytes, DataBuffer &out,
                       LogBase &log);
    // Source named by a charset name; the buffer is normalised in place. An unknown name logs
    // "Unrecognized fromCharset" and converts from UTF-8.
    bool convertFromCharsetSb(StringBuffer &fromCharset, int32_t toCodePage, const unsigned char *data,
                              uint32_t numBytes, DataBuffer &out, LogBase &log);
    bool convertFromCharsetName(const char *fromCharset, int32_t toCodePage, const unsigned char *data,
                                uint32_t numBytes, DataBuffer &out, LogBase &log);
    // Target named by a charset name (normalised in place); unknown means UTF-8.
    bool convertToCharsetSb(int32_t fromCodePage, StringBuffer &toCharset, const unsigned char *data,
                            uint32_t numBytes, DataBuffer &out, LogBase &log);
    bool convertToCharsetWithBomSb(int32_t fromCodePage, StringBuffer &toCharset, const unsigned char *data,
                                   uint32_t numBytes, DataBuffer &out, LogBase &log);

    // UTF-16LE to UTF-8 and back (the direct loops).
    bool convertFromUnicode(const unsigned char *utf16le, uint32_t numBytes, DataBuffer &out, LogBase &log);
    bool cv_utf8_to_utf16(const unsigned char *utf8, uint32_t numBytes, DataBuffer &out, LogBase &log);

    // Table-driven conversions between UTF-16LE and a built-in code page.
    bool convertFromUnicodeHC(int32_t toCodePage, const unsigned char *utf16le, uint32_t numBytes,
                              DataBuffer &out, LogBase &log);
    bool convertFromUnicodeHCVar(const HashConvert *table, const unsigned char *utf16le, uint32_t numBytes,
                                 DataBuffer &out, LogBase &log);
    bool convertToUnicodeHC(int32_t fromCodePage, const unsigned char *data, uint32_t numBytes, DataBuffer &out,
                            LogBase &log);
    bool convertToUnicodeByLookup(const UnicodeLookup *lookup, const unsigned char *data, uint32_t numBytes,
                                  DataBuffer &out, LogBase &log);
    bool convertToUnicodeHCVar(const HashConvert *table, const unsigned char *data, uint32_t numBytes,
                               DataBuffer &out, LogBase &log);

    // In UTF-16 to UTF-8, join a surrogate pair into one four-byte sequence (default true);
    // when false each half is written as its own three-byte sequence.
    bool m_combineSurrogates;

protected:
    bool convert_a(int32_t fromCodePage, int32_t toCodePage, const unsigned char *data, uint32_t numBytes,
                   DataBuffer &out, LogBase &log);

    // Target code page of the EncConvert under way (the windows-1258 decomposition reads it).
    int32_t m_toCodePage;
};

// True when the code page has a built-in table (both directions).
bool hasBuiltInCodePageTable(int32_t codePage);

} // namespace vorlane
